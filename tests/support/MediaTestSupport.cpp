/*
 * Builds video types as a header with an optional grey palette, wraps them as AM_MEDIA_TYPE, and
 * computes reference frames to compare with a filter's output. The type builders share VideoType,
 * which sizes the format block once; the palette ones then fill the entries in place.
 * ExpectedOutput runs the engine itself over the input, and ExpectedPaletteOutput wraps it:
 * indices become greys, the engine works on those, and the result goes back to indices. Both
 * answer an empty vector when the buffers are too short or the engine fails, so callers need to
 * treat empty as a failure.
 */
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "EdgeEnhance.h"

namespace pxv::test {

static VideoTypeDesc VideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount, DWORD entries)
{
    VideoTypeDesc desc;
    desc.subtype = subtype;
    // Zero-filled, so header fields not set below and the palette start as 0.
    desc.format.assign(sizeof(VIDEOINFOHEADER) + entries * sizeof(RGBQUAD), 0);
    VIDEOINFOHEADER& vih = desc.Vih();
    // biHeight keeps its sign, but the rectangles need a positive bottom: a height of -480 gives
    // 480 here.
    vih.rcSource = RECT{0, 0, width, height < 0 ? -height : height};
    vih.rcTarget = vih.rcSource;
    vih.dwBitRate = 12345678;
    vih.AvgTimePerFrame = 400000;  // 25 frames per second
    BITMAPINFOHEADER& bmi = vih.bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = bitCount;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = pxv::FrameStride(width, bitCount) * pxv::FrameRows(height);
    return desc;
}

VideoTypeDesc Rgb24Type(LONG width, LONG height)
{
    return VideoType(MEDIASUBTYPE_RGB24, width, height, 24, 0);
}

VideoTypeDesc Grey8Type(LONG width, LONG height, DWORD entries)
{
    VideoTypeDesc desc = VideoType(MEDIASUBTYPE_RGB8, width, height, 8, entries);
    desc.Bmi().biClrUsed = entries == 256 ? 0 : entries;
    for (DWORD i = 0; i < entries; ++i) {
        BYTE* entry = desc.Palette() + i * sizeof(RGBQUAD);
        // A ramp from black to white: 256 entries give i itself, 16 entries give steps of 17. A
        // single entry divides by 1 instead of 0 and stays black.
        entry[0] = entry[1] = entry[2] = static_cast<BYTE>(i * 255 / (entries > 1 ? entries - 1 : 1));
    }
    return desc;
}

VideoTypeDesc PaletteType(LONG width, LONG height, const std::vector<BYTE>& greys, bool bClrUsedZero)
{
    const DWORD entries = static_cast<DWORD>(greys.size());
    VideoTypeDesc desc = VideoType(MEDIASUBTYPE_RGB8, width, height, 8, entries);
    desc.Bmi().biClrUsed = bClrUsedZero ? 0 : entries;
    for (DWORD i = 0; i < entries; ++i) {
        BYTE* entry = desc.Palette() + i * sizeof(RGBQUAD);
        entry[0] = entry[1] = entry[2] = greys[i];
        entry[3] = 0xA5;  // reserved: never part of the grey
    }
    return desc;
}

std::vector<BYTE> PaletteGreys(VideoTypeDesc desc)
{
    const BITMAPINFOHEADER& bmi = desc.Bmi();
    // In an 8-bit type a biClrUsed of 0 means the full 256 entries, so the format block must hold
    // that many.
    const DWORD entries = bmi.biClrUsed ? bmi.biClrUsed : 256;
    std::vector<BYTE> greys;
    for (DWORD i = 0; i < entries; ++i) {
        // The blue byte stands for the entry, since the builders set all three colours alike.
        greys.push_back(desc.Palette()[i * sizeof(RGBQUAD)]);
    }
    return greys;
}

