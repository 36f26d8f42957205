/*
 * Carries out the shared work of a DirectShow filter: state changes, clock, graph membership, pin
 * lookup, events and registration. Stop, Pause and Run hold m_pLock, tell the connected pins where
 * the old state calls for it, and then store the new state. JoinFilterGraph sets the graph and
 * sink pointers that NotifyEvent and ReconnectPin depend on, while SetSyncSource and Run supply
 * the clock and start time behind StreamTime. Run calls Pause with the lock already held, so that
 * lock must let the same thread enter twice.
 */
#include "BaseFilter.h"

#include <cwchar>
#include <new>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "BasePin.h"
#include "Enumerators.h"

namespace {

// A copy of a wide string; null for null, or when memory is lacking.
std::unique_ptr<WCHAR[]> CopyName(LPCWSTR pName)
{
    if (!pName) return nullptr;
    // The count includes the terminator, so "abc" takes 4 characters and the copy ends properly
    // without a separate step.
    const size_t cch = wcslen(pName) + 1;
    std::unique_ptr<WCHAR[]> pCopy(new (std::nothrow) WCHAR[cch]);
    if (pCopy) wmemcpy(pCopy.get(), pName, cch);
    return pCopy;
}

}  // namespace

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock)
{
}

// The result pointer is never written, so a caller that tests it must set it beforehand.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(pName, pUnk, pLock, clsid)
{
}

CBaseFilter::~CBaseFilter()
{
    // The clock is the one interface held with a reference here; the graph and sink pointers are
    // borrowed and must not be released.
    if (m_pClock) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
        // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer
        // serves for all three.
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID)
{
    if (!pClsID) return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* pState)
{
    // The timeout is ignored: the stored state is reported at once, with no intermediate result.
    if (!pState) return E_POINTER;
    *pState = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock)
{
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot drop its last reference in between.
    if (pClock) pClock->AddRef();
    if (m_pClock) m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock)
{
    if (!pClock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    // The caller owns this reference. Without a clock it gets null and still S_OK.
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

template <class Action>
void CBaseFilter::ForEachConnectedPin(Action action)
{
    // Takes no lock itself; Stop, Pause and Run already hold m_pLock. Null and unconnected pins
    // are passed over without ending the walk.
    const int cPins = GetPinCount();
    for (int i = 0; i < cPins; ++i) {
        CBasePin* pPin = GetPin(i);
        if (pPin && pPin->IsConnected() && !action(pPin)) return;
    }
}

STDMETHODIMP CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT hrResult = S_OK;
    if (m_State != State_Stopped) {
        // Every connected pin is told, even after one has failed.
        ForEachConnectedPin([&](CBasePin* pPin) {
            const HRESULT hr = pPin->Inactive();
            // Only the first failure is kept for the caller, and the filter ends up Stopped even
            // so.
            if (FAILED(hr) && SUCCEEDED(hrResult)) hrResult = hr;
            return true;
        });
    }
    m_State = State_Stopped;
    return hrResult;
}

STDMETHODIMP CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    // Pins are activated only when coming from Stopped; from Running, just the state changes. The
    // first pin that fails ends the walk, and its error returns with the state still Stopped.
    if (m_State == State_Stopped) {
        HRESULT hr = S_OK;
        ForEachConnectedPin([&](CBasePin* pPin) { return SUCCEEDED(hr = pPin->Active()); });
        if (FAILED(hr)) return hr;
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(m_pLock);
    // Stored before any pin runs, so a pin that asks for stream time while starting gets the new
    // offset. A Run on a running filter changes nothing but this value.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // The derived filter's Pause: its own start-up work runs first.
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        HRESULT hr = S_OK;
        ForEachConnectedPin([&](CBasePin* pPin) { return SUCCEEDED(hr = pPin->Run(tStart)); });
        if (FAILED(hr)) return hr;
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    auto* pEnum = new (std::nothrow) CEnumPins(this, nullptr);
    if (!pEnum) return E_OUTOFMEMORY;
    return pEnum->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (!Id) return E_POINTER;
    CAutoLock lock(m_pLock);
    const int cPins = GetPinCount();
    for (int i = 0; i < cPins; ++i) {
        CBasePin* pPin = GetPin(i);
        // The match is exact and case-sensitive, nameless pins are skipped, and the first match
        // wins. The caller must release the pin it receives.
        if (pPin && pPin->Name() && wcscmp(pPin->Name(), Id) == 0) {
            pPin->AddRef();
            *ppPin = pPin;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo)
{
    if (!pInfo) return E_POINTER;
    CAutoLock lock(m_pLock);
    pInfo->achName[0] = L'\0';
    if (m_pName) {
        wcsncpy(pInfo->achName, m_pName.get(), MAX_FILTER_NAME - 1);
        // wcsncpy writes no terminator when the name fills the space, so the last element is set
        // by hand and longer names are cut.
        pInfo->achName[MAX_FILTER_NAME - 1] = L'\0';
    }
    pInfo->pGraph = m_pGraph;
    // The caller receives its own reference to the graph and must release it, although the filter
    // holds none.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    CAutoLock lock(m_pLock);
    // The name is copied before any member changes, so a lack of memory leaves the old membership
    // whole. A null graph means leaving: graph and sink both become null.
    std::unique_ptr<WCHAR[]> pNewName = CopyName(pName);
    if (pName && !pNewName) return E_OUTOFMEMORY;
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (m_pGraph) {
        // The graph outlives our membership, so its sink is kept unheld too.
        IMediaEventSink* pSink = nullptr;
        if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pSink))) &&
            pSink) {
            m_pSink = pSink;
            pSink->Release();
        }
    }
    m_pName = std::move(pNewName);
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo)
{
    if (pVendorInfo) *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    // The pointer is read once, so the test and the call use the same sink.
    IMediaEventSink* pSink = m_pSink;
    if (!pSink) return E_NOTIMPL;
    if (EventCode == EC_COMPLETE) {
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt)
{
    if (!m_pGraph) return E_NOINTERFACE;
    IFilterGraph2* pGraph2 = nullptr;
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&pGraph2))) &&
        pGraph2) {
        const HRESULT hr = pGraph2->ReconnectEx(pPin, pmt);
        pGraph2->Release();
        return hr;
    }
    // Older graph interface: Reconnect has no type parameter, so pmt is dropped on this path.
    return m_pGraph->Reconnect(pPin);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream)
{
    CAutoLock lock(m_pLock);
    if (!m_pClock) return VFW_E_NO_CLOCK;
    const HRESULT hr = m_pClock->GetTime(&rtStream);
    if (FAILED(hr)) return hr;
    // Times are in units of 100 ns: a clock at 5,000,000 with a start of 3,000,000 gives
    // 2,000,000, or 0.2 s. Before the start time the result is negative.
    rtStream -= m_tStart;
    return S_OK;
}

