// The class-object machinery over class tables of the test's own: the
// contract of the create functions, table order, aggregation, the object
// counts and the entry point's init routines.
#include <gtest/gtest.h>

#include <new>

#include "ClassFactory.h"
#include "DllSetup.h"
#include "ServerTestSupport.h"

namespace {

// {5B0C3A52-1D8E-4F0B-A7E3-2C9D41F6B801} and neighbours.
constexpr CLSID kClassA = {0x5b0c3a52, 0x1d8e, 0x4f0b, {0xa7, 0xe3, 0x2c, 0x9d, 0x41, 0xf6, 0xb8, 0x01}};
constexpr CLSID kClassB = {0x5b0c3a52, 0x1d8e, 0x4f0b, {0xa7, 0xe3, 0x2c, 0x9d, 0x41, 0xf6, 0xb8, 0x02}};
constexpr CLSID kMissing = {0x5b0c3a52, 0x1d8e, 0x4f0b, {0xa7, 0xe3, 0x2c, 0x9d, 0x41, 0xf6, 0xb8, 0x03}};

// A counted object that answers IUnknown only and records its life.
struct Tally {
    int created = 0;
    int destroyed = 0;
    int lastCaller = 0;  // which create function ran last
};
// Shared by the create functions and CTestObject. SetUp resets it for each test, and the contract
// test resets it again for each of its cases.
Tally g_tally;

class CTestObject : public CUnknown {
public:
    // *phr is written only when hrReport is a failure. With S_OK the constructor body never
    // touches phr, which is why the aggregation test can pass null for it.
    CTestObject(LPUNKNOWN pUnk, HRESULT* phr, HRESULT hrReport) : CUnknown(TEXT("test object"), pUnk)
    {
        ++g_tally.created;
        if (FAILED(hrReport)) *phr = hrReport;
    }
    ~CTestObject() override { ++g_tally.destroyed; }
};

CUnknown* WINAPI CreateGood(LPUNKNOWN pUnk, HRESULT* phr)
{
    // The mark tells this function from CreateSecond, whose objects are otherwise the same; the
    // table-order test reads it.
    g_tally.lastCaller = 1;
    return new (std::nothrow) CTestObject(pUnk, phr, S_OK);
}
CUnknown* WINAPI CreateSecond(LPUNKNOWN pUnk, HRESULT* phr)
{
    g_tally.lastCaller = 2;
    return new (std::nothrow) CTestObject(pUnk, phr, S_OK);
}
// Hands back a live object together with a failure. The factory then owns an object that it must
// destroy, so the expected tally is one created and one destroyed.
CUnknown* WINAPI CreateReportingFailure(LPUNKNOWN pUnk, HRESULT* phr)
{
    return new (std::nothrow) CTestObject(pUnk, phr, E_ABORT);
}
CUnknown* WINAPI CreateNullWithFailure(LPUNKNOWN, HRESULT* phr)
{
    *phr = E_ACCESSDENIED;
    return nullptr;
}
// Leaves the HRESULT as the caller set it, so the null pointer is the only sign that something
// went wrong.
CUnknown* WINAPI CreateNullWithoutFailure(LPUNKNOWN, HRESULT*)
{
    return nullptr;
}
// Exceptions must not cross a COM call, so the test expects the factory to turn this one into
// E_OUTOFMEMORY and the int thrown below into E_FAIL.
CUnknown* WINAPI CreateThrowingBadAlloc(LPUNKNOWN, HRESULT*)
{
    throw std::bad_alloc();
}
CUnknown* WINAPI CreateThrowingOther(LPUNKNOWN, HRESULT*)
{
    throw 42;
}

// Runs one create function through the real path: a table of one entry, the class-object lookup,
// then CreateInstance. The table and the class object are gone when it returns, so only the
// created object can outlive the call.
HRESULT CreateThrough(LPFNNewCOMObject pfnNew, LPUNKNOWN pUnkOuter, REFIID riid, void** ppv)
{
    const CFactoryTemplate table[] = {{L"test", &kClassA, pfnNew, nullptr, nullptr}};
    CComRef<IClassFactory> pFactory;
    const HRESULT hr =
        GetClassObjectFromTable(table, 1, kClassA, IID_IClassFactory, pFactory.ReleaseAndGetVoid());
    // When the lookup fails, CreateInstance is not reached and *ppv keeps the value the caller
    // gave it.
    if (FAILED(hr)) return hr;
    return pFactory->CreateInstance(pUnkOuter, riid, ppv);
}

class ClassFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_tally = Tally();
        // The count is compared with this starting value and not with zero, so a test answers only
        // for the objects it made itself.
        m_cObjectsBefore = CBaseObject::ObjectsActive();
    }
    // Runs after the locals of the test body are gone, so objects on the stack and those held by
    // smart pointers must already be counted as destroyed. A leaked object or a leftover server
    // lock fails the test here.
    void TearDown() override
    {
        EXPECT_EQ(g_tally.created, g_tally.destroyed);
        EXPECT_EQ(m_cObjectsBefore, CBaseObject::ObjectsActive());
        EXPECT_FALSE(CClassFactory::IsLocked());
    }
    LONG m_cObjectsBefore = 0;
};

