// The BMP files pxvpreview reads and writes: a BITMAPFILEHEADER, an info
// header (BITMAPINFOHEADER or one of its longer versions), for 8-bit images a
// palette of greys, and the uncompressed pixel rows at bfOffBits.
//
// The parser trusts nothing in the file: every offset and size is checked
// against the buffer in 64-bit arithmetic before the image is described, so a
// caller may hand the description to the engine as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pxv {

// Where the pixels of a parsed file lie and how the engine must see them.
struct BmpImage {
    std::int32_t width = 0;            // > 0
    std::int32_t height = 0;           // as stored: negative for a top-down image
    std::int32_t bitCount = 0;         // 24 or 8
    std::uint32_t stride = 0;          // DIB row length, a multiple of 4
    std::uint32_t rows = 0;            // |height|
    std::size_t pixelOffset = 0;       // bfOffBits
    std::size_t pixelBytes = 0;        // rows x stride, all inside the buffer
    std::uint32_t paletteEntries = 0;  // 8-bit only: the grey entries
    std::size_t paletteOffset = 0;     // 8-bit only: where they start, inside the buffer
};

// Describes the BMP held in data[0, size). Returns true and fills image when
// the file is one pxvpreview can process; otherwise returns false and sets
// error to a short description of the problem (one line, no file name).
bool ParseBmp(const std::uint8_t* data, std::size_t size, BmpImage& image, std::string& error);

}  // namespace pxv
