// The click highlight over a fake Best Shots grid (a QListView of painted
// cards): the flash reaches the screen before the click's callback, follows
// the immediate selection visual state, and a selection change repaints only
// the cards whose look changed.
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "base/scheduler.h"
#include "support/ui_time_driver.h"
#include "ui/kit/immediate_click_highlight.h"
#include "ui/review/immediate_click_highlight_binding.h"
#include "workspace/position/immediate_selection_visual_state.h"

namespace kelvora {
namespace immediate_click_highlight_test {
namespace {

using namespace std::chrono_literals;

// Cards are square cells of 40 px, laid out 20 to a row.
constexpr int cardSize = 40;
constexpr int columns = 20;

// Paints white cards, then the highlight, counting paints per row.
class CountingDelegate final : public QStyledItemDelegate {
public:
    ImmediateClickHighlight* highlight = nullptr;
    // Paint counts per model row; it is mutable because QStyledItemDelegate::paint is const. Tests
    // clear it after building a grid, so only repaints caused by the step under test are counted.
    mutable std::map<int, int> paints;

    // Fills white first so the highlight is blended over a known colour, which the pixel check in
    // the first test relies on.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++paints[index.row()];
        painter->fillRect(option.rect, Qt::white);
        if (highlight) highlight->paint(*painter, option.rect, index);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {cardSize, cardSize}; }
    // Sums the paints of every row, for checks that no card at all was repainted.
    int total() const {
        int n = 0;
        for (const auto& [_, count] : paints) n += count;
        return n;
    }
};

// Records the mouse presses that get past the highlight to the view.
class PassedPresses final : public QObject {
public:
    int count = 0;
    // Returns false so the press is only counted and still goes on to the view; a press the
    // highlight takes never arrives here.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++count;
        return false;
    }
};

// A 20-column icon-mode list with no frame, spacing or scroll bars, so every card's visualRect is
// an exact 40 px cell and a press at its centre lands on that card.
struct FakeGrid {
    QStandardItemModel model;
    QListView view;
    CountingDelegate delegate;
    PassedPresses passed;
    ImmediateClickHighlight* highlight = nullptr;

    FakeGrid(int cards, ImmediateClickHighlight::Options options, ImportImmediateSelectionVisualState& state,
             Scheduler& scheduler) {
        for (int i = 0; i < cards; ++i) {
            auto* item = new QStandardItem;
            // Each row carries a file URL in Qt::UserRole; this is the ID the selection state is
            // published and checked with.
            item->setData(id(i), Qt::UserRole);
            model.appendRow(item);
        }
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        view.setViewMode(QListView::IconMode);
        view.setMovement(QListView::Static);
        view.setUniformItemSizes(true);
        view.setGridSize({cardSize, cardSize});
        view.setSpacing(0);
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Rounds the row count up: 40 cards give 2 rows and 200 give 10, so the view is 800 x 80
        // or 800 x 400 px and every card, including card 150, is on screen.
        view.resize(columns * cardSize, (cards + columns - 1) / columns * cardSize);
        // Qt runs the filter installed last first, so installing this one before the highlight is
        // what puts it after the highlight's filter.
        view.viewport()->installEventFilter(&passed);  // runs after the highlight's filter
        highlight = makeImmediateClickHighlight(view, ImportImmediateSelectionScope::photo, options, &state, &scheduler);
        delegate.highlight = highlight;
        view.show();
        // Processes the work queued by show(), such as the first paint, before any test step,
        // which is why tests clear paint counts after building a grid.
        UiTimeDriver::drain();
    }
    static QString id(int row) { return QStringLiteral("file:///src/p-%1.jpg").arg(row); }
    QModelIndex index(int row) const { return model.index(row, 0); }
    QPoint centre(int row) const { return view.visualRect(index(row)).center(); }
    bool shows(int row) const { return highlight->showsHighlight(index(row)); }
    // Sends the event synchronously to the viewport, so the highlight's filter, the callbacks and
    // PassedPresses have all run when press returns; the type parameter lets the same helper send
    // a double click.
    void press(int row, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {},
               QEvent::Type type = QEvent::MouseButtonPress) {
        const QPointF at = centre(row);
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), button, button, modifiers);
        QCoreApplication::sendEvent(view.viewport(), &event);
    }
};

class ImmediateClickHighlightTest : public ::testing::Test {
protected:
    // A manual scheduler: the flash timer only moves when a test calls time.advance.
    ManualScheduler scheduler;
    UiTimeDriver time{scheduler};
    // One selection state shared by the grid and the tests, which publish into it directly.
    ImportImmediateSelectionVisualState state;

    // Draws the immediate selection but does not publish it; the 0.14 fill alpha is what the first
    // test's expected colour is built from.
    static ImmediateClickHighlight::Options bestShotsCard() {
        return {.drawsImmediateSelection = true, .publishesImmediateSelection = false, .selectionFillAlpha = 0.14};
    }
};

