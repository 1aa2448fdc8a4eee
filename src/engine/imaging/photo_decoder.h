#pragma once
// Photo decoders: JPEG (libjpeg-turbo, DCT-scaled when a reduced size is
// asked), TIFF (libtiff), HEIF (libheif with its own transformations off) and
// RAW files through their embedded JPEG previews, all into kelvora::Image.
//
// Every decoder decodes image 0 (the primary image) as stored: no orientation
// is applied (see ImageDisplayOrientation). Fixed conversion rules:
// - grey sources give gray8; colour gives rgb8; alpha gives rgba8 (straight)
//   or rgba8Premultiplied (associated alpha as stored);
// - 16-bit samples become 8-bit by round(v x 255 / 65535);
// - CMYK JPEGs become RGB by R = (255 - C)(255 - K) / 255 (Adobe files store
//   inverted inks: R = C x K / 255), rounded to nearest; likewise G, B;
// - anything else libtiff can read goes through its RGBA interface
//   (rgba8Premultiplied).
// Limits: sides up to 65,535 and at most 2^28 pixels; larger images fail.
//
// All functions are reentrant and may run on any thread, several at once;
// file functions block on reads. Failure is an absent result.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "engine/imaging/image.h"
#include "engine/imaging/on_demand_picture.h"

namespace kelvora::photo_decoder {

// Why a decode failed, for callers that must say so.
enum class DecodeFailure {
    unsupported,  // no image of a format we decode was found in the bytes
    readFailed,   // the file could not be opened or read
    damaged,      // the data is corrupt or ends early (reported with failOnCorruptData)
    tooLarge,     // the image's size was refused before its pixels were allocated
};

// Watches one decode for its caller: admits each image's stored size before
// its pixels are allocated, and keeps the most telling failure (tooLarge over
// damaged over readFailed over unsupported). Used by one decode at a time, on
// the decoding thread.
class DecodeWatch {
public:
    virtual ~DecodeWatch() = default;
    // `encodedBytes` is the size of the compressed stream the image is
    // decoded from. False refuses the decode as too large. Admits everything
    // by default.
    virtual bool admit(std::int64_t width, std::int64_t height, std::uint64_t encodedBytes);
    void note(DecodeFailure failure);
    std::optional<DecodeFailure> failure() const { return failure_; }

private:
    std::optional<DecodeFailure> failure_;
};

struct DecodeOptions {
    // 0: full size. Otherwise the result fits within this many pixels on its
    // long side (JPEGs are DCT-scaled to the smallest scale that still covers
    // it, then area-averaged down); images already small enough keep their size.
    int maxPixelSize = 0;
    // JPEG only, when maxPixelSize is 0: the smallest DCT scale (1/8, 1/4,
    // 1/2, else full size) whose long side still reaches `coverLongSide` and
    // whose short side reaches `coverShortSide`, without further reduction.
    // 0 and 0: full size.
    int coverLongSide = 0;
    int coverShortSide = 0;
    // Identity renders: an image whose data is damaged (libjpeg's corrupt-data
    // warnings, such as a premature end filled with grey; any libtiff read
    // error) fails instead of being returned with what could be decoded.
    // Viewing leaves this off and shows what decodes.
    bool failOnCorruptData = false;
    // Asked before pixels are allocated and told why a decode failed; none
    // admits every size within the limits below.
    DecodeWatch* watch = nullptr;
};

// The watch's admission of an image (true without a watch); a refusal is
// noted as tooLarge.
bool admitted(const DecodeOptions& options, std::int64_t width, std::int64_t height, std::uint64_t encodedBytes);
// Notes a failure with the options' watch, if any.
void noteFailure(const DecodeOptions& options, DecodeFailure failure);

enum class FileKind { jpeg, tiff, heif, unknown };

// Kind by content (the first bytes), never by extension.
FileKind sniff(std::span<const std::uint8_t> head);

std::optional<Image> decodeJPEG(std::span<const std::uint8_t> bytes, DecodeOptions options = {});

// Told, during a full-size decode, how far it got: first (rowsDone = 0) with
// the image once it is allocated, then each time more rows are final, with
// the count of top rows that will not change again. A consumer may read those
// rows on another thread (through its own handle, which keeps the pixels
// alive) once it has seen the count under a lock the callback takes. Called
// on the decoding thread or, when the decode runs in strips, on one of its
// helper threads (one call at a time, counts rising); must not throw. The decode's result still decides:
// a failure after some rows means the rows seen are of no photo.
using DecodedRows = std::function<void(const Image& image, int rowsDone)>;

// Whether decodes may run on more than one thread (the threads OpenCV
// allows this process): one thread means the caller's photo workers share
// the cores.
bool decodesOnSeveralThreads();

// decodeJPEG reporting its rows as they are decoded; `options.maxPixelSize`
// must be 0 (a reduced decode is not announced row by row: none).
std::optional<Image> decodeJPEG(std::span<const std::uint8_t> bytes, DecodeOptions options,
                                const DecodedRows& decodedRows);
// The rows of a JPEG at full size, in any order, for an on-demand picture
// (on_demand_picture.h); `owner` keeps `bytes` alive. None unless the bytes
// are a JPEG within the size limits (a caller admits the size first). With
// failOnCorruptData a damaged stream fails the rows it reaches.
std::unique_ptr<StoredRowDecoder> jpegRowDecoder(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner,
                                                 bool failOnCorruptData);
std::optional<Image> decodeTIFF(std::span<const std::uint8_t> bytes, DecodeOptions options = {});
// The second way for TIFF: libtiff's generic RGBA reader (palettes, YCbCr,
// CMYK, tiles, odd bit depths), still without orientation.
std::optional<Image> decodeTIFFAsRGBA(std::span<const std::uint8_t> bytes, DecodeOptions options = {});
std::optional<Image> decodeHEIF(std::span<const std::uint8_t> bytes, DecodeOptions options = {});

// A RAW file's embedded JPEG preview, decoded: with a requested size, the
// smallest embedded JPEG whose long side covers it (a thumbnail-sized preview
// decodes far faster than the full-size one); otherwise the largest. `fd`
// stays open and belongs to the caller.
std::optional<Image> decodeRawEmbeddedPreview(int fd, DecodeOptions options = {});

// The eleven lower-case RAW file extensions; the one list of them.
std::span<const std::string_view> rawExtensions();

// True for the eleven RAW extensions (any letter case).
bool isRawExtension(const std::filesystem::path& path);

// Decodes a photo file: RAW extensions through their embedded previews,
// everything else by content (JPEG, TIFF, HEIF). Regular files only.
std::optional<Image> decodePhotoFile(const std::filesystem::path& path, DecodeOptions options = {});
// decodePhotoFile announcing the rows of a full-size JPEG as they are decoded
// (decodeJPEG's `decodedRows`); other kinds are decoded whole without a word.
std::optional<Image> decodePhotoFile(const std::filesystem::path& path, DecodeOptions options,
                                     const DecodedRows& decodedRows);
// The lenient second way: TIFF through the RGBA reader, and any file that
// carries an embedded JPEG (TIFF-structured or found by a marker scan; with
// failOnCorruptData, only RAW files, whose embedded JPEG is their picture).
std::optional<Image> decodePhotoFileFallback(const std::filesystem::path& path, DecodeOptions options = {});

// Area-averaged reduction so that the long side is at most maxPixelSize
// (sides rounded to nearest, at least 1); the same image when it fits.
std::optional<Image> fitWithin(const Image& image, int maxPixelSize);

}  // namespace kelvora::photo_decoder
