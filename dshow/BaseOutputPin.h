// CBaseOutputPin: an output pin that delivers samples to a peer's
// IMemInputPin from an allocator agreed at connection time.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "BasePin.h"

// A new instance of the system's memory allocator.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Agrees on the allocator with the peer (DecideAllocator).
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // The peer must be an input pin that answers IMemInputPin; it is kept
    // for delivery.
    HRESULT CheckConnect(IPin* pPin) override;
    // Decommits and releases the allocator and the peer's IMemInputPin.
    HRESULT BreakConnect() override;

    // The allocator negotiation: the peer's requirements (alignment at least
    // 1), then the peer's allocator sized by DecideBufferSize and announced
    // with NotifyAllocator; failing that, our own memory allocator the same
    // way. *ppAlloc holds the allocator agreed, or null.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    // Sets the allocator's properties from the request (pure: the format
    // decides the buffer size).
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    // Our own allocator when the peer's will not do.
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

    // A buffer from the agreed allocator.
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    // Hands a sample to the peer's Receive.
    virtual HRESULT Deliver(IMediaSample* pSample);

    // In-band calls passed to the peer (VFW_E_NOT_CONNECTED without one).
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Commit / decommit the allocator with the filter's state.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IPin: not valid on an output pin.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    IMemAllocator* Allocator() const { return m_pAllocator; }
    IMemInputPin* InputPin() const { return m_pInputPin; }

protected:
    IMemAllocator* m_pAllocator = nullptr;  // held
    IMemInputPin* m_pInputPin = nullptr;    // the peer's, held
};
