/*
 * Tests CompareSession over a FakeScannerView. Harness opens a session on the first `count` of
 * a.jpg, b.jpg and c.jpg, records keeper callbacks and closes, and answers pixel-size reads from a
 * map while logging each path read. The tests follow decisions into the scanner and then the
 * callbacks, pane entries limited to indexes 0–2, the focus cycle's stages, the preset and centre
 * arithmetic, the order of files read for a display size, and badge and header texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "support/ai_detection_fixtures.h"
#include "support/imaging_fixtures.h"
#include "support/temp_dir.h"
#include "workspace/compare/compare_session.h"
#include "workspace/fake_scanner_view.h"

namespace kelvora {
namespace compare_session_test {
namespace {

using Path = std::filesystem::path;
using K = ZuzazadeZidevBoxKind;
using Size = PhotoViewportSize;
using test_support::detection;
using test_support::detectionBox;

// The id equals the url, and the revision key is derived from the name.
ImportMediaItem photo(const std::string& name) {
    ImportMediaItem item;
    item.url = item.id = Path("/shoot") / name;
    item.cacheRevisionKey = "rev-" + name;
    return item;
}

// A complete analysis: a bird with a reliable head and eye (review pair 0).
std::shared_ptr<const ImportAIAnalysis> birdAnalysis() {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = ImportAIAnalysisStatus::complete;
    a->detections = {detection(K::subject, detectionBox(0.2, 0.2, 0.4, 0.4), 0.9),
                     detection(K::head, detectionBox(0.3, 0.25, 0.1, 0.1), 0.9),
                     detection(K::eye, detectionBox(0.33, 0.28, 0.02, 0.02), 0.9)};
    return a;
}

// A complete analysis with a subject only: no review pair, the fallback.
std::shared_ptr<const ImportAIAnalysis> subjectOnly(ZuzazadeZidevBox box) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = ImportAIAnalysisStatus::complete;
    a->detections = {detection(K::subject, box, 0.9)};
    return a;
}

// Holds the scanner and everything the session's callbacks and pixel-size reads record, so a test
// can inspect them after each call.
struct Harness {
    testing::FakeScannerView scanner;
    std::vector<Path> marked, cleared;
    int closes = 0;
    std::map<Path, Size> headers;
    std::vector<Path> reads;

    // The scanner starts with all three photos, so decisions on any pane find their item.
    Harness() { scanner.setItems({photo("a.jpg"), photo("b.jpg"), photo("c.jpg")}); }

    std::unique_ptr<CompareSession> open(std::size_t count, SelvaneSettings settings = {}) {
        CompareInputs inputs;
        // 'a' + i names the photos a.jpg, b.jpg, c.jpg in order, matching the scanner's items.
        for (std::size_t i = 0; i < count; ++i) inputs.selection.items.push_back(photo(std::string(1, 'a' + i) + ".jpg"));
        inputs.settings = settings;
        inputs.onKeeperMarked = [this](const Path& id) { marked.push_back(id); };
        inputs.onKeeperCleared = [this](const Path& id) { cleared.push_back(id); };
        inputs.onClose = [this] { ++closes; };
        CompareSession::Environment env;
        env.rememberedFullPreview = [](const ImportMediaItem& item) -> std::optional<Path> {
            // Only a photo whose stem is "prepared" has a remembered full preview, at
            // /cache/prepared.jpg.
            if (item.url.stem() == "prepared") return Path("/cache/prepared.jpg");
            return std::nullopt;
        };
        // Every path asked for is logged in `reads`, so tests can count reads. Paths missing from
        // `headers` have no size.
        env.pixelSize = [this](const Path& path) -> std::optional<Size> {
            reads.push_back(path);
            const auto found = headers.find(path);
            if (found == headers.end()) return std::nullopt;
            return found->second;
        };
        return CompareSession::create(scanner, std::move(inputs), std::move(env));
    }
};

PhotoViewportSnapshot snapshotOf(Size viewport, Size image) {
    PhotoViewportSnapshot s;
    s.viewportSize = viewport;
    s.imageSize = image;
    return s;
}

// The pointer points into the given command, so it must be read within the same expression, as
// each use below does. It is null for no command or a command of another kind.
const PhotoViewportTransform* setTransform(const std::optional<PhotoViewportCommand>& command) {
    if (!command) return nullptr;
    const auto* set = std::get_if<PhotoViewportCommand::SetTransform>(&command->action);
    return set ? &set->transform : nullptr;
}

bool isFitCommand(const std::optional<PhotoViewportCommand>& command) {
    if (!command) return false;
    const auto* set = std::get_if<PhotoViewportCommand::SetPreset>(&command->action);
    return set && set->preset == PhotoZoomPreset::fit;
}

// Fewer than two photos give no session.
TEST(CompareSession, RefusesFewerThanTwoPhotos) {
    Harness h;
    EXPECT_EQ(h.open(0), nullptr);
    EXPECT_EQ(h.open(1), nullptr);
    EXPECT_NE(h.open(2), nullptr);
}

TEST(CompareSession, DecisionsGoThroughTheScannerThenTheKeeperCallbacks) {
    Harness h;
    auto s = h.open(3);
    // Ctrl+Tab walks A -> B -> C -> A.
    const ModifierFlags ctrl{.command = true};
    std::vector<std::int64_t> walk;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(s->handleCompareKey(DoviKey::tab(), ctrl));
        walk.push_back(s->activeIndex());
    }
    // From pane 0, three Ctrl+Tabs visit 1, 2, and wrap to 0.
    EXPECT_EQ(walk, (std::vector<std::int64_t>{1, 2, 0}));

    // Alt+B activates without a decision; "b" picks B.
    EXPECT_TRUE(s->handleCompareKey(DoviKey::character("b"), ModifierFlags{.option = true}));
    EXPECT_EQ(s->activeIndex(), 1);
    EXPECT_TRUE(h.marked.empty());
    // Ctrl+3 rates the active pane B in the scanner and reports B as the keeper, without clearing
    // anything.
    EXPECT_TRUE(s->handleCompareKey(DoviKey::character("3"), ModifierFlags{.command = true}));
    EXPECT_EQ(h.scanner.items()[1].rating, 3);
    EXPECT_EQ(h.marked, std::vector<Path>{"/shoot/b.jpg"});
    EXPECT_TRUE(h.cleared.empty());

    EXPECT_TRUE(s->handleCompareKey(DoviKey::character("c"), {}));
    EXPECT_EQ(s->activeIndex(), 2);
    EXPECT_TRUE(h.scanner.items()[2].isPicked);
    // "0" unpicks C in the scanner and reports C cleared.
    EXPECT_TRUE(s->handleCompareKey(DoviKey::character("0"), {}));
    EXPECT_FALSE(h.scanner.items()[2].isPicked);
    EXPECT_EQ(h.cleared, std::vector<Path>{"/shoot/c.jpg"});

    // A photo the scanner lost: shown from the selection, nothing changes, the callback runs.
    h.scanner.setItems({photo("b.jpg"), photo("c.jpg")});
    // The scanner has lost a.jpg, yet the key is still consumed, pane 0 still shows a from the
    // selection, and the keeper callback still runs.
    EXPECT_TRUE(s->handleCompareKey(DoviKey::character("a"), {}));
    EXPECT_EQ(s->paneItem(0).id, Path("/shoot/a.jpg"));
    EXPECT_EQ(h.marked.back(), Path("/shoot/a.jpg"));

    EXPECT_TRUE(s->handleCompareKey(DoviKey::escape(), {}));
    EXPECT_EQ(h.closes, 1);
}

TEST(CompareSession, PickShortcutIsNormalisedAndTwoPanesWrapAToBToA) {
    Harness h;
    SelvaneSettings settings;
    // Surrounding spaces are dropped and the letter is lowered, giving "p".
    settings.importShortcutPick = " P ";
    auto s = h.open(2, settings);
    EXPECT_EQ(s->pickKey(), "p");
    EXPECT_TRUE(s->handleCompareKey(DoviKey::character("p"), {}));
    EXPECT_TRUE(h.scanner.items()[0].isPicked);
    // With two panes, two steps from pane 0 come back to 0.
    s->activateNextPane();
    s->activateNextPane();
    EXPECT_EQ(s->activeIndex(), 0);
    // "c" finds no pane C: not consumed, and the fallback's pick of pane 2 does nothing.
    EXPECT_FALSE(s->handleCompareKey(DoviKey::character("c"), {}));
    // The fallback consumes "c", but pane 2 does not exist, so marked keeps its single entry from
    // the "p" press.
    EXPECT_TRUE(s->handleFocusedKey(DoviKey::character("c")));
    EXPECT_EQ(h.marked.size(), 1u);

    settings.importShortcutPick = "pp";
    auto stored = h.open(2, settings);
    EXPECT_FALSE(stored->handleCompareKey(DoviKey::character("p"), {}));
}

TEST(CompareSession, PaneEntriesOutsideTheThreeReadFitAndDropWrites) {
    Harness h;
    auto s = h.open(2);
    PhotoViewportTransform zoomed{PhotoZoomPreset::hundred, {0.2, 0.3}, false};
    // Index 3 lies outside the three entries. Its writes are dropped and its reads give the
    // defaults.
    s->setTransform(3, zoomed);
    s->setCommand(3, PhotoViewportCommand{});
    s->setViewportSnapshot(snapshotOf({100, 100}, {10, 10}), 3);
    EXPECT_EQ(s->transform(3), PhotoViewportTransform{});
    EXPECT_FALSE(s->command(3));
    EXPECT_FALSE(s->snapshot(3));

    // z: fit -> 100 % keeping the centre, then back to fit centred; the cycle is reset.
    s->setTransform(0, {PhotoZoomPreset::fit, {0.2, 0.3}, false});
    // From fit with centre (0.2, 0.3), z gives 100 % at the same centre. A second z returns the
    // default transform, which is fit and centred.
    s->toggleZoom();
    EXPECT_EQ(s->transform(0), zoomed);
    s->toggleZoom();
    EXPECT_EQ(s->transform(0), PhotoViewportTransform{});
    EXPECT_FALSE(s->command(0));

    // 100%: all three entries, no command; Fit: a fit command for all three.
    s->showAllAtHundred();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s->transform(i), (PhotoViewportTransform{PhotoZoomPreset::hundred, {0.5, 0.5}, false}));
        EXPECT_FALSE(s->command(i));
    }
    s->fitAllPanes();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(isFitCommand(s->command(i))) << i;
    // The pane clears the command it applied.
    const Uuid applied = s->command(0)->id;
    // The command is cleared only by passing its own id back.
    s->commandConsumed(0, applied);
    EXPECT_FALSE(s->command(0));
}

TEST(CompareSession, FocusCycle) {
    Harness h;
    auto s = h.open(3);

    // Nothing analysed: every pane fits and the cycle stays off.
    s->focusComparePanes();
    EXPECT_FALSE(s->focusMode().isEnabled);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(isFitCommand(s->command(i)));
    s->focusComparePanes();
    EXPECT_FALSE(s->focusMode().isEnabled);

    // Only B analysed (B has no snapshot yet: 100 % on the box centre).
    h.scanner.setAIAnalysis("/shoot/b.jpg", birdAnalysis());
    // B's subject box (0.2, 0.2, 0.4, 0.4) is centred on (0.4, 0.4). With no snapshot it goes to
    // 100 % there. Pane A, with no analysis, is told to fit.
    s->focusComparePanes();
    EXPECT_TRUE(isFitCommand(s->command(0)));
    ASSERT_TRUE(setTransform(s->command(1)));
    EXPECT_EQ(*setTransform(s->command(1)), (PhotoViewportTransform{PhotoZoomPreset::hundred, {0.4, 0.4}, true}));
    EXPECT_TRUE(s->focusMode().isEnabled);
    EXPECT_EQ(s->focusMode().stage, ImportViewerFocusStage::subject);
    // Active pane A has no review pair, so the cycle is tied to A's id with target −1.
    EXPECT_EQ(s->focusMode().sessionItemID, Path("/shoot/a.jpg"));
    EXPECT_EQ(s->focusMode().targetIndex, -1);

    // Second press: the eye, at 100 %.
    s->focusComparePanes();
    EXPECT_EQ(s->focusMode().stage, ImportViewerFocusStage::detail);
    // The eye box (0.33, 0.28, 0.02, 0.02) is centred on (0.34, 0.29).
    const PhotoViewportTransform eye = *setTransform(s->command(1));
    EXPECT_EQ(eye.preset, PhotoZoomPreset::hundred);
    EXPECT_NEAR(eye.center.x, 0.34, 1e-9);
    EXPECT_NEAR(eye.center.y, 0.29, 1e-9);
    // Third: all fit, cycle off.
    s->focusComparePanes();
    EXPECT_FALSE(s->focusMode().isEnabled);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(isFitCommand(s->command(i)));

    // Active B with its own pair: targetIndex 0; another active photo restarts at subject.
    s->setActiveIndex(1);
    // Active B has its own head and eye pair, so the target is pair 0. Making A active instead
    // starts again at the subject stage.
    s->focusComparePanes();
    EXPECT_EQ(s->focusMode().targetIndex, 0);
    s->setActiveIndex(0);
    s->focusComparePanes();
    EXPECT_EQ(s->focusMode().stage, ImportViewerFocusStage::subject);
    // z resets the cycle.
    s->toggleZoom();
    EXPECT_EQ(s->focusMode(), ImportViewerFocusModeState{});

    // With a snapshot the subject step comes from the file's size (4000 px,
    // not the pane's 1600-px image): 2720 px of box in 400 points -> 25 %.
    s->setViewportSnapshot(snapshotOf({400, 300}, {1600, 1200}), 1);
    // The header map gives B's file size, which the session's pixel-size read uses instead of the
    // snapshot's image size.
    h.headers["/shoot/b.jpg"] = {4000, 3000};
    s->focusComparePanes();
    ASSERT_TRUE(setTransform(s->command(1)));
    EXPECT_EQ(setTransform(s->command(1))->preset, PhotoZoomPreset::twentyFive);
    s->toggleZoom();

    // Stored boxes with a non-finite value are no target, never a NaN in a command.
    ZuzazadeZidevBox broken = detectionBox(0.2, std::numeric_limits<double>::quiet_NaN(), 0.3, 0.3);
    h.scanner.setAIAnalysis("/shoot/b.jpg", subjectOnly(broken));
    s->focusComparePanes();
    EXPECT_TRUE(isFitCommand(s->command(1)));
    EXPECT_FALSE(s->focusMode().isEnabled);
}

TEST(CompareSession, FocusPresetAndCentre) {
    struct Case {
        const char* name;
        K kind;
        ZuzazadeZidevBox box;
        Size image, viewport;
        PhotoZoomPreset want;
    };
    const std::vector<Case> cases{
        // Margin 0.035: 170 x 120 px in a 100-point pane -> 0.59 -> 65 %.
        {"margin 0.035", K::subject, detectionBox(0.4, 0.4, 0.1, 0.05), {1000, 1000}, {100, 100},
         PhotoZoomPreset::sixtyFive},
        // Raised to 0.025: 70 px in 50 points -> 0.71 -> 75 %.
        {"margin 0.025", K::subject, detectionBox(0.5, 0.5, 0.02, 0.02), {1000, 1000}, {50, 50},
         PhotoZoomPreset::seventyFive},
        // Lowered to 0.18: 960 px wide in 250 points -> 0.26 -> 50 %.
        {"margin 0.18", K::subject, detectionBox(0.2, 0.35, 0.6, 0.3), {1000, 1000}, {250, 1000},
         PhotoZoomPreset::fifty},
        {"never past 100 %", K::subject, detectionBox(0.5, 0.5, 0.01, 0.01), {1000, 1000}, {4000, 4000},
         PhotoZoomPreset::hundred},
        {"head", K::head, detectionBox(0.1, 0.1, 0.8, 0.8), {1000, 1000}, {10, 10}, PhotoZoomPreset::hundred},
        {"eye", K::eye, detectionBox(0.1, 0.1, 0.8, 0.8), {1000, 1000}, {10, 10}, PhotoZoomPreset::hundred},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(focusPreset(FocusTarget{c.kind, c.box, 0}, c.image, c.viewport), c.want);
    }
    // The centre of (1.1, −0.2, 0.2, 0.1) is (1.2, −0.15), which is clamped to (1.0, 0.0). The
    // second box's centre x is 0.1 + 0.1 = 0.2.
    EXPECT_EQ(focusCenter(detectionBox(1.1, -0.2, 0.2, 0.1)), (PhotoViewportPoint{1.0, 0.0}));
    EXPECT_EQ(focusCenter(detectionBox(0.1, 0.2, 0.2, 0.2)).x, 0.2);
}

TEST(CompareSession, FocusDisplaySizeReadsTheDisplayedFileOnly) {
    Harness h;
    auto s = h.open(2);
    const Size fallback{640, 480};
    ImportMediaItem raw = photo("bird.nef");
    raw.previewURL = Path("/previews/bird.jpg");
    ImportMediaItem prepared = photo("prepared.nef");
    prepared.previewURL = Path("/previews/prepared.jpg");

    // A RAW from its remembered full preview, then its preview, then the pane's size.
    h.headers = {{"/cache/prepared.jpg", {6000, 4000}}, {"/previews/prepared.jpg", {1600, 1067}}};
    // For "prepared", the remembered /cache/prepared.jpg is read first, and its 6000 × 4000 wins
    // over the preview's size. bird.nef has nothing remembered, so its preview's header gives the
    // size.
    EXPECT_EQ(s->focusDisplaySize(prepared, fallback), (Size{6000, 4000}));
    h.headers = {{"/previews/bird.jpg", {1600, 1067}}};
    EXPECT_EQ(s->focusDisplaySize(raw, fallback), (Size{1600, 1067}));
    h.headers.clear();
    h.reads.clear();
    // With no headers at all, the pane's fallback size is returned.
    EXPECT_EQ(s->focusDisplaySize(raw, fallback), fallback);
    // Twice at most: the primary file (here the preview) and the preview.
    EXPECT_EQ(h.reads.size(), 2u);

    // A pane that decoded the photo whole needs no read; a scaled-down decode does.
    h.reads.clear();
    // The 5000 × 3000 recorded for pane 0 is returned without reading any file.
    s->setPaneImageSize(0, raw.id, {5000, 3000});
    EXPECT_EQ(s->focusDisplaySize(raw, fallback, 0), (Size{5000, 3000}));
    EXPECT_TRUE(h.reads.empty());
    // The 12000 × 8000 entry is not returned as is. The lookup reads files and, finding no
    // headers, falls back to the pane's size.
    s->setPaneImageSize(0, raw.id, {12000, 8000});
    EXPECT_EQ(s->focusDisplaySize(raw, fallback, 0), fallback);
    EXPECT_FALSE(h.reads.empty());
}

// The headers of generated files through the real reader.
TEST(CompareSession, FocusDisplaySizeOfGeneratedFiles) {
    test::ScopedTempDir temp;
    testing::FakeScannerView scanner;
    CompareInputs inputs;
    inputs.selection.items = {photo("a.jpg"), photo("b.jpg")};
    // No environment is given, so sizes come from the session's own reader of real files.
    auto s = CompareSession::create(scanner, inputs);
    const auto write = [&](const std::string& name, const test::Bytes& bytes) {
        test::writeBytes(temp.path() / name, bytes);
        ImportMediaItem item;
        item.url = item.id = temp.path() / name;
        return item;
    };
    // A small real JPEG whose start of frame claims 6000 x 4000.
    const auto claiming = [](std::optional<int> orientation) {
        auto jpeg = test::encodeJpeg(test::storedQuadrantImage(48, 32, ImageDisplayOrientation::up),
                                     {.exifOrientation = orientation});
        // The scan starts past the two-byte start marker and stops at the first baseline
        // start-of-frame marker (FF C0). It overwrites the frame's 16-bit big-endian height (4000)
        // and width (6000). The bound i + 9 < size keeps every written index inside the buffer.
        for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                jpeg[i + 5] = 4000 >> 8, jpeg[i + 6] = 4000 & 0xFF, jpeg[i + 7] = 6000 >> 8, jpeg[i + 8] = 6000 & 0xFF;
                break;
            }
        }
        return jpeg;
    };
    const Size fallback{320, 200};
    // EXIF orientation 6 turns the claimed 6000 × 4000 into 4000 × 6000, while orientation 3 keeps
    // it.
    EXPECT_EQ(s->focusDisplaySize(write("six.jpg", claiming(6)), fallback), (Size{4000, 6000}));
    EXPECT_EQ(s->focusDisplaySize(write("three.jpg", claiming(3)), fallback), (Size{6000, 4000}));
    // A file cut to 20 bytes, a file of 0xFF filler and a directory named .jpg all give no size,
    // so each returns the fallback.
    auto truncated = claiming(1);
    truncated.resize(20);
    EXPECT_EQ(s->focusDisplaySize(write("cut.jpg", truncated), fallback), fallback);
    EXPECT_EQ(s->focusDisplaySize(write("noise.jpg", test::Bytes(4096, 0xFF)), fallback), fallback);
    std::filesystem::create_directory(temp.path() / "folder.jpg");
    ImportMediaItem folder;
    folder.url = folder.id = temp.path() / "folder.jpg";
    EXPECT_EQ(s->focusDisplaySize(folder, fallback), fallback);
}

TEST(CompareSession, BadgeAndHeaderTexts) {
    Harness h;
    auto a = std::make_shared<ImportAIAnalysis>(*birdAnalysis());
    a->suggestion = ImportAISuggestionStatus::keeperCandidate;
    a->technicalRankInBurst = 3;
    a->burstSize = 6;
    a->burstRelativeScore = 0.92;
    // Only a.jpg has an analysis: it is a keeper candidate ranked 3 of 6 in its burst.
    h.scanner.setAIAnalysis("/shoot/a.jpg", a);
    auto two = h.open(2);
    EXPECT_EQ(two->headerTitle(), "Compare Top 2");
    EXPECT_EQ(two->headerSymbol(), "rectangle.split.2x1");
    // Two panes use 240-point badges with full evidence. Three panes narrow them to 210 with
    // compact evidence.
    EXPECT_EQ(two->badgeMaximumWidth(), 240);
    EXPECT_FALSE(two->compactEvidence());
    two->setActiveIndex(1);
    EXPECT_EQ(two->activeTitle(), "B active");
    const CompareBadge badge = two->badge(0);
    EXPECT_EQ(badge.slotTitle, "A");
    EXPECT_EQ(badge.fileName, "a.jpg");
    ASSERT_TRUE(badge.aiLine);
    EXPECT_EQ(badge.aiLine->rankTitle, "Tech 3/6");
    EXPECT_EQ(badge.aiLine->confidenceTitle, std::optional<std::string>("rel " + *a->burstRelativeScoreTitle()));
    EXPECT_EQ(badge.aiLine->color, ImportReviewColor::role(ImportReviewColor::Kind::mint));
    // b.jpg has no analysis, so its badge has no AI line.
    EXPECT_FALSE(two->badge(1).aiLine);

    auto three = h.open(3);
    EXPECT_EQ(three->headerTitle(), "Compare Top 3");
    EXPECT_EQ(three->badgeMaximumWidth(), 210);
    EXPECT_TRUE(three->compactEvidence());
    // Slot index 3 falls after the three lettered slots and is titled by number, as "4".
    EXPECT_EQ(CompareSession::slotTitle(3), "4");
}

}  // namespace
}  // namespace compare_session_test
}  // namespace kelvora
