#include "XFormPins.h"

#include "XFormFilter.h"

// --- output-pin use ------------------------------------------------------------------

COutputPinUse::COutputPinUse(CXFormOutputPin* pPin) : m_pPin(pPin), m_hr(pPin->StartUsingOutputPin())
{
}

void COutputPinUse::End()
{
    if (SUCCEEDED(m_hr) && m_pPin) {
        m_pPin->StopUsingOutputPin();
    }
    m_pPin = nullptr;
}

// --- input pin ------------------------------------------------------------------------

CXFormInputPin::CXFormInputPin(LPCTSTR pObjectName, CXFormFilter* pFilter, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pFilter, pFilter->FilterLock(), phr, pName), m_pTransformFilter(pFilter)
{
}

CXFormInputPin::~CXFormInputPin() = default;

HRESULT CXFormInputPin::CheckMediaType(const CMediaType* pmt)
{
    const HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
    if (hr != S_OK) {
        return hr;
    }
    // The streaming thread must not wait for the filter lock (Stop holds it
    // while it waits for the receive lock); there the output pin's use that
    // Receive opened keeps the connection as it is. Elsewhere the filter lock
    // keeps the peer, and a copy the output's type, which the streaming
    // thread may replace.
    CXFormOutputPin* pOutput = m_pTransformFilter->OutputPin();
    if (IsReceivingThread()) {
        return pOutput && pOutput->IsConnected()
                   ? m_pTransformFilter->CheckTransform(pmt, &pOutput->CurrentMediaType())
                   : S_OK;
    }
    CAutoLock lock(m_pLock);
    if (!pOutput || !pOutput->IsConnected()) {
        return S_OK;
    }
    CMediaType mtOutput;
    const HRESULT hrCopy = pOutput->CopyCurrentMediaType(&mtOutput);
    return FAILED(hrCopy) ? hrCopy : m_pTransformFilter->CheckTransform(pmt, &mtOutput);
}

HRESULT CXFormInputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) {
        return hr;
    }
    hr = m_pTransformFilter->SetMediaType(PINDIR_INPUT, pmt);
    if (m_connection.Read().bConnected) {
        PublishConnection(true);
    }
    return hr;
}

void CXFormInputPin::PublishConnection(bool bConnected)
{
    m_connection.Publish(bConnected ? m_pTransformFilter->DescribeConnection(m_mt) : PinConnection{});
}

void CXFormInputPin::AdoptStreamType(CMediaType& mt)
{
    ReplaceMediaType(mt);
    PublishConnection(true);
}

HRESULT CXFormInputPin::CheckConnect(IPin* pPin)
{
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr)) {
        return hr;
    }
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CXFormInputPin::BreakConnect()
{
    const HRESULT hr = CBaseInputPin::BreakConnect();
    if (FAILED(hr)) {
        return hr;
    }
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    PublishConnection(false);
    return S_OK;
}

HRESULT CXFormInputPin::CompleteConnect(IPin* pReceivePin)
{
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) {
        return hr;
    }
    PublishConnection(true);
    return S_OK;
}

HRESULT CXFormInputPin::Active()
{
    m_bRunTimeError = false;
    m_bFlushing = false;
    return CBaseInputPin::Active();
}

