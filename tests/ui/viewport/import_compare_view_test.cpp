// The compare view in the import view's compare slot, offscreen: header
// texts and buttons for two and three photos, keys through the window's
// monitor, the close and the keeper callbacks wired to the workspace.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "support/ui_time_driver.h"
#include "ui/app/import_compare_overlay.h"
#include "ui/app/import_view_fixture.h"
#include "ui/kit/photo_viewport.h"
#include "ui/panes/cached_photo_viewport.h"
#include "ui/viewport/import_compare_view.h"
#include "workspace/compare/compare_session.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/eye_check_crop_source.h"
#include "workspace/workspace_controller.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace import_compare_view_test {
namespace {

// An item whose id equals its path under /shoot.
ImportMediaItem photo(const std::string& name) {
    ImportMediaItem item;
    item.url = item.id = std::filesystem::path("/shoot") / name;
    return item;
}

// Builds an import view with a compare overlay. It counts cache trims and compare closes, and its
// crop renderer returns empty maps, so no crop pixels are produced.
struct CompareHarness {
    int trims = 0;
    int closes = 0;
    ManualScheduler time;
    ManualExecutor pool;
    ImageMemoryCache cache{ImageMemoryCache::Dependencies{}};
    ImportEyeCheckFullCropLoader::Shared shared{
        [](const ImportMediaItem&, const std::optional<ImportAIAnalysis>&, ImportAIPixelSize,
           const std::vector<ImportEyeCheckFocusKind>&, int) { return ImportEyeCheckFullCropMap{}; },
        1, 1};
    EyeCheckCropSource crops{[](const std::filesystem::path&) { return std::nullopt; }, shared};
    std::unique_ptr<testing::ImportViewHarness> h;
    ImportCompareOverlay* overlay = nullptr;

    CompareHarness() {
        ImportView::Dependencies dependencies;
        dependencies.trimImageCache = [this] { ++trims; };
        h = std::make_unique<testing::ImportViewHarness>(std::move(dependencies));
        h->scanner.setItems({photo("a.jpg"), photo("b.jpg"), photo("c.jpg")});
        CachedPaneImages::Environment env;
        env.loaders = {.cache = &cache, .scheduler = &time, .decodePool = &pool};
        env.preparationPool = &pool;
        // The overlay takes the controller, the view, the cached-image environment and the crop
        // source, all of which this harness keeps.
        overlay = new ImportCompareOverlay(*h->controller, *h->view, env, &crops);
        // Each flush that takes the selection away counts as one close.
        QObject::connect(h->controller.get(), &WorkspaceController::changed, [this](const WorkspaceChanges& changes) {
            if (changes.contains(CullingField::compareSelection) && !h->controller->culling().state().compareSelection)
                ++closes;
        });
        h->window.resize(1280, 800);
        h->window.show();
        h->window.activateWindow();
    }
    // h is reset first, while the crop source, cache, pool and time it was given still exist.
    ~CompareHarness() { h.reset(); }