TEST_F(ClassFactoryTest, CreateFunctionContract)
{
    struct Case {
        const char* name;
        LPFNNewCOMObject pfnNew;
        HRESULT expected;
        int created;
    };
    const Case cases[] = {
        {"object and S_OK", CreateGood, S_OK, 1},
        {"object with a failure: destroyed, failure returned", CreateReportingFailure, E_ABORT, 1},
        {"null with a failure: that failure", CreateNullWithFailure, E_ACCESSDENIED, 0},
        {"null without a failure: no memory", CreateNullWithoutFailure, E_OUTOFMEMORY, 0},
        {"std::bad_alloc: no memory", CreateThrowingBadAlloc, E_OUTOFMEMORY, 0},
        {"any other exception: E_FAIL", CreateThrowingOther, E_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset the tallies would add up over the cases, and the 0 or 1 expected in
        // each row would not hold.
        g_tally = Tally();
        // A value that is neither null nor valid: on failure the pointer must have been set to
        // null, and one merely left alone would show as 0x1.
        IUnknown* pObject = reinterpret_cast<IUnknown*>(0x1);
        EXPECT_EQ(c.expected,
                  CreateThrough(c.pfnNew, nullptr, IID_IUnknown, reinterpret_cast<void**>(&pObject)));
        EXPECT_EQ(c.created, g_tally.created);
        if (SUCCEEDED(c.expected)) {
            ASSERT_NE(nullptr, pObject);
            EXPECT_EQ(0, g_tally.destroyed);
            EXPECT_EQ(0u, pObject->Release()) << "the caller holds the only reference";
        } else {
            EXPECT_EQ(nullptr, pObject);
        }
        EXPECT_EQ(g_tally.created, g_tally.destroyed);
    }
}

TEST_F(ClassFactoryTest, AMissingInterfaceDestroysTheObject)
{
    void* pv = reinterpret_cast<void*>(0x1);
    // CTestObject does not answer IPersist, and that shows only once the object exists. Hence one
    // object is created and the same one destroyed, unlike the refused aggregation below, which
    // creates none.
    EXPECT_EQ(E_NOINTERFACE, CreateThrough(CreateGood, nullptr, IID_IPersist, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(1, g_tally.created);
    EXPECT_EQ(1, g_tally.destroyed);
}

TEST_F(ClassFactoryTest, AggregationOnlyThroughIUnknownAndNothingMadeOtherwise)
{
    // The outer object is a CTestObject too, so it takes part in the tally: created is 1 before
    // the factory is asked for anything.
    CTestObject outer(nullptr, nullptr, S_OK);
    // INonDelegatingUnknown has the same three methods in the same order as IUnknown, which is
    // what makes this reinterpretation work.
    IUnknown* pOuter = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(&outer));
    void* pv = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(E_NOINTERFACE, CreateThrough(CreateGood, pOuter, IID_IClassFactory, &pv));
    EXPECT_EQ(nullptr, pv);
    // A count of 2 would mean that the create function had run before the interface was refused.
    EXPECT_EQ(1, g_tally.created) << "only the outer object exists";

    IUnknown* pInner = nullptr;
    ASSERT_EQ(S_OK, CreateThrough(CreateGood, pOuter, IID_IUnknown, reinterpret_cast<void**>(&pInner)));
    EXPECT_EQ(2, g_tally.created);
    // The inner object counts its own references through this pointer, so it dies here while the
    // outer one lives on. The outer goes at the end of the scope, which brings the tally to two
    // created and two destroyed for TearDown.
    EXPECT_EQ(0u, pInner->Release());
    EXPECT_EQ(1, g_tally.destroyed);
    EXPECT_EQ(E_POINTER, CreateThrough(CreateGood, nullptr, IID_IUnknown, nullptr));
}

TEST_F(ClassFactoryTest, TheFirstEntryWithTheClassIdWins)
{
    // Class B stands first so that a lookup which ignores the class id would be noticed. The two A
    // entries differ in their create function: lastCaller is 1 for the first and would be 2 for
    // the second.
    const CFactoryTemplate table[] = {
        {L"B", &kClassB, CreateSecond, nullptr, nullptr},
        {L"A first", &kClassA, CreateGood, nullptr, nullptr},
        {L"A second", &kClassA, CreateSecond, nullptr, nullptr},
    };
    CComRef<IClassFactory> pFactory;
    ASSERT_EQ(S_OK, GetClassObjectFromTable(table, 3, kClassA, IID_IUnknown, pFactory.ReleaseAndGetVoid()));
    CComRef<IUnknown> pObject;
    ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_IUnknown, pObject.ReleaseAndGetVoid()));
    EXPECT_EQ(1, g_tally.lastCaller);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              GetClassObjectFromTable(table, 3, kMissing, IID_IClassFactory, pFactory.ReleaseAndGetVoid()));
    EXPECT_FALSE(pFactory);
    // With a count of 0 the same table must yield nothing, although kClassA is in it: the count
    // sets the limit, not the array.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              GetClassObjectFromTable(table, 0, kClassA, IID_IClassFactory, pFactory.ReleaseAndGetVoid()))
        << "an empty table";
}

