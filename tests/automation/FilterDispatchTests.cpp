// Dispatch on the filter itself, through the real oleaut32 and the type
// library embedded in this executable, as a script engine drives it: the
// type information of each of the filter's three automation interfaces, the
// DISPID of every name, property gets and puts with coerced VARIANTs, and
// all 28 shared members through the pointer QueryInterface gives for
// IPXMCommon1.
#include "AutomationTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DispatchCall.h"
#include "PXVGuids.h"
#include "TempFolder.h"

namespace {

using pxv::test::FilterRef;

// Gives each test one new filter and two dispatch pointers to it. IID_IDispatch leads to the
// members of IPXVZizUzo and IID_IPXMCommon1 to those of IPXMCommon, which the type information
// test confirms by GUID.
class FilterDispatch : public pxv::test::SettingsKeyFixture {
protected:
    void SetUp() override
    {
        // The base check for zero live objects must come before the filter is made, since the
        // filter is itself such an object.
        pxv::test::SettingsKeyFixture::SetUp();
        m_pFilter = std::make_unique<FilterRef>();
        m_pZizUzo = (*m_pFilter).Query<IDispatch>(IID_IDispatch);
        m_pCommon = (*m_pFilter).Query<IDispatch>(IID_IPXMCommon1);
        ASSERT_TRUE(m_pZizUzo && m_pCommon);
    }
    void TearDown() override
    {
        // Interface references go first, then the filter's own, and the base check for live
        // objects comes last; a reference held past that point would make the test fail.
        m_pZizUzo.Reset();
        m_pCommon.Reset();
        m_pFilter.reset();
        pxv::test::SettingsKeyFixture::TearDown();
    }

    CZizUzoFilter* Filter() const { return m_pFilter->Get(); }
    // The IPXMCommon1 view: never handed out by QueryInterface, but an
    // interface of the filter with type information of its own.
    IDispatch* Common1View() const { return Filter()->GetCommon1View(); }

    std::unique_ptr<FilterRef> m_pFilter;
    CComRef<IDispatch> m_pZizUzo;
    CComRef<IDispatch> m_pCommon;
};

// Returns the GUID of the interface that type information 0 describes, or GUID_NULL when either
// call gives nothing, so a failure shows up as a mismatch in the caller. The attribute block
// belongs to the type information and goes back through ReleaseTypeAttr.
GUID TypeGuid(IDispatch* p)
{
    CComRef<ITypeInfo> pInfo;
    EXPECT_EQ(S_OK, p->GetTypeInfo(0, LOCALE_USER_DEFAULT, pInfo.ReleaseAndGetAddressOf()));
    if (!pInfo) {
        return GUID_NULL;
    }
    TYPEATTR* pAttr = nullptr;
    EXPECT_EQ(S_OK, pInfo->GetTypeAttr(&pAttr));
    const GUID guid = pAttr ? pAttr->guid : GUID_NULL;
    if (pAttr) {
        pInfo->ReleaseTypeAttr(pAttr);
    }
    return guid;
}

TEST_F(FilterDispatch, EachInterfaceHasItsOwnTypeInformation)
{
    struct View {
        const char* name;
        IDispatch* p;
        const IID* iid;
    };
    for (const View& v : {View{"IPXVZizUzo", m_pZizUzo.Get(), &IID_IPXVZizUzo},
                          View{"IPXMCommon", m_pCommon.Get(), &IID_IPXMCommon},
                          View{"IPXMCommon1 view", Common1View(), &IID_IPXMCommon1}}) {
        SCOPED_TRACE(v.name);
        // Starts at a value that is not the answer, so that a call which leaves it alone is
        // noticed.
        UINT count = 7;
        EXPECT_EQ(S_OK, v.p->GetTypeInfoCount(&count));
        EXPECT_EQ(1u, count);
        EXPECT_TRUE(TypeGuid(v.p) == *v.iid);
        // An invalid non-null pointer, so the null found after the failing call proves that the
        // filter cleared it. Index 1 is out of range because each view has one type information,
        // number 0.
        ITypeInfo* pInfo = reinterpret_cast<ITypeInfo*>(1);
        EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, v.p->GetTypeInfo(1, LOCALE_USER_DEFAULT, &pInfo));
        EXPECT_EQ(nullptr, pInfo);
        EXPECT_EQ(E_POINTER, v.p->GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr));
        EXPECT_EQ(E_POINTER, v.p->GetTypeInfoCount(nullptr));
    }
}

struct Name {
    const wchar_t* pszName;
    DISPID id;
};

