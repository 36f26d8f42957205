#include "EngineRows.h"

namespace pxv {
namespace sse2 {

void EnhanceLine(const std::uint8_t* srcRow, std::int32_t width, std::int32_t bitCount,
                 std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t multiplier)
{
    EnhanceLineReference(srcRow, width, bitCount, dstRow, previous, current, next, multiplier);
}

} // namespace sse2
} // namespace pxv
