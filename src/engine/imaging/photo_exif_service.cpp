#include "engine/imaging/photo_exif_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/blank_text.h"
#include "base/json.h"
#include "base/process_runner.h"
#include "base/unicode_text.h"
#include "base/utf8.h"
#include "engine/imaging/exiftool_runner.h"

namespace kelvora {

// ---------------------------------------------------------------- cache

PhotoExifSummaryCache::PhotoExifSummaryCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::optional<PhotoExifSummary> PhotoExifSummaryCache::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->second;
}

void PhotoExifSummaryCache::insert(const std::string& key, PhotoExifSummary summary) {
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(key); found != index_.end()) {
        found->second->second = std::move(summary);
        entries_.splice(entries_.begin(), entries_, found->second);
        return;
    }
    entries_.emplace_front(key, std::move(summary));
    index_.emplace(key, entries_.begin());
    if (entries_.size() > capacity_) {
        index_.erase(entries_.back().first);
        entries_.pop_back();
    }
}

std::size_t PhotoExifSummaryCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

namespace PhotoExifService {

namespace {

using Json = nlohmann::json;

template <class Integer> void appendInteger(std::string& out, Integer value) {
    std::array<char, 24> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), ec == std::errc{} ? end : buffer.data());
}

// Path, size and modification time (seconds "." nanoseconds), so a file
// changed or replaced at the same path gets a new key. A file that cannot be
// asked counts as size 0 and time 0.0.
std::string cacheKey(const std::string& path) {
    struct stat info {};
    const bool known = ::stat(path.c_str(), &info) == 0;
    std::string key = path;
    key += '#';
    appendInteger(key, known ? static_cast<std::int64_t>(info.st_size) : 0);
    key += '#';
    if (!known) return key + "0.0";
    appendInteger(key, static_cast<std::int64_t>(info.st_mtim.tv_sec));
    key += '.';
    std::string nanoseconds;
    appendInteger(nanoseconds, static_cast<long>(info.st_mtim.tv_nsec));
    key.append(9 - std::min<std::size_t>(nanoseconds.size(), 9), '0');
    return key + nanoseconds;
}

// The configured exiftool when it is an absolute path to an executable file.
std::optional<std::string> exiftoolPath() {
    const ExifToolSettings settings = ExifToolRunner::settings();
    const std::string& executable = settings.executable;
    struct stat info {};
    if (!executable.starts_with('/') || ::stat(executable.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || ::access(executable.c_str(), X_OK) != 0)
        return std::nullopt;
    return executable;
}

std::string asciiLowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// A number as shown: the whole number when it lies within 0.0001 of one
// (halves away from zero), else one decimal as "%.1f" prints it; never the
// locale's decimal separator.
std::string numberText(double x) {
    std::array<char, 400> buffer{};
    const double whole = std::round(x);
    const bool isWhole = std::abs(x - whole) < 0.0001;
    const double shown = isWhole ? whole + 0.0 : x;  // + 0.0 turns -0 into 0
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), shown, std::chars_format::fixed,
                                   isWhole ? 0 : 1);
    return ec == std::errc{} ? std::string(buffer.data(), end) : std::string();
}

