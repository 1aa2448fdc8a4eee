/*
 * Captures the main window's content as a PNG beside the probe report and appends one record of it
 * to the probe state. captureSnapshot returns early, recording nothing, on any unmet gate: probe
 * configuration, snapshot flag, output path, the cap, a visible widget wider and taller than 1
 * pixel, and a non-null grab. The image is encoded in memory, saved, and then described from the
 * controller's model, position and culling state.
 */
#include "uiprobe/ui_probe_snapshots.h"

#include <system_error>
#include <utility>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>

#include <fmt/format.h>

#include "uiprobe/ui_probe_monitor.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/photo_selection.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

namespace {

// Used for the status line when the folder or the file save fails; a failed PNG encode returns
// without setting any status.
constexpr std::string_view failurePrefix = "Could not capture UI probe snapshot: ";

// Letters, marks and digits of any script, and "_".
bool isKept(char32_t c) { return c == U'_' || QChar::isLetterOrNumber(c) || QChar::isMark(c); }

std::optional<std::string> fileName(const std::optional<ImportMediaItem>& item) {
    if (!item) return std::nullopt;
    return item->url.filename().string();
}

}  // namespace

// Trace of "Best Shots: r=2!": letters stay, the space gives -, the colon gives another -, and the
// space after it adds none because kept already ends in -; = and ! each give -, so kept is
// Best-Shots-r-2- and trimming leaves Best-Shots-r-2. Runs of _ are kept and not collapsed.
std::string sanitizedSnapshotLabel(std::string_view label) {
    // Each other code point becomes "-", and a run of "-" one "-".
    const QString text = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    QString kept;
    kept.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (isKept(c)) {
            kept += QString::fromUcs4(&c, 1);
        } else if (!kept.endsWith(u'-')) {
            kept += u'-';
        }
    }
    // Trimming works by index; a label like "!?" reduces to a single -, which leaves first ==
    // last.
    qsizetype first = 0;
    qsizetype last = kept.size();
    while (first < last && (kept[first] == u'-' || kept[first] == u'_')) ++first;
    while (last > first && (kept[last - 1] == u'-' || kept[last - 1] == u'_')) --last;
    if (first == last) return "snapshot";
    return kept.mid(first, last - first).toStdString();
}

UiProbeSnapshots::UiProbeSnapshots(WorkspaceController& controller, UiProbeMonitor& monitor,
                                   std::function<QWidget*()> content)
    : controller_(controller), monitor_(monitor), content_(std::move(content)) {}

// Keeps the report's folder and drops only its last extension: out/run.v2.json gives
// out/run.v2-snapshots.
std::filesystem::path UiProbeSnapshots::snapshotFolder(const std::filesystem::path& output) {
    return output.parent_path() / (output.stem().string() + "-snapshots");
}

void UiProbeSnapshots::captureSnapshot(std::string_view label, std::optional<std::string_view> action,
                                       std::optional<std::int64_t> repetition) {
    const auto& configuration = controller_.probe().configuration();
    if (!configuration || !configuration->captureSnapshots || !configuration->outputURL) return;
    const auto& record = controller_.probe().state().uiScrollProbe;
    // The cap counts recorded snapshots, not files on disk, so captures that return early do not
    // use it up.
    if (record.uiScrollProbeSnapshots.size() >= maximumSnapshots) return;
    QWidget* content = content_ ? content_() : nullptr;
    if (!content || !content->isVisible()) return;

    // The clock starts before the size check and the grab, so the recorded duration covers render,
    // encode and write.
    const std::uint64_t started = monitor_.clock().uptimeNanoseconds();
    if (content->width() <= 1 || content->height() <= 1) return;
    // grab() lays out and paints the widget tree first.
    const QImage image = content->grab().toImage();
    if (image.isNull()) return;

    // The sequence is the current record count, so a capture that returns early leaves the same
    // number for the next one.
    const auto sequence = static_cast<std::int64_t>(record.uiScrollProbeSnapshots.size());
    const std::filesystem::path folder = snapshotFolder(*configuration->outputURL);
    std::error_code error;
    // The non-throwing overload is used; a folder that already exists is not an error.
    std::filesystem::create_directories(folder, error);
    if (error) {
        controller_.scanner().setStatus(std::string(failurePrefix) + error.message());
        return;
    }
    QByteArray png;
    {
        // The PNG is built in memory first, so a failed or empty encode writes nothing to disk and
        // byteCount is the exact file size.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(image) || png.isEmpty()) return;
    }
    // Sequence 7 with label workflow-next_burst-0 gives 007-workflow-next_burst-0.png; the cap of
    // 120 keeps the number within three digits.
    const std::filesystem::path path =
        folder / fmt::format("{:03d}-{}.png", sequence, sanitizedSnapshotLabel(label));
    // Written beside its final name and renamed: no half-written image.
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path.string())));
    // A short write also counts as failure; the file is renamed into place only on commit, and the
    // error string goes to the status line.
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        controller_.scanner().setStatus(std::string(failurePrefix) + file.errorString().toStdString());
        return;
    }
    const std::uint64_t ended = monitor_.clock().uptimeNanoseconds();

    ImportUIScrollProbeSnapshotSummary snapshot;
    snapshot.sequence = sequence;
    snapshot.label = std::string(label);
    // The record keeps the unsanitized label with the suffixes appended, e.g.
    // "workflow-next_burst-0 action=next_burst repetition=0".
    if (action) snapshot.label += " action=" + std::string(*action);
    if (repetition) snapshot.label += " repetition=" + std::to_string(*repetition);
    snapshot.path = path.string();
    snapshot.width = image.width();
    snapshot.height = image.height();
    snapshot.byteCount = png.size();
    snapshot.startedAt = monitor_.dateAt(started).iso8601WithFractionalSeconds();
    snapshot.endedAt = monitor_.dateAt(ended).iso8601WithFractionalSeconds();
    snapshot.startedElapsedMilliseconds = monitor_.elapsedMilliseconds(started);
    snapshot.endedElapsedMilliseconds = monitor_.elapsedMilliseconds(ended);
    snapshot.durationMilliseconds =
        ended > started ? roundedMilliseconds(static_cast<std::int64_t>(ended - started)) : 0;
    // When the model has no opened burst, the opened-burst snapshot kept in the position state
    // supplies the title.
    if (const auto opened = controller_.model().openedBurst())
        snapshot.openedBurstTitle = opened->title();
    else if (const auto& kept = controller_.position().state().openedBurstSnapshot)
        snapshot.openedBurstTitle = kept->title();
    if (const auto selected = controller_.model().selectedBurst()) snapshot.selectedBurstTitle = selected->title();
    snapshot.selectedFilename = fileName(controller_.position().photos().selectedItem());
    snapshot.viewerFilename = fileName(controller_.culling().state().viewerItem);
    if (const auto& pane = controller_.culling().state().primaryPhotoSnapshot)
        snapshot.primaryViewportSnapshot = ImportUIPhotoViewportSnapshot(*pane);
    controller_.probe().record(
        [&](ImportUIScrollProbeState& state) { state.uiScrollProbeSnapshots.push_back(std::move(snapshot)); });
}

}  // namespace kelvora
