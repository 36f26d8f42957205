// The two pixels of a row that the vector steps leave out. Compiled with the
// base flags: every path calls it.
#include "EngineRows.h"

static_assert(pxv::kMinVectorMultiplier <= pxv::kMinMultiplier &&
                  pxv::kMaxMultiplier <= pxv::kMaxVectorMultiplier,
              "the fast paths are exact over every multiplier the filter allows");

namespace pxv {
namespace {

// x is the pixel, left and right the pixels standing beside it (itself at an
// edge of the row).
inline void EnhancePixel(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                         const std::uint8_t* next, std::size_t x, std::size_t left, std::size_t right,
                         std::size_t bpp, std::int32_t multiplier)
{
    for (std::size_t c = 0; c < bpp; ++c) {
        const std::size_t o = x * bpp + c;
        const std::int32_t e =
            4 * current[o] - current[left * bpp + c] - current[right * bpp + c] - previous[o] - next[o];
        const std::int32_t v = current[o] + (multiplier * e) / 100;
        dstRow[o] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

}  // namespace

void EnhanceEdgePixels(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                       const std::uint8_t* next, std::int32_t width, std::int32_t bitCount,
                       std::int32_t multiplier)
{
    const std::size_t bpp = BytesPerPixel(bitCount);
    const std::size_t last = static_cast<std::size_t>(width) - 1;
    EnhancePixel(dstRow, previous, current, next, 0, 0, 1, bpp, multiplier);
    EnhancePixel(dstRow, previous, current, next, last, last - 1, last, bpp, multiplier);
}

}  // namespace pxv
