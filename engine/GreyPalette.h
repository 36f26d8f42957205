// 8-bit frames whose palette of greys is not the identity ramp.
//
// The kernel works on intensities. An 8-bit pixel is an intensity only when
// its palette is the identity ramp (entry i is grey i); with any other grey
// palette the pixel is an index, and the kernel must see the grey it names.
// GreyPalette holds the two lookups of one palette, built once when a
// connection or a file is opened: index -> grey, and grey -> the palette
// index that shows it best. EnhancePaletteFrame runs the ordinary frame
// routine over a grey copy of the frame and maps the result back.
//
// Out-of-range indices: a palette of N < 256 entries cannot name a colour for
// an index >= N. Such a pixel reads as black (grey 0), which is also what a
// display makes of it; the output always holds valid indices (< N).
#pragma once

#include "EdgeEnhance.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pxv {

class GreyPalette {
public:
    static constexpr std::size_t kIndices = 256;

    // The identity ramp of 256 entries.
    GreyPalette();

    // Takes the palette of `count` four-byte entries (blue, green, red,
    // reserved: a DIB's RGBQUADs). Entries past 256 cannot be named by an
    // 8-bit pixel and are not read. Returns false, leaving the palette as it
    // was, for an empty palette or one with an entry that is not a grey.
    bool AssignEntries(const std::uint8_t* entries, std::size_t count);

    // Whether every 8-bit value already is the intensity it shows: 256 or
    // more entries, entry i grey i. Such frames take the ordinary path.
    bool IsIdentity() const { return m_bIdentity; }

    // Entries an 8-bit pixel can name: min(count, 256).
    std::size_t Entries() const { return m_cEntries; }

    // The grey an index shows (0 for an index beyond the palette).
    std::uint8_t GreyOf(std::uint8_t index) const { return m_greyOf[index]; }

    // The index whose grey is nearest to this grey; among equally near
    // entries (duplicates included) the lowest index.
    std::uint8_t IndexOf(std::uint8_t grey) const { return m_indexOf[grey]; }

    // count pixels from indices to greys and back. The two buffers may be
    // the same buffer.
    void IndicesToGreys(const std::uint8_t* indices, std::uint8_t* greys, std::size_t count) const;
    void GreysToIndices(const std::uint8_t* greys, std::uint8_t* indices, std::size_t count) const;

private:
    void BuildNearestIndices();

    std::array<std::uint8_t, kIndices> m_greyOf{};
    std::array<std::uint8_t, kIndices> m_indexOf{};
    std::size_t m_cEntries = kIndices;
    bool m_bIdentity = true;
};

// Gives a block back to the allocator that made it.
struct GreyFrameDeleter {
    LineDeallocator pfnRelease = nullptr;
    void operator()(std::uint8_t* p) const;
};

// A grey copy of one 8-bit frame: the working memory of palette frames,
// sized when a stream starts so that running out of memory shows there.
class GreyFrame {
public:
    // Room for a frame of this geometry (|height| rows of the 8-bit stride).
    // kEngineOutOfMemory, with the frame empty, when that cannot be had or
    // the size does not fit this process. A geometry that makes no frame
    // (width <= 0, height 0) empties the frame and succeeds.
    EngineResult Allocate(std::int32_t width, std::int32_t height);
    void Release();

    // Whether a frame of this geometry fits.
    bool Holds(std::int32_t width, std::int32_t height) const;

    std::uint8_t* Data() const { return m_pData.get(); }
    std::size_t Bytes() const { return m_cbData; }

    // Test hook: the allocator used by later Allocate calls (nullptr
    // restores the default), as LineWindow's.
    static void SetAllocatorForTesting(LineAllocator allocate, LineDeallocator release);

private:
    std::unique_ptr<std::uint8_t[], GreyFrameDeleter> m_pData;
    std::size_t m_cbData = 0;
};

// Sharpens one 8-bit frame of palette indices on the greys they show: src
// through the palette into scratch, EnhanceFrame from scratch into dst, dst
// back to the nearest indices. With an identity palette this is EnhanceFrame
// itself and scratch is not used. Returns false, with nothing written to dst,
// when EnhanceFrame would (an incomplete or too narrow window) or when
// scratch does not hold the frame. A geometry that makes no frame writes
// nothing and returns true, as EnhanceFrame does.
bool EnhancePaletteFrame(LineWindow& window, GreyFrame& scratch, const GreyPalette& palette,
                         const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::int32_t height,
                         std::int32_t multiplier);

}  // namespace pxv
