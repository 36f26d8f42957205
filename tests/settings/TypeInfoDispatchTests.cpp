// CTypeInfoDispatch through the real oleaut32: the type information loaded
// from this executable's own embedded type library (as the .ax loads it from
// itself), its failures, its once-only cache under concurrent first use, and
// the release of the cache with the object.
#include "DispatchCall.h"
#include "DispatchTestObject.h"
#include "ModuleInstance.h"
#include "PXVGuids.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The current reference count of a COM object, seen from outside.
ULONG RefCount(IUnknown* pUnk)
{
    pUnk->AddRef();
    return pUnk->Release();
}

// Sets the module whose file the type library is loaded from, for one test.
class ModuleOverride {
public:
    explicit ModuleOverride(HINSTANCE hModule) : m_hSaved(g_hModuleInstance) { g_hModuleInstance = hModule; }
    ~ModuleOverride() { g_hModuleInstance = m_hSaved; }
    ModuleOverride(const ModuleOverride&) = delete;
    ModuleOverride& operator=(const ModuleOverride&) = delete;

private:
    HINSTANCE m_hSaved;
};

class TypeInfoDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pObject = CTestInfoObject::Create(&m_bDestroyed);
        ASSERT_EQ(m_pObject->Identity()->QueryInterface(IID_IPXVZizUzo, m_ZizUzo.OutVoid()), S_OK);
        ASSERT_EQ(m_pObject->Identity()->QueryInterface(IID_IPXMCommon, m_Common.OutVoid()), S_OK);
    }
    void TearDown() override
    {
        m_ZizUzo.Reset();
        m_Common.Reset();
        if (m_pObject) {
            EXPECT_EQ(m_pObject->References(), 1) << "a reference was left held";
            m_pObject->Identity()->Release();
        }
        EXPECT_TRUE(m_bDestroyed);
    }

    // The three dispatch interfaces of the object: IPXVZizUzo, the
    // IPXMCommon view and the IPXMCommon1 view.
    std::vector<IDispatch*> Interfaces()
    {
        return {m_ZizUzo.Get(), m_Common.Get(), m_pObject->GetCommon1View()};
    }

    bool m_bDestroyed = false;
    CTestInfoObject* m_pObject = nullptr;
    TestRef<IPXVZizUzo> m_ZizUzo;
    TestRef<IPXMCommon> m_Common;
};

TEST_F(TypeInfoDispatch, GetTypeInfoCountIsOne)
{
    for (IDispatch* p : Interfaces()) {
        UINT cInfo = 7;
        EXPECT_EQ(p->GetTypeInfoCount(&cInfo), S_OK);
        EXPECT_EQ(cInfo, 1u);
        EXPECT_EQ(p->GetTypeInfoCount(nullptr), E_POINTER);
    }
}

// Each interface dispatches with its own type information: the dispatch half
// of the dual IPXVZizUzo, and the two vtable interfaces.
TEST_F(TypeInfoDispatch, GetTypeInfoGivesTheInterfacesOwnInformation)
{
    struct Expected {
        const GUID* pGuid;
        TYPEKIND kind;
    };
    const Expected kExpected[] = {{&IID_IPXVZizUzo, TKIND_DISPATCH},
                                  {&IID_IPXMCommon, TKIND_INTERFACE},
                                  {&IID_IPXMCommon1, TKIND_INTERFACE}};
    const std::vector<IDispatch*> interfaces = Interfaces();
    for (size_t i = 0; i < interfaces.size(); ++i) {
        TestRef<ITypeInfo> info;
        ASSERT_EQ(interfaces[i]->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Out()), S_OK) << i;
        ASSERT_NE(info.Get(), nullptr);
        TYPEATTR* pAttr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&pAttr), S_OK);
        EXPECT_TRUE(IsEqualGUID(pAttr->guid, *kExpected[i].pGuid)) << i;
        EXPECT_EQ(pAttr->typekind, kExpected[i].kind) << i;
        info->ReleaseTypeAttr(pAttr);
    }
}

