/*
 * Tests the XMP side-file writer and reader together: writeMetadataAtomically creates a packet or
 * merges rating, reject and pick marks into an existing side file, while readMetadataFile and
 * metadataFromText read them back into an XMPRatingMetadata, and metadataBody builds the text the
 * writer would store. Each test works in a fresh ScopedTempDir and checks the bytes on disk, the
 * marks read back and that no temporary file is left beside the target. Fixtures reproduce side
 * files as other tools leave them, and when python3 or exiftool is installed the merged files are
 * also parsed by them. Malformed, hostile and non-regular inputs check that the reader finishes
 * quickly and that the writer refuses rather than overwrites.
 */
#include "engine/sources/xmp_service.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sources_test_support.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace xmp_service_test {
namespace {

namespace fs = std::filesystem;

// One fixed metadata time shared by every write, so the MetadataDate text in the expected outputs
// is known in advance; the dereference relies on the ISO parse succeeding.
const Date kWhen = *Date::fromIso8601("2026-03-04T05:06:07Z");

// Collects names in `dir` shaped like the writer's temporary files: a leading dot, ".kelvora-"
// inside and a ".tmp" ending. An empty list after a write means the temporary was renamed into
// place or removed. Only the folder's top level is scanned, not subfolders.
std::vector<std::string> temporaryLeftovers(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const auto name = e.path().filename().string();
        if (name.starts_with(".") && name.find(".kelvora-") != std::string::npos && name.ends_with(".tmp"))
            found.push_back(name);
    }
    return found;
}

// A side file that does not exist yet is written as the whole packet, and its missing "sub" folder
// is created on the way.
TEST(XMPService, NewSideFileIsTheExactSevenLinePacket) {
    test::ScopedTempDir tmp;
    const auto url = tmp / "sub" / "DSC_0001.xmp";
    // The arguments are rating 3, not rejected, picked: the reject flag comes before the pick flag
    // in every call of this file.
    auto written = XMPService::writeMetadataAtomically(3, false, true, url, kWhen);
    ASSERT_TRUE(written) << written.error().description();
    const std::string expected =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Kelvora\">\n"
        "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "    <rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:kelvora=\"https://kelvora.app/ns/1.0/\" xmp:Rating=\"3\" kelvora:Pick=\"true\" "
        "xmp:MetadataDate=\"2026-03-04T05:06:07Z\"/>\n"
        "  </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    EXPECT_EQ(test::readFile(url), expected);
    EXPECT_EQ(written->url, url);
    // byteSize reports the bytes written, so it must equal the length of the expected packet.
    EXPECT_EQ(written->byteSize, static_cast<std::int64_t>(expected.size()));
    // The temporary lives in the target's own folder, so that is where leftovers are looked for.
    EXPECT_TRUE(temporaryLeftovers(url.parent_path()).empty());
}

