// URLs as the rest of the program sees them: parsing into parts, rebuilding
// the text, and the percent-escaping rules for query values and path
// segments. The rules (and most error texts) are those of Go's net/url, a
// widely used and well-specified reading of RFC 3986.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/result.hpp"

namespace tidewire {

/// User name and optional password of an authority ("user:pass@host").
struct UserInfo {
  std::string username;
  std::string password;
  bool passwordSet = false;

  /// "user" or "user:pass", escaped for the authority part.
  std::string string() const;
};

/// Query parameters: name -> values in arrival order; names kept sorted.
class QueryValues {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  /// First value of a name, or "" when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  /// Replaces every value of a name with one value.
  void set(const std::string& name, const std::string& value);
  /// Appends a value to a name.
  void add(const std::string& name, const std::string& value);
  void del(std::string_view name);
  /// All values of a name (empty when absent).
  const std::vector<std::string>& values(std::string_view name) const;
  bool empty() const { return map_.empty(); }
  /// "a=1&a=2&b=x", names sorted, names and values query-escaped.
  std::string encode() const;

  const Map& map() const { return map_; }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

 private:
  Map map_;
};

/// A parsed URL. `path` and `fragment` hold decoded text; `rawPath` and
/// `rawFragment` keep the original spelling when it differs from the
/// default escaping, so rebuilding preserves it.
struct URL {
  std::string scheme;  // lower case
  std::string opaque;  // "mailto:x@y" -> opaque "x@y"
  std::optional<UserInfo> user;
  std::string host;  // "host" or "host:port" ("[::1]:80" for IPv6)
  std::string path;
  std::string rawPath;
  bool omitHost = false;    // "file:/x": no authority given
  bool forceQuery = false;  // trailing '?' with an empty query
  std::string rawQuery;     // without the '?'
  std::string fragment;
  std::string rawFragment;

  /// Rebuilds the URL text (Go's URL.String).
  std::string string() const;
  /// The path as it appears in the URL: rawPath when it is a valid spelling
  /// of path, otherwise path escaped.
  std::string escapedPath() const;
  std::string escapedFragment() const;
  /// Host without port and without IPv6 brackets.
  std::string hostname() const;
  /// Port digits, or "" when none.
  std::string port() const;
  /// Path and query as sent in a request line ("/a%20b?q=1"; "/" when empty).
  std::string requestURI() const;
  bool isAbs() const { return !scheme.empty(); }
  /// The query parsed leniently: malformed pairs are dropped.
  QueryValues query() const;
  /// Resolves a possibly relative reference against this URL (RFC 3986 5.2).
  URL resolveReference(const URL& ref) const;
};

/// Parses an absolute or relative URL. Errors read like
/// `parse "http://[::1": missing ']' in host`.
Result<URL> parseURL(std::string_view raw);
/// Parses a URL received in a request line: absolute URL or absolute path,
/// no fragment.
Result<URL> parseRequestURI(std::string_view raw);

/// The pieces of a URL of the everyday shape "scheme://host[:port][/path]"
/// whose every byte reads and escapes as itself (letters, digits and
/// "-._~/"; no user, fragment or escapes), possibly followed by a query of
/// visible ASCII bytes, found without the general parse. For such a URL
/// parseURL gives the same scheme (lower-cased), hostname, port, path and
/// query.
struct PlainURL {
  std::string_view scheme;
  std::string_view host;   // without the port
  std::string_view port;   // digits; empty when there is none
  std::string_view path;   // empty, or starting with "/"
  bool hasQuery = false;   // a "?" follows the path
  std::string_view query;  // after the "?"
};
/// nullopt for a URL of any other shape.
std::optional<PlainURL> plainURL(std::string_view raw);

/// Escapes text for a query name or value (space becomes '+').
std::string queryEscape(std::string_view s);
/// Reverses queryEscape; '+' becomes space. Fails on a bad '%' escape.
Result<std::string> queryUnescape(std::string_view s);
/// Escapes text for one path segment (space becomes "%20", '/' escaped).
std::string pathEscape(std::string_view s);
/// Reverses pathEscape; '+' stays '+'.
Result<std::string> pathUnescape(std::string_view s);

/// Parses "a=1&b=2". Pairs with bad escapes or a ';' are reported as the
/// first error; use URL::query() or parseQueryLenient to keep the good pairs.
Result<QueryValues> parseQuery(std::string_view query);
/// Parses a query keeping every well-formed pair and dropping the rest.
QueryValues parseQueryLenient(std::string_view query);
/// Same as values.encode().
std::string encodeQuery(const QueryValues& values);

/// Splits "host:port" / "[v6]:port" the lenient way Go's URL.Hostname does.
std::pair<std::string, std::string> splitHostPort(std::string_view hostPort);

}  // namespace tidewire
