// The JSON writers: numbers in their two text forms, and one writer for the
// indented and the compact layout that copies runs of plain bytes at once and
// hands its text to a stream in pieces, so writing a large document never
// holds a second copy of it.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

#include "base/core/byte_scan.hpp"
#include "base/json/json.hpp"
#include "base/text/utf8.hpp"

namespace tidewire {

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
constexpr size_t kFlushBytes = 64 * 1024;
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

using Sink = std::function<bool(std::string_view)>;

/// The text being written. Callers ask for room first and then write bytes
/// straight into it, so the common pieces cost a bounds check and a copy.
/// The bytes sit in a string sized ahead of them; written() is the text.
///
/// With a sink, what is written is handed to it whenever room runs short,
/// so one long string never makes the buffer grow past a few times its first
/// size. Without one the buffer grows up to its limit; past that the bytes
/// are only counted (measured() tells), for a caller that then sizes the
/// text exactly.
class TextOut {
 public:
  TextOut(size_t initial, const Sink* sink, size_t limit = SIZE_MAX)
      : sink_(sink), limit_(limit) {
    text_.resize(initial);
  }

  /// Where the next n bytes go; advance() by what was written there.
  char* room(size_t n) {
    if (text_.size() - size_ < n) [[unlikely]]
      makeRoom(n);
    return text_.data() + size_;
  }
  void advance(size_t n) { size_ += n; }
  void put(char c) {
    *room(1) = c;
    ++size_;
  }
  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    size_ += s.size();
  }

  std::string_view written() const { return {text_.data(), size_}; }
  /// Hands what is written to the sink (or counts it away) and starts over.
  void drain() {
    if (size_ == 0) return;
    handed_ += size_;
    if (sink_ != nullptr && sinkTakes_) sinkTakes_ = (*sink_)(written());
    size_ = 0;
  }
  /// Whether bytes went past the limit of a buffer without a sink: only
  /// total() is then known.
  bool measured() const { return sink_ == nullptr && handed_ > 0; }
  size_t total() const { return handed_ + size_; }
  std::string take() {
    text_.resize(size_);
    return std::move(text_);
  }

 private:
  [[gnu::noinline]] void makeRoom(size_t n) {
    if (sink_ != nullptr || size_ + n > limit_) {
      drain();
      if (text_.size() >= n) return;
    }
    text_.resize(std::max(2 * text_.size(), size_ + n));
  }

  std::string text_;
  size_t size_ = 0;
  const Sink* sink_;
  size_t limit_;
  bool sinkTakes_ = true;
  size_t handed_ = 0;
};

/// Writes the escape of an ASCII byte that JSON text may not hold as it is
/// (or that is kept out of it: '<', '>', '&'); at most six bytes.
char* writeEscape(char* p, unsigned char c) {
  auto pair = [p](char second) {
    p[0] = '\\';
    p[1] = second;
    return p + 2;
  };
  switch (c) {
    case '"':
      return pair('"');
    case '\\':
      return pair('\\');
    case '\n':
      return pair('n');
    case '\r':
      return pair('r');
    case '\t':
      return pair('t');
    case '\b':
      return pair('b');
    case '\f':
      return pair('f');
    default: {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(p, escaped, sizeof escaped);
      return p + sizeof escaped;
    }
  }
}

/// The end of the run of bytes written as they are from p on: printable
/// ASCII but the quote, the backslash and the HTML-sensitive '<', '>', '&'.
const char* verbatimRunEnd(const char* p, const char* end) {
  return findSpecialByte<'"', '\\', '<', '>', '&'>(p, end);
}

/// Input bytes quoted per request for room: each writes at most six bytes.
constexpr size_t kQuoteChunk = 4096;
constexpr size_t kMaxBytesPerInputByte = 6;
/// A UTF-8 sequence begun before a chunk's end may run three bytes past it.
constexpr size_t kChunkOverrun = 3;

