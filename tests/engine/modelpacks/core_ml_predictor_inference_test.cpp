#include <sched.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

#include <gtest/gtest.h>

#include "base/usable_cores.h"
#include "model_runtime_fixtures.h"

namespace kelvora {
namespace core_ml_predictor_inference_test {
namespace {

namespace fs = std::filesystem;
using P = ZuzazadeZidevCoreMLPredictor;
using Kind = ZuzazadeZidevBoxKind;

ZuzazadeZidevColumnKinds columns(std::initializer_list<std::optional<Kind>> kinds) { return kinds; }

std::vector<ZuzazadeZidevSuggestedBox> decode(const std::vector<float>& conf, int classes, const std::vector<float>& coords,
                                              int coordColumns, const ZuzazadeZidevColumnKinds& kinds,
                                              const ZuzazadeZidevAllowedKinds& allowed = std::nullopt,
                                              bool suppress = false) {
    RawDetectorOutputs raw{{int(conf.size()) / classes, classes}, conf, {int(coords.size()) / coordColumns, coordColumns},
                           coords};
    return P::boxesFromRawOutputs(raw, kinds, allowed, suppress, "v1");
}

TEST(RawDetectorDecoding, MinimumScoresAreSinglePrecision) {
    auto boxes = decode({0.1199999f, 0.12f, 0.0799999f, 0.08f}, 1, std::vector<float>(16, 0.5f), 4,
                        columns({Kind::subject}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].confidence, double(0.12f));
    EXPECT_EQ(boxes[0].source, "coreml");
    EXPECT_EQ(boxes[0].modelVersion, "v1");

    auto heads = decode({0.0799999f, 0.08f}, 1, std::vector<float>(8, 0.5f), 4, columns({Kind::head}));
    EXPECT_EQ(heads.size(), 1u);
}

TEST(RawDetectorDecoding, BoxesAreClampedIntoTheUnitSquareAndTinyOnesDropped) {
    auto boxes = decode({0.9f, 0.9f, 0.9f}, 1, {0.98f, 0.5f, 0.2f, 0.2f, 0.5f, 0.5f, 0.004f, 0.2f, -0.2f, 1.5f, 0.2f, 0.2f},
                        4, columns({Kind::eye}));
    ASSERT_EQ(boxes.size(), 1u);  // the narrow box goes; the one below the image clamps to zero height
    EXPECT_NEAR(boxes[0].box.x, 0.88, 1e-6);
    EXPECT_NEAR(boxes[0].box.width, 0.12, 1e-6);
    EXPECT_NEAR(boxes[0].box.y, 0.4, 1e-6);
    EXPECT_NEAR(boxes[0].box.height, 0.2, 1e-6);
}

TEST(RawDetectorDecoding, ColumnsAndKinds) {
    const std::vector<float> box{0.5f, 0.5f, 0.2f, 0.2f};
    // Equal best scores: the earlier column wins.
    auto tie = decode({0.5f, 0.5f}, 2, box, 4, columns({Kind::head, Kind::eye}));
    ASSERT_EQ(tie.size(), 1u);
    EXPECT_EQ(tie[0].kind, Kind::head);
    // A label that is no kind keeps its column, so "eye" is read from column 2.
    auto mended = decode({0.1f, 0.99f, 0.7f}, 3, box, 4, columns({Kind::head, std::nullopt, Kind::eye}));
    ASSERT_EQ(mended.size(), 1u);
    EXPECT_EQ(mended[0].kind, Kind::eye);
    EXPECT_EQ(mended[0].confidence, double(0.7f));
    // Only allowed kinds compete.
    auto onlyHead = decode({0.1f, 0.9f}, 2, box, 4, columns({Kind::head, Kind::eye}), std::set{Kind::head});
    ASSERT_EQ(onlyHead.size(), 1u);
    EXPECT_EQ(onlyHead[0].kind, Kind::head);
    EXPECT_EQ(onlyHead[0].confidence, double(0.1f));
    // More declared labels than columns: the extra labels are never read.
    auto extra = decode({0.9f}, 1, box, 4, columns({Kind::head, Kind::subject}));
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(extra[0].kind, Kind::head);
}

TEST(RawDetectorDecoding, NeverReadsPastAnOutput) {
    // Coordinates narrower than four columns: no boxes.
    EXPECT_TRUE(decode({0.9f}, 1, {0.5f, 0.5f}, 2, columns({Kind::subject})).empty());
    // Rows are the fewer of the two outputs.
    EXPECT_EQ(decode({0.9f, 0.9f, 0.9f}, 1, {0.5f, 0.5f, 0.2f, 0.2f}, 4, columns({Kind::subject})).size(), 1u);
    // Shapes claiming more values than the buffers hold.
    std::vector<float> conf{0.9f}, coords{0.5f, 0.5f, 0.2f, 0.2f};
    RawDetectorOutputs lying{{100, 1}, conf, {100, 4}, coords};
    EXPECT_EQ(P::boxesFromRawOutputs(lying, columns({Kind::subject}), std::nullopt, false, "v").size(), 1u);
    RawDetectorOutputs empty{{}, {}, {}, {}};
    EXPECT_TRUE(P::boxesFromRawOutputs(empty, columns({Kind::subject}), std::nullopt, false, "v").empty());
}

TEST(RawDetectorDecoding, SuppressionForModelsWithoutTheirOwn) {
    // Rows: two overlapping subject boxes, one far away, one overlapping head
    // box (another class) and a near-zero row.
    std::vector<float> conf{0.9f, 0.0f, 0.8f, 0.0f, 0.7f, 0.0f, 0.0f, 0.6f, 0.0005f, 0.0f};
    std::vector<float> coords{0.5f, 0.5f, 0.4f, 0.4f, 0.52f, 0.5f, 0.4f, 0.4f, 0.1f, 0.1f, 0.1f, 0.1f,
                              0.5f, 0.5f, 0.4f, 0.4f, 0.9f, 0.9f, 0.1f, 0.1f};
    auto kept = decode(conf, 2, coords, 4, columns({Kind::subject, Kind::head}), std::nullopt, true);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].confidence, double(0.9f));
    EXPECT_EQ(kept[1].confidence, double(0.7f));
    EXPECT_EQ(kept[2].kind, Kind::head);
    auto all = decode(conf, 2, coords, 4, columns({Kind::subject, Kind::head}), std::nullopt, false);
    EXPECT_EQ(all.size(), 4u);
}

// The suppression over every row above the near-zero mark, then the kinds'
// minimum scores: what decoding with suppression must keep, row by row.
std::vector<std::size_t> rowsKeptWithoutPrefilter(const std::vector<float>& conf, int classes,
                                                  const std::vector<float>& coords,
                                                  const ZuzazadeZidevColumnKinds& kinds) {
    const std::size_t rows = conf.size() / static_cast<std::size_t>(classes);
    std::vector<int> bestOf(rows);
    std::map<int, std::vector<std::size_t>> byClass;
    for (std::size_t r = 0; r < rows; ++r) {
        int best = 0;
        for (int c = 1; c < classes; ++c)
            if (conf[r * classes + c] > conf[r * classes + best]) best = c;
        bestOf[r] = best;
        if (conf[r * classes + best] >= P::suppressionScoreThreshold) byClass[best].push_back(r);
    }
    std::vector<std::size_t> kept;
    for (const auto& [cls, members] : byClass) {
        std::vector<cv::Rect2d> rects;
        std::vector<float> scores;
        for (auto r : members) {
            const float* c = &coords[4 * r];
            rects.emplace_back(c[0] - c[2] / 2, c[1] - c[3] / 2, c[2], c[3]);
            scores.push_back(conf[r * classes + cls]);
        }
        std::vector<int> survivors;
        cv::dnn::NMSBoxes(rects, scores, P::suppressionScoreThreshold, P::suppressionIoUThreshold, survivors);
        for (int i : survivors) {
            const std::size_t r = members[static_cast<std::size_t>(i)];
            const float minimum = *kinds[cls] == Kind::subject ? P::subjectMinimumScore : P::partMinimumScore;
            if (conf[r * classes + cls] >= minimum) kept.push_back(r);
        }
    }
    std::ranges::sort(kept);
    return kept;
}

TEST(RawDetectorDecoding, SuppressionKeepsWhatTheUnfilteredRunKeeps) {
    // Crowded boxes in a few places, scores on a coarse grid around the
    // minimum scores (ties within and across kinds, rows just below and at
    // each kind's minimum), the best class changing from row to row.
    struct Case {
        unsigned seed;
        int rows;
        int classes;
        float scoreStep;
    };
    const Case cases[] = {{1, 60, 1, 0.01f}, {2, 200, 2, 0.02f}, {3, 400, 3, 0.01f}, {4, 400, 3, 0.04f}, {5, 800, 2, 0.005f}};
    const ZuzazadeZidevColumnKinds kinds = columns({Kind::head, Kind::subject, Kind::eye});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        std::mt19937 random(c.seed);
        std::uniform_int_distribution<int> place(0, 3), grid(0, 40);
        std::uniform_real_distribution<float> jitter(-0.03f, 0.03f), side(0.05f, 0.3f);
        std::vector<float> conf, coords;
        for (int r = 0; r < c.rows; ++r) {
            for (int k = 0; k < c.classes; ++k) conf.push_back(c.scoreStep * static_cast<float>(grid(random)));
            const float centre = 0.2f + 0.2f * static_cast<float>(place(random));
            coords.insert(coords.end(), {centre + jitter(random), centre + jitter(random), side(random), side(random)});
        }
        const ZuzazadeZidevColumnKinds used(kinds.begin(), kinds.begin() + c.classes);
        const auto expected = rowsKeptWithoutPrefilter(conf, c.classes, coords, used);
        const auto kept = decode(conf, c.classes, coords, 4, used, std::nullopt, true);
        ASSERT_EQ(kept.size(), expected.size());
        ASSERT_GT(kept.size(), 1u);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const std::size_t r = expected[i];
            const float* box = &coords[4 * r];
            EXPECT_EQ(kept[i].box.x, double(box[0]) - double(box[2]) / 2);
            EXPECT_EQ(kept[i].box.y, double(box[1]) - double(box[3]) / 2);
            EXPECT_EQ(kept[i].confidence, double(*std::ranges::max_element(conf.begin() + r * c.classes,
                                                                          conf.begin() + (r + 1) * c.classes)));
        }
    }
}

