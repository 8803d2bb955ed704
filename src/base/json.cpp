/*
 * Holds the loose JSON value model: interned key texts, objects stored as a key/value vector, the
 * variant value, and coercions that read any value leniently. Every Key built from equal text
 * holds the same pointer, taken from one process-wide set guarded by a mutex. Objects keep members
 * sorted by key for binary search, unless made ordered, in which case lookup is a linear scan in
 * insertion order. The reader hands members to fromUnsorted. The coercions map each value kind to
 * text, numbers, booleans or lists, and return defaults or empty results rather than errors.
 */
#include "base/json.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <unordered_set>

#include "base/util.hpp"

namespace tidewire {

// ---- Key -------------------------------------------------------------------

namespace {

// Transparent hash: together with std::equal_to<> on the set, it lets find take a string_view
// directly, so a lookup builds no std::string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

/// The shared copies of every key text met so far. Never destroyed: keys in
/// static values may outlive any destructor order.
class KeyTexts {
 public:
  // Returns the address of the stored copy equal to text and adds that copy the first time the
  // text is seen. The lock lets threads intern into the one shared set.
  const std::string* intern(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = texts_.find(text);
    if (found == texts_.end()) found = texts_.emplace(text).first;
    return &*found;  // elements of an unordered set never move
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> texts_;
};

KeyTexts& keyTexts() {
  // The local static is initialized once even when threads race to the first call. The set is
  // allocated on the heap and never deleted.
  static KeyTexts* texts = new KeyTexts();
  return *texts;
}

}  // namespace

// A Key stores only the interned pointer, so keys built from equal texts hold the same address.
Key::Key(std::string_view text) : text_(keyTexts().intern(text)) {}

std::ostream& operator<<(std::ostream& out, const Key& key) {
  return out << key.str();
}

// ---- Object ----------------------------------------------------------------

Object Object::ordered() {
  Object o;
  o.ordered_ = true;
  return o;
}

// Binary search that assumes members_ is sorted by key, so it is meaningful only for objects that
// are not ordered. It returns the first member whose key is not less than key, which is also where
// a new key belongs.
std::vector<Object::Member>::iterator Object::lowerBound(std::string_view key) {
  return std::lower_bound(members_.begin(), members_.end(), key,
                          [](const Member& m, std::string_view k) { return m.first < k; });
}

const Value* Object::find(std::string_view key) const {
  // The const overload reuses the mutable search, which changes nothing.
  return const_cast<Object*>(this)->find(key);
}

Value* Object::find(std::string_view key) {
  // Insertion-ordered members are not sorted, so binary search cannot be used.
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
  // Objects read from documents are sized exactly; adding a few members to
  // each of thousands of them must not double them all.
  if (members_.size() == members_.capacity()) {
    // Grows by a quarter plus one instead of doubling: a full object of 8 members gets room for
    // 11, and an empty one gets room for 1.
    members_.reserve(members_.size() + members_.size() / 4 + 1);
  }
  if (ordered_) return members_.emplace_back(Key(key), Value()).second;
  // lowerBound is computed after reserve because reserving may move the vector and invalidate
  // earlier iterators. Inserting there keeps the vector sorted for find.
  return members_.emplace(lowerBound(key), Key(key), Value())->second;
}

void Object::set(Key key, Value value) {
  (*this)[key.str()] = std::move(value);
}

bool Object::erase(std::string_view key) {
  // A linear search works for both orders, and removing an element leaves a sorted vector sorted.
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](const Member& m) { return m.first == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

Object Object::fromUnsorted(std::vector<Member> members) {
  Object o;
  auto strictlyAscending = [](const Member& a, const Member& b) { return !(a.first < b.first); };
  // adjacent_find with this predicate stops at the first pair that is out of order or equal.
  // Finding none means the keys are strictly ascending, so they are sorted and hold no repeats.
  if (std::adjacent_find(members.begin(), members.end(), strictlyAscending) == members.end()) {
    o.members_ = std::move(members);  // what the writers produce: nothing to sort
    return o;
  }
  // A stable sort keeps repeated keys in document order, so the last of each run of equal keys is
  // the one read last.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  // Of repeated keys the last one in document order wins.
  o.members_.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    // Example: keys b, a, b sort to a, b(first), b(second). The first b is skipped because its
    // neighbour has the same key, which leaves a and the second b.
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    o.members_.push_back(std::move(members[i]));
  }
  return o;
}

bool operator==(const Object& a, const Object& b) {
  // Compares members in stored order: keys by shared-text address and values by Value equality.
  // The ordered flag is not compared.
  return a.members_ == b.members_;
}

// ---- Value -----------------------------------------------------------------

Value::Value(const std::vector<std::string>& texts) : v_(Array(texts.begin(), texts.end())) {}

const Value& Value::null() {
  // Built on first use and never modified, so lookups can return references to it.
  static const Value kNull;
  return kNull;
}

const Value* Value::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  return object().find(key);
}

const Value& Value::get(std::string_view key) const {
  const Value* found = find(key);
  // A missing key or a non-object yields the shared null instead of a null pointer.
  return found ? *found : null();
}

Value& Value::operator[](std::string_view key) {
  // A null value first becomes an empty sorted object. Any other kind that is not an object
  // reaches std::get in object(), which throws std::bad_variant_access.
  if (isNull()) v_ = Object{};
  return object()[key];
}

void Value::push_back(Value v) {
  // A null value first becomes an empty array. Other kinds that are not arrays make std::get
  // throw.
  if (isNull()) v_ = Array{};
  array().push_back(std::move(v));
}

// ---- Coercions -------------------------------------------------------------

namespace {

/// The debugging text form of any value (before trimming).
void renderText(std::string& out, const Value& v) {
  // Example: the array [1, "x", null] renders as "[1 x <nil>]" and {"a": true} as "map[a:true]".
  // Nested values recurse, and object members appear in stored order.
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "<nil>";
      break;
    case Value::Kind::Bool:
      out += v.boolean() ? "true" : "false";
      break;
    case Value::Kind::Int:
      // Integers go through to_string, so large int64 values print exactly rather than as doubles.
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
  // Leading space is rejected here because strtod would skip it. Trailing space is caught by the
  // end check below.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return {};
  // The lowercased copy serves only the hex test, so "0X" and "P" match too. strtod still parses
  // the original text.
  std::string lower = asciiLower(text);
  size_t sign = (lower[0] == '+' || lower[0] == '-') ? 1 : 0;
  std::string_view body(lower.c_str() + sign);
  // Example: "0x1A" is rejected, while "0x1p3" is accepted as 8.
  if (body.substr(0, 2) == "0x" && body.find('p') == std::string_view::npos) return {};
  // strtod sets errno only on range errors, so errno is cleared first to tell a fresh overflow
  // from an old value.
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // Anything left unparsed rejects the text. This includes trailing space and a lone sign, where
  // strtod consumes nothing.
  if (end != text.c_str() + text.size()) return {};
  // Overflow such as "1e999" yields ERANGE with an infinity and is rejected. Underflow such as
  // "1e-999" may set ERANGE but yields a finite value, which is kept.
  if (errno == ERANGE && std::isinf(value)) return {};
  return {value, true};
}

}  // namespace

std::string stringValue(const Value& v) {
  if (v.isNull()) return "";
  // Strings are only trimmed. Other kinds are rendered and then trimmed, so true gives "true" and
  // 3 gives "3".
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
      // An Int is converted to double through number(), so integers beyond 2^53 can lose
      // precision.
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
  // Example: "Yes" and " 1 " are true, "no" and "2" are false, and "   " gives def. An Int 1 also
  // gives def, because only bools and strings are read.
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
  // A string is split on comma, semicolon and newline, so "a, b;;c\n" gives ["a","b","c"]. Array
  // items that are objects contribute their member values, and other items contribute their
  // stringValue. Empty texts are always dropped.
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
      // Bools, numbers and objects become one item, for example 3 gives ["3"] and an object gives
      // its "map[...]" text.
      add(v);
  }
  return out;
}

