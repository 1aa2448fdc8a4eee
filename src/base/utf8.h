#pragma once
// Minimal UTF-8 scanning: one scalar at a time, with malformed bytes reported
// so callers can treat them byte by byte. Shared by the JSON writer, the path
// rules and the log.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvora::utf8 {

// Decodes the scalar at `i`; returns its byte length, or 0 for a malformed or
// overlong sequence, a surrogate or a value above U+10FFFF.
inline std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    char32_t value = 0;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0) length = 2, value = b0 & 0x1F;
    else if ((b0 & 0xF0) == 0xE0) length = 3, value = b0 & 0x0F;
    else if ((b0 & 0xF8) == 0xF0) length = 4, value = b0 & 0x07;
    else return 0;
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

// True when every byte of `s` belongs to a well-formed scalar.
inline bool isValid(std::string_view s) {
    char32_t c = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = decode(s, i, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

inline void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace kelvora::utf8
