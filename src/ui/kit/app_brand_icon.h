#pragma once
// The product's brand marks: the application icon artwork, the eye mark and
// the logo mark, PNG files in the resources' "branding" folder. Each is read
// once per process, on first use, and kept (a missing or unreadable file is
// remembered as missing); an icon without its image draws the "app.fill"
// symbol instead. The icon fits the image into a square of its size, aspect
// ratio kept, centred, and is hidden from assistive technologies.

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include <QImage>
#include <QWidget>

class QPainter;

namespace kelvora {

class AppBrandImages;

class AppBrandIcon final : public QWidget {
    Q_OBJECT

public:
    enum class Asset { dockArtwork, tarselEye, logoMark };

    // The file name without ".png": "kelvora-app-icon-v1", "kelvora-eye-mark-v1", "kelvora-logo-mark-v1".
    static const char* resourceName(Asset asset);

    // A square of `size` by `size` points showing `asset` from the shared images.
    AppBrandIcon(Asset asset, int size, QWidget* parent = nullptr);
    AppBrandIcon(Asset asset, int size, AppBrandImages& images, QWidget* parent = nullptr);

    Asset asset() const { return asset_; }
    int iconSize() const { return size_; }

    // Draws `asset` fitted into `square` (the same drawing as the widget), for
    // painted views such as the splash.
    static void paint(QPainter& painter, const QRectF& square, Asset asset, AppBrandImages& images,
                      const QColor& symbolColor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Asset asset_;
    int size_;
    AppBrandImages& images_;
};

// The loaded brand images of one branding folder. Thread-safe; each image is
// read at most once.
class AppBrandImages {
public:
    // The process-wide images, from the folder given to
    // `setSharedDirectory` (the application shell passes the resources'
    // "branding" folder at start-up); none when it was never given.
    static AppBrandImages& shared();
    // Sets the folder of the process-wide images. Main thread, before the
    // first call of `shared()`; later calls change nothing.
    static void setSharedDirectory(std::filesystem::path brandingDirectory);

    // Images from `brandingDirectory`; none when it is absent.
    explicit AppBrandImages(std::optional<std::filesystem::path> brandingDirectory);

    // The image of `asset`, read on first request; a null image when the
    // file is missing or unreadable.
    const QImage& image(AppBrandIcon::Asset asset);
    // How many files were read (for tests).
    int loadCount() const { return loads_.load(); }

private:
    std::optional<std::filesystem::path> directory_;
    std::array<std::once_flag, 3> once_;
    std::array<QImage, 3> images_;
    std::atomic<int> loads_{0};
};

}  // namespace kelvora
