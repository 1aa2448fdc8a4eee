#pragma once
// ImportViewUserDefaults: the four values the import workspace keeps in the
// user defaults, shared by every window and kept across launches. A setter
// writes only a real change and then calls `changed` (the workspace core
// makes that a change key of its flush). Main thread only; the defaults
// must outlive the object.

#include <functional>
#include <string_view>
#include <utility>

namespace kelvora {

class UserDefaults;

// The four values the workspace keeps in the user defaults, shared by every
// window and kept across launches.
class ImportViewUserDefaults {
public:
    static constexpr std::string_view openedBurstLeftOutPanelHeightKey = "dovi.import.openedBurstLeftOutPanelHeight";
    static constexpr std::string_view quickstartCompletedKey = "dovi.import.quickstart.completed";
    static constexpr std::string_view quickstartDismissedKey = "dovi.import.quickstart.dismissed";
    static constexpr std::string_view coachMarksDisabledKey = "dovi.import.coachMarks.disabled";
    static constexpr double defaultOpenedBurstLeftOutPanelHeight = 420;

    ImportViewUserDefaults(UserDefaults& defaults, std::function<void()> changed)
        : defaults_(defaults), changed_(std::move(changed)) {}

    double openedBurstLeftOutPanelHeight() const;
    bool importQuickstartCompleted() const;
    bool importQuickstartDismissed() const;
    bool importCoachMarksDisabled() const;
    void setOpenedBurstLeftOutPanelHeight(double height);
    void setImportQuickstartCompleted(bool value);
    void setImportQuickstartDismissed(bool value);
    void setImportCoachMarksDisabled(bool value);

private:
    void setBool(std::string_view key, bool value);

    UserDefaults& defaults_;
    std::function<void()> changed_;
};

}  // namespace kelvora
