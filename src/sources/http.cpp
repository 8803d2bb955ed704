#include "sources/http.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "base/auth/secrets.hpp"
#include "base/core/system.hpp"
#include "base/net/url.hpp"
#include "base/sys/files.hpp"
#include "base/text/quote.hpp"
#include "base/text/strings.hpp"
#include "sources/body_budget.hpp"

namespace tidewire {
namespace {

constexpr long kMaxRedirects = 10;
constexpr size_t kStatusBodyBytes = 300;

// ---- libcurl, loaded on first use --------------------------------------------

// The few libcurl entry points this unit uses, resolved from the shared
// library at run time so the program does not link it at start-up.
struct CurlAPI {
  CURLcode (*globalInit)(long);
  curl_version_info_data* (*versionInfo)(CURLversion);
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
};

template <typename F>
bool resolve(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  return slot != nullptr;
}

/// "7.85.0" from libcurl's packed version number.
std::string versionText(unsigned number) {
  return fmt::format("{}.{}.{}", number >> 16, (number >> 8) & 0xff, number & 0xff);
}

/// An older library cannot restrict protocols by name (CURLOPT_PROTOCOLS_STR
/// and CURLOPT_REDIR_PROTOCOLS_STR), so it is refused rather than used
/// without that restriction.
Status checkVersion(const CurlAPI& api, const char* library) {
  const curl_version_info_data* info = api.versionInfo(CURLVERSION_NOW);
  if (info == nullptr) return fail("{} does not say its version", library);
  if (info->version_num < kMinimumLibcurlVersion) {
    return fail("{} is libcurl {}; {} or newer is required", library,
                versionText(info->version_num), versionText(kMinimumLibcurlVersion));
  }
  return {};
}

Result<CurlAPI> loadCurl() {
  // TIDEWIRE_LIBCURL names another library file (tests point it at a missing one).
  std::string library = getEnv("TIDEWIRE_LIBCURL");
  if (library.empty()) library = "libcurl.so.4";
  const char* kLibrary = library.c_str();
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return fail("cannot load {}: {}", kLibrary, why ? why : "unknown error");
  }
  CurlAPI api{};
  bool ok = resolve(lib, "curl_global_init", api.globalInit) &&
            resolve(lib, "curl_version_info", api.versionInfo) &&
            resolve(lib, "curl_easy_init", api.easyInit) &&
            resolve(lib, "curl_easy_cleanup", api.easyCleanup) &&
            resolve(lib, "curl_easy_setopt", api.easySetopt) &&
            resolve(lib, "curl_easy_perform", api.easyPerform) &&
            resolve(lib, "curl_easy_getinfo", api.easyGetinfo) &&
            resolve(lib, "curl_easy_strerror", api.easyStrerror) &&
            resolve(lib, "curl_slist_append", api.slistAppend) &&
            resolve(lib, "curl_slist_free_all", api.slistFreeAll);
  if (!ok) return fail("{} lacks a required function", kLibrary);
  if (auto supported = checkVersion(api, kLibrary); !supported) return fail(supported.error());
  if (api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return fail("cannot initialise {}", kLibrary);
  }
  return api;
}

using LoadedCurl = std::shared_ptr<const Result<CurlAPI>>;

struct CurlLoader {
  std::mutex mutex;
  LoadedCurl loaded;  // null until the first request, or after a reload for tests
};

CurlLoader& curlLoader() {
  static CurlLoader loader;
  return loader;
}

/// The loaded library, loaded by the first caller (a failure is remembered
/// too). Loading and libcurl's global initialisation happen under the lock,
/// before any handle exists.
LoadedCurl curlAPI() {
  CurlLoader& loader = curlLoader();
  std::lock_guard lock(loader.mutex);
  if (!loader.loaded) loader.loaded = std::make_shared<const Result<CurlAPI>>(loadCurl());
  return loader.loaded;
}

struct EasyDeleter {
  const CurlAPI* api;
  void operator()(CURL* handle) const { api->easyCleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  const CurlAPI* api;
  void operator()(curl_slist* list) const { api->slistFreeAll(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

std::optional<std::chrono::milliseconds>& timeoutCap() {
  static std::optional<std::chrono::milliseconds> cap;
  return cap;
}

// ---- Request preparation -------------------------------------------------------

struct Request {
  std::string method;
  std::string url;
  HeaderSet headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};
};

struct Response {
  long status = 0;
  BudgetedBody body;  // counts against the run's budget while the response lives
};

HttpError httpError(HttpErrorKind kind, std::string message) {
  return HttpError{kind, std::move(message)};
}

bool isTokenChar(unsigned char c) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kSymbols.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return isTokenChar(static_cast<unsigned char>(c));
  });
}

/// "content-type" -> "Content-Type"; names with other characters stay as given.
std::string canonicalHeaderKey(std::string_view name) {
  std::string out(name);
  if (!isToken(name)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

bool validHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < ' ' && c != '\t') || c == 0x7f;
  });
}

