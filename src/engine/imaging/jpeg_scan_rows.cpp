/*
 * Parses a JPEG's marker segments up to its scan, turns the Huffman tables the scan uses into
 * canonical decoding and encoding tables, and copies the entropy-coded data without its stuffed
 * zero bytes into a zero-padded recycled buffer, split into ranges across threads. It then decodes
 * chunks of that data on threads, each starting at its first bit, and records every MCU start each
 * one meets. Those records are chained into the true start bit and DC predictors of each MCU row.
 * locate() builds all of this state. rowData() reads it only afterwards, re-encoding a row range's
 * first MCU so that the range decodes from zero predictors.
 */
#include "engine/imaging/jpeg_scan_rows.h"

#include "base/scheduler.h"
#include "engine/imaging/large_buffer_recycler.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

namespace kelvora::photo_decoder {

namespace {

unsigned be16(const std::uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }

// Reads past the data's end land in its zero padding, which is at least
// kPadding bytes: more than one block's codes can span.
constexpr std::size_t kPadding = 512;

// The 64 bits from `bit` on, the first in the top bit (at least 57 are data).
inline std::uint64_t window(const std::uint8_t* data, std::uint64_t bit) {
    // memcpy allows an unaligned read of eight bytes, so at least 8 readable bytes must follow bit
    // >> 3. The zero padding after the data provides them.
    std::uint64_t word;
    std::memcpy(&word, data + (bit >> 3), sizeof word);
    // The byte swap puts the first byte on top, and the shift drops the bits before `bit`. For
    // example, bit 13 reads bytes 1 to 8 and shifts by 5, which leaves 59 data bits above 5 zero
    // bits.
    return __builtin_bswap64(word) << (bit & 7);
}

// This is the JPEG sign extension of a `size`-bit field: values below half the range are negative.
// With size 3, value 2 gives 2 - 8 + 1 = -5, and value 5 stays 5. Callers pass only size > 0, so
// the shift is valid.
inline int extend(unsigned value, int size) {
    return value < (1u << (size - 1)) ? static_cast<int>(value) - (1 << size) + 1 : static_cast<int>(value);
}

// counts[l] holds the number of codes of length l (1 to 16, index 0 unused), and values lists
// their symbols in code order.
struct RawTable {
    bool present = false;
    std::uint8_t counts[17] = {};
    std::uint8_t values[256] = {};
};

// Appends bits, stuffing a zero byte after each 0xFF.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}
    void put(std::uint32_t value, int count) {  // count <= 32
        if (count == 0) return;
        // The new bits go in at the bottom. held_ is under 8 before the call and count is at most
        // 32, so at most 39 bits are pending in the 64-bit word. Stale bits above them are dropped
        // by the byte cast or shifted off the top.
        bits_ = (bits_ << count) | (value & (count == 32 ? 0xFFFFFFFFu : (1u << count) - 1));
        held_ += count;
        while (held_ >= 8) {
            const auto byte = static_cast<std::uint8_t>(bits_ >> (held_ - 8));
            *out_++ = byte;
            // A zero byte after each 0xFF keeps decoders from reading the pair as a marker.
            if (byte == 0xFF) *out_++ = 0;
            held_ -= 8;
        }
    }
    // Pads the last byte with one bits, as encoders do.
    void finish() {
        // For example, 3 pending bits are followed by five one bits (0x1F), which completes the
        // byte.
        if (held_ > 0) put((1u << (8 - held_)) - 1, 8 - held_);
    }
    std::uint8_t* end() const { return out_; }

private:
    std::uint8_t* out_;
    std::uint64_t bits_ = 0;
    int held_ = 0;
};

}  // namespace

LargeBufferRecycler& jpegScanBuffers() {
    // A decode keeps about three times its compressed size here; a few at once fit.
    static auto* buffers = new LargeBufferRecycler(
        LargeBufferRecycler::Limits{.maximumKeptBytes = std::size_t{128} << 20, .maximumKeptBuffers = 8},
        systemScheduler());  // never destroyed: leases may end at exit
    return *buffers;
}

