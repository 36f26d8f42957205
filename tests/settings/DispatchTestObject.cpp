/*
 * Implements two reference-counted COM objects that stand in for a filter. A QueryInterface call
 * on the embedded identity lands in Answer, which picks an interface pointer and passes it to Hand
 * to be counted and returned. In CTestInfoObject the Common hooks first record their name through
 * Note, then answer from m_Pins, m_Settings or a constant. CMinimalInfoObject has no such state
 * and returns fixed answers. Deleting either object sets the flag that its creator supplied.
 */
#include "DispatchTestObject.h"

#include "PXVGuids.h"
#include "ZizUzoMemory.h"

#include <oleauto.h>

#include <stdexcept>

namespace {

constexpr wchar_t kDisplayName[] = L"VOXA Video Edge Enhance Filter";

// Takes the reference on the very pointer it returns, so the caller owes one Release. Callers cast
// to a specific interface first, which selects the base whose IUnknown is used.
HRESULT Hand(IUnknown* pUnk, void** ppv)
{
    pUnk->AddRef();
    *ppv = pUnk;
    return S_OK;
}

}  // namespace

// --- CTestInfoObject ------------------------------------------------------------

CTestInfoObject* CTestInfoObject::Create(bool* pbDestroyed)
{
    return new CTestInfoObject(pbDestroyed);
}

// Bases are constructed before members, so they receive the address of m_Identity before it
// exists; their constructors may keep that pointer but not call through it. pbDestroyed must be
// non-null and outlive the object, since the destructor writes to it.
CTestInfoObject::CTestInfoObject(bool* pbDestroyed)
    : CDispatchInterface<IPXVZizUzo>(&m_Identity, IID_IPXVZizUzo),
      CCommonInfoBase(&m_Identity),
      m_Identity(this),
      m_pbDestroyed(pbDestroyed)
{
    *m_pbDestroyed = false;
}

// Reached from m_Identity.Release() when the count hits zero, so the identity is destroyed while
// its own Release is running; Release then returns a local copy of the count.
CTestInfoObject::~CTestInfoObject()
{
    *m_pbDestroyed = true;
}

// The filter's order for the interfaces this object has.
HRESULT CTestInfoObject::Answer(IUnknown* pIdentity, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown yields the identity, not one of the bases, so that COM identity comparisons give
    // the same pointer whichever interface is asked.
    if (IsEqualIID(riid, IID_IUnknown)) return Hand(pIdentity, ppv);
    if (IsEqualIID(riid, IID_IPXVZizUzo) || IsEqualIID(riid, IID_IDispatch))
        return Hand(static_cast<IPXVZizUzo*>(this), ppv);
    if (IsEqualIID(riid, IID_IPXMCommon) || IsEqualIID(riid, IID_IPXMCommon1))
        return Hand(static_cast<IPXMCommon*>(this), ppv);
    return E_NOINTERFACE;
}

void CTestInfoObject::Note(const char* pszHook)
{
    // Recorded before the throw, so a test can still see which hook failed. Hooks call Note first,
    // hence a throwing hook leaves its outputs and counters unchanged.
    m_LastHook = pszHook;
    if (m_bThrow) throw std::runtime_error(pszHook);
}

