#include "ZizUzoFilter.h"

#include <new>

#include "PXVGuids.h"
#include "ZizUzoMedia.h"

// --- output pin ---------------------------------------------------------------------------

CZizUzoOutputPin::CZizUzoOutputPin(LPCTSTR pObjectName, CXFormFilter* pFilter, HRESULT* phr, LPCWSTR pName)
    : CXFormOutputPin(pObjectName, pFilter, phr, pName)
{
}

CZizUzoOutputPin::~CZizUzoOutputPin() = default;

HRESULT CZizUzoOutputPin::StartUsingOutputPin()
{
    return CDynamicOutputPin::StartUsingOutputPin();
}

void CZizUzoOutputPin::StopUsingOutputPin()
{
    CDynamicOutputPin::StopUsingOutputPin();
}

HRESULT CZizUzoOutputPin::DynamicReconnect(const CMediaType* pmt)
{
    return CDynamicOutputPin::DynamicReconnect(pmt);
}

HRESULT CZizUzoOutputPin::ChangeMediaType(const CMediaType* pmt)
{
    if (StartUsingOutputPin() != S_OK) {
        return S_OK;
    }
    const HRESULT hr = CDynamicOutputPin::ChangeMediaType(pmt);
    StopUsingOutputPin();
    return hr;
}

// --- filter ---------------------------------------------------------------------------------

CUnknown* WINAPI CZizUzoFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    auto* pFilter = new (std::nothrow) CZizUzoFilter(pUnk, phr);
    if (!pFilter && phr) {
        *phr = E_OUTOFMEMORY;
    }
    return pFilter;
}

CZizUzoFilter::CZizUzoFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CXFormFilter(kObjectName, pUnk, CLSID_PXVZizUzo, phr)
{
}

CZizUzoFilter::~CZizUzoFilter()
{
    m_window.Release();
}

STDMETHODIMP CZizUzoFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    return CXFormFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CZizUzoFilter::GetPin(int n)
{
    if (!PinsCreated()) {
        CAutoLock lock(&m_csFilter);
        if (!PinsCreated()) {
            // The status the pin constructors report is not examined: what
            // they can fail to make (a name copy, an event) leaves a pin
            // that still connects, and only allocation failures count.
            HRESULT hr = S_OK;
            std::unique_ptr<CXFormInputPin> pInput(new (std::nothrow)
                                                       CXFormInputPin(nullptr, this, &hr, kInputPinName));
            if (!pInput) {
                return nullptr;
            }
            std::unique_ptr<CXFormOutputPin> pOutput(new (std::nothrow)
                                                         CZizUzoOutputPin(nullptr, this, &hr, kOutputPinName));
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

STDMETHODIMP CZizUzoFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    CAutoLock lock(&m_csFilter);
    if (!pGraph) {
        const HRESULT hr = CXFormFilter::JoinFilterGraph(nullptr, pName);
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
        return hr;
    }
    hr = CXFormFilter::JoinFilterGraph(pGraph, pName);
    if (SUCCEEDED(hr)) {
        if (auto* pOutput = static_cast<CXFormOutputPin*>(GetPin(1))) {
            // The pin keeps the configuration without a reference: the graph
            // owns this filter and outlives its membership.
            pOutput->SetConfigInfo(pConfig.Get(), m_hStopEvent);
        }
    }
    return hr;
}

HRESULT CZizUzoFilter::Transform(IMediaSample* pIn, IMediaSample* pOut)
{
    // One read of each setting for the whole frame.
    ZizUzoMedia::FrameSettings settings;
    settings.lMultiplier = m_settings.Multiplier();
    settings.bEnableMultiplier = m_settings.EnableMultiplier();
    settings.bEnabled = m_settings.Enabled();
    const HRESULT hr = ZizUzoMedia::Transform(pIn, pOut, m_window, m_lInputWidth, m_lInputHeight, m_wInputBitCount,
                                              ImageSize(), settings);
    if (hr == S_OK) {
        CopySampleProperties(pIn, pOut, kCopyTime | kCopyMediaTime | kCopyPreroll | kCopyDiscontinuity |
                                            kCopySyncPoint);
    }
    return hr;
}

HRESULT CZizUzoFilter::CheckInputType(const CMediaType* mtIn)
{
    return ZizUzoMedia::CheckInputType(mtIn);
}

IPin* CZizUzoFilter::DownstreamPin() const
{
    CXFormOutputPin* pOutput = OutputPin();
    return pOutput ? pOutput->GetConnected() : nullptr;
}

HRESULT CZizUzoFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut)
{
    return ZizUzoMedia::CheckTransform(mtIn, mtOut, m_lInputWidth, m_lInputHeight, DownstreamPin());
}

HRESULT CZizUzoFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest)
{
    CXFormInputPin* pInput = InputPin();
    const AM_MEDIA_TYPE* pmtInput = pInput && pInput->IsConnected() ? &pInput->CurrentMediaType() : nullptr;
    return ZizUzoMedia::DecideBufferSize(pAlloc, pRequest, pmtInput, m_lInputWidth, m_lInputHeight);
}

HRESULT CZizUzoFilter::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    CAutoLock lock(&m_csFilter);
    CXFormInputPin* pInput = InputPin();
    if (!pInput || !pInput->IsConnected()) {
        return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    }
    return ZizUzoMedia::GetMediaType(iPosition, &pInput->CurrentMediaType(), pMediaType);
}

HRESULT CZizUzoFilter::StartStreaming()
{
    return ZizUzoMedia::StartStreaming(m_window, m_lInputWidth, static_cast<WORD>(InputBitCount()));
}

HRESULT CZizUzoFilter::StopStreaming()
{
    return S_OK; // the line window stays for the next run
}

HRESULT CZizUzoFilter::CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin)
{
    CXFormInputPin* pInput = InputPin();
    if (direction == PINDIR_OUTPUT) {
        return pInput && pInput->IsConnected() ? S_OK : VFW_E_CANNOT_CONNECT;
    }
    if (!pInput) {
        return E_UNEXPECTED;
    }
    const CMediaType& mtIn = pInput->CurrentMediaType();
    CXFormOutputPin* pOutput = OutputPin();
    if (pOutput && pOutput->IsConnected() &&
        !ZizUzoMedia::SameVideoInfoHeader(&pOutput->CurrentMediaType(), &mtIn)) {
        // The output carried the old frame format; it is not reconnected.
        DisconnectOutput();
    }
    VIDEOINFOHEADER vih{};
    if (ZizUzoMedia::GetVideoInfoHeader(&mtIn, &vih)) {
        m_lInputWidth = vih.bmiHeader.biWidth;
        m_lInputHeight = vih.bmiHeader.biHeight;
        m_wInputBitCount = vih.bmiHeader.biBitCount;
    }
    return CXFormFilter::CompleteConnect(direction, pReceivePin);
}

HRESULT CZizUzoFilter::BreakConnect(PIN_DIRECTION direction)
{
    if (direction == PINDIR_INPUT) {
        m_lInputWidth = 0;
        m_lInputHeight = 0;
        DisconnectOutput();
    }
    return CXFormFilter::BreakConnect(direction);
}
