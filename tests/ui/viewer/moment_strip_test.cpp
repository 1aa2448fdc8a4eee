// The viewer's Moment strip offscreen, by object name: the placement
// control, hiding and showing, the header's two forms, and the current
// photo kept in view.
#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "support/viewer_environment.h"
#include "ui/kit/painted_cell_view.h"
#include "ui/kit/photo_exif_sidebar.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/viewer/import_viewer.h"
#include "ui/viewer/moment_strip.h"
#include "ui/viewer/moment_strip_cell_delegate.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/viewer/viewer_strip_model.h"

namespace kelvora {
namespace moment_strip_test {
namespace {

using P = ImportStackStripPlacement;

// Numbered photos under /shoot: n = 3 gives IMG_1003.JPG. Each id equals its path.
ImportMediaItem photo(int n) {
    ImportMediaItem item;
    item.url = std::filesystem::path("/shoot") / ("IMG_" + std::to_string(1000 + n) + ".JPG");
    item.id = item.url;
    return item;
}

// Offscreen setup shared by the strip tests; placement starts at bottom, so a first viewer opens
// with the strip below.
class MomentStripTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    ScopedUiScheduler scopedScheduler{scheduler};
    ManualExecutor pool;
    ManualExecutor exifLane;
    testing::FakeScannerView scanner;
    ImportViewerSidebarContext context{ImportViewerSidebarContext::Options{
        .exifLane = &exifLane,
        .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
        .scheduler = &scheduler}};
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{
        .thumbnailDecoder = [](const std::filesystem::path&, int) { return Image::allocate(60, 40, Image::Format::rgb8); }}};
    // The placement setting and how often it was written.
    P placement = P::bottom;
    int saves = 0;

    // Builds a session whose photos all form one Moment, with the first photo as both the
    // representative and the current one. The placement setter also counts each write in saves.
    // The session has appeared before it is returned.
    std::unique_ptr<ViewerSession> makeSession(int count) {
        ViewerInputs inputs;
        for (int n = 0; n < count; ++n) inputs.items.push_back(photo(n));
        inputs.item = inputs.items.front();
        ImportBurstStack moment;
        moment.id = "moment";
        moment.items = inputs.items;
        moment.representativeItem = inputs.items.front();
        inputs.stackContext = moment;
        inputs.stackStripPlacement = [this] { return placement; };
        inputs.setStackStripPlacement = [this](P value) {
            placement = value;
            ++saves;
        };
        ViewerImagePipeline::Environment env = test_support::inertViewerEnvironment(cache, scheduler, pool);
        auto session = std::make_unique<ViewerSession>(scanner, context, std::move(inputs), env);
        session->appear();
        return session;
    }

    // Three event passes, a refresh, then one more pass, so the strip's layout has settled before
    // it is measured.
    static void settle(ImportViewer& viewer) {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        viewer.refresh();
        QApplication::processEvents();
    }

