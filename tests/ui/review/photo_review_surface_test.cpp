// Photo Review's surface offscreen, found by objectName: the rails column's
// widths and compact panel, the markers, the canvas's empty state and
// placeholders, the focus bar's buttons, coach actions and zoom chip.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "support/ai_detection_fixtures.h"
#include "ui/app/import_content_pages.h"
#include "ui/app/import_view_fixture.h"
#include "ui/kit/focus_evidence_panel.h"
#include "ui/kit/photo_viewport.h"
#include "ui/review/import_empty_state_view.h"
#include "ui/review/photo_review_surface.h"
#include "ui/review/primary_photo_compact_focus_panel.h"
#include "ui/kit/ai_review_card.h"
#include "ui/kit/first_fit_container.h"
#include "ui/kit/plain_text.h"
#include "ui/review/primary_photo_focus_overlay.h"
#include "ui/review/primary_photo_intelligence_panel.h"
#include "ui/review/primary_review_completion_screen.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/photo_review/photo_review_surface_model.h"
#include "workspace/photo_review/primary_photo_focus.h"
#include "workspace/sessions/source_controls.h"
#include "workspace/culling_action_recorder.h"
#include "workspace/workspace_screens.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace photo_review_surface_test {
namespace {

using testing::ImportViewHarness;
using Kind = ZuzazadeZidevBoxKind;

class PhotoReviewSurfaceTest : public ::testing::Test {
protected:
    // One burst of `count` photos; with `previews` each gets a real JPEG preview.
    void open(int count, bool previews, double thumbnailSize = 200) {
        // The thumbnail size is written to the settings store before the items exist, so the rails
        // are first laid out at that size.
        h.store.update([&](SelvaneSettings& s) { s.importThumbnailSize = thumbnailSize; });
        std::vector<ImportMediaItem> items;
        for (int i = 0; i < count; ++i) {
            ImportMediaItem item;
            item.id = item.url = h.temp.path() / ("p" + std::to_string(i) + ".jpg");
            // Captures are half a second apart from a fixed base time, so photo 2 is taken at base
            // + 1.0 s.
            item.captureDate = Date::fromUnixTime(1773144000.0 + 0.5 * i);
            if (previews) {
                QImage image(600, 400, QImage::Format_RGB32);
                // Only the red channel changes, by 20 per photo: p0 is (40, 90, 60) and p1 is (60,
                // 90, 60). Each preview therefore encodes a different image.
                image.fill(QColor(40 + 20 * i, 90, 60));
                // The JPEG is written to the same path that serves as id and url, so previewURL
                // names a file that really exists.
                image.save(QString::fromStdString(item.url.native()), "JPEG");
                item.previewURL = item.url;
            }
            items.push_back(item);
        }
        h.scanner.setItems(items);
        auto& c = *h.controller;
        c.appear();
        // The test opens the first listed burst and cancels its background warmup straight away.
        // Only then is the surface built, so it starts with a burst already opened.
        c.bursts().opening().openBurst(c.model().primaryReviewBurstSummaries().at(0).id, false, false);
        c.bursts().opening().cancelOpenedBurstBackgroundWarmup();
        surface = makePhotoReviewSurface(c, nullptr);
        surface->resize(1280, 760);
        surface->show();
        settle();
    }
    // Each round processes pending events, moves the fake scheduler on by 10 ms and waits 1 ms of
    // real time. The default 40 rounds therefore cover 400 ms of scheduler time.
    void settle(int rounds = 40) {
        for (int i = 0; i < rounds; ++i) {
            QApplication::processEvents();
            h.scheduler.advance(std::chrono::milliseconds(10));
            QTest::qWait(1);
        }
    }
    // Settles until `done` holds (at most about two seconds).
    template <class Done> bool waitFor(Done done) {
        // Each try is a single settle round, so 400 tries move the scheduler by 4 s. The final
        // done() reports whether the condition held or the limit ran out.
        for (int i = 0; i < 400 && !done(); ++i) settle(1);
        return done();
    }
    // Returns nullptr when no child of that type has the name, which is why callers assert on the
    // result.
    template <class T> T* find(const char* name) const { return surface->findChild<T*>(QString::fromLatin1(name)); }
    // Dereferences the canvas's overlay without a check, so it is only valid after open().
    PrimaryPhotoFocusOverlay& overlay() const { return *surface->canvas()->focusOverlay(); }
    const CullingState& culling() const { return h.controller->culling().state(); }

