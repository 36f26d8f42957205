// CBaseFilter: the state, clock, graph membership, pin lookup and event
// notification that every filter of this layer shares. A derived filter
// supplies its pins through GetPinCount / GetPin.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <memory>

#include "ComBase.h"
#include "CritSec.h"

class CBasePin;

// A filter's registration data, in the form the filter mapper takes for a
// version 1 REGFILTER2.
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};
using LPAMOVIESETUP_FILTER = AMOVIESETUP_FILTER*;

// The version 1 REGFILTER2 of a setup record: its merit and pins.
REGFILTER2 MapperRecord(const AMOVIESETUP_FILTER& setup);

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    // pLock guards the filter's state; it is the derived filter's lock.
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup and IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
    // Stop deactivates the connected pins, Pause activates them coming from
    // Stopped, Run pauses first when stopped and then runs the connected pins.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    // The pin whose name equals Id.
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    // Keeps the graph and its IMediaEventSink without a reference: the graph
    // owns the filter, not the other way round.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup: registers the filter's setup data with the filter mapper;
    // S_FALSE when the filter has none.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;
    virtual LPAMOVIESETUP_FILTER GetSetupData() { return nullptr; }

    // The pins, numbered from 0. GetPin gives no reference.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // The pin set's version: enumerators fall out of sync when it changes.
    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

    BOOL IsActive() const { return m_State != State_Stopped; }
    BOOL IsStopped() const { return m_State == State_Stopped; }
    FILTER_STATE State() const { return m_State; }

    // Passes an event to the graph (E_NOTIMPL outside a graph). EC_COMPLETE
    // names this filter as its second parameter, as the graph expects.
    HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    // Asks the graph to reconnect one of our pins, with pmt when given.
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);
    // Current stream time (clock time less the start time); VFW_E_NO_CLOCK
    // without a clock.
    HRESULT StreamTime(REFERENCE_TIME& rtStream);

protected:
    FILTER_STATE m_State = State_Stopped;
    IReferenceClock* m_pClock = nullptr;  // held with a reference
    REFERENCE_TIME m_tStart = 0;          // offset of stream time 0 on the clock
    CLSID m_clsid;
    CCritSec* const m_pLock;
    std::unique_ptr<WCHAR[]> m_pName;    // the name given by the graph
    IFilterGraph* m_pGraph = nullptr;    // not held
    IMediaEventSink* m_pSink = nullptr;  // not held
    LONG m_PinVersion = 1;

private:
    // Calls action(pin) for each connected pin while it returns true.
    template <class Action>
    void ForEachConnectedPin(Action action);
};