    // Looks a widget up by object name. A miss records a failure naming it but still returns null,
    // so the caller gets no value to use.
    template <typename T = QWidget>
    static T* find(const QWidget& root, const char* name) {
        auto* found = root.findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
};

TEST_F(MomentStripTest, LeftMovesTheStripWithTheExifSectionSavesOnceAndHoldsForTheNextViewer) {
    auto session = makeSession(6);
    ImportViewer viewer;
    viewer.resize(1280, 800);
    viewer.setSession(session.get());
    viewer.show();
    settle(viewer);
    // The bottom placement gives a 184 px strip with its EXIF section hidden, and the placement
    // control has its fixed width.
    ASSERT_EQ(viewer.arrangement(), ImportViewer::Arrangement::stripBottom);
    auto* strip = find(viewer, "dovi.import.viewer.stack-strip");
    EXPECT_EQ(strip->height(), 184);
    EXPECT_FALSE(find(viewer, "dovi.import.viewer.stack-strip.exif")->isVisible());
    EXPECT_EQ(find(viewer, "dovi.import.viewer.stack-strip-placement")->width(), MomentStrip::placementControlWidth);

    auto* left = find<QAbstractButton>(viewer, "dovi.import.viewer.stack-strip-placement.left");
    QTest::mouseClick(left, Qt::LeftButton);
    settle(viewer);
    // One click writes the setting once: it is now left, the arrangement follows, and the strip is
    // 228 px wide.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(placement, P::left);
    EXPECT_EQ(viewer.arrangement(), ImportViewer::Arrangement::stripLeft);
    EXPECT_EQ(strip->width(), 228);
    auto* exif = find(viewer, "dovi.import.viewer.stack-strip.exif");
    EXPECT_TRUE(exif->isVisible());
    auto* list = find(viewer, "dovi.import.viewer.stack-strip.photos");
    // In the left placement the EXIF section is shown below the photo list.
    EXPECT_GT(exif->geometry().top(), list->geometry().bottom()) << "the EXIF section under the photos";
    // The chosen case again: no further write.
    QTest::mouseClick(find<QAbstractButton>(viewer, "dovi.import.viewer.stack-strip-placement.left"), Qt::LeftButton);
    settle(viewer);
    EXPECT_EQ(saves, 1);
    viewer.setSession(nullptr);

    // The next viewer opens with the strip at the left.
    auto next = makeSession(3);
    ImportViewer another;
    another.resize(1280, 800);
    another.setSession(next.get());
    another.show();
    settle(another);
    EXPECT_EQ(another.arrangement(), ImportViewer::Arrangement::stripLeft);
    EXPECT_TRUE(find<QAbstractButton>(another, "dovi.import.viewer.stack-strip-placement.left")->isChecked());
    another.setSession(nullptr);
}

TEST_F(MomentStripTest, HiddenTheShowButtonSitsAtTheLeftEdgeOrTheBottomLeftCorner) {
    for (P where : {P::left, P::bottom}) {
        SCOPED_TRACE(static_cast<int>(where));
        placement = where;
        auto session = makeSession(4);
        ImportViewer viewer;
        viewer.resize(1280, 800);
        viewer.setSession(session.get());
        viewer.show();
        settle(viewer);
        // Hides the strip through its own hide button, then checks the session and the
        // arrangement.
        QTest::mouseClick(find<QAbstractButton>(viewer, "dovi.import.viewer.stack-strip.hide"), Qt::LeftButton);
        settle(viewer);
        EXPECT_FALSE(session->showStackStrip());
        EXPECT_EQ(viewer.arrangement(), ImportViewer::Arrangement::viewportAlone);
        auto* show = find<QAbstractButton>(viewer, "dovi.import.viewer.stack-strip.show");
        ASSERT_TRUE(show->isVisible());
        // Pane and button are both mapped into viewer coordinates so their edges can be compared
        // directly.
        const QRect pane(viewer.viewport()->mapTo(&viewer, QPoint(0, 0)), viewer.viewport()->size());
        const QRect button(show->mapTo(&viewer, QPoint(0, 0)), show->size());
        // The show button is 42 x 46 in both placements.
        EXPECT_EQ(button.size(), QSize(42, 46));
        if (where == P::left) {
            EXPECT_EQ(button.left() - pane.left(), 12);
            // Left placement: 12 px from the pane's left edge and vertically centred to within a
            // pixel.
            EXPECT_LE(std::abs(button.center().y() - pane.center().y()), 1);
        } else {
            EXPECT_EQ(button.left(), pane.left());
            // Bottom placement: flush with the pane's left edge, with its bottom 12 px above the
            // pane's bottom.
            EXPECT_EQ(pane.bottom() - button.bottom(), 12);
        }
        QTest::mouseClick(show, Qt::LeftButton);
        settle(viewer);
        EXPECT_TRUE(session->showStackStrip());
        EXPECT_NE(viewer.arrangement(), ImportViewer::Arrangement::viewportAlone);
        // Once the strip is shown again, the arrangement is no longer the pane alone and the show
        // button is hidden.
        EXPECT_FALSE(show->isVisible());
        viewer.setSession(nullptr);
    }
}

TEST_F(MomentStripTest, ANarrowHorizontalHeaderTakesTwoRows) {
    auto session = makeSession(3);
    // A standalone strip with no viewer, so only its own width drives the header.
    MomentStrip strip;
    strip.setOrientation(Qt::Horizontal);
    strip.setSession(session.get());
    strip.resize(1280, 184);
    strip.show();
    QApplication::processEvents();
    // At 1280 px wide the header uses arrangement 0, with the control and the hide button on one
    // row.
    EXPECT_EQ(strip.headerArrangement(), 0);
    auto* title = find(strip, "dovi.import.viewer.stack-title");
    auto* control = find(strip, "dovi.import.viewer.stack-strip-placement");
    auto* hide = find(strip, "dovi.import.viewer.stack-strip.hide");
    // The y of a widget's vertical middle in strip coordinates.
    const auto middle = [&](QWidget* w) { return w->mapTo(&strip, QPoint(0, w->height() / 2)).y(); };
    EXPECT_LE(std::abs(middle(control) - middle(hide)), 2) << "one row";

    strip.resize(330, 184);
    QApplication::processEvents();
    EXPECT_EQ(strip.headerArrangement(), 1);
    // At 330 px the header switches to arrangement 1: the control drops below the hide button,
    // while the title and the hide button stay visible.
    EXPECT_GT(middle(control), middle(hide) + hide->height() / 2) << "the control on a second row";
    EXPECT_TRUE(title->isVisible());
    EXPECT_TRUE(hide->isVisible());
    // The control's right edge stays at or before 318 px, leaving a 12 px margin.
    EXPECT_LE(control->mapTo(&strip, QPoint(control->width(), 0)).x(), 330 - 12) << "inside the strip";
}

TEST_F(MomentStripTest, KeyboardMovesKeepTheCurrentPhotoInViewAndClicksSelect) {
    for (P where : {P::left, P::bottom}) {
        SCOPED_TRACE(static_cast<int>(where));
        placement = where;
        auto session = makeSession(40);
        ImportViewer viewer;
        viewer.resize(1280, 800);
        viewer.setSession(session.get());
        viewer.show();
        viewer.activateWindow();
        viewer.setFocus();
        settle(viewer);
        auto* list = find<PaintedCellView>(viewer, "dovi.import.viewer.stack-strip.photos");
        // The painted card (the item's rectangle also holds the gap after it).
        const QSize card = MomentStripCellDelegate::cellSize(where == P::left ? ImportBurstFilmstripLayout::leftStrip
                                                                              : ImportBurstFilmstripLayout::bottomStrip);
        // A row counts as in view only when its whole painted card, not just part of it, lies
        // inside the list viewport.
        const auto inView = [&](int row) {
            return list->viewport()->rect().contains(QRect(list->visualRect(list->model()->index(row, 0)).topLeft(), card));
        };
        EXPECT_TRUE(inView(0));
        // With 40 photos, row 30 starts out of view.
        EXPECT_FALSE(inView(30));
        // The arrow key runs along the strip's axis: Down for a left strip, Right for a bottom
        // strip.
        const Qt::Key key = where == P::left ? Qt::Key_Down : Qt::Key_Right;
        // Thirty presses from index 0 make photo 30 current.
        for (int step = 0; step < 30; ++step) QTest::keyClick(&viewer, key);
        settle(viewer);
        ASSERT_EQ(session->currentIndex(), 30u);
        EXPECT_TRUE(inView(30)) << "scrolled in";
        // Keeping row 30 in view has scrolled row 0 out.
        EXPECT_FALSE(inView(0));

        // A click on a visible cell makes its photo current.
        const QRect cell = list->visualRect(list->model()->index(29, 0));
        // Row 29 sits beside the current row 30, so it is visible after the scroll.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        settle(viewer);
        EXPECT_EQ(session->currentIndex(), 29u);
        // The strip model marks the clicked cell as selected.
        EXPECT_TRUE(viewer.stackStrip()->model()->cell(29).isSelected);
        viewer.setSession(nullptr);
    }
}

// Paints through the list's own delegate and notes the rows it painted.
class RowNotingDelegate final : public QAbstractItemDelegate {
public:
    // Holds only a reference, so the inner delegate must outlive this one.
    explicit RowNotingDelegate(QAbstractItemDelegate& inner) : inner_(inner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Notes the row before forwarding, so every cell the view asks to paint is recorded.
        painted.insert(index.row());
        inner_.paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return inner_.sizeHint(option, index);
    }
    // Mutable because paint is const; tests clear it between steps.
    mutable std::set<int> painted;

private:
    QAbstractItemDelegate& inner_;
};

TEST_F(MomentStripTest, AChangeOfTheCurrentPhotoInViewRepaintsOnlyTheOldAndTheNewCell) {
    for (P where : {P::left, P::bottom}) {
        SCOPED_TRACE(static_cast<int>(where));
        placement = where;
        auto session = makeSession(40);
        ImportViewer viewer;
        viewer.resize(1280, 800);
        viewer.setSession(session.get());
        viewer.show();
        settle(viewer);
        auto* list = find<PaintedCellView>(viewer, "dovi.import.viewer.stack-strip.photos");
        // The list's own delegate is kept so it can be restored before the stack-held noting
        // delegate goes away.
        QAbstractItemDelegate* own = list->itemDelegate();
        RowNotingDelegate noting(*own);
        list->setItemDelegate(&noting);
        settle(viewer);
        // At least three rows must be on screen so rows 0 to 2 can all be painted without
        // scrolling.
        ASSERT_GE(list->rowsOnScreen().size(), 3u);
        for (int step = 1; step <= 2; ++step) {
            noting.painted.clear();
            // Moves the current photo one step forward.
            session->move(1);
            settle(viewer);
            // Both scroll bars stay at zero, so no scroll could cause a wider repaint.
            EXPECT_EQ(list->horizontalScrollBar()->value() + list->verticalScrollBar()->value(), 0);
            // Step 1 repaints rows 0 and 1, and step 2 repaints rows 1 and 2: only the old and the
            // new current cell.
            EXPECT_EQ(noting.painted, (std::set<int>{step - 1, step}));
        }
        // Restores the list's own delegate before the noting delegate is destroyed at the end of
        // this iteration.
        list->setItemDelegate(own);
        viewer.setSession(nullptr);
    }
}

}  // namespace
}  // namespace moment_strip_test
}  // namespace kelvora