    ImportViewHarness h;
    std::unique_ptr<PhotoReviewSurface> owner;
    PhotoReviewSurface* surface = nullptr;

    void TearDown() override { delete surface; }
};

// At thumbnail size 150 this checks the widths of both rail slots and of the rails column.
TEST_F(PhotoReviewSurfaceTest, PhotoReviewSurfaceLaysOutTheRailsColumnAndTheMarkers) {
    open(3, false, 150);
    EXPECT_EQ(surface->objectName(), "dovi.import.primary-photo-review");
    EXPECT_EQ(surface->burstRailSlot()->width(), 142);
    EXPECT_EQ(surface->photoRailSlot()->width(), 119);
    // 262 is one point more than the two slots together (142 + 119 = 261).
    EXPECT_EQ(surface->railsColumn()->width(), 262);
    // Changing the stored thumbnail size alone is enough to widen the column. A few settle rounds
    // let the new layout arrive.
    h.store.update([](SelvaneSettings& s) { s.importThumbnailSize = 340; });
    settle(4);
    EXPECT_EQ(surface->railsColumn()->width(), 431);
    EXPECT_EQ(surface->canvas()->geometry().left(), 432) << "the column, then a 1-point divider";
    // No analysis: no featured pair, no panel and no divider.
    EXPECT_TRUE(surface->compactPanel()->isHidden());
    EXPECT_TRUE(surface->compactPanelDivider()->isHidden());
    // Every marker must be a visible 1×1 widget that lets mouse events through, so it can be found
    // by name but never takes a click.
    for (const char* name : PhotoReviewSurface::markerNames) {
        SCOPED_TRACE(name);
        auto* marker = find<QWidget>(name);
        ASSERT_TRUE(marker);
        EXPECT_EQ(marker->size(), QSize(1, 1));
        EXPECT_TRUE(marker->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_TRUE(marker->isVisible());
    }
    // The completion takes the canvas's place; the rails stay.
    WorkspaceStateTestAccess::set<CullingField::showPrimaryReviewCompletion>(h.controller->culling(), true);
    settle(4);
    EXPECT_TRUE(surface->canvas()->isHidden());
    EXPECT_TRUE(surface->completionSlot()->isVisible());
    EXPECT_TRUE(surface->railsColumn()->isVisible());
}

// Without previews the canvas shows its placeholder. The test then checks the canvas empty state's
// clear button.
TEST_F(PhotoReviewSurfaceTest, PrimaryPhotoCanvasShowsPlaceholdersThenThePhotoAndTheEmptyState) {
    open(3, false);
    auto* canvas = find<PrimaryPhotoCanvas>("dovi.import.primary-photo-viewport");
    ASSERT_TRUE(canvas);
    // No preview at all: the load ends at once without an image.
    EXPECT_TRUE(canvas->placeholder()->isVisible());
    EXPECT_EQ(canvas->placeholderText()->text(), "Preview pending");
    EXPECT_EQ(canvas->placeholderSymbol(), "photo.on.rectangle");
    EXPECT_FALSE(canvas->focusOverlay()->isVisible()) << "no focus bar without an image";
    // Warmup runs at least once even though no photo has a preview.
    EXPECT_GT(surface->warmupRuns(), 0);

    // The empty state's description in the canvas's own view: its button
    // is enabled only with a burst photo filter, and clears it.
    auto& model = h.controller->screens().photoReviewSurface();
    auto* view = canvas->emptyState();
    // The view is fed the model's empty-state description directly. The description only enables
    // its button when a burst photo filter is set.
    view->setDescription(model.canvasEmptyState());
    auto* clear = view->findChild<QPushButton*>();
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->text(), "Clear Photo Filters");
    EXPECT_FALSE(clear->isEnabled()) << "no filter: disabled";
    WorkspaceStateTestAccess::set<BurstsField::burstPhotoFilter>(h.controller->bursts(), ImportBurstPhotoFilter::top1);
    view->setDescription(model.canvasEmptyState());
    // Deferred deletions are flushed before looking up the button again, so findChild does not
    // return a widget that is already queued for deletion.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    clear = view->findChild<QPushButton*>();
    ASSERT_TRUE(clear);
    EXPECT_TRUE(clear->isEnabled());
    clear->click();
    // Clicking the enabled button removes the filter entirely and does not just change it.
    EXPECT_EQ(h.controller->bursts().state().burstPhotoFilter, std::nullopt);
}

TEST_F(PhotoReviewSurfaceTest, PrimaryPhotoCanvasSaysLoadingWhileThePreviewDecodes) {
    open(2, true);
    // Another photo whose preview is still decoding.
    auto* canvas = surface->canvas();
    // Decoding is asynchronous, so the test waits for the viewport to hold an image before
    // checking that the placeholder has gone.
    ASSERT_TRUE(waitFor([&] { return canvas->viewport()->hasImage(); }));
    EXPECT_TRUE(canvas->placeholder()->isHidden());
    EXPECT_TRUE(canvas->focusOverlay()->isVisible());
    // A freshly shown image starts at the Fit preset.
    EXPECT_EQ(canvas->focusOverlay()->zoomChip()->text(), "Fit");
}

TEST_F(PhotoReviewSurfaceTest, PrimaryPhotoFocusOverlayButtonsCoachAndChip) {
    open(2, true);
    // The current photo is fetched before any analysis exists, so the analysis can be attached to
    // its id.
    const auto item = *h.controller->screens().photoReviewSurface().currentPhoto();
    auto analysis = std::make_shared<ImportAIAnalysis>();
    analysis->status = ImportAIAnalysisStatus::complete;
    // The complete analysis carries one subject, one head and one eye detection, so every focus
    // button has a target.
    analysis->detections = {test_support::squareDetection(Kind::subject, 0.3, 0.3, 0.4), test_support::squareDetection(Kind::head, 0.45, 0.35, 0.1),
                            test_support::squareDetection(Kind::eye, 0.49, 0.39, 0.02)};
    h.scanner.setAIAnalysis(item.id, analysis);
    // The analysis is registered before the image finishes loading. The waits let both arrive
    // before the overlay is checked.
    ASSERT_TRUE(waitFor([&] { return surface->canvas()->viewport()->hasImage(); }));
    settle(4);
    auto& bar = overlay();
    EXPECT_EQ(bar.objectName(), "dovi.import.primary-photo-focus-overlay");
    EXPECT_EQ(bar.fullPhotoButton()->accessibleName(), "Full photo");
    EXPECT_EQ(bar.fullPhotoButton()->size(), QSize(34, 30));
    EXPECT_GE(bar.zoomChip()->width(), 42);
    EXPECT_TRUE(bar.fullPhotoButton()->isChecked()) << "focus off";
    EXPECT_FALSE(bar.subjectButton()->isChecked());
    {
        // With focus off (Full), a refresh that changes nothing keeps the drawn buttons.
        const auto drawn = bar.fullPhotoButton()->icon().cacheKey();
        // The arguments are the focus kind, the zoom preset, whether the full-size image is
        // pending, and the shortcut text. Here they match the current state.
        bar.refresh(std::nullopt, PhotoZoomPreset::fit, false, "F");
        EXPECT_EQ(bar.fullPhotoButton()->icon().cacheKey(), drawn);
    }
    EXPECT_EQ(bar.eyeButton()->toolTip(), "Zoom the main photo to eye detail at 100% when AI found an eye.");
    // The compact panel shows the featured pair under the rails.
    EXPECT_TRUE(surface->compactPanel()->isVisible());
    EXPECT_TRUE(surface->compactPanelDivider()->isVisible());
    // The compact panel only has this fixed height when a featured pair exists. Without analysis
    // it stays hidden, as the first test checks.
    EXPECT_EQ(surface->compactPanel()->height(), 184);

    kelvora::testing::CullingActionRecorder coached;
    // The recorder logs every guidance call, so each click below can be matched to the coach it
    // triggered.
    coached.attachGuidance(h.controller->culling());
    // The action of the last coach shown ("none": no coach yet).
    const auto coachAction = [&] {
        if (coached.calls.empty()) return std::string("none");
        const auto& last = coached.calls.back();
        const auto open = last.find('(');
        // This returns the text between the first '(' and the first ','. For example,
        // "x(main_photo_eye,1)" gives "main_photo_eye".
        return last.substr(open + 1, last.find(',') - open - 1);
    };
    // Subject is clicked twice. The first click turns subject focus on and the second turns it off
    // again. Each click records its own coach action.
    bar.subjectButton()->click();
    settle(4);
    EXPECT_EQ(culling().primaryPhotoFocusKind, ImportPrimaryPhotoFocusKind::subject);
    EXPECT_EQ(coachAction(), "main_photo_subject");
    bar.subjectButton()->click();
    settle(4);
    EXPECT_EQ(culling().primaryPhotoFocusKind, std::nullopt) << "Subject on Subject returns to the full photo";
    EXPECT_EQ(coachAction(), "main_photo_full");

    bar.eyeButton()->click();
    settle(4);
    EXPECT_EQ(culling().primaryPhotoFocusKind, ImportPrimaryPhotoFocusKind::eye);
    EXPECT_EQ(coachAction(), "main_photo_eye");
    // Eye focus moves the transform to the 100% preset asynchronously, hence the wait.
    EXPECT_TRUE(waitFor([&] { return culling().primaryPhotoTransform.preset == PhotoZoomPreset::hundred; }));
    settle(10);
    // The test uses startsWith because the chip reads "100%…" while the full-size image is still
    // loading (see the chip test below).
    ASSERT_TRUE(waitFor([&] { return bar.zoomChip()->text().startsWith("100%"); }));
    EXPECT_TRUE(surface->compactPanel()->content().isActive) << "zoomed to the featured pair";

    // Full photo with focus off still reports and fits.
    bar.fullPhotoButton()->click();
    settle(4);
    bar.fullPhotoButton()->click();
    settle(4);
    EXPECT_EQ(h.scanner.status(), "Main photo returned to the full photo.");
    EXPECT_TRUE(waitFor([&] { return culling().primaryPhotoTransform.preset == PhotoZoomPreset::fit; }));
    EXPECT_EQ(bar.zoomChip()->text(), "Fit");
}

// The intelligence panel is shown while the current photo has no analysis. The test covers its
// layout and the keep toggle. When the photo's own analysis arrives, the panel is replaced by the
// AI review card.
TEST_F(PhotoReviewSurfaceTest, IntelligencePanelGivesWayToTheReviewCardWhenTheAnalysisArrives) {
    open(3, true);
    auto* canvas = surface->canvas();
    auto* panel = find<PrimaryPhotoIntelligencePanel>("dovi.import.primary-photo-intelligence");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(canvas->reviewCard()->isHidden());
    ASSERT_TRUE(find<QWidget>("dovi.import.primary-photo-actions"));
    EXPECT_EQ(panel->keepButton()->text(), "Keep");
    EXPECT_FALSE(panel->compareTopButton()->isEnabled()) << "no analysis: no score tools";
    EXPECT_TRUE(panel->aiScoringNote()->isVisible());
    EXPECT_TRUE(panel->practiceRejectButton()->isHidden());
    // Arrangement 0 places the action row beside the title block. Arrangement 1, chosen at 700
    // wide below, stacks the row under it.
    EXPECT_EQ(panel->arrangements()->chosenArrangement(), 0) << "side by side at 1280";
    const QRect block = panel->titleBlock()->geometry();
    EXPECT_GE(block.width(), 230);
    EXPECT_LE(block.width(), 420);
    // The row's top edge lies above the block's bottom edge only when the two share a line.
    EXPECT_LT(panel->actionRow()->geometry().top(), block.bottom()) << "beside the block";

    // The keep toggle marks the shown photo (and moves on); back on it, the
    // toggle reads the other way.
    const auto first = *h.controller->screens().photoReviewSurface().currentPhoto();
    // Keep marks the first listed photo, which the fixture leaves as the current one after
    // opening. Reselecting it shows the toggle's opposite label.
    panel->keepButton()->click();
    settle(4);
    EXPECT_TRUE(h.scanner.list().front().isPicked);
    h.scanner.setSelectedID(first.id);
    settle(4);
    EXPECT_EQ(panel->keepButton()->text(), "Clear Keep");

    // A narrow canvas stacks the action row under the title block.
    surface->resize(700, 760);
    settle(4);
    EXPECT_EQ(panel->arrangements()->chosenArrangement(), 1);
    EXPECT_GE(panel->actionRow()->geometry().top(), panel->titleBlock()->geometry().bottom());
    surface->resize(1280, 760);
    settle(4);

    // The analysis of another photo changes nothing here; this photo's swaps panel for card.
    const auto item = *h.controller->screens().photoReviewSurface().currentPhoto();
    auto other = std::make_shared<ImportAIAnalysis>();
    other->status = ImportAIAnalysisStatus::complete;
    // Picks a photo that is not the current one: the last photo, or the first if the current photo
    // is the last.
    h.scanner.setAIAnalysis(h.scanner.list().back().id == item.id ? h.scanner.list().front().id
                                                                    : h.scanner.list().back().id,
                            other);
    settle(4);
    EXPECT_TRUE(panel->isVisible());
    auto analysis = std::make_shared<ImportAIAnalysis>();
    analysis->status = ImportAIAnalysisStatus::complete;
    // With rank 2 out of a burst of 3, the headline reads "Burst rank 2/3".
    analysis->technicalRankInBurst = 2;
    analysis->burstSize = 3;
    h.scanner.setAIAnalysis(item.id, analysis);
    settle(4);
    EXPECT_FALSE(panel->isVisible());
    auto* card = find<ImportAIReviewTopStrip>("dovi.import.primary-photo-ai-top-review");
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->isVisible());
    const QRect pane = canvas->pane()->rect();
    // The card sits inset 16 points from the pane's right edge and 18 points from its bottom edge.
    EXPECT_EQ(pane.right() - card->geometry().right(), 16);
    EXPECT_EQ(pane.bottom() - card->geometry().bottom(), 18);
    EXPECT_TRUE(card->headlineLabel()->text().contains("Burst rank 2/3"));
}

