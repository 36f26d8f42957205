#include "CommonInfoBase.h"

#include "CallGuarded.h"
#include "PXVGuids.h"

#include <oleauto.h>

#include <cwchar>

namespace {

// The interface answers every exception, a lack of memory included, with
// E_FAIL.
template <class Body>
HRESULT Guarded(Body&& body) noexcept
{
    return CallGuarded(body, E_FAIL, E_FAIL);
}

}  // namespace

bool CCommonInfoBase::IsPinIndex(PIN_DIRECTION direction, LONG nPinIndex) const noexcept
{
    return nPinIndex >= 0 && nPinIndex < PinCount(direction);
}

CCommonInfoBase::CCommonInfoBase(IUnknown* pOwner) noexcept
    : CDispatchInterface<IPXMCommon>(pOwner, IID_IPXMCommon), m_Common1View(pOwner, *this)
{
}

// --- IPXMCommon1 -------------------------------------------------------------

STDMETHODIMP CCommonInfoBase::get_FilterName(BSTR* pName)
{
    if (!pName) return E_POINTER;
    return Guarded([&] { return CommonFilterName(pName); });
}

STDMETHODIMP CCommonInfoBase::ExportSettings(BSTR FileName)
{
    return Guarded([&] { return CommonExportSettings(FileName); });
}

STDMETHODIMP CCommonInfoBase::ImportSettings(BSTR FileName)
{
    return Guarded([&] { return CommonImportSettings(FileName); });
}

STDMETHODIMP CCommonInfoBase::LoadSettings()
{
    return Guarded([&] { return CommonLoadSettings(); });
}

STDMETHODIMP CCommonInfoBase::CommitSettings()
{
    return Guarded([&] { return CommonCommitSettings(); });
}

STDMETHODIMP CCommonInfoBase::LoadFromMemory(char* pMem)
{
    return Guarded([&] { return CommonLoadFromMemory(pMem); });
}

STDMETHODIMP CCommonInfoBase::WriteToMemory(char* pMem, LONG* lSize)
{
    return Guarded([&] { return CommonWriteToMemory(pMem, lSize); });
}

STDMETHODIMP CCommonInfoBase::get_FilterState(LONG* pVal)
{
    if (!pVal) return E_POINTER;
    return Guarded([&] { return CommonFilterState(pVal); });
}

STDMETHODIMP CCommonInfoBase::get_InputPinsCount(LONG* pVal)
{
    if (!pVal) return E_POINTER;
    return Guarded([&] { return CommonInputPinsCount(pVal); });
}

STDMETHODIMP CCommonInfoBase::get_OutputPinsCount(LONG* pVal)
{
    if (!pVal) return E_POINTER;
    return Guarded([&] { return CommonOutputPinsCount(pVal); });
}

STDMETHODIMP CCommonInfoBase::get_InputPinName(LONG nPinIndex, BSTR* pName)
{
    if (!IsPinIndex(PINDIR_INPUT, nPinIndex)) return E_INVALIDARG;
    if (!pName) return E_FAIL;
    return Guarded([&] { return CommonInputPinName(pName); });
}

STDMETHODIMP CCommonInfoBase::get_OutputPinName(LONG nPinIndex, BSTR* pName)
{
    if (!IsPinIndex(PINDIR_OUTPUT, nPinIndex)) return E_INVALIDARG;
    if (!pName) return E_FAIL;
    return Guarded([&] { return CommonOutputPinName(pName); });
}

STDMETHODIMP CCommonInfoBase::get_IsVOXAInputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal)
{
    if (!IsPinIndex(PINDIR_INPUT, nPinIndex) || !pVal) return E_INVALIDARG;
    return Guarded([&] { return CommonIsVOXAInputPinConnected(pVal); });
}

STDMETHODIMP CCommonInfoBase::get_IsVOXAOutputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal)
{
    if (!IsPinIndex(PINDIR_OUTPUT, nPinIndex) || !pVal) return E_INVALIDARG;
    return Guarded([&] { return CommonIsVOXAOutputPinConnected(pVal); });
}

STDMETHODIMP CCommonInfoBase::get_InputPinStreamType(LONG nPinIndex, LONG* pVal)
{
    if (!pVal) return E_POINTER;
    return Guarded([&] { return CommonInputPinStreamType(nPinIndex, pVal); });
}

STDMETHODIMP CCommonInfoBase::get_OutputPinStreamType(LONG nPinIndex, LONG* pVal)
{
    if (!pVal) return E_POINTER;
    return Guarded([&] { return CommonOutputPinStreamType(nPinIndex, pVal); });
}

