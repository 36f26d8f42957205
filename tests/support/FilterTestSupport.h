// The tests' one family of small fake peers, which drive the filter's pins
// (or its media functions) one call at a time and record exactly what the
// filter asked of them: a graph (IFilterGraph, IGraphConfig,
// IMediaEventSink), an upstream output pin, a downstream input pin with an
// allocator of its own, and media samples whose every property the test
// sets. Plus a rig that holds a filter with these peers around it.
#pragma once

#include "streams.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaTestSupport.h"
#include "SourceSeeking.h"
#include "ZizUzoFilter.h"

namespace pxv::test {

// Interfaces of a fake, counted so that a test can check every reference
// handed to the filter came back. The fakes live on the stack or in a
// fixture, with one reference of their owner.
class RefCounted {
public:
    ULONG AddRefImpl() { return static_cast<ULONG>(++m_cRef); }
    ULONG ReleaseImpl() { return static_cast<ULONG>(--m_cRef); }
    LONG References() const { return m_cRef; }

private:
    std::atomic<LONG> m_cRef{1};
};

#define TEST_FAKE_IUNKNOWN                                         \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override; \
    STDMETHODIMP_(ULONG) AddRef() override                         \
    {                                                              \
        return AddRefImpl();                                       \
    }                                                              \
    STDMETHODIMP_(ULONG) Release() override                        \
    {                                                              \
        return ReleaseImpl();                                      \
    }

// A fake of one interface, counted as above.
template <class I>
class CFakeUnknown : public RefCounted, public I {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == __uuidof(I)) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }
    ULONG References() const { return static_cast<ULONG>(RefCounted::References()); }
};

// A CMediaType with the fields and format bytes of a description.
CMediaType ToMediaType(const VideoTypeDesc& desc);
// A source's type: the description's fields with fixed samples of one frame.
CMediaType SourceType(VideoTypeDesc desc);

