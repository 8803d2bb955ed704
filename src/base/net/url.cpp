/*
 * Parses URL text into a URL and rebuilds text from one, with percent-escaping rules chosen per
 * URL part by Encode. parseURL cuts the fragment at the first '#', then parseWithoutFragment takes
 * the scheme, the query, the authority (parseAuthority and parseHost, validated through unescape)
 * and the path (setPath). string and escapedPath turn a URL back into text, reusing rawPath or
 * rawFragment only while they still decode to path or fragment. resolveReference merges paths with
 * resolvePath, walkQuery serves both query parsers, and plainURL scans simple URLs without the
 * general parse.
 */
#include "base/net/url.hpp"

#include <algorithm>

#include "base/core/ascii.hpp"
#include "base/text/quote.hpp"
#include "base/text/strings.hpp"

namespace tidewire {
namespace {

// Which part of a URL a text is escaped for; each part reserves other bytes.
enum class Encode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

// Letters and digits are never escaped. Host and Zone return early for their kept bytes, so of the
// reserved bytes only '/', '?' and '@' reach the inner switch for them, fall out of it and end
// escaped. Space, '%' and every byte of 0x80 or above reach the final return and are escaped in
// every mode.
bool shouldEscape(unsigned char c, Encode mode) {
  if (isASCIIAlnum(static_cast<char>(c))) return false;
  if (mode == Encode::Host || mode == Encode::Zone) {
    // Sub-delimiters and the IPv6 literal characters stay as they are in hosts.
    static constexpr std::string_view kHostKeep = "!$&'()*+,;=:[]<>\"";
    if (kHostKeep.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // Path escapes only '?', PathSegment also '/', ';' and ',', UserPassword '@', '/', '?' and
      // ':', QueryComponent all of them, and Fragment none.
      switch (mode) {
        case Encode::Path:
          return c == '?';
        case Encode::PathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Encode::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Encode::QueryComponent:
          return true;
        case Encode::Fragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Encode::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Space in a query component becomes '+'; every other byte to escape becomes '%' and two
// upper-case hex digits. Example: "a b/c" gives "a%20b/c" as a path and "a+b%2Fc" as a query
// component.
std::string escape(std::string_view s, Encode mode) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!shouldEscape(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == Encode::QueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 15]);
    }
  }
  return out;
}

Error escapeError(std::string_view bad) {
  return Error{"invalid URL escape " + quoteGo(bad)};
}

// Checks the escapes of s for the given part, then decodes them.
Result<std::string> unescape(std::string_view s, Encode mode) {
  // The first pass checks every escape, and every raw byte of a host or zone, so bad input fails
  // before any output is built and the decoding pass can trust each '%'.
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // A '%' needs two hex digits after it; a truncated "%4" at the end is quoted in the error as
      // "%4".
      if (i + 2 >= s.size() || hexDigitValue(s[i + 1]) < 0 || hexDigitValue(s[i + 2]) < 0) {
        return fail(escapeError(s.substr(i, 3)));
      }
      // In a host, escapes may only spell non-ASCII bytes (and "%25" for zones).
      std::string_view triple = s.substr(i, 3);
      // A first hex digit below 8 means the escape decodes to an ASCII byte: "%C3" passes, "%41"
      // fails, and "%25" is the one exception.
      if (mode == Encode::Host && hexDigitValue(s[i + 1]) < 8 && triple != "%25") {
        return fail(escapeError(triple));
      }
      // A zone escape must decode to space, '%' or a byte a host keeps raw: "%2D" passes, "%2F"
      // fails because a host escapes '/'.
      if (mode == Encode::Zone) {
        auto v = static_cast<unsigned char>(hexDigitValue(s[i + 1]) << 4 | hexDigitValue(s[i + 2]));
        if (triple != "%25" && v != ' ' && shouldEscape(v, Encode::Host)) {
          return fail(escapeError(triple));
        }
      }
      i += 3;
      continue;
    }
    // Raw ASCII bytes of a host or zone must need no escaping, so a space or '{' fails here; raw
    // bytes of 0x80 or above pass.
    if ((mode == Encode::Host || mode == Encode::Zone) && c < 0x80 && shouldEscape(c, mode)) {
      return fail("invalid character {} in host name", quoteGo(s.substr(i, 1)));
    }
    ++i;
  }
  // Text between escapes is copied in runs.
  const std::string_view special = mode == Encode::QueryComponent ? "%+" : "%";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // npos becomes the end, so the last run is appended and the loop stops. Example: "a%20b+c" as
    // a query component decodes to "a b c".
    const size_t next = std::min(s.find_first_of(special, i), s.size());
    out.append(s.substr(i, next - i));
    if (next == s.size()) break;
    if (s[next] == '%') {
      out.push_back(static_cast<char>(hexDigitValue(s[next + 1]) << 4 | hexDigitValue(s[next + 2])));
      i = next + 3;
    } else {
      out.push_back(' ');
      i = next + 1;
    }
  }
  return out;
}

