// The COM server of the built module, through its own exports: class-object
// lookup, the class objects, aggregation, and the module's lifetime counts as
// DllCanUnloadNow shows them.
#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>
#include <psapi.h>
#include <strmif.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ComBase.h"

#include "PXVGuids.h"
#include "ServerTestSupport.h"

namespace {

// Any CLSID that is not in the module's class table.
// {0F6E2B64-3C52-4D8B-9C1A-7A3E5D1B2C40}
constexpr GUID kUnknownClsid = {0x0f6e2b64, 0x3c52, 0x4d8b, {0x9c, 0x1a, 0x7a, 0x3e, 0x5d, 0x1b, 0x2c, 0x40}};

struct ClassCase {
    const char* name;
    const CLSID* clsid;
};
// The tests that must hold for every creatable class loop over this list, so a class added to the
// module's table needs a row here to be covered.
const ClassCase kClasses[] = {
    {"filter", &CLSID_PXVZizUzo},
    {"settings page", &CLSID_ZizUzoPropertyPage},
    {"About page", &CLSID_AboutPropertyPage},
};

// Gives each test its own COM initialization and module wrapper. The tests call through the
// module's exports, so DllCanUnloadNow answers for the objects and locks inside the built module,
// not for code linked into the test.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_module.Ready()) << "cannot load the module"; }

    // A failed lookup is reported here without ending the test, and the returned pointer is then
    // empty; callers check it before they use it.
    CComRef<IClassFactory> Factory(REFCLSID clsid)
    {
        CComRef<IClassFactory> pFactory;
        EXPECT_EQ(S_OK, m_module.GetClassObject(clsid, IID_IClassFactory, pFactory.ReleaseAndGetVoid()));
        return pFactory;
    }

    // The class object is released on return, so afterwards only the filter keeps the module in
    // use. Any failure gives an empty pointer, which callers must check.
    CComRef<IBaseFilter> NewFilter()
    {
        CComRef<IBaseFilter> pFilter;
        CComRef<IClassFactory> pFactory = Factory(CLSID_PXVZizUzo);
        if (pFactory) pFactory->CreateInstance(nullptr, IID_IBaseFilter, pFilter.ReleaseAndGetVoid());
        return pFilter;
    }

    // Order matters: members are destroyed in reverse, so the module wrapper goes first, while COM
    // is still initialized.
    CComInit m_com;
    CServerModule m_module{ModulePath()};
};

// The names of the module's exports, from its export directory.
std::vector<std::string> ExportNames(HMODULE hModule)
{
    // The handle of a loaded module is the address of its image, and the offsets in the PE headers
    // are relative to it. Each table below is therefore found by adding its offset to pBase.
    const auto* pBase = reinterpret_cast<const BYTE*>(hModule);
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    // A zero address means that the image has no export directory; following it would read the DOS
    // header as if it were one.
    if (dir.VirtualAddress == 0) return names;
    const auto* pExports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(pBase + dir.VirtualAddress);
    const auto* pNames = reinterpret_cast<const DWORD*>(pBase + pExports->AddressOfNames);
    // NumberOfNames counts the named exports, so an export by ordinal alone does not appear in the
    // result.
    for (DWORD i = 0; i < pExports->NumberOfNames; ++i) {
        names.emplace_back(reinterpret_cast<const char*>(pBase + pNames[i]));
    }
    return names;
}

TEST_F(ModuleTest, ExportsTheFourServerEntryPointsAndOpenConfigurationUndecorated)
{
    // The list is in alphabetical order because the export name table is sorted and the vectors
    // are compared element by element. An extra export, a missing one or a decorated name makes
    // them unequal.
    const std::vector<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                               "DllUnregisterServer", "OpenConfiguration"};
    EXPECT_EQ(expected, ExportNames(m_module.Handle()));
}

TEST_F(ModuleTest, CanUnloadRightAfterLoad)
{
    EXPECT_EQ(S_OK, m_module.CanUnloadNow());
}

