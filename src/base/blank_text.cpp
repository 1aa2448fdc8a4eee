/*
 * Trims and tests Unicode white space in UTF-8 text by decoding one scalar at a time; a byte that
 * does not decode ends trimming and makes the text not blank.
 */
#include "base/blank_text.h"

#include "base/utf8.h"

namespace kelvora {

bool isWhitespaceOrNewline(char32_t c) {
    // 0x09 through 0x0d are tab, line feed, vertical tab, form feed and carriage return.
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view s) {
    while (!s.empty()) {
        char32_t c = 0;
        const std::size_t n = utf8::decode(s, 0, c);
        if (n == 0 || !isWhitespaceOrNewline(c)) break;
        s.remove_prefix(n);
    }
    // From the end: step back over continuation bytes to the start of the last scalar.
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
        char32_t c = 0;
        const std::size_t n = utf8::decode(s, start, c);
        // A decode shorter than the bytes left, as from a stray continuation byte, stops trimming;
        // for a trailing U+3000 (E3 80 80), start steps back two and n is 3.
        if (n != s.size() - start || !isWhitespaceOrNewline(c)) break;
        s.remove_suffix(n);
    }
    return s;
}

bool isBlankText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = utf8::decode(text, i, c);
        if (length == 0 || !isWhitespaceOrNewline(c)) return false;
        i += length;
    }
    // Empty text counts as blank.
    return true;
}

}  // namespace kelvora
