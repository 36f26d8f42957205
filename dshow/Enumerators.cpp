#include "Enumerators.h"

#include <climits>
#include <new>
#include <vfwmsgs.h>

#include "BaseFilter.h"
#include "BasePin.h"

namespace {

// Next's arguments: a null count pointer is allowed for one item only (as
// the runtime's own enumerators answer, a bad argument, not a bad pointer).
HRESULT CheckNextArgs(void* pItems, ULONG cItems, ULONG* pcFetched)
{
    if (!pItems) return E_POINTER;
    if (!pcFetched && cItems != 1) return E_INVALIDARG;
    if (pcFetched) *pcFetched = 0;
    return S_OK;
}

}  // namespace

// --- CEnumPins ---------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pCopy)
    : CUnknown(TEXT("CEnumPins"), nullptr), m_pFilter(pFilter)
{
    m_pFilter->AddRef();
    if (pCopy) {
        m_Position = pCopy->m_Position;
        m_PinCount = pCopy->m_PinCount;
        m_Version = pCopy->m_Version;
    } else {
        Reset();
    }
}

CEnumPins::~CEnumPins()
{
    m_pFilter->Release();
}

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumPins::InSync() const
{
    return m_pFilter->GetPinVersion() == m_Version;
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched)
{
    HRESULT hr = CheckNextArgs(ppPins, cPins, pcFetched);
    if (FAILED(hr)) return hr;
    if (!InSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG cFetched = 0;
    while (cFetched < cPins && m_Position < m_PinCount) {
        CBasePin* pPin = m_pFilter->GetPin(m_Position);
        if (!pPin) break;
        ++m_Position;
        pPin->AddRef();
        ppPins[cFetched++] = pPin;
    }
    if (pcFetched) *pcFetched = cFetched;
    return cFetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins)
{
    if (!InSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // Past the end nothing is skipped: the position stays.
    const ULONG cLeft = static_cast<ULONG>(m_PinCount - m_Position);
    if (cPins > cLeft) return S_FALSE;
    m_Position += static_cast<int>(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset()
{
    m_Version = m_pFilter->GetPinVersion();
    const int cPins = m_pFilter->GetPinCount();
    m_PinCount = cPins > 0 ? cPins : 0;
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    if (!InSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    auto* pClone = new (std::nothrow) CEnumPins(m_pFilter, this);
    if (!pClone) return E_OUTOFMEMORY;
    return pClone->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(ppEnum));
}

// --- CEnumMediaTypes ---------------------------------------------------------

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pCopy)
    : CUnknown(TEXT("CEnumMediaTypes"), nullptr), m_pPin(pPin)
{
    m_pPin->AddRef();
    if (pCopy) {
        m_Position = pCopy->m_Position;
        m_Version = pCopy->m_Version;
    } else {
        Reset();
    }
}

CEnumMediaTypes::~CEnumMediaTypes()
{
    m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumMediaTypes::InSync() const
{
    return m_pPin->GetMediaTypeVersion() == m_Version;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched)
{
    HRESULT hr = CheckNextArgs(ppMediaTypes, cMediaTypes, pcFetched);
    if (FAILED(hr)) return hr;
    if (!InSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG cFetched = 0;
    while (cFetched < cMediaTypes) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) break;
        AM_MEDIA_TYPE* pmt = CreateMediaType(&mt);
        if (!pmt) {
            // Hand out all or nothing of what was asked for.
            while (cFetched > 0) {
                DeleteMediaType(ppMediaTypes[--cFetched]);
                ppMediaTypes[cFetched] = nullptr;
                --m_Position;
            }
            return E_OUTOFMEMORY;
        }
        ++m_Position;
        ppMediaTypes[cFetched++] = pmt;
    }
    if (pcFetched) *pcFetched = cFetched;
    return cFetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes)
{
    if (!InSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    if (cMediaTypes == 0) return S_OK;
    // Past the end nothing is skipped: the position stays. The last type
    // skipped to must exist.
    const ULONGLONG last = static_cast<ULONGLONG>(m_Position) + cMediaTypes - 1;
    if (last > static_cast<ULONGLONG>(INT_MAX)) return S_FALSE;
    CMediaType mt;
    if (m_pPin->GetMediaType(static_cast<int>(last), &mt) != S_OK) return S_FALSE;
    m_Position = static_cast<int>(last) + 1;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset()
{
    m_Version = m_pPin->GetMediaTypeVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    if (!InSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    auto* pClone = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    if (!pClone) return E_OUTOFMEMORY;
    return pClone->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(ppEnum));
}
