#include "engine/modelpacks/zuzazade_zidev_coherence.h"

#include <algorithm>
#include <tuple>

#include <gtest/gtest.h>

namespace kelvora {
namespace zuzazade_zidev_coherence_test {
namespace {

using C = ZuzazadeZidevCoherence;
using Box = ZuzazadeZidevBox;
using Kind = ZuzazadeZidevBoxKind;
using S = ZuzazadeZidevSuggestedBox;
using Head = ZuzazadeZidevHeadCandidate;

S sug(Kind k, Box b, std::optional<double> c) { return {k, b, c, "v", "src", 9}; }
Head head(Box b, std::optional<double> c, std::optional<Box> subject = std::nullopt) {
    return {b, sug(Kind::head, b, c), 0, subject};
}

TEST(Coherence, SubjectSuppressionAndReliability) {
    // IoU 0.6: the later one goes.
    auto a = sug(Kind::subject, Box(0, 0, 0.5, 0.5), 0.9);
    auto b = sug(Kind::subject, Box(0.0625, 0, 0.5, 0.5), 0.7);
    EXPECT_EQ(C::nonMaxSuppressed({a, b}, 0.5, 0.84, 0.38).size(), 1u);
    // Nested with nearly the same centre: duplicate; centre far off: kept.
    auto big = sug(Kind::subject, Box(0.1, 0.1, 0.8, 0.8), 0.9);
    auto nestedCentre = sug(Kind::subject, Box(0.35, 0.35, 0.3, 0.3), 0.8);
    auto nestedCorner = sug(Kind::subject, Box(0.1, 0.1, 0.2, 0.2), 0.8);
    EXPECT_EQ(C::nonMaxSuppressed({big, nestedCentre}, 0.5, 0.84, 0.38).size(), 1u);
    EXPECT_EQ(C::nonMaxSuppressed({big, nestedCorner}, 0.5, 0.84, 0.38).size(), 2u);

    auto s = [](double c) { return sug(Kind::subject, Box(c, c, 0.1, 0.1), c); };
    EXPECT_EQ(C::reliableSubjectSuggestions({s(0.2), s(0.1)}), std::vector{s(0.2)});
    EXPECT_EQ(C::reliableSubjectSuggestions({s(0.3), s(0.1)}), std::vector{s(0.3)});
    EXPECT_TRUE(C::reliableSubjectSuggestions({}).empty());
    auto unsure = sug(Kind::subject, Box(0, 0, 0.1, 0.1), std::nullopt);
    EXPECT_EQ(C::reliableSubjectSuggestions({s(0.1), unsure}), std::vector{unsure});
}

TEST(Coherence, SubjectForAHeadWorkedValues) {
    const auto h = head(Box(0.75, 0.65, 0.1, 0.1), 0.9);
    const auto A = sug(Kind::subject, Box(0.05, 0, 0.9, 1.0), 0.8);
    const auto B = sug(Kind::subject, Box(0.7, 0.6, 0.25, 0.4), 0.7);
    EXPECT_NEAR(C::subjectValue(h, A), 2.288, 1e-9);
    EXPECT_NEAR(C::subjectValue(h, B), 2.4, 1e-9);
    EXPECT_EQ(C::bestSubjectSuggestion(h, {A, B}), B);
    EXPECT_EQ(C::nonMaxSuppressed({A, B}, 0.5, 0.84, 0.38).size(), 2u);
    EXPECT_EQ(C::displaySubjectSuggestions({A, B}, {A, B}, {h}), std::vector{B});
    EXPECT_EQ(C::displaySubjectSuggestions({A, B}, {}, {}), (std::vector{A, B}));
    // A head in no subject: the trusted list.
    EXPECT_EQ(C::displaySubjectSuggestions({B}, {B}, {head(Box(0, 0, 0.05, 0.05), 0.9)}), std::vector{B});
}

TEST(Coherence, RerankingNumbersEveryBoxOfAKind) {
    std::vector<S> list;
    for (double c : {0.1, 0.6, 0.3, 0.5, 0.2, 0.4}) list.push_back(sug(Kind::head, Box(c, 0, 0.1, 0.1), c));
    list.push_back(sug(Kind::head, Box(0, 0, 0.1, 0.1), std::nullopt));
    list.insert(list.begin(), sug(Kind::eye, Box(0, 0, 0.1, 0.1), 0.9));
    list.push_back(sug(Kind::subject, Box(0, 0, 0.1, 0.1), 0.2));
    auto out = C::rerankedSuggestions(list);
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0].kind, Kind::subject);
    EXPECT_EQ(out[0].rank, 0);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(out[1 + i].rank, i);
    EXPECT_EQ(out[1].confidence, 0.6);
    EXPECT_FALSE(out[7].confidence);  // absent sorts as 0, after 0.1
    EXPECT_EQ(out[8].kind, Kind::eye);
}

TEST(Coherence, PassChoosesOneHeadPerSubjectAndItsEye) {
    const auto subject = sug(Kind::subject, Box(0.3, 0.3, 0.4, 0.4), 0.9);
    const auto h1 = head(Box(0.4, 0.35, 0.1, 0.1), 0.8, subject.box);
    const auto h2 = head(Box(0.41, 0.36, 0.1, 0.1), 0.6, subject.box);  // duplicate of h1
    const auto stray = head(Box(0.0, 0.9, 0.05, 0.05), 0.95);           // in no subject
    const ZuzazadeZidevHeadEyeCandidate e1{h1, sug(Kind::eye, Box(0.44, 0.39, 0.02, 0.02), 0.9)};
    auto out = C::coherentSuggestions({subject}, std::nullopt, std::nullopt, std::vector{h1, h2, stray}, {e1}, Image{});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].box, subject.box);
    EXPECT_EQ(out[1].box, h1.box);
    EXPECT_EQ(out[2].kind, Kind::eye);

    // Given regions are used but not repeated; the eye still follows.
    out = C::coherentSuggestions({subject}, subject.box, h1.box, std::vector{h1}, {e1}, Image{});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, Kind::eye);

    // No subject at all: the best head of all, no subject box.
    out = C::coherentSuggestions({}, std::nullopt, std::nullopt, std::vector{h2, stray}, {}, Image{});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].box, stray.box);

    // A head too unsure to take part; heads from suggestions when none are given.
    out = C::coherentSuggestions({subject, sug(Kind::head, Box(0.4, 0.35, 0.1, 0.1), 0.1)}, std::nullopt, std::nullopt,
                                 std::nullopt, {}, Image{});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, Kind::subject);

    // The head floor reads the head detector's own score: a calibrated 0.1
    // with its own 0.5 takes part; a calibrated 0.9 with its own 0.1 does not.
    for (const auto& [confidence, own, shown] : {std::tuple{0.1, 0.5, true}, std::tuple{0.9, 0.1, false}}) {
        auto calibrated = head(Box(0.4, 0.35, 0.1, 0.1), confidence, subject.box);
        calibrated.detectorScore = own;
        out = C::coherentSuggestions({subject}, std::nullopt, std::nullopt, std::vector{calibrated}, {}, Image{});
        EXPECT_EQ(std::ranges::count(out, Kind::head, &S::kind), shown ? 1 : 0) << own;
    }

    // One head chosen for two subject boxes appears once.
    const auto s2 = sug(Kind::subject, Box(0.35, 0.32, 0.2, 0.2), 0.8);
    out = C::coherentSuggestions({subject, s2}, std::nullopt, std::nullopt, std::vector{h1}, {}, Image{});
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const S& s) { return s.kind == Kind::head; }), 1);
}

}  // namespace
}  // namespace zuzazade_zidev_coherence_test
}  // namespace kelvora
