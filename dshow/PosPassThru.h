// Seeking that passes upstream. A filter that does not seek itself answers
// IMediaSeeking (and IMediaPosition) by handing each call to the pin
// connected to its input pin:
// - CMediaSeekingForwarder implements IMediaSeeking by forwarding every
//   call to the interface GetSeekingTarget gives, for objects that keep an
//   aggregated pass-through (an output pin) or find the target themselves;
// - CPosPassThru forwards to the input pin's peer; CRendererPosPassThru also
//   reports the media times a renderer registers;
// - CreatePosPassThru makes the system's seeking pass-through
//   (CLSID_SeekingPassThru), aggregated into an object of ours.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <control.h>

#include "ComBase.h"
#include "CritSec.h"

// Creates CLSID_SeekingPassThru aggregated into pAgg (which must hold a
// reference of its own during the call), initialised with bRenderer and the
// input pin pPin. *ppPassThru receives the inner IUnknown, for the outer
// object to keep and release.
HRESULT CreatePosPassThru(LPUNKNOWN pAgg, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru);

class CMediaSeekingForwarder : public IMediaSeeking {
public:
    virtual ~CMediaSeekingForwarder() = default;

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
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    // The IMediaSeeking of an aggregated pass-through's inner IUnknown;
    // E_NOTIMPL when there is no pass-through or it has none.
    static HRESULT SeekingOf(IUnknown* pPassThru, IMediaSeeking** ppSeeking);

protected:
    // The interface every call goes to, with a reference, or a failure that
    // the call returns.
    virtual HRESULT GetSeekingTarget(IMediaSeeking** ppTarget) = 0;

private:
    template <class Call>
    HRESULT Forward(Call call);
};

class CPosPassThru : public CUnknown, public CMediaSeekingForwarder, public IMediaPosition {
public:
    // pPin is the filter's input pin, not held (the filter owns it); a null
    // pin sets *phr to E_POINTER.
    CPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin);

    DECLARE_IUNKNOWN
    // IMediaSeeking, IMediaPosition and IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // A registered media time when there is one, else the peer's.
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;

    // IDispatch of IMediaPosition: this object has no type information.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IMediaPosition, in seconds, over the peer's IMediaSeeking in
    // reference time (VFW_E_NO_TIME_FORMAT when it counts in another format).
    STDMETHODIMP get_Duration(REFTIME* plength) override;
    STDMETHODIMP put_CurrentPosition(REFTIME llTime) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* pllTime) override;
    STDMETHODIMP get_StopTime(REFTIME* pllTime) override;
    STDMETHODIMP put_StopTime(REFTIME llTime) override;
    STDMETHODIMP get_PrerollTime(REFTIME* pllTime) override;
    STDMETHODIMP put_PrerollTime(REFTIME llTime) override;
    STDMETHODIMP put_Rate(double dRate) override;
    STDMETHODIMP get_Rate(double* pdRate) override;
    STDMETHODIMP CanSeekForward(LONG* pCanSeekForward) override;
    STDMETHODIMP CanSeekBackward(LONG* pCanSeekBackward) override;

    // The media time a renderer registered (S_OK), or E_FAIL: the base
    // registers none.
    virtual HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime);

protected:
    // The input pin's peer's IMediaSeeking: VFW_E_NOT_CONNECTED without a
    // peer, E_NOTIMPL when it does not seek.
    HRESULT GetSeekingTarget(IMediaSeeking** ppTarget) override;

private:
    // The peer's IMediaSeeking when it counts in reference time.
    HRESULT GetReferenceTimeTarget(IMediaSeeking** ppTarget);
    // One reference time read from that peer, in seconds.
    template <class Read>
    HRESULT ReadSeconds(REFTIME* pSeconds, Read read);
    // Seeks that peer's current or stop position to a time in seconds.
    HRESULT SetPosition(REFTIME seconds, bool bStop);
    HRESULT CanSeek(DWORD dwCapability, LONG* pAnswer);

    IPin* const m_pPin;
};

// The pass-through of a renderer, which can say how far it has rendered.
class CRendererPosPassThru : public CPosPassThru {
public:
    CRendererPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin);

    // Records the time stamps of the sample being rendered.
    HRESULT RegisterMediaTime(IMediaSample* pMediaSample);
    HRESULT RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime);
    HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) override;
    // Forgets the registered time (after a flush or stop).
    HRESULT ResetMediaTime();
    // At the end of the stream the position is the stop position.
    HRESULT EOS();

private:
    CCritSec m_PositionLock;
    bool m_bHaveTime = false;
    LONGLONG m_StartMedia = 0;
    LONGLONG m_EndMedia = 0;
};
