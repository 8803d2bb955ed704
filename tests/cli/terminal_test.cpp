// What a person sees on standard error: failing sources and nothing
// collected after a live run, the progress line on a terminal, and typing
// hints on a terminal only.
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/text/strings.hpp"
#include "cli_test_support.hpp"
#include "support/http_server.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

using testing::LoopbackServer;
using testing::runCLI;
using testing::TestResponse;

// Builds a canned reply for the loopback server; the content type is JSON unless a caller passes
// another, as the feed stubs do with the RSS type.
TestResponse answer(int status, std::string body, std::string type = "application/json") {
  TestResponse response;
  response.status = status;
  response.body = std::move(body);
  response.contentType = std::move(type);
  return response;
}

// A channel with one item; tests look for its item title on standard output to tell that the feed
// was read and parsed.
constexpr const char* kFeed =
    R"(<rss version="2.0"><channel><title>Wire</title><item><title>Acme wire report</title>)"
    R"(<link>https://wire.example.org/acme</link>)"
    R"(<pubDate>Fri, 01 May 2026 08:00:00 GMT</pubDate></item></channel></rss>)";

/// A port on 127.0.0.1 where nothing listens (connection refused).
std::string refusedURL(const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port stays 0 from the zero-initialised addr, so bind lets the kernel pick a free loopback
  // port, and getsockname then reports which one it was.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Closing the socket before returning leaves nothing bound or listening on that port, which is
  // what makes a connection to the URL fail.
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + path;
}

// Each test gets a fixed clock, a store file inside its own temp dir, and dotenv loading switched
// off, so a local environment file cannot change the outcome.
class RunFeedbackTest : public ::testing::Test {
 protected:
  RunFeedbackTest() {
    system_.setNow("2026-05-01T12:00:00Z");
    system_.setEnv("TIDEWIRE_STORE", dir_.file("store.db"));
    system_.setEnv("TIDEWIRE_IGNORE_DOTENV", "1");
  }
  testing::ScopedSystem system_;
  testing::TempDir dir_;
};

TEST_F(RunFeedbackTest, EveryFailingSourceIsOneWarningAfterTheDocument) {
  LoopbackServer server;
  // Every GET and every POST answers 401, so the news search fails whichever method it uses; the
  // POST body spans two lines, yet each warning below must still take one line.
  server.reply("GET", "*", answer(401, R"({"error":"bad key"})"));
  server.reply("POST", "*", answer(401, "bad key\nsecond line"));
  server.start();
  system_.setEnv("CORVANTIS_API_KEY", "wrong-key");
  system_.setEnv("CORVANTIS_API_BASE", server.url());
  std::string refused = refusedURL("/feed.xml");

  auto result = runCLI({"detector", "run", "--sources", "news_search", "--no-x-news", "--feed-url",
                        refused, "acme recall"});

  // The run still exits 0 with every source failing; the failures go into source_errors, keyed by
  // query then source for the search and by source then URL for the feed.
  ASSERT_EQ(result.status, 0) << result.err;
  Value doc = testing::json(result.out);
  ASSERT_TRUE(doc.get("source_errors").get("acme recall").get("news_search").isString());
  ASSERT_TRUE(doc.get("source_errors").get("major_news_feed").get(refused).isString());
  std::vector<std::string> lines = split(result.err, "\n");
  // split leaves an empty last element after the trailing newline, so four elements mean exactly
  // three lines: one warning per failing source, then the nothing-collected warning.
  ASSERT_EQ(lines.size(), 4u) << result.err;
  EXPECT_TRUE(lines[0].starts_with("[warn] news_search failed for \"acme recall\": ")) << lines[0];
  EXPECT_NE(lines[0].find("HTTP 401"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[warn] " + refused + " failed for \"major_news_feed\": "))
      << lines[1];
  EXPECT_EQ(lines[2], "[warn] nothing was collected: every source failed");
  EXPECT_EQ(lines[3], "");
}

TEST_F(RunFeedbackTest, HealthyAndMockRunsStayQuiet) {
  LoopbackServer server;
  server.reply("GET", "/feed.xml", answer(200, kFeed, "application/rss+xml"));
  server.start();

  // A healthy live run and a mock run must each leave standard error empty, so the warnings above
  // appear only on failure.
  auto live = runCLI({"detector", "run", "--feed-url", server.url("/feed.xml")});
  EXPECT_EQ(live.status, 0);
  EXPECT_EQ(live.err, "");
  EXPECT_NE(live.out.find("Acme wire report"), std::string::npos);

  auto mock = runCLI({"detector", "run", "--mock", "acme"});
  EXPECT_EQ(mock.status, 0);
  EXPECT_EQ(mock.err, "");
}

