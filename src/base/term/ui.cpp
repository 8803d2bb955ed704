/*
 * Writes the program's styled output for people: banner, section titles, key-value rows, command
 * rows, notes and tagged messages. Every writer asks uiColorEnabled on each call, so colour
 * follows the stream it writes to. paint adds colour and a reset only when that answer is yes.
 * Keys, values, notes and tagged messages are passed through the terminal escaping first, and
 * tagged messages are also passed through maskSecrets.
 */
#include "base/term/ui.hpp"

#include <iostream>

#include "base/auth/secrets.hpp"
#include "base/core/system.hpp"
#include "base/term/terminal.hpp"
#include "base/text/strings.hpp"
#include "base/text/utf8.hpp"

namespace tidewire {
namespace {

constexpr std::string_view kTagline = "the operating system for agentic PR";

constexpr std::string_view kBanner =
    "████████╗██╗██████╗ ███████╗██╗    ██╗██╗██████╗ ███████╗\n"
    "╚══██╔══╝██║██╔══██╗██╔════╝██║    ██║██║██╔══██╗██╔════╝\n"
    "   ██║   ██║██║  ██║█████╗  ██║ █╗ ██║██║██████╔╝█████╗\n"
    "   ██║   ██║██║  ██║██╔══╝  ██║███╗██║██║██╔══██╗██╔══╝\n"
    "   ██║   ██║██████╔╝███████╗╚███╔███╔╝██║██║  ██║███████╗\n"
    "   ╚═╝   ╚═╝╚═════╝ ╚══════╝ ╚══╝╚══╝ ╚═╝╚═╝  ╚═╝╚══════╝";

constexpr size_t kKeyWidth = 22;
constexpr size_t kCommandWidth = 28;

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
  for (auto option : options) {
    if (value == option) return true;
  }
  return false;
}

/// Left-aligns text in a field of width characters (code points, not bytes).
std::string padRight(std::string_view text, size_t width) {
  std::string padded(text);
  // Width is counted in code points, so multi-byte text lines up. Text that is already as wide or
  // wider is left unpadded and untruncated.
  size_t count = runeCount(text);
  if (count < width) padded.append(width - count, ' ');
  return padded;
}

/// Wraps text in a colour sequence and reset when colour is on.
std::string paint(bool on, std::string_view colour, std::string_view text) {
  // An empty colour adds nothing, not even a reset.
  if (!on || colour.empty()) return std::string(text);
  std::string painted;
  painted.reserve(colour.size() + text.size() + color::kReset.size());
  painted.append(colour).append(text).append(color::kReset);
  return painted;
}

}  // namespace

bool uiColorEnabled(std::ostream& out) {
  std::string mode = toLower(trim(getEnv("TIDEWIRE_COLOR")));
  // NO_COLOR with any non-empty value wins over every setting except "always". NO_COLOR=1 with
  // TIDEWIRE_COLOR=yes gives no colour.
  if (!getEnv("NO_COLOR").empty() && mode != "always") return false;
  if (isOneOf(mode, {"1", "yes", "true", "on", "always"})) return true;
  if (isOneOf(mode, {"0", "no", "false", "off", "never"})) return false;
  // With no explicit mode, a dumb terminal, or a stream that is not a standard stream at a
  // terminal, gets plain text.
  if (toLower(trim(getEnv("TERM"))) == "dumb") return false;
  int fd = streamDescriptor(out);
  return fd >= 0 && isTerminal(fd);
}

void uiBanner(std::ostream& out) {
  out << '\n' << paint(uiColorEnabled(out), color::kAccent, kBanner) << '\n';
}

void uiProduct(std::ostream& out, std::string_view section, std::string_view note) {
  uiBanner(out);
  out << paint(uiColorEnabled(out), color::kDim, kTagline) << '\n';
  if (!section.empty()) {
    out << '\n';
    uiSection(out, section);
  }
  if (!note.empty()) uiNoteText(out, note);
}

void uiSection(std::ostream& out, std::string_view title) {
  uiSectionExact(out, toUpper(title));
}

void uiSectionExact(std::ostream& out, std::string_view title) {
  out << paint(uiColorEnabled(out), color::kAccent, title) << '\n';
}

void uiKV(std::ostream& out, std::string_view key, std::string_view value) {
  // The key is escaped before padding, so an escaped byte widens the field by its four-character
  // form.
  out << "  " << paint(uiColorEnabled(out), color::kDim, padRight(terminalSafe(key), kKeyWidth))
      << ' ' << terminalSafe(value) << '\n';
}

void uiCommand(std::ostream& out, std::string_view name, std::string_view description,
               std::string_view hint) {
  bool on = uiColorEnabled(out);
  std::string line = "  " + paint(on, color::kCommand, padRight(name, kCommandWidth));
  line.append(" ").append(description);
  if (!hint.empty()) line.append("  ").append(paint(on, color::kDim, hint));
  out << line << '\n';
}

void uiNoteText(std::ostream& out, std::string_view message) {
  bool on = uiColorEnabled(out);
  out << paint(on, color::kDim, "-") << ' ' << paint(on, color::kDim, terminalSafe(message))
      << '\n';
}

void uiTaggedText(std::ostream& out, std::string_view colour, std::string_view tag,
                  std::string_view message) {
  std::string line = paint(uiColorEnabled(out), colour, tag);
  // Secrets are masked before escaping, and line feeds in the message are kept as line breaks.
  line.append(" ").append(terminalSafeLines(maskSecrets(message))).append("\n");
  // The finished line goes out in one insertion.
  out << line;
}

}  // namespace tidewire
