// All network traffic of the program: two general request operations
// (httpJSON for JSON APIs, httpGetRaw for raw documents such as feeds) and
// the X API client apiGet. Every call makes its own client: nothing is
// cached, shared or retried. Redirects are followed (at most 10 hops, only to
// http and https), server certificates are verified, proxies come from the
// standard environment variables, and the timeout bounds the whole exchange,
// body decompression included. A body past maxInputBytes() after
// decompression fails the request, and the bodies of concurrent requests
// share one budget (body_budget.hpp). A request with an "Authorization"
// header goes only over https or to a loopback address (127.0.0.0/8, ::1,
// localhost); otherwise it fails unsent. Credentials a request carries are
// registered as secrets, and body excerpts in messages are masked.
//
// The client fails closed: an option the loaded library refuses fails the
// request unsent, and a library too old to restrict protocols by name is
// not used at all.
//
// libcurl is loaded on the first request, so commands that never talk HTTP
// do not pay for loading it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"
#include "sources/body_budget.hpp"

namespace tidewire {

/// What a source adapter hands back: its item objects and an error text
/// (empty on success; a failing source yields no items).
struct SourceItems {
  std::vector<Value> items;
  std::string error;
};

/// Header name -> value. Names are sent in canonical form ("user-agent" is
/// sent as "User-Agent").
using HeaderSet = std::map<std::string, std::string>;

/// Which layer a request failed in.
enum class HttpErrorKind {
  Request,    // the URL or a header cannot be used
  Transport,  // name resolution, connection, TLS, timeout, redirects
  Status,     // the server answered with status 400 or above
  Decode,     // the body is not the JSON object the caller needs
};

/// A failed request: the layer and the message the caller passes on.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transport;
  std::string message;

  /// The layer's name as put before messages: "url error", "transport error",
  /// "error" (status failures are plain errors), "json error".
  std::string kindName() const;
  /// kindName(), ": " and the message.
  std::string describe() const { return kindName() + ": " + message; }
};

template <typename T>
using HttpResult = tl::expected<T, HttpError>;

/// Sends one request and decodes a JSON object from a response below 400
/// (the literal null gives an empty object). A body, when given, is sent as
/// compact JSON with "Content-Type: application/json" (a caller's header wins).
/// Status 400 and above fails with "HTTP <status>: <first 300 bytes of body>".
Result<Value> httpJSON(const std::string& method, const std::string& url, const HeaderSet& headers,
                       const std::optional<Value>& body, std::chrono::milliseconds timeout);

/// GET returning the body unchanged when the status is below 400; failures
/// as in httpJSON.
Result<std::string> httpGetRaw(const std::string& url, const HeaderSet& headers,
                               std::chrono::milliseconds timeout);

/// httpGetRaw that also says which layer failed, for callers that report it.
HttpResult<std::string> httpGetRawDetailed(const std::string& url, const HeaderSet& headers,
                                           std::chrono::milliseconds timeout);

/// httpGetRawDetailed whose body keeps counting against the budget of
/// bodies in flight until the caller is done with it (parsing included).
HttpResult<BudgetedBody> httpGetBodyDetailed(const std::string& url, const HeaderSet& headers,
                                             std::chrono::milliseconds timeout);

/// httpJSON that also says which layer failed.
HttpResult<Value> httpJSONDetailed(const std::string& method, const std::string& url,
                                   const HeaderSet& headers, const std::optional<Value>& body,
                                   std::chrono::milliseconds timeout);

/// Whether a host is this machine: 127.0.0.0/8, ::1, "localhost" or a name
/// ending in ".localhost".
bool isLoopbackHost(const std::string& host);

/// The rule for anything that must not cross a network in the clear
/// (credentials, releases and their installer): the URL is https, or plain
/// http to a loopback host. False for text that is not such a URL.
bool httpsOrLoopback(const std::string& url);

/// Why live HTTP cannot be used here (libcurl does not load, or is older
/// than kMinimumLibcurlVersion), or nullopt when it can. Loads libcurl when
/// it is not loaded yet.
std::optional<std::string> httpUnavailableReason();

/// The oldest libcurl accepted (7.85.0): the first that restricts protocols
/// by name, on redirects too.
inline constexpr unsigned kMinimumLibcurlVersion = 0x075500;

/// Forgets the loaded library, so the next request loads it again (and
/// reads TIDEWIRE_LIBCURL again). For tests; no request may be running.
void reloadHttpClientForTesting();

/// The Debian package that provides the libcurl this program loads.
inline constexpr const char* kLibcurlPackage = "libcurl4";

/// Caps the timeout of every request (a test seam, so tests of slow or
/// silent servers finish quickly); nullopt removes the cap.
void capHttpTimeoutsForTesting(std::optional<std::chrono::milliseconds> cap);

/// The X API base used when TIDEWIRE_X_API_BASE is unset or empty.
inline constexpr const char* kXAPIDefaultBase = "https://api.x.com";

/// GET of an X API path ("/2/...", query included) with a bearer token.
/// Never fails as such: on failure the result is {"error": text} with one of
/// "<kind>: <message>", "Invalid JSON from X API" or
/// "X API HTTP <status>: <detail|title|body>[ (<reason>)]".
/// The base comes from TIDEWIRE_X_API_BASE (trailing slashes removed).
Value apiGet(const std::string& path, const std::string& token);

}  // namespace tidewire
