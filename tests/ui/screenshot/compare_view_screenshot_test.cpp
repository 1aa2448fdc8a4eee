// The compare view on a real X server: two photos at fit, then three after
// one Focus press (every analysed pane on its subject, the unanalysed one
// fitted). 1280 x 800 and 1600 x 1000; the badges lie inside their panes,
// nothing is clipped and only the active pane has the accent border.
#include <gtest/gtest.h>

#include <cstring>

#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "engine/analysis/import_ai_part_pair.h"
#include "engine/imaging/image_memory_cache.h"
#include "screenshot/screenshot_support.h"
#include "ui/kit/photo_viewport.h"
#include "ui/kit/widget_dump.h"
#include "ui/panes/cached_photo_viewport.h"
#include "ui/viewport/import_compare_view.h"
#include "workspace/compare/compare_session.h"
#include "workspace/eye_check_crop_source.h"
#include "workspace/fake_scanner_view.h"

namespace kelvora {
namespace compare_view_screenshot_test {
namespace {

using Path = std::filesystem::path;
using K = ZuzazadeZidevBoxKind;

// Every detection box is divided by this 3000 x 2000 size to make it fractional. A decoder request
// of 3000 or more returns the full image rather than a scaled one.
constexpr int photoWidth = 3000;
constexpr int photoHeight = 2000;

// A bird on a branch against a soft sky, its body `shift` pixels from the
// middle: body, head with feather lines, eye and beak.
QImage birdPhoto(double shift) {
    // Drawing order matters: sky, then the fixed branch, then body, head, feather lines, beak and
    // eye, each painted over the last. Only body and head move with `shift`, so shift -300 puts
    // the body centre at x 1200 while the branch stays put.
    QImage photo(photoWidth, photoHeight, QImage::Format_RGB32);
    QPainter p(&photo);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, photoHeight);
    sky.setColorAt(0, QColor(86, 132, 170));
    sky.setColorAt(1, QColor(176, 190, 160));
    p.fillRect(photo.rect(), sky);
    p.setPen(QPen(QColor(74, 56, 38), 56, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(150, 1520), QPointF(2850, 1400));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(118, 84, 50));
    p.drawEllipse(QPointF(1500 + shift, 1100), 420, 300);
    const QPointF head(1830 + shift, 700);
    p.setBrush(QColor(100, 70, 42));
    p.drawEllipse(head, 190, 170);
    p.setPen(QPen(QColor(58, 40, 24), 3));
    // i runs from -160 to 160 in steps of 16, giving 21 lines. Each line's lower end is scaled by
    // 0.8, so the lines fan inwards towards the bottom of the head.
    for (int i = -160; i <= 160; i += 16) p.drawLine(head + QPointF(i, -140), head + QPointF(i * 0.8, 140));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(236, 180, 40));
    p.drawPolygon(QPolygonF({head + QPointF(170, -20), head + QPointF(300, 10), head + QPointF(170, 40)}));
    p.setBrush(QColor(12, 10, 8));
    p.drawEllipse(head + QPointF(70, -30), 24, 24);
    return photo;
}

// Converts a pixel rectangle into fractions of the photo. For example, the shift-0 subject
// rectangle (1000, 480, 1150, 960) becomes about (0.333, 0.24, 0.383, 0.48).
ImportAIDetection det(K kind, QRectF px, double confidence, double sharpness) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = {px.x() / photoWidth, px.y() / photoHeight, px.width() / photoWidth, px.height() / photoHeight};
    d.confidence = confidence;
    d.sharpness = sharpness;
    d.source = "model";
    return d;
}

