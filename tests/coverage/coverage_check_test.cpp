/*
 * Tests the coverage tool: URL canonicalisation, article identifiers, alert rules, input parsing,
 * and the record and check subcommands run against a fresh store. Record canonicalises each item's
 * URL into an article id and writes article, decision and alert rows, reporting a new alert at
 * most once per tracker and article. Check looks candidates up against one tracker's stored
 * decisions and returns them split into known and unknown items. CoverageHome supplies the
 * tracker, the input files, the clock and the store; runCoverage runs a subcommand, and storeRows
 * reads the store back with SQL so rows can be compared as text.
 */
#include "coverage/coverage_check.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/net/url.hpp"
#include "base/sys/paths.hpp"
#include "base/text/hashing.hpp"
#include "coverage_test_util.hpp"

namespace tidewire {
namespace {

using testing::compact;
using testing::CoverageHome;
using testing::json;
using testing::runCoverage;
using testing::storeRows;

TEST(CoverageURL, CanonicalFormDropsTrackingAndNoise) {
  struct Case {
    const char* input;
    const char* canonical;
  };
  // Scheme and host are lowercased but path case is kept; trailing slashes go except the root one;
  // query pairs sort by key, keeping the order of equal keys (a=3 before a=1); tracking keys go
  // whatever their case; fragments go. A percent sign in the path is escaped again (%C3 becomes
  // %25C3) unless the escape is broken, where a query pair with a broken escape is dropped; text
  // with no scheme is only trimmed, and mailto, unparseable and empty input come back unchanged.
  const Case cases[] = {
      {"HTTPS://News.Example.COM/News/Story/?utm_source=x&b=2&a=1#top",
       "https://news.example.com/News/Story?a=1&b=2"},
      {"https://example.com", "https://example.com/"},
      {"https://example.com///", "https://example.com/"},
      {"https://example.com/a?FBCLID=1&UTM_Medium=2&mc_eid=3&q=x", "https://example.com/a?q=x"},
      {"https://example.com/a?utm_source=x", "https://example.com/a"},
      {"https://example.com/caf%C3%A9", "https://example.com/caf%25C3%25A9"},
      {"https://example.com/a b", "https://example.com/a%2520b"},
      {"https://user:pw@Example.com:8443/x?b=2&a=3&a=1",
       "https://user:pw@example.com:8443/x?a=3&a=1&b=2"},
      {"https://example.com/x?a=%zz&b=1", "https://example.com/x?b=1"},
      {"https://example.com/100%zz/", "https://example.com/100%zz/"},
      {"  example.com/story  ", "example.com/story"},
      {"mailto:desk@example.com", "mailto:desk@example.com"},
      {"http://[::1", "http://[::1"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeCoverageURL(c.input), c.canonical) << c.input;
}

// URLs of the plain shape are built from their pieces, all others through
// the general parse: both roads must give the same text, for the tricky
// spellings below and for a random corpus of plain and almost-plain URLs.
TEST(CoverageURL, PlainShapeGivesWhatTheParseGives) {
  // Spellings near the edge of the plain shape: empty or odd ports, empty queries, repeated keys,
  // separators inside values, HTML-escaped ampersands, non-ASCII hosts, surrounding whitespace and
  // missing hosts.
  const char* tricky[] = {
      "https://example.com",
      "https://example.com/",
      "https://example.com///",
      "HTTPS://News.Example.COM/News/Story/",
      "http://host:/a/",
      "http://host:8080",
      "http://HOST:0099/x//",
      "http://host?",
      "http://host/?",
      "http://host/a?utm_source=x",
      "http://host/a?utm_source=x&UTM_MEDIUM=y&fbclid=1&gclid=2&mc_cid=3&mc_eid=4",
      "http://host/a?b=2&a=1&b=1",
      "http://host/a?a=%zz&b=1",
      "http://host/a?a=%41&b=%7e",
      "http://host/a?q=a+b&r=a%20b",
      "http://host/a?x=1?y=/z",
      "http://host/a?&&=&a",
      "http://host/a?a;b=1&c=2",
      "http://host/a?utm_=1&utm=2",
      "http://host/a?amp;utm_source=x&amp;b=1",
      "http://host/a?q=\"quoted\"&r=<x>",
      "http://host/a#frag",
      "http://host/a?q=1#frag",
      "http://host/%7Ea",
      "http://host/a%2Fb/",
      "http://host/a b",
      "http://host/a+b:c",
      "http://user@host/a",
      "http://[::1]:80/a",
      "http://h\xc3\xa9/a",
      "  http://host/a  ",
      "\thttp://host/a\n",
      "x://-/..//~_",
      "h2c://host/a",
      "http:/a",
      "http://",
      "http:///a",
      "mailto:desk@example.com",
      "example.com/a",
      "",
  };
  for (const char* url : tricky) {
    EXPECT_EQ(normalizeCoverageURL(url), normalizeCoverageURLByParse(url)) << url;
  }

  const std::string schemes[] = {"https", "HTTP", "x", "h2c"};
  const std::string hosts[] = {"example.com", "News.Example.ORG", "a-b.c", "1.2.3.4", "h_st"};
  const std::string ports[] = {"", ":", ":8080", ":99999999", ":8x"};
  const std::string pieces[] = {"/", "a", "B", "9", "-", "_", ".", "~", "//", "..", "%20", "+"};
  const std::string pairs[] = {"utm_source=rss", "a=1", "B=2", "a=2", "fbclid=x", "q=a+b",
                               "e=%zz", "s=%2F", "", "=", "k", "amp;utm_medium=x", "x=1?y=/"};
  // A fixed seed makes the 3000 URLs the same on every run, so a failing URL from the log can be
  // reproduced.
  std::mt19937 random(7);
  int plain = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string url = schemes[random() % std::size(schemes)] + "://" +
                      hosts[random() % std::size(hosts)] + ports[random() % std::size(ports)];
    // Zero to five path pieces, then on half the rounds a query of zero to three pairs; zero pairs
    // leaves a bare ?.
    for (int k = static_cast<int>(random() % 6); k > 0; --k) {
      url += pieces[random() % std::size(pieces)];
    }
    if (random() % 2 == 0) {
      url += "?";
      for (int k = static_cast<int>(random() % 4); k > 0; --k) {
        url += pairs[random() % std::size(pairs)] + (k > 1 ? "&" : "");
      }
    }
    if (random() % 8 == 0) url += "#f";
    // plainURL tells whether the URL goes the piecewise road; the count proves below that both
    // roads were exercised.
    plain += plainURL(url).has_value() ? 1 : 0;
    // ASSERT stops at the first mismatch, so the log names one failing URL rather than thousands.
    ASSERT_EQ(normalizeCoverageURL(url), normalizeCoverageURLByParse(url)) << url;
  }
  // The corpus took both roads.
  EXPECT_GT(plain, 0);
  EXPECT_LT(plain, 3000);
}

TEST(CoverageArticleID, SameStoryOneIdentifierWithFallbacks) {
  // Case, trailing slash, tracking key and fragment all drop away, so both spellings give one
  // canonical URL and its SHA-1 hex is the article id.
  std::string canonical = normalizeCoverageURL("https://Example.com/story/?utm_campaign=z#x");
  EXPECT_EQ(canonical, normalizeCoverageURL("https://example.com/story"));
  EXPECT_EQ(coverageArticleID(canonical, json("{}")), sha1Hex("https://example.com/story"));

  struct Case {
    const char* item;
    std::string key;
  };
  // Without a URL the key is title|outlet|date lowercased, with headline, publication and
  // published_at accepted in their places and a missing field left empty; an outlet alone gives
  // just the outlet; an item with none of these hashes its compact JSON, keys sorted.
  const Case cases[] = {
      {R"({"headline": "Lumen X1 Ships", "publication": "Wired", "date": "2026-05-01"})",
       "lumen x1 ships|wired|2026-05-01"},
      {R"({"title": "T", "published_at": "2026-05-01"})", "t||2026-05-01"},
      {R"({"outlet": "Wired"})", "wired"},
      {R"({"verdict": "feature", "n": 1})", R"({"n":1,"verdict":"feature"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coverageArticleID("", json(c.item)), sha1Hex(c.key)) << c.item;
  }
  // Even an empty object yields a 40-character SHA-1 hex id.
  EXPECT_EQ(coverageArticleID("", json("{}")).size(), 40u);
}

TEST(CoverageAlerts, AlertKeyDecidesElseTheVerdict) {
  struct Case {
    const char* item;
    bool alerts;
  };
  // A present alert key decides, even when null: true or a string such as "Yes" alerts, while 1,
  // null and false do not. Without it the verdict, trimmed and case-folded, or else the
  // classification, alerts on real_feature or feature; a verdict wins over a classification.
  const Case cases[] = {
      {R"({"alert": true})", true},
      {R"({"alert": "Yes"})", true},
      {R"({"alert": 1})", false},
      {R"({"alert": null, "verdict": "feature"})", false},
      {R"({"alert": false, "verdict": "feature"})", false},
      {R"({"verdict": "  Real_Feature "})", true},
      {R"({"classification": "feature"})", true},
      {R"({"verdict": "mention", "classification": "feature"})", false},
      {R"({})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(coverageItemAlerts(json(c.item)), c.alerts) << c.item;
}

TEST(CoverageInput, AcceptedShapesAndTheirErrors) {
  CoverageHome home;
  struct Case {
    const char* content;
    size_t items;
    std::string error;  // "PATH" stands for the input path
  };
  // A top-level array keeps only its objects (two of four here); items wins over decisions;
  // articles null or not an array gives zero items without error; an object with none of the three
  // keys, or a bare scalar, is an error.
  const Case cases[] = {
      {R"([{"url": "a"}, 3, "x", {"url": "b"}])", 2, ""},
      {R"({"items": [{"url": "a"}], "decisions": [{}, {}]})", 1, ""},
      {R"({"decisions": [{}, {}]})", 2, ""},
      {R"({"articles": null})", 0, ""},
      {R"({"articles": {"url": "a"}})", 0, ""},
      {R"({"results": [{}]})", 0, "PATH must contain items, decisions, or articles"},
      {R"("text")", 0, "PATH must contain coverage decision JSON"},
      {R"(12)", 0, "PATH must contain coverage decision JSON"},
  };
  for (const Case& c : cases) {
    std::string path = home.input("items.json", c.content);
    auto items = readCoverageDecisionItems(path);
    if (c.error.empty()) {
      ASSERT_TRUE(items.has_value()) << c.content << items.error().message;
      EXPECT_EQ(items->size(), c.items) << c.content;
    } else {
      ASSERT_FALSE(items.has_value()) << c.content;
      // substr(4) drops the PATH marker, so the message must begin with the real input path.
      EXPECT_EQ(items.error().message, path + c.error.substr(4));
    }
  }
  EXPECT_FALSE(readCoverageDecisionItems(home.input("bad.json", "[{")).has_value());
}

TEST(CoverageInput, DashReadsStandardInputLikeAFile) {
  const std::string decisions = R"({"decisions": [
    {"url": "https://example.com/x1?utm_source=feed", "verdict": "real_feature"},
    {"title": "Passing mention", "outlet": "Blog", "verdict": "mention"}]})";
  const std::string candidates =
      R"([{"url": "https://EXAMPLE.com/x1/"}, {"url": "https://b.test/"}])";
  // The same record and check, once through files and once through standard
  // input, each on a fresh store; only the store path may differ.
  auto outputs = [&](bool piped) {
    CoverageHome home;
    home.tracker("launch");
    std::string recordFile = piped ? "-" : home.input("decisions.json", decisions);
    std::string checkFile = piped ? "-" : home.input("candidates.json", candidates);
    auto recorded =
        runCoverage({"record", "--input", recordFile, "launch"}, piped ? decisions : "");
    auto checked = runCoverage({"check", "launch", "--input", checkFile}, piped ? candidates : "");
    EXPECT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_EQ(checked.status, 0) << checked.err;
    std::string both = recorded.out + checked.out;
    // Each pass rescans from the start, replacing the store path so the file and piped outputs can
    // be compared whole.
    for (size_t at; (at = both.find(home.store())) != std::string::npos;) {
      both.replace(at, home.store().size(), "STORE");
    }
    return both;
  };
  std::string fromFiles = outputs(false);
  // Only the real_feature decision alerts, and the first candidate canonicalises to its URL, so
  // exactly one candidate is known.
  EXPECT_NE(fromFiles.find(R"("new_alert_count": 1)"), std::string::npos) << fromFiles;
  EXPECT_NE(fromFiles.find(R"("known_count": 1)"), std::string::npos) << fromFiles;
  EXPECT_EQ(outputs(true), fromFiles);

  CoverageHome home;
  home.tracker("launch");
  struct Case {
    const char* input;
    std::string err;
  };
  // Errors name standard input where a path would go; the parse error is checked by prefix only,
  // since its detail comes from the JSON parser.
  const Case cases[] = {
      {R"({"results": []})", "[error] standard input must contain items, decisions, or articles\n"},
      {"12", "[error] standard input must contain coverage decision JSON\n"},
      {"[{", "[error] standard input: "},
  };
  for (const Case& c : cases) {
    auto result = runCoverage({"check", "launch", "--input", "-"}, c.input);
    EXPECT_EQ(result.status, 1) << c.input;
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
  }
}

TEST(CoverageRecord, AlertsOncePerTrackerAndArticleAcrossBatches) {
  CoverageHome home;
  home.tracker("launch");
  // The first two items canonicalise to the same article; the third has no URL and no verdict, so
  // it is identified by title and outlet.
  std::string batch = home.input("batch.json", R"({"decisions": [
    {"url": "https://example.com/x1-review?utm_source=feed", "title": "Lumen X1 review",
     "outlet": "Wired", "keyword": "Lumen X1", "verdict": "real_feature", "confidence": "high",
     "rationale": "reviews the lamp"},
    {"url": "https://EXAMPLE.com/x1-review/", "title": "Lumen X1 review, updated",
     "keyword": "Lumen X1", "verdict": "feature"},
    {"title": "Passing mention", "outlet": "Blog"}]})");
  auto first = runCoverage({"record", "launch", "--input", batch, "--run-dir", "~/runs/r1"});
  ASSERT_EQ(first.status, 0) << first.err;
  Value output = json(first.out);
  // Three items make two articles and two alertable items, yet one new alert, because both
  // alertable items share an article.
  EXPECT_EQ(output.get("recorded_items").number(), 3);
  EXPECT_EQ(output.get("unique_articles").number(), 2);
  EXPECT_EQ(output.get("alertable_items").number(), 2);
  EXPECT_EQ(output.get("new_alert_count").number(), 1);
  EXPECT_EQ(output.get("store_path").str(), home.store());
  const Value& alert = output.get("new_alerts").array().at(0);
  EXPECT_EQ(alert.get("canonical_url").str(), "https://example.com/x1-review");
  EXPECT_EQ(alert.get("article_id").str(), sha1Hex("https://example.com/x1-review"));
  EXPECT_TRUE(alert.get("new_alert").boolean());
  EXPECT_EQ(alert.get("confidence").str(), "high");

