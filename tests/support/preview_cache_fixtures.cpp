/*
 * Builds byte-level fixtures for the preview-cache tests. makeJpeg compresses pseudo-random RGB
 * noise with TurboJPEG. makeTiffRaw places such JPEGs in a little-endian TIFF whose IFD0 reaches
 * one SubIFD per JPEG through tag 0x014A. writeScript writes an executable shell stub. The TIFF is
 * built append-only: data goes before the IFD that points at it, and the header's IFD0 offset at
 * byte 4 is patched last.
 */
#include "support/preview_cache_fixtures.h"

#include <sys/stat.h>
#include <turbojpeg.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace kelvora::test {

std::string makeJpeg(int width, int height, std::uint32_t seed) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    // The seed is mixed and offset by one, so seed 0 starts the generator at state 1 rather than
    // 0.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& p : pixels) {
        state = state * 1664525u + 1013904223u;
        // Each byte takes the top 8 bits of a linear congruential step, the bits that vary most
        // from step to step.
        p = static_cast<unsigned char>(state >> 24);
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means packed rows of width * 3 bytes. Full-resolution chroma at quality 90
    // keeps the noise from compressing small.
    if (tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0) != 0) {
        tjDestroy(handle);
        throw std::runtime_error("jpeg fixture failed");
    }
    // The bytes are copied out before tjFree releases TurboJPEG's output buffer.
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

namespace {

void put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// Appends an IFD with the entries (sorted by tag) and returns its offset.
std::uint32_t appendIfd(std::string& b, const std::vector<Entry>& entries) {
    const auto offset = static_cast<std::uint32_t>(b.size());
    // This reserves 2 bytes for the count, 12 per entry and 4 for the next-IFD offset. That offset
    // stays zero, so each IFD ends its chain. Four entries take 2 + 48 + 4 = 54 bytes.
    b.resize(b.size() + 2 + entries.size() * 12 + 4, '\0');
    put16(b, offset, static_cast<std::uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::size_t at = offset + 2 + i * 12;
        put16(b, at, entries[i].tag);
        put16(b, at + 2, entries[i].type);
        put32(b, at + 4, entries[i].count);
        // A single SHORT sits in the first two bytes of the 4-byte value field. Every other entry
        // writes a full 32-bit value or offset.
        if (entries[i].type == 3 && entries[i].count == 1) put16(b, at + 8, static_cast<std::uint16_t>(entries[i].value));
        else put32(b, at + 8, entries[i].value);
    }
    return offset;
}

}  // namespace

std::string makeTiffRaw(const TiffRawLayout& layout) {
    std::string b = "II*";
    b.push_back('\0');
    b.resize(8, '\0');
    // Data first: the make text, the JPEGs, then the SubIFDs, the offsets array and IFD0.
    const auto makeOffset = static_cast<std::uint32_t>(b.size());
    b += layout.make;
    b.push_back('\0');
    // The data is padded to an even length so that the next offset starts on a word boundary, as
    // TIFF expects.
    if (b.size() % 2) b.push_back('\0');
    std::vector<std::uint32_t> subIfds;
    for (const auto& jpeg : layout.subIfdJpegs) {
        const auto jpegOffset = static_cast<std::uint32_t>(b.size());
        b += jpeg;
        if (b.size() % 2) b.push_back('\0');
        // Each SubIFD holds NewSubfileType 1, Compression 6, and JPEG offset and length entries
        // pointing at the bytes just appended.
        subIfds.push_back(appendIfd(b, {{0x00FE, 4, 1, 1},
                                        {0x0103, 3, 1, 6},
                                        {0x0201, 4, 1, jpegOffset},
                                        {0x0202, 4, 1, static_cast<std::uint32_t>(jpeg.size())}}));
    }
    std::vector<Entry> ifd0{{0x010F, 2, static_cast<std::uint32_t>(layout.make.size() + 1), makeOffset},
                            {0x0112, 3, 1, static_cast<std::uint32_t>(layout.orientation)}};
    // One SubIFD offset fits in the entry's own value field. Two or more need an array elsewhere,
    // with the entry holding the count and the array's offset.
    if (subIfds.size() == 1) {
        ifd0.push_back({0x014A, 4, 1, subIfds[0]});
    } else if (subIfds.size() > 1) {
        const auto arrayOffset = static_cast<std::uint32_t>(b.size());
        b.resize(b.size() + 4 * subIfds.size(), '\0');
        for (std::size_t i = 0; i < subIfds.size(); ++i) put32(b, arrayOffset + 4 * i, subIfds[i]);
        ifd0.push_back({0x014A, 4, static_cast<std::uint32_t>(subIfds.size()), arrayOffset});
    }
    // IFD0 is appended last, and its offset goes into the header at byte 4, where readers start.
    put32(b, 4, appendIfd(b, ifd0));
    return b;
}

void writeScript(const std::filesystem::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

}  // namespace kelvora::test