MediaType::MediaType(const VideoTypeDesc& desc, Placement placement)
{
    m_mt.majortype = desc.majortype;
    m_mt.subtype = desc.subtype;
    m_mt.formattype = desc.formattype;
    m_mt.bFixedSizeSamples = TRUE;
    m_mt.lSampleSize = 1;
    m_mt.cbFormat = static_cast<ULONG>(desc.format.size());
    if (placement == Placement::Guarded) {
        m_pGuarded = std::make_unique<GuardedBuffer>(desc.format.size());
        m_pGuarded->Assign(desc.format);
        m_mt.pbFormat = m_pGuarded->data();
    } else if (!desc.format.empty()) {
        m_mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(desc.format.size()));
        if (!m_mt.pbFormat) {
            throw std::bad_alloc();
        }
        std::memcpy(m_mt.pbFormat, desc.format.data(), desc.format.size());
    }
}

MediaType::~MediaType()
{
    // A guarded block belongs to m_pGuarded and goes with it. Task memory is freed here;
    // CoTaskMemFree accepts the null left by an empty format.
    if (!m_pGuarded) {
        CoTaskMemFree(m_mt.pbFormat);
    }
}

void FreeMediaTypeContents(AM_MEDIA_TYPE& mt)
{
    CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk) {
        mt.pUnk->Release();
    }
    // Nulls both pointers, so calling this again frees nothing twice.
    std::memset(&mt, 0, sizeof(mt));
}

std::vector<BYTE> PatternBytes(std::size_t cb, std::uint32_t seed)
{
    std::vector<BYTE> bytes(cb);
    std::uint32_t state = seed * 2654435761u + 1;
    for (BYTE& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the top byte is used;
        // seed 0 begins with 60.
        b = static_cast<BYTE>(state >> 24);
    }
    return bytes;
}

std::vector<BYTE> ExpectedOutput(const std::vector<BYTE>& input, const std::vector<BYTE>& actualOutput,
                                 LONG width, LONG height, WORD bitCount, LONG multiplier)
{
    std::vector<BYTE> expected = actualOutput;
    const size_t cbFrame = static_cast<size_t>(pxv::FrameStride(width, bitCount)) * pxv::FrameRows(height);
    if (input.size() < cbFrame || expected.size() < cbFrame) {
        return {};  // never equal to a real frame
    }
    pxv::LineWindow window;
    if (window.Allocate(width, bitCount) != pxv::kEngineOk ||
        !pxv::EnhanceFrame(window, input.data(), expected.data(), width, height, bitCount, multiplier)) {
        return {};
    }
    return expected;
}

std::vector<BYTE> ExpectedPaletteOutput(const std::vector<BYTE>& input, const std::vector<BYTE>& actualOutput,
                                        LONG width, LONG height, const std::vector<BYTE>& greys,
                                        LONG multiplier)
{
    const size_t stride = pxv::FrameStride(width, 8);
    const size_t cbFrame = stride * pxv::FrameRows(height);
    if (input.size() < cbFrame || actualOutput.size() < cbFrame || greys.empty()) {
        return {};
    }
    std::vector<BYTE> greyFrame(cbFrame, 0);
    for (size_t i = 0; i < cbFrame; ++i) {
        greyFrame[i] = input[i] < greys.size() ? greys[input[i]] : 0;
    }
    std::vector<BYTE> expected = ExpectedOutput(greyFrame, actualOutput, width, height, 8, multiplier);
    if (expected.empty()) {
        return {};
    }
    for (size_t i = 0; i < cbFrame; ++i) {
        if (i % stride >= static_cast<size_t>(width)) {
            continue;  // row padding: the actual output's, as it came
        }
        size_t best = 0;
        for (size_t entry = 1; entry < greys.size() && entry < 256; ++entry) {
            // Strictly less keeps the first of equals: for greys 0, 100, 200 and a result of 150,
            // entry 1 wins over entry 2.
            if (std::abs(greys[entry] - expected[i]) < std::abs(greys[best] - expected[i])) {
                best = entry;
            }
        }
        expected[i] = static_cast<BYTE>(best);
    }
    return expected;
}

}  // namespace pxv::test
