// CDynamicOutputPin: an output pin whose flow another thread can block
// (IPinFlowControl) so that the graph can be changed while it runs. Every
// use of the pin by a streaming thread runs between StartUsingOutputPin and
// StopUsingOutputPin; a block waits for the users counted there, and a new
// user waits while the pin is blocked, until the block ends or the filter's
// stop event fires.
//
// Uses are counted per thread. A thread that already uses the pin may use it
// again at once (nested brackets never wait for a block that waits for them),
// and a block never waits for the uses of the thread that asks for it: a
// streaming thread that reconnects its own output (ChangeMediaType, the
// graph's Reconnect blocking the pin on that thread) is not waiting for
// itself.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <vector>

#include "BaseOutputPin.h"

class CDynamicOutputPin : public CBaseOutputPin, public IPinFlowControl {
public:
    // phr receives the failure to create the pin's events.
    CDynamicOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                      LPCWSTR pName);
    ~CDynamicOutputPin() override;

    DECLARE_IUNKNOWN
    // IPinFlowControl, then the interfaces of CBasePin.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPinFlowControl. AM_PIN_FLOW_CONTROL_BLOCK blocks: at once when no
    // other thread uses the pin, else when the last of them stops. With hEvent the call
    // returns at once and the event is set when the block is in force;
    // without, the call waits for it (so it must not come from a thread that
    // is using the pin), and returns VFW_E_STATE_CHANGED when another thread
    // unblocks first. A second block gives VFW_E_PIN_ALREADY_BLOCKED(_ON_THIS_
    // THREAD). Flags 0 (and no event) unblock, from any thread.
    STDMETHODIMP Block(DWORD dwBlockFlags, HANDLE hEvent) override;

    // The graph's configuration and the filter's stop event, both needed to
    // run and to reconnect; null values clear them. Neither is held: the
    // graph owns the filter, and the filter owns the event.
    void SetConfigInfo(IGraphConfig* pGraphConfig, HANDLE hStopEvent);

    // Negotiates the allocator and, when the filter is running or paused,
    // commits it: a reconnection while active resumes at once.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // E_FAIL without a stop event or graph configuration; otherwise resets
    // the stop event and commits the allocator.
    HRESULT Active() override;
    // Sets the stop event (releasing waiting users) and decommits.
    HRESULT Inactive() override;

    // Flushing releases users waiting on a block, and ends that release.
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;

    // S_OK, counting one more use; waits while the pin is blocked (except on
    // the thread that blocked it and on a thread already using it).
    // VFW_E_STATE_CHANGED when the stop event fires first; E_OUTOFMEMORY
    // when the use cannot be recorded.
    virtual HRESULT StartUsingOutputPin();
    // Counts one use less; the last use of the other threads completes a
    // pending block.
    virtual void StopUsingOutputPin();
    // True while some thread is between Start- and StopUsingOutputPin.
    bool StreamingThreadUsingOutputPin();
    // True while the calling thread is.
    bool UsedByThisThread();
    // The threads waiting in StartUsingOutputPin for a block to end.
    LONG ThreadsWaitingToUse() const { return m_cWaitingUsers; }

    // A format change while streaming: in place when the peer accepts the
    // type dynamically (IPinConnection), else by reconnecting. The type goes
    // with the next delivered sample.
    virtual HRESULT ChangeMediaType(const CMediaType* pmt);
    // Reconnects through the graph's IGraphConfig with the stop event as the
    // abort event. E_FAIL without configuration or stop event.
    virtual HRESULT DynamicReconnect(const CMediaType* pmt);

    // Attaches a pending type change to the sample.
    HRESULT Deliver(IMediaSample* pSample) override;

    // IPin: while the filter runs, only a blocked pin (no user inside) may
    // be disconnected, and connected again.
    STDMETHODIMP Disconnect() override;

protected:
    enum BLOCK_STATE { NOT_BLOCKED, PENDING, BLOCKED };

    // Stopped, allowed to reconnect while active, or blocked.
    bool ConnectionChangeAllowed() override;

    // Waits on the unblock and stop events; S_OK when unblocked.
    HRESULT WaitUntilUnblocked();
    // Sets or resets the stop event, if there is one.
    void SignalStop(bool bSet);

    CCritSec m_BlockStateLock;                        // guards the block state and user count
    HANDLE m_hUnblockOutputPinEvent = nullptr;        // set while not blocked
    HANDLE m_hNotifyCallerPinBlockedEvent = nullptr;  // the blocker's event, not owned
    HANDLE m_hBlockedEvent = nullptr;                 // ours, for a synchronous Block
    BLOCK_STATE m_BlockState = NOT_BLOCKED;
    DWORD m_dwBlockCallerThreadID = 0;
    DWORD m_dwNumOutstandingOutputPinUsers = 0;  // uses of all threads
    HANDLE m_hStopEvent = nullptr;               // the filter's, not owned
    IGraphConfig* m_pGraphConfig = nullptr;      // not held
    bool m_bPendingTypeChange = false;           // m_mt goes with the next sample

private:
    struct PinUser {
        DWORD dwThread;
        DWORD cUses;
    };
    // With m_BlockStateLock held: the uses of one thread, and of all others.
    DWORD UsesOf(DWORD dwThread) const;
    DWORD UsesBesides(DWORD dwThread) const { return m_dwNumOutstandingOutputPinUsers - UsesOf(dwThread); }
    // Completes a pending block once no thread but the blocker uses the pin.
    void CompleteBlockIfIdle();

    std::vector<PinUser> m_users;  // threads inside the bracket
    std::atomic<LONG> m_cWaitingUsers{0};
};
