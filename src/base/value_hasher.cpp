#include "base/value_hasher.h"

#include <sys/random.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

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

void appendLittleEndian(std::vector<unsigned char>& bytes, std::uint64_t value) {
    unsigned char raw[8];
    for (int i = 0; i < 8; ++i) raw[i] = static_cast<unsigned char>(value >> (8 * i));
    bytes.insert(bytes.end(), raw, raw + 8);
}

}  // namespace

std::uint64_t ValueHasher::processSeed() {
    static const std::uint64_t seed = drawSeed();
    return seed;
}

std::uint64_t ValueHasher::canonicalBits(double value) {
    if (value == 0) return 0;  // +0 and -0
    if (std::isnan(value)) return std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
    return std::bit_cast<std::uint64_t>(value);
}

void ValueHasher::feedBytes(const void* data, std::size_t count) {
    const auto* begin = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), begin, begin + count);
}

void ValueHasher::feedInteger(std::int64_t value) { appendLittleEndian(bytes_, static_cast<std::uint64_t>(value)); }

void ValueHasher::feedUnsigned(std::uint64_t value) { appendLittleEndian(bytes_, value); }

void ValueHasher::feedString(std::string_view text) {
    appendLittleEndian(bytes_, text.size());
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void ValueHasher::feedDouble(double value) { appendLittleEndian(bytes_, canonicalBits(value)); }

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

void ValueHasher::feedOptionalInteger(const std::optional<std::int64_t>& value) {
    feedByte(value ? 1 : 0);
    if (value) feedInteger(*value);
}

void ValueHasher::feedOptionalThousandths(const std::optional<double>& value) {
    feedByte(value ? 1 : 0);
    if (value) feedThousandths(*value);
}

void ValueHasher::feedOptionalDouble(const std::optional<double>& value) {
    feedByte(value ? 1 : 0);
    if (value) feedDouble(*value);
}

void ValueHasher::feedOptionalString(const std::optional<std::string_view>& value) {
    feedByte(value ? 1 : 0);
    if (value) feedString(*value);
}

std::uint64_t ValueHasher::finish() const {
    return XXH3_64bits_withSeed(bytes_.data(), bytes_.size(), processSeed());
}

}  // namespace kelvora
