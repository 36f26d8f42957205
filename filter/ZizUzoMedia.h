// Media-type rules, buffer sizing and the per-frame transform of the edge
// enhance filter, on plain data.
//
// Everything here depends only on media-type records, allocators, samples,
// the three settings and the line window, so it works (and is tested) without
// the filter object. CZizUzoFilter's overrides are thin calls into these
// functions and pass in what the filter records: the input pin's current
// type, the recorded input frame (FrameGeometry), the peer of the output
// pin, the settings and the LineWindow.
//
// Media types are plain AM_MEDIA_TYPE records whose format blocks come from
// CoTaskMemAlloc (a CMediaType is one). Geometry is checked in 64-bit
// arithmetic: no size computed here can overflow or wrap.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <amvideo.h>

#include <cstddef>

#include "EdgeEnhance.h"
#include "EnhanceSettings.h"
#include "GreyPalette.h"

namespace ZizUzoMedia {

// A video format block holds at least a whole VIDEOINFOHEADER; its bitmap
// header follows the two rectangles, the rates and the frame time.
constexpr ULONG kVideoInfoSize = sizeof(VIDEOINFOHEADER);                    // 88
constexpr ULONG kBitmapHeaderOffset = offsetof(VIDEOINFOHEADER, bmiHeader);  // 48
constexpr ULONG kRectanglesSize = offsetof(VIDEOINFOHEADER, dwBitRate);      // 32

static_assert(kVideoInfoSize == 88 && kBitmapHeaderOffset == 48 && kRectanglesSize == 32,
              "VIDEOINFOHEADER layout");

// The three user settings as one frame sees them. Transform takes the value
// by copy: making it is the one read of each setting for that frame.
using FrameSettings = pxv::EnhanceSettings;

// The input frame as the filter records it from the input type's bitmap
// header: one record, from which the image size follows (GetFrameSize).
struct FrameGeometry {
    LONG lWidth = 0;
    LONG lHeight = 0;  // sign kept: negative for top-down frames
    WORD wBitCount = 0;
};

// Row stride and image size (|height| x stride) of a DIB. False when the
// geometry cannot be a frame: width not positive, height 0, a row bit length
// (width x bit count + 31) that wraps in 32 bits, or an image size that does
// not fit a positive 32-bit value. Either out pointer may be null.
bool GetFrameSize(LONG lWidth, LONG lHeight, WORD wBitCount, LONG* pcbStride, LONG* pcbImage);

// Copies the VIDEOINFOHEADER of a FORMAT_VideoInfo type whose block holds one
// whole. False (and nothing written) for any other type.
bool GetVideoInfoHeader(const AM_MEDIA_TYPE* pmt, VIDEOINFOHEADER* pvih);

// Copies the bitmap header of a FORMAT_VideoInfo type (offset 48) or of a
// FORMAT_VideoInfo2 type (offset 72) whose block holds the whole video header.
bool GetBitmapHeader(const AM_MEDIA_TYPE* pmt, BITMAPINFOHEADER* pbmi);

// The frame that GetBitmapHeader's header describes, whether or not its
// geometry makes a frame; false (and nothing written) without the header.
bool GetFrameGeometry(const AM_MEDIA_TYPE* pmt, FrameGeometry* pFrame);

// True when the palette of a FORMAT_VideoInfo type has at least one entry,
// lies wholly inside the format block and has blue = green = red in every
// entry. The entry count is biClrUsed, or 2^biBitCount when that is 0 (none
// above 8 bits); the entries start at block + 48 + biSize. Nothing outside the
// format block is read, whatever biSize and biClrUsed claim.
bool IsGreyPalette(const AM_MEDIA_TYPE* pmt);

// How the pixels of the input are read, decided when the input connects and
// again for each new type in the stream, never per frame. For 24-bit types
// and 8-bit identity ramps (entry i grey i) the palette is the identity and
// frames take the ordinary path untouched; any other grey palette has its
// frames processed on the greys the indices show (pxv::EnhancePaletteFrame),
// through a grey copy of the frame sized when streaming starts.
struct PaletteFrames {
    pxv::GreyPalette palette;
    pxv::GreyFrame scratch;
};

// The palette of an 8-bit type whose palette is grey (IsGreyPalette); the
// identity for every other type.
pxv::GreyPalette InputPalette(const AM_MEDIA_TYPE* pmt);

// Sizes the grey copy for frames of this geometry when the palette needs one
// and releases it otherwise: S_OK, or E_OUTOFMEMORY with no copy (palette
// frames are then dropped).
HRESULT PreparePaletteFrames(PaletteFrames& frames, LONG lWidth, LONG lHeight);

// Input pin types: S_OK for FORMAT_VideoInfo video in RGB24 at 24 bits or RGB8
// at 8 bits with a grey palette, whose geometry makes a frame (GetFrameSize).
// E_INVALIDARG for another format type or a block under 88 bytes, E_FAIL for
// anything else, E_POINTER for a null type.
HRESULT CheckInputType(const AM_MEDIA_TYPE* pmtIn);

// An input / output pair. The output must be FORMAT_VideoInfo RGB24 or RGB8
// carrying the input's bitmap header byte for byte. When the headers differ,
// the input frame size must differ from the recorded one, and the pin
// connected downstream of the output (pDownstream, null while the output is
// unconnected) must answer S_OK to QueryAccept of a copy of the input type.
// Results: S_OK, E_INVALIDARG, E_FAIL, CheckInputType's failure, E_POINTER,
// or E_OUTOFMEMORY when the copy cannot be made.
HRESULT CheckTransform(const AM_MEDIA_TYPE* pmtIn, const AM_MEDIA_TYPE* pmtOut, LONG lRecordedWidth,
                       LONG lRecordedHeight, IPin* pDownstream);

// Asks the allocator for one buffer of one frame of the recorded input
// (pFrame, null while the input is unconnected, which gives E_UNEXPECTED).
// Top-down frames get the same positive size as bottom-up ones. pRequest's
// count and size are set; its alignment and prefix are passed on as they
// came. E_FAIL when the geometry makes no frame or the allocator grants less
// than asked; the allocator's own failure as it came.
HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest, const FrameGeometry* pFrame);

