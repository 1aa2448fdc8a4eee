/*
 * Manages background image decodes for painted item views. image() answers from the memory cache,
 * or records the key in loading_ and either starts a decode or schedules delayEnded. start posts
 * the decode to the pool and hops back to the main thread into finished, which clears loading_,
 * records failures and emits a signal. repaintRowsShowing turns those signals into batched
 * viewport updates. loading_ and failed_, keyed by the cache key of URL and size, keep one decode
 * in flight per key and stop retries after a failure; QPointer checks drop results that arrive
 * after the object is destroyed.
 */
#include "ui/kit/painted_image_requests.h"

#include <QAbstractItemView>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <utility>

#include "base/main_thread.h"
#include "engine/imaging/cached_image_loader.h"
#include "engine/imaging/image_memory_cache.h"
#include "ui/kit/cached_image_loader_object.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {

PaintedImageRequests::PaintedImageRequests(ImageMemoryCache* cache, Executor* decodePool, QObject* parent)
    : QObject(parent),
      cache_(cache ? cache : &ImageMemoryCache::shared()),
      pool_(decodePool ? decodePool : &CachedImageLoader::defaultDecodePool()) {}

PaintedImageRequests::~PaintedImageRequests() { *alive_ = false; }

std::optional<QImage> PaintedImageRequests::image(const std::filesystem::path& url, int maxPixelSize) {
    // A hit is converted and returned without touching loading_ or failed_.
    if (auto hit = cache_->image(url, maxPixelSize)) return toQImage(*hit);
    const std::string key = ImageMemoryCache::cacheKey(url, maxPixelSize);
    // A key already in flight or known to fail returns nothing, so repeated paints of the same row
    // start no second decode.
    if (loading_.contains(key) || failed_.contains(key)) return std::nullopt;
    // The key is marked before any delay, so asks made during the delay join this request too.
    loading_.insert(key);
    if (startDelay_.count() > 0) {
        QPointer<PaintedImageRequests> self(this);
        Scheduler& scheduler = scheduler_ ? *scheduler_ : uiScheduler();
        // The timed callback posts onto the main thread before touching the object, and the
        // QPointer check there skips it if the object was destroyed during the delay.
        scheduler.scheduleAfter(startDelay_, [self, key, url, maxPixelSize] {
            postToMainThread([self, key, url, maxPixelSize] {
                if (self) self->delayEnded(key, url, maxPixelSize);
            });
        });
    } else {
        start(key, url, maxPixelSize);
    }
    return std::nullopt;
}

void PaintedImageRequests::setStartDelay(std::chrono::milliseconds delay, Scheduler* scheduler) {
    startDelay_ = delay;
    scheduler_ = scheduler;
}

void PaintedImageRequests::delayEnded(const std::string& key, const std::filesystem::path& url, int maxPixelSize) {
    // Without a predicate, every delayed request goes on to start.
    if (shown_ && !shown_(url)) {
        // Scrolled past: no decode; a later paint of the row asks again.
        loading_.erase(key);
        ++dropped_;
        return;
    }
    start(key, url, maxPixelSize);
}

bool PaintedImageRequests::viewShows(const QAbstractItemView& view, int urlRole, const std::filesystem::path& url) {
    auto* model = view.model();
    if (!model || !view.isVisible()) return false;
    // Compared with the row's urlRole text by exact string equality, with no path normalisation.
    const QString wanted = QString::fromStdString(url.native());
    const QRect visible = view.viewport()->rect();
    const QModelIndex first = view.indexAt(visible.topLeft());
    for (int row = first.isValid() ? first.row() : 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QRect rect = view.visualRect(index);
        if (!rect.intersects(visible)) {
            if (rect.top() > visible.bottom() || rect.left() > visible.right()) break;
            continue;
        }
        if (model->data(index, urlRole).toString() == wanted) return true;
    }
    return false;
}