struct GraphEvent {
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class CFakeGraph : public RefCounted, public IFilterGraph, public IGraphConfig, public IMediaEventSink {
public:
    TEST_FAKE_IUNKNOWN

    // IFilterGraph: nothing the filter needs.
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    // IGraphConfig: records every argument of the one call a dynamic pin
    // makes.
    STDMETHODIMP Reconnect(IPin* pOutputPin, IPin* pInputPin, const AM_MEDIA_TYPE* pmtFirstConnection,
                           IBaseFilter* pUsingFilter, HANDLE hAbortEvent, DWORD dwFlags) override;
    STDMETHODIMP Reconfigure(IGraphConfigCallback*, PVOID, DWORD, HANDLE) override { return E_NOTIMPL; }
    STDMETHODIMP AddFilterToCache(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumCacheFilter(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilterFromCache(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStartTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP PushThroughData(IPin*, IPinConnection*, HANDLE) override { return E_NOTIMPL; }
    STDMETHODIMP SetFilterFlags(IBaseFilter*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetFilterFlags(IBaseFilter*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilterEx(IBaseFilter*, DWORD) override { return E_NOTIMPL; }

    // IMediaEventSink
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    std::vector<GraphEvent> Events();
    int CountOf(long code);
    void ClearEvents();

    bool m_bOfferGraphConfig = true;
    // Answers the IGraphConfig query with S_OK and no interface, as a broken
    // graph might.
    bool m_bNullGraphConfig = false;
    // Runs inside Reconnect with its output pin and type, as a graph's
    // reconnection does on the caller's thread; its answer is Reconnect's.
    std::function<HRESULT(IPin*, const AM_MEDIA_TYPE*)> m_onReconnect;
    int m_cReconnects = 0;
    IPin* m_pReconnectPin = nullptr;  // the output pin
    // Not null before the first call, so that a test sees the pin pass null.
    IPin* m_pReconnectInputPin = reinterpret_cast<IPin*>(1);
    IBaseFilter* m_pReconnectUsingFilter = reinterpret_cast<IBaseFilter*>(1);
    const AM_MEDIA_TYPE* m_pReconnectType = nullptr;
    HANDLE m_hReconnectAbortEvent = nullptr;
    DWORD m_dwReconnectFlags = 0;

private:
    std::mutex m_lock;
    std::vector<GraphEvent> m_events;
};

// A media sample over a guarded buffer of its full size (filled with 0xCD),
// whose every property and answer the test sets; optionally offers
// IMediaSample2. Lives on the heap, counted: hold it in a CComRef.
class CTestSample : public IMediaSample2 {
public:
    CTestSample(std::size_t cbBuffer, bool bOfferSample2);
    virtual ~CTestSample();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(m_buffer.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override { return m_hrIsSyncPoint; }
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override { return m_hrIsPreroll; }
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_cbActual; }
    STDMETHODIMP SetActualDataLength(LONG cb) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override { return m_hrIsDiscontinuity; }
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
    STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

    // Convenience setters of the test.
    void SetTimes(REFERENCE_TIME tStart, REFERENCE_TIME tStop);
    void SetStartOnly(REFERENCE_TIME tStart);
    void SetType(const CMediaType& mt);

    LONG References() const { return m_cRef; }
    // How often the filter called one setter ("SetActualDataLength", ...).
    int SetterCalls(const char* pszSetter) const;
    // How often it set a property other than the data length: the transform
    // of one frame leaves them all to the transform base.
    int PropertyWrites() const;

    GuardedBuffer m_buffer;
    LONG m_cbActual = 0;
    HRESULT m_hrGetPointer = S_OK;
    // Time stamps: GetTime answers S_OK with both, VFW_S_NO_STOP_TIME with
    // the start only, VFW_E_SAMPLE_TIME_NOT_SET with neither.
    bool m_bHasStart = false;
    bool m_bHasStop = false;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    bool m_bHasMediaTime = false;
    LONGLONG m_llMediaStart = 0;
    LONGLONG m_llMediaStop = 0;
    HRESULT m_hrIsSyncPoint = S_FALSE;
    HRESULT m_hrIsPreroll = S_FALSE;
    HRESULT m_hrIsDiscontinuity = S_FALSE;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    DWORD m_dwTypeSpecificFlags = 0;
    MediaTypePtr m_pType;  // attached type: AM_SAMPLE_TYPECHANGED
    int m_cSetMediaType = 0;
    DWORD m_cbLastSetProperties = 0;
    std::vector<std::string> m_setters;  // names of the setters called, in order

private:
    std::atomic<LONG> m_cRef{1};
    bool m_bOfferSample2;
};

CComRef<CTestSample> NewSample(std::size_t cbBuffer, bool bOfferSample2 = true);

// One GetBuffer call as the allocator saw it.
struct BufferRequest {
    bool bHasStart;
    REFERENCE_TIME tStart;
    bool bHasStop;
    REFERENCE_TIME tStop;
    DWORD dwFlags;
};

// An allocator of CTestSamples that records what it was asked. SetProperties
// grants the request with the count and size changed as the test says, and
// answers m_hrSetProperties: a failure grants nothing, S_FALSE grants too.
class CRecordingAllocator : public RefCounted, public IMemAllocator {
public:
    TEST_FAKE_IUNKNOWN

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return S_OK; }

    ALLOCATOR_PROPERTIES m_props{};
    HRESULT m_hrSetProperties = S_OK;
    long m_cFewerBuffers = 0;  // granted below the count asked for (negative: more)
    long m_cbExtra = 0;        // granted beyond the size asked for (negative: less)
    int m_cSetProperties = 0;
    ALLOCATOR_PROPERTIES m_request{};  // what the last SetProperties asked for
    bool m_bCommitted = false;
    HRESULT m_hrDecommit = S_OK;  // a failure leaves the allocator committed
    HRESULT m_hrGetBuffer = S_OK;
    bool m_bNullSample = false;   // GetBuffer succeeds without a sample
    bool m_bOfferSample2 = true;  // the samples' IMediaSample2
    std::vector<BufferRequest> m_requests;
    std::vector<CComRef<CTestSample>> m_handedOut;
};

// What the downstream pin saw of one sample.
struct ReceivedSample {
    std::vector<BYTE> bytes;  // GetActualDataLength bytes
    HRESULT hrTime;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    HRESULT hrSyncPoint;
    HRESULT hrDiscontinuity;
    HRESULT hrPreroll;
    HRESULT hrMediaTime;
    LONGLONG llMediaStart;
    LONGLONG llMediaStop;
    IMediaSample* pSample;  // identity only, not held
    bool bTypeAttached;     // GetMediaType answered S_OK
    CMediaType type;        // the type attached, if any
};

// A downstream input pin: accepts what the test says, records every call.
class CFakeDownstreamPin : public RefCounted, public IPin, public IMemInputPin {
public:
    explicit CFakeDownstreamPin(HRESULT hrQueryAccept = S_OK);
    ~CFakeDownstreamPin();
    TEST_FAKE_IUNKNOWN

    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** ppPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(L"Fake In", Id); }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample**, long, long*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

    std::vector<std::string> Calls();  // "Receive", "EndOfStream", ... in order
    int CallsOf(const char* pszCall);
    std::vector<ReceivedSample> Samples();
    void Clear();

    bool m_bOfferMemInputPin = true;
    HRESULT m_hrQueryAccept;
    // The last type QueryAccept was asked about: the pointer (identity only,
    // not to be used after the call) and a copy of the type.
    const AM_MEDIA_TYPE* m_pAsked = nullptr;
    CMediaType m_asked;
    HRESULT m_hrReceive = S_OK;
    HRESULT m_hrReceiveConnection = S_OK;
    CRecordingAllocator* m_pOwnAllocator = nullptr;  // handed out by GetAllocator when set
    CMediaType m_mt;
    IPin* m_pConnected = nullptr;          // held
    IMemAllocator* m_pNotified = nullptr;  // held
    // Called inside Receive, before it answers.
    std::function<void(IMediaSample*)> m_onReceive;

private:
    void Log(const char* call);

    std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::vector<ReceivedSample> m_samples;
};

// An upstream output pin: the connector of ReceiveConnection, a seeking
// source with fixed answers, and a quality sink.
class CFakeUpstreamPin : public RefCounted, public IPin, public IQualityControl, public CSourceSeeking {
public:
    CFakeUpstreamPin() : CSourceSeeking(kDuration) {}
    ~CFakeUpstreamPin();
    TEST_FAKE_IUNKNOWN

    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** ppPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(L"Fake Out", Id); }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl*) override { return S_OK; }

    // IMediaSeeking (CSourceSeeking): a source of kDuration in reference time.
    static constexpr LONGLONG kDuration = 123450000;

    IPin* m_pConnected = nullptr;  // held; set by the rig
    bool m_bOfferQuality = true;
    bool m_bOfferSeeking = true;
    int m_cNotify = 0;
    IBaseFilter* m_pQualitySender = nullptr;  // not held
    Quality m_lastQuality{};
    HRESULT m_hrNotify = S_OK;
};

// A filter with the fake peers around it. The fixture's TearDown checks that
// every object of the base layer is gone and every reference came back.
class CZizUzoRig {
public:
    explicit CZizUzoRig(CZizUzoFilter* pFilter = nullptr);  // takes the filter's first reference
    ~CZizUzoRig();

    CZizUzoFilter* Filter() const { return m_pFilter; }
    IBaseFilter* BaseFilter() const { return m_pFilter; }
    CXFormInputPin* Input() const;
    CXFormOutputPin* Output() const;

    HRESULT Join();                                   // JoinFilterGraph(&m_graph)
    HRESULT ConnectInput(const CMediaType& mt);       // upstream -> input
    HRESULT ConnectOutput(const AM_MEDIA_TYPE* pmt);  // output -> downstream
    // Joins and connects both sides with one type; the downstream pin hands
    // out its own recording allocator.
    void ConnectBoth(const CMediaType& mt);
    // Stops, disconnects and leaves the graph; then releases the filter.
    void TearDown();

    CFakeGraph m_graph;
    CFakeUpstreamPin m_upstream;
    CFakeDownstreamPin m_downstream;
    CRecordingAllocator m_allocator;

private:
    CZizUzoFilter* m_pFilter = nullptr;
};

// A new CZizUzoFilter holding one reference.
CZizUzoFilter* NewZizUzoFilter();

// Fails the test run (the whole process) when a scope does not end in time:
// for tests whose failure mode is a deadlock that would otherwise hang. The
// message names the scope and the step it had reached (Step).
class Watchdog {
public:
    Watchdog(const char* what, DWORD dwTimeoutMs = 20000);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // The step the test is in now: a string literal, named if it hangs.
    void Step(const char* pStep) { m_pStep = pStep; }

private:
    static DWORD WINAPI Watch(LPVOID pParam);
    const char* m_pWhat;
    std::atomic<const char*> m_pStep{"start"};
    DWORD m_dwTimeoutMs;
    HANDLE m_hDone = nullptr;
    HANDLE m_hThread = nullptr;
};

// Runs a function on a new thread; Join waits for it (bounded by a watchdog
// in the tests that need one).
class TestThread {
public:
    explicit TestThread(std::function<void()> body);
    ~TestThread();
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;
    void Join();

private:
    static DWORD WINAPI Run(LPVOID pParam);
    std::function<void()> m_body;
    HANDLE m_hThread = nullptr;
};

// Whether a thread other than the caller holds the lock right now.
bool HeldByAnotherThread(CCritSec* pLock);

}  // namespace pxv::test
