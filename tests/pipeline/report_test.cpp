// The run report: what it reads from a run directory and how it shows it to
// a person, on a terminal and as a page.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <sstream>

#include "base/text/strings.hpp"
#include "base/text/utf8.hpp"
#include "base/time/time.hpp"
#include "pipeline/report.hpp"
#include "pipeline/report_render.hpp"
#include "pipeline_test_util.hpp"

namespace tidewire {
namespace {

constexpr const char* kCandidates = R"json({
  "monitor": {"name": "harbor", "generated_at": "2026-05-10T12:00:00Z", "mock": false,
              "depth": "quick", "sources_used": ["news_search", "major_feed"]},
  "diagnostics": {"evidence_by_source": {"news_search": 3}},
  "source_errors": {"acme": {"news_search": "error: HTTP 401: bad key\nmore"},
                    "major_news_feed": {"https://feeds.example/x.xml": "timeout"}},
  "signals": [
    {"id": "aaaaaaaaaaaaaaaa", "title": "<script>document.title='pwned'</script> & \"more\"",
     "sources": ["news_search"],
     "routing": {"lane": "profile_relevance", "queue_priority": 61.25, "demoted": false},
     "story_size": {"band": "high", "top_outlets": [{"domain": "www.Wire.example"}]},
     "features": {"age_hours": 5.4, "profile_matches": ["cold brew", "harbor"],
                  "seen_urls": {"https://news.example/a": {"first_seen": "2026-05-09T08:00:00Z"}}},
     "mechanical_scores": {"freshness": 0.9, "profile_match": 0.25},
     "evidence": [{"source": "news_search", "title": "Wire", "url": "javascript:alert(1)"},
                  {"source": "news_search", "title": "Story", "url": "https://news.example/a",
                   "published_at": "2026-05-10T06:30:00Z"}]},
    {"id": "bbbbbbbbbbbbbbbb", "title": "A pickup of the same story with a long long title",
     "sources": ["news_search", "x"],
     "routing": {"lane": "x_posts_weak", "queue_priority": 30, "demoted": true},
     "features": {"age_hours": 0.5}},
    {"id": "cccccccccccccccc", "title": "Third story", "routing": {"lane": "major_news"}},
    {"id": "dddddddddddddddd", "title": "Fourth story", "routing": {"lane": "x_news"}},
    {"id": "eeeeeeeeeeeeeeee", "title": "Fifth story", "routing": {"lane": "x_trends"}}
  ]})json";

