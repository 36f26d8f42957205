// The two pins of the transform filter. Both are thin adapters: every
// decision about types, connections, buffer sizes and streaming belongs to
// the owning CXFormFilter, whose filter lock is their pin lock. A pin has no
// reference count of its own; AddRef and Release go to the filter.
#pragma once

#include "streams.h"

#include <atomic>

#include "PinConnectionState.h"

class CXFormFilter;
class CXFormOutputPin;

// An output-pin use bracket: StopUsingOutputPin runs if and only if
// StartUsingOutputPin succeeded. Most users go on with their work when the
// start fails; they only skip the stop, and leave the pin's allocator and
// peer alone (a blocker may be releasing them).
class COutputPinUse {
public:
    explicit COutputPinUse(CXFormOutputPin* pPin);
    ~COutputPinUse() { End(); }
    COutputPinUse(const COutputPinUse&) = delete;
    COutputPinUse& operator=(const COutputPinUse&) = delete;

    HRESULT Result() const { return m_hr; }
    void End();

private:
    CXFormOutputPin* m_pPin;
    const HRESULT m_hr;
};

// The input pin: IPin, IMemInputPin and IQualityControl.
class CXFormInputPin : public CBaseInputPin {
public:
    CXFormInputPin(LPCTSTR pObjectName, CXFormFilter* pFilter, HRESULT* phr, LPCWSTR pName);
    ~CXFormInputPin() override;

    // The filter's CheckInputType, then, while the output is connected, its
    // CheckTransform against the output's type. The output's type and peer
    // are read where no reconnection can free them: on the streaming thread
    // inside the output pin's use, elsewhere under the filter lock.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    // The allocator goes first; only when it has gone does the filter hear
    // of the break (and drop its record of the input and the output), so a
    // failed break leaves the connection as it was.
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // A stream starts without the run-time error or the flush of the last
    // one: a sample abandoned while the filter stopped leaves the error
    // behind, and a stop with the output unconnected (taken away while the
    // stream ran) does not deactivate this pin.
    HRESULT Active() override;
    // In this order: output pin unconnected VFW_E_NOT_CONNECTED, flushing
    // S_FALSE, filter stopped VFW_E_WRONG_STATE, run-time error
    // VFW_E_RUNTIME_ERROR; else S_OK.
    HRESULT CheckStreaming() override;

    // IPin
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IMemInputPin: the base's checks, a type the sample brings, then the
    // filter's Receive, all under the receive lock and inside one use of the
    // output pin (waited for while the pin is blocked).
    STDMETHODIMP Receive(IMediaSample* pSample) override;

    // Set by the filter when it aborts playback: samples are refused with
    // VFW_E_RUNTIME_ERROR until the end of a flush or deactivation.
    void SetRunTimeError() { m_bRunTimeError = true; }
    bool HasRunTimeError() const { return m_bRunTimeError; }

    // The connection as the automation getters read it.
    const CPinConnectionState& ConnectionState() const { return m_connection; }
    // Takes a type that a sample brought as the connection's type (mt is
    // left with the old one); the filter records it through SetMediaType.
    void AdoptStreamType(CMediaType& mt);

    // True on the thread that is inside this pin's Receive.
    bool IsReceivingThread() const;

private:
    // Publishes the connection, or its end, to the getters.
    void PublishConnection(bool bConnected);

    CXFormFilter* const m_pTransformFilter;  // not held: the filter owns the pin
    std::atomic<DWORD> m_dwReceivingThread{0};
    CPinConnectionState m_connection;
};

// The output pin: IPin, IQualityControl and IPinFlowControl from the dynamic
// output pin (its use bracket, blocks and reconnection as they are), and
// IMediaSeeking of its own, forwarded to the system's seeking pass-through,
// which passes each call upstream through the input pin.
class CXFormOutputPin : public CDynamicOutputPin, public CMediaSeekingForwarder {
public:
    CXFormOutputPin(LPCTSTR pObjectName, CXFormFilter* pFilter, HRESULT* phr, LPCWSTR pName);
    ~CXFormOutputPin() override;

    DECLARE_IUNKNOWN
    // IMediaSeeking (ours) and IMediaPosition (the pass-through's), both
    // creating the pass-through on first request; IAMVideoCompression from
    // the filter; the rest from the dynamic output pin.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // E_INVALIDARG while the input is unconnected, else the filter's
    // CheckTransform of the input's type and this one.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    // E_UNEXPECTED while the input is unconnected.
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // The filter's proposals once the input is connected; none before.
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

    // Inside the use bracket: S_OK and no change when the bracket cannot be
    // opened (a block that the stop event ended), else the dynamic pin's
    // change (in place or by reconnecting).
    HRESULT ChangeMediaType(const CMediaType* pmt) override;

    // IQualityControl: the filter's AlterQuality, and upstream through the
    // input pin when it leaves the message alone.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    // The pass-through's inner IUnknown, or null before the first request.
    IUnknown* PositionPassThru() const { return m_pPosition.load(); }

    // The connection as the automation getters read it.
    const CPinConnectionState& ConnectionState() const { return m_connection; }
    // Takes the type that follows an in-stream change of the input as the
    // connection's type (mt is left with the old one); the next delivered
    // sample carries it downstream.
    void AdoptStreamType(CMediaType& mt);

protected:
    // The pass-through's IMediaSeeking; E_NOTIMPL without one.
    HRESULT GetSeekingTarget(IMediaSeeking** ppTarget) override;

    CXFormFilter* const m_pTransformFilter;  // not held

private:
    HRESULT CreatePositionPassThru();
    void PublishConnection(bool bConnected);

    CCritSec m_csPosition;                        // makes the pass-through once
    std::atomic<IUnknown*> m_pPosition{nullptr};  // inner IUnknown, held
    CPinConnectionState m_connection;
};