TEST(RawDetectorDecoding, RankingKeepsFourPerKindInKindOrder) {
    std::vector<ZuzazadeZidevSuggestedBox> boxes;
    for (std::optional<double> c : std::initializer_list<std::optional<double>>{0.3, 0.9, std::nullopt, 0.2, 0.7, 0.6, 0.3}) {
        ZuzazadeZidevSuggestedBox b;
        b.kind = Kind::head;
        b.confidence = c;
        b.rank = 9;
        boxes.push_back(b);
    }
    ZuzazadeZidevSuggestedBox eye;
    eye.kind = Kind::eye;
    eye.confidence = 0.99;
    boxes.insert(boxes.begin(), eye);
    ZuzazadeZidevSuggestedBox subject;
    subject.kind = Kind::subject;
    subject.confidence = 0.1;
    boxes.push_back(subject);

    auto ranked = P::rankedSuggestions(boxes);
    ASSERT_EQ(ranked.size(), 6u);
    EXPECT_EQ(ranked[0].kind, Kind::subject);
    std::vector<double> heads;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(ranked[i].kind, Kind::head);
        EXPECT_EQ(ranked[i].rank, i - 1);
        heads.push_back(*ranked[i].confidence);
    }
    EXPECT_EQ(heads, (std::vector<double>{0.9, 0.7, 0.6, 0.3}));
    EXPECT_EQ(ranked[5].kind, Kind::eye);
    EXPECT_EQ(ranked[5].rank, 0);
}

