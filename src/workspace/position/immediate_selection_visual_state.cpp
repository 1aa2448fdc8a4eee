/*
 * Implements the scope names, the byte-exact photo identifier, and the publishing and lookup of
 * the immediate selection sets. publishIDs keeps one set per scope in an array indexed by the enum
 * value and signals only on a real change. contains reads the same array.
 */
#include "workspace/position/immediate_selection_visual_state.h"

#include <cassert>

#include "base/main_thread.h"

namespace kelvora {

QString toRawValue(ImportImmediateSelectionScope scope) {
    return scope == ImportImmediateSelectionScope::burst ? QStringLiteral("burst") : QStringLiteral("photo");
}

std::optional<ImportImmediateSelectionScope> immediateSelectionScope(QStringView rawValue) {
    if (rawValue == u"burst") return ImportImmediateSelectionScope::burst;
    if (rawValue == u"photo") return ImportImmediateSelectionScope::photo;
    return std::nullopt;
}

QString importPhotoIdentifier(const std::filesystem::path& id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::string& bytes = id.native();
    std::string encoded = "file://";
    encoded.reserve(encoded.size() + bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                           byte == '~' || byte == '/';
        if (plain) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            // The high four bits, then the low four bits, index the hex digits, so each escaped
            // byte is exactly two characters.
            encoded.push_back(hex[byte >> 4]);
            encoded.push_back(hex[byte & 0x0F]);
        }
    }
    // Only ASCII remains, so the conversion is exact.
    return QString::fromLatin1(encoded.data(), static_cast<qsizetype>(encoded.size()));
}

// Created on the first call; a function-local static is initialised only once, even when first
// calls run at the same time.
ImportImmediateSelectionVisualState& ImportImmediateSelectionVisualState::shared() {
    static auto* instance = new ImportImmediateSelectionVisualState();
    return *instance;
}

void ImportImmediateSelectionVisualState::publishIDs(const QSet<QString>& ids, ImportImmediateSelectionScope scope) {
    assert(isMainThread());
    // The enum value is the array index: burst is 0 and photo is 1.
    auto& stored = selectedIDsByScope_[static_cast<std::size_t>(scope)];
    // Selection actions and the lifecycle handlers publish the same set twice.
    if (stored == ids) return;
    stored = ids;
    emit didChange(toRawValue(scope), stored);
}

bool ImportImmediateSelectionVisualState::contains(const std::optional<QString>& id,
                                                   ImportImmediateSelectionScope scope) const {
    // A missing id never counts as selected.
    if (!id) return false;
    return selectedIDsByScope_[static_cast<std::size_t>(scope)].contains(*id);
}

}  // namespace kelvora
