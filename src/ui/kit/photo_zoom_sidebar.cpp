/*
 * Builds the zoom inspector section, with a caption and preset picker in a row above a minimap,
 * and sends the user's choices outward as signals. The owner feeds the pane's image, transform and
 * snapshot back in through the setters. The picker always shows transform_.preset, and
 * showSelection refreshes it after setTransform and after each choice. A picker choice becomes a
 * one-shot command and never touches transform_. A minimap move updates transform_ and is emitted
 * again as transformChanged.
 */
#include "ui/kit/photo_zoom_sidebar.h"

#include <algorithm>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/kit/photo_minimap.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace {
// The thin translucent material the inspector sections sit on.
}  // namespace

PhotoZoomSidebar::PhotoZoomSidebar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.zoom-sidebar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(12);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    caption_ = new QLabel(QStringLiteral("Zoom"), this);
    caption_->setObjectName(QStringLiteral("dovi.import.zoom-caption"));
    QFont captionFont = style::font(style::TextStyle::caption);
    captionFont.setWeight(QFont::DemiBold);
    caption_->setFont(captionFont);
    row->addWidget(caption_, 0, Qt::AlignVCenter);
    row->addSpacerItem(new QSpacerItem(6, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("dovi.import.zoom-picker"));
    picker_->setAccessibleName(QStringLiteral("Zoom"));
    picker_->setFont(style::font(style::TextStyle::caption));
    picker_->setFixedWidth(pickerWidth);
    // Entries are added in allCases order, so a picker index maps straight back to a preset in the
    // activated handler and in showSelection.
    for (const PhotoZoomPreset preset : EnumStrings<PhotoZoomPreset>::allCases)
        picker_->addItem(QString::fromUtf8(title(preset).data(), static_cast<qsizetype>(title(preset).size())));
    row->addWidget(picker_, 0, Qt::AlignVCenter);
    column->addLayout(row);

    miniMap_ = new PhotoMiniMap(this);
    miniMap_->setVisible(false);
    column->addWidget(miniMap_);

    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const auto& presets = EnumStrings<PhotoZoomPreset>::allCases;
        // An index outside the preset list, such as -1 from an empty selection, is ignored.
        if (index >= 0 && index < static_cast<int>(presets.size())) setZoomSelection(presets[index]);
    });
    // The minimap's transform is stored before it is emitted, so a later showSelection reads the
    // value the owner is about to receive.
    connect(miniMap_, &PhotoMiniMap::transformChanged, this, [this](const PhotoViewportTransform& transform) {
        transform_ = transform;
        emit transformChanged(transform);
    });
    showSelection();
}

PhotoZoomSidebar::~PhotoZoomSidebar() = default;

void PhotoZoomSidebar::setImage(QImage image) {
    // The null check is made before the image is moved into the minimap, because the moved-from
    // image can no longer be asked.
    const bool present = !image.isNull();
    miniMap_->setImage(std::move(image));
    miniMap_->setVisible(present);
}

void PhotoZoomSidebar::setTransform(const PhotoViewportTransform& transform) {
    transform_ = transform;
    miniMap_->setTransform(transform);
    showSelection();
}

void PhotoZoomSidebar::setSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot) {
    miniMap_->setSnapshot(snapshot);
}

void PhotoZoomSidebar::setZoomSelection(PhotoZoomPreset preset) {
    // A fresh random id makes every choice a distinct command, so choosing the preset already
    // shown still sends a command that the pane has not applied.
    emit commandChanged(PhotoViewportCommand{Uuid::random(), PhotoViewportCommand::SetPreset{preset}});
    // The picker shows the stored preset: the new one once the owner has
    // passed the pane's new transform back (possibly from within the signal).
    showSelection();
}

void PhotoZoomSidebar::showSelection() {
    const auto& presets = EnumStrings<PhotoZoomPreset>::allCases;
    const auto found = std::find(presets.begin(), presets.end(), transform_.preset);
    // Selecting an entry from code emits none of the combo box's signals while the blocker lives.
    const QSignalBlocker blocker(picker_);
    // A preset missing from the list leaves the picker with no entry selected.
    picker_->setCurrentIndex(found == presets.end() ? -1 : static_cast<int>(found - presets.begin()));
}

void PhotoZoomSidebar::paintEvent(QPaintEvent*) {
    style::paintSidebarSection(*this, cornerRadius);
}

}  // namespace kelvora
