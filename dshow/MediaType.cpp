#include "MediaType.h"

#include <algorithm>
#include <cstring>

namespace {

// Format blocks of equal length compare byte for byte; a record that claims a
// block without having one (seen through AsMediaType) matches nothing.
bool SameBlock(const BYTE* pA, const BYTE* pB, ULONG cb)
{
    return pA && pB && memcmp(pA, pB, cb) == 0;
}

}  // namespace

void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource)
{
    if (!pmtTarget || !pmtSource) return E_POINTER;
    *pmtTarget = *pmtSource;
    pmtTarget->pbFormat = nullptr;
    pmtTarget->cbFormat = 0;
    pmtTarget->pUnk = nullptr;
    if (pmtSource->cbFormat != 0) {
        if (!pmtSource->pbFormat) return E_INVALIDARG;
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (!pmtTarget->pbFormat) return E_OUTOFMEMORY;
        memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
        pmtTarget->cbFormat = pmtSource->cbFormat;
    }
    if (pmtSource->pUnk) {
        pmtTarget->pUnk = pmtSource->pUnk;
        pmtTarget->pUnk->AddRef();
    }
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc)
{
    if (!pSrc) return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) return nullptr;
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        DeleteMediaType(pmt);
        return nullptr;
    }
    return pmt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE()
{
    InitMediaType();
}

CMediaType::CMediaType(const GUID* pMajorType) : CMediaType()
{
    majortype = *pMajorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : CMediaType()
{
    const HRESULT hr = Set(rt);
    if (phr && FAILED(hr)) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt))
{
}

CMediaType::~CMediaType()
{
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const CMediaType& rt)
{
    Set(rt);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt)
{
    Set(rt);
    return *this;
}

bool CMediaType::operator==(const CMediaType& rt) const
{
    if (majortype != rt.majortype || subtype != rt.subtype || formattype != rt.formattype ||
        cbFormat != rt.cbFormat) {
        return false;
    }
    return cbFormat == 0 || SameBlock(pbFormat, rt.pbFormat, cbFormat);
}

HRESULT CMediaType::Set(const CMediaType& rt)
{
    return Set(static_cast<const AM_MEDIA_TYPE&>(rt));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt)
{
    if (&rt == this) return S_OK;
    FreeMediaType(*this);
    const HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr)) InitMediaType();
    return hr;
}

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length)
{
    if (length != 0 && !pFormat) return FALSE;
    BYTE* pBlock = AllocFormatBuffer(length);
    if (length != 0 && !pBlock) return FALSE;
    if (length != 0) memcpy(pBlock, pFormat, length);
    return TRUE;
}

void CMediaType::ResetFormatBuffer()
{
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length)
{
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    auto* pBlock = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!pBlock) return nullptr;
    memset(pBlock, 0, length);
    ResetFormatBuffer();
    pbFormat = pBlock;
    cbFormat = length;
    return pBlock;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length)
{
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    auto* pBlock = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!pBlock) return nullptr;
    const ULONG cbKeep = pbFormat ? std::min(length, cbFormat) : 0;
    if (cbKeep) memcpy(pBlock, pbFormat, cbKeep);
    memset(pBlock + cbKeep, 0, length - cbKeep);
    ResetFormatBuffer();
    pbFormat = pBlock;
    cbFormat = length;
    return pBlock;
}

void CMediaType::SetSampleSize(ULONG sz)
{
    if (sz == 0) {
        SetVariableSize();
        return;
    }
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
}

void CMediaType::SetVariableSize()
{
    bFixedSizeSamples = FALSE;
}

void CMediaType::InitMediaType()
{
    FreeMediaType(*this);
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
}

BOOL CMediaType::IsPartiallySpecified() const
{
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

BOOL CMediaType::MatchesPartial(const CMediaType* pPartial) const
{
    if (pPartial->majortype != GUID_NULL && pPartial->majortype != majortype) return FALSE;
    if (pPartial->subtype != GUID_NULL && pPartial->subtype != subtype) return FALSE;
    if (pPartial->formattype != GUID_NULL) {
        if (pPartial->formattype != formattype) return FALSE;
        // A format type without a block leaves the block open.
        if (pPartial->cbFormat != 0) {
            if (pPartial->cbFormat != cbFormat) return FALSE;
            if (!SameBlock(pbFormat, pPartial->pbFormat, cbFormat)) return FALSE;
        }
    }
    return TRUE;
}