std::optional<std::string> stringValue(const Json& value) {
    if (value.is_string()) {
        const auto trimmed = trimmingWhitespaceAndNewlines(value.get_ref<const std::string&>());
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    if (value.is_number()) {
        std::string text = numberText(value.get<double>());
        if (text.empty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

// The tag names the summary asks for, in lower case.
constexpr std::array<std::string_view, 18> wantedTags = {
    "make",       "model",         "exifimagewidth", "imagewidth",   "exifimageheight",
    "imageheight", "subsecdatetimeoriginal", "datetimeoriginal", "createdate", "lensmodel",
    "lens",       "iso",           "fnumber",        "aperture",     "exposuretime",
    "shutterspeed", "focallength", "focallengthin35mmformat",
};

// The first object's keys that can match a wanted tag (the tag itself or a
// group-prefixed one), in lower case, in the object's (byte) order of keys;
// which of two matching group keys wins is not defined by exiftool anyway.
// Filtering once keeps the lookups cheap on a long output.
using Keys = std::vector<std::pair<std::string, const Json*>>;

Keys candidateKeys(const Json& object) {
    Keys keys;
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        const std::string& key = entry.key();
        const auto colon = key.rfind(':');
        const std::string tag = asciiLowercased(colon == std::string::npos ? key : key.substr(colon + 1));
        if (std::find(wantedTags.begin(), wantedTags.end(), tag) != wantedTags.end())
            keys.emplace_back(asciiLowercased(key), &entry.value());
    }
    return keys;
}

std::optional<std::string> value(const Keys& keys, std::initializer_list<std::string_view> names) {
    // Exact pass, then (only when no name matched) the pass over group-prefixed keys.
    for (const std::string_view name : names)
        for (const auto& [key, found] : keys)
            if (key == name) return stringValue(*found);
    for (const std::string_view name : names)
        for (const auto& [key, found] : keys)
            if (key.size() > name.size() && key.ends_with(name) && key[key.size() - name.size() - 1] == ':')
                return stringValue(*found);
    return std::nullopt;
}

// exiftool's "year:month:day hours:minutes:seconds[.sub][zone]" as
// "year-month-day hours:minutes:seconds". Counted in code points, so no
// UTF-8 sequence is ever split; a shorter text is kept as it is.
std::optional<std::string> formattedDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::vector<std::string_view> characters;
    const std::string_view s = *text;
    for (std::size_t i = 0; i < s.size() && characters.size() < 19;) {
        char32_t c = 0;
        const std::size_t length = std::max<std::size_t>(utf8::decode(s, i, c), 1);
        characters.push_back(s.substr(i, length));
        i += length;
    }
    if (characters.size() < 19) return text;
    auto range = [&](std::size_t first, std::size_t last) {  // 1-based, inclusive
        std::string out;
        for (std::size_t k = first; k <= last; ++k) out += characters[k - 1];
        return out;
    };
    return range(1, 4) + "-" + range(6, 7) + "-" + range(9, 10) + " " + range(12, 19);
}

std::optional<std::string> camera(const std::optional<std::string>& make, const std::optional<std::string>& model) {
    if (!model) return make;
    if (!make) return model;
    if (unicode_text::lowercased(*model).find(unicode_text::lowercased(*make)) != std::string::npos) return model;
    return *make + " " + *model;
}

std::optional<std::string> aperture(std::optional<std::string> value) {
    if (!value) return std::nullopt;
    if (asciiLowercased(std::string_view(*value).substr(0, 2)) == "f/") return value;
    return "f/" + *value;
}

}  // namespace

const std::vector<std::string>& exiftoolOptions() {
    static const std::vector<std::string> options = {
        "-j",        "-a",          "-G1",          "-DateTimeOriginal", "-CreateDate", "-SubSecDateTimeOriginal",
        "-Make",     "-Model",      "-LensModel",   "-Lens",             "-ISO",        "-FNumber",
        "-Aperture", "-ExposureTime", "-ShutterSpeed", "-FocalLength",   "-FocalLengthIn35mmFormat",
        "-ImageWidth", "-ImageHeight", "-ExifImageWidth", "-ExifImageHeight",
    };
    return options;
}

PhotoExifSummaryCache& cache() {
    static PhotoExifSummaryCache shared(cacheCapacity);
    return shared;
}

std::optional<PhotoExifSummary> summary(std::string_view exiftoolJSON) {
    auto parsed = json::parse(exiftoolJSON);
    if (!parsed || !parsed->is_array() || parsed->empty()) return std::nullopt;
    for (const auto& element : *parsed)
        if (!element.is_object()) return std::nullopt;
    const Keys keys = candidateKeys(parsed->front());

    const auto make = value(keys, {"make"});
    const auto model = value(keys, {"model"});
    const auto width = value(keys, {"exifimagewidth", "imagewidth"});
    const auto height = value(keys, {"exifimageheight", "imageheight"});
    const auto date = value(keys, {"subsecdatetimeoriginal", "datetimeoriginal", "createdate"});

    PhotoExifSummary result;
    result.capturedAt = formattedDate(date);
    result.camera = camera(make, model);
    result.lens = value(keys, {"lensmodel", "lens"});
    result.iso = value(keys, {"iso"});
    result.aperture = aperture(value(keys, {"fnumber", "aperture"}));
    result.shutter = value(keys, {"exposuretime", "shutterspeed"});
    result.focalLength = value(keys, {"focallength", "focallengthin35mmformat"});
    if (width && height) result.dimensions = *width + " x " + *height;
    return result;
}

std::optional<PhotoExifSummary> readSummary(const std::string& path) {
    if (!path.starts_with('/')) return std::nullopt;
    const std::string key = cacheKey(path);
    if (auto cached = cache().find(key)) return cached;

    auto program = exiftoolPath();
    if (!program) return std::nullopt;
    ProcessRequest request;
    request.program = *program;
    request.arguments = exiftoolOptions();
    // Absolute, so a name starting with "-" is never taken for an option.
    request.arguments.push_back(path);
    request.environment = ExifToolRunner::environment();
    request.standardOutput = ProcessOutput::capture();
    request.standardError = ProcessOutput::discard();
    request.limits.timeout = timeout;
    request.limits.terminationGrace = terminationGrace;
    request.limits.maxStandardOutputBytes = maxOutputBytes;
    auto result = ProcessRunner::run(request);
    if (!result || !result->succeeded()) return std::nullopt;

    auto parsed = summary(result->standardOutput);
    if (parsed) cache().insert(key, *parsed);
    return parsed;
}

}  // namespace PhotoExifService

}  // namespace kelvora