  // The shared article's id is used below to read its row; its outlet reads NULL because the later
  // item carried none.
  std::string article = sha1Hex("https://example.com/x1-review");
  // alert_count 2 counts both alerting items of the article within the one batch.
  EXPECT_EQ(storeRows(home.store(),
                      "SELECT alert_count, first_alerted_at, last_alerted_at, "
                      "keyword FROM coverage_alerts"),
            (std::vector<std::string>{"2|2026-05-01T12:00:00.5Z|2026-05-01T12:00:00.5Z|Lumen X1"}));
  // ~/runs/r1 is expanded against home; absent confidence and rationale are stored as NULL, and
  // the item with no verdict is stored as unknown with alert 0.
  EXPECT_EQ(
      storeRows(home.store(),
                "SELECT verdict, keyword, confidence, alert, rationale, "
                "run_dir FROM coverage_decisions ORDER BY id"),
      (std::vector<std::string>{
          "real_feature|Lumen X1|high|1|reviews the lamp|" + home.system().home() + "/runs/r1",
          "feature|Lumen X1|NULL|1|NULL|" + home.system().home() + "/runs/r1",
          "unknown||NULL|0|NULL|" + home.system().home() + "/runs/r1"}));
  // The shared article record keeps its first sighting and takes the latest fields.
  EXPECT_EQ(storeRows(home.store(),
                      "SELECT sighting_count, title, outlet FROM coverage_articles "
                      "WHERE id = '" +
                          article + "'"),
            (std::vector<std::string>{"2|Lumen X1 review, updated|NULL"}));

