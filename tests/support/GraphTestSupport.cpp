/*
 * Runs the filter in a DirectShow graph between a source that pushes chosen bytes and grabber
 * callbacks that keep copies of what passes. CreateGraph or BuildGraph must come first, since
 * AddSource and ConnectOutput work on the graph they make; connecting the source to the filter is
 * left to the test. Frames then go from Push through PushFrame downstream, and SampleCB adds them
 * to a list under a mutex. ReleaseGraph stops the graph, detaches the callbacks and gives up the
 * references in an order that lets the last one be checked.
 */
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "FilterTestSupport.h"

namespace pxv::test {

// --- push source ------------------------------------------------------------------------

CPushSourcePin::CPushSourcePin(CPushSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(TEXT("push source pin"), pFilter, pLock, phr, L"Out"), CSourceSeeking(kDuration)
{
}

STDMETHODIMP CPushSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // The base output pin does not offer IMediaSeeking; the cast picks the interface from the
    // pin's other base class.
    if (riid == IID_IMediaSeeking) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPushSourcePin::CheckMediaType(const CMediaType* pmt)
{
    // Only an exact match with an offered type will do, format block included, so a connection
    // cannot settle on a type the test did not list.
    for (const CMediaType& mt : m_types) {
        if (mt == *pmt) {
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CPushSourcePin::GetMediaType(int iPosition, CMediaType* pmt)
{
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    // One past the last type ends the enumeration; this is not an error.
    if (static_cast<size_t>(iPosition) >= m_types.size()) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return pmt->Set(m_types[static_cast<size_t>(iPosition)]);
}

long CPushSourcePin::FrameBytes() const
{
    // The sample size is 0 for a type without a fixed one. The image size in the header then
    // stands in, provided that the format block is long enough to hold that header; otherwise the
    // answer stays 0.
    const long cbSample = static_cast<long>(m_mt.GetSampleSize());
    if (cbSample != 0 || m_mt.FormatLength() < sizeof(VIDEOINFOHEADER)) {
        return cbSample;
    }
    return static_cast<long>(reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format())->bmiHeader.biSizeImage);
}

HRESULT CPushSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest)
{
    // Counted and copied before a refusal can return and before the request is raised, so a test
    // sees refused attempts too, and the values as they were asked.
    ++m_cDecideBufferSize;
    m_request = *pRequest;
    if (FAILED(m_hrDecideBufferSize)) {
        return m_hrDecideBufferSize;
    }
    // The request is only ever raised: for a frame of 36 bytes and no extra, one buffer of 100
    // bytes becomes two of 100, and a size of 0 becomes 36.
    pRequest->cBuffers = std::max(pRequest->cBuffers, 2L);
    pRequest->cbBuffer = std::max(pRequest->cbBuffer, FrameBytes() + m_cbExtra);
    m_actual = {};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &m_actual);
    if (FAILED(hr)) {
        return hr;
    }
    // An allocator can succeed and still grant less than it was asked for; buffers too small for a
    // frame fail the negotiation.
    return m_actual.cbBuffer >= pRequest->cbBuffer ? S_OK : E_FAIL;
}

STDMETHODIMP CPushSourcePin::Notify(IBaseFilter* pSender, Quality)
{
    ++m_cQualityNotes;
    m_pQualitySender = pSender;
    return m_hrQualityNotify;
}

HRESULT CPushSourcePin::PushFrame(const std::vector<BYTE>& bytes, REFERENCE_TIME tStart, LONG cbActual,
                                  const AM_MEDIA_TYPE* pmt)
{
    IMediaSample* pRaw = nullptr;
    HRESULT hr = GetDeliveryBuffer(&pRaw, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    // Takes over the reference from GetDeliveryBuffer without adding one, so every return below
    // gives the buffer back.
    CComRef<IMediaSample> pSample(pRaw, false);
    BYTE* pData = nullptr;
    pSample->GetPointer(&pData);
    // Bytes that do not fit in the buffer are cut off rather than written past its end.
    const size_t cb = std::min(bytes.size(), static_cast<size_t>(pSample->GetSize()));
    std::memcpy(pData, bytes.data(), cb);
    // A cbActual of 0 or more is set as given, even if it differs from the number of bytes copied;
    // this lets a test send short or empty samples.
    pSample->SetActualDataLength(cbActual < 0 ? static_cast<LONG>(cb) : cbActual);
    REFERENCE_TIME tStop = tStart + kFrameTime;
    pSample->SetTime(&tStart, &tStop);
    pSample->SetSyncPoint(TRUE);
    if (pmt) {
        hr = pSample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(pmt));
        if (FAILED(hr)) {
            return hr;
        }
    }
    return Deliver(pSample.Get());
}

HRESULT CPushSourcePin::Push(int nFrames, int first)
{
    // The size comes from the connection's media type, so the pin must be connected before this is
    // called.
    const size_t cbFrame = static_cast<size_t>(FrameBytes());
    // With first 2 and nFrames 3, frames 2, 3 and 4 start at 800000, 1200000 and 1600000.
    for (int frame = first; frame < first + nFrames; ++frame) {
        const HRESULT hr = PushFrame(PatternFrame(frame, cbFrame), frame * kFrameTime);
        // S_FALSE ends the run as well as a failure does: downstream wants no more samples.
        if (hr != S_OK) {
            return hr;
        }
    }
    return S_OK;
}

std::vector<BYTE> CPushSourcePin::PatternFrame(int frame, size_t cb)
{
    std::vector<BYTE> bytes(cb);
    for (size_t i = 0; i < cb; ++i) {
        // Frame 0 starts at 0, frame 1 at 7 and frame 37 at 3, since 259 wraps; the pattern
        // repeats after 256 frames.
        bytes[i] = static_cast<BYTE>((static_cast<size_t>(frame) * 7 + i) & 0xFF);
    }
    return bytes;
}

STDMETHODIMP CPushSourcePin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                               const GUID* pSourceFormat)
{
    if (!m_bConvertsTimeFormat) {
        return E_NOTIMPL;
    }
    return CSourceSeeking::ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
}

STDMETHODIMP CPushSourcePin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                          DWORD dwStopFlags)
{
    // Comes before the flush, because the new segment below is announced with m_llCurrent and
    // m_llStop as they stand after this call.
    const HRESULT hr = CSourceSeeking::SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    // A change of the stop position alone does not flush.
    const bool bSeek = (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) && pCurrent;
    if (bSeek && IsConnected() && !IsStopped()) {
        // What was in flight is void; the stream restarts at the position.
        DeliverBeginFlush();
        // The flush has to end before the new segment is sent, or downstream would still be
        // discarding what it gets.
        DeliverEndFlush();
        DeliverNewSegment(m_llCurrent, m_llStop, 1.0);
    }
    return hr;
}