TEST_F(ImmediateClickHighlightTest, TheFlashIsOnScreenBeforeTheMouseDownCallback) {
    FakeGrid grid(40, bestShotsCard(), state, scheduler);
    const QColor accent = grid.view.palette().color(QPalette::Highlight);
    QColor seen;
    // Starts at -1 so a callback that never runs fails the check instead of passing.
    int paintsBeforeCallback = -1;
    grid.highlight->setOnMouseDown([&](const QModelIndex& index, const QMouseEvent&) {
        paintsBeforeCallback = grid.delegate.paints[index.row()];
        const QRect rect = grid.view.visualRect(index);
        // The middle of the left border band: 1.5 px inset, 3 px wide.
        const QImage image = grid.view.viewport()->grab(rect).toImage();
        seen = image.pixelColor(3, rect.height() / 2);
    });
    // Cleared after the grid's first paint so paints[7] counts only what the press caused.
    grid.delegate.paints.clear();
    grid.press(7);
    EXPECT_EQ(paintsBeforeCallback, 1) << "the card was repainted before the callback";
    // The border at 0.92 over the fill at 0.14 over the white card.
    const auto blend = [](int a, double alpha, int under) { return alpha * a + (1 - alpha) * under; };
    // For a channel value of 0 the fill gives 0.86 x 255 = 219.3, truncated to 219, and the border
    // then leaves 0.08 x 219 = 17.5; the tolerance of 12 allows for rounding in the grabbed image.
    const auto expected = [&](int channel) {
        return blend(channel, ImmediateClickHighlight::borderAlpha, static_cast<int>(blend(channel, 0.14, 255)));
    };
    EXPECT_NEAR(seen.red(), expected(accent.red()), 12);
    EXPECT_NEAR(seen.green(), expected(accent.green()), 12);
    EXPECT_NEAR(seen.blue(), expected(accent.blue()), 12);
}

TEST_F(ImmediateClickHighlightTest, TheFlashStaysOnASelectedCardAndEndsAfterNinetyCentisecondsOtherwise) {
    struct Case {
        const char* name;
        bool callbackSelects;
    } cases[] = {{"the callback selects the card", true}, {"nothing selects it", false}};
    // Each case builds its own grid on the shared state, which is cleared first so the previous
    // case's selection does not carry over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.publishIDs({}, ImportImmediateSelectionScope::photo);
        FakeGrid grid(40, bestShotsCard(), state, scheduler);
        grid.highlight->setOnMouseDown([&](const QModelIndex& index, const QMouseEvent&) {
            if (c.callbackSelects)
                state.publishIDs({index.data(Qt::UserRole).toString()}, ImportImmediateSelectionScope::photo);
        });
        grid.press(3);
        EXPECT_TRUE(grid.shows(3));
        // At 899 ms the flash is still on; the next 1 ms reaches 900 ms, where it ends. When the
        // callback selected the card its look does not change, so there is no repaint; otherwise
        // the card is repainted once without the flash.
        time.advance(899ms);
        EXPECT_TRUE(grid.shows(3));
        grid.delegate.paints.clear();
        time.advance(1ms);
        EXPECT_EQ(grid.shows(3), c.callbackSelects);
        EXPECT_EQ(grid.delegate.paints[3], c.callbackSelects ? 0 : 1) << "the ended flash is repainted away";
        // The flash is confined to the pressed card.
        EXPECT_FALSE(grid.shows(4));
    }
}

TEST_F(ImmediateClickHighlightTest, AClickOnASelectedCardLeavesNoHighlightBehindAfterALaterDeselection) {
    FakeGrid grid(40, bestShotsCard(), state, scheduler);
    // The card is already selected when pressed, so the flash and the selection overlap; after the
    // flash ends, moving the selection to card 6 must leave card 5 plain.
    state.publishIDs({FakeGrid::id(5)}, ImportImmediateSelectionScope::photo);
    grid.press(5);
    time.advance(900ms);
    state.publishIDs({FakeGrid::id(6)}, ImportImmediateSelectionScope::photo);
    EXPECT_FALSE(grid.shows(5));
    EXPECT_TRUE(grid.shows(6));
}

TEST_F(ImmediateClickHighlightTest, ClicksByButtonAndModifier) {
    // Unlike bestShotsCard, these options publish the pressed card's ID into the state, which the
    // last check of each case reads.
    ImmediateClickHighlight::Options publishing{.drawsImmediateSelection = true, .publishesImmediateSelection = true};
    struct Case {
        const char* name;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool taken;
        bool publishes;
    } cases[] = {
        {"plain", Qt::LeftButton, {}, true, true},
        {"Shift", Qt::LeftButton, Qt::ShiftModifier, true, false},
        {"Ctrl", Qt::LeftButton, Qt::ControlModifier, true, false},
        {"Alt", Qt::LeftButton, Qt::AltModifier, true, false},
        {"Meta (the context-menu click)", Qt::LeftButton, Qt::MetaModifier, false, false},
        {"right", Qt::RightButton, {}, false, false},
        {"middle", Qt::MiddleButton, {}, false, false},
    };
    // Left presses are taken with Shift, Ctrl or Alt too, but only a plain one publishes; Meta,
    // right and middle presses are left to the view and show no flash.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.publishIDs({}, ImportImmediateSelectionScope::photo);
        FakeGrid grid(40, publishing, state, scheduler);
        int callbacks = 0;
        grid.highlight->setOnMouseDown([&](const QModelIndex& index, const QMouseEvent& event) {
            ++callbacks;
            EXPECT_EQ(index.row(), 9);
            EXPECT_EQ(event.modifiers(), c.modifiers);
        });
        grid.press(9, c.button, c.modifiers);
        EXPECT_EQ(callbacks, c.taken ? 1 : 0);
        EXPECT_EQ(grid.passed.count, c.taken ? 0 : 1) << "untaken clicks reach the view";
        EXPECT_EQ(grid.shows(9), c.taken) << "the flash";
        EXPECT_EQ(state.contains(FakeGrid::id(9), ImportImmediateSelectionScope::photo), c.publishes);
        // Runs the flash timer out on the shared scheduler while this case's grid still exists.
        time.advance(900ms);
    }
}

