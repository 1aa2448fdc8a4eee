#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "base/usable_cores.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "engine/imaging/area_resize.h"
#include "engine/imaging/on_demand_picture.h"
#include "engine/modelpacks/classical_part_detectors.h"
#include "engine/modelpacks/confidence_calibration.h"
#include "engine/modelpacks/model_pack_files.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"

namespace kelvora {

using ModelPackFiles::standardized;
using ModelPackFiles::trimmingWhitespaceAndNewlines;

namespace fs = std::filesystem;
using Units = ZuzazadeZidevCoreMLComputeUnits;
using Kind = ZuzazadeZidevBoxKind;

namespace {

constexpr std::string_view kCpuOnlyCause = "CPU-only compute was requested; no secondary fallback is available.";
constexpr std::string_view kChangedWhileLoading = "The artifact changed while Core ML was loading it.";
constexpr std::string_view kNoOpenCLDevice = "No OpenCL device is available.";
constexpr std::string_view kClassicalCause = "The artifact names a built-in classical detector that cannot run.";
constexpr std::string_view kCalibrationCause = "The artifact's confidence calibration cannot be applied.";
// The metadata key that makes a prepared model a built-in classical detector.
constexpr std::string_view kClassicalDetectorKey = "classicalDetector";
constexpr int kDefaultInputSide = 299;

// How a model is fed and read, from its metadata or the defaults of a bare file.
struct ModelInterface {
    std::string inputName = "image";
    int inputWidth = kDefaultInputSide;
    int inputHeight = kDefaultInputSide;
    bool bgr = false;
    float pixelScale = 1.0f / 255.0f;
    std::array<float, 3> channelBias{0, 0, 0};
    std::vector<std::string> outputNames;  // empty: the network's own outputs
    bool nmsIncluded = true;
    std::vector<std::string> classLabels;  // classifier labels, column by column
    // Classifiers: whether the image is stretched to the input size like a
    // detector's ("inputResize": "stretch") instead of scaled to fit.
    bool classifierStretches = false;
};

// Reads a whole regular file of at most `limit` bytes without following a
// final link and without blocking on special files.
std::expected<std::string, std::string> readRegularFile(const fs::path& path, std::uintmax_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::unexpected("Could not open " + path.string() + ".");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(path.string() + " is not a regular file.");
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return std::unexpected(path.string() + " is too large.");
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected("Could not read " + path.string() + ".");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

bool isPreparedModel(const fs::path& url) { return url.extension() == ".kmodel"; }

ModelInterface interfaceFrom(const std::optional<nlohmann::json>& metadata) {
    ModelInterface m;
    if (metadata) m.classLabels = {};
    else m.classLabels = {"bird", "not_bird"};
    if (!metadata || !metadata->is_object()) return m;
    const auto& md = *metadata;
    if (auto it = md.find("inputName"); it != md.end() && it->is_string()) m.inputName = it->get<std::string>();
    if (auto it = md.find("inputShape"); it != md.end() && it->is_array() && it->size() == 4) {
        const auto& s = *it;
        if (s[2].is_number_integer() && s[3].is_number_integer()) {
            auto h = s[2].get<std::int64_t>(), w = s[3].get<std::int64_t>();
            if (h >= 1 && h <= ZuzazadeZidevCoreMLPredictor::maximumInputSide && w >= 1 &&
                w <= ZuzazadeZidevCoreMLPredictor::maximumInputSide) {
                m.inputHeight = static_cast<int>(h);
                m.inputWidth = static_cast<int>(w);
            }
        }
    }
    if (auto it = md.find("channelOrder"); it != md.end() && it->is_string()) m.bgr = it->get<std::string>() == "BGR";
    if (auto it = md.find("pixelScale"); it != md.end() && it->is_number()) m.pixelScale = it->get<float>();
    if (auto it = md.find("channelBias"); it != md.end() && it->is_array() && it->size() == 3) {
        for (int c = 0; c < 3; ++c)
            if ((*it)[c].is_number()) m.channelBias[c] = (*it)[c].get<float>();
    }
    if (auto it = md.find("outputNames"); it != md.end() && it->is_array()) {
        for (const auto& n : *it)
            if (n.is_string()) m.outputNames.push_back(n.get<std::string>());
    }
    if (auto it = md.find("nmsIncluded"); it != md.end() && it->is_boolean()) m.nmsIncluded = it->get<bool>();
    if (auto it = md.find("inputResize"); it != md.end() && it->is_string())
        m.classifierStretches = it->get_ref<const std::string&>() == "stretch";
    if (auto it = md.find("classLabels"); it != md.end() && it->is_array()) {
        for (const auto& n : *it) m.classLabels.push_back(n.is_string() ? n.get<std::string>() : std::string());
    }
    return m;
}

std::string exceptionText(const std::exception& e) {
    std::string text = e.what();
    if (auto* cv = dynamic_cast<const cv::Exception*>(&e)) text = cv->err.empty() ? cv->msg : cv->err;
    return std::string(trimmingWhitespaceAndNewlines(text));
}

}  // namespace

// ------------------------------------------------------------------ loaded model

struct LoadedModelState {
    ModelInterface interface;
    // Read with the metadata at load time, like the rest of a cached model.
    std::string version;
    ZuzazadeZidevColumnKinds declaredKinds;
    std::string onnxBytes;  // the bytes that were fingerprinted; every network of the pool is made from them
    // SHA-256 of `onnxBytes` and the target: artifacts holding the same
    // network share forward passes within a ForwardPassScope.
    std::string networkKey;
    int target = cv::dnn::DNN_TARGET_CPU;
    // Set for an artifact that names a built-in classical detector; it then
    // has no network and runs on the CPU.
    std::optional<ClassicalDetectorSettings> classical;
    // The metadata's calibration of each output, by label or kind name.
    ConfidenceCalibrations calibrations;

    // The calibrated value of one output's raw confidence in the stage's context.
    double calibrated(std::string_view output, double raw, const ConfidenceContext& context = {}) const {
        auto it = calibrations.find(std::string(output));
        return it == calibrations.end() ? raw : it->second.apply(raw, context);
    }

    // Decoded boxes through their kinds' calibrations in the stage's context.
    // The detector's own scores decided which boxes exist (the minimum score
    // of a kind, the suppression, the cap per kind) and are kept beside them;
    // the calibration changes values only. Within one run the context is the
    // same for every box, so a kind's boxes keep their order.
    void calibrate(PredictionResult& result, const ConfidenceContext& context) const {
        result.detectorScores.clear();
        for (auto& s : result.suggestions) {
            result.detectorScores.push_back(s.confidence.value_or(0));
            if (s.confidence) s.confidence = calibrated(toString(s.kind), *s.confidence, context);
        }
    }