// Valid are "", ":" and ":80"; ":8a" and "80" are not.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether s is an acceptable hand-written spelling for the given part.
bool validEncoded(std::string_view s, Encode mode) {
  // Bytes in kAllowed pass in any mode, '%' included, leaving escapes to unescape; any other byte
  // must be one the mode keeps raw, so a space fails.
  static constexpr std::string_view kAllowed = "!$&'()*+,;=:@[]%";
  for (char c : s) {
    if (kAllowed.find(c) != std::string_view::npos) continue;
    if (shouldEscape(static_cast<unsigned char>(c), mode)) return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
  return std::all_of(s.begin(), s.end(), [](char c) {
    return isASCIIAlnum(c) || kAllowed.find(c) != std::string_view::npos;
  });
}

bool containsCTLByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < ' ' || c == 0x7f;
  });
}

struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

Result<SchemeSplit> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    return SchemeSplit{{}, raw};
  }
  return SchemeSplit{{}, raw};
}

// The result is the whole host text decoded, with its port and brackets still in place.
Result<std::string> parseHost(std::string_view host) {
  if (startsWith(host, "[")) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return fail("invalid port {} after host", quoteGo(colonPort));
    }
    // An IPv6 zone ("%25eth0") has its own, looser escaping rules.
    size_t zone = host.substr(0, close).find("%25");
    // The zone search ends at ']', and each piece gets its own rules: "[fe80::1%25en0]:8080"
    // splits into "[fe80::1", the zone "%25en0" decoded to "%en0", and "]:8080", joined as
    // "[fe80::1%en0]:8080".
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Encode::Host);
      if (!h1) return fail(h1.error());
      auto h2 = unescape(host.substr(zone, close - zone), Encode::Zone);
      if (!h2) return fail(h2.error());
      auto h3 = unescape(host.substr(close), Encode::Host);
      if (!h3) return fail(h3.error());
      return *h1 + *h2 + *h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return fail("invalid port {} after host", quoteGo(colonPort));
    }
  }
  return unescape(host, Encode::Host);
}

Status parseAuthority(std::string_view authority, URL& url) {
  // Splitting at the last '@' gives "a@b@c" the userinfo "a@b" and the host "c"; the host is
  // checked first, so its error wins when both are bad.
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return fail(host.error());
  url.host = std::move(*host);
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return fail("invalid userinfo");
  UserInfo user;
  // Only the first ':' separates, so "u:p:q" has the password "p:q", and "u:@h" sets an empty
  // password.
  size_t colon = userinfo.find(':');
  auto name = unescape(userinfo.substr(0, colon), Encode::UserPassword);
  if (!name) return fail(name.error());
  user.username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto password = unescape(userinfo.substr(colon + 1), Encode::UserPassword);
    if (!password) return fail(password.error());
    user.password = std::move(*password);
    user.passwordSet = true;
  }
  url.user = std::move(user);
  return {};
}

Status setPath(URL& url, std::string_view p) {
  auto path = unescape(p, Encode::Path);
  if (!path) return fail(path.error());
  url.path = std::move(*path);
  // rawPath keeps the text only when re-escaping the decoded path spells it differently: "/a%2Fb"
  // decodes to "/a/b", which re-escapes as "/a/b", so it is kept; "/a%20b" round-trips and leaves
  // rawPath empty.
  url.rawPath = escape(url.path, Encode::Path) == p ? std::string() : std::string(p);
  return {};
}

Status setFragment(URL& url, std::string_view f) {
  auto frag = unescape(f, Encode::Fragment);
  if (!frag) return fail(frag.error());
  url.fragment = std::move(*frag);
  url.rawFragment = escape(url.fragment, Encode::Fragment) == f ? std::string() : std::string(f);
  return {};
}