  // Recording the same batch a day later gives no new alerts, yet alert_count rises by two and
  // last_alerted_at moves while first_alerted_at stays.
  home.system().setNow("2026-05-02T08:00:00Z");
  auto second = runCoverage({"record", "--input", batch, "launch"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(json(second.out).get("new_alert_count").number(), 0);
  EXPECT_EQ(json(second.out).get("new_alerts"), Value::emptyArray());
  EXPECT_EQ(storeRows(home.store(),
                      "SELECT alert_count, first_alerted_at, last_alerted_at "
                      "FROM coverage_alerts"),
            (std::vector<std::string>{"4|2026-05-01T12:00:00.5Z|2026-05-02T08:00:00Z"}));
}

TEST(CoverageRecord, ItemsWithAWholeArticleComeBackWhole) {
  // Items whose payload runs past a mebibyte are let go while the store
  // writes them and read back for the output: the alert, the stored
  // payloads and a second batch see the same item as a small one would.
  CoverageHome home;
  home.tracker("launch");
  const std::string paragraph = R"(A paragraph with \"quotes\",\n\u00e9 and more. )";
  std::string body;
  while (body.size() < (size_t{3} << 20)) body += paragraph;
  std::string batch = home.input("batch.json", R"({"items": [
    {"url": "https://example.com/long", "title": "Long read", "verdict": "real_feature",
     "keyword": "Lumen X1", "score": 0.25, "body": ")" + body + R"("},
    {"url": "https://example.com/quiet", "title": "Quiet one", "verdict": "namesake",
     "body": ")" + body + R"("},
    {"url": "https://example.com/short", "title": "Short", "verdict": "feature"}]})");
  // Parsing the batch directly gives the reference items the output and the store are compared
  // with.
  auto items = readCoverageDecisionItems(batch);
  ASSERT_TRUE(items) << items.error().message;
  auto first = runCoverage({"record", "launch", "--input", batch});
  ASSERT_EQ(first.status, 0) << first.err;
  Value output = json(first.out);
  EXPECT_EQ(output.get("alertable_items").number(), 2);
  // The namesake item does not alert; the long and short items do, each on its own article.
  ASSERT_EQ(output.get("new_alert_count").number(), 2);
  const Value& alert = output.get("new_alerts").array().at(0);
  // The expected alert is the parsed item plus the three marks, so full equality shows the large
  // body came back unchanged.
  Value expected = (*items)[0];
  expected["article_id"] = sha1Hex("https://example.com/long");
  expected["canonical_url"] = "https://example.com/long";
  expected["new_alert"] = true;
  EXPECT_TRUE(alert == expected);
  // In each table the first two rows by rowid are the two large items, stored as exactly their
  // compact JSON text.
  for (const char* table : {"coverage_articles", "coverage_decisions"}) {
    EXPECT_EQ(storeRows(home.store(), std::string("SELECT payload_json FROM ") + table +
                                          " ORDER BY rowid LIMIT 2"),
              (std::vector<std::string>{toJSONCompactText((*items)[0]),
                                        toJSONCompactText((*items)[1])}))
        << table;
  }
  auto second = runCoverage({"record", "launch", "--input", batch});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(json(second.out).get("new_alert_count").number(), 0);
  EXPECT_EQ(json(second.out).get("alertable_items").number(), 2);
}

