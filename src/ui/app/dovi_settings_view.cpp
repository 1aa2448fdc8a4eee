/*
 * Builds and runs the settings window: three tabs whose controls edit fields of the settings
 * record through the store, list the keyboard help's keys, and show and act on the image memory
 * and disk preview caches. Each control change writes through `store_.update`, and the store's
 * `settingsChanged` signal sends every value back into the controls through
 * `refreshSettingsControls`, with `refreshing_` stopping that echo from writing again. The
 * Performance tab works on cache snapshots copied into members and redrawn by
 * `refreshCacheControls`. Slow work (automatic limits, waiting on a clearing) runs on the utility
 * executor and returns through `postToMainThread`, guarded by a `QPointer` so a closed window is
 * never touched.
 */
#include "ui/app/dovi_settings_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/runtime/build_info.h"
#include "ui/app/shortcut_help_content.h"
#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "workspace/shortcut_key_title.h"
#include "ui/kit/ui_scheduler.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {

namespace {

// Every object name in the window starts with this prefix, so tests and style sheets can find
// controls by name.
constexpr const char* namePrefix = "kelvora.settings.";

// For example, `settingsName("tabs")` gives "kelvora.settings.tabs".
QString settingsName(const char* name) { return QString::fromLatin1(namePrefix) + QString::fromLatin1(name); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

// One configurable key: its enum value, its form title, its object-name part, a pointer to the
// record's field and its tooltip. The member pointer lets one generic path read and write any key.
struct ShortcutPickerRow {
    DoviSettingsView::ShortcutField field;
    const char* title;
    const char* name;
    std::string SelvaneSettings::*member;
    const char* help;
};

// Built once on first call. Its order sets the order of the pickers in `shortcutPickers_`, which
// `refreshSettingsControls` pairs with these rows by index.
const std::vector<ShortcutPickerRow>& shortcutPickerRows() {
    using F = DoviSettingsView::ShortcutField;
    static const std::vector<ShortcutPickerRow> rows{
        {F::pick, "Pick", "pick", &SelvaneSettings::importShortcutPick, "Mark the selected photo as a keeper."},
        {F::toggleReviewSurface, "Review surface", "review-surface",
         &SelvaneSettings::importShortcutToggleReviewSurface, "Toggle between Photo Review and Best Shots."},
        {F::compare, "Compare", "compare", &SelvaneSettings::importShortcutCompare,
         "Open compare for the selected photo."},
        {F::focus, "Focus detail", "focus", &SelvaneSettings::importShortcutFocus,
         "In Photo Review, this cycles rail thumbnails through Normal, Subject, Head, and Eye. Shift plus this key "
         "cycles the main photo through Full, Subject, and Eye."},
        {F::toggleNotPrioritized, "Not prioritized", "not-prioritized",
         &SelvaneSettings::importShortcutToggleNotPrioritized, "Show or hide the not-prioritized burst panel."},
        {F::markSuggestedKeepers, "Mark suggested", "mark-suggested",
         &SelvaneSettings::importShortcutMarkSuggestedKeepers,
         "Mark Kelvora's current suggested keepers in the open burst."},
    };
    return rows;
}

// The keyboard help's sections that the Shortcuts tab lists, in order.
constexpr const char* referenceSectionIDs[] = {"import-gallery", "photo-viewer", "compare"};

QFont captionFont() { return style::font(style::TextStyle::caption); }

QFont valueFont() {
    QFont font = style::font(style::TextStyle::body);
    font.setWeight(QFont::DemiBold);
    return font;
}

// The family is requested by name; the monospace style hint lets Qt fall back to another
// fixed-width font when that family is absent.
QFont monospacedFont(style::TextStyle textStyle, bool semibold) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(style::pixelSize(textStyle));
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

// Both roles are set because labels draw with WindowText while selectable or editable text uses
// Text.
void useSecondaryText(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, style::secondary(palette));
    palette.setColor(QPalette::Text, style::secondary(palette));
    widget->setPalette(palette);
}

// A small, wrapping, secondary-coloured note under a group; empty captions are filled later by the
// refresh methods.
PlainLabel* captionLabel(const QString& text, const char* name) {
    auto* label = new PlainLabel(text);
    label->setObjectName(settingsName(name));
    label->setFont(captionFont());
    label->setWordWrap(true);
    useSecondaryText(label);
    return label;
}

// A row: a text, a flexible space and a value on the right.
QHBoxLayout* valueRow(QLabel* title, QLabel* value) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(value, 0, Qt::AlignVCenter);
    return row;
}

