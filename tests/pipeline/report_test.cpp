// The run report: what it reads from a run directory and how it shows it.
#include <gtest/gtest.h>

#include <sstream>

#include "base/util.hpp"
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
     "story_size": {"band": "high"}, "features": {"age_hours": 5.4},
     "mechanical_scores": {"freshness": 0.9, "profile_match": 0.25},
     "evidence": [{"source": "news_search", "title": "Wire", "url": "javascript:alert(1)"},
                  {"source": "news_search", "title": "Story", "url": "https://news.example/a"}]},
    {"id": "bbbbbbbbbbbbbbbb", "title": "A pickup of the same story with a long long title",
     "sources": ["news_search", "x"],
     "routing": {"lane": "x_posts_weak", "queue_priority": 30, "demoted": true},
     "features": {"age_hours": 0.5}}
  ]})json";

class ReportTest : public ::testing::Test {
 protected:
  ReportTest() { candidates_ = dir_.write("run/candidates.json", kCandidates); }
  void writeAgentFiles() {
    dir_.write("run/coarse_relevance_decisions.json",
               R"([{"signal_id": "aaaaaaaaaaaaaaaa", "decision": "keep"},
                   {"signal_id": "bbbbbbbbbbbbbbbb", "decision": "reject"}])");
    dir_.write("run/relevant_candidates.json",
               R"({"signals": [{"id": "bbbbbbbbbbbbbbbb",
                                "coarse_relevance": {"decision": "monitor_only"}}]})");
    dir_.write("run/clustered_candidates.json",
               R"({"clustered_duplicates": [{"signal_id": "bbbbbbbbbbbbbbbb",
                                             "representative_id": "aaaaaaaaaaaaaaaa"}]})");
    dir_.write("run/targeted_candidates.json",
               R"({"signals": [{"id": "aaaaaaaaaaaaaaaa",
                                "freshness_gate": {"computed_status": "fresh"}}]})");
  }
  testing::ScopedSystem system_;
  testing::TempDir dir_;
  std::string candidates_;
};

TEST_F(ReportTest, ReadsTheRunAndTheAgentsVerdicts) {
  writeAgentFiles();
  auto report = loadRunReport(dir_.file("run"));  // a directory means its candidates
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->inputPath, candidates_);
  EXPECT_EQ(report->monitor, "harbor");
  EXPECT_EQ(report->mode, "live");
  ASSERT_EQ(report->sources.size(), 2u);
  EXPECT_EQ(report->sources[0].name, "major_feed");
  EXPECT_EQ(report->sources[0].errors, 1);
  EXPECT_EQ(report->sources[1].name, "news_search");
  EXPECT_EQ(report->sources[1].items, 3);
  EXPECT_EQ(report->sourceErrors[0], "news_search (acme): error: HTTP 401: bad key");

  ASSERT_EQ(report->rows.size(), 2u);
  EXPECT_EQ(rowVerdict(report->rows[0]), "keep / fresh");
  // filter-apply's guardrail wins over the agent's raw rejection.
  EXPECT_EQ(rowVerdict(report->rows[1]), "monitor_only / dup of aaaaaaaa");
  EXPECT_EQ(report->rows[0].storySize, "high");
  ASSERT_EQ(report->rows[0].factors.size(), 2u);

  std::vector<std::string> done;
  for (const ReportStage& stage : report->stages) {
    if (stage.status == "done") done.push_back(stage.name);
  }
  EXPECT_EQ(done, (std::vector<std::string>{"detector", "coarse_relevance", "relevance_apply",
                                            "clustering", "freshness_gate"}));
}

TEST_F(ReportTest, TableFitsTheWidth) {
  auto report = loadRunReport(candidates_);
  ASSERT_TRUE(report);
  std::ostringstream out;
  writeReportTable(out, *report, 100);
  std::string table = out.str();
  EXPECT_NE(table.find("  mode                   live, depth quick\n"), std::string::npos) << table;
  EXPECT_NE(
      table.find("  sources                major_feed 0 (1 failed), news_search 3 (1 failed)\n"),
      std::string::npos);
  EXPECT_NE(table.find("SIGNALS (2)\n"), std::string::npos);
  EXPECT_EQ(table.find("VERDICT"), std::string::npos) << "no agent files, no verdict column";
  EXPECT_NE(table.find("  61.3  profile_relevance      high     5h    news_search    "),
            std::string::npos)
      << table;
  for (const std::string& line : split(table, "\n")) {
    EXPECT_LE(runeCount(line), 100u) << line;
  }
  EXPECT_NE(table.find("  30.0  x_posts_weak           unknown  30m   news_search,x  A pickup"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("  detector               done  candidates.json\n"), std::string::npos);
  EXPECT_NE(table.find("  coarse_relevance       pending\n"), std::string::npos);

  Value empty = testing::parsed(R"({"signals": null})");
  std::ostringstream none;
  writeReportTable(none, buildRunReport(empty, candidates_), 80);
  EXPECT_NE(none.str().find("- no signal was emitted (\"signals\" is null)\n"), std::string::npos);
}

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
  EXPECT_EQ(page.find("src="), std::string::npos) << "no outside assets";
  EXPECT_NE(page.find("width=device-width"), std::string::npos);
}

TEST(ReportAge, Units) {
  struct Case {
    std::optional<double> hours;
    const char* text;
  } cases[] = {{std::nullopt, "-"}, {0.25, "15m"}, {5.4, "5h"}, {47, "47h"}, {72, "3d"}};
  for (const Case& c : cases) EXPECT_EQ(formatAge(c.hours), c.text);
}

}  // namespace
}  // namespace tidewire