// {8B0C4E1D-7F52-4C1A-9E37-2D6A1F0B5C11}
static const CLSID CLSID_FilterTestPushSource = {
    0x8b0c4e1d, 0x7f52, 0x4c1a, {0x9e, 0x37, 0x2d, 0x6a, 0x1f, 0x0b, 0x5c, 0x11}};

CPushSource* CPushSource::Create(std::vector<CMediaType> types)
{
    auto* pSource = new CPushSource(std::move(types));
    // A new base class object counts no references; this first one belongs to the caller, who
    // gives it up with Release.
    pSource->NonDelegatingAddRef();
    return pSource;
}

CPushSource::CPushSource(std::vector<CMediaType> types)
    : CBaseFilter(TEXT("push source"), nullptr, &m_csFilter, CLSID_FilterTestPushSource)
{
    HRESULT hr = S_OK;
    // The pin shares the filter's lock, and gets its types only after it is built.
    m_pPin = std::make_unique<CPushSourcePin>(this, &m_csFilter, &hr);
    m_pPin->m_types = std::move(types);
}

CPushSource::~CPushSource() = default;

// --- grabber callback ---------------------------------------------------------------------

STDMETHODIMP CGrabberCallback::SampleCB(double, IMediaSample* pSample)
{
    // Filled before the lock is taken, so that readers wait only for the push_back. The bytes are
    // copied because the sample's buffer can be used again once the callback has returned.
    GrabbedFrame frame;
    BYTE* pData = nullptr;
    if (SUCCEEDED(pSample->GetPointer(&pData)) && pData) {
        frame.bytes.assign(pData, pData + pSample->GetActualDataLength());
    }
    // The result is kept beside the times, so a sample without a time stamp can be told from one
    // that starts at 0.
    frame.hrTime = pSample->GetTime(&frame.tStart, &frame.tStop);
    frame.hrSyncPoint = pSample->IsSyncPoint();
    AM_MEDIA_TYPE* pmt = nullptr;
    // S_OK comes with an allocated copy of the type, freed below once its format block is saved; a
    // sample that carries no type gives S_FALSE.
    if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
        if (pmt->pbFormat) {
            frame.attachedFormat.assign(pmt->pbFormat, pmt->pbFormat + pmt->cbFormat);
        }
        DeleteMediaType(pmt);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_frames.push_back(std::move(frame));
    return S_OK;
}

std::vector<GrabbedFrame> CGrabberCallback::Frames()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy, which stays valid while more samples arrive or Clear runs.
    return m_frames;
}

size_t CGrabberCallback::Count()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames.size();
}

void CGrabberCallback::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_frames.clear();
}

// --- helpers -----------------------------------------------------------------------------------

CComRef<IPin> FirstPin(IBaseFilter* pFilter, PIN_DIRECTION wanted)
{
    CComRef<IEnumPins> pEnum;
    if (FAILED(pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()))) {
        return {};
    }
    IPin* pPin = nullptr;
    while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
        // Takes over the reference from Next, so a pin of the other direction is released at the
        // end of its round and the wanted one leaves with its reference.
        CComRef<IPin> pHeld(pPin, false);
        PIN_DIRECTION dir;
        if (SUCCEEDED(pPin->QueryDirection(&dir)) && dir == wanted) {
            return pHeld;
        }
    }
    return {};
}

