// Loose JSON values: the one in-memory form for every record that crosses
// commands (profiles, candidates, decisions, API responses), the reader that
// decodes files into it and the two writers (indented and compact).
//
// Parsed numbers are always doubles; values built by the program may hold
// int64 integers too. Objects keep keys in ascending byte order unless made
// with Value::record(), which keeps insertion order (for fixed field lists).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace tidewire {

class Value;

/// An object key: a pointer to the one shared copy of its text. Documents
/// repeat the same few keys thousands of times; each text is stored once and
/// kept for the life of the program (keys are bounded by the input read), so
/// a key costs a pointer and compares equal by address.
class Key {
 public:
  Key() : Key(std::string_view()) {}
  Key(std::string_view text);
  Key(const std::string& text) : Key(std::string_view(text)) {}
  Key(const char* text) : Key(std::string_view(text)) {}

  const std::string& str() const { return *text_; }
  operator const std::string&() const { return *text_; }
  operator std::string_view() const { return *text_; }
  size_t size() const { return text_->size(); }
  bool empty() const { return text_->empty(); }
  const char* data() const { return text_->data(); }

  friend bool operator==(const Key& a, const Key& b) { return a.text_ == b.text_; }
  friend bool operator==(const Key& a, std::string_view b) { return *a.text_ == b; }
  friend bool operator==(const Key& a, const char* b) { return *a.text_ == b; }
  friend bool operator==(const Key& a, const std::string& b) { return *a.text_ == b; }
  friend bool operator<(const Key& a, const Key& b) { return *a.text_ < *b.text_; }
  friend bool operator<(const Key& a, std::string_view b) { return *a.text_ < b; }
  friend std::ostream& operator<<(std::ostream& out, const Key& key);

 private:
  const std::string* text_;
};

/// A JSON object: a key/value list kept either sorted by key (the default,
/// how maps are written) or in insertion order (records with fixed fields).
/// A repeated key replaces the earlier value in place.
class Object {
 public:
  using Member = std::pair<Key, Value>;
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;
  /// An object that keeps members in the order they are first set.
  static Object ordered();

  bool keepsInsertionOrder() const { return ordered_; }
  // Defined after Value: they need the member type complete.
  size_t size() const;
  bool empty() const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  /// The value under key, inserting null when absent.
  Value& operator[](std::string_view key);
  void set(Key key, Value value);
  bool erase(std::string_view key);

  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }

  /// Takes members in document order; sorts them (unless they already are)
  /// and keeps the last of repeated keys. Used by the reader.
  static Object fromUnsorted(std::vector<Member> members);

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member>::iterator lowerBound(std::string_view key);
  std::vector<Member> members_;
  bool ordered_ = false;
};

using Array = std::vector<Value>;