TEST_F(TypeInfoDispatch, GetTypeInfoRefusesOtherIndexesAndNullOutPointers)
{
    for (IDispatch* p : Interfaces()) {
        ITypeInfo* pInfo = reinterpret_cast<ITypeInfo*>(0x1234);
        EXPECT_EQ(p->GetTypeInfo(1, LOCALE_USER_DEFAULT, &pInfo), TYPE_E_ELEMENTNOTFOUND);
        EXPECT_EQ(pInfo, nullptr) << "the out pointer is cleared";
        pInfo = reinterpret_cast<ITypeInfo*>(0x1234);
        EXPECT_EQ(p->GetTypeInfo(UINT(-1), LOCALE_USER_DEFAULT, &pInfo), TYPE_E_ELEMENTNOTFOUND);
        EXPECT_EQ(pInfo, nullptr);
        EXPECT_EQ(p->GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr), E_POINTER);
    }
}

// The locale is not examined: any locale finds the same names.
TEST_F(TypeInfoDispatch, LocaleIsIgnored)
{
    LPOLESTR name = const_cast<LPOLESTR>(L"Multiplier");
    for (LCID lcid : {LCID(0), LCID(0x409), LCID(0x407), LCID(0xFFFFFFFF)}) {
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(m_ZizUzo->GetIDsOfNames(IID_NULL, &name, 1, lcid, &id), S_OK) << lcid;
        EXPECT_EQ(id, 11) << lcid;
    }
}

TEST_F(TypeInfoDispatch, InvokeRefusesAnInterfaceOtherThanIidNull)
{
    ASSERT_EQ(m_ZizUzo->put_Multiplier(200), S_OK);
    for (const GUID* pRiid : {&IID_IDispatch, &IID_IPXVZizUzo, &IID_IUnknown}) {
        const DispatchResult r = Put(m_ZizUzo.Get(), 11, Variant::I4(5000), *pRiid);
        EXPECT_EQ(r.hr, DISP_E_UNKNOWNINTERFACE);
    }
    LONG lMultiplier = 0;
    EXPECT_EQ(m_ZizUzo->get_Multiplier(&lMultiplier), S_OK);
    EXPECT_EQ(lMultiplier, 200) << "nothing changed";
    EXPECT_EQ(Put(m_ZizUzo.Get(), 11, Variant::I4(5000)).hr, S_OK);
    EXPECT_EQ(m_ZizUzo->get_Multiplier(&lMultiplier), S_OK);
    EXPECT_EQ(lMultiplier, 1000);
}

