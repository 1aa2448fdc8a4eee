/*
 * Tests how the frames of one burst are compared on shared focus evidence, and how the ranker uses
 * that comparison. FrameSpec describes a frame through chained setters, and analysisOf turns it
 * into a complete ImportAIAnalysis: detections at fixed confidences, plus a 24 x 18 focus map
 * sampled from a function of position. compare passes such analyses straight to
 * ImportAIBurstEvidence::compare. ranked and the inline loops instead build media items 0.2 s
 * apart, so ImportAIRanker::rankedAnalyses treats them as one burst. The tests check the
 * comparison's basis and place, the per-frame focus, eyes the burst agrees on and carries into
 * frames, and the resulting ranks and crops.
 */
#include "engine/analysis/import_ai_burst_evidence.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_part_pair.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/review/import_eye_check_full_crop_renderer.h"

namespace kelvora {
namespace import_ai_burst_evidence_test {
namespace {

using Basis = ImportAIBurstEvidence::Basis;
using Focus = std::function<double(double x, double y)>;

// A 24 x 18 map whose cell at (x, y) (its centre, fractions of the frame)
// reads focus(x, y).
ImportAIFocusMap mapOf(const Focus& focus, std::int64_t readingWidth = 1536) {
    // The 24 x 18 grid is fixed; only the reading size varies. Comparisons need maps read at the
    // same size, as the 1024-wide case shows.
    ImportAIFocusMap m;
    m.columns = 24;
    m.rows = 18;
    m.readingWidth = readingWidth;
    // Integer arithmetic: 1536 gives 1152 and 1024 gives 768.
    m.readingHeight = readingWidth * 3 / 4;
    for (std::int64_t r = 0; r < m.rows; ++r)
        for (std::int64_t c = 0; c < m.columns; ++c)
            m.cells.push_back(ImportAIFocusMap::code(focus((c + 0.5) / 24.0, (r + 0.5) / 18.0)));
    return m;
}

// Inclusive on all four edges, in fractions of the frame.
bool inside(const ZuzazadeZidevBox& b, double x, double y) {
    return x >= b.x && x <= b.x + b.width && y >= b.y && y <= b.y + b.height;
}

// `onBird` inside the box, 5 elsewhere (a soft background).
Focus bird(const ZuzazadeZidevBox& box, double onBird) {
    // The box is captured by value, so the returned function can outlive the argument.
    return [=](double x, double y) { return inside(box, x, y) ? onBird : 5.0; };
}

ImportAIDetection detection(ZuzazadeZidevBoxKind kind, ZuzazadeZidevBox box, double confidence) {
    ImportAIDetection d;
    d.kind = kind;
    d.box = box;
    d.confidence = confidence;
    return d;
}

// Defaults: score 40, a subject box equal to kBird, subject sharpness 100, and no eye, head or
// map.
struct FrameSpec {
    double score = 40;
    std::optional<ZuzazadeZidevBox> subject = ZuzazadeZidevBox(0.2, 0.2, 0.5, 0.6);
    std::optional<ZuzazadeZidevPoint> eye;
    std::optional<ZuzazadeZidevBox> head;
    std::optional<double> subjectSharpness = 100;
    std::optional<Focus> focus;  // none: no focus map
    std::vector<ZuzazadeZidevPoint> weakEyes;    // eye detections under the reliability floor (0.2)
    std::vector<ZuzazadeZidevPoint> unsureEyes;  // the same at 0.3, over the floor a burst reads
    std::optional<ZuzazadeZidevBox> otherBird;   // a second bird, ranked first (0.95)