TEST(CoverageCheck, KnownItemsCarryTheLatestDecisionPerTracker) {
  CoverageHome home;
  home.tracker("launch");
  home.tracker("rival");
  // Two decisions for one URL by the same tracker; the second, later one alerts with medium
  // confidence.
  std::string decisions = home.input("d.json", R"([
    {"url": "https://example.com/x1", "verdict": "mention", "alert": false},
    {"url": "https://example.com/x1", "verdict": "real_feature", "confidence": "medium"}])");
  ASSERT_EQ(runCoverage({"record", "launch", "--input", decisions}).status, 0);

  std::string candidates = home.input("c.json", R"({"items": [
    {"url": "https://example.com/x1/?utm_medium=social#comments", "title": "X1"},
    {"url": "https://example.com/other"}]})");
  // The first candidate's tracking key, trailing slash and fragment fall away, so it matches the
  // recorded URL.
  auto checked = runCoverage({"check", "launch", "--input", candidates});
  ASSERT_EQ(checked.status, 0) << checked.err;
  Value output = json(checked.out);
  EXPECT_EQ(output.get("checked_items").number(), 2);
  EXPECT_EQ(output.get("known_count").number(), 1);
  EXPECT_EQ(output.get("unknown_count").number(), 1);
  const Value& known = output.get("known_items").array().at(0);
  EXPECT_EQ(known.get("title").str(), "X1");
  EXPECT_TRUE(known.get("known").boolean());
  // prior_decision holds the latest decision's fields, with absent rationale and run_dir as null;
  // prior_alert's keyword is empty because no keyword was given.
  EXPECT_EQ(compact(known.get("prior_decision")),
            R"({"alert":true,"confidence":"medium","decided_at":"2026-05-01T12:00:00.5Z",)"
            R"("rationale":null,"run_dir":null,"verdict":"real_feature"})");
  EXPECT_EQ(compact(known.get("prior_alert")),
            R"({"alert_count":1,"first_alerted_at":"2026-05-01T12:00:00.5Z",)"
            R"("keyword":"","last_alerted_at":"2026-05-01T12:00:00.5Z"})");
  const Value& unknown = output.get("unknown_items").array().at(0);
  EXPECT_FALSE(unknown.get("known").boolean());
  EXPECT_EQ(unknown.get("canonical_url").str(), "https://example.com/other");
  // Unknown items carry no prior_decision key at all.
  EXPECT_EQ(unknown.find("prior_decision"), nullptr);

  // Another tracker has not decided the article yet; its decision shares the article.
  Value rival = json(runCoverage({"check", "rival", "--input", candidates}).out);
  // Decisions are per tracker, so rival knows nothing of what launch decided.
  EXPECT_EQ(rival.get("known_count").number(), 0);
  EXPECT_EQ(rival.get("known_items"), Value::emptyArray());
  // Recording the candidates for rival adds one sighting to the shared x1 article: two from launch
  // plus one makes three.
  ASSERT_EQ(runCoverage({"record", "rival", "--input", candidates}).status, 0);
  EXPECT_EQ(storeRows(home.store(),
                      "SELECT sighting_count FROM coverage_articles WHERE "
                      "canonical_url = 'https://example.com/x1'"),
            (std::vector<std::string>{"3"}));
}

