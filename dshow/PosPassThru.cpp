#include "PosPassThru.h"

#include <cmath>
#include <uuids.h>
#include <vfwmsgs.h>

namespace {

// IMediaPosition answers yes and no as automation booleans in a LONG.
constexpr LONG kAutomationTrue = -1;
constexpr LONG kAutomationFalse = 0;

constexpr double kUnitsPerSecond = 10000000.0;  // REFERENCE_TIME counts 100 ns

REFTIME ToSeconds(LONGLONG t)
{
    return static_cast<REFTIME>(t) / kUnitsPerSecond;
}

// Seconds to reference time, saturating where the double does not fit.
LONGLONG ToReferenceTime(REFTIME seconds)
{
    const double units = seconds * kUnitsPerSecond;
    if (std::isnan(units)) return 0;
    if (units >= 9.2e18) return MAXLONGLONG;
    if (units <= -9.2e18) return -MAXLONGLONG;
    return static_cast<LONGLONG>(std::llround(units));
}

}  // namespace

HRESULT CreatePosPassThru(LPUNKNOWN pAgg, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru)
{
    if (!ppPassThru) return E_POINTER;
    *ppPassThru = nullptr;
    CComRef<IUnknown> pInner;
    HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, pAgg, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  pInner.ReleaseAndGetVoid());
    if (FAILED(hr)) return hr;
    if (!pInner) return E_NOINTERFACE;
    // Interfaces of an aggregated object count on the outer object: this one
    // is released again as soon as Init has run.
    ISeekingPassThru* pPassThru = nullptr;
    hr = pInner->QueryInterface(IID_ISeekingPassThru, reinterpret_cast<void**>(&pPassThru));
    if (FAILED(hr)) return hr;
    if (!pPassThru) return E_NOINTERFACE;
    hr = pPassThru->Init(bRenderer, pPin);
    pPassThru->Release();
    if (FAILED(hr)) return hr;
    *ppPassThru = pInner.Detach();
    return S_OK;
}

// --- CMediaSeekingForwarder ------------------------------------------------------------

HRESULT CMediaSeekingForwarder::SeekingOf(IUnknown* pPassThru, IMediaSeeking** ppSeeking)
{
    if (!ppSeeking) return E_POINTER;
    *ppSeeking = nullptr;
    if (!pPassThru) return E_NOTIMPL;
    if (FAILED(pPassThru->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppSeeking))) ||
        !*ppSeeking) {
        *ppSeeking = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

template <class Call>
HRESULT CMediaSeekingForwarder::Forward(Call call)
{
    CComRef<IMediaSeeking> pTarget;
    const HRESULT hr = GetSeekingTarget(pTarget.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!pTarget) return E_NOTIMPL;
    return call(pTarget.Get());
}

STDMETHODIMP CMediaSeekingForwarder::GetCapabilities(DWORD* pCapabilities)
{
    return Forward([&](IMediaSeeking* p) { return p->GetCapabilities(pCapabilities); });
}

STDMETHODIMP CMediaSeekingForwarder::CheckCapabilities(DWORD* pCapabilities)
{
    return Forward([&](IMediaSeeking* p) { return p->CheckCapabilities(pCapabilities); });
}

STDMETHODIMP CMediaSeekingForwarder::IsFormatSupported(const GUID* pFormat)
{
    return Forward([&](IMediaSeeking* p) { return p->IsFormatSupported(pFormat); });
}

STDMETHODIMP CMediaSeekingForwarder::QueryPreferredFormat(GUID* pFormat)
{
    return Forward([&](IMediaSeeking* p) { return p->QueryPreferredFormat(pFormat); });
}

STDMETHODIMP CMediaSeekingForwarder::GetTimeFormat(GUID* pFormat)
{
    return Forward([&](IMediaSeeking* p) { return p->GetTimeFormat(pFormat); });
}

STDMETHODIMP CMediaSeekingForwarder::IsUsingTimeFormat(const GUID* pFormat)
{
    return Forward([&](IMediaSeeking* p) { return p->IsUsingTimeFormat(pFormat); });
}

STDMETHODIMP CMediaSeekingForwarder::SetTimeFormat(const GUID* pFormat)
{
    return Forward([&](IMediaSeeking* p) { return p->SetTimeFormat(pFormat); });
}

STDMETHODIMP CMediaSeekingForwarder::GetDuration(LONGLONG* pDuration)
{
    return Forward([&](IMediaSeeking* p) { return p->GetDuration(pDuration); });
}

STDMETHODIMP CMediaSeekingForwarder::GetStopPosition(LONGLONG* pStop)
{
    return Forward([&](IMediaSeeking* p) { return p->GetStopPosition(pStop); });
}

STDMETHODIMP CMediaSeekingForwarder::GetCurrentPosition(LONGLONG* pCurrent)
{
    return Forward([&](IMediaSeeking* p) { return p->GetCurrentPosition(pCurrent); });
}

STDMETHODIMP CMediaSeekingForwarder::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                       LONGLONG Source, const GUID* pSourceFormat)
{
    return Forward([&](IMediaSeeking* p) {
        return p->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
    });
}

