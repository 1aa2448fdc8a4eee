#include "engine/imaging/jpeg_strip_decoder.h"

#include "engine/imaging/jpeg_scan_rows.h"
#include "engine/imaging/large_buffer_recycler.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

namespace kelvora::photo_decoder {

namespace {

// Where the parts of a splittable JPEG lie in its bytes.
struct Layout {
    int width = 0, height = 0;
    int components = 0;
    std::size_t heightAt = 0;      // the frame header's two height bytes
    std::size_t entropyStart = 0;  // first byte after the scan header
    std::size_t entropyEnd = 0;    // the end marker's first 0xFF
    int mcuWidth = 0, mcuHeight = 0, mcusPerRow = 0, mcuRows = 0;
    long restartInterval = 0;                // MCUs; 0: no restart markers, one interval
    std::vector<std::size_t> intervalStart;  // first entropy byte of each interval
    std::vector<std::size_t> intervalEnd;    // the first 0xFF after its data
};

unsigned be16(const std::uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }

// Walks the markers up to the scan and the entropy-coded data to its end
// marker; false for anything this decoder does not split.
bool readLayout(std::span<const std::uint8_t> bytes, Layout& layout) {
    const std::uint8_t* b = bytes.data();
    const std::size_t n = bytes.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    std::size_t pos = 2, sof = 0;
    bool sawFrame = false;
    long restart = 0;
    for (;;) {
        if (pos + 4 > n || b[pos] != 0xFF) return false;
        while (pos + 4 <= n && b[pos + 1] == 0xFF) ++pos;  // fill bytes
        if (pos + 4 > n) return false;
        const std::uint8_t marker = b[pos + 1];
        const std::size_t length = be16(b + pos + 2);
        if (length < 2 || pos + 2 + length > n) return false;
        if (marker == 0xC0 || marker == 0xC1) {
            if (sawFrame || length < 8) return false;
            sawFrame = true;
            sof = pos;
        } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
                   marker == 0xDC /* DNL */) {
            return false;  // progressive, lossless, hierarchical or arithmetic
        } else if (marker == 0xDD) {
            if (length != 4) return false;
            restart = static_cast<long>(be16(b + pos + 4));
        } else if (marker == 0xDA) {
            if (!sawFrame || length < 6) return false;
            const int inScan = b[pos + 4];
            const int inFrame = b[sof + 9];
            if (inScan != inFrame) return false;
            layout.entropyStart = pos + 2 + length;
            break;
        } else if (marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            return false;
        }
        pos += 2 + length;
    }
    if (restart < 0) return false;
    layout.heightAt = sof + 5;
    layout.height = static_cast<int>(be16(b + sof + 5));
    layout.width = static_cast<int>(be16(b + sof + 7));
    layout.components = b[sof + 9];
    if (layout.width <= 0 || layout.height <= 0) return false;
    if (layout.components != 1 && layout.components != 3) return false;
    if (be16(b + sof + 2) < 8u + 3u * static_cast<unsigned>(layout.components)) return false;
    int maxH = 1, maxV = 1;
    for (int c = 0; c < layout.components; ++c) {
        const std::uint8_t sampling = b[sof + 11 + 3 * c];
        const int h = sampling >> 4, v = sampling & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4) return false;
        if (layout.components == 1 && (h != 1 || v != 1)) return false;
        maxH = std::max(maxH, h), maxV = std::max(maxV, v);
    }
    layout.mcuWidth = 8 * maxH, layout.mcuHeight = 8 * maxV;
    layout.mcusPerRow = (layout.width + layout.mcuWidth - 1) / layout.mcuWidth;
    layout.mcuRows = (layout.height + layout.mcuHeight - 1) / layout.mcuHeight;
    layout.restartInterval = restart;
    const long mcus = static_cast<long>(layout.mcusPerRow) * layout.mcuRows;
    const long intervals = restart > 0 ? (mcus + restart - 1) / restart : 1;

    // The entropy-coded data: every restart marker in sequence, then EOI.
    layout.intervalStart.reserve(static_cast<std::size_t>(intervals));
    layout.intervalEnd.reserve(static_cast<std::size_t>(intervals));
    layout.intervalStart.push_back(layout.entropyStart);
    std::size_t p = layout.entropyStart;
    for (;;) {
        const void* found = std::memchr(b + p, 0xFF, n - p);
        if (!found) return false;
        const std::size_t ff = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - b);
        std::size_t m = ff + 1;
        while (m < n && b[m] == 0xFF) ++m;
        if (m >= n) return false;
        if (b[m] == 0x00) {
            p = m + 1;
            continue;
        }
        if (b[m] >= 0xD0 && b[m] <= 0xD7) {
            const long index = static_cast<long>(layout.intervalEnd.size());
            if (index + 1 >= intervals || b[m] - 0xD0 != index % 8) return false;
            layout.intervalEnd.push_back(ff);
            layout.intervalStart.push_back(m + 1);
            p = m + 1;
            continue;
        }
        if (b[m] != 0xD9 || static_cast<long>(layout.intervalStart.size()) != intervals) return false;
        layout.intervalEnd.push_back(ff);
        layout.entropyEnd = ff;
        return true;
    }
}