// The marks of a check take the place of an item's own keys of their names;
// every other key of the item, before or after them, stays as it came.
TEST(CoverageCheck, MarksReplaceTheItemsOwnKeysOfTheirNames) {
  CoverageHome home;
  home.tracker("launch");
  std::string decisions = home.input("d.json", R"([
    {"url": "https://example.com/x1", "verdict": "mention", "alert": false}])");
  ASSERT_EQ(runCoverage({"record", "launch", "--input", decisions}).status, 0);

  // Both candidates bring their own values for the mark keys, plus unrelated keys before and after
  // them.
  std::string candidates = home.input("c.json", R"([
    {"url": "https://example.com/x1", "a": 0, "article_id": "old", "known": "maybe", "prior_alert": 1, "prior_decision": 2, "zzz": 1},
    {"url": "https://example.com/x2", "known": true, "prior_alert": 3, "prior_decision": 4}])");
  auto checked = runCoverage({"check", "launch", "--input", candidates});
  ASSERT_EQ(checked.status, 0) << checked.err;
  Value output = json(checked.out);
  const Value& known = output.get("known_items").array().at(0);
  // The item's own article_id is replaced by the computed one.
  EXPECT_EQ(known.get("article_id").str(), sha1Hex("https://example.com/x1"));
  EXPECT_EQ(known.get("canonical_url").str(), "https://example.com/x1");
  EXPECT_TRUE(known.get("known").boolean());
  EXPECT_EQ(known.get("prior_decision").get("verdict").str(), "mention");
  // No alert record: the item's own prior_alert stays, as do its other keys.
  EXPECT_EQ(compact(known.get("prior_alert")), "1");
  EXPECT_EQ(compact(known.get("a")), "0");
  EXPECT_EQ(compact(known.get("zzz")), "1");
  // An unknown item gets known false, but keeps its own prior_alert and prior_decision because no
  // stored record replaces them.
  const Value& unknown = output.get("unknown_items").array().at(0);
  EXPECT_FALSE(unknown.get("known").boolean());
  EXPECT_EQ(compact(unknown.get("prior_alert")), "3");
  EXPECT_EQ(compact(unknown.get("prior_decision")), "4");
}

