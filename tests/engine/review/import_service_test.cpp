/*
 * Tests for ImportService::importKeepers, which copies keeper originals from a source folder into
 * a destination, checks each copy by hash, writes or merges XMP side files with the keepers'
 * marks, reports progress, and collects failures into a summary. The fixture builds a card of four
 * raw files, one with a side file, and snapshots it; TearDown compares a fresh snapshot so every
 * test also proves the source was only read. Tests that change the card on purpose take the
 * snapshot again. Faults are injected through the ImportCopyOptions hooks: a read hook, a flush
 * hook, a stop token, a clock and a switch for named temporaries. The full-disk and crash tests
 * run the import in a forked child that reports back through a pipe.
 */
#include "engine/review/import_service.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "base/file_lock.h"
#include "base/sha256.h"
#include "engine/sources/xmp_service.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace import_service_test {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// A minimal side file as another program might leave it: it carries only a city, with no rating or
// pick, so a test can see whether foreign fields survive a merge.
constexpr const char* kForeignSidecar =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
    "photoshop:City=\"Texel\"/>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>\n";

// The same seed always yields the same bytes, so a source can be recreated exactly. Each mt19937
// output is cut to one char.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// Both id and url are the path, so a keeper is identified by where it lies on the card.
ImportMediaItem item(const fs::path& url, std::int64_t rating, bool picked, bool rejected) {
    ImportMediaItem m;
    m.id = url;
    m.url = url;
    m.rating = rating;
    m.isPicked = picked;
    m.isRejected = rejected;
    return m;
}

// Name -> (SHA-256, mtime) of every entry of a folder, to prove the source
// was only read.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const fs::path& folder) {
    // The map is keyed by file name, so two snapshots compare content and modification time entry
    // by entry.
    std::map<std::string, std::pair<std::string, std::int64_t>> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        // lstat reads a link's own time rather than its target's, while readFile below hashes what
        // the entry resolves to.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // The mtime is folded into nanoseconds, for example 12 s and 5 ns give 12000000005. A copy
        // rewritten with identical bytes still shows up as a change.
        out[e.path().filename().string()] = {sha256Hex(readFile(e.path())),
                                             st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    }
    return out;
}

// Temporaries of a run carry a leading dot, as the names in
// StartOfRunRemovesOnlyAbandonedTemporaries show, so an empty result means no temporary was left.
std::vector<std::string> hiddenEntries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
    return out;
}

// Runs a shell command and returns everything it printed. If popen fails it returns an empty
// string, which callers check with EXPECT_FALSE(a.empty()).
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

class ImportServiceTest : public ::testing::Test {
protected:
    test::ScopedTempDir temp;
    // Points the runtime storage root into the temporary folder so runs do not touch a user's
    // storage.
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", (temp / "storage").string()};
    fs::path card = temp / "CARD";
    fs::path destination = temp / "out";
    std::vector<ImportMediaItem> items;
    std::map<std::string, std::pair<std::string, std::int64_t>> before;
    // Shared by every test's copy() call; a test sets hooks on it before calling.
    ImportCopyOptions options;