/// "GET" -> "Get", the way request failures name the operation.
std::string operationName(std::string_view method) {
  std::string op = asciiLower(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

/// The URL for messages, with any password hidden.
std::string redactedURL(const URL& url) {
  URL copy = url;
  if (copy.user && copy.user->passwordSet) copy.user->password = "xxxxx";
  return copy.string();
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
  std::string h = asciiLower(host);
  bool ipv4Loopback = startsWith(h, "127.") && std::all_of(h.begin(), h.end(), [](char c) {
                        return (c >= '0' && c <= '9') || c == '.';
                      });
  return ipv4Loopback || h == "localhost" || endsWith(h, ".localhost") || h == "::1";
}

bool httpsOrLoopback(const std::string& url) {
  auto parsed = parseURL(url);
  if (!parsed || parsed->host.empty()) return false;
  return parsed->scheme == "https" ||
         (parsed->scheme == "http" && isLoopbackHost(parsed->hostname()));
}

namespace {

/// The proxy for a request from the standard variables ("" for none).
std::string proxyFor(const URL& url) {
  if (isLoopbackHost(url.hostname())) return "";
  const char* upper = url.scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY";
  const char* lower = url.scheme == "https" ? "https_proxy" : "http_proxy";
  std::string proxy = getEnv(upper);
  if (proxy.empty()) proxy = getEnv(lower);
  return proxy;
}

std::string noProxyList() {
  std::string list = getEnv("NO_PROXY");
  return list.empty() ? getEnv("no_proxy") : list;
}

// ---- Performing a request ---------------------------------------------------------

// Follows the status lines of every response in a redirect chain, so a
// failure can be told apart: before the final response (transport) or while
// reading its body (tolerated: the body read so far is used). Also holds
// the body to its bound, to the budget of bodies in flight, and the exchange
// to its deadline: all are checked as decoded data arrives, so a small
// compressed body cannot grow without end or outlast the timeout.
struct ResponseTracker {
  ResponseTracker(size_t maxBody, std::chrono::steady_clock::time_point deadline)
      : body(maxBody, deadline), deadline(deadline) {}

  BudgetedBody body;
  long current = 0;
  bool sawLocation = false;
  long finalStatus = 0;
  std::chrono::steady_clock::time_point deadline;
  bool tooLarge = false;
  bool pastDeadline = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* tracker = static_cast<ResponseTracker*>(user);
  size_t n = size * count;
  if (std::chrono::steady_clock::now() > tracker->deadline) {
    tracker->pastDeadline = true;
    return 0;  // makes libcurl stop the transfer
  }
  switch (tracker->body.append(std::string_view(data, n))) {
    case BudgetedBody::Append::Done:
      return n;
    case BudgetedBody::Append::TooLarge:
      tracker->tooLarge = true;
      return 0;
    case BudgetedBody::Append::PastDeadline:
      tracker->pastDeadline = true;
      return 0;
  }
  return 0;
}

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* tracker = static_cast<ResponseTracker*>(user);
  std::string_view line(data, size * count);
  if (startsWith(line, "HTTP/")) {
    size_t space = line.find(' ');
    tracker->current = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    tracker->sawLocation = false;
  } else if (line.size() > 9 && equalFoldASCII(line.substr(0, 9), "location:")) {
    tracker->sawLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    bool interim = tracker->current < 200;
    bool followed = isFollowedRedirect(tracker->current) && tracker->sawLocation;
    if (!interim && !followed) tracker->finalStatus = tracker->current;
  }
  return size * count;
}

/// Errors that can only happen while the final body is being read.
bool isBodyReadFailure(CURLcode code) {
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

HttpResult<HeaderList> buildHeaderList(const CurlAPI& api, const Request& request) {
  HeaderList list(nullptr, SlistDeleter{&api});
  auto append = [&](const std::string& line) {
    curl_slist* next = api.slistAppend(list.get(), line.c_str());
    if (next == nullptr) return false;
    list.release();
    list.reset(next);
    return true;
  };
  // libcurl adds headers of its own that the program never asked for.
  HeaderSet effective{{"Expect", ""}, {"Accept", ""}};
  if (request.method == "POST" && !request.body) effective["Content-Type"] = "";
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) {
      return tl::unexpected(
          httpError(HttpErrorKind::Request, "invalid header field name " + quoteGo(name)));
    }
    if (!validHeaderValue(value)) {
      return tl::unexpected(
          httpError(HttpErrorKind::Request, "invalid header field value for " + quoteGo(name)));
    }
    effective[canonicalHeaderKey(name)] = value;
  }
  bool userAccept = std::any_of(request.headers.begin(), request.headers.end(),
                                [](const auto& h) { return equalFoldASCII(h.first, "Accept"); });
  for (const auto& [name, value] : effective) {
    bool suppressDefault =
        value.empty() && (name == "Expect" || (name == "Accept" && !userAccept) ||
                          (name == "Content-Type" && !request.body));
    // "Name:" removes a libcurl default; "Name;" sends an empty value.
    std::string line = suppressDefault ? name + ":"
                       : value.empty() ? name + ";"
                                       : name + ": " + value;
    if (!append(line)) return tl::unexpected(httpError(HttpErrorKind::Request, "out of memory"));
  }
  return list;
}

bool isAuthorizationHeader(const std::string& name) {
  return equalFoldASCII(name, "Authorization");
}

/// Remembers the credentials a request carries, so no output shows them:
/// the Authorization value (and its part after the scheme) and any URL
/// password.
void registerRequestSecrets(const Request& request) {
  registerURLPassword(request.url);
  for (const auto& [name, value] : request.headers) {
    if (!isAuthorizationHeader(name)) continue;
    registerSecret(value);
    size_t space = value.find(' ');
    if (space != std::string::npos) registerSecret(trim(value.substr(space + 1)));
  }
}

bool carriesCredentials(const Request& request) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [](const auto& h) { return isAuthorizationHeader(h.first); });
}

