// The filter as a COM object, outside a graph: the interfaces it answers and
// in which order they are decided, identity and reference counts (also
// aggregated), class id, property pages, display name, its settings in the
// user's registry at creation and release, the persistence members and the
// IPersistStream data through the filter, and the pin members before the
// pins exist and while they are unconnected.
#include "SettingsValues.h"
#include "AutomationTestSupport.h"

#include <gtest/gtest.h>
#include <olectl.h>
#include <vfwmsgs.h>

#include <cstring>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "PXVGuids.h"
#include "ZizUzoRegistry.h"
#include "TempFolder.h"

namespace {

using pxv::test::Dword;
using pxv::test::FilterRef;
using pxv::test::ReferenceCount;
using pxv::test::SettingsValues;
using pxv::test::StreamBytes;
using pxv::test::StreamOf;
using pxv::test::Utf16Bytes;
using pxv::test::Word;

// Tests reach the user's settings key through the fixture's m_key. Those that expect 100, on, on
// from a new filter rely on starting without a stored key, because the release of a filter writes
// one.
class FilterObject : public pxv::test::SettingsKeyFixture {};

// --- interfaces ------------------------------------------------------------------------------

struct Answer {
    const char* name;
    const IID* iid;
    // The interface pointer the filter must hand out, when the test can
    // name it; null: any pointer of this identity.
    IUnknown* (*expected)(CZizUzoFilter*);
};

// The filter inherits several COM interfaces, each with its own IUnknown part. The cast to a named
// interface picks the part whose address is compared; a direct conversion to IUnknown would be
// ambiguous. The helpers below do the same.
IUnknown* AsZizUzo(CZizUzoFilter* p)
{
    return static_cast<IPXVZizUzo*>(p);
}
IUnknown* AsCommon(CZizUzoFilter* p)
{
    return static_cast<IPXMCommon*>(p);
}
IUnknown* AsFilterName(CZizUzoFilter* p)
{
    return static_cast<IPXMFilterName*>(p);
}
IUnknown* AsPages(CZizUzoFilter* p)
{
    return static_cast<ISpecifyPropertyPages*>(p);
}
// This serves IBaseFilter, IMediaFilter and IPersist alike: the three form one inheritance chain,
// so a single pointer is valid for each of them.
IUnknown* AsBaseFilter(CZizUzoFilter* p)
{
    return static_cast<IBaseFilter*>(p);
}
IUnknown* AsSetup(CZizUzoFilter* p)
{
    return static_cast<IAMovieSetup*>(p);
}

// IPersist is also a base of IPersistStream, so this table fixes which part answers it: the
// IBaseFilter one. Two tests walk the rows in order on a filter without pins, and the seeking rows
// at the top bring the pins and the pass-through into being.
const Answer kAnswers[] = {
    {"IMediaSeeking", &IID_IMediaSeeking, nullptr},
    {"IMediaPosition", &IID_IMediaPosition, nullptr},
    {"IPXMFilterName", &IID_IPXMFilterName, AsFilterName},
    {"IPXVZizUzo", &IID_IPXVZizUzo, AsZizUzo},
    {"IDispatch gives IPXVZizUzo", &IID_IDispatch, AsZizUzo},
    {"IPersistStream", &IID_IPersistStream, nullptr},
    {"IPXMCommon", &IID_IPXMCommon, AsCommon},
    {"IPXMCommon1 gives IPXMCommon", &IID_IPXMCommon1, AsCommon},
    {"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages, AsPages},
    {"IBaseFilter", &IID_IBaseFilter, AsBaseFilter},
    {"IMediaFilter", &IID_IMediaFilter, AsBaseFilter},
    {"IPersist", &IID_IPersist, AsBaseFilter},
    {"IAMovieSetup", &IID_IAMovieSetup, AsSetup},
};

// {5F3D2C71-96A0-4B8E-8C41-0E2B7A6D9F13}: an interface nobody implements.
const IID IID_Unknown = {0x5f3d2c71, 0x96a0, 0x4b8e, {0x8c, 0x41, 0x0e, 0x2b, 0x7a, 0x6d, 0x9f, 0x13}};

struct Refusal {
    const char* name;
    const IID* iid;
};

// Some of these belong to neighbouring objects, such as IPin and IMemInputPin to pins and
// IPropertyPage to a page. The filter must not answer for them.
const Refusal kRefusals[] = {
    {"IPin", &IID_IPin},
    {"IMemInputPin", &IID_IMemInputPin},
    {"IPinFlowControl", &IID_IPinFlowControl},
    {"IQualityControl", &IID_IQualityControl},
    {"IAMVideoCompression", &IID_IAMVideoCompression},
    {"IPersistStreamInit", &IID_IPersistStreamInit},
    {"IPersistPropertyBag", &IID_IPersistPropertyBag},
    {"IPropertyPage", &IID_IPropertyPage},
    {"IMediaControl", &IID_IMediaControl},
    {"IMediaEventSink", &IID_IMediaEventSink},
    {"IReferenceClock", &IID_IReferenceClock},
    {"IBasicVideo", &IID_IBasicVideo},
    {"IMarshal", &IID_IMarshal},
    {"an unknown IID", &IID_Unknown},
    {"IID_NULL", &IID_NULL},
};

// Each interface is queried from the filter, compared with its expected address, and then used to
// get back to IUnknown and IBaseFilter. COM identity requires the IUnknown pointer to be the same
// from every starting point.
TEST_F(FilterObject, AnswersItsInterfacesOnOneIdentity)
{
    FilterRef filter;
    IUnknown* pIdentity = filter->GetOwner();
    for (const Answer& a : kAnswers) {
        SCOPED_TRACE(a.name);
        void* pv = nullptr;
        ASSERT_EQ(S_OK, filter->QueryInterface(*a.iid, &pv));
        ASSERT_NE(nullptr, pv);
        // The cast from void* is valid because every COM interface starts with the three IUnknown
        // methods. It leaves the address unchanged, which the comparison below needs.
        auto* pUnknown = static_cast<IUnknown*>(pv);
        if (a.expected) {
            EXPECT_EQ(a.expected(filter.Get()), pUnknown);
        }
        CComRef<IUnknown> pBack;
        ASSERT_EQ(S_OK, pUnknown->QueryInterface(IID_IUnknown, pBack.ReleaseAndGetVoid()));
        EXPECT_EQ(pIdentity, pBack.Get()) << "every interface leads back to the filter";
        CComRef<IBaseFilter> pFilter;
        ASSERT_EQ(S_OK, pUnknown->QueryInterface(IID_IBaseFilter, pFilter.ReleaseAndGetVoid()));
        EXPECT_EQ(static_cast<IBaseFilter*>(filter.Get()), pFilter.Get());
        // The raw pointer from the first query owns a reference and is given back by hand; pBack
        // and pFilter release theirs at the end of each pass.
        pUnknown->Release();
    }
    // The seeking pass-through answers both of its interfaces from one object.
    CComRef<IMediaSeeking> pSeeking = filter.Query<IMediaSeeking>(IID_IMediaSeeking);
    CComRef<IMediaPosition> pPosition = filter.Query<IMediaPosition>(IID_IMediaPosition);
    CComRef<IMediaPosition> pPositionOfSeeking;
    // The position interface is requested through the seeking pointer, not the filter, and must
    // have the same address as the one the filter gave.
    ASSERT_EQ(S_OK, pSeeking->QueryInterface(IID_IMediaPosition, pPositionOfSeeking.ReleaseAndGetVoid()));
    EXPECT_EQ(pPosition.Get(), pPositionOfSeeking.Get());
}

TEST_F(FilterObject, RefusesOtherInterfaces)
{
    FilterRef filter;
    filter->GetPin(0);  // a refusal does not depend on the pins
    for (const Refusal& r : kRefusals) {
        // A non-null start value shows that a refused query writes null itself. COM requires this,
        // so that a caller cannot use a stale pointer.
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, filter->QueryInterface(*r.iid, &pv)) << r.name;
        EXPECT_EQ(nullptr, pv) << r.name;
    }
    // A null result pointer gives E_POINTER even for interfaces the filter supports. The seeking
    // interface and the non-delegating entry are checked as well as the filter's own interface.
    EXPECT_EQ(E_POINTER, filter->QueryInterface(IID_IPXVZizUzo, nullptr));
    EXPECT_EQ(E_POINTER, filter->QueryInterface(IID_IMediaSeeking, nullptr));
    EXPECT_EQ(E_POINTER, filter->NonDelegatingQueryInterface(IID_IUnknown, nullptr));
}

// References are collected one by one without release, so a pointer that counted on some object of
// its own would show up as a missing step in the filter's count.
TEST_F(FilterObject, EveryInterfaceCountsOnTheFilterAndTheCountReturnsToZero)
{
    FilterRef filter;
    IUnknown* pIdentity = filter->GetOwner();
    EXPECT_EQ(1u, ReferenceCount(pIdentity));
    // ObjectsActive counts the live base-class objects of the whole process, so the exact numbers
    // here hold only if nothing from an earlier test is still alive.
    EXPECT_EQ(1, CBaseObject::ObjectsActive());  // no pins, no pass-through yet
    std::vector<IUnknown*> held;
    for (const Answer& a : kAnswers) {
        void* pv = nullptr;
        ASSERT_EQ(S_OK, filter->QueryInterface(*a.iid, &pv)) << a.name;
        held.push_back(static_cast<IUnknown*>(pv));
        // The 1 is the reference of FilterRef. After the first row the count is 2, and after all
        // 13 rows it is 14, the two pass-through interfaces included.
        EXPECT_EQ(1u + held.size(), ReferenceCount(pIdentity)) << a.name;
    }
    // Both pins and the pass-through came with the seeking interfaces.
    EXPECT_EQ(4, CBaseObject::ObjectsActive());
    // The four live objects are the filter, its input pin, its output pin and the pass-through.
    EXPECT_NE(nullptr, filter->PositionPassThru());
    for (IUnknown* p : held) {
        p->Release();
    }
    EXPECT_EQ(1u, ReferenceCount(pIdentity));
    // Release returns the remaining count. Zero means the filter is destroyed here, and the next
    // check shows that its pins and pass-through went with it.
    EXPECT_EQ(0, filter.Release());
    EXPECT_EQ(0, CBaseObject::ObjectsActive());
}

// An outer object that aggregates the filter and counts its references.
class COuter : public IUnknown {
public:
    // Splits the work as COM aggregation demands: the outer object answers IUnknown itself and
    // hands other requests to the inner object's non-delegating query. The interfaces that come
    // back count on the outer object.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        // This must be decided before the inner object is asked. Its non-delegating query would
        // answer IUnknown with the inner object's own identity, and the aggregate would then have
        // two.
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_pInner->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    // Reaching zero deletes nothing, since the test keeps this object on its stack. The counter is
    // plain, not interlocked, which is enough for use on one thread.
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }

    // Not counted by this class. The test takes and returns the inner object's reference itself.
    CUnknown* m_pInner = nullptr;
    // Starts at 1 for the test's own hold, so one interface handed out makes it 2.
    ULONG m_cRef = 1;
};

TEST_F(FilterObject, AggregatedFilterHandsOutInterfacesOfTheOuterObject)
{
    COuter outer;
    HRESULT hr = S_OK;
    outer.m_pInner = CZizUzoFilter::CreateInstance(&outer, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_NE(nullptr, outer.m_pInner);
    // A base-class object is created with a count of zero. This call takes the first reference on
    // the filter itself; an ordinary AddRef would be passed on to the outer object.
    outer.m_pInner->NonDelegatingAddRef();
    for (const Answer& a : kAnswers) {
        SCOPED_TRACE(a.name);
        void* pv = nullptr;
        ASSERT_EQ(S_OK, outer.QueryInterface(*a.iid, &pv));
        // One for the outer object's own start value and one for the interface just handed out.
        // The inner count is not involved.
        EXPECT_EQ(2u, outer.m_cRef);
        CComRef<IUnknown> pBack;
        ASSERT_EQ(S_OK, static_cast<IUnknown*>(pv)->QueryInterface(IID_IUnknown, pBack.ReleaseAndGetVoid()));
        EXPECT_EQ(static_cast<IUnknown*>(&outer), pBack.Get());
        // The reference in pBack also counts on the outer object, so it has to go before the count
        // is expected to be back at 1.
        pBack.Reset();
        static_cast<IUnknown*>(pv)->Release();
        EXPECT_EQ(1u, outer.m_cRef);
    }
    // Gives back the only non-delegating reference. The result 0 means the filter is destroyed
    // while the outer object still exists.
    EXPECT_EQ(0u, outer.m_pInner->NonDelegatingRelease());
}

// The first GetPin call creates both pins and later calls return the same ones. Indexes other than
// 0 and 1 give null.
TEST_F(FilterObject, GetPinMakesBothPinsOnce)
{
    FilterRef filter;
    CBasePin* pInput = filter->GetPin(0);
    ASSERT_NE(nullptr, pInput);
    EXPECT_EQ(pInput, filter->GetPin(0));
    ASSERT_NE(nullptr, filter->GetPin(1));
    EXPECT_EQ(nullptr, filter->GetPin(2));
    EXPECT_EQ(nullptr, filter->GetPin(-1));
    EXPECT_NE(nullptr, dynamic_cast<CXFormOutputPin*>(filter->GetPin(1)));
    // The filter and two pins. Pins made anew by the repeated calls would raise this number, and
    // without a seeking query there is no pass-through.
    EXPECT_EQ(3, CBaseObject::ObjectsActive());
}

// --- identity --------------------------------------------------------------------------------

TEST_F(FilterObject, ClassIdFromIPersistAndIPersistStream)
{
    FilterRef filter;
    // The two IIDs lead to different parts of the filter, each with its own GetClassID entry.
    // IPersistStream derives from IPersist, so its pointer can be held as an IPersist.
    for (const IID* pIid : {&IID_IPersist, &IID_IPersistStream}) {
        CComRef<IPersist> pPersist = filter.Query<IPersist>(*pIid);
        ASSERT_TRUE(pPersist);
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(S_OK, pPersist->GetClassID(&clsid));
        EXPECT_TRUE(clsid == CLSID_PXVZizUzo);
        EXPECT_EQ(E_POINTER, pPersist->GetClassID(nullptr));
    }
}

TEST_F(FilterObject, PagesAreTheSettingsPageThenTheAboutPage)
{
    FilterRef filter;
    CComRef<ISpecifyPropertyPages> pPages = filter.Query<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
    CAUUID pages{};
    ASSERT_EQ(S_OK, pPages->GetPages(&pages));
    ASSERT_EQ(2u, pages.cElems);
    ASSERT_NE(nullptr, pages.pElems);
    EXPECT_TRUE(pages.pElems[0] == CLSID_ZizUzoPropertyPage);
    EXPECT_TRUE(pages.pElems[1] == CLSID_AboutPropertyPage);
    // GetPages allocates the array with the COM task allocator and the caller owns it, so it is
    // freed with the matching function.
    CoTaskMemFree(pages.pElems);
    EXPECT_EQ(E_POINTER, pPages->GetPages(nullptr));
}

TEST_F(FilterObject, PagesWithoutMemoryGiveTheCountAndNoArray)
{
    FilterRef filter;
    CComRef<ISpecifyPropertyPages> pPages = filter.Query<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
    CAUUID pages{};
    // A non-null start value makes visible that the failing call clears the pointer. A caller that
    // frees pElems after a failure then frees null.
    pages.pElems = reinterpret_cast<GUID*>(1);
    HRESULT hr = S_OK;
    int cRefused = 0;
    {
        // The size given is that of a two-page array, 2 * 16 = 32 bytes. The inner block limits
        // the failing allocator to the one call, so the checks below run after it is gone; hr and
        // the refusal count are copied out for that reason.
        pxv::test::FailingTaskAllocations failing(2 * sizeof(GUID));
        ASSERT_TRUE(failing.Registered());
        hr = pPages->GetPages(&pages);
        cRefused = failing.Refused();
    }
    // One refusal ties the E_OUTOFMEMORY to the page array and shows that the call does not try
    // again.
    EXPECT_EQ(1, cRefused);
    EXPECT_EQ(E_OUTOFMEMORY, hr);
    EXPECT_EQ(2u, pages.cElems);
    EXPECT_EQ(nullptr, pages.pElems);
}

TEST_F(FilterObject, FilterNameIsANewStringEachTime)
{
    FilterRef filter;
    CComRef<IPXMFilterName> pName = filter.Query<IPXMFilterName>(IID_IPXMFilterName);
    BSTR first = nullptr;
    BSTR second = nullptr;
    ASSERT_EQ(S_OK, pName->GetFilterName(&first));
    ASSERT_EQ(S_OK, pName->GetFilterName(&second));
    // Each caller owns its string and frees it. One shared string would be freed twice by the two
    // SysFreeString calls below.
    EXPECT_NE(first, second);
    EXPECT_EQ(std::wstring(L"VOXA Video Edge Enhance Filter"), std::wstring(first, SysStringLen(first)));
    EXPECT_EQ(std::wstring(first, SysStringLen(first)), std::wstring(second, SysStringLen(second)));
    SysFreeString(first);
    SysFreeString(second);
    EXPECT_EQ(E_POINTER, pName->GetFilterName(nullptr));
    // The common interface's FilterName is the same name.
    BSTR common = nullptr;
    ASSERT_EQ(S_OK, filter.Query<IPXMCommon>(IID_IPXMCommon)->get_FilterName(&common));
    EXPECT_EQ(std::wstring(L"VOXA Video Edge Enhance Filter"), std::wstring(common, SysStringLen(common)));
    SysFreeString(common);
}

TEST_F(FilterObject, JoiningAGraphWithoutGraphConfigurationFails)
{
    pxv::test::CFakeGraph graph;
    graph.m_bOfferGraphConfig = false;
    FilterRef filter;
    EXPECT_EQ(E_NOINTERFACE, filter->JoinFilterGraph(&graph, L"edge"));
    FILTER_INFO info{};
    ASSERT_EQ(S_OK, filter->QueryFilterInfo(&info));
    // QueryFilterInfo adds a reference to a graph it reports. With null there is nothing to
    // release, and the reference check below stays exact.
    EXPECT_EQ(nullptr, info.pGraph) << "the filter stays out of the graph";
    EXPECT_EQ(1, graph.References());
}

// Mended: a graph whose query succeeds without an interface was joined
// without a configuration, and the join reported success.
TEST_F(FilterObject, GraphAnsweringWithoutConfigurationIsNotJoined)
{
    pxv::test::CFakeGraph graph;
    // The query result alone is not enough: the filter must also look at the pointer, and it turns
    // the empty success into E_NOINTERFACE.
    graph.m_bNullGraphConfig = true;
    FilterRef filter;
    EXPECT_EQ(E_NOINTERFACE, filter->JoinFilterGraph(&graph, L"edge"));
    FILTER_INFO info{};
    ASSERT_EQ(S_OK, filter->QueryFilterInfo(&info));
    EXPECT_EQ(nullptr, info.pGraph) << "the filter stays out of the graph";
    EXPECT_EQ(1, graph.References());
}

TEST_F(FilterObject, JoiningHandsTheOutputPinTheGraphConfigurationAndStopEvent)
{
    pxv::test::CFakeGraph graph;
    FilterRef filter;
    ASSERT_EQ(S_OK, filter->JoinFilterGraph(&graph, L"edge"));
    // No pin was requested before the join, yet the output pin fetched now must already know the
    // graph configuration.
    auto* pOutput = dynamic_cast<CXFormOutputPin*>(filter->GetPin(1));
    ASSERT_NE(nullptr, pOutput);
    const CMediaType mt = pxv::test::ToMediaType(pxv::test::Rgb24Type(29, 5));
    EXPECT_EQ(S_OK, pOutput->DynamicReconnect(&mt));
    EXPECT_EQ(1, graph.m_cReconnects);
    EXPECT_EQ(static_cast<IPin*>(pOutput), graph.m_pReconnectPin);
    // The stop event is passed as the abort event of the reconnect, so stopping the filter can end
    // a reconnect that is still waiting.
    EXPECT_EQ(filter->StopEvent(), graph.m_hReconnectAbortEvent);
    EXPECT_EQ(1, graph.References()) << "the pin holds the configuration without a reference";
    // Leaving takes both away again.
    ASSERT_EQ(S_OK, filter->JoinFilterGraph(nullptr, nullptr));
    // Because the pin holds an uncounted pointer, leaving the graph has to clear it. The call now
    // fails in the pin, and the unchanged reconnect count shows that the graph was not called.
    EXPECT_EQ(E_FAIL, pOutput->DynamicReconnect(&mt));
    EXPECT_EQ(1, graph.m_cReconnects);
}

// --- settings in the registry ---------------------------------------------------------------------

SettingsValues Read(CZizUzoFilter* pFilter)
{
    // The start values match none of the settings the tests expect, so a getter that returned S_OK
    // without writing would be noticed.
    SettingsValues s{0x7777, 0x5555, 0x5555};
    EXPECT_EQ(S_OK, pFilter->get_Multiplier(&s.lMultiplier));
    EXPECT_EQ(S_OK, pFilter->get_EnableMultiplier(&s.bEnableMultiplier));
    EXPECT_EQ(S_OK, pFilter->get_Enabled(&s.bEnabled));
    return s;
}

// The default arguments are evaluated at the call, so a failure is reported with the line of the
// calling test, not this helper's.
void ExpectSettings(CZizUzoFilter* pFilter, LONG lMultiplier, VARIANT_BOOL bEnableMultiplier,
                    VARIANT_BOOL bEnabled, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    pxv::test::ExpectSettings(Read(pFilter), lMultiplier, bEnableMultiplier, bEnabled, file, line);
}

// Holds raw bytes so that a case can store a value whose length does not fit its type.
struct StoredValue {
    const char* pszName;
    std::vector<BYTE> data;
};

struct LoadCase {
    const char* name;
    std::vector<StoredValue> stored;
    SettingsValues loaded;
};

// The loaded values are multiplier, EnableMultiplier, Enabled, in that order. A multiplier is
// clamped to 50..1000, so 20 becomes 50 and 2000 becomes 1000. In the 4-byte case Enabled keeps
// its default -1 although a zero was stored, while the 2-byte EnableMultiplier beside it is read
// as 0.
std::vector<LoadCase> LoadCases()
{
    const char* m = ZizUzoRegistry::kMultiplierValue;
    const char* e = ZizUzoRegistry::kEnabledValue;
    const char* em = ZizUzoRegistry::kEnableMultiplierValue;
    return {
        {"all three", {{m, Dword(300)}, {e, Word(0)}, {em, Word(1)}}, {300, 1, 0}},
        {"multiplier below the range", {{m, Dword(20)}}, {50, -1, -1}},
        {"multiplier above the range", {{m, Dword(2000)}}, {1000, -1, -1}},
        {"a 4-byte flag is not read", {{e, Dword(0)}, {em, Word(0)}}, {100, 0, -1}},
        {"an empty key", {}, {100, -1, -1}},
    };
}

TEST_F(FilterObject, NoStoredSettingsGiveTheDefaultsAndReleaseStoresThem)
{
    FilterRef filter;
    ExpectSettings(filter.Get(), 100, VARIANT_TRUE, VARIANT_TRUE);
    EXPECT_FALSE(m_key.KeyExists()) << "creation only reads";
    // The last release stores the settings, so it must happen here, before the registry is read,
    // and not when FilterRef leaves its scope.
    EXPECT_EQ(0, filter.Release());
    RegistryKeyGuard::Value v;
    ASSERT_TRUE(m_key.GetRaw(ZizUzoRegistry::kMultiplierValue, &v));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), v.dwType);
    EXPECT_EQ(Dword(100), v.data);
    for (const char* pszFlag : {ZizUzoRegistry::kEnabledValue, ZizUzoRegistry::kEnableMultiplierValue}) {
        ASSERT_TRUE(m_key.GetRaw(pszFlag, &v)) << pszFlag;
        EXPECT_EQ(static_cast<DWORD>(REG_DWORD), v.dwType) << pszFlag;
        EXPECT_EQ(Word(0xFFFF), v.data) << pszFlag << ": two bytes, the width of the field";
    }
}

TEST_F(FilterObject, StoredSettingsReplaceTheDefaultsAtCreation)
{
    for (const LoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.name);
        // The filter of the previous pass stored its settings when it was released at the end of
        // the loop body. Without this delete they would be loaded by the next case.
        m_key.DeleteKey();
        HKEY hKey = nullptr;
        // The key is created even when a case stores nothing, so an existing key without values is
        // tested apart from a missing key.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, ZizUzoRegistry::kSettingsKey, 0, nullptr,
                                                 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr));
        RegCloseKey(hKey);
        for (const StoredValue& v : c.stored) {
            // The type is REG_DWORD even for two-byte flags, the same form in which the filter
            // stores them.
            m_key.SetRaw(v.pszName, REG_DWORD, v.data);
        }
        FilterRef filter;
        ExpectSettings(filter.Get(), c.loaded.lMultiplier, c.loaded.bEnableMultiplier, c.loaded.bEnabled);
    }
}

TEST_F(FilterObject, SettingsInForceAtReleaseAreWhatTheNextFilterLoads)
{
    {
        FilterRef filter;
        ASSERT_EQ(S_OK, filter->put_Multiplier(777));
        // The flag is not normalised to VARIANT_TRUE (-1): the 1 is stored as the word 1, and the
        // next filter loads 1.
        ASSERT_EQ(S_OK, filter->put_Enabled(1));  // stored as written
        ASSERT_EQ(S_OK, filter->put_EnableMultiplier(VARIANT_FALSE));
        EXPECT_FALSE(m_key.KeyExists()) << "the accessors write no registry";
    }
    RegistryKeyGuard::Value v;
    ASSERT_TRUE(m_key.GetRaw(ZizUzoRegistry::kMultiplierValue, &v));
    EXPECT_EQ(Dword(777), v.data);
    ASSERT_TRUE(m_key.GetRaw(ZizUzoRegistry::kEnabledValue, &v));
    EXPECT_EQ(Word(1), v.data);
    ASSERT_TRUE(m_key.GetRaw(ZizUzoRegistry::kEnableMultiplierValue, &v));
    EXPECT_EQ(Word(0), v.data);
    FilterRef next;
    ExpectSettings(next.Get(), 777, VARIANT_FALSE, 1);
}

TEST_F(FilterObject, OfTwoFiltersTheOneReleasedLastDecides)
{
    FilterRef first;
    FilterRef second;
    ASSERT_EQ(S_OK, first->put_Multiplier(200));
    ASSERT_EQ(S_OK, second->put_Multiplier(900));
    // Each release overwrites the key: 900 is written first, then 200 by the first filter. Both
    // filters were created before either release, so neither loaded the other's value.
    second.Release();
    first.Release();
    FilterRef next;
    ExpectSettings(next.Get(), 200, VARIANT_TRUE, VARIANT_TRUE);
}

TEST_F(FilterObject, CommitAndLoadSettingsThroughTheCommonInterface)
{
    FilterRef filter;
    CComRef<IPXMCommon> pCommon = filter.Query<IPXMCommon>(IID_IPXMCommon);
    ASSERT_EQ(S_OK, filter->put_Multiplier(450));
    EXPECT_EQ(S_OK, pCommon->CommitSettings());
    RegistryKeyGuard::Value v;
    ASSERT_TRUE(m_key.GetRaw(ZizUzoRegistry::kMultiplierValue, &v)) << "committed at once";
    EXPECT_EQ(Dword(450), v.data);
    ASSERT_EQ(S_OK, filter->put_Multiplier(600));
    ASSERT_EQ(S_OK, filter->put_Enabled(VARIANT_FALSE));
    // Loading replaces the settings in force with the committed ones: 600 goes back to 450, and
    // the disabled flag goes back to on.
    EXPECT_EQ(S_OK, pCommon->LoadSettings());
    ExpectSettings(filter.Get(), 450, VARIANT_TRUE, VARIANT_TRUE);
    // Without the key, loading puts back the defaults.
    ASSERT_EQ(S_OK, filter->put_Multiplier(600));
    m_key.DeleteKey();
    EXPECT_EQ(S_OK, pCommon->LoadSettings());
    ExpectSettings(filter.Get(), 100, VARIANT_TRUE, VARIANT_TRUE);
}

// --- the other persistence forms through the filter ------------------------------------------------

TEST_F(FilterObject, IniFileRoundTripThroughTheFilter)
{
    TempFolder folder;
    const std::wstring path = folder.Path(L"filter.ini");
    FilterRef filter;
    CComRef<IPXMCommon> pCommon = filter.Query<IPXMCommon>(IID_IPXMCommon);
    ASSERT_EQ(S_OK, filter->put_Multiplier(321));
    ASSERT_EQ(S_OK, filter->put_EnableMultiplier(VARIANT_FALSE));
    BSTR file = SysAllocString(path.c_str());
    EXPECT_EQ(S_OK, pCommon->ExportSettings(file));
    // The section is the filter's display name, the lines end in CR LF, and a set flag is written
    // as the signed number -1.
    EXPECT_EQ("[VOXA Video Edge Enhance Filter]\r\nMultiplier=321\r\nEnableMultiplier=0\r\nEnabled=-1\r\n",
              ReadFileText(path));
    // The first filter is still alive and has stored nothing in the registry, so this one starts
    // with the defaults and can get 321 only from the file.
    FilterRef other;
    CComRef<IPXMCommon> pOtherCommon = other.Query<IPXMCommon>(IID_IPXMCommon);
    EXPECT_EQ(S_OK, pOtherCommon->ImportSettings(file));
    ExpectSettings(other.Get(), 321, VARIANT_FALSE, VARIANT_TRUE);
    SysFreeString(file);
    // No name: refused before any file is touched.
    EXPECT_EQ(E_INVALIDARG, pCommon->ExportSettings(nullptr));
    EXPECT_EQ(E_INVALIDARG, pCommon->ImportSettings(nullptr));
}

TEST_F(FilterObject, MemoryImageThroughTheFilter)
{
    FilterRef filter;
    CComRef<IPXMCommon> pCommon = filter.Query<IPXMCommon>(IID_IPXMCommon);
    ASSERT_EQ(S_OK, filter->put_EnableMultiplier(VARIANT_FALSE));
    char image[8];
    // The fill pattern differs from every expected byte, so a byte left unwritten fails the
    // comparison.
    std::memset(image, 0x55, sizeof image);
    LONG lSize = 0;
    // Either argument may be null, but not both: without a buffer the call only reports the size,
    // and without a size pointer it only writes the image.
    EXPECT_EQ(S_OK, pCommon->WriteToMemory(nullptr, &lSize));
    EXPECT_EQ(8, lSize);
    EXPECT_EQ(S_OK, pCommon->WriteToMemory(image, nullptr));
    // The multiplier comes first as a little-endian LONG, 0x64 = 100, then EnableMultiplier (off)
    // and Enabled (on) with two bytes each.
    const BYTE expected[8] = {0x64, 0, 0, 0, 0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(expected, image, 8));
    const BYTE loaded[8] = {0x2C, 0x01, 0, 0, 0xFF, 0xFF, 0x00, 0x00};  // 300, on, off
    EXPECT_EQ(S_OK, pCommon->LoadFromMemory(reinterpret_cast<char*>(const_cast<BYTE*>(loaded))));
    ExpectSettings(filter.Get(), 300, VARIANT_TRUE, VARIANT_FALSE);
    EXPECT_EQ(E_POINTER, pCommon->LoadFromMemory(nullptr));
    EXPECT_EQ(E_POINTER, pCommon->WriteToMemory(nullptr, nullptr));
    ExpectSettings(filter.Get(), 300, VARIANT_TRUE, VARIANT_FALSE);
}

// --- IPersistStream ------------------------------------------------------------------------------

std::vector<BYTE> StreamData(std::vector<BYTE> payload)
{
    // The header is eleven digits and a space in UTF-16: 12 characters, 24 bytes. With the 8-byte
    // payload the stream holds 32 bytes.
    std::vector<BYTE> bytes = Utf16Bytes("00000000000 ");
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

TEST_F(FilterObject, StreamSaveAndLoadThroughTheFilter)
{
    FilterRef filter;
    CComRef<IPersistStream> pPersist = filter.Query<IPersistStream>(IID_IPersistStream);
    ULARGE_INTEGER cbMax{};
    EXPECT_EQ(S_OK, pPersist->GetSizeMax(&cbMax));
    EXPECT_EQ(32u, cbMax.QuadPart);
    EXPECT_EQ(S_FALSE, pPersist->IsDirty());

    ASSERT_EQ(S_OK, filter->put_Multiplier(999));
    ASSERT_EQ(S_OK, filter->put_EnableMultiplier(VARIANT_FALSE));
    EXPECT_EQ(S_FALSE, pPersist->IsDirty()) << "a changed setting does not make the data dirty";
    CComRef<IStream> pStream = StreamOf({});
    ASSERT_EQ(S_OK, pPersist->Save(pStream.Get(), FALSE));
    // Save sets the dirty state from its second argument. FALSE leaves the data dirty even though
    // it was clean before the call; TRUE further down makes it clean.
    EXPECT_EQ(S_OK, pPersist->IsDirty());
    const std::vector<BYTE> saved = StreamBytes(pStream.Get());
    // 0x03E7 is 999. The flags stand in the opposite order to the memory image, so a payload of
    // one form must not be read as the other.
    EXPECT_EQ(StreamData({0xE7, 0x03, 0, 0, 0xFF, 0xFF, 0x00, 0x00}),
              saved);  // Enabled before EnableMultiplier
    EXPECT_EQ(32u, saved.size());
    ASSERT_EQ(S_OK, pPersist->Save(StreamOf({}).Get(), TRUE));
    EXPECT_EQ(S_FALSE, pPersist->IsDirty());

    FilterRef other;
    CComRef<IPersistStream> pOtherPersist = other.Query<IPersistStream>(IID_IPersistStream);
    EXPECT_EQ(S_OK, pOtherPersist->Load(StreamOf(saved).Get()));
    ExpectSettings(other.Get(), 999, VARIANT_FALSE, VARIANT_TRUE);
    EXPECT_EQ(E_POINTER, pOtherPersist->Load(nullptr));
    EXPECT_EQ(E_POINTER, pOtherPersist->Save(nullptr, TRUE));
}

struct BadStream {
    const char* name;
    std::vector<BYTE> bytes;
    HRESULT hr;
};

std::vector<BadStream> BadStreams()
{
    std::vector<BYTE> longHeader = Utf16Bytes("0000000000000 ");
    // The payload is valid and holds 300 (0x012C). If a bad header were accepted, the multiplier
    // would visibly change.
    const std::vector<BYTE> payload = {0x2C, 0x01, 0, 0, 0, 0, 0, 0};
    longHeader.insert(longHeader.end(), payload.begin(), payload.end());
    std::vector<BYTE> letter = Utf16Bytes("A0000000000 ");
    letter.insert(letter.end(), payload.begin(), payload.end());
    return {
        {"header begins with a letter", letter, VFW_E_INVALID_FILE_FORMAT},
        {"header longer than 12 characters", longHeader, VFW_E_INVALID_FILE_FORMAT},
        {"stream ends inside the header", Utf16Bytes("00000"), VFW_E_INVALID_FILE_FORMAT},
        {"empty stream", {}, VFW_E_INVALID_FILE_FORMAT},
        {"header only", StreamData({}), VFW_E_INVALID_FILE_FORMAT},
        {"payload one byte short", StreamData({0x2C, 0x01, 0, 0, 0, 0, 0}), VFW_E_INVALID_FILE_FORMAT},
    };
}

TEST_F(FilterObject, BadStreamsAreRefusedAndChangeNothing)
{
    FilterRef filter;
    CComRef<IPersistStream> pPersist = filter.Query<IPersistStream>(IID_IPersistStream);
    // 444 is neither the default 100 nor the 300 in the bad payloads, so both a reset and a
    // partial load would be seen after each case.
    ASSERT_EQ(S_OK, filter->put_Multiplier(444));
    for (const BadStream& c : BadStreams()) {
        EXPECT_EQ(c.hr, pPersist->Load(StreamOf(c.bytes).Get())) << c.name;
        ExpectSettings(filter.Get(), 444, VARIANT_TRUE, VARIANT_TRUE);
    }
    // A payload multiplier outside the range is clamped.
    EXPECT_EQ(S_OK, pPersist->Load(StreamOf(StreamData({7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})).Get()));
    ExpectSettings(filter.Get(), 50, VARIANT_TRUE, VARIANT_TRUE);
}

// --- pin members outside a graph -------------------------------------------------------------------

TEST_F(FilterObject, PinMembersBeforeThePinsExist)
{
    FilterRef filter;
    // S_FALSE leaves the argument alone, so a caller has to look at the result before using the
    // flag. This start value makes that visible.
    VARIANT_BOOL b = 0x1234;
    EXPECT_EQ(S_FALSE, filter->get_IsVOXAInputPinConnected(&b));
    EXPECT_EQ(0x1234, b) << "untouched";
    EXPECT_EQ(S_FALSE, filter->get_IsVOXAOutputPinConnected(&b));
    EXPECT_EQ(0x1234, b);
    using Getter = HRESULT (STDMETHODCALLTYPE CZizUzoFilter::*)(LONG*);
    const Getter getters[] = {&CZizUzoFilter::get_InWidth,  &CZizUzoFilter::get_InHeight,
                              &CZizUzoFilter::get_OutWidth, &CZizUzoFilter::get_OutHeight,
                              &CZizUzoFilter::get_InBits,   &CZizUzoFilter::get_OutBits};
    for (const Getter g : getters) {
        LONG l = 0x1234;
        // Unlike the connection members, the size and depth members succeed without pins and
        // report -1 for an unknown value.
        EXPECT_EQ(S_OK, (filter.Get()->*g)(&l));
        EXPECT_EQ(-1, l);
        EXPECT_EQ(E_INVALIDARG, (filter.Get()->*g)(nullptr));
    }
    EXPECT_EQ(E_INVALIDARG, filter->get_IsVOXAInputPinConnected(nullptr));

    CComRef<IPXMCommon> pCommon;
    ASSERT_EQ(S_OK, filter->NonDelegatingQueryInterface(IID_IPXMCommon, pCommon.ReleaseAndGetVoid()));
    BSTR name = nullptr;
    EXPECT_EQ(E_FAIL, pCommon->get_InputPinName(0, &name));
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(E_FAIL, pCommon->get_OutputPinName(0, &name));
    EXPECT_EQ(E_FAIL, pCommon->get_InputPinName(0, nullptr));
    EXPECT_EQ(S_FALSE, pCommon->get_IsVOXAOutputPinConnected(0, &b));
    LONG l = 0;
    EXPECT_EQ(S_OK, pCommon->get_OutHeight(0, &l));
    EXPECT_EQ(-1, l);
    // Only the filter itself is alive. A member that went through GetPin would have created both
    // pins and made this 3.
    EXPECT_EQ(1, CBaseObject::ObjectsActive()) << "no member made the pins";
}

TEST_F(FilterObject, PinMembersWithUnconnectedPins)
{
    FilterRef filter;
    // This one call creates both pins. From here on the connection members return S_OK and write
    // VARIANT_FALSE, where without pins they returned S_FALSE.
    ASSERT_NE(nullptr, filter->GetPin(0));
    VARIANT_BOOL b = 0x1234;
    EXPECT_EQ(S_OK, filter->get_IsVOXAInputPinConnected(&b));
    EXPECT_EQ(VARIANT_FALSE, b);
    b = 0x1234;
    EXPECT_EQ(S_OK, filter->get_IsVOXAOutputPinConnected(&b));
    EXPECT_EQ(VARIANT_FALSE, b);
    LONG l = 0;
    EXPECT_EQ(S_OK, filter->get_InHeight(&l));
    EXPECT_EQ(-1, l);

    CComRef<IPXMCommon> pCommon = filter.Query<IPXMCommon>(IID_IPXMCommon);
    // Taken after pCommon has its reference, so the comparison below sees only what the name calls
    // leave behind. The pin information carries a counted filter pointer that must be released.
    const ULONG cRef = ReferenceCount(filter->GetOwner());
    for (LONG index : {0L}) {
        BSTR name = nullptr;
        ASSERT_EQ(S_OK, pCommon->get_InputPinName(index, &name));
        EXPECT_EQ(std::wstring(L"XForm In"), std::wstring(name, SysStringLen(name)));
        SysFreeString(name);
        ASSERT_EQ(S_OK, pCommon->get_OutputPinName(index, &name));
        EXPECT_EQ(std::wstring(L"XForm Out"), std::wstring(name, SysStringLen(name)));
        SysFreeString(name);
    }
    EXPECT_EQ(cRef, ReferenceCount(filter->GetOwner())) << "the pin information's filter reference went back";
    BSTR name = nullptr;
    // Index 0 is the only pin on each side. With the pins in place a wrong index gives
    // E_INVALIDARG, while a null result pointer still gives E_FAIL.
    EXPECT_EQ(E_INVALIDARG, pCommon->get_InputPinName(1, &name));
    EXPECT_EQ(E_FAIL, pCommon->get_OutputPinName(0, nullptr));
    l = 0;
    EXPECT_EQ(S_OK, pCommon->get_FilterState(&l));
    EXPECT_EQ(State_Stopped, l) << "in no graph";
}

TEST_F(FilterObject, SeekingBeforeTheInputConnects)
{
    FilterRef filter;
    CComRef<IMediaSeeking> pSeeking = filter.Query<IMediaSeeking>(IID_IMediaSeeking);
    LONGLONG llDuration = 0;
    // The seeking interface can be had before any connection, but it passes its calls upstream
    // through the input pin, and with nothing connected there it reports just that.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pSeeking->GetDuration(&llDuration));
    CComRef<IMediaPosition> pPosition = filter.Query<IMediaPosition>(IID_IMediaPosition);
    REFTIME duration = 0;
    EXPECT_TRUE(FAILED(pPosition->get_Duration(&duration)));
}

}  // namespace