std::vector<std::string> toStringSlice(const Value& v) {
  std::vector<std::string> out;
  // A string is kept whole and untrimmed unless it is blank; unlike stringListValue, nothing
  // splits it. Array items give their trimmed, non-empty stringValue. Other kinds give nothing.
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
    // Each object is copied. objectsIn below returns references instead, which stay usable only
    // while the list is alive and its array unchanged.
    if (item.isObject()) out.push_back(item);
  }
  return out;
}

ObjectRefs objectsIn(const Value& list) {
  ObjectRefs out;
  if (!list.isArray()) return out;
  for (const Value& item : list.array()) {
    if (item.isObject()) out.push_back(std::cref(item));
  }
  return out;
}

std::vector<Value> takeObjects(Value& document, std::string_view key) {
  Value* list = document.isObject() ? document.object().find(key) : nullptr;
  // std::move only casts here. The list stays under key in document and is left as an empty array
  // by the overload below.
  return list ? takeObjects(std::move(*list)) : std::vector<Value>();
}

std::vector<Value> takeObjects(Value&& list) {
  std::vector<Value> out;
  if (!list.isArray()) return out;
  for (Value& item : list.array()) {
    if (item.isObject()) out.push_back(std::move(item));
  }
  // Clearing drops both the moved-from objects and any items that are not objects, so the list
  // ends as an empty array.
  list.array().clear();
  return out;
}

Value valueOrEmptyArray(const Value& v) {
  return v.isArray() ? v : Value::emptyArray();
}

Value firstArray(const Value& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Value& candidate = obj.get(key);
    // An empty array is skipped like a missing key or a value that is not an array.
    if (candidate.isArray() && !candidate.array().empty()) return candidate;
  }
  return Value::emptyArray();
}

Value firstAny(const Value& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Value* candidate = obj.find(key);
    // Example: "  " is skipped because it trims to empty. 0 is kept as "0", false is kept, and an
    // empty array is kept because it renders as "[]".
    if (candidate && !candidate->isNull() && !stringValue(*candidate).empty()) return *candidate;
  }
  return Value();
}

}  // namespace tidewire
