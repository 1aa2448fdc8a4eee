/*
 * Tests for the source-identity helpers: the revision witness, content witness, collision probe
 * and whole-file digest of a photo's path, the sample offsets they read, how FAT, exFAT and FUSE
 * volumes change the inode and device parts, the hash-and-keep readers over a descriptor with
 * their pooled buffers, native source observations, and canonical path resolution inside a
 * folder-resolution scope. Expected witness texts are rebuilt here by `metadata` and `samplesText`
 * from `stat` and the written bytes, then hashed with `sha256Hex`, so each witness is checked
 * against its definition rather than against itself.
 */
#include "engine/runtime/source_witness.h"
#include "engine/identity/native_source_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>
#include <thread>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/runtime/volume_identity.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace source_witness_test {
namespace {

using test::ScopedTempDir;
using test::writeFile;
namespace fs = std::filesystem;

// Deterministic pseudo-random bytes from a linear congruential step, keeping the top byte of each
// state because the low bits of such a generator repeat quickly; different seeds give different
// contents, which lets tests tell files apart by digest.
std::string patternBytes(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Uses EXPECT rather than ASSERT because ASSERT cannot return from a function with a value; a
// failed stat yields a zeroed struct and later comparisons fail instead.
struct stat statOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st;
}

// The metadata part of the witness texts, written independently of the code under test.
std::string metadata(const struct stat& st, std::uint64_t inode, std::optional<std::string> device = std::nullopt) {
    // The nanoseconds are printed without zero padding, so a ctime of 12 s and 5 ns becomes
    // "ctime=12.5"; the code under test must produce that same form. The inode is a separate
    // argument so the FAT cases can pass 0.
    return "dev=" + device.value_or(std::to_string(static_cast<unsigned long long>(st.st_dev))) +
           "|ino=" + std::to_string(inode) +
           "|size=" + std::to_string(st.st_size) + "|ctime=" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

// Each offset contributes up to 4096 bytes, clamped at the end of the file, with the real block
// length recorded; for an empty file the single offset 0 gives "offset=0|bytes=0|".
std::string samplesText(const std::string& bytes, const std::vector<std::uint64_t>& offsets) {
    std::string out;
    for (auto o : offsets) {
        std::string block = bytes.substr(std::min<std::size_t>(o, bytes.size()), 4096);
        out += "offset=" + std::to_string(o) + "|bytes=" + std::to_string(block.size()) + "|" + block;
    }
    return out;
}

// Changes only the permissions, repeating until the status-change time moves
// (the kernel's ctime clock is coarse).
void chmodUntilCtimeChanges(const fs::path& p) {
    // Alternates 0640 and 0600 and returns only after an odd step, so the file always ends at 0600
    // whatever number of tries the clock needed.
    auto before = statOf(p).st_ctim;
    mode_t modes[] = {0640, 0600};
    for (int i = 0;; ++i) {
        ASSERT_EQ(::chmod(p.c_str(), modes[i % 2]), 0);
        auto now = statOf(p).st_ctim;
        if ((now.tv_sec != before.tv_sec || now.tv_nsec != before.tv_nsec) && i % 2 == 1) return;
    }
}

// The table fits nine points k*(size-4096)/8 for k = 0..8, rounded down with duplicates dropped:
// for 40960 the step is 4608; for 4103 the points are 0,0,1,...,7, giving eight offsets; files up
// to 4096 bytes need only offset 0.
TEST(SourceWitness, SampleOffsets) {
    struct Case {
        std::uint64_t size;
        std::vector<std::uint64_t> offsets;
    } cases[] = {
        {0, {0}},
        {100, {0}},
        {4096, {0}},
        {4097, {0, 1}},
        {36864 + 4096, {0, 4608, 9216, 13824, 18432, 23040, 27648, 32256, 36864}},
        {4096 + 7, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(sourceWitnessSampleOffsets(c.size), c.offsets);
    }
}

// Sizes 0, 4097 (two samples overlapping in all but one byte) and 100000 cover the empty,
// minimal-shift and spread-out sample cases.
TEST(SourceWitness, WitnessTextsMatchTheirDefinition) {
    ScopedTempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{4097}, std::size_t{100000}}) {
        SCOPED_TRACE(size);
        auto path = dir / fmt::format("f{}.jpg", size);
        std::string bytes = patternBytes(size);
        writeFile(path, bytes);
        auto st = statOf(path);
        auto offsets = sourceWitnessSampleOffsets(size);

        // The revision witness covers metadata only, the content witness adds the sampled bytes,
        // and the collision probe uses size and samples without device, inode or ctime.
        EXPECT_EQ(sourceRevisionWitness(path),
                  sha256Hex(std::string_view("kelvora-source-revision-v1|" + metadata(st, st.st_ino))));
        EXPECT_EQ(sourceContentWitness(path),
                  sha256Hex(std::string_view("kelvora-source-witness-v1|" + metadata(st, st.st_ino) + "|" +
                                             samplesText(bytes, offsets))));
        EXPECT_EQ(sourceCollisionProbe(path), sha256Hex(std::string_view("kelvora-collision-probe-v1|size=" +
                                                                         std::to_string(size) + "|" +
                                                                         samplesText(bytes, offsets))));
        EXPECT_EQ(sourceFileSHA256(path), sha256Hex(std::string_view(bytes)));
        auto date = sourceStatusChangeDate(path);
        ASSERT_TRUE(date.has_value());
        // The status-change date is the ctime as Unix seconds with the nanoseconds as a fraction.
        EXPECT_DOUBLE_EQ(date->unixTime(), st.st_ctim.tv_sec + st.st_ctim.tv_nsec / 1e9);
    }
}

// On volumes reported as msdos, exFAT or FUSE the inode is replaced by 0 and the device number by
// the volume UUID text.
TEST(SourceWitness, FatAndExfatHashInodeZero) {
    ScopedTempDir dir;
    auto path = dir / "DSC_0001.JPG";
    writeFile(path, patternBytes(9000));
    auto st = statOf(path);
    // A real inode of 0 would make the FAT substitution invisible, so the test requires a nonzero
    // one.
    ASSERT_NE(st.st_ino, 0u);
    auto realWitness = sourceRevisionWitness(path);

    // The volume UUID stands in for the device number, which a re-plugged card reader changes.
    const std::string volume = "volume:" + volumeUUIDText(st.st_dev);
    for (std::uint64_t type : {kMsdosSuperMagic, kExfatSuperMagic, kFuseSuperMagic}) {
        SCOPED_TRACE(type);
        std::vector<std::string> asked;
        // The scoped check replaces the file-system type lookup for its lifetime, so the temp dir
        // can pose as each volume type.
        ScopedFileSystemTypeCheck fat([&](const std::string& p, int) -> std::optional<std::uint64_t> {
            asked.push_back(p);
            return type;
        });
        EXPECT_EQ(sourceRevisionWitness(path),
                  sha256Hex(std::string_view("kelvora-source-revision-v1|" + metadata(st, 0, volume))));
        EXPECT_NE(sourceRevisionWitness(path), realWitness);
        // An observation's witness is the one of its file, on these file systems too.
        auto observation = captureNativeSourceObservation({path, "k", std::nullopt});
        ASSERT_TRUE(observation);
        EXPECT_EQ(sourceRevisionWitness(*observation), sourceRevisionWitness(path));
        auto bytes = test::readFile(path);
        EXPECT_EQ(sourceContentWitness(path),
                  sha256Hex(std::string_view("kelvora-source-witness-v1|" + metadata(st, 0, volume) + "|" +
                                             samplesText(bytes, sourceWitnessSampleOffsets(bytes.size())))));
        // Shows the stub installed for this type was consulted, so the witness above came from its
        // answer.
        EXPECT_FALSE(asked.empty());
    }
    // Other file-system types and an unanswerable check keep the inode.
    ScopedFileSystemTypeCheck other([](const std::string&, int) { return std::optional<std::uint64_t>(0xEF53); });
    EXPECT_EQ(sourceRevisionWitness(path), realWitness);
    EXPECT_EQ(sourceRevisionWitness(*captureNativeSourceObservation({path, "k", std::nullopt})), realWitness);
    ScopedFileSystemTypeCheck none([](const std::string&, int) { return std::optional<std::uint64_t>(); });
    EXPECT_EQ(sourceRevisionWitness(path), realWitness);
}

// Four files in one temp directory share a mount, so across every witness and observation call the
// stub must be asked exactly once; the counter is atomic in case the lookup runs on another
// thread.
TEST(SourceWitness, TheFileSystemTypeIsAskedOncePerMount) {
    ScopedTempDir dir;
    std::vector<fs::path> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(dir / ("IMG_" + std::to_string(i) + ".JPG"));
        writeFile(paths.back(), patternBytes(5000, static_cast<unsigned>(i)));
    }
    std::atomic<int> asked{0};
    ScopedFileSystemTypeCheck counting([&](const std::string&, int) -> std::optional<std::uint64_t> {
        ++asked;
        return kExfatSuperMagic;
    });
    auto st = statOf(paths[0]);
    for (const auto& path : paths) {
        ASSERT_TRUE(sourceRevisionWitness(path));
        ASSERT_TRUE(sourceContentWitness(path));
        auto observation = captureNativeSourceObservation({path, "k", std::nullopt});
        ASSERT_TRUE(observation);
        EXPECT_EQ(sourceRevisionWitness(*observation), sourceRevisionWitness(path));
    }
    EXPECT_EQ(asked.load(), 1);
    // The remembered answer is the one asked: inode 0 and the volume on this "exFAT" mount.
    EXPECT_EQ(sourceRevisionWitness(paths[0]),
              sha256Hex(std::string_view("kelvora-source-revision-v1|" +
                                         metadata(st, 0, "volume:" + volumeUUIDText(st.st_dev)))));
}

