/*
 * Combines three children. CachedPaneImages chooses the image, PhotoViewport draws it and handles
 * gestures, and a PhotoPlaceholder caption covers a failed load. Image changes flow from the
 * images through showImage and the feed into the viewport. Viewport signals are forwarded outward
 * unchanged, except that a transform change first updates the images' preset. Show and hide events
 * start and release loading.
 */
#include "ui/panes/cached_photo_viewport.h"

#include "ui/kit/photo_placeholder.h"
#include "ui/kit/photo_viewport.h"

namespace kelvora {

CachedPhotoViewport::CachedPhotoViewport(CachedPaneImages::Environment environment, QWidget* parent)
    : QWidget(parent), images_(new CachedPaneImages(std::move(environment), this)),
      viewport_(new PhotoViewport(this)),
      placeholder_(new PhotoPlaceholder(this)) {
    setObjectName(QStringLiteral("dovi.import.compare.viewport"));
    placeholder_->setObjectName(QStringLiteral("dovi.import.compare.placeholder"));
    placeholder_->setLoading(false);
    placeholder_->hide();
    connect(images_, &CachedPaneImages::changed, this, &CachedPhotoViewport::showImage);
    connect(viewport_, &PhotoViewport::transformChanged, this, [this](const PhotoViewportTransform& transform) {
        // A gesture of the pane moves the preset too: the images follow it.
        images_->setPreset(transform.preset);
        emit transformChanged(transform);
    });
    connect(viewport_, &PhotoViewport::commandConsumed, this, &CachedPhotoViewport::commandConsumed);
    connect(viewport_, &PhotoViewport::snapshotChanged, this, &CachedPhotoViewport::snapshotChanged);
    connect(viewport_, &PhotoViewport::activated, this, &CachedPhotoViewport::activated);
}

// Cuts the images' connections to this pane before its children are torn down, so showImage is not
// reached during destruction.
CachedPhotoViewport::~CachedPhotoViewport() { disconnect(images_, nullptr, this, nullptr); }

void CachedPhotoViewport::setItem(const ImportMediaItem& item) { images_->setItem(item); }

void CachedPhotoViewport::setActive(bool active) { viewport_->setActive(active); }

void CachedPhotoViewport::setTransform(const PhotoViewportTransform& transform) {
    // The preset goes to the images too, so a preset change from the owner reloads just as one
    // from a gesture does.
    images_->setPreset(transform.preset);
    viewport_->setTransform(transform);
}

void CachedPhotoViewport::setCommand(const std::optional<PhotoViewportCommand>& command) {
    viewport_->setCommand(command);
}

void CachedPhotoViewport::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    images_->appear();
}

void CachedPhotoViewport::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    images_->release();
}

void CachedPhotoViewport::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The viewport fills the pane while the caption keeps its size hint and is centred: a 120×40
    // caption in a 600×400 pane lands at (239, 179).
    viewport_->setGeometry(rect());
    const QSize size = placeholder_->sizeHint();
    placeholder_->setGeometry(QRect(rect().center() - QPoint(size.width() / 2, size.height() / 2), size));
}

void CachedPhotoViewport::showImage() {
    feed_.show(*viewport_, images_->viewportImage(), images_->currentFullImage(), images_->currentPreviewImage());
    // An undecodable photo: the caption instead of the pane's own symbol.
    const bool failed = images_->status() == CachedPaneImages::Status::failed;
    // On failure the viewport's own placeholder is turned off and the caption shows; otherwise the
    // caption hides.
    viewport_->setShowsPlaceholder(!failed);
    placeholder_->setVisible(failed);
}

}  // namespace kelvora
