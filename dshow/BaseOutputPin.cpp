/*
 * Negotiates an allocator while connecting, then pushes samples and stream events to the connected
 * input pin. CheckConnect stores the peer's IMemInputPin, CompleteConnect uses it to agree on
 * m_pAllocator, and BreakConnect gives both up. Active must commit the allocator before
 * GetDeliveryBuffer can obtain buffers. Samples travel through m_pInputPin, while end of stream,
 * flushes and segments go through the peer's IPin in m_Connected.
 */
#include "BaseOutputPin.h"

#include <uuids.h>
#include <vfwmsgs.h>

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator)
{
    if (!ppAllocator) return E_POINTER;
    *ppAllocator = nullptr;
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(ppAllocator));
}

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT)
{
}

CBaseOutputPin::~CBaseOutputPin()
{
    if (m_pAllocator) m_pAllocator->Release();
    if (m_pInputPin) m_pInputPin->Release();
}

// --- connection --------------------------------------------------------------------

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    IMemInputPin* pInput = nullptr;
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInput));
    if (FAILED(hr)) return hr;
    if (!pInput) return E_NOINTERFACE;
    // The reference from QueryInterface is kept as ours, hence no AddRef. An interface left from
    // an earlier attempt has to be released first or it would leak.
    if (m_pInputPin) m_pInputPin->Release();
    m_pInputPin = pInput;
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect()
{
    // The allocator goes first: if its Decommit fails, the input pin is kept as well and the
    // connection stays whole.
    const HRESULT hr = ReleaseDecommitted(m_pAllocator);
    if (FAILED(hr)) return hr;
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*)
{
    if (!m_pInputPin) return E_UNEXPECTED;
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc)
{
    if (!pPin || !ppAlloc) return E_POINTER;
    // CompleteConnect passes the address of m_pAllocator, so an allocator from an earlier
    // agreement is released here before a new one is sought.
    if (*ppAlloc) (*ppAlloc)->Release();
    *ppAlloc = nullptr;

    ALLOCATOR_PROPERTIES request = {};
    // A failed call may have half filled the structure, so it is zeroed again. A cbAlign of 0 then
    // becomes 1, while a stated 16 stays 16.
    if (FAILED(pPin->GetAllocatorRequirements(&request))) request = ALLOCATOR_PROPERTIES();
    if (request.cbAlign == 0) request.cbAlign = 1;

    // Size and announce one candidate; the request is the peer's, each time.
    auto offer = [&](IMemAllocator* pAlloc) {
        ALLOCATOR_PROPERTIES props = request;
        HRESULT hr = DecideBufferSize(pAlloc, &props);
        if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(pAlloc, FALSE);
        return hr;
    };

    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr) && !*ppAlloc) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = offer(*ppAlloc);
    // A failure at any step with the peer's allocator (getting, sizing or announcing it) leads to
    // our own. The first error is dropped: the caller sees the result of the second attempt.
    if (FAILED(hr)) {
        if (*ppAlloc) (*ppAlloc)->Release();
        *ppAlloc = nullptr;
        hr = InitAllocator(ppAlloc);
        if (SUCCEEDED(hr) && !*ppAlloc) hr = E_NOINTERFACE;
        if (SUCCEEDED(hr)) hr = offer(*ppAlloc);
    }
    if (FAILED(hr) && *ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc)
{
    return CreateMemoryAllocator(ppAlloc);
}

// --- streaming -------------------------------------------------------------------------

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags)
{
    if (!ppSample) return E_POINTER;
    *ppSample = nullptr;
    if (!m_pAllocator) return E_NOINTERFACE;
    // Without AM_GBF_NOWAIT in dwFlags this can block until a buffer is free; decommitting the
    // allocator ends the wait with an error.
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample)
{
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(tStart, tStop, dRate);
}

HRESULT CBaseOutputPin::Active()
{
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    // Cleared ahead of the allocator check, so the error state ends even when this returns
    // VFW_E_NO_ALLOCATOR.
    m_bRunTimeError = false;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

STDMETHODIMP CBaseOutputPin::EndOfStream()
{
    // Overridden because the base pin would answer S_OK; stream events leave an output pin through
    // the Deliver calls instead.
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush()
{
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush()
{
    return E_UNEXPECTED;
}
