/*
 * Pins the behaviour of TIFFParser on hand-built TIFF buffers: header and byte-order checks,
 * bounded reads, the order in which IFD chains and SubIFD arrays are walked, limits on IFDs and
 * entries, what malformed structures yield, and where orientation is read. Each test builds bytes
 * with test::TiffBuilder, creates a parser with TIFFParser::make, then checks the declared JPEG
 * locations or the orientation. A refused make comes only from a bad header; later faults in these
 * tests still give a parser and only shorten the location list.
 */
#include "engine/imaging/tiff_parser.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/imaging/imaging_fixtures.h"

namespace kelvora {
namespace tiff_parser_test {
namespace {

using Entry = test::TiffBuilder::Entry;
using L = EmbeddedJPEGLocation;

// Entries are {tag, type, count, value}; 0x201 and 0x202 are the TIFF JPEG offset and length tags,
// written as one LONG (type 4) so the value field holds the number itself.
Entry jpegAt(std::uint32_t offset) { return {0x201, 4, 1, offset}; }
Entry jpegLength(std::uint32_t length) { return {0x202, 4, 1, length}; }

TEST(TIFFParserTest, HeaderRulesAndByteOrders) {
    // The header needs 8 bytes: two order bytes, the magic 42 and a 4-byte first-IFD offset, so
    // seven bytes are refused, as is the mixed mark "IM".
    EXPECT_FALSE(TIFFParser::make(std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0}, 7));  // 7 bytes
    EXPECT_FALSE(TIFFParser::make(std::vector<std::uint8_t>{'I', 'M', 42, 0, 8, 0, 0, 0}, 8));
    EXPECT_FALSE(TIFFParser::make(std::vector<std::uint8_t>{'I', 'I', 0, 42, 8, 0, 0, 0}, 8));  // 42 in the wrong order
    auto little = TIFFParser::make(std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0}, 8);
    ASSERT_TRUE(little);
    EXPECT_EQ(little->endian(), TIFFParser::Endian::little);
    EXPECT_EQ(little->firstIFDOffset(), 8u);
    // The big-endian offset bytes 0, 0, 1, 2 read as 0x00000102, which is 258.
    auto big = TIFFParser::make(std::vector<std::uint8_t>{'M', 'M', 0, 42, 0, 0, 1, 2}, 8);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->firstIFDOffset(), 0x0102u);
    // Reads past the end or at negative offsets give 0.
    EXPECT_EQ(big->readUInt32(6), 0u);
    EXPECT_EQ(big->readUInt32(-1), 0u);
    // Offset 4 plus four bytes ends exactly at the 8-byte end, so it reads; offset 6 would need
    // bytes 6 to 9.
    EXPECT_EQ(big->readUInt32(4), 0x0102u);
    // A range counts only if offset plus length stays within 8, so (1, 8) ending at 9 fails, and
    // so does a negative length.
    EXPECT_TRUE(big->containsRange(0, 8));
    EXPECT_FALSE(big->containsRange(1, 8));
    EXPECT_FALSE(big->containsRange(0, -1));
}

TEST(TIFFParserTest, EntryCountLimitIs4095) {
    for (std::uint32_t count : {4095u, 4096u}) {
        SCOPED_TRACE(count);
        test::TiffBuilder t;
        t.setFirstIFD(8);
        // SHORT fillers pad the IFD and the JPEG pair takes the last two slots, so it is found
        // only if every entry is read; 4096 entries need 2 + 12 * 4096 + 4 = 49,158 bytes, well
        // inside 1 << 20, so the refusal comes from the count alone.
        std::vector<Entry> entries(count, Entry{0x9999, 3, 1, 0});
        entries[count - 2] = jpegAt(100);
        entries[count - 1] = jpegLength(200);
        t.ifd(8, entries);
        auto parser = TIFFParser::make(t.bytes, 1 << 20);
        ASSERT_TRUE(parser);
        std::unordered_set<std::uint32_t> visited;
        // A refused IFD gives no result at all, not the entries read before the limit.
        auto parsed = parser->parseIFD(8, visited);
        if (count == 4095) {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->locations, (std::vector<L>{{100, 200}}));
        } else {
            EXPECT_FALSE(parsed);
        }
    }
}