TEST(ClassKinds, DeclaredListsAndFallbacks) {
    EXPECT_EQ(P::parseClassKinds(" subject ,, eye\n"), columns({Kind::subject, Kind::eye}));
    EXPECT_EQ(P::parseClassKinds("Head, bird"), ZuzazadeZidevColumnKinds{});
    EXPECT_EQ(P::classKinds(nlohmann::json::parse(R"({"classLabels": ["head", "bird", "eye"]})")),
              columns({Kind::head, std::nullopt, Kind::eye}));
    // A label list without any kind yields nothing; the user-defined classes are not consulted.
    EXPECT_EQ(P::classKinds(nlohmann::json::parse(
                  R"({"classLabels": ["bird"], "userDefinedMetadata": {"classes": "subject"}})")),
              ZuzazadeZidevColumnKinds{});
    EXPECT_EQ(P::classKinds(nlohmann::json::parse(R"({"userDefinedMetadata": {"classes": "eye,subject"}})")),
              columns({Kind::eye, Kind::subject}));
    EXPECT_EQ(P::classKinds(nlohmann::json::parse(R"({"classLabels": "subject"})")), ZuzazadeZidevColumnKinds{});
}

class Inference : public test::ModelRuntimeTest {};

// The card's photo workers share the cores: one worker gets them all, a few
// share them, and workers that take half the cores or more run alone.
TEST(NetworkThreads, PhotoWorkersShareTheCores) {
    struct Case {
        std::size_t cores, workers, threads;
    };
    for (const auto& c : {Case{8, 0, 8}, Case{8, 1, 8}, Case{8, 2, 4}, Case{8, 3, 2}, Case{8, 4, 1}, Case{8, 24, 1},
                          Case{2, 1, 2}, Case{2, 4, 1}, Case{16, 4, 4}, Case{16, 8, 1}, Case{0, 1, 1}, Case{1, 4, 1}})
        EXPECT_EQ(ZuzazadeZidevCoreMLPredictor::networkThreadsFor(c.cores, c.workers), c.threads)
            << c.cores << " cores, " << c.workers << " workers";

    const int before = cv::getNumThreads();
    const std::size_t cores = usableCores();
    for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
        const int expected = static_cast<int>(ZuzazadeZidevCoreMLPredictor::networkThreadsFor(cores, workers));
        EXPECT_EQ(ZuzazadeZidevCoreMLPredictor::shareCoresAmongPhotoWorkers(workers), expected) << workers;
        EXPECT_EQ(cv::getNumThreads(), expected) << workers;
    }
    cv::setNumThreads(before);
}

