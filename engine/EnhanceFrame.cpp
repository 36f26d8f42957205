// The frame routine shared by every path: fills the padded lines, one source
// row copied once into the window, and hands each row to a row function.
#include "EdgeEnhance.h"

#include <cstring>

namespace pxv {
namespace {

// Beyond this size a multiplier only decides the sign: for any e != 0,
// |m x e| / 100 >= 256 and every output byte saturates. Bringing larger
// multipliers down to it keeps the 32-bit product from overflowing and gives
// the bytes the exact arithmetic would.
constexpr std::int32_t kSaturatingMultiplier = 25600;

std::int32_t BoundMultiplier(std::int32_t multiplier)
{
    if (multiplier > kSaturatingMultiplier)
        return kSaturatingMultiplier;
    if (multiplier < -kSaturatingMultiplier)
        return -kSaturatingMultiplier;
    return multiplier;
}

// Copies row r into a line with the first pixel repeated in front and the last
// pixel repeated directly after the last pixel (over any alignment bytes).
template <std::size_t kBpp>
void FillLine(std::uint8_t* line, const std::uint8_t* src, std::size_t r, std::size_t stride,
              std::size_t rowBytes)
{
    std::memcpy(line + kBpp, src + r * stride, stride);
    std::memcpy(line, line + kBpp, kBpp);
    std::memcpy(line + kBpp + rowBytes, line + rowBytes, kBpp);
}

// The pixel size as a constant, so that the pad copies are single moves
// rather than library calls. Only 8-bit and 24-bit frames get here.
void FillLine(std::uint8_t* line, const std::uint8_t* src, std::size_t r, std::size_t stride,
              std::size_t bpp, std::size_t rowBytes)
{
    if (bpp == 3)
        FillLine<3>(line, src, r, stride, rowBytes);
    else
        FillLine<1>(line, src, r, stride, rowBytes);
}

} // namespace

void EnhanceLine(const std::uint8_t* srcRow, std::int32_t width, std::int32_t bitCount,
                 std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t multiplier)
{
    static const RowFunction s_pfnRow = RowFunctionFor(SelectedEnginePath());
    s_pfnRow(srcRow, width, bitCount, dstRow, previous, current, next, multiplier);
}

bool EnhanceFrameWith(RowFunction row, LineWindow& window, const std::uint8_t* src, std::uint8_t* dst,
                      std::int32_t width, std::int32_t height, std::int32_t bitCount,
                      std::int32_t multiplier)
{
    if (!window.IsComplete())
        return false;
    if ((bitCount != 24 && bitCount != 8) || width <= 0 || height == 0)
        return true;

    // Stride and pixel size come from the frame, not from the window.
    const std::size_t stride = FrameStride(width, bitCount);
    const std::size_t bpp = BytesPerPixel(bitCount);
    // A stride that wrapped in its 32-bit arithmetic cannot hold the row, and
    // a window sized for narrower frames would be overrun: both count as an
    // incomplete window. (64-bit sums: size_t has 32 bits on x86.)
    const std::uint64_t rowBytes64 = static_cast<std::uint64_t>(width) * bpp;
    const std::uint64_t lineBytes64 = static_cast<std::uint64_t>(stride) + 2 * bpp;
    if (rowBytes64 > stride || window.LineBytes() < lineBytes64)
        return false;
    const std::size_t rowBytes = static_cast<std::size_t>(rowBytes64);
    const std::size_t lineBytes = static_cast<std::size_t>(lineBytes64);

    multiplier = BoundMultiplier(multiplier);
    const std::uint32_t rows = FrameRows(height);
    for (std::uint32_t i = 0; i < rows; ++i) {
        if (i == 0) {
            FillLine(window.Previous(), src, 0, stride, bpp, rowBytes);
            std::memcpy(window.Current(), window.Previous(), lineBytes);
        }
        FillLine(window.Next(), src, i + 1 < rows ? i + 1 : rows - 1, stride, bpp, rowBytes);
        const std::size_t offset = static_cast<std::size_t>(i) * stride;
        row(src + offset, width, bitCount, dst + offset, window.Previous(), window.Current(),
            window.Next(), multiplier);
        window.Rotate();
    }
    return true;
}

bool EnhanceFrame(LineWindow& window, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                  std::int32_t height, std::int32_t bitCount, std::int32_t multiplier)
{
    static const RowFunction s_pfnRow = RowFunctionFor(SelectedEnginePath());
    return EnhanceFrameWith(s_pfnRow, window, src, dst, width, height, bitCount, multiplier);
}

} // namespace pxv