TEST(TIFFParserTest, WalkIsDepthFirstAndEndsLoopsQuietly) {
    // IFD0 (J0) has SubIFDs [A, B]; A's chain is A -> A2; IFD1 (J4) follows IFD0.
    // A2's next points back at IFD0, B lists itself as a SubIFD, IFD1's next is A.
    test::TiffBuilder t;
    t.setFirstIFD(8);
    // With count 2 of LONG, the SubIFDs tag 0x14A holds an offset to its array at 900.
    t.u32(900, 300);  // the SubIFD array [A=300, B=500]
    t.u32(904, 500);
    t.ifd(8, {jpegAt(10000), jpegLength(1), {0x14A, 4, 2, 900}}, 700);
    t.ifd(300, {jpegAt(11000), jpegLength(2)}, 400);
    t.ifd(400, {jpegAt(12000), jpegLength(3)}, 8);
    t.ifd(500, {jpegAt(13000), jpegLength(4), {0x14A, 13, 1, 500}});
    t.ifd(700, {jpegAt(14000), jpegLength(5)}, 300);
    auto parser = TIFFParser::make(t.bytes, 1 << 20);
    ASSERT_TRUE(parser);
    // The order shows the walk: an IFD's own JPEG, then each SubIFD with its whole chain, then the
    // next IFD. The links back to IFD0, B and A reach offsets already visited and end those
    // branches without losing earlier finds.
    EXPECT_EQ(parser->declaredJPEGLocations(),
              (std::vector<L>{{10000, 1}, {11000, 2}, {12000, 3}, {13000, 4}, {14000, 5}}));
}

TEST(TIFFParserTest, AWalkParsesAtMost512IFDs) {
    // Nested SubIFDs (a recursive walk would need a frame each) and a plain
    // chain; in both the JPEG declared by IFD number 512 is found and one
    // declared by IFD number 513 is not.
    constexpr std::uint32_t kStride = 2 + 12 + 4;
    // Each IFD holds one entry, so it takes 2 + 12 + 4 = 18 bytes and the IFDs sit back to back;
    // at depth 512 the JPEG IFD starts at 8 + 511 * 18 = 9206.
    for (const bool nested : {true, false})
        for (const std::uint32_t depth : {TIFFParser::maxIFDsPerWalk, TIFFParser::maxIFDsPerWalk + 1}) {
            SCOPED_TRACE(testing::Message() << (nested ? "nested " : "chained ") << depth);
            test::TiffBuilder t;
            t.setFirstIFD(8);
            for (std::uint32_t i = 0; i + 1 < depth; ++i) {
                const std::uint32_t at = 8 + i * kStride;
                // Nested, the only entry is a SubIFDs pointer to the next IFD; chained, a filler
                // entry plus the next-IFD link.
                if (nested) t.ifd(at, {{0x14A, 4, 1, at + kStride}});
                else t.ifd(at, {{0x100, 4, 1, 0}}, at + kStride);
            }
            t.ifd(8 + (depth - 1) * kStride, {jpegAt(5), jpegLength(6)});
            auto parser = TIFFParser::make(t.bytes, 1 << 20);
            ASSERT_TRUE(parser);
            EXPECT_EQ(parser->declaredJPEGLocations().size(), depth <= TIFFParser::maxIFDsPerWalk ? 1u : 0u);
        }
}

TEST(TIFFParserTest, AWalkReadsAtMost65536EntriesAndListsEachRangeOnce) {
    // Seventeen IFDs of 4,095 entries: the sixteenth fits the budget, the
    // seventeenth does not. Every IFD declares the same JPEG except the last
    // two, which declare their own.
    test::TiffBuilder t;
    t.setFirstIFD(8);
    // Each IFD spans 2 + 12 * 4095 + 4 = 49,146 bytes. Sixteen of them read 65,520 entries, within
    // 65,536; a seventeenth would bring the total to 69,615.
    constexpr std::uint32_t kEntries = 4095, kSize = 2 + 12 * kEntries + 4;
    for (std::uint32_t i = 0; i < 17; ++i) {
        std::vector<Entry> entries(kEntries, Entry{0x100, 4, 1, 0});
        // IFDs 0 to 14 declare (100, 7), IFD 15 declares 215 and IFD 16 declares 216.
        entries[0] = jpegAt(i < 15 ? 100 : 200 + i);
        entries[1] = jpegLength(7);
        const std::uint32_t at = 8 + i * kSize;
        t.ifd(at, entries, i + 1 < 17 ? at + kSize : 0);
    }
    auto parser = TIFFParser::make(t.bytes, 1 << 24);
    ASSERT_TRUE(parser);
    // Fifteen copies of (100, 7) collapse to one, 215 is kept, and 216, past the entry budget, is
    // absent.
    EXPECT_EQ(parser->declaredJPEGLocations(), (std::vector<L>{{100, 7}, {215, 7}}));
}

TEST(TIFFParserTest, HostileFixturesAreBounded) {
    // Committed fixtures (tests/fixtures/hostile/generate.py): thousands of
    // IFDs declaring one range, and a chain of thousands of empty IFDs.
    const auto dir = std::filesystem::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "hostile";
    const auto duplicates = test::readBytes(dir / "duplicate_preview_ifds.nef");
    auto parser = TIFFParser::make(duplicates, duplicates.size());
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->declaredJPEGLocations().size(), 1u);
    const auto chained = test::readBytes(dir / "chained_ifds.nef");
    parser = TIFFParser::make(chained, chained.size());
    ASSERT_TRUE(parser);
    EXPECT_TRUE(parser->declaredJPEGLocations().empty());  // its JPEG lies beyond the walk's bound
}

