#include "base/json.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include <simdjson.h>

#include "base/files.hpp"
#include "base/json_repair.hpp"
#include "base/paths.hpp"
#include "base/util.hpp"

namespace tidewire {

// ---- Object ----------------------------------------------------------------

Object Object::ordered() {
  Object o;
  o.ordered_ = true;
  return o;
}

std::vector<Object::Member>::iterator Object::lowerBound(std::string_view key) {
  return std::lower_bound(members_.begin(), members_.end(), key,
                          [](const Member& m, std::string_view k) { return m.first < k; });
}

const Value* Object::find(std::string_view key) const {
  return const_cast<Object*>(this)->find(key);
}

Value* Object::find(std::string_view key) {
  if (ordered_) {
    for (auto& member : members_) {
      if (member.first == key) return &member.second;
    }
    return nullptr;
  }
  auto it = lowerBound(key);
  if (it != members_.end() && it->first == key) return &it->second;
  return nullptr;
}

Value& Object::operator[](std::string_view key) {
  if (Value* found = find(key)) return *found;
  if (ordered_) return members_.emplace_back(std::string(key), Value()).second;
  return members_.emplace(lowerBound(key), std::string(key), Value())->second;
}

void Object::set(std::string key, Value value) {
  (*this)[key] = std::move(value);
}

bool Object::erase(std::string_view key) {
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](const Member& m) { return m.first == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

Object Object::fromUnsorted(std::vector<Member> members) {
  Object o;
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  // Of repeated keys the last one in document order wins.
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    o.members_.push_back(std::move(members[i]));
  }
  return o;
}

bool operator==(const Object& a, const Object& b) {
  return a.members_ == b.members_;
}

// ---- Value -----------------------------------------------------------------

Value::Value(const std::vector<std::string>& texts) : v_(Array(texts.begin(), texts.end())) {}

const Value& Value::null() {
  static const Value kNull;
  return kNull;
}

const Value* Value::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  return object().find(key);
}

const Value& Value::get(std::string_view key) const {
  const Value* found = find(key);
  return found ? *found : null();
}

Value& Value::operator[](std::string_view key) {
  if (isNull()) v_ = Object{};
  return object()[key];
}

void Value::push_back(Value v) {
  if (isNull()) v_ = Array{};
  array().push_back(std::move(v));
}

// ---- Reading ---------------------------------------------------------------

namespace {

/// Converts a parsed document into Values in one pass.
class Converter {
 public:
  Value convert(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    switch (element.type()) {
      case element_type::NULL_VALUE:
        return Value();
      case element_type::BOOL:
        return Value(bool(element.get_bool().value_unsafe()));
      case element_type::INT64: {
        int64_t integer = element.get_int64().value_unsafe();
        sawIntegerZero_ |= integer == 0;
        return Value(double(integer));
      }
      case element_type::UINT64:
        return Value(double(element.get_uint64().value_unsafe()));
      case element_type::DOUBLE:
        return Value(element.get_double().value_unsafe());
      case element_type::STRING:
        return Value(std::string(element.get_string().value_unsafe()));
      case element_type::ARRAY:
        return convertArray(element.get_array().value_unsafe());
      case element_type::OBJECT:
        return convertObject(element.get_object().value_unsafe());
    }
    return Value();
  }

  /// Whether an integer 0 was met: the parser reads "-0" as that.
  bool sawIntegerZero() const { return sawIntegerZero_; }

 private:
  Value convertArray(simdjson::dom::array array) {
    Array items;
    items.reserve(array.size());
    for (simdjson::dom::element child : array) items.push_back(convert(child));
    return Value(std::move(items));
  }

  Value convertObject(simdjson::dom::object object) {
    std::vector<Object::Member> members;
    for (simdjson::dom::key_value_pair field : object) {
      members.emplace_back(std::string(field.key), convert(field.value));
    }
    return Value(Object::fromUnsorted(std::move(members)));
  }

