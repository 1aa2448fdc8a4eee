#pragma once
// FolderChooser: asks the photographer for one directory (a camera card or a
// folder) in a modal dialog that shows directories only and whose accept
// button reads "Choose Source". `FakeFolderChooser` answers from a field and
// counts its calls (tests). Main thread only.

#include <optional>
#include <string>

class QWidget;

namespace kelvora {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen directory's path; none when the dialog was cancelled.
    virtual std::optional<std::string> chooseFolder(QWidget* parent);
    // The process's chooser over QFileDialog.
    static FolderChooser& system();
};

class FakeFolderChooser final : public FolderChooser {
public:
    std::optional<std::string> answer;
    int calls = 0;
    std::optional<std::string> chooseFolder(QWidget*) override {
        ++calls;
        return answer;
    }
};

}  // namespace kelvora
