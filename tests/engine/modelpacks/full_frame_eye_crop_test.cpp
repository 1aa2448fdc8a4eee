// The eye and head crops a photographer checks at 100 %, on real full-frame
// bird photographs (full_frame_birds.h), through the whole chain the
// application runs: the photos are written as bursts of JPEG frames with
// EXIF capture times (the untouched photo, a reframed copy cropped by 3 to
// 6 % and scaled back, a noisy and a motion-blurred copy, 0.15 s apart,
// shuffled names), the folder is scanned, every frame analysed with the
// built-in pack on two workers, the bursts ranked, and the crops cut as the
// photo rail (eye mode, a cell at the default thumbnail size) and compare
// (the head crop) cut them.
//
// Per photo and frame it prints how far the rail's eye crop is centred from
// the marked eye (in widths of the eye stage's crop of the marked head, the
// size-free measure of the eye gates; a photo of several birds counts its
// nearest marked eye) and whether compare's head crop holds the centre of a
// marked head box, for the fitted half of the photos (even positions) and
// the held-back half apart; with KELVORA_PRINT_FOUND set, also what the
// chain found in each frame (every detection, the burst's eye, the marks).
// Gates on the untouched frames, at the level the chain reaches now (12 and
// 13 of 13 photos): the eye crop within 0.08 of a marked eye in at least 92 %
// of the photos that show an eye, and the head crop on a marked head in every
// photo; over all frames, the eye crop on the eye in at least 78 % and the
// head crop on a head in at least 90 %.
// Skips without the photos or the pack.

#include <atomic>
#include <iostream>
#include <map>
#include <numeric>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/modelpacks/full_frame_birds.h"
#include "engine/review/import_eye_check_full_crop_renderer.h"
#include "engine/sources/source_enumeration.h"
#include "model_runtime_fixtures.h"
#include "support/fake_identity_registry.h"