/// Credentials go only over https, or over plain http to this machine.
bool credentialsAllowed(const Request& request, const URL& url) {
  return !carriesCredentials(request) || url.scheme == "https" || isLoopbackHost(url.hostname());
}

/// Sets the options of one request, remembering the first one the library
/// refuses, so that a library that cannot keep a promise (an older one, or
/// one built without a feature) fails the request instead of sending it
/// without that promise.
class OptionSetter {
 public:
  OptionSetter(const CurlAPI& api, CURL* handle) : api_(api), handle_(handle) {}

  /// name: the option's name; promise: what it keeps, for the message.
  template <typename T>
  void operator()(CURLoption option, T value, const char* name, const char* promise) {
    if (refusal_) return;
    CURLcode code = api_.easySetopt(handle_, option, value);
    if (code == CURLE_OK) return;
    refusal_ =
        fmt::format("the HTTP client cannot {} ({}: {})", promise, name, api_.easyStrerror(code));
  }

  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  const CurlAPI& api_;
  CURL* handle_;
  std::optional<std::string> refusal_;
};

/// What the transfer options of one request are made from.
struct TransferSettings {
  std::string target;
  std::string proxy;
  std::string noProxy;
  bool httpsOnly;  // redirects may not leave https (a request with credentials)
  long timeoutMs;
  curl_slist* headers;
};