// Under an affinity mask of two processors (as `taskset -c 0,1` gives) the
// networks get two threads, not one per core of the machine.
TEST(NetworkThreads, AnAffinityMaskOfTwoProcessorsGivesTwoThreads) {
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
    if (allowed.size() < 2) GTEST_SKIP() << "fewer than two processors available";
    const int before = cv::getNumThreads();
    std::size_t seen = 0;
    int given = 0;
    // On a thread of its own, so the test's thread keeps its mask.
    std::thread([&] {
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu : allowed) CPU_SET(cpu, &two);
        if (::sched_setaffinity(0, sizeof two, &two) != 0) return;
        seen = usableCores();
        given = ZuzazadeZidevCoreMLPredictor::shareCoresAmongPhotoWorkers(1);
    }).join();
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(given, 2);
    EXPECT_EQ(cv::getNumThreads(), 2);
    cv::setNumThreads(before);
}

TEST_F(Inference, OutputClassKindsWithoutDeclaredClasses) {
    EXPECT_EQ(P::outputClassKinds(model("undeclared.kmodel"), std::set{Kind::subject}), columns({Kind::subject}));
    EXPECT_EQ(P::outputClassKinds(model("undeclared.kmodel"), std::nullopt),
              columns({Kind::eye, Kind::head, Kind::subject}));
    EXPECT_EQ(P::outputClassKinds(model("head.kmodel"), std::set{Kind::subject}),
              columns({Kind::head, std::nullopt, Kind::eye}));
}

