// Terminal output primitives: the banner, section headings, command and
// key/value rows, notes and coloured "[tag]" lines. Colour is decided per
// stream on every call (TIDEWIRE_COLOR, NO_COLOR, TERM, terminal detection).
// Messages use fmt-style formats ("{}"). Keys, values, notes and messages
// may quote outside text, so their control characters are escaped
// (terminalSafe): only a tagged message keeps its line feeds, for the
// program's own lists of problems, one per line.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tidewire {

namespace color {
inline constexpr std::string_view kAccent = "\x1b[38;5;209m\x1b[1m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kCommand = "\x1b[36m";
inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kBlue = "\x1b[34m";
inline constexpr std::string_view kGreen = "\x1b[32m";
}  // namespace color

/// True when colour is on for this stream (only std::cout / std::cerr can be terminals).
bool uiColorEnabled(std::ostream& out);

void uiBanner(std::ostream& out);
void uiProduct(std::ostream& out, std::string_view section, std::string_view note);
void uiSection(std::ostream& out, std::string_view title);
void uiSectionExact(std::ostream& out, std::string_view title);
void uiKV(std::ostream& out, std::string_view key, std::string_view value);
void uiCommand(std::ostream& out, std::string_view name, std::string_view description,
               std::string_view hint = "");
/// Writes "- message" (dash and message dim when colour is on).
void uiNoteText(std::ostream& out, std::string_view message);
/// Writes "tag message", the tag wrapped in colour when on and colour is not
/// empty. Secrets in the message are masked and control characters other
/// than the line feed escaped, so outside text that may hold a line feed
/// goes through terminalSafe before it joins the message.
void uiTaggedText(std::ostream& out, std::string_view colour, std::string_view tag,
                  std::string_view message);

template <typename... Args>
void uiNote(std::ostream& out, fmt::format_string<Args...> format, Args&&... args) {
  uiNoteText(out, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void uiTagged(std::ostream& out, std::string_view colour, std::string_view tag,
              fmt::format_string<Args...> format, Args&&... args) {
  uiTaggedText(out, colour, tag, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void uiError(std::ostream& out, fmt::format_string<Args...> format, Args&&... args) {
  uiTaggedText(out, color::kRed, "[error]", fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void uiWarn(std::ostream& out, fmt::format_string<Args...> format, Args&&... args) {
  uiTaggedText(out, color::kYellow, "[warn]", fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void uiInfo(std::ostream& out, fmt::format_string<Args...> format, Args&&... args) {
  uiTaggedText(out, color::kBlue, "[info]", fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void uiSuccess(std::ostream& out, fmt::format_string<Args...> format, Args&&... args) {
  uiTaggedText(out, color::kGreen, "[success]", fmt::format(format, std::forward<Args>(args)...));
}

/// Reports one "[error]" line and returns exit status 1.
template <typename... Args>
int failf(std::ostream& err, fmt::format_string<Args...> format, Args&&... args) {
  uiTaggedText(err, color::kRed, "[error]", fmt::format(format, std::forward<Args>(args)...));
  return 1;
}

}  // namespace tidewire
