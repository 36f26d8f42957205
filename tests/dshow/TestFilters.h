// A small filter of the tests' own, built on the base layer: a pass-through
// with one input pin and one dynamic output pin, which counts what happens
// to it so that tests can check the base layer's contracts; and the shared
// push source (driven by the test thread) set up for these tests.
#pragma once

#include "streams.h"

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "GraphTestSupport.h"

using pxv::test::CPushSource;
using pxv::test::CPushSourcePin;

// The CLSID the pass-through reports through GetClassID.
extern const CLSID CLSID_TestTransform;

// A FORMAT_VideoInfo type of the given DIB geometry: RGB24, or RGB8 with a
// grey palette of 256 entries. bFixed sets a fixed sample size of one frame.
CMediaType MakeVideoType(const GUID& subtype, LONG width, LONG height, bool bFixed = true);
// The image size of a type made by MakeVideoType.
LONG ImageSize(const CMediaType& mt);

// The tests' push source as the base layer's tests want it: it takes the
// quality messages that reach it, and converts no time formats, so that a
// pass-through's answer is visibly the peer's. Starts with one reference,
// for the caller to release.
CPushSource* CreateTestSource(std::vector<CMediaType> types);

// ---------------------------------------------------------------------------
// Pass-through filter
// ---------------------------------------------------------------------------

class CTestTransform;

class CTestInputPin : public CBaseInputPin, public IPinConnection {
public:
    CTestInputPin(CTestTransform* pFilter, HRESULT* phr);

    DECLARE_IUNKNOWN
    // IPinConnection when m_bDynamic is set.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Video in FORMAT_VideoInfo with a whole header, RGB24 or RGB8.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // The types of m_offered.
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT BreakConnect() override;

    // IMemInputPin, with the answers a test sets.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;

    // IPinConnection: a type this pin accepts can change in the stream.
    STDMETHODIMP DynamicQueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP NotifyEndOfStream(HANDLE hNotifyEvent) override;
    STDMETHODIMP IsEndPin() override;
    STDMETHODIMP DynamicDisconnect() override;

    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    std::atomic<int> m_cReceived{0};
    std::atomic<int> m_cEndOfStream{0};
    std::vector<CMediaType> m_offered;
    HRESULT m_hrGetAllocator = S_OK;  // a failure refuses to hand one out
    bool m_bHasRequirements = false;
    ALLOCATOR_PROPERTIES m_requirements = {};
    bool m_bDynamic = false;
    CMediaType m_receivedType;  // the last type that came with a sample

private:
    CTestTransform* const m_pTransform;
};

class CTestOutputPin : public CDynamicOutputPin, public CMediaSeekingForwarder {
public:
    CTestOutputPin(CTestTransform* pFilter, HRESULT* phr);
    ~CTestOutputPin() override;

    DECLARE_IUNKNOWN
    // IMediaSeeking through the system's pass-through, made on first request.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Exactly the input's type, once the input is connected.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

    // Quality goes upstream.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    IUnknown* PassThru() const { return m_pPosition; }
    // True while a block is pending or in force.
    bool BlockRequested()
    {
        CAutoLock lock(&m_BlockStateLock);
        return m_BlockState != NOT_BLOCKED;
    }
    int m_cPassThruCreated = 0;

protected:
    HRESULT GetSeekingTarget(IMediaSeeking** ppTarget) override;

private:
    CTestTransform* const m_pTransform;
    IUnknown* m_pPosition = nullptr;
};

class CTestTransform : public CBaseFilter {
public:
    // Starts with one reference, for the caller to release.
    static CTestTransform* Create();

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    CTestInputPin* Input() { return m_pInput.get(); }
    CTestOutputPin* Output() { return m_pOutput.get(); }
    HANDLE StopEvent() const { return m_hStopEvent; }
    CCritSec* FilterLock() { return &m_csFilter; }

    // Hands the graph's configuration and our stop event to the output pin.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP Stop() override;
    LPAMOVIESETUP_FILTER GetSetupData() override { return m_pSetup; }

    LPAMOVIESETUP_FILTER m_pSetup = nullptr;  // none unless a test gives some

    // Copies one sample to an output buffer and delivers it, inside the
    // output pin's use bracket.
    HRESULT Transform(IMediaSample* pIn);

    CCritSec m_csReceive;

private:
    CTestTransform();
    ~CTestTransform() override;

    CCritSec m_csFilter;
    HANDLE m_hStopEvent;
    std::unique_ptr<CTestInputPin> m_pInput;
    std::unique_ptr<CTestOutputPin> m_pOutput;
};