/// Local times in the report follow TZ; the tests read them in UTC.
class ReportTest : public ::testing::Test {
 protected:
  // Each test runs with TZ set to UTC and tzset() called, so local times print as "UTC". The clock
  // is pinned at 15:00Z, three hours after the fixture's generated_at of 12:00Z; every "h ago"
  // below follows from that gap. The earlier TZ is saved so the destructor can put it back.
  ReportTest() {
    const char* zone = getenv("TZ");
    savedZone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
    system_.setNow("2026-05-10T15:00:00Z");
    candidates_ = dir_.write("run/candidates.json", kCandidates);
  }
  // Restores the saved TZ, or removes it if there was none. tzset() runs again so later tests in
  // the process do not keep seeing UTC.
  ~ReportTest() override {
    if (savedZone_) {
      setenv("TZ", savedZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Writes the agent's four step files next to candidates.json. The agent rejects b, but
  // relevant_candidates.json sets b to monitor_only, and clustered_candidates.json makes b a
  // duplicate of a. The freshness gate marks a fresh, c stale and d unverified. Expected outcomes:
  // a acts now, b and c are dropped, d and e are watched.
  void writeAgentFiles() {
    dir_.write("run/coarse_relevance_decisions.json",
               R"([{"signal_id": "aaaaaaaaaaaaaaaa", "decision": "keep"},
                   {"signal_id": "bbbbbbbbbbbbbbbb", "decision": "reject"},
                   {"signal_id": "cccccccccccccccc", "decision": "keep"},
                   {"signal_id": "dddddddddddddddd", "decision": "keep"},
                   {"signal_id": "eeeeeeeeeeeeeeee", "decision": "monitor_only"}])");
    dir_.write("run/relevant_candidates.json",
               R"({"signals": [{"id": "bbbbbbbbbbbbbbbb",
                                "coarse_relevance": {"decision": "monitor_only"}}]})");
    dir_.write("run/clustered_candidates.json",
               R"({"clustered_duplicates": [{"signal_id": "bbbbbbbbbbbbbbbb",
                                             "representative_id": "aaaaaaaaaaaaaaaa"}]})");
    dir_.write("run/targeted_candidates.json",
               R"({"signals": [{"id": "aaaaaaaaaaaaaaaa",
                                "freshness_gate": {"computed_status": "fresh"}}],
                   "freshness_gate": {"rejected_signals": [
                     {"signal_id": "cccccccccccccccc",
                      "freshness_gate": {"computed_status": "stale"}},
                     {"signal_id": "dddddddddddddddd",
                      "freshness_gate": {"computed_status": "unverified_no_corroboration"}}]}})");
  }
  // Renders the terminal table at the given width. Width 0 turns wrapping off, so whole lines can
  // be matched with find().
  std::string table(const RunReport& report, size_t width) {
    std::ostringstream out;
    writeReportTable(out, report, width);
    return out.str();
  }
  // ScopedSystem supplies the pinned clock, and TempDir holds run/. candidates_ is the path
  // written in the constructor, and the report's inputPath must equal it.
  testing::ScopedSystem system_;
  testing::TempDir dir_;
  std::string candidates_;
  std::optional<std::string> savedZone_;
};

TEST_F(ReportTest, ReadsTheRunAndTheAgentsVerdicts) {
  writeAgentFiles();
  // A directory path resolves to its candidates.json, which is why inputPath compares equal to
  // candidates_.
  auto report = loadRunReport(dir_.file("run"));  // a directory means its candidates
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->inputPath, candidates_);
  EXPECT_EQ(report->monitor, "harbor");
  // With "mock": false in the fixture, mode reads "live".
  EXPECT_EQ(report->mode, "live");
  // Sources come out as major_feed then news_search, the reverse of sources_used. The
  // major_news_feed error counts against major_feed.
  ASSERT_EQ(report->sources.size(), 2u);
  EXPECT_EQ(report->sources[0].name, "major_feed");
  EXPECT_EQ(report->sources[0].errors, 1);
  EXPECT_EQ(report->sources[1].name, "news_search");
  EXPECT_EQ(report->sources[1].items, 3);
  // Only the first line of a multi-line source error is kept, so "\nmore" is dropped.
  EXPECT_EQ(report->sourceErrors[0], "news_search (acme): error: HTTP 401: bad key");

  ASSERT_EQ(report->rows.size(), 5u);
  EXPECT_EQ(rowVerdict(report->rows[0]), "keep / fresh");
  // filter-apply's guardrail wins over the agent's raw rejection.
  EXPECT_EQ(rowVerdict(report->rows[1]), "monitor_only / dup of aaaaaaaa");
  const ReportRow& first = report->rows[0];
  EXPECT_EQ(first.storySize, "high");
  ASSERT_EQ(first.factors.size(), 2u);
  EXPECT_EQ(first.profileMatches, (std::vector<std::string>{"cold brew", "harbor"}));
  EXPECT_EQ(first.outlets, (std::vector<std::string>{"news.example", "wire.example"}));
  ASSERT_TRUE(first.firstSeen);
  // first_seen from seen_urls (9 May, 08:00) wins over the evidence's published_at (10 May,
  // 06:30).
  EXPECT_EQ(isoZ(*first.firstSeen), "2026-05-09T08:00:00Z") << "the store saw it first";

  std::vector<std::string> done;
  // A stage counts as done when its file is present. The candidates file plus the four agent files
  // give the five names checked below.
  for (const ReportStage& stage : report->stages) {
    if (stage.status == "done") done.push_back(stage.name);
  }
  EXPECT_EQ(done, (std::vector<std::string>{"detector", "coarse_relevance", "relevance_apply",
                                            "clustering", "freshness_gate"}));
}

