#pragma once
// AsyncCachedImage: a widget that shows one image by URL through its own
// cached image loader, for grid cells, rail thumbnails, the session strip and
// keeper cards that are widgets. It paints the content from the image, or the
// placeholder while there is none; it may keep the shown image while the next
// one loads, or when the URL goes away; and while shown with the same URL it
// checks again 180 ms and a further 650 ms later, loading again when the
// wanted image has not landed and nothing is loading, so a failed decode is
// tried three times in all.
//
// The loader is made once, with the size and delay of the first options; the
// retries run on the window's Scheduler and stop when the URL changes or the
// widget is hidden. Main thread only.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

#include "base/keyed_task.h"
#include "ui/kit/cached_image_loader_object.h"

namespace kelvora {

class AsyncCachedImage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        int maxPixelSize = 360;
        int startDelayMilliseconds = 0;
        bool keepCurrentImageWhileLoading = false;
        bool keepCurrentImageWhenURLMissing = false;
    };
    using ContentPainter = std::function<void(QPainter&, const QRect&, const QImage&)>;
    using PlaceholderPainter = std::function<void(QPainter&, const QRect&)>;

    static constexpr std::chrono::milliseconds firstRetry{180};
    static constexpr std::chrono::milliseconds secondRetry{650};

    explicit AsyncCachedImage(Options options, CachedImageLoader::Environment environment = {},
                              QWidget* parent = nullptr);

    // A change loads the new URL at once when shown (else at the next show).
    void setURL(const std::optional<std::filesystem::path>& url);
    const std::optional<std::filesystem::path>& url() const { return url_; }
    // Later options change only the two keep flags; the loader keeps its size and delay.
    void setKeepFlags(bool whileLoading, bool whenURLMissing);

    // Default: the image scaled to fit, centred. Placeholder default: nothing.
    void setContentPainter(ContentPainter painter);
    void setPlaceholderPainter(PlaceholderPainter painter);

    const CachedImageLoaderObject& loader() const { return *loader_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool shouldKeepCurrentImage(const std::optional<std::filesystem::path>& url) const;
    void loadCurrent();
    void startRetries();
    void retryIfNeeded();

    Options options_;
    CachedImageLoaderObject* loader_;
    std::optional<std::filesystem::path> url_;
    KeyedTask retries_;
    ContentPainter content_;
    PlaceholderPainter placeholder_;
};

}  // namespace kelvora