HRESULT CXFormInputPin::CheckStreaming()
{
    CXFormOutputPin* pOutput = m_pTransformFilter->OutputPin();
    if (!pOutput || !pOutput->IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    if (m_bFlushing) {
        return S_FALSE;
    }
    if (m_pTransformFilter->IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    if (m_bRunTimeError) {
        return VFW_E_RUNTIME_ERROR;
    }
    return S_OK;
}

STDMETHODIMP CXFormInputPin::QueryId(LPWSTR* Id)
{
    if (!Id) {
        return E_POINTER;
    }
    return AMGetWideString(L"In", Id);
}

bool CXFormInputPin::IsReceivingThread() const
{
    return m_dwReceivingThread.load() == GetCurrentThreadId();
}

STDMETHODIMP CXFormInputPin::EndOfStream()
{
    // The base's Receive calls this when it refuses a type a sample brought,
    // with the receive lock held. Waiting for the filter lock there would
    // deadlock against Stop, which holds the filter lock while it waits for
    // the receive lock. The stream has just failed: its end goes downstream
    // at once, as an abort's does, inside the output pin's use that Receive
    // opened, so the connection cannot change under it.
    if (IsReceivingThread()) {
        CXFormOutputPin* pOutput = m_pTransformFilter->OutputPin();
        return pOutput ? pOutput->DeliverEndOfStream() : VFW_E_NOT_CONNECTED;
    }
    HRESULT hr;
    {
        CAutoLock lock(m_pLock);
        hr = CheckStreaming();
    }
    if (hr != S_OK) {
        return hr;
    }
    return m_pTransformFilter->EndOfStream();
}

// The checks and the flag run under the filter lock; the flush goes
// downstream through the filter, which waits for a blocked output pin with
// no lock held, so that the thread that blocked it can change its
// connection meanwhile.
STDMETHODIMP CXFormInputPin::BeginFlush()
{
    {
        CAutoLock lock(m_pLock);
        if (!m_pTransformFilter->BothPinsConnected()) {
            return VFW_E_NOT_CONNECTED;
        }
        const HRESULT hr = CBaseInputPin::BeginFlush();
        if (FAILED(hr)) {
            return hr;
        }
    }
    return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CXFormInputPin::EndFlush()
{
    {
        CAutoLock lock(m_pLock);
        if (!m_pTransformFilter->BothPinsConnected()) {
            return VFW_E_NOT_CONNECTED;
        }
    }
    const HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) {
        return hr;
    }
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CXFormInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

namespace {

// Marks the calling thread as inside a pin's Receive for one scope.
class CReceivingThread {
public:
    explicit CReceivingThread(std::atomic<DWORD>& dwThread) : m_dwThread(dwThread)
    {
        m_dwThread.store(GetCurrentThreadId());
    }
    ~CReceivingThread() { m_dwThread.store(0); }
    CReceivingThread(const CReceivingThread&) = delete;
    CReceivingThread& operator=(const CReceivingThread&) = delete;

private:
    std::atomic<DWORD>& m_dwThread;
};

}  // namespace

STDMETHODIMP CXFormInputPin::Receive(IMediaSample* pSample)
{
    CAutoLock lock(m_pTransformFilter->ReceiveLock());
    CReceivingThread receiving(m_dwReceivingThread);
    // What the base refuses at once (no sample, stopped, flushing ...) does
    // not wait for a blocked output pin.
    HRESULT hr = pSample ? CheckStreaming() : E_POINTER;
    if (hr != S_OK) {
        return hr;
    }
    // One use of the output pin for the whole sample: the type check reads
    // the output's type and peer, and the sample goes out on the connection
    // that check saw. A blocked pin is waited for here; a stop while waiting
    // abandons the sample (the pin may be losing its peer: no end of stream).
    COutputPinUse use(m_pTransformFilter->OutputPin());
    if (FAILED(use.Result())) {
        return m_pTransformFilter->AbortPlayback(use.Result(), false);
    }
    hr = CBaseInputPin::Receive(pSample);
    if (hr == S_OK && (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        // Accepted by the check; refused like any other unsuitable type when
        // the filter cannot follow it.
        if (FAILED(m_pTransformFilter->AcceptInStreamType(AsMediaType(m_SampleProps.pMediaType)))) {
            hr = RefuseReceivedType();
        }
    }
    if (hr == S_OK) {
        hr = m_pTransformFilter->Receive(pSample);
    }
    return hr;
}

// --- output pin ------------------------------------------------------------------------

CXFormOutputPin::CXFormOutputPin(LPCTSTR pObjectName, CXFormFilter* pFilter, HRESULT* phr, LPCWSTR pName)
    : CDynamicOutputPin(pObjectName, pFilter, pFilter->FilterLock(), phr, pName), m_pTransformFilter(pFilter)
{
}

CXFormOutputPin::~CXFormOutputPin()
{
    if (IUnknown* pPosition = m_pPosition.exchange(nullptr)) {
        pPosition->Release();
    }
}

HRESULT CXFormOutputPin::CreatePositionPassThru()
{
    CAutoLock lock(&m_csPosition);
    if (m_pPosition.load()) {
        return S_OK;
    }
    CXFormInputPin* pInput = m_pTransformFilter->InputPin();
    IUnknown* pPosition = nullptr;
    const HRESULT hr =
        CreatePosPassThru(GetOwner(), FALSE, pInput ? static_cast<IPin*>(pInput) : nullptr, &pPosition);
    if (FAILED(hr)) {
        return hr;
    }
    m_pPosition.store(pPosition);
    return S_OK;
}

STDMETHODIMP CXFormOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        const HRESULT hr = CreatePositionPassThru();
        if (FAILED(hr)) {
            return hr;
        }
        if (riid == IID_IMediaSeeking) {
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        }
        return m_pPosition.load()->QueryInterface(riid, ppv);
    }
    if (riid == IID_IAMVideoCompression) {
        return m_pTransformFilter->GetOwner()->QueryInterface(riid, ppv);
    }
    return CDynamicOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CXFormOutputPin::GetSeekingTarget(IMediaSeeking** ppTarget)
{
    return SeekingOf(m_pPosition.load(), ppTarget);
}

HRESULT CXFormOutputPin::CheckMediaType(const CMediaType* pmt)
{
    CXFormInputPin* pInput = m_pTransformFilter->InputPin();
    if (!pInput || !pInput->IsConnected()) {
        return E_INVALIDARG;
    }
    // A downstream pin may ask on its own thread while the input's type
    // changes in the stream: a copy.
    CMediaType mtInput;
    const HRESULT hr = pInput->CopyCurrentMediaType(&mtInput);
    return FAILED(hr) ? hr : m_pTransformFilter->CheckTransform(&mtInput, pmt);
}

HRESULT CXFormOutputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CDynamicOutputPin::SetMediaType(pmt);
    if (FAILED(hr)) {
        return hr;
    }
    hr = m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
    if (m_connection.Read().bConnected) {
        PublishConnection(true);  // a type changed in place
    }
    return hr;
}

void CXFormOutputPin::PublishConnection(bool bConnected)
{
    m_connection.Publish(bConnected ? m_pTransformFilter->DescribeConnection(m_mt) : PinConnection{});
}

void CXFormOutputPin::AdoptStreamType(CMediaType& mt)
{
    ReplaceMediaType(mt);
    m_bPendingTypeChange = true;
    PublishConnection(true);
}

HRESULT CXFormOutputPin::CheckConnect(IPin* pPin)
{
    CXFormInputPin* pInput = m_pTransformFilter->InputPin();
    if (!pInput || !pInput->IsConnected()) {
        return E_UNEXPECTED;
    }
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr)) {
        return hr;
    }
    return CDynamicOutputPin::CheckConnect(pPin);
}