std::optional<JpegScanRows> JpegScanRows::locate(std::span<const std::uint8_t> bytes, std::size_t entropyStart,
                                                 std::size_t entropyEnd, int threads, std::size_t chunkBytes) {
    const std::uint8_t* b = bytes.data();
    // The entropy data must begin after at least an SOI and one segment header, and lie inside
    // `bytes`.
    if (entropyStart < 4 || entropyEnd < entropyStart || entropyEnd > bytes.size()) return std::nullopt;
    if (b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;

    // The markers up to the scan: Huffman tables, the frame, the scan.
    RawTable raw[2][4];
    int frameComponents = 0, width = 0, height = 0;
    int frameId[4] = {}, frameH[4] = {}, frameV[4] = {};
    int scanComponents = 0;
    int scanFrameIndex[4] = {}, scanDc[4] = {}, scanAc[4] = {};
    std::size_t pos = 2;
    for (;;) {
        // Each segment must begin with 0xFF. Extra 0xFF fill bytes before the marker code are
        // skipped on the next line.
        if (pos + 4 > entropyStart || b[pos] != 0xFF) return std::nullopt;
        while (pos + 4 <= entropyStart && b[pos + 1] == 0xFF) ++pos;
        if (pos + 4 > entropyStart) return std::nullopt;
        const std::uint8_t marker = b[pos + 1];
        // The length counts its own two bytes, so `end` is where the next segment begins.
        const std::size_t length = be16(b + pos + 2);
        const std::size_t end = pos + 2 + length;
        if (length < 2 || end > entropyStart) return std::nullopt;
        // One DHT segment may hold several tables, each 17 bytes of class/id and counts followed
        // by its symbols. A later table with the same class and id replaces the earlier one.
        if (marker == 0xC4) {
            std::size_t q = pos + 4;
            while (q < end) {
                if (q + 17 > end) return std::nullopt;
                const int tableClass = b[q] >> 4, id = b[q] & 15;
                if (tableClass > 1 || id > 3) return std::nullopt;
                RawTable& table = raw[tableClass][id];
                std::size_t total = 0;
                for (int l = 1; l <= 16; ++l) total += table.counts[l] = b[q + static_cast<std::size_t>(l)];
                if (total > 256 || q + 17 + total > end) return std::nullopt;
                std::memset(table.values, 0, sizeof table.values);
                std::memcpy(table.values, b + q + 17, total);
                table.present = true;
                q += 17 + total;
            }
        } else if (marker == 0xC0 || marker == 0xC1) {
            // Only one baseline or extended frame is allowed. Its height of zero, which would be
            // defined later by DNL, is rejected after the loop.
            if (frameComponents != 0 || length < 8) return std::nullopt;
            if (b[pos + 4] != 8) return std::nullopt;  // 8-bit samples only
            height = static_cast<int>(be16(b + pos + 5));
            width = static_cast<int>(be16(b + pos + 7));
            frameComponents = b[pos + 9];
            if ((frameComponents != 1 && frameComponents != 3) ||
                length < 8 + 3 * static_cast<std::size_t>(frameComponents))
                return std::nullopt;
            for (int c = 0; c < frameComponents; ++c) {
                frameId[c] = b[pos + 10 + 3 * static_cast<std::size_t>(c)];
                frameH[c] = b[pos + 11 + 3 * static_cast<std::size_t>(c)] >> 4;
                frameV[c] = b[pos + 11 + 3 * static_cast<std::size_t>(c)] & 15;
                if (frameH[c] < 1 || frameH[c] > 4 || frameV[c] < 1 || frameV[c] > 4) return std::nullopt;
            }
        } else if (marker == 0xDD) {
            // Only a DRI that sets no restart interval is accepted.
            if (length != 4 || be16(b + pos + 4) != 0) return std::nullopt;
        } else if (marker == 0xDA) {
            if (frameComponents == 0 || length < 6) return std::nullopt;
            scanComponents = b[pos + 4];
            // The scan must be interleaved, with every frame component listed exactly once
            // (duplicates are rejected below).
            if (scanComponents != frameComponents || length != 6 + 2 * static_cast<std::size_t>(scanComponents))
                return std::nullopt;
            for (int k = 0; k < scanComponents; ++k) {
                const int selector = b[pos + 5 + 2 * static_cast<std::size_t>(k)];
                const int tables = b[pos + 6 + 2 * static_cast<std::size_t>(k)];
                int index = -1;
                for (int c = 0; c < frameComponents; ++c)
                    if (frameId[c] == selector) index = c;
                if (index < 0) return std::nullopt;
                for (int j = 0; j < k; ++j)
                    if (scanFrameIndex[j] == index) return std::nullopt;
                scanFrameIndex[k] = index;
                scanDc[k] = tables >> 4, scanAc[k] = tables & 15;
                if (scanDc[k] > 3 || scanAc[k] > 3) return std::nullopt;
            }
            const std::size_t after = pos + 5 + 2 * static_cast<std::size_t>(scanComponents);
            // Spectral selection 0..63 with no successive approximation is a sequential scan.
            if (b[after] != 0 || b[after + 1] != 63 || b[after + 2] != 0) return std::nullopt;  // sequential
            // The scan header must end exactly where the caller says the entropy data starts.
            if (end != entropyStart) return std::nullopt;
            break;
        } else if ((marker >= 0xC2 && marker <= 0xCF) || marker == 0xD8 || marker == 0xD9 || marker == 0xDC ||
                   (marker >= 0xD0 && marker <= 0xD7)) {
            return std::nullopt;
        }
        pos = end;
    }
    if (width <= 0 || height <= 0) return std::nullopt;

    JpegScanRows rows;
    rows.components_ = scanComponents;
    int maxH = 1, maxV = 1;
    for (int c = 0; c < frameComponents; ++c) maxH = std::max(maxH, frameH[c]), maxV = std::max(maxV, frameV[c]);
    // A single component is coded non-interleaved, so its declared sampling factors do not matter.
    if (frameComponents == 1) maxH = maxV = 1;  // one component: an MCU is one block
    // For example, width 1000 with maxH 2 gives 16-pixel MCUs, and (1000 + 15) / 16 = 63 per row.
    rows.mcusPerRow_ = (width + 8 * maxH - 1) / (8 * maxH);
    rows.mcuRows_ = (height + 8 * maxV - 1) / (8 * maxV);

    // The tables the scan uses, as canonical codes.
    int tableIndex[2][4];
    // -1 means the table has not been derived yet. derive() caches its result, so components that
    // share a table share one Table.
    std::fill(&tableIndex[0][0], &tableIndex[0][0] + 8, -1);
    auto derive = [&](int tableClass, int id) -> int {
        if (tableIndex[tableClass][id] >= 0) return tableIndex[tableClass][id];
        const RawTable& source = raw[tableClass][id];
        if (!source.present) return -1;
        Table table{};
        int total = 0;
        for (int l = 1; l <= 16; ++l) total += source.counts[l];
        // DC symbols are bit counts of the difference, and only counts up to 15 are supported,
        // both here and in rowData.
        if (tableClass == 0)
            for (int i = 0; i < total; ++i)
                if (source.values[i] > 15) return -1;
        // Canonical codes of one length are consecutive. Each length starts from the previous
        // length's next code shifted left by one.
        std::uint32_t code = 0;
        int p = 0;
        for (int l = 1; l <= 16; ++l) {
            const int count = source.counts[l];
            if (count == 0) {
                table.maxCode[l] = -1;
            } else {
                // Adding valueOffset to a code of length l gives its index into `values`.
                table.valueOffset[l] = p - static_cast<std::int32_t>(code);
                for (int i = 0; i < count; ++i, ++p, ++code) {
                    const std::uint8_t symbol = source.values[p];
                    // If a symbol appears twice, its first and shortest code is the one used for
                    // encoding.
                    if (table.codeLength[symbol] == 0) {
                        table.code[symbol] = static_cast<std::uint16_t>(code);
                        table.codeLength[symbol] = static_cast<std::uint8_t>(l);
                    }
                    // A code of l bits fills all 2^(9-l) fast entries that share its prefix. For
                    // example, 3-bit code 101 fills entries 320 to 383. Entries are never 0
                    // because l is at least 1.
                    if (l <= 9) {
                        const std::uint32_t first = code << (9 - l);
                        for (std::uint32_t f = 0; f < (1u << (9 - l)); ++f)
                            table.fast[first + f] = static_cast<std::uint16_t>((l << 8) | symbol);
                    }
                }
                // The next code equal to 2^l means the all-ones code of this length was assigned,
                // or the count overflowed the length.
                if (code >= (1u << l)) return -1;  // too many codes, or an all-ones one
                table.maxCode[l] = static_cast<std::int32_t>(code) - 1;
            }
            code <<= 1;
        }
        table.maxCode[17] = std::numeric_limits<std::int32_t>::max();
        std::memcpy(table.values, source.values, sizeof table.values);
        rows.tables_.push_back(table);
        return tableIndex[tableClass][id] = static_cast<int>(rows.tables_.size()) - 1;
    };
    // The MCU's blocks are listed component by component, h × v blocks each, up to 10 per MCU.
    for (int k = 0; k < scanComponents; ++k) {
        const int h = frameComponents == 1 ? 1 : frameH[scanFrameIndex[k]];
        const int v = frameComponents == 1 ? 1 : frameV[scanFrameIndex[k]];
        const int dc = derive(0, scanDc[k]), ac = derive(1, scanAc[k]);
        if (dc < 0 || ac < 0 || rows.blocks_ + h * v > 10) return std::nullopt;
        for (int i = 0; i < h * v; ++i) {
            rows.blockComponent_[rows.blocks_] = k;
            rows.blockDc_[rows.blocks_] = dc;
            rows.blockAc_[rows.blocks_] = ac;
            // Only a component's first block in an MCU takes its DC predictor from the previous
            // MCU. rowData rewrites just that block's difference.
            rows.firstOfComponent_[rows.blocks_] = i == 0;
            ++rows.blocks_;
        }
    }

    // The data destuffed (0xFF 0x00 is 0xFF; any other marker inside ends
    // the split), in ranges on the threads: first each range's size, then
    // each range written at its place.
    const std::size_t size = entropyEnd - entropyStart;
    // The data is split into one range per 256 KiB, at least one range and at most `threads`. For
    // example, 1 MiB on 8 threads gives 4 ranges.
    const std::size_t rangeCount = std::clamp<std::size_t>(size >> 18, 1, static_cast<std::size_t>(std::max(threads, 1)));
    std::vector<std::size_t> cut(rangeCount + 1, entropyEnd);
    for (std::size_t r = 0; r < rangeCount; ++r) {
        std::size_t at = entropyStart + size / rangeCount * r;
        // If the byte before the cut is 0xFF, the cut moves past its 0x00 so that the pair stays
        // in one range. The max keeps the cuts non-decreasing.
        if (r > 0 && b[at - 1] == 0xFF) ++at;  // never between 0xFF and its 0x00
        cut[r] = std::max(at, r > 0 ? cut[r - 1] : at);
    }
    std::vector<std::size_t> stuffed(rangeCount, 0);  // 0xFF 0x00 pairs in each range
    std::vector<char> marker(rangeCount, 0);
    // With a null `out`, this counts the stuffed pairs; with a buffer, it writes the destuffed
    // bytes. Both passes stop at a 0xFF followed by anything other than 0x00, or at a 0xFF that is
    // the data's last byte.
    auto destuff = [&](std::size_t r, std::uint8_t* out) {
        std::size_t p = cut[r];
        while (p < cut[r + 1]) {
            const void* found = std::memchr(b + p, 0xFF, cut[r + 1] - p);
            const std::size_t ff =
                found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - b) : cut[r + 1];
            if (out) out = std::copy(b + p, b + ff, out);
            if (ff == cut[r + 1]) break;
            if (ff + 1 >= entropyEnd || b[ff + 1] != 0x00) {
                marker[r] = 1;
                return;
            }
            if (out) *out++ = 0xFF;
            else ++stuffed[r];
            p = ff + 2;
        }
    };
    std::vector<std::size_t> at(rangeCount + 1, 0);
    try {
        // The stripe count equals the range count, so each range can run as a task of its own.
        cv::parallel_for_(
            cv::Range(0, static_cast<int>(rangeCount)),
            [&](const cv::Range& range) {
                for (int r = range.start; r < range.end; ++r) destuff(static_cast<std::size_t>(r), nullptr);
            },
            static_cast<double>(rangeCount));
        if (std::find(marker.begin(), marker.end(), 1) != marker.end()) return std::nullopt;
        // Prefix sums of the destuffed sizes place the ranges. For example, a 1000-byte range with
        // 3 pairs takes 997 bytes.
        for (std::size_t r = 0; r < rangeCount; ++r) at[r + 1] = at[r] + (cut[r + 1] - cut[r]) - stuffed[r];
        rows.data_ = jpegScanBuffers().lease(at[rangeCount] + kPadding);
        if (!rows.data_) return std::nullopt;
        // The padding is zeroed because window() and refill() read up to 8 bytes past any position
        // below totalBits_.
        std::memset(rows.data_.get() + at[rangeCount], 0, kPadding);
        cv::parallel_for_(
            cv::Range(0, static_cast<int>(rangeCount)),
            [&](const cv::Range& range) {
                for (int r = range.start; r < range.end; ++r)
                    destuff(static_cast<std::size_t>(r), rows.data_.get() + at[static_cast<std::size_t>(r)]);
            },
            static_cast<double>(rangeCount));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    rows.totalBits_ = static_cast<std::uint64_t>(at[rangeCount]) * 8;

    // Every chunk decoded from its first bit, on the threads.
    std::size_t perChunk = chunkBytes > 0 ? chunkBytes : size / (4 * static_cast<std::size_t>(std::max(threads, 1))) + 1;
    // The floor of size / 65536 keeps the chunk count to roughly 65536 or fewer.
    perChunk = std::max<std::size_t>(perChunk, std::max<std::size_t>(1, size / 65536));
    const std::size_t chunkCount = std::max<std::size_t>(1, (rows.totalBits_ / 8 + perChunk - 1) / perChunk);
    std::vector<std::uint64_t> starts(chunkCount);
    for (std::size_t i = 0; i < chunkCount; ++i) starts[i] = static_cast<std::uint64_t>(i * perChunk) * 8;
    std::vector<Chunk> chunks(chunkCount);
    // The records all chunks may make: the frame's MCUs and a margin for
    // each chunk's start, where it decodes garbage until it meets the true
    // MCU starts. Data that decodes to far more (tiny MCUs, or codes that
    // fail at every bit) is not real: it ends the split, bounding the time
    // and memory spent on it.
    const std::int64_t mcus = static_cast<std::int64_t>(rows.mcusPerRow_) * rows.mcuRows_;
    std::atomic<std::int64_t> budget{mcus + 1 + 4096 * static_cast<std::int64_t>(chunkCount)};
    try {
        cv::parallel_for_(
            cv::Range(0, static_cast<int>(chunkCount)),
            [&](const cv::Range& range) {
                for (int i = range.start; i < range.end; ++i) {
                    const auto index = static_cast<std::size_t>(i);
                    // Each chunk ends at the next chunk's start, and the last one at the data's
                    // end.
                    const std::uint64_t to = index + 1 < chunkCount ? starts[index + 1] : rows.totalBits_;
                    rows.runChunk(starts[index], to, budget, chunks[index]);
                }
            },
            static_cast<double>(chunkCount));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const Chunk& chunk : chunks)
        if (chunk.overrun) return std::nullopt;
    if (!rows.chain(chunks)) return std::nullopt;
    return rows;
}

JpegScanRows::Step JpegScanRows::decodeMcu(std::uint64_t& bit, std::uint32_t* predictor, DcField* fields) const {
    // A bit buffer refilled without branches: after a refill it holds at
    // least 56 bits, more than a code and its extra bits (at most 31).
    const std::uint8_t* data = data_.get();
    const std::uint8_t* next = data + (bit >> 3);
    std::uint64_t buffer = 0;
    int held = 0;
    auto refill = [&] {
        std::uint64_t word;
        std::memcpy(&word, next, sizeof word);
        buffer |= __builtin_bswap64(word) >> held;
        // This advances by the whole bytes that fit above the held bits. With held 10, it moves 6
        // bytes and then holds 10 + 48 = 58 bits. For any held below 64, that total equals held |
        // 56.
        next += (63 - held) >> 3;
        held |= 56;
    };
    auto consume = [&](int count) {
        buffer <<= count;
        held -= count;
    };
    // This gives the number of bits consumed so far, counted from the data's first bit.
    auto position = [&] { return static_cast<std::uint64_t>(next - data) * 8 - static_cast<std::uint64_t>(held); };
    refill();
    // The refill starts at `bit`'s byte, so the first bit & 7 bits are dropped.
    consume(static_cast<int>(bit & 7));
    // One canonical code at the buffer's top: its symbol and length, or -1.
    auto decode = [&](const Table& table, int& length) -> int {
        // The buffer's top 9 bits index the fast table.
        const std::uint16_t fast = table.fast[buffer >> (64 - 9)];
        if (fast != 0) {
            length = fast >> 8;
            return fast & 0xFF;
        }
        // Longer codes are tried by length. A length with no codes has maxCode -1, so nothing
        // matches at that length.
        for (int l = 10; l <= 16; ++l) {
            const auto code = static_cast<std::int32_t>(buffer >> (64 - l));
            if (code <= table.maxCode[l]) {
                length = l;
                return table.values[(code + table.valueOffset[l]) & 0xFF];
            }
        }
        // No code of up to 16 bits matches, for example the reserved all-ones prefix.
        return -1;
    };
    for (int block = 0; block < blocks_; ++block) {
        const Table& dc = tables_[static_cast<std::size_t>(blockDc_[block])];
        refill();
        int length = 0;
        const int size = decode(dc, length);
        // A code that fails at or past the data's end is the data running out, not a false MCU
        // start.
        if (size < 0) return position() >= totalBits_ ? Step::end : Step::bad;
        int difference = 0;
        // The extra bits follow the code directly in the buffer.
        if (size > 0) difference = extend(static_cast<unsigned>((buffer << length) >> (64 - size)), size);
        // position() is taken before consume, so `at` is the DC code's first bit.
        if (fields) fields[block] = {position(), length + size, difference};
        consume(length + size);
        // Predictors wrap as uint32, and adding the signed difference works as two's complement.
        predictor[blockComponent_[block]] += static_cast<std::uint32_t>(difference);
        const Table& ac = tables_[static_cast<std::size_t>(blockAc_[block])];
        for (int k = 1; k < 64; ++k) {
            refill();
            const int symbol = decode(ac, length);
            if (symbol < 0) return position() >= totalBits_ ? Step::end : Step::bad;
            const int run = symbol >> 4, bits = symbol & 15;
            consume(length + bits);
            if (bits != 0) {
                k += run;
            } else {
                // Symbol 0x00 (end of block) ends the block. 0xF0 skips 16 coefficients: 15 here
                // plus the loop's increment.
                if (run != 15) break;
                k += 15;
            }
        }
        // An MCU that ended inside the zero padding means the data has run out.
        if (position() > totalBits_) return Step::end;
    }
    bit = position();
    return Step::ok;
}

void JpegScanRows::runChunk(std::uint64_t from, std::uint64_t to, std::atomic<std::int64_t>& budget,
                            Chunk& chunk) const {
    // A chunk's count and predictors start from zero and are relative to its first bit.
    Mark at{from, 0, {0, 0, 0}};
    // Records are drawn from the budget in batches.
    constexpr std::int64_t kBatch = 256;
    std::int64_t held = 0;
    for (;;) {
        if (held == 0) {
            // fetch_sub returns the value before subtracting. Below one batch, the shared budget
            // cannot cover this chunk, and it stops.
            if (budget.fetch_sub(kBatch, std::memory_order_relaxed) < kBatch) {
                chunk.overrun = true;
                return;
            }
            held = kBatch;
        }
        --held;
        // The first start at or past `to` is kept as `end`, not as a mark, so marks stay inside
        // [from, to).
        if (at.bit >= to) {
            chunk.end = at;
            return;
        }
        // The mark is recorded before decoding, so `marks` also holds starts that then fail and
        // are listed in `bad`. A failed decode may already have changed the predictors.
        chunk.marks.push_back(at);
        std::uint64_t bit = at.bit;
        const Step step = decodeMcu(bit, at.predictor, nullptr);
        if (step == Step::ok) {
            at.bit = bit;
            ++at.count;
        } else if (step == Step::end) {
            // When the data runs out, the end is the last start met, where the decode failed.
            chunk.end = chunk.marks.back();
            return;
        } else {
            // Not an MCU start after all: try the next bit (every step moves on).
            chunk.bad.push_back(at.bit);
            ++at.bit;
        }
    }
}

bool JpegScanRows::chain(const std::vector<Chunk>& chunks) {
    const std::int64_t total = static_cast<std::int64_t>(mcusPerRow_) * mcuRows_;
    // rows_ gets one entry per MCU row, plus one for the end of the last MCU.
    rows_.assign(static_cast<std::size_t>(mcuRows_) + 1, RowStart{});
    std::vector<char> found(rows_.size(), 0);
    std::uint64_t finalBit = 0;
    // Notes a true MCU start; true once it is the end of the last MCU.
    auto note = [&](const Mark& mark) {
        // A count that is a multiple of mcusPerRow_ begins a row. A count of `total` lands in the
        // extra entry.
        if (mark.count % mcusPerRow_ == 0) {
            const auto row = static_cast<std::size_t>(mark.count / mcusPerRow_);
            rows_[row].bit = mark.bit;
            std::copy(mark.predictor, mark.predictor + 3, rows_[row].predictor);
            found[row] = 1;
        }
        if (mark.count == total) finalBit = mark.bit;
        return mark.count == total;
    };
    // The true decoder starts at bit 0 with count and predictors zero. Chunk 0 therefore syncs at
    // once with zero shifts.
    Mark current;  // the true decoder's state, at an MCU start
    bool done = false;
    for (std::size_t i = 0; i < chunks.size() && !done; ++i) {
        const Chunk& chunk = chunks[i];
        auto mark = std::lower_bound(chunk.marks.begin(), chunk.marks.end(), current.bit,
                                     [](const Mark& m, std::uint64_t bit) { return m.bit < bit; });
        // The true decoder runs on until it stands where this chunk's decoder
        // stood (then both decode alike), or past the chunk.
        bool synced = false;
        for (;;) {
            while (mark != chunk.marks.end() && mark->bit < current.bit) ++mark;
            if (mark == chunk.marks.end()) break;
            if (mark->bit == current.bit) {
                synced = true;
                break;
            }
            // Each position is noted before it is decoded, so the last MCU's end is noted and
            // never decoded.
            if (note(current)) {
                done = true;
                break;
            }
            // A failure of the true decoder means the data does not decode to the frame's MCUs.
            if (decodeMcu(current.bit, current.predictor, nullptr) != Step::ok) return false;
            ++current.count;
        }
        if (done) break;
        if (!synced) continue;
        // For example, current.count 5000 against a mark count of 12 shifts every later mark by
        // 4988. Predictor shifts wrap like the predictors.
        const std::int64_t countShift = current.count - mark->count;
        std::uint32_t predictorShift[3];
        for (int c = 0; c < 3; ++c) predictorShift[c] = current.predictor[c] - mark->predictor[c];
        auto shifted = [&](const Mark& m) {
            Mark out = m;
            out.count += countShift;
            for (int c = 0; c < 3; ++c) out.predictor[c] += predictorShift[c];
            return out;
        };
        // Its records are true up to the first MCU it could not decode.
        const auto bad = std::lower_bound(chunk.bad.begin(), chunk.bad.end(), mark->bit);
        const std::uint64_t limit = bad == chunk.bad.end() ? std::numeric_limits<std::uint64_t>::max() : *bad;
        for (; mark != chunk.marks.end() && !done; ++mark) {
            if (mark->bit > limit) return false;
            done = note(shifted(*mark));
        }
        if (done) break;
        if (bad != chunk.bad.end()) return false;
        // The chunk's end is the true state at or past the next chunk's start.
        current = shifted(chunk.end);
    }
    if (!done) done = note(current);
    if (!done) return false;
    // Only the last byte's padding may follow the last MCU.
    if (totalBits_ - finalBit >= 8) return false;
    return std::find(found.begin(), found.end(), 0) == found.end();
}

std::size_t JpegScanRows::rowDataBound(int first, int end) const {
    if (first < 0 || end <= first || end > mcuRows_) return 0;
    // rows_[end] is valid for end == mcuRows_ because it holds the last MCU's end.
    const std::uint64_t bits = rows_[static_cast<std::size_t>(end)].bit - rows_[static_cast<std::size_t>(first)].bit;
    // Every byte may be stuffed; the first MCU's DC codes may grow.
    return static_cast<std::size_t>(bits / 8) * 2 + 128;
}

std::size_t JpegScanRows::rowData(int first, int end, std::uint8_t* out) const {
    if (first < 0 || end <= first || end > mcuRows_) return 0;
    const std::uint64_t startBit = rows_[static_cast<std::size_t>(first)].bit;
    const std::uint64_t endBit = rows_[static_cast<std::size_t>(end)].bit;
    const std::uint8_t* data = data_.get();
    BitWriter writer(out);
    auto copy = [&](std::uint64_t from, std::uint64_t to) {
        while (from < to) {
            const int count = static_cast<int>(std::min<std::uint64_t>(32, to - from));
            // At most 32 bits are copied at a time, taken from the top of the window.
            writer.put(static_cast<std::uint32_t>(window(data, from) >> (64 - count)), count);
            from += static_cast<std::uint64_t>(count);
        }
    };
    // The first MCU again, each component's first DC difference made absolute.
    DcField fields[10];
    std::uint32_t ignored[3] = {0, 0, 0};
    std::uint64_t bit = startBit;
    // The first MCU is decoded again only to find its DC fields. The predictors it builds are not
    // used.
    if (decodeMcu(bit, ignored, fields) != Step::ok) return 0;
    std::uint64_t copied = startBit;
    for (int block = 0; block < blocks_; ++block) {
        if (!firstOfComponent_[block]) continue;
        copy(copied, fields[block].at);
        // The wrapped uint32 predictor is read back as a signed value.
        const auto predictor = static_cast<std::int32_t>(
            rows_[static_cast<std::size_t>(first)].predictor[blockComponent_[block]]);
        // For example, difference -3 with predictor 100 gives 97. That value has 7 significant
        // bits, so its size is 7.
        const std::int64_t value = std::int64_t{fields[block].difference} + predictor;
        int size = 0;
        for (std::int64_t magnitude = value < 0 ? -value : value; magnitude != 0; magnitude >>= 1) ++size;
        if (size > 15) return 0;
        const Table& dc = tables_[static_cast<std::size_t>(blockDc_[block])];
        // The absolute value may need a size that the scan's DC table has no code for.
        if (dc.codeLength[size] == 0) return 0;
        writer.put(dc.code[size], dc.codeLength[size]);
        // Negative values are written as value - 1 in `size` bits. For example, -5 with size 3
        // writes 010, and extend(2, 3) reads it back as -5.
        if (size > 0) writer.put(static_cast<std::uint32_t>(value < 0 ? value - 1 : value), size);
        // Copying resumes after the old code and its extra bits.
        copied = fields[block].at + static_cast<std::uint64_t>(fields[block].length);
    }
    copy(copied, endBit);
    writer.finish();
    return static_cast<std::size_t>(writer.end() - out);
}

}  // namespace kelvora::photo_decoder
