/*
 * Supplies the video types, push source and copying transform that the tests connect. A sample
 * enters at the input pin's Receive, which records it and hands it to Transform; that copies it
 * into a buffer from the output pin and delivers it. End of stream, flushes and new segments
 * follow the same route, while quality messages and seeking go back upstream through the input
 * pin. The output offers just the input's current type, so the input must be connected first, and
 * losing it drops the output as well.
 */
#include "TestFilters.h"

#include <algorithm>
#include <cstring>

#include "EdgeEnhance.h"

// {6C1D5A3E-2B7F-4E0A-9C61-0D5E8B1A7F02}
const CLSID CLSID_TestTransform = {
    0x6c1d5a3e, 0x2b7f, 0x4e0a, {0x9c, 0x61, 0x0d, 0x5e, 0x8b, 0x1a, 0x7f, 0x02}};

// Any subtype other than RGB8 is described with 24 bits per pixel. RGB8 adds 256 palette entries
// of 4 bytes, so its format block is 88 + 1024 = 1112 bytes.
CMediaType MakeVideoType(const GUID& subtype, LONG width, LONG height, bool bFixed)
{
    const bool bGrey = subtype == MEDIASUBTYPE_RGB8;
    const WORD bitCount = bGrey ? 8 : 24;
    const ULONG cbFormat = sizeof(VIDEOINFOHEADER) + (bGrey ? 256 * sizeof(RGBQUAD) : 0);
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* pvih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(cbFormat));
    BITMAPINFOHEADER& bmi = pvih->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = bitCount;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = pxv::FrameStride(width, bitCount) * pxv::FrameRows(height);
    if (bGrey) {
        bmi.biClrUsed = 256;
        // The palette starts right behind the header. Entry i is grey level i, so a pixel's value
        // is also its brightness.
        auto* pPalette = reinterpret_cast<RGBQUAD*>(mt.Format() + sizeof(VIDEOINFOHEADER));
        for (int i = 0; i < 256; ++i) {
            pPalette[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        }
    }
    pvih->AvgTimePerFrame = CPushSourcePin::kFrameTime;
    if (bFixed) {
        mt.SetSampleSize(bmi.biSizeImage);
    } else {
        mt.SetVariableSize();
    }
    return mt;
}

// Reads the format block as a VIDEOINFOHEADER without checking, so the type must have one, as
// those passed by CTestInputPin::CheckMediaType do.
LONG ImageSize(const CMediaType& mt)
{
    return static_cast<LONG>(reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader.biSizeImage);
}

// The pin's answers are set before any connection is made. The caller owns the returned reference
// and must release it.
CPushSource* CreateTestSource(std::vector<CMediaType> types)
{
    CPushSource* pSource = CPushSource::Create(std::move(types));
    pSource->Pin()->m_hrQualityNotify = S_OK;
    pSource->Pin()->m_bConvertsTimeFormat = false;
    return pSource;
}

// --- pass-through filter -------------------------------------------------------------------

CTestInputPin::CTestInputPin(CTestTransform* pFilter, HRESULT* phr)
    : CBaseInputPin(TEXT("test input pin"), pFilter, pFilter->FilterLock(), phr, L"In"), m_pTransform(pFilter)
{
}

STDMETHODIMP CTestInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // The interface is visible only while m_bDynamic is set, so one class can play both a pin that
    // can reconnect while running and one that cannot.
    if (riid == IID_IPinConnection && m_bDynamic)
        return GetInterface(static_cast<IPinConnection*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTestInputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    if (iPosition < 0) return E_INVALIDARG;
    // This end marker is a success code, so callers have to compare with S_OK rather than use
    // SUCCEEDED.
    if (static_cast<size_t>(iPosition) >= m_offered.size()) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(m_offered[static_cast<size_t>(iPosition)]);
}

STDMETHODIMP CTestInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    // A test can store a failure code here to make the pin refuse to supply an allocator; the
    // output pointer is then cleared.
    if (FAILED(m_hrGetAllocator)) {
        if (ppAllocator) *ppAllocator = nullptr;
        return m_hrGetAllocator;
    }
    return CBaseInputPin::GetAllocator(ppAllocator);
}

STDMETHODIMP CTestInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps)
{
    if (!m_bHasRequirements) return CBaseInputPin::GetAllocatorRequirements(pProps);
    *pProps = m_requirements;
    return S_OK;
}

