// Test objects for the dispatch support: CTestInfoObject is wired as the
// filter is (IPXVZizUzo over a ZizUzoSettings, CCommonInfoBase with the hooks
// the filter overrides) but reads its pins from a FakePins record the test
// fills in. CMinimalInfoObject implements only the nine hooks without a
// default. Both have an identity of their own that answers QueryInterface in
// the filter's order and deletes the object when its count reaches zero.
#pragma once

#include "CommonInfoBase.h"
#include "PXVEgHnc.h"
#include "TypeInfoDispatch.h"
#include "ZizUzoSettings.h"

#include <strmif.h>

#include <string>

// What the object knows of its pins.
struct FakePins {
    bool bCreated = false;
    bool bInputConnected = false;
    bool bOutputConnected = false;
    BITMAPINFOHEADER bmiInput = {};
    BITMAPINFOHEADER bmiOutput = {};
    IPin* pInput = nullptr;  // for the pin names; not owned
    IPin* pOutput = nullptr;
};

// The controlling IUnknown of a test object: counts references and deletes
// the object at zero.
template <class TObject>
class CTestIdentity final : public IUnknown {
public:
    explicit CTestIdentity(TObject* pObject) : m_pObject(pObject) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return m_pObject->Answer(this, riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG cRef = InterlockedDecrement(&m_cRef);
        if (cRef == 0) delete m_pObject;
        return ULONG(cRef);
    }
    LONG Count() const { return m_cRef; }

private:
    TObject* const m_pObject;
    volatile LONG m_cRef = 1;  // the creator's reference
};

class CTestInfoObject final : public CDispatchInterface<IPXVZizUzo>, public CCommonInfoBase {
public:
    // A new object with one reference, held by the creator through
    // Identity(); *pbDestroyed becomes true when it is deleted.
    static CTestInfoObject* Create(bool* pbDestroyed);

    IUnknown* Identity() { return &m_Identity; }
    LONG References() const { return m_Identity.Count(); }
    HRESULT Answer(IUnknown* pIdentity, REFIID riid, void** ppv);

    // IPXVZizUzo
    STDMETHODIMP get_IsVOXAInputPinConnected(VARIANT_BOOL* pVal) override;
    STDMETHODIMP get_IsVOXAOutputPinConnected(VARIANT_BOOL* pVal) override;
    STDMETHODIMP get_InWidth(LONG* pVal) override;
    STDMETHODIMP get_InHeight(LONG* pVal) override;
    STDMETHODIMP get_OutWidth(LONG* pVal) override;
    STDMETHODIMP get_OutHeight(LONG* pVal) override;
    STDMETHODIMP get_InBits(LONG* pVal) override;
    STDMETHODIMP get_OutBits(LONG* pVal) override;
    STDMETHODIMP get_Enabled(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_Enabled(VARIANT_BOOL bValue) override;
    STDMETHODIMP get_EnableMultiplier(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_EnableMultiplier(VARIANT_BOOL bValue) override;
    STDMETHODIMP get_Multiplier(LONG* pVal) override;
    STDMETHODIMP put_Multiplier(LONG lValue) override;

    ZizUzoSettings m_Settings;
    FakePins m_Pins;
    // The hook that ran last ("" before any), and what the persistence hooks
    // were given.
    std::string m_LastHook;
    std::wstring m_LastFileName;
    int m_cLoadSettings = 0;
    int m_cCommitSettings = 0;
    // Makes every hook throw, as a failing body would.
    bool m_bThrow = false;

protected:
    LONG PinCount(PIN_DIRECTION) const noexcept override { return 1; }
    HRESULT CommonFilterName(BSTR* pName) override;
    HRESULT CommonInputPinsCount(LONG* pVal) override;
    HRESULT CommonOutputPinsCount(LONG* pVal) override;
    HRESULT CommonInputPinName(BSTR* pName) override;
    HRESULT CommonOutputPinName(BSTR* pName) override;
    HRESULT CommonIsVOXAInputPinConnected(VARIANT_BOOL* pVal) override;
    HRESULT CommonIsVOXAOutputPinConnected(VARIANT_BOOL* pVal) override;
    HRESULT CommonInputPinStreamType(LONG nPinIndex, LONG* pVal) override;
    HRESULT CommonOutputPinStreamType(LONG nPinIndex, LONG* pVal) override;

    HRESULT CommonExportSettings(BSTR FileName) override;
    HRESULT CommonImportSettings(BSTR FileName) override;
    HRESULT CommonLoadSettings() override;
    HRESULT CommonCommitSettings() override;
    HRESULT CommonLoadFromMemory(char* pMem) override;
    HRESULT CommonWriteToMemory(char* pMem, LONG* lSize) override;
    HRESULT CommonFilterState(LONG* pVal) override;
    HRESULT CommonInWidth(LONG* pVal) override;
    HRESULT CommonInHeight(LONG* pVal) override;
    HRESULT CommonOutWidth(LONG* pVal) override;
    HRESULT CommonOutHeight(LONG* pVal) override;
    HRESULT CommonInBits(LONG* pVal) override;
    HRESULT CommonOutBits(LONG* pVal) override;

private:
    explicit CTestInfoObject(bool* pbDestroyed);
    ~CTestInfoObject();
    friend class CTestIdentity<CTestInfoObject>;

    void Note(const char* pszHook);
    HRESULT Connected(bool bConnected, VARIANT_BOOL* pVal) const;
    HRESULT Geometry(bool bConnected, LONG lValue, LONG* pVal) const;

    CTestIdentity<CTestInfoObject> m_Identity;
    bool* const m_pbDestroyed;
};

class CMinimalInfoObject final : public CCommonInfoBase {
public:
    static CMinimalInfoObject* Create(bool* pbDestroyed);
    IUnknown* Identity() { return &m_Identity; }
    HRESULT Answer(IUnknown* pIdentity, REFIID riid, void** ppv);

protected:
    LONG PinCount(PIN_DIRECTION) const noexcept override { return 1; }
    HRESULT CommonFilterName(BSTR* pName) override;
    HRESULT CommonInputPinsCount(LONG* pVal) override;
    HRESULT CommonOutputPinsCount(LONG* pVal) override;
    HRESULT CommonInputPinName(BSTR* pName) override;
    HRESULT CommonOutputPinName(BSTR* pName) override;
    HRESULT CommonIsVOXAInputPinConnected(VARIANT_BOOL* pVal) override;
    HRESULT CommonIsVOXAOutputPinConnected(VARIANT_BOOL* pVal) override;
    HRESULT CommonInputPinStreamType(LONG nPinIndex, LONG* pVal) override;
    HRESULT CommonOutputPinStreamType(LONG nPinIndex, LONG* pVal) override;

private:
    explicit CMinimalInfoObject(bool* pbDestroyed);
    ~CMinimalInfoObject();
    friend class CTestIdentity<CMinimalInfoObject>;

    CTestIdentity<CMinimalInfoObject> m_Identity;
    bool* const m_pbDestroyed;
};

// Owns one reference.
template <class T>
class TestRef {
public:
    TestRef() = default;
    explicit TestRef(T* p) : m_p(p) {}
    TestRef(const TestRef&) = delete;
    TestRef& operator=(const TestRef&) = delete;
    ~TestRef() { Reset(); }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    T** Out()
    {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    void Reset()
    {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};
