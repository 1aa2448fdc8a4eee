#include "base/blank_text.h"

#include "base/utf8.h"

namespace kelvora {

bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool isBlankText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = utf8::decode(text, i, c);
        if (length == 0 || !isWhitespaceOrNewline(c)) return false;
        i += length;
    }
    return true;
}

}  // namespace kelvora
