/*
 * Builds the toolbar's brand identity and its source buttons, and connects the sessions slice to
 * desktop folder dialogs. SourceControls reads the settings' rootPath on each settings change to
 * relabel and enable the source path button, and forwards both buttons' clicks to the sessions
 * slice. installDesktopFolderAccess gives the slice a FolderAccess whose choosers start in the
 * folder picked by sourceChooserStartFolder, which falls back to the home folder.
 */
#include "ui/toolbar/source_controls.h"

#include <filesystem>
#include <system_error>

#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/app_brand_icon.h"
#include "ui/kit/desktop_opener.h"
#include "ui/kit/folder_chooser.h"
#include "ui/kit/style.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/toolbar/toolbar_button_labels.h"
#include "workspace/folder_access.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/sessions/source_controls.h"

namespace kelvora {

AppIdentity::AppIdentity(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.app-identity"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    // The shadow effect is parented to the mark and installed on it, so it lives as long as the
    // mark does.
    auto* mark = new AppBrandIcon(AppBrandIcon::Asset::logoMark, 44, this);
    // One shadow is all a widget effect allows: the stronger, wider one.
    auto* shadow = new QGraphicsDropShadowEffect(mark);
    // 0.34 × 255 = 86.7, which the int conversion truncates to an alpha of 86.
    shadow->setColor(QColor(0, 0, 0, int(0.34 * 255)));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    mark->setGraphicsEffect(shadow);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    auto* name = new QLabel(QStringLiteral("Kelvora"), this);
    QFont font = style::font(style::TextStyle::title2);
    font.setBold(true);
    name->setFont(font);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // The fixed 244 px keeps the identity's width steady; the stretch after the name takes up the
    // slack.
    setFixedWidth(244);
    setToolTip(QStringLiteral(
        "Kelvora Review & Import: scan a card, review bursts, pick keepers, and copy only selected photos."));
    setAccessibleName(QStringLiteral("Kelvora"));
}

SourceControls::SourceControls(SessionsSlice& sessions, TourTargetRegistry* registry, QWidget* parent)
    : QWidget(parent), sessions_(sessions), sourcePath_(new QToolButton(this)), chooseSource_(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(sourcePath_, 0, Qt::AlignVCenter);
    row->addWidget(chooseSource_, 0, Qt::AlignVCenter);

    sourcePath_->setObjectName(QStringLiteral("dovi.import.source-path"));
    sourcePath_->setAutoRaise(false);
    connect(sourcePath_, &QToolButton::clicked, this, [this] { sessions_.openSourceInFinder(); });

    chooseSource_->setObjectName(QStringLiteral("dovi.import.choose-source"));
    toolbarIconButtonLabel(*chooseSource_, QStringLiteral("Choose Source"), QStringLiteral("folder.badge.plus"));
    chooseSource_->setToolTip(QStringLiteral("Choose the camera card or folder to review."));
    connect(chooseSource_, &QToolButton::clicked, this, [this] { sessions_.chooseSource(); });

    connect(&sessions_.store(), &SelvaneSettingsStore::settingsChanged, this, &SourceControls::refresh);
    refresh();
    if (registry) registry->registerTarget(QStringLiteral("sourceControls"), this);
}

void SourceControls::refresh() {
    // The source path button may have been moved to another parent and deleted; the QPointer then
    // reads null and refresh does nothing.
    if (!sourcePath_) return;
    const std::string& rootPath = sessions_.store().settings().rootPath;
    const QString title = QString::fromStdString(currentSourceIconAccessibilityTitle(rootPath));
    const QString help = QString::fromStdString(currentSourceHelp(rootPath));
    toolbarIconButtonLabel(*sourcePath_, title, QStringLiteral("externaldrive"));
    // The button is disabled while the trimmed root path is empty, since there is then no folder
    // to open.
    sourcePath_->setEnabled(!trimmedSourceRootPath(rootPath).empty());
    sourcePath_->setToolTip(help);
    sourcePath_->setAccessibleDescription(help);
}

std::string sourceChooserStartFolder(std::string_view rootPath, const std::string& home,
                                     const std::function<bool(const std::string&)>& isDirectory) {
    const std::string trimmed = trimmedSourceRootPath(rootPath);
    // Trailing slashes are dropped but a lone "/" is kept, so "/media/card/DCIM//" becomes
    // "/media/card/DCIM" while "/" stays "/".
    std::string_view path = trimmed;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Relative and empty paths fall back to home, e.g. "DCIM" or "".
    if (!path.starts_with('/')) return home;
    // Example: "/media/card/DCIM" gives "/media/card"; "/a/b/../c" gives the parent "/a/b/..",
    // normalised to "/a"; for "/" the parent is "/" itself.
    const std::string parent = std::filesystem::path(path).parent_path().lexically_normal().string();
    // The parent must be a directory at the moment of asking; otherwise home is returned, e.g.
    // when the source's parent folder no longer exists.
    if (parent.empty() || !isDirectory(parent)) return home;
    return parent;
}

namespace {

bool isDirectory(const std::string& path) {
    // The error_code overload reports a failure as false instead of throwing, so a path that
    // cannot be checked falls back to home.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Each chooser opens in the parent of its current folder (the source's, the destination's).
class DesktopFolderAccess final : public FolderAccess {
public:
    DesktopFolderAccess(SessionsSlice& sessions, FolderChooser& chooser, DesktopOpener& opener, QWidget* parent)
        : sessions_(sessions), chooser_(chooser), opener_(opener), parent_(parent) {}

    std::optional<std::string> chooseSourceFolder() override {
        // If the dialog parent has been deleted, data() yields null instead of a dangling pointer.
        return chooser_.chooseFolder(parent_.data(), startIn(sessions_.store().settings().rootPath));
    }
    std::optional<std::string> chooseDestinationFolder() override {
        // The destination chooser uses the same start-folder rule, applied to
        // importDestinationPath.
        return chooser_.chooseFolder(parent_.data(), startIn(sessions_.store().settings().importDestinationPath),
                                     "Destination");
    }
    void revealFolder(const std::string& path) override { opener_.revealFolder(path); }

private:
    static std::string startIn(const std::string& current) {
        return sourceChooserStartFolder(current, QDir::homePath().toStdString(), isDirectory);
    }

    SessionsSlice& sessions_;
    FolderChooser& chooser_;
    DesktopOpener& opener_;
    QPointer<QWidget> parent_;
};

}  // namespace

void installDesktopFolderAccess(SessionsSlice& sessions, FolderChooser& chooser, DesktopOpener& opener,
                                QWidget* dialogParent) {
    // The sessions slice takes ownership of the access object, which keeps references to sessions,
    // chooser and opener.
    sessions.setFolderAccess(std::make_unique<DesktopFolderAccess>(sessions, chooser, opener, dialogParent));
}

}  // namespace kelvora