TEST_F(TypeInfoDispatch, NullArraysAreRefused)
{
    for (IDispatch* p : Interfaces()) {
        DISPID id = 77;
        LPOLESTR name = const_cast<LPOLESTR>(L"FilterName");
        EXPECT_EQ(p->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_INVALIDARG);
        EXPECT_EQ(p->GetIDsOfNames(IID_NULL, &name, 1, 0, nullptr), E_INVALIDARG);
        EXPECT_EQ(id, 77);
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(p->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &result, nullptr, nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(V_VT(&result), VT_EMPTY);
    }
}

// The IUnknown of every interface is the owner's.
TEST_F(TypeInfoDispatch, UnknownGoesToTheOwner)
{
    const LONG cBefore = m_pObject->References();
    IPXMCommon1* pView = m_pObject->GetCommon1View();
    for (IDispatch* p : Interfaces()) {
        EXPECT_EQ(LONG(p->AddRef()), cBefore + 1);
        EXPECT_EQ(m_pObject->References(), cBefore + 1);
        EXPECT_EQ(LONG(p->Release()), cBefore);
        TestRef<IUnknown> identity;
        ASSERT_EQ(p->QueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);
        EXPECT_EQ(identity.Get(), m_pObject->Identity());
    }
    // The IPXMCommon1 view is never handed out: asking it for IPXMCommon1
    // gives the IPXMCommon view, which serves IPXMCommon1 callers.
    TestRef<IPXMCommon1> common1;
    ASSERT_EQ(pView->QueryInterface(IID_IPXMCommon1, common1.OutVoid()), S_OK);
    EXPECT_EQ(common1.Get(), static_cast<IPXMCommon1*>(m_Common.Get()));
    EXPECT_NE(common1.Get(), pView);
}

// --- Failures of the load --------------------------------------------------------

TEST_F(TypeInfoDispatch, ModulePathFailureIsReportedAndRetried)
{
    // A handle that names no module.
    const HINSTANCE hNoModule = reinterpret_cast<HINSTANCE>(0x12340000);
    WCHAR szPath[MAX_PATH];
    SetLastError(0);
    ASSERT_EQ(GetModuleFileNameW(hNoModule, szPath, MAX_PATH), 0u);
    const HRESULT hrExpected = HRESULT(0x80070000u | (GetLastError() & 0xFFFF));
    ASSERT_TRUE(FAILED(hrExpected));
    {
        ModuleOverride module(hNoModule);
        for (IDispatch* p : Interfaces()) {
            TestRef<ITypeInfo> info;
            EXPECT_EQ(p->GetTypeInfo(0, 0, info.Out()), hrExpected);
            EXPECT_EQ(info.Get(), nullptr);
            HRESULT hr = S_OK;
            IdOfName(p, L"FilterName", &hr);
            EXPECT_EQ(hr, hrExpected);
            EXPECT_EQ(Get(p, 9).hr, hrExpected);
        }
    }
    // The cache stayed empty: the next use loads it.
    for (IDispatch* p : Interfaces()) {
        TestRef<ITypeInfo> info;
        EXPECT_EQ(p->GetTypeInfo(0, 0, info.Out()), S_OK);
        EXPECT_EQ(IdOfName(p, L"OutBits"), p == m_ZizUzo.Get() ? 8 : 22);
    }
}

TEST_F(TypeInfoDispatch, ModuleWithoutTheLibraryGivesTheLoadFailure)
{
    const HINSTANCE hKernel = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(hKernel, nullptr);
    WCHAR szPath[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(hKernel, szPath, MAX_PATH), 0u);
    ITypeLib* pLib = nullptr;
    const HRESULT hrExpected = LoadTypeLib(szPath, &pLib);
    ASSERT_TRUE(FAILED(hrExpected));
    ModuleOverride module(hKernel);
    for (IDispatch* p : Interfaces()) {
        TestRef<ITypeInfo> info;
        EXPECT_EQ(p->GetTypeInfo(0, 0, info.Out()), hrExpected);
        HRESULT hr = S_OK;
        IdOfName(p, L"FilterName", &hr);
        EXPECT_EQ(hr, hrExpected);
        EXPECT_EQ(Get(p, 1).hr, hrExpected);
    }
}

// An owner for a dispatch support instance of its own.
class CountingOwner final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--m_cRef); }
    LONG m_cRef = 1;
};

