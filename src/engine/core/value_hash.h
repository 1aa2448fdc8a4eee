#pragma once
// Hash helpers for value records whose equality compares floating-point fields
// as numbers. Thread-safe, no state.

#include <cstddef>
#include <functional>

namespace kelvora {

// Agrees with `==` on doubles: -0.0 hashes like 0.0 (a NaN equals nothing, so
// its hash does not matter).
inline std::size_t hashDouble(double value) { return std::hash<double>{}(value == 0.0 ? 0.0 : value); }

// Mixes `value` into `seed`; the order of calls matters.
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace kelvora