HRESULT CXFormOutputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    const HRESULT hr = CDynamicOutputPin::BreakConnect();
    if (SUCCEEDED(hr)) {
        PublishConnection(false);
    }
    return hr;
}

HRESULT CXFormOutputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) {
        return hr;
    }
    hr = CDynamicOutputPin::CompleteConnect(pReceivePin);
    if (SUCCEEDED(hr)) {
        PublishConnection(true);
    }
    return hr;
}

HRESULT CXFormOutputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    CXFormInputPin* pInput = m_pTransformFilter->InputPin();
    if (!pInput || !pInput->IsConnected()) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return m_pTransformFilter->GetMediaType(iPosition, pmt);
}

HRESULT CXFormOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest)
{
    return m_pTransformFilter->DecideBufferSize(pAlloc, pRequest);
}

HRESULT CXFormOutputPin::ChangeMediaType(const CMediaType* pmt)
{
    COutputPinUse use(this);
    if (use.Result() != S_OK) {
        return S_OK;
    }
    return CDynamicOutputPin::ChangeMediaType(pmt);
}

STDMETHODIMP CXFormOutputPin::Notify(IBaseFilter*, Quality q)
{
    const HRESULT hr = m_pTransformFilter->AlterQuality(q);
    if (hr != S_FALSE) {
        return hr;
    }
    CXFormInputPin* pInput = m_pTransformFilter->InputPin();
    return pInput ? pInput->PassNotify(q) : VFW_E_NOT_FOUND;
}
