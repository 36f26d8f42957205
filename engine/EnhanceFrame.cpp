#include "EdgeEnhance.h"

#include <cstring>

namespace pxv {
namespace {

// Copies row r into a line with the first pixel repeated in front and the last
// pixel repeated directly after the last pixel (over any alignment bytes).
void FillLine(std::uint8_t* line, const std::uint8_t* src, std::size_t r, std::uint32_t stride,
              std::uint32_t bpp, std::uint32_t width)
{
    std::memcpy(line + bpp, src + r * stride, stride);
    std::memcpy(line, line + bpp, bpp);
    std::memcpy(line + bpp + static_cast<std::size_t>(width) * bpp,
                line + static_cast<std::size_t>(width) * bpp, bpp);
}

bool WindowFits(const LineWindow& window, std::uint32_t stride, std::uint32_t bpp)
{
    return window.BytesPerPixel() == bpp &&
           window.LineBytes() >= static_cast<std::size_t>(stride) + 2 * bpp;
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

    const std::uint32_t stride = FrameStride(width, bitCount);
    const std::uint32_t bpp = BytesPerPixel(bitCount);
    if ((bitCount != 24 && bitCount != 8) || width <= 0 || height == 0)
        return true;
    // A window sized for narrower frames would be overrun: treat it as incomplete.
    if (!WindowFits(window, stride, bpp))
        return false;

    const std::uint32_t rows = FrameRows(height);
    const std::uint32_t uWidth = static_cast<std::uint32_t>(width);
    for (std::uint32_t i = 0; i < rows; ++i) {
        if (i == 0) {
            FillLine(window.Previous(), src, 0, stride, bpp, uWidth);
            std::memcpy(window.Current(), window.Previous(), window.LineBytes());
        }
        FillLine(window.Next(), src, i + 1 < rows ? i + 1 : rows - 1, stride, bpp, uWidth);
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