TEST(NativeSourceObservation, AHashOnlyObservationKeepsNoBytesAndCanReadThemAgain) {
    ScopedTempDir dir;
    auto path = dir / "a.jpg";
    const auto bytes = patternBytes(70000);
    writeFile(path, bytes);
    // With `ObservedBytes::hashOnly` the observation keeps the digest but not the bytes;
    // `readBytes` reads them again from the file.
    auto observation = captureNativeSourceObservation({path, "k", std::nullopt}, {}, ObservedBytes::hashOnly);
    ASSERT_TRUE(observation);
    EXPECT_FALSE(observation->immutableBytes());
    EXPECT_EQ(observation->assetSHA256(), sha256Hex(std::string_view(bytes)));
    auto again = observation->readBytes();
    ASSERT_TRUE(again);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->data()), again->size()), bytes);
    // Once the file changed, its bytes are no longer the version observed.
    for (mode_t mode = 0640; observation->descriptorIsUnchanged(); mode ^= 0004) ::chmod(path.c_str(), mode);
    EXPECT_FALSE(observation->readBytes());
}

TEST(FileBytes, ReleasedMappingsAreReusedAndHoldOnlyTheNewBytes) {
    test::ScopedTempDir dir;
    // A longer photo, then a shorter one read into the mapping it released:
    // the second's bytes and digest are its own, not the first one's tail.
    const std::string longer(3u << 20, 'L');
    const std::string shorter((2u << 20) + 5, 's');
    test::writeFile(dir / "long.jpg", longer);
    test::writeFile(dir / "short.jpg", shorter);
    // Empties the pool first so that any reuse seen below comes from the mapping released in this
    // test.
    FileBytes::releasePooledMappings();
    const std::uint8_t* firstData = nullptr;
    {
        UniqueFd fd(::open((dir / "long.jpg").c_str(), O_RDONLY | O_CLOEXEC));
        auto owned = ownedDataAndDigest(fd.get(), static_cast<std::int64_t>(longer.size()));
        ASSERT_TRUE(owned);
        firstData = owned->bytes.data();
        EXPECT_EQ(owned->sha256, sha256Hex(longer));
    }
    UniqueFd fd(::open((dir / "short.jpg").c_str(), O_RDONLY | O_CLOEXEC));
    auto owned = ownedDataAndDigest(fd.get(), static_cast<std::int64_t>(shorter.size()));
    ASSERT_TRUE(owned);
    // The 2 MiB + 5 byte photo is more than half of 3 MiB, so it is read into the pooled mapping.
    EXPECT_EQ(owned->bytes.data(), firstData);  // the same pages, no fresh mapping
    EXPECT_EQ(owned->bytes.size(), shorter.size());
    EXPECT_EQ(owned->sha256, sha256Hex(shorter));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(owned->bytes.data()), owned->bytes.size()), shorter);
    // A photo less than half the size of every pooled mapping gets its own.
    auto small = FileBytes::allocate(1u << 20);
    ASSERT_TRUE(small);
    EXPECT_NE(small->data(), firstData);
}

