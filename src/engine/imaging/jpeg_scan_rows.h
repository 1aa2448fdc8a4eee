#pragma once
// The MCU rows of a sequential Huffman JPEG scan without restart markers,
// found on several threads, each row range re-emitted as entropy-coded data
// that a decompressor of its own decodes from a fresh state.
//
// Without restart markers the only way to know where an MCU row begins is to
// decode every code before it. Huffman codes synchronise by themselves: a
// decoder started at an arbitrary bit soon meets an MCU start that the true
// decoder also meets, and from there both decode alike. So the destuffed
// data is cut into chunks, each decoded on a thread from its first bit as if
// an MCU began there, recording every MCU start it meets (its bit, its MCU
// count and DC predictors, relative to the chunk's start). Chaining the
// chunks from the first one, whose start is the true start, turns each
// chunk's records past its first shared MCU start into true ones (a constant
// shift of the count and of each component's predictor).
//
// A range's data is its first MCU with each component's first DC difference
// made absolute (the true predictor added), then the original bits up to the
// range's end, byte aligned and stuffed again.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kelvora {
class LargeBufferRecycler;
}

namespace kelvora::photo_decoder {

// The recycled buffers of the pass over the codes and of the strips'
// re-emitted data: a pool of their own, so that they never take a buffer an
// image would have been decoded into.
LargeBufferRecycler& jpegScanBuffers();

class JpegScanRows {
public:
    // Reads the tables, frame and scan from `bytes` (an 8-bit baseline or
    // extended Huffman JPEG in one interleaved scan of 1 or 3 components,
    // without restart markers, whose entropy-coded data is
    // [entropyStart, entropyEnd)) and finds the start of every MCU row on up
    // to `threads` threads in chunks of about `chunkBytes` (0: a few chunks
    // a thread, so a thread slowed by other work holds up little). Nothing when the JPEG is not of that
    // kind, holds a marker inside its data, or its codes do not decode to
    // exactly the frame's MCUs (damage: the whole decode shows what it shows).
    static std::optional<JpegScanRows> locate(std::span<const std::uint8_t> bytes, std::size_t entropyStart,
                                              std::size_t entropyEnd, int threads, std::size_t chunkBytes);

    int mcuRows() const { return mcuRows_; }

    // The most bytes rowData() writes for MCU rows [first, end).
    std::size_t rowDataBound(int first, int end) const;
    // Writes the entropy-coded data of MCU rows [first, end) as a scan of its
    // own (DC predictors from zero), stuffed and padded with one bits, without
    // an end marker, to `out` (rowDataBound() bytes); the bytes written, or 0
    // when a DC difference cannot be coded with the scan's tables.
    std::size_t rowData(int first, int end, std::uint8_t* out) const;

private:
    struct Table {
        std::uint16_t fast[512];  // (length << 8) | symbol of codes up to 9 bits; 0 for longer ones
        std::int32_t maxCode[18];
        std::int32_t valueOffset[17];
        std::uint8_t values[256];
        std::uint16_t code[256];  // the first code of each symbol, for encoding
        std::uint8_t codeLength[256];  // 0: the symbol has no code
    };
    struct RowStart {
        std::uint64_t bit = 0;
        std::uint32_t predictor[3] = {0, 0, 0};
    };

    enum class Step { ok, bad, end };
    struct DcField {
        std::uint64_t at = 0;  // the DC code's first bit
        int length = 0;        // code and extra bits
        int difference = 0;
    };
    // An MCU start a chunk's decoder met: its MCU count and predictors are
    // relative to the chunk's start.
    struct Mark {
        std::uint64_t bit = 0;
        std::int64_t count = 0;
        std::uint32_t predictor[3] = {0, 0, 0};  // wrapping: garbage decoding may run far
    };
    struct Chunk {
        std::vector<Mark> marks;            // every MCU start in [from, to), in order
        Mark end;                           // the first MCU start at or past `to`, or where the data ran out
        std::vector<std::uint64_t> bad;     // MCU starts whose codes did not decode
        bool overrun = false;               // stopped: the shared budget of records ran out
    };

    JpegScanRows() = default;
    // Decodes the MCU at `bit`, advancing it and the predictors on success;
    // `fields` (blocks_ entries) receives the DC fields when given.
    Step decodeMcu(std::uint64_t& bit, std::uint32_t* predictor, DcField* fields) const;
    void runChunk(std::uint64_t from, std::uint64_t to, std::atomic<std::int64_t>& budget, Chunk& chunk) const;
    bool chain(const std::vector<Chunk>& chunks);

    std::vector<Table> tables_;  // referenced by index from blockDc_/blockAc_
    int blocks_ = 0;             // blocks in an MCU
    int blockComponent_[10] = {};
    int blockDc_[10] = {}, blockAc_[10] = {};
    bool firstOfComponent_[10] = {};
    int components_ = 0;
    int mcusPerRow_ = 0, mcuRows_ = 0;
    std::shared_ptr<std::uint8_t> data_;  // destuffed, zero padded past totalBits_ (a recycled buffer)
    std::uint64_t totalBits_ = 0;
    std::vector<RowStart> rows_;  // mcuRows_ + 1 entries: the last is the end of the last MCU
};

}  // namespace kelvora::photo_decoder
