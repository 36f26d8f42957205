// Palette lookups and the frame routine for 8-bit frames whose grey palette is
// not the identity ramp (see GreyPalette.h).
#include "GreyPalette.h"

namespace pxv {
namespace {

constexpr std::size_t kEntryBytes = 4;  // blue, green, red, reserved

// A seam of its own: tests starve the grey copy and the line window apart.
LineAllocator g_pfnAllocate = AllocateEngineBlock;
LineDeallocator g_pfnRelease = ReleaseEngineBlock;

// The 8-bit row length without the 32-bit wrap of FrameStride.
std::uint64_t WideStride(std::int32_t width)
{
    return (static_cast<std::uint64_t>(width) + 3) & ~std::uint64_t{3};
}

// Bytes of a grey copy of a frame; 0 for a geometry that makes no frame.
std::uint64_t GreyFrameBytes(std::int32_t width, std::int32_t height)
{
    if (width <= 0 || height == 0) return 0;
    return WideStride(width) * FrameRows(height);
}

// Applies a per-row operation to the first width bytes of every row: the
// alignment bytes at the row ends are never the kernel's business.
template <typename RowOperation>
void ForEachRow(std::uint32_t rows, std::size_t stride, std::size_t width, RowOperation operation)
{
    for (std::uint32_t i = 0; i < rows; ++i) operation(static_cast<std::size_t>(i) * stride, width);
}

}  // namespace

GreyPalette::GreyPalette()
{
    for (std::size_t i = 0; i < kIndices; ++i) {
        m_greyOf[i] = static_cast<std::uint8_t>(i);
        m_indexOf[i] = static_cast<std::uint8_t>(i);
    }
}

bool GreyPalette::AssignEntries(const std::uint8_t* entries, std::size_t count)
{
    if (!entries || count == 0) return false;
    const std::size_t cEntries = count < kIndices ? count : kIndices;
    for (std::size_t i = 0; i < cEntries; ++i) {
        const std::uint8_t* entry = entries + i * kEntryBytes;
        if (entry[0] != entry[1] || entry[1] != entry[2]) return false;
    }
    // Indices without an entry read as black.
    m_greyOf.fill(0);
    bool bIdentity = cEntries == kIndices;
    for (std::size_t i = 0; i < cEntries; ++i) {
        m_greyOf[i] = entries[i * kEntryBytes];
        bIdentity = bIdentity && m_greyOf[i] == i;
    }
    m_cEntries = cEntries;
    m_bIdentity = bIdentity;
    BuildNearestIndices();
    return true;
}

void GreyPalette::BuildNearestIndices()
{
    // 256 x N distance checks, once per palette. Only a strictly nearer entry
    // replaces the one found, so ties go to the lowest index.
    for (std::size_t grey = 0; grey < kIndices; ++grey) {
        std::size_t best = 0;
        int bestDistance = 256;
        for (std::size_t i = 0; i < m_cEntries; ++i) {
            const int difference = static_cast<int>(m_greyOf[i]) - static_cast<int>(grey);
            const int distance = difference < 0 ? -difference : difference;
            if (distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        m_indexOf[grey] = static_cast<std::uint8_t>(best);
    }
}

namespace {

// out[i] = table[in[i]]. Eight pixels are read before any is written: bytes
// may alias anything, and without that the compiler has to order every
// lookup after the store before it.
void LookUp(const std::uint8_t* table, const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint8_t v[8];
        for (int k = 0; k < 8; ++k) v[k] = table[in[i + k]];
        for (int k = 0; k < 8; ++k) out[i + k] = v[k];
    }
    for (; i < count; ++i) out[i] = table[in[i]];
}

}  // namespace

void GreyPalette::IndicesToGreys(const std::uint8_t* indices, std::uint8_t* greys, std::size_t count) const
{
    LookUp(m_greyOf.data(), indices, greys, count);
}

void GreyPalette::GreysToIndices(const std::uint8_t* greys, std::uint8_t* indices, std::size_t count) const
{
    LookUp(m_indexOf.data(), greys, indices, count);
}

void GreyFrameDeleter::operator()(std::uint8_t* p) const
{
    if (p && pfnRelease) pfnRelease(p);
}

void GreyFrame::SetAllocatorForTesting(LineAllocator allocate, LineDeallocator release)
{
    g_pfnAllocate = allocate ? allocate : AllocateEngineBlock;
    g_pfnRelease = release ? release : ReleaseEngineBlock;
}

EngineResult GreyFrame::Allocate(std::int32_t width, std::int32_t height)
{
    Release();
    const std::uint64_t cbFrame64 = GreyFrameBytes(width, height);
    if (cbFrame64 == 0) return kEngineOk;
    const std::size_t cbFrame = static_cast<std::size_t>(cbFrame64);
    if (cbFrame != cbFrame64) return kEngineOutOfMemory;  // beyond a 32-bit address space
    // The block goes back to the allocator that made it, whatever a test
    // has switched to since.
    m_pData = std::unique_ptr<std::uint8_t[], GreyFrameDeleter>(g_pfnAllocate(cbFrame),
                                                                GreyFrameDeleter{g_pfnRelease});
    if (!m_pData) return kEngineOutOfMemory;
    m_cbData = cbFrame;
    return kEngineOk;
}

void GreyFrame::Release()
{
    m_pData.reset();
    m_cbData = 0;
}

bool GreyFrame::Holds(std::int32_t width, std::int32_t height) const
{
    return m_pData && GreyFrameBytes(width, height) <= m_cbData;
}

bool EnhancePaletteFrame(LineWindow& window, GreyFrame& scratch, const GreyPalette& palette,
                         const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                         std::int32_t multiplier)
{
    if (palette.IsIdentity()) return EnhanceFrame(window, src, dst, width, height, 8, multiplier);
    if (!window.IsComplete()) return false;
    if (width <= 0 || height == 0) return true;
    // A stride that wrapped in 32 bits cannot hold a row (EnhanceFrame
    // refuses it too), and the rows below must not be placed by it.
    if (FrameStride(width, 8) != WideStride(width) || !scratch.Holds(width, height)) return false;

    const std::size_t stride = FrameStride(width, 8);
    const std::uint32_t rows = FrameRows(height);
    std::uint8_t* const greys = scratch.Data();
    ForEachRow(rows, stride, static_cast<std::size_t>(width), [&](std::size_t offset, std::size_t count) {
        palette.IndicesToGreys(src + offset, greys + offset, count);
    });
    // The frame routine's own checks (window width, stride) decide before
    // anything reaches dst.
    if (!EnhanceFrame(window, greys, dst, width, height, 8, multiplier)) return false;
    ForEachRow(rows, stride, static_cast<std::size_t>(width), [&](std::size_t offset, std::size_t count) {
        palette.GreysToIndices(dst + offset, dst + offset, count);
    });
    return true;
}

}  // namespace pxv