// The output pin's only proposal: position 0 is a copy of the input pin's
// current type (pmtInput) with empty source and target rectangles and the
// sample size of its biSizeImage (0: variable-size samples). Negative
// positions give E_INVALIDARG, later ones VFW_S_NO_MORE_ITEMS. pmtOut must be
// a valid type (zeroed, or owning a CoTaskMem format block and a reference
// on pUnk): on success its old contents are freed and replaced, on failure it
// is left as it was. E_UNEXPECTED when pmtInput is null or not a video type,
// E_OUTOFMEMORY when the copy cannot be made.
HRESULT GetMediaType(int iPosition, const AM_MEDIA_TYPE* pmtInput, AM_MEDIA_TYPE* pmtOut);

// Whether two types carry the same VIDEOINFOHEADER: the first 88 bytes of the
// format blocks, rectangles, rates and frame time included. A missing or
// shorter block never matches. An input connection that changes these
// disconnects the output.
bool SameVideoInfoHeader(const AM_MEDIA_TYPE* pmtA, const AM_MEDIA_TYPE* pmtB);

// Whether two FORMAT_VideoInfo types carry the same bitmap header (the 40
// bytes at offset 48), as an output type must carry its input's. Types
// without a whole VIDEOINFOHEADER never match.
bool SameBitmapHeader(const AM_MEDIA_TYPE* pmtA, const AM_MEDIA_TYPE* pmtB);

// True when both types carry the same palette entries within their format
// blocks (the same count and colours; the reserved bytes do not count), or
// neither has one.
bool SamePalette(const AM_MEDIA_TYPE* pmtA, const AM_MEDIA_TYPE* pmtB);

// Sizes the line window for the recorded width and bit count: S_OK or
// E_OUTOFMEMORY (the window then stays incomplete and frames are dropped).
HRESULT StartStreaming(pxv::LineWindow& window, LONG lWidth, WORD wBitCount);

// One frame of the recorded geometry, whose image size (GetFrameSize) is
// cbImage. Enabled: EnhanceFrame with the multiplier (lMultiplier when
// bEnableMultiplier, else 100), or, for an 8-bit input whose palette
// (pPalette) is not the identity, EnhancePaletteFrame; disabled: a copy of
// cbImage bytes. Then the output's data length becomes cbImage.
//
// S_OK: deliver. The caller then copies the sample properties (time stamps,
// media times, preroll, discontinuity and sync point, with the transform
// base's CopySampleProperties); that is not done here.
// S_FALSE: drop, with nothing written to the output sample. That happens when
// the window is incomplete, or when the input's data (GetActualDataLength) or
// the output's buffer (GetSize) is shorter than the frame, or palette frames
// have no grey copy that holds them; longer buffers are
// processed over the frame only. Failures of the samples come back as they
// came (E_POINTER for null samples, E_UNEXPECTED for null buffers or a
// geometry that makes no frame).
HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut, pxv::LineWindow& window, const FrameGeometry& frame,
                  FrameSettings settings, PaletteFrames* pPalette = nullptr);

}  // namespace ZizUzoMedia
