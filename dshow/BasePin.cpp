/*
 * Carries out the connection handshake between two pins and keeps its outcome, the peer in
 * m_Connected and the agreed type in m_mt. Connect picks candidate types through AgreeMediaType
 * and TryMediaTypes and runs AttemptConnection on each until one succeeds; the peer's
 * ReceiveConnection does the matching half. Both halves start with BeginConnection and undo a
 * later failure with AbandonConnection. Connection changes run under m_pLock, and m_csMediaType
 * additionally guards m_mt; where both are needed, m_pLock is taken first.
 */
#include "BasePin.h"

#include <cwchar>
#include <new>
#include <utility>
#include <vfwmsgs.h>

#include "Enumerators.h"

namespace {

// The pins see a caller's type in place; a record that claims a format block
// it does not have is refused before any check reads it.
bool IsWellFormed(const AM_MEDIA_TYPE* pmt)
{
    // A cbFormat of 88 with a null pbFormat is refused; a cbFormat of 0 passes whatever the
    // pointer holds.
    return pmt->cbFormat == 0 || pmt->pbFormat != nullptr;
}

// CheckMediaType's refusals as a connection reports them: plain failures and
// stray success codes become VFW_E_TYPE_NOT_ACCEPTED, specific errors stay.
HRESULT TypeRefusal(HRESULT hr)
{
    // Callers come here with anything but S_OK, so S_FALSE from CheckMediaType has to turn into a
    // failure or BeginConnection would go on with a refused type.
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
}

// Of two negotiation failures, keep the one that says more than "no type".
bool IsPlainRefusal(HRESULT hr)
{
    return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED ||
           hr == VFW_E_NO_ACCEPTABLE_TYPES;
}

}  // namespace

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter)
{
    // phr is written only when the allocation fails, so the caller must set it to a success code
    // beforehand.
    if (pName) {
        const size_t cch = wcslen(pName) + 1;
        m_pName.reset(new (std::nothrow) WCHAR[cch]);
        if (m_pName) {
            wmemcpy(m_pName.get(), pName, cch);
        } else if (phr) {
            *phr = E_OUTOFMEMORY;
        }
    }
}

