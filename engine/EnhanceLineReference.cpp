// The scalar reference: the kernel applied literally, channel by channel.
// Every fast path must give exactly these bytes.
#include "EdgeEnhance.h"

namespace pxv {
namespace {

// Applies one coefficient by the shortcut its value allows; identical to a
// plain multiply-add.
inline std::int32_t ApplyCoefficient(std::int32_t sum, std::int32_t coefficient, std::int32_t sample)
{
    switch (coefficient) {
        case 0:
            return sum;
        case 1:
            return sum + sample;
        case -1:
            return sum - sample;
        case 2:
            return sum + 2 * sample;
        case -2:
            return sum - 2 * sample;
        default:
            return sum + coefficient * sample;
    }
}

inline std::uint8_t ClampToByte(std::int32_t value)
{
    return static_cast<std::uint8_t>(value > 255 ? 255 : (value < 0 ? 0 : value));
}

}  // namespace

void EnhanceLineReference(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                          const std::uint8_t* next, std::int32_t width, std::int32_t bitCount,
                          std::int32_t multiplier)
{
    const std::int32_t bpp = static_cast<std::int32_t>(BytesPerPixel(bitCount));
    const std::uint8_t* const rows[3] = {previous, current, next};
    for (std::int32_t x = 0; x < width; ++x) {
        for (std::int32_t c = 0; c < bpp; ++c) {
            std::int32_t e = 0;
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 3; ++column) {
                    // Beyond the row's ends its first and last pixel repeat.
                    std::int32_t xs = x + column - 1;
                    xs = xs < 0 ? 0 : (xs >= width ? width - 1 : xs);
                    const std::int32_t sample = rows[row][xs * bpp + c];
                    e = ApplyCoefficient(e, EdgeKernel[row * 3 + column], sample);
                }
            }
            const std::int32_t o = x * bpp + c;
            const std::int32_t v = (multiplier * e) / 100;  // C++ division truncates toward zero
            dstRow[o] = ClampToByte(current[o] + v);
        }
    }
}

}  // namespace pxv