// --- IAMovieSetup --------------------------------------------------------------

namespace {

HRESULT CreateFilterMapper(IFilterMapper2** ppMapper)
{
    // COM must already be initialised on the calling thread, or this fails and the error passes
    // out through Register or Unregister.
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            reinterpret_cast<void**>(ppMapper));
}

}  // namespace

REGFILTER2 MapperRecord(const AMOVIESETUP_FILTER& setup)
{
    REGFILTER2 rf2 = {};
    // Version 1 selects the cPins and rgPins members of the union. The pin array is pointed to,
    // not copied, so the setup data must outlive the record.
    rf2.dwVersion = 1;
    rf2.dwMerit = setup.dwMerit;
    rf2.cPins = setup.nPins;
    rf2.rgPins = setup.lpPin;
    return rf2;
}

STDMETHODIMP CBaseFilter::Register()
{
    const LPAMOVIESETUP_FILTER pSetup = GetSetupData();
    if (!pSetup) return S_FALSE;
    CComRef<IFilterMapper2> pMapper;
    HRESULT hr = CreateFilterMapper(pMapper.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    const REGFILTER2 rf2 = MapperRecord(*pSetup);
    return pMapper->RegisterFilter(*pSetup->clsID, pSetup->strName, nullptr, &CLSID_LegacyAmFilterCategory,
                                   nullptr, &rf2);
}

STDMETHODIMP CBaseFilter::Unregister()
{
    const LPAMOVIESETUP_FILTER pSetup = GetSetupData();
    if (!pSetup) return S_FALSE;
    CComRef<IFilterMapper2> pMapper;
    HRESULT hr = CreateFilterMapper(pMapper.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    // Category, null instance name and class id match those given in Register, which is how the
    // mapper finds the same entry.
    return pMapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *pSetup->clsID);
}
