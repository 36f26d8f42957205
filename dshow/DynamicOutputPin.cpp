#include "DynamicOutputPin.h"

#include <vfwmsgs.h>

CDynamicOutputPin::CDynamicOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                                     LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName)
{
    m_hUnblockOutputPinEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    m_hBlockedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if ((!m_hUnblockOutputPinEvent || !m_hBlockedEvent) && phr) {
        *phr = HRESULT_FROM_WIN32(GetLastError());
        if (SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
    }
}

CDynamicOutputPin::~CDynamicOutputPin()
{
    if (m_hUnblockOutputPinEvent) CloseHandle(m_hUnblockOutputPinEvent);
    if (m_hBlockedEvent) CloseHandle(m_hBlockedEvent);
}

STDMETHODIMP CDynamicOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IPinFlowControl) return GetInterface(static_cast<IPinFlowControl*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// --- flow control ---------------------------------------------------------------------

STDMETHODIMP CDynamicOutputPin::Block(DWORD dwBlockFlags, HANDLE hEvent)
{
    if (dwBlockFlags & ~static_cast<DWORD>(AM_PIN_FLOW_CONTROL_BLOCK)) return E_INVALIDARG;
    if (!m_hUnblockOutputPinEvent || !m_hBlockedEvent) return E_OUTOFMEMORY;
    const DWORD dwThread = GetCurrentThreadId();

    if (dwBlockFlags == 0) {
        if (hEvent) return E_INVALIDARG;
        CAutoLock lock(&m_BlockStateLock);
        // Withdrawing a pending block wakes a synchronous blocker; an
        // asynchronous one is not told the pin blocked, since it did not.
        if (m_BlockState == PENDING && m_hNotifyCallerPinBlockedEvent == m_hBlockedEvent) {
            SetEvent(m_hBlockedEvent);
        }
        m_hNotifyCallerPinBlockedEvent = nullptr;
        m_BlockState = NOT_BLOCKED;
        m_dwBlockCallerThreadID = 0;
        SetEvent(m_hUnblockOutputPinEvent);
        return S_OK;
    }

    {
        CAutoLock lock(&m_BlockStateLock);
        if (m_BlockState != NOT_BLOCKED) {
            return m_dwBlockCallerThreadID == dwThread ? VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD
                                                       : VFW_E_PIN_ALREADY_BLOCKED;
        }
        ResetEvent(m_hUnblockOutputPinEvent);
        m_dwBlockCallerThreadID = dwThread;
        // The caller's own uses do not hold the block up: it would wait for
        // itself.
        if (UsesBesides(dwThread) == 0) {
            m_BlockState = BLOCKED;
            if (hEvent) SetEvent(hEvent);
            return S_OK;
        }
        m_BlockState = PENDING;
        if (hEvent) {
            m_hNotifyCallerPinBlockedEvent = hEvent;
            return S_OK;
        }
        ResetEvent(m_hBlockedEvent);
        m_hNotifyCallerPinBlockedEvent = m_hBlockedEvent;
    }

    // Synchronous: wait until the last other user has stopped (or the block
    // is withdrawn by another thread, which this call then reports).
    if (WaitForSingleObject(m_hBlockedEvent, INFINITE) != WAIT_OBJECT_0) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    CAutoLock lock(&m_BlockStateLock);
    return m_BlockState == BLOCKED ? S_OK : VFW_E_STATE_CHANGED;
}

HRESULT CDynamicOutputPin::WaitUntilUnblocked()
{
    HANDLE hStopEvent;
    {
        CAutoLock lock(&m_BlockStateLock);
        hStopEvent = m_hStopEvent;
    }
    const HANDLE handles[2] = {m_hUnblockOutputPinEvent, hStopEvent};
    const DWORD cHandles = hStopEvent ? 2 : 1;
    switch (WaitForMultipleObjects(cHandles, handles, FALSE, INFINITE)) {
        case WAIT_OBJECT_0:
            return S_OK;
        case WAIT_OBJECT_0 + 1:
            return VFW_E_STATE_CHANGED;
        case WAIT_FAILED: {
            const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
            return FAILED(hr) ? hr : E_FAIL;
        }
        default:
            return E_UNEXPECTED;
    }
}

DWORD CDynamicOutputPin::UsesOf(DWORD dwThread) const
{
    for (const PinUser& user : m_users) {
        if (user.dwThread == dwThread) return user.cUses;
    }
    return 0;
}

void CDynamicOutputPin::CompleteBlockIfIdle()
{
    if (m_BlockState != PENDING || UsesBesides(m_dwBlockCallerThreadID) != 0) return;
    m_BlockState = BLOCKED;
    if (m_hNotifyCallerPinBlockedEvent) SetEvent(m_hNotifyCallerPinBlockedEvent);
    m_hNotifyCallerPinBlockedEvent = nullptr;
}

HRESULT CDynamicOutputPin::StartUsingOutputPin()
{
    const DWORD dwThread = GetCurrentThreadId();
    for (;;) {
        {
            CAutoLock lock(&m_BlockStateLock);
            // The thread that blocked the pin may still use it (to change
            // the graph around it), and a thread inside the bracket may
            // enter it again: a pending block waits for that thread anyway.
            auto it = m_users.begin();
            while (it != m_users.end() && it->dwThread != dwThread) ++it;
            if (m_BlockState == NOT_BLOCKED || m_dwBlockCallerThreadID == dwThread || it != m_users.end()) {
                if (it == m_users.end()) {
                    try {
                        m_users.push_back({dwThread, 0});
                    } catch (...) {
                        return E_OUTOFMEMORY;
                    }
                    it = m_users.end() - 1;
                }
                ++it->cUses;
                ++m_dwNumOutstandingOutputPinUsers;
                return S_OK;
            }
        }
        ++m_cWaitingUsers;
        const HRESULT hr = WaitUntilUnblocked();
        --m_cWaitingUsers;
        if (FAILED(hr)) return hr;
    }
}

void CDynamicOutputPin::StopUsingOutputPin()
{
    const DWORD dwThread = GetCurrentThreadId();
    CAutoLock lock(&m_BlockStateLock);
    for (auto it = m_users.begin(); it != m_users.end(); ++it) {
        if (it->dwThread != dwThread) continue;
        if (--it->cUses == 0) m_users.erase(it);
        --m_dwNumOutstandingOutputPinUsers;
        CompleteBlockIfIdle();
        return;
    }
}

bool CDynamicOutputPin::StreamingThreadUsingOutputPin()
{
    CAutoLock lock(&m_BlockStateLock);
    return m_dwNumOutstandingOutputPinUsers > 0;
}

bool CDynamicOutputPin::UsedByThisThread()
{
    CAutoLock lock(&m_BlockStateLock);
    return UsesOf(GetCurrentThreadId()) > 0;
}

void CDynamicOutputPin::SetConfigInfo(IGraphConfig* pGraphConfig, HANDLE hStopEvent)
{
    CAutoLock lock(&m_BlockStateLock);
    m_pGraphConfig = pGraphConfig;
    m_hStopEvent = hStopEvent;
}

// --- connection and state --------------------------------------------------------------

bool CDynamicOutputPin::ConnectionChangeAllowed()
{
    if (CBaseOutputPin::ConnectionChangeAllowed()) return true;
    CAutoLock blockLock(&m_BlockStateLock);
    return m_BlockState == BLOCKED;
}

STDMETHODIMP CDynamicOutputPin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped()) {
        CAutoLock blockLock(&m_BlockStateLock);
        if (m_BlockState != BLOCKED) return VFW_E_NOT_STOPPED;
    }
    return DisconnectInternal();
}