// Traced cases: rating 4 with reject writes -1 and reads back as rating 0 with rejected set; 7 is
// clamped to 5; -3 is clamped to 0 and the pick survives.
TEST(XMPService, ValuesAreClampedAndRejectWritesMinusOne) {
    test::ScopedTempDir tmp;
    struct Case {
        std::int64_t rating;
        bool rejected, picked;
        const char* written;
        // Compared on read-back; judging by the cases, the fourth field tells whether a rating was
        // found at all, so it is true even for rating 0.
        XMPRatingMetadata read;
    } cases[] = {
        {4, true, false, "xmp:Rating=\"-1\"", {0, true, false, true}},
        {7, false, false, "xmp:Rating=\"5\"", {5, false, false, true}},
        {-3, false, true, "xmp:Rating=\"0\"", {0, false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const auto url = tmp / "a.xmp";
        // The same path is reused, so removing it first makes each case write a new packet instead
        // of merging into the previous case's file.
        fs::remove(url);
        ASSERT_TRUE(XMPService::writeMetadataAtomically(c.rating, c.rejected, c.picked, url, kWhen));
        EXPECT_NE(test::readFile(url).find(c.written), std::string::npos);
        // A reject read back as rating 0 shows the -1 on disk maps to the rejected flag, not to a
        // rating.
        EXPECT_EQ(XMPService::readMetadataFile(url), c.read);
    }
}

// Side files as other tools leave them; each is updated to rating 2, picked.
struct UpdateFixture {
    // Shown through SCOPED_TRACE so a failing assertion names its fixture.
    const char* name;
    // The exact text on disk before the update.
    std::string original;
    std::vector<std::string> mustContain;  // after the update
    std::vector<std::string> keptVerbatim;  // untouched parts
    // False where the original is not XML, or where the merged text need not be, so the python3
    // and exiftool parses are skipped for it.
    bool wellFormed = true;  // XML before and after, so outside readers can check it
};

// Every fixture is updated to rating 2, not rejected, picked. Traced: in the element-form files
// the Rating element is rewritten in place to 2 and the pick and date are added as attributes; in
// the multi-Description form the old MetadataDate element stays verbatim next to the new
// attribute; where the empty rdf:RDF has no Description, a new one carrying all three marks is
// inserted and the stray element outside it is rewritten to 2.
std::vector<UpdateFixture> updateFixtures() {
    return {
        {"our packet",
         XMPService::metadataBody(5, false, false, "", "2020-01-01T00:00:00Z"),
         {"xmp:Rating=\"2\"", "kelvora:Pick=\"true\"", "xmp:MetadataDate=\"2026-03-04T05:06:07Z\""},
         {"x:xmptk=\"Kelvora\""}},
        {"single Description without marks",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/x-nikon-nef\">"
         "<dc:creator>Me</dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>",
         {"xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"", "xmlns:kelvora=\"https://kelvora.app/ns/1.0/\"",
          "xmp:Rating=\"2\"", "kelvora:Pick=\"true\""},
         {"dc:format=\"image/x-nikon-nef\"", "<dc:creator>Me</dc:creator>"}},
        {"exiftool's multi-Description form",
         "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\n"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
         " <rdf:Description rdf:about=''\n  xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>\n"
         "  <tiff:Make>NIKON CORPORATION</tiff:Make>\n </rdf:Description>\n"
         " <rdf:Description rdf:about=''\n  xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
         "  <xmp:MetadataDate>2024-01-01T00:00:00Z</xmp:MetadataDate>\n"
         "  <xmp:Rating>4</xmp:Rating>\n </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n"
         "<?xpacket end='w'?>",
         {"<xmp:Rating>2</xmp:Rating>", "kelvora:Pick=\"true\"",
          "xmp:MetadataDate=\"2026-03-04T05:06:07Z\""},
         {"<tiff:Make>NIKON CORPORATION</tiff:Make>", "<xmp:MetadataDate>2024-01-01T00:00:00Z</xmp:MetadataDate>"}},
        {"element-form rating",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:Rating>\n 1 \n</xmp:Rating>"
         "</rdf:Description></rdf:RDF></x:xmpmeta>",
         {"<xmp:Rating>2</xmp:Rating>", "kelvora:Pick=\"true\""},
         {}},
        {"legacy dovi:Pick in a later Description",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\"/>"
         "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dovi=\"https://dovi.example/ns/1.0/\" "
         "xmp:Rating=\"3\" dovi:Pick=\"false\"/></rdf:RDF></x:xmpmeta>",
         {"kelvora:Pick=\"true\"", "xmp:Rating=\"2\""},
         {"xmlns:dovi=\"https://dovi.example/ns/1.0/\""}},
        {"pick element only",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description xmlns:kelvora=\"https://kelvora.app/ns/1.0/\"><kelvora:Pick>false</kelvora:Pick>"
         "</rdf:Description></rdf:RDF></x:xmpmeta>",
         {"kelvora:Pick=\"true\"", "xmp:Rating=\"2\""},
         {"<kelvora:Pick>false</kelvora:Pick>"}},
        {"pick attribute without rating",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description xmlns:kelvora=\"https://kelvora.app/ns/1.0/\" kelvora:Pick=\"false\"/>"
         "</rdf:RDF></x:xmpmeta>",
         {"kelvora:Pick=\"true\"", "xmp:Rating=\"2\""},
         {}},
        // Where a property cannot be placed, a Description of its own takes
        // the marks and the rest stays byte for byte.
        {"fragment with a rating but no Description", "xmp:Rating=\"3\"",
         {"xmp:Rating=\"2\"\n<?xpacket begin=", "kelvora:Pick=\"true\""}, {}, false},
        {"rating element outside any Description",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"></rdf:RDF>"
         "<xmp:Rating>4</xmp:Rating></x:xmpmeta>",
         {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
          "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:kelvora=\"https://kelvora.app/ns/1.0/\" "
          "xmp:Rating=\"2\" kelvora:Pick=\"true\" xmp:MetadataDate=\"2026-03-04T05:06:07Z\"/></rdf:RDF>"
          "<xmp:Rating>2</xmp:Rating></x:xmpmeta>"},
         {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"}},
        {"Description start tag with an unbalanced quote",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" photoshop:City=\"Ely><dc:creator>Me</dc:creator>"
         "</rdf:Description></rdf:RDF></x:xmpmeta>",
         {"xmp:Rating=\"2\"", "kelvora:Pick=\"true\""},
         {"<rdf:Description rdf:about=\"\" photoshop:City=\"Ely><dc:creator>Me</dc:creator>"
          "</rdf:Description></rdf:RDF></x:xmpmeta>"},
         false},
        {"unquoted legacy pick attribute",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dovi=\"https://dovi.example/ns/1.0/\" "
         "dovi:Pick=false xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>",
         {"xmp:Rating=\"2\"", "kelvora:Pick=\"true\""},
         {"dovi:Pick=false"},
         false},
    };
}

// For each fixture: write the original, update it, then check the required and kept substrings,
// exactly one kelvora:Pick attribute, and the marks read back.
TEST(XMPService, UpdatesKeepForeignContentAndReadBack) {
    test::ScopedTempDir tmp;
    // The outside tools are optional; their checks run only when the program exists at these
    // absolute paths.
    const bool haveExiftool = fs::exists("/usr/bin/exiftool");
    const bool havePython = fs::exists("/usr/bin/python3");
    int index = 0;
    for (const auto& f : updateFixtures()) {
        SCOPED_TRACE(f.name);
        // A separate file per fixture keeps one fixture's result from being merged into by the
        // next.
        const auto url = tmp / ("photo" + std::to_string(index++) + ".xmp");
        test::writeFile(url, f.original);
        auto written = XMPService::writeMetadataAtomically(2, false, true, url, kWhen);
        // Checked before the success assertion, so leftovers are reported even when the write
        // fails.
        EXPECT_TRUE(temporaryLeftovers(tmp.path()).empty());
        ASSERT_TRUE(written) << written.error().description();
        const std::string text = test::readFile(url);
        for (const auto& s : f.mustContain) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
        for (const auto& s : f.keptVerbatim) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
        std::size_t pickAttributes = 0;
        // Counts hits by restarting one byte past the previous one; an element such as
        // <kelvora:Pick> has no "=" and is not counted.
        for (auto at = text.find("kelvora:Pick="); at != std::string::npos; at = text.find("kelvora:Pick=", at + 1))
            ++pickAttributes;
        // Elements with the old value may stay, but a second attribute would make the reader's
        // choice depend on order.
        EXPECT_EQ(pickAttributes, 1u) << "one pick attribute, never a twin\n" << text;
        // Whatever form the original took, the merged file reads back as rating 2, not rejected,
        // picked, rating present.
        EXPECT_EQ(XMPService::readMetadataFile(url), (XMPRatingMetadata{2, false, true, true}));

        if (!f.wellFormed) continue;
        if (havePython) {
            // ElementTree's parse raises on malformed XML, which makes python3 exit nonzero.
            auto parsed = test::runTool("/usr/bin/python3",
                                        {"-c", "import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])", url});
            // Only that the tool ran is asserted here; whether it parsed is checked next, with its
            // error output shown.
            ASSERT_TRUE(parsed);
            EXPECT_TRUE(parsed->succeeded()) << parsed->standardError << "\n" << text;
        }
        if (haveExiftool) {
            // "-j" asks for JSON, "-n" for numeric rather than printed values, and "-XMP:all"
            // limits the output to XMP tags.
            auto read = test::runTool("/usr/bin/exiftool", {"-j", "-n", "-XMP:all", url});
            ASSERT_TRUE(read);
            ASSERT_TRUE(read->succeeded()) << read->standardError;
            // The non-throwing parse returns a discarded value on bad JSON, which then fails the
            // array check instead of throwing.
            auto json = nlohmann::json::parse(read->standardOutput, nullptr, false);
            ASSERT_TRUE(json.is_array() && json.size() == 1) << read->standardOutput;
            // The -9 default makes a missing Rating fail rather than compare equal to some real
            // rating.
            EXPECT_EQ(json[0].value("Rating", -9), 2) << read->standardOutput;
            const auto pick = json[0].value("Pick", nlohmann::json());
            // The pick may arrive as a JSON boolean or as a string; either form passes.
            EXPECT_TRUE(pick == true || pick == "true") << read->standardOutput;
            EXPECT_TRUE(json[0].contains("MetadataDate")) << read->standardOutput;
        }
    }
}

// A pick attribute whose quote never closes before the next tag cannot be
// updated: the marks go into a Description of their own after it, and the
// broken attribute must not read the new text as its value (a
// fuzzed side file; every save of the photo's marks used to fail its check).
TEST(XMPService, AnUnclosedPickAttributeDoesNotSwallowTheMarksWrittenAfterIt) {
    test::ScopedTempDir tmp;
    // The kelvora:Pick value opens a quote that no later quote closes, and the Description tag has
    // a stray quote before it.
    const std::string original = "<?xpacket begin=\"\"?><rdf:Description\"h><xmp kelvora:Pick=\"</xmp>tail";
    const auto url = tmp / "photo.xmp";
    test::writeFile(url, original);
    // The second write merges into the output of the first, so a picked state written earlier must
    // not mask the unpicked one.
    for (const bool picked : {true, false}) {
        SCOPED_TRACE(picked);
        auto written = XMPService::writeMetadataAtomically(5, false, picked, url, kWhen);
        ASSERT_TRUE(written) << written.error().description();
        EXPECT_EQ(XMPService::readMetadataFile(url), (XMPRatingMetadata{5, false, picked, true}));
    }
    // A pick value that runs into a following tag does not count as picked.
    EXPECT_FALSE(XMPService::metadataFromText("kelvora:Pick=\"true<x a=\"1\"").isPicked);
}

// A start tag whose quotes do not pair: an attribute added to it closes the
// pick value left open before it, which then reads as "not picked" ahead of
// the marks written after the text; the marks go beside the original text
// instead (a fuzzed side file).
TEST(XMPService, AttributesAddedToATagWithUnpairedQuotesDoNotHideTheMarks) {
    test::ScopedTempDir tmp;
    // Quotes pair as the rating's value and an unclosed one after Pick=, so adding attributes to
    // this tag would change what the reader sees.
    const std::string original = "<rdf:Description xmp:Rating=\"x kelvora:Pick=\"y>z";
    const auto url = tmp / "photo.xmp";
    test::writeFile(url, original);
    auto written = XMPService::writeMetadataAtomically(3, false, true, url, kWhen);
    ASSERT_TRUE(written) << written.error().description();
    const std::string text = test::readFile(url);
    // The original is kept as an unchanged prefix; the marks are written after it.
    EXPECT_EQ(text.substr(0, original.size()), original) << "the original text stays as it was";
    EXPECT_EQ(XMPService::readMetadataFile(url), (XMPRatingMetadata{3, false, true, true}));
}

TEST(XMPService, InsertedAttributesLandAfterQuotedValuesHoldingGreaterThan) {
    // A ">" inside an attribute value does not end the start tag.
    const std::string original = "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                                 "xmlns:kelvora=\"https://kelvora.app/ns/1.0/\" a=\"x>y\"/>";
    // The empty date text is passed straight through as "D"; with both namespaces already
    // declared, no xmlns is added and the three attributes go just before the closing "/>".
    const std::string body = XMPService::metadataBody(1, false, false, original, "D");
    EXPECT_EQ(body, "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                    "xmlns:kelvora=\"https://kelvora.app/ns/1.0/\" a=\"x>y\" xmp:Rating=\"1\" "
                    "kelvora:Pick=\"false\" xmp:MetadataDate=\"D\"/>");
}

// Traced rules: single quotes work; blanks around an element value are trimmed; a negative rating
// reads as rejected with rating 0; a number beyond 64 bits reads as 0 yet counts as a rating; an
// attribute beats an element; pick words are trimmed and accepted in upper case ("YES", "Picked",
// "on", "1"), while "2" and "false" are not picked; kelvora:Pick beats dovi:Pick, but an empty
// kelvora value falls through to dovi.
TEST(XMPService, ReaderRules) {
    struct Case {
        const char* name;
        std::string text;
        XMPRatingMetadata expected;
    } cases[] = {
        {"single-quoted rating", "<x xmp:Rating='4'/>", {4, false, false, true}},
        {"element rating with blanks", "<xmp:Rating>\n 3 \t</xmp:Rating>", {3, false, false, true}},
        {"negative rating", "xmp:Rating=\"-2\"", {0, true, false, true}},
        {"rating 0 still counts", "xmp:Rating=\"0\"", {0, false, false, true}},
        {"rating beyond 64 bits", "xmp:Rating=\"99999999999999999999\"", {0, false, false, true}},
        {"attribute wins over element", "<xmp:Rating>1</xmp:Rating> xmp:Rating=\"5\"", {5, false, false, true}},
        {"pick YES with spaces", "kelvora:Pick=\"  YES \"", {0, false, true, false}},
        {"pick 2", "kelvora:Pick=\"2\"", {0, false, false, false}},
        {"pick false", "kelvora:Pick='false'", {0, false, false, false}},
        {"pick element", "<kelvora:Pick>\n Picked\n</kelvora:Pick>", {0, false, true, false}},
        {"legacy attribute", "dovi:Pick=\"on\"", {0, false, true, false}},
        {"legacy element", "<dovi:Pick>1</dovi:Pick>", {0, false, true, false}},
        {"private pick beats legacy", "dovi:Pick=\"true\" kelvora:Pick=\"false\"", {0, false, false, false}},
        {"empty pick value", "kelvora:Pick=\"\" dovi:Pick=\"yes\"", {0, false, true, false}},
        {"no marks", "<rdf:Description/>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XMPService::metadataFromText(c.text), c.expected);
    }
}

// Hostile texts that make backtracking matchers take quadratic or worse time:
// each must be read in one pass.
TEST(XMPService, ReaderIsLinearOnRunsOfBlanks) {
    // Three runs of 300 openings: pick elements, rating elements and pick attributes, each
    // followed by a long run of blanks or letters and never closed, about 4.9 MB in all. Nothing
    // completes a mark, so the expected result is empty metadata.
    std::string text;
    for (int i = 0; i < 300; ++i) text += "<kelvora:Pick>" + std::string(8192, ' ');
    for (int i = 0; i < 300; ++i) text += "<xmp:Rating>" + std::string(4096, '\t') + "1";
    for (int i = 0; i < 300; ++i) text += "kelvora:Pick=\"" + std::string(4096, 'a');
    // A steady clock, so wall-clock changes during the run cannot distort the elapsed time.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(XMPService::metadataFromText(text), XMPRatingMetadata{});
    // Not a speed assertion: a quadratic scan of this text would take minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(XMPService, OutsideFilesThatAreNotPlainSideFilesReadAsEmpty) {
    test::ScopedTempDir tmp;
    // A FIFO would block an ordinary open until a writer appears.
    ASSERT_EQ(::mkfifo((tmp / "X.xmp").c_str(), 0600), 0);
    // Each file the reader refuses, or cannot find, reads as empty metadata rather than an error.
    EXPECT_EQ(XMPService::readMetadataFile(tmp / "X.xmp"), XMPRatingMetadata{});
    // A link is not followed, even to a valid side file.
    test::writeFile(tmp / "real.xmp", "xmp:Rating=\"4\"");
    // The link points at a real, readable side file with a rating, so an empty result can only
    // come from refusing the link.
    fs::create_symlink(tmp / "real.xmp", tmp / "link.xmp");
    EXPECT_EQ(XMPService::readMetadataFile(tmp / "link.xmp"), XMPRatingMetadata{});
    // Over the 4 MiB cap (side files are a few KiB).
    test::writeFile(tmp / "big.xmp", "xmp:Rating=\"4\"" + std::string((4 << 20), ' '));
    EXPECT_EQ(XMPService::readMetadataFile(tmp / "big.xmp"), XMPRatingMetadata{});
    // Not UTF-8.
    test::writeFile(tmp / "latin1.xmp", "xmp:Rating=\"4\" caf\xe9");
    EXPECT_EQ(XMPService::readMetadataFile(tmp / "latin1.xmp"), XMPRatingMetadata{});
    EXPECT_EQ(XMPService::readMetadataFile(tmp / "missing.xmp"), XMPRatingMetadata{});
    // The writer never replaces a FIFO, a link or a folder at the side file's name.
    auto written = XMPService::writeMetadataAtomically(1, false, false, tmp / "X.xmp", kWhen);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, XMPServiceError::Case::cannotUpdate);
    EXPECT_EQ(written.error().description(), "X.xmp could not be updated (not a regular file); left unchanged.");
    auto throughLink = XMPService::writeMetadataAtomically(1, false, false, tmp / "link.xmp", kWhen);
    ASSERT_FALSE(throughLink);
    EXPECT_EQ(throughLink.error().description(), "link.xmp could not be updated (a symbolic link); left unchanged.");
    // The link itself is still in place after the refused write.
    EXPECT_TRUE(fs::is_symlink(tmp / "link.xmp"));
    // Bytes that are not UTF-8 are not a side file this writer can merge into:
    // they stay as they are.
    const std::string notUTF8 = "\xff\xfe<rdf:Description \xc0\xaf xmp:Rating=\"1\"/>";
    test::writeFile(tmp / "bytes.xmp", notUTF8);
    auto overBytes = XMPService::writeMetadataAtomically(1, false, false, tmp / "bytes.xmp", kWhen);
    ASSERT_FALSE(overBytes);
    EXPECT_EQ(overBytes.error().description(), "bytes.xmp could not be updated (not UTF-8); left unchanged.");
    EXPECT_EQ(test::readFile(tmp / "bytes.xmp"), notUTF8);
    // The file behind the link is unchanged, so the write did not go through the link.
    EXPECT_EQ(test::readFile(tmp / "real.xmp"), "xmp:Rating=\"4\"");
    // Text holding no XMP at all is some other file: never replaced by a packet.
    const std::string notXMP = "notes for the edit: crop tighter\n";
    test::writeFile(tmp / "notes.xmp", notXMP);
    auto overNotes = XMPService::writeMetadataAtomically(1, false, false, tmp / "notes.xmp", kWhen);
    ASSERT_FALSE(overNotes);
    EXPECT_EQ(overNotes.error().description(), "notes.xmp could not be updated (not XMP); left unchanged.");
    EXPECT_EQ(test::readFile(tmp / "notes.xmp"), notXMP);
    // A blank file holds nothing to keep: it becomes a packet.
    test::writeFile(tmp / "blank.xmp", " \n");
    ASSERT_TRUE(XMPService::writeMetadataAtomically(1, false, false, tmp / "blank.xmp", kWhen));
    EXPECT_EQ(XMPService::readMetadataFile(tmp / "blank.xmp"), (XMPRatingMetadata{1, false, false, true}));
    // Neither the refused writes nor the accepted one left a temporary in the folder.
    EXPECT_TRUE(temporaryLeftovers(tmp.path()).empty());
}

TEST(XMPService, ReplacedSideFileKeepsItsPermissions) {
    test::ScopedTempDir tmp;
    const auto url = tmp / "a.xmp";
    ASSERT_TRUE(XMPService::writeMetadataAtomically(1, false, false, url, kWhen));
    // The mode is changed between the two writes; the second write replaces the file yet keeps
    // 0640, checked through the low nine bits from stat.
    fs::permissions(url, static_cast<fs::perms>(0640));
    ASSERT_TRUE(XMPService::writeMetadataAtomically(4, false, true, url, kWhen));
    struct stat st {};
    ASSERT_EQ(::stat(url.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(XMPService::readMetadataFile(url), (XMPRatingMetadata{4, false, true, true}));
}

TEST(XMPService, FolderThatCannotBeCreatedIsAFileSystemError) {
    test::ScopedTempDir tmp;
    test::writeFile(tmp / "file", "x");
    // A regular file stands where the folder must be, so the folder cannot be created.
    auto written = XMPService::writeMetadataAtomically(1, false, false, tmp / "file" / "a.xmp", kWhen);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, XMPServiceError::Case::fileSystem);
    // The description mentions the path part that blocked the write.
    EXPECT_NE(written.error().description().find("file"), std::string::npos);
}

}  // namespace
}  // namespace xmp_service_test
}  // namespace kelvora
