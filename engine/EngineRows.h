// Row functions of the fast paths; each gives exactly the reference's bytes.
// Kept in per-ISA namespaces so that an AVX2-compiled inline helper can never
// be picked up by the SSE2 path at link time.
#pragma once

#include "EdgeEnhance.h"

namespace pxv {

// Unnamed: every file that includes this gets its own copy, compiled with
// that file's instruction set, so no two paths can share one by linking.
namespace {

// An unaligned load that the compiler keeps in one register. A vector that
// feeds two instructions would otherwise be folded into both as a memory
// operand, reading every byte twice, and the loads become the bottleneck.
template <typename Vector>
inline Vector LoadKeptInRegister(const std::uint8_t* p)
{
    Vector v;
    __builtin_memcpy(&v, p, sizeof v);
    __asm__("" : "+x"(v));
    return v;
}

}  // namespace

// The first and the last pixel of a row (width >= 2), whose neighbours
// beyond the row are the pixels themselves: what the vector steps leave out.
// The kernel written out for one pixel; compiled with the base flags, so
// every path may call it.
void EnhanceEdgePixels(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                       const std::uint8_t* next, std::int32_t width, std::int32_t bitCount,
                       std::int32_t multiplier);

// The frame of every vector row function: the reference for what vectors
// cannot do (rows too short to hold one step between their edge pixels,
// multipliers outside the exact range), the two edge pixels one by one,
// and the bytes between them in steps of kStep: the first step starting at
// the first byte, the others on the destination's kStep boundaries, the last
// ending exactly at the last pixel; the first and the last may overlap their
// neighbours (outputs depend on the source rows only, so recomputing bytes is
// harmless). A step at o reads
// bytes [o - bpp, o + kStep + bpp) of the rows, never past either end.
//
// makeStep(multiplier, forEachStep) picks the ISA's step for the multiplier
// (a callable (dst, previous, current, next, o, bpp) writing the output bytes
// [o, o + kStep)) and hands it to forEachStep, which runs it over the row.
// Each ISA passes types of its own namespace, so no two instantiations
// coincide.
template <std::size_t kStep, typename MakeStep>
inline void VectorRow(std::uint8_t* dst, const std::uint8_t* previous, const std::uint8_t* current,
                      const std::uint8_t* next, std::int32_t width, std::int32_t bitCount,
                      std::int32_t multiplier, MakeStep makeStep)
{
    const std::size_t bpp = BytesPerPixel(bitCount);
    const std::size_t n = width > 0 ? static_cast<std::size_t>(width) * bpp : 0;
    if (n < kStep + 2 * bpp || multiplier < kMinVectorMultiplier || multiplier > kMaxVectorMultiplier) {
        EnhanceLineReference(dst, previous, current, next, width, bitCount, multiplier);
        return;
    }
    EnhanceEdgePixels(dst, previous, current, next, width, bitCount, multiplier);
    // Everything the loop uses is copied into it: the stores go through byte
    // pointers, which may alias any captured reference and would make the
    // compiler reload it at every step.
    makeStep(multiplier, [=](auto step) {
        std::uint8_t* const d = dst;
        const std::uint8_t* const p = previous;
        const std::uint8_t* const c = current;
        const std::uint8_t* const x = next;
        const std::size_t pixel = bpp;
        const std::size_t end = n - pixel;
        // One step at the first byte, then steps whose stores start on a
        // kStep boundary of the destination, so that no store of the loop
        // straddles two cache lines.
        step(d, p, c, x, pixel, pixel);
        const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(d + pixel) % kStep;
        std::size_t o = pixel + kStep - misalignment;
        for (; o + kStep <= end; o += kStep) step(d, p, c, x, o, pixel);
        if (o < end) step(d, p, c, x, end - kStep, pixel);
    });
}

// The row function of SelectedEnginePath(), looked up once per process: the
// one place the frame routine and EnhanceLine take it from.
RowFunction SelectedRowFunction();

namespace sse2 {
void EnhanceLine(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t width, std::int32_t bitCount,
                 std::int32_t multiplier);
}
namespace avx2 {
void EnhanceLine(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t width, std::int32_t bitCount,
                 std::int32_t multiplier);
}
}  // namespace pxv