TEST(KeptBytes, ReleasedBlocksAreReusedForNearbySizesAndThePoolStaysBounded) {
    ScopedTempDir dir;
    const std::string longer = patternBytes(3u << 20);
    // The appended "tail" makes the shorter file differ from a prefix of the longer one beyond its
    // length as well.
    const std::string shorter = patternBytes((2u << 20) + 5) + "tail";
    writeFile(dir / "long.NEF", longer);
    writeFile(dir / "short.NEF", shorter);
    releasePooledKeptBlocks();
    auto keep = [&](const char* name, const std::string& bytes, KeptRange range, KeptBytes& kept) {
        UniqueFd fd(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
        return sha256HexOfDescriptor(fd.get(), static_cast<std::int64_t>(bytes.size()), range, kept);
    };
    const std::uint8_t* firstData = nullptr;
    {
        KeptBytes kept;
        // The kept range starts at byte 7 and runs to the end, while the digest still covers the
        // whole file.
        ASSERT_EQ(keep("long.NEF", longer, {7, longer.size() - 7}, kept), sha256Hex(std::string_view(longer)));
        firstData = kept.data();
    }
    // Destroying `kept` returned its block to the pool, which now holds exactly that one.
    EXPECT_EQ(pooledKeptBlockCount(), 1u);
    {
        // The next photo's bytes go into the same block and are its own.
        KeptBytes kept;
        ASSERT_EQ(keep("short.NEF", shorter, {1, shorter.size() - 1}, kept), sha256Hex(std::string_view(shorter)));
        EXPECT_EQ(kept.data(), firstData);
        // The kept bytes are the range from offset 1, with nothing left over from the longer file
        // in the reused block.
        EXPECT_EQ(std::string(kept.begin(), kept.end()), shorter.substr(1));
        // Less than half the pooled block's size: a block of its own.
        KeptBytes small;
        ASSERT_TRUE(keep("short.NEF", shorter, {0, 1u << 20}, small));
        EXPECT_NE(small.data(), firstData);
        EXPECT_EQ(std::string(small.begin(), small.end()), shorter.substr(0, 1u << 20));
    }
    // Ten released at once: the pool keeps eight.
    {
        // All ten blocks are released together when the vector leaves scope; the pool keeps only
        // eight of them.
        std::vector<KeptBytes> many(10);
        for (auto& kept : many) ASSERT_TRUE(keep("short.NEF", shorter, {0, 1u << 20}, kept));
    }
    EXPECT_EQ(pooledKeptBlockCount(), 8u);
    releasePooledKeptBlocks();
    EXPECT_EQ(pooledKeptBlockCount(), 0u);
}

TEST(KeptBytes, HashingOnShortLivedThreadsReusesRingsAndReadersWithoutMixingFiles) {
    // Waves of threads (more than the rings kept between threads): a later
    // wave hashes into rings the first left behind and hands its reads to the
    // reader threads the first kept, every thread at once into a ring of its
    // own. The last wave starts more hashes than readers are kept, so some
    // read in turn themselves.
    ScopedTempDir dir;
    std::vector<std::string> contents;
    for (unsigned i = 0; i < 10; ++i) {
        // Sizes differ by 4099 bytes and seeds by one, so each of the ten files has its own digest
        // and a mixed-up read would show.
        contents.push_back(patternBytes((3u << 20) + i * 4099, i + 7));
        writeFile(dir / ("f" + std::to_string(i)), contents.back());
    }
    for (std::size_t threadCount : {10u, 10u, 48u}) {
        std::vector<std::optional<std::string>> digests(threadCount);
        {
            // The threads are joined when this vector is destroyed at the end of the block, before
            // any digest is checked.
            std::vector<std::jthread> threads;
            for (std::size_t t = 0; t < threadCount; ++t)
                threads.emplace_back([&, t] {
                    // Several threads hash the same file at once when the wave is larger than ten.
                    const std::size_t i = t % contents.size();
                    UniqueFd fd(::open((dir / ("f" + std::to_string(i))).c_str(), O_RDONLY | O_CLOEXEC));
                    digests[t] = sha256HexOfDescriptor(fd.get(), static_cast<std::int64_t>(contents[i].size()));
                });
        }
        for (std::size_t t = 0; t < threadCount; ++t) {
            SCOPED_TRACE(testing::Message() << "wave of " << threadCount << ", thread " << t);
            EXPECT_EQ(digests[t], sha256Hex(std::string_view(contents[t % contents.size()])));
        }
    }
}

TEST(SourceWitness, ChmodChangesRevisionButNotContentDigests) {
    ScopedTempDir dir;
    auto path = dir / "a.jpg";
    writeFile(path, patternBytes(50000));
    // Builds a verified key for the file's current revision; it must stop matching once the ctime
    // moves.
    auto key = makeVerifiedRevisionKey("1f3a", path);
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(revisionWitnessMatchesSource(path, *key));
    auto revision = sourceRevisionWitness(path);
    auto content = sourceContentWitness(path);
    auto probe = sourceCollisionProbe(path);
    auto asset = sourceFileSHA256(path);

    // A chmod leaves the bytes alone but moves the ctime, which is in the revision and content
    // witnesses and absent from the probe and the full digest.
    chmodUntilCtimeChanges(path);
    EXPECT_FALSE(revisionWitnessMatchesSource(path, *key));
    EXPECT_NE(sourceRevisionWitness(path), revision);
    EXPECT_NE(sourceContentWitness(path), content);
    EXPECT_EQ(sourceCollisionProbe(path), probe);
    EXPECT_EQ(sourceFileSHA256(path), asset);
}

TEST(SourceWitness, CopiesLinksAndNonFiles) {
    ScopedTempDir dir;
    auto original = dir / "a.jpg";
    auto copy = dir / "b.jpg";
    writeFile(original, patternBytes(20000));
    fs::copy_file(original, copy);
    // A copy has the same bytes and size, so probe and digest agree; its own inode and ctime make
    // both witnesses differ.
    EXPECT_EQ(sourceCollisionProbe(original), sourceCollisionProbe(copy));
    EXPECT_EQ(sourceFileSHA256(original), sourceFileSHA256(copy));
    EXPECT_NE(sourceRevisionWitness(original), sourceRevisionWitness(copy));
    EXPECT_NE(sourceContentWitness(original), sourceContentWitness(copy));

    fs::create_directory(dir / "sub");
    fs::create_symlink(original, dir / "sub" / "link.jpg");
    // The path goes through "sub/.." and a link, and must resolve to the original file and give
    // its witnesses.
    auto viaLink = dir / "sub" / ".." / "sub" / "link.jpg";
    EXPECT_EQ(sourceRevisionWitness(viaLink), sourceRevisionWitness(original));
    EXPECT_EQ(sourceContentWitness(viaLink), sourceContentWitness(original));
    EXPECT_EQ(sourceFileSHA256(viaLink), sourceFileSHA256(original));

    fs::create_symlink(dir / "missing.jpg", dir / "dangling.jpg");
    ::mkfifo((dir / "fifo.jpg").c_str(), 0600);
    // A dangling link, a missing file, a directory and a FIFO all yield no witness, probe or
    // digest, and no key can match them.
    for (const fs::path& bad : {dir / "dangling.jpg", dir / "missing.jpg", dir / "sub", dir / "fifo.jpg"}) {
        SCOPED_TRACE(bad.string());
        EXPECT_FALSE(sourceRevisionWitness(bad).has_value());
        EXPECT_FALSE(sourceContentWitness(bad).has_value());
        EXPECT_FALSE(sourceCollisionProbe(bad).has_value());
        EXPECT_FALSE(sourceFileSHA256(bad).has_value());
        EXPECT_FALSE(revisionWitnessMatchesSource(bad, "cache-revision-v2:1:" + std::string(64, '0')));
    }
    EXPECT_FALSE(sourceStatusChangeDate(dir / "missing.jpg").has_value());
}

TEST(SourceWitness, LargeFileDigestSpansChunks) {
    ScopedTempDir dir;
    auto path = dir / "big.tif";
    // Larger than 8 MiB with an odd remainder, so the digest must carry across several read chunks
    // and a short last one.
    std::string bytes = patternBytes(8 * 1024 * 1024 + 12345);
    writeFile(path, bytes);
    EXPECT_EQ(sourceFileSHA256(path), sha256Hex(std::string_view(bytes)));
}

TEST(SourceWitness, RevisionKeyAcceptance) {
    ScopedTempDir dir;
    auto path = dir / "a.jpg";
    writeFile(path, patternBytes(5000));
    // Keys are "cache-revision-v2:<id>:<witness>"; the cases below accept ids of 1 to 16 lowercase
    // hex digits and reject 17 digits, an empty id, uppercase, an uppercased witness, a trailing
    // colon, a short witness and other prefixes.
    std::string w = *sourceRevisionWitness(path);
    std::string upperW = w;
    for (auto& c : upperW) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string key;
        bool verified;
        bool matches;
    } cases[] = {
        {"cache-revision-v2:0123456789abcdef:" + w, true, true},
        {"cache-revision-v2:1:" + w, true, true},
        {"cache-revision-v2:0123456789abcdef0:" + w, false, false},
        {"cache-revision-v2::" + w, false, false},
        {"cache-revision-v2:1F:" + w, false, false},
        {"cache-revision-v2:1f:" + upperW, false, false},
        {"cache-revision-v2:1f:" + w + ":", false, false},
        {"cache-revision-v2:1f:" + w.substr(1), false, false},
        {"cache-revision-v2:1f:" + std::string(64, 'a'), true, false},
        {"cache-revision-unverified:1f:" + w, false, false},
        {"legacy-key", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(isVerifiedRevisionKey(c.key), c.verified);
        EXPECT_EQ(revisionWitnessMatchesSource(path, c.key), c.matches);
    }
}

TEST(SourceWitness, DescriptorReads) {
    // One read piece, and more pieces than the hash's ring of read slots with
    // a short last one (read on a kept reader thread while earlier ones are
    // hashed); a file shorter than the count asked for fails on the reader.
    for (std::size_t size : {std::size_t{70000}, std::size_t{512 * 1024 * 6 + 7}}) {
        SCOPED_TRACE(size);
        ScopedTempDir dir;
        auto path = dir / "a.bin";
        std::string bytes = patternBytes(size);
        writeFile(path, bytes);
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        const auto n = static_cast<std::int64_t>(size);
        // The same descriptor is reused after a full read, so the hash of the first 1000 bytes
        // shows reads do not depend on the descriptor's file offset.
        EXPECT_EQ(sha256HexOfDescriptor(fd.get(), n), sha256Hex(std::string_view(bytes)));
        EXPECT_EQ(sha256HexOfDescriptor(fd.get(), 1000), sha256Hex(std::string_view(bytes).substr(0, 1000)));
        auto owned = ownedDataAndDigest(fd.get(), n);
        ASSERT_TRUE(owned.has_value());
        EXPECT_EQ(std::string(owned->bytes.bytes().begin(), owned->bytes.bytes().end()), bytes);
        EXPECT_EQ(owned->sha256, sha256Hex(std::string_view(bytes)));
        // A kept range across piece boundaries, one ending the file, and one
        // reaching past it (kept nothing, hashed all the same).
        KeptBytes kept;
        // For 70000 bytes the first range is offset 69980, clipped below to its last 20 bytes; for
        // the larger file it starts 3 bytes before the 512 KiB mark and runs past the next piece
        // boundary.
        for (KeptRange range : {KeptRange{std::min<std::uint64_t>(size - 20, 512 * 1024 - 3), 20 + 512 * 1024},
                                KeptRange{size - 9, 9}}) {
            range.length = std::min<std::uint64_t>(range.length, size - range.offset);
            EXPECT_EQ(sha256HexOfDescriptor(fd.get(), n, range, kept), sha256Hex(std::string_view(bytes)));
            EXPECT_EQ(std::string(kept.begin(), kept.end()), bytes.substr(range.offset, range.length));
        }
        // A range reaching one byte past the end keeps nothing but the whole file is still hashed.
        EXPECT_EQ(sha256HexOfDescriptor(fd.get(), n, KeptRange{size - 9, 10}, kept), sha256Hex(std::string_view(bytes)));
        EXPECT_TRUE(kept.empty());
        // A count of 0, a negative count and one byte more than the file all fail, and the kept
        // buffer is left empty even after earlier successful keeps.
        for (std::int64_t count : {std::int64_t{0}, std::int64_t{-1}, n + 1}) {
            SCOPED_TRACE(count);
            EXPECT_FALSE(sha256HexOfDescriptor(fd.get(), count).has_value());
            EXPECT_FALSE(ownedDataAndDigest(fd.get(), count).has_value());
            EXPECT_FALSE(sha256HexOfDescriptor(fd.get(), count, KeptRange{0, 5}, kept).has_value());
            EXPECT_TRUE(kept.empty());
        }
    }
}

TEST(NativeSourceObservation, KeepsBytesForNonRawAndChecksBeforeAndAfter) {
    ScopedTempDir dir;
    std::string bytes = patternBytes(30000);
    for (const char* name : {"a.jpg", "b.NEF", "c.heic"}) {
        SCOPED_TRACE(name);
        auto path = dir / name;
        writeFile(path, bytes);
        int hookCalls = 0;
        fs::path hookPath;
        // The hook runs once, between the first fingerprint and the read, and receives the
        // resolved path.
        auto obs = captureNativeSourceObservation({path, "k", std::nullopt}, [&](const fs::path& p) {
            ++hookCalls;
            hookPath = p;
        });
        ASSERT_TRUE(obs);
        EXPECT_EQ(hookCalls, 1);
        EXPECT_EQ(hookPath, path);
        EXPECT_EQ(obs->assetSHA256(), sha256Hex(std::string_view(bytes)));
        EXPECT_EQ(obs->fingerprint().byteCount, 30000);
        // Bytes are kept only for extensions the decoder does not treat as raw, so the NEF case
        // keeps none.
        EXPECT_EQ(obs->immutableBytes().has_value(), !photo_decoder::isRawExtension(path));
        if (obs->immutableBytes()) {
            EXPECT_EQ(std::string(obs->immutableBytes()->bytes().begin(), obs->immutableBytes()->bytes().end()), bytes);
        }
        EXPECT_TRUE(obs->descriptorIsUnchanged());
        EXPECT_TRUE(nativeObservationStillMatchesCurrentRoute(*obs, {path, "k", std::nullopt}));
    }
}

TEST(NativeSourceObservation, RefusesChangedEmptyAndLinkedFiles) {
    ScopedTempDir dir;
    auto path = dir / "a.jpg";
    writeFile(path, patternBytes(30000));

    // The file grows between the first fingerprint and the read.
    auto grown = captureNativeSourceObservation({path, "k", std::nullopt}, [](const fs::path& p) {
        int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    });
    EXPECT_FALSE(grown);

    writeFile(dir / "empty.jpg", "");
    // An empty file and a missing file both give no observation.
    EXPECT_FALSE(captureNativeSourceObservation({dir / "empty.jpg", "k", std::nullopt}));
    EXPECT_FALSE(captureNativeSourceObservation({dir / "missing.jpg", "k", std::nullopt}));

    // A link is resolved first; the observation names the target.
    fs::create_symlink(path, dir / "link.jpg");
    auto linked = captureNativeSourceObservation({dir / "link.jpg", "k", std::nullopt});
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->canonicalURL(), path);
}

