#include "base/json_repair.hpp"

namespace tidewire {
namespace {

/// From this many digits an integer may not fit 64 bits; such integers read
/// the same as doubles whatever their size, so all of them get a fraction.
constexpr size_t kWideIntegerDigits = 19;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isNumberChar(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The code unit of a "\uXXXX" escape at text[at], or -1 when there is none.
int escapedUnitAt(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

/// One pass over the text, copying it and rewriting the tokens above.
class Rewriter {
 public:
  explicit Rewriter(std::string_view text) : text_(text) { out_.reserve(text.size() + 64); }

  std::optional<std::string> run() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        copyString();
      } else if (c == '-' || isDigit(c)) {
        copyNumber();
      } else {
        copy(1);
      }
    }
    if (!changed_) return std::nullopt;
    return std::move(out_);
  }

 private:
  void copy(size_t n) {
    std::string_view piece = text_.substr(pos_, n);
    out_ += piece;
    pos_ += piece.size();
  }

  void replace(size_t n, std::string_view with) {
    out_ += with;
    pos_ += n;
    changed_ = true;
  }

  void copyString() {
    copy(1);  // the opening quote
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        copy(1);
        return;
      }
      if (c != '\\') {
        copy(1);
        continue;
      }
      int unit = escapedUnitAt(text_, pos_);
      if (unit < 0) {
        copy(2);  // any other escape, or a broken one the parser reports
      } else if (isHighSurrogate(unit) && isLowSurrogate(escapedUnitAt(text_, pos_ + 6))) {
        copy(12);
      } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        replace(6, "\\ufffd");
      } else {
        copy(6);
      }
    }
  }

  void copyNumber() {
    size_t start = pos_;
    size_t digits = 0;
    bool integer = true;
    for (; pos_ < text_.size() && isNumberChar(text_[pos_]); ++pos_) {
      if (isDigit(text_[pos_])) {
        ++digits;
      } else if (text_[pos_] != '-') {
        integer = false;
      }
    }
    std::string_view token = text_.substr(start, pos_ - start);
    out_ += token;
    if (integer && (digits >= kWideIntegerDigits || token == "-0")) {
      out_ += ".0";
      changed_ = true;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string out_;
  bool changed_ = false;
};

}  // namespace

std::optional<std::string> rewriteForReader(std::string_view text) {
  return Rewriter(text).run();
}

bool mayHoldIntegerNegativeZero(std::string_view text) {
  for (size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
    char next = at + 2 < text.size() ? text[at + 2] : ' ';
    if (!isDigit(next) && next != '.' && next != 'e' && next != 'E') return true;
  }
  return false;
}

}  // namespace tidewire