CBasePin::~CBasePin()
{
    if (m_Connected) m_Connected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // The cast picks one of several bases that each derive from IUnknown, so the caller gets the
    // vtable of the interface it asked for.
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef()
{
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease()
{
    return m_pFilter->Release();
}

// --- connection ------------------------------------------------------------------

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    if (!pReceivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!ConnectionChangeAllowed()) return VFW_E_NOT_STOPPED;
    if (pmt && !IsWellFormed(pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    // AsMediaType views the caller's record in place, which is why its format block was checked
    // first.
    return AgreeMediaType(pReceivePin, pmt ? AsMediaType(pmt) : nullptr);
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt)
{
    if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; ++pass) {
        // The receiving pin's list first, unless this pin prefers its own.
        const bool bPeerList = (pass == 0) != m_bTryMyTypesFirst;
        CComRef<IEnumMediaTypes> pEnum;
        const HRESULT hrEnum = bPeerList ? pReceivePin->EnumMediaTypes(pEnum.ReleaseAndGetAddressOf())
                                         : EnumMediaTypes(pEnum.ReleaseAndGetAddressOf());
        if (FAILED(hrEnum) || !pEnum) continue;  // a list we cannot read offers nothing
        const HRESULT hr = TryMediaTypes(pReceivePin, pmt, pEnum.Get());
        if (SUCCEEDED(hr)) return S_OK;
        // A specific error from either list outlives a plain refusal; if both lists give one, the
        // later is reported.
        if (!IsPlainRefusal(hr)) hrFailure = hr;
    }
    return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmtPartial, IEnumMediaTypes* pEnum)
{
    HRESULT hr = pEnum->Reset();
    if (FAILED(hr)) return hr;
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* pFetched = nullptr;
        ULONG cFetched = 0;
        hr = pEnum->Next(1, &pFetched, &cFetched);
        // Takes ownership at once, so the fetched type is freed on every way out of this
        // iteration, including break and continue.
        MediaTypePtr pmt(pFetched);
        if (hr != S_OK || cFetched != 1 || !pmt) break;
        if (!IsWellFormed(pmt.get())) continue;
        const CMediaType* pCandidate = AsMediaType(pmt.get());
        if (pmtPartial && !pCandidate->MatchesPartial(pmtPartial)) continue;
        hr = AttemptConnection(pReceivePin, pCandidate);
        if (SUCCEEDED(hr)) return hr;
        // If three candidates fail with E_FAIL, VFW_E_NO_TRANSPORT and VFW_E_TYPE_NOT_ACCEPTED,
        // the result is VFW_E_NO_TRANSPORT.
        if (!IsPlainRefusal(hr)) hrFailure = hr;
    }
    return hrFailure;
}

HRESULT CBasePin::BeginConnection(IPin* pPeer, const CMediaType* pmt)
{
    HRESULT hr = CheckConnect(pPeer);
    if (SUCCEEDED(hr)) {
        hr = CheckMediaType(pmt);
        if (hr != S_OK) hr = TypeRefusal(hr);
    }
    if (FAILED(hr)) {
        // Needed even when CheckConnect itself failed or only the type was refused: a derived
        // CheckConnect may already hold something, as the output pin holds the peer's
        // IMemInputPin.
        BreakConnect();
        return hr;
    }
    m_Connected = pPeer;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (FAILED(hr)) AbandonConnection();
    return hr;
}

void CBasePin::AbandonConnection()
{
    // Requires a recorded peer: m_Connected is used without a null check.
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt)
{
    HRESULT hr = BeginConnection(pReceivePin, pmt);
    if (FAILED(hr)) return hr;
    // Our side is recorded before the peer is asked, so the peer can already query this pin's
    // connection and type during the call. CompleteConnect waits for the peer's acceptance,
    // because allocator negotiation needs both ends connected.
    hr = pReceivePin->ReceiveConnection(this, pmt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return hr;
        // By now the peer has recorded us, so it has to be told to let go. After a refused
        // ReceiveConnection only our own side needs undoing.
        pReceivePin->Disconnect();
    }
    AbandonConnection();
    return hr;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    if (!pConnector || !pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!ConnectionChangeAllowed()) return VFW_E_NOT_STOPPED;
    if (!IsWellFormed(pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = BeginConnection(pConnector, AsMediaType(pmt));
    if (FAILED(hr)) return hr;
    // Runs within the connector's AttemptConnection, so the receiving pin completes before the
    // connecting pin does.
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
    AbandonConnection();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    // Stricter than making a connection: m_bCanReconnectWhenActive does not permit disconnecting
    // while the filter is active.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

bool CBasePin::ConnectionChangeAllowed()
{
    return IsStopped() || m_bCanReconnectWhenActive;
}

HRESULT CBasePin::DisconnectInternal()
{
    // Disconnect already holds this lock when it calls, so the lock must allow re-entry by the
    // same thread. Only this end is cleared; the peer has to be disconnected separately.
    CAutoLock lock(m_pLock);
    if (!m_Connected) return S_FALSE;
    // A connection whose resources cannot be let go stays as it is.
    const HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

// --- information -----------------------------------------------------------------

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin)
{
    if (!pPin) return E_POINTER;
    // No lock: streaming threads and seeking pass-throughs ask this while the
    // filter lock may be held for a state change. The peer changes only
    // while stopped.
    *pPin = m_Connected;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        *pmt = AM_MEDIA_TYPE();
        return VFW_E_NOT_CONNECTED;
    }
    // Streaming code may swap m_mt through ReplaceMediaType without the pin lock, so the copy
    // needs the type lock too.
    CAutoLock typeLock(&m_csMediaType);
    return CopyMediaType(pmt, &m_mt);
}

HRESULT CBasePin::CopyCurrentMediaType(CMediaType* pmt)
{
    if (!pmt) return E_POINTER;
    CAutoLock lock(&m_csMediaType);
    return pmt->Set(m_mt);
}

void CBasePin::ReplaceMediaType(CMediaType& mt)
{
    CAutoLock lock(&m_csMediaType);
    // Swapping the base structures moves the format pointers along with the other fields, so each
    // format block changes owner without being copied.
    std::swap(static_cast<AM_MEDIA_TYPE&>(m_mt), static_cast<AM_MEDIA_TYPE&>(mt));
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo)
{
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = m_pFilter;
    // The caller receives this reference and must release pFilter.
    m_pFilter->AddRef();
    pInfo->achName[0] = L'\0';
    if (m_pName) {
        // wcsncpy leaves a name that fills the buffer unterminated, hence the explicit zero.
        // Longer names are cut here, while QueryId returns the full name.
        wcsncpy(pInfo->achName, m_pName.get(), MAX_PIN_NAME - 1);
        pInfo->achName[MAX_PIN_NAME - 1] = L'\0';
    }
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    if (!pPinDir) return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id)
{
    if (!Id) return E_POINTER;
    return AMGetWideString(m_pName ? m_pName.get() : L"", Id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    if (!pmt) return E_POINTER;
    if (!IsWellFormed(pmt)) return S_FALSE;
    const HRESULT hr = CheckMediaType(AsMediaType(pmt));
    // Success codes pass through unchanged, so a caller has to compare with S_OK; S_FALSE means
    // refused.
    return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    auto* pEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    if (!pEnum) return E_OUTOFMEMORY;
    return pEnum->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*)
{
    return E_NOTIMPL;
}

// --- streaming -------------------------------------------------------------------

STDMETHODIMP CBasePin::EndOfStream()
{
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME)
{
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality)
{
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc)
{
    CAutoLock lock(m_pLock);
    m_pQSink = piqc;
    return S_OK;
}

// --- negotiation defaults ----------------------------------------------------------

HRESULT CBasePin::SetMediaType(const CMediaType* pmt)
{
    CAutoLock lock(&m_csMediaType);
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin)
{
    PIN_DIRECTION dir;
    const HRESULT hr = pPin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    // An output pin accepts only an input peer and the reverse; equal directions are refused.
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect()
{
    return S_OK;
}

HRESULT CBasePin::ReleaseDecommitted(IMemAllocator*& pAllocator)
{
    if (!pAllocator) return S_OK;
    const HRESULT hr = pAllocator->Decommit();
    if (FAILED(hr)) return hr;
    pAllocator->Release();
    pAllocator = nullptr;
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*)
{
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int iPosition, CMediaType*)
{
    // VFW_S_NO_MORE_ITEMS is a success code, so callers must test for S_OK, not SUCCEEDED, before
    // using the type.
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}
