/*
 * Three loopback test servers. LoopbackServer wraps cpp-httplib: start() sends every method's
 * requests to one handler, which records them under a mutex and then answers from the exact route,
 * the method's "*" route, or a 404. SilentServer binds and listens but never accepts.
 * RawReplyServer accepts on its own thread, reads the request head, sends fixed bytes, optionally
 * waits, and closes.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <httplib.h>

namespace tidewire::testing {
namespace {

// The unsigned char cast keeps bytes above 127 from reaching tolower as negative values.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.target = req.target;
  r.params.insert(req.params.begin(), req.params.end());
  r.headers.insert(req.headers.begin(), req.headers.end());
  r.body = req.body;
  return r;
}

}  // namespace

// Scans every entry because the copied multimap orders names case-sensitively; "Content-Type"
// sorts before "content-type", so it wins.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (sameNameIgnoringCase(key, name)) return value;
  }
  return "";
}

std::string RecordedRequest::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

struct LoopbackServer::Impl {
  httplib::Server server;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  mutable std::mutex mutex;
  std::vector<RecordedRequest> received;

  // Exact path first, then "*": with routes (GET,*) and (GET,/a), GET /a picks /a and GET /b picks
  // *. The pointer stays valid while routes is unchanged.
  const Handler* route(const std::string& method, const std::string& path) const {
    for (const auto& key :
         {std::make_pair(method, path), std::make_pair(method, std::string("*"))}) {
      auto it = routes.find(key);
      if (it != routes.end()) return &it->second;
    }
    return nullptr;
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {}

// stop() makes listen_after_bind return, so the join below finishes.
LoopbackServer::~LoopbackServer() {
  impl_->server.stop();
  if (thread_.joinable()) thread_.join();
}

// A second call for the same method and path replaces the handler. Server threads read routes
// without the lock, so routes must not change after start().
void LoopbackServer::on(const std::string& method, const std::string& path, Handler handler) {
  impl_->routes[{method, path}] = std::move(handler);
}

void LoopbackServer::reply(const std::string& method, const std::string& path,
                           TestResponse response) {
  on(method, path, [response](const RecordedRequest&) { return response; });
}

void LoopbackServer::start() {
  Impl* impl = impl_.get();
  // Method handlers (not a pre-routing hook) so request bodies are read first.
  auto serve = [impl](const httplib::Request& req, httplib::Response& res) {
    // Recorded before routing, so unrouted requests still show up in requests().
    RecordedRequest recorded = record(req);
    {
      std::lock_guard<std::mutex> lock(impl->mutex);
      impl->received.push_back(recorded);
    }
    const Handler* handler = impl->route(req.method, req.path);
    TestResponse answer =
        handler ? (*handler)(recorded) : TestResponse{404, "no route", "text/plain", {}};
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(answer.body, answer.contentType);
  };
  // httplib treats these patterns as regular expressions; ".*" takes every path, and route() does
  // the exact matching.
  const std::string any = ".*";
  impl->server.Get(any, serve);
  impl->server.Post(any, serve);
  impl->server.Put(any, serve);
  impl->server.Patch(any, serve);
  impl->server.Delete(any, serve);
  impl->server.Options(any, serve);
  port_ = impl->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The thread captures impl, not this; the destructor joins it before impl_ is freed.
  thread_ = std::thread([impl] { impl->server.listen_after_bind(); });
  // Polls for up to about one second (500 × 2 ms) for the listener thread to start; past that it
  // returns without error.
  for (int i = 0; i < 500 && !impl->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->received;
}

namespace {

// A listening TCP socket on 127.0.0.1 with a kernel-chosen port.
int listenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick; getsockname then reports which port it chose.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

SilentServer::SilentServer() {
  fd_ = listenLoopback(port_);
}

SilentServer::~SilentServer() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SilentServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

RawReplyServer::RawReplyServer(std::string reply, std::chrono::milliseconds holdOpen)
    : reply_(std::move(reply)), holdOpen_(holdOpen) {
  fd_ = listenLoopback(port_);
  // Serves one connection at a time until accept4 fails, which the destructor causes by shutting
  // fd_ down; a long holdOpen delays the next connection.
  thread_ = std::thread([this] {
    for (;;) {
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;  // the listening socket was shut down
      std::string head;
      char buf[4096];
      // Stops at the blank line ending the head, or when the peer closes or errs; the body is
      // never read.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(conn, buf, sizeof(buf), 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      ::send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(holdOpen_);
      ::shutdown(conn, SHUT_RDWR);
      ::close(conn);
    }
  });
}

// Shutdown wakes the blocked accept4 so the thread exits; fd_ is closed only after the join,
// because the thread may still be using it.
RawReplyServer::~RawReplyServer() {
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

std::string RawReplyServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tidewire::testing