TEST(TIFFParserTest, UnusableStructuresYieldNothingFromThatPoint) {
    struct Case {
        const char* name;
        std::function<void(test::TiffBuilder&)> build;
        std::vector<L> expected;
    } cases[] = {
        {"first IFD beyond the buffer", [](auto& t) { t.setFirstIFD(5000); }, {}},
        {"entries run past the buffer",
         [](auto& t) {
             t.setFirstIFD(8);
             t.ifd(8, {jpegAt(100), jpegLength(10)});
             t.bytes[8] = 100;  // claims 100 entries: 1,206 bytes in a 1,000-byte buffer
         },
         {}},
        {"bad next IFD keeps earlier finds",
         [](auto& t) {
             t.setFirstIFD(8);
             // The next offset lies far past the buffer; the walk stops there but keeps (100, 10)
             // from IFD 8.
             t.ifd(8, {jpegAt(100), jpegLength(10)}, 0xFFFFFF00);
         },
         {{100, 10}}},
        {"JPEG range beyond the file end is dropped, at the end kept",
         [](auto& t) {
             t.setFirstIFD(8);
             // 900 + 101 = 1001 passes the 1000-byte end and is dropped; 900 + 100 = 1000 ends
             // exactly on it and is kept.
             t.ifd(8, {jpegAt(900), jpegLength(101)}, 40);
             t.ifd(40, {jpegAt(900), jpegLength(100)});
         },
         {{900, 100}}},
        {"zero length and a lone offset are not locations",
         [](auto& t) {
             t.setFirstIFD(8);
             // Length 0 gives no location, and the IFD at 40 has an offset with no length tag.
             t.ifd(8, {jpegAt(100), jpegLength(0)}, 40);
             t.ifd(40, {jpegAt(100)});
         },
         {}},
        {"SubIFD entries of another type, count 0 or 256, or an array past the buffer",
         [](auto& t) {
             t.setFirstIFD(8);
             // Type SHORT, count 0, count 256, and a two-LONG array at 998 needing bytes up to
             // 1006 are each refused, so the IFD at 200 is never visited.
             t.ifd(8, {{0x14A, 3, 1, 200}, {0x14A, 4, 0, 200}, {0x14A, 4, 256, 200}, {0x14A, 4, 2, 998}});
             t.ifd(200, {jpegAt(100), jpegLength(10)});
         },
         {}},
        {"a repeated tag overrides the earlier one",
         [](auto& t) {
             t.setFirstIFD(8);
             // The later offset 300 replaces 100, and the length 10 pairs with it.
             t.ifd(8, {jpegAt(100), jpegLength(10), jpegAt(300)});
         },
         {{300, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TiffBuilder t;
        c.build(t);
        // Pads each buffer to 1000 bytes and passes 1000 as the limit, so every bound in the cases
        // above is measured against 1000.
        t.resize(std::max<std::size_t>(t.bytes.size(), 1000));
        auto parser = TIFFParser::make(t.bytes, 1000);
        ASSERT_TRUE(parser);
        EXPECT_EQ(parser->declaredJPEGLocations(), c.expected);
    }
}

// 0x112 is the TIFF orientation tag; only a SHORT with count 1 in IFD0 counts, a big-endian SHORT
// fills the value field's first two bytes, and the case with value 9 shows the result is not
// range-checked.
TEST(TIFFParserTest, OrientationComesOnlyFromAShortInTheFirstIFD) {
    struct Case {
        const char* name;
        bool big;
        std::vector<Entry> ifd0;
        std::vector<Entry> subIFD;
        std::optional<int> expected;
    } cases[] = {
        {"little-endian 6", false, {{0x112, 3, 1, 6}}, {}, 6},
        {"big-endian 6 in the value's first two bytes", true, {{0x112, 3, 1, 6}}, {}, 6},
        {"LONG type is ignored", false, {{0x112, 4, 1, 6}}, {}, std::nullopt},
        {"count 2 is ignored", false, {{0x112, 3, 2, 6}}, {}, std::nullopt},
        {"only in a SubIFD", false, {{0x14A, 4, 1, 100}}, {{0x112, 3, 1, 8}}, std::nullopt},
        {"first matching entry wins, any value", false, {{0x112, 3, 1, 9}, {0x112, 3, 1, 3}}, {}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TiffBuilder t(c.big);
        t.setFirstIFD(8);
        t.ifd(8, c.ifd0);
        // At offset 100, the SubIFD is reached only through the 0x14A entry of the "only in a
        // SubIFD" case.
        if (!c.subIFD.empty()) t.ifd(100, c.subIFD);
        // Resizing to 200 keeps the IFD at 100 inside the buffer.
        t.resize(200);
        auto parser = TIFFParser::make(t.bytes, t.bytes.size());
        ASSERT_TRUE(parser);
        EXPECT_EQ(parser->orientationValue(), c.expected);
    }
}

}  // namespace
}  // namespace tiff_parser_test
}  // namespace kelvora
