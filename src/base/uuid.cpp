/*
 * Builds random version 4 UUIDs from getrandom and writes or checks their 36-character text.
 * random fills the 16 bytes and then stamps the version and variant bits. uppercased raises only
 * the hex letters of the lower-case text, and isText accepts exactly that layout in one letter
 * case.
 */
#include "base/uuid.h"

#include <cerrno>
#include <cstdlib>
#include <sys/random.h>

#include <fmt/format.h>

namespace kelvora {

Uuid Uuid::random() {
    Uuid u;
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked, so the loop continues from the offset already
    // reached.
    while (filled < u.bytes.size()) {
        ssize_t n = ::getrandom(u.bytes.data() + filled, u.bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no randomness means no safe temporary names: stop
        }
        filled += static_cast<std::size_t>(n);
    }
    // Version nibble 4 goes in byte 6 and variant bits 10 in byte 8, so a byte 0xFF becomes 0x4F
    // and 0xBF respectively.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0f) | 0x40);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3f) | 0x80);
    return u;
}

std::string Uuid::lowercased() const {
    const auto& b = bytes;
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string Uuid::uppercased() const {
    std::string s = lowercased();
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool Uuid::isText(std::string_view text, Letters letters) {
    if (text.size() != 36) return false;
    const char firstLetter = letters == Letters::upper ? 'A' : 'a';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool digit = (c >= '0' && c <= '9') || (c >= firstLetter && c <= firstLetter + 5);
        if (dash ? c != '-' : !digit) return false;
    }
    return true;
}

}  // namespace kelvora