// Scores fall with rank: rank 1 gives burstRelativeScore 85 and technicalScore 82, while rank 3
// gives 65 and 70. The head point repeats birdPhoto's formula for the same shift, so the subject,
// head and eye boxes land on the drawn bird. The eye box is 60 x 60, centred on the eye disc of
// radius 24.
std::shared_ptr<const ImportAIAnalysis> analysisOf(double shift, ImportAISuggestionStatus suggestion, int rank) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = ImportAIAnalysisStatus::complete;
    a->modelVersion = "screens";
    a->suggestion = suggestion;
    a->technicalRankInBurst = rank;
    a->burstSize = 6;
    a->burstRelativeScore = 95 - 10 * rank;
    a->scores.technicalScore = 88 - 6 * rank;
    const QPointF head(1830 + shift, 700);
    a->detections = {det(K::subject, QRectF(1000 + shift, 480, 1150, 960), 0.96, 380),
                     det(K::head, QRectF(head - QPointF(200, 180), QSizeF(400, 360)), 0.91, 520),
                     det(K::eye, QRectF(head + QPointF(70, -30) - QPointF(30, 30), QSizeF(60, 60)), 0.88, 810)};
    return a;
}

struct Size {
    int width, height;
    const char* suffix;
};
constexpr Size sizes[] = {{1280, 800, "1280"}, {1600, 1000, "1600"}};

