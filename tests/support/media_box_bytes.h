#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/imaging_fixtures.h"

// Byte helpers of the ISO media file fixtures (HEIF, CR3): both fixture
// files build boxes the same way.
namespace kelvora::test {

inline void putBE32(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24), b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8), b[at + 3] = static_cast<std::uint8_t>(v);
}

// One box: its 32-bit size, its four-letter type, then the payload.
inline Bytes box(const char* type, const Bytes& payload) {
    Bytes b(8);
    putBE32(b, 0, static_cast<std::uint32_t>(payload.size() + 8));
    std::memcpy(b.data() + 4, type, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

}  // namespace kelvora::test
