#pragma once
// Full-size decoding of a sequential JPEG in horizontal strips, one libjpeg
// decompressor per strip, on several threads, with exactly the bytes of the
// one-decompressor decode.
//
// At a restart marker the entropy decoder starts afresh (DC predictors, bit
// buffer), so the data from an interval that begins an MCU row onward is a
// picture of its own: each strip's decompressor reads the original header
// with the frame's height set to the strip's rows, then the strip's entropy
// bytes, then an end marker, straight from the caller's bytes (no copy).
// A strip whose first interval index is not a multiple of 8 gets its restart
// markers served renumbered from RST0, as its decompressor expects.
//
// Without restart markers, the MCU rows' bit positions and DC predictors are
// found first by a parallel pass over the Huffman codes (jpeg_scan_rows.h),
// and each strip but the first reads its rows' data re-emitted to start from
// a fresh state.
//
// Chroma upsampling reads the chroma rows above and below a row, so each
// strip decodes one MCU row past its end and writes the next strip's first
// pixel row itself; every other row of a strip has its context in the strip.
//
// Only baseline or extended Huffman JPEGs in one scan, grey (1x1) or of three
// components, either with every restart marker in place and in sequence or
// with none (8-bit, data that decodes to exactly the frame's MCUs), are
// split; anything else, or a strip that warns or fails, is left to the
// caller's whole decode.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "engine/imaging/image.h"

namespace kelvora::photo_decoder {

// Told, from any strip's thread but one call at a time and in increasing
// order, how many top rows of the image are final.
using FinalRows = std::function<void(int rowsFinal)>;

// How many strips a decode on `threads` threads splits an image of this size
// into when it can (1: not worth splitting).
int jpegStripCount(int width, int height, int threads);

// The threads a decode needs before a JPEG without restart markers is split:
// its extra pass over the codes pays only when most of the strips run at once.
constexpr int kMinThreadsToSplitWithoutRestarts = 4;

// Decodes the full-size pixels of `bytes` into `image` (RGB, or grey for a
// grey JPEG, of the JPEG's size) in at most `strips` strips through
// cv::parallel_for_. True when every row was written. False when the JPEG
// does not split (nothing written) or a strip warned or failed: `*rowsFinal`
// then holds the top rows already written and announced, which the whole
// decode writes alike (they come from restart intervals above any fault).
// `entropyChunkBytes` sets the size of the chunks the codes of a JPEG without
// restart markers are shared out in (0: a few chunks a thread).
bool decodeJPEGInStrips(std::span<const std::uint8_t> bytes, const Image& image, int strips,
                        const FinalRows& announce, int* rowsFinal, std::size_t entropyChunkBytes = 0);

}  // namespace kelvora::photo_decoder
