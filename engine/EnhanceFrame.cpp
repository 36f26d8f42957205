// The frame routine shared by every path: hands each row, with the rows
// around it, to a row function.
#include "EngineRows.h"

namespace pxv {
namespace {

// Beyond this size a multiplier only decides the sign: for any e != 0,
// |m x e| / 100 >= 256 and every output byte saturates. Bringing larger
// multipliers down to it keeps the 32-bit product from overflowing and gives
// the bytes the exact arithmetic would.
constexpr std::int32_t kSaturatingMultiplier = 25600;

std::int32_t BoundMultiplier(std::int32_t multiplier)
{
    if (multiplier > kSaturatingMultiplier) return kSaturatingMultiplier;
    if (multiplier < -kSaturatingMultiplier) return -kSaturatingMultiplier;
    return multiplier;
}

}  // namespace

void EnhanceLine(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t width, std::int32_t bitCount, std::int32_t multiplier)
{
    SelectedRowFunction()(dstRow, previous, current, next, width, bitCount, multiplier);
}

bool EnhanceFrameWith(RowFunction row, LineWindow& window, const std::uint8_t* src, std::uint8_t* dst,
                      std::int32_t width, std::int32_t height, std::int32_t bitCount, std::int32_t multiplier)
{
    return EnhanceFrameWith(row, nullptr, window, src, dst, width, height, bitCount, multiplier);
}

bool EnhanceFrameWith(RowFunction row, RowPairFunction pair, LineWindow& window, const std::uint8_t* src,
                      std::uint8_t* dst, std::int32_t width, std::int32_t height, std::int32_t bitCount,
                      std::int32_t multiplier)
{
    if (!window.IsComplete()) return false;
    if ((bitCount != 24 && bitCount != 8) || width <= 0 || height == 0) return true;

    // Stride and pixel size come from the frame, not from the window.
    const std::size_t stride = FrameStride(width, bitCount);
    const std::size_t bpp = BytesPerPixel(bitCount);
    // A stride that wrapped in its 32-bit arithmetic cannot hold the row, and
    // a window sized for narrower frames does not fit this stream: both count
    // as an incomplete window. (64-bit sums: size_t has 32 bits on x86.)
    const std::uint64_t rowBytes64 = static_cast<std::uint64_t>(width) * bpp;
    const std::uint64_t lineBytes64 = static_cast<std::uint64_t>(stride) + 2 * bpp;
    if (rowBytes64 > stride || window.LineBytes() < lineBytes64) return false;

    multiplier = BoundMultiplier(multiplier);
    // Rows are read where they are: the first and last row stand in for the
    // rows beyond them, the row functions repeat the edge pixels.
    // A pair needs a row above it and one below, so the first and the last
    // row, and one left over when the rows between them are odd, go singly.
    const std::uint32_t rows = FrameRows(height);
    for (std::uint32_t i = 0; i < rows;) {
        const std::size_t offset = static_cast<std::size_t>(i) * stride;
        const std::uint8_t* const current = src + offset;
        if (pair && i > 0 && i + 2 < rows) {
            pair(dst + offset, dst + offset + stride, current - stride, current, current + stride,
                 current + 2 * stride, width, bitCount, multiplier);
            i += 2;
            continue;
        }
        const std::uint8_t* const previous = i > 0 ? current - stride : current;
        const std::uint8_t* const next = i + 1 < rows ? current + stride : current;
        row(dst + offset, previous, current, next, width, bitCount, multiplier);
        ++i;
    }
    return true;
}

bool EnhanceFrame(LineWindow& window, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                  std::int32_t height, std::int32_t bitCount, std::int32_t multiplier)
{
    return EnhanceFrameWith(SelectedRowFunction(), SelectedRowPairFunction(), window, src, dst, width, height,
                            bitCount, multiplier);
}

}  // namespace pxv
