#pragma once
// PaintedImageRequests: images for painted views (list and grid delegates)
// by URL and size. A delegate asks while it paints: a memory-cache hit is
// answered at once; a miss starts one background decode per URL and size
// (a repeated ask joins it) and answers none. When the decode lands on the
// main thread `imageReady` names the URL and size, and `repaintRowsShowing`
// repaints only the rows of a view that show that URL.
//
// A decode that produced no image is not started again for the same URL and
// size until `forgetFailures()` (a new scan, a cleared cache); the failure
// list is capped so hostile folders cannot grow it without end. With a start
// delay (on the window's Scheduler) a missed decode begins that long after
// the first ask, and only when the views' shown-predicate says a row on
// screen still shows that URL; otherwise nothing starts and the next paint
// asks again (cards scrolled past quickly cost a timer, not a decode). Main
// thread only; decodes run on the loaders' decode pool.

#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/executor.h"

class QAbstractItemView;

namespace kelvora {

class ImageMemoryCache;
class Scheduler;

class PaintedImageRequests : public QObject {
    Q_OBJECT
public:
    // Failed requests remembered at most; the oldest half is dropped beyond it.
    static constexpr std::size_t maxRememberedFailures = 4096;

    // `cache` none: the shared memory cache; `decodePool` none: the loaders' pool.
    explicit PaintedImageRequests(ImageMemoryCache* cache = nullptr, Executor* decodePool = nullptr,
                                  QObject* parent = nullptr);
    ~PaintedImageRequests() override;

    std::optional<QImage> image(const std::filesystem::path& url, int maxPixelSize);
    bool isLoading(const std::filesystem::path& url, int maxPixelSize) const;
    // The decode of `url` at `maxPixelSize` produced no image (until `forgetFailures()`).
    bool hasFailed(const std::filesystem::path& url, int maxPixelSize) const;
    void forgetFailures();
    // The wait before a missed image's decode starts (zero: at once), timed
    // on `scheduler` (none: the window's).
    void setStartDelay(std::chrono::milliseconds delay, Scheduler* scheduler = nullptr);
    // Whether some view still shows `url` in a row on screen, asked when a
    // start delay ends (none: always).
    using ShownPredicate = std::function<bool(const std::filesystem::path& url)>;
    void setShownPredicate(ShownPredicate shown) { shown_ = std::move(shown); }
    // Whether a row of `view` on screen has `url` as its `urlRole` text.
    static bool viewShows(const QAbstractItemView& view, int urlRole, const std::filesystem::path& url);
    // Decodes started, and delayed decodes dropped because no row showed the URL any more.
    std::uint64_t startedDecodeCount() const { return started_; }
    std::uint64_t droppedDelayedCount() const { return dropped_; }

    // Connects `imageReady` and `imageFailed` to a repaint of the rows of
    // `view` whose `urlRole` data (a file path as text) is that URL and that
    // are on screen (a failed row shows its no-image state), once per turn
    // for all the images that ended in it.
    void repaintRowsShowing(QAbstractItemView* view, int urlRole);

signals:
    void imageReady(const QString& url, int maxPixelSize);
    void imageFailed(const QString& url, int maxPixelSize);

private:
    void start(const std::string& key, const std::filesystem::path& url, int maxPixelSize);
    void delayEnded(const std::string& key, const std::filesystem::path& url, int maxPixelSize);
    void finished(const std::string& key, const std::filesystem::path& url, int maxPixelSize, bool ok);

    ImageMemoryCache* cache_;
    Executor* pool_;
    std::set<std::string> loading_;
    std::set<std::string> failed_;
    std::chrono::milliseconds startDelay_{0};
    Scheduler* scheduler_ = nullptr;
    ShownPredicate shown_;
    std::uint64_t started_ = 0;
    std::uint64_t dropped_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelvora
