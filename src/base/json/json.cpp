/*
 * Implements the compact JSON value: interned keys with a per-thread cache, objects held in a
 * manually managed member block, and values that keep short texts inline while longer texts,
 * arrays and objects live in owned storage. Keys are interned once process-wide behind a mutex and
 * found again through a thread-local table without taking the lock. An object points to a block
 * whose header records its capacity, and keeps members sorted by key unless it is ordered.
 * TextBlock gathers text pieces and hands a long result to a Value without copying it. The
 * coercions at the end read values leniently.
 */
#include "base/json/json.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <unordered_set>

#include "base/text/strings.hpp"

namespace tidewire {

// ---- Key -------------------------------------------------------------------

namespace {

struct TextHash {
  using is_transparent = void;
  // Transparent hash, so the set's find accepts a string_view without building a std::string.
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

/// The shared copies of every key text met so far. Never destroyed: keys in
/// static values may outlive any destructor order.
class KeyTexts {
 public:
  // Returns the stable address of the stored copy equal to text, adding the copy on first sight
  // while holding the lock.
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
  // Allocated once on first call and never freed, so cached pointers to its texts stay valid.
  static KeyTexts* texts = new KeyTexts();
  return *texts;
}

/// A cheap hash of a key text, enough to pick a slot in the recent-key
/// cache: its length and its first, middle and last bytes.
size_t recentSlot(std::string_view text, size_t slots) {
  // Different texts can land in the same slot. The Key constructor compares the full text, so a
  // collision costs only a locked lookup.
  size_t hash = text.size();
  if (!text.empty()) {
    for (char c : {text.front(), text[text.size() / 2], text.back()})
      hash = hash * 31 + static_cast<unsigned char>(c);
  }
  return hash % slots;
}

}  // namespace

// Documents repeat the same few dozen keys over and over, so each thread
// remembers the keys it met last and finds them again without the lock.
Key::Key(std::string_view text) {
  // 256 pointer slots per thread, starting empty. They point into the interned set, which is never
  // freed.
  thread_local std::array<const std::string*, 256> recent{};
  const std::string*& slot = recent[recentSlot(text, recent.size())];
  // An empty slot, or one caching another text, falls back to the locked intern. The slot then
  // caches this text until the next text hashed there replaces it.
  if (slot == nullptr || *slot != text) slot = keyTexts().intern(text);
  text_ = slot;
}

std::ostream& operator<<(std::ostream& out, const Key& key) {
  return out << key.str();
}

// ---- Object ----------------------------------------------------------------

namespace {

using Member = Object::Member;

/// A block of members starts with how many it has room for.
struct MemberBlockHeader {
  size_t capacity;
};
// The header size is a multiple of the member alignment, so members placed right after the header
// start aligned.
static_assert(sizeof(MemberBlockHeader) % alignof(Member) == 0);

MemberBlockHeader* headerOf(Member* members) {
  return reinterpret_cast<MemberBlockHeader*>(members) - 1;
}

/// Room for n members, not yet constructed.
Member* allocateMembers(size_t n) {
  // The count is kept in 31 bits; no document comes near it.
  if (n >= (size_t{1} << 31)) throw std::length_error("JSON object has too many members");
  // One allocation holds the capacity header followed by raw room for n members, which is why
  // Object itself stores no capacity.
  auto* header = static_cast<MemberBlockHeader*>(
      ::operator new(sizeof(MemberBlockHeader) + n * sizeof(Member)));
  header->capacity = n;
  return reinterpret_cast<Member*>(header + 1);
}

/// Frees a block from allocateMembers (its members already destroyed).
void freeMembers(Member* members) {
  // A null pointer is the block of an empty object, and there is nothing to free.
  if (members != nullptr) ::operator delete(headerOf(members));
}

}  // namespace

Object::Object(const Object& other) : ordered_(other.ordered_) {
  if (other.size_ == 0) return;
  members_ = allocateMembers(other.size_);
  try {
    // size_ counts the members constructed so far, so destroy() after a throw destroys exactly
    // those and then frees the block.
    for (; size_ < other.size_; ++size_) new (members_ + size_) Member(other.members_[size_]);
  } catch (...) {
    destroy();
    throw;
  }
}

Object& Object::operator=(const Object& other) {
  // Copying into a temporary and then move-assigning means a throwing copy leaves this object
  // unchanged.
  if (this != &other) *this = Object(other);
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    Object incoming(std::move(other));  // other may be a part of this object
    destroy();
    // The block is taken from the local, whose destructor then sees no block and does nothing.
    members_ = std::exchange(incoming.members_, nullptr);
    size_ = std::exchange(incoming.size_, 0);
    ordered_ = incoming.ordered_;
  }
  return *this;
}

Object::~Object() {
  destroy();
}

void Object::destroy() noexcept {
  // After destroying members and freeing the block, the object is reset to empty, so a second call
  // does nothing.
  std::destroy(members_, members_ + size_);
  freeMembers(members_);
  members_ = nullptr;
  size_ = 0;
}

size_t Object::capacity() const {
  // An object without a block has capacity 0.
  return members_ == nullptr ? 0 : headerOf(members_)->capacity;
}

Object Object::ordered() {
  Object o;
  o.ordered_ = true;
  return o;
}

void Object::reserve(size_t n) {
  // Never shrinks; asking for less than the current room does nothing.
  if (n <= capacity()) return;
  Member* fresh = allocateMembers(n);
  std::uninitialized_move(members_, members_ + size_, fresh);  // moves never throw
  // The originals have been moved from and are destroyed before their block is freed.
  std::destroy(members_, members_ + size_);
  freeMembers(members_);
  members_ = fresh;
}

size_t Object::lowerBound(std::string_view key) const {
  // Returns an index rather than a pointer, so callers can keep it across a reserve that moves the
  // members.
  const Member* found =
      std::lower_bound(members_, members_ + size_, key,
                       [](const Member& m, std::string_view k) { return m.first < k; });
  return static_cast<size_t>(found - members_);
}

const Value* Object::find(std::string_view key) const {
  return const_cast<Object*>(this)->find(key);
}

Value* Object::find(std::string_view key) {
  if (ordered_) {
    // Ordered members are not sorted, so a linear scan is used.
    for (Member& member : *this) {
      if (member.first == key) return &member.second;
    }
    return nullptr;
  }
  size_t at = lowerBound(key);
  if (at < size_ && members_[at].first == key) return &members_[at].second;
  return nullptr;
}

Value& Object::operator[](std::string_view key) {
  if (Value* found = find(key)) return *found;
  // The position is found before insertAt may grow the block; as an index it stays correct after
  // the move.
  return insertAt(ordered_ ? size_ : lowerBound(key), Key(key));
}

Value& Object::insertAt(size_t position, Key key) {
  // Objects read from documents are sized exactly; adding a few members to
  // each of thousands of them must not double them all. Objects built member
  // by member start from room for four and double while small.
  if (size_ == capacity())
    reserve(size_ < 8 ? std::max<size_t>(4, 2 * size_) : size_ + size_ / 4 + 1);
  if (position == size_) {
    // Appending constructs the member in the raw slot at the end.
    new (members_ + size_) Member(key, Value());
  } else {
    // Slot size_ is raw memory, so the last member is move-constructed into it, the rest shift
    // right by assignment, and the new member is assigned at position. Example: in a, c, d,
    // inserting b at 1 moves d to slot 3, c to slot 2 and puts b in slot 1.
    new (members_ + size_) Member(std::move(members_[size_ - 1]));
    std::move_backward(members_ + position, members_ + size_ - 1, members_ + size_);
    members_[position] = Member(key, Value());
  }
  ++size_;
  // The returned reference is invalidated by a later insertion that grows the block or shifts this
  // member.
  return members_[position].second;
}

void Object::set(Key key, Value value) {
  (*this)[key.str()] = std::move(value);
}

bool Object::erase(std::string_view key) {
  // A linear search serves both orders.
  Member* found = std::find_if(begin(), end(), [&](const Member& m) { return m.first == key; });
  if (found == end()) return false;
  // Shifting left keeps the order, sorted or not. The now-duplicate last slot is then destroyed.
  std::move(found + 1, end(), found);
  members_[--size_].~Member();
  return true;
}

Object Object::fromUnsorted(std::vector<Member> members) {
  // The by-value vector is sorted in place and its members are moved out.
  return fromUnsorted(members.data(), members.data() + members.size());
}

Object Object::fromUnsorted(Member* first, Member* last) {
  Object o;
  auto byKey = [](const Member& a, const Member& b) { return a.first < b.first; };
  auto notAscending = [](const Member& a, const Member& b) { return !(a.first < b.first); };
  // adjacent_find finds no pair that is out of order or equal only when the keys are strictly
  // ascending, so they hold no repeats.
  bool sorted = std::adjacent_find(first, last, notAscending) == last;
  // A stable sort keeps repeated keys in document order.
  if (!sorted) std::stable_sort(first, last, byKey);
  o.reserve(static_cast<size_t>(last - first));
  for (Member* member = first; member != last; ++member) {
    // Of repeated keys the last one in document order wins.
    if (!sorted && member + 1 != last && member[1].first == member->first) continue;
    new (o.members_ + o.size_) Member(std::move(*member));
    ++o.size_;
  }
  return o;
}

bool operator==(const Object& a, const Object& b) {
  // Compares member by member in stored order, and the lengths must match. The ordered flag plays
  // no part.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---- Value -----------------------------------------------------------------

Value::Value(std::string_view s) {
  setText(s);
}

void Value::setText(std::string_view s) {
  // Short texts live inside the value with their length in textSize. An empty text copies no
  // bytes.
  if (s.size() <= kInlineText) {
    s_.plain.kind = Kind::String;
    s_.plain.textSize = static_cast<uint8_t>(s.size());
    if (!s.empty()) std::memcpy(s_.plain.bytes, s.data(), s.size());
    return;
  }
  // The size is kept in 32 bits; texts are bounded far below by the input limits.
  if (s.size() > UINT32_MAX) throw std::length_error("JSON text is too long");
  // A long text takes one malloc for its size header plus bytes. kLongText in textSize marks the
  // payload as heap memory.
  auto* text = static_cast<LongText*>(std::malloc(sizeof(LongText) + s.size()));
  if (text == nullptr) throw std::bad_alloc();
  text->size = static_cast<uint32_t>(s.size());
  std::memcpy(text->data(), s.data(), s.size());
  setPlain(Kind::String, text, kLongText);
}

// ---- TextBlock -------------------------------------------------------------

TextBlock::~TextBlock() {
  std::free(block_);
}

void TextBlock::append(std::string_view piece) {
  if (piece.empty()) return;
  // Keeps the total within the 32-bit size field of the block.
  if (size_ + piece.size() > UINT32_MAX) throw std::length_error("JSON text is too long");
  if (capacity_ - size_ < piece.size()) {
    // Example: an empty block given 10 bytes gets room for 256. A block of 256 holding 250 that is
    // given 20 more grows to 512.
    size_t capacity = std::max(2 * capacity_, size_ + piece.size());
    capacity = std::min<size_t>(std::max<size_t>(capacity, 256), UINT32_MAX);
    void* grown = std::realloc(block_, sizeof(Value::LongText) + capacity);
    // When realloc fails, block_ still holds the old block, which the destructor frees.
    if (grown == nullptr) throw std::bad_alloc();
    block_ = static_cast<Value::LongText*>(grown);
    capacity_ = capacity;
  }
  std::memcpy(block_->data() + size_, piece.data(), piece.size());
  size_ += piece.size();
}

Value TextBlock::take() {
  Value value;
  if (size_ <= Value::kInlineText) {
    // A short result is copied inline, and the block is freed below.
    value.setText(std::string_view(block_ == nullptr ? "" : block_->data(), size_));
  } else {
    // Gives back what the block holds beyond the text.
    if (void* exact = std::realloc(block_, sizeof(Value::LongText) + size_)) {
      block_ = static_cast<Value::LongText*>(exact);
    }
    block_->size = static_cast<uint32_t>(size_);
    value.setPlain(Value::Kind::String, std::exchange(block_, nullptr), Value::kLongText);
  }
  // In the short case this frees the block. In the long case block_ is already null and free does
  // nothing.
  std::free(std::exchange(block_, nullptr));
  // The TextBlock is left empty and can gather a new text.
  size_ = capacity_ = 0;
  return value;
}

Value::Value(Array a) {
  setPlain(Kind::Array, new Array(std::move(a)));
}

Value::Value(Object o) {
  // The Object is built in place inside the value's storage.
  new (&s_.object) Object(std::move(o));
}

Value::Value(const std::vector<std::string>& texts) : Value(Array(texts.begin(), texts.end())) {}

Value::Value(const Value& other) {
  copyFrom(other);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying first means a throwing copy leaves this value as it was.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void Value::replaceWith(Value& other) noexcept {
  // Taken before this value lets go of what it holds: other may be a part of it.
  Value incoming(std::move(other));
  releaseMemory();
  takeFrom(incoming);
}

void Value::copyFrom(const Value& other) {
  switch (other.kind()) {
    case Kind::String:
      // A long text gets its own heap copy, while an inline text falls through to the plain copy.
      if (other.s_.plain.textSize == kLongText) {
        setText(other.str());
        return;
      }
      break;
    case Kind::Array:
      setPlain(Kind::Array, new Array(other.array()));
      return;
    case Kind::Object:
      new (&s_.object) Object(other.object());
      return;
    default:
      break;
  }
  // Null, bools, numbers and inline texts are copied as plain bytes.
  s_.plain = other.s_.plain;
}

void Value::releaseMemory() noexcept {
  switch (kind()) {
    case Kind::String:
      std::free(payload<LongText*>());
      break;
    case Kind::Array:
      delete payload<Array*>();
      break;
    case Kind::Object:
      s_.object.~Object();
      break;
    default:
      break;
  }
  // The value is reset to null, so a later release frees nothing more.
  s_.plain = Plain{};
}

void Value::wrongKind(Kind wanted) {
  static constexpr const char* kNames[] = {"null",   "a boolean", "an integer", "a number",
                                           "a text", "a list",    "an object"};
  // kNames follows the order of Kind. For example, wrongKind(Kind::Array) throws "JSON value is
  // not a list".
  throw std::logic_error(fmt::format("JSON value is not {}", kNames[static_cast<int>(wanted)]));
}

bool operator==(const Value& a, const Value& b) {
  // Kinds must match, so Int 1 and Double 1.0 compare unequal. A NaN double is unequal even to
  // itself.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.boolean() == b.boolean();
    case Value::Kind::Int:
      return a.integer() == b.integer();
    case Value::Kind::Double:
      return a.number() == b.number();
    case Value::Kind::String:
      return a.str() == b.str();
    case Value::Kind::Array:
      return a.array() == b.array();
    case Value::Kind::Object:
      return a.object() == b.object();
  }
  return false;
}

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
  // A missing key or a value that is not an object gives the shared null.
  return found ? *found : null();
}

Value& Value::operator[](std::string_view key) {
  if (isNull()) new (&s_.object) Object();  // null owns nothing to let go of
  return object()[key];
}

void Value::push_back(Value v) {
  // A null value first becomes an empty heap array.
  if (isNull()) setPlain(Kind::Array, new Array());
  array().push_back(std::move(v));
}

// ---- Coercions -------------------------------------------------------------

namespace {

/// The debugging text form of any value (before trimming).
void renderText(std::string& out, const Value& v) {
  // Example: [1, "x", null] renders as "[1 x <nil>]" and {"a": true} as "map[a:true]". Object
  // members appear in stored order.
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
NumberResult parseFloatText(std::string_view view) {
  // The view may not end in a NUL, and strtod needs one, so the text is copied.
  std::string text(view);
  // Leading space is rejected because strtod would skip it; trailing space fails the end check.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return {};
  std::string lower = asciiLower(text);
  size_t sign = (lower[0] == '+' || lower[0] == '-') ? 1 : 0;
  std::string_view body(lower.c_str() + sign);
  // The lowercased copy lets "0X" and "P" match. "0x1A" is rejected, and "0x1p3" is accepted as 8.
  if (body.substr(0, 2) == "0x" && body.find('p') == std::string_view::npos) return {};
  // strtod sets errno only on range errors, so it is cleared first.
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // Any unparsed remainder rejects the text, including a lone sign, where nothing is consumed.
  if (end != text.c_str() + text.size()) return {};
  // Overflow such as "1e999" gives ERANGE with an infinity and is rejected. An underflow gives a
  // finite value and is kept.
  if (errno == ERANGE && std::isinf(value)) return {};
  return {value, true};
}

}  // namespace

std::string stringValue(const Value& v) {
  if (v.isNull()) return "";
  // Strings are only trimmed, while other kinds are rendered first, so true gives "true".
  if (v.isString()) return trim(v.str());
  std::string out;
  renderText(out, v);
  return trim(out);
}

Value textOrNull(std::string text) {
  // Only the empty text becomes null; " " is kept as text because nothing trims it.
  return text.empty() ? Value() : Value(std::move(text));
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
  // Example: "Yes" and " 1 " are true, "no" and "2" are false, and blank text or an Int 1 gives
  // def.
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
  // "a, b;;c\n" gives ["a","b","c"]. Array items that are objects contribute their member values,
  // and empty texts are dropped.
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
      // Bools, numbers and objects become one item, for example 3 gives ["3"].
      add(v);
  }
  return out;
}

std::vector<std::string> toStringSlice(const Value& v) {
  std::vector<std::string> out;
  if (v.isString()) {
    // A non-blank string is kept whole and untrimmed, with no splitting. Other kinds that are not
    // arrays give nothing.
    if (!isBlank(v.str())) out.emplace_back(v.str());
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
    // Each object is copied. objectsIn returns references, which stay usable only while the list
    // is unchanged.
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
  // std::move only casts. The list stays under key and is left as an empty array.
  return list ? takeObjects(std::move(*list)) : std::vector<Value>();
}

std::vector<Value> takeObjects(Value&& list) {
  std::vector<Value> out;
  if (!list.isArray()) return out;
  for (Value& item : list.array()) {
    if (item.isObject()) out.push_back(std::move(item));
  }
  // Clearing drops the moved-from objects and the items that are not objects.
  list.array().clear();
  return out;
}

Value valueOrEmptyArray(const Value& v) {
  return v.isArray() ? v : Value::emptyArray();
}

Value firstArray(const Value& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Value& candidate = obj.get(key);
    // An empty array is skipped like a missing key.
    if (candidate.isArray() && !candidate.array().empty()) return candidate;
  }
  return Value::emptyArray();
}

Value firstAny(const Value& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Value* candidate = obj.find(key);
    // Example: "  " is skipped. 0 is kept, and so is an empty array, which renders as "[]".
    if (candidate && !candidate->isNull() && !stringValue(*candidate).empty()) return *candidate;
  }
  return Value();
}

}  // namespace tidewire