HRESULT CTestInfoObject::Connected(bool bConnected, VARIANT_BOOL* pVal) const
{
    if (!pVal) return E_INVALIDARG;
    // Before the pins are created the answer is S_FALSE and *pVal keeps the caller's value.
    if (!m_Pins.bCreated) return S_FALSE;
    *pVal = bConnected ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Unlike Connected, this succeeds without pins and reports -1. With bCreated and bConnected true,
// a value of 640 comes back as 640; with either flag false the result is -1 and still S_OK.
HRESULT CTestInfoObject::Geometry(bool bConnected, LONG lValue, LONG* pVal) const
{
    if (!pVal) return E_INVALIDARG;
    *pVal = m_Pins.bCreated && bConnected ? lValue : -1;
    return S_OK;
}

STDMETHODIMP CTestInfoObject::get_IsVOXAInputPinConnected(VARIANT_BOOL* pVal)
{
    return Connected(m_Pins.bInputConnected, pVal);
}

STDMETHODIMP CTestInfoObject::get_IsVOXAOutputPinConnected(VARIANT_BOOL* pVal)
{
    return Connected(m_Pins.bOutputConnected, pVal);
}

STDMETHODIMP CTestInfoObject::get_InWidth(LONG* pVal)
{
    return Geometry(m_Pins.bInputConnected, m_Pins.bmiInput.biWidth, pVal);
}

STDMETHODIMP CTestInfoObject::get_InHeight(LONG* pVal)
{
    // The sign of biHeight is kept, so a top-down bitmap stored as -480 reports -480.
    return Geometry(m_Pins.bInputConnected, m_Pins.bmiInput.biHeight, pVal);
}

STDMETHODIMP CTestInfoObject::get_OutWidth(LONG* pVal)
{
    return Geometry(m_Pins.bOutputConnected, m_Pins.bmiOutput.biWidth, pVal);
}

STDMETHODIMP CTestInfoObject::get_OutHeight(LONG* pVal)
{
    return Geometry(m_Pins.bOutputConnected, m_Pins.bmiOutput.biHeight, pVal);
}

STDMETHODIMP CTestInfoObject::get_InBits(LONG* pVal)
{
    return Geometry(m_Pins.bInputConnected, m_Pins.bmiInput.biBitCount, pVal);
}

STDMETHODIMP CTestInfoObject::get_OutBits(LONG* pVal)
{
    return Geometry(m_Pins.bOutputConnected, m_Pins.bmiOutput.biBitCount, pVal);
}

STDMETHODIMP CTestInfoObject::get_Enabled(VARIANT_BOOL* pVal)
{
    // The result code comes straight from m_Settings, as for the other setting accessors below.
    return m_Settings.get_Enabled(pVal);
}
STDMETHODIMP CTestInfoObject::put_Enabled(VARIANT_BOOL bValue)
{
    return m_Settings.put_Enabled(bValue);
}
STDMETHODIMP CTestInfoObject::get_EnableMultiplier(VARIANT_BOOL* pVal)
{
    return m_Settings.get_EnableMultiplier(pVal);
}
STDMETHODIMP CTestInfoObject::put_EnableMultiplier(VARIANT_BOOL bValue)
{
    return m_Settings.put_EnableMultiplier(bValue);
}
STDMETHODIMP CTestInfoObject::get_Multiplier(LONG* pVal)
{
    return m_Settings.get_Multiplier(pVal);
}
STDMETHODIMP CTestInfoObject::put_Multiplier(LONG lValue)
{
    return m_Settings.put_Multiplier(lValue);
}

HRESULT CTestInfoObject::CommonFilterName(BSTR* pName)
{
    Note("FilterName");
    *pName = SysAllocString(kDisplayName);
    // On success the caller owns the string and frees it with SysFreeString.
    return *pName ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTestInfoObject::CommonInputPinsCount(LONG* pVal)
{
    Note("InputPinsCount");
    *pVal = 1;
    return S_OK;
}

HRESULT CTestInfoObject::CommonOutputPinsCount(LONG* pVal)
{
    Note("OutputPinsCount");
    *pVal = 1;
    return S_OK;
}

HRESULT CTestInfoObject::CommonInputPinName(BSTR* pName)
{
    Note("InputPinName");
    // A pin set in m_Pins is ignored until bCreated is true; PinName then gets null instead.
    return PinName(m_Pins.bCreated ? m_Pins.pInput : nullptr, pName);
}

HRESULT CTestInfoObject::CommonOutputPinName(BSTR* pName)
{
    Note("OutputPinName");
    return PinName(m_Pins.bCreated ? m_Pins.pOutput : nullptr, pName);
}

HRESULT CTestInfoObject::CommonIsVOXAInputPinConnected(VARIANT_BOOL* pVal)
{
    Note("IsVOXAInputPinConnected");
    // Only the hook route updates m_LastHook; calling the getter directly leaves it alone.
    return get_IsVOXAInputPinConnected(pVal);
}

HRESULT CTestInfoObject::CommonIsVOXAOutputPinConnected(VARIANT_BOOL* pVal)
{
    Note("IsVOXAOutputPinConnected");
    return get_IsVOXAOutputPinConnected(pVal);
}

// The index is ignored, so any value gets the same answer.
HRESULT CTestInfoObject::CommonInputPinStreamType(LONG, LONG* pVal)
{
    Note("InputPinStreamType");
    *pVal = 1;
    return S_OK;
}

HRESULT CTestInfoObject::CommonOutputPinStreamType(LONG, LONG* pVal)
{
    Note("OutputPinStreamType");
    *pVal = 1;
    return S_OK;
}

HRESULT CTestInfoObject::CommonExportSettings(BSTR FileName)
{
    Note("ExportSettings");
    // The length comes from the BSTR, so embedded null characters survive. A null BSTR is stored
    // as "(null)", which keeps it distinct from an empty one, stored as "". No file is touched.
    m_LastFileName = FileName ? std::wstring(FileName, SysStringLen(FileName)) : L"(null)";
    return S_OK;
}

HRESULT CTestInfoObject::CommonImportSettings(BSTR FileName)
{
    Note("ImportSettings");
    m_LastFileName = FileName ? std::wstring(FileName, SysStringLen(FileName)) : L"(null)";
    return S_OK;
}

HRESULT CTestInfoObject::CommonLoadSettings()
{
    Note("LoadSettings");
    // Counts completed calls only, because a throw in Note skips the increment.
    ++m_cLoadSettings;
    return S_OK;
}

HRESULT CTestInfoObject::CommonCommitSettings()
{
    Note("CommitSettings");
    ++m_cCommitSettings;
    return S_OK;
}

HRESULT CTestInfoObject::CommonLoadFromMemory(char* pMem)
{
    Note("LoadFromMemory");
    // Works on the same m_Settings that the property accessors use, so a test can check the effect
    // through either route.
    return ZizUzoMemory::Load(m_Settings, pMem);
}

HRESULT CTestInfoObject::CommonWriteToMemory(char* pMem, LONG* lSize)
{
    Note("WriteToMemory");
    return ZizUzoMemory::Write(m_Settings, pMem, lSize);
}

HRESULT CTestInfoObject::CommonFilterState(LONG* pVal)
{
    Note("FilterState");
    *pVal = State_Stopped;
    return S_OK;
}

HRESULT CTestInfoObject::CommonInWidth(LONG* pVal)
{
    Note("InWidth");
    return get_InWidth(pVal);
}

HRESULT CTestInfoObject::CommonInHeight(LONG* pVal)
{
    Note("InHeight");
    return get_InHeight(pVal);
}

HRESULT CTestInfoObject::CommonOutWidth(LONG* pVal)
{
    Note("OutWidth");
    return get_OutWidth(pVal);
}

HRESULT CTestInfoObject::CommonOutHeight(LONG* pVal)
{
    Note("OutHeight");
    return get_OutHeight(pVal);
}

HRESULT CTestInfoObject::CommonInBits(LONG* pVal)
{
    Note("InBits");
    return get_InBits(pVal);
}

HRESULT CTestInfoObject::CommonOutBits(LONG* pVal)
{
    Note("OutBits");
    return get_OutBits(pVal);
}

// --- CMinimalInfoObject ---------------------------------------------------------

CMinimalInfoObject* CMinimalInfoObject::Create(bool* pbDestroyed)
{
    return new CMinimalInfoObject(pbDestroyed);
}

CMinimalInfoObject::CMinimalInfoObject(bool* pbDestroyed)
    : CCommonInfoBase(&m_Identity), m_Identity(this), m_pbDestroyed(pbDestroyed)
{
    *m_pbDestroyed = false;
}

CMinimalInfoObject::~CMinimalInfoObject()
{
    *m_pbDestroyed = true;
}

// Requests for IPXVZizUzo or IDispatch end in E_NOINTERFACE with *ppv null, as this object has
// only the common interface.
HRESULT CMinimalInfoObject::Answer(IUnknown* pIdentity, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) return Hand(pIdentity, ppv);
    if (IsEqualIID(riid, IID_IPXMCommon) || IsEqualIID(riid, IID_IPXMCommon1))
        return Hand(static_cast<IPXMCommon*>(this), ppv);
    return E_NOINTERFACE;
}

HRESULT CMinimalInfoObject::CommonFilterName(BSTR* pName)
{
    *pName = SysAllocString(kDisplayName);
    return *pName ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMinimalInfoObject::CommonInputPinsCount(LONG* pVal)
{
    *pVal = 1;
    return S_OK;
}

HRESULT CMinimalInfoObject::CommonOutputPinsCount(LONG* pVal)
{
    *pVal = 1;
    return S_OK;
}

HRESULT CMinimalInfoObject::CommonInputPinName(BSTR* pName)
{
    // There are no pins here, so PinName always receives null, the same input CTestInfoObject
    // gives it before its pins are created.
    return PinName(nullptr, pName);
}
HRESULT CMinimalInfoObject::CommonOutputPinName(BSTR* pName)
{
    return PinName(nullptr, pName);
}
// The output is left unwritten, matching what CTestInfoObject does before its pins are created.
HRESULT CMinimalInfoObject::CommonIsVOXAInputPinConnected(VARIANT_BOOL*)
{
    return S_FALSE;
}
HRESULT CMinimalInfoObject::CommonIsVOXAOutputPinConnected(VARIANT_BOOL*)
{
    return S_FALSE;
}

HRESULT CMinimalInfoObject::CommonInputPinStreamType(LONG, LONG* pVal)
{
    *pVal = 1;
    return S_OK;
}

HRESULT CMinimalInfoObject::CommonOutputPinStreamType(LONG, LONG* pVal)
{
    *pVal = 1;
    return S_OK;
}