TEST_F(ModuleTest, ClassObjectLookup)
{
    struct Case {
        const char* name;
        const CLSID* clsid;
        const IID* iid;
        HRESULT hr;
    };
    const Case cases[] = {
        {"filter, IClassFactory", &CLSID_PXVZizUzo, &IID_IClassFactory, S_OK},
        {"filter, IUnknown", &CLSID_PXVZizUzo, &IID_IUnknown, S_OK},
        {"settings page, IUnknown", &CLSID_ZizUzoPropertyPage, &IID_IUnknown, S_OK},
        {"About page, IClassFactory", &CLSID_AboutPropertyPage, &IID_IClassFactory, S_OK},
        {"unknown CLSID", &kUnknownClsid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"CLSID_NULL", &CLSID_NULL, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"the LIBID is no class", &LIBID_PXVEgHncLib, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"filter, IDispatch", &CLSID_PXVZizUzo, &IID_IDispatch, E_NOINTERFACE},
        {"filter, IBaseFilter", &CLSID_PXVZizUzo, &IID_IBaseFilter, E_NOINTERFACE},
        {"unknown CLSID, IDispatch: the interface is checked first", &kUnknownClsid, &IID_IDispatch,
         E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The non-null start value makes the failing rows prove that the pointer was set to null
        // and not just left as it was.
        void* pv = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(c.hr, m_module.GetClassObject(*c.clsid, *c.iid, &pv));
        if (FAILED(c.hr)) {
            EXPECT_EQ(nullptr, pv);
            // A refused request must leave no class object behind, or this answer would be
            // S_FALSE.
            EXPECT_EQ(S_OK, m_module.CanUnloadNow());
            continue;
        }
        ASSERT_NE(nullptr, pv);
        EXPECT_EQ(S_FALSE, m_module.CanUnloadNow()) << "a class object keeps the module";
        // The lookup hands over exactly one reference, so this release ends the class object and
        // the module may unload again.
        EXPECT_EQ(0u, static_cast<IUnknown*>(pv)->Release());
        EXPECT_EQ(S_OK, m_module.CanUnloadNow());
    }
    EXPECT_EQ(E_POINTER, m_module.GetClassObject(CLSID_PXVZizUzo, IID_IClassFactory, nullptr));
}

TEST_F(ModuleTest, ClassObjectInterfacesAndReferences)
{
    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(S_OK, m_module.GetClassObject(CLSID_PXVZizUzo, IID_IClassFactory,
                                            reinterpret_cast<void**>(&pFactory)));
    // The lookup left the count at 1, so AddRef gives 2 and Release brings it back to 1.
    EXPECT_EQ(2u, pFactory->AddRef());
    EXPECT_EQ(1u, pFactory->Release());

    IUnknown* pUnknown = nullptr;
    ASSERT_EQ(S_OK, pFactory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnknown)));
    // COM identity: asking any interface for IUnknown must give the same pointer each time. The
    // query also adds a reference, 1 to 2, which the next release takes back.
    EXPECT_EQ(static_cast<IUnknown*>(pFactory), pUnknown);
    EXPECT_EQ(1u, pUnknown->Release());

    void* pv = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(E_NOINTERFACE, pFactory->QueryInterface(IID_IDispatch, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_POINTER, pFactory->QueryInterface(IID_IClassFactory, nullptr));

    // Two lookups give two class objects, each with its own count.
    IClassFactory* pOther = nullptr;
    ASSERT_EQ(S_OK,
              m_module.GetClassObject(CLSID_PXVZizUzo, IID_IClassFactory, reinterpret_cast<void**>(&pOther)));
    // Reaching 0 while pFactory is still held proves that the counts are separate. A class object
    // shared by both lookups would return 1 here.
    EXPECT_EQ(0u, pOther->Release());
    EXPECT_EQ(S_FALSE, m_module.CanUnloadNow());
    EXPECT_EQ(0u, pFactory->Release());
    EXPECT_EQ(S_OK, m_module.CanUnloadNow());
}

TEST_F(ModuleTest, CreatesEveryClassOfTheTable)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        CComRef<IClassFactory> pFactory = Factory(*c.clsid);
        ASSERT_TRUE(pFactory);
        CComRef<IUnknown> pObject;
        // The class object stays alive through the loop body, so the null-pointer call at its end
        // tests CreateInstance on a working factory.
        ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_IUnknown, pObject.ReleaseAndGetVoid()));
        ASSERT_TRUE(pObject);
        // The object's identity answers IUnknown with itself.
        CComRef<IUnknown> pSame;
        ASSERT_EQ(S_OK, pObject->QueryInterface(IID_IUnknown, pSame.ReleaseAndGetVoid()));
        EXPECT_EQ(pObject.Get(), pSame.Get());
        EXPECT_EQ(E_POINTER, pFactory->CreateInstance(nullptr, IID_IUnknown, nullptr));
    }
    // The smart pointers are local to the loop body, so nothing should be left by now, including
    // anything made for the calls with a null result pointer.
    EXPECT_EQ(S_OK, m_module.CanUnloadNow());
}

TEST_F(ModuleTest, TheFilterIsABaseFilterWithItsClassId)
{
    CComRef<IBaseFilter> pFilter = NewFilter();
    ASSERT_TRUE(pFilter);
    CLSID clsid = {};
    EXPECT_EQ(S_OK, pFilter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_PXVZizUzo, clsid);
}

TEST_F(ModuleTest, ARequestForAMissingInterfaceDestroysTheNewObject)
{
    {
        CComRef<IClassFactory> pFactory = Factory(CLSID_AboutPropertyPage);
        ASSERT_TRUE(pFactory);
        void* pv = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(E_NOINTERFACE, pFactory->CreateInstance(nullptr, IID_IClassFactory, &pv));
        EXPECT_EQ(nullptr, pv);
        // The same request is repeated for the filter, so both the page and the filter are shown
        // to clean up after a refused interface. The enclosing block then releases the last class
        // object before the module is asked.
        pFactory = Factory(CLSID_PXVZizUzo);
        ASSERT_TRUE(pFactory);
        EXPECT_EQ(E_NOINTERFACE, pFactory->CreateInstance(nullptr, IID_IClassFactory, &pv));
        EXPECT_EQ(nullptr, pv);
    }
    EXPECT_EQ(S_OK, m_module.CanUnloadNow()) << "the objects made for the failed requests are gone";
}

// An outer object of the test's own that aggregates one inner object and
// counts its own references.
class COuter : public IUnknown {
public:
    // IUnknown is answered by the outer object itself, which gives the aggregate a single
    // identity. Forwarding it would hand out the inner object's private IUnknown and split the
    // aggregate in two.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // Everything else comes from the inner object, as aggregation has it.
        return m_pInner ? m_pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    // The count is a plain LONG and is changed without synchronization, so an outer object must
    // stay on one thread. Reaching 0 deletes nothing.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_cRef); }

    LONG m_cRef = 1;               // the test's own; the object lives on the stack
    // Null until CreateInstance writes it. COuter has no destructor that releases it, so each test
    // must do so itself.
    IUnknown* m_pInner = nullptr;  // the inner object's non-delegating IUnknown
};

TEST_F(ModuleTest, AnAggregatedObjectIsMadeForIUnknownOnly)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        CComRef<IClassFactory> pFactory = Factory(*c.clsid);
        ASSERT_TRUE(pFactory);
        COuter outer;
        // The list includes interfaces the classes do support, such as IBaseFilter for the filter:
        // when aggregating, the first request must be for IUnknown, whatever the object could
        // answer.
        for (const IID* piid : {&IID_IBaseFilter, &IID_IPersist, &IID_IDispatch, &IID_IPropertyPage}) {
            void* pv = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(E_NOINTERFACE, pFactory->CreateInstance(&outer, *piid, &pv));
            EXPECT_EQ(nullptr, pv);
        }
        EXPECT_EQ(1, outer.m_cRef) << "nothing was made that could hold the outer object";
        pFactory.Reset();
        EXPECT_EQ(S_OK, m_module.CanUnloadNow());
    }
}

TEST_F(ModuleTest, AnAggregatedFilterDelegatesToItsOuterObject)
{
    CComRef<IClassFactory> pFactory = Factory(CLSID_PXVZizUzo);
    ASSERT_TRUE(pFactory);
    COuter outer;
    // The result goes straight into m_pInner, because the pointer returned for an aggregated
    // IUnknown is the one through which the outer object controls the inner one's life.
    ASSERT_EQ(S_OK,
              pFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_pInner)));
    ASSERT_NE(nullptr, outer.m_pInner);
    pFactory.Reset();
    // A reference from the inner to the outer object would form a cycle in which neither could
    // reach zero, so the count must still be the initial 1.
    EXPECT_EQ(1, outer.m_cRef) << "the inner object holds no reference on its outer object";

    // The inner IUnknown is the inner object's own, not the outer object.
    CComRef<IUnknown> pInnerSelf;
    ASSERT_EQ(S_OK, outer.m_pInner->QueryInterface(IID_IUnknown, pInnerSelf.ReleaseAndGetVoid()));
    // The non-delegating IUnknown must answer with itself. If it led to the outer object, the
    // outer would have no way left to reach or release the inner one.
    EXPECT_EQ(outer.m_pInner, pInnerSelf.Get());
    pInnerSelf.Reset();

    // Its other interfaces count on the outer object and lead back to it.
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)));
    // The query went to the inner object, but the reference it added landed on the outer one: 1
    // became 2. The identity query below makes it 3, and the two releases return it to 1.
    EXPECT_EQ(2, outer.m_cRef);
    IUnknown* pIdentity = nullptr;
    ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), pIdentity);
    pIdentity->Release();
    pFilter->Release();
    EXPECT_EQ(1, outer.m_cRef);

    EXPECT_EQ(S_FALSE, m_module.CanUnloadNow());
    // This is the inner object's own count, so 0 means that it is destroyed. m_pInner is not
    // cleared, so the outer object must not be queried after this.
    EXPECT_EQ(0u, outer.m_pInner->Release());
    EXPECT_EQ(S_OK, m_module.CanUnloadNow());
}

TEST_F(ModuleTest, AnAggregatedPageAnswersItsOwnIdentity)
{
    for (const CLSID* pClsid : {&CLSID_ZizUzoPropertyPage, &CLSID_AboutPropertyPage}) {
        CComRef<IClassFactory> pFactory = Factory(*pClsid);
        ASSERT_TRUE(pFactory);
        COuter outer;
        ASSERT_EQ(S_OK,
                  pFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_pInner)));
        pFactory.Reset();
        // The pages follow the same rule as the filter: being aggregated takes no reference on the
        // outer object.
        EXPECT_EQ(1, outer.m_cRef);
        EXPECT_EQ(S_FALSE, m_module.CanUnloadNow());
        // The class object was released earlier, so the page alone kept the module in use; its
        // last release must free the module.
        EXPECT_EQ(0u, outer.m_pInner->Release());
        EXPECT_EQ(S_OK, m_module.CanUnloadNow());
    }
}

TEST_F(ModuleTest, LiveFiltersAndPinsKeepTheModule)
{
    CComRef<IBaseFilter> pFilter = NewFilter();
    ASSERT_TRUE(pFilter);
    EXPECT_EQ(S_FALSE, m_module.CanUnloadNow()) << "a filter without its class object";

    CComRef<IEnumPins> pEnum;
    ASSERT_EQ(S_OK, pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()));
    CComRef<IPin> pPin;
    // A null fetched count is allowed by the enumerator contract only when exactly one item is
    // asked for.
    ASSERT_EQ(S_OK, pEnum->Next(1, pPin.ReleaseAndGetAddressOf(), nullptr));
    // The enumerator is released as well as the filter, so that the pin is the only thing left
    // that could keep the module in use.
    pEnum.Reset();
    pFilter.Reset();
    EXPECT_EQ(S_FALSE, m_module.CanUnloadNow()) << "a pin keeps its filter";
    pPin.Reset();
    EXPECT_EQ(S_OK, m_module.CanUnloadNow());
}

TEST_F(ModuleTest, LockServerKeepsTheModuleWithoutObjects)
{
    // Each step: lock (+1), unlock (-1), and whether the module may unload
    // afterwards with the class object released.
    struct Step {
        const char* name;
        int change;
        HRESULT expected;
    };
    const Step steps[] = {
        {"lock", +1, S_FALSE},
        {"unlock", -1, S_OK},
        {"lock", +1, S_FALSE},
        {"lock again", +1, S_FALSE},
        {"one unlock of two", -1, S_FALSE},
        {"second unlock", -1, S_OK},
        {"unlock without lock", -1, S_OK},
        {"a lock after an unbalanced unlock still holds", +1, S_FALSE},
        {"unlock", -1, S_OK},
    };
    // The lock count carries over from step to step: 1, 0, 1, 2, 1, 0, 0, 1, 0. The extra unlock
    // must stop at 0; if it went to -1, the next lock would only bring it back to 0 and the answer
    // would be S_OK instead of S_FALSE.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Each step uses a new class object and releases it before asking, so the lock has to
        // belong to the module and outlive the object that set it. A later unlock through another
        // object must also match it.
        CComRef<IClassFactory> pLocker = Factory(CLSID_AboutPropertyPage);
        ASSERT_TRUE(pLocker);
        EXPECT_EQ(S_OK, pLocker->LockServer(step.change > 0 ? TRUE : FALSE));
        pLocker.Reset();
        EXPECT_EQ(step.expected, m_module.CanUnloadNow());
    }
}

// Bytes in use in every heap of the process.
size_t HeapBytesInUse()
{
    // Allocated before the walk, so this array's own block is counted in each call alike and
    // cancels out when two results are compared.
    std::vector<HANDLE> heaps(256);
    const DWORD cHeaps = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    size_t cb = 0;
    // GetProcessHeaps returns the number of heaps even when that is more than the array holds, so
    // the second condition keeps the index within the 256 slots.
    for (DWORD i = 0; i < cHeaps && i < heaps.size(); ++i) {
        // The lock keeps other threads from changing the heap during the walk. A heap that cannot
        // be locked is skipped and adds nothing to the sum.
        if (!HeapLock(heaps[i])) continue;
        // The entry must start zeroed: a null lpData tells HeapWalk to begin with the first block,
        // and each call then continues from the entry before it.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            // The walk also reports free blocks and heap regions; only allocated blocks carry the
            // busy flag.
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) cb += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return cb;
}

// The process's open handles. Wine 8 answers GetProcessHandleCount with 0,
// so where it does the handle table is probed instead: handle values are
// multiples of 4, handed out from the lowest free one.
DWORD OpenHandleCount()
{
    DWORD cHandles = 0;
    // A zero is treated like a failure, since a running process has open handles; then the probe
    // below does the counting.
    if (GetProcessHandleCount(GetCurrentProcess(), &cHandles) && cHandles != 0) return cHandles;
    // Tries the values 4 to 0xFFFC, 16383 in all. A value counts as open when the system can
    // return its flags; handles with higher values are not seen.
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        DWORD dwFlags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &dwFlags)) ++cHandles;
    }
    return cHandles;
}

// One full life of a filter: class object, filter, both pins asked for
// their information (which refers back to the filter), all released.
bool CreateAndReleaseFilter(const CServerModule& module)
{
    CComRef<IClassFactory> pFactory;
    // Only S_OK passes, here and in the steps below, so a success code such as S_FALSE also counts
    // as a failed life.
    if (module.GetClassObject(CLSID_PXVZizUzo, IID_IClassFactory, pFactory.ReleaseAndGetVoid()) != S_OK)
        return false;
    CComRef<IBaseFilter> pFilter;
    if (pFactory->CreateInstance(nullptr, IID_IBaseFilter, pFilter.ReleaseAndGetVoid()) != S_OK) return false;
    CComRef<IEnumPins> pEnum;
    if (pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()) != S_OK) return false;
    IPin* pins[2] = {};
    ULONG cFetched = 0;
    // Asks for both pins in one call; the loop below relies on two valid pointers.
    if (pEnum->Next(2, pins, &cFetched) != S_OK || cFetched != 2) return false;
    for (IPin* pPin : pins) {
        PIN_INFO info = {};
        // QueryPinInfo returns the filter with a reference added for the caller. Without this
        // release each life would leave a filter behind and the module could never unload.
        if (pPin->QueryPinInfo(&info) == S_OK && info.pFilter) info.pFilter->Release();
        pPin->Release();
    }
    return true;
}

TEST_F(ModuleTest, AThousandFiltersLeaveCountsHandlesAndMemoryAsTheyWere)
{
    // The first lives may fill caches of the platform (registry, heaps).
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(CreateAndReleaseFilter(m_module));
    ASSERT_EQ(S_OK, m_module.CanUnloadNow());

    // The handles are counted outside and the heap inside, in mirrored order, so that the two heap
    // readings enclose little more than the loop itself.
    const DWORD cHandlesBefore = OpenHandleCount();
    ASSERT_NE(0u, cHandlesBefore);
    const size_t cbBefore = HeapBytesInUse();
    // Failures are only counted inside the loop, because a failing assertion there would add
    // gtest's own records to the heap being measured.
    int cFailures = 0;
    for (int i = 0; i < 1000; ++i) {
        if (!CreateAndReleaseFilter(m_module)) ++cFailures;
    }
    const size_t cbAfter = HeapBytesInUse();
    const DWORD cHandlesAfter = OpenHandleCount();

    EXPECT_EQ(0, cFailures);
    EXPECT_EQ(S_OK, m_module.CanUnloadNow());
    EXPECT_EQ(cHandlesBefore, cHandlesAfter);
    // A filter that stayed behind would hold far more than 16 bytes each.
    EXPECT_LT(cbAfter, cbBefore + 16 * 1000) << "heap bytes before " << cbBefore << ", after " << cbAfter;
}

// Class objects and objects of "Both"-threaded classes are made and released
// on any thread: the counts must come back to zero whatever the interleaving.
void CreateFiltersOnThread(const CServerModule* pModule, IClassFactory* pShared, std::atomic<int>* pFailures)
{
    // COM is initialized per thread, so each one does this for itself before it creates any
    // object.
    CComInit com(COINIT_MULTITHREADED);
    for (int i = 0; i < 100; ++i) {
        CComRef<IBaseFilter> pFilter;
        // The first filter stays alive through the rest of the pass while CreateAndReleaseFilter
        // makes a second one, so creations and releases overlap within a thread as well as between
        // threads.
        if (pShared->CreateInstance(nullptr, IID_IBaseFilter, pFilter.ReleaseAndGetVoid()) != S_OK)
            ++*pFailures;
        // Each lock is paired with an unlock in the same pass: four threads of 100 passes make 400
        // of each. A lost update to the lock count could leave it above zero and keep the module
        // in use.
        pShared->LockServer(TRUE);
        if (!CreateAndReleaseFilter(*pModule)) ++*pFailures;
        pShared->LockServer(FALSE);
    }
}

TEST_F(ModuleTest, CountsStayExactAcrossThreads)
{
    CComRef<IClassFactory> pShared = Factory(CLSID_PXVZizUzo);
    // The threads use this class object through a bare pointer without adding a reference, so it
    // has to be held here until all of them have been joined.
    ASSERT_TRUE(pShared);
    std::atomic<int> cFailures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(CreateFiltersOnThread, &m_module, pShared.Get(), &cFailures);
    // Joining comes before the failure count is read and before pShared is released, since the
    // threads use both, and m_module too, until they end.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, cFailures.load());
    pShared.Reset();
    EXPECT_EQ(S_OK, m_module.CanUnloadNow());
}

}  // namespace

// A script engine's view of the shipped module: names and calls resolve
// through the type library embedded in the .ax itself.
TEST_F(ModuleTest, AScriptDrivesTheFilterThroughTheEmbeddedTypeLibrary)
{
    {
        CComRef<IBaseFilter> pFilter = NewFilter();
        ASSERT_TRUE(pFilter);
        CComRef<IDispatch> pDispatch;
        ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_IDispatch, pDispatch.ReleaseAndGetVoid()));

        // GetIDsOfNames takes an array of non-const strings although it only reads them, hence the
        // cast; one name makes an array of one.
        LPOLESTR name = const_cast<LPOLESTR>(L"Multiplier");
        DISPID dispid = DISPID_UNKNOWN;
        ASSERT_EQ(S_OK, pDispatch->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &dispid));
        EXPECT_EQ(11, dispid);

        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = 5000;
        // Automation passes the new value of a property as a named argument with this special id.
        // That is why put below has one argument and one named id, while the later read passes
        // none.
        DISPID putId = DISPID_PROPERTYPUT;
        DISPPARAMS put = {&value, &putId, 1, 1};
        // The out-of-range 5000 is accepted with S_OK; the adjustment shows only when the value is
        // read back.
        ASSERT_EQ(S_OK, pDispatch->Invoke(dispid, IID_NULL, 0x409, DISPATCH_PROPERTYPUT, &put, nullptr,
                                          nullptr, nullptr));

        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        ASSERT_EQ(S_OK, pDispatch->Invoke(dispid, IID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, &result,
                                          nullptr, nullptr));
        EXPECT_EQ(VT_I4, result.vt);
        EXPECT_EQ(1000, result.lVal);  // clamped by the filter
        VariantClear(&result);
    }
    // The released filter stored 1000: later filters in this prefix start
    // from the defaults again.
    RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Quillon\\DShow\\Filters\\ZizUzo");
    // The block above has released the dispatch pointer and the filter, so no object of this test
    // should be left in the module.
    EXPECT_EQ(S_OK, m_module.CanUnloadNow());
}
