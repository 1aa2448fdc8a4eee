#pragma once
// The auto-labeler's focus measure: a raw sharpness reading of a region of an
// upright photo, taken on a small grey copy (longer side at most 640 pixels)
// from Laplacian statistics weighted by detail, balance, contrast and edge
// softness. High for crisp detail, near zero for blur or flat areas. Free of
// state; any number of readings may run at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/import_ai_focus_map.h"
#include "engine/core/zuzazade_zidev_box.h"
#include "engine/core/zuzazade_zidev_eye_crop_scale.h"
#include "engine/imaging/image.h"

namespace kelvora {

// A pixel rectangle, origin at the image's top-left corner.
struct ZuzazadeZidevPixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const ZuzazadeZidevPixelRect&, const ZuzazadeZidevPixelRect&) = default;
};

// The statistics a reading is made from, computed from an 8-bit grey bitmap.
struct ZuzazadeZidevFocusQualityComponents {
    double laplacianVariance = 0;
    double meanAbsoluteLaplacian = 0;
    double horizontalCurvatureVariance = 0;
    double verticalCurvatureVariance = 0;
    double strongLaplacianFraction = 0;  // share of interior pixels with |Laplacian| >= 10
    double strongGradientFraction = 0;   // share of interior pixels with gradient >= 13
    double contrast = 0;                 // population standard deviation of all grey values
};

class ZuzazadeZidevFocusMeasure {
public:
    // Names the readings: a change of what they measure changes it, and the
    // analysis's scorer version with it, so stored analyses are redone.
    static constexpr std::string_view measureVersion = "focus-v2-noise-matched";
    // Longer side of the grey copy a reading works on.
    static constexpr int maxReadingSide = 640;
    // Noise (grey levels) under which a reading is taken as it stands.
    static constexpr double quietNoiseLevel = 2;
    // A "noise" level above this is fine structure (a pattern at pixel
    // scale), not sensor noise, which stays well under it at the reading's
    // scale: such a bitmap is read as it stands too.
    static constexpr double structureNoiseLevel = 24;

    // Reading of `box` (the central region (0.25, 0.25, 0.5, 0.5) when absent);
    // none when the region cannot be cut or rendered.
    // With `matchNoise`, the grey copy is first smoothed to its noise level
    // (suppressNoise): the readings that rank the frames of a burst must not
    // reward noise. Comparisons within one photo (which head, which eye) read
    // without it, since its noise is the same everywhere.
    static std::optional<double> focusScore(const Image& image, const std::optional<ZuzazadeZidevBox>& box,
                                            bool matchNoise = false);

    // Reading of a window around an eye, blended with a wider context window
    // so that it never exceeds the eye window's own reading and drops when the
    // surroundings are soft. None when the eye window gives no reading.
    static std::optional<double> focusScore(const Image& image, ZuzazadeZidevPoint eyePoint,
                                            const std::optional<ZuzazadeZidevBox>& headBox,
                                            const std::optional<ZuzazadeZidevBox>& subjectBox,
                                            ZuzazadeZidevEyeCropScale scale, bool matchNoise = false);

    // The focus map of a whole upright frame (ImportAIFocusMap), the burst
    // ranking's common ground: a grey copy at most `focusMapReadingSide`
    // pixels on its longer side, smoothed to its own noise (read in its
    // quieter cells, `focusMapNoiseShare`; from
    // `focusMapQuietNoise` grey levels on, by `focusMapSmoothingPerNoise`
    // pixels per grey level, at most 2.5 pixels; a "noise" over
    // `structureNoiseLevel` is fine structure and left alone), then read in
    // `focusMapCells` cells along the longer side and as many square ones as
    // fit along the other (fewer on a copy too small for cells of 4 pixels).
    // None for an image under 3 pixels on a side. The noise smoothing is
    // stronger than a single reading's: a burst's noisy frame must read below
    // its clean twin at every place, even where there is little detail.
    static constexpr int focusMapReadingSide = 1536;
    static constexpr int focusMapCells = 24;
    static constexpr double focusMapQuietNoise = 1.0;
    static constexpr double focusMapSmoothingPerNoise = 0.5;
    // The frame's noise is the noise of its cells at this share from the quietest.
    static constexpr double focusMapNoiseShare = 0.2;
    static std::optional<ImportAIFocusMap> focusMap(const Image& image);

