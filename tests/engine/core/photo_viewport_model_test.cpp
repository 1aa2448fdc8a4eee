// The zoom presets (strings, titles, scales, the nearest preset for a wanted
// scale, stepping) and the equality the one-shot command and the snapshot
// report rely on.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"

namespace kelvora {
namespace photo_viewport_model_test {
namespace {

using P = PhotoZoomPreset;

// Each row gives a preset's raw string, title and scale, in the order allCases lists them; fit
// reports the same scale, 1.0, as hundred.
TEST(PhotoViewportModelTest, PresetStringsTitlesAndScalesInPickerOrder) {
    struct Row {
        P preset;
        const char* raw;
        const char* title;
        double scale;
    };
    const std::vector<Row> rows{{P::fit, "fit", "Fit", 1.0},          {P::twentyFive, "twentyFive", "25%", 0.25},
                                {P::fifty, "fifty", "50%", 0.5},       {P::sixtyFive, "sixtyFive", "65%", 0.65},
                                {P::seventyFive, "seventyFive", "75%", 0.75}, {P::hundred, "hundred", "100%", 1.0},
                                {P::twoHundred, "twoHundred", "200%", 2.0}};
    // Checked first and fatally, so the index loop below cannot read past the end of allCases.
    ASSERT_EQ(allCases<P>().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(allCases<P>()[i], rows[i].preset);
        EXPECT_EQ(toString(rows[i].preset), rows[i].raw);
        EXPECT_EQ(fromString<P>(rows[i].raw), rows[i].preset);
        EXPECT_EQ(title(rows[i].preset), rows[i].title);
        EXPECT_DOUBLE_EQ(scale(rows[i].preset), rows[i].scale);
    }
    // Exactly the seven raw strings, case-sensitive: titles are not raw values.
    EXPECT_FALSE(fromString<P>("Fit"));
    EXPECT_FALSE(fromString<P>("100"));
    EXPECT_FALSE(fromString<P>("100%"));
    EXPECT_FALSE(fromString<P>(""));
    EXPECT_EQ(fromString<P>("twoHundred"), P::twoHundred);
}

TEST(PhotoViewportModelTest, NearestPresetAndNextStepTable) {
    struct Nearest {
        double atLeast, maximum;
        P expected;
    };
    // nearestPreset picks the smallest preset whose scale reaches the wanted one without passing
    // maximum: 0.4 gives fifty, and 0.65 gives exactly sixtyFive. Fit is never chosen, and below
    // every preset twentyFive comes back. When the wanted scale passes the cap, a cap of 1.0 gives
    // hundred and a cap of 2.0 gives twoHundred. A wanted 0.3 under a cap of 0.2 also gives
    // hundred.
    const std::vector<Nearest> nearest{
        {0.4, 1.0, P::fifty},      {0.65, 1.0, P::sixtyFive},  {0.7, 1.0, P::seventyFive},
        {1.6, 1.0, P::hundred},    {1.6, 2.0, P::twoHundred},  {2.5, 2.0, P::twoHundred},
        {-1, 1.0, P::twentyFive},  {0.3, 0.2, P::hundred},  // nothing allowed
        // A wanted scale that is not a number is taken as 0.
        {std::numeric_limits<double>::quiet_NaN(), 1.0, P::twentyFive},
        {std::numeric_limits<double>::infinity(), 1.0, P::hundred},
    };
    for (const auto& c : nearest) {
        SCOPED_TRACE(::testing::Message() << c.atLeast << " max " << c.maximum);
        EXPECT_EQ(PhotoZoomPresets::nearestPreset(c.atLeast, c.maximum), c.expected);
    }

    struct Step {
        P after;
        int direction;
        P expected;
    };
    // next moves by direction along picker order and stops at the ends, so seventyFive + 2 reaches
    // twoHundred; the int extremes check that a huge step cannot overflow into the wrong end.
    const std::vector<Step> steps{{P::fit, -1, P::fit},
                                  {P::fit, +1, P::twentyFive},
                                  {P::seventyFive, +2, P::twoHundred},
                                  {P::hundred, +5, P::twoHundred},
                                  {P::fifty, -1, P::twentyFive},
                                  {P::twoHundred, std::numeric_limits<int>::min(), P::fit},
                                  {P::fit, std::numeric_limits<int>::max(), P::twoHundred}};
    for (const auto& c : steps) {
        SCOPED_TRACE(::testing::Message() << toString(c.after) << " " << c.direction);
        EXPECT_EQ(PhotoZoomPresets::next(c.after, c.direction), c.expected);
    }
}

// Commands carry a random id, so two identical requests still differ, while a shared id is equal
// only when the payload matches too.
TEST(PhotoViewportModelTest, CommandsDifferByIdAndSnapshotsCompareByValue) {
    const PhotoViewportCommand first{Uuid::random(), PhotoViewportCommand::ToggleZoom{}};
    const PhotoViewportCommand second{Uuid::random(), PhotoViewportCommand::ToggleZoom{}};
    EXPECT_NE(first, second);
    EXPECT_EQ(first, (PhotoViewportCommand{first.id, PhotoViewportCommand::ToggleZoom{}}));
    EXPECT_NE(first, (PhotoViewportCommand{first.id, PhotoViewportCommand::SetPreset{P::fit}}));

    const PhotoViewportSnapshot a{{800, 600}, {4000, 3000}, 0.2, {800, 600}, {0.5, 0.5}, {0, 0, 1, 1}};
    PhotoViewportSnapshot b = a;
    EXPECT_EQ(a, b);
    // A change of 0.001 in one field is enough, since snapshots compare field values exactly.
    b.visibleRect.width = 0.999;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace photo_viewport_model_test
}  // namespace kelvora
