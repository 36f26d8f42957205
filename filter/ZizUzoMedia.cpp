// Media-type rules, buffer sizing and the per-frame transform of the edge
// enhance filter (see ZizUzoMedia.h).
#include "ZizUzoMedia.h"

#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "MediaType.h"

namespace ZizUzoMedia {
namespace {

static_assert(pxv::kEngineOk == S_OK && pxv::kEngineOutOfMemory == E_OUTOFMEMORY,
              "engine results are HRESULTs");

constexpr ULONG kVideoInfo2BitmapOffset = offsetof(VIDEOINFOHEADER2, bmiHeader);  // 72
constexpr std::uint64_t kLargestSize = 0x7FFFFFFF;

bool HasBlock(const AM_MEDIA_TYPE* pmt, ULONG cbAtLeast)
{
    return pmt && pmt->pbFormat && pmt->cbFormat >= cbAtLeast;
}

// a x b, or the largest value when the product does not fit 64 bits.
std::uint64_t MultiplySaturated(std::uint64_t a, std::uint64_t b)
{
    return (a != 0 && b > UINT64_MAX / a) ? UINT64_MAX : a * b;
}

bool Holds(LONG cbBuffer, std::uint64_t cbNeeded)
{
    return cbBuffer >= 0 && static_cast<std::uint64_t>(cbBuffer) >= cbNeeded;
}

}  // namespace

bool GetFrameSize(LONG lWidth, LONG lHeight, WORD wBitCount, LONG* pcbStride, LONG* pcbImage)
{
    if (lWidth <= 0 || lHeight == 0) {
        return false;
    }
    // The bitmap rules compute the stride in 32-bit arithmetic, as the engine
    // does: a row whose bit length wraps there has no agreed stride.
    if (!pxv::FrameStrideFits(lWidth, wBitCount)) {
        return false;
    }
    const std::uint64_t cbStride = pxv::FrameStride(lWidth, wBitCount);
    const std::uint64_t cbImage = MultiplySaturated(cbStride, pxv::FrameRows(lHeight));
    if (cbImage == 0 || cbImage > kLargestSize) {
        return false;
    }
    if (pcbStride) {
        *pcbStride = static_cast<LONG>(cbStride);
    }
    if (pcbImage) {
        *pcbImage = static_cast<LONG>(cbImage);
    }
    return true;
}

bool GetVideoInfoHeader(const AM_MEDIA_TYPE* pmt, VIDEOINFOHEADER* pvih)
{
    if (!pvih || !pmt || pmt->formattype != FORMAT_VideoInfo || !HasBlock(pmt, kVideoInfoSize)) {
        return false;
    }
    std::memcpy(pvih, pmt->pbFormat, sizeof(*pvih));
    return true;
}

bool GetBitmapHeader(const AM_MEDIA_TYPE* pmt, BITMAPINFOHEADER* pbmi)
{
    if (!pbmi || !pmt) {
        return false;
    }
    ULONG offset = 0;
    ULONG cbHeader = 0;
    if (pmt->formattype == FORMAT_VideoInfo) {
        offset = kBitmapHeaderOffset;
        cbHeader = sizeof(VIDEOINFOHEADER);
    } else if (pmt->formattype == FORMAT_VideoInfo2) {
        offset = kVideoInfo2BitmapOffset;
        cbHeader = sizeof(VIDEOINFOHEADER2);
    } else {
        return false;
    }
    if (!HasBlock(pmt, cbHeader)) {
        return false;
    }
    std::memcpy(pbmi, pmt->pbFormat + offset, sizeof(*pbmi));
    return true;
}

bool GetFrameGeometry(const AM_MEDIA_TYPE* pmt, FrameGeometry* pFrame)
{
    BITMAPINFOHEADER bmi;
    if (!pFrame || !GetBitmapHeader(pmt, &bmi)) {
        return false;
    }
    pFrame->lWidth = bmi.biWidth;
    pFrame->lHeight = bmi.biHeight;
    pFrame->wBitCount = bmi.biBitCount;
    return true;
}

namespace {

// The palette entries of a FORMAT_VideoInfo type, when there is at least one
// and all lie inside the format block. The count is biClrUsed, or
// 2^biBitCount when that is 0 (none above 8 bits).
bool FindPalette(const AM_MEDIA_TYPE* pmt, WORD* pwBitCount, const BYTE** ppEntries, std::uint64_t* pcEntries)
{
    VIDEOINFOHEADER vih;
    if (!GetVideoInfoHeader(pmt, &vih)) {
        return false;
    }
    const BITMAPINFOHEADER& bmi = vih.bmiHeader;
    std::uint64_t cEntries = 0;
    if (bmi.biBitCount <= 8) {
        cEntries = bmi.biClrUsed ? bmi.biClrUsed : std::uint64_t{1} << bmi.biBitCount;
    }
    // All in 64 bits: biSize and biClrUsed are whatever the peer wrote.
    const std::uint64_t offset = std::uint64_t{kBitmapHeaderOffset} + bmi.biSize;
    const std::uint64_t end = offset + cEntries * sizeof(RGBQUAD);
    if (cEntries == 0 || end > pmt->cbFormat) {
        return false;
    }
    *pwBitCount = bmi.biBitCount;
    *ppEntries = pmt->pbFormat + offset;
    *pcEntries = cEntries;
    return true;
}

}  // namespace

bool IsGreyPalette(const AM_MEDIA_TYPE* pmt)
{
    WORD wBitCount = 0;
    const BYTE* pEntry = nullptr;
    std::uint64_t cEntries = 0;
    if (!FindPalette(pmt, &wBitCount, &pEntry, &cEntries)) {
        return false;
    }
    for (std::uint64_t i = 0; i < cEntries; ++i, pEntry += sizeof(RGBQUAD)) {
        // Blue, green, red; the reserved fourth byte does not count.
        if (pEntry[0] != pEntry[1] || pEntry[1] != pEntry[2]) {
            return false;
        }
    }
    return true;
}

pxv::GreyPalette InputPalette(const AM_MEDIA_TYPE* pmt)
{
    pxv::GreyPalette palette;
    WORD wBitCount = 0;
    const BYTE* pEntries = nullptr;
    std::uint64_t cEntries = 0;
    if (FindPalette(pmt, &wBitCount, &pEntries, &cEntries) && wBitCount == 8) {
        // Entries past 256 are never read; a palette that is not grey
        // (never accepted) leaves the identity.
        const std::size_t cRead = static_cast<std::size_t>(std::min<std::uint64_t>(cEntries, 256));
        palette.AssignEntries(pEntries, cRead);
    }
    return palette;
}

HRESULT PreparePaletteFrames(PaletteFrames& frames, LONG lWidth, LONG lHeight)
{
    if (frames.palette.IsIdentity()) {
        frames.scratch.Release();  // the ordinary path needs no copy
        return S_OK;
    }
    return frames.scratch.Allocate(lWidth, lHeight);
}

HRESULT CheckInputType(const AM_MEDIA_TYPE* pmtIn)
{
    if (!pmtIn) {
        return E_POINTER;
    }
    VIDEOINFOHEADER vih;
    if (!GetVideoInfoHeader(pmtIn, &vih)) {
        return E_INVALIDARG;  // not FORMAT_VideoInfo (VideoInfo2 included), or a short block
    }
    if (pmtIn->majortype != MEDIATYPE_Video) {
        return E_FAIL;
    }
    const BITMAPINFOHEADER& bmi = vih.bmiHeader;
    const bool bRgb24 = pmtIn->subtype == MEDIASUBTYPE_RGB24 && bmi.biBitCount == 24;
    const bool bGrey8 = pmtIn->subtype == MEDIASUBTYPE_RGB8 && bmi.biBitCount == 8 && IsGreyPalette(pmtIn);
    if (!bRgb24 && !bGrey8) {
        return E_FAIL;
    }
    // Every later size (buffers, copies, the engine's rows) rests on this.
    if (!GetFrameSize(bmi.biWidth, bmi.biHeight, bmi.biBitCount, nullptr, nullptr)) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CheckTransform(const AM_MEDIA_TYPE* pmtIn, const AM_MEDIA_TYPE* pmtOut, LONG lRecordedWidth,
                       LONG lRecordedHeight, IPin* pDownstream)
{
    const HRESULT hr = CheckInputType(pmtIn);
    if (FAILED(hr)) {
        return hr;
    }
    if (!pmtOut) {
        return E_POINTER;
    }
    if (pmtOut->formattype != FORMAT_VideoInfo) {
        return E_INVALIDARG;
    }
    if (pmtOut->subtype != MEDIASUBTYPE_RGB24 && pmtOut->subtype != MEDIASUBTYPE_RGB8) {
        return E_FAIL;
    }
    VIDEOINFOHEADER vihIn;
    VIDEOINFOHEADER vihOut;
    if (!GetVideoInfoHeader(pmtIn, &vihIn) || !GetVideoInfoHeader(pmtOut, &vihOut)) {
        return E_INVALIDARG;
    }
    const bool bSameHeader = std::memcmp(&vihIn.bmiHeader, &vihOut.bmiHeader, sizeof(BITMAPINFOHEADER)) == 0;
    if (bSameHeader && SamePalette(pmtIn, pmtOut)) {
        return S_OK;
    }
    // Same frame size, other header: nothing downstream could follow that.
    if (!bSameHeader && vihIn.bmiHeader.biWidth == lRecordedWidth &&
        vihIn.bmiHeader.biHeight == lRecordedHeight) {
        return E_INVALIDARG;
    }
    // The output's indices are the input's: under another palette they would
    // show other greys. Only a downstream that takes the input's palette
    // (in the stream, a copy of the new input type) can have them.
    if (bSameHeader && !pDownstream) {
        return E_INVALIDARG;
    }
    if (!pDownstream) {
        return S_OK;
    }
    HRESULT hrCopy = S_OK;
    CMediaType copy(*pmtIn, &hrCopy);
    if (FAILED(hrCopy)) {
        return E_OUTOFMEMORY;
    }
    return pDownstream->QueryAccept(&copy) == S_OK ? S_OK : E_INVALIDARG;
}

HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest, const FrameGeometry* pFrame)
{
    if (!pAlloc || !pRequest) {
        return E_POINTER;
    }
    if (!pFrame) {
        return E_UNEXPECTED;
    }
    LONG cbImage = 0;
    if (!GetFrameSize(pFrame->lWidth, pFrame->lHeight, pFrame->wBitCount, nullptr, &cbImage)) {
        return E_FAIL;
    }
    pRequest->cBuffers = 1;
    pRequest->cbBuffer = cbImage;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    if (actual.cBuffers < 1 || actual.cbBuffer < cbImage) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT GetMediaType(int iPosition, const AM_MEDIA_TYPE* pmtInput, AM_MEDIA_TYPE* pmtOut)
{
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    if (iPosition > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    if (!pmtOut) {
        return E_POINTER;
    }
    VIDEOINFOHEADER vih;
    if (!GetVideoInfoHeader(pmtInput, &vih)) {
        return E_UNEXPECTED;
    }
    HRESULT hr = S_OK;
    CMediaType copy(*pmtInput, &hr);
    if (FAILED(hr)) {
        return E_OUTOFMEMORY;
    }
    std::memset(copy.pbFormat, 0, kRectanglesSize);
    copy.bFixedSizeSamples = vih.bmiHeader.biSizeImage != 0;
    copy.lSampleSize = vih.bmiHeader.biSizeImage;
    // The proposal takes the copy's contents; the copy frees the old ones.
    std::swap(*pmtOut, static_cast<AM_MEDIA_TYPE&>(copy));
    return S_OK;
}

bool SameVideoInfoHeader(const AM_MEDIA_TYPE* pmtA, const AM_MEDIA_TYPE* pmtB)
{
    return HasBlock(pmtA, kVideoInfoSize) && HasBlock(pmtB, kVideoInfoSize) &&
           std::memcmp(pmtA->pbFormat, pmtB->pbFormat, kVideoInfoSize) == 0;
}

bool SameBitmapHeader(const AM_MEDIA_TYPE* pmtA, const AM_MEDIA_TYPE* pmtB)
{
    VIDEOINFOHEADER vihA;
    VIDEOINFOHEADER vihB;
    return GetVideoInfoHeader(pmtA, &vihA) && GetVideoInfoHeader(pmtB, &vihB) &&
           std::memcmp(&vihA.bmiHeader, &vihB.bmiHeader, sizeof(BITMAPINFOHEADER)) == 0;
}

bool SamePalette(const AM_MEDIA_TYPE* pmtA, const AM_MEDIA_TYPE* pmtB)
{
    WORD wBitsA = 0;
    WORD wBitsB = 0;
    const BYTE* pA = nullptr;
    const BYTE* pB = nullptr;
    std::uint64_t cA = 0;
    std::uint64_t cB = 0;
    const bool bA = FindPalette(pmtA, &wBitsA, &pA, &cA);
    const bool bB = FindPalette(pmtB, &wBitsB, &pB, &cB);
    if (!bA || !bB) {
        return bA == bB;
    }
    if (cA != cB) {
        return false;
    }
    for (std::uint64_t i = 0; i < cA; ++i, pA += sizeof(RGBQUAD), pB += sizeof(RGBQUAD)) {
        if (std::memcmp(pA, pB, 3) != 0) {  // the reserved fourth byte does not count
            return false;
        }
    }
    return true;
}

HRESULT StartStreaming(pxv::LineWindow& window, LONG lWidth, WORD wBitCount)
{
    return window.Allocate(lWidth, wBitCount);
}

HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut, pxv::LineWindow& window, const FrameGeometry& frame,
                  FrameSettings settings, PaletteFrames* pPalette)
{
    const LONG lWidth = frame.lWidth;
    const LONG lHeight = frame.lHeight;
    const WORD wBitCount = frame.wBitCount;
    const bool bEnabled = settings.bEnabled != VARIANT_FALSE;
    const LONG lMultiplier = settings.Factor();
    if (!pIn || !pOut) {
        return E_POINTER;
    }
    LONG cbImage = 0;
    if (!GetFrameSize(lWidth, lHeight, wBitCount, nullptr, &cbImage)) {
        return E_UNEXPECTED;
    }
    BYTE* pSrc = nullptr;
    BYTE* pDst = nullptr;
    HRESULT hr = pIn->GetPointer(&pSrc);
    if (SUCCEEDED(hr)) {
        hr = pOut->GetPointer(&pDst);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (!pSrc || !pDst) {
        return E_UNEXPECTED;
    }
    // Both buffers must hold everything this frame reads or writes: the
    // engine touches the |height| rows of a stride each, the image.
    const std::uint64_t cbNeeded = static_cast<std::uint64_t>(cbImage);
    if (!Holds(pIn->GetActualDataLength(), cbNeeded) || !Holds(pOut->GetSize(), cbNeeded)) {
        return S_FALSE;
    }
    if (bEnabled) {
        const bool bPaletteFrame = wBitCount == 8 && pPalette && !pPalette->palette.IsIdentity();
        const bool bDone =
            bPaletteFrame ? pxv::EnhancePaletteFrame(window, pPalette->scratch, pPalette->palette, pSrc, pDst,
                                                     lWidth, lHeight, lMultiplier)
                          : pxv::EnhanceFrame(window, pSrc, pDst, lWidth, lHeight, wBitCount, lMultiplier);
        if (!bDone) {
            return S_FALSE;  // no working memory for the frame: nothing was written
        }
    } else {
        std::memcpy(pDst, pSrc, static_cast<std::size_t>(cbImage));
    }
    hr = pOut->SetActualDataLength(cbImage);
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace ZizUzoMedia
