/*
 * Computes SHA-256 digests through OpenSSL's EVP interface in two ways: incrementally through
 * Sha256, where each object owns one EVP context held in Impl, and in one call through sha256,
 * which reuses a per-thread context. Both ways use the digest method that sha256Method fetches
 * once. Hex text comes from appendLowerHex, which writes two lower-case digits per byte, high half
 * first. sha256OfDescriptor feeds a whole file through a Sha256 in chunks and reports how many
 * bytes it hashed.
 */
#include "base/sha256.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kelvora {

namespace {

// The digest's implementation, looked up once: EVP_sha256() makes every
// initialisation look it up in the provider again, under a lock, which costs
// more than hashing a short text.
const EVP_MD* sha256Method() {
    // A static local is initialised only once, even when several threads make their first call
    // together, so they all share one fetch.
    static const EVP_MD* const method = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        // If the provider fetch fails, the built-in EVP_sha256() method is used instead.
        return fetched ? fetched : EVP_sha256();
    }();
    return method;
}

}  // namespace

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    Impl() {
        ctx = EVP_MD_CTX_new();
        // The context is initialised at construction, so update can be called straight away.
        EVP_DigestInit_ex(ctx, sha256Method(), nullptr);
    }
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view text) {
    if (!text.empty()) EVP_DigestUpdate(impl_->ctx, text.data(), text.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(impl_->ctx, out.data(), &len);
    return out;
}

std::string Sha256::finishHex() { return toLowerHex(finish()); }

void appendLowerHex(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // Example: byte 0x3c gives digits[3] and then digits[12], which is "3c".
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xf]);
    }
}

std::string toLowerHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    appendLowerHex(out, bytes);
    return out;
}

bool isLowerHexSha256(std::string_view text) {
    // Any length other than 64 is rejected before the characters are checked; upper-case A-F also
    // fails.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest out{};
    unsigned int len = 0;
    // One context per thread, initialised again for each text: a fresh
    // context costs two allocations and a set-up, more than a short text's hash.
    struct Context {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(ctx); }
    };
    // Each thread has its own context, so no lock is needed; Context's destructor frees it when
    // the thread exits.
    thread_local Context context;
    // EVP_DigestInit_ex resets the reused context for each text. If allocation failed or any step
    // returns something other than 1, control falls through to the one-shot EVP_Digest.
    if (context.ctx && EVP_DigestInit_ex(context.ctx, sha256Method(), nullptr) == 1 &&
        EVP_DigestUpdate(context.ctx, bytes.data(), bytes.size()) == 1 &&
        EVP_DigestFinal_ex(context.ctx, out.data(), &len) == 1)
        return out;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha256Method(), nullptr);
    return out;
}

std::string sha256Hex(std::string_view bytes) { return toLowerHex(sha256(bytes)); }

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finishHex();
}

std::string FileHashError::description() const {
    return fmt::format("The file could not be read for hashing: {}.", std::strerror(errorNumber));
}

std::expected<FileHash, FileHashError> sha256OfDescriptor(int fd) {
    // 1 << 20 is 1,048,576 bytes per read.
    constexpr std::size_t chunk = 1 << 20;
    std::vector<std::uint8_t> buffer(chunk);
    Sha256 h;
    std::uint64_t offset = 0;
    for (;;) {
        // pread reads at an explicit offset, so the descriptor's own position is left unchanged.
        // The offset only advances by the bytes actually read, so short reads are handled.
        ssize_t n = ::pread(fd, buffer.data(), chunk, static_cast<off_t>(offset));
        if (n < 0) {
            // An interrupted read is retried at the same offset; any other error returns its
            // errno.
            if (errno == EINTR) continue;
            return std::unexpected(FileHashError{errno});
        }
        if (n == 0) break;
        h.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        offset += static_cast<std::uint64_t>(n);
    }
    // After the loop, offset equals the number of bytes hashed, because a read of 0 bytes marks
    // the end of the file.
    return FileHash{h.finishHex(), offset};
}

}  // namespace kelvora
