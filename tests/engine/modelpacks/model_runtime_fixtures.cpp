/*
 * Builds the shared pieces of the model-runtime tests: checkout paths to the committed generated
 * models and the built-in pack, the cached eagle photo, plain RGB images, metadata rewriting and
 * the ModelRuntimeTest fixture. SetUp copies the committed models into the fixture's temporary
 * folder and puts ZuzazadeZidevCoreMLPredictor's process-wide settings into a known state.
 * TearDown restores those settings and empties the predictor cache, so nothing one test sets
 * reaches the next.
 */
#include "model_runtime_fixtures.h"

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

namespace kelvora::test {

namespace {
// sha256 of darknet's data/eagle.jpg; tools/fetch-builtin-models names it so.
constexpr const char* kEagleSHA256 = "f95f57297fd51a6c5ddceb5ed6916fa759d1d65f402fee34c05b31a9608755c0";
}  // namespace

std::filesystem::path builtInModelRoot() {
    return std::filesystem::path(KELVORA_SOURCE_DIR) / "resources" / "models" / "zuzazade-zidev";
}

// Parses without exceptions, so a missing file or malformed JSON gives a discarded value that
// fails is_object. Every such case returns releases/missing under the root, a path that is not
// meant to exist.
std::filesystem::path builtInModelRelease() {
    std::ifstream in(builtInModelRoot() / "current-release.json");
    const auto pointer = nlohmann::json::parse(in, nullptr, false);
    if (!pointer.is_object() || !pointer.contains("manifest") || !pointer["manifest"].is_string())
        return builtInModelRoot() / "releases" / "missing";
    // The pointer's manifest path is relative to the root, and its parent folder is the
    // generation's folder.
    return (builtInModelRoot() / pointer["manifest"].get<std::string>()).parent_path();
}

// Uses the same cache folder as setupCache: XDG_CACHE_HOME first, then HOME/.cache, with empty
// variables treated as unset. It returns nothing unless the photo is a regular file.
std::optional<std::filesystem::path> eagleTestPhoto() {
    std::filesystem::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) cache = std::filesystem::path(home) / ".cache";
    else return std::nullopt;
    auto photo = cache / "kelvora-setup" / (std::string(kEagleSHA256) + ".jpg");
    if (!std::filesystem::is_regular_file(photo)) return std::nullopt;
    return photo;
}


namespace fs = std::filesystem;

fs::path committedGeneratedModels() { return fs::path(KELVORA_SOURCE_DIR) / "tests" / "fixtures" / "models"; }

Image imageWithSquare(int width, int height, int left, int top, int side, std::uint8_t r, std::uint8_t g,
                      std::uint8_t b) {
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->mutableRow(y);
        for (int x = 0; x < width; ++x) {
            // Only pixels inside the image are visited, so a square reaching past an edge is
            // clipped.
            bool inside = x >= left && x < left + side && y >= top && y < top + side;
            row[3 * x] = inside ? r : 0;
            row[3 * x + 1] = inside ? g : 0;
            row[3 * x + 2] = inside ? b : 0;
        }
    }
    return *image;
}

Image solidImage(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // A square of side max(width, height) at the origin covers every pixel; for a 4 x 3 image it
    // spans x and y below 4.
    return imageWithSquare(width, height, 0, 0, std::max(width, height), r, g, b);
}

void setMetadata(const fs::path& artifact, const std::string& key, const nlohmann::json& value) {
    // nlohmann's parse throws on invalid JSON, so a broken metadata file ends the test before
    // anything is written.
    auto md = nlohmann::json::parse(readFile(artifact / "metadata.json"));
    md[key] = value;
    writeFile(artifact / "metadata.json", md.dump());
}

bool builtInPackPresent() { return fs::exists(builtInModelRoot() / "current-release.json"); }

ActiveModelArtifact artifactOf(const std::string& key, const fs::path& url) {
    // A URL the registry cannot fingerprint gets an empty digest rather than an error.
    auto digest = ZuzazadeZidevModelRegistry::artifactSHA256(url);
    return {key, url, digest ? *digest : std::string()};
}

void ModelRuntimeTest::SetUp() {
    // models lies inside the fixture's own temporary folder, so tests may change their copy
    // freely.
    fs::copy(committedGeneratedModels(), models, fs::copy_options::recursive);
    ZuzazadeZidevCoreMLPredictor::useComputeUnits(ZuzazadeZidevCoreMLComputeUnits::cpuAndNeuralEngine);
    ZuzazadeZidevCoreMLPredictor::setOpenCLProbe([] { return false; });
    ZuzazadeZidevCoreMLPredictor::setLoadHookForTesting(nullptr);
    // Cleared last, so no predictor loaded under another test's settings is reused.
    ZuzazadeZidevCoreMLPredictor::clearCache();
}

void ModelRuntimeTest::TearDown() {
    ZuzazadeZidevCoreMLPredictor::setLoadHookForTesting(nullptr);
    ZuzazadeZidevCoreMLPredictor::useComputeUnits(ZuzazadeZidevCoreMLComputeUnits::cpuAndNeuralEngine);
    // Passing nullptr removes the always-false probe that SetUp installed.
    ZuzazadeZidevCoreMLPredictor::setOpenCLProbe(nullptr);
    ZuzazadeZidevCoreMLPredictor::setOpenCLLoadFailureForTesting(std::nullopt);
    ZuzazadeZidevCoreMLPredictor::clearCache();
}

}  // namespace kelvora::test