STDMETHODIMP CTestInputPin::DynamicQueryAccept(const AM_MEDIA_TYPE* pmt)
{
    if (!pmt) return E_POINTER;
    // CheckMediaType may return S_FALSE, which SUCCEEDED would take for acceptance, so anything
    // but S_OK becomes a real failure code.
    return CheckMediaType(AsMediaType(pmt)) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CTestInputPin::NotifyEndOfStream(HANDLE)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestInputPin::IsEndPin()
{
    return S_OK;
}

STDMETHODIMP CTestInputPin::DynamicDisconnect()
{
    return E_NOTIMPL;
}

HRESULT CTestInputPin::CheckMediaType(const CMediaType* pmt)
{
    // The length is checked here because ImageSize later casts the format block. A wrong major
    // type or format fails outright, while an unsupported subtype gives S_FALSE.
    if (*pmt->Type() != MEDIATYPE_Video || *pmt->FormatType() != FORMAT_VideoInfo ||
        pmt->FormatLength() < sizeof(VIDEOINFOHEADER)) {
        return E_FAIL;
    }
    if (*pmt->Subtype() != MEDIASUBTYPE_RGB24 && *pmt->Subtype() != MEDIASUBTYPE_RGB8) return S_FALSE;
    return S_OK;
}

HRESULT CTestInputPin::BreakConnect()
{
    // The output carries the input's type: it cannot stay without it.
    CTestOutputPin* pOutput = m_pTransform->Output();
    if (pOutput->IsConnected()) {
        // The output gives up its hold on the peer in Disconnect, so an extra reference keeps the
        // peer alive until its own end is disconnected.
        IPin* pPeer = pOutput->GetConnected();
        pPeer->AddRef();
        pOutput->Disconnect();
        pPeer->Disconnect();
        pPeer->Release();
    }
    return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CTestInputPin::Receive(IMediaSample* pSample)
{
    CAutoLock lock(&m_pTransform->m_csReceive);
    // The base call checks the pin's state and fills m_SampleProps, which the code below and
    // Transform read, so it comes first and the receive lock stays held throughout. A sample
    // refused with S_FALSE, as during a flush, is not counted.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    ++m_cReceived;
    // The sample's type lives only as long as the sample: keep a copy.
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        m_receivedType = *m_SampleProps.pMediaType;
    }
    return m_pTransform->Transform(pSample);
}

STDMETHODIMP CTestInputPin::EndOfStream()
{
    HRESULT hr;
    {
        // The filter lock covers just the state check. StartUsingOutputPin can wait on a blocked
        // output, and holding the lock meanwhile would keep Stop from finishing.
        CAutoLock lock(m_pLock);
        hr = CheckStreaming();
    }
    if (hr != S_OK) return hr;
    ++m_cEndOfStream;
    CTestOutputPin* pOutput = m_pTransform->Output();
    hr = pOutput->StartUsingOutputPin();
    if (FAILED(hr)) return hr;
    hr = pOutput->DeliverEndOfStream();
    pOutput->StopUsingOutputPin();
    return hr;
}

// In-band calls go downstream when there is a downstream.
STDMETHODIMP CTestInputPin::BeginFlush()
{
    CAutoLock lock(m_pLock);
    // This pin starts refusing samples before downstream is flushed, so no new ones follow the
    // flush. EndFlush goes the other way round: downstream is ready again before samples are let
    // in here.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    CTestOutputPin* pOutput = m_pTransform->Output();
    return pOutput->IsConnected() ? pOutput->DeliverBeginFlush() : S_OK;
}

STDMETHODIMP CTestInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    CTestOutputPin* pOutput = m_pTransform->Output();
    HRESULT hr = pOutput->IsConnected() ? pOutput->DeliverEndFlush() : S_OK;
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTestInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBasePin::NewSegment(tStart, tStop, dRate);
    CTestOutputPin* pOutput = m_pTransform->Output();
    return pOutput->IsConnected() ? pOutput->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

CTestOutputPin::CTestOutputPin(CTestTransform* pFilter, HRESULT* phr)
    : CDynamicOutputPin(TEXT("test output pin"), pFilter, pFilter->FilterLock(), phr, L"Out"),
      m_pTransform(pFilter)
{
}

CTestOutputPin::~CTestOutputPin()
{
    // May be null, since the pass-through is created on the first request for IMediaSeeking.
    if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP CTestOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IMediaSeeking) {
        // Created once and reused, so repeated queries leave m_cPassThruCreated at 1. The caller
        // gets this pin's own IMediaSeeking, whose target is found through GetSeekingTarget.
        if (!m_pPosition) {
            const HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, m_pTransform->Input(), &m_pPosition);
            if (FAILED(hr)) return hr;
            ++m_cPassThruCreated;
        }
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CDynamicOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTestOutputPin::GetSeekingTarget(IMediaSeeking** ppTarget)
{
    return SeekingOf(m_pPosition, ppTarget);
}

HRESULT CTestOutputPin::CheckMediaType(const CMediaType* pmt)
{
    CTestInputPin* pInput = m_pTransform->Input();
    // With no input type there is nothing to compare with, so every type is refused.
    if (!pInput->IsConnected()) return E_INVALIDARG;
    return *pmt == pInput->CurrentMediaType() ? S_OK : S_FALSE;
}

HRESULT CTestOutputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    CTestInputPin* pInput = m_pTransform->Input();
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0 || !pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(pInput->CurrentMediaType());
}

