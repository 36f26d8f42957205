// Edge-enhance frame processor: the pixel engine of the filter.
//
// Every byte of the output is the input byte plus a scaled response of the
// 3x3 Laplacian kernel 0,-1,0 / -1,4,-1 / 0,-1,0, clamped to 0..255. Frames are
// DIBs without file header (24-bit: three independent channels; 8-bit: one
// intensity byte). Rows are processed in memory order.
//
// No Windows headers here: the engine also builds natively for sanitizers and
// benchmarks. Results that the filter hands on as HRESULTs use the same values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pxv {

using EngineResult = std::int32_t;
constexpr EngineResult kEngineOk = 0;                                                // S_OK
constexpr EngineResult kEngineOutOfMemory = static_cast<EngineResult>(0x8007000EU);  // E_OUTOFMEMORY

// Row-major 3x3 kernel: previous row, current row, next row; each triple is
// left neighbour, the pixel itself, right neighbour.
constexpr std::int32_t EdgeKernel[9] = {0, -1, 0, -1, 4, -1, 0, -1, 0};

// The multipliers (percent) that the filter's settings allow, and the rule
// that brings any other value into them; every writer of a multiplier
// (settings, settings page, tools) goes through it. The fast paths are exact
// over this whole range (checked where their range is defined).
constexpr std::int32_t kMinMultiplier = 50;
constexpr std::int32_t kMaxMultiplier = 1000;

constexpr std::int32_t ClampMultiplier(std::int64_t value)
{
    return value < kMinMultiplier   ? kMinMultiplier
           : value > kMaxMultiplier ? kMaxMultiplier
                                    : static_cast<std::int32_t>(value);
}

// DIB row length in bytes rounded up to a multiple of 4. The arithmetic is
// unsigned 32-bit, as the bitmap rules define it.
constexpr std::uint32_t FrameStride(std::int32_t width, std::int32_t bitCount)
{
    return ((static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(bitCount) + 31u) >> 3) & ~3u;
}

// Whether a row's bit length (width x bit count + 31) fits the 32-bit
// arithmetic of FrameStride: only such rows have a stride that holds them.
constexpr bool FrameStrideFits(std::int32_t width, std::int32_t bitCount)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(width)) *
                   static_cast<std::uint32_t>(bitCount) +
               31u <=
           UINT32_MAX;
}

// ceil(bitCount / 8).
constexpr std::uint32_t BytesPerPixel(std::int32_t bitCount)
{
    return (static_cast<std::uint32_t>(bitCount) + 7u) >> 3;
}

// Number of rows a frame of this height holds, whatever its orientation.
constexpr std::uint32_t FrameRows(std::int32_t height)
{
    return height < 0 ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
}

// The multipliers the fast paths scale exactly (the exhaustive engine test
// checks every response at each of them); others take the scalar reference,
// which is exact but several times slower. The settings clamp their
// Multiplier into this range, and may check so at compile time.
constexpr std::int32_t kMinVectorMultiplier = 50;
constexpr std::int32_t kMaxVectorMultiplier = 1000;

// Allocation of line buffers; replaceable so that tests can make it fail.
using LineAllocator = std::uint8_t* (*)(std::size_t bytes);
using LineDeallocator = void (*)(std::uint8_t* block);

// The engine's own pair, what every buffer seam falls back to: a null block,
// never an exception, when memory runs out, since the engine's callers are
// COM methods and streaming threads.
std::uint8_t* AllocateEngineBlock(std::size_t bytes);
void ReleaseEngineBlock(std::uint8_t* block);

// The working memory of a stream: three line buffers of stride + pad bytes
// each, sized when the stream starts, so that running out of memory shows
// there and never in the middle of a frame. The frame routine requires a
// complete window that fits the frame; the rows themselves are read in place
// from the frame, so the lines are reserved rather than filled.
class LineWindow {
public:
    LineWindow() = default;
    LineWindow(const LineWindow&) = delete;
    LineWindow& operator=(const LineWindow&) = delete;
    ~LineWindow();

    // Sizes the window for frames of this width and bit count. Returns
    // kEngineOk, or kEngineOutOfMemory when any buffer could not be had; the
    // buffers that were obtained stay and the window counts as incomplete.
    // A negative width counts as 0 (lines of pad bytes only).
    EngineResult Allocate(std::int32_t width, std::int32_t bitCount);

    void Release();
    bool IsComplete() const { return m_pPrevious && m_pCurrent && m_pNext; }

    std::uint32_t Stride() const { return m_cbStride; }
    std::uint32_t BytesPerPixel() const { return m_cbPixel; }
    std::uint32_t Pad() const { return m_cbPad; }
    std::size_t LineBytes() const { return m_cbLine; }

