// Helpers of the filter tests: video types built byte by byte, in memory that
// may end at an inaccessible page, and what the filter must make of a frame.
// The fake peers that record what the filter asked of them are in
// FilterTestSupport.h.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <amvideo.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "GuardedBuffer.h"

namespace pxv::test {

// A video type as fields and format bytes, to be mutated by the tests.
struct VideoTypeDesc {
    GUID majortype = MEDIATYPE_Video;
    GUID subtype = MEDIASUBTYPE_RGB24;
    GUID formattype = FORMAT_VideoInfo;
    std::vector<BYTE> format;  // VIDEOINFOHEADER, then the palette if any

    VIDEOINFOHEADER& Vih() { return *reinterpret_cast<VIDEOINFOHEADER*>(format.data()); }
    BITMAPINFOHEADER& Bmi() { return Vih().bmiHeader; }
    BYTE* Palette() { return format.data() + sizeof(VIDEOINFOHEADER); }
};

// A bottom-up RGB24 type with believable rectangles, rates and frame time.
VideoTypeDesc Rgb24Type(LONG width, LONG height);
// An RGB8 type with a grey palette of `entries` entries (biClrUsed 0 when
// entries is 256, else entries).
VideoTypeDesc Grey8Type(LONG width, LONG height, DWORD entries = 256);
// An RGB8 type whose palette has these greys in this order (biClrUsed their
// count, or 0 with bClrUsedZero for 256 of them).
VideoTypeDesc PaletteType(LONG width, LONG height, const std::vector<BYTE>& greys, bool bClrUsedZero = false);
// The greys of a type's palette, in entry order.
std::vector<BYTE> PaletteGreys(VideoTypeDesc desc);

// An AM_MEDIA_TYPE built from a description. Guarded: the format block ends
// at an inaccessible page. Otherwise it is a CoTaskMem block, as the runtime
// hands them out.
class MediaType {
public:
    enum class Placement { TaskMemory, Guarded };
    explicit MediaType(const VideoTypeDesc& desc, Placement placement = Placement::TaskMemory);
    MediaType(const MediaType&) = delete;
    MediaType& operator=(const MediaType&) = delete;
    ~MediaType();

    AM_MEDIA_TYPE* Get() { return &m_mt; }
    const AM_MEDIA_TYPE* operator->() const { return &m_mt; }

private:
    AM_MEDIA_TYPE m_mt{};
    std::unique_ptr<GuardedBuffer> m_pGuarded;
};

// Frees what an AM_MEDIA_TYPE owns (format block, pUnk) and zeroes it.
void FreeMediaTypeContents(AM_MEDIA_TYPE& mt);

// Deterministic bytes with plenty of edges.
std::vector<BYTE> PatternBytes(std::size_t cb, std::uint32_t seed);

// What the filter's Transform must have made of one input frame: the
// engine's output over the frame's pixels; the bytes it does not write (row
// padding) are taken from the actual output.
std::vector<BYTE> ExpectedOutput(const std::vector<BYTE>& input, const std::vector<BYTE>& actualOutput,
                                 LONG width, LONG height, WORD bitCount, LONG multiplier);

// The same for an 8-bit frame of palette indices, worked pixel by pixel:
// each index through the palette to its grey (black for an index past the
// palette), the engine's frame over the greys, each grey back to the entry
// nearest to it (the lowest index among equally near ones).
std::vector<BYTE> ExpectedPaletteOutput(const std::vector<BYTE>& input, const std::vector<BYTE>& actualOutput,
                                        LONG width, LONG height, const std::vector<BYTE>& greys,
                                        LONG multiplier);

}  // namespace pxv::test