TEST(ScreenshotCompareView, TwoAndThreePanes) {
    // Shifts 0, -300 and 250 give each pane a visibly different bird position; index i belongs to
    // item a, b or c through `which`.
    const QImage photos[] = {birdPhoto(0), birdPhoto(-300), birdPhoto(250)};
    const Image fulls[] = {screenshot::imageOf(photos[0]), screenshot::imageOf(photos[1]), screenshot::imageOf(photos[2])};
    // Maps an item path to its photo index by file stem: "b" gives 1, "c" gives 2, and anything
    // else gives 0.
    const auto which = [](const Path& url) { return url.stem() == "b" ? 1 : url.stem() == "c" ? 2 : 0; };
    // Every image reaches the cache through the thumbnail decoder, because the whole-file decoder
    // always returns nothing. Smaller requests are scaled to fit a size x size box with the aspect
    // ratio kept, so a request of 512 yields 512 x 341.
    ImageMemoryCache cache(ImageMemoryCache::Dependencies{
        .thumbnailDecoder = [&](const Path& url, int size) -> std::optional<Image> {
            const QImage& photo = photos[which(url)];
            if (size >= photoWidth) return fulls[which(url)];
            return screenshot::imageOf(photo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        },
        .wholeFileDecoder = [](const Path&) { return std::optional<Image>{}; }});
    // Renders eye-check crops for the requested pair from the item's full image. The analysis is
    // dereferenced, so this loader expects to be called only for analysed items.
    ImportEyeCheckFullCropLoader::Shared shared(
        [&](const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis, ImportAIPixelSize size,
            const std::vector<ImportEyeCheckFocusKind>& kinds, int pairIndex) {
            return ImportEyeCheckFullCropRenderer::cropsOfPair(
                fulls[which(item.url)], item.url, reviewPairs(*analysis).at(pairIndex),
                *ImportEyeCheckFullCropRenderer::normalizedTargetSize(size), kinds);
        },
        1, 1);

    testing::FakeScannerView scanner;
    std::vector<ImportMediaItem> items;
    // Item url and id are the same path under /shoot, and each item gets its own cache revision
    // key.
    for (const char* name : {"a", "b", "c"}) {
        ImportMediaItem item;
        item.url = item.id = Path("/shoot") / (std::string(name) + ".jpg");
        item.cacheRevisionKey = std::string("rev-") + name;
        items.push_back(item);
    }
    // The differing rating and pick state give the badges different content to lay out.
    items[0].rating = 4;
    items[0].isPicked = true;
    items[1].rating = 2;
    scanner.setItems(items);
    // Only a and b are analysed; c has no analysis, which is why its pane stays fitted after
    // Focus.
    scanner.setAIAnalysis(items[0].id, analysisOf(0, ImportAISuggestionStatus::strongCandidate, 1));
    scanner.setAIAnalysis(items[1].id, analysisOf(-300, ImportAISuggestionStatus::lowConfidence, 3));

    // This runs four cases, two window sizes times two pane counts, named for example
    // "three-panes-1600".
    for (const Size& size : sizes) {
        for (const std::size_t count : {std::size_t{2}, std::size_t{3}}) {
            const QString name = QStringLiteral("%1-panes-%2")
                                     .arg(count == 2 ? QStringLiteral("two") : QStringLiteral("three"))
                                     .arg(QString::fromLatin1(size.suffix));
            SCOPED_TRACE(name.toStdString());
            CompareInputs inputs;
            // Selects the first `count` items; the cast to long keeps the iterator arithmetic
            // signed.
            inputs.selection.items.assign(items.begin(), items.begin() + static_cast<long>(count));
            auto session = CompareSession::create(scanner, inputs);
            ASSERT_TRUE(session);
            // The lambda captures `session` by reference, so each row is built from this
            // iteration's session: the item as the session currently holds it, plus its analysis.
            EyeCheckCropSource crops(
                [&](const Path& id) -> std::optional<EyeCheckCropSource::Row> {
                    const ImportMediaItem item = session->current(ImportMediaItem{.id = id});
                    return EyeCheckCropSource::Row{item, session->analysis(item)};
                },
                shared);
            // A fresh window each iteration, with zero margins so the view fills the whole grabbed
            // area.
            QWidget window;
            window.setWindowTitle(QStringLiteral("Kelvora compare"));
            window.resize(size.width, size.height);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            CachedPaneImages::Environment env;
            env.loaders.cache = &cache;
            auto* view = new ImportCompareView(env, &crops, &window);
            layout->addWidget(view);
            view->setSession(session.get());
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            // The wait passes only once every shown pane's viewport has an image.
            ASSERT_TRUE(screenshot::waitUntil([&] {
                for (std::size_t i = 0; i < count; ++i)
                    if (!view->pane(i)->viewport().hasImage()) return false;
                return true;
            }));
            if (count == 3) {
                // One Focus press: A and B on their subjects, C (not analysed) fitted.
                session->focusComparePanes();
                // Waits until no pane has a pending command and pane 0's full-resolution image has
                // arrived, so the focus zoom is drawn from the full image.
                ASSERT_TRUE(screenshot::waitUntil([&] {
                    return !session->command(0) && !session->command(1) && !session->command(2) &&
                           view->pane(0)->images().currentFullImage().has_value();
                }));
                // Pane 0 is analysed, so Focus moves it off fit; pane 2 has no analysis, so it
                // stays at fit.
                EXPECT_NE(session->transform(0).preset, PhotoZoomPreset::fit);
                EXPECT_EQ(session->transform(2).preset, PhotoZoomPreset::fit);
            }
            QTest::qWait(300);  // the crops and the zoom animation settle

            const QImage shot = screenshot::showAndGrab(window, QStringLiteral("compare"), name);
            ASSERT_FALSE(shot.isNull());
            // Each layout problem is reported as its own failure, so one run lists all of them.
            const auto problems = screenshot::layoutProblems(dumpWidgets(&window), window.size());
            for (const auto& problem : problems) ADD_FAILURE() << problem;
            int active = 0;
            for (std::size_t i = 0; i < count; ++i) {
                QWidget* pane = view->pane(i);
                QWidget* badge = view->badge(i);
                // The badge geometry is in pane coordinates, so it is checked against the pane's
                // own rectangle starting at the origin.
                EXPECT_TRUE(QRect(QPoint(0, 0), pane->size()).contains(badge->geometry())) << i;
                // At the card's usual width unless the focus pills need more; never clipped.
                EXPECT_LE(badge->width(), 260);
                // Only children whose object name carries the focus-pill prefix are checked; a
                // pill narrower than its size hint would be clipped.
                for (QWidget* pill : badge->findChildren<QWidget*>()) {
                    if (pill->objectName().startsWith(QStringLiteral("dovi.import.compare.focus-pill.")))
                        EXPECT_GE(pill->width(), pill->sizeHint().width()) << pill->objectName().toStdString();
                }
                // Counts panes whose viewport reports itself active; exactly one may carry the
                // accent border.
                active += view->pane(i)->viewport().isActive() ? 1 : 0;
            }
            EXPECT_EQ(active, 1);
            // Clears the view's session before this iteration's window, crop source and session go
            // out of scope.
            view->setSession(nullptr);
        }
    }
}

}  // namespace
}  // namespace compare_view_screenshot_test
}  // namespace kelvora
