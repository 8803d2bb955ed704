#!/usr/bin/env python3
"""Deterministic inputs for scripts/bench.

Writes into OUT:
  candidates-N.json  a detector document with N signals laid out as `detector run` writes them
  decisions-N.json   coarse-relevance decisions for every signal (mostly keep)
  origins-N.json     origin findings for every signal (mostly fresh)
  coverage-N.json    N coverage decisions shaped like the agent's (examples/), a tenth of
                     them finding an earlier article again under other tracking parameters
  coverage-huge.json a few coverage decisions, one of them (alerting) carrying the article's
                     whole text: one string field of --huge-field bytes
  candidates-huge.json, decisions-huge.json  a small detector document whose first signal
                     carries such a field, and decisions keeping every signal
  feeds/feed-NNN.xml local RSS feeds of news items, listed in feeds.txt: Zipf-distributed
                     words, stories with their own names and figures, a fifth of the
                     items picking up an earlier story
  feed-run/feed-NNNN.xml  the feeds of the feed-only runs (FEED_RUN_ITEMS entries each);
                     feed-run-N.txt lists the first N / FEED_RUN_ITEMS of them
  news/query-N.json  news-search responses, one per line of queries.txt
  manifest.json      what was written, and the clock the dates hang from

Every byte follows from the seed and --now (the dates must be recent for the
detector's age filter, so the runner passes the current hour).

  gen_inputs.py --out DIR [--now EPOCH] [--signals 5000,50000] [--coverage 10000,100000]
                [--feeds 100] [--feed-items 60] [--queries 3] [--news-results 50]
                [--feed-runs 10000,100000] [--huge-field 60000000]
"""

import argparse
import datetime
import hashlib
import json
import os
import random

SEED = 20260501

SYLLABLES = ["ka", "lo", "mi", "ren", "tor", "vel", "sa", "din", "qua", "bre", "mon", "zet",
             "pra", "lin", "gor", "hu", "tes", "wan", "fi", "dro", "nel", "cas", "pol", "ur"]
SUBJECTS = ["Regulators", "Investors", "Researchers", "Startups", "Chipmakers", "Retailers",
            "Hospitals", "Airlines", "Developers", "Growers", "Roasters", "Unions"]
VERBS = ["weigh", "announce", "probe", "delay", "launch", "cut", "expand", "question", "back",
         "reject"]
FILLER = ["market", "policy", "company", "customers", "growth", "analysts", "report", "quarter",
          "platform", "security", "compliance", "workers", "revenue", "pilot", "network",
          "officials", "statement", "industry", "software", "week", "plans", "system", "users"]
OUTLETS = [("Example News", "news.example.com"), ("Daily Ledger", "ledger.example.org"),
           ("Harbor Times", "harbortimes.example"), ("Bench Wire", "wire.example"),
           ("Metro Post", "metropost.example.net"), ("Trade Journal", "tradejournal.example")]
LANES = ["profile_relevance", "profile_relevance_weak", "major_news", "x_posts", "x_news",
         "large_story_recall"]
PROFILE = {
    "company": "Harborlight Coffee",
    "competitors": ["Blue Summit Roasters", "Cascade Bean Co", "Starline"],
    "exclusions": ["celebrity gossip", "politics unrelated to trade", "tragedies"],
    "feed_urls": [],
    "search_terms": ["coffee prices", "coffee tariffs", "compostable packaging ban"],
    "spokespeople": ["Maya Okafor, head of sourcing", "Luis Prado, CEO"],
    "standing": ["coffee supply chains", "sustainable packaging", "small business hiring"],
    "topics": ["coffee prices", "direct trade coffee", "compostable packaging"],
    "x_news": {"enabled": True},
    "x_trends": {"locations": [], "mode": "none", "woeids": []},
}
KEEP_REASONS = ["core_topic", "competitor_news", "adjacent_topic", "standing_topic"]
REJECT_REASONS = ["weak_match", "off_topic", "duplicate", "unsafe"]
FEED_RUN_ITEMS = 50


