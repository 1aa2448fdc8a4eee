// ImportToolbarFlow: the row breaking, the width keys, placement, and a
// control that grows while the flow does not re-measure on every pass.
#include <QBoxLayout>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

#include "support/ui_time_driver.h"
#include "ui/kit/first_fit_container.h"
#include "ui/kit/import_toolbar_flow.h"

namespace kelvora {
namespace import_toolbar_flow_test {
namespace {

using Flow = ImportToolbarFlow;

// Reduces rows to their widths so each case compares one list of numbers.
std::vector<double> rowWidths(const std::vector<Flow::Row>& rows) {
    std::vector<double> widths;
    for (const auto& row : rows) widths.push_back(row.width);
    return widths;
}

TEST(ImportToolbarFlowTest, RowsAndWidthKeys) {
    const std::vector<QSizeF> three(3, QSizeF(40, 20));
    struct Case {
        const char* name;
        double width;
        std::vector<QSizeF> sizes;
        std::vector<double> expectedRowWidths;
    } cases[] = {
        {"no items, no rows", 136, {}, {}},
        {"exactly fitting stays on one row", 136, three, {136}},
        {"135.9 snaps to 136", 135.9, three, {136}},
        {"135.7 snaps to 135.5", 135.7, three, {88, 40}},
        {"a single item wider than the width", 30, {QSizeF(50, 20)}, {50}},
        {"each too-wide item on its own row", 30, {QSizeF(50, 20), QSizeF(60, 20)}, {50, 60}},
        {"no width: one row", std::numeric_limits<double>::infinity(), three, {136}},
        {"not a number: one row", std::numeric_limits<double>::quiet_NaN(), three, {136}},
    };
    // All cases use a gap of 8, so three 40-wide items need 40 + 8 + 40 + 8 + 40 = 136. widthKey
    // rounds to the nearest half: 135.9 becomes 136 and still fits, while 135.7 becomes 135.5 and
    // breaks after two items, giving rows of 88 and 40.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowWidths(Flow::makeRows(Flow::widthKey(c.width), c.sizes, 8)), c.expectedRowWidths);
    }
    // Widths below 1, negatives included, key to 1; infinity keys to the largest double, and the
    // NaN case above also yields a single row.
    EXPECT_EQ(Flow::widthKey(0.2), 1);
    EXPECT_EQ(Flow::widthKey(0.9), 1);
    EXPECT_EQ(Flow::widthKey(-5), 1);
    EXPECT_EQ(Flow::widthKey(10.25), 10.5) << "halves round away from zero";
    EXPECT_EQ(Flow::widthKey(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::max());
    EXPECT_EQ(Flow::sizeOfRows({}, 7), QSizeF(0, 0));
    // Rows of 88 and 40 with a row gap of 7: the widest row gives the width of 88, and the heights
    // give 20 + 7 + 20 = 47.
    EXPECT_EQ(Flow::sizeOfRows(Flow::makeRows(88, three, 8), 7), QSizeF(88, 47));
}

// A widget of a fixed size hint that can be changed.
class Block : public QWidget {
public:
    Block(int w, int h, QWidget* parent) : QWidget(parent), hint_(w, h) {}
    QSize sizeHint() const override { return hint_; }
    // updateGeometry tells the layout that the hint changed, so the next pass picks up the new
    // size.
    void setHint(QSize hint) {
        hint_ = hint;
        updateGeometry();
    }

private:
    QSize hint_;
};

TEST(ImportToolbarFlowTest, PlacesRowsLeftAlignedAndCentresItemsVertically) {
    QWidget host;
    // The arguments are the item gap 8, the row gap 7 and, as the later loop names it, whether to
    // re-measure on every pass.
    auto* flow = new Flow(8, 7, false, &host);
    auto* a = new Block(40, 20, &host);
    auto* b = new Block(40, 30, &host);
    auto* c = new Block(40, 20, &host);
    for (auto* w : {a, b, c}) flow->addWidget(w);
    // One row is 136 wide and as tall as its tallest item, 30. At width 100 only a and b fit (88),
    // so c wraps: 30 + 7 + 20 = 57.
    EXPECT_EQ(flow->sizeHint(), QSize(136, 30));
    EXPECT_EQ(flow->heightForWidth(100), 30 + 7 + 20);
    flow->setGeometry(QRect(0, 0, 100, 57));
    EXPECT_EQ(a->geometry(), QRect(0, 5, 40, 20)) << "the shorter item sits 5 points lower";
    // b starts after a and the gap of 8; c starts below the 30-high first row and the gap of 7.
    EXPECT_EQ(b->geometry(), QRect(48, 0, 40, 30));
    EXPECT_EQ(c->geometry(), QRect(0, 37, 40, 20));

    // Asked to centre, the rows sit in the middle of a taller slot (a short
    // group beside a tall one in a toolbar row).
    flow->setAlignment(Qt::AlignVCenter);
    // The content is 57 high in a 77 slot, so it moves down by 10: a to 5 + 10 = 15 and c to 37 +
    // 10 = 47.
    flow->setGeometry(QRect(0, 0, 100, 77));
    EXPECT_EQ(a->geometry(), QRect(0, 15, 40, 20));
    EXPECT_EQ(c->geometry(), QRect(0, 47, 40, 20));

    QWidget emptyHost;
    auto* empty = new Flow(8, 7, false, &emptyHost);
    EXPECT_EQ(empty->sizeHint(), QSize(0, 0));
    EXPECT_EQ(empty->heightForWidth(100), 0);
}

TEST(ImportToolbarFlowTest, AWideningControlIsMeasuredAgainWithoutOverlap) {
    // Both modes must pick up the label's wider hint after its text changes; right() + 1 is the
    // label's exclusive right edge, so the next control must start at least the gap of 8 past it.
    for (bool remeasures : {false, true}) {
        SCOPED_TRACE(remeasures ? "re-measuring every pass" : "re-measuring off");
        QWidget host;
        auto* flow = new Flow(8, 7, remeasures, &host);
        auto* label = new QLabel(QStringLiteral("3 of 40"), &host);
        auto* next = new Block(40, 20, &host);
        flow->addWidget(label);
        flow->addWidget(next);
        host.resize(600, 40);
        host.show();
        UiTimeDriver::drain();
        const int before = label->width();
        label->setText(QStringLiteral("3,912 of 20,000 photos analysed"));
        UiTimeDriver::drain();
        EXPECT_GT(label->width(), before);
        EXPECT_GE(next->x(), label->geometry().right() + 1 + 8) << "the next control does not overlap the label";
    }
}

// A control that asks its layout to measure again whenever it is moved or
// resized (as a control that re-labels itself on a resize does).
class Restless final : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {60, 20}; }

protected:
    // Both handlers fire while the flow is placing this control, so the invalidation arrives
    // during setGeometry itself.
    void moveEvent(QMoveEvent*) override { parentWidget()->layout()->invalidate(); }
    void resizeEvent(QResizeEvent*) override { parentWidget()->layout()->invalidate(); }
};

TEST(ImportToolbarFlowTest, AControlThatInvalidatesWhilePlacedLeavesTheRowsIntact) {
    QWidget host;
    auto* flow = new Flow(8, 7, false, &host);
    auto* first = new Restless(&host);
    auto* second = new Restless(&host);
    auto* third = new Block(40, 20, &host);
    flow->addWidget(first);
    flow->addWidget(second);
    flow->addWidget(third);
    // At 400 and 300 all three fit on one row, since they need 60 + 8 + 60 + 8 + 40 = 176; at 90
    // the second wraps to y = 20 + 7 = 27. Going back to 300 checks that the rows are rebuilt
    // intact.
    for (int width : {400, 90, 300}) {
        SCOPED_TRACE(width);
        flow->setGeometry(QRect(0, 0, width, 100));
        EXPECT_EQ(first->geometry(), QRect(0, 0, 60, 20));
        if (width >= 60 + 8 + 60 + 8 + 40) {
            EXPECT_EQ(second->geometry(), QRect(68, 0, 60, 20));
            EXPECT_EQ(third->geometry(), QRect(136, 0, 40, 20));
        } else {
            EXPECT_EQ(second->geometry(), QRect(0, 27, 60, 20));
        }
    }
}

TEST(ImportToolbarFlowTest, WithoutRemeasuringSizesAreKeptUntilTheCountChanges) {
    QWidget host;
    auto* flow = new Flow(8, 7, false, &host);
    auto* a = new Block(40, 20, &host);
    flow->addWidget(a);
    (void)flow->rows(500);
    // Widths 500, 300 and 300.2 (which keys to 300), and sizeHint, all reuse the sizes measured
    // once; adding a widget changes the count and forces exactly one new measurement.
    const int measured = flow->measureCount();
    (void)flow->rows(300);
    (void)flow->rows(300.2);
    (void)flow->sizeHint();
    EXPECT_EQ(flow->measureCount(), measured) << "rows per width come from the cache";
    flow->addWidget(new Block(40, 20, &host));
    // Two 40-wide items with the gap of 8 need 88, well within 500, so both share the first row.
    EXPECT_EQ(flow->rows(500).front().items.size(), 2u);
    EXPECT_EQ(flow->measureCount(), measured + 1);
}

TEST(FirstFitContainerTest, ShowsTheFirstArrangementThatFitsWithTheSameWidgets) {
    FirstFitContainer container;
    // Made without a parent; the container becomes their parent, as the first check shows, and
    // both arrangements place the same three widgets through container.item.
    auto* identity = new Block(100, 20, nullptr);
    auto* controls = new Block(300, 20, nullptr);
    auto* source = new Block(80, 20, nullptr);

    auto* oneLine = new QHBoxLayout;
    oneLine->setSpacing(10);
    oneLine->setContentsMargins(0, 0, 0, 0);
    for (auto* w : {identity, controls, source}) oneLine->addItem(container.item(w));
    auto* twoLines = new QVBoxLayout;
    twoLines->setSpacing(7);
    twoLines->setContentsMargins(0, 0, 0, 0);
    auto* first = new QHBoxLayout;
    first->setSpacing(10);
    first->addItem(container.item(identity));
    first->addStretch();
    first->addItem(container.item(source));
    twoLines->addLayout(first);
    twoLines->addItem(container.item(controls));
    container.addArrangement(oneLine);
    container.addArrangement(twoLines);

    EXPECT_EQ(identity->parentWidget(), &container) << "widgets are moved into the container, not copied";
    // The one-line arrangement needs 100 + 10 + 300 + 10 + 80 = 500, so it fits at 500 but not at
    // 499, where the two-line one is chosen.
    EXPECT_EQ(container.arrangementFor(500), 0);
    EXPECT_EQ(container.arrangementFor(499), 1);
    EXPECT_EQ(container.arrangementFor(50), 1) << "the last arrangement when none fits";

    container.resize(600, 60);
    container.show();
    UiTimeDriver::drain();
    EXPECT_EQ(container.chosenArrangement(), 0);
    EXPECT_EQ(controls->y(), identity->y());
    // The arrangement is picked again on each resize: at 400 the controls drop under the identity
    // and source line, and at 700 they return to one line.
    container.resize(400, 60);
    UiTimeDriver::drain();
    EXPECT_EQ(container.chosenArrangement(), 1);
    EXPECT_GT(controls->y(), identity->y()) << "the controls drop to the second line";
    EXPECT_TRUE(controls->isVisible());
    container.resize(700, 60);
    UiTimeDriver::drain();
    EXPECT_EQ(container.chosenArrangement(), 0);
}

}  // namespace
}  // namespace import_toolbar_flow_test
}  // namespace kelvora
