// Row functions of the fast paths; each gives exactly the reference's bytes.
// Kept in per-ISA namespaces so that an AVX2-compiled inline helper can never
// be picked up by the SSE2 path at link time.
#pragma once

#include "EdgeEnhance.h"

namespace pxv {

// The fast paths scale in 16-bit lanes, in ways that are exact (and checked
// so by the exhaustive engine test) for multipliers
// kMinVectorMultiplier..kMaxVectorMultiplier: the whole range the filter
// allows. Other multipliers take the reference.
constexpr std::int32_t kMinVectorMultiplier = 50;
constexpr std::int32_t kMaxVectorMultiplier = 1000;

namespace sse2 {
void EnhanceLine(const std::uint8_t* srcRow, std::int32_t width, std::int32_t bitCount,
                 std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t multiplier);
}
namespace avx2 {
void EnhanceLine(const std::uint8_t* srcRow, std::int32_t width, std::int32_t bitCount,
                 std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t multiplier);
}
} // namespace pxv