STDMETHODIMP CMediaSeekingForwarder::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                                  DWORD dwStopFlags)
{
    return Forward(
        [&](IMediaSeeking* p) { return p->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags); });
}

STDMETHODIMP CMediaSeekingForwarder::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    return Forward([&](IMediaSeeking* p) { return p->GetPositions(pCurrent, pStop); });
}

STDMETHODIMP CMediaSeekingForwarder::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    return Forward([&](IMediaSeeking* p) { return p->GetAvailable(pEarliest, pLatest); });
}

STDMETHODIMP CMediaSeekingForwarder::SetRate(double dRate)
{
    return Forward([&](IMediaSeeking* p) { return p->SetRate(dRate); });
}

STDMETHODIMP CMediaSeekingForwarder::GetRate(double* pdRate)
{
    return Forward([&](IMediaSeeking* p) { return p->GetRate(pdRate); });
}

STDMETHODIMP CMediaSeekingForwarder::GetPreroll(LONGLONG* pllPreroll)
{
    return Forward([&](IMediaSeeking* p) { return p->GetPreroll(pllPreroll); });
}

// --- CPosPassThru ------------------------------------------------------------------------

CPosPassThru::CPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(pName, pUnk), m_pPin(pPin)
{
    if (!pPin && phr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPosPassThru::GetSeekingTarget(IMediaSeeking** ppTarget)
{
    *ppTarget = nullptr;
    if (!m_pPin) return E_NOTIMPL;
    CComRef<IPin> pPeer;
    if (FAILED(m_pPin->ConnectedTo(pPeer.ReleaseAndGetAddressOf())) || !pPeer) return VFW_E_NOT_CONNECTED;
    return SeekingOf(pPeer.Get(), ppTarget);
}

HRESULT CPosPassThru::GetReferenceTimeTarget(IMediaSeeking** ppTarget)
{
    HRESULT hr = GetSeekingTarget(ppTarget);
    if (FAILED(hr)) return hr;
    if ((*ppTarget)->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) != S_OK) {
        (*ppTarget)->Release();
        *ppTarget = nullptr;
        return VFW_E_NO_TIME_FORMAT;
    }
    return S_OK;
}

HRESULT CPosPassThru::GetMediaTime(LONGLONG*, LONGLONG*)
{
    return E_FAIL;
}

STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent)
{
    if (!pCurrent) return E_POINTER;
    if (SUCCEEDED(GetMediaTime(pCurrent, nullptr))) return S_OK;
    return CMediaSeekingForwarder::GetCurrentPosition(pCurrent);
}

STDMETHODIMP CPosPassThru::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CPosPassThru::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CPosPassThru::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CPosPassThru::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return E_NOTIMPL;
}

template <class Read>
HRESULT CPosPassThru::ReadSeconds(REFTIME* pSeconds, Read read)
{
    if (!pSeconds) return E_POINTER;
    CComRef<IMediaSeeking> pTarget;
    HRESULT hr = GetReferenceTimeTarget(pTarget.ReleaseAndGetAddressOf());
    LONGLONG value = 0;
    if (SUCCEEDED(hr)) hr = read(pTarget.Get(), &value);
    if (SUCCEEDED(hr)) *pSeconds = ToSeconds(value);
    return hr;
}

