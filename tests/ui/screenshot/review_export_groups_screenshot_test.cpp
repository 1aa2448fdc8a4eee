// The Review & Export keeper groups and side panels on a real X server, with
// real thumbnails: a burst whose cards carry every badge (keep status and
// Moment), a single without analysis, a group without keepers, a reviewed
// group, a hostile file name without a preview, and warnings; narrow and
// wide. No painted control leaves its row or the viewport, and no two
// controls of a row overlap.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "screenshot/screenshot_support.h"
#include "ui/export/review_export_group_rows.h"
#include "ui/app/import_content_pages.h"
#include "ui/export/review_export_screen.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/review_export/review_export.h"
#include "workspace/review_export/review_export_actions.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_screens.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace review_export_groups_screenshot_test {
namespace {

using kelvora::test::photo;
using kelvora::test::utc;
using Element = ReviewExportGroupRows::Element;

std::shared_ptr<const ImportAIAnalysis> scored(const std::string& version, double score, std::int64_t rank) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = ImportAIAnalysisStatus::complete;
    a->modelVersion = version;
    a->scores.technicalScore = score;
    a->scores.eyeVisible = true;
    a->scores.eyeConfidence = 0.8;
    a->scores.headVisible = true;
    a->scores.headConfidence = 0.9;
    a->burstWinnerConfidence = 70;
    a->burstPickScore = score;
    a->technicalRankInBurst = rank;
    a->burstSize = 5;
    return a;
}

// A 640 x 427 "photo": a sky gradient and a dark bird-like shape.
void writePreview(const QString& path, int seed) {
    QImage image(640, 427, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 427);
    sky.setColorAt(0, QColor::fromHsv((190 + seed * 23) % 360, 90, 220));
    sky.setColorAt(1, QColor::fromHsv((120 + seed * 17) % 360, 110, 120));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 32, 28));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(260 + seed * 25, 210), 90, 52);
    painter.drawEllipse(QPointF(350 + seed * 25, 160), 38, 34);
    painter.end();
    image.save(path, "JPG", 85);
}

class ScreenshotReviewExportGroups : public WorkspaceFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(previews.isValid());
        modelVersion = "model-v1";
        std::vector<ImportMediaItem> items;
        ImportAIAnalysesByID analyses;
        int seed = 0;
        const auto add = [&](const std::string& name, Date date, std::optional<double> score, std::int64_t rank,
                             bool preview) {
            auto item = photo(name, date);
            if (preview) {
                const QString path = previews.filePath(QString::fromStdString(name) + ".jpg");
                writePreview(path, seed++);
                item.previewURL = path.toStdString();
            }
            if (score) analyses[item.id] = scored(modelVersion, *score, rank);
            items.push_back(item);
            return items.size() - 1;
        };
        // Burst 1: one Moment of five; a cover picked and rated, a pick inside, a rated one.
        for (int i = 0; i < 5; ++i)
            add("IMG_41" + std::to_string(10 + i), utc(2026, 3, 10, 7, 12, 3 + 0.3 * i), 92.4 - 6 * i, i + 1, true);
        items[0].isPicked = true;
        items[0].rating = 3;
        items[2].isPicked = true;
        items[3].rating = 2;
        // Single 2: rated, no analysis.
        items[add("IMG_4188", utc(2026, 3, 10, 7, 40), std::nullopt, 0, true)].rating = 1;
        // Burst 3: four photos, no keeper.
        for (int i = 0; i < 4; ++i)
            add("IMG_42" + std::to_string(10 + i), utc(2026, 3, 10, 8, 5, 0.4 * i), 70 - i, i + 1, true);
        // Burst 4: reviewed, one keeper.
        for (int i = 0; i < 3; ++i)
            add("IMG_43" + std::to_string(10 + i), utc(2026, 3, 10, 8, 30, 1.5 * i), 81 - i, i + 1, true);
        items.back().isPicked = true;
        // Single 5: a hostile file name, picked, no preview yet.
        items[add("<b>x<b>&", utc(2026, 3, 10, 9), 55.5, 1, false)].isPicked = true;
        // Burst 6: seven picks, more cards than one row holds at any width.
        for (int i = 0; i < 7; ++i)
            items[add("IMG_45" + std::to_string(10 + i), utc(2026, 3, 10, 9, 30, 1.2 * i), 88 - 2 * i, i + 1, true)]
                .isPicked = true;
        scanner.setItems(items);
        scanner.setAIAnalyses(analyses);
        store.update([](SelvaneSettings& s) {
            s.rootPath = "/media/photographer/EOS_DIGITAL";
            s.importDestinationPath = "/home/photographer/Pictures/2026-03-10 Marsh walk";
        });
        controller = makeController();
        controller->appear();
        drainMainQueue();
        // Burst 4 reviewed, in the store the screen reloads from on entry.
        const auto burst = controller->model().sourceReviewBurstSummaries().at(3);
        controller->screens().reviewExport().actions().recordReviewState(ImportBurstReviewState::reviewed, burst);
        WorkspaceStateTestAccess::set<BurstsField::reviewExportNoKeeperGroupsExpanded>(controller->bursts(), true);
    }
    void TearDown() override {
        controller.reset();
        drainMainQueue();
    }
    void settle(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            drainMainQueue();
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }
    // Every painted part of the rows on screen, with its row's rectangle.
    std::vector<std::pair<QRect, std::vector<Element>>> onScreen(ReviewExportScreen& screen) {
        std::vector<std::pair<QRect, std::vector<Element>>> out;
        auto* list = screen.list();
        for (int row = reviewExportSectionRowCount; row < list->model()->rowCount(); ++row) {
            const QRect rect = list->visualRect(list->model()->index(row, 0));
            if (!rect.intersects(list->viewport()->rect())) continue;
            out.emplace_back(rect, screen.groupRows()->elements(row, rect));
        }
        return out;
    }

    QTemporaryDir previews;
    std::unique_ptr<WorkspaceController> controller;
};

