#pragma once
// A staged installed layout for the runtime drill's tests: an install prefix
// with an executable, its build facts and a resources folder whose built-in
// pack is the generated test pack; a private temporary area for the drill's
// folders; and a JPEG photograph. Storage goes to the test's own folder.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/runtime_drill/zuzazade_zidev_phase1_runtime_drill.h"
#include "engine/runtime/runtime_file_manager.h"
#include "support/imaging_fixtures.h"
#include "support/model_pack_release.h"
#include "support/temp_dir.h"

namespace kelvora::test {

namespace fs = std::filesystem;
namespace Drill = ZuzazadeZidevPhase1RuntimeDrill;

inline fs::path generatedModel(const std::string& name) {
    return fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "models" / name;
}

class RuntimeDrillTest : public ::testing::Test {
protected:
    void SetUp() override {
        storageRoot.emplace("KELVORA_RUNTIME_STORAGE_ROOT", (tmp / "storage").string());
        fs::create_directories(tmp / "storage");
        fs::create_directories(tmp / "var-tmp");
        fs::create_directories(tmp / "tmp");
        fileManager = std::make_unique<RuntimeFileManager>(tmp / "var-tmp", tmp / "tmp");

        stage = tmp / "opt" / "kelvora";
        fs::create_directories(stage / "bin");
        writeFile(stage / "bin" / "kelvora", "#!/bin/sh\nexit 0\n");
        writeFile(stage / "bin" / "build-info.json",
                  "{\"CFBundleShortVersionString\": \"0.1.0\", \"CFBundleVersion\": \"7\", "
                  "\"KelvoraSourceRevision\": \"abc123\", \"KelvoraSourceState\": 5}\n");
        sourceRoot = stage / "share" / "kelvora" / "models" / "zuzazade-zidev";
        layOutBuiltInRelease(sourceRoot, {{"birdness", generatedModel("birdness.kmodel")},
                                          {"subject", generatedModel("subject.kmodel")},
                                          {"head", generatedModel("head.kmodel")},
                                          {"eye", generatedModel("eye.kmodel")}},
                             "test-release");

        fs::create_directories(tmp / "photos");
        photo = tmp / "photos" / "bird.jpg";
        writeBytes(photo, encodeJpeg(storedQuadrantImage(320, 240, ImageDisplayOrientation::up)));
    }

    Drill::Environment environment() const {
        Drill::Environment environment;
        environment.binding.executablePath = stage / "bin" / "kelvora";
        environment.binding.buildFactsFile = stage / "bin" / "build-info.json";
        environment.binding.resourcesDirectory = stage / "share" / "kelvora";
        environment.binding.bundleIdentifier = "org.kelvora.Kelvora";
        environment.binding.expectedApplicationPath = stage;
        environment.fileManager = fileManager.get();
        return environment;
    }

    // The private temporary folder the drill's folders go into.
    fs::path temporaryDirectory() const { return *fileManager->temporaryDirectory(); }

    // The names in the private temporary folder (the drill leaves none).
    std::vector<std::string> temporaryEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temporaryDirectory())) names.push_back(entry.path().filename());
        return names;
    }

    ScopedTempDir tmp;
    std::optional<ScopedEnv> storageRoot;
    std::unique_ptr<RuntimeFileManager> fileManager;
    fs::path stage;
    fs::path sourceRoot;
    fs::path photo;
};

}  // namespace kelvora::test