const Name kZizUzoNames[] = {
    {L"IsVOXAInputPinConnected", 1},
    {L"IsVOXAOutputPinConnected", 2},
    {L"InWidth", 3},
    {L"InHeight", 4},
    {L"OutWidth", 5},
    {L"OutHeight", 6},
    {L"InBits", 7},
    {L"OutBits", 8},
    {L"Enabled", 9},
    {L"EnableMultiplier", 10},
    {L"Multiplier", 11},
};

// The two tables number the same names differently: InWidth is 3 in the one above and 17 here, so
// a DISPID is good only for the interface it was looked up on.
const Name kCommonNames[] = {
    {L"FilterName", 1},
    {L"ExportSettings", 2},
    {L"ImportSettings", 3},
    {L"LoadSettings", 4},
    {L"CommitSettings", 5},
    {L"LoadFromMemory", 6},
    {L"WriteToMemory", 7},
    {L"FilterState", 8},
    {L"InputPinsCount", 9},
    {L"OutputPinsCount", 10},
    {L"InputPinName", 11},
    {L"OutputPinName", 12},
    {L"IsVOXAInputPinConnected", 13},
    {L"IsVOXAOutputPinConnected", 14},
    {L"InputPinStreamType", 15},
    {L"OutputPinStreamType", 16},
    {L"InWidth", 17},
    {L"InHeight", 18},
    {L"OutWidth", 19},
    {L"OutHeight", 20},
    {L"InBits", 21},
    {L"OutBits", 22},
    {L"InChannels", 23},
    {L"OutChannels", 24},
    {L"InBitsPerSample", 25},
    {L"OutBitsPerSample", 26},
    {L"InSamplesPerSec", 27},
    {L"OutSamplesPerSec", 28},
    {L"InputAspectRatioX", 29},
    {L"InputAspectRatioY", 30},
    {L"InputPinStreamSubType", 31},
};

TEST_F(FilterDispatch, EveryNameGivesItsDispid)
{
    for (const Name& n : kZizUzoNames) {
        EXPECT_EQ(n.id, IdOfName(m_pZizUzo.Get(), n.pszName)) << "IPXVZizUzo";
    }
    for (const Name& n : kCommonNames) {
        EXPECT_EQ(n.id, IdOfName(m_pCommon.Get(), n.pszName)) << "IPXMCommon";
        HRESULT hr = S_OK;
        const DISPID id = IdOfName(Common1View(), n.pszName, &hr);
        // The view ends at DISPID 28: OutSamplesPerSec is found as 28, while InputAspectRatioX, 29
        // in the common table, must come back as DISPID_UNKNOWN.
        EXPECT_EQ(n.id <= 28 ? n.id : DISPID_UNKNOWN, id) << "IPXMCommon1 view";
    }
    // Names of the other interface are not this one's.
    HRESULT hr = S_OK;
    EXPECT_EQ(DISPID_UNKNOWN, IdOfName(m_pZizUzo.Get(), L"FilterName", &hr));
    EXPECT_EQ(DISP_E_UNKNOWNNAME, hr);
    EXPECT_EQ(DISPID_UNKNOWN, IdOfName(m_pCommon.Get(), L"Multiplier", &hr));
    EXPECT_EQ(DISP_E_UNKNOWNNAME, hr);
}

TEST_F(FilterDispatch, SettingsAsAScriptSetsThem)
{
    // One property put and what a get must then return: vt is the type of the answer, whatever
    // type was put. A string or integer is coerced on the way in, so "True" put into a flag reads
    // back as VT_BOOL.
    struct PutCase {
        const char* name;
        DISPID id;
        Variant value;
        VARTYPE vt;
        LONG lRead;  // what the property reads back
    };
    // The order counts: the checks after the loop expect what the last case for each property
    // leaves, 250 for the multiplier and true for EnableMultiplier.
    const PutCase cases[] = {
        {"Multiplier VT_I4", 11, Variant::I4(300), VT_I4, 300},
        {"Multiplier 5000 is clamped", 11, Variant::I4(5000), VT_I4, 1000},
        {"Multiplier 0 is clamped", 11, Variant::I4(0), VT_I4, 50},
        {"Multiplier VT_BSTR", 11, Variant::Bstr(L"250"), VT_I4, 250},
        {"Enabled VT_BOOL false", 9, Variant::Bool(false), VT_BOOL, VARIANT_FALSE},
        {"Enabled VT_BOOL true", 9, Variant::Bool(true), VT_BOOL, VARIANT_TRUE},
        {"EnableMultiplier VT_I4 0", 10, Variant::I4(0), VT_BOOL, VARIANT_FALSE},
        {"EnableMultiplier VT_BSTR True", 10, Variant::Bstr(L"True"), VT_BOOL, VARIANT_TRUE},
    };
    for (const PutCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(S_OK, Put(m_pZizUzo.Get(), c.id, c.value).hr);
        const DispatchResult got = Get(m_pZizUzo.Get(), c.id);
        ASSERT_EQ(S_OK, got.hr);
        ASSERT_EQ(c.vt, got.result.Type());
        // Flags are compared as numbers too: VARIANT_TRUE is -1, which widens to the same LONG as
        // lRead.
        EXPECT_EQ(c.lRead, c.vt == VT_BOOL ? got.result.AsBool() : got.result.AsI4());
    }
    // The filter's own fields changed: the next frame uses them.
    EXPECT_EQ(250, Filter()->Settings().Multiplier());
    EXPECT_EQ(VARIANT_TRUE, Filter()->Settings().EnableMultiplier());
}