    std::mutex poolLock;
    std::vector<std::unique_ptr<cv::dnn::Net>> idle;

    // A ready network, warmed up with one forward of a zero input.
    static std::unique_ptr<cv::dnn::Net> makeNet(const std::string& bytes, const ModelInterface& mi, int target) {
        auto net = std::make_unique<cv::dnn::Net>(cv::dnn::readNetFromONNX(bytes.data(), bytes.size()));
        if (net->empty()) throw std::runtime_error("The model has no layers.");
        net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net->setPreferableTarget(target);
        int shape[] = {1, 3, mi.inputHeight, mi.inputWidth};
        cv::Mat zeros(4, shape, CV_32F, cv::Scalar(0));
        net->setInput(zeros, mi.inputName);
        std::vector<cv::Mat> outs;
        net->forward(outs, net->getUnconnectedOutLayersNames());
        return net;
    }

    class Borrowed {
    public:
        Borrowed(LoadedModelState& s, std::unique_ptr<cv::dnn::Net> n) : state_(s), net_(std::move(n)) {}
        ~Borrowed() {
            std::lock_guard guard(state_.poolLock);
            if (state_.idle.size() < 16) state_.idle.push_back(std::move(net_));
        }
        cv::dnn::Net& operator*() { return *net_; }
        cv::dnn::Net* operator->() { return net_.get(); }

    private:
        LoadedModelState& state_;
        std::unique_ptr<cv::dnn::Net> net_;
    };

