/*
 * Tests the HTTP client against local test servers: `LoopbackServer` answers scripted replies and
 * records each request, `RawReplyServer` sends fixed bytes, and `SilentServer` never answers.
 * Replies are registered before `start()`, and requests are then checked through their results and
 * the recorded requests. `ScopedSystem` sets environment variables for one test, `TimeoutCap`
 * shortens request timeouts, and `FakeLibcurl` swaps in a fake libcurl so option refusals and old
 * versions can be driven. Tests that pass tokens, directly or through `apiGet`, end by calling
 * `forgetSecretsForTesting`.
 */
#include "sources/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <future>
#include <thread>

#include "base/auth/secrets.hpp"

#include "support/http_server.hpp"
#include "support/test_support.hpp"
#include "support/build_paths.hpp"

namespace tidewire {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackServer;
using testing::RawReplyServer;
using testing::ScopedSystem;
using testing::SilentServer;
using testing::TestResponse;

// Timeout passed to the direct request calls. Tests that expect a timeout install a `TimeoutCap`
// so they fail within a fraction of a second instead of waiting this long.
constexpr milliseconds kTimeout{5000};

// Caps request timeouts for the duration of a test.
class TimeoutCap {
 public:
  // The cap applies process-wide until the destructor runs, so it covers every request made while
  // the object is in scope.
  explicit TimeoutCap(milliseconds cap) { capHttpTimeoutsForTesting(cap); }
  // Passing `nullopt` lifts the cap, so a short cap from one test cannot make a later test time
  // out. Nested caps would not stack: the inner destructor lifts the cap entirely.
  ~TimeoutCap() { capHttpTimeoutsForTesting(std::nullopt); }
};

// Statuses 200 through 399 succeed and 400 and up fail with "HTTP <status>: " and at most the
// first 300 bytes of the body. On success the keys come back sorted, and a "null" body becomes an
// empty object.
TEST(HttpJSON, StatusAndBodyDecide) {
  const std::string longBody(1000, 'x');
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string contentType;
    bool ok;
    std::string want;  // compact JSON of the object, or the exact error message
  };
  const Case cases[] = {
      {"object", 200, R"({"b":[1,2],"a":"x"})", "application/json", true, R"({"a":"x","b":[1,2]})"},
      {"399 is success", 399, R"({"a":1})", "application/json", true, R"({"a":1})"},
      {"null is empty", 200, "null", "application/json", true, "{}"},
      {"400 fails", 400, R"({"error":"bad"})", "application/json", false,
       R"(HTTP 400: {"error":"bad"})"},
      {"404 cut at 300 bytes", 404, longBody, "text/plain", false,
       "HTTP 404: " + longBody.substr(0, 300)},
      {"500 html", 500, "<html><body>Oops</body></html>", "text/html", false,
       "HTTP 500: <html><body>Oops</body></html>"},
  };
  LoopbackServer server;
  for (const auto& c : cases) {
    // Each case gets the path "/<index>", with the index taken from `&c - cases`, so the second
    // loop asks each case for its own reply.
    server.reply("GET", "/" + std::to_string(&c - cases), {c.status, c.body, c.contentType, {}});
  }
  server.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got =
        httpJSON("GET", server.url("/" + std::to_string(&c - cases)), {}, std::nullopt, kTimeout);
    // On an unexpected result the failure message shows either the decoded object or the error
    // text.
    ASSERT_EQ(bool(got), c.ok) << (got ? toJSONCompact(*got) : got.error().message);
    if (c.ok) {
      // `toJSONCompact` ends its output with a newline, so the expected text gets one appended.
      EXPECT_EQ(toJSONCompact(*got), c.want + "\n");
    } else {
      EXPECT_EQ(got.error().message, c.want);
    }
  }
}

// A 2xx body that is not a JSON object (an array, a string, a number, nothing at all, or broken
// JSON) is a `Decode` error with a message. Compare "null", which the test above accepts as `{}`.
TEST(HttpJSON, BodiesThatAreNotObjectsAreDecodeErrors) {
  const std::string bodies[] = {"[1,2]", "\"text\"", "42", "", "{broken"};
  LoopbackServer server;
  for (size_t i = 0; i < std::size(bodies); ++i) {
    server.reply("GET", "/" + std::to_string(i), {200, bodies[i], "application/json", {}});
  }
  server.start();
  for (size_t i = 0; i < std::size(bodies); ++i) {
    SCOPED_TRACE(bodies[i]);
    auto got =
        httpJSONDetailed("GET", server.url("/" + std::to_string(i)), {}, std::nullopt, kTimeout);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, HttpErrorKind::Decode);
    EXPECT_FALSE(got.error().message.empty());
  }
}