  bool sawIntegerZero_ = false;
};

std::string describeParseError(simdjson::error_code code) {
  switch (code) {
    case simdjson::DEPTH_ERROR:
      return "JSON nesting is too deep (more than 1024 levels)";
    case simdjson::EMPTY:
      return "unexpected end of JSON input";
    case simdjson::NUMBER_ERROR:
      return "invalid JSON: number out of range or malformed";
    default:
      return std::string("invalid JSON: ") + simdjson::error_message(code);
  }
}

struct Attempt {
  simdjson::error_code error = simdjson::SUCCESS;
  Value value;
  bool sawIntegerZero = false;
};

/// Parses text whose buffer has at least SIMDJSON_PADDING spare bytes after it.
Attempt parsePadded(simdjson::dom::parser& parser, const std::string& text) {
  simdjson::dom::element root;
  Attempt attempt;
  attempt.error = parser.parse(text.data(), text.size(), false).get(root);
  if (attempt.error) return attempt;
  Converter converter;
  attempt.value = converter.convert(root);
  attempt.sawIntegerZero = converter.sawIntegerZero();
  return attempt;
}

void padForParser(std::string& text) {
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
}

/// Whether the parser's answer may differ from the document's meaning in a
/// way rewriteForReader mends: numbers it cannot hold in 64 bits, unpaired
/// surrogate escapes, or "-0" read as 0.
bool worthRewriting(const Attempt& attempt, const std::string& text) {
  if (attempt.error == simdjson::NUMBER_ERROR || attempt.error == simdjson::STRING_ERROR) {
    return true;
  }
  return !attempt.error && attempt.sawIntegerZero && mayHoldIntegerNegativeZero(text);
}

Result<Value> parseOwned(std::string text) {
  if (!simdjson::validate_utf8(text.data(), text.size())) text = repairUTF8(text);
  padForParser(text);
  simdjson::dom::parser parser;
  Attempt attempt = parsePadded(parser, text);
  if (worthRewriting(attempt, text)) {
    if (auto rewritten = rewriteForReader(text)) {
      padForParser(*rewritten);
      attempt = parsePadded(parser, *rewritten);
    }
  }
  if (attempt.error) return fail(Error{describeParseError(attempt.error)});
  return std::move(attempt.value);
}

}  // namespace

Result<Value> parseJSON(std::string_view text) {
  return parseOwned(std::string(text));
}

Result<Value> readJSONAny(const std::string& path) {
  return readJSONAny(path, maxInputBytes());
}

Result<Value> readJSONAny(const std::string& path, size_t maxBytes) {
  auto content = readFile(expandPath(path), maxBytes);
  if (!content) return fail(content.error());
  auto parsed = parseOwned(std::move(*content));
  if (!parsed) return fail("{}: {}", path, parsed.error().message);
  return parsed;
}

Result<Value> readJSONMap(const std::string& path) {
  return readJSONMap(path, maxInputBytes());
}

Result<Value> readJSONMap(const std::string& path, size_t maxBytes) {
  auto value = readJSONAny(path, maxBytes);
  if (!value) return value;
  if (!value->isObject()) return fail("{} must contain a JSON object", path);
  return value;
}

// ---- Numbers ---------------------------------------------------------------

namespace {

/// The shortest round-trip digits of a finite non-zero double and its
/// decimal exponent: value = 0.d1d2d3... x 10^(point).
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros
  int exponent = 0;    // value = d1.d2d3... x 10^exponent
};

Decimal shortestDecimal(double d) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  Decimal out;
  if (!text.empty() && text[0] == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  out.exponent);
  return out;
}

std::string exponentForm(const Decimal& dec, int minExponentDigits) {
  std::string out = dec.negative ? "-" : "";
  out += dec.digits[0];
  if (dec.digits.size() > 1) {
    out += '.';
    out.append(dec.digits, 1);
  }
  out += 'e';
  out += dec.exponent < 0 ? '-' : '+';
  std::string exp = std::to_string(std::abs(dec.exponent));
  if (static_cast<int>(exp.size()) < minExponentDigits)
    exp.insert(0, minExponentDigits - exp.size(), '0');
  return out + exp;
}

