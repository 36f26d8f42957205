// BMP files made by the tests: random pixels (alignment bytes included, so
// that a test sees whether they survive), grey palettes, optional bytes
// between the palette and the pixels and after the pixels.
#pragma once

#include "EdgeEnhance.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace pxv::test {

struct BmpSpec {
    std::string name;
    std::int32_t width = 5;
    std::int32_t height = 3;  // negative: top-down
    std::int32_t bitCount = 24;
    std::uint32_t paletteUsed = 0;    // biClrUsed of an 8-bit file (0: 256 entries)
    std::uint32_t headerSize = 40;    // 40 or one of the longer versions
    std::uint32_t gapBytes = 0;       // between palette and pixels
    std::uint32_t trailerBytes = 0;   // after the pixels
    std::vector<std::uint8_t> greys;  // 8-bit palette in entry order (empty: a shuffled one)
};

struct TestBmp {
    std::vector<std::uint8_t> bytes;
    std::size_t pixelOffset = 0;
    std::uint32_t stride = 0;
    std::uint32_t paletteEntries = 0;
    BmpSpec desc;
};

// Field offsets in the file.
enum : std::size_t {
    kBfSize = 2,
    kBfOffBits = 10,
    kBiSize = 14,
    kBiWidth = 18,
    kBiHeight = 22,
    kBiPlanes = 26,
    kBiBitCount = 28,
    kBiCompression = 30,
    kBiClrUsed = 46,
};

inline void PutU16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

inline void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

inline std::uint32_t GetU32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

inline TestBmp MakeBmp(const BmpSpec& desc, std::uint32_t seed = 1)
{
    TestBmp bmp;
    bmp.desc = desc;
    bmp.stride = pxv::FrameStride(desc.width, desc.bitCount);
    bmp.paletteEntries = desc.bitCount == 8 ? (desc.paletteUsed ? desc.paletteUsed : 256) : 0;
    const std::size_t rows = pxv::FrameRows(desc.height);
    const std::size_t paletteOffset = 14 + desc.headerSize;
    bmp.pixelOffset = paletteOffset + 4 * bmp.paletteEntries + desc.gapBytes;
    const std::size_t size = bmp.pixelOffset + rows * bmp.stride + desc.trailerBytes;

    std::mt19937 random(seed);
    std::vector<std::uint8_t>& b = bmp.bytes;
    b.resize(size);
    for (auto& byte : b) byte = std::uint8_t(random());
    std::memset(b.data(), 0, paletteOffset);
    b[0] = 'B';
    b[1] = 'M';
    PutU32(b, kBfSize, std::uint32_t(size));
    PutU32(b, kBfOffBits, std::uint32_t(bmp.pixelOffset));
    PutU32(b, kBiSize, desc.headerSize);
    PutU32(b, kBiWidth, std::uint32_t(desc.width));
    PutU32(b, kBiHeight, std::uint32_t(desc.height));
    PutU16(b, kBiPlanes, 1);
    PutU16(b, kBiBitCount, std::uint32_t(desc.bitCount));
    PutU32(b, 34, std::uint32_t(rows * bmp.stride));  // biSizeImage
    PutU32(b, kBiClrUsed, desc.paletteUsed);
    // Grey entries in a shuffled order (for 256 entries a permutation of all
    // greys), reserved bytes random: kept as they are.
    for (std::uint32_t i = 0; i < bmp.paletteEntries; ++i) {
        std::uint8_t* entry = b.data() + paletteOffset + 4 * i;
        const bool given = i < desc.greys.size();
        entry[0] = entry[1] = entry[2] = given ? desc.greys[i] : std::uint8_t(i * 37 + 11);
    }
    return bmp;
}

// The greys of the file's palette, in entry order.
inline std::vector<std::uint8_t> PaletteGreys(const TestBmp& bmp)
{
    std::vector<std::uint8_t> greys;
    const std::size_t paletteOffset = 14 + bmp.desc.headerSize;
    for (std::uint32_t i = 0; i < bmp.paletteEntries; ++i) greys.push_back(bmp.bytes[paletteOffset + 4 * i]);
    return greys;
}

// The engine's frame over the pixel rows taken as they are.
inline std::vector<std::uint8_t> ExpectedRawOutput(const TestBmp& bmp, std::int32_t multiplier)
{
    std::vector<std::uint8_t> out = bmp.bytes;
    pxv::LineWindow window;
    if (window.Allocate(bmp.desc.width, bmp.desc.bitCount) != pxv::kEngineOk) return {};
    if (!pxv::EnhanceFrame(window, bmp.bytes.data() + bmp.pixelOffset, out.data() + bmp.pixelOffset,
                           bmp.desc.width, bmp.desc.height, bmp.desc.bitCount, multiplier))
        return {};
    return out;
}

// What the tool must write: the file as it is, with the engine's result over
// the pixel rows (alignment bytes stay those of the input). 8-bit pixels are
// worked one by one: index to the grey of its entry (black past the
// palette), the engine's frame over the greys, each grey back to the nearest
// entry, the lowest index among equally near ones.
inline std::vector<std::uint8_t> ExpectedOutput(const TestBmp& bmp, std::int32_t multiplier)
{
    if (bmp.desc.bitCount != 8) return ExpectedRawOutput(bmp, multiplier);
    const std::vector<std::uint8_t> greys = PaletteGreys(bmp);
    TestBmp greyBmp = bmp;
    const std::size_t width = std::size_t(bmp.desc.width);
    const std::size_t pixelBytes = std::size_t(bmp.stride) * pxv::FrameRows(bmp.desc.height);
    for (std::size_t i = 0; i < pixelBytes; ++i) {
        std::uint8_t& pixel = greyBmp.bytes[bmp.pixelOffset + i];
        pixel = pixel < greys.size() ? greys[pixel] : 0;
    }
    std::vector<std::uint8_t> out = ExpectedRawOutput(greyBmp, multiplier);
    if (out.empty()) return {};
    std::memcpy(out.data(), bmp.bytes.data(), bmp.pixelOffset);  // the palette as it was
    for (std::size_t i = 0; i < pixelBytes; ++i) {
        std::uint8_t& pixel = out[bmp.pixelOffset + i];
        if (i % bmp.stride >= width) {
            pixel = bmp.bytes[bmp.pixelOffset + i];  // alignment bytes: the input's
            continue;
        }
        std::size_t best = 0;
        for (std::size_t entry = 1; entry < greys.size(); ++entry) {
            if (std::abs(greys[entry] - pixel) < std::abs(greys[best] - pixel)) best = entry;
        }
        pixel = std::uint8_t(best);
    }
    return out;
}

}  // namespace pxv::test