    Borrowed borrow() {
        {
            std::lock_guard guard(poolLock);
            if (!idle.empty()) {
                auto n = std::move(idle.back());
                idle.pop_back();
                return Borrowed(*this, std::move(n));
            }
        }
        return Borrowed(*this, makeNet(onnxBytes, interface, target));
    }
};

// ------------------------------------------------------------------ process-wide state

namespace {

struct CacheKey {
    std::string path;
    Units units;
    auto operator<=>(const CacheKey&) const = default;
};

struct RuntimeState {
    std::mutex lock;
    Units computeUnits = Units::cpuAndNeuralEngine;
    std::uint64_t cacheEpoch = 0;
    std::map<CacheKey, LoadedCoreMLModel> cache;
    std::function<bool()> openCLProbe;
    std::function<void(const fs::path&)> loadHook;
    std::optional<std::string> forcedOpenCLFailure;
};

RuntimeState& runtime() {
    static auto* state = [] {
        // Load and run failures come back as errors with the importer's own
        // text; its console logging would only repeat them.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        return new RuntimeState();  // lives for the whole process
    }();
    return *state;
}

bool realOpenCLProbe() {
    try {
        return cv::ocl::haveOpenCL() && cv::ocl::Device::getDefault().available();
    } catch (...) {
        return false;
    }
}

}  // namespace

std::expected<LoadedCoreMLModel, ZuzazadeZidevCoreMLError> ZuzazadeZidevCoreMLPredictor::loadCoreMLModel(
    const fs::path& rawURL, const ActiveModelArtifact* expected, std::optional<ImportAIAnalysisStage> stage) {
    const fs::path url = standardized(rawURL);
    auto& rt = runtime();
    Units units;
    std::uint64_t epoch;
    CacheKey key;
    std::function<bool()> probe;
    std::function<void(const fs::path&)> hook;
    std::optional<std::string> forcedOpenCLFailure;
    std::optional<LoadedCoreMLModel> hit;
    {
        std::lock_guard guard(rt.lock);
        units = rt.computeUnits;
        epoch = rt.cacheEpoch;
        key = {url.string(), units};
        if (auto it = rt.cache.find(key); it != rt.cache.end()) hit = it->second;
        probe = rt.openCLProbe;
        hook = rt.loadHook;
        forcedOpenCLFailure = rt.forcedOpenCLFailure;
    }
    const bool checkIntegrity = expected && stage;
    auto checkedEntry = [&](const LoadedCoreMLModel& entry) -> std::expected<LoadedCoreMLModel, ZuzazadeZidevCoreMLError> {
        if (checkIntegrity) {
            auto v = ImportAIModelReceiptIntegrity::validate(*stage, *expected, entry.receipt.modelURL,
                                                              entry.receipt.artifactSHA256);
            if (v.failureDetail) return std::unexpected(ZuzazadeZidevCoreMLError::modelArtifactIntegrityMismatch(v));
        }
        return entry;
    };
    if (hit) return checkedEntry(*hit);

    auto fingerprint = [&]() -> std::expected<std::string, ZuzazadeZidevCoreMLError> {
        auto digest = ZuzazadeZidevModelRegistry::artifactSHA256(url);
        if (!digest) return std::unexpected(ZuzazadeZidevCoreMLError::modelReceiptFailed(url.string(), digest.error().description()));
        return *digest;
    };
    auto validateDigest = [&](const std::string& digest) -> std::expected<void, ZuzazadeZidevCoreMLError> {
        if (!checkIntegrity) return {};
        auto v = ImportAIModelReceiptIntegrity::validate(*stage, *expected, url, digest);
        if (v.failureDetail) return std::unexpected(ZuzazadeZidevCoreMLError::modelArtifactIntegrityMismatch(v));
        return {};
    };

    // Enters a freshly loaded model into the cache unless the cache was reset
    // meanwhile; a model another caller loaded first wins.
    auto publish = [&](LoadedCoreMLModel loaded) -> std::expected<LoadedCoreMLModel, ZuzazadeZidevCoreMLError> {
        {
            std::lock_guard guard(rt.lock);
            if (rt.cacheEpoch == epoch) {
                if (auto it = rt.cache.find(key); it != rt.cache.end()) hit = it->second;
                else rt.cache.emplace(key, loaded);
            }
        }
        if (hit) return checkedEntry(*hit);
        return loaded;
    };

    auto pre = fingerprint();
    if (!pre) return std::unexpected(pre.error());
    if (auto ok = validateDigest(*pre); !ok) return std::unexpected(ok.error());
    if (hook) hook(url);

    // The ONNX bytes are read while the fingerprints bracket the load, so the
    // networks are made from exactly the fingerprinted artifact.
    auto state = std::make_shared<LoadedModelState>();
    std::optional<nlohmann::json> classicalDescriptor;
    {
        auto metadata = compiledMetadata(url);
        state->interface = interfaceFrom(metadata);
        if (metadata) state->declaredKinds = classKinds(*metadata);
        if (metadata) {
            // A calibration that is no monotone map of a real output fails the
            // load: read raw, the confidences would mean something else.
            std::vector<std::string> outputs = state->interface.classLabels;
            for (Kind k : {Kind::subject, Kind::head, Kind::eye}) outputs.emplace_back(toString(k));
            auto calibrations = confidenceCalibrations(*metadata, outputs);
            if (!calibrations)
                return std::unexpected(ZuzazadeZidevCoreMLError::modelLoadFailed(calibrations.error(), std::string(kCalibrationCause)));
            state->calibrations = std::move(*calibrations);
        }
        state->version = modelVersion(url);
        if (metadata)
            if (auto it = metadata->find(kClassicalDetectorKey); it != metadata->end()) classicalDescriptor = *it;
    }
    if (classicalDescriptor) {
        // A built-in classical detector: its metadata is the whole model.
        auto settings = ClassicalDetectorSettings::fromJson(*classicalDescriptor);
        if (!settings) return std::unexpected(ZuzazadeZidevCoreMLError::modelLoadFailed(settings.error(), std::string(kClassicalCause)));
        if (state->interface.inputWidth > ClassicalDetectorSettings::maximumInputSide ||
            state->interface.inputHeight > ClassicalDetectorSettings::maximumInputSide)
            return std::unexpected(ZuzazadeZidevCoreMLError::modelLoadFailed(
                "The classical detector's input is larger than " + std::to_string(ClassicalDetectorSettings::maximumInputSide) +
                    " pixels.",
                std::string(kClassicalCause)));
        state->classical = *settings;
        state->declaredKinds = {settings->boxKind()};
        auto post = fingerprint();
        if (!post) return std::unexpected(post.error());
        if (auto ok = validateDigest(*post); !ok) return std::unexpected(ok.error());
        if (*post != *pre)
            return std::unexpected(ZuzazadeZidevCoreMLError::modelReceiptFailed(url.string(), std::string(kChangedWhileLoading)));
        // It runs on the CPU whatever is asked; that is its only target, not a fallback.
        const bool gpuRequested = units == Units::cpuAndGPU || units == Units::all;
        LoadedCoreMLModel loaded;
        loaded.model = std::move(state);
        loaded.receipt = {url, *post, units, gpuRequested ? Units::cpuOnly : units, false};
        loaded.cacheEpoch = epoch;
        return publish(std::move(loaded));
    }
    auto bytes = readRegularFile(isPreparedModel(url) ? url / "model.onnx" : url, maximumModelFileBytes);
    bool fallback = false;
    bool cpuIsTheOnlyTarget = false;
    std::unique_ptr<cv::dnn::Net> firstNet;
    auto attempt = [&](int target) -> std::optional<std::string> {
        if (!bytes) return bytes.error();
        if (target == cv::dnn::DNN_TARGET_OPENCL && forcedOpenCLFailure) return forcedOpenCLFailure;
        try {
            firstNet = LoadedModelState::makeNet(*bytes, state->interface, target);
            state->target = target;
            return std::nullopt;
        } catch (const std::exception& e) {
            return exceptionText(e);
        }
    };
    if (units == Units::cpuOnly) {
        if (auto failure = attempt(cv::dnn::DNN_TARGET_CPU))
            return std::unexpected(ZuzazadeZidevCoreMLError::modelLoadFailed(*failure, std::string(kCpuOnlyCause)));
    } else {
        std::optional<std::string> preferredFailure;
        if (units == Units::cpuAndNeuralEngine) {
            preferredFailure = attempt(cv::dnn::DNN_TARGET_CPU);
        } else if (probe ? probe() : realOpenCLProbe()) {
            preferredFailure = attempt(cv::dnn::DNN_TARGET_OPENCL);
        } else {
            // Without an OpenCL device nothing preferred can be tried: the CPU
            // is the machine's only target, not a fallback from a failed load.
            cpuIsTheOnlyTarget = true;
            if (auto cpuFailure = attempt(cv::dnn::DNN_TARGET_CPU))
                return std::unexpected(
                    ZuzazadeZidevCoreMLError::modelLoadFailed(std::string(kNoOpenCLDevice), *cpuFailure));
        }
        if (preferredFailure) {
            if (auto cpuFailure = attempt(cv::dnn::DNN_TARGET_CPU))
                return std::unexpected(ZuzazadeZidevCoreMLError::modelLoadFailed(*preferredFailure, *cpuFailure));
            fallback = true;
        }
    }
    if (state->interface.outputNames.empty()) {
        // A classifier without declared outputs reads the network's first one.
        auto unconnected = firstNet->getUnconnectedOutLayersNames();
        if (!unconnected.empty()) state->interface.outputNames.push_back(unconnected.front());
    }
    state->onnxBytes = std::move(*bytes);
    {
        Sha256 hash;
        hash.update(std::string_view(state->onnxBytes));
        state->networkKey = hash.finishHex() + ":" + std::to_string(state->target);
    }
    state->idle.push_back(std::move(firstNet));

    auto post = fingerprint();
    if (!post) return std::unexpected(post.error());
    if (auto ok = validateDigest(*post); !ok) return std::unexpected(ok.error());
    if (*post != *pre) return std::unexpected(ZuzazadeZidevCoreMLError::modelReceiptFailed(url.string(), std::string(kChangedWhileLoading)));

    LoadedCoreMLModel loaded;
    loaded.model = std::move(state);
    loaded.receipt = {url, *post, units, fallback || cpuIsTheOnlyTarget ? Units::cpuOnly : units, fallback};
    loaded.cacheEpoch = epoch;
    return publish(std::move(loaded));
}

void ZuzazadeZidevCoreMLPredictor::preloadModels(std::span<const std::optional<fs::path>> urls) {
    std::set<fs::path> unique;
    for (const auto& u : urls)
        if (u) unique.insert(standardized(*u));
    for (const auto& u : unique) (void)loadCoreMLModel(u);
}

void ZuzazadeZidevCoreMLPredictor::useComputeUnits(Units units) {
    auto& rt = runtime();
    std::lock_guard guard(rt.lock);
    if (rt.computeUnits == units) return;
    rt.computeUnits = units;
    rt.cache.clear();
    ++rt.cacheEpoch;
}

Units ZuzazadeZidevCoreMLPredictor::computeUnits() {
    auto& rt = runtime();
    std::lock_guard guard(rt.lock);
    return rt.computeUnits;
}

void ZuzazadeZidevCoreMLPredictor::clearCache() {
    auto& rt = runtime();
    std::lock_guard guard(rt.lock);
    rt.cache.clear();
    ++rt.cacheEpoch;
}

std::uint64_t ZuzazadeZidevCoreMLPredictor::cacheEpoch() {
    auto& rt = runtime();
    std::lock_guard guard(rt.lock);
    return rt.cacheEpoch;
}

std::size_t ZuzazadeZidevCoreMLPredictor::cachedModelCount() {
    auto& rt = runtime();
    std::lock_guard guard(rt.lock);
    return rt.cache.size();
}

void ZuzazadeZidevCoreMLPredictor::setOpenCLProbe(std::function<bool()> probe) {
    auto& rt = runtime();
    std::lock_guard guard(rt.lock);
    rt.openCLProbe = std::move(probe);
}

void ZuzazadeZidevCoreMLPredictor::setOpenCLLoadFailureForTesting(std::optional<std::string> cause) {
    auto& rt = runtime();
    std::lock_guard guard(rt.lock);
    rt.forcedOpenCLFailure = std::move(cause);
}

void ZuzazadeZidevCoreMLPredictor::setLoadHookForTesting(std::function<void(const fs::path&)> hook) {
    auto& rt = runtime();
    std::lock_guard guard(rt.lock);
    rt.loadHook = std::move(hook);
}

// ------------------------------------------------------------------ metadata and versions

std::optional<nlohmann::json> ZuzazadeZidevCoreMLPredictor::compiledMetadata(const fs::path& url) {
    if (!isPreparedModel(url)) return std::nullopt;
    auto bytes = readRegularFile(url / "metadata.json", maximumMetadataFileBytes);
    if (!bytes) return std::nullopt;
    auto document = json::parse(*bytes);
    if (!document) return std::nullopt;
    auto& parsed = *document;
    if (parsed.is_array()) {
        if (parsed.empty() || !parsed[0].is_object()) return std::nullopt;
        return parsed[0];
    }
    if (parsed.is_object()) return parsed;
    return std::nullopt;
}

std::optional<std::string> ZuzazadeZidevCoreMLPredictor::metadataVersionName(const fs::path& url) {
    auto md = compiledMetadata(url);
    if (!md) return std::nullopt;
    auto it = md->find("version");
    if (it == md->end() || !it->is_string()) return std::nullopt;
    std::string name(trimmingWhitespaceAndNewlines(it->get_ref<const std::string&>()));
    if (name.empty() || name == "current") return std::nullopt;
    return name;
}

std::string ZuzazadeZidevCoreMLPredictor::modelVersion(const fs::path& url) {
    if (auto name = metadataVersionName(url)) return *name;
    fs::path p = url;
    if (!p.has_filename()) p = p.parent_path();
    std::string stem = p.stem().string();
    if (stem == "current") return "dovi-focus-v0";
    return stem;
}

int ZuzazadeZidevCoreMLPredictor::inputSide(const fs::path& url) {
    const auto mi = interfaceFrom(compiledMetadata(url));
    return std::max(mi.inputWidth, mi.inputHeight);
}

ImportAIStageFailureKind ZuzazadeZidevCoreMLPredictor::stageFailureKind(const ZuzazadeZidevModelRunError& error) {
    if (!error.coreML) return ImportAIStageFailureKind::inference;
    switch (error.coreML->kind) {
        case ZuzazadeZidevCoreMLError::Case::modelLoadFailed:
        case ZuzazadeZidevCoreMLError::Case::modelReceiptFailed: return ImportAIStageFailureKind::modelLoad;
        case ZuzazadeZidevCoreMLError::Case::modelArtifactIntegrityMismatch:
            return ImportAIStageFailureKind::integrityMismatch;
        default: return ImportAIStageFailureKind::inference;
    }
}

// ------------------------------------------------------------------ input preparation

namespace {

// 8-bit RGB of pixels in the image's format; transparent pixels count as black.
cv::Mat opaqueRGB(const cv::Mat& pixels, Image::Format format) {
    cv::Mat rgb;
    switch (format) {
        case Image::Format::gray8: cv::cvtColor(pixels, rgb, cv::COLOR_GRAY2RGB); break;
        case Image::Format::rgb8: rgb = pixels; break;
        case Image::Format::rgba8: {
            cv::Mat premultiplied;
            cv::cvtColor(pixels, premultiplied, cv::COLOR_RGBA2mRGBA);
            cv::cvtColor(premultiplied, rgb, cv::COLOR_RGBA2RGB);
            break;
        }
        case Image::Format::rgba8Premultiplied: cv::cvtColor(pixels, rgb, cv::COLOR_RGBA2RGB); break;
    }
    return rgb;
}

// What a classical detector looks at: the image scaled to fit the input size
// with its aspect ratio kept (so round pupils stay round), without padding,
// as continuous 8-bit RGB.
std::expected<cv::Mat, ZuzazadeZidevCoreMLError> classicalInput(const Image& image, const ModelInterface& mi) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 || !OnDemandPicture::ensureAll(image))
        return std::unexpected(ZuzazadeZidevCoreMLError::pixelBufferContextFailed());
    cv::Mat source(image.height(), image.width(), CV_8UC(image.bytesPerPixel()), const_cast<std::uint8_t*>(image.data()),
                   image.stride());
    const double scale = std::min(double(mi.inputWidth) / image.width(), double(mi.inputHeight) / image.height());
    const int w = std::clamp(int(std::lround(image.width() * scale)), 1, mi.inputWidth);
    const int h = std::clamp(int(std::lround(image.height() * scale)), 1, mi.inputHeight);
    cv::Mat resized;
    if (scale < 1)
        areaResize(source, resized, cv::Size(w, h));
    else
        cv::resize(source, resized, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    cv::Mat rgb = opaqueRGB(resized, image.format());
    return rgb.isContinuous() ? rgb : rgb.clone();
}

// The model's input blob [1, 3, H, W]: the image drawn into the input size
// (stretched for detectors, scaled to fit on black for classifiers), in the
// model's channel order, each value pixel x scale + bias. Transparent pixels
// count as black, as when drawn into an opaque buffer.
std::expected<cv::Mat, ZuzazadeZidevCoreMLError> inputBlob(const Image& image, const ModelInterface& mi, bool fit) {
    const int W = mi.inputWidth, H = mi.inputHeight;
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 || !OnDemandPicture::ensureAll(image))
        return std::unexpected(ZuzazadeZidevCoreMLError::pixelBufferContextFailed());
    cv::Mat source(image.height(), image.width(), CV_8UC(image.bytesPerPixel()), const_cast<std::uint8_t*>(image.data()),
                   image.stride());
    int targetW = W, targetH = H;
    if (fit) {
        double scale = std::min(double(W) / image.width(), double(H) / image.height());
        targetW = std::clamp(int(std::lround(image.width() * scale)), 1, W);
        targetH = std::clamp(int(std::lround(image.height() * scale)), 1, H);
    }
    cv::Mat resized;
    if (image.width() >= 4 * targetW && image.height() >= 4 * targetH) {
        // Large photos: a bilinear pass to twice the size, then an exact 2:1
        // area average. Much faster than one area resize by a fractional
        // factor, with the same geometry.
        cv::Mat twice;
        cv::resize(source, twice, cv::Size(2 * targetW, 2 * targetH), 0, 0, cv::INTER_LINEAR);
        areaResize(twice, resized, cv::Size(targetW, targetH));
    } else {
        if (targetW < image.width() || targetH < image.height())
            areaResize(source, resized, cv::Size(targetW, targetH));
        else
            cv::resize(source, resized, cv::Size(targetW, targetH), 0, 0, cv::INTER_CUBIC);
    }
    cv::Mat rgb = opaqueRGB(resized, image.format());
    // An image that fills the input is its own canvas; one that does not is
    // drawn centred on black.
    cv::Mat canvas = rgb;
    if (targetW != W || targetH != H) {
        canvas = cv::Mat(H, W, CV_8UC3, cv::Scalar(0, 0, 0));
        rgb.copyTo(canvas(cv::Rect((W - targetW) / 2, (H - targetH) / 2, targetW, targetH)));
    }

