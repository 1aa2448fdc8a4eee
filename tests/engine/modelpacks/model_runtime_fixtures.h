#pragma once
// Shared pieces of the model-runtime tests: the committed generated models
// (tools/make_test_models.py), a private copy of them, plain test images and a
// fixture that leaves the process-wide runtime as it found it.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/imaging/image.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "support/temp_dir.h"

namespace kelvora::test {

std::filesystem::path committedGeneratedModels();

// The built-in pack as tools/fetch-builtin-models writes it into resources/.
std::filesystem::path builtInModelRoot();
// The folder of the built-in pack's current generation (named by its
// "current-release.json" pointer); a path that does not exist when the pack
// is not there.
std::filesystem::path builtInModelRelease();
// Whether the tool has written it there (its pointer to the current generation).
bool builtInPackPresent();

// darknet's eagle.jpg in the setup cache, where tools/fetch-builtin-models
// puts it; none when it was not fetched.
std::optional<std::filesystem::path> eagleTestPhoto();

// A solid RGB image.
Image solidImage(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// Black, with one solid square (left, top, side in pixels) of the colour.
Image imageWithSquare(int width, int height, int left, int top, int side, std::uint8_t r, std::uint8_t g,
                      std::uint8_t b);

// Rewrites one key of an artifact's metadata.json.
void setMetadata(const std::filesystem::path& artifact, const std::string& key, const nlohmann::json& value);

ActiveModelArtifact artifactOf(const std::string& key, const std::filesystem::path& url);

// Each test gets its own copy of the generated models under a private
// storage root, an empty model cache, the default compute units and no
// OpenCL device.
class ModelRuntimeTest : public ::testing::Test {
protected:
    ScopedTempDir tmp;
    ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", tmp.path().string()};
    std::filesystem::path models = tmp / "models";

    void SetUp() override;
    void TearDown() override;
public:
    std::filesystem::path model(const std::string& name) const { return models / name; }
};

}  // namespace kelvora::test
