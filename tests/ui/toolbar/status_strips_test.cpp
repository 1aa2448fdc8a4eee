// The status strip and the two progress strips offscreen, found by
// objectName, over a real controller with a fake scanner; time moves on a
// manual scheduler.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include "ui/kit/import_toolbar_flow.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/app/import_content_pages.h"
#include "ui/kit/opacity_fade.h"
#include "ui/review/import_content_area.h"
#include "ui/toolbar/progress_strips.h"
#include "ui/toolbar/status_strip.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace status_strips_test {
namespace {

using kelvora::test::photos;
using kelvora::test::utc;
using Strings = std::vector<std::string>;

// Returns the first child of type T with this objectName. A miss records a failure but still
// returns null, so callers ASSERT before dereferencing.
template <class T> T* named(QWidget& root, const char* name) {
    auto* found = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Every test builds its controller only after configuring the fake scanner, so the controller
// starts from those items and progress records.
class StatusStrips : public WorkspaceFixture {
protected:
    // The model's clock is the scheduler's, so a beat and "now" move together.
    ManualScheduler ui;
    // Installs ui as the current UI scheduler for the fixture's lifetime. Because it is declared
    // after ui, it is built after it and destroyed before it.
    ScopedUiScheduler scoped{ui};
    // The clock and scheduler both point at ui, so ui.advance moves timestamps and fires timed
    // beats in one step.
    std::unique_ptr<WorkspaceController> controller() {
        auto o = options();
        o.clock = &ui.clock();
        o.scheduler = &ui;
        return std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
    }
    // Runs the posted flushes and refreshes (the main-thread hook is the fixture's queue).
    void settle() {
        // Four rounds, because a drained flush can post a refresh and processEvents can deliver
        // layout and resize events that post further work.
        for (int i = 0; i < 4; ++i) {
            drainMainQueue();
            QCoreApplication::processEvents();
        }
    }
    // Advances the scheduler one step at a time, settling after each.
    void advance(std::chrono::milliseconds d) {
        // Steps are 250 ms each, rounded up: 500 ms runs 2 steps, 50 s runs 200, and 100 ms still
        // runs one full 250 ms step. Settling after every step lets each beat refresh before the
        // next one.
        for (auto step = std::chrono::milliseconds(0); step < d; step += std::chrono::milliseconds(250)) {
            ui.advance(std::chrono::milliseconds(250));
            settle();
        }
    }
};

TEST_F(StatusStrips, StatusStripShowsTheModelsTextsChipsPillAndPlainStatus) {
    auto items = photos("p", 6, utc(2026, 3, 10, 12), 0.5);
    scanner.setItems(items);
    // Markup and an ampersand in the status text test that it is shown literally.
    scanner.setStatus("<b>x</b>&.jpg removed from keepers.");
    auto c = controller();
    // The strip is sized and shown before the first settle so the layout checks below use real
    // geometry.
    StatusStrip strip(c->model(), c->core().flush());
    strip.resize(900, 30);
    strip.show();
    settle();

    EXPECT_EQ(strip.objectName(), "dovi.import.status");
    auto* title = named<QLabel>(strip, "dovi.import.status-title");
    auto* detail = named<ElidedLabel>(strip, "dovi.import.status-detail");
    auto* status = named<ElidedLabel>(strip, "dovi.import.status-scanner");
    ASSERT_TRUE(title && detail && status);
    EXPECT_EQ(title->text(), "6 photos missing AI");
    EXPECT_EQ(title->property("symbol").toString(), "photo.on.rectangle");
    EXPECT_EQ(detail->fullText(), "6 photos");
    EXPECT_TRUE(strip.toolTip().contains("never modifies source RAW files."));
    // The file name shows as typed: plain text, no markup, no mnemonic.
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_EQ(status->fullText(), "<b>x</b>&.jpg removed from keepers.");
    EXPECT_EQ(status->text(), status->fullText());
    EXPECT_GE(status->geometry().right(), detail->geometry().right());

    // A long message: at most 360 wide, cut in its middle, right-aligned;
    // the detail takes the rest of the strip and stays whole.
    const QString message =
        "AI analysis finished: 74/74 photos processed, 2 candidates, 4 partial. Ready to review the strongest "
        "bursts first.";
    // True only when the shown text has exactly one ellipsis with text on both sides of it (mark >
    // 0 and mark + 1 < size), and what comes before and after the ellipsis are a prefix and a
    // suffix of the full message.
    const auto cutInTheMiddle = [&message](const QString& shown) {
        const qsizetype mark = shown.indexOf(QStringLiteral("…"));
        return mark > 0 && mark + 1 < shown.size() && shown.count(QStringLiteral("…")) == 1 &&
               message.startsWith(shown.left(mark)) && message.endsWith(shown.mid(mark + 1));
    };
    scanner.setStatus(message.toStdString());
    settle();
    // The long message is capped at the strip's maximum width while the detail stays whole.
    EXPECT_EQ(status->width(), StatusStrip::scannerStatusMaximumWidth);
    EXPECT_TRUE(cutInTheMiddle(status->text())) << status->text().toStdString();
    EXPECT_EQ(detail->text(), detail->fullText());
    // The detail starts 11 px after the right edge of the block that holds the title.
    EXPECT_EQ(detail->geometry().left(), title->parentWidget()->geometry().right() + 11) << "the detail follows the title";
    // A lower bound with one pixel of slack. The detail may be wider, but it must not be squeezed
    // below the width the title block and the status leave free.
    EXPECT_GE(detail->width(), 900 - 18 - 20 - title->parentWidget()->width() - status->width() - 1)
        << "the detail takes the free width";
    // At 900 px wide the status ends 10 px from the strip's edge. After narrowing, the check below
    // allows up to 9 px.
    EXPECT_EQ(status->geometry().right(), strip.width() - 10);
    // Narrowed to 560 px, the status shrinks below its maximum and stays cut in the middle, while
    // the detail still shows its full text.
    strip.resize(560, 30);
    settle();
    EXPECT_EQ(detail->text(), detail->fullText()) << "the message gives way first";
    EXPECT_LT(status->width(), StatusStrip::scannerStatusMaximumWidth);
    EXPECT_TRUE(cutInTheMiddle(status->text())) << status->text().toStdString();
    EXPECT_LE(status->geometry().right(), strip.width() - 9);
    // A short message keeps its own width; the detail takes the rest.
    scanner.setStatus("Copy verified: 3 originals, 3 sidecars.");
    settle();
    EXPECT_EQ(status->text(), status->fullText());
    EXPECT_LT(status->width(), StatusStrip::scannerStatusMaximumWidth);
    // Restores the width and the original status. With nothing selected and no burst open, no chip
    // or pill is visible.
    strip.resize(900, 30);
    scanner.setStatus("<b>x</b>&.jpg removed from keepers.");
    settle();
    for (auto* chip : strip.chips()) EXPECT_FALSE(chip->isVisible());
    EXPECT_FALSE(strip.selectionPill()->isVisible());

    // Two selected photos: the pill; a run hides the scanner's status.
    WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(c->culling(), {items[0].id, items[1].id});
    scanner.setAIProgress({.total = 6, .processed = 1, .isActive = true, .startedAt = {}, .updatedAt = {}});
    settle();
    auto* pill = named<SelectionCountPill>(strip, "dovi.import.selection-count");
    ASSERT_TRUE(pill);
    EXPECT_TRUE(pill->isVisible());
    EXPECT_EQ(pill->pill().label, "2 selected");
    EXPECT_EQ(pill->toolTip(), plainToolTip("2 photos selected"));
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(title->property("symbol").toString(), "brain.head.profile");

    // A burst open in Photo Review: the three chips between title and detail.
    scanner.setAIProgress({});
    WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(c->culling(), {});
    scanner.setSelectedID(items[1].id);
    const auto burst = c->model().allBurstSummaries().front();
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c->bursts(), burst.id);
    WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(c->bursts(), burst);
    settle();
    Strings values;
    // Every chip must lie strictly between the title's left edge and the detail's left edge.
    for (auto* chip : strip.chips()) {
        EXPECT_TRUE(chip->isVisible());
        EXPECT_GT(chip->x(), title->x());
        EXPECT_LT(chip->geometry().right(), detail->x());
        values.push_back(chip->chip().title + " " + chip->chip().value);
    }
    // The selected photo is items[1], the second of six, so "Photo 2/6". All six fall in the
    // single burst, giving "Burst 1/1" and "In Burst 2/6".
    EXPECT_EQ(values, (Strings{"Photo 2/6", "Burst 1/1", "In Burst 2/6"}));
    EXPECT_EQ(title->property("symbol").toString(), "rectangle.stack");
    EXPECT_TRUE(detail->fullText().endsWith("burst open"));
    settle();
}

TEST_F(StatusStrips, BackgroundTasksStripChipsAndBeat) {
    scanner.setItems(photos("p", 200, utc(2026, 3, 10, 12), 0.5));
    scanner.setAIProgress({.total = 200, .processed = 0, .isActive = true, .startedAt = {}, .updatedAt = {}});
    auto c = controller();
    // The strip takes the model, the analysis request's progress and the flush, in that order.
    BackgroundTasksStrip strip({c->model(), c->analysis().requestProgress(), c->core().flush()});
    EXPECT_EQ(strip.objectName(), "dovi.import.background-tasks");
    EXPECT_EQ(strip.flow()->flowSpacing(), 8);
    EXPECT_EQ(strip.flow()->rowSpacing(), 5);
    // The flow lays out with 8 px between chips and 5 px between rows, and remeasures on every
    // update.
    EXPECT_TRUE(strip.flow()->remeasuresEveryUpdate());
    // The beat only starts once the strip is shown and settled.
    EXPECT_FALSE(strip.isBeating());
    strip.resize(760, strip.heightForWidth(760));
    strip.show();
    settle();
    EXPECT_TRUE(strip.isBeating());

    auto* ai = named<BackgroundProgressChip>(strip, "dovi.import.ai-progress");
    ASSERT_TRUE(ai);
    // With no preview record, the RAW chip is hidden.
    EXPECT_FALSE(strip.rawPreviewChip()->isVisible());
    EXPECT_EQ(ai->detailLabel()->text(), "0/200");
    // No photo is processed yet, so the single metric has no remaining-time estimate.
    EXPECT_EQ(ai->metricRow()->metrics(), (Strings{"remaining estimating\xE2\x80\xA6"}));

    // A photo every two seconds: the chip shows the request's record.
    for (std::int64_t processed = 1; processed <= 50; ++processed) {
        ui.advance(std::chrono::seconds(2));
        scanner.setAIProgress(
            {.total = 200, .processed = processed, .isActive = true, .startedAt = {}, .updatedAt = {}});
    }
    settle();
    EXPECT_EQ(ai->detailLabel()->text(), "50/200");
    // The bar runs on a 0..1000 scale: 50/200 of 1000 is 250.
    EXPECT_EQ(ai->bar()->maximum(), 1000);
    EXPECT_EQ(ai->bar()->value(), 250);
    EXPECT_EQ(ai->bar()->width(), 150);
    EXPECT_EQ(ai->metricRow()->metrics(), (Strings{"0.5 photos/s", "elapsed 2m", "remaining 5m"}));
    // The accessible name joins the chip title, the detail and the metrics.
    EXPECT_EQ(ai->accessibleName(), "Kelvora analysis 50/200 0.5 photos/s, elapsed 2m, remaining 5m");

    // A beat alone moves nothing: the figures are those of the last
    // finished photo, the ones the status strip shows too.
    advance(std::chrono::seconds(50));
    EXPECT_EQ(ai->metricRow()->metrics(), (Strings{"0.5 photos/s", "elapsed 2m", "remaining 5m"}));

    // Hidden: no beat, no refresh; shown again: current at once.
    strip.hide();
    EXPECT_FALSE(strip.isBeating());
    const int refreshes = strip.refreshCount();
    advance(std::chrono::seconds(5));
    EXPECT_EQ(strip.refreshCount(), refreshes);
    strip.show();
    settle();
    EXPECT_TRUE(strip.isBeating());
    // Showing refreshes immediately, so the count rises after a single settle.
    EXPECT_GT(strip.refreshCount(), refreshes);

    // RAW thumbnails join as the first chip; the chips wrap below the header
    // when the width is short.
    scanner.setPreviewProgress({.total = 40, .ready = 12, .failed = 3, .isActive = true});
    settle();
    auto* raw = named<BackgroundProgressChip>(strip, "dovi.import.preview-progress");
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->isVisible());
    EXPECT_EQ(raw->detailLabel()->text(), "15/40 · failed 3");
    // The RAW chip has no metric row. Its accessible name still ends with the space where metrics
    // would follow.
    EXPECT_FALSE(raw->metricRow()->isVisible());
    EXPECT_EQ(raw->accessibleName(), "Visible RAW thumbnails 15/40 · failed 3 ");
    // At 300 px the flow needs three rows, so heightForWidth grows as the width shrinks.
    EXPECT_EQ(strip.flow()->rows(300).size(), 3u);
    EXPECT_GT(strip.heightForWidth(300), strip.heightForWidth(2000));
    strip.hide();
    settle();
}

