// The MCP bridge against the real proxy package, from the npm cache that
// scripts/deps fills (the tests are skipped, naming that script, when it is
// empty; npm runs offline here, so nothing is fetched): the real binary runs
// "mcp-bridge" in the cache directory, and MCP messages travel through the
// proxy to a loopback MCP server and back, once from a hand-written client
// and once between a client and a server made with the official MCP SDK.
// Every step has a deadline; the whole process group is killed at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/core/system.hpp"
#include "base/json/json.hpp"
#include "cli_test_support.hpp"
#include "support/http_server.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string kKey = "crvs_loopback_key_1";

/// A child in its own process group with piped standard input and output;
/// standard error goes to a file. Killed with its whole group on destruction.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& cwd, const std::string& errPath) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    closeInput();
    if (stdout_ >= 0) ::close(stdout_);
    if (pid_ > 0 && !exited_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void send(const std::string& line) {
    std::string data = line + "\n";
    EXPECT_EQ(::write(stdin_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  void closeInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  /// The next line of standard output, or nullopt at the deadline or end of output.
  std::optional<std::string> readLine(SteadyClock::time_point deadline) {
    for (;;) {
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  /// The exit status when the child ends before the deadline; -1 otherwise.
  int wait(SteadyClock::time_point deadline) {
    while (SteadyClock::now() < deadline) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        ::kill(-pid_, SIGKILL);  // leftovers of the group
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

std::string tail(const std::string& text) {
  return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
}

/// The npm cache directory scripts/deps installs the proxy and the SDK into.
std::string bridgeModules() {
  std::string cache = getEnv("TIDEWIRE_PEERS_CACHE");
  if (cache.empty()) cache = getEnv("HOME") + "/.cache/tidewire-peers";
  return cache + "/bridge";
}

/// "" when the cache holds what the tests need, else what is missing.
std::string missingPeers(const std::string& modules) {
  for (const char* package : {"mcp-remote", "@modelcontextprotocol/sdk"}) {
    if (::access((modules + "/node_modules/" + package + "/package.json").c_str(), R_OK) != 0) {
      return std::string(package) + " is not in " + modules + "; run scripts/deps to install it";
    }
  }
  if (::access("/usr/bin/npx", X_OK) != 0 || ::access("/usr/bin/node", X_OK) != 0) {
    return "Node.js is not installed; run scripts/deps to install it";
  }
  return "";
}

/// The environment of a bridge that must not reach a package registry.
std::vector<std::string> offlineBridgeEnvironment(const std::string& home) {
  return {
      "HOME=" + home,
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "TIDEWIRE_IGNORE_DOTENV=1",
      "CORVANTIS_API_KEY=" + kKey,
      "npm_config_offline=true",
      "npm_config_update_notifier=false",
      "ASAN_OPTIONS=detect_leaks=0",
  };
}

/// A minimal MCP server over HTTP: initialize, tools/list and notifications.
testing::TestResponse answerMCP(const testing::RecordedRequest& request) {
  auto message = parseJSON(request.body);
  if (!message || !message->isObject()) return {400, "bad json", "text/plain", {}};
  if (message->find("id") == nullptr) return {202, "", "text/plain", {}};  // a notification
  std::string method = stringValue(message->get("method"));
  Value reply = Value::emptyObject();
  reply["jsonrpc"] = "2.0";
  reply["id"] = message->get("id");
  if (method == "initialize") {
    Value result = Value::emptyObject();
    result["protocolVersion"] = message->get("params").get("protocolVersion");
    result["capabilities"]["tools"] = Value::emptyObject();
    result["serverInfo"]["name"] = "loopback-corvantis";
    result["serverInfo"]["version"] = "1.0.0";
    reply["result"] = result;
  } else if (method == "tools/list") {
    Value tool = Value::emptyObject();
    tool["name"] = "news_search";
    tool["description"] = "Search recent news";
    tool["inputSchema"]["type"] = "object";
    reply["result"]["tools"].push_back(tool);
  } else if (method == "ping") {
    reply["result"] = Value::emptyObject();
  } else {
    reply["error"]["code"] = -32601;
    reply["error"]["message"] = "method not found";
  }
  return {200, toJSONCompact(reply), "application/json", {}};
}

/// Reads lines until the JSON-RPC response with the given id arrives.
Value responseWithId(Child& bridge, int id, SteadyClock::time_point deadline) {
  while (auto line = bridge.readLine(deadline)) {
    auto message = parseJSON(*line);
    if (message && message->isObject() && message->get("id") == Value(static_cast<double>(id))) {
      return *message;
    }
  }
  return Value();
}

TEST(MCPRemote, InitializeAndToolsListTravelThroughTheRealProxy) {
  const std::string modules = bridgeModules();
  testing::TempDir home;
  if (std::string why = missingPeers(modules); !why.empty()) {
    GTEST_SKIP() << "the bridge was not tested against the real mcp-remote proxy: " << why;
  }

  testing::LoopbackServer server;
  server.on("POST", "/api/mcp", answerMCP);
  server.reply("GET", "/api/mcp", {405, "", "text/plain", {}});
  server.reply("DELETE", "/api/mcp", {200, "", "text/plain", {}});
  server.start();

  std::vector<std::string> env = offlineBridgeEnvironment(home.path());
  env.push_back("CORVANTIS_WEB_BASE=" + server.url("/"));
  Child bridge({testing::programPath(), "mcp-bridge"}, env, modules, home.file("bridge.err"));
  ASSERT_TRUE(bridge.started());

  bridge.send(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
      R"("capabilities":{},"clientInfo":{"name":"tidewire-test","version":"1.0.0"}}})");
  Value initialized = responseWithId(bridge, 1, SteadyClock::now() + 90s);
  ASSERT_TRUE(initialized.isObject()) << "no initialize response; bridge stderr:\n"
                                      << tail(testing::slurp(home.file("bridge.err")));
  EXPECT_EQ(stringValue(initialized.get("result").get("serverInfo").get("name")),
            "loopback-corvantis");

  bridge.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  bridge.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
  Value tools = responseWithId(bridge, 2, SteadyClock::now() + 30s);
  ASSERT_TRUE(tools.isObject()) << "no tools/list response; bridge stderr:\n"
                                << tail(testing::slurp(home.file("bridge.err")));
  std::vector<Value> listed = mapSlice(tools.get("result").get("tools"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(stringValue(listed[0].get("name")), "news_search");

  bridge.closeInput();
  bridge.wait(SteadyClock::now() + 5s);

  bool sawKey = false;
  for (const auto& request : server.requests()) {
    if (request.method != "POST") continue;
    EXPECT_EQ(request.header("Authorization"), "Bearer " + kKey);
    sawKey = true;
  }
  EXPECT_TRUE(sawKey) << "the loopback MCP server received no request";
}

TEST(MCPRemote, AnSDKClientReachesAnSDKServerThroughTheBridgeWithTheKeyInNoArgumentList) {
  const std::string modules = bridgeModules();
  testing::TempDir home;
  if (std::string why = missingPeers(modules); !why.empty()) {
    GTEST_SKIP() << "the bridge was not tested between MCP SDK peers: " << why;
  }
  std::vector<std::string> env = offlineBridgeEnvironment(home.path());
  env.push_back("TIDEWIRE_BRIDGE_MODULES=" + modules);
  Child check({"/usr/bin/node", std::string(testing::sourceDir()) + "/tests/peers/mcp_loopback.cjs",
               "roundtrip", testing::programPath()},
              env, home.path(), home.file("check.err"));
  ASSERT_TRUE(check.started());
  check.closeInput();
  auto line = check.readLine(SteadyClock::now() + 150s);
  ASSERT_TRUE(line) << "no outcome; stderr:\n" << tail(testing::slurp(home.file("check.err")));
  Value outcome = testing::json(*line);
  EXPECT_TRUE(outcome.get("ok").boolean()) << *line;
  EXPECT_EQ(testing::compact(outcome.get("key_in_argument_lists")), "[]");
  EXPECT_EQ(check.wait(SteadyClock::now() + 10s), 0);
}

}  // namespace
}  // namespace tidewire
