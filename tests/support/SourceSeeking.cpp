#include "SourceSeeking.h"

#include <uuids.h>

namespace pxv::test {
namespace {

constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetDuration |
                                AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetCurrentPos;

bool IsMediaTime(const GUID* pFormat)
{
    return !pFormat || *pFormat == TIME_FORMAT_MEDIA_TIME;
}

}  // namespace

STDMETHODIMP CSourceSeeking::GetCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities) return E_POINTER;
    *pCapabilities = kCapabilities;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::CheckCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities) return E_POINTER;
    const DWORD wanted = *pCapabilities;
    *pCapabilities &= kCapabilities;
    return *pCapabilities == wanted ? S_OK : (*pCapabilities ? S_FALSE : E_FAIL);
}

STDMETHODIMP CSourceSeeking::IsFormatSupported(const GUID* pFormat)
{
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::QueryPreferredFormat(GUID* pFormat)
{
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetTimeFormat(GUID* pFormat)
{
    return QueryPreferredFormat(pFormat);
}

STDMETHODIMP CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat)
{
    return IsFormatSupported(pFormat);
}

STDMETHODIMP CSourceSeeking::SetTimeFormat(const GUID* pFormat)
{
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::GetDuration(LONGLONG* pDuration)
{
    if (!pDuration) return E_POINTER;
    *pDuration = m_llDuration;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetStopPosition(LONGLONG* pStop)
{
    if (!pStop) return E_POINTER;
    *pStop = m_llStop;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetCurrentPosition(LONGLONG* pCurrent)
{
    if (!pCurrent) return E_POINTER;
    *pCurrent = m_llCurrent;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                               const GUID* pSourceFormat)
{
    if (!pTarget) return E_POINTER;
    if (!IsMediaTime(pTargetFormat) || !IsMediaTime(pSourceFormat)) return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                          DWORD dwStopFlags)
{
    ++m_cSetPositions;
    if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) && pCurrent) m_llCurrent = *pCurrent;
    if ((dwStopFlags & AM_SEEKING_PositioningBitsMask) && pStop) m_llStop = *pStop;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    if (pCurrent) *pCurrent = m_llCurrent;
    if (pStop) *pStop = m_llStop;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    if (pEarliest) *pEarliest = 0;
    if (pLatest) *pLatest = m_llDuration;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::SetRate(double dRate)
{
    if (dRate <= 0) return E_INVALIDARG;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetRate(double* pdRate)
{
    if (!pdRate) return E_POINTER;
    *pdRate = m_dRate;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPreroll(LONGLONG* pllPreroll)
{
    if (!pllPreroll) return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

}  // namespace pxv::test