/// Appends s quoted: HTML-sensitive and control bytes escaped, invalid UTF-8
/// as U+FFFD and the line and paragraph separators as escapes.
void appendQuoted(TextOut& out, std::string_view s) {
  out.put('"');
  const char* const data = s.data();
  size_t i = 0;
  while (i < s.size()) {
    const size_t chunkEnd = std::min(s.size(), i + kQuoteChunk);
    char* const start = out.room(kMaxBytesPerInputByte * (chunkEnd - i + kChunkOverrun));
    char* p = start;
    while (i < chunkEnd) {
      const size_t run = static_cast<size_t>(verbatimRunEnd(data + i, data + chunkEnd) - data) - i;
      std::memcpy(p, data + i, run);
      p += run;
      i += run;
      if (i == chunkEnd) break;
      unsigned char c = static_cast<unsigned char>(data[i]);
      if (c < 0x80) {  // a control byte or one of the escaped characters
        p = writeEscape(p, c);
        ++i;
        continue;
      }
      size_t n = utf8SequenceLength(s, i);
      if (n == 0) {
        std::memcpy(p, "\\ufffd", 6);
        p += 6;
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(data[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(data[i + 2]) & 0xFE) == 0xA8) {
        std::memcpy(p, static_cast<unsigned char>(data[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
        p += 6;
        i += 3;
      } else {
        std::memcpy(p, data + i, n);
        p += n;
        i += n;
      }
    }
    out.advance(static_cast<size_t>(p - start));
  }
  out.put('"');
}

/// Appends std::to_chars(value, format...): an integer, or a double in the
/// plain range below 2^53, which takes at most 64 bytes.
template <typename Number, typename... Format>
void appendChars(TextOut& out, Number value, Format... format) {
  constexpr size_t kRoom = 64;
  char* p = out.room(kRoom);
  out.advance(static_cast<size_t>(std::to_chars(p, p + kRoom, value, format...).ptr - p));
}

constexpr int kMaxShortDecimals = 6;
constexpr double kShortDecimalLimit = 1e6;
constexpr std::array<double, kMaxShortDecimals + 1> kPowersOfTen = {1,   1e1, 1e2, 1e3,
                                                                    1e4, 1e5, 1e6};

/// Appends d, of magnitude in [1e-6, 1e6), when it is exactly the double
/// nearest to a number of at most six decimals: the fewest such decimals,
/// which are then its shortest round-trip digits. (Below 1e6 a double's
/// neighbours lie far closer than 1e-6, so no other number of that many
/// decimals reads back as d.) False when d has no such form.
bool appendShortDecimal(TextOut& out, double d) {
  double magnitude = std::fabs(d);
  for (int decimals = 1; decimals <= kMaxShortDecimals; ++decimals) {
    double scale = kPowersOfTen[decimals];
    auto scaled = static_cast<int64_t>(magnitude * scale + 0.5);
    if (static_cast<double>(scaled) / scale != magnitude) continue;
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, scaled).ptr;
    auto length = static_cast<int>(end - digits);
    if (d < 0) out.put('-');
    if (length <= decimals) {
      out.put("0.");
      for (int zeros = decimals - length; zeros > 0; --zeros) out.put('0');
      out.put(std::string_view(digits, static_cast<size_t>(length)));
    } else {
      out.put(std::string_view(digits, static_cast<size_t>(length - decimals)));
      out.put('.');
      out.put(std::string_view(end - decimals, static_cast<size_t>(decimals)));
    }
    return true;
  }
  return false;
}

/// formatJSONNumber without the temporary text for the common numbers:
/// whole numbers a double holds exactly, and others in the plain range below
/// 2^53, where the shortest fixed form has the same digits.
void appendJSONNumber(TextOut& out, double d) {
  double magnitude = std::fabs(d);
  if (d != 0 && magnitude < kExactIntegerLimit && std::trunc(d) == d) {
    appendChars(out, static_cast<int64_t>(d));
  } else if (magnitude >= 1e-6 && magnitude < kShortDecimalLimit && appendShortDecimal(out, d)) {
    return;
  } else if (magnitude >= 1e-6 && magnitude < kExactIntegerLimit) {
    appendChars(out, d, std::chars_format::fixed);
  } else {
    out.put(formatJSONNumber(d));
  }
}

/// Writes values as JSON text into a buffer that is handed to a sink
/// whenever it grows past kFlushBytes (or kept whole when there is none).
class Writer {
 public:
  /// Without a sink the text is kept whole, up to limit bytes; a longer one
  /// is only measured (see TextOut).
  Writer(bool indent, const Sink* sink, size_t limit = SIZE_MAX)
      : indent_(indent), sink_(sink), out_(sink ? 2 * kFlushBytes : 256, sink, limit) {}

  void write(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::Null:
        out_.put("null");
        break;
      case Value::Kind::Bool:
        out_.put(v.boolean() ? std::string_view("true") : std::string_view("false"));
        break;
      case Value::Kind::Int:
        appendChars(out_, v.integer());
        break;
      case Value::Kind::Double:
        appendJSONNumber(out_, v.number());
        break;
      case Value::Kind::String:
        appendQuoted(out_, v.str());
        break;
      case Value::Kind::Array:
        writeArray(v.array(), depth);
        break;
      case Value::Kind::Object:
        writeObject(v.object(), depth);
        break;
    }
  }

  /// Ends the text with a newline and hands the rest to the stream.
  void finish(bool newline) {
    if (newline) out_.put('\n');
    flush();
  }

  std::string take() { return out_.take(); }
  bool measured() const { return out_.measured(); }
  size_t total() const { return out_.total(); }

  // The pieces of a container at depth, for writeArray and writeObject and
  // for a caller that produces the elements one at a time.
  void open(char bracket) { out_.put(bracket); }
  /// Starts an element (a member's key is written next, or a value).
  void startElement(bool first, int depth) {
    if (!first) out_.put(',');
    newline(depth + 1);
  }
  void writeKey(std::string_view key) {
    appendQuoted(out_, key);
    out_.put(indent_ ? std::string_view(": ") : std::string_view(":"));
  }
  /// Ends a container: "[]" or "{}" when it had no elements.
  void close(char bracket, bool empty, int depth) {
    if (!empty) newline(depth);
    out_.put(bracket);
  }
  void flushWhenFull() {
    if (out_.written().size() >= kFlushBytes) flush();
  }

 private:
  void flush() {
    if (sink_ != nullptr) out_.drain();
  }

  void newline(int depth) {
    if (!indent_) return;
    const auto indent = static_cast<size_t>(depth) * 2;
    char* p = out_.room(1 + indent);
    *p = '\n';
    std::memset(p + 1, ' ', indent);
    out_.advance(1 + indent);
  }

  void writeArray(const Array& items, int depth) {
    open('[');
    for (size_t i = 0; i < items.size(); ++i) {
      startElement(i == 0, depth);
      write(items[i], depth + 1);
      flushWhenFull();
    }
    close(']', items.empty(), depth);
  }

  void writeObject(const Object& object, int depth) {
    open('{');
    bool first = true;
    for (const auto& [key, value] : object) {
      startElement(first, depth);
      first = false;
      writeKey(key);
      write(value, depth + 1);
      flushWhenFull();
    }
    close('}', object.empty(), depth);
  }

  bool indent_;
  const Sink* sink_;
  TextOut out_;
};

/// The text of v in a buffer that grows by doubling. With a limit, a text
/// longer than that is measured first and then written into a text of
/// exactly its size: doubling would hold up to three times its size at a
/// time (at the cost of writing it twice).
std::string writeText(const Value& v, bool indent, bool newline, size_t limit = SIZE_MAX) {
  Writer writer(indent, nullptr, limit);
  writer.write(v, 0);
  writer.finish(newline);
  if (!writer.measured()) return writer.take();
  std::string text;
  text.reserve(writer.total());
  const Sink fill = [&text](std::string_view piece) {
    text.append(piece);
    return true;
  };
  Writer sized(indent, &fill);
  sized.write(v, 0);
  sized.finish(newline);
  return text;
}

void writePieces(const Value& v, bool indent, const Sink& sink) {
  Writer writer(indent, &sink);
  writer.write(v, 0);
  writer.finish(true);
}

void writeStream(std::ostream& out, const Value& v, bool indent) {
  writePieces(v, indent, [&out](std::string_view piece) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    return bool(out);
  });
}

}  // namespace