/// One JSON value: null, bool, int64, double, string, array or object.
class Value {
 public:
  enum class Kind { Null, Bool, Int, Double, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(long i) : v_(static_cast<int64_t>(i)) {}
  Value(long long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  /// A list of texts as a JSON array.
  Value(const std::vector<std::string>& texts);

  static Value emptyArray() { return Value(Array{}); }
  static Value emptyObject() { return Value(Object{}); }
  /// An object that keeps insertion order when written.
  static Value record() { return Value(Object::ordered()); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInt() const { return kind() == Kind::Int; }
  bool isDouble() const { return kind() == Kind::Double; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isObject() const { return kind() == Kind::Object; }

  // Typed access. REQUIRES: the value is of that kind (number(): Int or Double).
  bool boolean() const { return std::get<bool>(v_); }
  int64_t integer() const { return std::get<int64_t>(v_); }
  double number() const { return isInt() ? static_cast<double>(integer()) : std::get<double>(v_); }
  const std::string& str() const { return std::get<std::string>(v_); }
  std::string& str() { return std::get<std::string>(v_); }
  const Array& array() const { return std::get<Array>(v_); }
  Array& array() { return std::get<Array>(v_); }
  const Object& object() const { return std::get<Object>(v_); }
  Object& object() { return std::get<Object>(v_); }

  /// Member lookup that never fails: null when this is not an object or the
  /// key is absent.
  const Value& get(std::string_view key) const;
  /// Pointer to the member, or nullptr when not an object or absent.
  const Value* find(std::string_view key) const;
  /// Member access for building: turns a null value into an object first.
  /// REQUIRES: the value is null or an object.
  Value& operator[](std::string_view key);
  /// Appends to an array, turning a null value into an array first.
  void push_back(Value v);

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

  /// Shared null returned by lookups that find nothing.
  static const Value& null();

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Array, Object> v_;
};

inline size_t Object::size() const {
  return members_.size();
}
inline bool Object::empty() const {
  return members_.empty();
}

// ---- Reading -------------------------------------------------------------

/// Decodes one JSON document. Every number becomes a double (integers beyond
/// 64 bits included; beyond the range of a double is an error). Invalid UTF-8
/// and escapes of unpaired surrogates decode as U+FFFD; nesting deeper than
/// 1024 levels and syntax errors are errors, which read "invalid JSON at line
/// L, column C: <what>" (the column counted in bytes).
Result<Value> parseJSON(std::string_view text);

/// Reads the file at path (leading "~/" expanded) and decodes it as it is
/// read; syntax errors start with the path.
Result<Value> readJSONAny(const std::string& path, size_t maxBytes);
/// readJSONAny bounded by maxInputBytes().
Result<Value> readJSONAny(const std::string& path);

/// readJSONAny, then requires an object: "%s must contain a JSON object".
Result<Value> readJSONMap(const std::string& path, size_t maxBytes);
Result<Value> readJSONMap(const std::string& path);

// ---- Writing -------------------------------------------------------------

/// Indented JSON (two spaces) followed by one newline.
std::string toJSON(const Value& v);
/// JSON without any white space, followed by one newline.
std::string toJSONCompact(const Value& v);
/// The compact form without the final newline (as stored in the database).
std::string toJSONCompactText(const Value& v);
/// Writes toJSON(v) to the stream in pieces as it is produced.
void writeJSON(std::ostream& out, const Value& v);
void writeJSONCompact(std::ostream& out, const Value& v);
/// Hands toJSON(v) to sink in pieces as it is produced; stops handing on
/// once sink returns false.
void writeJSONPieces(const Value& v, const std::function<bool(std::string_view)>& sink);

/// A double in the JSON writers' number form (exponent outside [1e-6, 1e21)).
std::string formatJSONNumber(double d);
/// A double in the text form of stringValue (exponent below -4 or from 6 up).
std::string formatTextNumber(double d);

// ---- Coercions (never fail) ----------------------------------------------

struct NumberResult {
  double value = 0;
  bool ok = false;
};

/// Null gives ""; other values rendered as text and trimmed.
std::string stringValue(const Value& v);
/// A number, an integer, or a text parsed whole as a float; NaN and the
/// infinities (texts such as "NaN" or "inf") are not ok.
NumberResult numberValue(const Value& v);
/// Booleans as themselves; "1"/"true"/"yes" (any case) true, other non-empty
/// text false, empty text and other kinds give def.
bool truthy(const Value& v, bool def);
std::vector<std::string> stringListValue(const Value& v);
std::vector<std::string> toStringSlice(const Value& v);
/// The object elements of a list, in order.
std::vector<Value> mapSlice(const Value& v);
/// The object elements of a list, in order, by reference (no copies).
using ObjectRefs = std::vector<std::reference_wrapper<const Value>>;
ObjectRefs objectsIn(const Value& list);
/// The object elements of the list under key in document, in order, moved
/// out of it (nothing when document is not an object or holds no list there).
std::vector<Value> takeObjects(Value& document, std::string_view key);
/// The object elements of a list, in order, moved out of it.
std::vector<Value> takeObjects(Value&& list);
/// A list as it is; anything else an empty list.
Value valueOrEmptyArray(const Value& v);
/// The first key whose value (as valueOrEmptyArray) is non-empty.
Value firstArray(const Value& obj, std::initializer_list<std::string_view> keys);
/// The first key whose value is present, not null and has a non-empty stringValue.
Value firstAny(const Value& obj, std::initializer_list<std::string_view> keys);

}  // namespace tidewire

/// Keys format as their text.
template <>
struct fmt::formatter<tidewire::Key> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const tidewire::Key& key, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(key.str(), ctx);
  }
};
