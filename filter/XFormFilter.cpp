#include "XFormFilter.h"

#include <cstddef>
#include <cwchar>
#include <new>
#include <optional>

#include "XFormPins.h"

namespace {

// The failure InitializeOutputSample reports for an output pin without an
// allocator.
constexpr HRESULT kNoAllocator = static_cast<HRESULT>(0xFFFFFFFF);

// A flag query answered S_OK or S_FALSE, as the BOOL for its setter.
bool FlagAnswer(HRESULT hr, BOOL* pbValue)
{
    if (hr != S_OK && hr != S_FALSE) {
        return false;
    }
    *pbValue = hr == S_OK;
    return true;
}

}  // namespace

// The filter lock is also CBaseFilter's state lock: Run takes it and then
// calls Pause, which takes it again, so the two can never be taken in
// opposite orders by two threads.
CXFormFilter::CXFormFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, LPCWSTR pInputPinName,
                           LPCWSTR pOutputPinName, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid),
      m_pInputPinName(pInputPinName),
      m_pOutputPinName(pOutputPinName)
{
    m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (phr && (!m_hStopEvent || *phr != S_OK)) {
        *phr = E_FAIL;
    }
}

CXFormFilter::~CXFormFilter()
{
    m_pInput.reset();
    m_pOutput.reset();
    if (m_hStopEvent) {
        CloseHandle(m_hStopEvent);
    }
}

CXFormInputPin* CXFormFilter::InputPin() const
{
    return PinsCreated() ? m_pInput.get() : nullptr;
}

CXFormOutputPin* CXFormFilter::OutputPin() const
{
    return PinsCreated() ? m_pOutput.get() : nullptr;
}

bool CXFormFilter::BothPinsConnected() const
{
    CXFormInputPin* pInput = InputPin();
    CXFormOutputPin* pOutput = OutputPin();
    return pInput && pOutput && pInput->IsConnected() && pOutput->IsConnected();
}

void CXFormFilter::AdoptPins(std::unique_ptr<CXFormInputPin> pInput, std::unique_ptr<CXFormOutputPin> pOutput)
{
    CAutoLock lock(&m_csFilter);
    if (PinsCreated()) {
        return;
    }
    m_pInput = std::move(pInput);
    m_pOutput = std::move(pOutput);
    m_bPinsCreated.store(m_pInput && m_pOutput, std::memory_order_release);
}

int CXFormFilter::GetPinCount()
{
    return 2;
}

CBasePin* CXFormFilter::GetPin(int n)
{
    if (!PinsCreated()) {
        CAutoLock lock(&m_csFilter);
        if (!PinsCreated()) {
            // The status the pin constructors report is not examined: what
            // they can fail to make (a name copy, an event) leaves a pin
            // that still connects, and only allocation failures count.
            HRESULT hr = S_OK;
            std::unique_ptr<CXFormInputPin> pInput(new (std::nothrow)
                                                       CXFormInputPin(nullptr, this, &hr, m_pInputPinName));
            if (!pInput) {
                return nullptr;
            }
            std::unique_ptr<CXFormOutputPin> pOutput(
                new (std::nothrow) CXFormOutputPin(nullptr, this, &hr, m_pOutputPinName));
            if (!pOutput) {
                return nullptr;
            }
            AdoptPins(std::move(pInput), std::move(pOutput));
        }
    }
    switch (n) {
        case 0:
            return InputPin();
        case 1:
            return OutputPin();
        default:
            return nullptr;
    }
}

HRESULT CXFormFilter::AlterQuality(Quality)
{
    return S_FALSE;
}

HRESULT CXFormFilter::CompleteConnect(PIN_DIRECTION, IPin*)
{
    return S_OK;
}

HRESULT CXFormFilter::FollowInputType(const CMediaType*)
{
    return S_OK;
}

HRESULT CXFormFilter::GetOutputSampleSize(const CMediaType*, LONG*)
{
    return E_NOTIMPL;
}

HRESULT CXFormFilter::GetFollowingOutputType(const CMediaType*, const CMediaType&, CMediaType*)
{
    return S_FALSE;
}

PinConnection CXFormFilter::DescribeConnection(const CMediaType&)
{
    PinConnection connection;
    connection.bConnected = true;
    return connection;
}

HRESULT CXFormFilter::CheckConnect(PIN_DIRECTION, IPin*)
{
    return S_OK;
}

