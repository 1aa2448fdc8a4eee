/*
 * Follows one eye-check full crop from render to repaint in a painted list. Five rows sharing one
 * single-eye analysis sit in a standard model; the view reports its on-screen rows to a crop
 * source, which keeps loaders for them, and the delegate's repaint hook turns a published crop
 * into a view update. A promise holds every render until the first frames are painted, so the
 * recorder sees only repaints caused by the publication, and each recorded region must be exactly
 * row 2's rect.
 */
#include "ui/review/eye_check_thumbnail_delegate.h"

#include <QApplication>
#include <QPaintEvent>
#include <QStandardItemModel>

#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "base/executor.h"
#include "engine/analysis/import_ai_part_pair.h"
#include "engine/imaging/image_memory_cache.h"
#include "ui/kit/painted_cell_view.h"
#include "ui/kit/painted_image_requests.h"

namespace kelvora {
namespace eye_check_thumbnail_delegate_test {
namespace {

using K = ZuzazadeZidevBoxKind;

// Every row shares this analysis, so the rows differ only by their item; the render callback picks
// its pair from the pairs that `reviewPairs` builds out of it.
ImportAIAnalysis bird() {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.modelVersion = "zz-2";
    ImportAIDetection eye;
    eye.kind = K::eye;
    eye.box = {0.49, 0.39, 0.02, 0.02};
    eye.confidence = 0.9;
    eye.source = "model";
    a.detections = {eye};
    return a;
}

// Records the regions the viewport is asked to paint.
class PaintRecorder : public QObject {
public:
    // Installs itself on the viewport, so it sees every paint event that the viewport receives
    // from then on.
    explicit PaintRecorder(QWidget* viewport) { viewport->installEventFilter(this); }
    std::vector<QRegion> regions;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
        // Returning false lets each paint proceed normally; the filter only observes.
        return false;
    }
};

// A full crop published for one row repaints that row only: the source's
// announcement reaches the painted list through the delegate's repaint hook.
TEST(EyeCheckThumbnailCellDelegateTest, APublishedCropRepaintsOnlyItsRow) {
    Image bitmap = *Image::allocate(1000, 800, Image::Format::rgba8);
    // The fill covers stride times 800 rows, including any padding at the end of each row.
    std::memset(bitmap.mutableData(), 120, bitmap.stride() * 800);
    // Renders wait until the list has painted its first frame.
    std::promise<void> opener;
    // Shared so that every copy captured by the render callback waits on the same promise.
    std::shared_future<void> gate = opener.get_future().share();
    ImportEyeCheckFullCropLoader::Shared shared(
        [&bitmap, gate](const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis, ImportAIPixelSize size,
                  const std::vector<ImportEyeCheckFocusKind>& kinds, int pairIndex) {
            // Blocks the render thread until `opener.set_value`, keeping crops out of the first
            // frames.
            gate.wait();
            // Only P2 gets crops; the other rows get an empty map, so only row 2 should be
            // announced.
            if (item.url.stem() != "P2") return ImportEyeCheckFullCropMap{};
            return ImportEyeCheckFullCropRenderer::cropsOfPair(bitmap, "/decoded.jpg", reviewPairs(*analysis).at(pairIndex),
                                                               *ImportEyeCheckFullCropRenderer::normalizedTargetSize(size),
                                                               kinds);
        },
        1, 1);
    // The source's lookup uses `at`, which throws for an id absent from this map.
    std::map<std::filesystem::path, EyeCheckCropSource::Row> rows;
    QStandardItemModel model;
    for (int i = 0; i < 5; ++i) {
        ImportMediaItem item;
        item.url = item.id = "/photos/P" + std::to_string(i) + ".JPG";
        item.cacheRevisionKey = item.url.string();
        rows[item.id] = {item, bird()};
        auto* row = new QStandardItem;
        // Each row carries both the row data and its id string; the view finds rows by
        // PhotoIDRole.
        row->setData(QVariant::fromValue(rows[item.id]), EyeCheckThumbnailDelegate::RowRole);
        row->setData(QString::fromStdString(item.id.string()), EyeCheckThumbnailDelegate::PhotoIDRole);
        model.appendRow(row);
    }
    EyeCheckCropSource source([&rows](const std::filesystem::path& id) -> std::optional<EyeCheckCropSource::Row> {
        return rows.at(id);
    }, shared);
    source.setMode(ImportEyeCheckMode::full);
    source.setCellSize(116, 76, 1);

    ManualExecutor pool;
    ImageMemoryCache cache(ImageMemoryCache::Dependencies{.physicalMemoryBytes = 8 * ImageMemoryCache::gigabyte});
    PaintedImageRequests images(&cache, &pool);
    EyeCheckThumbnailDelegate delegate(images, source, QSize(120, 80), 320);
    PaintedCellView view(EyeCheckThumbnailDelegate::PhotoIDRole);
    view.setItemDelegate(&delegate);
    view.setModel(&model);
    // Each time the view reports its on-screen rows, their ids go to the source under the key
    // "list", and the source then keeps one loader per visible row.
    view.setRowsInViewHandler([&](const std::vector<QModelIndex>& shown) {
        std::vector<std::filesystem::path> ids;
        for (const auto& index : shown) ids.emplace_back(index.data(EyeCheckThumbnailDelegate::PhotoIDRole).toString().toStdString());
        source.setVisibleRows("list", ids);
    });
    EyeCheckThumbnailDelegate::connectCropRepaints(source, &view, EyeCheckThumbnailDelegate::PhotoIDRole);
    view.resize(140, 300);  // rows 0 to 3 on screen
    view.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    // Four loaders for the four visible rows; P4, below the fold, has none.
    EXPECT_EQ(source.liveLoaderCount(), 4u);

    // Attached only now, so the paints of the first frames are not recorded.
    PaintRecorder recorder(view.viewport());
    opener.set_value();
    // Waits until the released renders finish, so the publication's repaint request is queued
    // before the event loop below drains it.
    shared.scheduler().interactiveQueue().waitIdle();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    ASSERT_TRUE(source.crop("/photos/P2.JPG"));
    ASSERT_FALSE(recorder.regions.empty());
    const QRect row2 = view.visualRect(model.index(2, 0));
    // Every region must equal row 2's rect: neither a whole-viewport update nor another row may be
    // painted.
    for (const auto& region : recorder.regions) EXPECT_EQ(region.boundingRect(), row2);
}

}  // namespace
}  // namespace eye_check_thumbnail_delegate_test
}  // namespace kelvora
