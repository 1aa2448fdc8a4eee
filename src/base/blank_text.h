#pragma once
// Blank texts: a text of white space and line breaks only, in the Unicode
// sense (space separators, tab, the line and paragraph separators and the
// other line-break characters). Malformed UTF-8 bytes are not white space.
// Pure; any thread.

#include <string_view>

namespace kelvora {

bool isWhitespaceOrNewline(char32_t c);

// `text` without white space and line breaks at both ends.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// True when the text trimmed of white space and line breaks is empty.
bool isBlankText(std::string_view text);

}  // namespace kelvora