HRESULT CXFormFilter::SetMediaType(PIN_DIRECTION, const CMediaType*)
{
    return S_OK;
}

void CXFormFilter::DisconnectOutput()
{
    CXFormOutputPin* pOutput = OutputPin();
    if (!pOutput || !pOutput->IsConnected()) {
        return;
    }
    // Our end first (under the pin lock), then the peer's, which the graph
    // would otherwise still count as connected to us. When our end stays
    // (its allocator would not let go), the peer stays with it: a peer
    // disconnected from a pin still connected to it is half a connection.
    CComRef<IPin> pPeer(pOutput->GetConnected());
    if (SUCCEEDED(pOutput->Disconnect())) {
        pPeer->Disconnect();
    }
}

HRESULT CXFormFilter::BreakConnect(PIN_DIRECTION direction)
{
    if (direction == PINDIR_INPUT) {
        DisconnectOutput();
    }
    return S_OK;
}

STDMETHODIMP CXFormFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    if (!ppPin) {
        return E_POINTER;
    }
    *ppPin = nullptr;
    if (!Id) {
        return E_POINTER;
    }
    // The short ids are the transform base's own; the names are the ones
    // the derived filter gave, also while the pins cannot be made.
    int n = -1;
    if (wcscmp(Id, L"In") == 0 || wcscmp(Id, m_pInputPinName) == 0) {
        n = 0;
    } else if (wcscmp(Id, L"Out") == 0 || wcscmp(Id, m_pOutputPinName) == 0) {
        n = 1;
    } else {
        return VFW_E_NOT_FOUND;
    }
    CBasePin* pPin = GetPin(n);
    if (!pPin) {
        return E_OUTOFMEMORY;
    }
    *ppPin = pPin;
    pPin->AddRef();
    return S_OK;
}

STDMETHODIMP CXFormFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    CAutoLock lock(&m_csFilter);
    if (!pGraph) {
        const HRESULT hr = CBaseFilter::JoinFilterGraph(nullptr, pName);
        if (SUCCEEDED(hr)) {
            if (CXFormOutputPin* pOutput = OutputPin()) {
                pOutput->SetConfigInfo(nullptr, nullptr);
            }
        }
        return hr;
    }
    CComRef<IGraphConfig> pConfig;
    HRESULT hr = pGraph->QueryInterface(IID_IGraphConfig, pConfig.ReleaseAndGetVoid());
    if (FAILED(hr) || !pConfig) {
        // A graph that answers S_OK without an interface has none either.
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    hr = CBaseFilter::JoinFilterGraph(pGraph, pName);
    if (SUCCEEDED(hr)) {
        if (auto* pOutput = static_cast<CXFormOutputPin*>(GetPin(1))) {
            // The pin keeps the configuration without a reference: the graph
            // owns this filter and outlives its membership.
            pOutput->SetConfigInfo(pConfig.Get(), m_hStopEvent);
        }
    }
    return hr;
}

// --- receive path ----------------------------------------------------------------

HRESULT CXFormFilter::CopySampleProperties(IMediaSample* pIn, IMediaSample* pOut, DWORD dwItems)
{
    if (!pIn || !pOut) {
        return E_POINTER;
    }
    if (dwItems & kCopyTime) {
        REFERENCE_TIME tStart = 0;
        REFERENCE_TIME tStop = 0;
        if (pIn->GetTime(&tStart, &tStop) == S_OK) {
            pOut->SetTime(&tStart, &tStop);
        }
    }
    if (dwItems & kCopyMediaTime) {
        LONGLONG tStart = 0;
        LONGLONG tStop = 0;
        if (pIn->GetMediaTime(&tStart, &tStop) == S_OK) {
            pOut->SetMediaTime(&tStart, &tStop);
        }
    }
    if (dwItems & kCopyMediaType) {
        AM_MEDIA_TYPE* pmt = nullptr;
        if (FAILED(pIn->GetMediaType(&pmt))) {
            pmt = nullptr;
        }
        MediaTypePtr pOwned(pmt);
        pOut->SetMediaType(pOwned.get());
    }
    BOOL bValue = FALSE;
    if (dwItems & kCopyPreroll) {
        if (!FlagAnswer(pIn->IsPreroll(), &bValue)) {
            return E_UNEXPECTED;
        }
        pOut->SetPreroll(bValue);
    }
    if (dwItems & kCopyDiscontinuity) {
        if (!FlagAnswer(pIn->IsDiscontinuity(), &bValue)) {
            return E_UNEXPECTED;
        }
        pOut->SetDiscontinuity(bValue);
    }
    if (dwItems & kCopySyncPoint) {
        if (!FlagAnswer(pIn->IsSyncPoint(), &bValue)) {
            return E_UNEXPECTED;
        }
        pOut->SetSyncPoint(bValue);
    }
    return S_OK;
}

