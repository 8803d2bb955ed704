// The JSON reader: a recursive-descent decoder that builds Values as it
// reads, over a window of bytes that is either a whole text in memory or a
// 64 KiB buffer refilled from a file, so a large document is never held twice
// (as text and as values). Errors name the line and column they were met at.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "base/core/ascii.hpp"
#include "base/core/byte_scan.hpp"
#include "base/json/json.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/text/utf8.hpp"

namespace tidewire {
namespace {

constexpr int kMaxDepth = 1024;
constexpr size_t kWindowBytes = 64 * 1024;
constexpr char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

/// A syntax error at the reader's position, or that many bytes before it;
/// caught where reading starts.
struct SyntaxError {
  std::string what;
  size_t bytesBack = 0;
};

/// A failure of the file being read; its message is passed on as it is.
struct InputError {
  Error error;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
    windowStart_ = p_;
  }

  /// Reads a file; syntax errors start with its name.
  Reader(InputFile& file, std::string_view name)
      : file_(&file), buffer_(new char[kWindowBytes]), name_(name) {
    p_ = end_ = windowStart_ = buffer_.get();
  }

  Result<Value> document() {
    try {
      skipSpace();
      if (atEnd()) throw SyntaxError{"unexpected end of JSON input"};
      Value value = readValue(0);
      skipSpace();
      if (!atEnd()) throw SyntaxError{"unexpected text after the JSON value"};
      return value;
    } catch (const SyntaxError& syntax) {
      std::string prefix = name_.empty() ? "" : std::string(name_) + ": ";
      return fail("{}invalid JSON at {}: {}", prefix, position(syntax.bytesBack), syntax.what);
    } catch (const InputError& input) {
      return fail(input.error);
    }
  }

 private:
  // ---- The window ----------------------------------------------------------

  /// Makes at least n bytes available from p_ when the input still has them;
  /// whether it does. Bytes before p_ may be dropped.
  bool have(size_t n) { return static_cast<size_t>(end_ - p_) >= n || refill(n); }

  /// have() once the window runs short: slides what is left of it to the
  /// front and reads more behind it.
  [[gnu::noinline]] bool refill(size_t n) {
    if (!file_) return false;
    size_t kept = static_cast<size_t>(end_ - p_);
    dropConsumed();
    std::memmove(buffer_.get(), p_, kept);
    p_ = windowStart_ = buffer_.get();
    end_ = p_ + kept;
    while (static_cast<size_t>(end_ - p_) < n && !fileDone_) {
      auto got = file_->read(const_cast<char*>(end_), kWindowBytes - kept);
      if (!got) throw InputError{got.error()};
      if (*got == 0) fileDone_ = true;
      end_ += *got;
      kept += *got;
    }
    return static_cast<size_t>(end_ - p_) >= n;
  }

  /// Counts the lines of the bytes about to leave the window.
  void dropConsumed() {
    size_t n = static_cast<size_t>(p_ - windowStart_);
    if (n == 0) return;  // also keeps an empty input's null window out of memrchr
    line_ += countByte(windowStart_, p_, '\n');
    if (const void* last = ::memrchr(windowStart_, '\n', n)) {
      lineStartOffset_ =
          droppedBytes_ + static_cast<size_t>(static_cast<const char*>(last) - windowStart_) + 1;
    }
    droppedBytes_ += n;
    windowStart_ = p_;
  }

  bool atEnd() { return !have(1); }

  char peek() {
    if (!have(1)) throw SyntaxError{"unexpected end of JSON input"};
    return *p_;
  }

  void expect(char c, const char* what) {
    if (peek() != c) throw SyntaxError{what};
    ++p_;
  }

  void skipSpace() {
    for (;;) {
      while (p_ < end_ && isSpace(*p_)) ++p_;
      if (p_ < end_ || !have(1)) return;
    }
  }

  /// "line L, column C" of the current byte, or of one that many bytes
  /// before it on the same line (both from 1, the column in bytes).
  std::string position(size_t bytesBack) {
    dropConsumed();
    return fmt::format("line {}, column {}", line_,
                       droppedBytes_ - bytesBack - lineStartOffset_ + 1);
  }

  // ---- Values --------------------------------------------------------------