TEST_F(StatusStrips, ScanProgressStripCountsTheSourceAndBeatsOnlyWhileShown) {
    // The source label shows the last path component with the trailing slash dropped, in plain
    // text, so "<i>" and "&" appear as typed.
    store.update([](SelvaneSettings& s) { s.rootPath = "/media/ann/<i>card&co/"; });
    scanner.setIsScanning(true);
    // startedAt is the scheduler's current time, so elapsed is measured from this instant.
    scanner.setScanProgress({.found = 0, .isActive = true, .startedAt = ui.clock().now(), .updatedAt = {}});
    auto c = controller();
    ScanProgressStrip strip({c->model(), c->analysis().requestProgress(), c->core().flush()});
    strip.resize(700, strip.sizeHint().height());
    strip.show();
    settle();

    EXPECT_EQ(strip.objectName(), "dovi.import.scan-progress");
    EXPECT_EQ(strip.countLabel()->text(), "Looking for supported photos");
    EXPECT_EQ(strip.sourceLabel()->fullText(), "Source: <i>card&co");
    EXPECT_EQ(strip.sourceLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(strip.bar()->minimum(), 0);
    // Minimum and maximum are both 0, which puts the QProgressBar in its busy mode, because the
    // total is unknown during a scan.
    EXPECT_EQ(strip.bar()->maximum(), 0);
    // No time has passed, yet elapsed already reads 1s at 0.0 photos/s.
    EXPECT_EQ(strip.metricRow()->metrics(), (Strings{"0.0 photos/s", "elapsed 1s", "remaining estimating"}));
    EXPECT_TRUE(strip.toolTip().contains("Originals stay read-only."));

    // The clock has not moved, so this startedAt equals the first one.
    scanner.setScanProgress({.found = 1, .isActive = true, .startedAt = ui.clock().now(), .updatedAt = {}});
    settle();
    EXPECT_EQ(strip.countLabel()->text(), "1 photo found so far");
    // Two seconds for one photo gives 0.5 photos/s. There is still no remaining estimate while
    // scanning.
    advance(std::chrono::seconds(2));
    EXPECT_EQ(strip.metricRow()->metrics(), (Strings{"0.5 photos/s", "elapsed 2s", "remaining estimating"}));
    EXPECT_EQ(strip.accessibleName(),
              "Scanning source, 1 photo found so far, 0.5 photos/s, elapsed 2s, remaining estimating");

    // While hidden, 3 s pass (12 steps) and the metrics stay frozen at their 2 s values.
    strip.hide();
    advance(std::chrono::seconds(3));
    EXPECT_EQ(strip.metricRow()->metrics(), (Strings{"0.5 photos/s", "elapsed 2s", "remaining estimating"}));
    // Shown again, the metrics are recomputed at once: 1 photo in 5 s gives 0.2 photos/s.
    strip.show();
    settle();
    EXPECT_EQ(strip.metricRow()->metrics(), (Strings{"0.2 photos/s", "elapsed 5s", "remaining estimating"}));
    strip.hide();
    settle();
}

TEST_F(StatusStrips, TheFooterHostsTheStripsAndGrowsWithTheirRows) {
    scanner.setItems(photos("p", 30, utc(2026, 3, 10, 12), 0.5));
    auto c = controller();
    ImportContentArea area(importContentWorkspace(*c));
    // A no-op open action is enough, because the placeholder is not clicked here.
    area.openingPlaceholder()->setOpenAction([] {});
    // Both strips are created with new and handed to the footer through setStrips. The test never
    // deletes them.
    auto* scan = new ScanProgressStrip({c->model(), c->analysis().requestProgress(), c->core().flush()});
    auto* background = new BackgroundTasksStrip({c->model(), c->analysis().requestProgress(), c->core().flush()});
    area.footer()->setStrips(scan, background);
    EXPECT_EQ(area.footer()->scanStrip(), scan);
    EXPECT_EQ(area.footer()->backgroundStrip(), background);
    area.resize(900, 600);
    area.show();
    settle();
    // With no scan, preview or analysis running, the footer is hidden.
    EXPECT_FALSE(area.footer()->isVisible());

    // An analysis run: the footer shows the background strip alone.
    scanner.setAIProgress({.total = 30, .processed = 3, .isActive = true, .startedAt = ui.clock().now(), .updatedAt = {}});
    settle();
    ASSERT_TRUE(area.footer()->isVisible());
    EXPECT_FALSE(scan->isVisible());
    EXPECT_TRUE(background->isVisible());
    EXPECT_TRUE(background->aiChip()->isVisible());
    EXPECT_TRUE(area.footer()->rect().contains(background->geometry()));
    // The footer's height at 900 px with a single chip, as the baseline for the wrap check.
    const int wide = area.footer()->height();

    // RAW work and a scan join; at a narrow width the chips wrap and the
    // footer grows so every strip stays whole inside it.
    scanner.setPreviewProgress({.total = 40, .ready = 12, .failed = 3, .isActive = true});
    scanner.setIsScanning(true);
    area.resize(420, 600);
    settle();
    EXPECT_TRUE(scan->isVisible());
    EXPECT_GT(area.footer()->height(), wide);
    for (QWidget* strip : {static_cast<QWidget*>(scan), static_cast<QWidget*>(background)})
        EXPECT_TRUE(area.footer()->rect().contains(strip->geometry())) << strip->objectName().toStdString();
    EXPECT_TRUE(background->rect().contains(background->aiChip()->geometry()));

    // Once all three activities stop, the footer first fades out rather than hiding outright.
    scanner.setIsScanning(false);
    scanner.setPreviewProgress({});
    scanner.setAIProgress({});
    settle();
    // It fades out, letting every click through, and then hides.
    EXPECT_TRUE(area.footer()->fade().isFadingOut());
    // 500 ms is two 250 ms steps. After them the footer is hidden and the background beat has
    // stopped.
    advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(area.footer()->isVisible());
    EXPECT_FALSE(background->isBeating());
    area.hide();
    settle();
}

}  // namespace
}  // namespace status_strips_test
}  // namespace kelvora::testing
