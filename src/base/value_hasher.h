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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvora {

class ValueHasher {
public:
    ValueHasher() { bytes_.reserve(256); }

    void feedBytes(const void* data, std::size_t count);
    void feedByte(std::uint8_t value) { bytes_.push_back(value); }
    void feedBool(bool value) { bytes_.push_back(value ? 1 : 0); }
    void feedInteger(std::int64_t value);
    void feedUnsigned(std::uint64_t value);
    void feedString(std::string_view text);
    void feedDouble(double value);
    void feedThousandths(double value);

    void feedOptionalInteger(const std::optional<std::int64_t>& value);
    void feedOptionalThousandths(const std::optional<double>& value);
    void feedOptionalDouble(const std::optional<double>& value);
    void feedOptionalString(const std::optional<std::string_view>& value);

    // The hash of everything fed so far (the hasher stays usable).
    std::uint64_t finish() const;
    // Forgets what was fed (keeps its buffer).
    void reset() { bytes_.clear(); }

    // The per-process seed.
    static std::uint64_t processSeed();
    // A real's canonical bit pattern: -0 as +0, every NaN as the quiet NaN.
    static std::uint64_t canonicalBits(double value);

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace kelvora