namespace kelvora {
namespace full_frame_eye_crop_test {
namespace {

namespace fs = std::filesystem;
using fullframe::Change;

constexpr double kEyeReach = 0.08;  // eye-stage crop widths
// The photo rail's cell at the default thumbnail size (95 x 70 points) at a
// device pixel ratio of 1, and compare's head crop (its wide layout).
constexpr ImportAIPixelSize kRailCell{96, 70};
constexpr ImportAIPixelSize kCompareCrop{184, 104};

const Change kBurst[] = {Change::sharp, Change::reframe, Change::noise, Change::motion};

struct Shot {
    std::size_t photo = 0;
    Change change = Change::sharp;
    fullframe::Frame frame;
    fs::path path;
};

struct Outcome {
    double eye = std::numeric_limits<double>::infinity();  // eye-stage crop widths
    bool head = false;
    std::string text;
};

class FullFrameEyeCrop : public test::ModelRuntimeTest {};

bool holds(const ZuzazadeZidevBox& box, ZuzazadeZidevPoint p) {
    return p.x >= box.x && p.x <= box.x + box.width && p.y >= box.y && p.y <= box.y + box.height;
}

Outcome outcomeOf(const Shot& shot, const ImportMediaItem& item, const ImportAIAnalysis& analysis) {
    Outcome out;
    const int W = shot.frame.rgb.cols, H = shot.frame.rgb.rows;
    const auto rail = ImportEyeCheckFullCropRenderer::render(item, analysis, kRailCell, {ImportEyeCheckFocusKind::eye}, 0);
    if (const auto eye = rail.find(ImportEyeCheckFocusKind::eye); eye != rail.end()) {
        const auto& box = eye->second.summary.cropBox;
        out.eye = fullframe::eyeDistance(shot.frame.birds, {box.x + box.width / 2, box.y + box.height / 2}, W, H);
        out.text = fmt::format("eye crop {:.3f}", out.eye);
    } else {
        out.text = "no eye crop";
    }
    const auto compare =
        ImportEyeCheckFullCropRenderer::render(item, analysis, kCompareCrop, {ImportEyeCheckFocusKind::head}, 0);
    if (const auto head = compare.find(ImportEyeCheckFocusKind::head); head != compare.end()) {
        for (const auto& b : shot.frame.birds)
            out.head = out.head || holds(head->second.summary.cropBox, b.head.centerPoint());
        out.text += fmt::format(", {} crop {}", toString(head->second.summary.kind), out.head ? "on the head" : "off");
    } else {
        out.text += ", no head crop";
    }
    return out;
}

// What the chain found in a frame, for finding why a crop misses: every
// detection (kind, box centre and size, confidence, source), the eye the
// burst agreed on, and the marks.
std::string foundIn(const Shot& shot, const ImportAIAnalysis& analysis) {
    std::string text;
    for (const auto& d : analysis.detections)
        text += fmt::format("      {:<7} at {:.3f} {:.3f} size {:.3f} x {:.3f} conf {} {}\n", toString(d.kind),
                            d.box.x + d.box.width / 2, d.box.y + d.box.height / 2, d.box.width, d.box.height,
                            d.confidence ? fmt::format("{:.2f}", *d.confidence) : "-", d.source);
    if (analysis.burstEye)
        text += fmt::format("      burst's eye at {:.3f} {:.3f}\n", analysis.burstEye->box.centerPoint().x,
                            analysis.burstEye->box.centerPoint().y);
    for (const auto& b : shot.frame.birds)
        text += fmt::format("      marked  head at {:.3f} {:.3f} size {:.3f} x {:.3f}{}\n", b.head.centerPoint().x,
                            b.head.centerPoint().y, b.head.width, b.head.height,
                            b.eye ? fmt::format(", eye at {:.3f} {:.3f}", b.eye->x, b.eye->y) : "");
    return text;
}

TEST_F(FullFrameEyeCrop, TheRailsEyeCropAndComparesHeadCropLandOnTheMarkedBird) {
    if (!test::builtInPackPresent()) GTEST_SKIP() << "the built-in pack is not there; tools/fetch-builtin-models writes it";
    auto photos = fullframe::markedPhotos();
    if (!photos) GTEST_SKIP() << photos.error();
    auto pack = ZuzazadeZidevModelRegistry{test::builtInModelRoot()}.resolveActiveModelPack();
    ASSERT_TRUE(pack) << pack.error().description();

    const fs::path shoot = tmp / "shoot";
    fs::create_directories(shoot);
    std::mt19937 random(141);
    std::vector<Shot> shots;
    for (std::size_t p = 0; p < photos->size(); ++p) {
        std::vector<int> numbers(std::size(kBurst));
        std::iota(numbers.begin(), numbers.end(), 0);
        std::ranges::shuffle(numbers, random);
        for (std::size_t f = 0; f < std::size(kBurst); ++f) {
            Shot shot{p, kBurst[f], fullframe::frameOf((*photos)[p], kBurst[f], random), {}};
            shot.path = shoot / fmt::format("IMG_{:02}{:02}.JPG", p, numbers[f]);
            fullframe::writeFrame(shot.path, shot.frame.rgb, 600.0 * static_cast<double>(p) + 0.15 * static_cast<double>(f));
            shots.push_back(std::move(shot));
        }
    }

    // The scan, then the analysis on two workers, then the burst pass.
    auto scanned = ImportPipelineProbe::scanItems(shoot);
    ASSERT_TRUE(scanned);
    ASSERT_EQ(scanned->size(), shots.size());
    std::vector<std::shared_ptr<const ImportAIAnalysis>> results(scanned->size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w)
        workers.emplace_back([&] {
            test::FakeIdentityRegistry registry;
            for (std::size_t i; (i = next++) < scanned->size();)
                results[i] = std::make_shared<const ImportAIAnalysis>(ImportAIAnalyzer::analyze((*scanned)[i], *pack, registry));
        });
    for (auto& w : workers) w.join();
    ImportAIAnalysesByID analyses;
    std::map<fs::path, const ImportMediaItem*> itemOf;
    for (std::size_t i = 0; i < scanned->size(); ++i) {
        analyses[(*scanned)[i].id] = results[i];
        itemOf[(*scanned)[i].url] = &(*scanned)[i];
    }
    const auto ranked = ImportAIRanker::rankedAnalyses(*scanned, analyses);

    // Per half: photos with an eye and the untouched frame's eye crop on it;
    // photos and the untouched frame's head crop on a head; frames alike.
    struct Tally {
        int eyePhotos = 0, eyeHits = 0, photos = 0, headHits = 0;
        int eyeFrames = 0, eyeFrameHits = 0, frames = 0, headFrameHits = 0;
    };
    std::array<Tally, 2> halves;
    for (const Shot& shot : shots) {
        const auto* item = itemOf.at(shot.path);
        ASSERT_TRUE(item->captureDate) << shot.path;
        const ImportAIAnalysis& a = *ranked.at(item->id);
        EXPECT_EQ(a.burstSize, static_cast<std::int64_t>(std::size(kBurst))) << shot.path;
        const Outcome o = outcomeOf(shot, *item, a);
        const auto& photo = (*photos)[shot.photo];
        Tally& t = halves[fullframe::heldBack(shot.photo) ? 1 : 0];
        const bool eyeShows = std::ranges::any_of(shot.frame.birds, [](const auto& b) { return b.eye.has_value(); });
        t.frames += 1;
        t.headFrameHits += o.head;
        if (eyeShows) {
            t.eyeFrames += 1;
            t.eyeFrameHits += o.eye <= kEyeReach;
        }
        if (shot.change == Change::sharp) {
            t.photos += 1;
            t.headHits += o.head;
            if (eyeShows) {
                t.eyePhotos += 1;
                t.eyeHits += o.eye <= kEyeReach;
            }
        }
        std::cout << fmt::format("  {:<38} {:<11} {:<14} rank {} {}{}\n", photo.name,
                                 fullframe::heldBack(shot.photo) ? "(held back)" : "(fitted)", fullframe::nameOf(shot.change),
                                 a.technicalRankInBurst ? std::to_string(*a.technicalRankInBurst) : "-", o.text,
                                 eyeShows && o.eye <= kEyeReach ? ", eye hit" : "");
        if (std::getenv("KELVORA_PRINT_FOUND")) std::cout << foundIn(shot, a);
    }
    for (int h = 0; h < 2; ++h)
        std::cout << fmt::format(
            "{}: untouched frames: eye crop on the eye in {}/{} photos, head crop on the head in {}/{}; all frames: "
            "{}/{} and {}/{}\n",
            h ? "held back" : "fitted", halves[h].eyeHits, halves[h].eyePhotos, halves[h].headHits, halves[h].photos,
            halves[h].eyeFrameHits, halves[h].eyeFrames, halves[h].headFrameHits, halves[h].frames);
    const int eyePhotos = halves[0].eyePhotos + halves[1].eyePhotos, eyeHits = halves[0].eyeHits + halves[1].eyeHits;
    const int photoCount = halves[0].photos + halves[1].photos, headHits = halves[0].headHits + halves[1].headHits;
    const int eyeFrames = halves[0].eyeFrames + halves[1].eyeFrames;
    const int eyeFrameHits = halves[0].eyeFrameHits + halves[1].eyeFrameHits;
    const int frames = halves[0].frames + halves[1].frames;
    const int headFrameHits = halves[0].headFrameHits + halves[1].headFrameHits;
    ASSERT_GT(eyePhotos, 10);
    EXPECT_GE(eyeHits * 100, eyePhotos * 92);
    EXPECT_EQ(headHits, photoCount);
    EXPECT_GE(eyeFrameHits * 100, eyeFrames * 78);
    EXPECT_GE(headFrameHits * 100, frames * 90);
}

}  // namespace
}  // namespace full_frame_eye_crop_test
}  // namespace kelvora
