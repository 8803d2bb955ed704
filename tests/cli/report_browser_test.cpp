// The report's HTML page in a real headless browser: it opens, shows every
// signal, and no script hidden in a document's text runs. Skipped when
// chromium is not installed (scripts/deps installs it for tests).
#include <filesystem>

#include <gtest/gtest.h>

#include "base/sys/process.hpp"
#include "cli_test_support.hpp"

namespace tidewire {
namespace {

// Passed as the duration argument of /usr/bin/timeout, which ends a hung browser; it is text
// because it becomes an element of argv.
constexpr const char* kTimeoutSeconds = "90";

/// The first chromium program on the usual paths, or "".
std::string findChromium() {
  // Only existence is checked. The first path found wins, and "" makes the test skip.
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

/// Runs headless chromium on a page with extra arguments, bounded in time,
/// with a fresh profile and nothing that reaches the network.
processOutcome runChromium(const std::string& chromium, const testing::TempDir& dir,
                           const std::string& page, const std::vector<std::string>& extra) {
  // Both runs in the test use the same profile folder inside the temporary directory, which is
  // removed with it. The disable flags stop background fetches, component updates and sync.
  std::vector<std::string> argv = {"/usr/bin/timeout",
                                   kTimeoutSeconds,
                                   chromium,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--no-first-run",
                                   "--user-data-dir=" + dir.file("profile")};
  // The extra flags go before the page, which stays the last argument.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("file://" + page);
  // The browser sees only HOME in the temporary directory and a short PATH.
  auto ran = runCaptured(argv, {{"HOME", dir.path()}, {"PATH", "/usr/bin:/bin"}});
  // When chromium cannot be started, the test fails here, and -1 with empty output makes the
  // caller's exit-status check fail too.
  EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
  return ran ? *ran : processOutcome{-1, ""};
}

// Markup sits in the monitor name, in a signal title, in an evidence title and in a javascript:
// URL. The test expects each to arrive as text or be dropped, never to run.
constexpr const char* kCandidates = R"({
  "monitor": {"name": "harbor <b>bold</b>", "generated_at": "2026-05-10T12:00:00Z",
              "mock": true, "depth": "default"},
  "signals": [
    {"id": "aaaaaaaaaaaaaaaa", "title": "First <script>document.title='pwned'</script>story",
     "routing": {"lane": "profile_relevance", "queue_priority": 61.2},
     "mechanical_scores": {"freshness": 0.9},
     "evidence": [{"source": "news_search", "title": "<img src=x onerror=\"document.title='pwned'\">",
                   "url": "javascript:document.title='pwned'"}]},
    {"id": "bbbbbbbbbbbbbbbb", "title": "Second story",
     "routing": {"lane": "major_news", "queue_priority": 44}}
  ]})";

// The CLI writes the page from the run folder. Chromium then dumps the page's DOM after loading
// and takes a screenshot.
TEST(ReportBrowser, PageOpensShowsEverySignalAndRunsNoScript) {
  std::string chromium = findChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps installs it)";
  testing::ScopedSystem system;
  testing::TempDir dir;
  std::string run = dir.write("run/candidates.json", kCandidates);
  // Signal a is kept and b rejected, giving one signal to act on and one dropped.
  dir.write("run/coarse_relevance_decisions.json",
            R"([{"signal_id": "aaaaaaaaaaaaaaaa", "decision": "keep"},
                {"signal_id": "bbbbbbbbbbbbbbbb", "decision": "reject"}])");
  std::string page = dir.file("report.html");
  auto result = testing::runCLI({"report", dir.file("run"), "--html", page});
  ASSERT_EQ(result.status, 0) << result.err;
  // The page path is announced on standard error as a success line.
  EXPECT_EQ(result.err, "[success] wrote " + page + "\n");

  // The title is checked in the DOM dumped after loading. An injected script that ran would have
  // replaced it with "pwned".
  processOutcome dom = runChromium(chromium, dir, page, {"--dump-dom"});
  ASSERT_EQ(dom.exitStatus, 0) << dom.output;
  EXPECT_NE(dom.output.find("<title>tidewire run harbor &lt;b&gt;bold&lt;/b&gt;</title>"),
            std::string::npos)
      << "the page's own title stands: no script changed it\n"
      << dom.output;
  EXPECT_EQ(dom.output.find("pwned</title>"), std::string::npos);
  EXPECT_NE(dom.output.find("First &lt;script&gt;"), std::string::npos);
  EXPECT_NE(dom.output.find("Second story"), std::string::npos);
  // No img element survives, so the onerror handler in the evidence title never exists in the
  // page.
  EXPECT_EQ(dom.output.find("<img"), std::string::npos);
  EXPECT_NE(dom.output.find("<span class=\"count act\">1 to act on now</span>"), std::string::npos)
      << dom.output;
  EXPECT_NE(dom.output.find("<details class=\"signal dropped rejected\">"), std::string::npos);

  // A phone-sized screenshot; kept for the README when asked for.
  std::string shot = dir.file("report.png");
  // Setting TIDEWIRE_REPORT_SCREENSHOT keeps the picture at that path instead of inside the
  // temporary directory.
  if (const char* keep = std::getenv("TIDEWIRE_REPORT_SCREENSHOT")) shot = keep;
  processOutcome picture =
      runChromium(chromium, dir, page, {"--screenshot=" + shot, "--window-size=420,900"});
  EXPECT_EQ(picture.exitStatus, 0) << picture.output;
  // More than 1000 bytes is taken as a sign that a real image was written rather than an empty
  // file.
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

}  // namespace
}  // namespace tidewire