/// Where the request goes and the promises it is sent under: http and https
/// only (on redirects too), at most 10 redirects, verified certificates and
/// host names, the timeout, the proxy settings.
void setTransferOptions(OptionSetter& set, const TransferSettings& s) {
  set(CURLOPT_URL, s.target.c_str(), "CURLOPT_URL", "take the URL");
  set(CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL", "run without signals");
  set(CURLOPT_PROTOCOLS_STR, "http,https", "CURLOPT_PROTOCOLS_STR", "allow only http and https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, s.httpsOnly ? "https" : "http,https",
      "CURLOPT_REDIR_PROTOCOLS_STR",
      s.httpsOnly ? "redirect only to https" : "redirect only to http and https");
  set(CURLOPT_FOLLOWLOCATION, 1L, "CURLOPT_FOLLOWLOCATION", "follow redirects");
  set(CURLOPT_MAXREDIRS, kMaxRedirects, "CURLOPT_MAXREDIRS", "stop after 10 redirects");
  set(CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER", "verify server certificates");
  set(CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST", "verify server host names");
  set(CURLOPT_TIMEOUT_MS, s.timeoutMs, "CURLOPT_TIMEOUT_MS", "bound the exchange in time");
  set(CURLOPT_PROXY, s.proxy.c_str(), "CURLOPT_PROXY", "take the proxy settings");
  if (!s.noProxy.empty()) {
    set(CURLOPT_NOPROXY, s.noProxy.c_str(), "CURLOPT_NOPROXY", "take the proxy exceptions");
  }
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "CURLOPT_SUPPRESS_CONNECT_HEADERS",
      "keep a proxy's headers out of the response");
  set(CURLOPT_HTTPHEADER, s.headers, "CURLOPT_HTTPHEADER", "send the request headers");
}

/// Where the answer goes: the status lines and the body to the tracker,
/// which holds the body to its bound and budget as it is decoded.
void setResponseOptions(OptionSetter& set, ResponseTracker& tracker, char* errorBuffer) {
  set(CURLOPT_ERRORBUFFER, errorBuffer, "CURLOPT_ERRORBUFFER", "describe its failures");
  set(CURLOPT_ACCEPT_ENCODING, "", "CURLOPT_ACCEPT_ENCODING", "decode compressed bodies");
  set(CURLOPT_WRITEFUNCTION, &onBody, "CURLOPT_WRITEFUNCTION", "bound the response body");
  set(CURLOPT_WRITEDATA, &tracker, "CURLOPT_WRITEDATA", "bound the response body");
  set(CURLOPT_HEADERFUNCTION, &onHeader, "CURLOPT_HEADERFUNCTION", "read the response status");
  set(CURLOPT_HEADERDATA, &tracker, "CURLOPT_HEADERDATA", "read the response status");
}

/// The method and the body sent. The body stays the request's own; libcurl
/// reads it in place.
void setMethodOptions(OptionSetter& set, const Request& request) {
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L, "CURLOPT_HTTPGET", "send a GET");
    return;
  }
  if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L, "CURLOPT_NOBODY", "send a HEAD");
    return;
  }
  // POST keeps libcurl's redirect rules (a 301/302/303 continues as GET);
  // other methods are sent as given.
  if (request.method != "POST") {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str(), "CURLOPT_CUSTOMREQUEST", "send the method");
  }
  if (request.method == "POST" || request.body) {
    const char* payload = request.body ? request.body->data() : "";
    size_t size = request.body ? request.body->size() : 0;
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size), "CURLOPT_POSTFIELDSIZE_LARGE",
        "send the request body");
    set(CURLOPT_POSTFIELDS, payload, "CURLOPT_POSTFIELDS", "send the request body");
  }
}

std::chrono::milliseconds effectiveTimeout(std::chrono::milliseconds timeout) {
  if (timeoutCap() && (timeout.count() <= 0 || timeout > *timeoutCap())) return *timeoutCap();
  return timeout;
}

/// A request that passed the checks made before any connection: its parsed
/// URL and the "<operation> "<redacted URL>": " prefix of its messages.
struct CheckedRequest {
  URL url;
  std::string op;
};

/// Refuses a request that must not be sent: a method that is no token, a URL
/// that does not parse or is not http/https with a host, credentials bound
/// for plain http other than loopback.
HttpResult<CheckedRequest> checkRequest(const Request& request) {
  if (!isToken(request.method)) {
    return tl::unexpected(
        httpError(HttpErrorKind::Request, "invalid method " + quoteGo(request.method)));
  }
  auto parsed = parseURL(request.url);
  if (!parsed) return tl::unexpected(httpError(HttpErrorKind::Request, parsed.error().message));
  const URL& url = *parsed;
  std::string op = operationName(request.method) + " " + quoteGo(redactedURL(url)) + ": ";
  if (url.scheme != "http" && url.scheme != "https") {
    return tl::unexpected(httpError(HttpErrorKind::Transport,
                                    op + "unsupported protocol scheme " + quoteGo(url.scheme)));
  }
  if (url.host.empty()) {
    return tl::unexpected(httpError(HttpErrorKind::Transport, op + "no host in request URL"));
  }
  if (!credentialsAllowed(request, url)) {
    return tl::unexpected(httpError(
        HttpErrorKind::Request,
        op + "credentials are sent only over https or to a loopback address; not sent to " +
            quoteGo(url.hostname())));
  }
  return CheckedRequest{std::move(*parsed), std::move(op)};
}

