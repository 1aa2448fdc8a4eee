#include "ui/panes/cached_photo_viewport.h"

#include "ui/kit/photo_viewport.h"

namespace kelvora {

CachedPhotoViewport::CachedPhotoViewport(CachedPaneImages::Environment environment, QWidget* parent)
    : QWidget(parent), images_(new CachedPaneImages(std::move(environment), this)), viewport_(new PhotoViewport(this)) {
    setObjectName(QStringLiteral("dovi.import.compare.viewport"));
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

CachedPhotoViewport::~CachedPhotoViewport() { disconnect(images_, nullptr, this, nullptr); }

void CachedPhotoViewport::setItem(const ImportMediaItem& item) { images_->setItem(item); }

void CachedPhotoViewport::setActive(bool active) { viewport_->setActive(active); }

void CachedPhotoViewport::setTransform(const PhotoViewportTransform& transform) {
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
    viewport_->setGeometry(rect());
}

void CachedPhotoViewport::showImage() {
    feed_.show(*viewport_, images_->viewportImage(), images_->currentFullImage(), images_->currentPreviewImage());
}

}  // namespace kelvora
