// Loose JSON values: the one in-memory form for every record that crosses
// commands (profiles, candidates, decisions, API responses), the reader that
// decodes files into it and the two writers (indented and compact).
//
// Parsed numbers are always doubles; values built by the program may hold
// int64 integers too. Objects keep keys in ascending byte order unless made
// with Value::record(), which keeps insertion order (for fixed field lists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core/result.hpp"

namespace tidewire {

class Value;

/// What a JSON value is (Value::Kind).
enum class JSONKind : uint8_t { Null, Bool, Int, Double, String, Array, Object };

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
  friend bool operator<(const Key& a, const Key& b) { return textLess(*a.text_, *b.text_); }
  friend bool operator<(const Key& a, std::string_view b) { return textLess(*a.text_, b); }
  friend std::ostream& operator<<(std::ostream& out, const Key& key);

 private:
  /// a < b as std::string orders them (bytes unsigned). Keys mostly differ
  /// in their first byte, which then decides without a call to memcmp.
  static bool textLess(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a.front() != b.front()) {
      return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
    }
    return a < b;
  }

  const std::string* text_;
};

/// A JSON object: a key/value list kept either sorted by key (the default,
/// how maps are written) or in insertion order (records with fixed fields).
/// A repeated key replaces the earlier value in place.
///
/// The members live in one block, sized exactly for objects read from
/// documents, whose capacity heads the block; the object itself is 16 bytes
/// and lives inside the value that holds it.
class Object {
 public:
  using Member = std::pair<Key, Value>;
  using iterator = Member*;
  using const_iterator = const Member*;

  Object() noexcept = default;
  Object(const Object& other);
  Object(Object&& other) noexcept
      : ordered_(other.ordered_),
        size_(std::exchange(other.size_, 0)),
        members_(std::exchange(other.members_, nullptr)) {}
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  /// An object that keeps members in the order they are first set.
  static Object ordered();

  bool keepsInsertionOrder() const { return ordered_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// Makes room for n members in all, so adding up to n allocates nothing.
  void reserve(size_t n);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  /// The value under key, inserting null when absent.
  Value& operator[](std::string_view key);
  void set(Key key, Value value);
  bool erase(std::string_view key);

  // Defined after Value: they need the member type complete.
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  /// Takes members in document order; sorts them (unless they already are)
  /// and keeps the last of repeated keys.
  static Object fromUnsorted(std::vector<Member> members);
  /// fromUnsorted over a range whose members are moved out (and reordered).
  static Object fromUnsorted(Member* first, Member* last);

  friend bool operator==(const Object& a, const Object& b);

 private:
  /// Index of the first member whose key is not below key.
  size_t lowerBound(std::string_view key) const;
  /// Inserts a null member under key at position and returns its value.
  Value& insertAt(size_t position, Key key);
  size_t capacity() const;
  void destroy() noexcept;

  // A Value holds its object inside itself and reads its kind from the first
  // byte, which every object sets to JSONKind::Object and never changes.
  JSONKind holderKind_ = JSONKind::Object;
  bool ordered_ = false;
  uint32_t size_ = 0;
  Member* members_ = nullptr;
};

using Array = std::vector<Value>;

/// One JSON value: null, bool, int64, double, string, array or object.
///
/// A value takes 16 bytes: documents hold hundreds of thousands of them.
/// Texts of up to 14 bytes and objects live inside the value; longer texts
/// and arrays are owned through one pointer each. Copies are deep.
class Value {
 public:
  using Kind = JSONKind;

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept { setPlain(Kind::Bool, b); }
  Value(int i) noexcept : Value(static_cast<int64_t>(i), Kind::Int) {}
  Value(long i) noexcept : Value(static_cast<int64_t>(i), Kind::Int) {}
  Value(long long i) noexcept : Value(static_cast<int64_t>(i), Kind::Int) {}
  Value(unsigned i) noexcept : Value(static_cast<int64_t>(i), Kind::Int) {}
  Value(unsigned long i) noexcept : Value(static_cast<int64_t>(i), Kind::Int) {}
  Value(double d) noexcept { setPlain(Kind::Double, d); }
  Value(std::string_view s);
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(Array a);
  Value(Object o);
  /// A list of texts as a JSON array.
  Value(const std::vector<std::string>& texts);

  Value(const Value& other);
  Value(Value&& other) noexcept : s_(Storage::Unset{}) { takeFrom(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (ownsMemory()) {
        replaceWith(other);
      } else {
        takeFrom(other);
      }
    }
    return *this;
  }
  ~Value() { release(); }

  static Value emptyArray() { return Value(Array{}); }
  static Value emptyObject() { return Value(Object{}); }
  /// An object that keeps insertion order when written.
  static Value record() { return Value(Object::ordered()); }