HRESULT CDynamicOutputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (SUCCEEDED(hr) && !IsStopped() && m_pAllocator) hr = m_pAllocator->Commit();
    return hr;
}

HRESULT CDynamicOutputPin::Active()
{
    {
        CAutoLock lock(&m_BlockStateLock);
        if (!m_hStopEvent || !m_pGraphConfig) return E_FAIL;
    }
    SignalStop(false);
    return CBaseOutputPin::Active();
}

void CDynamicOutputPin::SignalStop(bool bSet)
{
    CAutoLock lock(&m_BlockStateLock);
    if (!m_hStopEvent) return;
    if (bSet) {
        SetEvent(m_hStopEvent);
    } else {
        ResetEvent(m_hStopEvent);
    }
}

HRESULT CDynamicOutputPin::Inactive()
{
    SignalStop(true);
    return CBaseOutputPin::Inactive();
}

HRESULT CDynamicOutputPin::DeliverBeginFlush()
{
    SignalStop(true);
    return CBaseOutputPin::DeliverBeginFlush();
}

HRESULT CDynamicOutputPin::DeliverEndFlush()
{
    SignalStop(false);
    return CBaseOutputPin::DeliverEndFlush();
}

// --- format changes --------------------------------------------------------------------

HRESULT CDynamicOutputPin::ChangeMediaType(const CMediaType* pmt)
{
    if (!pmt) return E_POINTER;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    CComRef<IPinConnection> pConnection;
    if (SUCCEEDED(m_Connected->QueryInterface(IID_IPinConnection, pConnection.ReleaseAndGetVoid())) &&
        pConnection && pConnection->DynamicQueryAccept(pmt) == S_OK) {
        const HRESULT hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) m_bPendingTypeChange = true;
        return hr;
    }
    return DynamicReconnect(pmt);
}

HRESULT CDynamicOutputPin::DynamicReconnect(const CMediaType* pmt)
{
    IGraphConfig* pGraphConfig;
    HANDLE hStopEvent;
    {
        CAutoLock lock(&m_BlockStateLock);
        pGraphConfig = m_pGraphConfig;
        hStopEvent = m_hStopEvent;
    }
    if (!pGraphConfig || !hStopEvent) return E_FAIL;
    return pGraphConfig->Reconnect(
        this, nullptr, pmt, nullptr, hStopEvent,
        AM_GRAPH_CONFIG_RECONNECT_CACHE_REMOVED_FILTERS | AM_GRAPH_CONFIG_RECONNECT_USE_ONLY_CACHED_FILTERS);
}

HRESULT CDynamicOutputPin::Deliver(IMediaSample* pSample)
{
    if (!pSample) return E_POINTER;
    if (m_bPendingTypeChange) {
        const HRESULT hr = pSample->SetMediaType(&m_mt);
        if (FAILED(hr)) return hr;
        m_bPendingTypeChange = false;
    }
    return CBaseOutputPin::Deliver(pSample);
}
