#pragma once
// CachedPhotoViewport: the zoomable photo area of one pane that loads its
// own images, shared by the screens that show such panes (compare, the
// detached window's loupe and compare panes): the kit PhotoViewport showing what CachedPaneImages chooses (a
// quick preview at fit, the full-size image once zoomed, the last good image
// while the full one decodes). Its owner holds the transform and the
// one-shot command slot, passes them in on every refresh and hears back
// through the forwarded signals, as with the bare pane.
//
// The images load when the pane comes on screen and are released when it
// leaves; a new photo id or preview URL, and a preset change of the
// transform (whoever made it), load again. Once every load of the photo has
// ended without an image (an undecodable file), the pane shows the
// no-image caption Photo Review shows ("Preview pending"), never a blank
// pane. Main thread only.

#include <optional>

#include <QImage>
#include <QWidget>

#include "base/uuid.h"
#include "engine/core/import_media_item.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"
#include "ui/kit/photo_viewport_feed.h"
#include "workspace/cached_pane_images.h"

namespace kelvora {

class PhotoPlaceholder;
class PhotoViewport;

class CachedPhotoViewport : public QWidget {
    Q_OBJECT
public:
    explicit CachedPhotoViewport(CachedPaneImages::Environment environment = {}, QWidget* parent = nullptr);
    ~CachedPhotoViewport() override;

    void setItem(const ImportMediaItem& item);
    void setActive(bool active);
    void setTransform(const PhotoViewportTransform& transform);
    void setCommand(const std::optional<PhotoViewportCommand>& command);

    const CachedPaneImages& images() const { return *images_; }
    PhotoViewport& viewport() const { return *viewport_; }
    // The no-image caption over the pane (hidden while there is an image or a load is under way).
    PhotoPlaceholder& placeholder() const { return *placeholder_; }

signals:
    void transformChanged(const kelvora::PhotoViewportTransform& transform);
    void commandConsumed(const kelvora::Uuid& id);
    void snapshotChanged(const std::optional<kelvora::PhotoViewportSnapshot>& snapshot);
    void activated();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Hands the pane the image CachedPaneImages chooses, when it changed.
    void showImage();

    CachedPaneImages* images_;
    PhotoViewport* viewport_;
    PhotoPlaceholder* placeholder_;
    PhotoViewportFeed feed_;
};

}  // namespace kelvora