std::string plainForm(const Decimal& dec) {
  std::string out = dec.negative ? "-" : "";
  int point = dec.exponent + 1;  // digits before the decimal point
  int n = static_cast<int>(dec.digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += dec.digits;
  } else if (point >= n) {
    out += dec.digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(dec.digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(dec.digits, static_cast<size_t>(point));
  }
  return out;
}

std::string zeroForm(double d) {
  return std::signbit(d) ? "-0" : "0";
}

}  // namespace

std::string formatJSONNumber(double d) {
  if (d == 0) return zeroForm(d);
  if (!std::isfinite(d)) return "null";
  Decimal dec = shortestDecimal(d);
  double magnitude = std::fabs(d);
  if (magnitude < 1e-6 || magnitude >= 1e21) return exponentForm(dec, 1);
  return plainForm(dec);
}

std::string formatTextNumber(double d) {
  if (d == 0) return zeroForm(d);
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  Decimal dec = shortestDecimal(d);
  if (dec.exponent < -4 || dec.exponent >= 6) return exponentForm(dec, 2);
  return plainForm(dec);
}

// ---- Writing ---------------------------------------------------------------

namespace {

constexpr char kHex[] = "0123456789abcdef";

/// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t validSequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  if (n == 2 && c < 0xC2) return 0;  // overlong
  if (n == 3) {
    unsigned cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  }
  if (n == 4) {
    unsigned cp = ((c & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                  (byte(i + 3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
  }
  return n;
}

void appendEscaped(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = validSequenceLength(s, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(s, i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}

  void write(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::Null:
        out_ += "null";
        break;
      case Value::Kind::Bool:
        out_ += v.boolean() ? "true" : "false";
        break;
      case Value::Kind::Int:
        out_ += std::to_string(v.integer());
        break;
      case Value::Kind::Double:
        out_ += formatJSONNumber(v.number());
        break;
      case Value::Kind::String:
        appendEscaped(out_, v.str());
        break;
      case Value::Kind::Array:
        writeArray(v.array(), depth);
        break;
      case Value::Kind::Object:
        writeObject(v.object(), depth);
        break;
    }
  }

  std::string take() { return std::move(out_); }

 private:
  void newline(int depth) {
    if (!indent_) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  void writeArray(const Array& items, int depth) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ += ',';
      newline(depth + 1);
      write(items[i], depth + 1);
    }
    newline(depth);
    out_ += ']';
  }

  void writeObject(const Object& object, int depth) {
    if (object.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, value] : object) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      appendEscaped(out_, key);
      out_ += indent_ ? ": " : ":";
      write(value, depth + 1);
    }
    newline(depth);
    out_ += '}';
  }

  bool indent_;
  std::string out_;
};

}  // namespace

std::string toJSON(const Value& v) {
  Writer writer(true);
  writer.write(v, 0);
  return writer.take() + "\n";
}

std::string toJSONCompact(const Value& v) {
  return toJSONCompactText(v) + "\n";
}

std::string toJSONCompactText(const Value& v) {
  Writer writer(false);
  writer.write(v, 0);
  return writer.take();
}

void writeJSON(std::ostream& out, const Value& v) {
  std::string text = toJSON(v);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void writeJSONCompact(std::ostream& out, const Value& v) {
  std::string text = toJSONCompact(v);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// ---- Coercions -------------------------------------------------------------

namespace {

/// The debugging text form of any value (before trimming).
void renderText(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "<nil>";
      break;
    case Value::Kind::Bool:
      out += v.boolean() ? "true" : "false";
      break;
    case Value::Kind::Int:
      out += std::to_string(v.integer());
      break;
    case Value::Kind::Double:
      out += formatTextNumber(v.number());
      break;
    case Value::Kind::String:
      out += v.str();
      break;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : v.array()) {
        if (!first) out += ' ';
        first = false;
        renderText(out, item);
      }
      out += ']';
      break;
    }
    case Value::Kind::Object: {
      out += "map[";
      bool first = true;
      for (const auto& [key, item] : v.object()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        renderText(out, item);
      }
      out += ']';
      break;
    }
  }
}

