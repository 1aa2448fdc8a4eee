#pragma once
// The labels of the toolbar's buttons: `toolbarIconButtonLabel` draws a
// button icon-only (semibold 14 px symbol in a fixed 24 x 20 frame, the title
// as accessible name and tooltip fallback); `toolbarButtonLabel` shows title
// and symbol on one line at the button's natural width. Main thread only.

#include <QString>

class QAbstractButton;

namespace kelvora {

void toolbarIconButtonLabel(QAbstractButton& button, const QString& title, const QString& systemImage);
void toolbarButtonLabel(QAbstractButton& button, const QString& title, const QString& systemImage);

}  // namespace kelvora