TEST(CoverageCheck, PriorDecisionIsTheLatestTimeThenTheLatestRow) {
  struct Case {
    const char* firstAt;
    const char* secondAt;
    const char* latest;
  };
  // The later time wins even when it was recorded first, with the clock set back; on equal times
  // the later row wins.
  const Case cases[] = {
      {"2026-05-01T12:00:00Z", "2026-05-02T12:00:00Z", "second"},
      {"2026-05-02T12:00:00Z", "2026-05-01T12:00:00Z", "first"},  // the clock was set back
      {"2026-05-01T12:00:00Z", "2026-05-01T12:00:00Z", "second"},
  };
  for (const Case& c : cases) {
    CoverageHome home;
    home.tracker("launch");
    for (const char* verdict : {"first", "second"}) {
      // Each verdict is recorded at its own clock time, on a fresh home per case.
      home.system().setNow(verdict == std::string("first") ? c.firstAt : c.secondAt);
      std::string input = home.input(std::string(verdict) + ".json",
                                     R"([{"url": "https://example.com/x1", "verdict": ")" +
                                         std::string(verdict) + R"("}])");
      ASSERT_EQ(runCoverage({"record", "launch", "--input", input}).status, 0);
    }
    std::string candidates = home.input("c.json", R"([{"url": "https://example.com/x1"}])");
    Value output = json(runCoverage({"check", "launch", "--input", candidates}).out);
    const Value& known = output.get("known_items").array().at(0);
    EXPECT_EQ(known.get("prior_decision").get("verdict").str(), c.latest)
        << c.firstAt << " then " << c.secondAt;
  }
}