TEST_F(FilterDispatch, InvokeForAnotherInterfaceChangesNothing)
{
    ASSERT_EQ(S_OK, Put(m_pZizUzo.Get(), 11, Variant::I4(600)).hr);
    // Invoke reserves its interface argument, which must be IID_NULL, so naming even the right
    // interface is refused. Had the put gone through, 5000 would have been clamped to 1000 and the
    // 600 would be lost.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, Put(m_pZizUzo.Get(), 11, Variant::I4(5000), IID_IPXVZizUzo).hr);
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, Put(m_pCommon.Get(), 11, Variant::I4(5000), IID_IPXMCommon).hr);
    EXPECT_EQ(600, Filter()->Settings().Multiplier());
    // The members of IPXVZizUzo end at DISPID 11, so 12 is the first number without one.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Get(m_pZizUzo.Get(), 12).hr);
}

TEST_F(FilterDispatch, PinPropertiesThroughInvoke)
{
    // Before the pins exist the connection members succeed without a value.
    EXPECT_TRUE(SUCCEEDED(Get(m_pZizUzo.Get(), 1).hr));
    DispatchResult width = Get(m_pZizUzo.Get(), 3);
    ASSERT_EQ(S_OK, width.hr);
    EXPECT_EQ(-1, width.result.AsI4());
    // GetPin makes the pins. From here on the connection members have a value to give, false,
    // while the six geometry members still answer -1 for a pin without a connection.
    ASSERT_NE(nullptr, Filter()->GetPin(0));
    for (DISPID id : {1, 2}) {
        const DispatchResult r = Get(m_pZizUzo.Get(), id);
        ASSERT_EQ(S_OK, r.hr);
        EXPECT_EQ(VARIANT_FALSE, r.result.AsBool());
    }
    for (DISPID id : {3, 4, 5, 6, 7, 8}) {
        const DispatchResult r = Get(m_pZizUzo.Get(), id);
        ASSERT_EQ(S_OK, r.hr);
        EXPECT_EQ(-1, r.result.AsI4()) << id;
    }
}

