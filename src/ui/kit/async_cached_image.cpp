/*
 * Drives the widget's image through its loader: a URL change while shown, or a show, starts a load
 * and schedules two later checks, and a hide cancels those checks. Each loader image change
 * repaints the widget. Painting uses the content painter when the loader holds an image, and the
 * placeholder painter otherwise. Whether to keep the shown image depends on the keep flag that
 * matches whether a URL is set, and applies only when an image is already there.
 */
#include "ui/kit/async_cached_image.h"

#include <QPainter>

#include "ui/kit/ui_scheduler.h"

namespace kelvora {

namespace {
// Default content painter: scales to fit the bounds with the aspect ratio kept, then centres. For
// example, a 400 x 200 image in a 100 x 100 rect at the origin becomes 100 x 50 with its top at y
// 25. A null image or empty bounds draws nothing.
void paintFitted(QPainter& painter, const QRect& bounds, const QImage& image) {
    if (image.isNull() || bounds.isEmpty()) return;
    const QSize fitted = image.size().scaled(bounds.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), fitted);
    target.moveCenter(bounds.center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}
}  // namespace

AsyncCachedImage::AsyncCachedImage(Options options, CachedImageLoader::Environment environment, QWidget* parent)
    : QWidget(parent),
      options_(options),
      loader_(new CachedImageLoaderObject(options.maxPixelSize, options.startDelayMilliseconds, environment, this)),
      retries_(uiScheduler()),
      content_(paintFitted) {
    // Only image changes repaint; the loader's URL, loading and failure signals are not connected
    // here.
    connect(loader_, &CachedImageLoaderObject::imageChanged, this, qOverload<>(&QWidget::update));
}

void AsyncCachedImage::setURL(const std::optional<std::filesystem::path>& url) {
    if (url == url_) return;
    url_ = url;
    // A hidden widget only stores the URL; showEvent loads it and starts the checks later.
    if (!isVisible()) return;
    loadCurrent();
    startRetries();
}

void AsyncCachedImage::setKeepFlags(bool whileLoading, bool whenURLMissing) {
    options_.keepCurrentImageWhileLoading = whileLoading;
    options_.keepCurrentImageWhenURLMissing = whenURLMissing;
}

void AsyncCachedImage::setContentPainter(ContentPainter painter) {
    // An empty painter falls back to paintFitted, so paintEvent always has a content painter to
    // call.
    content_ = painter ? std::move(painter) : ContentPainter(paintFitted);
    update();
}

void AsyncCachedImage::setPlaceholderPainter(PlaceholderPainter painter) {
    placeholder_ = std::move(painter);
    update();
}

bool AsyncCachedImage::shouldKeepCurrentImage(const std::optional<std::filesystem::path>& url) const {
    // A set URL reads the while-loading flag and a missing URL reads the when-missing flag; with
    // no image in the loader there is nothing to keep.
    const bool keep = url ? options_.keepCurrentImageWhileLoading : options_.keepCurrentImageWhenURLMissing;
    return keep && loader_->hasImage();
}

void AsyncCachedImage::loadCurrent() { loader_->load(url_, shouldKeepCurrentImage(url_)); }

void AsyncCachedImage::startRetries() {
    // Keyed by the URL: the same URL keeps its running checks.
    std::string key = url_ ? "url:" + url_->string() : std::string("none");
    if (!url_) {
        // With no URL there is nothing to retry, so the key is started with an empty list of
        // checks.
        retries_.start(std::move(key), {});
        return;
    }
    retries_.start(std::move(key), {{firstRetry, [this] { retryIfNeeded(); }},
                                    {secondRetry, [this] { retryIfNeeded(); }}});
}

void AsyncCachedImage::retryIfNeeded() {
    if (!url_) return;
    // Reloads only when the wanted URL has not landed and no load is in flight, so a running load
    // is never restarted.
    if (loader_->loadedURL() != url_ && !loader_->isLoading()) loadCurrent();
}

void AsyncCachedImage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadCurrent();
    startRetries();
}

void AsyncCachedImage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only the scheduled checks stop; the loader is not told to cancel a load it already started.
    retries_.cancel();
}

void AsyncCachedImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (loader_->hasImage()) {
        if (content_) content_(painter, rect(), loader_->image());
    } else if (placeholder_) {
        placeholder_(painter, rect());
    }
}

}  // namespace kelvora
