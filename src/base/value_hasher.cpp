#include "base/value_hasher.h"

#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#define XXH_STATIC_LINKING_ONLY  // the streaming state on the stack
#include <xxhash.h>

namespace kelvora {
namespace {

std::uint64_t drawSeed() {
    std::uint64_t seed = 0;
    auto* out = reinterpret_cast<unsigned char*>(&seed);
    std::size_t filled = 0;
    while (filled < sizeof(seed)) {
        const auto got = ::getrandom(out + filled, sizeof(seed) - filled, 0);
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled < sizeof(seed)) {
        // No kernel source (very old kernel or a sandbox): any varying seed will do.
        std::random_device device;
        seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    return seed;
}

}  // namespace

std::uint64_t ValueHasher::processSeed() {
    static const std::uint64_t seed = drawSeed();
    return seed;
}

void ValueHasher::feedThousandths(double value) {
    const double scaled = std::round(value * 1000.0);  // halves away from zero
    // 2^63 is exact as a double; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (std::isfinite(scaled) && scaled >= -limit && scaled < limit) {
        feedInteger(static_cast<std::int64_t>(scaled));
        return;
    }
    feedByte(0xFF);
    feedDouble(value);
}

void ValueHasher::erase(std::size_t offset, std::size_t count) {
    if (offset >= size_) return;
    count = std::min(count, size_ - offset);
    std::memmove(bytes_.data() + offset, bytes_.data() + offset + count, size_ - offset - count);
    size_ -= count;
}

std::uint64_t ValueHasher::hashCountAndWords(std::uint64_t count, const std::uint64_t* words, std::size_t wordCount) {
    XXH3_state_t state;
    // A state on the stack must be initialised before a seeded reset: that
    // reset keeps the state's derived secret when the seed it finds equals
    // the new one, and stack leftovers can match the seed but not the secret.
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset_withSeed(&state, processSeed());
    XXH3_64bits_update(&state, &count, sizeof(count));
    if (wordCount > 0) XXH3_64bits_update(&state, words, wordCount * sizeof(std::uint64_t));
    return XXH3_64bits_digest(&state);
}

std::uint64_t ValueHasher::finish() const {
    return XXH3_64bits_withSeed(bytes_.data(), size_, processSeed());
}

}  // namespace kelvora