TEST_F(ClassFactoryTest, ClassObjectsAndObjectsAreCounted)
{
    const CFactoryTemplate table[] = {{L"A", &kClassA, CreateGood, nullptr, nullptr}};
    // This needs a module count of zero at the start, so no object of an earlier test may still be
    // alive in the process.
    EXPECT_EQ(S_OK, CanUnloadModule());
    CComRef<IClassFactory> pFactory;
    ASSERT_EQ(S_OK,
              GetClassObjectFromTable(table, 1, kClassA, IID_IClassFactory, pFactory.ReleaseAndGetVoid()));
    EXPECT_EQ(m_cObjectsBefore + 1, CBaseObject::ObjectsActive());
    EXPECT_EQ(S_FALSE, CanUnloadModule());
    CComRef<IUnknown> pObject;
    ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_IUnknown, pObject.ReleaseAndGetVoid()));
    // The class object and the object count separately: +1 with the factory, +2 with both, +1 once
    // the factory is released, and back to the start with the object.
    EXPECT_EQ(m_cObjectsBefore + 2, CBaseObject::ObjectsActive());
    pFactory.Reset();
    EXPECT_EQ(m_cObjectsBefore + 1, CBaseObject::ObjectsActive());
    EXPECT_EQ(S_FALSE, CanUnloadModule());
    pObject.Reset();
    EXPECT_EQ(S_OK, CanUnloadModule());
}

int g_initCalls[2];  // [0] with FALSE, [1] with TRUE
const CLSID* g_pInitClsid = nullptr;

void WINAPI CountInit(BOOL bLoading, const CLSID* pClsid)
{
    // BOOL may be any nonzero value, so it is mapped to index 1 and not used as the index itself.
    ++g_initCalls[bLoading ? 1 : 0];
    g_pInitClsid = pClsid;
}

TEST(EntryPointTest, RecordsTheModuleAndCallsInitRoutinesAtAttachAndDetach)
{
    // The first entry has no init routine and must be passed over. The second one's routine must
    // receive the address of that entry's own class id, since the test compares pointers and not
    // GUID contents.
    const CFactoryTemplate table[] = {
        {L"without", &kClassA, CreateGood, nullptr, nullptr},
        {L"with", &kClassB, CreateGood, CountInit, nullptr},
    };
    const HINSTANCE hModule = GetModuleHandleW(nullptr);
    EXPECT_TRUE(EntryPointForTable(table, 2, hModule, DLL_PROCESS_ATTACH));
    EXPECT_EQ(hModule, g_hModuleInstance);
    EXPECT_EQ(VER_PLATFORM_WIN32_NT, g_amPlatform);
    EXPECT_EQ(1, g_initCalls[1]);
    EXPECT_EQ(0, g_initCalls[0]);
    EXPECT_EQ(&kClassB, g_pInitClsid);
    // Thread notifications must not reach the init routines: after this call and the detach, each
    // counter stands at exactly 1.
    EXPECT_TRUE(EntryPointForTable(table, 2, hModule, DLL_THREAD_ATTACH));
    EXPECT_TRUE(EntryPointForTable(table, 2, hModule, DLL_PROCESS_DETACH));
    EXPECT_EQ(1, g_initCalls[1]);
    EXPECT_EQ(1, g_initCalls[0]);
}

}  // namespace
