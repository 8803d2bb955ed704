// Everyday text helpers: trimming, case, prefix and part tests, joining and
// splitting, and the list clean-ups applied to what users type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tidewire {

/// Trims ASCII and Unicode white space from both ends.
std::string trim(std::string_view s);
/// trim(s) as a view: text edged by ASCII is returned as a view into s,
/// without allocating; otherwise the trimmed text is kept in scratch and the
/// view points there.
std::string_view trimmedView(std::string_view s, std::string& scratch);
/// Unicode-aware lower casing (utf8proc); invalid UTF-8 bytes become U+FFFD.
std::string toLower(std::string_view s);
/// Appends toLower(s) to out, reusing out's storage.
void appendLower(std::string& out, std::string_view s);
/// ASCII-only lower casing.
std::string asciiLower(std::string_view s);
/// Appends asciiLower(s) to out, reusing out's storage.
void appendASCIILower(std::string& out, std::string_view s);
std::string toUpper(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
/// text with every occurrence of from (not empty) replaced by to, left to right;
/// a replacement is never searched again.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);
/// Splits at every occurrence of sep (empty pieces kept).
std::vector<std::string> split(std::string_view s, std::string_view sep);

/// Splits at newlines and commas, trims, drops empty pieces.
std::vector<std::string> splitFields(std::string_view s);
/// Drops blank and case-insensitive duplicate entries (first wins, trimmed).
std::vector<std::string> dedupeStrings(const std::vector<std::string>& items);

}  // namespace tidewire