    // Flushes controller changes, drains the UI timers, then deletes the widgets queued for
    // deferred deletion, so closed views are really gone.
    void settle() {
        h->controller->flush();
        UiTimeDriver::drain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void open(std::size_t count) {
        std::vector<ImportMediaItem> items;
        // count 3 gives a.jpg, b.jpg and c.jpg, the scanner's three items.
        for (std::size_t i = 0; i < count; ++i) items.push_back(photo(std::string(1, 'a' + i) + ".jpg"));
        // Sets the selection straight into the culling state, then settles so the overlay builds
        // its session.
        WorkspaceStateTestAccess::set<CullingField::compareSelection>(h->controller->culling(), ImportCompareSelection{items});
        settle();
        overlay->compareView()->refresh();
    }
    // Sends the press and release to the window so its key monitor sees them, then settles.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(h->window.windowHandle(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(h->window.windowHandle(), &up);
        settle();
    }
    template <typename T>
    T* find(const char* name) const {
        return h->view->findChild<T*>(QString::fromLatin1(name));
    }
};

TEST(ImportCompareView, HeaderForTwoAndThreePhotos) {
    CompareHarness c;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&c.h->window));
    struct Case {
        std::size_t count;
        const char* title;
        bool pickC;
    };
    // Two photos show no Pick C button; three photos show one.
    for (const Case& cs : {Case{2, "Compare Top 2", false}, Case{3, "Compare Top 3", true}}) {
        SCOPED_TRACE(cs.count);
        c.open(cs.count);
        ImportCompareView* view = c.overlay->compareView();
        ASSERT_TRUE(view->isVisible());
        EXPECT_EQ(view->paneCount(), cs.count);
        EXPECT_EQ(c.find<QLabel>("dovi.import.compare.title")->text(), QString::fromLatin1(cs.title));
        EXPECT_EQ(c.find<QLabel>("dovi.import.compare.active")->text(), QStringLiteral("A active"));
        EXPECT_TRUE(c.find<QToolButton>("dovi.import.compare.pick-b")->isVisible());
        EXPECT_EQ(c.find<QToolButton>("dovi.import.compare.pick-c")->isVisible(), cs.pickC);
        for (const char* name : {"dovi.import.compare.fit", "dovi.import.compare.focus", "dovi.import.compare.100",
                                 "dovi.import.compare.close", "dovi.import.compare.header"})
            EXPECT_TRUE(c.find<QWidget>(name) && c.find<QWidget>(name)->isVisible()) << name;
        EXPECT_EQ(c.find<QToolButton>("dovi.import.compare.focus")->toolTip(),
                  QStringLiteral("Cycle all compare panes through subject, then head or eye detail."));
        // Only the active pane carries the border.
        EXPECT_TRUE(view->pane(0)->viewport().isActive());
        EXPECT_FALSE(view->pane(1)->viewport().isActive());
        // Alt+B activates pane B through the window's monitor.
        c.press(Qt::Key_B, Qt::AltModifier);
        EXPECT_EQ(c.find<QLabel>("dovi.import.compare.active")->text(), QStringLiteral("B active"));
        EXPECT_TRUE(view->pane(1)->viewport().isActive());
        // Closes before the next case so open() starts from no selection.
        c.h->controller->culling().compare().closeCompare();
        c.settle();
    }
}

// Checks that a rating key marks the active photo and notes a reviewed burst, and that Pick B
// picks B and makes it active. The first Escape closes with one trim; a second Escape neither
// closes nor trims again.
TEST(ImportCompareView, EscapeClosesOnceWithOneTrimAndMarkingNotesAReviewedBurst) {
    CompareHarness c;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&c.h->window));
    c.open(2);
    ASSERT_TRUE(c.overlay->session());
    EXPECT_FALSE(c.h->controller->sessions().state().didReviewBurstInSession);
    // "3" rates the active pane's photo, a.jpg, with 3.
    c.press(Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    EXPECT_EQ(c.h->scanner.items()[0].rating, 3);
    EXPECT_TRUE(c.h->controller->sessions().state().didReviewBurstInSession);
    // The header's Pick B picks B and makes it active.
    c.find<QToolButton>("dovi.import.compare.pick-b")->click();
    c.settle();
    EXPECT_TRUE(c.h->scanner.items()[1].isPicked);
    EXPECT_EQ(c.overlay->session()->activeIndex(), 1);

    // The first Escape clears the selection, ends the session, hides the view and trims the cache
    // once.
    c.press(Qt::Key_Escape);
    EXPECT_FALSE(c.h->controller->culling().state().compareSelection);
    EXPECT_FALSE(c.overlay->session());
    EXPECT_FALSE(c.overlay->compareView()->isVisible());
    EXPECT_EQ(c.closes, 1);
    EXPECT_EQ(c.trims, 1);
    // A second Escape reaches the workspace, not a closed compare view.
    c.press(Qt::Key_Escape);
    EXPECT_EQ(c.closes, 1);
    EXPECT_EQ(c.trims, 1);
}

// A one-photo selection is dropped during open(): no session, no selection and no visible view.
TEST(ImportCompareView, ASelectionOfOnePhotoIsClosedAtOnce) {
    CompareHarness c;
    c.open(1);
    EXPECT_FALSE(c.overlay->session());
    EXPECT_FALSE(c.h->controller->culling().state().compareSelection);
    EXPECT_FALSE(c.overlay->compareView()->isVisible());
}

}  // namespace
}  // namespace import_compare_view_test
}  // namespace kelvora