TEST(CoverageRecord, AFailureMidBatchLeavesTheStoreAsItWas) {
  CoverageHome home;
  home.tracker("launch");
  ASSERT_EQ(runCoverage({"record", "launch", "--input",
                         home.input("ok.json", R"([{"url": "https://example.com/a"}])")})
                .status,
            0);
  // A trigger stands in for a disk failure on the second item's decision.
  ASSERT_EQ(storeRows(home.store(), "SELECT 1").size(), 1u);
  {
    sqlite3* db = nullptr;
    // sqlite3_open creates an empty database if the file is missing, hence the check above that
    // the store already exists.
    ASSERT_EQ(sqlite3_open(home.store().c_str(), &db), SQLITE_OK);
    // The trigger aborts any decision insert whose keyword is boom, which only the second item of
    // the next batch carries.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER fail_boom BEFORE INSERT ON coverage_decisions "
                           "WHEN NEW.keyword = 'boom' BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const char* dump = "SELECT id, sighting_count, last_seen FROM coverage_articles ORDER BY id";
  auto before = storeRows(home.store(), dump);
  // Moving the clock means any article write that survived would show up as a changed last_seen in
  // the dump.
  home.system().setNow("2026-05-03T00:00:00Z");
  auto failed =
      runCoverage({"record", "launch", "--input",
                   home.input("boom.json", R"([{"url": "https://example.com/a", "alert": true},
                                   {"url": "https://example.com/b", "keyword": "boom"}])")});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("disk full"), std::string::npos) << failed.err;
  // The first item's article update and alert are undone along with the failing second item.
  EXPECT_EQ(storeRows(home.store(), dump), before);
  // Only the first run's decision remains; no alert exists because that run's item had no verdict
  // or alert key.
  EXPECT_EQ(storeRows(home.store(), "SELECT COUNT(*) FROM coverage_decisions"),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(storeRows(home.store(), "SELECT COUNT(*) FROM coverage_alerts"),
            (std::vector<std::string>{"0"}));
}

TEST(CoverageRecord, OutsideInputErrorsAndLargeBatches) {
  CoverageHome home;
  std::string input = home.input("i.json", "[]");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Usage errors for a missing slug, an extra positional argument or a missing --input; a slug is
  // lowercased and hyphenated, and a path keeps only its last part, before the tracker lookup.
  const Case cases[] = {
      {{"check", "--input", input},
       "[error] usage: tidewire coverage check <slug> --input candidates.json\n"},
      {{"check", "a", "b", "--input", input},
       "[error] usage: tidewire coverage check <slug> --input candidates.json\n"},
      {{"record", "launch"},
       "[error] usage: tidewire coverage record <slug> --input decisions.json\n"},
      {{"record", "Ghost Tracker", "--input", input},
       "[error] coverage tracker not found: ghost-tracker\n"},
      {{"check", "../../etc", "--input", input}, "[error] coverage tracker not found: etc\n"},
  };
  for (const Case& c : cases) {
    auto result = runCoverage(c.args);
    EXPECT_EQ(result.status, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
  }
  // --input with no value is a flag parse error and exits 2, unlike the usage errors above.
  EXPECT_EQ(runCoverage({"record", "--input"}).status, 2);

  home.tracker("launch");
  std::string items = "[";
  // 2000 items over 1000 URLs, each title ending in a 0xff byte that is not valid UTF-8.
  for (int i = 0; i < 2000; ++i) {
    items += (i ? "," : "") + std::string(R"({"url": "example.com/)") + std::to_string(i % 1000) +
             R"(", "verdict": "feature", "title": "caf\u00e9 )" + "\xff" + R"("})";
  }
  items += "]";
  auto recorded = runCoverage({"record", "launch", "--input", home.input("many.json", items)});
  ASSERT_EQ(recorded.status, 0) << recorded.err.substr(0, 300);
  Value output = json(recorded.out);
  // Each of the 1000 articles alerts once, while all 2000 decisions are stored.
  EXPECT_EQ(output.get("unique_articles").number(), 1000);
  EXPECT_EQ(output.get("new_alert_count").number(), 1000);
  EXPECT_EQ(storeRows(home.store(), "SELECT COUNT(*) FROM coverage_decisions"),
            (std::vector<std::string>{"2000"}));
}

}  // namespace
}  // namespace tidewire
