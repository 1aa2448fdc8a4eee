// The status strip: symbol, title, detail, help, background work and the
// scanner's status line for every state of the workspace.
#include <gtest/gtest.h>

#include "workspace/workspace_lists_fixtures.h"
#include "workspace/toolbar/status_strip.h"

namespace kelvora {
namespace workspace_status_strip_test {
namespace {

using namespace kelvora::test;

// A fixed "now" makes every time-dependent detail reproducible, since each case passes it in and
// the expected run and scan details are built with the same instant.
const Date kNow = utc(2026, 5, 2, 12);

TEST(WorkspaceStatusStrip, Cases) {
    // Ten photos from the shared fixture helper, with no picks, ratings or rejections.
    const auto ten = photos("p", 10, utc(2026, 5, 2, 7), 0.5);
    auto tenWithKeepers = ten;
    tenWithKeepers[0].isPicked = true;
    // A rating of 2 makes item 3 a keeper without a pick. Together with item 0, and with the
    // rejected item 4 excluded, this gives the "2 picked" in the detail lines below.
    tenWithKeepers[3].rating = 2;
    tenWithKeepers[4].isPicked = true;
    tenWithKeepers[4].isRejected = true;  // not a keeper

    struct Case {
        const char* name;
        ImportStatusStripInputs in;
        std::string symbol;
        std::string title;
        std::string detail;
        std::string help;
    };
    // The inputs that every case shares; items may be null, which stands for a source with no
    // scanned photos.
    auto base = [&](const std::vector<ImportMediaItem>* items) {
        ImportStatusStripInputs in;
        in.items = items;
        in.rootPath = "/media/card";
        in.appName = "Kelvora";
        in.now = kNow;
        return in;
    };
    // The help line for every state without a scan or an active AI run.
    const std::string idleHelp = "Kelvora never modifies source RAW files.";
    std::vector<Case> cases;
    {
        auto in = base(nullptr);
        in.rootPath = "   ";  // not trimmed here
        // Because the strip does not trim the path, a blank-looking path still counts as a chosen
        // source and gets the scan prompt. The empty path in the next case gets the
        // choose-a-source prompt instead.
        cases.push_back({"empty source, path of spaces", in, "magnifyingglass", "Ready to scan",
                         "Scan will group photos into bursts.", idleHelp});
    }
    {
        auto in = base(nullptr);
        in.rootPath = "";
        cases.push_back({"no source", in, "folder.badge.plus", "Choose a card or folder",
                         "Pick the source from your camera card.", idleHelp});
    }
    {
        auto in = base(&ten);
        in.analysisCount = 7;
        // The title counts 10 - 7 = 3 photos missing AI. With no keepers and no open burst, the
        // detail has only the photo and analysed segments.
        cases.push_back({"ten photos, seven analysed", in, "photo.on.rectangle", "3 photos missing AI",
                         "10 photos · 7 analyzed", idleHelp});
    }
    {
        auto in = base(&tenWithKeepers);
        in.analysisCount = 7;
        in.hasOpenedBurst = true;
        // An open burst changes the symbol, but incomplete analysis still decides the title. The
        // detail segments run in a fixed order: photos, picked, analysed, burst open.
        cases.push_back({"keepers and an opened burst", in, "rectangle.stack", "3 photos missing AI",
                         "10 photos · 2 picked · 7 analyzed · burst open", idleHelp});
    }
    {
        auto in = base(&tenWithKeepers);
        in.analysisCount = 10;
        in.hasOpenedBurst = true;
        // With analysis complete, keepers decide the title ("Picks ready to import") while the
        // open burst still decides the symbol. The two fields therefore check burst and keepers in
        // opposite orders.
        cases.push_back({"symbol and title test burst and keepers in opposite orders", in, "rectangle.stack",
                         "Picks ready to import", "10 photos · 2 picked · 10 analyzed · burst open", idleHelp});
    }
    {
        auto in = base(&ten);
        in.analysisCount = 10;
        cases.push_back({"all analysed, nothing picked", in, "photo.on.rectangle", "Review source",
                         "10 photos · 10 analyzed", idleHelp});
        // The inputs are mutated after the push_back copied them, so the previous case keeps
        // hasOpenedBurst false.
        in.hasOpenedBurst = true;
        cases.push_back({"all analysed, burst open", in, "rectangle.stack", "Review burst",
                         "10 photos · 10 analyzed · burst open", idleHelp});
    }
    {
        auto in = base(&ten);
        in.analysisCount = 3;
        in.aiProgress.isActive = true;
        in.aiProgress.total = 0;
        // An active run with a total of 0 still gives the analysing symbol, title and help, but
        // the detail leaves out any run-progress segment.
        cases.push_back({"run with a total of 0", in, "brain.head.profile", "Analyzing locally",
                         "10 photos · 3 analyzed",
                         "Kelvora is checking focus, subject detail, and burst candidates locally. Originals stay "
                         "untouched."});
        in.aiProgress.total = 120;
        in.aiProgress.processed = 30;
        in.aiProgress.startedAt = kNow.addingSeconds(-60);
        // The expected run segment comes from the same detailTitle call, so this case checks where
        // the segment goes (between photos and analysed), not its wording.
        cases.push_back({"run in progress", in, "brain.head.profile", "Analyzing locally",
                         "10 photos · " + in.aiProgress.detailTitle(kNow) + " · 3 analyzed",
                         "Kelvora is checking focus, subject detail, and burst candidates locally. Originals stay "
                         "untouched."});
    }
    {
        auto in = base(&ten);
        in.isScanning = true;
        in.scanProgress.isActive = true;
        in.scanProgress.found = 250;
        in.scanProgress.startedAt = kNow.addingSeconds(-10);
        // While scanning, the whole detail is the scan's own progress line. The photo counts are
        // dropped, and the symbol matches the ready-to-scan state.
        cases.push_back({"scanning", in, "magnifyingglass", "Scanning source", in.scanProgress.detailTitle(kNow),
                         "Kelvora is discovering photos. Preview and AI work stays deferred during the scan."});
    }
    for (const auto& c : cases) {
        // Names the failing case in the output, since all cases share one loop.
        SCOPED_TRACE(c.name);
        const auto strip = ImportStatusStripTexts::make(c.in);
        EXPECT_EQ(strip.systemImage, c.symbol);
        EXPECT_EQ(strip.title, c.title);
        EXPECT_EQ(strip.detail, c.detail);
        EXPECT_EQ(strip.help, c.help);
    }
}

// The scanner's status line is shown only when its text is non-empty and there is no scan, no
// background preview work and no active AI run.
TEST(WorkspaceStatusStrip, BackgroundWorkAndScannerStatus) {
    const auto ten = photos("p", 10, utc(2026, 5, 2, 7), 0.5);
    ImportStatusStripInputs in;
    in.items = &ten;
    in.status = "Found 10 photos.";
    in.now = kNow;
    EXPECT_TRUE(ImportStatusStripTexts::make(in).shouldShowScannerStatus);
    // RAW preview work with a total of 0 is no background work.
    in.previewProgress.isActive = true;
    EXPECT_FALSE(ImportStatusStripTexts::make(in).hasBackgroundTasks);
    EXPECT_TRUE(ImportStatusStripTexts::make(in).shouldShowScannerStatus);
    // A positive total turns active preview work into a background task, and any background task
    // hides the scanner line.
    in.previewProgress.total = 4;
    EXPECT_TRUE(ImportStatusStripTexts::make(in).hasBackgroundTasks);
    EXPECT_FALSE(ImportStatusStripTexts::make(in).shouldShowScannerStatus);
    // Resetting preview progress leaves the AI run as the only remaining factor in the next
    // checks.
    in.previewProgress = {};
    // A finished run shows the scanner's line again.
    in.aiProgress.total = 12;
    in.aiProgress.processed = 12;
    in.aiProgress.isActive = true;
    // Processed equal to total is not enough: the run hides the scanner line for as long as
    // isActive is true.
    EXPECT_FALSE(ImportStatusStripTexts::make(in).shouldShowScannerStatus);
    in.aiProgress.isActive = false;
    EXPECT_TRUE(ImportStatusStripTexts::make(in).shouldShowScannerStatus);
    in.isScanning = true;
    EXPECT_FALSE(ImportStatusStripTexts::make(in).shouldShowScannerStatus);
    in.isScanning = false;
    in.status = "";
    // With nothing running and no status text, there is nothing to show.
    EXPECT_FALSE(ImportStatusStripTexts::make(in).shouldShowScannerStatus);
}

}  // namespace
}  // namespace workspace_status_strip_test
}  // namespace kelvora