HRESULT CPosPassThru::SetPosition(REFTIME seconds, bool bStop)
{
    CComRef<IMediaSeeking> pTarget;
    const HRESULT hr = GetReferenceTimeTarget(pTarget.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    LONGLONG value = ToReferenceTime(seconds);
    if (bStop)
        return pTarget->SetPositions(nullptr, AM_SEEKING_NoPositioning, &value,
                                     AM_SEEKING_AbsolutePositioning);
    return pTarget->SetPositions(&value, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* plength)
{
    return ReadSeconds(plength, [](IMediaSeeking* p, LONGLONG* pValue) { return p->GetDuration(pValue); });
}

STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME llTime)
{
    return SetPosition(llTime, false);
}

STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* pllTime)
{
    if (!pllTime) return E_POINTER;
    LONGLONG current = 0;
    if (SUCCEEDED(GetMediaTime(&current, nullptr))) {
        *pllTime = ToSeconds(current);
        return S_OK;
    }
    return ReadSeconds(pllTime,
                       [](IMediaSeeking* p, LONGLONG* pValue) { return p->GetCurrentPosition(pValue); });
}

STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* pllTime)
{
    return ReadSeconds(pllTime,
                       [](IMediaSeeking* p, LONGLONG* pValue) { return p->GetStopPosition(pValue); });
}

STDMETHODIMP CPosPassThru::put_StopTime(REFTIME llTime)
{
    return SetPosition(llTime, true);
}

STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* pllTime)
{
    return ReadSeconds(pllTime, [](IMediaSeeking* p, LONGLONG* pValue) { return p->GetPreroll(pValue); });
}

STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME)
{
    return E_NOTIMPL;  // IMediaSeeking has no way to set the preroll
}

STDMETHODIMP CPosPassThru::put_Rate(double dRate)
{
    return CMediaSeekingForwarder::SetRate(dRate);
}

STDMETHODIMP CPosPassThru::get_Rate(double* pdRate)
{
    return CMediaSeekingForwarder::GetRate(pdRate);
}

HRESULT CPosPassThru::CanSeek(DWORD dwCapability, LONG* pAnswer)
{
    if (!pAnswer) return E_POINTER;
    DWORD caps = 0;
    const HRESULT hr = CMediaSeekingForwarder::GetCapabilities(&caps);
    if (FAILED(hr)) return hr;
    *pAnswer = (caps & dwCapability) ? kAutomationTrue : kAutomationFalse;
    return S_OK;
}

STDMETHODIMP CPosPassThru::CanSeekForward(LONG* pCanSeekForward)
{
    return CanSeek(AM_SEEKING_CanSeekForwards, pCanSeekForward);
}

STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward)
{
    return CanSeek(AM_SEEKING_CanSeekBackwards, pCanSeekBackward);
}

// --- CRendererPosPassThru ------------------------------------------------------------------

CRendererPosPassThru::CRendererPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CPosPassThru(pName, pUnk, phr, pPin)
{
}

HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* pMediaSample)
{
    if (!pMediaSample) return E_POINTER;
    LONGLONG start = 0;
    LONGLONG end = 0;
    const HRESULT hr = pMediaSample->GetTime(&start, &end);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_NO_STOP_TIME) end = start;
    return RegisterMediaTime(start, end);
}

HRESULT CRendererPosPassThru::RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime)
{
    CAutoLock lock(&m_PositionLock);
    m_StartMedia = StartTime;
    m_EndMedia = EndTime;
    m_bHaveTime = true;
    return S_OK;
}

HRESULT CRendererPosPassThru::GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime)
{
    if (!pStartTime) return E_POINTER;
    CAutoLock lock(&m_PositionLock);
    if (!m_bHaveTime) return E_FAIL;
    *pStartTime = m_StartMedia;
    if (pEndTime) *pEndTime = m_EndMedia;
    return S_OK;
}

HRESULT CRendererPosPassThru::ResetMediaTime()
{
    CAutoLock lock(&m_PositionLock);
    m_bHaveTime = false;
    m_StartMedia = 0;
    m_EndMedia = 0;
    return S_OK;
}

HRESULT CRendererPosPassThru::EOS()
{
    LONGLONG stop = 0;
    const HRESULT hr = CMediaSeekingForwarder::GetStopPosition(&stop);
    if (FAILED(hr)) return ResetMediaTime();
    return RegisterMediaTime(stop, stop);
}