TEST_F(ReportTest, EachVerdictSaysWhatToDo) {
  writeAgentFiles();
  auto report = loadRunReport(candidates_);
  ASSERT_TRUE(report);
  // A duplicate verdict outranks monitor_only for row 1, and stale outranks keep for row 2. An
  // unverified freshness status leaves row 3 watched rather than dropped.
  struct Case {
    size_t row;
    ReportAction action;
    const char* label;
    const char* reason;
  } cases[] = {
      {0, ReportAction::ActNow, "act now", "fresh"},
      {1, ReportAction::Dropped, "dropped", "same story as #1"},
      {2, ReportAction::Dropped, "dropped", "stale"},
      {3, ReportAction::Watch, "watch", "not corroborated"},
      {4, ReportAction::Watch, "watch", "watch only"},
  };
  for (const Case& c : cases) {
    ReportVerdict verdict = reportVerdict(*report, c.row);
    EXPECT_EQ(verdict.action, c.action) << c.row;
    EXPECT_EQ(verdict.label, c.label) << c.row;
    EXPECT_EQ(verdict.reason, c.reason) << c.row;
  }
  // Tallies by the table above: a acts; d and e are watched; b and c are dropped.
  EXPECT_EQ(summaryLine(tallyVerdicts(*report)), "1 to act on now · 2 to watch · 2 dropped");

  // Before the agent's files: nothing is judged yet, and the summary says so.
  std::filesystem::remove(dir_.file("run/coarse_relevance_decisions.json"));
  std::filesystem::remove(dir_.file("run/relevant_candidates.json"));
  std::filesystem::remove(dir_.file("run/clustered_candidates.json"));
  std::filesystem::remove(dir_.file("run/targeted_candidates.json"));
  auto fresh = loadRunReport(candidates_);
  EXPECT_EQ(summaryLine(tallyVerdicts(*fresh)), "5 not judged yet");
  // The four counts are act, watch, dropped and not judged, in that order. Once any of the first
  // three is non-zero, all three print, even a zero. "not judged" appears only when its count is
  // non-zero.
  EXPECT_EQ(summaryLine({1, 0, 2, 3}), "1 to act on now · 0 to watch · 2 dropped · 3 not judged yet");
}

TEST_F(ReportTest, TableFitsEightyColumnsAndReadsAsPlainLanguage) {
  writeAgentFiles();
  auto report = loadRunReport(candidates_);
  ASSERT_TRUE(report);
  // runeCount counts UTF-8 characters, not bytes, so the multi-byte "·" separator counts as one
  // column.
  for (const std::string& line : split(table(*report, 80), "\n")) {
    EXPECT_LE(runeCount(line), 80u) << line;
  }
  std::string text = table(*report, 0);  // whole lines, easier to find
  EXPECT_NE(text.find("  generated              10 May 2026, 12:00 UTC (3 h ago)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  mode                   live, depth quick\n"), std::string::npos);
  // major_feed is labelled "feeds" and shows 0 items, because evidence_by_source holds only
  // news_search with 3.
  EXPECT_NE(text.find("  sources                feeds 0 (1 failed), news search 3 (1 failed)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  1 to act on now · 2 to watch · 2 dropped\n"), std::string::npos);
  // Age now: 5.4 h at the run, three hours ago.
  EXPECT_NE(text.find("  1   61.3  act now  8 h ago   <script>"), std::string::npos) << text;
  EXPECT_NE(text.find("fresh · matches the profile · news search · high story · fits: cold "
                      "brew, harbor"),
            std::string::npos)
      << text;
  // Row 2 is 0.5 h old at the run plus 3 h, giving "3 h ago"; priority 30 prints as 30.0.
  EXPECT_NE(text.find("  2   30.0  dropped  3 h ago   A pickup"), std::string::npos) << text;
  EXPECT_NE(text.find("same story as #1 · X posts, weak match · news search, X"),
            std::string::npos);
  EXPECT_NE(text.find("  done                   detector run, relevance decisions, relevance "
                      "applied, duplicates collapsed, freshness gate\n"),
            std::string::npos)
      << text;
  // Lane keys such as profile_relevance appear only through their labels.
  EXPECT_EQ(text.find("profile_relevance"), std::string::npos) << "no field names on screen";

  // A null "signals" still yields a table, with a line saying that nothing was emitted.
  Value empty = testing::parsed(R"({"signals": null})");
  EXPECT_NE(table(buildRunReport(empty, candidates_), 80)
                .find("- no signal was emitted (\"signals\" is null)\n"),
            std::string::npos);
}