TEST(NativeSourceObservation, RouteCheckSeesReplacementAndTouch) {
    ScopedTempDir dir;
    auto path = dir / "a.jpg";
    writeFile(path, patternBytes(30000));
    ImportPhotoIdentityRequest request{path, "k", std::nullopt};
    auto obs = captureNativeSourceObservation(request);
    ASSERT_TRUE(obs);

    // Another file moved over the path (the move also touches the old inode).
    writeFile(dir / "new.jpg", patternBytes(30000));
    // The rename replaces the inode at the path, so the route check fails although the observed
    // file's bytes are the same length.
    fs::rename(dir / "new.jpg", path);
    EXPECT_FALSE(nativeObservationStillMatchesCurrentRoute(*obs, request));

    // A link re-pointed to another file: the held descriptor is unchanged, the route is not.
    writeFile(dir / "b.jpg", patternBytes(30000, 2));
    ImportPhotoIdentityRequest viaLink{dir / "link.jpg", "k", std::nullopt};
    fs::create_symlink(path, dir / "link.jpg");
    auto linked = captureNativeSourceObservation(viaLink);
    ASSERT_TRUE(linked);
    EXPECT_TRUE(nativeObservationStillMatchesCurrentRoute(*linked, viaLink));
    fs::remove(dir / "link.jpg");
    fs::create_symlink(dir / "b.jpg", dir / "link.jpg");
    // The held descriptor still sees the original file; only resolving the route again shows the
    // link now points elsewhere.
    EXPECT_TRUE(linked->descriptorIsUnchanged());
    EXPECT_FALSE(nativeObservationStillMatchesCurrentRoute(*linked, viaLink));
    // A different request path never matches the observation.
    EXPECT_FALSE(nativeObservationStillMatchesCurrentRoute(*linked, {dir / "other.jpg", "k", std::nullopt}));

    auto fresh = captureNativeSourceObservation(request);
    ASSERT_TRUE(fresh);
    chmodUntilCtimeChanges(path);
    // A status change on the observed file itself is seen through its descriptor and also fails
    // the route check.
    EXPECT_FALSE(fresh->descriptorIsUnchanged());
    EXPECT_FALSE(nativeObservationStillMatchesCurrentRoute(*fresh, request));
}