TEST_F(ScreenshotReviewExportGroups, GroupsCardsAndPanelsNarrowAndWide) {
    struct Size {
        int width;
        int height;
    };
    for (const Size size : {Size{780, 700}, Size{1280, 800}, Size{1440, 900}, Size{1600, 1000}}) {
        SCOPED_TRACE(size.width);
        controller->screens().reviewExport().showReviewExport();
        ReviewExportScreen screen(reviewExportScreenWorkspace(*controller));
        screen.resize(size.width, size.height);
        settle(6);
        for (const char* part : {"groups", "panels"}) {
            auto* list = screen.list();
            if (std::string(part) == "groups") {
                settle(4);
                const QRect title = list->visualRect(list->model()->index(reviewExportSectionRowCount, 0));
                list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + title.top() - 8);
            } else {
                list->scrollToBottom();
            }
            // Thumbnails decode after their start delay; then the groups' title to the top again.
            settle(60);
            if (std::string(part) == "groups") {
                list->doItemsLayout();
                list->scrollTo(list->model()->index(reviewExportSectionRowCount, 0), QAbstractItemView::PositionAtTop);
                settle(4);
            }
            const QString name = QStringLiteral("review-export-groups-%1-%2x%3").arg(part).arg(size.width).arg(size.height);
            const QImage image = screenshot::showAndGrab(screen, "review-export", name);
            ASSERT_FALSE(image.isNull());
            const int viewportWidth = list->viewport()->width();
            for (const auto& [row, elements] : onScreen(screen)) {
                std::vector<QRect> controls;
                for (const auto& e : elements) {
                    if (e.type == Element::Type::divider) continue;
                    EXPECT_GE(e.rect.left(), 0) << e.text.toStdString();
                    EXPECT_LE(e.rect.right(), viewportWidth) << e.text.toStdString();
                    EXPECT_GE(e.rect.top(), row.top()) << e.text.toStdString();
                    EXPECT_LE(e.rect.bottom(), row.bottom()) << e.text.toStdString();
                    // The disclosure's click area spans its header by design.
                    if (e.act == ReviewExportGroupRows::Act::togglePanel) continue;
                    if (e.type == Element::Type::button || e.type == Element::Type::pill ||
                        e.type == Element::Type::label)
                        controls.push_back(e.rect);
                }
                for (std::size_t i = 0; i < controls.size(); ++i)
                    for (std::size_t j = i + 1; j < controls.size(); ++j)
                        EXPECT_FALSE(controls[i].intersects(controls[j]))
                            << "overlap in the row at " << row.top() << ": " << i << " and " << j;
            }
        }
        screen.hide();
    }
}

}  // namespace
}  // namespace review_export_groups_screenshot_test
}  // namespace kelvora::testing
