// Small filters of the tests' own, built on the base layer: a push source
// with exact media types (driven by the test thread) and a pass-through
// filter with one input pin and one dynamic output pin. Both count what
// happens to them so that tests can check the base layer's contracts.
#pragma once

#include "streams.h"

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "SourceSeeking.h"

// Wine's sample grabber and null renderer: in libstrmiids, in no header.
extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

// CLSIDs the two test filters report through GetClassID.
extern const CLSID CLSID_TestSource;
extern const CLSID CLSID_TestTransform;

// A FORMAT_VideoInfo type of the given DIB geometry: RGB24, or RGB8 with a
// grey palette of 256 entries. bFixed sets a fixed sample size of one frame.
CMediaType MakeVideoType(const GUID& subtype, LONG width, LONG height, bool bFixed = true);
// The image size of a type made by MakeVideoType.
LONG ImageSize(const CMediaType& mt);

// Records the one IGraphConfig call the pin makes.
class CFakeGraphConfig : public IGraphConfig {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IGraphConfig) {
            *ppv = static_cast<IGraphConfig*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Reconnect(IPin* pOutputPin, IPin* pInputPin, const AM_MEDIA_TYPE* pmtFirstConnection,
                           IBaseFilter* pUsingFilter, HANDLE hAbortEvent, DWORD dwFlags) override
    {
        ++m_cReconnects;
        m_pOutputPin = pOutputPin;
        m_pInputPin = pInputPin;
        m_pmt = pmtFirstConnection;
        m_pUsingFilter = pUsingFilter;
        m_hAbortEvent = hAbortEvent;
        m_dwFlags = dwFlags;
        return m_hrReconnect;
    }
    STDMETHODIMP Reconfigure(IGraphConfigCallback*, PVOID, DWORD, HANDLE) override { return E_NOTIMPL; }
    STDMETHODIMP AddFilterToCache(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumCacheFilter(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilterFromCache(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStartTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP PushThroughData(IPin*, IPinConnection*, HANDLE) override { return E_NOTIMPL; }
    STDMETHODIMP SetFilterFlags(IBaseFilter*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetFilterFlags(IBaseFilter*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilterEx(IBaseFilter*, DWORD) override { return E_NOTIMPL; }

    int m_cReconnects = 0;
    IPin* m_pOutputPin = nullptr;
    IPin* m_pInputPin = reinterpret_cast<IPin*>(1);
    const AM_MEDIA_TYPE* m_pmt = nullptr;
    IBaseFilter* m_pUsingFilter = reinterpret_cast<IBaseFilter*>(1);
    HANDLE m_hAbortEvent = nullptr;
    DWORD m_dwFlags = 0;
    HRESULT m_hrReconnect = S_OK;
};

// ---------------------------------------------------------------------------
// Push source
// ---------------------------------------------------------------------------

class CTestSource;

class CTestSourcePin : public CBaseOutputPin, public pxv::test::CSourceSeeking {
public:
    CTestSourcePin(CTestSource* pFilter, CCritSec* pLock, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

    // Quality messages from downstream are recorded.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    // IMediaSeeking of a source ten seconds long, in reference time. No
    // conversion of time formats, so that a pass-through's answer for it is
    // visibly the peer's.
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    // The seeking rate, not the segment's rate of the base pin.
    using pxv::test::CSourceSeeking::m_dRate;

    void TryMyTypesFirst(bool bMine) { m_bTryMyTypesFirst = bMine; }

    // Delivers nFrames frames numbered from first: bytes (frame * 7 + i) &
    // 0xFF, times frame x 40 ms. Returns the first result other than S_OK.
    HRESULT Push(int nFrames, int first = 0);

    static constexpr LONGLONG kDuration = 100000000;  // 10 s
    static constexpr LONGLONG kFrameTime = 400000;    // 40 ms

    std::vector<CMediaType> m_types;      // offered, in order
    ALLOCATOR_PROPERTIES m_request = {};  // what DecideBufferSize was asked
    ALLOCATOR_PROPERTIES m_actual = {};   // what the allocator granted
    int m_cDecideBufferSize = 0;
    HRESULT m_hrDecideBufferSize = S_OK;  // a failure refuses every allocator
    int m_cQualityNotes = 0;
    IBaseFilter* m_pQualitySender = nullptr;
};

class CTestSource : public CBaseFilter {
public:
    // Starts with one reference, for the caller to release.
    static CTestSource* Create(std::vector<CMediaType> types);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin.get() : nullptr; }
    CTestSourcePin* Pin() { return m_pPin.get(); }

private:
    explicit CTestSource(std::vector<CMediaType> types);
    ~CTestSource() override;

    CCritSec m_csFilter;
    std::unique_ptr<CTestSourcePin> m_pPin;
};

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