// What runOnTerminal gathers; status stays -1 when the fork fails or the child does not exit
// normally.
struct TerminalRun {
  int status = -1;
  std::string screen;  // what the terminal received (standard error)
  std::string out;     // standard output, redirected to a file
};

/// Runs the real binary with standard error on a pseudo-terminal.
TerminalRun runOnTerminal(const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
  // Each call gets its own HOME, store and output file, so any state shared between two calls has
  // to be passed through env.
  testing::TempDir dir;
  std::string outPath = dir.file("out.json");
  std::vector<std::string> argv = {testing::programPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv, cenv;
  // The char pointers point into argv and fullEnv, which outlive execve; both arrays end with
  // nullptr as execve requires.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The child gets only these variables, with HOME and TIDEWIRE_STORE appended after the caller's.
  std::vector<std::string> fullEnv = env;
  fullEnv.push_back("HOME=" + dir.path());
  fullEnv.push_back("TIDEWIRE_STORE=" + dir.file("store.db"));
  for (auto& e : fullEnv) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  TerminalRun run;
  int master = -1;
  winsize size{};
  // A 200-column window keeps the long progress line from wrapping, so the whole line can be
  // searched for in the captured bytes.
  size.ws_row = 40;
  size.ws_col = 200;
  // forkpty puts the child's standard streams on the new pseudo-terminal and hands the parent its
  // master side; pid 0 is the child.
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Only standard output moves to the file, so standard error stays on the terminal and is all
    // that reaches the master.
    dup2(out, STDOUT_FILENO);
    execve(cargv[0], cargv.data(), cenv.data());
    // _exit after a failed execve ends the child at once, without running the test process's exit
    // handlers in the copy.
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  if (pid <= 0) return run;
  char buffer[4096];
  for (;;) {
    // Reading until end or error drains the master before waitpid, so the child is not left
    // blocked writing to a full terminal.
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has gone
    run.screen.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int wait = 0;
  waitpid(pid, &wait, 0);
  // A child killed by a signal reports -1 rather than an exit code.
  run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  run.out = testing::slurp(outPath);
  return run;
}

// The slow handler holds its reply 2.5 seconds so the progress line has time to name the pending
// feed after the fast one has finished.
TEST_F(RunFeedbackTest, ProgressLineOnATerminalOnly) {
  LoopbackServer server;
  server.on("GET", "/slow.xml", [](const testing::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return answer(200, kFeed, "application/rss+xml");
  });
  server.reply("GET", "/fast.xml", answer(200, kFeed, "application/rss+xml"));
  server.start();
  std::vector<std::string> args = {"detector",   "run",
                                   "--feed-url", server.url("/fast.xml"),
                                   "--feed-url", server.url("/slow.xml")};

  auto tty = runOnTerminal(args, {"TERM=xterm", "NO_COLOR=1", "PATH=/usr/bin:/bin"});
  EXPECT_EQ(tty.status, 0) << tty.screen;
  // \r\x1b[K is a carriage return followed by the erase-to-end-of-line escape, which redraws the
  // line in place; NO_COLOR keeps colour codes out of the matched text.
  EXPECT_NE(tty.screen.find("\r\x1b[Kcollecting: 0/1 batches, 0/2 sources, 0 items"),
            std::string::npos)
      << tty.screen;
  // The slow feed is named while the fast one is done, and its wait grows.
  std::string waiting = "collecting: 0/1 batches, 1/2 sources, 1 items, waiting on " +
                        server.url("/slow.xml") + " (major_news_feed) ";
  // Either second count is accepted because how often and when the line is redrawn varies from run
  // to run.
  EXPECT_TRUE(tty.screen.find(waiting + "1s") != std::string::npos ||
              tty.screen.find(waiting + "2s") != std::string::npos)
      << tty.screen;
  EXPECT_TRUE(tty.screen.ends_with("\r\x1b[K")) << "the line is erased at the end";
  EXPECT_NE(tty.out.find("\"feed_urls\""), std::string::npos) << "the document is written";

  // With TERM=dumb the same run writes nothing to the terminal, so the progress line also depends
  // on the terminal type.
  auto dumb = runOnTerminal(args, {"TERM=dumb", "PATH=/usr/bin:/bin"});
  EXPECT_EQ(dumb.status, 0);
  EXPECT_EQ(dumb.screen, "");
}

TEST_F(RunFeedbackTest, MonitorRunShowsTheSameProgressLine) {
  LoopbackServer server;
  server.reply("GET", "/feed.xml", answer(200, kFeed, "application/rss+xml"));
  server.start();
  std::string profile = dir_.write("profile.json", R"({"company": "Acme", "topics": ["acme"]})");
  const std::vector<std::string> env = {"TERM=xterm", "NO_COLOR=1", "PATH=/usr/bin:/bin",
                                        "TIDEWIRE_HOME=" + dir_.file("home"),
                                        "TIDEWIRE_MAJOR_FEEDS=" + server.url("/feed.xml")};
  // Both calls share TIDEWIRE_HOME through env because runOnTerminal gives each call a fresh HOME
  // and store; init must succeed before run is tried.
  ASSERT_EQ(runOnTerminal({"monitor", "init", "--profile", profile}, env).status, 0);

  auto tty = runOnTerminal({"monitor", "run", "acme"}, env);
  EXPECT_EQ(tty.status, 0) << tty.screen;
  // The one URL in TIDEWIRE_MAJOR_FEEDS is the only source, hence 0/1 sources.
  EXPECT_NE(tty.screen.find("\r\x1b[Kcollecting: 0/1 batches, 0/1 sources, 0 items"),
            std::string::npos)
      << tty.screen;
  EXPECT_TRUE(tty.screen.ends_with("\r\x1b[K")) << "the line is erased at the end";
  EXPECT_TRUE(testing::json(tty.out).get("feed_only").boolean()) << tty.out;
}

TEST(TypingHints, OnATerminalOnlyAfterTheDocumentedError) {
  const std::vector<std::string> env = {"TERM=xterm", "NO_COLOR=1", "PATH=/usr/bin:/bin"};
  // The terminal turns each "\n" into "\r\n".
  auto command = runOnTerminal({"detectr"}, env);
  // An unknown command exits 1, and on a terminal the hint follows the error line as the last
  // output.
  EXPECT_EQ(command.status, 1);
  EXPECT_TRUE(
      command.screen.ends_with("[error] unknown command: detectr\r\n"
                               "did you mean detector?\r\n"))
      << command.screen;

  auto flag = runOnTerminal({"detector", "run", "--mock", "--profle", "p.json"}, env);
  // Flag errors exit 2; the parser's message spells the flag with one dash while the hint spells
  // the suggestion with two.
  EXPECT_EQ(flag.status, 2);
  EXPECT_TRUE(flag.screen.starts_with("flag provided but not defined: -profle\r\n"));
  EXPECT_TRUE(flag.screen.ends_with("did you mean --profile?\r\n")) << flag.screen;

  // A first word one edit away from a detector sub-command: a hint, and the
  // run goes ahead with the word as its search words.
  for (const auto& [word, meant] : {std::pair{"runn", "run"}, std::pair{"diagnos", "diagnose"},
                                    std::pair{"recnt", "recent"}}) {
    // A slip still exits 0 and writes a document with signals; the hint is the only thing written
    // to the terminal.
    auto slip = runOnTerminal({"detector", word, "--mock"}, env);
    EXPECT_EQ(slip.status, 0) << slip.screen;
    EXPECT_EQ(slip.screen, std::string("did you mean detector ") + meant + "?\r\n") << word;
    EXPECT_NE(slip.out.find("\"signals\""), std::string::npos) << "the run went ahead";
  }
  // A word far from every sub-command gives no hint, and a slip run through runCLI, not on a
  // terminal, gives none either.
  auto farWord = runOnTerminal({"detector", "coffee", "--mock"}, env);
  EXPECT_EQ(farWord.screen, "");
  auto pipedSlip = runCLI({"detector", "runn", "--mock"});
  EXPECT_EQ(pipedSlip.err.find("did you mean"), std::string::npos);

  auto farOff = runOnTerminal({"zzzzzzzz"}, env);
  EXPECT_EQ(farOff.screen.find("did you mean"), std::string::npos);

  // Through runCLI the error line ends the output, with no hint after it.
  auto piped = runCLI({"detectr"});
  EXPECT_TRUE(piped.err.ends_with("[error] unknown command: detectr\n")) << piped.err;
}

}  // namespace
}  // namespace tidewire
