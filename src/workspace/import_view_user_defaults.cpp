/*
 * Reads and writes the import workspace's four stored values through the shared user defaults
 * object. Each getter falls back when nothing is stored: 420 for the panel height and false for
 * each flag. Setters compare with the stored value first and call the change callback only when
 * the write reports success.
 */
#include "workspace/import_view_user_defaults.h"

#include "engine/runtime/user_defaults.h"

namespace kelvora {

double ImportViewUserDefaults::openedBurstLeftOutPanelHeight() const {
    // `value_or` covers a key that was never written.
    return defaults_.doubleValue(openedBurstLeftOutPanelHeightKey).value_or(defaultOpenedBurstLeftOutPanelHeight);
}
bool ImportViewUserDefaults::importQuickstartCompleted() const {
    return defaults_.boolValue(quickstartCompletedKey).value_or(false);
}
bool ImportViewUserDefaults::importQuickstartDismissed() const {
    return defaults_.boolValue(quickstartDismissedKey).value_or(false);
}
bool ImportViewUserDefaults::importCoachMarksDisabled() const {
    return defaults_.boolValue(coachMarksDisabledKey).value_or(false);
}

void ImportViewUserDefaults::setOpenedBurstLeftOutPanelHeight(double height) {
    // An absent stored value never equals `height`, so the first write always goes through.
    if (defaults_.doubleValue(openedBurstLeftOutPanelHeightKey) == height) return;
    // A height that is not a finite number is refused by the domain and changes nothing.
    if (defaults_.setDouble(openedBurstLeftOutPanelHeightKey, height) && changed_) changed_();
}
void ImportViewUserDefaults::setImportQuickstartCompleted(bool value) { setBool(quickstartCompletedKey, value); }
void ImportViewUserDefaults::setImportQuickstartDismissed(bool value) { setBool(quickstartDismissedKey, value); }
void ImportViewUserDefaults::setImportCoachMarksDisabled(bool value) { setBool(coachMarksDisabledKey, value); }

void ImportViewUserDefaults::setBool(std::string_view key, bool value) {
    if (defaults_.boolValue(key) == value) return;
    // The callback may be empty, so it is checked before the call.
    if (defaults_.setBool(key, value) && changed_) changed_();
}

}  // namespace kelvora