  Kind kind() const { return s_.plain.kind; }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInt() const { return kind() == Kind::Int; }
  bool isDouble() const { return kind() == Kind::Double; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isObject() const { return kind() == Kind::Object; }

  // Typed access. REQUIRES: the value is of that kind (number(): Int or
  // Double); otherwise std::logic_error is thrown.
  bool boolean() const { return payloadOf<bool>(Kind::Bool); }
  int64_t integer() const { return payloadOf<int64_t>(Kind::Int); }
  double number() const {
    return isInt() ? static_cast<double>(payload<int64_t>()) : payloadOf<double>(Kind::Double);
  }
  std::string_view str() const {
    if (kind() != Kind::String) [[unlikely]]
      wrongKind(Kind::String);
    if (s_.plain.textSize != kLongText) return {s_.plain.bytes, s_.plain.textSize};
    const LongText* text = payload<LongText*>();
    return {text->data(), text->size};
  }
  const Array& array() const { return *payloadOf<Array*>(Kind::Array); }
  Array& array() { return *payloadOf<Array*>(Kind::Array); }
  const Object& object() const {
    if (kind() != Kind::Object) [[unlikely]]
      wrongKind(Kind::Object);
    return s_.object;
  }
  Object& object() { return const_cast<Object&>(std::as_const(*this).object()); }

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

  friend bool operator==(const Value& a, const Value& b);

  /// Shared null returned by lookups that find nothing.
  static const Value& null();

 private:
  /// A text too long to live inside the value: its size, then its bytes.
  struct LongText {
    uint32_t size;
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
    char* data() { return reinterpret_cast<char*>(this + 1); }
  };
  static constexpr size_t kInlineText = 14;
  /// The text size that marks a string held as a LongText.
  static constexpr uint8_t kLongText = 0xFF;
  /// Where in Plain::bytes a payload lies (8 bytes, aligned to 8 in the value).
  static constexpr size_t kPayloadAt = 6;

  /// Every kind but Object: the kind, the size of a text held in place
  /// (kLongText for a longer one), and fourteen bytes holding that text or,
  /// from kPayloadAt on, the payload: a bool, int64, double, LongText* or
  /// Array*, stored and loaded as bytes. Trivially copyable, so a value of
  /// these kinds is copied as plain bytes.
  struct Plain {
    Kind kind;
    uint8_t textSize;
    char bytes[kInlineText];
  };
  // An object lives inside the value. Both members are standard-layout and
  // begin with the kind, so the kind can be read whichever one is active.
  union Storage {
    /// Storage that holds nothing yet; the constructor fills it at once.
    struct Unset {};
    Plain plain;
    Object object;
    Storage() noexcept : plain{} {}
    explicit Storage(Unset) noexcept {}
    ~Storage() {}
  };
  static_assert(sizeof(Storage) == 16);
  static_assert(std::is_standard_layout_v<Object> && std::is_standard_layout_v<Plain>);
  static_assert(std::is_trivially_copyable_v<Plain>);
  static_assert(offsetof(Plain, bytes) + kPayloadAt == 8);

  Value(int64_t i, Kind kind) noexcept { setPlain(kind, i); }
  /// Makes this value one of the plain kinds with the payload p.
  template <typename T>
  void setPlain(Kind kind, T p, uint8_t textSize = 0) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
    s_.plain.kind = kind;
    s_.plain.textSize = textSize;
    std::memcpy(s_.plain.bytes + kPayloadAt, &p, sizeof p);
  }
  /// The payload stored as a T. REQUIRES: a plain kind that stored a T.
  template <typename T>
  T payload() const noexcept {
    T p;
    std::memcpy(&p, s_.plain.bytes + kPayloadAt, sizeof p);
    return p;
  }
  template <typename T>
  T payloadOf(Kind wanted) const {
    if (kind() != wanted) [[unlikely]]
      wrongKind(wanted);
    return payload<T>();
  }
  [[noreturn]] static void wrongKind(Kind wanted);
  friend class TextBlock;
  bool ownsMemory() const {
    return kind() == Kind::Array || kind() == Kind::Object ||
           (kind() == Kind::String && s_.plain.textSize == kLongText);
  }
  /// Moves other's content into this value, which owns nothing (or is not
  /// filled yet), and leaves other null. An object is moved as an object;
  /// everything else is copied as plain bytes.
  void takeFrom(Value& other) noexcept {
    if (other.kind() == Kind::Object) {
      new (&s_.object) Object(std::move(other.s_.object));
    } else {
      new (&s_.plain) Plain(other.s_.plain);
    }
    // Ends the moved-from object's life (it owns nothing any more) and makes
    // other null.
    other.s_.plain = Plain{};
  }
  /// Move assignment to a value that owns memory.
  void replaceWith(Value& other) noexcept;
  /// Holds s as this value's text. REQUIRES: this value is null.
  void setText(std::string_view s);
  void copyFrom(const Value& other);
  void release() noexcept {
    if (ownsMemory()) releaseMemory();
  }
  void releaseMemory() noexcept;

  Storage s_;
};

/// A long text gathered piece by piece straight into the block a Value keeps
/// it in: a string that a reader meets in many pieces (one field of a large
/// document) is then held once, not gathered aside and copied. The block
/// grows in place where the allocator can.
class TextBlock {
 public:
  TextBlock() = default;
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;
  ~TextBlock();

  void append(std::string_view piece);
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  /// The text as a value; the block is left empty.
  Value take();

 private:
  Value::LongText* block_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

inline Object::iterator Object::begin() {
  return members_;
}
inline Object::iterator Object::end() {
  return members_ + size_;
}
inline Object::const_iterator Object::begin() const {
  return members_;
}
inline Object::const_iterator Object::end() const {
  return members_ + size_;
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

/// Writes one indented document to a stream in pieces, byte for byte as
/// writeJSON writes the same document built whole: for a document too large
/// to hold as one Value, whose elements are made (and let go) one at a time.
/// The caller gives an object's members in the order a Value would hold
/// them (ascending keys for a map).
class JSONStreamWriter {
 public:
  explicit JSONStreamWriter(std::ostream& out);
  ~JSONStreamWriter();
  JSONStreamWriter(const JSONStreamWriter&) = delete;
  JSONStreamWriter& operator=(const JSONStreamWriter&) = delete;

  void beginObject();
  void beginArray();
  /// Ends the innermost open object or array.
  void end();
  /// A member's key in the open object; its value (or container) comes next.
  void key(std::string_view key);
  /// A whole value: an array element, a member's value, or the document.
  void value(const Value& v);
  /// Ends the document with its newline and hands the rest to the stream.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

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
/// The text as a value, or null when it is empty.
Value textOrNull(std::string text);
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
