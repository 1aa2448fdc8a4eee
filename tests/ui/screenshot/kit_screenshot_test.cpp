// The kit on a real X server: a toolbar-like window with framed groups,
// symbol icons, plain labels and a wrapping flow; known colours show where
// they were painted and no control overlaps another.
#include <QLabel>
#include <QStringList>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "screenshot/screenshot_support.h"
#include "ui/kit/icons.h"
#include "ui/kit/import_toolbar_flow.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "ui/kit/widget_dump.h"

namespace kelvora {
namespace kit_screenshot_test {
namespace {

// A swatch of one known colour.
class Swatch : public QWidget {
public:
    // Screenshot tests of kit pieces. One builds a small window with a framed group of symbol
    // buttons, a plain and an elided label in a wrapping flow, and two fixed-size colour swatches;
    // it checks each swatch's colour, the window's brightness, the group's darker fill and that no
    // dumped control overlaps. The other paints every symbol icon into a grid and checks that each
    // cell holds some ink yet stays mostly background. Swatch and IconSheet paint by hand, so the
    // tests know which colours belong where.
    Swatch(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(60, 40); }

protected:
    // The whole rectangle is filled with the one colour, so every pixel sampled inside the swatch
    // should match it.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    QColor colour_;
};

// The object name lets widget dumps and lookups find each button, and the tooltip carries the
// symbol name as plain text.
QToolButton* symbolButton(const QString& symbol, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    setPlainToolTip(button, symbol);
    return button;
}

TEST(ScreenshotKit, ToolbarPiecesShowKnownColoursWithoutOverlap) {
    QWidget window;
    window.setObjectName(QStringLiteral("dovi.import.screenshot-kit"));
    window.setWindowTitle(QStringLiteral("Kelvora kit"));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(14, 6, 14, 6);
    column->setSpacing(10);

    auto* flowHost = new QWidget(&window);
    auto* flow = new ImportToolbarFlow(8, 7, false, flowHost);
    auto* group = new style::FramedToolbarGroup(flowHost);
    group->setObjectName(QStringLiteral("dovi.import.group"));
    for (const auto* symbol : {"star.fill", "checkmark.circle.fill", "xmark.circle", "eye", "folder.badge.plus",
                               "square.grid.2x2", "exclamationmark.triangle.fill", "arrow.clockwise"}) {
        group->row()->addWidget(symbolButton(QString::fromLatin1(symbol),
                                             QStringLiteral("dovi.import.icon-") + QString::fromLatin1(symbol), group));
    }
    flow->addWidget(group);
    auto* title = new PlainLabel(QStringLiteral("<b>x</b>&.jpg"), flowHost);
    title->setObjectName(QStringLiteral("dovi.import.file-name"));
    title->setFont(style::font(style::TextStyle::headline));
    flow->addWidget(title);
    auto* caption = new ElidedLabel(QStringLiteral("3,912 of 20,000 photos analysed"), Qt::ElideMiddle, flowHost);
    caption->setObjectName(QStringLiteral("dovi.import.progress"));
    caption->setFont(style::font(style::TextStyle::caption));
    flow->addWidget(caption);
    column->addWidget(flowHost);

    auto* swatches = new QHBoxLayout;
    auto* teal = new Swatch(style::colors::teal(), &window);
    teal->setObjectName(QStringLiteral("dovi.import.swatch-teal"));
    auto* gold = new Swatch(style::colors::gold(), &window);
    gold->setObjectName(QStringLiteral("dovi.import.swatch-gold"));
    swatches->addWidget(teal);
    swatches->addWidget(gold);
    swatches->addStretch();
    column->addLayout(swatches);
    // With 14-point side margins, the flow host gets at most 360 - 28 = 332 points of width.
    window.resize(360, 160);

    const QImage shot = screenshot::showAndGrab(window, QStringLiteral("kit"), QStringLiteral("toolbar_pieces"));
    ASSERT_FALSE(shot.isNull());
    // Widget coordinates must be scaled to shot pixels: on a display grabbing at twice the size, a
    // 360-point window gives a 720-pixel shot and a ratio of 2.0.
    const qreal ratio = shot.width() / static_cast<qreal>(window.width());
    auto device = [&](const QWidget* w) {
        const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
        // Insets of 2 pixels per side keep edge antialiasing out of the sample: a 60 x 40 swatch
        // at ratio 1 becomes a 56 x 36 device rectangle.
        return QRect(r.topLeft() * ratio, r.size() * ratio).adjusted(2, 2, -2, -2);
    };
    // More than 95 % of the inset swatch must be its colour, which shows it was painted where the
    // layout placed it.
    EXPECT_GT(screenshot::shareOfColour(shot, device(teal), style::colors::teal()), 0.95);
    EXPECT_GT(screenshot::shareOfColour(shot, device(gold), style::colors::gold()), 0.95);
    // The Fusion palette is light: the window is bright, the group a little darker.
    EXPECT_GT(screenshot::meanLuminance(shot, shot.rect()), 150);
    // The rectangle beside the gold swatch is shifted by its width plus 40 pixels into the
    // stretch, where only the window background shows.
    const QRect empty = device(gold).translated(device(gold).width() + 40, 0);
    // The group's mean luminance must be more than 10 below that bare background.
    EXPECT_LT(screenshot::meanLuminance(shot, device(group)), screenshot::meanLuminance(shot, empty) - 10);

    const auto problems = screenshot::layoutProblems(dumpWidgets(&window), window.size());
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

// Every symbol of the table in a grid of 40-point cells, drawn through
// QIcon in the palette's text colour: each cell shows ink.
class IconSheet : public QWidget {
public:
    // Each icon gets a 40-point square; sixteen cells make one row.
    static constexpr int cell = 40;
    static constexpr int columns = 16;
    explicit IconSheet(QStringList names) : names_(std::move(names)) {
        // Rows round up: 20 names give (20 + 15) / 16 = 2 rows, a sheet 640 x 80.
        setFixedSize(columns * cell, static_cast<int>((names_.size() + columns - 1) / columns) * cell);
    }
    // Index to grid: cell 17 lies in column 1 of row 1, at (40, 40).
    QRect cellRect(int i) const { return QRect((i % columns) * cell, (i / columns) * cell, cell, cell); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Filling with the window colour first makes every cell's unpainted pixels exactly the
        // background the test compares against.
        painter.fillRect(rect(), palette().color(QPalette::Window));
        for (int i = 0; i < names_.size(); ++i) {
            // An 8-point inset draws each icon in the middle 24 x 24 of its 40 x 40 cell.
            icon(names_[i]).paint(&painter, cellRect(i).adjusted(8, 8, -8, -8));
        }
    }

private:
    QStringList names_;
};

TEST(ScreenshotKit, EverySymbolIconShowsInk) {
    IconSheet sheet(iconSymbolNames());
    const QImage shot = screenshot::showAndGrab(sheet, QStringLiteral("kit"), QStringLiteral("symbol_icons"));
    ASSERT_FALSE(shot.isNull());
    const QColor background = sheet.palette().color(QPalette::Window);
    // The names are fetched again and indexed in the same order as the sheet, so cell i belongs to
    // names[i].
    const QStringList names = iconSymbolNames();
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        // A full 24 x 24 icon covers 576 of the cell's 1600 pixels, about 36 %, so a well-placed
        // drawing leaves roughly 64 % or more bare: under 0.99 means ink, over 0.5 means it stayed
        // inside.
        const double bare = screenshot::shareOfColour(shot, sheet.cellRect(i), background, 8);
        EXPECT_LT(bare, 0.99) << "the cell shows ink";
        EXPECT_GT(bare, 0.5) << "the drawing stays inside its cell";
    }
}

}  // namespace
}  // namespace kit_screenshot_test
}  // namespace kelvora