QGroupBox* groupBox(const char* title, const char* name) {
    auto* box = new QGroupBox(QString::fromUtf8(title));
    box->setObjectName(settingsName(name));
    return box;
}

// `widgetResizable` makes the page follow the viewport's width; the vertical bar is always on so
// the page width does not jump when content grows past the height.
QScrollArea* verticalScrollArea(QWidget* content, const char* name) {
    auto* area = new QScrollArea;
    area->setObjectName(settingsName(name));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setWidget(content);
    return area;
}

// The cache root, then the folders the disk preview cache prunes (thumbnails, full previews).
std::vector<std::string> processCacheFolderPaths() {
    // The root comes first, then each folder the disk cache manager reports, in its order.
    std::vector<std::string> paths{KelvoraCacheCleaner::cacheRootDirectory().string()};
    for (const auto& folder : DiskPreviewCacheManager::cacheDirectories()) paths.push_back(folder.string());
    return paths;
}

}  // namespace

const std::vector<std::string>& DoviSettingsView::shortcutChoices() { return SelvaneSettings::importShortcutChoices(); }

// Works in binary units but prints "GB"/"MB". Example: 1,000,000,000 bytes is about 953.7 MiB and
// 0.93 GiB, below 0.95, so "954 MB"; 1,073,741,824 bytes is exactly 1 GiB, so "1.0 GB". The switch
// point is 0.95 GiB, about 972.8 MiB.
std::string DoviSettingsView::formatBytes(std::int64_t bytes) {
    const double mib = static_cast<double>(bytes) / 1024.0 / 1024.0;
    const double gib = mib / 1024.0;
    if (gib >= 0.95) return fmt::format("{:.1f} GB", gib);
    return fmt::format("{} MB", std::llround(mib));
}

// Example: cost 512 MiB, limit 2 GiB, 120 images, 3 preheating gives "512 MB / 2.0 GB · 120 images
// · preheating 3"; with 0 preheating it ends at " images".
std::string DoviSettingsView::imageCacheStatusText(const ImageMemoryCacheSnapshot& s) {
    std::string text = formatBytes(s.currentCostBytes) + " / " + formatBytes(s.limitBytes) + " · " +
                       std::to_string(s.imageCount);
    if (s.preheatingCount >= 1)
        text += " images · preheating " + std::to_string(s.preheatingCount);
    else
        text += " images";
    return text;
}

// Example: 300 MiB of 1 GiB, 4200 files, 30 days, cleaning, 12 removed gives "300 MB / 1.0 GB ·
// 4200 files · 30 d · pruning · removed 12".
std::string DoviSettingsView::diskCacheStatusText(const DiskPreviewCacheSnapshot& s) {
    std::string text = formatBytes(s.currentBytes) + " / " + formatBytes(s.limitBytes) + " · " +
                       std::to_string(s.fileCount) + " files · " + std::to_string(s.maxAgeDays) + " d";
    if (s.isCleaning) text += " · pruning";
    if (s.removedFileCount >= 1) text += " · removed " + std::to_string(s.removedFileCount);
    return text;
}