    // Each setter returns the same spec so calls chain, as in frame(60).eyeAt(0.6, 0.3).reads(f).
    FrameSpec& reads(Focus f) {
        focus = std::move(f);
        return *this;
    }
    FrameSpec& eyeAt(double x, double y) {
        eye = ZuzazadeZidevPoint{x, y};
        return *this;
    }
    FrameSpec& headIn(ZuzazadeZidevBox b) {
        head = b;
        return *this;
    }
    FrameSpec& subjectIn(ZuzazadeZidevBox b) {
        subject = b;
        return *this;
    }
    FrameSpec& weakEyeAt(double x, double y) {
        weakEyes.push_back({x, y});
        return *this;
    }
    FrameSpec& withOtherBirdFirst(ZuzazadeZidevBox b) {
        otherBird = b;
        return *this;
    }
    FrameSpec& unsureEyeAt(double x, double y) {
        unsureEyes.push_back({x, y});
        return *this;
    }
    FrameSpec& subjectReads(double sharpness) {
        subjectSharpness = sharpness;
        return *this;
    }
};

FrameSpec frame(double score) {
    FrameSpec f;
    f.score = score;
    return f;
}

ImportAIAnalysis analysisOf(const FrameSpec& f) {
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.scores.technicalScore = f.score;
    a.scores.subjectSharpness = f.subjectSharpness;
    if (f.subject) a.detections.push_back(detection(ZuzazadeZidevBoxKind::subject, *f.subject, 0.9));
    // The second bird is appended after the main subject but carries the higher confidence, 0.95
    // against 0.9.
    if (f.otherBird) a.detections.push_back(detection(ZuzazadeZidevBoxKind::subject, *f.otherBird, 0.95));
    if (f.head) a.detections.push_back(detection(ZuzazadeZidevBoxKind::head, *f.head, 0.8));
    if (f.eye) {
        // A 0.01 box centred on the point: for (0.6, 0.3) it spans 0.595 to 0.605 across.
        a.detections.push_back(
            detection(ZuzazadeZidevBoxKind::eye, ZuzazadeZidevBox(f.eye->x - 0.005, f.eye->y - 0.005, 0.01, 0.01), 0.6));
        // Only a found eye sets the visibility flags and eye confidence; weak and unsure eyes add
        // bare detections.
        a.scores.eyeVisible = a.scores.headVisible = true;
        a.scores.eyeConfidence = 0.6;
    }
    for (const auto& e : f.weakEyes)
        a.detections.push_back(
            detection(ZuzazadeZidevBoxKind::eye, ZuzazadeZidevBox(e.x - 0.004, e.y - 0.004, 0.008, 0.008), 0.2));
    for (const auto& e : f.unsureEyes)
        a.detections.push_back(
            detection(ZuzazadeZidevBoxKind::eye, ZuzazadeZidevBox(e.x - 0.004, e.y - 0.004, 0.008, 0.008), 0.3));
    // A map is always read at the default 1536 width; the test that needs another size replaces it
    // afterwards.
    if (f.focus) a.focusMap = mapOf(*f.focus);
    return a;
}

std::optional<ImportAIBurstEvidence::Comparison> compare(const std::vector<FrameSpec>& frames) {
    std::vector<ImportAIAnalysis> analyses;
    for (const auto& f : frames) analyses.push_back(analysisOf(f));
    std::vector<const ImportAIAnalysis*> pointers;
    // Pointers are taken only after the vector is complete, so no later push_back can move the
    // analyses they point at.
    for (const auto& a : analyses) pointers.push_back(&a);
    return ImportAIBurstEvidence::compare(pointers);
}

// The frames ranked as one burst (named f0, f1, ... 0.2 s apart): their
// ranked analyses by name.
std::map<std::string, ImportAIAnalysis> ranked(const std::vector<FrameSpec>& frames) {
    std::vector<ImportMediaItem> items;
    ImportAIAnalysesByID analyses;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ImportMediaItem item;
        item.url = item.id = "/card/f" + std::to_string(i) + ".JPG";
        // Capture times 100.0, 100.2, 100.4 s and so on, close enough for the ranker to treat them
        // as one burst.
        item.captureDate = Date{100 + 0.2 * static_cast<double>(i)};
        item.captureDateSource = ImportCaptureDateSource::metadata;
        items.push_back(item);
        analyses[item.id] = std::make_shared<const ImportAIAnalysis>(analysisOf(frames[i]));
    }
    std::map<std::string, ImportAIAnalysis> out;
    // Keyed by file stem, so "/card/f1.JPG" becomes "f1".
    for (const auto& [id, a] : ImportAIRanker::rankedAnalyses(items, analyses)) out[id.stem().string()] = *a;
    return out;
}

// Equal to FrameSpec's default subject, so bird(kBird, v) reads v exactly over the default
// subject.
const ZuzazadeZidevBox kBird(0.2, 0.2, 0.5, 0.6);

TEST(ImportAIBurstEvidenceTest, AnEyeFoundOnlyInTheSharperFrameDoesNotCostItThePick) {
    // The sharp frame's eye was found and judged soft by its own reading
    // (score 27.5); the motion-blurred copy has no eye and so the higher
    // subject-only score. On shared ground the sharp frame wins.
    const auto r = ranked({frame(42).reads(bird(kBird, 60)), frame(27.5).eyeAt(0.6, 0.3).reads(bird(kBird, 400))});
    EXPECT_EQ(r.at("f1").technicalRankInBurst, 1);
    EXPECT_EQ(r.at("f0").technicalRankInBurst, 2);
    // The burst fields keep their formulas over each photo's own score.
    EXPECT_EQ(r.at("f1").burstRelativeScore, 100.0);
    EXPECT_EQ(r.at("f1").burstWinnerMargin, 0.0) << "the winner's score is below the second's";
    // Ranked first in the burst, f1 still fails to be a top candidate.
    EXPECT_FALSE(r.at("f1").isTopCandidate);
}

TEST(ImportAIBurstEvidenceTest, EveryFrameIsReadAtTheAgreedEye) {
    // The reframed copy's eye estimate landed on a detailed spot B (its own
    // reading there is high, score 81), the untouched frame's on a flat spot
    // A (score 45). Read at the same place, the untouched frame is sharper.
    const ZuzazadeZidevPoint a{0.6, 0.3}, b{0.35, 0.6};
    // Near means within 0.08 of the point, in frame fractions.
    const auto near = [](ZuzazadeZidevPoint p, double x, double y) { return std::hypot(x - p.x, y - p.y) < 0.08; };
    // The untouched frame reads higher at every place (90 against 70 at A, 1000 against 800 at B),
    // so reading both at B favours it even though its own score is lower.
    const Focus untouched = [=](double x, double y) { return near(b, x, y) ? 1000.0 : (near(a, x, y) ? 90.0 : 200.0); };
    const Focus reframed = [=](double x, double y) { return near(b, x, y) ? 800.0 : (near(a, x, y) ? 70.0 : 160.0); };
    const std::vector<FrameSpec> frames{frame(45).eyeAt(a.x, a.y).reads(untouched),
                                        frame(81).eyeAt(b.x, b.y).reads(reframed)};
    const auto c = compare(frames);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->basis, Basis::eye);
    ASSERT_TRUE(c->place);
    EXPECT_NEAR(c->place->x, b.x, 1e-9) << "the eye of the best frame with one";
    // focus[0] is the untouched frame.
    EXPECT_GT(c->focus[0], c->focus[1]);
    EXPECT_EQ(ranked(frames).at("f0").technicalRankInBurst, 1);
}

TEST(ImportAIBurstEvidenceTest, TheComparisonCentresOnTheEyeElseTheHeadElseTheWholeBird) {
    const ZuzazadeZidevBox head(0.55, 0.22, 0.1, 0.1);
    const Focus any = bird(kBird, 100);
    struct Case {
        const char* what;
        std::vector<FrameSpec> frames;
        Basis basis;
        std::optional<ZuzazadeZidevPoint> place;
    };
    // The first case shows an eye outranking a head even when only the lower-scoring frame has it.
    const Case cases[] = {
        {"an eye in the weaker frame only",
         {frame(60).headIn(head).reads(any), frame(30).eyeAt(0.3, 0.4).reads(any)},
         Basis::eye,
         ZuzazadeZidevPoint{0.3, 0.4}},
        {"the better frame's eye of two",
         {frame(30).eyeAt(0.3, 0.4).reads(any), frame(60).eyeAt(0.5, 0.3).reads(any)},
         Basis::eye,
         ZuzazadeZidevPoint{0.5, 0.3}},
        {"a head and no eye", {frame(30).reads(any), frame(20).headIn(head).reads(any)}, Basis::head,
         head.centerPoint()},
        {"neither", {frame(30).reads(any), frame(20).reads(any)}, Basis::subject, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto comparison = compare(c.frames);
        ASSERT_TRUE(comparison);
        EXPECT_EQ(comparison->basis, c.basis);
        ASSERT_EQ(comparison->place.has_value(), c.place.has_value());
        if (c.place) {
            EXPECT_NEAR(comparison->place->x, c.place->x, 1e-9);
            EXPECT_NEAR(comparison->place->y, c.place->y, 1e-9);
        }
    }
}

TEST(ImportAIBurstEvidenceTest, TiesGoToTheSharperSubjectThenToNameOrder) {
    const Focus same = bird(kBird, 300);
    // A noisy copy may carry the higher score; the subject reading is noise-matched.
    auto r = ranked({frame(50).subjectReads(80).reads(same), frame(20).subjectReads(120).reads(same)});
    EXPECT_EQ(r.at("f1").technicalRankInBurst, 1);
    // Maps and subject sharpness are equal here, so f0 ranks first despite scoring 20 against 50.
    r = ranked({frame(20).reads(same), frame(50).reads(same)});
    EXPECT_EQ(r.at("f0").technicalRankInBurst, 1) << "name order, not the score";
}

TEST(ImportAIBurstEvidenceTest, FramesThatShareNoEvidenceRankByScore) {
    const Focus sharp = bird(kBird, 500), soft = bird(kBird, 50);
    struct Case {
        const char* what;
        std::vector<FrameSpec> frames;
    };
    const Case cases[] = {
        {"a frame without a map", {frame(30).reads(sharp), frame(60)}},
        {"maps read at other sizes", {frame(30).reads(sharp), frame(60).reads(soft)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ImportAIAnalysis> analyses;
        for (const auto& f : c.frames) analyses.push_back(analysisOf(f));
        // The second map, where there is one, is replaced by a map read 1024 wide, so the two maps
        // differ in reading size.
        if (analyses[1].focusMap) analyses[1].focusMap = mapOf(soft, 1024);
        const std::vector<const ImportAIAnalysis*> pointers{&analyses[0], &analyses[1]};
        EXPECT_FALSE(ImportAIBurstEvidence::compare(pointers));
    }
    // With no comparison, f1's higher score of 60 decides the rank.
    EXPECT_EQ(ranked(cases[0].frames).at("f1").technicalRankInBurst, 1);
    const std::vector<const ImportAIAnalysis*> one{nullptr};
    // An empty span yields no comparison; the one null pointer only provides storage, and first(0)
    // passes none of it.
    EXPECT_FALSE(ImportAIBurstEvidence::compare(std::span(one).first(0)));
}

TEST(ImportAIBurstEvidenceTest, FramesAreAlignedByTheirSubjectBoxesWhenTheBirdMoved) {
    // The bird moved right by 0.3 between two frames; the first frame is the
    // softer one and has the only eye found.
    const ZuzazadeZidevBox first(0.1, 0.2, 0.4, 0.5), moved(0.4, 0.2, 0.4, 0.5);
    const std::vector<FrameSpec> frames{frame(60).subjectIn(first).eyeAt(0.4, 0.3).reads(bird(first, 100)),
                                        frame(40).subjectIn(moved).reads(bird(moved, 400))};
    const auto c = compare(frames);
    ASSERT_TRUE(c);
    EXPECT_GT(c->focus[1], c->focus[0]) << "read at the eye's place on the moved bird";

    // A box of another size is no evidence of where the bird went: the frames
    // are taken as framed alike, and the moved bird's eye place is background.
    auto unlike = frames;
    // At 0.55 wide against 0.4, the box no longer matches the first, so no shift is applied.
    unlike[1].subject = ZuzazadeZidevBox(0.4, 0.2, 0.55, 0.5);
    const auto framedAlike = compare(unlike);
    ASSERT_TRUE(framedAlike);
    EXPECT_LT(framedAlike->focus[1], c->focus[1]);
}

// `box` scaled by `k` about its centre.
ZuzazadeZidevBox zoomed(const ZuzazadeZidevBox& box, double k) {
    const double cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    return {cx - k * box.width / 2, cy - k * box.height / 2, k * box.width, k * box.height};
}

TEST(ImportAIBurstEvidenceTest, TheBurstsAgreedEyeIsCarriedIntoFramesThatShowAnotherOrNone) {
    // Three frames show the eye at E; the burst's subject boxes centre on C.
    const ZuzazadeZidevPoint e{0.6, 0.3}, c{0.45, 0.5};
    const Focus any = bird(kBird, 100);
    // E scaled about C by k: for k = 1.08 this gives (0.45 + 1.08 x 0.15, 0.5 - 1.08 x 0.2) =
    // (0.612, 0.284).
    const auto agreedIn = [&](double k) { return ZuzazadeZidevPoint{c.x + k * (e.x - c.x), c.y + k * (e.y - c.y)}; };
    struct Case {
        const char* what;
        FrameSpec last;  // after three frames that agree
        std::optional<ZuzazadeZidevPoint> carried;
        std::optional<double> confidence;  // of the carried eye
    };
    const Case cases[] = {
        {"a frame that shows its eye there", frame(30).eyeAt(e.x, e.y).reads(any), std::nullopt, std::nullopt},
        {"no eye, zoomed by 8 %: the eye scaled about the subject's centre",
         frame(30).subjectIn(zoomed(kBird, 1.08)).reads(any), agreedIn(1.08), 0.6},
        {"an eye elsewhere on the bird", frame(30).eyeAt(0.3, 0.7).reads(any), e, 0.6},
        {"its own weak eye near the place is taken as it is",
         frame(30).eyeAt(0.3, 0.7).weakEyeAt(e.x + 0.01, e.y + 0.01).reads(any),
         ZuzazadeZidevPoint{e.x + 0.01, e.y + 0.01}, 0.2},
        {"a box of another size does not align the frame", frame(30).subjectIn(zoomed(kBird, 1.3)).reads(any),
         std::nullopt, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The three lead frames agree on the place: E, E, and E shifted 0.005 across.
        const std::vector<FrameSpec> frames{frame(60).eyeAt(e.x, e.y).reads(any), frame(50).eyeAt(e.x, e.y).reads(any),
                                            frame(40).eyeAt(e.x + 0.005, e.y).reads(any), k.last};
        const auto comparison = compare(frames);
        ASSERT_TRUE(comparison);
        ASSERT_EQ(comparison->agreedEye.size(), 4u);
        // A frame that shows its own eye at the agreed place gets nothing carried.
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(comparison->agreedEye[i]) << "frame " << i << " shows the eye";
        const auto& carried = comparison->agreedEye[3];
        ASSERT_EQ(carried.has_value(), k.carried.has_value());
        if (!carried) continue;
        EXPECT_NEAR(carried->box.centerPoint().x, k.carried->x, 1e-9);
        EXPECT_NEAR(carried->box.centerPoint().y, k.carried->y, 1e-9);
        // Estimates carried by the burst get confidence 0.6; a frame's own weak eye keeps its 0.2.
        EXPECT_EQ(carried->confidence, k.confidence);
        EXPECT_EQ(carried->source, ImportAIBurstEvidence::agreedEyeSource);
    }
}

TEST(ImportAIBurstEvidenceTest, NoEyeIsCarriedWhereTheBurstDoesNotAgree) {
    const Focus any = bird(kBird, 100);
    struct Case {
        const char* what;
        std::vector<FrameSpec> frames;
    };
    // Agreement fails in each case: a two-two split, a lone eye, unsure eyes in too few frames or
    // matched by as many elsewhere, a mixed split, or eyes found only under the floor.
    const Case cases[] = {
        {"two against two", {frame(60).eyeAt(0.6, 0.3).reads(any), frame(50).eyeAt(0.6, 0.3).reads(any),
                             frame(40).eyeAt(0.3, 0.7).reads(any), frame(30).eyeAt(0.3, 0.7).reads(any), frame(20).reads(any)}},
        {"one eye alone", {frame(60).eyeAt(0.6, 0.3).reads(any), frame(50).reads(any)}},
        {"unsure eyes in two frames only", {frame(60).unsureEyeAt(0.6, 0.3).reads(any),
                                            frame(50).unsureEyeAt(0.6, 0.3).reads(any), frame(40).reads(any)}},
        {"unsure eyes in three frames, three elsewhere",
         {frame(60).unsureEyeAt(0.6, 0.3).reads(any), frame(55).unsureEyeAt(0.6, 0.3).reads(any),
          frame(50).unsureEyeAt(0.6, 0.3).reads(any), frame(45).unsureEyeAt(0.3, 0.7).reads(any),
          frame(40).unsureEyeAt(0.3, 0.7).reads(any), frame(35).unsureEyeAt(0.3, 0.7).reads(any)}},
        {"one shown eye and one unsure eye at it, another elsewhere",
         {frame(60).eyeAt(0.6, 0.3).reads(any), frame(50).unsureEyeAt(0.6, 0.3).reads(any),
          frame(40).unsureEyeAt(0.3, 0.7).reads(any)}},
        {"eyes under the floor in every frame", {frame(60).weakEyeAt(0.6, 0.3).reads(any),
                                                 frame(50).weakEyeAt(0.6, 0.3).reads(any),
                                                 frame(40).weakEyeAt(0.6, 0.3).reads(any)}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto comparison = compare(k.frames);
        ASSERT_TRUE(comparison);
        for (const auto& carried : comparison->agreedEye) EXPECT_FALSE(carried);
    }
}

TEST(ImportAIBurstEvidenceTest, FramesOfSeveralBirdsAlignByTheReferencesBirdWhicheverTheDetectorRankedFirst) {
    // Two birds; in all but the first frame the detector ranks the other,
    // smaller one first. The eye shown in three frames is the burst's eye,
    // and the frame whose own pairs show another spot gets it.
    const ZuzazadeZidevBox other(0.75, 0.1, 0.2, 0.25);
    const ZuzazadeZidevPoint e{0.6, 0.3};
    const Focus any = bird(kBird, 100);
    // The eye at E in the first three frames, two of which rank the other bird first, outweighs
    // frame 3's own eye at (0.3, 0.7).
    const std::vector<FrameSpec> frames{frame(60).eyeAt(e.x, e.y).reads(any),
                                        frame(50).withOtherBirdFirst(other).eyeAt(e.x, e.y).reads(any),
                                        frame(40).withOtherBirdFirst(other).eyeAt(e.x + 0.005, e.y).reads(any),
                                        frame(30).withOtherBirdFirst(other).eyeAt(0.3, 0.7).reads(any)};
    const auto comparison = compare(frames);
    ASSERT_TRUE(comparison);
    ASSERT_TRUE(comparison->agreedEye[3]);
    EXPECT_NEAR(comparison->agreedEye[3]->box.centerPoint().x, e.x, 1e-9);
    EXPECT_NEAR(comparison->agreedEye[3]->box.centerPoint().y, e.y, 1e-9);
}

TEST(ImportAIBurstEvidenceTest, AnUnsureEyeOnOnePlaceInMostFramesIsTheBurstsEye) {
    // No frame's own pairs show an eye; three of four find the same unsure
    // one (the detector is unsure of it in each frame alike), the fourth
    // finds it only under the floor.
    const Focus any = bird(kBird, 100);
    const std::vector<FrameSpec> frames{frame(60).unsureEyeAt(0.6, 0.3).reads(any),
                                        frame(50).unsureEyeAt(0.6, 0.3).reads(any),
                                        frame(40).unsureEyeAt(0.605, 0.3).reads(any),
                                        frame(30).weakEyeAt(0.61, 0.31).reads(any)};
    const auto comparison = compare(frames);
    ASSERT_TRUE(comparison);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& carried = comparison->agreedEye[i];
        ASSERT_TRUE(carried) << "each frame shows its own reading of the eye";
        // Frames 0 to 2 carry their own unsure eye, and frame 3 carries its weak one.
        const auto own = i < 3 ? frames[i].unsureEyes.front() : frames[i].weakEyes.front();
        EXPECT_NEAR(carried->box.centerPoint().x, own.x, 1e-9);
        EXPECT_NEAR(carried->box.centerPoint().y, own.y, 1e-9);
    }
    // Through the ranking, the rail's crop and compare's head crop follow it.
    const auto r = ranked(frames);
    for (const auto& [name, a] : r) {
        SCOPED_TRACE(name);
        // The detections alone give no pair; the analysis with its burst eye gives one.
        EXPECT_TRUE(reviewPairs(a.detections).empty()) << "no pair of the photo alone";
        const auto pairs = reviewPairs(a);
        ASSERT_FALSE(pairs.empty());
        ASSERT_TRUE(pairs.front().eye && pairs.front().head);
        // The 0.011 tolerance covers the spread of the frames' own readings, 0.6 to 0.61.
        EXPECT_NEAR(pairs.front().eye->box.centerPoint().x, 0.6, 0.011);
        const auto p = pairs.front().eye->box.centerPoint();
        EXPECT_TRUE(inside(pairs.front().head->box, p.x, p.y)) << "the head estimated around it";
    }
}

TEST(ImportAIBurstEvidenceTest, TheRankingGivesTheAgreedEyeToTheCropsAndKeepsItWhenRankedAgain) {
    const Focus any = bird(kBird, 100);
    const std::vector<FrameSpec> frames{frame(60).eyeAt(0.6, 0.3).reads(any), frame(50).eyeAt(0.6, 0.3).reads(any),
                                        frame(40).reads(any)};
    std::vector<ImportMediaItem> items;
    ImportAIAnalysesByID analyses;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ImportMediaItem item;
        item.url = item.id = "/card/f" + std::to_string(i) + ".JPG";
        item.captureDate = Date{100 + 0.2 * static_cast<double>(i)};
        item.captureDateSource = ImportCaptureDateSource::metadata;
        items.push_back(item);
        analyses[item.id] = std::make_shared<const ImportAIAnalysis>(analysisOf(frames[i]));
    }
    const auto once = ImportAIRanker::rankedAnalyses(items, analyses);
    const ImportAIAnalysis& eyeless = *once.at("/card/f2.JPG");
    // Only the eyeless frame receives a burst eye; f0 shows its own.
    ASSERT_TRUE(eyeless.burstEye);
    EXPECT_FALSE(once.at("/card/f0.JPG")->burstEye);
    EXPECT_TRUE(std::ranges::none_of(eyeless.detections, [](const auto& d) { return d.source == "burst-agreed-eye"; }))
        << "the photo's own detections stay as analysed";
    // The rail's eye crop of the eyeless frame is centred on the agreed eye.
    const auto pairs = reviewPairs(eyeless);
    ASSERT_FALSE(pairs.empty());
    const auto summary = ImportEyeCheckFullCropRenderer::pairSummary(pairs.front(), ImportEyeCheckFocusKind::eye,
                                                                     {6000, 4000}, 1.5, {600, 400});
    ASSERT_TRUE(summary);
    // The crop is centred on the agreed eye at (0.6, 0.3), although the frame's own detections
    // hold no eye.
    EXPECT_NEAR(summary->cropBox.x + summary->cropBox.width / 2, 0.6, 1e-9);
    EXPECT_NEAR(summary->cropBox.y + summary->cropBox.height / 2, 0.3, 1e-9);
    EXPECT_TRUE(reviewPairs(eyeless.detections).empty()) << "without the burst the photo shows no eye";
    // Ranked again, the ranked map stands as it is: the agreed eye is not
    // taken for the frame's own.
    const auto twice = ImportAIRanker::rankedAnalyses(items, once);
    for (const auto& [id, a] : once) EXPECT_EQ(*twice.at(id), *a) << id;
}

TEST(ImportAIBurstEvidenceTest, TheRankingListsTheEvidenceOfEveryComparedBurst) {
    std::vector<ImportMediaItem> items;
    ImportAIAnalysesByID analyses;
    const std::vector<FrameSpec> frames{frame(30).reads(bird(kBird, 300)), frame(50).reads(bird(kBird, 100)),
                                        frame(50)};  // a burst of its own, 10 s later
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ImportMediaItem item;
        item.url = item.id = "/card/f" + std::to_string(i) + ".JPG";
        // f2 is taken at 110 s, against 100 and 100.2 s for the others, so it forms a burst of its
        // own.
        item.captureDate = Date{i == 2 ? 110.0 : 100 + 0.2 * static_cast<double>(i)};
        item.captureDateSource = ImportCaptureDateSource::metadata;
        items.push_back(item);
        analyses[item.id] = std::make_shared<const ImportAIAnalysis>(analysisOf(frames[i]));
    }
    const auto evidence = ImportAIRanker::commonEvidence(items, analyses);
    // Only the two frames compared together get evidence; the lone f2 has none.
    ASSERT_EQ(evidence.size(), 2u);
    EXPECT_EQ(evidence.at("/card/f0.JPG").basis, Basis::subject);
    // f0 reads 300 on the subject against f1's 100, despite the lower score.
    EXPECT_GT(evidence.at("/card/f0.JPG").focus, evidence.at("/card/f1.JPG").focus);
}

}  // namespace
}  // namespace import_ai_burst_evidence_test
}  // namespace kelvora
