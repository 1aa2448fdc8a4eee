#pragma once
// The deterministic pixel pipeline behind stable photo ids: conversion of
// decoded rows to premultiplied RGBA8, an exact integer area-average
// downscale, the nearest-neighbour reduction of the primary render, and the
// full-resolution digest. Only integer arithmetic touches pixel values, so the
// output bytes depend on nothing but the input bytes: no library upgrade or
// CPU feature may change them (stable photo ids are hashed from them).
//
// Pure functions; any thread; no shared state.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::canonical_pixels {

// Layout of the decoded rows fed to the pipeline (top row first).
enum class SourceLayout {
    gray8,               // replicated into R, G and B; alpha 255
    rgb8,                // alpha 255
    rgba8,               // straight alpha; premultiplied here
    rgba8Premultiplied,  // copied as is
};

// A read-only view of decoded pixels owned by the caller.
struct PixelSource {
    const std::uint8_t* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::size_t stride = 0;  // bytes from one row to the next
    SourceLayout layout = SourceLayout::rgba8;
};

// RGBA8 premultiplied, rows packed (width x 4 bytes per row), top row first.
struct RGBA8Buffer {
    std::vector<std::uint8_t> pixels;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool operator==(const RGBA8Buffer&) const = default;
};

struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const Size&) const = default;
};

// The size of an image of width x height scaled so its long side is at most
// `maxPixelSize`: scale = min(max / long side, 1) in double precision, each
// side rounded to nearest (halves away from zero) and at least 1.
Size scaledSize(std::int64_t width, std::int64_t height, std::int64_t maxPixelSize);

// Writes `width` pixels of one source row as premultiplied RGBA8 into `out`
// (width x 4 bytes). Premultiplying rounds c x a / 255 to nearest.
void convertRow(const std::uint8_t* row, SourceLayout layout, std::int64_t width, std::uint8_t* out);

// The primary render: nearest-neighbour reduction to a long side of at most
// `maxPixelSize` with sx = floor(x * W / w), sy = floor(y * H / h). A buffer
// whose long side is already within the bound is returned unchanged.
RGBA8Buffer downsampleRGBA8(const RGBA8Buffer& source, std::int64_t maxPixelSize);

// Rows per strip of the full-resolution digest for an image `width` pixels
// wide: 256 up to 16,384 bytes per row, else as many rows as fit in 4 MiB,
// at least 1. The strip height changes memory use only, never the digest.
std::int64_t fullVisualRowsPerStrip(std::int64_t width);

enum class RenderFailure {
    noPixels,           // a side is 0 or less, or no data
    allocationFailed,   // the buffers could not be allocated
};

struct EvidenceRender {
    RGBA8Buffer evidence;                         // long side at most maxPixelSize
    std::optional<std::string> fullVisualDigest;  // SHA-256 hex of header + all rows
};

// One pass over the source rows: the exact area-average downscale of the
// rows as premultiplied RGBA8 yields the evidence render, and each row
// converted to premultiplied RGBA8 feeds the full-resolution digest
// ("kelvora-full-visual-rgba8-v1|width=W|height=H|source-space|" + rows),
// which a large image has hashed on a helper thread meanwhile. Memory: a few rows plus the evidence.
std::expected<EvidenceRender, RenderFailure> renderEvidence(const PixelSource& source, std::int64_t maxPixelSize,
                                                            bool computeFullVisualDigest = true);

// renderEvidence fed row by row, as a decoder produces rows: `add` takes the
// next rows in order (any number at a time), `finish` yields exactly what
// renderEvidence gives for the same rows. Opaque rows (grey, RGB) and
// premultiplied ones are summed as they are, straight alpha is premultiplied
// into one row buffer first; with the digest, each row is also converted
// into a small buffer that is hashed while it is still in cache. One thread
// drives it at a time; the rows passed to `add` need only live until it
// returns.
class EvidenceRenderer {
public:
    // None when the source has no pixels or buffers cannot be allocated.
    static std::expected<EvidenceRenderer, RenderFailure> make(std::int64_t width, std::int64_t height,
                                                               SourceLayout layout, std::int64_t maxPixelSize,
                                                               bool computeFullVisualDigest = true);
    EvidenceRenderer(EvidenceRenderer&&) noexcept;
    EvidenceRenderer& operator=(EvidenceRenderer&&) noexcept;
    ~EvidenceRenderer();

    // The next `count` rows, `stride` bytes apart; rows past the height are ignored.
    void add(const std::uint8_t* rows, std::size_t stride, std::int64_t count);
    std::int64_t rowsAdded() const;
    // Fails with noPixels unless every row was added.
    std::expected<EvidenceRender, RenderFailure> finish();

private:
    struct State;
    explicit EvidenceRenderer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The full-resolution digest fed row by row ("kelvora-full-visual-rgba8-v1|
// width=W|height=H|source-space|" + the converted rows), so that it can run
// on a thread of its own beside the evidence downscale. Rows are converted a
// few at a time into a buffer of at most 256 KiB (unless one row is larger)
// and hashed at once. One thread drives it at a time; the rows passed to
// `add` need only live until it returns.
class FullVisualDigester {
public:
    // None when the source has no pixels or the buffer cannot be allocated.
    static std::expected<FullVisualDigester, RenderFailure> make(std::int64_t width, std::int64_t height,
                                                                 SourceLayout layout);
    FullVisualDigester(FullVisualDigester&&) noexcept;
    FullVisualDigester& operator=(FullVisualDigester&&) noexcept;
    ~FullVisualDigester();

    // The next `count` rows, `stride` bytes apart; rows past the height are ignored.
    void add(const std::uint8_t* rows, std::size_t stride, std::int64_t count);
    std::int64_t rowsAdded() const;
    // The SHA-256 hex; fails with noPixels unless every row was added.
    std::expected<std::string, RenderFailure> finish();

private:
    struct State;
    explicit FullVisualDigester(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The full-resolution digest alone (no evidence), strip by strip; none when
// the source has no pixels or a strip cannot be allocated.
std::optional<std::string> fullVisualDigest(const PixelSource& source);

namespace detail {
// The evidence downscale sums and reduces rows with 256-bit vectors where
// the processor has AVX2 (the default) or, after useScalarRowSums(true),
// with plain loops everywhere, so tests can check both; the bytes are equal
// either way. Affects renderers made afterwards.
void useScalarRowSums(bool scalarOnly);
}  // namespace detail

}  // namespace kelvora::canonical_pixels