class Story:
    """Words of one invented story: distinct stories share few words."""

    def __init__(self, rng, n):
        self.rng = rng
        self.n = n
        self.keywords = [self.word() for _ in range(3)]
        self.vocabulary = self.keywords + [self.word() for _ in range(8)]

    def word(self):
        return "".join(self.rng.choice(SYLLABLES) for _ in range(self.rng.randint(2, 4)))

    def title(self):
        k = self.keywords
        return (f"{self.rng.choice(SUBJECTS)} {self.rng.choice(VERBS)} {k[0].capitalize()} "
                f"{k[1]} {k[2]} #{self.n}")

    def sentence(self, words):
        pick = lambda: self.rng.choice(self.vocabulary if self.rng.random() < 0.7 else FILLER)
        text = " ".join(pick() for _ in range(words))
        return text.capitalize() + "."

    def excerpt(self):
        return " ".join(self.sentence(self.rng.randint(8, 16)) for _ in range(2))


def rfc3339(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


def rfc822(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime(
        "%a, %d %b %Y %H:%M:%S GMT")


def signal_id(*parts):
    return hashlib.sha1("\x1f".join(parts).encode()).hexdigest()[:16]


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as out:
        json.dump(value, out, indent=2, sort_keys=True, ensure_ascii=False)
        out.write("\n")


# ---- Candidates ------------------------------------------------------------------


def evidence_item(rng, story, source, now):
    outlet, host = rng.choice(OUTLETS)
    published = now - rng.randint(600, 20 * 3600)
    item = {
        "author": rng.choice([None, "Jane O'Neil", "Ravi Patel", "Chen Wei"]),
        "container": outlet,
        "engagement": {},
        "excerpt": story.sentence(rng.randint(10, 20)),
        "published_at": rfc3339(published),
        "source": source,
        "title": story.title(),
        "url": f"https://{host}/{story.n}/{story.word()}-{rng.randint(1000, 99999)}",
    }
    if source == "major_feed":
        item["metadata"] = {"feed_position": rng.randint(1, 60), "feed_title": outlet,
                            "feed_url": f"https://{host}/feed"}
    elif source == "news_search":
        item["metadata"] = {"raw_source": outlet}
    elif source == "x":
        item["container"] = "x.com"
        item["url"] = f"https://x.com/{story.word()}/status/{rng.randint(10**15, 10**16)}"
        item["engagement"] = {"likes": rng.randint(0, 900), "replies": rng.randint(0, 90),
                              "reposts": rng.randint(0, 200)}
    return item, published, host


def outlet_row(rng, host):
    return {"domain": host, "domain_authority": rng.randint(20, 95),
            "domain_authority_score": round(rng.random(), 3),
            "estimated_monthly_organic_traffic": rng.randint(10**4, 10**8),
            "outlet_score": round(rng.random(), 3), "traffic_score": round(rng.random(), 3)}


def story_size(rng, hosts):
    if rng.random() < 0.85:
        return {"band": "unknown", "basis": "publication_metadata_missing",
                "components": {"major_news": 0, "social_momentum": 0, "source_quality": 0.95},
                "confidence": "low", "known_authority_count": 0, "known_outlet_count": 0,
                "known_traffic_count": 0, "score": None, "top_outlets": []}
    rows = [outlet_row(rng, host) for host in sorted(set(hosts))[:3]]
    return {"band": rng.choice(["small", "medium", "large", "major"]),
            "basis": "outlet_metadata",
            "components": {"coverage_spread": round(rng.random(), 3),
                           "major_news": round(rng.random(), 3),
                           "social_momentum": round(rng.random(), 3),
                           "source_quality": round(rng.random(), 3),
                           "strongest_outlet": round(rng.random(), 3)},
            "confidence": rng.choice(["medium", "high"]), "known_authority_count": len(rows),
            "known_outlet_count": len(rows), "known_traffic_count": len(rows),
            "score": round(rng.random() * 100, 1), "top_outlets": rows}


def make_signal(rng, n, now):
    story = Story(rng, n)
    count = rng.choice([1, 1, 1, 1, 1, 1, 2, 2, 3])
    sources = [rng.choice(["news_search", "major_feed", "x", "news_search"]) for _ in range(count)]
    evidence, ages, hosts = [], [], []
    for source in sources:
        item, published, host = evidence_item(rng, story, source, now)
        evidence.append(item)
        ages.append((now - published) / 3600)
        hosts.append(host)
    unique_sources = sorted(set(sources))
    flags = []
    if rng.random() < 0.03:
        flags.append({"note": "matched an exclusion", "term": "tragedies",
                      "type": rng.choice(["exclusion_term", "hard_safety_term"])})
    urls = [e["url"] for e in evidence]
    seen = {}
    if rng.random() < 0.1:
        seen = {urls[0]: {"first_seen": rfc3339(now - 86400), "last_seen": rfc3339(now - 3600),
                          "sighting_count": rng.randint(1, 4)}}
    routing = {"demoted": rng.random() < 0.1, "lane": rng.choice(LANES),
               "queue_priority": round(rng.uniform(20, 95), 1)}
    if rng.random() < 0.05:
        routing["recall_guard"] = "large_story_remote_relevance"
    return {
        "evidence": evidence,
        "features": {"age_hours": round(min(ages), 2),
                     "decay_bucket": rng.choice(["6hr", "24hr", "72hr"]),
                     "evidence_count": count,
                     "profile_matches": rng.sample(PROFILE["topics"], rng.randint(0, 2)),
                     "safety_flags": flags, "seen_before": bool(seen), "seen_urls": seen,
                     "source_count": len(unique_sources)},
        "id": signal_id(evidence[0]["title"], *urls),
        "mechanical_scores": {"freshness": round(rng.random(), 2),
                              "major_news": round(rng.random(), 3),
                              "momentum": round(rng.random(), 3), "novelty": 1,
                              "profile_match": round(rng.random(), 3),
                              "source_agreement": rng.choice([0.42, 0.5, 0.88, 1]),
                              "source_quality": round(rng.random(), 2),
                              "story_size": round(rng.random(), 3)},
        "query": rng.choice(PROFILE["search_terms"] + ["major_news_feed"]),
        "routing": routing,
        "sources": unique_sources,
        "story_size": story_size(rng, hosts),
        "title": evidence[0]["title"],
    }


def candidates(count, now):
    rng = random.Random(SEED + count)
    signals = [make_signal(rng, n, now) for n in range(count)]
    lanes = {}
    for signal in signals:
        lane = signal["routing"]["lane"]
        lanes[lane] = lanes.get(lane, 0) + 1
    by_source = {}
    for signal in signals:
        for item in signal["evidence"]:
            by_source[item["source"]] = by_source.get(item["source"], 0) + 1
    return {
        "diagnostics": {
            "emitted_by_lane": lanes, "evidence_by_source": by_source, "hygiene_rejections": {},
            "lane_caps": None,
            "selection": {"limit": count, "min_major_news": 0.55, "min_queue_priority": 0,
                          "mode": "mechanical_floor"},
            "signals_by_lane": lanes,
            "source_status": {s: {"attempted": True, "available": True, "evidence_count": n,
                                  "requested": True, "status": "used"}
                              for s, n in sorted(by_source.items())},
            "total_emitted_signals": count, "total_scored_signals": count,
        },
        "monitor": {"depth": "deep", "feed_urls": [], "generated_at": rfc3339(now),
                    "lookback_days": 1, "max_age_hours": 24, "mock": False, "name": None,
                    "new_only": False, "profile": PROFILE, "queries": PROFILE["search_terms"],
                    "sources_requested": ["news_search", "x"],
                    "sources_used": ["news_search", "x", "major_feed"]},
        "signals": signals,
        "source_errors": {},
        "store": {"path": None, "run_id": None, "saved": False},
    }


def decisions(signals, rng):
    out = []
    for signal in signals:
        roll = rng.random()
        if roll < 0.75:
            decision, reason = "keep", rng.choice(KEEP_REASONS)
        elif roll < 0.87:
            decision, reason = "monitor_only", "adjacent_topic"
        else:
            decision, reason = "reject", rng.choice(REJECT_REASONS)
        out.append({"signal_id": signal["id"], "decision": decision, "reason": reason,
                    "rationale": f"{reason.replace('_', ' ')}: {signal['title'][:60]}"})
    return out


def origins(signals, rng, now):
    findings = []
    for signal in signals:
        first = signal["evidence"][0]
        fresh = rng.random() < 0.8
        first_public = now - (rng.randint(1, 20) if fresh else rng.randint(30, 200)) * 3600
        findings.append({
            "signal_id": signal["id"], "status": "fresh" if fresh else "stale",
            "first_public_at": rfc3339(first_public),
            "surfaced_article_published_at": first["published_at"],
            "original_url": first["url"], "original_source": first["container"],
            "canonical_coverage_url": first["url"], "canonical_coverage_source": first["container"],
            "canonical_coverage_published_at": first["published_at"],
            "confidence": rng.choice(["high", "medium", "low"]),
            "timestamp_evidence": [
                {"url": first["url"], "published_at": first["published_at"]},
                {"url": f"https://archive.example/{signal['id']}", "published_at": rfc3339(first_public)},
            ],
            "evidence_urls": [e["url"] for e in signal["evidence"]],
            "rationale": "first report found by the agent",
        })
    return {"findings": findings}


# ---- Coverage decisions ----------------------------------------------------------

COVERAGE_KEYWORDS = ["Tidepool Cold Brew", "Harborlight", "Maya Okafor"]
VERDICTS = ["real_feature", "passing_mention", "passing_mention", "namesake", "real_feature",
            "not_relevant"]
TRACKING = ["utm_source=newsletter&utm_medium=email", "utm_source=rss", "fbclid=IwAR{n}",
            "gclid=Cj0{n}&utm_campaign=spring", "mc_cid={n}&mc_eid=ab{n}"]


def coverage_item(rng, n, now):
    story = Story(rng, n)
    outlet, host = rng.choice(OUTLETS)
    item = {
        "title": story.title(),
        "outlet": outlet,
        "published_at": rfc3339(now - rng.randint(600, 7 * 86400)),
        "keyword": rng.choice(COVERAGE_KEYWORDS),
        "verdict": rng.choice(VERDICTS),
        "confidence": rng.choice(["high", "medium", "low"]),
        "rationale": story.sentence(rng.randint(6, 12)),
    }
    if rng.random() < 0.7:
        item["author"] = rng.choice(["Jess Arlen", "Ravi Patel", "Chen Wei", "Jane O'Neil"])
    if rng.random() < 0.97:  # a few have no stable link yet, like a podcast episode
        item["url"] = f"https://{host}/{story.word()}/{n}-{story.word()}"
        if rng.random() < 0.5:
            item["url"] += "/?" + rng.choice(TRACKING).format(n=rng.randint(1000, 99999))
    return item


def refound(rng, earlier, now):
    """An earlier article found again: its URL under other tracking parameters
    (or a fragment), and the agent's fresh verdict."""
    item = dict(earlier)
    base = earlier["url"].split("?")[0].rstrip("/")
    tail = rng.choice(TRACKING + ["#comments"]).format(n=rng.randint(1000, 99999))
    item["url"] = base + (tail if tail.startswith("#") else "?" + tail)
    item["verdict"] = rng.choice(VERDICTS)
    item["rationale"] = f"Found again: {earlier['rationale']}"
    return item


def coverage_decisions(count, now):
    rng = random.Random(SEED * 3 + count)
    items = []
    for n in range(count):
        earlier = [i for i in items[-50:] if "url" in i]
        if n > 0 and rng.random() < 0.1 and earlier:
            items.append(refound(rng, rng.choice(earlier), now))
        else:
            items.append(coverage_item(rng, n, now))
    return {"items": items}


# ---- One huge field ----------------------------------------------------------------

HUGE_FIELD_ITEMS = 20


def huge_text(size):
    """About size bytes of article text (UTF-8): paragraphs of invented
    sentences, with line breaks, quotes and a dash that a writer escapes or
    copies as multi-byte text, so a reader meets more than plain ASCII."""
    rng = random.Random(SEED * 5)
    story = Story(rng, 0)
    pool = [f"{story.excerpt()} \"{story.sentence(6)}\" \u2014 {story.sentence(9)}"
            for _ in range(256)]
    pieces, length = [], 0
    while length < size:
        paragraph = rng.choice(pool) + "\n\n"
        pieces.append(paragraph)
        length += len(paragraph.encode())
    return "".join(pieces)[:size]


def huge_coverage(size, now):
    doc = coverage_decisions(HUGE_FIELD_ITEMS, now)
    item = doc["items"][HUGE_FIELD_ITEMS // 2]
    item["alert"] = True
    item["body"] = huge_text(size)
    return doc


def huge_candidates(size, now):
    doc = candidates(HUGE_FIELD_ITEMS, now)
    doc["signals"][0]["body"] = huge_text(size)
    decisions = [{"signal_id": s["id"], "decision": "keep", "reason": KEEP_REASONS[0]}
                 for s in doc["signals"]]
    return doc, decisions


# ---- News text -----------------------------------------------------------------
#
# Feeds carry news text shaped like real wire copy rather than words from a
# small stock: a vocabulary of some 40,000 words whose use follows Zipf's law
# (a few words such as "the", "said" or "market" in most items, most words in
# very few), stories built around their own names, places, organisations and
# numbers, and a share of items that pick up an earlier story (its title
# reordered with a word or two changed, its lede reused, the rest rewritten)
# so clustering has real joins to make. Every story's text follows from its
# number alone, so a pickup in any feed retells the story the same way.

HEAD_WORDS = (
    "the of and to in a for on that is with said as at by from was it its has be an are "
    "have will after but this more new over about year not than were been up which would "
    "who their they had also into two first percent last one week market company government "
    "people million could billion officials report state time city plan deal first group "
    "since some other while before three may most workers prices public between according "
    "told under against during price growth told years business police president minister "
    "court health country industry data record early local statement energy trade rates "
    "board service services support months project global national spokesperson agency "
    "investors economy security technology chief executive former including").split()
STORY_VERBS = ["weighs", "announces", "probes", "delays", "launches", "cuts", "expands",
               "questions", "backs", "rejects", "wins", "loses", "signs", "sues", "opens",
               "closes", "buys", "sells", "warns", "plans", "faces", "ends", "halts", "raises"]
ORG_KINDS = ["Holdings", "Group", "Labs", "Energy", "Bank", "Foods", "Motors", "Health",
             "Systems", "Partners", "Council", "Ministry", "University", "Airways", "Media"]


def zipf_cumulative(count, exponent=1.0, offset=2.7):
    total, cumulative = 0.0, []
    for rank in range(count):
        total += 1.0 / (rank + offset) ** exponent
        cumulative.append(total)
    return cumulative


def made_up_words(rng, count, syllables=(2, 4), taken=()):
    """Distinct pronounceable words, in the order first made."""
    seen, words = set(taken), []
    while len(words) < count:
        word = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(*syllables)))
        if rng.random() < 0.35:
            word += rng.choice(["s", "ed", "ing", "er", "ion", "al", "ly"])
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


class Lexicon:
    """The word stock of all feeds, its Zipf weights, and pools of proper names."""

    def __init__(self):
        rng = random.Random(SEED * 5)
        self.words = HEAD_WORDS + FILLER + made_up_words(rng, 40_000, (1, 3), taken=HEAD_WORDS + FILLER)
        self.cumulative = zipf_cumulative(len(self.words))
        self.places = [w.capitalize() for w in made_up_words(rng, 3_000, (2, 3))]
        self.place_weights = zipf_cumulative(len(self.places))
        self.orgs = [f"{w.capitalize()} {rng.choice(ORG_KINDS)}"
                     for w in made_up_words(rng, 8_000, (2, 3))]
        self.org_weights = zipf_cumulative(len(self.orgs))
        self.given = [w.capitalize() for w in made_up_words(rng, 1_500, (2, 2))]
        self.family = [w.capitalize() for w in made_up_words(rng, 20_000, (2, 3))]

    def common(self, rng, k):
        return rng.choices(self.words, cum_weights=self.cumulative, k=k)

    def content(self, rng):
        """A topic word: the vocabulary past its head."""
        while True:
            word = rng.choices(self.words, cum_weights=self.cumulative)[0]
            if word not in HEAD_SET:
                return word


HEAD_SET = set(HEAD_WORDS)
LEXICON = None


def lexicon():
    global LEXICON
    if LEXICON is None:
        LEXICON = Lexicon()
    return LEXICON


def amount(rng):
    return rng.choice([f"${rng.randint(2, 950)} million", f"{rng.randint(2, 95)} percent",
                       f"${rng.randint(1, 40)}.{rng.randint(1, 9)} billion",
                       f"{rng.randint(120, 9800):,} jobs", f"{rng.randint(3, 60)} cents"])


class NewsStory:
    """One story: its people, place, organisation, figure and topic words, its
    title and lede, all following from the story's number."""

    def __init__(self, n):
        lex = lexicon()
        rng = random.Random(SEED * 11 + n)
        self.n = n
        self.org = rng.choices(lex.orgs, cum_weights=lex.org_weights)[0]
        self.place = rng.choices(lex.places, cum_weights=lex.place_weights)[0]
        self.person = f"{rng.choice(lex.given)} {rng.choice(lex.family)}"
        self.figure = amount(rng)
        self.topic = [lex.content(rng) for _ in range(5)]
        self.verb = rng.choice(STORY_VERBS)
        self.title_words = (f"{self.org} {self.verb} {self.topic[0]} {self.topic[1]} "
                            f"in {self.place} as {self.topic[2]} {rng.choice(HEAD_WORDS[40:])} "
                            f"{self.figure}").split()
        self.lede = self.sentence(rng, rng.randint(14, 22))

    def story_word(self, rng):
        return rng.choice(self.topic + [self.person, self.place, self.org, self.figure,
                                        self.topic[0], self.topic[1]])

    def sentence(self, rng, words):
        common = lexicon().common(rng, words)
        picked = [self.story_word(rng) if rng.random() < 0.3 else w for w in common]
        text = " ".join(picked)
        return text[0].upper() + text[1:] + "."

    def title(self):
        return " ".join(self.title_words)

    def retold_title(self, rng):
        """The title as another outlet words it: reordered, a word or two changed."""
        words = list(self.title_words)
        cut = rng.randint(1, len(words) - 1)
        words = words[cut:] + words[:cut] if rng.random() < 0.5 else words
        for _ in range(rng.randint(1, 2)):
            words[rng.randrange(len(words))] = lexicon().content(rng)
        text = " ".join(words)
        return text[0].upper() + text[1:]


def news_item(rng, first_story, i, pickup_floor):
    """The story item i of a feed tells: its own, or one picked up from the
    stories just before it (a fifth of the items)."""
    own = first_story + i
    if own > pickup_floor and rng.random() < 0.2:
        story = NewsStory(rng.randint(max(pickup_floor, own - 4_000), own - 1))
        return story, story.retold_title(rng)
    story = NewsStory(own)
    return story, story.title()


# ---- Detector run inputs -----------------------------------------------------------


def rss(rng, feed, items, first_story, now, story_floor):
    """An RSS feed of news items; stories from story_floor up may be picked up."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0" '
           'xmlns:content="http://purl.org/rss/1.0/modules/content/" '
           'xmlns:dc="http://purl.org/dc/elements/1.1/">\n<channel>\n'
           f'<title>Bench Wire {feed} &amp; Daily</title>\n'
           f'<link>https://wire{feed}.example/</link>\n'
           '<description>Synthetic news</description>\n']
    for i in range(items):
        story, title = news_item(rng, first_story, i, story_floor)
        n = first_story + i
        excerpt = f"{story.lede} {story.sentence(rng, rng.randint(10, 18))}"
        paragraphs = "".join(
            f"<p>{story.sentence(rng, rng.randint(12, 24))} {story.sentence(rng, rng.randint(8, 16))} "
            f"<a href=\"https://wire{feed}.example/t/{i}\">related coverage</a>&nbsp;</p>"
            for _ in range(rng.randint(1, 3)))
        published = now - rng.randint(600, 20 * 3600)
        out.append(
            f"<item>\n<title>{title} &#8212; {rng.choice(HEAD_WORDS[40:])}</title>\n"
            f"<link>https://wire{feed}.example/2026/story-{n}?utm_source=rss&amp;"
            "utm_medium=feed</link>\n"
            f'<guid isPermaLink="false">wire-{n}</guid>\n'
            f"<pubDate>{rfc822(published)}</pubDate>\n"
            "<dc:creator><![CDATA[Jane O&#8217;Neil]]></dc:creator>\n"
            "<category><![CDATA[Business]]></category>\n"
            f"<description><![CDATA[<figure><img src=\"https://img.example/{n}.jpg\"/>"
            f"</figure><p>{excerpt}</p>]]></description>\n"
            f"<content:encoded><![CDATA[{paragraphs}]]></content:encoded>\n</item>\n")
    out.append("</channel>\n</rss>\n")
    return "".join(out)


def news_response(rng, query, results, first_story, now):
    news = []
    for i in range(results):
        story = Story(rng, first_story + i)
        outlet, host = rng.choice(OUTLETS)
        news.append({"title": f"{query.capitalize()}: {story.title()}",
                     "link": f"https://{host}/news/{story.n}", "snippet": story.excerpt(),
                     "date": rfc3339(now - rng.randint(600, 20 * 3600)), "source": outlet,
                     "position": i + 1})
    return {"news": news}


def detector_inputs(out, now, feeds, items, queries, results):
    rng = random.Random(SEED)
    os.makedirs(os.path.join(out, "feeds"), exist_ok=True)
    os.makedirs(os.path.join(out, "news"), exist_ok=True)
    paths = []
    for feed in range(feeds):
        path = os.path.join(out, "feeds", f"feed-{feed:03d}.xml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(rss(rng, feed, items, 1_000_000 + feed * items, now, 1_000_000))
        paths.append(path)
    with open(os.path.join(out, "feeds.txt"), "w") as f:
        f.write("\n".join(paths) + "\n")
    query_texts = [f"{topic} outlook" for topic in PROFILE["topics"][:queries]]
    for q, query in enumerate(query_texts):
        write_json(os.path.join(out, "news", f"query-{q}.json"),
                   news_response(rng, query, results, 2_000_000 + q * results, now))
    with open(os.path.join(out, "queries.txt"), "w") as f:
        f.write("\n".join(query_texts) + "\n")


def feed_run_inputs(out, now, counts):
    """The feeds of the feed-only runs: one file per feed, each from its own
    seed, so a smaller run reads the first feeds of a larger one unchanged."""
    if not counts:
        return
    folder = os.path.join(out, "feed-run")
    os.makedirs(folder, exist_ok=True)
    paths = []
    for feed in range(max(counts) // FEED_RUN_ITEMS):
        path = os.path.join(folder, f"feed-{feed:04d}.xml")
        rng = random.Random(SEED * 7 + feed)
        with open(path, "w", encoding="utf-8") as f:
            f.write(rss(rng, feed, FEED_RUN_ITEMS, 3_000_000 + feed * FEED_RUN_ITEMS, now,
                        3_000_000))
        paths.append(path)
    for count in counts:
        with open(os.path.join(out, f"feed-run-{count}.txt"), "w") as f:
            f.write("\n".join(paths[:count // FEED_RUN_ITEMS]) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--now", type=int, default=1777636800, help="Unix time dates hang from")
    parser.add_argument("--signals", default="5000", help="comma-separated signal counts")
    parser.add_argument("--coverage", default="", help="comma-separated coverage item counts")
    parser.add_argument("--feeds", type=int, default=100)
    parser.add_argument("--feed-items", type=int, default=60)
    parser.add_argument("--queries", type=int, default=3)
    parser.add_argument("--news-results", type=int, default=50)
    parser.add_argument("--feed-runs", default="",
                        help="comma-separated item counts of the feed-only runs")
    parser.add_argument("--huge-field", type=int, default=0,
                        help="bytes of the one huge field of the *-huge.json inputs (0: none)")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    counts = [int(c) for c in args.signals.split(",") if c]
    for count in counts:
        doc = candidates(count, args.now)
        write_json(os.path.join(args.out, f"candidates-{count}.json"), doc)
        rng = random.Random(SEED - count)
        write_json(os.path.join(args.out, f"decisions-{count}.json"),
                   decisions(doc["signals"], rng))
        write_json(os.path.join(args.out, f"origins-{count}.json"),
                   origins(doc["signals"], rng, args.now))
    coverage_counts = [int(c) for c in args.coverage.split(",") if c]
    for count in coverage_counts:
        write_json(os.path.join(args.out, f"coverage-{count}.json"),
                   coverage_decisions(count, args.now))
    if args.huge_field:
        write_json(os.path.join(args.out, "coverage-huge.json"),
                   huge_coverage(args.huge_field, args.now))
        doc, kept = huge_candidates(args.huge_field, args.now)
        write_json(os.path.join(args.out, "candidates-huge.json"), doc)
        write_json(os.path.join(args.out, "decisions-huge.json"), kept)
    detector_inputs(args.out, args.now, args.feeds, args.feed_items, args.queries,
                    args.news_results)
    feed_run_counts = [int(c) for c in args.feed_runs.split(",") if c]
    feed_run_inputs(args.out, args.now, feed_run_counts)
    write_json(os.path.join(args.out, "manifest.json"),
               {"now": args.now, "signals": counts, "coverage": coverage_counts,
                "feed_runs": feed_run_counts, "huge_field": args.huge_field,
                "feeds": args.feeds,
                "feed_items": args.feed_items, "queries": args.queries,
                "news_results": args.news_results})


if __name__ == "__main__":
    main()