TEST_F(Inference, FixedBoxDetectorsThroughTheRuntime) {
    auto image = test::solidImage(640, 480, 90, 120, 60);
    auto subject = P::predictWithReceipt(image, model("subject.kmodel"), std::set{Kind::subject});
    ASSERT_TRUE(subject) << subject.error().description();
    ASSERT_EQ(subject->suggestions.size(), 2u);  // 0.1199999 is dropped, 0.12 kept
    EXPECT_EQ(subject->suggestions[0].confidence, double(0.9f));
    EXPECT_NEAR(subject->suggestions[0].box.x, 0.3, 1e-6);
    EXPECT_EQ(subject->suggestions[1].confidence, double(0.12f));
    EXPECT_EQ(subject->suggestions[1].rank, 1);
    EXPECT_EQ(subject->suggestions[0].modelVersion, "test-subject-1");
    EXPECT_EQ(subject->receipt.modelURL, model("subject.kmodel"));

    // Seven heads, four kept; the "bird" column beside them is ignored.
    auto heads = P::predict(image, model("head.kmodel"), std::set{Kind::head});
    ASSERT_TRUE(heads);
    ASSERT_EQ(heads->size(), 4u);
    EXPECT_EQ((*heads)[0].confidence, double(0.9f));
    EXPECT_EQ((*heads)[3].confidence, double(0.5f));
    EXPECT_EQ((*heads)[3].rank, 3);

    auto eyes = P::predict(image, model("eye.kmodel"), std::set{Kind::eye});
    ASSERT_TRUE(eyes);
    ASSERT_EQ(eyes->size(), 1u);
    EXPECT_NEAR((*eyes)[0].box.x, 0.88, 1e-6);
    EXPECT_NEAR((*eyes)[0].box.width, 0.12, 1e-6);

    // Unusable outputs give an empty list with a valid receipt.
    auto narrow = P::predictWithReceipt(image, model("narrow-coordinates.kmodel"), std::nullopt);
    ASSERT_TRUE(narrow);
    EXPECT_TRUE(narrow->suggestions.empty());
    EXPECT_EQ(narrow->receipt.modelURL, model("narrow-coordinates.kmodel"));
    test::setMetadata(model("subject.kmodel"), "outputNames", {"confidence", "nothing"});
    P::clearCache();
    auto missing = P::predict(image, model("subject.kmodel"), std::nullopt);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

TEST_F(Inference, GridDetectorFollowsTheColouredSquare) {
    struct Row {
        int cellX, cellY;
        std::uint8_t r, g, b;
        Kind kind;
    };
    for (const Row& row : {Row{4, 6, 255, 0, 0, Kind::subject}, Row{10, 2, 0, 255, 0, Kind::head},
                           Row{0, 12, 0, 0, 255, Kind::eye}}) {
        SCOPED_TRACE(std::string(toString(row.kind)));
        auto image = test::imageWithSquare(299, 299, 23 * row.cellX, 23 * row.cellY, 23, row.r, row.g, row.b);
        auto boxes = P::predict(image, model("grid.kmodel"), std::nullopt);
        ASSERT_TRUE(boxes) << boxes.error().description();
        ASSERT_EQ(boxes->size(), 1u);
        EXPECT_EQ((*boxes)[0].kind, row.kind);
        EXPECT_NEAR((*boxes)[0].box.x, row.cellX / 13.0, 1e-5);
        EXPECT_NEAR((*boxes)[0].box.y, row.cellY / 13.0, 1e-5);
        EXPECT_GT(*(*boxes)[0].confidence, 0.9);
    }
    // Everything below the minimums: no box.
    auto dark = P::predict(test::solidImage(299, 299, 0, 0, 0), model("grid.kmodel"), std::nullopt);
    ASSERT_TRUE(dark);
    EXPECT_TRUE(dark->empty());
    // The detector input is stretched: a square at the same relative place of
    // a wide photo lands in the same cell.
    auto wide = test::imageWithSquare(598, 299, 46 * 4, 23 * 6, 23, 255, 0, 0);
    auto stretched = P::predict(wide, model("grid.kmodel"), std::set{Kind::subject});
    ASSERT_TRUE(stretched);
    ASSERT_FALSE(stretched->empty());
    EXPECT_NEAR((*stretched)[0].box.x, 4 / 13.0, 1e-5);
}

TEST_F(Inference, ClassifierReadsChannelsInTheDeclaredOrder) {
    auto red = test::solidImage(400, 300, 255, 0, 0);
    auto result = P::classifyWithReceipt(red, model("birdness.kmodel"));
    ASSERT_TRUE(result) << result.error().description();
    ASSERT_EQ(result->classifications.size(), 2u);
    EXPECT_EQ(result->classifications[0].label, "bird");
    EXPECT_GT(result->classifications[0].confidence, 0.99);
    EXPECT_EQ(result->receipt.modelURL, model("birdness.kmodel"));

    auto blue = P::classifyWithReceipt(test::solidImage(400, 300, 0, 0, 255), model("birdness.kmodel"));
    ASSERT_TRUE(blue);
    EXPECT_EQ(blue->classifications[0].label, "not_bird");

    // Declared BGR: the red photo reaches the model as blue.
    test::setMetadata(model("birdness.kmodel"), "channelOrder", "BGR");
    P::clearCache();
    auto swapped = P::classifyWithReceipt(red, model("birdness.kmodel"));
    ASSERT_TRUE(swapped);
    EXPECT_EQ(swapped->classifications[0].label, "not_bird");

    // Extra labels are ignored; no labels give an empty list.
    test::setMetadata(model("birdness.kmodel"), "classLabels", {"bird", "not_bird", "ghost"});
    P::clearCache();
    auto extra = P::classifyWithReceipt(red, model("birdness.kmodel"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->classifications.size(), 2u);

    // A bare ONNX file uses the default interface and labels.
    auto bare = P::classifyWithReceipt(red, model("bare-birdness.onnx"));
    ASSERT_TRUE(bare) << bare.error().description();
    ASSERT_EQ(bare->classifications.size(), 2u);
    EXPECT_EQ(bare->classifications[0].label, "bird");
}

// The metadata's calibration maps each output before anything reads it: the
// classifier's labels (and so their order), and a detector's kind after the
// decoding, which reads the detector's own scores: a raw 0.12 mapped under
// the minimum stays a box with its calibrated value, its own score beside it.
TEST_F(Inference, CalibrationMapsConfidencesBeforeTheyAreRead) {
    auto red = test::solidImage(400, 300, 255, 0, 0);
    auto raw = P::classifyWithReceipt(red, model("birdness.kmodel"));
    ASSERT_TRUE(raw);
    std::map<std::string, double> rawByLabel;
    for (const auto& c : raw->classifications) rawByLabel[c.label] = c.confidence;

    // bird through a logistic map that halves its log-odds and lowers them by 8;
    // not_bird through the mirrored map.
    test::setMetadata(model("birdness.kmodel"), "calibration",
                      {{"bird", {{"logistic", {{"slope", 0.5}, {"intercept", -8}}}}},
                       {"not_bird", {{"logistic", {{"slope", 0.5}, {"intercept", 8}}}}}});
    P::clearCache();
    auto calibrated = P::classifyWithReceipt(red, model("birdness.kmodel"));
    ASSERT_TRUE(calibrated) << calibrated.error().description();
    ASSERT_EQ(calibrated->classifications.size(), 2u);
    const auto map = [](double x, double a, double b) {
        x = std::clamp(x, 1e-6, 1 - 1e-6);
        return 1 / (1 + std::exp(-(a * std::log(x / (1 - x)) + b)));
    };
    EXPECT_EQ(calibrated->classifications[0].label, "not_bird") << "the calibrated values are sorted again";
    EXPECT_NEAR(calibrated->classifications[0].confidence, map(rawByLabel["not_bird"], 0.5, 8), 1e-9);
    EXPECT_NEAR(calibrated->classifications[1].confidence, map(rawByLabel["bird"], 0.5, -8), 1e-9);
    EXPECT_NE(calibrated->receipt.artifactSHA256, raw->receipt.artifactSHA256) << "the calibration is in the digest";

    // The subject detector's 0.9 and 0.12 through points that keep 0.9 and
    // send 0.12 to 0.06, under the subject minimum.
    auto image = test::solidImage(640, 480, 90, 120, 60);
    test::setMetadata(model("subject.kmodel"), "calibration",
                      {{"subject", {{"piecewiseLinear", {{0.0, 0.0}, {0.12, 0.06}, {0.9, 0.9}, {1.0, 1.0}}}}}});
    P::clearCache();
    auto subjects = P::predictWithReceipt(image, model("subject.kmodel"), std::set{Kind::subject});
    ASSERT_TRUE(subjects) << subjects.error().description();
    ASSERT_EQ(subjects->suggestions.size(), 2u) << "the calibration does not decide which boxes exist";
    ASSERT_EQ(subjects->detectorScores.size(), 2u);
    EXPECT_NEAR(*subjects->suggestions[0].confidence, 0.9, 1e-6);
    EXPECT_NEAR(*subjects->suggestions[1].confidence, 0.06, 1e-6);
    EXPECT_NEAR(subjects->detectorScores[0], 0.9, 1e-6);
    EXPECT_NEAR(subjects->detectorScores[1], 0.12, 1e-6);
}

// A map with context reads the stage's context: each value lifts the score by
// its weight, a value not given reads as 0, and the ceiling caps the result;
// the subject's raw 0.12 box is there in every context (the decoding reads
// the detector's own score), below the 0.9 box.
TEST_F(Inference, CalibrationWithContextReadsTheStagesContext) {
    auto image = test::solidImage(640, 480, 90, 120, 60);
    auto raw = P::predict(image, model("subject.kmodel"), std::set{Kind::subject});
    ASSERT_TRUE(raw && !raw->empty());
    const double x = *raw->front().confidence;
    test::setMetadata(model("subject.kmodel"), "calibration",
                      {{"subject", {{"logisticWithContext",
                                     {{"slope", 2}, {"intercept", -1}, {"context", {{"bird", 3}, {"head", 1}}}, {"ceiling", 0.9}}}}}});
    P::clearCache();
    const auto map = [&](double t) { return std::min(0.9, 1 / (1 + std::exp(-(2 * std::log(x / (1 - x)) - 1 + t)))); };
    const std::vector<std::pair<ConfidenceContext, double>> cases{
        {{}, 0.0},                                            // nothing given
        {{.head = std::nullopt, .bird = 0.5, .subject = 1.0}, 1.5},  // subject weighs 0
        {{.head = 1.0, .bird = 0.5, .subject = std::nullopt}, 2.5},
        {{.head = 3.0, .bird = -1.0, .subject = std::nullopt}, 1.0},  // values clamped into [0, 1]
    };
    for (const auto& [context, lift] : cases) {
        auto r = P::predictWithReceipt(image, model("subject.kmodel"), std::set{Kind::subject}, nullptr, std::nullopt,
                                       context);
        ASSERT_TRUE(r) << r.error().description();
        ASSERT_EQ(r->suggestions.size(), 2u) << lift;
        EXPECT_NEAR(*r->suggestions[0].confidence, map(lift), 1e-6) << lift;
        EXPECT_LE(*r->suggestions[1].confidence, *r->suggestions[0].confidence) << "the order is the detector's";
    }
    ConfidenceCalibration c = *ConfidenceCalibration::fromJson(
        {{"logisticWithContext", {{"slope", 1}, {"intercept", 0}, {"context", {{"bird", 2}}}}}});
    EXPECT_LT(c.apply(0.3, {std::nullopt, 0.2, std::nullopt}), c.apply(0.3, {std::nullopt, 0.8, std::nullopt}));
    EXPECT_LT(c.apply(0.2, {std::nullopt, 0.5, std::nullopt}), c.apply(0.3, {std::nullopt, 0.5, std::nullopt}));
    EXPECT_EQ(*ConfidenceCalibration::fromJson(c.toJson()), c) << "written as read";
}

TEST_F(Inference, CalibrationThatIsNoMonotoneMapOfAnOutputFailsTheLoad) {
    const std::vector<std::pair<const char*, nlohmann::json>> cases{
        {"not an object", nlohmann::json::array({1, 2})},
        {"unknown output", {{"cat", {{"logistic", {{"slope", 1}, {"intercept", 0}}}}}}},
        {"unknown form", {{"bird", {{"isotonic", nlohmann::json::array()}}}}},
        {"decreasing slope", {{"bird", {{"logistic", {{"slope", -1}, {"intercept", 0}}}}}}},
        {"zero slope", {{"bird", {{"logistic", {{"slope", 0}, {"intercept", 0}}}}}}},
        {"missing intercept", {{"bird", {{"logistic", {{"slope", 1}}}}}}},
        {"one point", {{"bird", {{"piecewiseLinear", {{0.5, 0.5}}}}}}},
        {"falling points", {{"bird", {{"piecewiseLinear", {{0.0, 0.6}, {1.0, 0.4}}}}}}},
        {"repeated x", {{"bird", {{"piecewiseLinear", {{0.5, 0.2}, {0.5, 0.4}}}}}}},
        {"point outside the unit square", {{"bird", {{"piecewiseLinear", {{0.0, 0.0}, {1.0, 1.5}}}}}}},
        {"falling context", {{"bird", {{"logisticWithContext", {{"slope", 1}, {"intercept", 0}, {"context", {{"head", -1}}}}}}}}},
        {"unknown context", {{"bird", {{"logisticWithContext", {{"slope", 1}, {"intercept", 0}, {"context", {{"time", 1}}}}}}}}},
        {"context not an object", {{"bird", {{"logisticWithContext", {{"slope", 1}, {"intercept", 0}, {"context", 1}}}}}}},
        {"zero ceiling",
         {{"bird", {{"logisticWithContext", {{"slope", 1}, {"intercept", 0}, {"context", nlohmann::json::object()}, {"ceiling", 0}}}}}}},
        {"unknown key",
         {{"bird", {{"logisticWithContext", {{"slope", 1}, {"intercept", 0}, {"context", nlohmann::json::object()}, {"floor", 0.1}}}}}}},
    };
    auto red = test::solidImage(40, 30, 255, 0, 0);
    for (const auto& [name, calibration] : cases) {
        SCOPED_TRACE(name);
        test::setMetadata(model("birdness.kmodel"), "calibration", calibration);
        P::clearCache();
        auto r = P::classifyWithReceipt(red, model("birdness.kmodel"));
        ASSERT_FALSE(r);
        ASSERT_TRUE(r.error().coreML);
        EXPECT_EQ(r.error().coreML->kind, ZuzazadeZidevCoreMLError::Case::modelLoadFailed);
        EXPECT_NE(r.error().description().find("calibration"), std::string::npos) << r.error().description();
    }
    // More than 64 points is too many.
    nlohmann::json points = nlohmann::json::array();
    for (int i = 0; i <= 64; ++i) points.push_back({i / 64.0, i / 64.0});
    test::setMetadata(model("birdness.kmodel"), "calibration", {{"bird", {{"piecewiseLinear", points}}}});
    P::clearCache();
    EXPECT_FALSE(P::classifyWithReceipt(red, model("birdness.kmodel")));
    points.erase(points.size() - 1);
    test::setMetadata(model("birdness.kmodel"), "calibration", {{"bird", {{"piecewiseLinear", points}}}});
    P::clearCache();
    EXPECT_TRUE(P::classifyWithReceipt(red, model("birdness.kmodel")));
}

TEST_F(Inference, ClassifierScalesToFitOnBlack) {
    // A red band filling a wide photo: scaled to fit, black bars cover most
    // of the square input, so the mean red falls and with it the bird score.
    auto band = P::classifyWithReceipt(test::solidImage(1000, 100, 255, 0, 0), model("birdness.kmodel"));
    auto square = P::classifyWithReceipt(test::solidImage(300, 300, 255, 0, 0), model("birdness.kmodel"));
    ASSERT_TRUE(band && square);
    EXPECT_LT(band->classifications[0].confidence, square->classifications[0].confidence - 0.1);
}

TEST_F(Inference, ClassifierStretchesWhenDeclared) {
    // Stretched like a detector's input, the wide red band fills the input
    // as a red square does.
    test::setMetadata(model("birdness.kmodel"), "inputResize", "stretch");
    auto band = P::classifyWithReceipt(test::solidImage(1000, 100, 255, 0, 0), model("birdness.kmodel"));
    auto square = P::classifyWithReceipt(test::solidImage(300, 300, 255, 0, 0), model("birdness.kmodel"));
    ASSERT_TRUE(band && square);
    EXPECT_NEAR(band->classifications[0].confidence, square->classifications[0].confidence, 1e-6);
}

// A classifier artifact over the grid detector's network: the same
// model.onnx, its own metadata reading the first two confidences.
fs::path classifierOverGrid(const fs::path& models, bool stretch) {
    const fs::path folder = models / (stretch ? "grid-classifier.kmodel" : "grid-fit-classifier.kmodel");
    fs::create_directories(folder);
    fs::copy_file(models / "grid.kmodel" / "model.onnx", folder / "model.onnx");
    nlohmann::json meta = {{"version", "test-grid-classifier-1"},
                           {"classLabels", {"bird", "not_bird"}},
                           {"inputName", "image"},
                           {"inputShape", {1, 3, 299, 299}},
                           {"outputNames", {"confidence"}}};
    if (stretch) meta["inputResize"] = "stretch";
    std::ofstream(folder / "metadata.json") << meta.dump();
    return folder;
}

TEST_F(Inference, ArtifactsOfOneNetworkShareAForwardPassWithinAScope) {
    const fs::path classifier = classifierOverGrid(models, true);
    const fs::path fitClassifier = classifierOverGrid(models, false);
    const auto photo = test::imageWithSquare(640, 480, 200, 120, 100, 255, 0, 0);
    const auto other = test::imageWithSquare(640, 480, 40, 300, 100, 0, 255, 0);
    const auto both = [&](const Image& image, const fs::path& classifierURL) {
        auto c = P::classifyWithReceipt(image, classifierURL);
        auto d = P::predictWithReceipt(image, model("grid.kmodel"), std::nullopt);
        EXPECT_TRUE(c && d);
        EXPECT_EQ(c->receipt.modelURL, classifierURL);
        EXPECT_EQ(d->receipt.modelURL, model("grid.kmodel"));
        return std::pair{c->classifications, d->suggestions};
    };
    const auto passes = [] { return P::networkForwardPassCount(); };

    // Without a scope each run is a pass of its own.
    auto start = passes();
    const auto alone = both(photo, classifier);
    EXPECT_EQ(passes() - start, 2u);
    ASSERT_FALSE(alone.second.empty());

    {
        P::ForwardPassScope scope;
        start = passes();
        EXPECT_EQ(both(photo, classifier), alone);  // one pass, the same results
        EXPECT_EQ(passes() - start, 1u);
        EXPECT_EQ(scope.inputCount(), 1u);  // and the photo scaled to the input once
        start = passes();
        const auto second = both(other, classifier);  // another photo is another input
        EXPECT_EQ(passes() - start, 1u);
        EXPECT_NE(second.second, alone.second);
        EXPECT_EQ(scope.inputCount(), 2u);
        // Another handle on the same pixels is the same input; a copy of the
        // pixels in another buffer is scaled anew, to the same tensor.
        const Image handle = photo;
        start = passes();
        EXPECT_EQ(both(handle, classifier), alone);
        EXPECT_EQ(passes() - start, 0u);
        EXPECT_EQ(scope.inputCount(), 2u);
        auto copy = photo.cropped(1, 0, photo.width() - 1, photo.height());  // unaligned: copied
        ASSERT_TRUE(copy && !copy->sharesPixelsWith(photo));
        start = passes();
        both(*copy, classifier);
        EXPECT_EQ(scope.inputCount(), 3u);
        EXPECT_EQ(passes() - start, 1u);
        start = passes();
        // The detector's pass is still there; a classifier that fits the
        // photo on black feeds the network another input.
        both(photo, fitClassifier);
        EXPECT_EQ(passes() - start, 1u);
    }
    start = passes();
    both(photo, classifier);  // the scope is closed: its passes are gone
    EXPECT_EQ(passes() - start, 2u);

    // A scope keeps a bounded number of passes, oldest dropped first.
    P::ForwardPassScope scope;
    for (int i = 0; i < 6; ++i) P::predictWithReceipt(test::imageWithSquare(640, 480, 20 * i, 0, 50, 255, 0, 0),
                                                      model("grid.kmodel"), std::nullopt);
    EXPECT_EQ(scope.passCount(), P::ForwardPassScope::maximumPasses);
    EXPECT_EQ(scope.inputCount(), P::ForwardPassScope::maximumPasses);  // the tensors too
}

TEST_F(Inference, ExpectedArtifactIsCheckedForInference) {
    auto expected = test::artifactOf("subject", model("subject.kmodel"));
    auto image = test::solidImage(100, 100, 10, 10, 10);
    auto ok = P::predictWithReceipt(image, model("subject.kmodel"), std::nullopt, &expected, ImportAIAnalysisStage::subject);
    ASSERT_TRUE(ok);
    // The receipt feeds the stage record of the pipeline.
    ImportAIStageExecution stage;
    stage.stage = ImportAIAnalysisStage::subject;
    std::vector<ModelExecutionReceipt> receipts{ok->receipt};
    ImportAIModelReceiptIntegrity::apply(
        ImportAIModelReceiptIntegrity::validate(ImportAIAnalysisStage::subject, expected, receipts), stage);
    EXPECT_EQ(stage.executedArtifactSHA256, expected.sha256);
    EXPECT_FALSE(stage.failureKind);

    auto other = test::artifactOf("subject", model("eye.kmodel"));
    auto refused = P::predictWithReceipt(image, model("subject.kmodel"), std::nullopt, &other, ImportAIAnalysisStage::subject);
    ASSERT_FALSE(refused);
    EXPECT_EQ(P::stageFailureKind(refused.error()), ImportAIStageFailureKind::integrityMismatch);
}

}  // namespace
}  // namespace core_ml_predictor_inference_test
}  // namespace kelvora
