// The COM foundation: identity and QueryInterface rules, reference counts,
// aggregation, the module's object count, locks and task-memory strings.
#include "streams.h"

#include <cwchar>

#include <gtest/gtest.h>

#include "TestFilters.h"

namespace {

// {A4E1C3B2-55D0-4C7B-8E21-3F6A9D0B1C01}
const CLSID CLSID_TestObject = {0xa4e1c3b2, 0x55d0, 0x4c7b, {0x8e, 0x21, 0x3f, 0x6a, 0x9d, 0x0b, 0x1c, 0x01}};

// The smallest object of the layer: IPersist on a CUnknown.
class CTestObject : public CUnknown, public IPersist {
public:
    explicit CTestObject(LPUNKNOWN pOuter) : CUnknown(TEXT("test object"), pOuter) {}
    // Supplies IPersist's IUnknown methods, which forward to the owner: the outer object if one
    // was passed, otherwise this object's own NonDelegating methods.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // GetInterface adds its reference through the pointer it is given, so for an aggregated
        // object the count lands on the outer.
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* pClsid) override
    {
        if (!pClsid) return E_POINTER;
        *pClsid = CLSID_TestObject;
        return S_OK;
    }
    // The object's own count, which references taken through IPersist leave unchanged while it is
    // aggregated.
    LONG Refs() const { return m_cRef; }
};

// An outer object of the test's own that aggregates a CTestObject and hands
// out its IPersist as part of its own identity.
class COuter : public IUnknown {
public:
    virtual ~COuter() = default;
    COuter()
    {
        auto* pInner = new CTestObject(this);
        m_pInner = pInner;
        // INonDelegatingUnknown has the same vtable layout as IUnknown, so calls through this
        // pointer reach the inner object's own methods. A plain conversion to IUnknown would give
        // the delegating ones, which lead straight back to this object. The static_cast comes
        // first to select the right base subobject.
        m_pInnerUnknown = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(pInner));
        // A new CUnknown starts at zero; this raises it to 1, the reference that Release gives
        // back.
        m_pInnerUnknown->AddRef();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // No AddRef here: the inner object's GetInterface already counts on this object through
        // delegation.
        if (riid == IID_IPersist) return m_pInnerUnknown->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // Kept in a local because the members are gone after delete this.
        const LONG cRef = --m_cRef;
        if (cRef == 0) {
            m_pInnerUnknown->Release();
            delete this;
        }
        return static_cast<ULONG>(cRef);
    }
    LONG Refs() const { return m_cRef; }
    CTestObject* Inner() const { return m_pInner; }

private:
    // Starts at 1, owned by the creator, unlike CTestObject, which starts at zero.
    LONG m_cRef = 1;
    // Uncounted, for inspection only; m_pInnerUnknown holds the reference that keeps the inner
    // object alive.
    CTestObject* m_pInner = nullptr;
    IUnknown* m_pInnerUnknown = nullptr;
};

// The result is borrowed: its reference is dropped before returning, so it stays usable only while
// the caller holds another one.
IUnknown* Identity(IUnknown* p)
{
    IUnknown* pIdentity = nullptr;
    EXPECT_EQ(S_OK, p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)));
    if (pIdentity) pIdentity->Release();
    return pIdentity;
}

// Compares against the count at the start of each test, so a leaked object fails the test that
// leaked it.
class ComBaseTest : public ::testing::Test {
protected:
    void SetUp() override { m_cBefore = CBaseObject::ObjectsActive(); }
    void TearDown() override { EXPECT_EQ(m_cBefore, CBaseObject::ObjectsActive()); }
    LONG m_cBefore = 0;
};

TEST_F(ComBaseTest, ObjectCountFollowsLifetime)
{
    auto* pObject = new CTestObject(nullptr);
    EXPECT_EQ(m_cBefore + 1, CBaseObject::ObjectsActive());
    IPersist* pPersist = nullptr;
    // The first reference comes from this query, taking the count from 0 to 1; the calls below go
    // 2, 1, 0, and the last deletes the object.
    ASSERT_EQ(S_OK, pObject->NonDelegatingQueryInterface(IID_IPersist, reinterpret_cast<void**>(&pPersist)));
    EXPECT_EQ(2u, pPersist->AddRef());
    EXPECT_EQ(1u, pPersist->Release());
    EXPECT_EQ(0u, pPersist->Release());
}