// viaRequest is the request-line reading: empty text and relative paths fail, and "//" without a
// scheme never starts an authority.
Result<URL> parseWithoutFragment(std::string_view raw, bool viaRequest) {
  if (containsCTLByte(raw)) return fail("invalid control character in URL");
  if (raw.empty() && viaRequest) return fail("empty url");
  URL url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  auto split = getScheme(raw);
  if (!split) return fail(split.error());
  url.scheme = asciiLower(split->scheme);
  std::string_view rest = split->rest;
  // A trailing '?' means an empty forced query only when it is the sole '?'; "a?b?" gets the query
  // "b?".
  if (endsWith(rest, "?") && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!startsWith(rest, "/")) {
    // A scheme followed by anything but '/' makes the rest opaque, as in "mailto:x@y".
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    if (viaRequest) return fail("invalid URI for request");
    // "cache_object:foo/bar" would otherwise read as a relative path.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return fail("first path segment in URL cannot contain colon");
    }
  }
  // Without a scheme, "//h/p" has the host "h" when parsed leniently, while "///p" and any
  // request-line "//h/p" stay paths.
  bool authority =
      (!url.scheme.empty() || (!viaRequest && !startsWith(rest, "///"))) && startsWith(rest, "//");
  if (authority) {
    std::string_view auth = rest.substr(2);
    rest = {};
    if (size_t slash = auth.find('/'); slash != std::string_view::npos) {
      rest = auth.substr(slash);
      auth = auth.substr(0, slash);
    }
    if (auto st = parseAuthority(auth, url); !st) return fail(st.error());
  } else if (!url.scheme.empty() && startsWith(rest, "/")) {
    // "file:/x" has no authority; omitHost lets string() write it back without "//".
    url.omitHost = true;
  }
  if (auto st = setPath(url, rest); !st) return fail(st.error());
  return url;
}

Error urlError(std::string_view raw, const Error& cause) {
  return Error{"parse " + quoteGo(raw) + ": " + cause.message};
}

// Merges a reference path into a base path and removes dot segments.
std::string resolvePath(std::string_view base, std::string_view ref) {
  // An empty ref keeps base, a relative ref replaces what follows the last '/' of base, and an
  // absolute ref replaces base.
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t slash = base.rfind('/');
    full = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  // The leading '/' of dst stands for the root; "." is dropped and ".." removes the last segment
  // of dst, never going above the root. Example: "/b/c/../g" goes "/", "//b", "//b/c", "//b",
  // "//b/g", and the doubled '/' is cut below to "/b/g". A relative "a/b" comes out as "/a/b".
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst.push_back('/');
      dst += elem;
      first = false;
    }
  }
  // A path ending in "." or ".." keeps a trailing '/': "/a/b/.." gives "/a/".
  if (elem == "." || elem == "..") dst.push_back('/');
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

const std::vector<std::string> kNoValues;

}  // namespace

// ---- UserInfo and QueryValues ---------------------------------------------

std::string UserInfo::string() const {
  // '@', '/', '?' and ':' are escaped in both parts; a set but empty password still writes the
  // ':'.
  std::string s = escape(username, Encode::UserPassword);
  if (passwordSet) s += ":" + escape(password, Encode::UserPassword);
  return s;
}

std::string QueryValues::get(std::string_view name) const {
  auto it = map_.find(name);
  if (it == map_.end() || it->second.empty()) return "";
  return it->second.front();
}

bool QueryValues::has(std::string_view name) const {
  return map_.find(name) != map_.end();
}

void QueryValues::set(const std::string& name, const std::string& value) {
  map_[name] = {value};
}

void QueryValues::add(const std::string& name, const std::string& value) {
  map_[name].push_back(value);
}

void QueryValues::del(std::string_view name) {
  auto it = map_.find(name);
  if (it != map_.end()) map_.erase(it);
}

const std::vector<std::string>& QueryValues::values(std::string_view name) const {
  auto it = map_.find(name);
  return it == map_.end() ? kNoValues : it->second;
}

std::string QueryValues::encode() const {
  std::string out;
  // Names come in sorted order and each name's values in the order added: a = {"1", "2"} and b =
  // {"x y"} encode as "a=1&a=2&b=x+y".
  for (const auto& [name, values] : map_) {
    std::string key = queryEscape(name);
    for (const auto& value : values) {
      if (!out.empty()) out.push_back('&');
      out += key;
      out.push_back('=');
      out += queryEscape(value);
    }
  }
  return out;
}

// ---- URL --------------------------------------------------------------------