// ---- Writing a document piece by piece -------------------------------------

/// The writer and, per open container, its closing bracket and whether it
/// has an element yet.
struct JSONStreamWriter::State {
  struct Open {
    char bracket;
    bool empty;
  };
  explicit State(std::ostream& out)
      : sink([&out](std::string_view piece) {
          out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
          return bool(out);
        }),
        writer(true, &sink) {}

  Sink sink;
  Writer writer;
  std::vector<Open> open;
  /// Set by key(): the member's value comes next, its element started.
  bool afterKey = false;

  int depth() const { return static_cast<int>(open.size()) - 1; }
  /// Starts the next element of the innermost container, unless a key did.
  void startElement() {
    if (afterKey || open.empty()) {
      afterKey = false;
      return;
    }
    writer.startElement(open.back().empty, depth());
    open.back().empty = false;
  }
};

JSONStreamWriter::JSONStreamWriter(std::ostream& out) : state_(std::make_unique<State>(out)) {}

JSONStreamWriter::~JSONStreamWriter() = default;

void JSONStreamWriter::beginObject() {
  state_->startElement();
  state_->writer.open('{');
  state_->open.push_back({'}', true});
}

void JSONStreamWriter::beginArray() {
  state_->startElement();
  state_->writer.open('[');
  state_->open.push_back({']', true});
}

void JSONStreamWriter::end() {
  const State::Open closing = state_->open.back();
  state_->open.pop_back();
  state_->writer.close(closing.bracket, closing.empty, static_cast<int>(state_->open.size()));
  state_->writer.flushWhenFull();
}

void JSONStreamWriter::key(std::string_view key) {
  state_->startElement();
  state_->writer.writeKey(key);
  state_->afterKey = true;
}

void JSONStreamWriter::value(const Value& v) {
  state_->startElement();
  state_->writer.write(v, static_cast<int>(state_->open.size()));
  state_->writer.flushWhenFull();
}

void JSONStreamWriter::finish() {
  state_->writer.finish(true);
}

std::string toJSON(const Value& v) {
  return writeText(v, true, true);
}

std::string toJSONCompact(const Value& v) {
  return writeText(v, false, true);
}

/// Stored texts are kept whole beside their value (a coverage item's
/// payload while the store writes it): one past this size is sized exactly.
constexpr size_t kSizedTextFrom = size_t{1} << 20;

std::string toJSONCompactText(const Value& v) {
  return writeText(v, false, false, kSizedTextFrom);
}

void writeJSON(std::ostream& out, const Value& v) {
  writeStream(out, v, true);
}

void writeJSONCompact(std::ostream& out, const Value& v) {
  writeStream(out, v, false);
}

void writeJSONPieces(const Value& v, const Sink& sink) {
  writePieces(v, true, sink);
}

}  // namespace tidewire
