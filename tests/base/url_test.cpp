#include "base/net/url.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "base/text/strings.hpp"

namespace tidewire {
namespace {

struct ParseCase {
  std::string input;
  std::string scheme;
  std::string opaque;
  std::string user;  // UserInfo::string(), "" when none
  std::string host;
  std::string path;
  std::string rawQuery;
  std::string fragment;
  std::string rebuilt;  // string() of the parsed URL
};

TEST(URLParse, SplitsPartsAndRebuildsText) {
  const ParseCase cases[] = {
      {"http://www.google.com", "http", "", "", "www.google.com", "", "", "",
       "http://www.google.com"},
      {"HTTP://www.Google.com/", "http", "", "", "www.Google.com", "/", "", "",
       "http://www.Google.com/"},
      {"http://www.google.com/file%20one%26two", "http", "", "", "www.google.com", "/file one&two",
       "", "", "http://www.google.com/file%20one%26two"},
      {"http://www.google.com/a b", "http", "", "", "www.google.com", "/a b", "", "",
       "http://www.google.com/a%20b"},
      {"mailto:webmaster@golang.org", "mailto", "webmaster@golang.org", "", "", "", "", "",
       "mailto:webmaster@golang.org"},
      {"/foo?query=http://bad", "", "", "", "", "/foo", "query=http://bad", "",
       "/foo?query=http://bad"},
      {"//foo", "", "", "", "foo", "", "", "", "//foo"},
      {"//user@foo/path?a=b", "", "", "user", "foo", "/path", "a=b", "", "//user@foo/path?a=b"},
      {"///threeslashes", "", "", "", "", "///threeslashes", "", "", "///threeslashes"},
      {"http://user:password@google.com", "http", "", "user:password", "google.com", "", "", "",
       "http://user:password@google.com"},
      {"http://j@ne:password@google.com", "http", "", "j%40ne:password", "google.com", "", "", "",
       "http://j%40ne:password@google.com"},
      {"http://%3Fam:pa%3Fsword@google.com", "http", "", "%3Fam:pa%3Fsword", "google.com", "", "",
       "", "http://%3Fam:pa%3Fsword@google.com"},
      {"http://[fe80::1%25en0]/", "http", "", "", "[fe80::1%en0]", "/", "", "",
       "http://[fe80::1%25en0]/"},
      {"http://www.google.com/?q=go+language#foo%26bar", "http", "", "", "www.google.com", "/",
       "q=go+language", "foo&bar", "http://www.google.com/?q=go+language#foo%26bar"},
      {"http://a/b#frag ment", "http", "", "", "a", "/b", "", "frag ment",
       "http://a/b#frag%20ment"},
      {"http://a/b#", "http", "", "", "a", "/b", "", "", "http://a/b"},
      {"file:///home/adg/rabbits", "file", "", "", "", "/home/adg/rabbits", "", "",
       "file:///home/adg/rabbits"},
      {"file:/x", "file", "", "", "", "/x", "", "", "file:/x"},
      {"http://www.google.com/?", "http", "", "", "www.google.com", "/", "", "",
       "http://www.google.com/?"},
      {"./a:b", "", "", "", "", "./a:b", "", "", "./a:b"},
      {"a/b:c?x", "", "", "", "", "a/b:c", "x", "", "a/b:c?x"},
      {"*", "", "", "", "", "*", "", "", "*"},
      {"", "", "", "", "", "", "", "", ""},
      {"http://h\xe2\x98\x83.com/", "http", "", "", "h\xe2\x98\x83.com", "/", "", "",
       "http://h%E2%98%83.com/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parseURL(c.input);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->opaque, c.opaque);
    EXPECT_EQ(url->user ? url->user->string() : "", c.user);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->rawQuery, c.rawQuery);
    EXPECT_EQ(url->fragment, c.fragment);
    EXPECT_EQ(url->string(), c.rebuilt);
  }
}

TEST(URLParse, DecodesUserInfoAndKeepsPasswordPresence) {
  auto withPassword = parseURL("http://j@ne:pa%3Fss@h");
  ASSERT_TRUE(withPassword);
  ASSERT_TRUE(withPassword->user);
  EXPECT_EQ(withPassword->user->username, "j@ne");
  EXPECT_EQ(withPassword->user->password, "pa?ss");
  EXPECT_TRUE(withPassword->user->passwordSet);

  auto emptyPassword = parseURL("http://u:@h");
  ASSERT_TRUE(emptyPassword);
  EXPECT_TRUE(emptyPassword->user->passwordSet);
  EXPECT_EQ(emptyPassword->string(), "http://u:@h");
}

TEST(URLParse, RejectsMalformedInputWithReadableErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"http://a b.com/", "parse \"http://a b.com/\": invalid character \" \" in host name"},
      {"http://foo:bar:baz/", "parse \"http://foo:bar:baz/\": invalid port \":baz\" after host"},
      {"http://[::1]x/", "parse \"http://[::1]x/\": invalid port \"x\" after host"},
      {"%zz", "parse \"%zz\": invalid URL escape \"%zz\""},
      {"/a%2", "parse \"/a%2\": invalid URL escape \"%2\""},
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
      {"http://x/\x01", "parse \"http://x/\\x01\": invalid control character in URL"},
      {"http://us^er@host/", "parse \"http://us^er@host/\": invalid userinfo"},
      {"http://%41.com/", "parse \"http://%41.com/\": invalid URL escape \"%41\""},
      {"http://a/#%zz", "parse \"http://a/#%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    auto url = parseURL(input);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message, message);
  }
}

TEST(URLParse, RequestURIFormRequiresAbsolutePath) {
  EXPECT_TRUE(parseRequestURI("/a/b?x=1"));
  EXPECT_TRUE(parseRequestURI("http://h/a"));
  auto relative = parseRequestURI("a/b");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, "parse \"a/b\": invalid URI for request");
  auto empty = parseRequestURI("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "parse \"\": empty url");
  // A '#' is part of the path here, not a fragment.
  auto hash = parseRequestURI("/a#b");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->path, "/a#b");
}