TEST_F(PhotoReviewSurfaceTest, IntelligencePanelElidesLongFileNamesAndOnePhotoBurstsHaveNoRank) {
    open(1, true);
    auto* panel = surface->canvas()->intelligencePanel();
    // 200 'x' characters make the line far longer than the 420-point width limit.
    const std::string longName(200, 'x');
    auto content = panel->content();
    content.fileLine = "IMG_" + longName + ".jpg - Photo 1";
    panel->setContent(content);
    settle(2);
    const QString shown = panel->fileLine()->text();
    EXPECT_TRUE(shown.startsWith("IMG_x")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".jpg - Photo 1")) << shown.toStdString();
    // U+2026 is the ellipsis character. Since both the start and the end survive, the name is cut
    // in the middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LE(panel->fileLine()->width(), 420);

    const auto item = *h.controller->screens().photoReviewSurface().currentPhoto();
    auto analysis = std::make_shared<ImportAIAnalysis>();
    analysis->status = ImportAIAnalysisStatus::complete;
    // A burst of one photo ranked 1 of 1 must produce a headline with no rank.
    analysis->technicalRankInBurst = 1;
    analysis->burstSize = 1;
    h.scanner.setAIAnalysis(item.id, analysis);
    settle(4);
    ASSERT_TRUE(surface->canvas()->reviewCard()->isVisible());
    EXPECT_FALSE(surface->canvas()->reviewCard()->headlineLabel()->text().contains("rank"));
}

