// Records that carry file paths read back any Linux file name: a folder named
// in Latin-1 (not UTF-8) must survive encoding, the bytes and decoding.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_feedback_event.h"
#include "engine/core/import_media_item.h"
#include "engine/core/selvane_settings.h"

namespace kelvora {
namespace record_path_round_trip_test {
namespace {

// "Café" and "Oiseaux_été" in Latin-1, one byte per accented letter.
const std::string latin1Folder = "/home/u/Caf\xE9";
const std::string latin1Photo = "/media/card/Oiseaux_\xE9t\xE9/IMG_0001.NEF";

TEST(RecordPathRoundTrip, SettingsKeepLatin1Folders) {
    SelvaneSettings settings;
    settings.rootPath = latin1Folder;
    settings.importDestinationPath = latin1Folder + "/Keepers";
    const auto bytes = settings.encoded();
    ASSERT_TRUE(bytes) << bytes.error().description();
    const auto decoded = SelvaneSettings::decode(*bytes);
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(*decoded, settings);

    // A UTF-8 folder keeps its stored form exactly.
    settings.rootPath = "/home/u/Caf\xC3\xA9";
    settings.importDestinationPath = "";
    EXPECT_EQ(SelvaneSettings::decode(*settings.encoded())->rootPath, "/home/u/Caf\xC3\xA9");
    EXPECT_EQ(json::parse(*settings.encoded())->at("rootPath"), "/home/u/Caf\xC3\xA9");
}

TEST(RecordPathRoundTrip, FeedbackEventKeepsLatin1Source) {
    ImportAIFeedbackEvent event;
    event.sourceCacheKey = "cache-revision-v2:1f:abc";
    event.sourcePath = latin1Photo;
    event.decision = ImportAIUserDecision::picked;
    event.createdAt = Date{786000000.5};
    const auto bytes = event.encoded();
    ASSERT_TRUE(bytes) << bytes.error().description();
    const auto decoded = ImportAIFeedbackEvent::decode(*bytes);
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(*decoded, event);
}

TEST(RecordPathRoundTrip, AnalysisOfALatin1PhotoMatchesItsItemAgain) {
    // The placeholder of a scanned item, stored and read back, still names
    // the item's file: the analysis store matches analyses by source path.
    ImportMediaItem item;
    item.id = item.url = latin1Photo;
    item.previewURL = latin1Folder + "/preview.jpg";
    item.cacheRevisionKey = "cache-revision-v2:1f:abc";
    const ImportAIAnalysis analysis = ImportAIAnalysis::processing(item);
    const auto bytes = analysis.encoded();
    ASSERT_TRUE(bytes) << bytes.error().description();
    const auto parsed = json::parse(*bytes);
    ASSERT_TRUE(parsed);
    const auto decoded = ImportAIAnalysis::fromJson(*parsed);
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(*decoded, analysis);
    EXPECT_EQ(decoded->sourcePath, item.url.native());
    EXPECT_EQ(decoded->analyzedImagePath, item.previewURL->native());
}

}  // namespace
}  // namespace record_path_round_trip_test
}  // namespace kelvora