TEST(URLParts, HostnamePortAndRequestURI) {
  struct Case {
    std::string input, hostname, port, requestURI;
  };
  const Case cases[] = {
      {"http://example.com:8080/a%20b?x=1", "example.com", "8080", "/a%20b?x=1"},
      {"http://[fe80::1]:80/", "fe80::1", "80", "/"},
      {"http://[::1]/x", "::1", "", "/x"},
      {"http://host:/", "host", "", "/"},
      {"http://host", "host", "", "/"},
      {"http://h/p?", "h", "", "/p?"},
      {"mailto:x@y", "", "", "x@y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parseURL(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->requestURI(), c.requestURI);
  }
}

TEST(URLParts, EscapedPathPrefersOriginalSpellingOnlyWhenValid) {
  auto url = parseURL("http://h/a%2Fb/c%20d");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "/a/b/c d");
  EXPECT_EQ(url->escapedPath(), "/a%2Fb/c%20d");

  // A raw path that no longer spells the path is ignored.
  url->path = "/other";
  EXPECT_EQ(url->escapedPath(), "/other");

  URL built;
  built.scheme = "https";
  built.host = "h";
  built.path = "/x y?z";
  built.rawPath = "/x y?z";  // invalid spelling: contains a space and '?'
  EXPECT_EQ(built.escapedPath(), "/x%20y%3Fz");
  EXPECT_EQ(built.string(), "https://h/x%20y%3Fz");

  URL colonPath;
  colonPath.path = "a:b";
  EXPECT_EQ(colonPath.string(), "./a:b");
}

TEST(URLEscape, QueryAndPathEscaping) {
  struct Case {
    std::string raw, query, path;
  };
  const Case cases[] = {
      {"", "", ""},
      {"abc-_.~123", "abc-_.~123", "abc-_.~123"},
      {"one two", "one+two", "one%20two"},
      {"10%", "10%25", "10%25"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {" ?&=#+%!<>#\"{}|\\^[]`\xe2\x98\xba\t:/@$'()*,;",
       "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27%28%"
       "29%2A%2C%3B",
       "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2A%2C%"
       "3B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(queryEscape(c.raw), c.query);
    EXPECT_EQ(pathEscape(c.raw), c.path);
    auto q = queryUnescape(c.query);
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, c.raw);
    auto p = pathUnescape(c.path);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, c.raw);
  }
}

TEST(URLEscape, UnescapeRulesAndErrors) {
  EXPECT_EQ(*queryUnescape("a+b%41"), "a bA");
  EXPECT_EQ(*pathUnescape("a+b%41"), "a+bA");
  EXPECT_EQ(*queryUnescape("%e2%98%ba"), "\xe2\x98\xba");
  const std::pair<std::string, std::string> bad[] = {
      {"%", "invalid URL escape \"%\""},
      {"%a", "invalid URL escape \"%a\""},
      {"x%zzy", "invalid URL escape \"%zz\""},
      {"123%45%6", "invalid URL escape \"%6\""},
  };
  for (const auto& [input, message] : bad) {
    SCOPED_TRACE(input);
    auto q = queryUnescape(input);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().message, message);
    EXPECT_FALSE(pathUnescape(input));
  }
}