HRESULT CTestOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest)
{
    ALLOCATOR_PROPERTIES props = *pRequest;
    // Raises the request where it is too small: asked for 0 buffers of 0 bytes, it sets 1 buffer
    // of the image size. Larger requests are kept.
    props.cBuffers = std::max(pRequest->cBuffers, 1L);
    props.cbBuffer = std::max(pRequest->cbBuffer, ImageSize(m_mt));
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(&props, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may settle on other values than those asked for, so the size it reports must
    // still hold a whole image.
    return actual.cbBuffer < ImageSize(m_mt) ? E_FAIL : S_OK;
}

STDMETHODIMP CTestOutputPin::Notify(IBaseFilter*, Quality q)
{
    return m_pTransform->Input()->PassNotify(q);
}

CTestTransform* CTestTransform::Create()
{
    // The object starts without references; the AddRef gives the caller the one that its final
    // Release takes back.
    auto* pTransform = new CTestTransform();
    pTransform->AddRef();
    return pTransform;
}

// The event is manual-reset and starts unsignalled, so a single SetEvent wakes all threads waiting
// on it.
CTestTransform::CTestTransform()
    : CBaseFilter(TEXT("test transform"), nullptr, &m_csFilter, CLSID_TestTransform),
      m_hStopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    HRESULT hr = S_OK;
    m_pInput = std::make_unique<CTestInputPin>(this, &hr);
    m_pOutput = std::make_unique<CTestOutputPin>(this, &hr);
}

CTestTransform::~CTestTransform()
{
    // The pins go first: they use the filter's lock, and the output may still hold the event
    // handle closed below.
    m_pInput.reset();
    m_pOutput.reset();
    CloseHandle(m_hStopEvent);
}

CBasePin* CTestTransform::GetPin(int n)
{
    if (n == 0) return m_pInput.get();
    if (n == 1) return m_pOutput.get();
    return nullptr;
}

STDMETHODIMP CTestTransform::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    CAutoLock lock(&m_csFilter);
    HRESULT hr = CBaseFilter::JoinFilterGraph(pGraph, pName);
    if (FAILED(hr)) return hr;
    CComRef<IGraphConfig> pConfig;
    // When the filter leaves the graph, pGraph is null and pConfig stays empty, so the output's
    // configuration and stop event are both cleared.
    if (pGraph) pGraph->QueryInterface(IID_IGraphConfig, pConfig.ReleaseAndGetVoid());
    // The pin keeps the configuration unheld, like the filter keeps the graph.
    m_pOutput->SetConfigInfo(pConfig.Get(), pConfig ? m_hStopEvent : nullptr);
    return S_OK;
}

STDMETHODIMP CTestTransform::Stop()
{
    // Release a streaming thread waiting on a blocked output before taking
    // the locks it may be holding up.
    SetEvent(m_hStopEvent);
    return CBaseFilter::Stop();
}

HRESULT CTestTransform::Transform(IMediaSample* pIn)
{
    // Marks the output as in use so that it is not reconnected in the middle of a sample. Once
    // this succeeds, StopUsingOutputPin must follow, which is why a failed GetDeliveryBuffer falls
    // through to it instead of returning.
    HRESULT hr = m_pOutput->StartUsingOutputPin();
    if (FAILED(hr)) return hr;
    IMediaSample* pOut = nullptr;
    hr = m_pOutput->GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
    if (SUCCEEDED(hr)) {
        BYTE* pSrc = nullptr;
        BYTE* pDst = nullptr;
        pIn->GetPointer(&pSrc);
        pOut->GetPointer(&pDst);
        // The smaller size limits the copy: 192 bytes of data fill 192 of a 256-byte buffer, but
        // only 128 of a 128-byte one.
        const LONG cb = std::min(pIn->GetActualDataLength(), pOut->GetSize());
        memcpy(pDst, pSrc, static_cast<size_t>(cb));
        pOut->SetActualDataLength(cb);
        const AM_SAMPLE2_PROPERTIES* pProps = m_pInput->SampleProps();
        // The times come from the properties saved by Receive. Without a valid start none are set,
        // and a start without a valid stop is passed on alone.
        if (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) {
            REFERENCE_TIME tStart = pProps->tStart;
            REFERENCE_TIME tStop = pProps->tStop;
            pOut->SetTime(&tStart, (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &tStop : nullptr);
        }
        pOut->SetSyncPoint((pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) ? TRUE : FALSE);
        hr = m_pOutput->Deliver(pOut);
        // Deliver leaves this reference with the caller, and keeping it would hold the buffer back
        // from its allocator.
        pOut->Release();
    }
    m_pOutput->StopUsingOutputPin();
    return hr;
}