// Checks each request as the server received it: the JSON body, the headers copied from the
// caller, and the headers the client adds or leaves out.
TEST(HttpJSON, SendsBodyAndHeadersAsGiven) {
  LoopbackServer server;
  server.reply("POST", "/search", {200, R"({"ok":true})", "application/json", {}});
  server.reply("GET", "/plain", {200, "{}", "application/json", {}});
  server.start();

  Value body{Object{}};
  body["q"] = "a <b> & c";
  body["num"] = 10;
  auto posted = httpJSON("POST", server.url("/search"),
                         {{"authorization", "Bearer k"}, {"x-custom-thing", "1"}}, body, kTimeout);
  ASSERT_TRUE(posted) << posted.error().message;
  auto plain =
      httpJSON("GET", server.url("/plain"), {{"Content-Type", "text/x"}}, std::nullopt, kTimeout);
  ASSERT_TRUE(plain) << plain.error().message;

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, R"({"num":10,"q":"a \u003cb\u003e \u0026 c"})");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  // Header lookups ignore case: the caller sent "authorization" and "x-custom-thing" in lower
  // case.
  EXPECT_EQ(post.header("Authorization"), "Bearer k");
  EXPECT_EQ(post.header("X-Custom-Thing"), "1");
  // `header()` yields an empty string for a header that was not sent, so these lines check that no
  // User-Agent and no Expect header go out.
  EXPECT_EQ(post.header("User-Agent"), "");
  EXPECT_EQ(post.header("Expect"), "");

  const auto& get = requests[1];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.body, "");
  // A caller's Content-Type passes through unchanged even when there is no body.
  EXPECT_EQ(get.header("Content-Type"), "text/x");
  EXPECT_EQ(get.header("User-Agent"), "");
}

// A caller's Content-Type, in any letter case, replaces the "application/json" default instead of
// being sent alongside it.
TEST(HttpJSON, CallerContentTypeReplacesTheJSONDefault) {
  LoopbackServer server;
  server.reply("POST", "/x", {200, "{}", "application/json", {}});
  server.start();
  auto got = httpJSON("POST", server.url("/x"), {{"content-type", "application/vnd.api+json"}},
                      Value(Object{}), kTimeout);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(server.requests().at(0).header("Content-Type"), "application/vnd.api+json");
}

TEST(HttpGetRaw, ReturnsBodyBytesUnchanged) {
  // The explicit length of 16 keeps the bytes after the embedded NUL, which a plain C-string
  // construction would drop.
  const std::string bytes = std::string("line1\r\n\0\xff\xfe tail", 16);
  LoopbackServer server;
  server.reply("GET", "/feed", {200, bytes, "application/octet-stream", {}});
  server.reply("GET", "/gone", {410, "gone for good", "text/plain", {}});
  server.start();

  // The raw call returns the body as bytes without decoding it and forwards the caller's Accept
  // header.
  auto got = httpGetRaw(server.url("/feed"), {{"Accept", "text/xml"}}, kTimeout);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, bytes);
  EXPECT_EQ(server.requests().at(0).header("Accept"), "text/xml");

  // A 410 reply fails with kind `Status`, and `describe()` puts "error: " in front of the message.
  auto gone = httpGetRawDetailed(server.url("/gone"), {}, kTimeout);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, HttpErrorKind::Status);
  EXPECT_EQ(gone.error().describe(), "error: HTTP 410: gone for good");
}

