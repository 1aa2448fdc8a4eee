#pragma once
// SHA-256 through OpenSSL's EVP interface, lower-case hex. Every object is
// independent; no shared state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kelvora {

using Sha256Digest = std::array<std::uint8_t, 32>;

std::string toLowerHex(std::span<const std::uint8_t> bytes);
// The same text appended to `out` (a key being written needs no text of its own).
void appendLowerHex(std::string& out, std::span<const std::uint8_t> bytes);

// True when `text` is exactly 64 characters of 0-9 and a-f.
bool isLowerHexSha256(std::string_view text);

// Incremental hashing for data that arrives in pieces (for example while a file
// is read for another purpose).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view text);
    // Ends the hash; the object must not be updated afterwards.
    Sha256Digest finish();
    std::string finishHex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha256Hex(std::string_view bytes);
std::string sha256Hex(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

struct FileHashError {
    int errorNumber = 0;  // errno of the failed read
    std::string description() const;
};

struct FileHash {
    std::string hex;
    std::uint64_t byteCount = 0;
};

// Hashes the whole file behind `fd` from offset 0 with positioned reads in 1 MiB
// chunks; the descriptor's own offset is left alone. Blocks on I/O.
std::expected<FileHash, FileHashError> sha256OfDescriptor(int fd);

}  // namespace kelvora
