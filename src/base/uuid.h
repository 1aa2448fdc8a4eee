#pragma once
// Random (version 4) UUIDs from the kernel's random source. Thread-safe.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static Uuid random();
    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string uppercased() const;
    // "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"
    std::string lowercased() const;

    enum class Letters { upper, lower };
    // Whether `text` is a UUID as `uppercased()` or `lowercased()` writes it
    // (36 characters, dashes after the 8th, 12th, 16th and 20th digit).
    static bool isText(std::string_view text, Letters letters);

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace kelvora