// Builds a chain /hop0 … /hop12 in which each hop answers 302 to the next. Starting at /hop2 takes
// ten redirects (2→12) and succeeds. Starting at /hop1 takes eleven and fails as a `Transport`
// error that names redirects.
TEST(HttpRedirects, FollowsUpToTenHopsOverHTTPOnly) {
  LoopbackServer server;
  for (int i = 0; i < 12; ++i) {
    server.reply("GET", "/hop" + std::to_string(i),
                 {302, "", "text/plain", {{"Location", "/hop" + std::to_string(i + 1)}}});
  }
  server.reply("GET", "/hop12", {200, R"({"arrived":true})", "application/json", {}});
  // Redirects to a file: URL and to ftp: must be refused rather than followed.
  server.reply("GET", "/to-file", {302, "", "text/plain", {{"Location", "file:///etc/passwd"}}});
  server.reply("GET", "/to-ftp", {301, "", "text/plain", {{"Location", "ftp://127.0.0.1/x"}}});
  // A 303 after a POST is followed with a GET, so the last recorded request is the GET to /hop12.
  server.reply("POST", "/moved", {303, "", "text/plain", {{"Location", "/hop12"}}});
  server.start();

  auto tenHops = httpJSON("GET", server.url("/hop2"), {}, std::nullopt, kTimeout);
  ASSERT_TRUE(tenHops) << tenHops.error().message;
  EXPECT_TRUE(truthy(tenHops->get("arrived"), false));

  auto elevenHops = httpJSONDetailed("GET", server.url("/hop1"), {}, std::nullopt, kTimeout);
  ASSERT_FALSE(elevenHops);
  EXPECT_EQ(elevenHops.error().kind, HttpErrorKind::Transport);
  EXPECT_NE(elevenHops.error().message.find("redirect"), std::string::npos)
      << elevenHops.error().message;

  for (const char* path : {"/to-file", "/to-ftp"}) {
    SCOPED_TRACE(path);
    auto refused = httpGetRawDetailed(server.url(path), {}, kTimeout);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Transport);
    // The message must not carry anything resembling the target file's contents.
    EXPECT_EQ(refused.error().message.find("root:"), std::string::npos);
  }

  auto seeOther = httpJSON("POST", server.url("/moved"), {}, Value(Object{}), kTimeout);
  ASSERT_TRUE(seeOther) << seeOther.error().message;
  EXPECT_EQ(server.requests().back().method, "GET");
}

// Each case fails before anything reaches `server`. Bad URL syntax and bad header names or values
// are `Request` errors. An unknown scheme, a missing host and a silent peer are `Transport`
// errors.
TEST(HttpFailures, RequestsThatCannotBeMadeOrSent) {
  SilentServer silent;
  LoopbackServer server;
  server.start();
  // The 300 ms cap lets the silent-server case time out quickly; the 5 s `kTimeout` passed in is
  // larger than the cap.
  TimeoutCap cap(milliseconds(300));
  struct Case {
    std::string name;
    std::string url;
    HeaderSet headers;
    HttpErrorKind kind;
    std::string messagePart;
  };
  // The header-injection case puts CR LF inside a value. It must be refused as an invalid value,
  // not sent as an extra header line.
  const Case cases[] = {
      {"unparsable URL",
       "http://[::1",
       {},
       HttpErrorKind::Request,
       "parse \"http://[::1\": missing ']'"},
      {"other scheme",
       "ftp://127.0.0.1/x",
       {},
       HttpErrorKind::Transport,
       "unsupported protocol scheme \"ftp\""},
      {"no host", "http:///x", {}, HttpErrorKind::Transport, "no host"},
      {"header injection",
       server.url("/x"),
       {{"X-Note", "a\r\nInjected: 1"}},
       HttpErrorKind::Request,
       "invalid header field value for \"X-Note\""},
      {"bad header name",
       server.url("/x"),
       {{"Bad Name", "v"}},
       HttpErrorKind::Request,
       "invalid header field name"},
      {"silent server", silent.url("/slow"), {}, HttpErrorKind::Transport, "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = httpGetRawDetailed(c.url, c.headers, kTimeout);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_NE(got.error().message.find(c.messagePart), std::string::npos) << got.error().message;
  }
  // Nothing was recorded, so the header cases are rejected before any connection is made.
  EXPECT_TRUE(server.requests().empty());
}

// Puts a user and password into the URL of a silent server; the resulting timeout message must not
// contain the password.
TEST(HttpFailures, PasswordInURLNeverReachesMessages) {
  SilentServer silent;
  TimeoutCap cap(milliseconds(200));
  std::string url = silent.url("/x");
  url.insert(7, "user:s3cret@");
  auto got = httpGetRaw(url, {}, kTimeout);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message.find("s3cret"), std::string::npos) << got.error().message;
}

// The headers promise 500 bytes but only 16 arrive before the connection closes; `httpJSON`
// decodes what was read instead of failing. A reply with no bytes at all is a `Transport` error.
TEST(HttpFailures, BodyCutShortAfterTheHeadersIsUsedAsRead) {
  RawReplyServer cut(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n"
      "{\"partial\":true}");
  auto got = httpJSON("GET", cut.url("/x"), {}, std::nullopt, kTimeout);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(truthy(got->get("partial"), false));

  RawReplyServer nothing("");
  auto empty = httpGetRawDetailed(nothing.url("/x"), {}, kTimeout);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, HttpErrorKind::Transport);
}