std::string URL::escapedPath() const {
  // rawPath wins only while it is an acceptable spelling that still decodes to path, so a path
  // assigned after parsing makes the stale rawPath be ignored.
  if (!rawPath.empty() && validEncoded(rawPath, Encode::Path)) {
    auto p = unescape(rawPath, Encode::Path);
    if (p && *p == path) return rawPath;
  }
  if (path == "*") return "*";
  return escape(path, Encode::Path);
}

std::string URL::escapedFragment() const {
  if (!rawFragment.empty() && validEncoded(rawFragment, Encode::Fragment)) {
    auto f = unescape(rawFragment, Encode::Fragment);
    if (f && *f == fragment) return rawFragment;
  }
  return escape(fragment, Encode::Fragment);
}

std::string URL::string() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf.push_back(':');
  }
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    // No authority is written under omitHost when no host or user remains; "//" itself needs a
    // host, path or user, so a bare scheme gives "http:".
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omitHost && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) buf += "//";
        if (user) {
          buf += user->string();
          buf.push_back('@');
        }
        // Host escaping keeps ':' and brackets and percent-encodes bytes of 0x80 and above.
        if (!host.empty()) buf += escape(host, Encode::Host);
      }
    }
    std::string p = escapedPath();
    // A path after a host needs a leading '/', or the two would run together.
    if (!p.empty() && p[0] != '/' && !host.empty()) buf.push_back('/');
    if (buf.empty()) {
      // A first segment "a:b" would read as a scheme; "./a:b" keeps it a path.
      if (std::string_view(p).substr(0, p.find('/')).find(':') != std::string_view::npos) {
        buf += "./";
      }
    }
    buf += p;
  }
  // rawQuery goes out as stored, not re-escaped; forceQuery writes the '?' even for an empty one.
  if (forceQuery || !rawQuery.empty()) {
    buf.push_back('?');
    buf += rawQuery;
  }
  if (!fragment.empty()) {
    buf.push_back('#');
    buf += escapedFragment();
  }
  return buf;
}

std::string URL::hostname() const {
  return splitHostPort(host).first;
}

std::string URL::port() const {
  return splitHostPort(host).second;
}

std::string URL::requestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = escapedPath();
    if (result.empty()) result = "/";
  } else if (startsWith(result, "//")) {
    result = scheme + ":" + result;
  }
  if (forceQuery || !rawQuery.empty()) result += "?" + rawQuery;
  return result;
}

QueryValues URL::query() const {
  return parseQueryLenient(rawQuery);
}

URL URL::resolveReference(const URL& ref) const {
  URL url = ref;
  if (ref.scheme.empty()) url.scheme = scheme;
  // A reference with its own scheme, host or user keeps its authority and path; only the dot
  // segments of its path are resolved.
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    // Absolute or network-path reference: only its own dot segments resolve.
    (void)setPath(url, resolvePath(ref.escapedPath(), ""));
    return url;
  }
  if (!ref.opaque.empty()) {
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  // A reference with no path and no query inherits the base query, and the base fragment too when
  // it has none of its own.
  if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
    url.rawQuery = rawQuery;
    if (ref.fragment.empty()) {
      url.fragment = fragment;
      url.rawFragment = rawFragment;
    }
  }
  // An opaque base with an empty reference path stays opaque.
  if (ref.path.empty() && !opaque.empty()) {
    url.opaque = opaque;
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  url.host = host;
  url.user = user;
  (void)setPath(url, resolvePath(escapedPath(), ref.escapedPath()));
  return url;
}

// ---- Free functions -----------------------------------------------------------

Result<URL> parseURL(std::string_view raw) {
  // Only the first '#' splits, and a '#' at the very end leaves the fragment empty. An error
  // before the fragment quotes only the text before '#'.
  size_t hash = raw.find('#');
  std::string_view main = raw.substr(0, hash);
  auto url = parseWithoutFragment(main, false);
  if (!url) return fail(urlError(main, url.error()));
  if (hash == std::string_view::npos || hash + 1 == raw.size()) return url;
  if (auto st = setFragment(*url, raw.substr(hash + 1)); !st) {
    return fail(urlError(raw, st.error()));
  }
  return url;
}

Result<URL> parseRequestURI(std::string_view raw) {
  // A '#' is not split off here; it stays in the path or the query.
  auto url = parseWithoutFragment(raw, true);
  if (!url) return fail(urlError(raw, url.error()));
  return url;
}

