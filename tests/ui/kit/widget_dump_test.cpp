// dumpWidgets reads a small tree exactly as the committed golden file says;
// the tour registry maps and clips its targets.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/ui_time_driver.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/kit/widget_dump.h"

namespace kelvora {
namespace widget_dump_test {
namespace {

// A painted view with two items.
class PaintedStrip : public QWidget, public ProbeItemSource {
public:
    using QWidget::QWidget;
    QStringList identifiers() const override { return {QStringLiteral("photo-1"), QStringLiteral("photo-2")}; }
    QRect itemRect(const QString& id) const override {
        return id == QStringLiteral("photo-1") ? QRect(0, 0, 40, 30) : QRect(44, 0, 40, 30);
    }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(WidgetDumpTest, ASmallTreeEqualsTheGoldenJson) {
    QWidget root;
    root.setObjectName(QStringLiteral("dovi.import.root"));
    root.setGeometry(0, 0, 300, 200);
    auto* title = new QLabel(QStringLiteral("<b>x</b>&.jpg"), &root);
    title->setObjectName(QStringLiteral("dovi.import.title"));
    title->setTextFormat(Qt::PlainText);
    title->setGeometry(10, 10, 120, 20);
    auto* unnamed = new QWidget(&root);  // not dumped itself; its children are
    unnamed->setGeometry(20, 40, 200, 100);
    auto* toggle = new QPushButton(QStringLiteral("Keepers"), unnamed);
    toggle->setObjectName(QStringLiteral("dovi.import.keepers-toggle"));
    toggle->setCheckable(true);
    toggle->setChecked(true);
    toggle->setToolTip(QStringLiteral("Show keepers only"));
    toggle->setGeometry(5, 5, 80, 24);
    auto* name = new QLineEdit(QStringLiteral("Heron"), unnamed);
    name->setObjectName(QStringLiteral("dovi.import.name"));
    name->setAccessibleName(QStringLiteral("Species"));
    name->setEnabled(false);
    name->setGeometry(90, 5, 100, 24);
    auto* hidden = new QCheckBox(QStringLiteral("Hidden"), unnamed);
    hidden->setObjectName(QStringLiteral("dovi.import.hidden"));
    hidden->setGeometry(5, 40, 80, 20);
    hidden->hide();
    auto* strip = new PaintedStrip(&root);
    strip->setObjectName(QStringLiteral("dovi.import.strip"));
    strip->setGeometry(10, 150, 280, 40);

    const std::string dumped = dumpWidgetsText(&root);
    const std::string goldenPath = std::string(KELVORA_SOURCE_DIR) + "/tests/ui/golden/small_tree.json";
    if (std::getenv("KELVORA_UPDATE_GOLDEN")) std::ofstream(goldenPath) << dumped;
    EXPECT_EQ(dumped, readFile(goldenPath));
}

// A target's rectangle is its widget's, clipped by each ancestor up to the
// window: scrolled partly out of a viewport, cut by a narrow frame, nothing
// for a hidden page; several widgets may share a name and the visible one
// stands for it.
TEST(TourTargetRegistryTest, TheVisibleWidgetWinsAndItsRectIsClippedByItsAncestors) {
    QWidget window;
    window.resize(400, 300);
    auto* area = new QScrollArea(&window);
    area->setGeometry(0, 0, 200, 100);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->resize(200, 400);
    auto* scrolled = new QPushButton(QStringLiteral("Copy Keepers"), content);
    scrolled->setGeometry(50, 80, 100, 40);  // its lower half lies below the viewport
    area->setWidget(content);
    // A frameless rail, narrower than what it holds and moved half out of the window.
    auto* rail = new QWidget(&window);
    rail->setGeometry(340, 120, 120, 100);
    auto* railList = new QWidget(rail);
    railList->setGeometry(0, 10, 200, 60);
    // The full and the compact form of one control: one of them is shown at a time.
    auto* full = new QLabel(QStringLiteral("full"), &window);
    full->setGeometry(10, 200, 80, 20);
    auto* compact = new QLabel(QStringLiteral("compact"), &window);
    compact->setGeometry(100, 200, 30, 20);
    auto* hiddenPage = new QWidget(&window);
    hiddenPage->setGeometry(0, 240, 400, 60);
    auto* onHiddenPage = new QLabel(QStringLiteral("page"), hiddenPage);
    onHiddenPage->setGeometry(5, 5, 50, 20);
    auto* other = new QLabel(QStringLiteral("other"), &window);
    other->setGeometry(250, 10, 50, 20);
    window.show();
    UiTimeDriver::drain();
    hiddenPage->hide();

    TourTargetRegistry registry;
    EXPECT_TRUE(registry.registerTarget(QStringLiteral("copyKeepers"), scrolled));
    EXPECT_FALSE(registry.registerTarget(QStringLiteral("copyKeepers"), scrolled)) << "once per widget";
    EXPECT_FALSE(registry.registerTarget(QStringLiteral("copyKeepers"), nullptr));
    registry.registerTarget(QStringLiteral("primaryBurstRail"), railList);
    registry.registerTarget(QStringLiteral("photoSortControl"), full);
    registry.registerTarget(QStringLiteral("photoSortControl"), compact);
    registry.registerTarget(QStringLiteral("sessionSelection"), onHiddenPage);

    struct Case {
        const char* target;
        const QWidget* to;
        std::optional<QRect> rect;
    };
    const Case shownCases[] = {
        {"copyKeepers", &window, QRect(50, 80, 100, 20)},
        {"copyKeepers", other, QRect(-200, 70, 100, 20)},
        {"primaryBurstRail", &window, QRect(340, 130, 60, 60)},
        {"photoSortControl", &window, QRect(10, 200, 80, 20)},
        {"sessionSelection", &window, std::nullopt},
        {"unknown", &window, std::nullopt},
    };
    for (const Case& c : shownCases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(registry.rect(QString::fromLatin1(c.target), c.to), c.rect);
    }
    EXPECT_EQ(registry.widgets(QStringLiteral("photoSortControl")), (std::vector<QWidget*>{full, compact}));
    EXPECT_EQ(registry.widget(QStringLiteral("photoSortControl")), full);

    // The compact form on screen in place of the full one: it stands for the name.
    full->hide();
    EXPECT_EQ(registry.widget(QStringLiteral("photoSortControl")), compact);
    EXPECT_EQ(registry.rect(QStringLiteral("photoSortControl"), &window), QRect(100, 200, 30, 20));
    // Neither on screen: no rectangle, the first still named.
    compact->hide();
    EXPECT_EQ(registry.rect(QStringLiteral("photoSortControl"), &window), std::nullopt);
    EXPECT_EQ(registry.widget(QStringLiteral("photoSortControl")), full);
    // Scrolled wholly out of its viewport, and gone.
    area->verticalScrollBar()->setValue(200);
    UiTimeDriver::drain();
    EXPECT_EQ(registry.rect(QStringLiteral("copyKeepers"), &window), std::nullopt);
    delete scrolled;
    EXPECT_EQ(registry.widget(QStringLiteral("copyKeepers")), nullptr);
    EXPECT_TRUE(registry.registerTarget(QStringLiteral("copyKeepers"), other)) << "a gone registration gives way";
    EXPECT_EQ(registry.rect(QStringLiteral("copyKeepers"), &window), QRect(250, 10, 50, 20));
    // Another window's widget is never mapped into this one.
    QWidget elsewhere;
    elsewhere.show();
    EXPECT_EQ(registry.rect(QStringLiteral("copyKeepers"), &elsewhere), std::nullopt);
}

}  // namespace
}  // namespace widget_dump_test
}  // namespace kelvora