void PaintedImageRequests::start(const std::string& key, const std::filesystem::path& url, int maxPixelSize) {
    ++started_;
    QPointer<PaintedImageRequests> self(this);
    ImageMemoryCache* cache = cache_;
    // Only the cache pointer and copies of key, URL and size go to the pool; the decode fills the
    // cache, and only a success flag comes back, the image itself being read from the cache on the
    // next paint.
    pool_->post([self, cache, key, url, maxPixelSize] {
        // The cache outlives every request object (shared, or owned by the caller's test).
        const bool ok = cache->loadImage(url, maxPixelSize).has_value();
        // Results come back through the main thread, so loading_ and failed_ are only changed
        // there.
        postToMainThread([self, key, url, maxPixelSize, ok] {
            if (self) self->finished(key, url, maxPixelSize, ok);
        });
    });
}

bool PaintedImageRequests::isLoading(const std::filesystem::path& url, int maxPixelSize) const {
    return loading_.contains(ImageMemoryCache::cacheKey(url, maxPixelSize));
}

bool PaintedImageRequests::hasFailed(const std::filesystem::path& url, int maxPixelSize) const {
    return failed_.contains(ImageMemoryCache::cacheKey(url, maxPixelSize));
}

void PaintedImageRequests::forgetFailures() { failed_.clear(); }

void PaintedImageRequests::finished(const std::string& key, const std::filesystem::path& url, int maxPixelSize,
                                    bool ok) {
    loading_.erase(key);
    if (!ok) {
        // At the cap the whole failure set is cleared before the new key is added, so earlier
        // failures may be decoded once more.
        if (failed_.size() >= maxRememberedFailures) failed_.clear();
        failed_.insert(key);
        emit imageFailed(QString::fromStdString(url.string()), maxPixelSize);
        return;
    }
    emit imageReady(QString::fromStdString(url.string()), maxPixelSize);
}

void PaintedImageRequests::repaintRowsShowing(QAbstractItemView* view, int urlRole) {
    QPointer<QAbstractItemView> guarded(view);
    // While a screen fills, many decodes end in one turn: their URLs are
    // gathered and the rows on screen are walked once, on the next turn.
    auto pending = std::make_shared<QSet<QString>>();
    auto repaint = [guarded, urlRole, pending] {
        // exchange empties the shared set before the walk, so URLs noted after this point start a
        // new batch with a new timer.
        const QSet<QString> urls = std::exchange(*pending, {});
        if (!guarded || !guarded->model()) return;
        auto* model = guarded->model();
        const QRect visible = guarded->viewport()->rect();
        // Only the rows on screen can show the image; the rest paint it when they scroll in.
        const QModelIndex first = guarded->indexAt(visible.topLeft());
        const int start = first.isValid() ? first.row() : 0;
        for (int row = start; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QRect rect = guarded->visualRect(index);
            if (!rect.intersects(visible)) {
                // Rows are laid out in order: past the bottom (lists, grids) or
                // the right edge (rails) nothing later is on screen.
                if (rect.top() > visible.bottom() || rect.left() > visible.right()) break;
                continue;
            }
            // Only the cell's rect is invalidated, not the whole viewport.
            if (urls.contains(model->data(index, urlRole).toString())) guarded->viewport()->update(rect);
        }
    };
    auto note = [guarded, pending, repaint](const QString& url, int) {
        if (!guarded) return;
        // Only the first URL of a batch schedules the zero-delay timer; later ones in the same
        // turn join the pending set. For example, three decodes ending in one turn give one timer
        // and one walk.
        const bool first = pending->isEmpty();
        pending->insert(url);
        // The view is the timer's context, so the call is dropped if the view is destroyed first.
        if (first) QTimer::singleShot(0, guarded.data(), repaint);
    };
    // The view is the context of both connections, so they end when the view is destroyed; each
    // call to this method adds another pair.
    connect(this, &PaintedImageRequests::imageReady, view, note);
    connect(this, &PaintedImageRequests::imageFailed, view, note);
}

}  // namespace kelvora