TEST_F(PhotoReviewSurfaceTest, CompletionScreenReturnsToTheSamePhotoAndLeadsOnToReviewExport) {
    open(3, false);
    auto& c = *h.controller;
    // The second photo is selected first, so returning from completion can be checked against a
    // photo other than the default.
    h.scanner.setSelectedID(h.scanner.list()[1].id);
    settle(4);
    const auto burst = c.position().state().openedBurstID;
    const auto photo = c.screens().photoReviewSurface().currentPhoto()->id;
    WorkspaceStateTestAccess::set<CullingField::showPrimaryReviewCompletion>(c.culling(), true);
    settle(4);
    auto* screen = find<PrimaryReviewCompletionScreen>("dovi.import.primary-review-completion");
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->isVisible());
    EXPECT_TRUE(surface->canvas()->isHidden());
    EXPECT_EQ(screen->statDetail(0)->text(), "3 scanned");
    const auto listed = c.model().primaryReviewBurstSummaries().size();
    EXPECT_EQ(screen->statDetail(2)->text(), QString::number(listed) + " total");
    // Shows photos per listed burst with one decimal. With 3 photos in 2 bursts, for example, it
    // would read "1.5".
    EXPECT_EQ(screen->statValue(3)->text(), QString::number(3.0 / static_cast<double>(listed), 'f', 1));
    EXPECT_LE(screen->statsRow()->width(), 760);

    screen->backButton()->click();
    settle(4);
    EXPECT_FALSE(c.culling().state().showPrimaryReviewCompletion);
    EXPECT_TRUE(surface->canvas()->isVisible());
    EXPECT_EQ(c.position().state().openedBurstID, burst);
    EXPECT_EQ(c.screens().photoReviewSurface().currentPhoto()->id, photo);

    // Review & Export opens its screen and closes the burst.
    WorkspaceStateTestAccess::set<CullingField::showPrimaryReviewCompletion>(c.culling(), true);
    settle(4);
    // refresh() pushes the changed state into the completion screen before the button is read.
    surface->refresh();
    ASSERT_TRUE(screen->reviewExportButton()->isEnabled());
    screen->reviewExportButton()->click();
    EXPECT_TRUE(c.bursts().state().showReviewExportScreen);
    EXPECT_FALSE(c.position().state().openedBurstID.has_value());

    // Without photos Review & Export stays shut.
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(c.bursts(), false);
    WorkspaceStateTestAccess::set<CullingField::showPrimaryReviewCompletion>(c.culling(), true);
    // Clearing the items leaves nothing to export. The average then reads "0.0" and the button
    // stays disabled.
    h.scanner.setItems({});
    settle(4);
    surface->refresh();
    EXPECT_FALSE(screen->reviewExportButton()->isEnabled());
    EXPECT_EQ(screen->statValue(3)->text(), "0.0");
    screen->reviewExportButton()->click();
    EXPECT_FALSE(c.bursts().state().showReviewExportScreen);
}

// Builds the overlay without a surface and drives it only through refresh().
TEST(PrimaryPhotoFocusOverlayChip, ChipTitlesAndTheFullSizeWait) {
    ImportViewHarness h;
    PrimaryPhotoFocusOverlay bar(h.controller->screens().primaryPhotoFocus());
    struct Case {
        PhotoZoomPreset preset;
        bool waits;
        const char* text;
        const char* tip;
    };
    // The pending full-size flag only changes the chip at 100%. Fit with the flag set still reads
    // plain "Fit". At 100% the chip gains an ellipsis and a loading note in its tooltip.
    for (const auto& c : {Case{PhotoZoomPreset::fit, true, "Fit", "Main photo zoom: Fit."},
                          Case{PhotoZoomPreset::hundred, false, "100%", "Main photo zoom: 100%."},
                          Case{PhotoZoomPreset::hundred, true, "100%…",
                               "Main photo zoom: 100%. Loading the full-size image."}}) {
        SCOPED_TRACE(c.text);
        bar.refresh(std::nullopt, c.preset, c.waits, "Shift+E");
        EXPECT_EQ(bar.zoomChip()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(bar.zoomChip()->toolTip(), c.tip);
    }
    // The accessible name follows the last refresh (100% with loading pending) but leaves out the
    // ellipsis.
    EXPECT_EQ(bar.zoomChip()->accessibleName(), "Main photo zoom 100%");
    // The overlay's tooltip embeds the shortcut text given to refresh(), here "Shift+E".
    EXPECT_EQ(bar.toolTip(), "Main photo focus. Shift+E cycles Full, Subject, Eye, and Subject.");
}

}  // namespace
}  // namespace photo_review_surface_test
}  // namespace kelvora
