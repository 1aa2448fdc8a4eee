#pragma once
// The immediate selection visual state: which identifiers must look selected
// right now, one set per scope, and a signal when a set changes. Native
// views connect to `didChange` and switch their own highlight at once,
// before the workspace's view tree has redrawn from the real selection. The
// record only says what to draw; it is never read back as the selection and
// never stored.
//
// One process-wide instance (`shared()`); the static `publish` and
// `isSelected` forward to it. Tests make their own instance. The signal
// "dovi.import.immediateSelectionVisualStateDidChange" is emitted directly,
// on the publishing (main) thread, only when a set really changes.
//
// Identifiers: burst ids in the `burst` scope; in the `photo` scope, the
// photo id's URL form (`importPhotoIdentifier`).

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include <QObject>
#include <QSet>
#include <QString>

namespace kelvora {

enum class ImportImmediateSelectionScope { burst, photo };

// "burst", "photo".
QString toRawValue(ImportImmediateSelectionScope scope);
// The scope of a raw value; none for any other text.
std::optional<ImportImmediateSelectionScope> immediateSelectionScope(QStringView rawValue);

// "file://" followed by the path's bytes, every byte outside
// A-Z a-z 0-9 - . _ ~ / written as %XX (upper-case hex). Byte-exact, so two
// names that differ only in bytes that are not valid UTF-8 stay different.
QString importPhotoIdentifier(const std::filesystem::path& id);

class ImportImmediateSelectionVisualState final : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view notificationName = "dovi.import.immediateSelectionVisualStateDidChange";

    explicit ImportImmediateSelectionVisualState(QObject* parent = nullptr) : QObject(parent) {}

    // The process-wide instance (created on first use, never destroyed).
    static ImportImmediateSelectionVisualState& shared();
    static void publish(const QSet<QString>& ids, ImportImmediateSelectionScope scope) {
        shared().publishIDs(ids, scope);
    }
    static bool isSelected(const std::optional<QString>& id, ImportImmediateSelectionScope scope) {
        return shared().contains(id, scope);
    }

    // Stores the set and emits `didChange`, unless it equals the stored one
    // (a scope never published reads as empty).
    void publishIDs(const QSet<QString>& ids, ImportImmediateSelectionScope scope);
    bool contains(const std::optional<QString>& id, ImportImmediateSelectionScope scope) const;
    const QSet<QString>& selectedIDs(ImportImmediateSelectionScope scope) const {
        return selectedIDsByScope_[static_cast<std::size_t>(scope)];
    }

signals:
    // `scope` is the raw value ("burst" or "photo"); `selectedIDs` the newly stored set.
    void didChange(const QString& scope, const QSet<QString>& selectedIDs);

private:
    std::array<QSet<QString>, 2> selectedIDsByScope_;
};

}  // namespace kelvora
