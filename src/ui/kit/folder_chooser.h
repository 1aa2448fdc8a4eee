#pragma once
// FolderChooser: asks the photographer for one directory (a camera card or a
// folder) in a modal dialog that shows directories only and whose accept
// button reads the given label ("Choose Source" unless told), opening in a
// given folder. `FakeFolderChooser`
// answers from a field and records its calls (tests). Main thread only.

#include <optional>
#include <string>

class QWidget;

namespace kelvora {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen directory's path; none when the dialog was cancelled. The
    // dialog opens in `startFolder` (the process's working folder when empty).
    virtual std::optional<std::string> chooseFolder(QWidget* parent, const std::string& startFolder = {},
                                                    const std::string& acceptLabel = "Choose Source");
    // The process's chooser over QFileDialog.
    static FolderChooser& system();
};

class FakeFolderChooser final : public FolderChooser {
public:
    std::optional<std::string> answer;
    int calls = 0;
    std::string lastStartFolder;
    std::string lastAcceptLabel;
    std::optional<std::string> chooseFolder(QWidget*, const std::string& startFolder = {},
                                            const std::string& acceptLabel = "Choose Source") override {
        ++calls;
        lastStartFolder = startFolder;
        lastAcceptLabel = acceptLabel;
        return answer;
    }
};

}  // namespace kelvora
