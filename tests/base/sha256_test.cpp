/*
 * Checks the SHA-256 helpers: one-shot hex of a string, the incremental Sha256 object, hashing a
 * file through a descriptor, and the lower-case hex validator.
 */
#include "base/sha256.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace sha256_test {
namespace {

TEST(Sha256Test, KnownVectors) {
    // These are the published digests of the empty input and of "abc".
    EXPECT_EQ(sha256Hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, IncrementalEqualsOneShot) {
    Sha256 h;
    h.update(std::string_view("a"));
    h.update(std::string_view("bc"));
    EXPECT_EQ(h.finishHex(), sha256Hex(std::string_view("abc")));
}

TEST(Sha256Test, DescriptorHashCoversWholeFileAcrossChunks) {
    test::ScopedTempDir dir;
    // 3 MiB plus 17 bytes is not a multiple of any power of two above 1, so the final read of the
    // file is a short one.
    std::string big(3 * (1 << 20) + 17, 'x');
    test::writeFile(dir / "f", big);
    UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ::lseek(fd.get(), 100, SEEK_SET);  // the descriptor's offset must not matter
    auto r = sha256OfDescriptor(fd.get());
    ASSERT_TRUE(r);
    // The digest and byteCount cover the whole file, even though the descriptor's offset was moved
    // to 100.
    EXPECT_EQ(r->hex, sha256Hex(big));
    EXPECT_EQ(r->byteCount, big.size());
}

TEST(Sha256Test, LowerHexCheck) {
    // A valid digest is exactly 64 characters, each from 0-9 or a-f.
    EXPECT_TRUE(isLowerHexSha256(std::string(64, 'a')));
    EXPECT_FALSE(isLowerHexSha256(std::string(64, 'A')));
    EXPECT_FALSE(isLowerHexSha256(std::string(63, 'a')));
    EXPECT_FALSE(isLowerHexSha256(std::string(64, 'g')));
}

}  // namespace
}  // namespace sha256_test
}  // namespace kelvora