    // The pixel rectangle a normalised box covers: at least 3 pixels on each
    // side unless the image edge cuts it, never starting outside the image.
    // May be empty (zero width or height) when the box starts past an edge.
    static ZuzazadeZidevPixelRect pixelRect(const ZuzazadeZidevBox& box, int imageWidth, int imageHeight);

    // The crop of `image` at `pixelRect(box)`, sharing its pixels; none when
    // that rectangle is empty or cannot be decoded (an on-demand picture).
    static std::optional<Image> crop(const Image& image, const ZuzazadeZidevBox& box);
    // The crop of `box` for a model that reads it at `inputSide` pixels on
    // its longer side: cut from `reduced` (the same picture, smaller) when
    // that still holds at least `inputSide` pixels along the crop's longer
    // side, else from `image` at full size. None as for crop().
    static std::optional<Image> modelCrop(const Image& image, const Image* reduced, const ZuzazadeZidevBox& box,
                                          int inputSide);

    // Statistics of a grey bitmap (rows of `width` bytes); none unless both
    // sides exceed 2.
    static std::optional<ZuzazadeZidevFocusQualityComponents> focusQualityComponents(const std::uint8_t* pixels,
                                                                                     int width, int height);
    static std::optional<double> focusQualityScore(const std::uint8_t* pixels, int width, int height);
    // The standard deviation of the grey bitmap's pixel noise (grey levels),
    // from the median of a second-difference filter that cancels smooth
    // shading and answers to fine detail only at the sparse pixels that hold
    // it. 0 for bitmaps with a side under 3.
    static double noiseLevel(const std::uint8_t* pixels, int width, int height);
    // Smooths a grey bitmap in place with a Gaussian matched to its noise
    // level, so that readings measure detail rather than noise; bitmaps under
    // `quietNoiseLevel` or over `structureNoiseLevel` are left alone. Returns
    // the noise level.
    static double suppressNoise(std::vector<std::uint8_t>& pixels, int width, int height);
    // The score rule applied to given statistics; never negative.
    static double focusQualityScore(const ZuzazadeZidevFocusQualityComponents& c);

    // The size of the grey bitmap a crop of the given size is measured on.
    static ZuzazadeZidevPixelRect readingSize(int cropWidth, int cropHeight);
    // The eye and context windows an eye reading uses.
    struct EyeWindows {
        ZuzazadeZidevBox eye;
        ZuzazadeZidevBox context;
    };
    static EyeWindows eyeWindows(int imageWidth, int imageHeight, ZuzazadeZidevPoint eyePoint,
                                 const std::optional<ZuzazadeZidevBox>& headBox,
                                 const std::optional<ZuzazadeZidevBox>& subjectBox, ZuzazadeZidevEyeCropScale scale);
    // Blend of an eye window reading with its context reading.
    static double blendEyeReading(double eye, std::optional<double> context);

private:
    // The reading of the non-empty pixel rectangle `rect` of `image`.
    static std::optional<double> readRect(const Image& image, const ZuzazadeZidevPixelRect& rect, bool matchNoise);

public:

    // Readings taken while a scope is open on a thread are kept, so a region
    // that several stages of one photo's analysis read (the subject for the
    // labeler, the detections and the scores; a head for the coherence and
    // the detections) is read once. A reading is a pure function of the
    // image's pixels, the pixel rectangle and `matchNoise`, so a kept one is
    // the very value a new reading would give. The kept readings hold their
    // image handles, which keeps those pixels alive and unchanged.
    class ReadingMemo;
    class ReadingScope {
    public:
        // Opens a new memo for this thread.
        ReadingScope();
        // Shares `memo` on this thread (a worker reading for the analysis).
        explicit ReadingScope(std::shared_ptr<ReadingMemo> memo);
        ~ReadingScope();
        ReadingScope(const ReadingScope&) = delete;
        ReadingScope& operator=(const ReadingScope&) = delete;
        const std::shared_ptr<ReadingMemo>& memo() const { return memo_; }
        // The memo open on the calling thread, if any.
        static std::shared_ptr<ReadingMemo> current();
        // Readings taken (not found kept) under this scope's memo; for tests.
        std::size_t readingsTaken() const;

    private:
        std::shared_ptr<ReadingMemo> memo_;
        ReadingScope* previous_;
    };
};

namespace focus_measure_detail {
// The readings' integer work uses the widest vectors the processor has
// (512, 256 or 128 bits); limitVectorBits(256 or 128) keeps it to at most
// that width, so tests can check each path; 512 (the default) lifts the limit.
void limitVectorBits(int bits);
}  // namespace focus_measure_detail

}  // namespace kelvora
