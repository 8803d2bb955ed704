/*
 * Parses command-line flags into variables the caller owns. Each registration method writes its
 * default into the target at once and files a Flag record under the flag's name. parse walks the
 * arguments, looks up each name and converts the text with the Go-compatible number and boolean
 * readers in the anonymous namespace. The targets are held as raw pointers, so they must stay
 * valid while parse runs. The listing and describe both walk the name-sorted map. While a
 * FlagSetProbe lives on the same thread, parse only describes the flags.
 */
#include "base/term/flags.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/core/ascii.hpp"
#include "base/json/json.hpp"
#include "base/term/terminal.hpp"
#include "base/text/quote.hpp"
#include "base/text/strings.hpp"

namespace tidewire {

// The values are joined with commas, and this text is also the listed default of a list flag.
std::string stringList::String() const {
  return join(values, ",");
}

namespace {

// ---- Number syntax of the flag values --------------------------------------
// Integer and real flags accept exactly the forms Go's strconv.ParseInt(s, 0,
// 64) and strconv.ParseFloat(s, 64) accept, so scripts written for the flag
// conventions of the platform keep working; errors are "parse error" or
// "value out of range" as there. One exception: NaN and the infinities are
// refused, since every real flag feeds a computation or a JSON document.

enum class NumError { None, Syntax, Range, NotFinite };

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";
constexpr std::string_view kNotFiniteError = "not a finite number";

/// Underscores may only separate digits, or a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  // saw holds the class of the previous character: '^' for the start, '0' for a digit or base
  // prefix, '_' for an underscore and '!' for anything else. For example, "1__2" fails at the
  // second underscore, "_1" at the first and "1_" at the end.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // A base prefix counts as a digit, so "0x_ff" is accepted. After "0x", the letters a-f also
  // count as digits.
  if (s.size() >= 2 && s[0] == '0' &&
      (lowerASCII(s[1]) == 'b' || lowerASCII(s[1]) == 'o' || lowerASCII(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lowerASCII(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = lowerASCII(s[i]);
    if (isASCIIDigit(c) || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // Any other character, such as a dot or an exponent letter, must not follow an underscore, so
    // "1_.5" is refused.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

struct UintParse {
  uint64_t value = 0;
  NumError error = NumError::None;
};

/// An unsigned integer with a base prefix ("0b", "0o", "0x", or "0" for octal).
UintParse parseUintBase0(std::string_view s) {
  if (s.empty()) return {0, NumError::Syntax};
  std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix letter is taken only when at least one more character follows it. "0x" alone is
    // read as octal and fails on 'x', while "017" is octal 15.
    char prefix = s.size() >= 3 ? lowerASCII(s[1]) : '\0';
    if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
      base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // cutoff is the smallest n for which n*base overflows; for base 10 it is 1844674407370955162.
  // The sum check below catches the remaining overflow from adding the digit.
  const uint64_t cutoff = UINT64_MAX / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned digit = 0;
    char lower = lowerASCII(c);
    // Underscores are skipped here, and their placement is checked once afterwards on the whole
    // text, prefix included.
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isASCIIDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower >= 'a' && lower <= 'z') {
      digit = static_cast<unsigned>(lower - 'a') + 10;
    } else {
      return {0, NumError::Syntax};
    }
    if (digit >= base) return {0, NumError::Syntax};
    // On overflow the remaining digits are not read, so a later bad character still yields Range
    // rather than Syntax.
    if (n >= cutoff) return {UINT64_MAX, NumError::Range};
    n *= base;
    uint64_t next = n + digit;
    if (next < n) return {UINT64_MAX, NumError::Range};
    n = next;
  }
  if (underscores && !underscoreOK(whole)) return {0, NumError::Syntax};
  return {n, NumError::None};
}

struct IntParse {
  int64_t value = 0;
  NumError error = NumError::None;
};

IntParse parseInt64(std::string_view s) {
  if (s.empty()) return {0, NumError::Syntax};
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  UintParse magnitude = parseUintBase0(s);
  // A range error from the magnitude carries UINT64_MAX, which the limits below turn into a signed
  // range error.
  if (magnitude.error == NumError::Syntax) return {0, NumError::Syntax};
  // 2^63 is allowed only when negative. "-9223372036854775808" becomes INT64_MIN through unsigned
  // negation, while the same digits without a sign are out of range.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!negative && magnitude.value >= kLimit) return {INT64_MAX, NumError::Range};
  if (negative && magnitude.value > kLimit) return {INT64_MIN, NumError::Range};
  if (negative) return {static_cast<int64_t>(0 - magnitude.value), NumError::None};
  return {static_cast<int64_t>(magnitude.value), NumError::None};
}

// Only s is lowered, so prefix must already be lower case.
size_t commonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
  size_t n = 0;
  while (n < s.size() && n < prefix.size() && lowerASCII(s[n]) == prefix[n]) ++n;
  return n;
}

/// "inf", "infinity" (signed) and "nan", in any case.
std::optional<double> specialFloat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double sign = 1;
  std::string_view rest = s;
  if (s[0] == '+' || s[0] == '-') {
    sign = s[0] == '-' ? -1 : 1;
    rest.remove_prefix(1);
  } else if (lowerASCII(s[0]) == 'n') {
    if (s.size() == 3 && commonPrefixLenIgnoreCase(s, "nan") == 3) return std::nan("");
    return std::nullopt;
  }
  size_t n = commonPrefixLenIgnoreCase(rest, "infinity");
  // Only the complete short or long spelling counts: "infin" matches five letters and is rejected.
  if ((n == 3 || n == 8) && n == rest.size()) return sign * HUGE_VAL;
  return std::nullopt;
}

/// Whether s is a complete floating-point literal: decimal or hexadecimal
/// mantissa, optional exponent ("p" exponent required for hex), underscores
/// between digits.
bool wellFormedFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  // The hex prefix needs at least one character after it. Bare "0x" is read as a decimal 0
  // followed by an unexpected 'x'.
  if (i + 2 < s.size() && s[i] == '0' && lowerASCII(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool sawDot = false, sawDigits = false, underscores = false;
  for (; i < s.size(); ++i) {
    char c = lowerASCII(s[i]);
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      // A second dot ends the mantissa, and the final length check then refuses the text.
      if (sawDot) break;
      sawDot = true;
    } else if (isASCIIDigit(c) || (hex && c >= 'a' && c <= 'f')) {
      sawDigits = true;
    } else {
      break;
    }
  }
  // Dots and underscores alone make no number, so "." and "_" fail here.
  if (!sawDigits) return false;
  if (i < s.size() && lowerASCII(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent marker needs at least one digit, so "1e" and "1e+" fail.
    if (i >= s.size() || !isASCIIDigit(s[i])) return false;
    for (; i < s.size() && (isASCIIDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;
  }
  // Underscore placement is judged only on the part scanned as a literal.
  if (underscores && !underscoreOK(s.substr(0, i))) return false;
  return i == s.size();
}

struct FloatParse {
  double value = 0;
  NumError error = NumError::None;
};

FloatParse parseFloat64(std::string_view s) {
  // Special values are reported as NotFinite before the syntax check, so "Inf" gets "not a finite
  // number" rather than "parse error".
  if (auto special = specialFloat(s)) return {*special, NumError::NotFinite};
  if (!wellFormedFloat(s)) return {0, NumError::Syntax};
  std::string digits;
  digits.reserve(s.size());
  for (char c : s) {
    if (c != '_') digits += c;
  }
  // strtod rounds correctly and reads hex floats; the syntax was checked
  // above, so its more lenient forms never reach it.
  errno = 0;
  // Past the double range strtod gives an infinity, which becomes a range error, so "1e400" is out
  // of range.
  double value = std::strtod(digits.c_str(), nullptr);
  if (std::isinf(value)) return {value, NumError::Range};
  return {value, NumError::None};
}

std::optional<bool> parseBool(std::string_view s) {
  // Only these exact spellings are accepted; mixed case such as "tRUE" and words such as "yes" are
  // refused.
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto word : kTrue) {
    if (s == word) return true;
  }
  for (auto word : kFalse) {
    if (s == word) return false;
  }
  return std::nullopt;
}

std::string_view numErrorText(NumError error) {
  switch (error) {
    case NumError::Range:
      return kRangeError;
    case NumError::NotFinite:
      return kNotFiniteError;
    // Syntax, and any other value reaching here, reads as a parse error.
    default:
      return kParseError;
  }
}

}  // namespace

// ---- Flags -------------------------------------------------------------------

struct FlagSet::Flag {
  enum class Kind { Bool, String, Int, Float, List };

  Kind kind;
  std::string usage;
  std::string defaultText;  // the default in its text form
  // When set, the default is left out of the listing and out of describe.
  bool defaultIsZero;
  bool* boolTarget = nullptr;
  std::string* stringTarget = nullptr;
  int64_t* intTarget = nullptr;
  double* floatTarget = nullptr;
  stringList* listTarget = nullptr;

  /// The word after the flag name in the listing; empty for booleans.
  std::string_view typeWord() const {
    switch (kind) {
      case Kind::Bool:
        return "";
      case Kind::String:
        return "string";
      case Kind::Int:
        return "int";
      case Kind::Float:
        return "float";
      case Kind::List:
        return "value";
    }
    return "value";
  }

  /// Stores a value; returns the reason text on failure.
  std::optional<std::string_view> set(const std::string& text) {
    switch (kind) {
      case Kind::Bool: {
        auto parsed = parseBool(text);
        *boolTarget = parsed.value_or(false);
        if (!parsed) return kParseError;
        return std::nullopt;
      }
      case Kind::String:
        *stringTarget = text;
        return std::nullopt;
      case Kind::Int: {
        IntParse parsed = parseInt64(text);
        *intTarget = parsed.value;
        if (parsed.error != NumError::None) return numErrorText(parsed.error);
        return std::nullopt;
      }
      case Kind::Float: {
        FloatParse parsed = parseFloat64(text);
        // A real target keeps its previous value when the text is refused.
        if (parsed.error != NumError::None) return numErrorText(parsed.error);
        *floatTarget = parsed.value;
        return std::nullopt;
      }
      case Kind::List:
        // Each occurrence appends, so a list flag given twice holds both values.
        listTarget->Set(text);
        return std::nullopt;
    }
    return std::nullopt;
  }
};

namespace {
// A FlagSetProbe's constructor sets this and its destructor clears it. thread_local keeps a probe
// on one thread from changing parsing on another.
thread_local FlagSetProbe* activeProbe = nullptr;
}  // namespace

FlagSetProbe::FlagSetProbe() {
  activeProbe = this;
}

FlagSetProbe::~FlagSetProbe() {
  // This clears unconditionally, so destroying an inner probe would also end an outer one.
  activeProbe = nullptr;
}

FlagSet::FlagSet(std::string name, std::ostream& out) : name_(std::move(name)), out_(&out) {}
FlagSet::~FlagSet() = default;

void FlagSet::boolFlag(const std::string& name, bool* target, bool def, const std::string& usage) {
  *target = def;
  // The aggregate fills kind, usage, defaultText and defaultIsZero in that order. false is the
  // zero default of a boolean.
  auto flag = std::make_unique<Flag>(Flag{Flag::Kind::Bool, usage, def ? "true" : "false", !def});
  flag->boolTarget = target;
  // Registering a name again replaces its earlier record.
  flags_[name] = std::move(flag);
}

void FlagSet::stringFlag(const std::string& name, std::string* target, const std::string& def,
                         const std::string& usage) {
  *target = def;
  auto flag = std::make_unique<Flag>(Flag{Flag::Kind::String, usage, def, def.empty()});
  flag->stringTarget = target;
  flags_[name] = std::move(flag);
}

void FlagSet::intFlag(const std::string& name, int64_t* target, int64_t def,
                      const std::string& usage) {
  *target = def;
  auto flag = std::make_unique<Flag>(Flag{Flag::Kind::Int, usage, std::to_string(def), def == 0});
  flag->intTarget = target;
  flags_[name] = std::move(flag);
}

void FlagSet::floatFlag(const std::string& name, double* target, double def,
                        const std::string& usage) {
  *target = def;
  std::string text = formatTextNumber(def);
  // Only a default whose text form is exactly "0" counts as zero for the listing.
  bool zero = text == "0";
  auto flag = std::make_unique<Flag>(Flag{Flag::Kind::Float, usage, std::move(text), zero});
  flag->floatTarget = target;
  flags_[name] = std::move(flag);
}

void FlagSet::listFlag(const std::string& name, stringList* target, const std::string& usage) {
  // A list flag's default is whatever the target already holds, joined with commas; the target is
  // not cleared.
  std::string text = target->String();
  bool zero = text.empty();
  auto flag = std::make_unique<Flag>(Flag{Flag::Kind::List, usage, std::move(text), zero});
  flag->listTarget = target;
  flags_[name] = std::move(flag);
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args) {
  // Under a probe nothing is parsed or written, and every target keeps its default.
  if (activeProbe != nullptr) {
    activeProbe->found_ = true;
    activeProbe->flags_ = describe();
    return Outcome::Help;
  }
  // A failure writes its message, then the listing.
  auto failure = [this](const std::string& message) {
    *out_ << message << '\n';
    printUsage(*out_);
    return Outcome::Error;
  };
  // On an interactive terminal, one hint after the listing for a close name.
  auto suggestFlag = [this](const std::string& name) {
    if (!uiInteractive(*out_)) return;
    std::vector<std::string> names;
    for (const auto& entry : flags_) names.push_back(entry.first);
    if (auto match = closestMatch(name, names)) *out_ << "did you mean --" << *match << "?\n";
  };

  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // A lone "-", or any word without a leading dash, is the first positional and stops parsing.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags
        ++next;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // Three dashes, "-=x" and "--=x" are syntax errors rather than names.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure(fmt::format("bad flag syntax: {}", arg));
    }
    ++next;

    bool hasValue = false;
    std::string value;
    // The search starts after the first character, which the check above proved is not '='. "-n="
    // gives an empty value that still counts as given.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }

    auto found = flags_.find(name);
    if (found == flags_.end()) {
      // help and h are special only when no flag of that name is registered; they print the
      // listing without a message.
      if (name == "help" || name == "h") {
        printUsage(*out_);
        return Outcome::Help;
      }
      Outcome outcome = failure(fmt::format("flag provided but not defined: -{}", name));
      // The hint comes after the listing that failure has already printed.
      suggestFlag(name);
      return outcome;
    }
    Flag& flag = *found->second;

    // A boolean never consumes the next argument. In "-v false x", the word "false" becomes the
    // first positional.
    if (flag.kind == Flag::Kind::Bool) {
      if (!hasValue) value = "true";
      if (auto problem = flag.set(value)) {
        return failure(
            fmt::format("invalid boolean value {} for -{}: {}", quoteGo(value), name, *problem));
      }
    } else {
      // The next argument is taken even if it starts with a dash, so "-n -5" sets n to -5.
      if (!hasValue && next < args.size()) {
        value = args[next++];
        hasValue = true;
      }
      if (!hasValue) return failure(fmt::format("flag needs an argument: -{}", name));
      if (auto problem = flag.set(value)) {
        return failure(
            fmt::format("invalid value {} for flag -{}: {}", quoteGo(value), name, *problem));
      }
    }
    // The name is recorded only after a successful set. For a non-list flag, a later occurrence
    // overwrites the earlier value.
    set_.insert(name);
  }
  // Everything from the stopping point on is positional, including any later dashed words.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return Outcome::Ok;
}

std::vector<FlagDescription> FlagSet::describe() const {
  std::vector<FlagDescription> described;
  for (const auto& [name, flag] : flags_) {
    described.push_back({name, std::string(flag->typeWord()), flag->usage,
                         flag->defaultIsZero ? "" : flag->defaultText});
  }
  return described;
}

void FlagSet::printUsage(std::ostream& out) const {
  out << "Usage of " << name_ << ":\n";
  printDefaults(out);
}

void FlagSet::printDefaults(std::ostream& out) const {
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    if (auto word = flag->typeWord(); !word.empty()) line.append(" ").append(word);
    // A one-letter boolean keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag->usage) {
      line += c;
      // Each line break in the usage text continues at the same indentation.
      if (c == '\n') line += "    \t";
    }
    if (!flag->defaultIsZero) {
      // String defaults are quoted so that spaces stay visible; other kinds print as stored.
      std::string shown =
          flag->kind == Flag::Kind::String ? quoteGo(flag->defaultText) : flag->defaultText;
      line += fmt::format(" (default {})", shown);
    }
    line += '\n';
    out << line;
  }
}

bool isHelpWord(std::string_view word) {
  return word == "help" || word == "-h" || word == "--help";
}

std::vector<std::string> reorderIntermixedFlags(const std::vector<std::string>& args,
                                                const std::set<std::string>& valueFlags) {
  std::vector<std::string> flags;
  std::vector<std::string> positionals;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The "--" itself is dropped, and the words after it keep their order among the positionals.
    if (arg == "--") {
      positionals.insert(positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         args.end());
      break;
    }
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      positionals.push_back(arg);
      continue;
    }
    flags.push_back(arg);
    // The name strips every leading dash, so "-n" and "--n" both match the valueFlags entry n.
    std::string name = arg.substr(
        arg.find_first_not_of('-') == std::string::npos ? arg.size() : arg.find_first_not_of('-'));
    // With '=' the value is already inside the word, and a value flag at the very end gets none.
    // For example, ["a", "-n", "3", "b"] with {n} gives ["-n", "3", "a", "b"].
    if (arg.find('=') == std::string::npos && valueFlags.count(name) > 0 && i + 1 < args.size()) {
      flags.push_back(args[++i]);
    }
  }
  flags.insert(flags.end(), positionals.begin(), positionals.end());
  return flags;
}

}  // namespace tidewire