    int shape[] = {1, 3, H, W};
    cv::Mat blob(4, shape, CV_32F);
    cv::Mat channel;  // one buffer for the three channels in turn
    for (int c = 0; c < 3; ++c) {
        int sourceChannel = mi.bgr ? 2 - c : c;
        cv::extractChannel(canvas, channel, sourceChannel);
        cv::Mat plane(H, W, CV_32F, blob.ptr<float>(0, c));
        channel.convertTo(plane, CV_32F, mi.pixelScale, mi.channelBias[c]);
    }
    return blob;
}

std::vector<int> shapeOf(const cv::Mat& m) {
    std::vector<int> s;
    for (int i = 0; i < m.dims; ++i) s.push_back(m.size[i]);
    return s;
}

std::size_t trailingCount(const std::vector<int>& shape) {
    std::size_t n = 1;
    for (std::size_t i = 1; i < shape.size(); ++i) n *= static_cast<std::size_t>(std::max(shape[i], 0));
    return shape.empty() ? 0 : n;
}

std::atomic<std::uint64_t> forwardPasses{0};

// Runs the network on the blob and returns the named outputs; an output the
// network does not have is an empty matrix.
std::vector<cv::Mat> runUncached(LoadedModelState& state, const cv::Mat& blob, const std::vector<std::string>& names) {
    auto net = state.borrow();
    std::vector<std::string> present;
    std::vector<int> index(names.size(), -1);
    auto layerNames = net->getLayerNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::find(layerNames.begin(), layerNames.end(), names[i]) != layerNames.end()) {
            index[i] = static_cast<int>(present.size());
            present.push_back(names[i]);
        }
    }
    std::vector<cv::Mat> outs;
    net->setInput(blob, state.interface.inputName);
    if (!present.empty()) {
        net->forward(outs, present);
        forwardPasses.fetch_add(1, std::memory_order_relaxed);
    }
    std::vector<cv::Mat> result(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        if (index[i] >= 0) result[i] = outs[static_cast<std::size_t>(index[i])].clone();
    return result;
}

