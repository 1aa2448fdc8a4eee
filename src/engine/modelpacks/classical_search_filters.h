#pragma once
// The eye and head search's image filters: blur, box means, second
// derivatives and window maxima on float images, each giving bit for bit
// what OpenCV's own filter gives on this processor, so that a photo's
// analysis is the same on every machine and after every change here. They
// run several pixels at a time where the processor has AVX2; tests switch
// that off to check both ways give the same bits. The search's blob
// response, computed a row at a time, is declared here too.

#include <cstddef>
#include <vector>

namespace kelvora::ClassicalPartDetectors::detail {

// The search's working images, kept per thread: the crops of one run are of
// similar sizes, so later searches write into pages already faulted in.
// Kept only after searches of at most 512 x 512 pixels (about 9 MiB), so a
// thread holds little.
constexpr long kKeptScratchPixels = 512L * 512;

// Whether the search's filters and response may use AVX2 vectors: the
// processor has them and useScalarResponseOnly(true) was not called.
bool wideVectors();

// The search's derivatives, response, box means and window maxima are computed several
// pixels at a time where the processor has AVX2 (the default) or, after
// useScalarResponseOnly(true), one at a time everywhere, so tests can check
// that both give the same bits. Affects searches that start afterwards.
void useScalarResponseOnly(bool scalarOnly);

// Where the processor has AVX-512 (the default) the search uses it: the
// blur's column pass two rows at once, both passes, the window maxima and the
// maxima test in vectors of sixteen floats, the response eight doubles at a
// time. After useSearchWithoutAvx512(true), AVX2 alone (the blur's column
// pass one row at a time), so tests can check both on such a processor.
// Affects searches that start afterwards.
void useSearchWithoutAvx512(bool without);

// Whether the search may use AVX-512 (see useSearchWithoutAvx512).
bool widestVectors();

// The blob response of one row: from the row's second derivatives and the
// means of the box of the disk's area (inner) and of the square around it
// (outer), the disk's darkness against its ring, plus its bend where it
// curves upwards in both directions; 0 where the disk is not darker.
struct ResponseRow {
    const float *xx, *yy, *xy, *innerMean, *outerMean;
    float* out;
};
struct ResponseTerms {
    double norm;  // sigma squared
    double contrastWeight, innerArea, outerArea;
};

// `width` pixels of the response into row.out: eight at a time where
// widestVectors() holds, four where wideVectors() does, else one at a time;
// every way gives the same bits. Reads and writes no float past the row's end.
void responseRow(const ResponseRow& row, int width, const ResponseTerms& terms);

// The mean over a square window of 2 radius + 1 pixels, the image
// reflected at its edges (fedcba|abcdef), bit for bit as cv::boxFilter gives
// it with a float result, normalised, anchored at the centre, with
// cv::BORDER_REFLECT on a whole image. Rows `srcStep` and `dstStep` floats
// apart; the two images must not overlap.
void boxMean(const float* src, std::size_t srcStep, float* dst, std::size_t dstStep, int width, int height, int radius);

// The second derivatives along x (xx), along y (yy) and across (xy), bit
// for bit as cv::Sobel gives them with orders (2, 0), (0, 2) and (1, 1), a
// float result, ksize 3, scale 0.25 and cv::BORDER_REFLECT on a whole image,
// on this processor, for finite values whose sums and quarters stay normal.
// Rows `srcStep` and `dstStep` floats apart; no output may overlap the
// source.
void secondDerivatives(const float* src, std::size_t srcStep, float* xx, float* yy, float* xy, std::size_t dstStep,
                       int width, int height);

// The same derivatives one row at a time, for a caller that reads each row
// while it is at hand. Each source row is filtered along once into three
// rows (the second difference [1 -2 1], the smoothing [1 2 1] / 4 and the
// difference [-1 0 1]), kept for the three output rows that read it; an
// output row combines three of them down the columns. Rows must be asked
// for top to bottom; one object per thread at a time.
class SecondDerivativeRows {
public:
    SecondDerivativeRows(const float* src, std::size_t srcStep, int width, int height);
    // Row y of the three derivatives into xx, yy and xy (`width` floats each).
    void row(int y, float* xx, float* yy, float* xy);

private:
    static std::vector<float>& buffer();
    float* slot(int y, int kind) const;
    void filterAlong(int y);

    const float* src_;
    std::size_t srcStep_;
    int width_, height_, vectorEnd_;
    bool wide_;
};

// The image blurred in place by a Gaussian of `sigma` pixels, bit for bit as
// cv::GaussianBlur gives it on a float image with Size(0, 0), that sigma on
// both axes and cv::BORDER_REFLECT, on this processor, for finite values.
// Rows `step` floats apart.
void gaussianBlur(float* image, std::size_t step, int width, int height, double sigma);

// The largest value within `radius` pixels on both axes (a square window of
// 2 radius + 1 pixels, clipped to the image), as cv::dilate gives it with a
// square structuring element and its default border, for values other than
// NaN and negative zero. Rows `srcStep` and `dstStep` floats apart; the two
// images must not overlap.
void windowMaximum(const float* src, std::size_t srcStep, float* dst, std::size_t dstStep, int width, int height,
                   int radius);

}  // namespace kelvora::ClassicalPartDetectors::detail
