// Live collection wall time: a detector run with 3 queries x 4 sources
// (news search, X News, Reddit, Hacker News) and 2 feeds against a loopback
// server that holds every response for 200 ms. Collected one request at a
// time the run takes about 14 delays; on the bounded pool it should take
// about one. The single-request case is the yardstick.
//
//   collect_bench [benchmark flags]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "base/core/system.hpp"
#include "base/sys/worker_pool.hpp"
#include "detector/detector_run.hpp"
#include "sources/http.hpp"

namespace {

using namespace std::chrono_literals;
constexpr auto kDelay = 200ms;

/// The loopback stand-in for every outside API: one thread per connection,
/// each answer held for kDelay, so the server itself never queues requests.
class DelayServer {
 public:
  DelayServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(fd_, 128) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    std::thread([fd = fd_] {
      for (int client; (client = accept(fd, nullptr, nullptr)) >= 0;) {
        std::thread(serve, client).detach();
      }
    }).detach();
  }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static void serve(int client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    // A POST body (news search) is small and sent with the head; it is not read.
    std::string target = head.substr(0, head.find("\r\n"));
    std::string body = target.find("feed") != std::string::npos
                           ? "<rss version=\"2.0\"><channel><title>W</title><item><title>Acme "
                             "wire report</title><link>https://wire.example.org/" +
                                 std::to_string(target.size()) + "</link></item></channel></rss>"
                           : R"({"results":[],"data":[],"hits":[]})";
    std::this_thread::sleep_for(kDelay);
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t sent = 0; sent < reply.size();) {
      ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(client);
  }

  int fd_ = -1;
  int port_ = 0;
};

DelayServer& server() {
  static DelayServer instance;
  return instance;
}

/// Points every source at the server and keeps the store in a temporary directory.
void installEnvironment() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::string home = (std::filesystem::temp_directory_path() / "tidewire-collect-bench").string();
  std::filesystem::create_directories(home);
  tidewire::SystemHooks hooks;
  hooks.env = std::map<std::string, std::string>{
      {"HOME", home},
      {"TIDEWIRE_STORE", home + "/monitor.db"},
      {"TIDEWIRE_IGNORE_DOTENV", "1"},
      {"CORVANTIS_API_KEY", "bench"},
      {"CORVANTIS_API_BASE", server().url()},
      {"X_BEARER_TOKEN", "bench"},
      {"TIDEWIRE_X_API_BASE", server().url()},
      {"TIDEWIRE_REDDIT_BASE", server().url()},
      {"TIDEWIRE_HN_API_BASE", server().url()},
  };
  tidewire::installSystemHooks(std::move(hooks));
}

tidewire::detectorOptions runOptions() {
  tidewire::detectorOptions opts;
  opts.Topics = {"acme launch", "acme recall", "acme cloud"};
  opts.Sources = "news_search,x_news,reddit,hackernews";
  opts.FeedURLs = {server().url("/feed1.xml"), server().url("/feed2.xml")};
  return opts;
}

void BM_SingleRequest(benchmark::State& state) {
  installEnvironment();
  for (auto _ : state) {
    auto got = tidewire::httpJSON("GET", server().url("/one"), {}, std::nullopt, 5s);
    if (!got) state.SkipWithError(got.error().message.c_str());
  }
}
BENCHMARK(BM_SingleRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The floor: the run's 14 requests on 14 threads, without the run around them.
void BM_ParallelRequests(benchmark::State& state) {
  installEnvironment();
  for (auto _ : state) {
    tidewire::runJobs(14, 14, [](size_t) {
      (void)tidewire::httpJSON("GET", server().url("/one"), {}, std::nullopt, 5s);
    });
  }
}
BENCHMARK(BM_ParallelRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Arg: the number of collections at once (1 = one request at a time).
void BM_LiveRun(benchmark::State& state) {
  installEnvironment();
  tidewire::setCollectionWorkersForTesting(static_cast<size_t>(state.range(0)));
  tidewire::detectorOptions opts = runOptions();
  for (auto _ : state) {
    std::ostringstream out;
    auto status = tidewire::detectorRun(out, opts);
    if (!status) state.SkipWithError(status.error().message.c_str());
  }
  tidewire::setCollectionWorkersForTesting(std::nullopt);
}
BENCHMARK(BM_LiveRun)
    ->Arg(1)
    ->Arg(8)
    ->Arg(static_cast<int64_t>(tidewire::kMaxConcurrentCollections))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