  Value readValue(int depth) {
    switch (peek()) {
      case '{':
        return readObject(depth + 1);
      case '[':
        return readArray(depth + 1);
      case '"': {
        ++p_;
        if (auto plain = takePlainString()) return Value(*plain);
        return readStringValue();
      }
      case 't':
        readLiteral("true");
        return Value(true);
      case 'f':
        readLiteral("false");
        return Value(false);
      case 'n':
        readLiteral("null");
        return Value();
      default:
        return Value(readNumber());
    }
  }

  void enter(int depth) {
    if (depth > kMaxDepth) throw SyntaxError{"nesting is too deep (more than 1024 levels)"};
    ++p_;
    skipSpace();
  }

  Value readObject(int depth) {
    enter(depth);
    if (peek() == '}') {
      ++p_;
      return Value::emptyObject();
    }
    size_t first = members_.size();
    for (;;) {
      expect('"', "expected a string key");
      Key key = readKey();
      skipSpace();
      expect(':', "expected ':' after an object key");
      skipSpace();
      Value value = readValue(depth);
      members_.emplace_back(std::move(key), std::move(value));
      skipSpace();
      if (peek() == '}') break;
      expect(',', "expected ',' or '}' after an object member");
      skipSpace();
    }
    ++p_;
    Object object =
        Object::fromUnsorted(members_.data() + first, members_.data() + members_.size());
    members_.resize(first);
    return Value(std::move(object));
  }

  Value readArray(int depth) {
    enter(depth);
    if (peek() == ']') {
      ++p_;
      return Value::emptyArray();
    }
    size_t first = items_.size();
    for (;;) {
      Value item = readValue(depth);
      items_.push_back(std::move(item));
      skipSpace();
      if (peek() == ']') break;
      expect(',', "expected ',' or ']' after an array element");
      skipSpace();
    }
    ++p_;
    Array items(std::make_move_iterator(items_.begin() + first),
                std::make_move_iterator(items_.end()));
    items_.resize(first);
    return Value(std::move(items));
  }

  void readLiteral(std::string_view word) {
    if (!have(word.size()) || std::memcmp(p_, word.data(), word.size()) != 0) {
      throw SyntaxError{"invalid literal (expected " + std::string(word) + ")"};
    }
    p_ += word.size();
  }

  // ---- Strings -------------------------------------------------------------

  /// The rest of a string that is plain text ending within the window,
  /// taken straight from the window; nullopt (nothing taken) otherwise.
  std::optional<std::string_view> takePlainString() {
    const char* plainEnd = plainRunEnd();
    if (plainEnd == end_ || *plainEnd != '"') return std::nullopt;
    std::string_view text(p_, static_cast<size_t>(plainEnd - p_));
    p_ = plainEnd + 1;
    return text;
  }

  /// An object key, its opening quote already taken.
  Key readKey() {
    if (auto plain = takePlainString()) return Key(*plain);
    readStringBody(keyText_);
    return Key(keyText_);
  }

  /// A string value that is not plain text within the window. A long one
  /// goes into the block its value keeps a window's worth at a time, so it
  /// is held once and the scratch text stays small.
  Value readStringValue() {
    TextBlock spill;
    readStringBody(text_, &spill);
    if (spill.empty()) return Value(std::string_view(text_));
    spill.append(text_);
    return spill.take();
  }

  /// Reads the rest of a string after its opening quote into out, handing
  /// what it has gathered to spill (when given) whenever that reaches the
  /// window's size. Invalid UTF-8 and escapes of unpaired surrogates become
  /// U+FFFD.
  void readStringBody(std::string& out, TextBlock* spill = nullptr) {
    // Most strings are plain text within the window: take them in one piece.
    const char* plainEnd = plainRunEnd();
    out.assign(p_, plainEnd);
    p_ = plainEnd;
    if (p_ < end_ && *p_ == '"') {
      ++p_;
      return;
    }
    readStringPieces(out, spill);
  }

  /// Where the run of bytes a string may hold as they are (printable ASCII
  /// but the quote and the backslash) from the current position ends (at
  /// the end of the window at the latest).
  const char* plainRunEnd() const { return findSpecialByte<'"', '\\'>(p_, end_); }

