// Loopback HTTP servers for tests: a scripted server on 127.0.0.1 with an
// ephemeral port that records every request it receives, and a silent
// server that accepts connections but never answers (for timeouts). Each
// test starts its own; nothing leaves the machine.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tidewire::testing {

/// One request as the server saw it.
struct RecordedRequest {
  std::string method;
  std::string path;                                // decoded path without the query
  std::string target;                              // path and query exactly as sent
  std::multimap<std::string, std::string> params;  // decoded query parameters
  std::multimap<std::string, std::string> headers;
  std::string body;

  /// First value of a header (names compared without case), or "".
  std::string header(const std::string& name) const;
  /// First value of a query parameter, or "".
  std::string param(const std::string& name) const;
};

/// What a handler answers.
struct TestResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::map<std::string, std::string> headers;
};

class LoopbackServer {
 public:
  using Handler = std::function<TestResponse(const RecordedRequest&)>;

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  /// Routes a method and exact path ("*" for any path) to a handler.
  /// Register routes before start(); unrouted requests get 404 "no route".
  void on(const std::string& method, const std::string& path, Handler handler);
  /// A route answering a fixed response.
  void reply(const std::string& method, const std::string& path, TestResponse response);
  /// Binds 127.0.0.1 on a free port and serves on a background thread.
  void start();

  int port() const { return port_; }
  /// "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path = "") const;
  /// Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  int port_ = 0;
};

/// A listening socket on 127.0.0.1 that never accepts: clients connect (the
/// kernel completes the handshake) and then wait for an answer that never comes.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "") const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

/// Answers every connection on 127.0.0.1 with fixed raw bytes (after reading
/// the request head) and closes it: for malformed or cut-off responses. With
/// holdOpen, the connection stays open that long after the bytes (a body
/// that stalls).
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply,
                          std::chrono::milliseconds holdOpen = std::chrono::milliseconds(0));
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  std::string url(const std::string& path = "") const;

 private:
  std::string reply_;
  std::chrono::milliseconds holdOpen_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tidewire::testing