/// The response of a finished exchange, or the error that ended it: the
/// body's bound, the deadline, or a transfer failure (a failure while
/// reading the final response's body keeps the body read so far).
HttpResult<Response> exchangeOutcome(const CurlAPI& api, CURL* handle, CURLcode code,
                                     ResponseTracker& tracker, const char* errorBuffer,
                                     const std::string& op, std::chrono::milliseconds timeout) {
  if (tracker.tooLarge) {
    return tl::unexpected(
        httpError(HttpErrorKind::Transport,
                  op + inputTooLargeMessage("response body", tracker.body.maxBytes())));
  }
  if (tracker.pastDeadline || code == CURLE_OPERATION_TIMEDOUT) {
    return tl::unexpected(httpError(
        HttpErrorKind::Transport,
        op + fmt::format("timed out: the request took longer than {} ms, body decoding included",
                         timeout.count())));
  }
  long status = 0;
  if (api.easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  // A failure after the final response's headers is a body read failure:
  // the body read so far is used.
  bool bodyReadFailure =
      tracker.finalStatus != 0 && status == tracker.finalStatus && isBodyReadFailure(code);
  if (code != CURLE_OK && !bodyReadFailure) {
    std::string detail = errorBuffer[0] != '\0' ? errorBuffer : api.easyStrerror(code);
    return tl::unexpected(httpError(HttpErrorKind::Transport, op + detail));
  }
  return Response{status, std::move(tracker.body)};
}

HttpResult<Response> perform(const Request& request) {
  registerRequestSecrets(request);
  auto checked = checkRequest(request);
  if (!checked) return tl::unexpected(checked.error());
  const URL& url = checked->url;
  const std::string& op = checked->op;

  LoadedCurl loaded = curlAPI();
  if (!*loaded) {
    return tl::unexpected(httpError(HttpErrorKind::Transport,
                                    op + "HTTP client unavailable: " + loaded->error().message));
  }
  const CurlAPI& api = **loaded;
  EasyHandle easy(api.easyInit(), EasyDeleter{&api});
  if (!easy)
    return tl::unexpected(httpError(HttpErrorKind::Transport, op + "cannot create client"));
  auto headers = buildHeaderList(api, request);
  if (!headers) return tl::unexpected(headers.error());

  auto timeout = effectiveTimeout(request.timeout);
  auto deadline = timeout.count() > 0 ? std::chrono::steady_clock::now() + timeout
                                      : std::chrono::steady_clock::time_point::max();
  ResponseTracker tracker(maxInputBytes(), deadline);
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  TransferSettings settings{url.string(),
                            proxyFor(url),
                            noProxyList(),
                            carriesCredentials(request) && url.scheme == "https",
                            static_cast<long>(timeout.count()),
                            headers->get()};
  OptionSetter set(api, easy.get());
  setTransferOptions(set, settings);
  setResponseOptions(set, tracker, errorBuffer);
  setMethodOptions(set, request);
  // Nothing is sent unless every option took.
  if (set.refusal()) {
    return tl::unexpected(httpError(HttpErrorKind::Transport, op + *set.refusal()));
  }
  CURLcode code = api.easyPerform(easy.get());
  return exchangeOutcome(api, easy.get(), code, tracker, errorBuffer, op, timeout);
}

/// The first bytes of a body for a message. Secrets are masked before the
/// cut, so a secret the cut would split is still masked whole.
std::string bodyExcerpt(std::string_view body) {
  return maskSecrets(body).substr(0, kStatusBodyBytes);
}

HttpError statusError(const Response& response) {
  return httpError(HttpErrorKind::Status,
                   fmt::format("HTTP {}: {}", response.status, bodyExcerpt(response.body.text())));
}

/// Decodes a body that must be one JSON object; null counts as empty.
HttpResult<Value> decodeObject(std::string_view body) {
  if (trim(body).empty()) {
    return tl::unexpected(httpError(HttpErrorKind::Decode, "unexpected end of JSON input"));
  }
  auto value = parseJSON(body);
  if (!value) return tl::unexpected(httpError(HttpErrorKind::Decode, value.error().message));
  if (value->isNull()) return Value(Object{});
  if (!value->isObject()) {
    static constexpr const char* kKinds[] = {"null",   "bool",  "number", "number",
                                             "string", "array", "object"};
    return tl::unexpected(
        httpError(HttpErrorKind::Decode, fmt::format("json: cannot decode {} into an object",
                                                     kKinds[static_cast<int>(value->kind())])));
  }
  return std::move(*value);
}

Error toError(const HttpError& e) {
  return Error{e.message};
}

}  // namespace

