// Plain text from the HTML fragments that feeds carry in titles and
// excerpts: character references decoded (the full HTML5 set, as browsers
// read them in text), script and style blocks and tags removed, white space
// collapsed. Each pass is linear in the text, however it is malformed.
#pragma once

#include <string>
#include <string_view>

namespace tidewire {

/// Plain text from an HTML fragment: references decoded, script/style blocks
/// and tags replaced by blanks, white space runs collapsed, ends trimmed.
std::string cleanText(std::string_view text);
/// cleanText working in a caller's buffer, kept from call to call: only the
/// result, of its exact size, takes new memory.
std::string cleanText(std::string_view text, std::string& work);

/// Decodes HTML character references (named, decimal, hexadecimal) the way
/// browsers do in text, including legacy names without a semicolon.
std::string unescapeHTML(std::string_view text);

}  // namespace tidewire