// `refreshTimer_` is initialised before the defaults below are filled in, so its initialiser falls
// back to `uiScheduler()` itself; `caches_` is declared before it, so the moved-in value is
// already there.
DoviSettingsView::DoviSettingsView(SelvaneSettingsStore& store, Caches caches, QWidget* parent)
    : QWidget(parent),
      store_(store),
      caches_(std::move(caches)),
      refreshTimer_(caches_.scheduler ? *caches_.scheduler : uiScheduler()) {
    // Each empty member takes the process-wide instance, so the rest of the class can use every
    // member without null checks.
    if (!caches_.memoryCache) caches_.memoryCache = &ImageMemoryCache::shared();
    if (!caches_.diskCache) caches_.diskCache = &DiskPreviewCacheManager::shared();
    if (!caches_.automaticDiskPolicy)
        caches_.automaticDiskPolicy = [] { return DiskPreviewCacheManager::automaticPolicy(); };
    if (!caches_.clearAllCaches) caches_.clearAllCaches = [] { return KelvoraCacheCleaner::clearAllCaches(); };
    if (!caches_.cacheFolderPaths) caches_.cacheFolderPaths = &processCacheFolderPaths;
    if (!caches_.utility) caches_.utility = &utilityPool();
    if (!caches_.scheduler) caches_.scheduler = &uiScheduler();

    setObjectName(QStringLiteral("kelvora.settings-window"));
    setWindowTitle(qs(BuildInfo::appName()) + QStringLiteral(" Settings"));
    // The size is fixed; the Shortcuts and Performance pages scroll inside it instead of growing
    // the window.
    setFixedSize(windowWidth, windowHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    tabs_ = new QTabWidget;
    tabs_->setObjectName(settingsName("tabs"));
    tabs_->setDocumentMode(false);
    // Import fits in the fixed height and is added directly; the two longer tabs are wrapped in
    // vertical scroll areas.
    tabs_->addTab(buildImportTab(), icon(QStringLiteral("externaldrive")), QStringLiteral("Import"));
    tabs_->addTab(verticalScrollArea(buildShortcutsTab(), "shortcuts-scroll"), icon(QStringLiteral("keyboard")),
                  QStringLiteral("Shortcuts"));
    tabs_->addTab(verticalScrollArea(buildPerformanceTab(), "performance-scroll"), icon(QStringLiteral("speedometer")),
                  QStringLiteral("Performance"));
    layout->addWidget(tabs_);

    // The snapshots taken at creation.
    imageCacheSnapshot_ = caches_.memoryCache->snapshot();
    diskCacheSnapshot_ = caches_.diskCache->snapshot();

    // Any store change, from this window or elsewhere, reruns the full refresh so every control
    // mirrors the current record.
    connect(&store_, &SelvaneSettingsStore::settingsChanged, this, [this] { refreshSettingsControls(); });
    // Runs after every tab is built, since the refresh writes into every control pointer; this
    // first pass also fills the candidate preview titles, which are added with empty text.
    refreshSettingsControls();
    refreshCacheControls();

    // Escape closes the window, as it closes any settings window (an open
    // list of a picker takes its own Escape first).
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Window context makes Escape fire anywhere in this window but not in other windows.
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

DoviSettingsView::~DoviSettingsView() = default;

// ---------------------------------------------------------------- Import

QWidget* DoviSettingsView::buildImportTab() {
    auto* page = new QWidget;
    page->setObjectName(settingsName("import-tab"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(14);

    auto* keep = groupBox("Keep Threshold", "keep-threshold");
    auto* keepColumn = new QVBoxLayout(keep);
    keepColumn->setSpacing(8);
    auto* keepLabel = new PlainLabel(QStringLiteral("Keep photos with AI Score at least"));
    keepLabel->setObjectName(settingsName("keep-threshold-label"));
    thresholdValue_ = new PlainLabel;
    thresholdValue_->setObjectName(settingsName("keep-threshold-value"));
    thresholdValue_->setFont(valueFont());
    keepColumn->addLayout(valueRow(keepLabel, thresholdValue_));
    // 10 ... 19 shown times 5: only 50, 55, ... 95 can be chosen.
    thresholdSlider_ = new QSlider(Qt::Horizontal);
    thresholdSlider_->setObjectName(settingsName("keep-threshold-slider"));
    // Slider positions are the threshold divided by 5: 10 through 19 cover 50 through 95.
    thresholdSlider_->setRange(10, 19);
    thresholdSlider_->setSingleStep(1);
    thresholdSlider_->setPageStep(1);
    connect(thresholdSlider_, &QSlider::valueChanged, this, [this](int position) {
        // Ignores moves made by `refreshSettingsControls`, so showing a stored value never writes
        // it back.
        if (refreshing_) return;
        // Example: position 13 stores 65. The clamp keeps the result in 50 ... 95 even if the
        // range changes.
        const std::int64_t threshold = std::clamp<std::int64_t>(std::int64_t{position} * 5, 50, 95);
        store_.update([threshold](SelvaneSettings& s) { s.importKeepScoreThreshold = threshold; });
    });
    keepColumn->addWidget(thresholdSlider_);
    keepColumn->addWidget(captionLabel(
        qs("This does not import or touch originals. It only marks matching photos as keepers inside " +
           BuildInfo::appName() + "."),
        "keep-threshold-caption"));
    column->addWidget(keep);

    auto* burst = groupBox("Burst Review", "burst-review");
    auto* burstColumn = new QVBoxLayout(burst);
    burstColumn->setSpacing(8);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    topLimitPicker_ = new QComboBox;
    topLimitPicker_->setObjectName(settingsName("candidate-preview"));
    // Items start with empty text and carry the limit's string form as data; their titles are set
    // in `refreshSettingsControls` because they depend on the keep threshold.
    for (const ImportBurstTopLimit limit : allCases<ImportBurstTopLimit>())
        topLimitPicker_->addItem(QString(), QString::fromLatin1(toString(limit).data(), qsizetype(toString(limit).size())));
    connect(topLimitPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index -1 comes when the combo has no current item; there is nothing to store then.
        if (refreshing_ || index < 0) return;
        const std::string raw = topLimitPicker_->itemData(index).toString().toStdString();
        store_.update([&raw](SelvaneSettings& s) { s.importBurstTopLimit = raw; });
    });
    auto* topLimitLabel = new PlainLabel(QStringLiteral("Default candidate preview"));
    topLimitLabel->setObjectName(settingsName("candidate-preview-label"));
    form->addRow(topLimitLabel, topLimitPicker_);

    auto* segments = new QWidget;
    segments->setObjectName(settingsName("moment-strip"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    placementGroup_ = new QButtonGroup(this);
    placementGroup_->setExclusive(true);
    // Each segment is a checkable button in the exclusive group; its group id is the placement's
    // integer value, which the toggle handler casts back.
    auto segment = [&](const char* text, const char* symbol, const char* name, ImportStackStripPlacement placement) {
        auto* button = new QToolButton;
        button->setObjectName(settingsName(name));
        button->setText(QString::fromUtf8(text));
        button->setIcon(icon(QString::fromLatin1(symbol)));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCheckable(true);
        button->setMinimumWidth(86);
        placementGroup_->addButton(button, static_cast<int>(placement));
        segmentRow->addWidget(button);
        return button;
    };
    placementBottom_ = segment("Bottom", "rectangle.bottomthird.inset.filled", "moment-strip-bottom",
                               ImportStackStripPlacement::bottom);
    placementLeft_ = segment("Left", "sidebar.left", "moment-strip-left", ImportStackStripPlacement::left);
    // Switching segments emits `idToggled` twice, once unchecked for the old button and once
    // checked for the new one; only the checked call writes.
    connect(placementGroup_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (refreshing_ || !checked) return;
        const auto placement = static_cast<ImportStackStripPlacement>(id);
        store_.update([placement](SelvaneSettings& s) { s.importStackStripPlacement = placement; });
    });
    auto* stripLabel = new PlainLabel(QStringLiteral("Moment strip"));
    stripLabel->setObjectName(settingsName("moment-strip-label"));
    form->addRow(stripLabel, segments);
    burstColumn->addLayout(form);
    burstColumn->addWidget(captionLabel(QStringLiteral("Newly opened bursts start with this candidate preview or "
                                                       "score threshold. You can still change it per burst from "
                                                       "the toolbar."),
                                        "burst-review-caption"));
    column->addWidget(burst);
    column->addStretch(1);
    return page;
}

// ---------------------------------------------------------------- Shortcuts

QWidget* DoviSettingsView::buildShortcutsTab() {
    auto* page = new QWidget;
    page->setObjectName(settingsName("shortcuts-tab"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(14);

    auto* configurable = groupBox("Configurable", "shortcuts.configurable");
    auto* form = new QFormLayout(configurable);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // One labelled picker per configurable key, in the rows' order; each picker lists every
    // allowed key with its display title as text and the raw key as data.
    for (const ShortcutPickerRow& row : shortcutPickerRows()) {
        auto* picker = new QComboBox;
        picker->setObjectName(settingsName("shortcut.") + QString::fromLatin1(row.name));
        for (const std::string& choice : shortcutChoices())
            picker->addItem(qs(importShortcutKeyTitle(choice)), qs(choice));
        setPlainToolTip(picker, QString::fromUtf8(row.help));
        const ShortcutField field = row.field;
        // The picker pointer and the field are captured by value so each handler knows which row
        // it belongs to.
        connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, field](int index) {
            if (refreshing_ || index < 0) return;
            // Goes through `setShortcut` so the value is validated against the field's current
            // value before it is stored.
            setShortcut(field, picker->itemData(index).toString().toStdString());
        });
        auto* label = new PlainLabel(QString::fromUtf8(row.title));
        label->setObjectName(settingsName("shortcut.") + QString::fromLatin1(row.name) + QStringLiteral("-label"));
        form->addRow(label, picker);
        // Stored in row order; the refresh pairs picker `i` with row `i`.
        shortcutPickers_.push_back(picker);
    }
    column->addWidget(configurable);

    // Built from the current record so the listed keys already show the configured choices.
    const auto sections = ShortcutHelpContent::sections(store_.settings());
    for (const char* sectionID : referenceSectionIDs) {
        const auto section = std::find_if(sections.begin(), sections.end(),
                                          [sectionID](const ShortcutHelpSection& s) { return s.id == sectionID; });
        // A section id the help content does not provide is skipped without a box.
        if (section == sections.end()) continue;
        auto* box = new QGroupBox(qs(section->title));
        box->setObjectName(settingsName("shortcuts.") + QString::fromLatin1(sectionID));
        auto* grid = new QGridLayout(box);
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(6);
        // The action column takes the spare width, pushing the key column to the right edge.
        grid->setColumnStretch(0, 1);
        for (std::size_t i = 0; i < section->items.size(); ++i) {
            // Example: the third row of the compare section is named
            // "kelvora.settings.shortcuts.compare.2".
            const QString rowName =
                settingsName("shortcuts.") + QString::fromLatin1(sectionID) + QLatin1Char('.') + QString::number(i);
            auto* action = new PlainLabel(qs(section->items[i].action));
            action->setObjectName(rowName + QStringLiteral(".action"));
            auto* keys = new PlainLabel(qs(section->items[i].shortcut));
            keys->setObjectName(rowName + QStringLiteral(".keys"));
            keys->setFont(monospacedFont(style::TextStyle::body, true));
            keys->setAlignment(Qt::AlignRight | Qt::AlignTop);
            useSecondaryText(keys);
            grid->addWidget(action, int(i), 0);
            grid->addWidget(keys, int(i), 1);
            // Each key label is remembered with its section and row so later refreshes can rewrite
            // its text when a configured key changes.
            referenceRows_.push_back({sectionID, i, keys});
        }
        column->addWidget(box);
    }
    column->addStretch(1);
    return page;
}

void DoviSettingsView::setShortcut(ShortcutField field, const std::string& value) {
    const auto& rows = shortcutPickerRows();
    // A field with no row leaves the record untouched.
    const auto row = std::find_if(rows.begin(), rows.end(), [field](const ShortcutPickerRow& r) { return r.field == field; });
    if (row == rows.end()) return;
    auto member = row->member;
    store_.update([member, &value](SelvaneSettings& s) {
        // Writes through the member pointer, so one lambda serves all configurable keys.
        s.*member = SelvaneSettings::validImportShortcut(value, s.*member);
    });
}

// ---------------------------------------------------------------- Performance

QWidget* DoviSettingsView::buildPerformanceTab() {
    auto* page = new QWidget;
    page->setObjectName(settingsName("performance-tab"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(14);

    auto* automatic = groupBox("Automatic Cache", "automatic-cache");
    auto* automaticColumn = new QVBoxLayout(automatic);
    automaticColumn->setSpacing(6);
    auto* imageTitle = new PlainLabel(QStringLiteral("Image memory"));
    imageTitle->setObjectName(settingsName("image-memory-label"));
    imageLimit_ = new PlainLabel;
    imageLimit_->setObjectName(settingsName("image-memory-limit"));
    imageLimit_->setFont(valueFont());
    automaticColumn->addLayout(valueRow(imageTitle, imageLimit_));
    // The status captions and limit labels start empty; `refreshCacheControls` fills them from the
    // snapshots.
    imageStatus_ = captionLabel({}, "image-memory-status");
    automaticColumn->addWidget(imageStatus_);
    auto* diskTitle = new PlainLabel(QStringLiteral("Disk previews"));
    diskTitle->setObjectName(settingsName("disk-previews-label"));
    diskLimit_ = new PlainLabel;
    diskLimit_->setObjectName(settingsName("disk-previews-limit"));
    diskLimit_->setFont(valueFont());
    automaticColumn->addSpacing(4);
    automaticColumn->addLayout(valueRow(diskTitle, diskLimit_));
    diskStatus_ = captionLabel({}, "disk-previews-status");
    automaticColumn->addWidget(diskStatus_);
    pruneButton_ = new QPushButton(icon(QStringLiteral("scissors")), QStringLiteral("Prune Now"));
    pruneButton_->setObjectName(settingsName("prune-now"));
    setPlainToolTip(pruneButton_,
                    QStringLiteral("Remove old or excess cached preview files. Source photos are not touched."));
    connect(pruneButton_, &QPushButton::clicked, this, [this] { pruneNow(); });
    automaticColumn->addSpacing(4);
    automaticColumn->addWidget(pruneButton_, 0, Qt::AlignLeft);
    column->addWidget(automatic);

    auto* all = groupBox("All Caches", "all-caches");
    auto* allColumn = new QVBoxLayout(all);
    allColumn->setSpacing(6);
    emptyButton_ = new QPushButton(icon(QStringLiteral("trash")), QStringLiteral("Empty All Caches"));
    emptyButton_->setObjectName(settingsName("empty-all-caches"));
    setPlainToolTip(emptyButton_, QStringLiteral("Delete cached AI analysis, thumbnails, full previews, and "
                                                 "in-memory images. Source photos and the durable AI feedback audit "
                                                 "history are not touched."));
    {
        // A destructive action: its text in red.
        QPalette palette = emptyButton_->palette();
        // Only the button text colour changes; the rest of the palette stays the style's.
        palette.setColor(QPalette::ButtonText, style::srgb(0.86, 0.22, 0.2));
        emptyButton_->setPalette(palette);
    }
    connect(emptyButton_, &QPushButton::clicked, this, [this] { emptyAllCaches(); });
    allColumn->addWidget(emptyButton_, 0, Qt::AlignLeft);
    clearStatus_ = captionLabel({}, "cache-clear-status");
    allColumn->addWidget(clearStatus_);
    column->addWidget(all);

    auto* folders = groupBox("Cache Folders", "cache-folders-group");
    auto* foldersColumn = new QVBoxLayout(folders);
    // Stays empty until `applyAutomaticLimits` posts the folder list back after the window is
    // shown.
    cacheFolders_ = new PlainLabel;
    cacheFolders_->setObjectName(settingsName("cache-folders"));
    cacheFolders_->setFont(monospacedFont(style::TextStyle::caption, false));
    // Selectable so paths can be copied.
    cacheFolders_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cacheFolders_->setWordWrap(true);
    useSecondaryText(cacheFolders_);
    foldersColumn->addWidget(cacheFolders_);
    column->addWidget(folders);
    column->addStretch(1);
    return page;
}

// ---------------------------------------------------------------- refresh

void DoviSettingsView::refreshSettingsControls() {
    const SelvaneSettings& settings = store_.settings();
    // Set before any control setter so the value and index handlers return early; cleared only
    // after every control is updated.
    refreshing_ = true;

    thresholdValue_->setText(QString::number(settings.importKeepScoreThreshold));
    // Rounds to the nearest slider position. Example: 72 gives 14.4, position 14, while the label
    // still shows 72; 47 gives 9, which the clamp raises to 10.
    const auto position = static_cast<int>(std::lround(static_cast<double>(settings.importKeepScoreThreshold) / 5.0));
    thresholdSlider_->setValue(std::clamp(position, 10, 19));

    const auto limits = allCases<ImportBurstTopLimit>();
    for (std::size_t i = 0; i < limits.size(); ++i)
        topLimitPicker_->setItemText(int(i), qs(title(limits[i], settings.importKeepScoreThreshold)));
    const auto chosen =
        fromString<ImportBurstTopLimit>(settings.importBurstTopLimit).value_or(ImportBurstTopLimit::top5Percent);
    topLimitPicker_->setCurrentIndex(int(std::find(limits.begin(), limits.end(), chosen) - limits.begin()));

    // Both buttons are set explicitly, so a placement matching neither leaves both unchecked.
    placementBottom_->setChecked(settings.importStackStripPlacement == ImportStackStripPlacement::bottom);
    placementLeft_->setChecked(settings.importStackStripPlacement == ImportStackStripPlacement::left);

    const auto& rows = shortcutPickerRows();
    // Bounded by both sizes, so a partly built picker list is never indexed past its end.
    for (std::size_t i = 0; i < rows.size() && i < shortcutPickers_.size(); ++i)
        shortcutPickers_[i]->setCurrentIndex(shortcutPickers_[i]->findData(qs(settings.*rows[i].member)));

    const auto sections = ShortcutHelpContent::sections(settings);
    // Each remembered key label is matched to its section by id, with the index checked against
    // the section's current item count.
    for (const ReferenceRow& row : referenceRows_) {
        for (const ShortcutHelpSection& section : sections)
            if (section.id == row.sectionID && row.index < section.items.size())
                row.keys->setText(qs(section.items[row.index].shortcut));
    }
    refreshing_ = false;
}

// Only redraws from the stored snapshots and status text; it never queries the caches.
void DoviSettingsView::refreshCacheControls() {
    imageLimit_->setText(qs(formatBytes(imageCacheSnapshot_.limitBytes)));
    imageStatus_->setText(qs(imageCacheStatusText(imageCacheSnapshot_)));
    diskLimit_->setText(qs(formatBytes(diskCacheSnapshot_.limitBytes)));
    diskStatus_->setText(qs(diskCacheStatusText(diskCacheSnapshot_)));
    // Pruning is disabled while the last snapshot reports a cleaning.
    pruneButton_->setEnabled(!diskCacheSnapshot_.isCleaning);
    emptyButton_->setEnabled(!isClearingAllCaches_);
    clearStatus_->setText(qs(cacheClearStatusText_));
    // The status line is hidden until a clearing has produced text.
    clearStatus_->setVisible(!cacheClearStatusText_.empty());
}

// Called by the one-second timer, after pruning, and after the automatic limits are applied.
void DoviSettingsView::refreshSnapshots() {
    imageCacheSnapshot_ = caches_.memoryCache->snapshot();
    diskCacheSnapshot_ = caches_.diskCache->snapshot();
    refreshCacheControls();
}

void DoviSettingsView::pruneNow() {
    // The snapshot taken right after shows whatever the cache reports at once; the timer shows
    // later progress while the window is visible.
    caches_.diskCache->scheduleCleanup(true);
    refreshSnapshots();
}

void DoviSettingsView::emptyAllCaches() {
    // A second click during a clearing does nothing; the button is also disabled by the refresh
    // below.
    if (isClearingAllCaches_) return;
    isClearingAllCaches_ = true;
    cacheClearStatusText_ = "Clearing caches...";
    refreshCacheControls();
    // The clearing starts here; only the wait for its result is moved off the main thread.
    auto future = caches_.clearAllCaches();
    // The cleaner's own steps run elsewhere; this task only waits for its
    // answer and hands it back while the window still exists.
    caches_.utility->post([future = std::move(future), window = QPointer<DoviSettingsView>(this)]() mutable {
        // An invalid future becomes an "abandoned" error, so the window still leaves its clearing
        // state.
        KelvoraCacheCleaner::ClearOutcome outcome = future.valid()
                                                        ? future.get()
                                                        : KelvoraCacheCleaner::ClearOutcome(
                                                              std::unexpected(KelvoraCacheClearError::abandoned()));
        // Results are handed to the main thread, where the pointer is checked, because widgets may
        // only be touched there.
        postToMainThread([window = std::move(window), outcome = std::move(outcome)] {
            if (window) window->finishClearing(outcome);
        });
    });
}

// On success the snapshots are taken again to show the emptied caches; on failure the old
// snapshots stay and the error's description is appended to the status.
void DoviSettingsView::finishClearing(const KelvoraCacheCleaner::ClearOutcome& outcome) {
    if (outcome) {
        imageCacheSnapshot_ = caches_.memoryCache->snapshot();
        diskCacheSnapshot_ = caches_.diskCache->snapshot();
        cacheClearStatusText_ = "Cleared " + formatBytes(outcome->removedBytes) + " from " +
                                std::to_string(outcome->removedFileCount) + " files. Feedback history was preserved.";
    } else {
        cacheClearStatusText_ =
            "Could not clear caches; feedback history was preserved. " + outcome.error().description();
    }
    // Cleared before the refresh so the button is enabled again in the same redraw.
    isClearingAllCaches_ = false;
    refreshCacheControls();
}

void DoviSettingsView::applyAutomaticLimits() {
    // The disk policy reads the volume's free space and the folder paths
    // resolve the storage root: neither runs on the main thread.
    ImageMemoryCache* memory = caches_.memoryCache;
    // The pointers and functions are copied into locals so the posted task never reads members of
    // a window that may be gone.
    DiskPreviewCacheManager* disk = caches_.diskCache;
    auto policy = caches_.automaticDiskPolicy;
    auto paths = caches_.cacheFolderPaths;
    caches_.utility->post([memory, disk, policy, paths, window = QPointer<DoviSettingsView>(this)]() mutable {
        memory->applyAutomaticLimit();
        // Reconfigures the disk cache with a freshly computed policy on the utility executor.
        disk->configure(policy());
        std::vector<std::string> folders = paths();
        // Back on the main thread the folder list is shown one path per line and the snapshots are
        // retaken to show the new limits.
        postToMainThread([window = std::move(window), folders = std::move(folders)] {
            if (!window) return;
            QStringList lines;
            for (const std::string& folder : folders) lines << qs(folder);
            window->cacheFolders_->setText(lines.join(QLatin1Char('\n')));
            window->refreshSnapshots();
        });
    });
}

// Spontaneous show events come from the window system, such as restoring a minimised window; only
// shows caused by the program reapply the limits and restart the timer.
void DoviSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    applyAutomaticLimits();
    refreshSnapshots();
    // The timer captures `this`; `hideEvent` stops it.
    refreshTimer_.startRepeating(std::chrono::seconds(1), [this] { refreshSnapshots(); });
}

void DoviSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    // Spontaneous hides, such as minimising, keep the timer running; only a hide caused by the
    // program stops it.
    refreshTimer_.stop();
}

}  // namespace kelvora