TEST(URLQuery, ParseKeepsOrderOfValuesAndEncodeSortsNames) {
  auto values = parseQuery("b=2&a=1&a=x+y&c&&d=%26");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->values("a"), (std::vector<std::string>{"1", "x y"}));
  EXPECT_EQ(values->get("b"), "2");
  EXPECT_TRUE(values->has("c"));
  EXPECT_EQ(values->get("c"), "");
  EXPECT_EQ(values->get("d"), "&");
  EXPECT_FALSE(values->has("missing"));
  EXPECT_TRUE(values->values("missing").empty());
  EXPECT_EQ(encodeQuery(*values), "a=1&a=x+y&b=2&c=&d=%26");

  QueryValues built;
  built.set("q", "first");
  built.set("q", "tide wire");
  built.add("num", "10");
  built.add("a b", "c&d");
  EXPECT_EQ(built.encode(), "a+b=c%26d&num=10&q=tide+wire");
  built.del("q");
  EXPECT_EQ(built.encode(), "a+b=c%26d&num=10");
  EXPECT_EQ(QueryValues().encode(), "");
}

TEST(URLQuery, BadPairsFailStrictParseButSurviveLenientOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"x=%zz&y=1", "invalid URL escape \"%zz\""},
      {"%zz=1&y=1", "invalid URL escape \"%zz\""},
      {"a=1;b=2&y=1", "invalid semicolon separator in query"},
  };
  for (const auto& [query, message] : cases) {
    SCOPED_TRACE(query);
    auto strict = parseQuery(query);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().message, message);
    QueryValues lenient = parseQueryLenient(query);
    EXPECT_EQ(lenient.encode(), "y=1");
  }
  auto url = parseURL("http://h/?x=%zz&q=tide+wire");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->query().get("q"), "tide wire");
  EXPECT_FALSE(url->query().has("x"));
}

TEST(URLResolve, ReferencesAgainstBase) {
  auto base = parseURL("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::pair<std::string, std::string> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"g/../h", "http://a/b/c/h"},
      {"https://other/x/./y/../z", "https://other/x/z"},
  };
  for (const auto& [ref, want] : cases) {
    SCOPED_TRACE(ref);
    auto r = parseURL(ref);
    ASSERT_TRUE(r);
    EXPECT_EQ(base->resolveReference(*r).string(), want);
  }
}

// The plain shape is read without the general parse; for every URL of that
// shape both must agree, and every other URL must be left to the parse.
TEST(PlainURL, AgreesWithTheParseOnEveryPlainURL) {
  const std::string schemes[] = {"https", "HTTP", "ftp", "x"};
  const std::string hosts[] = {"example.com", "News.Example.ORG", "a-b.c", "-", "1.2.3.4"};
  const std::string ports[] = {"", ":", ":8080", ":99999999"};
  const std::string pieces[] = {"/", "a", "B", "9", "-", "_", ".", "~", "//", ".."};
  const std::string queries[] = {"", "", "?", "?utm_source=rss&amp;utm_medium=feed", "?a=%zz",
                                 "?x=1?y=/z"};
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string path;
    for (int k = static_cast<int>(random() % 8); k > 0; --k)
      path += pieces[random() % std::size(pieces)];
    const std::string raw = schemes[random() % std::size(schemes)] + "://" +
                            hosts[random() % std::size(hosts)] +
                            ports[random() % std::size(ports)] + (path.empty() ? "" : "/" + path) +
                            queries[random() % std::size(queries)];
    const auto plain = plainURL(raw);
    const auto parsed = parseURL(raw);
    ASSERT_TRUE(plain.has_value()) << raw;
    ASSERT_TRUE(parsed.has_value()) << raw;
    EXPECT_EQ(parsed->scheme, asciiLower(plain->scheme)) << raw;
    EXPECT_EQ(parsed->hostname(), plain->host) << raw;
    EXPECT_EQ(parsed->port(), plain->port) << raw;
    EXPECT_EQ(parsed->path, plain->path) << raw;
    EXPECT_EQ(parsed->rawQuery, plain->query) << raw;
    EXPECT_EQ(parsed->rawQuery.empty() && !parsed->forceQuery, !plain->hasQuery) << raw;
    EXPECT_TRUE(parsed->fragment.empty() && !parsed->user) << raw;
  }
  for (std::string_view other :
       {"", "example.com/a", "/a/b", "mailto:x@example.com", "http:/a", "http://", "http:///a",
        "http://user@host/a", "http://host/a?q=1#f", "http://host/a?q 1", "http://host/a#f", "http://host/a%20b",
        "http://[::1]/a", "http://host:80x/a", "http://host/a b", " http://host/a",
        "http://h\xc3\xa9/a", "h2c://host/a", "http://host/a+b", "http://host/a:b"}) {
    EXPECT_FALSE(plainURL(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace tidewire