  /// readStringBody for strings with escapes, other than ASCII text or
  /// crossing the end of the window: piece by piece.
  void readStringPieces(std::string& out, TextBlock* spill) {
    for (;;) {
      const char* run = p_;
      p_ = plainRunEnd();
      out.append(run, p_);
      if (spill != nullptr && (p_ == end_ || out.size() >= kWindowBytes)) {
        spill->append(out);
        out.clear();
      }
      if (p_ == end_) {
        if (!have(1)) throw SyntaxError{"unexpected end of JSON input inside a string"};
        continue;
      }
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return;
      }
      if (c == '\\') {
        readEscape(out);
      } else if (c < 0x20) {
        throw SyntaxError{"control character inside a string"};
      } else {
        have(4);
        size_t n = utf8SequenceLength(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
        if (n == 0) {
          out += kReplacement;
          ++p_;
        } else {
          out.append(p_, n);
          p_ += n;
        }
      }
    }
  }

  /// The code unit of "\uXXXX" at p_, or nullopt when p_ holds no such escape.
  std::optional<char32_t> unicodeEscapeAt() {
    if (!have(6) || p_[0] != '\\' || p_[1] != 'u') return std::nullopt;
    char32_t unit = 0;
    for (int i = 2; i < 6; ++i) {
      int digit = hexDigitValue(p_[i]);
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
  }

  void readEscape(std::string& out) {
    if (!have(2)) throw SyntaxError{"unexpected end of JSON input inside a string"};
    char kind = p_[1];
    if (kind == 'u') {
      auto unit = unicodeEscapeAt();
      if (!unit) throw SyntaxError{"invalid \\u escape"};
      p_ += 6;
      appendUnit(out, *unit);
      return;
    }
    static constexpr std::string_view kFrom = "\"\\/bfnrt";
    static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
    size_t at = kFrom.find(kind);
    if (at == std::string_view::npos) throw SyntaxError{"invalid escape in a string"};
    out += kTo[at];
    p_ += 2;
  }

  /// Appends a UTF-16 code unit read from an escape, pairing a high
  /// surrogate with a low one that follows at once.
  void appendUnit(std::string& out, char32_t unit) {
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      auto next = unicodeEscapeAt();
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        p_ += 6;
        appendRune(out, 0x10000 + ((unit - 0xD800) << 10) + (*next - 0xDC00));
        return;
      }
    }
    if (high || low) {
      out += kReplacement;
    } else {
      appendRune(out, unit);
    }
  }

  // ---- Numbers -------------------------------------------------------------

  /// Appends the digits at p_ to text; whether there was at least one.
  bool takeDigits(std::string& text) {
    size_t before = text.size();
    while (have(1) && isASCIIDigit(*p_)) text += *p_++;
    return text.size() > before;
  }

  /// A number in the JSON grammar, as a double. Past the range of a double
  /// it is an error; below it, zero.
  double readNumber() {
    std::string& text = numberText_;
    text.clear();
    if (peek() == '-') text += *p_++;
    if (!have(1) || !isASCIIDigit(*p_)) throw SyntaxError{"invalid value"};
    if (*p_ == '0') {
      text += *p_++;
    } else {
      takeDigits(text);
    }
    if (have(1) && *p_ == '.') {
      text += *p_++;
      if (!takeDigits(text)) throw SyntaxError{"expected digits after the decimal point"};
    }
    if (have(1) && (*p_ == 'e' || *p_ == 'E')) {
      text += *p_++;
      if (have(1) && (*p_ == '+' || *p_ == '-')) text += *p_++;
      if (!takeDigits(text)) throw SyntaxError{"expected digits in the exponent"};
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
      value = std::strtod(text.c_str(), nullptr);  // zero or a denormal below the range
      if (std::isinf(value)) throw SyntaxError{"number out of range", text.size()};
    }
    return value;
  }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  const char* windowStart_ = nullptr;
  InputFile* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  bool fileDone_ = false;
  std::string_view name_;

  // Position of windowStart_ in the whole input.
  size_t droppedBytes_ = 0;
  size_t line_ = 1;
  size_t lineStartOffset_ = 0;

  // Members and items of the containers being read, innermost last; each
  // container takes its own off the end, so its vector is sized exactly.
  std::vector<Object::Member> members_;
  Array items_;
  std::string numberText_;
  std::string keyText_;
  std::string text_;  // string values that need decoding or cross the window
};

}  // namespace

Result<Value> parseJSON(std::string_view text) {
  return Reader(text).document();
}

Result<Value> readJSONAny(const std::string& path) {
  return readJSONAny(path, maxInputBytes());
}

Result<Value> readJSONAny(const std::string& path, size_t maxBytes) {
  auto file = InputFile::open(expandPath(path), maxBytes);
  if (!file) return fail(file.error());
  return Reader(*file, path).document();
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

}  // namespace tidewire