bool isBlank(std::string_view s) {
  return trim(s).empty();
}

/// Parses a whole text as a float with the rules of a strict decimal parser:
/// no surrounding space, hex only with a binary exponent, overflow rejected.
NumberResult parseFloatText(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return {};
  std::string lower = asciiLower(text);
  size_t sign = (lower[0] == '+' || lower[0] == '-') ? 1 : 0;
  std::string_view body(lower.c_str() + sign);
  if (body.substr(0, 2) == "0x" && body.find('p') == std::string_view::npos) return {};
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return {};
  if (errno == ERANGE && std::isinf(value)) return {};
  return {value, true};
}

}  // namespace

std::string stringValue(const Value& v) {
  if (v.isNull()) return "";
  if (v.isString()) return trim(v.str());
  std::string out;
  renderText(out, v);
  return trim(out);
}

NumberResult numberValue(const Value& v) {
  NumberResult result;
  switch (v.kind()) {
    case Value::Kind::Int:
    case Value::Kind::Double:
      result = {v.number(), true};
      break;
    case Value::Kind::String:
      result = parseFloatText(v.str());
      break;
    default:
      break;
  }
  // NaN and the infinities would poison every computation they reach.
  if (!std::isfinite(result.value)) return {};
  return result;
}

bool truthy(const Value& v, bool def) {
  if (v.isBool()) return v.boolean();
  if (!v.isString()) return def;
  std::string text = trim(v.str());
  if (text.empty()) return def;
  return text == "1" || equalFoldASCII(text, "true") || equalFoldASCII(text, "yes");
}

std::vector<std::string> stringListValue(const Value& v) {
  std::vector<std::string> out;
  auto add = [&](const Value& item) {
    std::string text = stringValue(item);
    if (!text.empty()) out.push_back(std::move(text));
  };
  switch (v.kind()) {
    case Value::Kind::Null:
      break;
    case Value::Kind::Array:
      for (const Value& item : v.array()) {
        if (item.isObject()) {
          for (const auto& [key, member] : item.object()) add(member);
        } else {
          add(item);
        }
      }
      break;
    case Value::Kind::String: {
      std::string piece;
      auto flush = [&] {
        std::string text = trim(piece);
        if (!text.empty()) out.push_back(std::move(text));
        piece.clear();
      };
      for (char c : v.str()) {
        if (c == ',' || c == ';' || c == '\n') {
          flush();
        } else {
          piece += c;
        }
      }
      flush();
      break;
    }
    default:
      add(v);
  }
  return out;
}

std::vector<std::string> toStringSlice(const Value& v) {
  std::vector<std::string> out;
  if (v.isString()) {
    if (!isBlank(v.str())) out.push_back(v.str());
  } else if (v.isArray()) {
    for (const Value& item : v.array()) {
      std::string text = stringValue(item);
      if (!text.empty()) out.push_back(std::move(text));
    }
  }
  return out;
}

std::vector<Value> mapSlice(const Value& v) {
  std::vector<Value> out;
  if (!v.isArray()) return out;
  for (const Value& item : v.array()) {
    if (item.isObject()) out.push_back(item);
  }
  return out;
}

Value valueOrEmptyArray(const Value& v) {
  return v.isArray() ? v : Value::emptyArray();
}

Value firstArray(const Value& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Value& candidate = obj.get(key);
    if (candidate.isArray() && !candidate.array().empty()) return candidate;
  }
  return Value::emptyArray();
}

Value firstAny(const Value& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Value* candidate = obj.find(key);
    if (candidate && !candidate->isNull() && !stringValue(*candidate).empty()) return *candidate;
  }
  return Value();
}

}  // namespace tidewire
