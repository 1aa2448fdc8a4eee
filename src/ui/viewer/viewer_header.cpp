/*
 * Builds the viewer's top bar once, in the constructor, and afterwards changes only its texts
 * through setContent, touching only the labels whose text changed. The burst title and the
 * separator start hidden and are shown or hidden together, depending on whether a title is given.
 * The close button only forwards its click as closeClicked.
 */
#include "ui/viewer/viewer_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace {

// Copies the widget's palette and changes only the window-text role, so every other colour stays.
void setForeground(QWidget* widget, const QColor& colour) {
    QPalette look = widget->palette();
    look.setColor(QPalette::WindowText, colour);
    widget->setPalette(look);
}

}  // namespace

ViewerHeaderBar::ViewerHeaderBar(QWidget* parent) : QWidget(parent) {
    setObjectName("dovi.import.viewer.header");
    // The window colour, mostly transparent over the black viewer, stands in
    // for the ultra-thin material; the text is white on it.
    setAutoFillBackground(true);
    // Keeps the palette's own window hue and lowers only its alpha, to 0.28.
    QPalette look = palette();
    QColor material = look.color(QPalette::Window);
    material.setAlphaF(0.28f);
    look.setColor(QPalette::Window, material);
    look.setColor(QPalette::WindowText, Qt::white);
    setPalette(look);
    const QColor secondary = QColor::fromRgbF(1, 1, 1, style::secondaryOpacity);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    burstTitle_ = new PlainLabel({}, this);
    burstTitle_->setObjectName("dovi.import.viewer.header.burst-title");
    QFont semibold = style::font(style::TextStyle::body);
    semibold.setWeight(QFont::DemiBold);
    burstTitle_->setFont(semibold);
    separator_ = new PlainLabel(QStringLiteral("|"), this);
    separator_->setObjectName("dovi.import.viewer.header.separator");
    setForeground(separator_, secondary);
    // Only the file name stretches (factor 1) and is cut in the middle; the title and the
    // separator keep their natural width.
    filename_ = new ElidedLabel({}, Qt::ElideMiddle, this);
    filename_->setObjectName("dovi.import.viewer.header.filename");
    title->addWidget(burstTitle_);
    title->addWidget(separator_);
    title->addWidget(filename_, 1);
    // The title group gets stretch 1, which pushes the shortcuts and the close button to the right
    // edge at their own widths.
    row->addLayout(title, 1);
    row->addStretch(0);
    shortcuts_ = new PlainLabel({}, this);
    shortcuts_->setObjectName("dovi.import.viewer.header.shortcuts");
    shortcuts_->setFont(style::font(style::TextStyle::caption));
    setForeground(shortcuts_, secondary);
    row->addWidget(shortcuts_);
    close_ = new QPushButton(icon(QStringLiteral("xmark")), QStringLiteral("Close"), this);
    close_->setObjectName("dovi.import.viewer.close");
    // Without focus the button cannot take keyboard focus away from the viewer when it is clicked.
    close_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(close_);
    // Forwards the click as the bar's own signal.
    connect(close_, &QPushButton::clicked, this, &ViewerHeaderBar::closeClicked);
    burstTitle_->hide();
    separator_->hide();
}

void ViewerHeaderBar::setContent(const std::optional<std::string>& burstTitle, const std::string& filename,
                                 const std::string& shortcuts) {
    const bool hasTitle = burstTitle.has_value();
    // With no title the old text is kept and only hidden.
    if (hasTitle) {
        const QString text = QString::fromStdString(*burstTitle);
        if (burstTitle_->text() != text) burstTitle_->setText(text);
    }
    // isVisibleTo(this) tests the label relative to the bar, so the check also holds while the bar
    // itself is hidden.
    if (burstTitle_->isVisibleTo(this) != hasTitle) {
        burstTitle_->setVisible(hasTitle);
        separator_->setVisible(hasTitle);
    }
    const QString name = QString::fromStdString(filename);
    // Compares against the full text rather than the elided text on screen, so a cut name is not
    // reset on every call.
    if (filename_->fullText() != name) filename_->setFullText(name);
    const QString keys = QString::fromStdString(shortcuts);
    if (shortcuts_->text() != keys) shortcuts_->setText(keys);
}

}  // namespace kelvora
