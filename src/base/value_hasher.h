#pragma once
// ValueHasher: the one hasher behind the in-memory signatures (cache keys of
// derived lists). It collects fed values as bytes and hashes them with
// XXH3-64 under a seed drawn once per process from the kernel's random
// source, so equal inputs give equal values within one run and different
// values between runs. Never persist, compare across processes or show a
// result.
//
// Feeding rules: integers as 8 little-endian bytes; a Boolean as one byte
// (0 or 1); a text as its byte length (8 bytes) followed by its bytes; a
// real as its canonical bits (negative zero as zero, every NaN as one NaN);
// a real in thousandths as the integer round(value * 1000) (halves away
// from zero), or, when that is not finite or does not fit 64 bits, as the
// tag byte 0xFF followed by the value's canonical bits; an optional as the
// byte 0 when absent or the byte 1 followed by the value.
//
// A plain value; not thread-safe itself, any thread may own one.

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvora {

class ValueHasher {
public:
    ValueHasher() : bytes_(256) {}

    void feedBytes(const void* data, std::size_t count) {
        if (count > 0) std::memcpy(grow(count), data, count);
    }
    void feedByte(std::uint8_t value) { *grow(1) = value; }
    void feedBool(bool value) { *grow(1) = value ? 1 : 0; }
    void feedInteger(std::int64_t value) { storeWord(static_cast<std::uint64_t>(value)); }
    void feedUnsigned(std::uint64_t value) { storeWord(value); }
    void feedString(std::string_view text) {
        storeWord(text.size());
        feedBytes(text.data(), text.size());
    }
    void feedDouble(double value) { storeWord(canonicalBits(value)); }
    void feedThousandths(double value);

    void feedOptionalInteger(const std::optional<std::int64_t>& value) {
        feedByte(value ? 1 : 0);
        if (value) feedInteger(*value);
    }
    void feedOptionalThousandths(const std::optional<double>& value) {
        feedByte(value ? 1 : 0);
        if (value) feedThousandths(*value);
    }
    void feedOptionalDouble(const std::optional<double>& value) {
        feedByte(value ? 1 : 0);
        if (value) feedDouble(*value);
    }
    void feedOptionalString(const std::optional<std::string_view>& value) {
        feedByte(value ? 1 : 0);
        if (value) feedString(*value);
    }

    // The hash of everything fed so far (the hasher stays usable).
    std::uint64_t finish() const;
    // Forgets what was fed (keeps its buffer).
    void reset() { size_ = 0; }

    // The bytes fed so far, and dropping `count` bytes at `offset` (for a
    // second hash of the same fields without some of them).
    std::size_t size() const { return size_; }
    void erase(std::size_t offset, std::size_t count);

    // The hash of a count followed by a run of 64-bit words (as if each
    // were fed with feedUnsigned), without copying the words.
    static std::uint64_t hashCountAndWords(std::uint64_t count, const std::uint64_t* words, std::size_t wordCount);

    // The per-process seed.
    static std::uint64_t processSeed();
    // A real's canonical bit pattern: -0 as +0, every NaN as the quiet NaN.
    static std::uint64_t canonicalBits(double value) {
        if (value == 0) return 0;  // +0 and -0
        if (value != value) return 0x7FF8000000000000ULL;  // every NaN
        return std::bit_cast<std::uint64_t>(value);
    }

private:
    // Integers are fed little-endian (the only byte order this runs on).
    void storeWord(std::uint64_t value) {
        static_assert(std::endian::native == std::endian::little);
        std::memcpy(grow(8), &value, 8);
    }
    unsigned char* grow(std::size_t count) {
        if (size_ + count > bytes_.size()) bytes_.resize(2 * (size_ + count));
        unsigned char* out = bytes_.data() + size_;
        size_ += count;
        return out;
    }

    std::vector<unsigned char> bytes_;
    std::size_t size_ = 0;
};

}  // namespace kelvora