// The 28 members IPXMCommon1 shares with IPXMCommon, called by a script
// through the pointer the filter gives for IPXMCommon1, on a filter with
// pins that are not connected.
TEST_F(FilterDispatch, SharedMembersThroughTheCommonView)
{
    ASSERT_NE(nullptr, Filter()->GetPin(0));
    IDispatch* p = m_pCommon.Get();
    const auto i4 = Variant::I4;

    BSTR bstr = nullptr;
    // The string members return their text through a by-reference BSTR argument, which follows the
    // pin index where there is one.
    EXPECT_EQ(S_OK, Get(p, 1, {Variant::ByRefBstr(&bstr)}).hr);
    EXPECT_EQ(L"VOXA Video Edge Enhance Filter", TakeBstr(bstr));
    EXPECT_EQ(S_OK, Get(p, 11, {i4(0), Variant::ByRefBstr(&bstr)}).hr);
    EXPECT_EQ(L"XForm In", TakeBstr(bstr));
    EXPECT_EQ(S_OK, Get(p, 12, {i4(0), Variant::ByRefBstr(&bstr)}).hr);
    EXPECT_EQ(L"XForm Out", TakeBstr(bstr));

    // The persistence members, with the forms they reach.
    TempFolder folder;
    const std::wstring ini = folder.Path(L"script.ini");
    ASSERT_EQ(S_OK, Filter()->put_Multiplier(640));
    EXPECT_EQ(S_OK, Method(p, 2, {Variant::Bstr(ini.c_str())}).hr);
    EXPECT_NE(std::string::npos, ReadFileText(ini).find("Multiplier=640"));
    // Set back to 100 so that the 640 seen afterwards can only have come from the file; the
    // registry round trip below uses the same step.
    ASSERT_EQ(S_OK, Filter()->put_Multiplier(100));
    EXPECT_EQ(S_OK, Method(p, 3, {Variant::Bstr(ini.c_str())}).hr);
    EXPECT_EQ(640, Filter()->Settings().Multiplier());
    EXPECT_EQ(S_OK, Method(p, 5).hr);  // CommitSettings: 640 in the registry
    ASSERT_EQ(S_OK, Filter()->put_Multiplier(100));
    EXPECT_EQ(S_OK, Method(p, 4).hr);  // LoadSettings
    EXPECT_EQ(640, Filter()->Settings().Multiplier());
    char image[8] = {};
    EXPECT_EQ(S_OK, Method(p, 7, {Variant::ByRefI1(image)}).hr);
    LONG lImageMultiplier = 0;
    std::memcpy(&lImageMultiplier, image, 4);
    EXPECT_EQ(640, lImageMultiplier);
    // Just the first four bytes, the multiplier, are replaced. The two flags keep what DISPID 7
    // wrote into the image, so the load changes one setting.
    const LONG lNew = 720;
    std::memcpy(image, &lNew, 4);
    EXPECT_EQ(S_OK, Method(p, 6, {Variant::ByRefI1(image)}).hr);
    EXPECT_EQ(720, Filter()->Settings().Multiplier());

    struct Getter {
        DISPID id;
        std::vector<Variant> args;
        HRESULT hr;
        VARTYPE vt;
        LONG lValue;
    };
    // A pin index outside the single input and output pin gives E_INVALIDARG for the connection
    // and geometry members listed, but DISPID 16 takes index 7 and still succeeds. The audio
    // members and DISPID 31 answer E_NOTIMPL even for index 0.
    const Getter getters[] = {
        {8, {}, S_OK, VT_I4, State_Stopped},
        {9, {}, S_OK, VT_I4, 1},
        {10, {}, S_OK, VT_I4, 1},
        {13, {i4(0)}, S_OK, VT_BOOL, VARIANT_FALSE},
        {14, {i4(0)}, S_OK, VT_BOOL, VARIANT_FALSE},
        {15, {i4(0)}, S_OK, VT_I4, 1},
        {16, {i4(7)}, S_OK, VT_I4, 1},
        {17, {i4(0)}, S_OK, VT_I4, -1},
        {18, {i4(0)}, S_OK, VT_I4, -1},
        {19, {i4(0)}, S_OK, VT_I4, -1},
        {20, {i4(0)}, S_OK, VT_I4, -1},
        {21, {i4(0)}, S_OK, VT_I4, -1},
        {22, {i4(0)}, S_OK, VT_I4, -1},
        {13, {i4(1)}, E_INVALIDARG, VT_EMPTY, 0},
        {14, {i4(-1)}, E_INVALIDARG, VT_EMPTY, 0},
        {17, {i4(1)}, E_INVALIDARG, VT_EMPTY, 0},
        {22, {i4(2)}, E_INVALIDARG, VT_EMPTY, 0},
        {23, {i4(0)}, E_NOTIMPL, VT_EMPTY, 0},
        {24, {i4(0)}, E_NOTIMPL, VT_EMPTY, 0},
        {25, {i4(0)}, E_NOTIMPL, VT_EMPTY, 0},
        {26, {i4(0)}, E_NOTIMPL, VT_EMPTY, 0},
        {27, {i4(0)}, E_NOTIMPL, VT_EMPTY, 0},
        {28, {i4(0)}, E_NOTIMPL, VT_EMPTY, 0},
        {31, {i4(0)}, E_NOTIMPL, VT_EMPTY, 0},
    };
    for (const Getter& g : getters) {
        const DispatchResult r = Get(p, g.id, g.args);
        EXPECT_EQ(g.hr, r.MemberFailure()) << "DISPID " << g.id;
        // A failed call has no result to look at, so type and value are compared for the successes
        // alone.
        if (SUCCEEDED(g.hr)) {
            ASSERT_EQ(g.vt, r.result.Type()) << "DISPID " << g.id;
            EXPECT_EQ(g.lValue, g.vt == VT_BOOL ? r.result.AsBool() : r.result.AsI4()) << "DISPID " << g.id;
        }
    }
    EXPECT_EQ(E_INVALIDARG, Get(p, 11, {i4(1), Variant::ByRefBstr(&bstr)}).MemberFailure());
    // The failed name getter leaves the caller a null string, nothing to free.
    EXPECT_EQ(nullptr, bstr);
}

}  // namespace
