// BMP files made by the tests: random pixels (alignment bytes included, so
// that a test sees whether they survive), grey palettes, optional bytes
// between the palette and the pixels and after the pixels.
#pragma once

#include "EdgeEnhance.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace pxv::test {

struct BmpSpec {
    std::string name;
    std::int32_t width = 5;
    std::int32_t height = 3;          // negative: top-down
    std::int32_t bitCount = 24;
    std::uint32_t paletteUsed = 0;    // biClrUsed of an 8-bit file (0: 256 entries)
    std::uint32_t headerSize = 40;    // 40 or one of the longer versions
    std::uint32_t gapBytes = 0;       // between palette and pixels
    std::uint32_t trailerBytes = 0;   // after the pixels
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
    kBfSize = 2, kBfOffBits = 10, kBiSize = 14, kBiWidth = 18, kBiHeight = 22, kBiPlanes = 26,
    kBiBitCount = 28, kBiCompression = 30, kBiClrUsed = 46,
};

inline void PutU16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

inline void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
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
    for (auto& byte : b)
        byte = std::uint8_t(random());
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
    PutU32(b, 34, std::uint32_t(rows * bmp.stride)); // biSizeImage
    PutU32(b, kBiClrUsed, desc.paletteUsed);
    // Grey entries in a shuffled order, reserved bytes random: kept as they are.
    for (std::uint32_t i = 0; i < bmp.paletteEntries; ++i) {
        std::uint8_t* entry = b.data() + paletteOffset + 4 * i;
        entry[0] = entry[1] = entry[2] = std::uint8_t(i * 37 + 11);
    }
    return bmp;
}

// What the tool must write: the file as it is, with the engine's result over
// the pixel rows (alignment bytes stay those of the input).
inline std::vector<std::uint8_t> ExpectedOutput(const TestBmp& bmp, std::int32_t multiplier)
{
    std::vector<std::uint8_t> out = bmp.bytes;
    pxv::LineWindow window;
    if (window.Allocate(bmp.desc.width, bmp.desc.bitCount) != pxv::kEngineOk)
        return {};
    if (!pxv::EnhanceFrame(window, bmp.bytes.data() + bmp.pixelOffset, out.data() + bmp.pixelOffset,
                           bmp.desc.width, bmp.desc.height, bmp.desc.bitCount, multiplier))
        return {};
    return out;
}

} // namespace pxv::test