bool sameBlob(const cv::Mat& a, const cv::Mat& b) {
    if (a.dims != b.dims || a.type() != b.type() || a.total() != b.total()) return false;
    for (int i = 0; i < a.dims; ++i)
        if (a.size[i] != b.size[i]) return false;
    if (a.data == b.data) return true;  // one tensor, shared by the scope's inputs
    return std::memcmp(a.ptr(), b.ptr(), a.total() * a.elemSize()) == 0;
}

}  // namespace

// One forward pass of a network on one input, with every output it gave.
struct ZuzazadeZidevCoreMLPredictor::ForwardPassScope::Pass {
    std::string networkKey;
    std::string inputName;
    cv::Mat blob;
    std::map<std::string, cv::Mat, std::less<>> outputs;
};

// One input tensor made from an image: the image handle keeps its pixels
// alive (and unchanged, images being immutable), so the same buffer, size and
// format name the same pixels for as long as the entry lives.
struct ZuzazadeZidevCoreMLPredictor::ForwardPassScope::Input {
    Image image;
    int width = 0;
    int height = 0;
    bool fit = false;
    bool bgr = false;
    float pixelScale = 0;
    std::array<float, 3> channelBias{};
    cv::Mat blob;
};

namespace {

thread_local ZuzazadeZidevCoreMLPredictor::ForwardPassScope* activeForwardPassScope = nullptr;

// inputBlob, made once per image and input within a forward-pass scope (the
// birdness classifier and the subject detector read the same photo at the
// same size: on a 24 MP photo the scaling costs about as much as a pass).
std::expected<cv::Mat, ZuzazadeZidevCoreMLError> scopedInputBlob(const Image& image, const ModelInterface& mi, bool fit) {
    auto* scope = activeForwardPassScope;
    if (!scope || image.isNull()) return inputBlob(image, mi, fit);
    using Input = ZuzazadeZidevCoreMLPredictor::ForwardPassScope::Input;
    auto& inputs = scope->inputs();
    const auto same = [&](const Input& in) {
        return in.image.sharesPixelsWith(image) && in.image.width() == image.width() &&
               in.image.height() == image.height() && in.image.stride() == image.stride() &&
               in.image.format() == image.format() && in.width == mi.inputWidth && in.height == mi.inputHeight &&
               in.fit == fit && in.bgr == mi.bgr && in.pixelScale == mi.pixelScale && in.channelBias == mi.channelBias;
    };
    if (auto it = std::ranges::find_if(inputs, same); it != inputs.end()) return it->blob;
    auto blob = inputBlob(image, mi, fit);
    if (!blob) return blob;
    // Bounded like the passes: each entry holds its tensor and its image.
    if (inputs.size() >= ZuzazadeZidevCoreMLPredictor::ForwardPassScope::maximumPasses) inputs.erase(inputs.begin());
    inputs.push_back({image, mi.inputWidth, mi.inputHeight, fit, mi.bgr, mi.pixelScale, mi.channelBias, *blob});
    return blob;
}

// Runs the network, or within a forward-pass scope reads the outputs of an
// earlier pass of the same network on the same input. A pass in a scope
// computes all of the network's outputs, so a second artifact that reads
// other outputs of the same network finds them.
std::vector<cv::Mat> run(LoadedModelState& state, const cv::Mat& blob, const std::vector<std::string>& names) {
    auto* scope = activeForwardPassScope;
    if (!scope || state.networkKey.empty()) return runUncached(state, blob, names);
    auto& passes = scope->passes();
    auto it = std::ranges::find_if(passes, [&](const auto& p) {
        return p.networkKey == state.networkKey && p.inputName == state.interface.inputName && sameBlob(p.blob, blob);
    });
    const auto covers = [&](const ZuzazadeZidevCoreMLPredictor::ForwardPassScope::Pass& p) {
        return std::ranges::all_of(names, [&](const std::string& n) { return p.outputs.contains(n); });
    };
    if (it == passes.end() || !covers(*it)) {
        std::vector<std::string> wanted;
        {
            auto net = state.borrow();
            for (const auto& n : net->getUnconnectedOutLayersNames()) wanted.push_back(n);
        }
        for (const auto& n : names)
            if (std::ranges::find(wanted, n) == wanted.end()) wanted.push_back(n);
        auto outs = runUncached(state, blob, wanted);
        if (it == passes.end()) {
            // A photo's analysis needs one pass per network; a few are kept so
            // a scope over more stays bounded (each holds its input).
            if (passes.size() >= ZuzazadeZidevCoreMLPredictor::ForwardPassScope::maximumPasses)
                passes.erase(passes.begin());
            // The tensor is shared, not copied: nothing writes an input
            // tensor once made (the network copies it in setInput).
            passes.push_back({state.networkKey, state.interface.inputName, blob, {}});
            it = std::prev(passes.end());
        }
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (!outs[i].empty()) it->outputs.insert_or_assign(wanted[i], std::move(outs[i]));
    }
    std::vector<cv::Mat> result(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        if (auto found = it->outputs.find(names[i]); found != it->outputs.end()) result[i] = found->second.clone();
    return result;
}

bool isAllowed(const ZuzazadeZidevAllowedKinds& allowed, Kind k) { return !allowed || allowed->contains(k); }

float minimumScore(Kind k) {
    return k == Kind::subject ? ZuzazadeZidevCoreMLPredictor::subjectMinimumScore
                              : ZuzazadeZidevCoreMLPredictor::partMinimumScore;
}

}  // namespace

// ------------------------------------------------------------------ class kinds

ZuzazadeZidevColumnKinds ZuzazadeZidevCoreMLPredictor::parseClassKinds(std::string_view text) {
    ZuzazadeZidevColumnKinds kinds;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        auto piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!piece.empty()) kinds.push_back(fromString<Kind>(trimmingWhitespaceAndNewlines(piece)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    bool anyKind = std::ranges::any_of(kinds, [](const auto& k) { return k.has_value(); });
    return anyKind ? kinds : ZuzazadeZidevColumnKinds{};
}

ZuzazadeZidevColumnKinds ZuzazadeZidevCoreMLPredictor::classKinds(const nlohmann::json& metadata) {
    if (!metadata.is_object()) return {};
    if (auto it = metadata.find("classLabels"); it != metadata.end() && it->is_array()) {
        bool allText = std::ranges::all_of(*it, [](const auto& v) { return v.is_string(); });
        if (allText) {
            ZuzazadeZidevColumnKinds kinds;
            for (const auto& v : *it) kinds.push_back(fromString<Kind>(v.get_ref<const std::string&>()));
            bool anyKind = std::ranges::any_of(kinds, [](const auto& k) { return k.has_value(); });
            return anyKind ? kinds : ZuzazadeZidevColumnKinds{};
        }
    }
    if (auto it = metadata.find("userDefinedMetadata"); it != metadata.end() && it->is_object()) {
        if (auto c = it->find("classes"); c != it->end() && c->is_string())
            return parseClassKinds(c->get_ref<const std::string&>());
    }
    return {};
}

ZuzazadeZidevColumnKinds ZuzazadeZidevCoreMLPredictor::outputClassKinds(const fs::path& modelURL,
                                                                        const ZuzazadeZidevAllowedKinds& allowed) {
    if (auto md = compiledMetadata(modelURL)) {
        auto kinds = classKinds(*md);
        if (!kinds.empty()) return kinds;
    }
    // ONNX models carry no creator-defined metadata that OpenCV can read, so
    // the allowed kinds, sorted by name, follow directly.
    std::vector<Kind> list;
    for (Kind k : {Kind::eye, Kind::head, Kind::subject})
        if (isAllowed(allowed, k)) list.push_back(k);
    return {list.begin(), list.end()};
}

// ------------------------------------------------------------------ decoding

std::vector<ZuzazadeZidevSuggestedBox> ZuzazadeZidevCoreMLPredictor::boxesFromRawOutputs(
    const RawDetectorOutputs& out, const ZuzazadeZidevColumnKinds& kinds, const ZuzazadeZidevAllowedKinds& allowed,
    bool suppress, const std::string& version) {
    std::vector<ZuzazadeZidevSuggestedBox> boxes;
    std::size_t confRows = out.confidenceShape.empty() ? 0 : std::max(out.confidenceShape[0], 0);
    std::size_t coordRows = out.coordinatesShape.empty() ? 0 : std::max(out.coordinatesShape[0], 0);
    std::size_t columns = trailingCount(out.confidenceShape);
    std::size_t coordColumns = trailingCount(out.coordinatesShape);
    // Never read past an output: the spans must hold the shapes they claim,
    // and boxes need four coordinates.
    if (coordColumns < 4) return boxes;
    std::size_t rows = std::min(confRows, coordRows);
    rows = std::min(rows, columns ? out.confidence.size() / columns : 0);
    rows = std::min(rows, out.coordinates.size() / coordColumns);
    std::size_t usable = std::min(columns, kinds.size());

    struct Best {
        std::size_t column;
        float score;
    };
    auto bestClass = [&](std::size_t r) -> std::optional<Best> {
        std::optional<Best> best;
        for (std::size_t i = 0; i < usable; ++i) {
            if (!kinds[i] || !isAllowed(allowed, *kinds[i])) continue;
            float v = out.confidence[r * columns + i];
            if (!best || v > best->score) best = Best{i, v};
        }
        return best;
    };

    std::vector<std::size_t> order;
    if (suppress) {
        // Models without their own suppression: drop near-zero rows, then
        // suppress overlaps within each row's best class; survivors keep
        // their row order. Rows below their kind's minimum score are left
        // out before the suppression, which saves its quadratic work: they
        // are dropped after it anyway, and greedy suppression visits rows by
        // falling score, so they could only ever suppress rows scoring lower
        // still, never one of those kept.
        std::vector<cv::Rect2d> rects;
        std::vector<float> scores;
        std::vector<int> classes;
        std::vector<std::size_t> rowOf;
        for (std::size_t r = 0; r < rows; ++r) {
            auto best = bestClass(r);
            if (!best || !(best->score >= suppressionScoreThreshold)) continue;
            if (!(best->score >= minimumScore(*kinds[best->column]))) continue;
            const float* c = &out.coordinates[r * coordColumns];
            rects.emplace_back(c[0] - c[2] / 2, c[1] - c[3] / 2, c[2], c[3]);
            scores.push_back(best->score);
            classes.push_back(static_cast<int>(best->column));
            rowOf.push_back(r);
        }
        std::map<int, std::vector<std::size_t>> byClass;
        for (std::size_t i = 0; i < classes.size(); ++i) byClass[classes[i]].push_back(i);
        for (const auto& [cls, members] : byClass) {
            std::vector<cv::Rect2d> r;
            std::vector<float> s;
            for (auto i : members) {
                r.push_back(rects[i]);
                s.push_back(scores[i]);
            }
            std::vector<int> kept;
            cv::dnn::NMSBoxes(r, s, suppressionScoreThreshold, suppressionIoUThreshold, kept);
            for (int k : kept) order.push_back(rowOf[members[static_cast<std::size_t>(k)]]);
        }
        std::ranges::sort(order);
    } else {
        for (std::size_t r = 0; r < rows; ++r) order.push_back(r);
    }

    for (std::size_t r : order) {
        auto best = bestClass(r);
        if (!best) continue;
        Kind kind = *kinds[best->column];
        if (!(best->score >= minimumScore(kind))) continue;
        const float* c = &out.coordinates[r * coordColumns];
        double cx = c[0], cy = c[1], w = c[2], h = c[3];
        double x = cx - w / 2, y = cy - h / 2;
        x = x <= 0 ? 0 : (x > 1 ? 1 : x);
        y = y <= 0 ? 0 : (y > 1 ? 1 : y);
        double width = w <= 0 ? 0 : w;
        double height = h <= 0 ? 0 : h;
        width = std::min(width, 1 - x);
        height = std::min(height, 1 - y);
        if (!(width >= minimumBoxSide && height >= minimumBoxSide)) continue;
        ZuzazadeZidevSuggestedBox box;
        box.kind = kind;
        box.box.x = x;
        box.box.y = y;
        box.box.width = width;
        box.box.height = height;
        box.confidence = static_cast<double>(best->score);
        box.modelVersion = version;
        box.source = "coreml";
        box.rank = 0;
        boxes.push_back(std::move(box));
    }
    return boxes;
}

std::vector<ZuzazadeZidevSuggestedBox> ZuzazadeZidevCoreMLPredictor::rankedSuggestions(
    std::vector<ZuzazadeZidevSuggestedBox> boxes) {
    std::vector<ZuzazadeZidevSuggestedBox> result;
    for (Kind kind : {Kind::subject, Kind::head, Kind::eye}) {
        std::vector<ZuzazadeZidevSuggestedBox> group;
        for (const auto& b : boxes)
            if (b.kind == kind) group.push_back(b);
        std::ranges::stable_sort(group, [](const auto& a, const auto& b) {
            return a.confidence.value_or(0) > b.confidence.value_or(0);
        });
        if (group.size() > boxesKeptPerKind) group.resize(boxesKeptPerKind);
        for (std::size_t i = 0; i < group.size(); ++i) {
            group[i].rank = static_cast<std::int64_t>(i);
            result.push_back(std::move(group[i]));
        }
    }
    return result;
}

// ------------------------------------------------------------------ inference

std::expected<ClassificationResult, ZuzazadeZidevModelRunError> ZuzazadeZidevCoreMLPredictor::classifyWithReceipt(
    const Image& image, const fs::path& modelURL, const ActiveModelArtifact* expected,
    std::optional<ImportAIAnalysisStage> stage) {
    auto loaded = loadCoreMLModel(modelURL, expected, stage);
    if (!loaded) return std::unexpected(ZuzazadeZidevModelRunError(loaded.error()));
    auto& state = *loaded->model;
    if (state.classical)
        return std::unexpected(ZuzazadeZidevModelRunError::engine(
            "The built-in " + std::string(ClassicalDetectorSettings::kindName(state.classical->kind)) +
            " detector is not a classifier."));
    auto blob = scopedInputBlob(image, state.interface, !state.interface.classifierStretches);
    if (!blob) return std::unexpected(ZuzazadeZidevModelRunError(blob.error()));
    ClassificationResult result;
    result.receipt = loaded->receipt;
    try {
        if (state.interface.outputNames.empty()) return result;
        std::vector<std::string> names{state.interface.outputNames.front()};
        auto outs = run(state, *blob, names);
        const cv::Mat& probabilities = outs[0];
        if (probabilities.empty() || probabilities.depth() != CV_32F || !probabilities.isContinuous()) return result;
        std::size_t count = std::min(probabilities.total(), state.interface.classLabels.size());
        const float* values = probabilities.ptr<float>();
        for (std::size_t i = 0; i < count; ++i) {
            const auto& label = state.interface.classLabels[i];
            result.classifications.push_back({label, state.calibrated(label, static_cast<double>(values[i]))});
        }
    } catch (const std::exception& e) {
        return std::unexpected(ZuzazadeZidevModelRunError::engine(exceptionText(e)));
    }
    std::ranges::stable_sort(result.classifications,
                             [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
    return result;
}

std::expected<PredictionResult, ZuzazadeZidevModelRunError> ZuzazadeZidevCoreMLPredictor::predictWithReceipt(
    const Image& image, const fs::path& modelURL, const ZuzazadeZidevAllowedKinds& allowed,
    const ActiveModelArtifact* expected, std::optional<ImportAIAnalysisStage> stage, const ConfidenceContext& context) {
    auto loaded = loadCoreMLModel(modelURL, expected, stage);
    if (!loaded) return std::unexpected(ZuzazadeZidevModelRunError(loaded.error()));
    PredictionResult result;
    result.receipt = loaded->receipt;
    auto& state = *loaded->model;
    const std::string& version = state.version;
    const auto kinds = state.declaredKinds.empty() ? outputClassKinds({}, allowed) : state.declaredKinds;
    if (state.classical) {
        // The detector's rows take the network's place: one confidence
        // column of its kind and centre-size coordinates, decoded alike.
        auto input = classicalInput(image, state.interface);
        if (!input) return std::unexpected(ZuzazadeZidevModelRunError(input.error()));
        std::vector<ClassicalDetection> rows;
        try {
            rows = ClassicalPartDetectors::detect({input->data, input->cols, input->rows, input->step}, *state.classical);
        } catch (const std::exception& e) {
            return std::unexpected(ZuzazadeZidevModelRunError::engine(exceptionText(e)));
        }
        std::vector<float> confidence, coordinates;
        for (const auto& r : rows) {
            confidence.push_back(static_cast<float>(r.confidence));
            for (double c : {r.box.x + r.box.width / 2, r.box.y + r.box.height / 2, r.box.width, r.box.height})
                coordinates.push_back(static_cast<float>(c));
        }
        const int n = static_cast<int>(rows.size());
        RawDetectorOutputs raw{{n, 1}, confidence, {n, 4}, coordinates};
        result.suggestions = rankedSuggestions(boxesFromRawOutputs(raw, kinds, allowed, false, version));
        for (auto& s : result.suggestions)
            if (s.kind == Kind::head) s.source = std::string(ClassicalPartDetectors::estimatedHeadSource);
        state.calibrate(result, context);
        return result;
    }
    auto blob = scopedInputBlob(image, state.interface, false);
    if (!blob) return std::unexpected(ZuzazadeZidevModelRunError(blob.error()));
    std::vector<std::string> names{"confidence", "coordinates"};
    if (state.interface.outputNames.size() >= 2)
        names = {state.interface.outputNames[0], state.interface.outputNames[1]};
    std::vector<cv::Mat> outs;
    try {
        outs = run(state, *blob, names);
    } catch (const std::exception& e) {
        return std::unexpected(ZuzazadeZidevModelRunError::engine(exceptionText(e)));
    }
    const cv::Mat& conf = outs[0];
    const cv::Mat& coords = outs[1];
    // A missing or non-float output gives no boxes, not an error. There is no
    // second, object-recognition path: an empty raw result stays empty.
    if (conf.empty() || coords.empty() || conf.depth() != CV_32F || coords.depth() != CV_32F) return result;
    std::span<const float> confidence{conf.ptr<float>(), conf.total()};
    RawDetectorOutputs raw{shapeOf(conf), confidence, shapeOf(coords), {coords.ptr<float>(), coords.total()}};
    result.suggestions =
        rankedSuggestions(boxesFromRawOutputs(raw, kinds, allowed, !state.interface.nmsIncluded, version));
    state.calibrate(result, context);
    return result;
}

std::expected<std::vector<ZuzazadeZidevSuggestedBox>, ZuzazadeZidevModelRunError> ZuzazadeZidevCoreMLPredictor::predict(
    const Image& image, const fs::path& modelURL, const ZuzazadeZidevAllowedKinds& allowed) {
    auto r = predictWithReceipt(image, modelURL, allowed);
    if (!r) return std::unexpected(r.error());
    return std::move(r->suggestions);
}

// ------------------------------------------------------------------ smoke test

std::expected<Image, ZuzazadeZidevCoreMLError> ZuzazadeZidevCoreMLPredictor::activationSmokeFixture() {
    auto image = Image::allocate(299, 299, Image::Format::rgba8Premultiplied);
    if (!image) return std::unexpected(ZuzazadeZidevCoreMLError::activationSmokeFixtureUnavailable());
    const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(std::lround(0.42 * 255)),
                                   static_cast<std::uint8_t>(std::lround(0.46 * 255)),
                                   static_cast<std::uint8_t>(std::lround(0.38 * 255)), 255};
    for (int y = 0; y < 299; ++y) {
        std::uint8_t* row = image->mutableData() + static_cast<std::size_t>(y) * image->stride();
        for (int x = 0; x < 299; ++x) std::copy(pixel, pixel + 4, row + 4 * x);
    }
    return *image;
}

std::expected<void, ZuzazadeZidevModelRunError> ZuzazadeZidevCoreMLPredictor::strictlyLoadAndSmokeModels(
    const ActiveModelPack& pack) {
    // A built-in pack may lack head and eye models; every other pack has four.
    std::vector<std::pair<const ActiveModelArtifact*, Kind>> detectors{{&pack.subject, Kind::subject}};
    if (pack.head) detectors.emplace_back(&*pack.head, Kind::head);
    if (pack.eye) detectors.emplace_back(&*pack.eye, Kind::eye);

    if (auto l = loadCoreMLModel(pack.birdness.url); !l) return std::unexpected(l.error());
    for (const auto& [artifact, kind] : detectors)
        if (auto l = loadCoreMLModel(artifact->url); !l) return std::unexpected(l.error());

    for (const auto& [artifact, kind] : detectors) {
        auto md = compiledMetadata(artifact->url);
        if (!md) continue;
        auto kinds = classKinds(*md);
        // A classical detector finds exactly its own kind.
        if (auto it = md->find(kClassicalDetectorKey); it != md->end())
            if (auto settings = ClassicalDetectorSettings::fromJson(*it))
                kinds = {settings->boxKind()};
        if (kinds.empty()) continue;
        if (std::ranges::find(kinds, std::optional<Kind>(kind)) == kinds.end())
            return std::unexpected(ZuzazadeZidevCoreMLError::activationSmokeModelStageMismatch(
                std::string(toString(kind)), standardized(artifact->url).string()));
    }

    auto fixture = activationSmokeFixture();
    if (!fixture) return std::unexpected(fixture.error());
    auto classified = classifyWithReceipt(*fixture, pack.birdness.url);
    if (!classified) return std::unexpected(classified.error());
    if (classified->classifications.empty())
        return std::unexpected(ZuzazadeZidevCoreMLError::activationSmokeProducedNoClassifications(
            standardized(pack.birdness.url).string()));
    for (const auto& [artifact, kind] : detectors) {
        auto found = predict(*fixture, artifact->url, std::set<Kind>{kind});
        if (!found) return std::unexpected(found.error());
    }
    return {};
}

// ------------------------------------------------------------------ forward-pass scope

ZuzazadeZidevCoreMLPredictor::ForwardPassScope::ForwardPassScope() : previous_(activeForwardPassScope) {
    activeForwardPassScope = this;
}

ZuzazadeZidevCoreMLPredictor::ForwardPassScope::~ForwardPassScope() { activeForwardPassScope = previous_; }

std::vector<ZuzazadeZidevCoreMLPredictor::ForwardPassScope::Pass>&
ZuzazadeZidevCoreMLPredictor::ForwardPassScope::passes() {
    return passes_;
}

std::size_t ZuzazadeZidevCoreMLPredictor::ForwardPassScope::passCount() const { return passes_.size(); }

std::vector<ZuzazadeZidevCoreMLPredictor::ForwardPassScope::Input>& ZuzazadeZidevCoreMLPredictor::ForwardPassScope::inputs() {
    return inputs_;
}

std::size_t ZuzazadeZidevCoreMLPredictor::ForwardPassScope::inputCount() const { return inputs_.size(); }

std::uint64_t ZuzazadeZidevCoreMLPredictor::networkForwardPassCount() {
    return forwardPasses.load(std::memory_order_relaxed);
}

std::size_t ZuzazadeZidevCoreMLPredictor::networkThreadsFor(std::size_t cores, std::size_t photoWorkers) {
    cores = std::max<std::size_t>(1, cores);
    const std::size_t workers = std::max<std::size_t>(1, photoWorkers);
    if (workers == 1) return cores;
    // OpenCV's pool serves one call at a time (a call made while another runs
    // goes on its caller's thread alone), and its idle threads spin between
    // calls. Once the workers take half the cores (with the threads that
    // follow each photo's decode they keep the rest busy), the pool's own
    // threads would mostly spin: each worker then runs OpenCV alone.
    return 2 * workers >= cores ? 1 : cores / workers;
}

int ZuzazadeZidevCoreMLPredictor::shareCoresAmongPhotoWorkers(std::size_t photoWorkers) {
    const int threads = static_cast<int>(networkThreadsFor(usableCores(), photoWorkers));
    cv::setNumThreads(threads);
    return threads;
}

}  // namespace kelvora
