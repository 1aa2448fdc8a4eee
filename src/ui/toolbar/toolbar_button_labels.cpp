#include "ui/toolbar/toolbar_button_labels.h"

#include <QAbstractButton>
#include <QSizePolicy>
#include <QToolButton>

#include "ui/kit/icons.h"

namespace kelvora {

void toolbarIconButtonLabel(QAbstractButton& button, const QString& title, const QString& systemImage) {
    button.setIcon(icon(systemImage));
    button.setIconSize(QSize(14, 14));
    button.setText(title);
    if (auto* tool = qobject_cast<QToolButton*>(&button)) tool->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button.setAccessibleName(title);
    // The whole frame is the hit area; the frame grows only by the bordered style's margins.
    button.setMinimumSize(24, 20);
    button.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void toolbarButtonLabel(QAbstractButton& button, const QString& title, const QString& systemImage) {
    button.setIcon(icon(systemImage));
    button.setText(title);
    if (auto* tool = qobject_cast<QToolButton*>(&button)) tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button.setAccessibleName(title);
    // One line at its natural width: never compressed.
    button.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

}  // namespace kelvora
