#include "engine/modelpacks/model_update_archive_extractor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "model_update_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace model_update_archive_extractor_test {
namespace {

namespace fs = std::filesystem;
using Kind = test::ZipEntry::Kind;

void putLE(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A one-entry ZIP whose entry declares `declaredSize` unpacked bytes while its
// deflate data (an empty final block) unpacks to nothing: the shape of a
// hostile archive that a writer trusting declared sizes turns into a huge
// sparse file.
std::string declaredSizeZip(const std::string& name, std::uint32_t declaredSize) {
    const std::string data("\x03\x00", 2);
    std::string zip;
    putLE(zip, 0x04034b50, 4);  // local file header
    putLE(zip, 20, 2);
    putLE(zip, 0, 2);
    putLE(zip, 8, 2);  // deflate
    putLE(zip, 0, 4);  // time, date
    putLE(zip, 0, 4);  // crc of nothing
    putLE(zip, data.size(), 4);
    putLE(zip, declaredSize, 4);
    putLE(zip, name.size(), 2);
    putLE(zip, 0, 2);
    zip += name + data;
    const std::size_t centralOffset = zip.size();
    putLE(zip, 0x02014b50, 4);  // central directory header
    putLE(zip, 0x0314, 2);
    putLE(zip, 20, 2);
    putLE(zip, 0, 2);
    putLE(zip, 8, 2);
    putLE(zip, 0, 4);
    putLE(zip, 0, 4);
    putLE(zip, data.size(), 4);
    putLE(zip, declaredSize, 4);
    putLE(zip, name.size(), 2);
    putLE(zip, 0, 2);  // extra
    putLE(zip, 0, 2);  // comment
    putLE(zip, 0, 2);  // disk
    putLE(zip, 0, 2);  // internal attributes
    putLE(zip, std::uint64_t{0100600} << 16, 4);
    putLE(zip, 0, 4);  // local header offset
    zip += name;
    const std::size_t centralSize = zip.size() - centralOffset;
    putLE(zip, 0x06054b50, 4);  // end of central directory
    putLE(zip, 0, 4);
    putLE(zip, 1, 2);
    putLE(zip, 1, 2);
    putLE(zip, centralSize, 4);
    putLE(zip, centralOffset, 4);
    putLE(zip, 0, 2);
    return zip;
}

class ArchiveExtractorTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;

    std::expected<void, ModelUpdateError> extract(const std::string& zip, const fs::path& destination,
                                                  const ModelUpdateArchiveLimits& limits = {}) {
        const fs::path archivePath = temp / "archive.zip";
        test::writeFile(archivePath, zip);
        UniqueFd fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(fd.valid());
        return extractModelUpdateArchive(fd.get(), zip.size(), destination, limits);
    }

    // The largest space any file below `folder` claims, sparse or not.
    static std::uintmax_t largestFile(const fs::path& folder) {
        std::uintmax_t largest = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
        return largest;
    }
};

TEST_F(ArchiveExtractorTest, DeclaredSizesAreCheckedBeforeAndAfterTheData) {
    struct Row {
        std::string name;
        std::string zip;
        std::string message;
    };
    const std::vector<Row> rows = {
        // A tiny archive declaring nearly 4 GiB: refused before the file exists.
        {"declared size over the budget", declaredSizeZip("a", 0xF0000000u), "the archive unpacks to more than "},
        // Declares less than the budget but its data stops at nothing.
        {"data ends before the declared size", declaredSizeZip("a", 500), ""},
        // A real bomb: 4 MiB of zeros compress to a few KiB.
        {"expansion bomb", test::makeZip({{"zeros", Kind::file, std::string(4 << 20, '\0')}}),
         "the archive unpacks to more than "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path destination = temp / ("out-" + std::to_string(&row - rows.data()));
        fs::create_directory(destination);
        const auto result = extract(row.zip, destination);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ModelUpdateError::Case::extractionFailed);
        EXPECT_NE(result.error().description().find(row.message), std::string::npos) << result.error().description();
        EXPECT_LE(largestFile(destination), row.zip.size() * 8);
    }
    // The declared-size bomb never even creates its file.
    EXPECT_FALSE(fs::exists(temp / "out-0" / "a"));
}

TEST_F(ArchiveExtractorTest, EntryPathsAreLimitedInLengthAndDepth) {
    std::string deep32;
    for (int i = 0; i < 31; ++i) deep32 += "d/";
    struct Row {
        std::string name;
        std::string path;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"512 bytes", std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(110, 'c'), true},
        {"513 bytes", std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(111, 'c'), false},
        {"32 levels", deep32 + "f", true},
        {"33 levels", deep32 + "d/f", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.path.size() <= 512, row.name != "513 bytes");
        const fs::path destination = temp / ("paths-" + std::to_string(&row - rows.data()));
        fs::create_directory(destination);
        const auto result = extract(test::makeZip({{row.path, Kind::file, "x"}}), destination);
        EXPECT_EQ(result.has_value(), row.accepted) << (result ? "" : result.error().description());
        if (row.accepted) {
            EXPECT_EQ(test::readFile(destination / row.path), "x");
        }
    }
}

TEST_F(ArchiveExtractorTest, LinksAboveTheDestinationDoNotMatter) {
    // e.g. a temporary folder on another disk reached through a link.
    fs::create_directory(temp / "real");
    fs::create_directory_symlink(temp / "real", temp / "linked");
    const fs::path destination = temp / "linked" / "staging";
    fs::create_directory(destination);
    const auto result = extract(
        test::makeZip({{"r2/", Kind::directory, {}}, {"r2/manifest.json", Kind::file, "{}"}, {"r2/m/w", Kind::file, "w"}}),
        destination);
    ASSERT_TRUE(result.has_value()) << result.error().description();
    EXPECT_EQ(test::readFile(temp / "real" / "staging" / "r2" / "manifest.json"), "{}");
    EXPECT_EQ(test::readFile(temp / "real" / "staging" / "r2" / "m" / "w"), "w");
}

TEST_F(ArchiveExtractorTest, LinksBelowTheDestinationAreNeverFollowed) {
    // A link planted inside the destination (not by the archive) leads nowhere.
    const fs::path destination = temp / "staging";
    fs::create_directories(temp / "elsewhere");
    fs::create_directory(destination);
    fs::create_directory_symlink(temp / "elsewhere", destination / "r2");
    const auto result = extract(test::makeZip({{"r2/manifest.json", Kind::file, "{}"}}), destination);
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(fs::exists(temp / "elsewhere" / "manifest.json"));
}

}  // namespace
}  // namespace model_update_archive_extractor_test
}  // namespace kelvora
