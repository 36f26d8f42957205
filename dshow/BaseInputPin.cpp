/*
 * Implements the receiving end of a pin connection: it keeps the allocator, vets incoming samples,
 * and handles flushing and quality messages. Receive first asks CheckStreaming whether data may
 * flow, then has ReadSampleProperties fill m_SampleProps, and finally checks a type change carried
 * by the sample. The flushing and run-time error flags link the calls: BeginFlush and
 * RefuseReceivedType set them, CheckStreaming reads them, and EndFlush and Inactive clear them.
 */
#include "BaseInputPin.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include "BaseOutputPin.h"

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT)
{
}

CBaseInputPin::~CBaseInputPin()
{
    if (m_pAllocator) m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// --- IMemInputPin --------------------------------------------------------------

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    if (!ppAllocator) return E_POINTER;
    *ppAllocator = nullptr;
    CAutoLock lock(m_pLock);
    // The allocator is created on first request and then kept, so later calls return the same one
    // until NotifyAllocator replaces it. The member keeps one reference and the caller gets
    // another.
    if (!m_pAllocator) {
        const HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
        if (FAILED(hr)) return hr;
    }
    m_pAllocator->AddRef();
    *ppAllocator = m_pAllocator;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    if (!pAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // The allocator passed in may be the one already held, so it gains its reference before the
    // old one is released.
    pAllocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*)
{
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::ReadSampleProperties(IMediaSample* pSample)
{
    // Frees the type kept from the previous sample and then clears the properties, which may still
    // point at it.
    m_pReceivedType.reset();
    m_SampleProps = AM_SAMPLE2_PROPERTIES();

    CComRef<IMediaSample2> pSample2;
    if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, pSample2.ReleaseAndGetVoid())) && pSample2) {
        // A sample with IMediaSample2 fills the whole structure itself, and m_pReceivedType stays
        // empty. Otherwise the code below builds the same structure call by call.
        return pSample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
    }

    AM_SAMPLE2_PROPERTIES& props = m_SampleProps;
    props.cbData = sizeof(props);
    props.dwStreamId = AM_STREAM_MEDIA;
    const HRESULT hrTime = pSample->GetTime(&props.tStart, &props.tStop);
    // S_OK means both times are set, and VFW_S_NO_STOP_TIME only the start. With another result
    // neither flag is set, so the times must not be used.
    if (hrTime == S_OK) {
        props.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    } else if (hrTime == VFW_S_NO_STOP_TIME) {
        props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
    }
    if (pSample->IsSyncPoint() == S_OK) props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (pSample->IsPreroll() == S_OK) props.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (pSample->IsDiscontinuity() == S_OK) props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    AM_MEDIA_TYPE* pmt = nullptr;
    if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
        // GetMediaType hands over a type that the receiver must free. m_pReceivedType owns it,
        // while props only points to it, so the pointer holds until the next sample is read.
        m_pReceivedType.reset(pmt);
        props.pMediaType = pmt;
        props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    }
    pSample->GetPointer(&props.pbBuffer);
    props.lActual = pSample->GetActualDataLength();
    props.cbBuffer = pSample->GetSize();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample)
{
    if (!pSample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    // Compared with S_OK rather than tested for failure, because S_FALSE during a flush must also
    // turn the sample away.
    if (hr != S_OK) return hr;
    hr = ReadSampleProperties(pSample);
    if (FAILED(hr)) return hr;

    if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
        const AM_MEDIA_TYPE* pmt = m_SampleProps.pMediaType;
        // A format size without a format block is refused before CheckMediaType could read through
        // the null pointer.
        const bool bAccepted =
            pmt && (pmt->cbFormat == 0 || pmt->pbFormat) && CheckMediaType(AsMediaType(pmt)) == S_OK;
        if (!bAccepted) return RefuseReceivedType();
    }
    return S_OK;
}

HRESULT CBaseInputPin::RefuseReceivedType()
{
    // A type we cannot take ends the stream for good: the flag makes every
    // later sample fail until the pin is reset.
    m_bRunTimeError = true;
    EndOfStream();
    m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
    // This sample gets the type error; later ones get VFW_E_RUNTIME_ERROR from CheckStreaming
    // until EndFlush or Inactive clears the flag.
    return VFW_E_INVALIDMEDIATYPE;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed)
{
    if (!nSamplesProcessed) return E_POINTER;
    *nSamplesProcessed = 0;
    if (nSamples > 0 && !pSamples) return E_POINTER;
    HRESULT hr = S_OK;
    while (*nSamplesProcessed < nSamples) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        // S_FALSE stops the batch too, and the refused sample is not counted: if the third of five
        // is refused, the count is 2 and its result is returned. An empty batch gives S_OK.
        if (hr != S_OK) break;
        ++*nSamplesProcessed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock()
{
    const int cPins = m_pFilter->GetPinCount();
    int cOutputs = 0;
    for (int i = 0; i < cPins; ++i) {
        CBasePin* pPin = m_pFilter->GetPin(i);
        PIN_DIRECTION dir;
        if (!pPin || FAILED(pPin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
        ++cOutputs;
        IPin* pPeer = pPin->GetConnected();
        // An unconnected output cannot promise anything, so the cautious answer is that Receive
        // may block.
        if (!pPeer) return S_OK;
        CComRef<IMemInputPin> pInput;
        if (FAILED(pPeer->QueryInterface(IID_IMemInputPin, pInput.ReleaseAndGetVoid())) || !pInput ||
            pInput->ReceiveCanBlock() != S_FALSE) {
            return S_OK;
        }
    }
    // S_FALSE, meaning never blocks, needs at least one output and the same answer from each
    // output's peer. With two outputs answering S_FALSE and S_OK, the result is S_OK.
    return cOutputs == 0 ? S_OK : S_FALSE;
}

// --- flushing and state -----------------------------------------------------------

STDMETHODIMP CBaseInputPin::BeginFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = true;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = false;
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBaseInputPin::CheckStreaming()
{
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    // Flushing is tested before the stopped state, so a sample arriving in a flush is turned away
    // with S_FALSE and not with an error.
    if (m_bFlushing) return S_FALSE;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive()
{
    m_bRunTimeError = false;
    m_bFlushing = false;
    if (!m_pAllocator) return S_OK;
    // Decommitting also wakes a thread waiting in the allocator for a free buffer, so the upstream
    // side can stop.
    return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::BreakConnect()
{
    return ReleaseDecommitted(m_pAllocator);
}

// --- quality -------------------------------------------------------------------------

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality)
{
    return S_OK;
}

HRESULT CBaseInputPin::PassNotify(Quality& q)
{
    IBaseFilter* pSender = m_pFilter;
    // A sink that has been set takes precedence; otherwise the message goes to the connected
    // upstream pin, if it has IQualityControl. The sender named is the filter, not this pin.
    if (m_pQSink) return m_pQSink->Notify(pSender, q);
    if (!m_Connected) return VFW_E_NOT_FOUND;
    CComRef<IQualityControl> pUpstream;
    if (FAILED(m_Connected->QueryInterface(IID_IQualityControl, pUpstream.ReleaseAndGetVoid())) ||
        !pUpstream) {
        return VFW_E_NOT_FOUND;
    }
    return pUpstream->Notify(pSender, q);
}