std::string queryEscape(std::string_view s) {
  return escape(s, Encode::QueryComponent);
}

Result<std::string> queryUnescape(std::string_view s) {
  return unescape(s, Encode::QueryComponent);
}

std::string pathEscape(std::string_view s) {
  return escape(s, Encode::PathSegment);
}

Result<std::string> pathUnescape(std::string_view s) {
  return unescape(s, Encode::PathSegment);
}

namespace {

// Walks "a=1&b=2", adding good pairs and remembering the first error.
QueryValues walkQuery(std::string_view query, std::optional<Error>& firstError) {
  // Pairs after an error are still read, so the lenient caller keeps every good pair; only the
  // first error is kept.
  QueryValues values;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A pair holding ';' is dropped as an error even when errors are ignored.
    if (pair.find(';') != std::string_view::npos) {
      if (!firstError) firstError = Error{"invalid semicolon separator in query"};
      continue;
    }
    if (pair.empty()) continue;
    // A pair without '=' gets the value "", and a repeated name keeps every value in arrival
    // order.
    size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    if (!key) {
      if (!firstError) firstError = key.error();
      continue;
    }
    auto value = queryUnescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!value) {
      if (!firstError) firstError = value.error();
      continue;
    }
    values.add(*key, *value);
  }
  return values;
}

}  // namespace

Result<QueryValues> parseQuery(std::string_view query) {
  std::optional<Error> firstError;
  QueryValues values = walkQuery(query, firstError);
  // Good pairs are discarded when any pair failed.
  if (firstError) return fail(*firstError);
  return values;
}

QueryValues parseQueryLenient(std::string_view query) {
  std::optional<Error> ignored;
  return walkQuery(query, ignored);
}

std::string encodeQuery(const QueryValues& values) {
  return values.encode();
}

namespace {

bool isPlainHostByte(char c) {
  return isASCIILetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isPlainPathByte(char c) {
  return isPlainHostByte(c) || c == '_' || c == '~' || c == '/';
}

/// A byte a query keeps as it is: visible ASCII, but not the "#" that starts
/// a fragment.
bool isPlainQueryByte(char c) {
  return c > ' ' && c < 0x7F && c != '#';
}

}  // namespace

std::optional<PlainURL> plainURL(std::string_view raw) {
  PlainURL url;
  size_t i = 0;
  while (i < raw.size() && isASCIILetter(raw[i])) ++i;
  // The scheme takes letters only, so a scheme such as "svn+ssh" goes to the general parse.
  if (i == 0 || raw.substr(i, 3) != "://") return std::nullopt;
  url.scheme = raw.substr(0, i);
  const size_t hostBegin = i + 3;
  i = hostBegin;
  while (i < raw.size() && isPlainHostByte(raw[i])) ++i;
  // An IPv6 literal ends the host before its first byte, and a user or escape leaves a byte that
  // fails below.
  if (i == hostBegin) return std::nullopt;
  url.host = raw.substr(hostBegin, i - hostBegin);
  if (i < raw.size() && raw[i] == ':') {
    const size_t portBegin = ++i;
    while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') ++i;
    url.port = raw.substr(portBegin, i - portBegin);
  }
  // Only '/', '?' or the end may follow the host and port.
  if (i < raw.size() && raw[i] != '/' && raw[i] != '?') return std::nullopt;
  const size_t pathBegin = i;
  while (i < raw.size() && isPlainPathByte(raw[i])) ++i;
  url.path = raw.substr(pathBegin, i - pathBegin);
  if (i == raw.size()) return url;
  // The path stops at its first other byte, which must start the query; a '%', '#' or space
  // returns nullopt.
  if (raw[i] != '?') return std::nullopt;
  url.hasQuery = true;
  url.query = raw.substr(i + 1);
  // The query is not decoded; '%', '+' and '&' pass, but no space, control byte, non-ASCII byte or
  // '#'.
  if (!std::all_of(url.query.begin(), url.query.end(), isPlainQueryByte)) return std::nullopt;
  return url;
}

std::pair<std::string, std::string> splitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort;
  std::string_view port;
  size_t colon = host.rfind(':');
  // Only a last ':' followed by digits splits, then the brackets go: "[::1]:80" gives "::1" and
  // "80"; "[::1]" gives "::1" and no port, as ":1]" is no port.
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (startsWith(host, "[") && endsWith(host, "]")) host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(port)};
}

}  // namespace tidewire
