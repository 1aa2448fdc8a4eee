/*
 * Draws named symbols from SVG files in the resources as tinted pixmaps and wraps them as QIcons.
 * A symbol name maps through the icon table to a file, each file is parsed once into a kept
 * QSvgRenderer, and render draws it into a square premultiplied image that tint recolours in one
 * colour. iconPixmap caches the finished pixmaps by name, size, ratio and colour. SymbolIconEngine
 * asks it at every paint for a pixmap in the palette colour for the icon's mode. An unknown name
 * draws a crossed box and logs a warning once per name.
 */
#include "ui/kit/icons.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSet>
#include <QSvgRenderer>

#include <map>
#include <memory>

#include "ui/kit/icon_table.h"
#include "ui/kit/style.h"

namespace kelvora {

Q_LOGGING_CATEGORY(iconsCategory, "kelvora.ui.icons", QtWarningMsg)

namespace {

const std::map<QString, QString>& table() {
    // Built on the first call. A symbol listed twice keeps its first file, because emplace does
    // not overwrite.
    static const std::map<QString, QString> entries = [] {
        std::map<QString, QString> m;
        for (const auto& entry : iconTable) m.emplace(QString::fromLatin1(entry.symbol), QString::fromLatin1(entry.file));
        return m;
    }();
    return entries;
}

// One parsed renderer per file, kept for the whole run.
QSvgRenderer* renderer(const QString& file) {
    // A file that fails to parse is kept as well; render then finds isValid false and draws the
    // placeholder.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto found = renderers.find(file);
    if (found != renderers.end()) return found->get();
    auto r = std::make_shared<QSvgRenderer>(QStringLiteral(":/kelvora/resources/icons/") + file);
    renderers.insert(file, r);
    return r.get();
}

void warnUnknown(const QString& symbolName) {
    static QSet<QString> warned;
    // Each unknown name is logged only once per run, however often it is drawn.
    if (warned.contains(symbolName)) return;
    warned.insert(symbolName);
    qCWarning(iconsCategory).noquote() << "no icon for the symbol" << symbolName << "; drawing a placeholder";
}

void paintPlaceholder(QPainter& painter, const QRectF& box, const QColor& colour) {
    QPen pen(colour);
    // The line width is a twelfth of the box side but never under one pixel, so a 24-pixel box
    // gets a 2-pixel line.
    pen.setWidthF(std::max(1.0, box.width() / 12.0));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF inner = box.adjusted(box.width() * 0.15, box.height() * 0.15, -box.width() * 0.15, -box.height() * 0.15);
    painter.drawRect(inner);
    painter.drawLine(inner.topLeft(), inner.bottomRight());
    painter.drawLine(inner.topRight(), inner.bottomLeft());
}

// The drawings use black for ink and white for cut-outs: ink coverage is the
// alpha less the (premultiplied) brightness; every pixel becomes the colour
// at that coverage.
void tint(QImage& image, const QColor& colour) {
    const QRgb c = colour.rgba();
    const int cr = qRed(c), cg = qGreen(c), cb = qBlue(c), ca = qAlpha(c);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // Coverage is alpha minus mean brightness: opaque black gives 255 and opaque white
            // gives 0, so white cut-outs drop out, while mid grey 128 at full alpha gives 127. The
            // coverage is then scaled by the colour's alpha and premultiplied.
            const int coverage = std::max(0, qAlpha(p) - (qRed(p) + qGreen(p) + qBlue(p)) / 3);
            const int a = coverage * ca / 255;
            line[x] = qRgba(cr * a / 255, cg * a / 255, cb * a / 255, a);
        }
    }
}

QPixmap render(const QString& symbolName, int logicalSize, qreal dpr, const QColor& colour) {
    // The pixel side is the logical size times the ratio, rounded and at least 1, so 16 at 1.5
    // gives 24.
    const int side = std::max(1, static_cast<int>(std::lround(logicalSize * dpr)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, side, side);
        auto found = table().find(symbolName);
        QSvgRenderer* r = found == table().end() ? nullptr : renderer(found->second);
        if (r && r->isValid()) {
            // Keep the drawing's aspect ratio, centred in the square.
            QSizeF size = r->defaultSize();
            size.scale(box.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(0, 0), size);
            target.moveCenter(box.center());
            r->render(&painter, target);
        } else {
            warnUnknown(symbolName);
            // Drawn in black so that tint colours it like an ink drawing.
            paintPlaceholder(painter, box, Qt::black);
        }
    }
    tint(image, colour);
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    // The ratio makes the pixmap draw at logicalSize points.
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

// Falls back to a default palette when no application object exists.
QPalette currentPalette() { return qApp ? QApplication::palette() : QPalette(); }

class SymbolIconEngine : public QIconEngine {
public:
    explicit SymbolIconEngine(QString symbolName) : symbolName_(std::move(symbolName)) {}
    QIconEngine* clone() const override { return new SymbolIconEngine(symbolName_); }
    QString key() const override { return QStringLiteral("kelvora.symbol"); }
    QString iconName() override { return symbolName_; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // Renders at the target device's ratio, as a square of the shorter side centred in rect.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = std::min(rect.width(), rect.height());
        QRect target(0, 0, side, side);
        target.moveCenter(rect.center());
        painter->drawPixmap(target, iconPixmap(symbolName_, side, dpr, colourFor(mode, state)));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        const int side = std::min(size.width(), size.height());
        return iconPixmap(symbolName_, side, scale, colourFor(mode, state));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }

private:
    // Reads the application palette on each call, so a palette change reaches icons at their next
    // paint. State is ignored, so on and off draw alike.
    static QColor colourFor(QIcon::Mode mode, QIcon::State) {
        const QPalette palette = currentPalette();
        switch (mode) {
            case QIcon::Disabled: return style::tertiary(palette);
            case QIcon::Selected: return palette.color(QPalette::HighlightedText);
            default: return palette.color(QPalette::WindowText);
        }
    }
    QString symbolName_;
};

}  // namespace

QIcon icon(const QString& symbolName) {
    // Warns at creation for an unknown name, yet still returns an icon, which paints the
    // placeholder.
    if (!hasIcon(symbolName)) warnUnknown(symbolName);
    return QIcon(new SymbolIconEngine(symbolName));
}

QPixmap iconPixmap(const QString& symbolName, int logicalSize, qreal devicePixelRatio, const QColor& colour) {
    static QHash<QString, QPixmap> cache;
    // The colour enters the key as 8-bit ARGB hex, so colours that differ only below 8 bits per
    // channel share one entry.
    const QString key = symbolName + QLatin1Char('|') + QString::number(logicalSize) + QLatin1Char('|') +
                        QString::number(devicePixelRatio) + QLatin1Char('|') +
                        QString::number(colour.rgba64().toArgb32(), 16);
    auto found = cache.find(key);
    if (found != cache.end()) return *found;
    QPixmap pixmap = render(symbolName, logicalSize, devicePixelRatio, colour);
    // Icons come in a handful of sizes and colours; the cap guards a caller
    // that asks for every size of a live resize.
    if (cache.size() > 4096) cache.clear();
    cache.insert(key, pixmap);
    return pixmap;
}

bool hasIcon(const QString& symbolName) { return table().contains(symbolName); }

QStringList iconSymbolNames() {
    QStringList names;
    // Comes out sorted by name, since the table is a std::map.
    for (const auto& [symbol, file] : table()) names.push_back(symbol);
    return names;
}

}  // namespace kelvora
