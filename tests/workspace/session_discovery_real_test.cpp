// The shoot-session flow over a real folder, the real discovery on the
// interactive pool and a real scanner: two clusters of generated JPEGs two
// hours apart, the choice of one, its scan, and the source left untouched.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "base/sha256.h"
#include "engine/runtime/user_defaults.h"
#include "scanner/scanner_test_support.h"
#include "support/exif_fixtures.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/workspace_controller.h"

namespace kelvora::test {
namespace session_discovery_real_test {
namespace {

namespace fs = std::filesystem;

// Every file below `root` with its SHA-256, by relative path.
std::map<std::string, std::string> treeDigest(const fs::path& root) {
    // Records every entry below the root, so an added, removed or changed file, and likewise a
    // changed directory, makes two digests differ.
    std::map<std::string, std::string> digests;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            // Anything that is not a regular file is marked with a fixed text, so the directory
            // listing is compared without reading contents.
            digests[fs::relative(entry.path(), root).string()] = "(dir)";
            continue;
        }
        // Reads the whole file in binary mode so the digest covers its exact bytes.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        digests[fs::relative(entry.path(), root).string()] = sha256Hex(bytes.str());
    }
    return digests;
}

class SessionDiscoveryRealTest : public ScannerFixture {
protected:
    // Because nothing ever advances this scheduler, the settings changes made in these tests stay
    // in memory and are never written to the file.
    ManualScheduler defaultsScheduler;
    ManualExecutor defaultsWrites;
    UserDefaults defaults{root.path() / "Preferences" / "defaults.json",
                          UserDefaults::Options{.scheduler = &defaultsScheduler, .writeExecutor = &defaultsWrites}};
    SelvaneSettingsStore settings{defaults};

    // The source folder's last component, "Shoot 0501", is the name the statuses use.
    fs::path source = root.path() / "Shoot 0501";

    // Writes count JPEGs numbered from first, with EXIF capture times two seconds apart starting
    // at hour:00:00. For example, i = 30 gives 01:00. A cluster of 120 spans less than four
    // minutes.
    void writeCluster(int first, int count, int hour) {
        for (int i = 0; i < count; ++i) {
            const int second = i * 2;
            writeBytes(source / fmt::format("IMG_{:04}.JPG", first + i),
                       jpegWithExif(exifTiff(
                           {fmt::format("2026:05:01 {:02}:{:02}:{:02}", hour, second / 60, second % 60), "", "+00:00"})));
        }
    }
};

TEST_F(SessionDiscoveryRealTest, TwoClustersOneChosenScansOnlyItsPhotos) {
    fs::create_directories(source);
    writeCluster(0, 120, 7);
    // The clusters are at 07:00 and 09:00, two hours apart, so discovery should split them into
    // two sessions: IMG_0000 to IMG_0119, and IMG_0120 to IMG_0149.
    writeCluster(120, 30, 9);
    const auto before = treeDigest(source);

    auto scanner = makeScanner();
    ImportScannerView view(*scanner);
    WorkspaceController controller(settings, view, nullptr, std::nullopt);
    controller.appear();
    auto& flow = controller.sessions().discovery();

    // The root path is stored first because the flow checks each discovery outcome against the
    // stored root.
    settings.update([&](SelvaneSettings& s) { s.rootPath = source.string(); });
    flow.discoverSessionsThenReviewOrSelect(source);
    EXPECT_EQ(scanner->status(), "Finding sessions...");
    // The real discovery finishes asynchronously, so the test polls until the discovering flag
    // clears.
    ASSERT_TRUE(waitUntil([&] { return !controller.sessions().state().isDiscoveringImportSessions; }));

    EXPECT_EQ(scanner->status(), "Found 2 sessions in Shoot 0501.");
    ASSERT_TRUE(controller.sessions().state().importSessionSelectionResult);
    const auto result = *controller.sessions().state().importSessionSelectionResult;
    ASSERT_EQ(result.sessions.size(), 2u);
    EXPECT_EQ(result.sessions[0].items.size(), 120u);
    EXPECT_EQ(result.sessions[1].items.size(), 30u);
    EXPECT_TRUE(scanner->items().empty()) << "nothing is scanned while the choice is pending";

    // Unticking the first session leaves only the 30-photo cluster for review.
    flow.toggleImportSession(result.sessions[0].id);
    EXPECT_EQ(SessionDiscoveryTexts::selectionFooterTitle(flow.selectedImportSessionCount(),
                                                          static_cast<std::int64_t>(result.sessions.size()),
                                                          flow.selectedImportSessionPhotoCount()),
              "Selected 1 of 2 sessions · 30 photos");

    flow.reviewSelectedImportSessions();
    ASSERT_TRUE(waitUntil([&] { return !scanner->isScanning(); }));
    EXPECT_EQ(scanner->status(), "Found 30 photos in 1 selected session.");
    EXPECT_EQ(scanner->items().size(), 30u);
    for (const auto& item : scanner->items()) {
        // Zero padding makes the name comparison follow the numbers, so every scanned file belongs
        // to the second cluster.
        EXPECT_GE(item.url.filename().string(), "IMG_0120.JPG") << item.url;
    }

    // Comparing the digests shows that discovery and scanning did not write, move or add anything
    // in the source.
    EXPECT_EQ(treeDigest(source), before) << "the source's files and listing are unchanged";
}

// Plain JPEGs have no capture time. Discovery ends without a choice screen, and the scanner picks
// up all five files directly.
TEST_F(SessionDiscoveryRealTest, UndatedPhotosOnlyAreScannedAtOnce) {
    fs::create_directories(source);
    for (int i = 0; i < 5; ++i) writeBytes(source / fmt::format("IMG_{:04}.JPG", i), plainJpeg());
    const auto before = treeDigest(source);

    auto scanner = makeScanner();
    ImportScannerView view(*scanner);
    WorkspaceController controller(settings, view, nullptr, std::nullopt);
    controller.appear();

    settings.update([&](SelvaneSettings& s) { s.rootPath = source.string(); });
    controller.sessions().discovery().discoverSessionsThenReviewOrSelect(source);
    ASSERT_TRUE(waitUntil([&] { return !controller.sessions().state().isDiscoveringImportSessions; }));
    EXPECT_FALSE(controller.sessions().state().importSessionSelectionResult);
    ASSERT_TRUE(waitUntil([&] { return scanner->items().size() == 5 && !scanner->isScanning(); }));
    EXPECT_EQ(treeDigest(source), before);
}

}  // namespace
}  // namespace session_discovery_real_test
}  // namespace kelvora::test
