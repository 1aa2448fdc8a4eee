// dumpWidgets reads a small tree exactly as the committed golden file says;
// the tour registry maps and clips its targets.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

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

TEST(TourTargetRegistryTest, FirstLiveRegistrationWinsAndRectsAreClipped) {
    QWidget window;
    window.resize(400, 300);
    auto* area = new QScrollArea(&window);
    area->setGeometry(0, 0, 200, 100);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->resize(200, 400);
    auto* target = new QPushButton(QStringLiteral("Copy Keepers"), content);
    target->setGeometry(50, 80, 100, 40);  // its lower half lies below the viewport
    area->setWidget(content);
    auto* other = new QLabel(QStringLiteral("other"), &window);
    other->setGeometry(250, 10, 50, 20);
    window.show();
    UiTimeDriver::drain();

    TourTargetRegistry registry;
    EXPECT_TRUE(registry.registerTarget(QStringLiteral("copyKeepers"), target));
    EXPECT_FALSE(registry.registerTarget(QStringLiteral("copyKeepers"), other)) << "the first live one wins";
    EXPECT_EQ(registry.rect(QStringLiteral("copyKeepers"), &window), QRect(50, 80, 100, 20));
    EXPECT_EQ(registry.rect(QStringLiteral("copyKeepers"), other), QRect(-200, 70, 100, 20));
    EXPECT_EQ(registry.rect(QStringLiteral("unknown"), &window), std::nullopt);

    delete target;
    EXPECT_EQ(registry.rect(QStringLiteral("copyKeepers"), &window), std::nullopt);
    EXPECT_TRUE(registry.registerTarget(QStringLiteral("copyKeepers"), other)) << "a gone registration gives way";
    other->hide();
    EXPECT_EQ(registry.rect(QStringLiteral("copyKeepers"), &window), std::nullopt);
}

}  // namespace
}  // namespace widget_dump_test
}  // namespace kelvora
