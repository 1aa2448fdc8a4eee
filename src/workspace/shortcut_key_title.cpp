/*
 * Passes the stored text to the settings' shortcut validator as both value and fallback, then
 * upper-cases the result with QString's Unicode case rules.
 */
#include "workspace/shortcut_key_title.h"

#include <QString>

#include "engine/core/selvane_settings.h"

namespace kelvora {

std::string importShortcutKeyTitle(const std::string& stored) {
    const std::string key = SelvaneSettings::validImportShortcut(stored, stored);
    return QString::fromStdString(key).toUpper().toStdString();
}

}  // namespace kelvora