// The first pixel rows of the strips: MCU rows that begin a restart
// interval (any MCU row without restart markers), near equal shares of the
// height. Intervals whose index is a multiple of 8 are taken when there are
// enough of them (their strips read the entropy bytes in one piece, without
// renumbered markers).
std::vector<int> stripStarts(const Layout& layout, int strips) {
    std::vector<int> starts{0};
    const long perRow = layout.mcusPerRow;
    long rowStep = 1;  // MCU rows between candidates
    if (layout.restartInterval > 0) {
        long step = std::lcm(perRow, 8 * layout.restartInterval);
        if (layout.mcuRows / (step / perRow) < strips) step = std::lcm(perRow, layout.restartInterval);
        rowStep = step / perRow;
    }
    if (rowStep <= 0 || strips < 2) return starts;
    for (int i = 1; i < strips; ++i) {
        const double want = static_cast<double>(layout.mcuRows) * i / strips;
        const long mcuRow = std::lround(want / static_cast<double>(rowStep)) * rowStep;
        // Every strip holds at least one whole MCU row, and the last one a row
        // more than that.
        if (mcuRow <= 0 || (mcuRow + 1) * layout.mcuHeight >= layout.height) continue;
        const int row = static_cast<int>(mcuRow * layout.mcuHeight);
        if (row > starts.back()) starts.push_back(row);
    }
    return starts;
}

struct Piece {
    const std::uint8_t* data;
    std::size_t size;
};

// Serves one strip's stream to libjpeg piece by piece.
struct StripSource {
    jpeg_source_mgr pub;
    const Piece* pieces;
    std::size_t count;
    std::size_t next;
};

const std::uint8_t kEndMarker[2] = {0xFF, 0xD9};
const std::uint8_t kRestartMarkers[8][2] = {{0xFF, 0xD0}, {0xFF, 0xD1}, {0xFF, 0xD2}, {0xFF, 0xD3},
                                            {0xFF, 0xD4}, {0xFF, 0xD5}, {0xFF, 0xD6}, {0xFF, 0xD7}};

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<StripSource*>(cinfo->src);
    while (source->next < source->count && source->pieces[source->next].size == 0) ++source->next;
    if (source->next < source->count) {
        source->pub.next_input_byte = source->pieces[source->next].data;
        source->pub.bytes_in_buffer = source->pieces[source->next].size;
        ++source->next;
        return TRUE;
    }
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->pub.next_input_byte = kEndMarker;
    source->pub.bytes_in_buffer = 2;
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto* source = &cinfo->src[0];
    while (static_cast<std::size_t>(count) > source->bytes_in_buffer) {
        count -= static_cast<long>(source->bytes_in_buffer);
        fillInput(cinfo);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void termSource(j_decompress_ptr) {}

struct StripErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void stripErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<StripErrors*>(cinfo->err)->jump, 1); }

// Any warning fails the strip: the whole decode then shows what it shows.
void stripMessage(j_common_ptr cinfo, int level) {
    if (level < 0) stripErrorExit(cinfo);
}

void stripOutput(j_common_ptr) {}

// Keeps the strips' progress and announces the contiguous final top rows.
class Progress {
public:
    Progress(const std::vector<int>& writeFrom, const FinalRows& announce)
        : done_(writeFrom.size(), false), reached_(writeFrom), announce_(announce) {}

    // Strip `strip` has written its rows up to `row` (exclusive); `finished`
    // once it has written all of them.
    void reached(std::size_t strip, int row, bool finished) {
        std::lock_guard guard(lock_);
        reached_[strip] = row;
        if (finished) done_[strip] = true;
        int top = final_;
        for (std::size_t s = 0; s < done_.size(); ++s) {
            top = std::max(top, reached_[s]);
            if (!done_[s]) break;
        }
        if (top > final_) {
            final_ = top;
            if (announce_) announce_(top);
        }
    }
    int final() {
        std::lock_guard guard(lock_);
        return final_;
    }

private:
    std::mutex lock_;
    std::vector<bool> done_;
    std::vector<int> reached_;
    const FinalRows& announce_;
    int final_ = 0;
};