TEST_F(ComBaseTest, QueryInterfaceRules)
{
    auto* pObject = new CTestObject(nullptr);
    IPersist* pPersist = nullptr;
    ASSERT_EQ(S_OK, pObject->NonDelegatingQueryInterface(IID_IPersist, reinterpret_cast<void**>(&pPersist)));

    // One identity, whichever interface asks; every interface reaches every other.
    IUnknown* pIdentity = Identity(pPersist);
    ASSERT_NE(nullptr, pIdentity);
    IPersist* pAgain = nullptr;
    ASSERT_EQ(S_OK, pIdentity->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&pAgain)));
    EXPECT_EQ(pPersist, pAgain);
    EXPECT_EQ(pIdentity, Identity(pAgain));
    pAgain->Release();

    // A non-null start value shows that the failed query clears the output.
    void* pNone = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, pPersist->QueryInterface(IID_IStream, &pNone));
    EXPECT_EQ(nullptr, pNone);
    EXPECT_EQ(E_POINTER, pPersist->QueryInterface(IID_IPersist, nullptr));
    // Neither the failed queries nor Identity left a reference behind; only pPersist's remains.
    EXPECT_EQ(1, pObject->Refs());
    pPersist->Release();
}

TEST_F(ComBaseTest, AggregatedObjectCountsOnItsOuter)
{
    auto* pOuter = new COuter();
    IPersist* pPersist = nullptr;
    ASSERT_EQ(S_OK, pOuter->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&pPersist)));
    EXPECT_EQ(2, pOuter->Refs());
    EXPECT_EQ(1, pOuter->Inner()->Refs());  // only the outer's own reference

    // The inner object's interfaces answer with the outer identity.
    EXPECT_EQ(static_cast<IUnknown*>(pOuter), Identity(pPersist));
    pPersist->AddRef();
    EXPECT_EQ(3, pOuter->Refs());
    pPersist->Release();
    CLSID clsid;
    EXPECT_EQ(S_OK, pPersist->GetClassID(&clsid));
    EXPECT_EQ(CLSID_TestObject, clsid);
    pPersist->Release();

    // Two objects are alive, but COuter is not a CBaseObject, so only the inner one is counted.
    EXPECT_EQ(m_cBefore + 1, CBaseObject::ObjectsActive());
    pOuter->Release();  // takes the inner object with it
}

TEST_F(ComBaseTest, GetInterfaceChecksItsArguments)
{
    // With both arguments null the output pointer decides the result, so it is checked before the
    // interface.
    EXPECT_EQ(E_POINTER, GetInterface(nullptr, nullptr));
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, GetInterface(nullptr, &pv));
    EXPECT_EQ(nullptr, pv);
}

TEST_F(ComBaseTest, WideStringCopiesIntoTaskMemory)
{
    LPWSTR psz = nullptr;
    ASSERT_EQ(S_OK, AMGetWideString(L"XForm Out", &psz));
    EXPECT_STREQ(L"XForm Out", psz);
    CoTaskMemFree(psz);
    ASSERT_EQ(S_OK, AMGetWideString(L"", &psz));
    EXPECT_STREQ(L"", psz);
    CoTaskMemFree(psz);
    EXPECT_EQ(E_POINTER, AMGetWideString(L"x", nullptr));
    // psz still holds the address freed above, so the null below proves that the output is cleared
    // on failure too.
    EXPECT_EQ(E_POINTER, AMGetWideString(nullptr, &psz));
    EXPECT_EQ(nullptr, psz);
}

TEST(CritSecTest, IsRecursive)
{
    CCritSec lock;
    {
        // One thread takes the lock three times; Unlock and the two destructors bring the depth
        // from 3 back to 0. A lock that was not recursive would hang at the second.
        CAutoLock outer(&lock);
        CAutoLock inner(&lock);
        lock.Lock();
        lock.Unlock();
    }
    // Fully released: another thread can take it.
    struct Probe {
        CCritSec* pLock;
        static DWORD WINAPI Run(void* pv)
        {
            CAutoLock hold(static_cast<Probe*>(pv)->pLock);
            return 7;
        }
    } probe{&lock};
    HANDLE hThread = CreateThread(nullptr, 0, &Probe::Run, &probe, 0, nullptr);
    ASSERT_NE(nullptr, hThread);
    // If the lock were still held, Run would block and this bounded wait would fail instead of
    // hanging.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, 10000));
    DWORD code = 0;
    GetExitCodeThread(hThread, &code);
    EXPECT_EQ(7u, code);
    CloseHandle(hThread);
}

}  // namespace