std::wstring WinePath(const std::string& unixPath)
{
    // Wine maps Z: to the Unix root by default: /tmp/a.avi becomes Z:\tmp\a.avi. The path should
    // be absolute.
    std::wstring path = L"Z:";
    for (const char c : unixPath) {
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    return path;
}

// --- the filter in a graph --------------------------------------------------------------

void CZizUzoGraph::CreateGraph()
{
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     m_pGraph.ReleaseAndGetVoid()));
    ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaControl, m_pControl.ReleaseAndGetVoid()));
    ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaEvent, m_pEvent.ReleaseAndGetVoid()));
    CComRef<IMediaFilter> pMediaFilter;
    ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaFilter, pMediaFilter.ReleaseAndGetVoid()));
    ASSERT_EQ(S_OK, pMediaFilter->SetSyncSource(nullptr));  // no real-time pacing: as fast as the filters go
}

void CZizUzoGraph::BuildGraph(bool bGrabInput)
{
    // A failed ASSERT leaves only the function it stands in; this wrapper makes BuildGraph return
    // too, before it uses a graph that is not there.
    ASSERT_NO_FATAL_FAILURE(CreateGraph());
    // This reference is held apart from the graph's own and is given up in ReleaseGraph.
    m_pFilter = NewZizUzoFilter();
    ASSERT_NE(nullptr, m_pFilter);
    ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pFilter, L"Edge Enhance"));
    if (bGrabInput) {
        ASSERT_NO_FATAL_FAILURE(AddGrabber(m_pGrabberIn, m_pGrabberInFilter, &m_in, L"grabber in"));
    }
    ASSERT_NO_FATAL_FAILURE(AddGrabber(m_pGrabberOut, m_pGrabberOutFilter, &m_out, L"grabber out"));
    AddRenderer();
}

void CZizUzoGraph::AddRenderer()
{
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     m_pRenderer.ReleaseAndGetVoid()));
    ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pRenderer.Get(), L"renderer"));
}

void CZizUzoGraph::AddGrabber(CComRef<ISampleGrabber>& pGrabber, CComRef<IBaseFilter>& pFilter,
                              ISampleGrabberCB* pCallback, LPCWSTR pName)
{
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     pFilter.ReleaseAndGetVoid()));
    ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_ISampleGrabber, pGrabber.ReleaseAndGetVoid()));
    // 0 selects SampleCB; 1 would select BufferCB, which the callback base answers with E_NOTIMPL.
    ASSERT_EQ(S_OK, pGrabber->SetCallback(pCallback, 0));
    ASSERT_EQ(S_OK, m_pGraph->AddFilter(pFilter.Get(), pName));
}

void CZizUzoGraph::StopGraph()
{
    // Null when the graph was never fully created or is already released, so teardown can run
    // after a failed setup.
    if (m_pControl) {
        m_pControl->Stop();
    }
    // The callbacks are members: no grabber may call one once they go.
    for (ISampleGrabber* pGrabber : {m_pGrabberIn.Get(), m_pGrabberOut.Get()}) {
        if (pGrabber) {
            pGrabber->SetCallback(nullptr, 0);
        }
    }
}

void CZizUzoGraph::ReleaseGraph()
{
    // Comes first, while the grabbers can still be reached to detach their callbacks.
    StopGraph();
    m_pGrabberIn.Reset();
    m_pGrabberOut.Reset();
    m_pGrabberInFilter.Reset();
    m_pGrabberOutFilter.Reset();
    m_pRenderer.Reset();
    // The control and event interfaces are references to the graph itself and would keep its count
    // above 0 below.
    m_pEvent.Reset();
    m_pControl.Reset();
    // Clearing the pointer after Release keeps a second call from releasing twice.
    if (m_pSource) {
        m_pSource->Release();
        m_pSource = nullptr;
    }
    if (m_pFilter) {
        m_pFilter->Release();
        m_pFilter = nullptr;
    }
    if (m_pGraph) {
        // Detach hands over the pointer without releasing it, so that the count Release returns
        // can be checked. Anything but 0 means that somebody still holds the graph, for instance a
        // test that kept an interface.
        EXPECT_EQ(0u, m_pGraph.Detach()->Release());
    }
}

void CZizUzoGraph::AddSource(std::vector<CMediaType> types)
{
    // The source starts with the reference held here; the graph adds its own.
    m_pSource = CPushSource::Create(std::move(types));
    ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pSource, L"source"));
}

void CZizUzoGraph::ConnectOutput()
{
    // The pins from FirstPin are temporaries that live until the whole statement ends, so the raw
    // pointers stay valid during Connect.
    ASSERT_EQ(S_OK, m_pGraph->Connect(Out(), FirstPin(m_pGrabberOutFilter.Get(), PINDIR_INPUT).Get()));
    ASSERT_EQ(S_OK, m_pGraph->Connect(FirstPin(m_pGrabberOutFilter.Get(), PINDIR_OUTPUT).Get(),
                                      FirstPin(m_pRenderer.Get(), PINDIR_INPUT).Get()));
}

}  // namespace pxv::test