    std::uint8_t* Previous() const { return m_pPrevious; }
    std::uint8_t* Current() const { return m_pCurrent; }
    std::uint8_t* Next() const { return m_pNext; }

    // Exchanges pointers only: previous <- current <- next <- old previous.
    void Rotate();

    // Test hook: the allocator used by later Allocate calls (nullptr restores
    // the default). The deallocator is never handed a null pointer.
    static void SetAllocatorForTesting(LineAllocator allocate, LineDeallocator release);

private:
    std::uint8_t* m_pPrevious = nullptr;
    std::uint8_t* m_pCurrent = nullptr;
    std::uint8_t* m_pNext = nullptr;
    std::uint32_t m_cbStride = 0;
    std::uint32_t m_cbPixel = 0;
    std::uint32_t m_cbPad = 0;
    std::size_t m_cbLine = 0;
    LineDeallocator m_pfnRelease = nullptr;
};

// One row: writes width x bpp bytes of dstRow from the source row `current`
// and the rows before and after it in memory (`previous`, `next`; at the
// first and last row of a frame, the row itself). Each holds width x bpp
// bytes; the pixel before the first and the one after the last count as
// copies of the first and last pixel.
using RowFunction = void (*)(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                             const std::uint8_t* next, std::int32_t width, std::int32_t bitCount,
                             std::int32_t multiplier);

// Two rows next to each other in memory: dstFirst from `first` and the rows
// around it (`above`, `second`), dstSecond from `second` and the rows around
// it (`first`, `below`), exactly as two calls of a RowFunction would write
// them; the fast paths share the loads of the rows both outputs read.
using RowPairFunction = void (*)(std::uint8_t* dstFirst, std::uint8_t* dstSecond, const std::uint8_t* above,
                                 const std::uint8_t* first, const std::uint8_t* second,
                                 const std::uint8_t* below, std::int32_t width, std::int32_t bitCount,
                                 std::int32_t multiplier);

// The scalar reference, written after the kernel's definition.
void EnhanceLineReference(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                          const std::uint8_t* next, std::int32_t width, std::int32_t bitCount,
                          std::int32_t multiplier);

enum class EnginePath { Scalar, Sse2, Avx2 };
constexpr int kEnginePathCount = 3;
const char* EnginePathName(EnginePath path);

// Whether this CPU (and OS) can run the path, and the environment has not
// masked it off (PXV_ENGINE_PATHS, a comma list of allowed path names).
bool IsEnginePathAvailable(EnginePath path);

// The fastest available path, chosen once per process.
EnginePath SelectedEnginePath();

// The row function of a path (the scalar one for a path that is unavailable).
RowFunction RowFunctionFor(EnginePath path);

// The two-row function of a path, or nullptr where the path has none (the
// frame routine then takes every row singly).
RowPairFunction RowPairFunctionFor(EnginePath path);

// One row through the selected path.
void EnhanceLine(std::uint8_t* dstRow, const std::uint8_t* previous, const std::uint8_t* current,
                 const std::uint8_t* next, std::int32_t width, std::int32_t bitCount,
                 std::int32_t multiplier);

// Sharpens one frame from src into dst (distinct, non-overlapping buffers,
// each at least |height| x stride bytes). Returns false, writing nothing,
// when the window is incomplete, when its lines are shorter than
// stride + 2 x bpp of this frame, or when the frame's stride wrapped in 32
// bits and cannot hold a row. An unsupported bit count or a non-positive
// width or a zero height writes nothing and returns true. Top-down frames (negative height) are processed
// over |height| rows in memory order. Multipliers beyond +-25600 act as
// +-25600: past that every non-zero response saturates the byte anyway.
bool EnhanceFrame(LineWindow& window, const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                  std::int32_t height, std::int32_t bitCount, std::int32_t multiplier);

// The same through a given row function (tests and benchmarks compare paths).
// With a two-row function, the rows between the first and the last go
// through it two by two; the first, the last and one left over take `row`.
bool EnhanceFrameWith(RowFunction row, LineWindow& window, const std::uint8_t* src, std::uint8_t* dst,
                      std::int32_t width, std::int32_t height, std::int32_t bitCount,
                      std::int32_t multiplier);
bool EnhanceFrameWith(RowFunction row, RowPairFunction pair, LineWindow& window, const std::uint8_t* src,
                      std::uint8_t* dst, std::int32_t width, std::int32_t height, std::int32_t bitCount,
                      std::int32_t multiplier);

}  // namespace pxv