// Paths checked inside one operation resolve exactly as they do alone:
// through linked folders, to a final link's target, with "..", missing
// files and missing folders; a folder's later replacement shows only once
// the operation's scope has ended.
TEST(CanonicalFilePath, ResolvedFoldersGiveTheSameAnswersWithinOneOperation) {
    ScopedTempDir dir;
    // The root is canonicalized so expected paths match even if the temp directory sits behind a
    // link.
    const auto root = fs::weakly_canonical(dir.path());
    fs::create_directories(root / "real" / "sub");
    writeFile(root / "real" / "a.jpg", "a");
    writeFile(root / "real" / "sub" / "b.jpg", "b");
    fs::create_directory_symlink(root / "real", root / "linked");
    fs::create_symlink(root / "real" / "a.jpg", root / "real" / "to-a.jpg");
    fs::create_symlink(root / "real" / "gone.jpg", root / "real" / "dangling.jpg");
    const std::vector<fs::path> cases{
        root / "real" / "a.jpg",         root / "linked" / "a.jpg",         root / "linked" / "sub" / "b.jpg",
        root / "real" / "to-a.jpg",      root / "linked" / "dangling.jpg",  root / "real" / "sub" / ".." / "a.jpg",
        root / "real" / "missing.jpg",   root / "nowhere" / "c.jpg",        root / "real" / ".",
        root / "linked" / "sub" / "..",  fs::path("relative-name.jpg"),     root / "real" / "a.jpg" / "x.jpg",
    };
    std::vector<std::optional<fs::path>> alone;
    // Answers without any scope serve as the reference for both passes inside it.
    for (const auto& url : cases) alone.push_back(canonicalFilePath(url));
    EXPECT_EQ(alone[1], root / "real" / "a.jpg");
    EXPECT_EQ(alone[3], root / "real" / "a.jpg");
    {
        ScopedResolvedFolders scope;
        for (int pass = 0; pass < 2; ++pass)  // the second pass answers from the resolved folders
            for (std::size_t i = 0; i < cases.size(); ++i) {
                SCOPED_TRACE(cases[i].string());
                EXPECT_EQ(canonicalFilePath(cases[i]), alone[i]);
            }
        // A final component turned into a link is still followed.
        fs::remove(root / "real" / "a.jpg");
        fs::create_symlink(root / "real" / "sub" / "b.jpg", root / "real" / "a.jpg");
        // Inside the scope the final link is still read afresh, giving real/sub/b.jpg.
        EXPECT_EQ(canonicalFilePath(root / "linked" / "a.jpg"), root / "real" / "sub" / "b.jpg");
        // A folder re-pointed within the scope keeps the answer of its first resolution.
        fs::remove(root / "linked");
        fs::create_directory_symlink(root / "real" / "sub", root / "linked");
        // "linked" was first resolved to real, so inside the scope linked/b.jpg maps to real/b.jpg
        // even though it now points at real/sub.
        EXPECT_EQ(canonicalFilePath(root / "linked" / "b.jpg"), root / "real" / "b.jpg");
        {
            ScopedResolvedFolders nested;  // shares the outer memo and leaves it in place
        }
        // Ending the nested scope must not clear the memo of the outer one.
        EXPECT_EQ(canonicalFilePath(root / "linked" / "b.jpg"), root / "real" / "b.jpg");
    }
    // Outside any scope the folder link is resolved anew, giving its current target.
    EXPECT_EQ(canonicalFilePath(root / "linked" / "b.jpg"), root / "real" / "sub" / "b.jpg");
}

}  // namespace
}  // namespace source_witness_test
}  // namespace kelvora
