#pragma once
// RecordingFolderAccess: a folder chooser and file manager for the workspace
// tests. Each call appends a line to the caller's log ("chooser",
// "destination chooser", "reveal <path>"); the choosers answer the
// caller's current values.

#include <optional>
#include <string>
#include <vector>

#include "workspace/folder_access.h"

namespace kelvora::testing {

class RecordingFolderAccess final : public FolderAccess {
public:
    RecordingFolderAccess(std::vector<std::string>& log, const std::optional<std::string>& sourceAnswer,
                          const std::optional<std::string>& destinationAnswer)
        : log_(log), sourceAnswer_(sourceAnswer), destinationAnswer_(destinationAnswer) {}

    std::optional<std::string> chooseSourceFolder() override {
        log_.emplace_back("chooser");
        return sourceAnswer_;
    }
    std::optional<std::string> chooseDestinationFolder() override {
        log_.emplace_back("destination chooser");
        return destinationAnswer_;
    }
    void revealFolder(const std::string& path) override { log_.push_back("reveal " + path); }

private:
    std::vector<std::string>& log_;
    const std::optional<std::string>& sourceAnswer_;
    const std::optional<std::string>& destinationAnswer_;
};

}  // namespace kelvora::testing