TEST(TypeInfoDispatchAlone, InterfaceMissingFromTheLibraryGivesElementNotFound)
{
    CountingOwner owner;
    CTypeInfoDispatch dispatch(&owner, IID_IPXMFilterName);  // private: not in the library
    TestRef<ITypeInfo> info;
    EXPECT_EQ(dispatch.GetTypeInfo(0, 0, info.Out()), TYPE_E_ELEMENTNOTFOUND);
    LPOLESTR name = const_cast<LPOLESTR>(L"GetFilterName");
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(dispatch.GetIDsOfNames(IID_NULL, &name, 1, 0, &id), TYPE_E_ELEMENTNOTFOUND);
    DISPPARAMS params = {};
    EXPECT_EQ(dispatch.Invoke(nullptr, 1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(owner.m_cRef, 1);
}

TEST(TypeInfoDispatchAlone, UnknownIsTheOwners)
{
    CountingOwner owner;
    CTypeInfoDispatch dispatch(&owner, IID_IPXMCommon);
    EXPECT_EQ(dispatch.AddRef(), 2u);
    EXPECT_EQ(owner.m_cRef, 2);
    EXPECT_EQ(dispatch.Release(), 1u);
    IUnknown* pUnk = nullptr;
    EXPECT_EQ(dispatch.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(pUnk, &owner);
    pUnk->Release();
    EXPECT_EQ(dispatch.QueryInterface(IID_IPXMCommon, reinterpret_cast<void**>(&pUnk)), E_NOINTERFACE);
    EXPECT_EQ(owner.m_cRef, 1);
}

// --- Cache: one reference, loaded once, released with the object ---------------

TEST(TypeInfoCache, HoldsOneReferenceAndReleasesItWithTheObject)
{
    bool bDestroyed = false;
    CTestInfoObject* pObject = CTestInfoObject::Create(&bDestroyed);
    IDispatch* pCommon = static_cast<IPXMCommon*>(pObject);
    TestRef<ITypeInfo> info;
    ASSERT_EQ(pCommon->GetTypeInfo(0, 0, info.Out()), S_OK);
    // Ours and the cache's.
    EXPECT_EQ(RefCount(info.Get()), 2u);
    // Further uses are served from the cache without adding a reference.
    EXPECT_EQ(IdOfName(pCommon, L"InWidth"), 17);
    EXPECT_EQ(Get(pCommon, 9).result.AsI4(), 1);
    TestRef<ITypeInfo> again;
    ASSERT_EQ(pCommon->GetTypeInfo(0, 0, again.Out()), S_OK);
    EXPECT_EQ(again.Get(), info.Get());
    again.Reset();
    EXPECT_EQ(RefCount(info.Get()), 2u);

    pObject->Identity()->Release();
    ASSERT_TRUE(bDestroyed);
    EXPECT_EQ(RefCount(info.Get()), 1u) << "the cache released its reference";
}

// Several threads make the first calls of a fresh object at the same moment:
// every call succeeds, and the cache stores one reference only.
TEST(TypeInfoCache, ConcurrentFirstUseLoadsOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        bool bDestroyed = false;
        CTestInfoObject* pObject = CTestInfoObject::Create(&bDestroyed);
        IDispatch* const pZizUzo = static_cast<IPXVZizUzo*>(pObject);
        IDispatch* const pCommon = static_cast<IPXMCommon*>(pObject);
        std::atomic<int> cWaiting{kThreads};
        std::atomic<int> cFailures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                cWaiting.fetch_sub(1);
                while (cWaiting.load() > 0) {}
                IDispatch* p = t % 2 ? pZizUzo : pCommon;
                const DISPID expected = t % 2 ? 11 : 30;
                if (IdOfName(p, t % 2 ? L"Multiplier" : L"InputAspectRatioY") != expected)
                    cFailures.fetch_add(1);
                if (Get(pZizUzo, 11).result.AsI4() != 100) cFailures.fetch_add(1);
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(cFailures.load(), 0);

        TestRef<ITypeInfo> zizUzoInfo, commonInfo;
        ASSERT_EQ(pZizUzo->GetTypeInfo(0, 0, zizUzoInfo.Out()), S_OK);
        ASSERT_EQ(pCommon->GetTypeInfo(0, 0, commonInfo.Out()), S_OK);
        pObject->Identity()->Release();
        ASSERT_TRUE(bDestroyed);
        // Only ours remain: no second load left a reference behind.
        EXPECT_EQ(RefCount(zizUzoInfo.Get()), 1u) << round;
        EXPECT_EQ(RefCount(commonInfo.Get()), 1u) << round;
    }
}

}  // namespace
