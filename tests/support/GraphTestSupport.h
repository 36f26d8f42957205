// Real Wine graphs around the filter: a push source of the tests' own with
// exact media types (Wine's AVI splitter cannot deliver 8-bit grey, top-down
// or odd-width frames), recording sample grabbers on both sides of the
// filter, and the system's null renderer.
#pragma once

#include "streams.h"
#include <qedit.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "GrabberCallbackBase.h"
#include "SourceSeeking.h"
#include "ZizUzoFilter.h"

// Wine's sample grabber and null renderer: in libstrmiids, in no header.
extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

namespace pxv::test {

class CPushSource;

// The source's one output pin: offers its types in order, and answers
// IMediaSeeking for a stream of kDuration, flushing downstream when a
// position is set while it is active (as a real source does). It records
// what the allocator negotiation asked and granted and the quality messages
// that reach it; the answers a test sets make it refuse allocators, take
// quality messages or convert no time formats.
class CPushSourcePin : public CBaseOutputPin, public CSourceSeeking {
public:
    CPushSourcePin(CPushSource* pFilter, CCritSec* pLock, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    // Two buffers of the connection's sample size (or one frame), plus
    // m_cbExtra bytes.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

    // Records the message; answers m_hrQualityNotify.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    // Seeking also restarts the stream at the new position while it runs.
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override;
    // Reference time to itself, or E_NOTIMPL without m_bConvertsTimeFormat.
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    // The seeking rate, not the segment's rate of the base pin.
    using CSourceSeeking::m_dRate;

    void TryMyTypesFirst(bool bMine) { m_bTryMyTypesFirst = bMine; }

    // Delivers one frame of these bytes (cbActual of them, -1: all) stamped
    // [tStart, tStart + kFrameTime), with pmt attached when given.
    HRESULT PushFrame(const std::vector<BYTE>& bytes, REFERENCE_TIME tStart, LONG cbActual = -1,
                      const AM_MEDIA_TYPE* pmt = nullptr);
    // Delivers nFrames whole frames numbered from first, each of the bytes
    // PatternFrame makes, stamped frame x kFrameTime. Returns the first
    // result other than S_OK.
    HRESULT Push(int nFrames, int first = 0);
    // Bytes (frame * 7 + i) & 0xFF, i < cb: each frame differs from the
    // next, and a shifted or cut copy shows.
    static std::vector<BYTE> PatternFrame(int frame, size_t cb);

    static constexpr LONGLONG kDuration = 100000000;  // 10 s
    static constexpr LONGLONG kFrameTime = 400000;    // 40 ms

    std::vector<CMediaType> m_types;
    long m_cbExtra = 0;
    HRESULT m_hrDecideBufferSize = S_OK;  // a failure refuses every allocator
    // The base pin's answer: a source that does nothing with the message.
    HRESULT m_hrQualityNotify = E_NOTIMPL;
    bool m_bConvertsTimeFormat = true;

    int m_cDecideBufferSize = 0;
    ALLOCATOR_PROPERTIES m_request = {};  // what DecideBufferSize was asked
    ALLOCATOR_PROPERTIES m_actual = {};   // what the allocator granted
    int m_cQualityNotes = 0;
    IBaseFilter* m_pQualitySender = nullptr;

private:
    // One frame of the connection's type in bytes.
    long FrameBytes() const;
};

class CPushSource : public CBaseFilter {
public:
    // Starts with one reference.
    static CPushSource* Create(std::vector<CMediaType> types);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin.get() : nullptr; }
    CPushSourcePin* Pin() const { return m_pPin.get(); }

private:
    explicit CPushSource(std::vector<CMediaType> types);
    ~CPushSource() override;

    CCritSec m_csFilter;
    std::unique_ptr<CPushSourcePin> m_pPin;
};

// What a sample grabber passed on.
struct GrabbedFrame {
    std::vector<BYTE> bytes;
    HRESULT hrTime = E_FAIL;
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    HRESULT hrSyncPoint = E_FAIL;
    std::vector<BYTE> attachedFormat;  // the format block of a type the sample carried
};

class CGrabberCallback : public CGrabberCallbackBase {
public:
    STDMETHODIMP SampleCB(double SampleTime, IMediaSample* pSample) override;

    std::vector<GrabbedFrame> Frames();
    size_t Count();
    void Clear();

private:
    std::mutex m_lock;
    std::vector<GrabbedFrame> m_frames;
};

// The filter in a real graph (CLSID_FilterGraph) that runs without a clock:
// the filter, a recording sample grabber on its output and the null renderer
// behind it, optionally a grabber for its input too, and the push source a
// test adds. A fixture holds one, builds it in SetUp (under
// ASSERT_NO_FATAL_FAILURE) and releases it in TearDown, which checks that
// the graph let go of everything. A test that builds another chain adds its
// filters to the graph alone (CreateGraph).
class CZizUzoGraph {
public:
    CZizUzoGraph() = default;
    CZizUzoGraph(const CZizUzoGraph&) = delete;
    CZizUzoGraph& operator=(const CZizUzoGraph&) = delete;

    // The graph with the filter, [grabber in,] grabber out and renderer, in
    // this order; nothing connected.
    void BuildGraph(bool bGrabInput);
    // The graph alone, for a test that adds its filters itself.
    void CreateGraph();
    void AddGrabber(CComRef<ISampleGrabber>& pGrabber, CComRef<IBaseFilter>& pFilter,
                    ISampleGrabberCB* pCallback, LPCWSTR pName);
    void AddRenderer();
    // Stops the graph and detaches the grabbers' callbacks; again and again.
    void StopGraph();
    // Stops, lets go of every filter and expects the graph's last reference.
    void ReleaseGraph();

    void AddSource(std::vector<CMediaType> types);
    // The filter's output -> grabber out -> renderer, through the graph.
    void ConnectOutput();

    IPin* In() const { return m_pFilter->GetPin(0); }
    IPin* Out() const { return m_pFilter->GetPin(1); }

    CComRef<IGraphBuilder> m_pGraph;
    CComRef<IMediaControl> m_pControl;
    CComRef<IMediaEvent> m_pEvent;
    CZizUzoFilter* m_pFilter = nullptr;
    CPushSource* m_pSource = nullptr;
    CComRef<IBaseFilter> m_pGrabberInFilter;
    CComRef<IBaseFilter> m_pGrabberOutFilter;
    CComRef<ISampleGrabber> m_pGrabberIn;
    CComRef<ISampleGrabber> m_pGrabberOut;
    CComRef<IBaseFilter> m_pRenderer;
    CGrabberCallback m_in;
    CGrabberCallback m_out;
};

// The first pin of a filter in a direction, with a reference.
CComRef<IPin> FirstPin(IBaseFilter* pFilter, PIN_DIRECTION wanted);

// A Wine path for a file of the Linux side.
std::wstring WinePath(const std::string& unixPath);

}  // namespace pxv::test
