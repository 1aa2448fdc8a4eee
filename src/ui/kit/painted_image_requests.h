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
// delay a missed decode begins that long after the first ask (cards scrolled
// past quickly cost a timer, not a decode). Main thread only; decodes run on
// the loaders' decode pool.

#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/executor.h"

class QAbstractItemView;

namespace kelvora {

class ImageMemoryCache;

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
    void forgetFailures();
    // The wait before a missed image's decode starts (zero: at once).
    void setStartDelay(std::chrono::milliseconds delay) { startDelay_ = delay; }

    // Connects `imageReady` to a repaint of the rows of `view` whose
    // `urlRole` data (a file path as text) is the ready URL and that are on screen.
    void repaintRowsShowing(QAbstractItemView* view, int urlRole);

signals:
    void imageReady(const QString& url, int maxPixelSize);

private:
    void start(const std::string& key, const std::filesystem::path& url, int maxPixelSize);
    void finished(const std::string& key, const std::filesystem::path& url, int maxPixelSize, bool ok);

    ImageMemoryCache* cache_;
    Executor* pool_;
    std::set<std::string> loading_;
    std::set<std::string> failed_;
    std::chrono::milliseconds startDelay_{0};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelvora
