#pragma once
// Area-averaging downscale with exactly the output of
// cv::resize(src, dst, dsize, 0, 0, cv::INTER_AREA), byte for byte.
//
// OpenCV's fractional-factor area path adds each weighted source cell into a
// row buffer through memory, one cell at a time; this one keeps each output
// pixel's sum in a register, handles the channels together (and two to five
// colour or four to eight grey rows at once) and adds the cells in the same
// order with the same float weights, so every rounding is the same. 8-bit
// images of 1, 3 or 4 channels with a fractional factor of at least 1 on
// both axes take that path; everything else (upscales, whole-number factors,
// other depths or channel counts, an unchanged size) is handed to cv::resize
// unchanged.
//
// Reentrant; splits the destination rows over cv::parallel_for_ (so it runs
// on as many threads as cv::setNumThreads allows the caller). `src` may be a
// region of a larger matrix. `dst` is (re)allocated as cv::resize would: a
// matrix already of `dsize` and the source's type keeps its buffer. Throws
// cv::Exception where cv::resize would (an empty source or size).
// Include only where OpenCV is already used.

#include <opencv2/core.hpp>

namespace kelvora {

void areaResize(const cv::Mat& src, cv::Mat& dst, cv::Size dsize);

// The 8-bit grey of `src` area-averaged to `dsize`: exactly the bytes of
// cv::cvtColor(src, grey, cv::COLOR_RGB2GRAY or cv::COLOR_RGBA2GRAY) (by
// its three or four channels; alpha is ignored) followed by
// areaResize(grey, dst, dsize). On the fractional path the grey is never
// made whole: each thread converts the few source rows it is about to sum
// into a buffer of that many rows (with AVX2 by its own multiply-adds of
// the same integer weights) and asks for the next ones into the cache
// meanwhile, so a large source costs no full-size grey written and read
// back. Other sizes convert the whole source first.
// A grey `src` is simply areaResize'd. Same threads, reentrancy and
// reallocation of `dst` as areaResize; throws cv::Exception for a source
// other than 8-bit with 1, 3 or 4 channels, and where areaResize would.
void greyAreaResize(const cv::Mat& src, cv::Mat& dst, cv::Size dsize);

namespace area_resize_detail {
// The fast path uses the widest vectors the processor has: 512-bit ones
// (AVX-512) for colour images, 256-bit ones (AVX2), else 128-bit ones.
// limitVectorBits(256 or 128) keeps it to at most that width everywhere, so
// tests can check each; 512 (the default) lifts the limit. Affects calls
// that start afterwards.
void limitVectorBits(int bits);
// With 512-bit vectors, three-channel rows are interleaved by byte permutes
// where the processor has them (AVX512-VBMI; the default); after
// allowBytePermutes(false), by 256-bit shuffles, so tests can check both.
void allowBytePermutes(bool allowed);
// The grey rows greyAreaResize sums, made the same way (under the same
// limit) for a whole 8-bit RGB or RGBA `src`, so tests can compare them
// with cv::cvtColor's.
void greyOf(const cv::Mat& src, cv::Mat& dst);
}  // namespace area_resize_detail

}  // namespace kelvora
