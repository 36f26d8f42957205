#include "BmpFile.h"

#include "EdgeEnhance.h"

#include <cstdio>
#include <utility>

namespace pxv {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kBiRgb = 0;

// Offsets of the fields in the file (file header, then info header at 14).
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

std::uint16_t ReadU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ReadU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int32_t ReadI32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(ReadU32(p));
}

template <typename... Args>
std::string Format(const char* format, Args... args)
{
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

const char* CompressionName(std::uint32_t compression)
{
    switch (compression) {
        case 1:
            return "BI_RLE8";
        case 2:
            return "BI_RLE4";
        case 3:
            return "BI_BITFIELDS";
        case 4:
            return "BI_JPEG";
        case 5:
            return "BI_PNG";
        case 6:
            return "BI_ALPHABITFIELDS";
        default:
            return "unknown";
    }
}

// The info header versions that start with the BITMAPINFOHEADER fields.
bool IsInfoHeaderSize(std::uint32_t size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Parsing state shared by the steps below; each step returns false with the
// error set, or fills its part of the image.
class CBmpParser {
public:
    CBmpParser(const std::uint8_t* data, std::size_t size, std::string& error)
        : m_pData(data), m_cbSize(size), m_error(error)
    {
    }

    bool Parse(BmpImage& image)
    {
        return CheckFileHeader() && CheckInfoHeader(image) && CheckGeometry(image) && CheckPixelOffset() &&
               CheckPalette(image) && CheckPixels(image);
    }

private:
    bool Fail(std::string text)
    {
        m_error = std::move(text);
        return false;
    }

    bool CheckFileHeader()
    {
        if (m_cbSize == 0) return Fail("empty file");
        if (m_pData[0] != 'B' || (m_cbSize > 1 && m_pData[1] != 'M'))
            return Fail("not a BMP file (no 'BM' signature)");
        if (m_cbSize < kFileHeaderBytes)
            return Fail(Format("truncated: the file header needs %u bytes, the file has %u",
                               unsigned(kFileHeaderBytes), unsigned(m_cbSize)));
        // bfSize 0 is common and harmless; a larger size than the file is a
        // file that lost its end.
        const std::uint32_t declared = ReadU32(m_pData + kBfSize);
        if (declared > m_cbSize)
            return Fail(Format("truncated: the header gives %u bytes, the file has %llu", declared,
                               static_cast<unsigned long long>(m_cbSize)));
        return true;
    }

    bool CheckInfoHeader(BmpImage& image)
    {
        if (m_cbSize < kBiSize + 4) return Fail("truncated: the bitmap header is missing");
        const std::uint32_t headerSize = ReadU32(m_pData + kBiSize);
        if (headerSize == 12) return Fail("OS/2 bitmap core headers are not supported");
        if (!IsInfoHeaderSize(headerSize))
            return Fail(Format("unsupported bitmap header size %u", headerSize));
        m_cbHeadersEnd = kFileHeaderBytes + headerSize;
        if (m_cbHeadersEnd > m_cbSize)
            return Fail(
                Format("truncated: the bitmap header of %u bytes runs past the end of the file", headerSize));

        const std::uint16_t planes = ReadU16(m_pData + kBiPlanes);
        if (planes != 1) return Fail(Format("bad plane count %u (must be 1)", unsigned(planes)));
        const std::uint16_t bitCount = ReadU16(m_pData + kBiBitCount);
        if (bitCount != 24 && bitCount != 8)
            return Fail(
                Format("unsupported bit count %u (only 24-bit and 8-bit grey images)", unsigned(bitCount)));
        const std::uint32_t compression = ReadU32(m_pData + kBiCompression);
        if (compression != kBiRgb)
            return Fail(Format("unsupported biCompression %u (%s): only uncompressed BI_RGB images",
                               compression, CompressionName(compression)));
        image.bitCount = bitCount;
        image.width = ReadI32(m_pData + kBiWidth);
        image.height = ReadI32(m_pData + kBiHeight);
        return true;
    }

    bool CheckGeometry(BmpImage& image)
    {
        if (image.width <= 0) return Fail(Format("bad width %d", image.width));
        if (image.height == 0) return Fail("bad height 0");
        if (image.height == INT32_MIN) return Fail(Format("bad height %d", image.height));
        // The engine computes the stride in 32 bits: the row must fit.
        if (!FrameStrideFits(image.width, image.bitCount))
            return Fail(Format("image too wide (%d pixels)", image.width));
        image.stride = FrameStride(image.width, image.bitCount);
        image.rows = FrameRows(image.height);
        return true;
    }

    bool CheckPixelOffset()
    {
        m_cbPixelOffset = ReadU32(m_pData + kBfOffBits);
        if (m_cbPixelOffset < m_cbHeadersEnd)
            return Fail(Format("pixel data offset %u lies inside the headers (which end at %u)",
                               unsigned(m_cbPixelOffset), unsigned(m_cbHeadersEnd)));
        return true;
    }

    // The palette lies between the info header and the pixels.
    bool CheckPalette(BmpImage& image)
    {
        if (image.bitCount != 8) return true;
        const std::uint32_t used = ReadU32(m_pData + kBiClrUsed);
        const std::uint64_t entries = used == 0 ? 256 : used;
        if (entries > 256) return Fail(Format("palette of %u entries is too large for an 8-bit image", used));
        const std::uint64_t end = m_cbHeadersEnd + entries * 4;
        if (end > m_cbSize)
            return Fail(Format("truncated: the palette of %u entries runs past the end of the file",
                               unsigned(entries)));
        if (end > m_cbPixelOffset)
            return Fail(Format("the palette of %u entries runs into the pixel data at offset %u",
                               unsigned(entries), unsigned(m_cbPixelOffset)));
        const std::uint8_t* palette = m_pData + m_cbHeadersEnd;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint8_t* rgbq = palette + 4 * i;  // blue, green, red, reserved
            if (rgbq[0] != rgbq[1] || rgbq[1] != rgbq[2])
                return Fail(
                    Format("colour palette (entry %u is red %u, green %u, blue %u): "
                           "only grey palettes are supported",
                           i, unsigned(rgbq[2]), unsigned(rgbq[1]), unsigned(rgbq[0])));
        }
        image.paletteEntries = static_cast<std::uint32_t>(entries);
        image.paletteOffset = m_cbHeadersEnd;
        return true;
    }

    bool CheckPixels(BmpImage& image)
    {
        if (m_cbPixelOffset > m_cbSize)
            return Fail(Format("pixel data offset %u lies past the end of the file (%llu bytes)",
                               unsigned(m_cbPixelOffset), static_cast<unsigned long long>(m_cbSize)));
        // stride < 2^32 and rows <= 2^31: the product fits 64 bits.
        const std::uint64_t needed = std::uint64_t(image.stride) * image.rows;
        const std::uint64_t available = m_cbSize - m_cbPixelOffset;
        if (needed > available)
            return Fail(
                Format("the pixels of a %d x %u %d-bit image need %llu bytes from offset %u, "
                       "the file has %llu",
                       image.width, image.rows, image.bitCount, static_cast<unsigned long long>(needed),
                       unsigned(m_cbPixelOffset), static_cast<unsigned long long>(available)));
        image.pixelOffset = m_cbPixelOffset;
        image.pixelBytes = static_cast<std::size_t>(needed);
        return true;
    }

    const std::uint8_t* m_pData;
    std::size_t m_cbSize;
    std::string& m_error;
    std::size_t m_cbHeadersEnd = 0;
    std::size_t m_cbPixelOffset = 0;
};

}  // namespace

bool ParseBmp(const std::uint8_t* data, std::size_t size, BmpImage& image, std::string& error)
{
    BmpImage parsed;
    if (!CBmpParser(data, size, error).Parse(parsed)) return false;
    image = parsed;
    error.clear();
    return true;
}

}  // namespace pxv
