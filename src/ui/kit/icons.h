#pragma once
// Symbol icons: one table from the symbol names the screens use
// ("checkmark.circle.fill", "star") to the monochrome SVGs compiled in from
// resources/icons/. Icons are drawn in the palette's window text (tertiary
// when disabled, highlighted text when selected), or in a colour asked for,
// and cached per name, size, pixel ratio and colour. A name missing from the
// table draws a placeholder (a crossed box) and warns once per name in the
// logging category "kelvora.ui.icons". Main thread only.

#include <QColor>
#include <QIcon>
#include <QLoggingCategory>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace kelvora {

Q_DECLARE_LOGGING_CATEGORY(iconsCategory)

// An icon that follows the widget's palette and pixel ratio.
QIcon icon(const QString& symbolName);
// The symbol at `logicalSize` points, rendered at `devicePixelRatio`, in `colour`.
QPixmap iconPixmap(const QString& symbolName, int logicalSize, qreal devicePixelRatio, const QColor& colour);

bool hasIcon(const QString& symbolName);
// Every symbol name of the table, sorted.
QStringList iconSymbolNames();

}  // namespace kelvora
