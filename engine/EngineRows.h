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

// The rows one vector call writes. OneRow: a row from itself and the rows
// before and after it. TwoRows: two rows next to each other in memory (first,
// second) from themselves and the rows around them (above, below); each
// source row serves both outputs, so a step loads it once.
struct OneRow {
    std::uint8_t* dst;
    const std::uint8_t* previous;
    const std::uint8_t* current;
    const std::uint8_t* next;
};

struct TwoRows {
    std::uint8_t* dstFirst;
    std::uint8_t* dstSecond;
    const std::uint8_t* above;
    const std::uint8_t* first;
    const std::uint8_t* second;
    const std::uint8_t* below;
};

// In the unnamed namespace for the reason given above: each ISA's file
// compiles its own copies.
namespace {

inline std::uint8_t* LeadingDestination(const OneRow& rows)
{
    return rows.dst;
}

inline std::uint8_t* LeadingDestination(const TwoRows& rows)
{
    return rows.dstFirst;
}

inline void ReferenceRows(const OneRow& r, std::int32_t width, std::int32_t bitCount, std::int32_t multiplier)
{
    EnhanceLineReference(r.dst, r.previous, r.current, r.next, width, bitCount, multiplier);
}

inline void ReferenceRows(const TwoRows& r, std::int32_t width, std::int32_t bitCount,
                          std::int32_t multiplier)
{
    EnhanceLineReference(r.dstFirst, r.above, r.first, r.second, width, bitCount, multiplier);
    EnhanceLineReference(r.dstSecond, r.first, r.second, r.below, width, bitCount, multiplier);
}

inline void EdgePixelsOf(const OneRow& r, std::int32_t width, std::int32_t bitCount, std::int32_t multiplier)
{
    EnhanceEdgePixels(r.dst, r.previous, r.current, r.next, width, bitCount, multiplier);
}

inline void EdgePixelsOf(const TwoRows& r, std::int32_t width, std::int32_t bitCount, std::int32_t multiplier)
{
    EnhanceEdgePixels(r.dstFirst, r.above, r.first, r.second, width, bitCount, multiplier);
    EnhanceEdgePixels(r.dstSecond, r.first, r.second, r.below, width, bitCount, multiplier);
}

}  // namespace

// The frame of every vector row function: the reference for what vectors
// cannot do (rows too short to hold one step between their edge pixels,
// multipliers outside the exact range), the two edge pixels one by one,
// and the bytes between them in steps of kStep: the first step starting at
// the first byte, the others on kStep boundaries of the (first) destination,
// the last ending exactly at the last pixel; the first and the last may
// overlap their neighbours (outputs depend on the source rows only, so
// recomputing bytes is harmless). A step at o reads bytes
// [o - bpp, o + kStep + bpp) of the rows, never past either end.
//
// Rows is OneRow or TwoRows. makeStep(multiplier, forEachStep) picks the
// ISA's step for the multiplier (a callable (rows, o, bpp) writing the output
// bytes [o, o + kStep) of every destination row) and hands it to
// forEachStep, which runs it over the row. Each ISA passes types of its own
// namespace, so no two instantiations coincide.
template <std::size_t kStep, typename Rows, typename MakeStep>
inline void VectorRow(const Rows& rows, std::int32_t width, std::int32_t bitCount, std::int32_t multiplier,
                      MakeStep makeStep)
{
    const std::size_t bpp = BytesPerPixel(bitCount);
    const std::size_t n = width > 0 ? static_cast<std::size_t>(width) * bpp : 0;
    if (n < kStep + 2 * bpp || multiplier < kMinVectorMultiplier || multiplier > kMaxVectorMultiplier) {
        ReferenceRows(rows, width, bitCount, multiplier);
        return;
    }
    EdgePixelsOf(rows, width, bitCount, multiplier);
    // Everything the loop uses is copied into it: the stores go through byte
    // pointers, which may alias any captured reference and would make the
    // compiler reload it at every step.
    makeStep(multiplier, [=](auto step) {
        const Rows r = rows;
        const std::size_t pixel = bpp;
        const std::size_t end = n - pixel;
        // One step at the first byte, then steps whose stores start on a
        // kStep boundary of the destination, so that no store of the loop
        // straddles two cache lines.
        step(r, pixel, pixel);
        const std::size_t misalignment =
            reinterpret_cast<std::uintptr_t>(LeadingDestination(r) + pixel) % kStep;
        std::size_t o = pixel + kStep - misalignment;
        for (; o + kStep <= end; o += kStep) step(r, o, pixel);
        if (o < end) step(r, end - kStep, pixel);
    });
}

// The row function of SelectedEnginePath(), looked up once per process: the
// one place the frame routine and EnhanceLine take it from; and its two-row
// function, from the same place.
RowFunction SelectedRowFunction();
RowPairFunction SelectedRowPairFunction();

namespace sse2 {
void EnhanceLine(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t width, std::int32_t bitCount,
                 std::int32_t multiplier);
void EnhanceLinePair(std::uint8_t* dstFirst, std::uint8_t* dstSecond, const std::uint8_t* above,
                     const std::uint8_t* first, const std::uint8_t* second, const std::uint8_t* below,
                     std::int32_t width, std::int32_t bitCount, std::int32_t multiplier);
}
namespace avx2 {
void EnhanceLine(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t width, std::int32_t bitCount,
                 std::int32_t multiplier);
void EnhanceLinePair(std::uint8_t* dstFirst, std::uint8_t* dstSecond, const std::uint8_t* above,
                     const std::uint8_t* first, const std::uint8_t* second, const std::uint8_t* below,
                     std::int32_t width, std::int32_t bitCount, std::int32_t multiplier);
}  // namespace avx2
}  // namespace pxv