HRESULT CXFormFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample)
{
    if (!ppOutSample) {
        return E_POINTER;
    }
    *ppOutSample = nullptr;
    CXFormInputPin* pInput = InputPin();
    CXFormOutputPin* pOutput = OutputPin();
    if (!pSample || !pInput || !pOutput) {
        return E_UNEXPECTED;
    }
    AM_SAMPLE2_PROPERTIES* const pProps = pInput->SampleProps();
    DWORD dwFlags = 0;
    if (m_bSampleSkipped) {
        dwFlags |= AM_GBF_PREVFRAMESKIPPED;
    }
    if (!(pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) {
        dwFlags |= AM_GBF_NOTASYNCPOINT;
    }

    // A failed use leaves the allocator alone: the pin is blocked, and its
    // blocker may be releasing it.
    COutputPinUse use(pOutput);
    if (FAILED(use.Result())) {
        return use.Result();
    }
    IMemAllocator* pAlloc = pOutput->Allocator();
    if (!pAlloc) {
        return kNoAllocator;
    }
    HRESULT hr = pAlloc->GetBuffer(
        ppOutSample, (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &pProps->tStart : nullptr,
        (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &pProps->tStop : nullptr, dwFlags);
    if (FAILED(hr)) {
        return hr;
    }
    IMediaSample* pOutSample = *ppOutSample;
    if (!pOutSample) {
        return E_UNEXPECTED;  // an allocator that succeeds without a sample
    }

    CComRef<IMediaSample2> pOut2;
    if (SUCCEEDED(pOutSample->QueryInterface(IID_IMediaSample2, pOut2.ReleaseAndGetVoid())) && pOut2) {
        // cbData through pMediaType: the output's own stream id and type stay.
        constexpr DWORD cbProps = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
        AM_SAMPLE2_PROPERTIES outProps{};
        if (SUCCEEDED(pOut2->GetProperties(cbProps, reinterpret_cast<BYTE*>(&outProps)))) {
            outProps.dwTypeSpecificFlags = pProps->dwTypeSpecificFlags;
            outProps.dwSampleFlags = (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) |
                                     (pProps->dwSampleFlags & ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED));
            outProps.tStart = pProps->tStart;
            outProps.tStop = pProps->tStop;
            outProps.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
            pOut2->SetProperties(cbProps, reinterpret_cast<BYTE*>(&outProps));
        }
        if (pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) {
            m_bSampleSkipped = FALSE;
        }
    } else {
        if (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) {
            pOutSample->SetTime(&pProps->tStart,
                                (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &pProps->tStop : nullptr);
        }
        if (pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) {
            pOutSample->SetSyncPoint(TRUE);
        }
        if (pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) {
            pOutSample->SetDiscontinuity(TRUE);
            m_bSampleSkipped = FALSE;
        }
    }
    CopySampleProperties(pSample, pOutSample, kCopyMediaTime | kCopyPreroll);
    return S_OK;
}

HRESULT CXFormFilter::AbortPlayback(HRESULT hr, bool bOutputInUse)
{
    // Without a use of the output pin its peer may be on its way out.
    CXFormOutputPin* pOutput = OutputPin();
    if (pOutput && bOutputInUse) {
        pOutput->DeliverEndOfStream();
    }
    if (CXFormInputPin* pInput = InputPin()) {
        pInput->SetRunTimeError();
    }
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}

HRESULT CXFormFilter::Receive(IMediaSample* pSample)
{
    CXFormInputPin* pInput = InputPin();
    CXFormOutputPin* pOutput = OutputPin();
    if (!pSample) {
        return E_POINTER;
    }
    if (!pInput || !pOutput) {
        return E_UNEXPECTED;
    }

    // Samples of other streams (control data) go downstream untouched; a
    // failed use leaves the peer alone.
    if (pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) {
        COutputPinUse use(pOutput);
        if (FAILED(use.Result())) {
            return use.Result();
        }
        IMemInputPin* pDownstream = pOutput->InputPin();
        return pDownstream ? pDownstream->Receive(pSample) : VFW_E_NOT_CONNECTED;
    }

    // One use from the buffer to its delivery: a blocked pin cannot be
    // reconnected in between (a thread already using the pin, as the input
    // pin's Receive does, never waits here).
    COutputPinUse use(pOutput);
    if (FAILED(use.Result())) {
        return AbortPlayback(use.Result(), false);
    }
    CComRef<IMediaSample> pOutSample;
    HRESULT hr = InitializeOutputSample(pSample, pOutSample.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    hr = Transform(pSample, pOutSample.Get());
    if (FAILED(hr)) {
        pOutSample.Reset();
        return AbortPlayback(hr);
    }
    if (!pOutput->InputPin()) {
        pOutSample.Reset();
        return AbortPlayback(E_UNEXPECTED);
    }
    if (hr == S_OK) {
        hr = pOutput->Deliver(pOutSample.Get());
        m_bSampleSkipped = FALSE;
        pOutSample.Reset();
        return hr;  // downstream's answer, S_FALSE and failures included
    }
    pOutSample.Reset();
    if (hr == S_FALSE) {
        // Dropped; the graph hears of it once per Pause.
        m_bSampleSkipped = TRUE;
        if (!m_bQualityChanged) {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            m_bQualityChanged = TRUE;
        }
        return S_OK;
    }
    return hr;
}

// --- in-band calls -------------------------------------------------------------------

template <class Delivery>
HRESULT CXFormFilter::DeliverInBand(Delivery deliver)
{
    CXFormOutputPin* pOutput = OutputPin();
    if (!pOutput) {
        return S_OK;
    }
    // A failed use (the stop event while blocked) goes on: under the filter
    // lock the connection cannot change.
    COutputPinUse use(pOutput);
    CAutoLock lock(&m_csFilter);
    return deliver(pOutput);
}

HRESULT CXFormFilter::EndOfStream()
{
    return DeliverInBand([](CXFormOutputPin* pOutput) { return pOutput->DeliverEndOfStream(); });
}

HRESULT CXFormFilter::BeginFlush()
{
    return DeliverInBand([](CXFormOutputPin* pOutput) { return pOutput->DeliverBeginFlush(); });
}

HRESULT CXFormFilter::EndFlush()
{
    return DeliverInBand([](CXFormOutputPin* pOutput) { return pOutput->DeliverEndFlush(); });
}

HRESULT CXFormFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    return DeliverInBand(
        [&](CXFormOutputPin* pOutput) { return pOutput->DeliverNewSegment(tStart, tStop, dRate); });
}

// --- in-stream type changes --------------------------------------------------------

HRESULT CXFormFilter::AcceptInStreamType(const CMediaType* pmtIn)
{
    CXFormInputPin* pInput = InputPin();
    CXFormOutputPin* pOutput = OutputPin();
    if (!pmtIn || !pInput || !pOutput) {
        return E_UNEXPECTED;
    }
    if (*pmtIn == pInput->CurrentMediaType()) {
        return S_OK;  // the connection's own type again
    }
    // The output's buffers were sized for a sample of the old type.
    LONG cbSample = 0;
    if (FAILED(GetOutputSampleSize(pmtIn, &cbSample))) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    IMemAllocator* pAlloc = pOutput->Allocator();
    ALLOCATOR_PROPERTIES props{};
    if (!pAlloc || FAILED(pAlloc->GetProperties(&props)) || props.cbBuffer < cbSample) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    // Everything that can fail comes before anything changes.
    HRESULT hr = S_OK;
    CMediaType mtIn(*pmtIn, &hr);
    if (FAILED(hr)) {
        return hr;
    }
    CMediaType mtOut;
    hr = GetFollowingOutputType(pmtIn, pOutput->CurrentMediaType(), &mtOut);
    if (FAILED(hr)) {
        return hr;
    }
    const bool bOutputFollows = hr == S_OK;
    hr = FollowInputType(&mtIn);
    if (FAILED(hr)) {
        return hr;
    }
    pInput->AdoptStreamType(mtIn);
    SetMediaType(PINDIR_INPUT, &pInput->CurrentMediaType());
    if (bOutputFollows) {
        pOutput->AdoptStreamType(mtOut);
    }
    return S_OK;
}

// --- state changes ----------------------------------------------------------------------

STDMETHODIMP CXFormFilter::Stop()
{
    // Set before the filter lock too: a streaming thread that waits on a
    // blocked output pin inside an in-band call holds the filter lock, and
    // only the event lets it go.
    SetEvent(m_hStopEvent);
    CAutoLock lock(&m_csFilter);
    SetEvent(m_hStopEvent);
    if (m_State == State_Stopped) {
        return S_OK;
    }
    CXFormInputPin* pInput = InputPin();
    CXFormOutputPin* pOutput = OutputPin();
    if (!BothPinsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
        return S_OK;
    }
    // The input refuses samples first, so that a Receive blocked upstream of
    // the receive lock can finish; then the lock waits for one in progress.
    pInput->Inactive();
    CAutoLock receiveLock(&m_csReceive);
    pOutput->Inactive();
    if (SUCCEEDED(StopStreaming())) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
    }
    SetEvent(m_hStopEvent);
    return S_OK;
}

STDMETHODIMP CXFormFilter::Pause()
{
    // Whether this Pause uses the output pin, decided under the lock; the
    // use itself is waited for outside it, since a blocked pin's blocker
    // needs the lock to change the pin's connection.
    CXFormOutputPin* pUsed = nullptr;
    {
        CAutoLock lock(&m_csFilter);
        ResetEvent(m_hStopEvent);
        CXFormInputPin* pInput = InputPin();
        const bool bInputConnected = pInput && pInput->IsConnected();
        if (m_State != State_Paused && (bInputConnected || !m_bEOSDelivered)) {
            pUsed = OutputPin();
        }
    }
    std::optional<COutputPinUse> use;
    if (pUsed) {
        use.emplace(pUsed);
    }

    CAutoLock lock(&m_csFilter);
    if (m_State != State_Paused) {
        CXFormInputPin* pInput = InputPin();
        CXFormOutputPin* pOutput = OutputPin();
        if (pInput && pInput->IsConnected() && pOutput) {
            if (!pOutput->IsConnected()) {
                m_State = State_Paused;
            } else if (m_State == State_Stopped) {
                // A failed start is the derived filter's to live with (it
                // drops the frames it cannot process); the transition goes on.
                CAutoLock receiveLock(&m_csReceive);
                StartStreaming();
            }
        } else {
            // Nothing can come: tell downstream so it does not wait.
            if (pOutput && !m_bEOSDelivered) {
                pOutput->DeliverEndOfStream();
                m_bEOSDelivered = TRUE;
            }
            m_State = State_Paused;
        }
    }
    use.reset();
    m_bSampleSkipped = FALSE;
    m_bQualityChanged = FALSE;
    return CBaseFilter::Pause();
}

STDMETHODIMP CXFormFilter::Run(REFERENCE_TIME tStart)
{
    // CBaseFilter's Run holds the filter lock when it pauses a stopped
    // filter, which would keep a blocked output pin's blocker out.
    if (IsStopped()) {
        const HRESULT hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
    }
    return CBaseFilter::Run(tStart);
}

LONG CXFormFilter::GetGraphState()
{
    IFilterGraph* pGraph = m_pGraph;
    if (!pGraph) {
        return State_Stopped;
    }
    // A caller inside this filter's Receive (a downstream callback) gets the
    // filter's own state: the graph's Stop holds the graph's lock, which
    // GetState needs, while it waits for this filter's Stop, which waits for
    // the caller's thread to leave Receive.
    CXFormInputPin* pInput = InputPin();
    if (pInput && pInput->IsReceivingThread()) {
        return m_State;
    }
    CComRef<IGraphBuilder> pBuilder;
    if (FAILED(pGraph->QueryInterface(IID_IGraphBuilder, pBuilder.ReleaseAndGetVoid())) || !pBuilder) {
        return E_NOINTERFACE;
    }
    CComRef<IMediaControl> pControl;
    if (FAILED(pBuilder->QueryInterface(IID_IMediaControl, pControl.ReleaseAndGetVoid())) || !pControl) {
        return E_NOINTERFACE;
    }
    OAFilterState state = State_Stopped;
    pControl->GetState(1000, &state);
    return state;
}
