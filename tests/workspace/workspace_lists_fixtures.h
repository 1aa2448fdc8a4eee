#pragma once
// Small builders for the workspace list tests: photos with capture dates and
// marks, analyses under a model version, a pinned time zone.

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/date.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"

namespace kelvora::test {

inline constexpr const char* kModelVersion = "model-v1";

// Pins TZ for the scope and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

// A UTC instant from its civil fields.
inline Date utc(int year, int month, int day, int hour = 12, int minute = 0, double second = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    return Date::fromUnixTime(static_cast<double>(timegm(&fields)) + second);
}

// A photo "/src/<name>.jpg" with a reliable capture date (or none).
inline ImportMediaItem photo(const std::string& name, std::optional<Date> captureDate) {
    ImportMediaItem item;
    item.id = "/src/" + name + ".jpg";
    item.url = item.id;
    item.cacheRevisionKey = "key-" + name;
    item.captureDate = captureDate;
    item.captureDateSource = captureDate ? ImportCaptureDateSource::metadata : ImportCaptureDateSource::unknown;
    return item;
}

// `count` photos "<prefix>-<i>" taken `gap` seconds apart from `start`.
inline std::vector<ImportMediaItem> photos(const std::string& prefix, int count, Date start, double gap) {
    std::vector<ImportMediaItem> items;
    for (int i = 0; i < count; ++i)
        items.push_back(photo(prefix + "-" + std::to_string(i), start.addingSeconds(gap * i)));
    return items;
}

inline std::shared_ptr<const ImportAIAnalysis> analysis(
    double score, ImportAIAnalysisStatus status = ImportAIAnalysisStatus::complete,
    std::string modelVersion = kModelVersion) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = status;
    a->modelVersion = std::move(modelVersion);
    a->scores.technicalScore = score;
    return a;
}

// A complete analysis for every photo, scores falling from 90.
inline ImportAIAnalysesByID analysesFor(const std::vector<ImportMediaItem>& items) {
    ImportAIAnalysesByID byID;
    double score = 90;
    for (const auto& item : items) {
        byID[item.id] = analysis(score);
        score = score > 20 ? score - 3 : 90;
    }
    return byID;
}

}  // namespace kelvora::test