    void SetUp() override {
        fs::create_directories(card);
        writeFile(card / "IMG_0001.NEF", randomBytes(300'000, 1));
        writeFile(card / "IMG_0002.NEF", randomBytes(200'000, 2));
        writeFile(card / "IMG_0003.NEF", randomBytes(100'000, 3));
        // Only IMG_0003 has a source side file, so copiedSidecars is 1 when the other two side
        // files are newly written.
        writeFile(card / "IMG_0003.xmp", kForeignSidecar);
        writeFile(card / "IMG_0004.NEF", randomBytes(50'000, 4));
        // IMG_0004 is rejected, so the three keepers are IMG_0001 to IMG_0003 with 600000 bytes of
        // originals. IMG_0001 has rating 0 but is picked.
        items = {item(card / "IMG_0001.NEF", 0, true, false), item(card / "IMG_0002.NEF", 4, false, false),
                 item(card / "IMG_0003.NEF", 5, true, false), item(card / "IMG_0004.NEF", 0, false, true)};
        before = snapshot(card);
        // An explicitly empty list, so no folder on the test machine counts as a removable volume
        // root.
        options.removableVolumeRoots = std::vector<fs::path>{};
    }
    // Runs after every test, including failed ones.
    void TearDown() override { EXPECT_EQ(snapshot(card), before) << "the source must only be read"; }

    auto copy(const ImportService::ProgressHandler& handler = {}) {
        return ImportService::importKeepers(items, card.string(), destination.string(), handler, options);
    }
};

// A clean run: three originals copied and verified, one source side file copied, three side files
// written, and the rejected IMG_0004 left out.
TEST_F(ImportServiceTest, CopiesVerifiesAndWritesSideFiles) {
    std::vector<ImportCopyProgress> reports;
    auto result = copy([&](const ImportCopyProgress& p) { reports.push_back(p); });
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->copiedOriginals, 3);
    EXPECT_EQ(result->verifiedOriginals, 3);
    EXPECT_EQ(result->copiedSidecars, 1);
    EXPECT_EQ(result->sidecarsWritten, 3);
    EXPECT_TRUE(result->failures.empty());
    EXPECT_FALSE(result->wasCancelled);
    EXPECT_EQ(result->destinationPath, destination.string());

    std::int64_t sideBytes = 0;
    for (auto n : {"IMG_0001.xmp", "IMG_0002.xmp", "IMG_0003.xmp"}) sideBytes += fs::file_size(destination / n);
    // The reported total is the final size of what now sits at the destination: 300000 + 200000 +
    // 100000 bytes of originals plus the three side files as written.
    EXPECT_EQ(result->totalBytes, 600'000 + sideBytes);
    EXPECT_FALSE(fs::exists(destination / "IMG_0004.NEF"));
    EXPECT_FALSE(fs::exists(destination / "IMG_0004.xmp"));
    EXPECT_TRUE(hiddenEntries(destination).empty());

    // Byte-identical by an outside tool.
    for (auto n : {"IMG_0001.NEF", "IMG_0002.NEF", "IMG_0003.NEF"}) {
        // The file is fed through stdin so sha256sum prints the same name for both, and the two
        // output lines compare as whole strings.
        const std::string a = run("sha256sum < '" + (card / n).string() + "'");
        const std::string b = run("sha256sum < '" + (destination / n).string() + "'");
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b) << n;
    }

    // Progress: starts preparing, ends complete; the counter covers copy plus
    // both hashes of every original.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().phase, ImportCopyPhase::preparing);
    EXPECT_EQ(reports.front().totalItems, 3);
    // The first estimate counts each keeper's original three times (copy plus two hashes), giving
    // 3 × 600000. It counts the one source side file three times, and reserves 1024 bytes for each
    // of the 3 side files still to be written.
    EXPECT_EQ(reports.front().totalBytes, 3 * 600'000 + 3 * static_cast<std::int64_t>(std::string(kForeignSidecar).size()) + 3 * 1024);
    for (const auto& report : reports) EXPECT_LE(report.copiedBytes, report.totalBytes);
    EXPECT_EQ(reports.back().phase, ImportCopyPhase::complete);
    // The final report names no current file.
    EXPECT_EQ(reports.back().currentFilename, "");
    EXPECT_EQ(reports.back().verifiedItems, 3);
    EXPECT_EQ(reports.back().sidecarsWritten, 3);
    const std::int64_t sidecarCopy = 3 * static_cast<std::int64_t>(std::string(kForeignSidecar).size());
    // The finished counter counts each written side file at its real size but at most 1024 bytes,
    // the amount the estimate reserved for it. If the side files were 900, 950 and 1100 bytes,
    // they would add 900 + 950 + 1024.
    EXPECT_EQ(reports.back().copiedBytes, 3 * 600'000 + sidecarCopy +
                                              std::min<std::int64_t>(fs::file_size(destination / "IMG_0001.xmp"), 1024) +
                                              std::min<std::int64_t>(fs::file_size(destination / "IMG_0002.xmp"), 1024) +
                                              std::min<std::int64_t>(fs::file_size(destination / "IMG_0003.xmp"), 1024));
    // The counter never goes backwards between reports.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].copiedBytes, reports[i - 1].copiedBytes);

    // The written side files feed the system's own reader.
    EXPECT_EQ(XMPService::readMetadataFile(destination / "IMG_0001.xmp").rating, 1);
    EXPECT_TRUE(XMPService::readMetadataFile(destination / "IMG_0003.xmp").isPicked);
}

// A keeper that grows after the estimate was made (a camera still writing,
// a sync tool) raises the estimate instead of showing more done than total.
TEST_F(ImportServiceTest, AFileLargerThanEstimatedRaisesTheTotal) {
    std::vector<ImportCopyProgress> reports;
    auto result = copy([&](const ImportCopyProgress& p) {
        if (p.phase == ImportCopyPhase::preparing) writeFile(card / "IMG_0001.NEF", randomBytes(900'000, 9));
        reports.push_back(p);
    });
    // The card was changed on purpose, so TearDown must compare against its new state.
    before = snapshot(card);
    ASSERT_TRUE(result) << result.error().description();
    ASSERT_GE(reports.size(), 2u);
    const std::int64_t estimate = reports.front().totalBytes;
    for (const auto& report : reports) EXPECT_LE(report.copiedBytes, report.totalBytes);
    EXPECT_GT(reports.back().totalBytes, estimate);
    // The total is raised to what was really processed, so the last report is exactly 100% done.
    EXPECT_EQ(reports.back().copiedBytes, reports.back().totalBytes) << "the raised total is what was done";
}

// Checks the written side files with an outside XMP reader: each keeper's rating and pick, and the
// foreign city kept in IMG_0003's side file.
TEST_F(ImportServiceTest, ExiftoolReadsTheSideFilesBack) {
    if (!fs::exists("/usr/bin/exiftool")) GTEST_SKIP() << "/usr/bin/exiftool is not installed";
    ASSERT_TRUE(copy());
    struct Expected {
        const char* name;
        const char* rating;
        const char* pick;
    };
    for (const Expected& e : {Expected{"IMG_0001.xmp", "1", "true"}, Expected{"IMG_0002.xmp", "4", "false"},
                              Expected{"IMG_0003.xmp", "5", "true"}}) {
        // The exiftool options -s3 print bare values, one per line in tag order, and -n prints
        // numbers rather than their text forms. Each output is therefore the rating line followed
        // by the pick line.
        const std::string out = run("/usr/bin/exiftool -s3 -n -XMP-xmp:Rating -XMP-kelvora:Pick '" +
                                    (destination / e.name).string() + "' 2>&1");
        EXPECT_EQ(out, std::string(e.rating) + "\n" + e.pick + "\n") << e.name;
    }
    EXPECT_EQ(run("/usr/bin/exiftool -s3 -XMP-photoshop:City '" + (destination / "IMG_0003.xmp").string() + "'"),
              "Texel\n");
}

// A second run into the same destination copies no original again but still rewrites every side
// file with the newer clock.
TEST_F(ImportServiceTest, RerunCopiesNothingAndRewritesDates) {
    // The injected clock fixes the MetadataDate written into the side files, so the two runs' side
    // files must differ.
    options.now = [] { return Date::fromUnixTime(1'700'000'000); };
    ASSERT_TRUE(copy());
    const std::string firstSide = readFile(destination / "IMG_0002.xmp");
    const auto copies = snapshot(destination);

    options.now = [] { return Date::fromUnixTime(1'800'000'000); };
    auto again = copy();
    ASSERT_TRUE(again) << again.error().description();
    EXPECT_EQ(again->copiedOriginals, 0);
    EXPECT_EQ(again->copiedSidecars, 0);
    EXPECT_EQ(again->verifiedOriginals, 3);
    EXPECT_EQ(again->sidecarsWritten, 3);
    const std::string secondSide = readFile(destination / "IMG_0002.xmp");
    EXPECT_NE(firstSide, secondSide);
    // The second clock reading must show up as the side file's MetadataDate.
    EXPECT_NE(secondSide.find("xmp:MetadataDate=\"2027"), std::string::npos) << secondSide;
    const auto after = snapshot(destination);
    // Same hash and same nanosecond mtime, so each original was left in place rather than copied
    // over.
    for (auto n : {"IMG_0001.NEF", "IMG_0002.NEF", "IMG_0003.NEF"}) EXPECT_EQ(after.at(n), copies.at(n)) << n;
}

TEST_F(ImportServiceTest, DestinationSideFileKeepsItsEdits) {
    // A side file already at the destination is updated, never replaced by
    // the source one.
    fs::create_directories(destination);
    // A destination side file that differs from the source's in its city, so the check below
    // proves which one survived.
    const std::string edited = std::string(kForeignSidecar).replace(std::string(kForeignSidecar).find("Texel"), 5, "Edited");
    writeFile(destination / "IMG_0003.xmp", edited);
    auto result = copy();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->copiedSidecars, 0);
    const std::string side = readFile(destination / "IMG_0003.xmp");
    EXPECT_NE(side.find("Edited"), std::string::npos);
    // The keeper's rating 5 is merged into the edited file instead of replacing it.
    EXPECT_EQ(XMPService::readMetadataFile(destination / "IMG_0003.xmp").rating, 5);
}

// A different file already under a keeper's name is reported as that keeper's failure and left
// untouched. The other two keepers still go through.
TEST_F(ImportServiceTest, PrePlacedDifferentFileIsReportedAndKept) {
    fs::create_directories(destination);
    writeFile(destination / "IMG_0001.NEF", "not the photo");
    std::vector<ImportCopyProgress> reports;
    auto result = copy([&](const ImportCopyProgress& p) { reports.push_back(p); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ImportCopyError::Case::verificationFailed);
    // The error text counts failed files and uses the singular for exactly one.
    EXPECT_EQ(result.error().description(), "Copy verification failed for 1 file.");
    const auto& s = result.error().summary;
    ASSERT_EQ(s.failures.size(), 1u);
    EXPECT_EQ(s.failures[0],
              (ImportCopyFailure{"IMG_0001.NEF", "a different file named IMG_0001.NEF is already at the destination."}));
    EXPECT_EQ(readFile(destination / "IMG_0001.NEF"), "not the photo");
    EXPECT_EQ(s.copiedOriginals, 2);
    EXPECT_EQ(s.verifiedOriginals, 2);
    // The last progress report already carries the same failures as the summary.
    EXPECT_EQ(reports.back().failures, s.failures);
    EXPECT_TRUE(hiddenEntries(destination).empty());
}

// isDestinationInsideSource is checked on path forms that must resolve to the same place. After
// that, a refused run must create nothing, and a source on a removable volume must make its whole
// volume off limits.
TEST_F(ImportServiceTest, GuardRefusesTheSourceAndItsVolume) {
    fs::create_directories(temp / "CARD2");
    fs::create_directories(card / "DCIM");
    // A link to the card, so a destination reached through it must still be recognised as inside
    // the source.
    fs::create_directory_symlink(card, temp / "link");
    before = snapshot(card);
    struct Case {
        std::string destination;
        bool refused;
    };
    // Each refused case reaches the card in another spelling: a trailing slash, a subfolder, a
    // path not yet created, a detour through "..", or the link. A whitespace-only destination is
    // refused too. Sibling folders and a relative path are allowed.
    const std::vector<Case> cases = {
        {card.string(), true},
        {card.string() + "/", true},
        {(card / "DCIM").string(), true},
        {(card / "new" / "deeper").string(), true},
        {(temp / "CARD2" / ".." / "CARD" / "x").string(), true},
        {(temp / "link" / "x").string(), true},
        {"   \n", true},
        {"relative/out", false},  // resolved from the working folder, which is not the card
        {(temp / "CARD2").string(), false},
        {(temp / "elsewhere").string(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImportService::isDestinationInsideSource(c.destination, card.string()), c.refused) << c.destination;
    // An empty source root refuses every destination.
    EXPECT_TRUE(ImportService::isDestinationInsideSource((temp / "x").string(), ""));

    auto refused = ImportService::importKeepers(items, card.string(), (card / "out").string(), {}, options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(),
              "Choose a destination outside the source. " + (card / "out").string() + " is inside " + card.string() + ".");
    // A refused run does not create the destination folder.
    EXPECT_FALSE(fs::exists(card / "out"));

    // A source on a removable volume: the whole volume is refused, by its root.
    const fs::path volume = temp / "media" / "u" / "CARD";
    fs::create_directories(volume / "DCIM");
    // The OTHER root is listed first; the match must pick the root that contains the source, and
    // the error names that root.
    options.removableVolumeRoots = std::vector<fs::path>{temp / "media" / "u" / "OTHER", volume};
    // No items are given, so only the destination guard is at work here.
    auto onCard = ImportService::importKeepers({}, (volume / "DCIM").string(), (volume / "backup").string(), {}, options);
    ASSERT_FALSE(onCard);
    EXPECT_EQ(onCard.error().kind, ImportCopyError::Case::destinationInsideSource);
    EXPECT_EQ(onCard.error().description(), "Choose a destination outside the source. " + (volume / "backup").string() +
                                                " is inside " + volume.string() + ".");
    EXPECT_FALSE(fs::exists(volume / "backup"));
    auto offCard = ImportService::importKeepers({}, (volume / "DCIM").string(), (temp / "CARD2").string(), {}, options);
    // The same source with a destination off the volume is accepted.
    EXPECT_TRUE(offCard);
}

// Cancelling during the first copy of a large file leaves neither the final file nor any
// temporary, in both temporary modes.
TEST_F(ImportServiceTest, CancellingMidFileLeavesNothing) {
    const fs::path big = card / "IMG_0100.NEF";
    {
        std::ofstream(big).close();
        // A sparse 200000000-byte file is large enough that the stop arrives while it is still
        // being copied.
        fs::resize_file(big, 200'000'000);  // sparse: fast to make, read as zeros
    }
    before = snapshot(card);
    items = {item(big, 3, false, false)};
    // Unnamed temporaries, and the named ones of file systems without them.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        fs::remove_all(destination);
        options.namedTemporariesForTesting = named;
        std::stop_source stop;
        options.stopToken = stop.get_token();
        auto result = copy([&](const ImportCopyProgress& p) {
            // The stop is requested at the first copying report that shows progress, that is
            // mid-file.
            if (p.phase == ImportCopyPhase::copying && p.copiedBytes > 0) stop.request_stop();
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ImportCopyError::Case::cancelled);
        EXPECT_EQ(result.error().description(), "Copy Keepers was cancelled.");
        EXPECT_TRUE(result.error().summary.wasCancelled);
        EXPECT_FALSE(fs::exists(destination / "IMG_0100.NEF"));
        EXPECT_TRUE(hiddenEntries(destination).empty());
    }
}

// A source read that fails partway through one file leaves no final file for it. The next keeper,
// IMG_0002, is still copied.
TEST_F(ImportServiceTest, SourceFailingMidwayLeavesNoFinalFile) {
    // The file is 20 MiB, so the read at 16 MiB falls inside it during the copy.
    writeFile(card / "IMG_0200.NEF", randomBytes(20 * 1024 * 1024, 7));
    before = snapshot(card);
    items = {item(card / "IMG_0200.NEF", 2, false, false), item(card / "IMG_0002.NEF", 4, false, false)};
    const fs::path failing = card / "IMG_0200.NEF";
    struct Case {
        const char* name;
        ssize_t result;  // what the read at offset 16 MiB of the failing source returns
        int error;
        const char* message;
    };
    for (const Case& c : {Case{"unreadable", -1, EIO, "Input/output error"},
                          Case{"truncated", 0, 0, "the copy read back does not match the original (SHA-256)."}}) {
        fs::remove_all(destination);
        struct stat failingStat {};
        ::stat(failing.c_str(), &failingStat);
        // Cleared by the first failing read, so later reads of the same region, used for hashing,
        // succeed.
        bool copying = true;  // the first read of the failing source at 16 MiB is the copy's
        options.readForTesting = [&](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
            struct stat st {};
            ::fstat(fd, &st);
            // The failing file is matched by device and inode because the hook sees only a
            // descriptor, not a path.
            if (st.st_ino == failingStat.st_ino && st.st_dev == failingStat.st_dev && offset >= 16 * 1024 * 1024 &&
                copying) {
                copying = false;
                errno = c.error;
                return c.result;
            }
            return ::pread(fd, buffer, count, offset);
        };
        auto result = copy();
        ASSERT_FALSE(result) << c.name;
        const auto& s = result.error().summary;
        ASSERT_EQ(s.failures.size(), 1u) << c.name;
        // The failure message is the strerror text for EIO in the unreadable case, and the hash
        // mismatch text in the truncated case.
        EXPECT_EQ(s.failures[0], (ImportCopyFailure{"IMG_0200.NEF", c.message})) << c.name;
        EXPECT_FALSE(fs::exists(destination / "IMG_0200.NEF")) << c.name;
        EXPECT_TRUE(fs::exists(destination / "IMG_0002.NEF")) << c.name;
        EXPECT_TRUE(hiddenEntries(destination).empty()) << c.name;
    }
}

// A valid side file of about 5.5 MB: a place and a long edit history, as a
// photo edited many times carries.
std::string longHistorySidecar() {
    // Built up to at least 5500000 bytes, well beyond any small buffer, to prove a large valid
    // side file is still merged.
    std::string s =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
        "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
        "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\" photoshop:City=\"Texel\">\n"
        "   <xmpMM:History>\n    <rdf:Seq>\n";
    // Each history entry has a distinct instance id so the tail comparison below cannot pass by
    // repetition.
    for (int i = 0; s.size() < 5'500'000; ++i)
        s += "     <rdf:li stEvt:action=\"saved\" stEvt:instanceID=\"xmp.iid:" + std::to_string(100000000 + i) +
             "\" stEvt:when=\"2026-01-01T00:00:00Z\" stEvt:softwareAgent=\"Editor\" stEvt:changed=\"/\"/>\n";
    s += "    </rdf:Seq>\n   </xmpMM:History>\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";
    return s;
}

// A side file already at the destination is merged into when it can be read
// as one; anything else is left exactly as it is and the keeper, copied and
// verified, carries the reason.
TEST_F(ImportServiceTest, DestinationSideFileIsMergedOrLeftUnchanged) {
    const std::string history = longHistorySidecar();
    std::string latin1 = kForeignSidecar;
    // Replaces one letter with a lone high byte, which is not valid UTF-8.
    latin1.replace(latin1.find("Texel"), 5, "Li\xe8ge");
    const fs::path elsewhere = temp / "elsewhere.xmp";
    // The target of the symlink case, checked afterwards to prove the link was not followed for
    // writing.
    writeFile(elsewhere, kForeignSidecar);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> place;
        std::optional<std::string> failure;  // none: merged
    };
    std::vector<Case> cases = {
        {"valid, 5.5 MB with a long history", [&](const fs::path& p) { writeFile(p, history); }, std::nullopt},
        {"Latin-1", [&](const fs::path& p) { writeFile(p, latin1); },
         "IMG_0002.xmp could not be updated (not UTF-8); left unchanged."},
        {"a link to another side file", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); },
         "IMG_0002.xmp could not be updated (a symbolic link); left unchanged."},
        // Sparse: over the merge cap without writing 65 MiB.
        {"over 64 MiB",
         [&](const fs::path& p) {
             // The file starts as a valid packet, then is padded sparsely to 65 MiB.
             writeFile(p, kForeignSidecar);
             fs::resize_file(p, 65 * 1024 * 1024);
         },
         "IMG_0002.xmp could not be updated (larger than 64 MiB); left unchanged."},
    };
    // Permission bits do not stop the superuser from reading.
    if (::geteuid() != 0)
        cases.push_back({"unreadable",
                         [&](const fs::path& p) {
                             writeFile(p, kForeignSidecar);
                             fs::permissions(p, fs::perms::none);
                         },
                         "IMG_0002.xmp could not be updated (Permission denied); left unchanged."});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(destination);
        fs::create_directories(destination);
        const fs::path side = destination / "IMG_0002.xmp";
        c.place(side);
        const bool isLink = fs::is_symlink(side);
        // A symlink's target is left unread here; its case is checked through the target file
        // instead.
        const std::string bytesBefore = isLink ? std::string() : readFile(side);

        auto result = copy();
        EXPECT_TRUE(hiddenEntries(destination).empty());
        if (!c.failure) {
            ASSERT_TRUE(result) << result.error().description();
            const std::string merged = readFile(side);
            // Rating 4 and the last flag set, with both middle flags false, are the keeper's marks
            // after the merge.
            EXPECT_EQ(XMPService::metadataFromText(merged), (XMPRatingMetadata{4, false, false, true}));
            EXPECT_NE(merged.find("photoshop:City=\"Texel\""), std::string::npos);
            // Everything after the Description's start tag stays byte for byte.
            const std::string tail = history.substr(history.find("<xmpMM:History>"));
            // The merge changes only the start of the Description; everything from the history on
            // is kept byte for byte.
            EXPECT_TRUE(merged.ends_with(tail)) << "the history was not kept";
            continue;
        }
        ASSERT_FALSE(result);
        const auto& s = result.error().summary;
        ASSERT_EQ(s.failures.size(), 1u);
        EXPECT_EQ(s.failures[0], (ImportCopyFailure{"IMG_0002.NEF", *c.failure}));
        // The keeper is copied and verified all the same.
        EXPECT_EQ(s.copiedOriginals, 3);
        EXPECT_EQ(s.verifiedOriginals, 3);
        // Only two of the three side files were written, because IMG_0002's was left alone.
        EXPECT_EQ(s.sidecarsWritten, 2);
        EXPECT_EQ(readFile(destination / "IMG_0002.NEF"), readFile(card / "IMG_0002.NEF"));
        if (isLink) {
            EXPECT_TRUE(fs::is_symlink(side));
            EXPECT_EQ(fs::read_symlink(side), elsewhere);
            EXPECT_EQ(readFile(elsewhere), kForeignSidecar);
        } else {
            // Read access is restored first so the unreadable case can be compared with its
            // earlier bytes.
            fs::permissions(side, fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_TRUE(readFile(side) == bytesBefore) << "the side file was changed";
        }
    }
}

// An upper-case .XMP beside a source original is found, copied and merged. The destination then
// holds only the lower-case name.
TEST_F(ImportServiceTest, UpperCaseSourceSideFileIsCopiedAndMerged) {
    std::string upper = kForeignSidecar;
    upper.replace(upper.find("Texel"), 5, "Den Burg");
    writeFile(card / "IMG_0002.XMP", upper);
    before = snapshot(card);
    auto result = copy();
    ASSERT_TRUE(result) << result.error().description();
    // Two source side files now exist, IMG_0002.XMP and the fixture's IMG_0003.xmp.
    EXPECT_EQ(result->copiedSidecars, 2);
    EXPECT_EQ(result->sidecarsWritten, 3);
    const std::string side = readFile(destination / "IMG_0002.xmp");
    EXPECT_NE(side.find("photoshop:City=\"Den Burg\""), std::string::npos) << side;
    EXPECT_EQ(XMPService::readMetadataFile(destination / "IMG_0002.xmp"), (XMPRatingMetadata{4, false, false, true}));
    EXPECT_FALSE(fs::exists(destination / "IMG_0002.XMP"));
}

// Two keepers with the same name in different folders: the first one is copied, and the second
// fails as a different file already there. The failure names it by its path under the source root,
// once.
TEST_F(ImportServiceTest, FailuresNameTheFileOnceAndTellSameNamesApart) {
    fs::create_directories(card / "DCIM" / "100TEST");
    fs::create_directories(card / "DCIM" / "101TEST");
    writeFile(card / "DCIM" / "100TEST" / "IMG_0001.JPG", randomBytes(3000, 11));
    writeFile(card / "DCIM" / "101TEST" / "IMG_0001.JPG", randomBytes(3000, 12));
    before = snapshot(card);
    items = {item(card / "DCIM" / "100TEST" / "IMG_0001.JPG", 3, false, false),
             item(card / "DCIM" / "101TEST" / "IMG_0001.JPG", 3, false, false)};
    auto result = copy();
    ASSERT_FALSE(result);
    const auto& failures = result.error().summary.failures;
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].text(),
              "DCIM/101TEST/IMG_0001.JPG: a different file named IMG_0001.JPG is already at the destination.");
    EXPECT_EQ(readFile(destination / "IMG_0001.JPG"), readFile(card / "DCIM" / "100TEST" / "IMG_0001.JPG"));

    // A relative source root is resolved before it is named.
    const fs::path saved = fs::current_path();
    // The working folder is set to the temporary folder so "CARD" is relative. It is restored
    // before any assertion so a failed check cannot leave it changed for later tests.
    fs::current_path(temp.path());
    const fs::path here = fs::current_path();
    auto refused = ImportService::importKeepers({}, "CARD", "CARD/out", {}, options);
    auto accepted = ImportService::importKeepers({}, "CARD", "elsewhere", {}, options);
    fs::current_path(saved);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), "Choose a destination outside the source. " + (here / "CARD" / "out").string() +
                                                 " is inside " + (here / "CARD").string() + ".");
    ASSERT_TRUE(accepted) << accepted.error().description();
    // The accepted destination is reported as an absolute path.
    EXPECT_EQ(accepted->destinationPath, (here / "elsewhere").string());
}

// At the start of a run, a temporary whose name matches the run pattern and is not locked is
// removed. A locked one and a merely similar name are kept.
TEST_F(ImportServiceTest, StartOfRunRemovesOnlyAbandonedTemporaries) {
    fs::create_directories(destination);
    const std::string abandoned = ".IMG_0001.NEF.kelvora-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.tmp";
    const std::string live = ".IMG_0002.xmp.kelvora-11111111-2222-3333-4444-555555555555.tmp";
    // It starts with a dot and mentions kelvora but does not follow the temporary's name pattern.
    const std::string foreign = ".notes.kelvora-draft.tmp";  // not a temporary of ours
    for (const auto& n : {abandoned, live, foreign}) writeFile(destination / n, "partial");
    // A run still writing holds its temporary locked.
    const int liveFd = ::open((destination / live).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    // A write lock held on it makes it look like the temporary of a run still in progress.
    ASSERT_TRUE(lockWholeFile(liveFd, F_WRLCK, false));
    // With no items, the run does only its start-of-run cleanup.
    items.clear();
    ASSERT_TRUE(copy());
    EXPECT_FALSE(fs::exists(destination / abandoned));
    EXPECT_TRUE(fs::exists(destination / live));
    EXPECT_TRUE(fs::exists(destination / foreign));
    ::close(liveFd);
    // Once the descriptor is closed, the next run's cleanup removes it.
    ASSERT_TRUE(copy());
    EXPECT_FALSE(fs::exists(destination / live));
}

// The destination's path changes hands while the run copies: every file,
// side files included, still goes into the folder the run opened, nothing
// lands at the old name or behind a link put there, and the run does not end
// as a clean success.
TEST_F(ImportServiceTest, AMovedOrReplacedDestinationKeepsEveryFileInTheOpenedFolder) {
    struct Case {
        const char* name;
        bool linkAtOldName;
    } cases[] = {{"renamed", false}, {"renamed, a link to another folder at its name", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path moved = temp / "moved";
        const fs::path other = temp / "other";
        fs::remove_all(destination);
        fs::remove_all(moved);
        fs::remove_all(other);
        fs::create_directories(other);
        bool swapped = false;
        options.readForTesting = [&](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
            if (!swapped) {
                swapped = true;
                fs::rename(destination, moved);
                // In the second case a link to other now sits at the old name, and nothing may be
                // written through it.
                if (c.linkAtOldName) fs::create_directory_symlink(other, destination);
            }
            return ::pread(fd, buffer, count, offset);
        };
        auto result = copy();
        ASSERT_TRUE(swapped);
        ASSERT_FALSE(result);
        ASSERT_EQ(result.error().kind, ImportCopyError::Case::verificationFailed);
        const auto& s = result.error().summary;
        EXPECT_EQ(s.verifiedOriginals, 3);
        EXPECT_EQ(s.sidecarsWritten, 3);
        ASSERT_EQ(s.failures.size(), 1u);
        // The failure is filed under the destination path, not under a keeper, and counts as one
        // failed file.
        EXPECT_EQ(s.failures[0].filename, destination.string());
        EXPECT_NE(s.failures[0].message.find("moved or replaced"), std::string::npos) << s.failures[0].message;
        EXPECT_EQ(result.error().description(), "Copy verification failed for 1 file.");

        for (auto n : {"IMG_0001", "IMG_0002", "IMG_0003"}) {
            EXPECT_EQ(readFile(moved / (std::string(n) + ".NEF")), readFile(card / (std::string(n) + ".NEF"))) << n;
            const auto marks = XMPService::readMetadataFile(moved / (std::string(n) + ".xmp"));
            EXPECT_TRUE(marks.hasRating) << n;
        }
        EXPECT_NE(readFile(moved / "IMG_0003.xmp").find("photoshop:City=\"Texel\""), std::string::npos);
        EXPECT_TRUE(hiddenEntries(moved).empty());
        // The folder behind the link stays empty.
        EXPECT_TRUE(fs::is_empty(other));
        if (c.linkAtOldName) {
            EXPECT_TRUE(fs::is_symlink(destination));
            fs::remove(destination);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
        }
    }
    // Left where it was, the same copy is a clean success again.
    options.readForTesting = {};
    fs::remove_all(destination);
    auto plain = copy();
    ASSERT_TRUE(plain) << plain.error().description();
    EXPECT_TRUE(plain->failures.empty());
}

// Keepers enter the progress only after the flush that covers their batch:
// batch b (64 keepers each) is flushed by the (2b + 3)-th flush.
TEST_F(ImportServiceTest, KeepersCountOnlyAfterTheirBatchIsFlushed) {
    items.clear();
    // 130 keepers form batches of 64, 64 and 2, so a flush per file would give 130+ flushes
    // instead of 7.
    for (int i = 0; i < 130; ++i) {
        const fs::path p = card / ("B_" + std::to_string(1000 + i) + ".JPG");
        writeFile(p, randomBytes(2048, static_cast<unsigned>(100 + i)));
        items.push_back(item(p, 1, false, false));
    }
    before = snapshot(card);
    int flushes = 0;
    // Each flush reports its error code; every one must be 0.
    options.flushedForTesting = [&](int error) {
        EXPECT_EQ(error, 0);
        ++flushes;
    };
    std::vector<std::pair<std::int64_t, int>> seen;
    // Each report is paired with the flush count at that moment.
    auto result = copy([&](const ImportCopyProgress& p) { seen.emplace_back(p.verifiedItems, flushes); });
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->verifiedOriginals, 130);
    EXPECT_EQ(result->sidecarsWritten, 130);
    // Three batches with two flushes each, plus one final flush, make 7.
    EXPECT_EQ(flushes, 7) << "two flushes per batch and one at the end, not one per file";
    for (const auto& [verified, flushed] : seen) {
        if (verified > 0) {
            // The verified count v lies in batch (v − 1) / 64, which needs the (2b + 3)-th flush.
            // For example v = 65 is in batch 1 and needs at least 5 flushes, while v = 1 needs 3.
            EXPECT_GE(flushed, 2 * ((verified - 1) / 64) + 3) << verified << " keepers counted";
        }
    }
}

// Each phase has a display text that maps back to it exactly. Matching is case-sensitive, and the
// error text uses the plural for two failures.
TEST(ImportCopyPhaseTest, RawValuesRoundTrip) {
    for (auto [phase, text] : std::vector<std::pair<ImportCopyPhase, std::string>>{
             {ImportCopyPhase::preparing, "Preparing"},
             {ImportCopyPhase::copying, "Copying"},
             {ImportCopyPhase::verifying, "Verifying"},
             {ImportCopyPhase::writingSidecar, "Writing XMP"},
             {ImportCopyPhase::complete, "Complete"}}) {
        EXPECT_EQ(rawValue(phase), text);
        EXPECT_EQ(importCopyPhaseFromRawValue(text), phase);
    }
    EXPECT_EQ(importCopyPhaseFromRawValue("copying"), std::nullopt);
    ImportCopyError error;
    error.kind = ImportCopyError::Case::verificationFailed;
    error.summary.failures.resize(2);
    EXPECT_EQ(error.description(), "Copy verification failed for 2 files.");
}

// A 1 MiB tmpfs destination in a private user and mount namespace fills
// midway. The run happens in a forked child, which reports through a pipe.
TEST(ImportServiceFullDiskTest, NoSpaceFailsThatFileOnly) {
    test::ScopedTempDir temp;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", (temp / "storage").string()};
    const fs::path card = temp / "CARD";
    const fs::path destination = temp / "small";
    fs::create_directories(card);
    fs::create_directories(destination);
    std::vector<ImportMediaItem> items;
    for (int i = 1; i <= 3; ++i) {
        const fs::path p = card / ("IMG_000" + std::to_string(i) + ".NEF");
        writeFile(p, randomBytes(400 * 1024, static_cast<unsigned>(i)));
        items.push_back(item(p, 3, false, false));
    }
    const auto before = snapshot(card);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Read before fork, because inside the new user namespace the ids map to 0.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        // Every exit of the child goes through say, which sends one message and ends the child
        // with _exit.
        auto say = [&](const std::string& text) {
            (void)!::write(fds[1], text.data(), text.size());
            ::_exit(0);
        };
        auto writeProc = [](const char* path, const std::string& text) {
            const int fd = ::open(path, O_WRONLY);
            if (fd < 0) return false;
            const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            return ok;
        };
        // Without rights to create user and mount namespaces the child reports SKIP and the test
        // is skipped, not failed.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) say(std::string("SKIP unshare refused: ") + std::strerror(errno));
        // Writing setgroups is required before an unprivileged process may write gid_map, so its
        // result is not checked.
        writeProc("/proc/self/setgroups", "deny");
        if (!writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            say("SKIP id maps refused");
        // Mounts are made private first so the tmpfs mount below stays inside this namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            say(std::string("SKIP private mounts refused: ") + std::strerror(errno));
        if (::mount("tmpfs", destination.c_str(), "tmpfs", 0, "size=1m") != 0)
            say(std::string("SKIP tmpfs mount refused: ") + std::strerror(errno));
        ImportCopyOptions options;
        // The child builds its own options, so the fixture's hooks play no part here.
        options.removableVolumeRoots = std::vector<fs::path>{};
        auto result = ImportService::importKeepers(items, card.string(), destination.string(), {}, options);
        std::string text = "RAN\n";
        if (result) {
            text += "no failure\n";
        } else {
            for (const auto& f : result.error().summary.failures) text += f.filename + "|" + f.message + "\n";
        }
        for (const auto& e : fs::directory_iterator(destination)) {
            const std::string name = e.path().filename().string();
            // Only originals are compared to the card; side files just have to exist.
            const bool same = !name.ends_with(".NEF") ||
                              sha256Hex(readFile(e.path())) == sha256Hex(readFile(card / name));
            text += "file " + name + (same ? " ok" : " DIFFERENT") + "\n";
        }
        say(text);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    while (true) {
        // Reads until the child closes its end, which happens when it exits or is killed.
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(snapshot(card), before);
    if (out.starts_with("SKIP")) GTEST_SKIP() << out.substr(5);
    ASSERT_TRUE(out.starts_with("RAN")) << out;
    // The failure names the file once: its file name, then the reason.
    EXPECT_NE(out.find("IMG_0003.NEF|No space left on device\n"), std::string::npos) << out;
    EXPECT_NE(out.find("file IMG_0001.NEF ok"), std::string::npos) << out;
    EXPECT_NE(out.find("file IMG_0002.NEF ok"), std::string::npos) << out;
    // IMG_0003 is absent under its final name, so no partial copy was left.
    EXPECT_EQ(out.find("file IMG_0003.NEF"), std::string::npos) << out;
    EXPECT_EQ(out.find("DIFFERENT"), std::string::npos) << out;
    // No dot-prefixed entry, so no temporary remained either.
    EXPECT_EQ(out.find("file ."), std::string::npos) << out;
}

}  // namespace
}  // namespace import_service_test
}  // namespace kelvora

namespace kelvora {
namespace import_service_test {
namespace {

// openInPhotoEditor refuses a missing path, a regular file, an empty command and a program given
// without an absolute path. With an absolute program it starts the program on the folder.
TEST(ImportServiceEditorTest, HandsOnlyAnExistingFolderToAnAbsoluteProgram) {
    test::ScopedTempDir temp;
    // The script writes into "$0". The marker's presence shows the folder was passed as the
    // argument after the script.
    const std::vector<std::string> writer = {"/bin/sh", "-c", "echo handed > \"$0\"/marker"};
    EXPECT_FALSE(ImportService::openInPhotoEditor(temp / "missing", writer));
    test::writeFile(temp / "file", "x");
    EXPECT_FALSE(ImportService::openInPhotoEditor(temp / "file", writer));
    EXPECT_FALSE(ImportService::openInPhotoEditor(temp.path(), {}));
    EXPECT_FALSE(ImportService::openInPhotoEditor(temp.path(), {"sh", "-c", "true"}));
    ASSERT_TRUE(ImportService::openInPhotoEditor(temp.path(), writer));
    // The child is detached; wait for its one write, bounded.
    for (int i = 0; i < 500 && test::readFile(temp / "marker") != "handed\n"; ++i) ::usleep(10'000);
    EXPECT_EQ(test::readFile(temp / "marker"), "handed\n");
}

}  // namespace
}  // namespace import_service_test
}  // namespace kelvora

namespace kelvora {
namespace import_service_test {
namespace {

// A run of 200 keepers in a forked child, killed with SIGKILL after a random
// number of its progress reports (fixed seed). The next run's start leaves no
// temporary; no file under a final name is partial; every keeper the killed
// run reported copied is there, verified, with its side file.
TEST(ImportServiceCrashTest, KilledRunsLeaveNothingBehindAndKeepWhatTheyReported) {
    test::ScopedTempDir temp;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", (temp / "storage").string()};
    const fs::path card = temp / "CARD";
    fs::create_directories(card);
    std::vector<ImportMediaItem> items;
    // Fixed seed for the file sizes, so every run of the test builds the same card.
    std::mt19937 sizes(7);
    for (int i = 0; i < 200; ++i) {
        const fs::path p = card / ("DSC_" + std::to_string(1000 + i) + ".NEF");
        // Mostly small files, every tenth 1 MiB, so batches close on both bounds.
        const std::size_t size = i % 10 == 0 ? 1024 * 1024 : 4096 + sizes() % 100'000;
        writeFile(p, randomBytes(size, static_cast<unsigned>(i)));
        // Every third keeper gets a source side file; odd indexes (3, 9, 15, …) use the upper-case
        // extension.
        if (i % 3 == 0) writeFile(fs::path(p).replace_extension(i % 2 ? "XMP" : "xmp"), kForeignSidecar);
        // Ratings cycle 1 to 5 and even indexes are picked, so every keeper gets a rating without
        // any bump from a pick.
        items.push_back(item(p, 1 + i % 5, i % 2 == 0, false));
    }
    const auto before = snapshot(card);
    ImportCopyOptions options;
    options.removableVolumeRoots = std::vector<fs::path>{};

    std::mt19937 rng(2026);
    int killed = 0;
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const fs::path destination = temp / ("out" + std::to_string(trial));
        // Odd trials use named temporaries and even ones unnamed.
        options.namedTemporariesForTesting = trial % 2 == 1;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            (void)ImportService::importKeepers(
                items, card.string(), destination.string(),
                [&](const ImportCopyProgress& p) {
                    // Each report sends its verified count as four bytes, read back one value at a
                    // time by the parent.
                    const std::int32_t verified = static_cast<std::int32_t>(p.verifiedItems);
                    (void)!::write(fds[1], &verified, sizeof verified);
                },
                options);
            ::_exit(0);
        }
        ::close(fds[1]);
        // The kill comes after a random 1 to 1800 reports, with the generator fixed so the trials
        // repeat.
        const int killAfter = std::uniform_int_distribution<int>(1, 1800)(rng);
        int reports = 0;
        std::int32_t reported = 0;
        std::int32_t verified = 0;
        while (::read(fds[0], &verified, sizeof verified) == static_cast<ssize_t>(sizeof verified)) {
            // The highest verified count seen is what the killed run claimed. The loop keeps
            // reading after the kill until the pipe closes.
            reported = std::max(reported, verified);
            if (++reports == killAfter) ::kill(pid, SIGKILL);
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Only trials ended by the signal count; a run may finish before its kill point.
        if (WIFSIGNALED(status)) ++killed;

        // The next run starts (and here copies nothing).
        ASSERT_TRUE(ImportService::importKeepers({}, card.string(), destination.string(), {}, options));
        EXPECT_TRUE(hiddenEntries(destination).empty());
        for (const auto& e : fs::directory_iterator(destination)) {
            const std::string name = e.path().filename().string();
            if (name.ends_with(".NEF")) {
                EXPECT_EQ(readFile(e.path()), readFile(card / name)) << name << " is partial or wrong";
            } else {
                // A side file is the source's copy, or that copy or a new
                // packet with the marks.
                const std::string side = readFile(e.path());
                // A side file is either the untouched copy of the source one or a packet that
                // carries a rating.
                EXPECT_TRUE(side == kForeignSidecar || XMPService::metadataFromText(side).hasRating) << name;
            }
        }
        // Keepers are verified in item order, so the first reported keepers must all be present
        // with their marks.
        for (std::int32_t i = 0; i < reported; ++i) {
            const auto& keeper = items[static_cast<std::size_t>(i)];
            const std::string name = keeper.url.filename().string();
            ASSERT_TRUE(fs::exists(destination / name)) << name << " was reported copied";
            const auto marks = XMPService::readMetadataFile(destination / fs::path(name).replace_extension("xmp"));
            EXPECT_EQ(marks, (XMPRatingMetadata{keeper.rating, false, keeper.isPicked, true})) << name;
        }
        // And a whole run afterwards completes what was left.
        if (trial % 5 == 4) {
            auto rerun = ImportService::importKeepers(items, card.string(), destination.string(), {}, options);
            ASSERT_TRUE(rerun) << rerun.error().description();
            EXPECT_EQ(rerun->verifiedOriginals, 200);
        }
    }
    // At least 15 of the 20 trials must actually be killed, so the checks above are mostly about
    // interrupted runs.
    EXPECT_GE(killed, 15) << "most trials must end by the kill, not by finishing";
    EXPECT_EQ(snapshot(card), before);
}

}  // namespace
}  // namespace import_service_test
}  // namespace kelvora
