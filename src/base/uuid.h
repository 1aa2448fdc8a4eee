#pragma once
// Random (version 4) UUIDs from the kernel's random source. Thread-safe.

#include <array>
#include <cstdint>
#include <string>

namespace kelvora {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static Uuid random();
    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string uppercased() const;
    // "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"
    std::string lowercased() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace kelvora