// The six geometry members: index check, null check, then the hook.
#define PXV_GEOMETRY_MEMBER(Name, Direction)                                 \
    STDMETHODIMP CCommonInfoBase::get_##Name(LONG nPinIndex, LONG* pVal)     \
    {                                                                        \
        if (!IsPinIndex(Direction, nPinIndex) || !pVal) return E_INVALIDARG; \
        return Guarded([&] { return Common##Name(pVal); });                  \
    }
PXV_GEOMETRY_MEMBER(InWidth, PINDIR_INPUT)
PXV_GEOMETRY_MEMBER(InHeight, PINDIR_INPUT)
PXV_GEOMETRY_MEMBER(OutWidth, PINDIR_OUTPUT)
PXV_GEOMETRY_MEMBER(OutHeight, PINDIR_OUTPUT)
PXV_GEOMETRY_MEMBER(InBits, PINDIR_INPUT)
PXV_GEOMETRY_MEMBER(OutBits, PINDIR_OUTPUT)
#undef PXV_GEOMETRY_MEMBER

// The six audio members and IPXMCommon's own three: straight to the hook.
#define PXV_PLAIN_MEMBER(Name, Out)                                    \
    STDMETHODIMP CCommonInfoBase::get_##Name(LONG nPinIndex, Out pVal) \
    {                                                                  \
        return Guarded([&] { return Common##Name(nPinIndex, pVal); }); \
    }
PXV_PLAIN_MEMBER(InChannels, LONG*)
PXV_PLAIN_MEMBER(OutChannels, LONG*)
PXV_PLAIN_MEMBER(InBitsPerSample, LONG*)
PXV_PLAIN_MEMBER(OutBitsPerSample, LONG*)
PXV_PLAIN_MEMBER(InSamplesPerSec, LONG*)
PXV_PLAIN_MEMBER(OutSamplesPerSec, LONG*)
PXV_PLAIN_MEMBER(InputAspectRatioX, LONG*)
PXV_PLAIN_MEMBER(InputAspectRatioY, LONG*)
PXV_PLAIN_MEMBER(InputPinStreamSubType, BSTR*)
#undef PXV_PLAIN_MEMBER

// --- Defaults: E_NOTIMPL, arguments untouched ----------------------------------

HRESULT CCommonInfoBase::CommonExportSettings(BSTR)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonImportSettings(BSTR)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonLoadSettings()
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonCommitSettings()
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonLoadFromMemory(char*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonWriteToMemory(char*, LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonFilterState(LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonInWidth(LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonInHeight(LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonOutWidth(LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonOutHeight(LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonInBits(LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonOutBits(LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonInChannels(LONG, LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonOutChannels(LONG, LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonInBitsPerSample(LONG, LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonOutBitsPerSample(LONG, LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonInSamplesPerSec(LONG, LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonOutSamplesPerSec(LONG, LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonInputAspectRatioX(LONG, LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonInputAspectRatioY(LONG, LONG*)
{
    return E_NOTIMPL;
}
HRESULT CCommonInfoBase::CommonInputPinStreamSubType(LONG, BSTR*)
{
    return E_NOTIMPL;
}

// --- Helpers ------------------------------------------------------------------

HRESULT CCommonInfoBase::PinName(IPin* pPin, BSTR* pName) noexcept
{
    if (!pPin || !pName) return E_FAIL;
    PIN_INFO info = {};
    const HRESULT hr = pPin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    if (FAILED(hr)) return hr;
    // A pin may fill the whole array without a terminator.
    BSTR bstrName = SysAllocStringLen(info.achName, UINT(wcsnlen(info.achName, MAX_PIN_NAME)));
    if (!bstrName) return E_OUTOFMEMORY;
    *pName = bstrName;
    return S_OK;
}

// --- The IPXMCommon1 view --------------------------------------------------------

CCommonInfoBase::CCommon1View::CCommon1View(IUnknown* pOwner, CCommonInfoBase& rBase) noexcept
    : CDispatchInterface<IPXMCommon1>(pOwner, IID_IPXMCommon1), m_rBase(rBase)
{
}

#define PXV_VIEW_MEMBER(Name, Params, Args)                 \
    STDMETHODIMP CCommonInfoBase::CCommon1View::Name Params \
    {                                                       \
        return m_rBase.Name Args;                           \
    }
PXV_VIEW_MEMBER(get_FilterName, (BSTR * pName), (pName))
PXV_VIEW_MEMBER(ExportSettings, (BSTR FileName), (FileName))
PXV_VIEW_MEMBER(ImportSettings, (BSTR FileName), (FileName))
PXV_VIEW_MEMBER(LoadSettings, (), ())
PXV_VIEW_MEMBER(CommitSettings, (), ())
PXV_VIEW_MEMBER(LoadFromMemory, (char* pMem), (pMem))
PXV_VIEW_MEMBER(WriteToMemory, (char* pMem, LONG* lSize), (pMem, lSize))
PXV_VIEW_MEMBER(get_FilterState, (LONG * pVal), (pVal))
PXV_VIEW_MEMBER(get_InputPinsCount, (LONG * pVal), (pVal))
PXV_VIEW_MEMBER(get_OutputPinsCount, (LONG * pVal), (pVal))
PXV_VIEW_MEMBER(get_InputPinName, (LONG nPinIndex, BSTR* pName), (nPinIndex, pName))
PXV_VIEW_MEMBER(get_OutputPinName, (LONG nPinIndex, BSTR* pName), (nPinIndex, pName))
PXV_VIEW_MEMBER(get_IsVOXAInputPinConnected, (LONG nPinIndex, VARIANT_BOOL* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_IsVOXAOutputPinConnected, (LONG nPinIndex, VARIANT_BOOL* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_InputPinStreamType, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_OutputPinStreamType, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_InWidth, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_InHeight, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_OutWidth, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_OutHeight, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_InBits, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_OutBits, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_InChannels, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_OutChannels, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_InBitsPerSample, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_OutBitsPerSample, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_InSamplesPerSec, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
PXV_VIEW_MEMBER(get_OutSamplesPerSec, (LONG nPinIndex, LONG* pVal), (nPinIndex, pVal))
#undef PXV_VIEW_MEMBER
