/*
 * Draws the application's brand artwork in a fixed square widget, or for any painter through the
 * static paint. Images come from an AppBrandImages, either the process-wide shared one or one
 * passed in. It loads each asset's PNG from its branding directory on first request and keeps the
 * result. When no image is available, a tinted "app.fill" symbol is drawn instead. An
 * accessibility factory, installed with the first icon, keeps every icon out of assistive
 * technologies.
 */
#include "ui/kit/app_brand_icon.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include "ui/kit/icons.h"

namespace kelvora {
namespace {

// The enum value is the slot in the per-asset once_ and images_ arrays.
std::size_t indexOf(AppBrandIcon::Asset asset) { return static_cast<std::size_t>(asset); }

// The icon exists for sighted users only: assistive technologies skip it.
class HiddenAccessibleWidget final : public QAccessibleWidget {
public:
    explicit HiddenAccessibleWidget(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* hiddenIconFactory(const QString& className, QObject* object) {
    // The factory is asked with the class name from the meta-object. Returning null for any other
    // class leaves those objects to the other factories and Qt's defaults.
    if (className == QLatin1String("kelvora::AppBrandIcon") && object && object->isWidgetType())
        return new HiddenAccessibleWidget(static_cast<QWidget*>(object));
    return nullptr;
}

void installAccessibleFactoryOnce() {
    // The static local's initializer runs only once, so constructing many icons installs the
    // factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(hiddenIconFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

const char* AppBrandIcon::resourceName(Asset asset) {
    switch (asset) {
        case Asset::dockArtwork: return "kelvora-app-icon-v1";
        case Asset::tarselEye: return "kelvora-eye-mark-v1";
        case Asset::logoMark: return "kelvora-logo-mark-v1";
    }
    return "";
}

AppBrandIcon::AppBrandIcon(Asset asset, int size, QWidget* parent)
    : AppBrandIcon(asset, size, AppBrandImages::shared(), parent) {}

AppBrandIcon::AppBrandIcon(Asset asset, int size, AppBrandImages& images, QWidget* parent)
    : QWidget(parent), asset_(asset), size_(size), images_(images) {
    installAccessibleFactoryOnce();
    setFixedSize(size, size);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void AppBrandIcon::paint(QPainter& painter, const QRectF& square, Asset asset, AppBrandImages& images,
                         const QColor& symbolColor) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A failed or skipped load leaves a null image, which sends drawing to the symbol branch.
    const QImage& image = images.image(asset);
    if (!image.isNull() && image.width() > 0 && image.height() > 0) {
        // Scaled to fit: aspect ratio kept, centred in the square.
        const QSizeF fitted = QSizeF(image.size()).scaled(square.size(), Qt::KeepAspectRatio);
        const QRectF target(square.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.drawImage(target, image);
    } else {
        // The "app.fill" symbol in its primary (hierarchical) colour.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const int side = static_cast<int>(std::lround(square.width()));
        painter.drawPixmap(square.toRect(), iconPixmap(QStringLiteral("app.fill"), side, ratio, symbolColor));
    }
    painter.restore();
}

void AppBrandIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Centres the largest square the widget allows. For example, a 40 x 30 widget gives side 30
    // with the square at (5, 0).
    const qreal side = std::min(width(), height());
    const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    paint(painter, square, asset_, images_, palette().color(QPalette::WindowText));
}

namespace {
std::optional<std::filesystem::path>& sharedDirectory() {
    static std::optional<std::filesystem::path> directory;
    return directory;
}
}  // namespace

void AppBrandImages::setSharedDirectory(std::filesystem::path brandingDirectory) {
    // Only the first call takes effect. The shared instance reads this directory when shared() is
    // first called, so later calls do not change it.
    if (!sharedDirectory()) sharedDirectory() = std::move(brandingDirectory);
}

AppBrandImages& AppBrandImages::shared() {
    // Created once on the heap and never destroyed.
    static auto* images = new AppBrandImages(sharedDirectory());
    return *images;
}

AppBrandImages::AppBrandImages(std::optional<std::filesystem::path> brandingDirectory)
    : directory_(std::move(brandingDirectory)) {}

const QImage& AppBrandImages::image(AppBrandIcon::Asset asset) {
    const std::size_t i = indexOf(asset);
    // Each asset gets a single load attempt per instance, even if it fails. loads_ counts those
    // attempts; with no directory nothing is loaded or counted.
    std::call_once(once_[i], [&] {
        if (!directory_) return;
        ++loads_;
        const auto file = *directory_ / (std::string(AppBrandIcon::resourceName(asset)) + ".png");
        QImage loaded;
        if (loaded.load(QString::fromStdString(file.string()), "PNG")) images_[i] = std::move(loaded);
    });
    return images_[i];
}

}  // namespace kelvora