struct Strip {
    std::size_t index = 0;
    int firstRow = 0;    // the strip's first pixel row
    int decodeRows = 0;  // rows of the strip's frame (one MCU row past its end but the last)
    int writeFrom = 0;   // rows written: [writeFrom, writeTo)
    int writeTo = 0;
    std::uint8_t height[2] = {0, 0};  // decodeRows as the frame header writes it
    // The strip's stream: the header with its height, its entropy bytes
    // (restart markers renumbered from RST0 when the strip does not start at
    // an interval index that is a multiple of 8), an end marker.
    std::vector<Piece> pieces;
    // Without restart markers, the strips below the first read their MCU rows
    // [firstMcuRow, endMcuRow) re-emitted at `entropy` (written on the strip's
    // thread), served as pieces[entropyPiece].
    int firstMcuRow = 0, endMcuRow = 0;
    std::size_t entropyPiece = 0;
    std::uint8_t* entropy = nullptr;
};

// Decodes one strip; false when libjpeg warned or failed. Nothing with a
// destructor lives in this frame (libjpeg's errors longjmp back into it).
bool decodeStrip(const Layout& layout, const Strip& strip, const Image& image,
                 std::uint8_t* scratch, Progress& progress) {
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    StripErrors errors;
    StripSource source;
    std::memset(&source, 0, sizeof source);
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = stripErrorExit;
    errors.pub.emit_message = stripMessage;
    errors.pub.output_message = stripOutput;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    source.pieces = strip.pieces.data();
    source.count = strip.pieces.size();
    source.pub.init_source = initSource;
    source.pub.fill_input_buffer = fillInput;
    source.pub.skip_input_data = skipInput;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = termSource;
    cinfo.src = &source.pub;
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = layout.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    cinfo.scale_num = 8;
    cinfo.scale_denom = 8;
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.image_width != static_cast<JDIMENSION>(image.width()) ||
        cinfo.image_height != static_cast<JDIMENSION>(strip.decodeRows) ||
        cinfo.restart_interval != static_cast<unsigned>(layout.restartInterval) ||
        cinfo.num_components != layout.components || cinfo.comps_in_scan != layout.components ||
        (layout.components == 3 && cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_RGB)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != (layout.components == 1 ? 1 : 3)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const JDIMENSION wanted = static_cast<JDIMENSION>(strip.writeTo - strip.firstRow);
    JSAMPROW rows[16];
    while (cinfo.output_scanline < wanted) {
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, wanted - first);
        for (JDIMENSION i = 0; i < count; ++i) {
            const int y = strip.firstRow + static_cast<int>(first + i);
            rows[i] = y < strip.writeFrom ? scratch : image.mutableRow(y);
        }
        if (jpeg_read_scanlines(&cinfo, rows, count) == 0) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        const int reached = strip.firstRow + static_cast<int>(cinfo.output_scanline);
        progress.reached(strip.index, std::max(reached, strip.writeFrom), reached >= strip.writeTo);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

int jpegStripCount(int width, int height, int threads) {
    // Below about a quarter of a megapixel the threads cost more than they save.
    if (threads < 2 || static_cast<long>(width) * height < (1L << 18)) return 1;
    return std::min(threads, 16);
}

bool decodeJPEGInStrips(std::span<const std::uint8_t> bytes, const Image& image, int strips,
                        const FinalRows& announce, int* rowsFinal, std::size_t entropyChunkBytes) {
    *rowsFinal = 0;
    if (strips < 2 || image.isNull()) return false;
    Layout layout;
    if (!readLayout(bytes, layout)) return false;
    const Image::Format format = layout.components == 1 ? Image::Format::gray8 : Image::Format::rgb8;
    if (layout.width != image.width() || layout.height != image.height() || image.format() != format) return false;
    const std::vector<int> starts = stripStarts(layout, strips);
    if (starts.size() < 2) return false;
    std::optional<JpegScanRows> scanRows;
    if (layout.restartInterval == 0) {
        scanRows = JpegScanRows::locate(bytes, layout.entropyStart, layout.entropyEnd, cv::getNumThreads(),
                                        entropyChunkBytes);
        if (!scanRows || scanRows->mcuRows() != layout.mcuRows) return false;
    }

    std::vector<Strip> plan;
    plan.reserve(starts.size());
    std::vector<int> writeFrom;
    for (std::size_t s = 0; s < starts.size(); ++s) {
        const bool last = s + 1 == starts.size();
        Strip& strip = plan.emplace_back();  // in place: pieces point at its height bytes
        strip.index = s;
        strip.firstRow = starts[s];
        const int end = last ? layout.height : starts[s + 1];
        const int decodeEnd = last ? layout.height : std::min(layout.height, end + layout.mcuHeight);
        strip.decodeRows = decodeEnd - strip.firstRow;
        strip.writeFrom = s == 0 ? 0 : strip.firstRow + 1;
        strip.writeTo = last ? layout.height : end + 1;
        const long firstMcu = static_cast<long>(strip.firstRow / layout.mcuHeight) * layout.mcusPerRow;
        const long endMcu = static_cast<long>((decodeEnd + layout.mcuHeight - 1) / layout.mcuHeight) * layout.mcusPerRow;
        strip.height[0] = static_cast<std::uint8_t>(strip.decodeRows >> 8);
        strip.height[1] = static_cast<std::uint8_t>(strip.decodeRows & 0xFF);
        const std::uint8_t* b = bytes.data();
        strip.pieces.push_back({b, layout.heightAt});
        strip.pieces.push_back({strip.height, 2});
        strip.pieces.push_back({b + layout.heightAt + 2, layout.entropyStart - layout.heightAt - 2});
        if (scanRows) {
            strip.firstMcuRow = static_cast<int>(firstMcu / layout.mcusPerRow);
            strip.endMcuRow = static_cast<int>(endMcu / layout.mcusPerRow);
            strip.entropyPiece = strip.pieces.size();
            // The first strip reads the original data: its decoder stops
            // after its rows.
            strip.pieces.push_back({b + layout.entropyStart, s == 0 ? layout.entropyEnd - layout.entropyStart : 0});
            strip.pieces.push_back({kEndMarker, 2});
            writeFrom.push_back(strip.writeFrom);
            continue;
        }
        const std::size_t firstInterval = static_cast<std::size_t>(firstMcu / layout.restartInterval);
        const std::size_t lastInterval = static_cast<std::size_t>((endMcu - 1) / layout.restartInterval);
        if (firstMcu % layout.restartInterval != 0 || lastInterval >= layout.intervalEnd.size()) return false;
        if (firstInterval % 8 == 0) {
            // The markers inside already count from RST0.
            strip.pieces.push_back(
                {b + layout.intervalStart[firstInterval],
                 layout.intervalEnd[lastInterval] - layout.intervalStart[firstInterval]});
        } else {
            for (std::size_t i = firstInterval; i <= lastInterval; ++i) {
                strip.pieces.push_back({b + layout.intervalStart[i], layout.intervalEnd[i] - layout.intervalStart[i]});
                if (i < lastInterval) strip.pieces.push_back({kRestartMarkers[(i - firstInterval) % 8], 2});
            }
        }
        strip.pieces.push_back({kEndMarker, 2});

        writeFrom.push_back(strip.writeFrom);
    }

    // One recycled buffer holds every strip's re-emitted data.
    std::shared_ptr<std::uint8_t> entropy;
    if (scanRows) {
        std::vector<std::size_t> at(plan.size() + 1, 0);  // strip s's data at [at[s], at[s + 1])
        for (std::size_t s = 1; s < plan.size(); ++s)
            at[s + 1] = at[s] + scanRows->rowDataBound(plan[s].firstMcuRow, plan[s].endMcuRow);
        entropy = jpegScanBuffers().lease(at.back());
        if (!entropy) return false;
        for (std::size_t s = 1; s < plan.size(); ++s) plan[s].entropy = entropy.get() + at[s];
    }
    Progress progress(writeFrom, announce);
    std::vector<char> failed(plan.size(), 0);
    const std::size_t rowBytes = static_cast<std::size_t>(image.stride());
    try {
        cv::parallel_for_(
            cv::Range(0, static_cast<int>(plan.size())),
            [&](const cv::Range& range) {
                std::vector<std::uint8_t> scratch(rowBytes);
                for (int s = range.start; s < range.end; ++s) {
                    Strip& strip = plan[static_cast<std::size_t>(s)];
                    if (scanRows && s > 0) {
                        const std::size_t size = scanRows->rowData(strip.firstMcuRow, strip.endMcuRow, strip.entropy);
                        if (size == 0) {
                            failed[static_cast<std::size_t>(s)] = 1;
                            continue;
                        }
                        strip.pieces[strip.entropyPiece] = {strip.entropy, size};
                    }
                    if (!decodeStrip(layout, strip, image, scratch.data(), progress))
                        failed[static_cast<std::size_t>(s)] = 1;
                }
            },
            static_cast<double>(plan.size()));
    } catch (const std::exception&) {
        // Out of memory or threads: the strips that finished stay final.
        *rowsFinal = progress.final();
        return false;
    }
    *rowsFinal = progress.final();
    return std::find(failed.begin(), failed.end(), 1) == failed.end() && *rowsFinal == layout.height;
}

}  // namespace kelvora::photo_decoder