TEST_F(ImmediateClickHighlightTest, ADoubleClickCallsBackTwiceThenQueuesOneDoubleClick) {
    FakeGrid grid(40, bestShotsCard(), state, scheduler);
    std::vector<std::string> calls;
    grid.highlight->setOnMouseDown([&](const QModelIndex&, const QMouseEvent& event) {
        calls.push_back(event.type() == QEvent::MouseButtonDblClick ? "down(2)" : "down(1)");
    });
    grid.highlight->setOnDoubleClick([&](const QModelIndex& index) {
        calls.push_back("double " + std::to_string(index.row()));
    });
    // Both the press and the double-click press reach the mouse-down callback at once; the
    // double-click callback is queued and runs only once the event loop is drained.
    grid.press(11);
    grid.press(11, Qt::LeftButton, {}, QEvent::MouseButtonDblClick);
    EXPECT_EQ(calls, (std::vector<std::string>{"down(1)", "down(2)"}));
    UiTimeDriver::drain();
    EXPECT_EQ(calls, (std::vector<std::string>{"down(1)", "down(2)", "double 11"}));
}

TEST_F(ImmediateClickHighlightTest, DrawingOffPaintsNothingButStillPublishesAndCallsBack) {
    FakeGrid grid(40, {.drawsImmediateSelection = false, .publishesImmediateSelection = true}, state, scheduler);
    int callbacks = 0;
    grid.highlight->setOnMouseDown([&](const QModelIndex&, const QMouseEvent&) { ++callbacks; });
    grid.press(2);
    EXPECT_EQ(callbacks, 1);
    EXPECT_TRUE(state.contains(FakeGrid::id(2), ImportImmediateSelectionScope::photo));
    EXPECT_FALSE(grid.shows(2));
    EXPECT_FALSE(grid.highlight->isFlashing(FakeGrid::id(2)));
}

TEST_F(ImmediateClickHighlightTest, OnlyItsScopeCountsAndAReusedRowPicksUpItsStateAtOnce) {
    FakeGrid grid(40, bestShotsCard(), state, scheduler);
    grid.delegate.paints.clear();
    // A publish for the burst scope is ignored by this photo-scope highlight, so card 4 stays
    // plain.
    state.publishIDs({FakeGrid::id(4)}, ImportImmediateSelectionScope::burst);
    EXPECT_FALSE(grid.shows(4));
    EXPECT_EQ(grid.delegate.total(), 0) << "another scope repaints nothing";

    // Selects an ID no row has yet; rewriting row 6's UserRole to that ID then makes
    // showsHighlight true without any drain, so the lookup reads the row's current data.
    state.publishIDs({QStringLiteral("file:///src/elsewhere.jpg")}, ImportImmediateSelectionScope::photo);
    EXPECT_FALSE(grid.shows(6));
    grid.model.item(6)->setData(QStringLiteral("file:///src/elsewhere.jpg"), Qt::UserRole);
    EXPECT_TRUE(grid.shows(6)) << "the row now stands for a selected photo";
}

TEST_F(ImmediateClickHighlightTest, ASelectionChangeRepaintsTwoOfTwoHundredCards) {
    FakeGrid grid(200, bestShotsCard(), state, scheduler);
    // Card 5 is selected and drained before counting, so only the move from 5 to 150 is measured.
    state.publishIDs({FakeGrid::id(5)}, ImportImmediateSelectionScope::photo);
    UiTimeDriver::drain();
    grid.delegate.paints.clear();
    state.publishIDs({FakeGrid::id(150)}, ImportImmediateSelectionScope::photo);
    // The repaints happen synchronously inside publishIDs: one for the card losing the look and
    // one for the card gaining it, out of the 200 in view.
    EXPECT_EQ(grid.delegate.paints, (std::map<int, int>{{5, 1}, {150, 1}}));
    UiTimeDriver::drain();
    EXPECT_EQ(grid.delegate.total(), 2) << "and nothing later";
    EXPECT_TRUE(grid.shows(150));
    EXPECT_FALSE(grid.shows(5));
}

}  // namespace
}  // namespace immediate_click_highlight_test
}  // namespace kelvora