// The title column starts 31 columns in, and wrapped lines continue under it after 31 spaces.
// Joining those pieces with single spaces must rebuild the exact title, which shows that lines
// break only between words.
TEST_F(ReportTest, TitlesStayWholeOrWrapButAreNeverCut) {
  Value document = testing::parsed(R"({"signals": [{"id": "a", "title":
      "Regulators open an inquiry into the pricing of compostable coffee packaging across the harbour district"}]})");
  RunReport report = buildRunReport(document, candidates_);
  std::string whole = table(report, 0);
  EXPECT_NE(whole.find("compostable coffee packaging across the harbour district\n"),
            std::string::npos)
      << whole;
  std::string wrapped = table(report, 60);
  std::string joined;
  for (const std::string& line : split(wrapped, "\n")) {
    EXPECT_LE(runeCount(line), 60u) << line;
    // The size and prefix checks pick the row's first line, then only its indented continuations,
    // skipping blank lines and other rows.
    if (line.size() > 31 && line.starts_with("  1 ")) joined = line.substr(31);
    else if (!joined.empty() && line.size() > 31 && line.starts_with(std::string(31, ' '))) {
      joined += " " + line.substr(31);
    }
  }
  EXPECT_EQ(joined, "Regulators open an inquiry into the pricing of compostable coffee packaging "
                    "across the harbour district");
}

// Escape, BEL and C1 control characters from the document must not reach the terminal raw. Each
// byte is shown as a literal \xNN.
TEST_F(ReportTest, OutsideTextCannotDriveTheTerminal) {
  Value document = testing::parsed(R"({"monitor": {"name": "m\u001b[31m"},
      "source_errors": {"q": {"news_search": "bad\u0007"}},
      "signals": [{"id": "a", "title": "HN \u001b]0;owned\u0007\u001b[2J story",
                   "sources": ["hacker\u001bnews"],
                   "features": {"profile_matches": ["\u009b1m"]}}]})");
  std::string text = table(buildRunReport(document, candidates_), 0);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  EXPECT_NE(text.find("HN \\x1b]0;owned\\x07\\x1b[2J story"), std::string::npos) << text;
  // U+009B is the two bytes C2 9B in UTF-8, and each is escaped on its own.
  EXPECT_NE(text.find("\\xc2\\x9b1m"), std::string::npos) << "a C1 control byte pair is escaped";
}

// Markup in the title comes out entity-encoded, with the apostrophe written as &#39;. The
// javascript: evidence URL becomes no href, while the https link gets rel="noreferrer".
TEST_F(ReportTest, HtmlEscapesEveryDocumentText) {
  auto report = loadRunReport(candidates_);
  ASSERT_TRUE(report);
  std::string page = reportHTML(*report);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;document.title=&#39;pwned&#39;&lt;/script&gt; &amp; "
                      "&quot;more&quot;"),
            std::string::npos);
  EXPECT_EQ(page.find("href=\"javascript:"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"https://news.example/a\" rel=\"noreferrer\">Story</a>"),
            std::string::npos);
  // The page loads no external assets, so no src attribute appears anywhere.
  EXPECT_EQ(page.find("src="), std::string::npos) << "no outside assets";
  EXPECT_NE(page.find("width=device-width"), std::string::npos);
}