std::optional<std::string> httpUnavailableReason() {
  LoadedCurl api = curlAPI();
  if (*api) return std::nullopt;
  return api->error().message;
}

void reloadHttpClientForTesting() {
  CurlLoader& loader = curlLoader();
  std::lock_guard lock(loader.mutex);
  loader.loaded.reset();
}

void capHttpTimeoutsForTesting(std::optional<std::chrono::milliseconds> cap) {
  timeoutCap() = cap;
}

std::string HttpError::kindName() const {
  switch (kind) {
    case HttpErrorKind::Request:
      return "url error";
    case HttpErrorKind::Transport:
      return "transport error";
    case HttpErrorKind::Status:
      return "error";
    case HttpErrorKind::Decode:
      return "json error";
  }
  return "error";
}

HttpResult<Value> httpJSONDetailed(const std::string& method, const std::string& url,
                                   const HeaderSet& headers, const std::optional<Value>& body,
                                   std::chrono::milliseconds timeout) {
  Request request{method, url, {}, std::nullopt, timeout};
  if (body) {
    std::string encoded = toJSONCompact(*body);
    if (!encoded.empty() && encoded.back() == '\n') encoded.pop_back();
    request.body = std::move(encoded);
    request.headers["Content-Type"] = "application/json";
  }
  for (const auto& [name, value] : headers) request.headers[canonicalHeaderKey(name)] = value;
  auto response = perform(request);
  if (!response) return tl::unexpected(response.error());
  if (response->status >= 400) return tl::unexpected(statusError(*response));
  return decodeObject(response->body.text());
}

Result<Value> httpJSON(const std::string& method, const std::string& url, const HeaderSet& headers,
                       const std::optional<Value>& body, std::chrono::milliseconds timeout) {
  return httpJSONDetailed(method, url, headers, body, timeout).map_error(toError);
}

HttpResult<BudgetedBody> httpGetBodyDetailed(const std::string& url, const HeaderSet& headers,
                                             std::chrono::milliseconds timeout) {
  auto response = perform(Request{"GET", url, headers, std::nullopt, timeout});
  if (!response) return tl::unexpected(response.error());
  if (response->status >= 400) return tl::unexpected(statusError(*response));
  return std::move(response->body);
}

HttpResult<std::string> httpGetRawDetailed(const std::string& url, const HeaderSet& headers,
                                           std::chrono::milliseconds timeout) {
  return httpGetBodyDetailed(url, headers, timeout).map([](BudgetedBody body) {
    return body.take();
  });
}

Result<std::string> httpGetRaw(const std::string& url, const HeaderSet& headers,
                               std::chrono::milliseconds timeout) {
  return httpGetRawDetailed(url, headers, timeout).map_error(toError);
}

Value apiGet(const std::string& path, const std::string& token) {
  std::string base = getEnv("TIDEWIRE_X_API_BASE");
  if (base.empty()) base = kXAPIDefaultBase;
  while (!base.empty() && base.back() == '/') base.pop_back();

  auto errorObject = [](std::string text) {
    Value out{Object{}};
    out["error"] = std::move(text);
    return out;
  };
  HeaderSet headers{{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
  auto response =
      perform(Request{"GET", base + path, headers, std::nullopt, std::chrono::seconds(30)});
  if (!response) return errorObject(response.error().describe());

  // The body is decoded before the status is looked at: an error page that
  // is not JSON is reported as such.
  auto decoded = decodeObject(response->body.text());
  if (!decoded) return errorObject("Invalid JSON from X API");
  if (response->status < 400) return std::move(*decoded);

  std::string message = stringValue(decoded->get("detail"));
  if (message.empty()) message = stringValue(decoded->get("title"));
  if (message.empty()) message = bodyExcerpt(response->body.text());
  std::string reason = stringValue(decoded->get("reason"));
  if (!reason.empty()) message += " (" + reason + ")";
  return errorObject(maskSecrets(fmt::format("X API HTTP {}: {}", response->status, message)));
}

}  // namespace tidewire
