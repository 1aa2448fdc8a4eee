// The painted photo cells on a real X server, one page with each cell in
// each state: the Moment strip cell in both layouts (selected, keeper,
// moment best, best focus, not prioritized in and out of a stack, unmarked,
// a failed preview), Best Shots cards (without and with analysis, the top
// pick over slot A, slot B, both marks, the placeholder states) and the
// eye-check thumbnail in its four modes, each with a full crop, with only
// the quick crop and without the parts the mode needs. Every painted cell
// lies inside the window and none overlaps another.

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "base/main_thread.h"
#include "engine/analysis/import_ai_part_pair.h"
#include "engine/imaging/image_memory_cache.h"
#include "screenshot/screenshot_support.h"
#include "ui/kit/painted_cell_view.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "ui/kit/widget_dump.h"
#include "ui/review/best_shot_card_delegate.h"
#include "ui/review/eye_check_thumbnail_delegate.h"
#include "ui/viewer/moment_strip_cell_delegate.h"

namespace kelvora {
namespace cell_gallery_screenshot_test {
namespace {

namespace fs = std::filesystem;
using K = ZuzazadeZidevBoxKind;
// Role under which each row carries its identifier string; add, every PaintedCellView and the crop
// repaint hookup all use it, so they agree on where a row's identifier is.
constexpr int identifierRole = Qt::UserRole + 99;

// Builds a detection from a box given in fractions of the photo, with the confidence fixed at 0.9.
ImportAIDetection det(K kind, double x, double y, double w, double h, double sharpness) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = {x, y, w, h};
    d.confidence = 0.9;
    d.sharpness = sharpness;
    d.source = "model";
    return d;
}

// A complete analysis in a burst of 6 whose technical score is the pick score minus 4, so
// analysis(93, 1, true) gives 89, rank 1 and a keeper suggestion; when top is false the suggestion
// is notSuggested.
ImportAIAnalysis analysis(double pick, std::optional<std::int64_t> rank, bool top) {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.modelVersion = "gallery";
    a.burstPickScore = pick;
    a.scores.technicalScore = pick - 4;
    a.technicalRankInBurst = rank;
    a.burstSize = 6;
    a.isTopCandidate = top;
    a.suggestion = top ? ImportAISuggestionStatus::keeperCandidate : ImportAISuggestionStatus::notSuggested;
    return a;
}

// Fixture that owns the test chart, a full-size copy of it for crops, one shared full-crop loader
// and a temporary folder with one preview JPEG. The test adds its views and crop sources to the
// fixture's lists, and the destructor tears them down before the loader they point into.
class ScreenshotCellGallery : public ::testing::Test {
protected:
    // The loader's render callback returns an empty map for photos whose name starts with "quick",
    // so their quick crop shows; for any other photo it renders the crops of the requested pair
    // from the full chart at the normalised target size.
    ScreenshotCellGallery()
        : chart_(screenshot::testChart()), full_(screenshot::imageOf(chart_)),
          shared_(std::make_unique<ImportEyeCheckFullCropLoader::Shared>(
              [this](const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& a, ImportAIPixelSize size,
                     const std::vector<ImportEyeCheckFocusKind>& kinds, int pairIndex) {
                  // Photos named "quick" have no full crop yet: their quick crop shows.
                  if (item.url.stem().string().starts_with("quick")) return ImportEyeCheckFullCropMap{};
                  return ImportEyeCheckFullCropRenderer::cropsOfPair(
                      full_, item.url, reviewPairs(*a).at(pairIndex),
                      *ImportEyeCheckFullCropRenderer::normalizedTargetSize(size), kinds);
              },
              1, 1)) {
        // The process id in the folder name keeps test runs that overlap apart.
        folder_ = fs::temp_directory_path() / fmt::format("kelvora-cell-gallery-{}", ::getpid());
        fs::create_directories(folder_);
        // One small preview on disk, standing in for a RAW thumbnail.
        preview_ = folder_ / "preview.jpg";
        chart_.scaled(900, 675, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(QString::fromStdString(preview_.string()), "JPEG", 88);
        // The preview is put in the cache at both 320 and 460 before any cell asks for it.
        for (int size : {320, 460}) ImageMemoryCache::shared().loadImage(preview_, size);
    }
    // The sources are built on *shared_, so they are cleared before shared_ is reset; a failure to
    // remove the folder is ignored.
    ~ScreenshotCellGallery() override {
        views_.clear();
        sources_.clear();
        shared_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Builds a list view that wraps cells left to right with no scroll bars, so every cell has to
    // fit inside it. Its fixed height gives each line its cell height plus 10 and then 4 more, so
    // one line of 72-point cells is 86 high.
    PaintedCellView* addView(QWidget* parent, QStandardItemModel* model, QAbstractItemDelegate* delegate,
                             QSize grid, const QString& name, int lines = 1) {
        auto* view = new PaintedCellView(identifierRole, parent);
        view->setObjectName(name);
        view->setFlow(QListView::LeftToRight);
        view->setWrapping(true);
        view->setResizeMode(QListView::Adjust);
        view->setSpacing(5);
        view->setFrameShape(QFrame::NoFrame);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setItemDelegate(delegate);
        view->setModel(model);
        view->setFixedHeight(lines * (grid.height() + 10) + 4);
        return view;
    }
    // Adds one row carrying the value under the delegate's role and the identifier under
    // identifierRole.
    static void add(QStandardItemModel* model, int role, const QVariant& value, const QString& id) {
        auto* row = new QStandardItem;
        row->setData(value, role);
        row->setData(id, identifierRole);
        model->appendRow(row);
    }

    // Url and id are the same path in the temp folder, the file name doubles as the cache revision
    // key, and only a photo with a preview points at the shared JPEG.
    ImportMediaItem item(const std::string& name, bool preview) {
        ImportMediaItem i;
        i.url = i.id = folder_ / name;
        i.cacheRevisionKey = name;
        if (preview) i.previewURL = preview_;
        return i;
    }

    QImage chart_;
    Image full_;
    fs::path folder_;
    fs::path preview_;
    std::unique_ptr<ImportEyeCheckFullCropLoader::Shared> shared_;
    std::vector<std::unique_ptr<EyeCheckCropSource>> sources_;
    std::vector<PaintedCellView*> views_;
};

TEST_F(ScreenshotCellGallery, EveryCellInEveryState) {
    QWidget window;
    window.setObjectName("dovi.import.cell-gallery");
    window.setWindowTitle("Kelvora cells");
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(6);
    // One request tracker serves every delegate on the page.
    PaintedImageRequests images;
    auto title = [&](const QString& text) {
        auto* label = new PlainLabel(text, &window);
        label->setFont(style::font(style::TextStyle::headline));
        column->addWidget(label);
    };

    // Moment strip cells, bottom then left layout.
    MomentStripCellDelegate stripDelegate(images);
    for (auto layout : {ImportBurstFilmstripLayout::bottomStrip, ImportBurstFilmstripLayout::leftStrip}) {
        auto* model = new QStandardItemModel(&window);
        // Left-layout identifiers get a "-left" suffix, so the same file name stays unique across
        // the two strips.
        auto cell = [&](const std::string& name, auto change) {
            ImportBurstFilmstripItem c;
            c.item = item(name, true);
            c.layout = layout;
            change(c);
            add(model, MomentStripCellDelegate::ItemRole, QVariant::fromValue(c),
                QString::fromStdString(name) + (layout == ImportBurstFilmstripLayout::leftStrip ? "-left" : ""));
        };
        cell("DSC_0101_selected.NEF", [](auto& c) { c.isSelected = true; c.aiAnalysis = analysis(88, 2, false); });
        cell("DSC_0102_keeper.NEF", [](auto& c) { c.item.isPicked = true; c.item.rating = 4; c.aiAnalysis = analysis(91, 1, false); });
        cell("DSC_0103_cover.NEF", [](auto& c) { c.stackRole = ImportBurstFilmstripStackRole::cover; c.aiAnalysis = analysis(77, 1, false); });
        cell("DSC_0104_top.NEF", [](auto& c) { c.aiAnalysis = analysis(93, 1, true); });
        // Only the bottom strip shows these three extra states, so it holds 8 cells and the left
        // strip holds 5.
        if (layout == ImportBurstFilmstripLayout::bottomStrip) {
            cell("DSC_0105_left_out.NEF", [](auto& c) { c.isLeftOut = true; c.aiAnalysis = analysis(0.3, 4, false); });
            cell("DSC_0106_member.NEF", [](auto& c) { c.isLeftOut = true; c.stackRole = ImportBurstFilmstripStackRole::member; });
            cell("a_very_long_file_name_from_the_second_card_0107.NEF", [](auto& c) { c.item.rating = 2; c.item.isRejected = true; });
        }
        // The preview URL is removed and the status set to failed, so this cell shows the failed
        // state.
        cell("DSC_0108_failed.NEF", [](auto& c) { c.item.previewURL.reset(); c.previewStatus = ImportRawPreviewStatus::failed; });
        title(layout == ImportBurstFilmstripLayout::bottomStrip ? "Moment strip, bottom" : "Moment strip, left");
        // The bottom strip is two lines tall and the left strip one, both from the delegate's cell
        // size for that layout.
        const QSize size = MomentStripCellDelegate::cellSize(layout);
        column->addWidget(views_.emplace_back(addView(&window, model, &stripDelegate, size,
                                                      layout == ImportBurstFilmstripLayout::bottomStrip ? "cells.strip-bottom" : "cells.strip-left",
                                                      layout == ImportBurstFilmstripLayout::bottomStrip ? 2 : 1)));
    }

    // Best Shots cards.
    BestShotCardDelegate cardDelegate(images);
    // The card width is fixed at 204, and the view's cell height comes from cardHeight at that
    // same width.
    cardDelegate.setCardWidth(204);
    {
        auto* model = new QStandardItemModel(&window);
        auto card = [&](const std::string& name, bool preview, auto change) {
            ImportBestShotThumbnailCard c;
            c.item = item(name, preview);
            change(c);
            add(model, BestShotCardDelegate::CardRole, QVariant::fromValue(c), QString::fromStdString(name));
        };
        card("DSC_0201.NEF", true, [](auto&) {});
        card("DSC_0202_top_A.NEF", true, [](auto& c) { c.aiAnalysis = analysis(93, 1, true); c.compareSlot = GalleryCompareSlot::left; });
        card("DSC_0203_B.NEF", true, [](auto& c) { c.aiAnalysis = analysis(64, 3, false); c.compareSlot = GalleryCompareSlot::right; });
        card("DSC_0204_marks.NEF", true, [](auto& c) { c.aiAnalysis = analysis(0.4, 2, false); c.item.isPicked = true; c.item.isRejected = true; c.item.rating = 5; });
        card("DSC_0205_pending.NEF", false, [](auto&) {});
        card("DSC_0206_loading.NEF", false, [](auto& c) { c.previewStatus = ImportRawPreviewStatus::loading; });
        card("DSC_0207_failed.NEF", false, [](auto& c) { c.previewStatus = ImportRawPreviewStatus::failed; c.item.rating = 1; });
        title("Best Shots cards");
        column->addWidget(views_.emplace_back(addView(&window, model, &cardDelegate,
                                                      QSize(204, static_cast<int>(BestShotCardDelegate::cardHeight(204))),
                                                      "cells.best-shots")));
    }

    // Eye-check thumbnails: a full crop, only the quick crop, and a photo
    // with only a head (no subject, no eye), in each mode.
    title("Eye check: off, subject, quick, full (each: full crop, quick crop, head only)");
    auto* modes = new QWidget(&window);
    auto* row = new QHBoxLayout(modes);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    std::vector<std::unique_ptr<EyeCheckThumbnailDelegate>> eyeDelegates;
    std::map<fs::path, EyeCheckCropSource::Row> rows;
    // One analysis with subject, head and eye boxes placed over the chart's middle, shared by the
    // full and quick photos of each mode.
    ImportAIAnalysis bird;
    bird.status = ImportAIAnalysisStatus::complete;
    bird.modelVersion = "gallery";
    // Around the chart's rings in the middle.
    bird.detections = {det(K::subject, 0.36, 0.32, 0.28, 0.36, 300), det(K::head, 0.45, 0.42, 0.1, 0.12, 280),
                       det(K::eye, 0.495, 0.49, 0.012, 0.016, 310)};
    // A copy that keeps only a single head box, with no subject and no eye.
    ImportAIAnalysis headOnly = bird;
    headOnly.detections = {det(K::head, 0.2, 0.2, 0.12, 0.14, 200)};
    const QSize eyeCell(108, 72);
    const ImportEyeCheckMode allModes[] = {ImportEyeCheckMode::off, ImportEyeCheckMode::subject,
                                           ImportEyeCheckMode::quick, ImportEyeCheckMode::full};
    // Each mode gets its own crop source, delegate and view with three photos, which makes 12
    // eye-check cells in all.
    for (auto mode : allModes) {
        const std::string modeName{toString(mode)};
        std::vector<fs::path> ids;
        for (const auto& [name, a] : {std::pair{"full-" + modeName, bird}, std::pair{"quick-" + modeName, bird},
                                      std::pair{"head-" + modeName, headOnly}}) {
            auto i = item(name + ".JPG", true);
            // All four modes write into the same map, which the sources' lookups read by
            // reference; at() throws for an id that is not in it.
            rows[i.id] = {i, a};
            ids.push_back(i.id);
        }
        auto& source = *sources_.emplace_back(std::make_unique<EyeCheckCropSource>(
            [&rows](const fs::path& id) -> std::optional<EyeCheckCropSource::Row> { return rows.at(id); }, *shared_));
        source.setMode(mode);
        // The crop size is the cell less 4 points each way, here 104 x 68 at the window's pixel
        // ratio.
        source.setCellSize(eyeCell.width() - 4, eyeCell.height() - 4, window.devicePixelRatioF());
        auto& delegate = *eyeDelegates.emplace_back(
            std::make_unique<EyeCheckThumbnailDelegate>(images, source, eyeCell, 320));
        auto* model = new QStandardItemModel(&window);
        for (const auto& id : ids)
            add(model, EyeCheckThumbnailDelegate::RowRole, QVariant::fromValue(rows[id]), QString::fromStdString(id.filename().string()));
        auto* view = addView(modes, model, &delegate, eyeCell, QString::fromStdString("cells.eye-" + modeName));
        // The width fits exactly three cells with their spacing: 3 × (108 + 10) + 6 = 360.
        view->setFixedWidth(3 * (eyeCell.width() + 10) + 6);
        EyeCheckThumbnailDelegate::connectCropRepaints(source, view, identifierRole);
        // Tells the source which ids this view is showing, keyed by the view's object name, so
        // each mode reports its own visible rows.
        view->setRowsInViewHandler([&source, view](const std::vector<QModelIndex>& shown) {
            std::vector<fs::path> onScreen;
            for (const auto& index : shown)
                onScreen.push_back(index.data(EyeCheckThumbnailDelegate::RowRole).value<EyeCheckCropSource::Row>().item.id);
            source.setVisibleRows(view->objectName(), onScreen);
        });
        views_.push_back(view);
        row->addWidget(view);
    }
    row->addStretch(1);
    column->addWidget(modes);
    column->addStretch(1);

    window.resize(1600, 1000);
    window.show();
    // Crops render on the loaders' lanes; waiting for them is not waiting for a timer.
    for (int i = 0; i < 50; ++i) {
        shared_->scheduler().interactiveQueue().waitIdle();
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    // Checks every full-crop photo in a mode other than off, when its source holds a request for
    // it: the full crop must be ready before the grab.
    for (auto& source : sources_)
        for (const auto& [id, r] : rows)
            if (source->requestID(id) && source->mode() != ImportEyeCheckMode::off &&
                id.stem().string().starts_with("full"))
                EXPECT_TRUE(source->crop(id)) << id;

    const QImage image = screenshot::showAndGrab(window, "cells", "gallery");
    ASSERT_FALSE(image.isNull());
    // The views and every painted cell in them, as the dump gives them.
    nlohmann::ordered_json controls = nlohmann::ordered_json::array();
    std::size_t cells = 0;
    for (const auto& entry : dumpWidgets(&window)) {
        if (!entry.contains("items")) continue;
        controls.push_back(entry);
        for (const auto& cell : entry["items"]) {
            controls.push_back({{"objectName", cell["identifier"]}, {"visible", true}, {"geometry", cell["rect"]}});
            ++cells;
        }
    }
    // 8 bottom-strip cells, 5 left-strip cells, 7 cards and 12 eye-check cells.
    EXPECT_EQ(cells, 8u + 5u + 7u + 12u);
    for (const auto& problem : screenshot::layoutProblems(controls, window.size())) ADD_FAILURE() << problem;
}

}  // namespace
}  // namespace cell_gallery_screenshot_test
}  // namespace kelvora