// run.md is rendered as Markdown: its "#" heading becomes h4 and its inline HTML is escaped. The
// first-seen age is 31 h, from 9 May 08:00 to 10 May 15:00.
TEST_F(ReportTest, HtmlColoursVerdictsAndSaysWhyEachStoryFits) {
  writeAgentFiles();
  dir_.write("run/run.md", "# Run of 10 May\n\nTwo stories to pitch.\n\n- pitch <b>one</b>\n");
  auto report = loadRunReport(candidates_);
  ASSERT_TRUE(report);
  std::string page = reportHTML(*report);
  struct Case {
    const char* fragment;
  } cases[] = {
      {"<span class=\"count act\">1 to act on now</span>"},
      {"<span class=\"count watch\">2 to watch</span>"},
      {"<span class=\"count dropped\">2 dropped</span>"},
      {"<details class=\"signal act\" open>"},
      {"<details class=\"signal dropped\">"},
      {"<span class=\"chip verdict\" title=\"keep / fresh\">act now: fresh</span>"},
      {"<span class=\"chip\" title=\"lane profile_relevance\">matches the profile</span>"},
      {"<span title=\"profile_match\">Profile match</span>"},
      {"<dt>Why it fits</dt><dd><span class=\"term\">cold brew</span><span "
       "class=\"term\">harbor</span></dd>"},
      {"<dt>Outlets</dt><dd>news.example, wire.example</dd>"},
      {"<dt>First seen</dt><dd>09 May 2026, 08:00 UTC (31 h ago)</dd>"},
      {"<h2>The agent's report <span class=\"chip\">run.md</span></h2>"},
      {"<h4>Run of 10 May</h4><p>Two stories to pitch.</p><ul><li>pitch &lt;b&gt;one&lt;/b&gt;"},
  };
  for (const Case& c : cases) EXPECT_NE(page.find(c.fragment), std::string::npos) << c.fragment;
  EXPECT_EQ(page.find("2026-05-10T12:00:00Z"), std::string::npos) << "no raw times";
}

// "-" reads the document from the given stream. No run directory is implied, so the agent files
// beside it are ignored and no stages are reported.
TEST_F(ReportTest, StandardInputHasNoAgentFiles) {
  writeAgentFiles();
  std::istringstream in(kCandidates);
  auto report = loadRunReport("-", in);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->rows.size(), 5u);
  EXPECT_EQ(rowVerdict(report->rows[0]), "") << "nothing is looked up beside standard input";
  EXPECT_TRUE(report->stages.empty());
}

TEST(ReportWords, AgesWrapsAndLabels) {
  struct AgeCase {
    int64_t seconds;
    const char* text;
  } ages[] = {{-5, "just now"}, {59, "just now"}, {60, "1 min ago"}, {3599, "59 min ago"},
              {3600, "1 h ago"}, {47 * 3600 + 59, "47 h ago"}, {48 * 3600, "2 d ago"}};
  for (const AgeCase& c : ages) EXPECT_EQ(humanAge(std::chrono::seconds(c.seconds)), c.text);

  struct WrapCase {
    const char* text;
    size_t width;
    std::vector<std::string> lines;
  } wraps[] = {
      {"short", 10, {"short"}},
      {"one two three", 7, {"one two", "three"}},
      {"a verylongword b", 5, {"a", "veryl", "ongwo", "rd b"}},
      {"kept, with commas", 0, {"kept, with commas"}},
      {"héllo wörld", 5, {"héllo", "wörld"}},
  };
  for (const WrapCase& c : wraps) EXPECT_EQ(wrapText(c.text, c.width), c.lines) << c.text;

  EXPECT_EQ(laneLabel("x_news_unmatched"), "X News, off-profile");
  // A lane with no label is shown by its raw key.
  EXPECT_EQ(laneLabel("new_lane"), "new_lane") << "an unknown field shows itself";
  EXPECT_EQ(factorLabel("novelty"), "New to us");
  EXPECT_EQ(sourceLabel("hackernews"), "Hacker News");
  EXPECT_EQ(stageLabel("freshness_gate"), "freshness gate");
}

}  // namespace
}  // namespace tidewire