// Both spellings of the proxy variable point at a server that never answers. The request still
// succeeds within the 2 s cap, so loopback targets are fetched directly.
TEST(HttpProxy, LoopbackTargetsBypassTheProxy) {
  ScopedSystem system;
  SilentServer deadProxy;
  system.setEnv("HTTP_PROXY", deadProxy.url());
  system.setEnv("http_proxy", deadProxy.url());
  TimeoutCap cap(milliseconds(2000));
  LoopbackServer server;
  server.reply("GET", "/x", {200, R"({"direct":1})", "application/json", {}});
  server.start();
  auto got = httpJSON("GET", server.url("/x"), {}, std::nullopt, kTimeout);
  ASSERT_TRUE(got) << got.error().message;
}

// A zlib stream ("deflate" in HTTP) of n zero bytes: a few kilobytes that
// expand to n.
std::string deflatedZeros(size_t n) {
  // All-zero input compresses extremely well, which lets a small payload expand far past the body
  // limit.
  std::string zeros(n, '\0');
  // `compressBound` gives the worst-case output size; `compress2` lowers `size` to the bytes it
  // actually wrote, and `resize` trims to that.
  uLongf size = compressBound(zeros.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// Each entry in `extraHeaders` must end in "\r\n"; Content-Length always matches the body exactly.
std::string rawResponse(const std::string& extraHeaders, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// With the limit at 1 MiB, 16 MiB of deflated zeros (under 100 kB on the wire) and a plain body
// one byte over the limit must fail the same way. The limit is checked on decoded bytes. A body of
// exactly 1048576 bytes ("{}" plus 1048574 spaces) is allowed, so the bound is inclusive.
TEST(HttpLimits, BodiesPastTheBoundFailAfterDecoding) {
  ScopedSystem system;
  system.setEnv("TIDEWIRE_MAX_BODY_BYTES", "1048576");
  const std::string bomb = deflatedZeros(size_t{16} << 20);
  ASSERT_LT(bomb.size(), 100000u);
  RawReplyServer deflated(rawResponse("Content-Encoding: deflate\r\n", bomb));
  RawReplyServer plain(rawResponse("", std::string((1 << 20) + 1, ' ')));
  RawReplyServer atBound(rawResponse("", "{}" + std::string((1 << 20) - 2, ' ')));
  const std::string want =
      "response body exceeds 1048576 bytes (raise TIDEWIRE_MAX_BODY_BYTES to allow more)";
  for (const RawReplyServer* server : {&deflated, &plain}) {
    auto raw = httpGetRawDetailed(server->url("/feed"), {}, kTimeout);
    // `raw->size()` is read only when the call unexpectedly succeeded, to show how much came
    // through.
    ASSERT_FALSE(raw) << raw->size();
    EXPECT_EQ(raw.error().kind, HttpErrorKind::Transport);
    EXPECT_NE(raw.error().message.find(want), std::string::npos) << raw.error().message;
    auto json = httpJSON("GET", server->url("/api"), {}, std::nullopt, kTimeout);
    ASSERT_FALSE(json);
    EXPECT_NE(json.error().message.find(want), std::string::npos) << json.error().message;
  }
  auto fits = httpJSON("GET", atBound.url("/api"), {}, std::nullopt, kTimeout);
  EXPECT_TRUE(fits) << fits.error().message;
}

// The server sends headers and part of the body, then stalls for 1500 ms. With the 300 ms cap the
// exchange must end as a `Transport` timeout, so the cap covers reading the body, not just
// connecting.
TEST(HttpLimits, ABodyThatStallsPastTheTimeoutFails) {
  RawReplyServer stalled("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"partial\":",
                         milliseconds(1500));
  TimeoutCap cap(milliseconds(300));
  auto got = httpGetRawDetailed(stalled.url("/feed"), {}, kTimeout);
  ASSERT_FALSE(got) << *got;
  EXPECT_EQ(got.error().kind, HttpErrorKind::Transport);
  EXPECT_NE(got.error().message.find("timed out"), std::string::npos) << got.error().message;
}

TEST(HttpCredentials, SentOnlyOverHttpsOrToLoopback) {
  LoopbackServer server;
  server.reply("GET", "/x", {200, R"({"ok":1})", "application/json", {}});
  server.start();
  const std::string port = std::to_string(server.port());
  const HeaderSet bearer{{"Authorization", "Bearer crvs_secret_key"}};
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/x", true}, {"http://localhost:" + port + "/x", true},
      {"http://LOCALHOST:" + port + "/x", true}, {"http://203.0.113.7:" + port + "/x", false},
      {"http://news.example.com/x", false},      {"http://127.0.0.1.example.com/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = httpJSONDetailed("GET", c.url, bearer, std::nullopt, kTimeout);
    if (c.allowed) {
      EXPECT_TRUE(got) << got.error().message;
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, HttpErrorKind::Request);
    EXPECT_NE(got.error().message.find("credentials are sent only over https"), std::string::npos)
        << got.error().message;
  }
  // Exactly the three allowed cases reached the server.
  EXPECT_EQ(server.requests().size(), 3u);
  // ::1 is loopback too: the request is sent (and, with nothing listening, refused).
  auto v6 = httpJSONDetailed("GET", "http://[::1]:" + port + "/x", bearer, std::nullopt, kTimeout);
  // Either outcome counts, provided the refusal is not the credentials `Request` error.
  EXPECT_TRUE(v6 || v6.error().kind == HttpErrorKind::Transport) << v6.error().message;

  ScopedSystem system;
  // `apiGet` applies the same rule to its base URL and reports the refusal in the result's "error"
  // field.
  system.setEnv("TIDEWIRE_X_API_BASE", "http://api.x.example");
  Value x = apiGet("/2/tweets/search/recent?query=a", "x-token-123456");
  EXPECT_NE(stringValue(x.get("error")).find("credentials are sent only over https"),
            std::string::npos)
      << toJSON(x);
  forgetSecretsForTesting();
}

// The server echoes the caller's Authorization header into its error body. The client's messages
// must show the masked form "xxxxx" and never the key itself.
TEST(HttpSecrets, EchoedCredentialsAreMaskedInMessages) {
  const std::string key = "crvs_echo_key_0123456789";
  LoopbackServer server;
  // Echoes the request's Authorization header back, placed so that the
  // 300-byte cut falls in the middle of the key.
  server.on("POST", "/echo", [](const testing::RecordedRequest& request) {
    std::string echoed =
        std::string(280, '.') + "Authorization: " + request.header("Authorization");
    return TestResponse{401, echoed, "text/plain", {}};
  });
  server.on("GET", "/2/echo", [](const testing::RecordedRequest& request) {
    Value body{Object{}};
    body["title"] = "Unauthorized";
    body["detail"] = "rejected " + request.header("Authorization");
    return TestResponse{401, toJSONCompact(body), "application/json", {}};
  });
  server.start();

  auto posted = httpJSON("POST", server.url("/echo"), {{"Authorization", "Bearer " + key}},
                         Value(Object{}), kTimeout);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().message.find(key.substr(0, 8)), std::string::npos)
      << posted.error().message;
  EXPECT_NE(posted.error().message.find("Authorization: xxxxx"), std::string::npos)
      << posted.error().message;

  ScopedSystem system;
  system.setEnv("TIDEWIRE_X_API_BASE", server.url());
  Value x = apiGet("/2/echo", "x_token_abcdef");
  // `apiGet` takes the "detail" text from the JSON error and masks the token inside it.
  EXPECT_EQ(stringValue(x.get("error")), "X API HTTP 401: rejected xxxxx");
  forgetSecretsForTesting();
}

// ---- apiGet ------------------------------------------------------------------------

TEST(ApiGet, ResponsesBecomeObjectsOrErrorTexts) {
  // The body is longer than 300 bytes, so the expected error carries only its first 300 bytes.
  const std::string longBody = R"({"x":")" + std::string(400, 'y') + R"("})";
  Value expected{Object{}};
  expected["error"] = "X API HTTP 400: " + longBody.substr(0, 300);
  std::string rawFallback = toJSONCompact(expected);
  // Drops the trailing newline from `toJSONCompact` because the check adds "\n" to every `want`.
  rawFallback.pop_back();
  struct Case {
    std::string name;
    TestResponse response;
    std::string want;  // compact JSON of the result
  };
  // Rules for `apiGet` results. A non-JSON body gives the "Invalid JSON" error whatever the
  // status. An error status shows "title", or "title (reason)", or a trimmed "detail", which takes
  // precedence. Failing those, it shows the raw body cut at 300 bytes.
  const Case cases[] = {
      {"success",
       {200, R"({"data":[{"id":"1"}]})", "application/json", {}},
       R"({"data":[{"id":"1"}]})"},
      {"null body", {200, "null", "application/json", {}}, "{}"},
      {"html error page",
       {503, "<html>down</html>", "text/html", {}},
       R"({"error":"Invalid JSON from X API"})"},
      {"html success page",
       {200, "<html>ok</html>", "text/html", {}},
       R"({"error":"Invalid JSON from X API"})"},
      {"title only",
       {429, R"({"title":"Too Many Requests"})", "application/json", {}},
       R"({"error":"X API HTTP 429: Too Many Requests"})"},
      {"title and reason",
       {429, R"({"title":"Too Many Requests","reason":"usage-capped"})", "application/json", {}},
       R"js({"error":"X API HTTP 429: Too Many Requests (usage-capped)"})js"},
      {"detail wins",
       {403, R"({"title":"Forbidden","detail":"  Not permitted.  "})", "application/json", {}},
       R"({"error":"X API HTTP 403: Not permitted."})"},
      {"raw body fallback", {400, longBody, "application/json", {}}, rawFallback},
  };
  LoopbackServer server;
  for (const auto& c : cases)
    server.reply("GET", "/2/case" + std::to_string(&c - cases), c.response);
  server.start();
  ScopedSystem system;
  // The base ends in extra slashes, yet the target check below expects "/2/case0…", so base and
  // path are joined without doubled slashes.
  system.setEnv("TIDEWIRE_X_API_BASE", server.url("///"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value got = apiGet("/2/case" + std::to_string(&c - cases) + "?query=a%20b", "tok-123");
    EXPECT_EQ(toJSONCompact(got), c.want + "\n");
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  // The query string arrives as given, still percent-encoded.
  EXPECT_EQ(requests[0].target, "/2/case0?query=a%20b");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

// Failures that happen before any reply start with a layer name ("url error: ", "transport error:
// "). The result holds only the "error" key, and the token never appears in it.
TEST(ApiGet, FailuresBeforeAnAnswerNameTheirLayer) {
  ScopedSystem system;
  SilentServer silent;
  TimeoutCap cap(milliseconds(300));
  const std::pair<std::string, std::string> cases[] = {
      {"http://[::1", "url error: parse"},
      {silent.url(), "transport error: Get "},
  };
  for (const auto& [base, prefix] : cases) {
    SCOPED_TRACE(base);
    system.setEnv("TIDEWIRE_X_API_BASE", base);
    Value got = apiGet("/2/tweets/search/recent?query=x", "secret-token");
    std::string error = stringValue(got.get("error"));
    // `rfind(prefix, 0) == 0` is a starts-with test.
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_EQ(error.find("secret-token"), std::string::npos);
    EXPECT_EQ(got.object().size(), 1u);
  }
}

// ---- The budget of bodies in flight ---------------------------------------------------

TEST(BodyBudget, BodiesPastTheirAllowanceTakeTurns) {
  using Append = BudgetedBody::Append;
  using Clock = std::chrono::steady_clock;
  constexpr size_t kBound = size_t{1} << 20;
  // A body may hold up to this allowance without taking one of the limited turns for large bodies.
  constexpr size_t kAllowance = kBound / kBodyAllowanceShare;
  const std::string piece(kAllowance, 'x');
  // Clears the peak counters so the peak checks at the end measure only this test.
  resetBodyBudgetPeaks();
  const auto later = Clock::now() + std::chrono::seconds(10);
  {
    // Within the allowance no body waits, however many there are.
    std::vector<BudgetedBody> small;
    // Twenty bodies each filled exactly to the allowance: none counts as large and none waits.
    for (int i = 0; i < 20; ++i) {
      small.emplace_back(kBound, Clock::now());
      ASSERT_EQ(small.back().append(piece), Append::Done);
    }
    EXPECT_EQ(bodyBudgetUsage().largeBodies, 0u);

    BudgetedBody first(kBound, later), second(kBound, later);
    for (BudgetedBody* body : {&first, &second}) {
      ASSERT_EQ(body->append(piece), Append::Done);
      // Each adds 18 more bytes past the allowance, so both take a turn. The check below expects
      // that this uses up `kLargeBodiesAtOnce`.
      ASSERT_EQ(body->append("past the allowance"), Append::Done);
    }
    EXPECT_EQ(bodyBudgetUsage().largeBodies, kLargeBodiesAtOnce);

    // A third large body waits for a turn; at its deadline it gives up,
    // holding no more than its allowance.
    BudgetedBody impatient(kBound, Clock::now() + milliseconds(100));
    ASSERT_EQ(impatient.append(piece), Append::Done);
    EXPECT_EQ(impatient.append("one byte too many"), Append::PastDeadline);
    EXPECT_EQ(impatient.text().size(), kAllowance);

    // One that can wait gets the turn a finished body gives back.
    auto patient = std::async(std::launch::async, [&] {
      BudgetedBody body(kBound, later);
      body.append(piece);
      return body.append(std::string(kBound - kAllowance, 'y'));
    });
    // Polls for up to 5 s until the wait counter shows both the impatient body's wait and this
    // one's.
    for (int i = 0; i < 500 && bodyBudgetUsage().waits < 2; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(patient.wait_for(milliseconds(0)), std::future_status::timeout);
    { BudgetedBody done = std::move(first); }
    // Done: a body of exactly `kBound` bytes is within the bound.
    EXPECT_EQ(patient.get(), Append::Done);

    // The bound holds for a body with a turn too; nothing is added then.
    EXPECT_EQ(second.append(std::string(kBound, 'z')), Append::TooLarge);
    // The allowance plus the 18 bytes added earlier; the refused append left the text unchanged.
    EXPECT_EQ(second.text().size(), kAllowance + 18);
  }
  // Every body is destroyed by now, so nothing is held and no turns are taken. At peak there were
  // 23 bodies of up to the allowance (20 small, the two holders, the impatient one) plus the large
  // bodies at up to `kBound` each.
  BodyBudgetUsage usage = bodyBudgetUsage();
  EXPECT_EQ(usage.heldBytes, 0u);
  EXPECT_EQ(usage.largeBodies, 0u);
  EXPECT_EQ(usage.peakLargeBodies, kLargeBodiesAtOnce);
  EXPECT_EQ(usage.waits, 2u);
  EXPECT_LE(usage.peakHeldBytes, 23 * kAllowance + kLargeBodiesAtOnce * kBound);
}

// The body returned by `httpGetBodyDetailed` keeps its bytes counted in the budget while the
// caller holds it, and gives them back when it is destroyed.
TEST(BodyBudget, AFetchedBodyCountsUntilItsOwnerIsDoneWithIt) {
  LoopbackServer server;
  server.reply("GET", "/feed", {200, std::string(100000, 'x'), "text/xml", {}});
  server.start();
  ASSERT_EQ(bodyBudgetUsage().heldBytes, 0u);
  {
    auto body = httpGetBodyDetailed(server.url("/feed"), {}, kTimeout);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(body->text().size(), 100000u);
    // `GE` rather than `EQ`: the held count may include more than the text itself.
    EXPECT_GE(bodyBudgetUsage().heldBytes, 100000u);
  }
  EXPECT_EQ(bodyBudgetUsage().heldBytes, 0u);
}

// ---- A library that cannot keep a promise ------------------------------------------------

/// Points the client at the stand-in libcurl for one test, reporting
/// `version` and refusing `option`; the real library is loaded again after.
class FakeLibcurl {
 public:
  // Loads the fake library to reach its control functions, points `TIDEWIRE_LIBCURL` at it, sets
  // the version to report and the option to refuse, then reloads the client so it picks the
  // library up.
  FakeLibcurl(unsigned version, long option)
      : handle_(dlopen(testing::fakeLibcurlPath(), RTLD_NOW | RTLD_LOCAL)) {
    // `EXPECT` rather than `ASSERT` inside a constructor; a null handle makes `symbol` throw at
    // the first lookup.
    EXPECT_NE(handle_, nullptr) << dlerror();
    system_.setEnv("TIDEWIRE_LIBCURL", testing::fakeLibcurlPath());
    auto configure = reinterpret_cast<void (*)(unsigned, long)>(symbol("fake_curl_configure"));
    configure(version, option);
    reloadHttpClientForTesting();
  }
  ~FakeLibcurl() {
    // Reloads again on the way out, so the next test's client is rebuilt.
    reloadHttpClientForTesting();
    if (handle_ != nullptr) dlclose(handle_);
  }
  FakeLibcurl(const FakeLibcurl&) = delete;
  FakeLibcurl& operator=(const FakeLibcurl&) = delete;

  /// Transfers the client asked the library to perform.
  int performs() { return reinterpret_cast<int (*)()>(symbol("fake_curl_performs"))(); }

 private:
  // Throws instead of returning null, so a missing function fails the test rather than being
  // called through a null pointer.
  void* symbol(const char* name) {
    void* found = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
    if (found == nullptr) throw std::runtime_error(std::string("fake libcurl lacks ") + name);
    return found;
  }

  ScopedSystem system_;
  void* handle_;
};

constexpr unsigned kCurrentLibcurl = 0x075801;  // 7.88.1

TEST(HttpLibrary, ARefusedOptionFailsTheRequestUnsent) {
  struct Case {
    CURLoption option;
    bool credentials;  // an https request with a bearer token
    std::string want;
  };
  // For each case the fake library refuses one option. The request must fail before any transfer,
  // with a message naming what the client cannot guarantee, the option, and libcurl's
  // unknown-option text. With credentials over https, the redirect restriction narrows to https
  // only.
  const Case cases[] = {
      {CURLOPT_PROTOCOLS_STR, false, "allow only http and https (CURLOPT_PROTOCOLS_STR"},
      {CURLOPT_REDIR_PROTOCOLS_STR, false,
       "redirect only to http and https (CURLOPT_REDIR_PROTOCOLS_STR"},
      {CURLOPT_REDIR_PROTOCOLS_STR, true, "redirect only to https (CURLOPT_REDIR_PROTOCOLS_STR"},
      {CURLOPT_SSL_VERIFYPEER, false, "verify server certificates (CURLOPT_SSL_VERIFYPEER"},
      {CURLOPT_SSL_VERIFYHOST, false, "verify server host names (CURLOPT_SSL_VERIFYHOST"},
      {CURLOPT_MAXREDIRS, false, "stop after 10 redirects (CURLOPT_MAXREDIRS"},
      {CURLOPT_TIMEOUT_MS, false, "bound the exchange in time (CURLOPT_TIMEOUT_MS"},
      {CURLOPT_NOSIGNAL, false, "run without signals (CURLOPT_NOSIGNAL"},
      {CURLOPT_WRITEFUNCTION, false, "bound the response body (CURLOPT_WRITEFUNCTION"},
      {CURLOPT_PROXY, false, "take the proxy settings (CURLOPT_PROXY"},
  };
  // Port 9 on loopback; the refused-option cases never connect, since `performs()` stays 0.
  const std::string plain = "http://127.0.0.1:9/x";
  const HeaderSet bearer{{"Authorization", "Bearer crvs_refused_0123"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    FakeLibcurl library(kCurrentLibcurl, c.option);
    auto got = c.credentials ? httpGetRawDetailed("https://api.example.com/x", bearer, kTimeout)
                             : httpGetRawDetailed(plain, {}, kTimeout);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, HttpErrorKind::Transport);
    EXPECT_NE(got.error().message.find("the HTTP client cannot " + c.want), std::string::npos)
        << got.error().message;
    EXPECT_NE(got.error().message.find("An unknown option was passed in to libcurl"),
              std::string::npos)
        << got.error().message;
    EXPECT_EQ(library.performs(), 0);
  }
  forgetSecretsForTesting();

  // The stand-in does perform when every option takes.
  FakeLibcurl willing(kCurrentLibcurl, -1);
  auto got = httpGetRawDetailed(plain, {}, kTimeout);
  ASSERT_FALSE(got);
  EXPECT_EQ(willing.performs(), 1);
}

TEST(HttpLibrary, ALibraryTooOldToRestrictProtocolsIsRefusedAtLoad) {
  FakeLibcurl library(0x075400, -1);  // 7.84.0
  // An old library is rejected when loaded: `httpUnavailableReason` names the version found and
  // the one required.
  std::optional<std::string> reason = httpUnavailableReason();
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("is libcurl 7.84.0; 7.85.0 or newer is required"), std::string::npos)
      << *reason;
  // Every request then fails with that reason, and no transfer is attempted.
  auto got = httpJSONDetailed("GET", "http://127.0.0.1:9/x", {}, std::nullopt, kTimeout);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("HTTP client unavailable: " + *reason), std::string::npos)
      << got.error().message;
  EXPECT_EQ(library.performs(), 0);
}

}  // namespace
}  // namespace tidewire
