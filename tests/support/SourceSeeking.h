// IMediaSeeking as the fake sources of the tests answer it: a stream of a
// fixed duration in reference time, seekable to any position, whose position
// and rate the tests read back and set. A pin that offers seeking derives from
// it and supplies IUnknown; it may override a member to add what it does.
#pragma once

#include <windows.h>
#include <strmif.h>

namespace pxv::test {

class CSourceSeeking : public IMediaSeeking {
public:
    explicit CSourceSeeking(LONGLONG llDuration) : m_llStop(llDuration), m_llDuration(llDuration) {}
    virtual ~CSourceSeeking() = default;

    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    // Reference time to reference time: the value itself.
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    // Every positioning kind moves to the value given; counts the calls.
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    // Any forward rate.
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    LONGLONG m_llCurrent = 0;
    LONGLONG m_llStop;
    double m_dRate = 1.0;
    int m_cSetPositions = 0;

private:
    const LONGLONG m_llDuration;
};

}  // namespace pxv::test
