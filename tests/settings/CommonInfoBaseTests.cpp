// CCommonInfoBase and IPXVZizUzo's dispatch, driven as a script engine drives
// them through the real oleaut32 and the type library embedded in this
// executable, and through the method tables directly: DISPIDs of every name,
// property gets and puts with coercions, the two views of IPXMCommon1, the
// interface's index and null-pointer rules, the catch-all guard, pin names
// from real Wine pins, and the E_NOTIMPL defaults.
#include "DispatchCall.h"
#include "DispatchTestObject.h"
#include "GuardedBuffer.h"
#include "PXVGuids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Only declared here, so the definition has to come from a library the tests link with.
extern "C" const CLSID CLSID_SampleGrabber;

namespace {

// A member name and the DISPID it must have. Checks for unknown names use the name alone and
// ignore the id.
struct NameId {
    const wchar_t* pszName;
    DISPID id;
};

const std::vector<NameId> kZizUzoNames = {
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

// The numbering is separate from that of IPXVZizUzo: InWidth is 3 there and 17 here. A DISPID
// therefore means something only together with the interface pointer it is used on.
const std::vector<NameId> kCommon1Names = {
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
};

// IPXMCommon inherits the members above, so its own continue at 29. Keeping them in a separate
// table lets a test check that the IPXMCommon1 view does not know them.
const std::vector<NameId> kCommonOwnNames = {
    {L"InputAspectRatioX", 29},
    {L"InputAspectRatioY", 30},
    {L"InputPinStreamSubType", 31},
};

// Release returns the count that remains, so raising it first gives the current count without
// changing it: 3 goes to 4 and back, and 3 is returned.
ULONG RefCount(IUnknown* pUnk)
{
    pUnk->AddRef();
    return pUnk->Release();
}

// The remaining fields stay zero, which makes biCompression BI_RGB. The height is stored with its
// sign, so a negative one describes a top-down image.
BITMAPINFOHEADER Bitmap(LONG lWidth, LONG lHeight, WORD wBits)
{
    BITMAPINFOHEADER bmi = {};
    bmi.biSize = sizeof bmi;
    bmi.biWidth = lWidth;
    bmi.biHeight = lHeight;
    bmi.biPlanes = 1;
    bmi.biBitCount = wBits;
    return bmi;
}

// A real filter of the platform whose two pins stand in for the filter's.
class RealPins {
public:
    // COM must already be initialized on the thread. gtest's ASSERT macros cannot be used in a
    // constructor, so a failed creation is recorded with EXPECT and the null check below keeps
    // FindPin from being called through a null pointer.
    RealPins()
    {
        EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   m_Filter.OutVoid()),
                  S_OK);
        if (m_Filter.Get()) {
            EXPECT_EQ(m_Filter->FindPin(L"In", m_Input.Out()), S_OK);
            EXPECT_EQ(m_Filter->FindPin(L"Out", m_Output.Out()), S_OK);
        }
    }
    IBaseFilter* Filter() const { return m_Filter.Get(); }
    // The names the pins give themselves.
    static std::wstring NameOf(IPin* pPin)
    {
        // Zeroed first, so that a failing query gives an empty name and no filter to release.
        PIN_INFO info = {};
        EXPECT_EQ(pPin->QueryPinInfo(&info), S_OK);
        // QueryPinInfo hands out a counted reference to the filter, which the caller has to
        // release. The name is an array inside the structure and stays valid afterwards.
        if (info.pFilter) info.pFilter->Release();
        return info.achName;
    }
    std::wstring InputName() const { return NameOf(m_Input.Get()); }
    std::wstring OutputName() const { return NameOf(m_Output.Get()); }
    // Both pin getters return borrowed pointers: the reference stays with this object, so they
    // must not be used after it is gone.
    IPin* Input() const { return m_Input.Get(); }
    IPin* Output() const { return m_Output.Get(); }

private:
    TestRef<IBaseFilter> m_Filter;
    TestRef<IPin> m_Input;
    TestRef<IPin> m_Output;
};

class CommonInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because the tests create a real COM filter, which needs COM on this thread.
        // TearDown balances it with CoUninitialize.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // The reference that comes with the new object belongs to the fixture and is given back in
        // TearDown. The flag lets TearDown see that the object really was destroyed.
        m_pObject = CTestInfoObject::Create(&m_bDestroyed);
        ASSERT_EQ(m_pObject->Identity()->QueryInterface(IID_IPXVZizUzo, m_ZizUzo.OutVoid()), S_OK);
        ASSERT_EQ(m_pObject->Identity()->QueryInterface(IID_IPXMCommon, m_Common.OutVoid()), S_OK);
        ASSERT_EQ(m_pObject->Identity()->QueryInterface(IID_IPXMCommon1, m_Common1.OutVoid()), S_OK);
    }
    void TearDown() override
    {
        // The three interface references have to go before the count is checked. What remains must
        // then be the fixture's own single reference, and a higher count means that a member or a
        // test kept one.
        m_ZizUzo.Reset();
        m_Common.Reset();
        m_Common1.Reset();
        if (m_pObject) {
            EXPECT_EQ(m_pObject->References(), 1) << "a reference was left held";
            m_pObject->Identity()->Release();
        }
        EXPECT_TRUE(m_bDestroyed);
        // The object holds borrowed pin pointers, so the pins are dropped after it has been
        // destroyed. They are COM objects themselves and must be gone before CoUninitialize.
        m_pPins.reset();
        CoUninitialize();
    }

    // Pins created, input connected with RGB24 320 x 240, output with the
    // top-down 320 x -240.
    void ConnectPins()
    {
        // Nothing is connected to the real pins. The connection exists in the flags and bitmap
        // headers set below, while the real pins supply the names and the filter whose references
        // are counted.
        m_pPins = std::make_unique<RealPins>();
        FakePins& pins = m_pObject->m_Pins;
        pins.bCreated = true;
        pins.bInputConnected = pins.bOutputConnected = true;
        pins.bmiInput = Bitmap(320, 240, 24);
        pins.bmiOutput = Bitmap(320, -240, 24);
        // These are borrowed pointers, kept alive by m_pPins until TearDown has released the
        // object.
        pins.pInput = m_pPins->Input();
        pins.pOutput = m_pPins->Output();
    }

    IDispatch* CommonDispatch() const { return m_Common.Get(); }
    // Unlike the TestRef members, this pointer carries no reference: nobody releases it, and
    // TearDown still expects a count of 1.
    IDispatch* Common1ViewDispatch() const { return m_pObject->GetCommon1View(); }

    bool m_bDestroyed = false;
    CTestInfoObject* m_pObject = nullptr;
    TestRef<IPXVZizUzo> m_ZizUzo;
    TestRef<IPXMCommon> m_Common;
    TestRef<IPXMCommon1> m_Common1;
    std::unique_ptr<RealPins> m_pPins;
};

// --- Names --------------------------------------------------------------------------

void ExpectIds(IDispatch* p, const std::vector<NameId>& names, const char* pszWhere)
{
    for (const NameId& n : names) {
        // Starts as a failure, so that S_OK can only come from the lookup itself.
        HRESULT hr = E_FAIL;
        EXPECT_EQ(IdOfName(p, n.pszName, &hr), n.id) << pszWhere << " " << testing::PrintToString(n.pszName);
        EXPECT_EQ(hr, S_OK);
    }
}

void ExpectUnknownNames(IDispatch* p, const std::vector<NameId>& names, const char* pszWhere)
{
    for (const NameId& n : names) {
        // The reverse of ExpectIds: starting from S_OK, the error must have been set by the
        // lookup.
        HRESULT hr = S_OK;
        EXPECT_EQ(IdOfName(p, n.pszName, &hr), DISPID_UNKNOWN) << pszWhere;
        EXPECT_EQ(hr, DISP_E_UNKNOWNNAME) << pszWhere << " " << testing::PrintToString(n.pszName);
    }
}

TEST_F(CommonInfo, EveryNameHasItsDispid)
{
    ExpectIds(m_ZizUzo.Get(), kZizUzoNames, "IPXVZizUzo");
    // The IPXMCommon view knows the 28 inherited names and its own three.
    ExpectIds(CommonDispatch(), kCommon1Names, "IPXMCommon");
    ExpectIds(CommonDispatch(), kCommonOwnNames, "IPXMCommon");
    // The static type is IPXMCommon1, but QueryInterface answers that IID with the IPXMCommon
    // view, so ids 29 to 31 are found through this pointer too.
    ExpectIds(m_Common1.Get(), kCommonOwnNames, "IPXMCommon asked for IPXMCommon1");
    // The IPXMCommon1 view knows only its own.
    ExpectIds(Common1ViewDispatch(), kCommon1Names, "IPXMCommon1 view");
    // The view from GetCommon1View() has a type description of its own, which ends at 28. This is
    // where the two IPXMCommon1 pointers differ for a script.
    ExpectUnknownNames(Common1ViewDispatch(), kCommonOwnNames, "IPXMCommon1 view");
    // Neither interface knows the other's members.
    ExpectUnknownNames(m_ZizUzo.Get(), {{L"FilterName", 1}, {L"InputAspectRatioX", 29}}, "IPXVZizUzo");
    // Multiplier and Enabled exist only on IPXVZizUzo, and NoSuchMember nowhere. The numbers are
    // not compared.
    ExpectUnknownNames(CommonDispatch(), {{L"Multiplier", 11}, {L"Enabled", 9}, {L"NoSuchMember", 0}},
                       "IPXMCommon");
}

TEST_F(CommonInfo, NamesAreFoundAsScriptsSpellThem)
{
    // Lookup in a type library ignores case. Both lines expect 11, but they mean different
    // members: Multiplier on IPXVZizUzo and InputPinName on IPXMCommon.
    EXPECT_EQ(IdOfName(m_ZizUzo.Get(), L"multiplier"), 11);
    EXPECT_EQ(IdOfName(CommonDispatch(), L"INPUTPINNAME"), 11);
    // A member with its named parameters.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"InputPinName"), const_cast<LPOLESTR>(L"nPinIndex"),
                        const_cast<LPOLESTR>(L"pName")};
    // Filled with a value that is none of the expected answers, so an entry left unset shows up.
    DISPID ids[3] = {-7, -7, -7};
    ASSERT_EQ(CommonDispatch()->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
    // The first name is the member and gets its DISPID. The names after it are parameters and get
    // their zero-based position in the declaration, so nPinIndex is 0 and pName is 1.
    EXPECT_EQ(ids[0], 11);
    EXPECT_EQ(ids[1], 0);
    EXPECT_EQ(ids[2], 1);
}

// --- IPXVZizUzo through Invoke --------------------------------------------------------

struct MultiplierPut {
    // One value put through Invoke, the result expected from Invoke, and the multiplier that a get
    // must return afterwards.
    const char* pszWhat;
    Variant value;
    HRESULT hr;
    LONG lStored;  // the multiplier afterwards
};

TEST_F(CommonInfo, MultiplierPutsAreCoercedAndClamped)
{
    // Invoke first converts the value to a LONG, then the member limits it to 50 through 1000. The
    // text "5000" thus becomes 5000 and is stored as 1000, and true becomes -1 and is stored as
    // 50. Text that is no number already fails in the conversion, so the member is not reached and
    // the old value stays.
    const MultiplierPut kCases[] = {
        {"VT_I4", Variant::I4(300), S_OK, 300},
        {"VT_I4 above the range", Variant::I4(5000), S_OK, 1000},
        {"VT_I4 below the range", Variant::I4(-7), S_OK, 50},
        {"VT_BSTR", Variant::Bstr(L"300"), S_OK, 300},
        {"VT_BSTR above the range", Variant::Bstr(L"5000"), S_OK, 1000},
        {"VT_R8 rounded", Variant::R8(250.6), S_OK, 251},
        {"VT_BOOL true is -1", Variant::Bool(true), S_OK, 50},
        {"VT_BSTR not a number", Variant::Bstr(L"abc"), DISP_E_TYPEMISMATCH, 123},
    };
    for (const MultiplierPut& c : kCases) {
        // 123 lies inside the range and is the expected result of no successful put, so a put that
        // stored nothing cannot pass for one that worked.
        ASSERT_EQ(m_ZizUzo->put_Multiplier(123), S_OK);
        const DispatchResult r = Put(m_ZizUzo.Get(), 11, c.value);
        EXPECT_EQ(r.hr, c.hr) << c.pszWhat;
        const DispatchResult got = Get(m_ZizUzo.Get(), 11);
        ASSERT_EQ(got.hr, S_OK);
        // The getter must return a VT_I4 whatever type was put.
        EXPECT_EQ(got.result.Type(), VT_I4);
        EXPECT_EQ(got.result.AsI4(), c.lStored) << c.pszWhat;
    }
}

struct FlagPut {
    const char* pszWhat;
    Variant value;
    VARIANT_BOOL bStored;
};

TEST_F(CommonInfo, FlagPutsAreCoercedToVariantBool)
{
    // Invoke converts each value to VARIANT_BOOL, where true is -1, so the integer 1 arrives as
    // VARIANT_TRUE and not as 1.
    const FlagPut kCases[] = {
        {"VT_BOOL false", Variant::Bool(false), VARIANT_FALSE},
        {"VT_BOOL true", Variant::Bool(true), VARIANT_TRUE},
        {"VT_I4 0", Variant::I4(0), VARIANT_FALSE},
        {"VT_I4 1 becomes true", Variant::I4(1), VARIANT_TRUE},
        {"VT_BSTR 0", Variant::Bstr(L"0"), VARIANT_FALSE},
        {"VT_BSTR True", Variant::Bstr(L"True"), VARIANT_TRUE},
    };
    // 9 is Enabled and 10 is EnableMultiplier.
    for (DISPID id : {9, 10}) {
        for (const FlagPut& c : kCases) {
            // Called through the method table there is no conversion and the member stores the
            // value as given. 0x1234 is neither VARIANT_TRUE nor VARIANT_FALSE, so any write to
            // either flag is visible.
            ASSERT_EQ(m_ZizUzo->put_Enabled(0x1234), S_OK);
            ASSERT_EQ(m_ZizUzo->put_EnableMultiplier(0x1234), S_OK);
            EXPECT_EQ(Put(m_ZizUzo.Get(), id, c.value).hr, S_OK) << id << " " << c.pszWhat;
            VARIANT_BOOL bEnabled = 0, bEnableMultiplier = 0;
            ASSERT_EQ(m_ZizUzo->get_Enabled(&bEnabled), S_OK);
            ASSERT_EQ(m_ZizUzo->get_EnableMultiplier(&bEnableMultiplier), S_OK);
            EXPECT_EQ(id == 9 ? bEnabled : bEnableMultiplier, c.bStored) << id << " " << c.pszWhat;
            // Catches a put that lands on the wrong flag or writes both.
            EXPECT_EQ(id == 9 ? bEnableMultiplier : bEnabled, 0x1234) << "the other flag is untouched";
            const DispatchResult got = Get(m_ZizUzo.Get(), id);
            EXPECT_EQ(got.result.Type(), VT_BOOL);
            EXPECT_EQ(got.result.AsBool(), c.bStored);
        }
    }
}

TEST_F(CommonInfo, ZizUzoGettersThroughInvoke)
{
    // Both expected values are LONGs, so one table serves the flags and the numbers. VARIANT_TRUE
    // is -1 in this form.
    struct Row {
        DISPID id;
        VARTYPE vt;
        LONG lUnconnected;
        LONG lConnected;
    };
    // Without a connection the sizes and bit depths are -1 and the call still succeeds. With one,
    // the values come from the bitmap headers, and OutHeight keeps the minus sign of the top-down
    // image.
    const Row kRows[] = {
        {1, VT_BOOL, VARIANT_FALSE, VARIANT_TRUE},
        {2, VT_BOOL, VARIANT_FALSE, VARIANT_TRUE},
        {3, VT_I4, -1, 320},
        {4, VT_I4, -1, 240},
        {5, VT_I4, -1, 320},
        {6, VT_I4, -1, -240},
        {7, VT_I4, -1, 24},
        {8, VT_I4, -1, 24},
    };
    // The first pass needs pins that exist but are not connected. With no pins at all, the
    // connection getters answer S_FALSE and write nothing.
    m_pObject->m_Pins.bCreated = true;
    for (bool bConnected : {false, true}) {
        // Runs on the second pass only, so the same object goes from unconnected to connected.
        if (bConnected) ConnectPins();
        for (const Row& row : kRows) {
            const DispatchResult r = Get(m_ZizUzo.Get(), row.id);
            ASSERT_EQ(r.hr, S_OK) << row.id;
            ASSERT_EQ(r.result.Type(), row.vt) << row.id;
            // A VT_BOOL result is widened with its sign, so VARIANT_TRUE compares equal to the -1
            // in the table.
            const LONG lValue = row.vt == VT_BOOL ? r.result.AsBool() : r.result.AsI4();
            EXPECT_EQ(lValue, bConnected ? row.lConnected : row.lUnconnected) << row.id;
        }
    }
    // DISPIDs the interface does not have.
    EXPECT_EQ(Get(m_ZizUzo.Get(), 12).hr, DISP_E_MEMBERNOTFOUND);
    // 29 is a member of IPXMCommon, which this interface must not reach, while 12 is one past its
    // own last member.
    EXPECT_EQ(Get(m_ZizUzo.Get(), 29).hr, DISP_E_MEMBERNOTFOUND);
}

// S_FALSE is a success: the script sees the value it passed in, unchanged.
TEST_F(CommonInfo, ConnectionGetterBeforeThePinsExist)
{
    // Neither of the two VARIANT_BOOL values, so a getter that writes anything is noticed.
    VARIANT_BOOL bConnected = 0x2222;
    EXPECT_EQ(m_ZizUzo->get_IsVOXAInputPinConnected(&bConnected), S_FALSE);
    EXPECT_EQ(bConnected, 0x2222);
    EXPECT_EQ(m_Common1->get_IsVOXAInputPinConnected(0, &bConnected), S_FALSE);
    EXPECT_EQ(bConnected, 0x2222);
    const DispatchResult r = Get(m_ZizUzo.Get(), 1);
    // Only success is required from Invoke. The test leaves open which success code it returns.
    EXPECT_TRUE(SUCCEEDED(r.hr)) << std::hex << r.hr;
    const DispatchResult common = Get(CommonDispatch(), 13, {Variant::I4(0)});
    EXPECT_TRUE(SUCCEEDED(common.hr)) << std::hex << common.hr;
}

// --- IPXMCommon through Invoke ------------------------------------------------------

struct CommonGetter {
    // One get through Invoke. pszHook is the name the test object must have recorded, and empty
    // means that no hook may run. The type and value are compared only if the member succeeds.
    DISPID id;
    std::vector<Variant> args;
    const char* pszHook;  // "" where the member keeps its default
    HRESULT hrMember;
    VARTYPE vt;
    LONG lValue;
};

std::vector<CommonGetter> CommonGetters()
{
    const auto i4 = Variant::I4;
    // The stream types are asked with indexes 5 and -3 because they accept any index. The sizes
    // and connection flags accept only 0: index 1 or -1 gives E_INVALIDARG with an empty hook
    // name, since the refusal comes first. Ids 23 to 28 and 31 have no implementation in the test
    // object and answer E_NOTIMPL.
    return {
        {8, {}, "FilterState", S_OK, VT_I4, 0},
        {9, {}, "InputPinsCount", S_OK, VT_I4, 1},
        {10, {}, "OutputPinsCount", S_OK, VT_I4, 1},
        {13, {i4(0)}, "IsVOXAInputPinConnected", S_OK, VT_BOOL, VARIANT_TRUE},
        {14, {i4(0)}, "IsVOXAOutputPinConnected", S_OK, VT_BOOL, VARIANT_TRUE},
        {15, {i4(5)}, "InputPinStreamType", S_OK, VT_I4, 1},
        {16, {i4(-3)}, "OutputPinStreamType", S_OK, VT_I4, 1},
        {17, {i4(0)}, "InWidth", S_OK, VT_I4, 320},
        {18, {i4(0)}, "InHeight", S_OK, VT_I4, 240},
        {19, {i4(0)}, "OutWidth", S_OK, VT_I4, 320},
        {20, {i4(0)}, "OutHeight", S_OK, VT_I4, -240},
        {21, {i4(0)}, "InBits", S_OK, VT_I4, 24},
        {22, {i4(0)}, "OutBits", S_OK, VT_I4, 24},
        {17, {i4(1)}, "", E_INVALIDARG, VT_EMPTY, 0},
        {22, {i4(-1)}, "", E_INVALIDARG, VT_EMPTY, 0},
        {13, {i4(1)}, "", E_INVALIDARG, VT_EMPTY, 0},
        {23, {i4(0)}, "", E_NOTIMPL, VT_EMPTY, 0},
        {24, {i4(0)}, "", E_NOTIMPL, VT_EMPTY, 0},
        {25, {i4(0)}, "", E_NOTIMPL, VT_EMPTY, 0},
        {26, {i4(0)}, "", E_NOTIMPL, VT_EMPTY, 0},
        {27, {i4(0)}, "", E_NOTIMPL, VT_EMPTY, 0},
        {28, {i4(0)}, "", E_NOTIMPL, VT_EMPTY, 0},
        {31, {i4(0)}, "", E_NOTIMPL, VT_EMPTY, 0},
    };
}

void ExpectGetter(IDispatch* p, CTestInfoObject* pObject, const CommonGetter& g, const char* pszView)
{
    // Without this, the name left by the previous getter could pass for a hook that did not run.
    pObject->m_LastHook.clear();
    const DispatchResult r = Get(p, g.id, g.args);
    const std::string where = std::string(pszView) + " DISPID " + std::to_string(g.id);
    // Invoke reports a failing member as DISP_E_EXCEPTION and carries the member's own code
    // separately, so the comparison uses MemberFailure() and not hr.
    EXPECT_EQ(r.MemberFailure(), g.hrMember) << where;
    EXPECT_EQ(pObject->m_LastHook, g.pszHook) << where;
    if (SUCCEEDED(g.hrMember)) {
        // This leaves only the helper if it fails, so the caller goes on with the remaining
        // getters.
        ASSERT_EQ(r.result.Type(), g.vt) << where;
        EXPECT_EQ(g.vt == VT_BOOL ? r.result.AsBool() : r.result.AsI4(), g.lValue) << where;
    }
}

// Every DISPID works on the IPXMCommon view, the 28 inherited ones included,
// and reaches the one implementation.
TEST_F(CommonInfo, CommonGettersThroughInvokeOnBothViews)
{
    ConnectPins();
    for (const CommonGetter& g : CommonGetters()) {
        ExpectGetter(CommonDispatch(), m_pObject, g, "IPXMCommon");
        // 28 is the last id the IPXMCommon1 view has. For 31 that view must answer that there is
        // no such member, while the IPXMCommon view reaches the member and gets its E_NOTIMPL.
        if (g.id <= 28)
            ExpectGetter(Common1ViewDispatch(), m_pObject, g, "IPXMCommon1 view");
        else
            EXPECT_EQ(Get(Common1ViewDispatch(), g.id, g.args).hr, DISP_E_MEMBERNOTFOUND) << g.id;
    }
}

// FilterName and the pin names hand their BSTR out through an [out]
// parameter (no retval): a script passes a variable by reference.
TEST_F(CommonInfo, NamesThroughInvoke)
{
    ConnectPins();
    for (IDispatch* p : {CommonDispatch(), Common1ViewDispatch()}) {
        // One variable serves all calls on a view. Each returned string is taken over by the test,
        // which has to free it.
        BSTR bstr = nullptr;
        EXPECT_EQ(Get(p, 1, {Variant::ByRefBstr(&bstr)}).hr, S_OK);
        EXPECT_EQ(TakeBstr(bstr), L"VOXA Video Edge Enhance Filter");
        EXPECT_EQ(Get(p, 11, {Variant::I4(0), Variant::ByRefBstr(&bstr)}).hr, S_OK);
        EXPECT_EQ(TakeBstr(bstr), m_pPins->InputName());
        EXPECT_EQ(Get(p, 12, {Variant::I4(0), Variant::ByRefBstr(&bstr)}).hr, S_OK);
        EXPECT_EQ(TakeBstr(bstr), m_pPins->OutputName());
        const DispatchResult r = Get(p, 12, {Variant::I4(1), Variant::ByRefBstr(&bstr)});
        // A refused index must leave the script's variable null, not holding the name from the
        // call before.
        EXPECT_EQ(r.MemberFailure(), E_INVALIDARG);
        EXPECT_EQ(bstr, nullptr);
    }
}

TEST_F(CommonInfo, MethodsThroughInvoke)
{
    // The ids are those of kCommon1Names: 2 to 5 are the file and settings methods, 6 and 7 the
    // memory image.
    IDispatch* p = CommonDispatch();
    EXPECT_EQ(Method(p, 2, {Variant::Bstr(L"C:\\settings.ini")}).hr, S_OK);
    EXPECT_EQ(m_pObject->m_LastHook, "ExportSettings");
    EXPECT_EQ(m_pObject->m_LastFileName, L"C:\\settings.ini");
    // A number where the name is expected: coerced to its text.
    EXPECT_EQ(Method(p, 3, {Variant::I4(123)}).hr, S_OK);
    EXPECT_EQ(m_pObject->m_LastHook, "ImportSettings");
    EXPECT_EQ(m_pObject->m_LastFileName, L"123");
    EXPECT_EQ(Method(p, 4).hr, S_OK);
    EXPECT_EQ(Method(Common1ViewDispatch(), 4).hr, S_OK);
    // Called once through each view. The count of 2 shows that both views reach the same object.
    EXPECT_EQ(m_pObject->m_cLoadSettings, 2);
    EXPECT_EQ(Method(p, 5).hr, S_OK);
    EXPECT_EQ(m_pObject->m_cCommitSettings, 1);

    // The memory image, through a by-reference char.
    char image[8] = {};
    // Bytes 0 to 3 hold the multiplier as a little-endian LONG, bytes 4 and 5 EnableMultiplier and
    // bytes 6 and 7 Enabled, each a 16-bit value. 700 is 0x2BC, so the image is BC 02 00 00 00 00
    // 01 00.
    const LONG lMultiplier = 700;
    std::memcpy(image, &lMultiplier, 4);
    image[4] = 0;  // EnableMultiplier 0
    image[6] = 1;  // Enabled 1
    EXPECT_EQ(Method(p, 6, {Variant::ByRefI1(image)}).hr, S_OK);
    EXPECT_EQ(m_pObject->m_Settings.Multiplier(), 700);
    EXPECT_EQ(m_pObject->m_Settings.EnableMultiplier(), 0);
    // The flag comes back as the 1 in the image, not as VARIANT_TRUE: loading does not normalize
    // it.
    EXPECT_EQ(m_pObject->m_Settings.Enabled(), 1);
    char written[8];
    // The filler appears nowhere in the image, so the comparison below fails if any of the eight
    // bytes is not written.
    std::memset(written, 0x55, sizeof written);
    // Only the buffer is passed, although WriteToMemory also takes a LONG pointer in the method
    // table. Through Invoke the caller does not have to supply that one.
    EXPECT_EQ(Method(p, 7, {Variant::ByRefI1(written)}).hr, S_OK);
    EXPECT_EQ(std::memcmp(written, image, 8), 0);
}

// InputAspectRatioX and Y carry no parameter attributes: a script passes the
// second by reference. The default leaves it untouched.
TEST_F(CommonInfo, AspectRatioMembersThroughInvoke)
{
    // Ids 29 and 30 exist only on the IPXMCommon view, so the other view is not tried.
    for (DISPID id : {29, 30}) {
        LONG lRatio = 0x3333;
        const DispatchResult r = Get(CommonDispatch(), id, {Variant::I4(0), Variant::ByRefI4(&lRatio)});
        EXPECT_EQ(r.MemberFailure(), E_NOTIMPL) << id;
        EXPECT_EQ(lRatio, 0x3333);
    }
}

// --- The 28 shared members through the method tables ---------------------------------

struct Outputs {
    // Arguments for one call of any shared member. bstr starts null, so the destructor can free it
    // whether or not the member returned a string; SysFreeString accepts null.
    BSTR bstr = nullptr;
    BSTR fileName = SysAllocString(L"x.ini");
    // This and the flag below start with a recognizable value, which lets a test see that a
    // refused call wrote nothing.
    LONG l = 0x4444;
    VARIANT_BOOL b = 0x4444;
    // A valid settings image for LoadFromMemory: multiplier 100 and both flags VARIANT_TRUE, as
    // every byte of them is 0xFF.
    char image[8] = {100, 0, 0, 0, -1, -1, -1, -1};
    Outputs() = default;
    // Both strings are owned, and a copy would free them a second time.
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;
    ~Outputs()
    {
        SysFreeString(bstr);
        SysFreeString(fileName);
    }
};

// A call on a pointer that is chosen later, so that one table can be run against each of the two
// IPXMCommon1 method tables.
struct SharedMember {
    const char* pszHook;  // "" where the member keeps its default
    std::function<HRESULT(IPXMCommon1*, Outputs&)> call;
    HRESULT hr;
};

std::vector<SharedMember> SharedMembers()
{
    using O = Outputs;
    // The entries follow the DISPIDs from 1 to 28. The first 22 reach a hook of the test object,
    // the last six keep the default. Index 0 is used throughout, so the index rule does not
    // interfere.
    return {
        {"FilterName", [](IPXMCommon1* p, O& o) { return p->get_FilterName(&o.bstr); }, S_OK},
        {"ExportSettings", [](IPXMCommon1* p, O& o) { return p->ExportSettings(o.fileName); }, S_OK},
        {"ImportSettings", [](IPXMCommon1* p, O& o) { return p->ImportSettings(o.fileName); }, S_OK},
        {"LoadSettings", [](IPXMCommon1* p, O&) { return p->LoadSettings(); }, S_OK},
        {"CommitSettings", [](IPXMCommon1* p, O&) { return p->CommitSettings(); }, S_OK},
        {"LoadFromMemory", [](IPXMCommon1* p, O& o) { return p->LoadFromMemory(o.image); }, S_OK},
        {"WriteToMemory", [](IPXMCommon1* p, O& o) { return p->WriteToMemory(o.image, &o.l); }, S_OK},
        {"FilterState", [](IPXMCommon1* p, O& o) { return p->get_FilterState(&o.l); }, S_OK},
        {"InputPinsCount", [](IPXMCommon1* p, O& o) { return p->get_InputPinsCount(&o.l); }, S_OK},
        {"OutputPinsCount", [](IPXMCommon1* p, O& o) { return p->get_OutputPinsCount(&o.l); }, S_OK},
        {"InputPinName", [](IPXMCommon1* p, O& o) { return p->get_InputPinName(0, &o.bstr); }, S_OK},
        {"OutputPinName", [](IPXMCommon1* p, O& o) { return p->get_OutputPinName(0, &o.bstr); }, S_OK},
        {"IsVOXAInputPinConnected",
         [](IPXMCommon1* p, O& o) { return p->get_IsVOXAInputPinConnected(0, &o.b); }, S_OK},
        {"IsVOXAOutputPinConnected",
         [](IPXMCommon1* p, O& o) { return p->get_IsVOXAOutputPinConnected(0, &o.b); }, S_OK},
        {"InputPinStreamType", [](IPXMCommon1* p, O& o) { return p->get_InputPinStreamType(0, &o.l); }, S_OK},
        {"OutputPinStreamType", [](IPXMCommon1* p, O& o) { return p->get_OutputPinStreamType(0, &o.l); },
         S_OK},
        {"InWidth", [](IPXMCommon1* p, O& o) { return p->get_InWidth(0, &o.l); }, S_OK},
        {"InHeight", [](IPXMCommon1* p, O& o) { return p->get_InHeight(0, &o.l); }, S_OK},
        {"OutWidth", [](IPXMCommon1* p, O& o) { return p->get_OutWidth(0, &o.l); }, S_OK},
        {"OutHeight", [](IPXMCommon1* p, O& o) { return p->get_OutHeight(0, &o.l); }, S_OK},
        {"InBits", [](IPXMCommon1* p, O& o) { return p->get_InBits(0, &o.l); }, S_OK},
        {"OutBits", [](IPXMCommon1* p, O& o) { return p->get_OutBits(0, &o.l); }, S_OK},
        {"", [](IPXMCommon1* p, O& o) { return p->get_InChannels(0, &o.l); }, E_NOTIMPL},
        {"", [](IPXMCommon1* p, O& o) { return p->get_OutChannels(0, &o.l); }, E_NOTIMPL},
        {"", [](IPXMCommon1* p, O& o) { return p->get_InBitsPerSample(0, &o.l); }, E_NOTIMPL},
        {"", [](IPXMCommon1* p, O& o) { return p->get_OutBitsPerSample(0, &o.l); }, E_NOTIMPL},
        {"", [](IPXMCommon1* p, O& o) { return p->get_InSamplesPerSec(0, &o.l); }, E_NOTIMPL},
        {"", [](IPXMCommon1* p, O& o) { return p->get_OutSamplesPerSec(0, &o.l); }, E_NOTIMPL},
    };
}

TEST_F(CommonInfo, QueryInterfaceForCommon1GivesTheCommonView)
{
    // Equal addresses mean the same method table. The conversion is an ordinary upcast, since
    // IPXMCommon derives from IPXMCommon1.
    EXPECT_EQ(m_Common1.Get(), static_cast<IPXMCommon1*>(m_Common.Get()));
    TestRef<IDispatch> dispatch;
    ASSERT_EQ(m_pObject->Identity()->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);
    // The object has several IDispatch bases and must settle on one. A script that asks for plain
    // IDispatch gets the members of IPXVZizUzo and not those of IPXMCommon.
    EXPECT_EQ(dispatch.Get(), static_cast<IDispatch*>(m_ZizUzo.Get()));
}

// Each of the 28 members answers through IPXMCommon1 pointers: the one
// QueryInterface gives (the IPXMCommon view) and the IPXMCommon1 view.
TEST_F(CommonInfo, SharedMembersThroughBothMethodTables)
{
    ConnectPins();
    const std::vector<SharedMember> members = SharedMembers();
    // Guards the table itself: a member dropped from it would otherwise go untested without
    // notice.
    ASSERT_EQ(members.size(), 28u);
    for (IPXMCommon1* p : {m_Common1.Get(), m_pObject->GetCommon1View()}) {
        for (const SharedMember& m : members) {
            m_pObject->m_LastHook.clear();
            // New for each call, so strings are freed and no value carries over from one member to
            // the next.
            Outputs o;
            EXPECT_EQ(m.call(p, o), m.hr) << m.pszHook;
            EXPECT_EQ(m_pObject->m_LastHook, m.pszHook);
        }
    }
}

// A C++ exception inside any member is answered with E_FAIL, also through
// Invoke, where the script sees it as the member's failure.
TEST_F(CommonInfo, ExceptionsAreAnsweredWithFail)
{
    ConnectPins();
    // From here on the hooks of the test object throw. Members that run no hook are not affected.
    m_pObject->m_bThrow = true;
    for (IPXMCommon1* p : {m_Common1.Get(), m_pObject->GetCommon1View()}) {
        for (const SharedMember& m : SharedMembers()) {
            Outputs o;
            // An empty hook name marks a member that keeps its default and so has nothing that
            // throws. It must still give its usual result.
            const bool bOverridden = *m.pszHook != '\0';
            EXPECT_EQ(m.call(p, o), bOverridden ? E_FAIL : m.hr) << m.pszHook;
            // No string may be handed out by a failed call, or the caller would not know to free
            // it.
            EXPECT_EQ(o.bstr, nullptr);
        }
    }
    for (const CommonGetter& g : CommonGetters()) {
        // Here an empty name also covers the rows with a refused index. They keep E_INVALIDARG
        // even while the hooks throw, because the index is checked before the hook.
        const bool bOverridden = *g.pszHook != '\0';
        EXPECT_EQ(Get(CommonDispatch(), g.id, g.args).MemberFailure(), bOverridden ? E_FAIL : g.hrMember)
            << g.id;
    }
    BSTR bstr = nullptr;
    EXPECT_EQ(Get(CommonDispatch(), 1, {Variant::ByRefBstr(&bstr)}).MemberFailure(), E_FAIL);
    EXPECT_EQ(bstr, nullptr);
}

// --- The interface's rules before any hook ----------------------------------------------

TEST_F(CommonInfo, PinIndexOtherThanZeroIsRefused)
{
    // With everything connected, index 0 would succeed, so a refusal can only come from the index.
    ConnectPins();
    using Call = std::function<HRESULT(IPXMCommon1*, LONG, Outputs&)>;
    // The indexed getters that accept 0 alone. The stream types are left out and checked at the
    // end of the test.
    const Call kIndexed[] = {
        [](IPXMCommon1* p, LONG n, Outputs& o) { return p->get_InputPinName(n, &o.bstr); },
        [](IPXMCommon1* p, LONG n, Outputs& o) { return p->get_OutputPinName(n, &o.bstr); },
        [](IPXMCommon1* p, LONG n, Outputs& o) { return p->get_IsVOXAInputPinConnected(n, &o.b); },
        [](IPXMCommon1* p, LONG n, Outputs& o) { return p->get_IsVOXAOutputPinConnected(n, &o.b); },
        [](IPXMCommon1* p, LONG n, Outputs& o) { return p->get_InWidth(n, &o.l); },
        [](IPXMCommon1* p, LONG n, Outputs& o) { return p->get_InHeight(n, &o.l); },
        [](IPXMCommon1* p, LONG n, Outputs& o) { return p->get_OutWidth(n, &o.l); },
        [](IPXMCommon1* p, LONG n, Outputs& o) { return p->get_OutHeight(n, &o.l); },
        [](IPXMCommon1* p, LONG n, Outputs& o) { return p->get_InBits(n, &o.l); },
        [](IPXMCommon1* p, LONG n, Outputs& o) { return p->get_OutBits(n, &o.l); },
    };
    // The neighbours of 0 and both ends of the LONG range, so a check for only negative or only
    // positive values would not pass.
    for (LONG nIndex : {1L, -1L, 2L, LONG(0x7FFFFFFF), LONG(0x80000000)}) {
        for (size_t i = 0; i < std::size(kIndexed); ++i) {
            m_pObject->m_LastHook.clear();
            Outputs o;
            EXPECT_EQ(kIndexed[i](m_Common1.Get(), nIndex, o), E_INVALIDARG) << i << " index " << nIndex;
            EXPECT_EQ(m_pObject->m_LastHook, "") << "nothing else happens";
            EXPECT_EQ(o.bstr, nullptr);
            // A refused call must leave the caller's variables as they were, not set them to zero
            // or -1.
            EXPECT_EQ(o.l, 0x4444);
            EXPECT_EQ(o.b, 0x4444);
        }
    }
    // The stream types take every index.
    LONG lType = 0;
    EXPECT_EQ(m_Common1->get_InputPinStreamType(5, &lType), S_OK);
    EXPECT_EQ(lType, 1);
    // Set back to 0, so that the 1 expected next cannot be left over from the input call.
    lType = 0;
    EXPECT_EQ(m_Common1->get_OutputPinStreamType(-1, &lType), S_OK);
    EXPECT_EQ(lType, 1);
}

TEST_F(CommonInfo, NullOutPointersGetTheInterfacesResult)
{
    // Connected pins rule out a missing connection as the cause of the failures below.
    ConnectPins();
    struct Row {
        const char* pszWhat;
        std::function<HRESULT(IPXMCommon1*)> call;
        HRESULT hr;
    };
    // The result for null depends on the member: E_POINTER for the getters without an index and
    // the stream types, E_FAIL for the pin names, E_INVALIDARG for the connection flags and sizes.
    // The index is checked before the pointer: OutputPinName with null gives E_FAIL at index 0 but
    // E_INVALIDARG at index 1.
    const Row kRows[] = {
        {"FilterName", [](IPXMCommon1* p) { return p->get_FilterName(nullptr); }, E_POINTER},
        {"FilterState", [](IPXMCommon1* p) { return p->get_FilterState(nullptr); }, E_POINTER},
        {"InputPinsCount", [](IPXMCommon1* p) { return p->get_InputPinsCount(nullptr); }, E_POINTER},
        {"OutputPinsCount", [](IPXMCommon1* p) { return p->get_OutputPinsCount(nullptr); }, E_POINTER},
        {"InputPinStreamType", [](IPXMCommon1* p) { return p->get_InputPinStreamType(0, nullptr); },
         E_POINTER},
        {"OutputPinStreamType", [](IPXMCommon1* p) { return p->get_OutputPinStreamType(7, nullptr); },
         E_POINTER},
        {"InputPinName", [](IPXMCommon1* p) { return p->get_InputPinName(0, nullptr); }, E_FAIL},
        {"OutputPinName", [](IPXMCommon1* p) { return p->get_OutputPinName(0, nullptr); }, E_FAIL},
        {"OutputPinName, bad index first", [](IPXMCommon1* p) { return p->get_OutputPinName(1, nullptr); },
         E_INVALIDARG},
        {"IsVOXAInputPinConnected", [](IPXMCommon1* p) { return p->get_IsVOXAInputPinConnected(0, nullptr); },
         E_INVALIDARG},
        {"IsVOXAOutputPinConnected",
         [](IPXMCommon1* p) { return p->get_IsVOXAOutputPinConnected(0, nullptr); }, E_INVALIDARG},
        {"InWidth", [](IPXMCommon1* p) { return p->get_InWidth(0, nullptr); }, E_INVALIDARG},
        {"InHeight", [](IPXMCommon1* p) { return p->get_InHeight(0, nullptr); }, E_INVALIDARG},
        {"OutWidth", [](IPXMCommon1* p) { return p->get_OutWidth(0, nullptr); }, E_INVALIDARG},
        {"OutHeight", [](IPXMCommon1* p) { return p->get_OutHeight(0, nullptr); }, E_INVALIDARG},
        {"InBits", [](IPXMCommon1* p) { return p->get_InBits(0, nullptr); }, E_INVALIDARG},
        {"OutBits", [](IPXMCommon1* p) { return p->get_OutBits(0, nullptr); }, E_INVALIDARG},
    };
    for (const Row& row : kRows) {
        m_pObject->m_LastHook.clear();
        EXPECT_EQ(row.call(m_Common1.Get()), row.hr) << row.pszWhat;
        EXPECT_EQ(m_pObject->m_LastHook, "") << row.pszWhat << ": no hook sees a null out pointer";
    }
}

// --- Pin names from real pins ------------------------------------------------------------

TEST_F(CommonInfo, PinNamesBeforeThePinsExistFail)
{
    // The pin pointers are set but bCreated is not. The failure must therefore come from that flag
    // and not from a null pin.
    m_pPins = std::make_unique<RealPins>();
    m_pObject->m_Pins.pInput = m_pPins->Input();
    m_pObject->m_Pins.pOutput = m_pPins->Output();
    BSTR bstr = nullptr;
    EXPECT_EQ(m_Common1->get_InputPinName(0, &bstr), E_FAIL);
    EXPECT_EQ(m_Common1->get_OutputPinName(0, &bstr), E_FAIL);
    EXPECT_EQ(bstr, nullptr);
}

// The filter reference that PIN_INFO carries is released on every path.
TEST_F(CommonInfo, PinNamesLeaveNoReferenceHeld)
{
    ConnectPins();
    IBaseFilter* pFilter = m_pPins->Filter();
    // Includes the references held by m_pPins, so only the difference to the count at the end
    // matters.
    const ULONG cBefore = RefCount(pFilter);
    // A reference leaked per call would add up over the rounds. The last two calls take the
    // failing paths, a bad index and a null pointer, which must not keep one either.
    for (int i = 0; i < 3; ++i) {
        BSTR bstr = nullptr;
        ASSERT_EQ(m_Common1->get_InputPinName(0, &bstr), S_OK);
        EXPECT_EQ(TakeBstr(bstr), m_pPins->InputName());
        ASSERT_EQ(m_Common1->get_OutputPinName(0, &bstr), S_OK);
        EXPECT_EQ(TakeBstr(bstr), m_pPins->OutputName());
        EXPECT_EQ(m_Common1->get_OutputPinName(3, &bstr), E_INVALIDARG);
        EXPECT_EQ(m_Common1->get_OutputPinName(0, nullptr), E_FAIL);
    }
    EXPECT_EQ(RefCount(pFilter), cBefore);
}

// --- Defaults ---------------------------------------------------------------------------------

class CommonDefaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        // There is no CoInitializeEx in this fixture, since its tests create no COM class and call
        // the object directly through its method tables.
        m_pObject = CMinimalInfoObject::Create(&m_bDestroyed);
        ASSERT_EQ(m_pObject->Identity()->QueryInterface(IID_IPXMCommon, m_Common.OutVoid()), S_OK);
    }
    void TearDown() override
    {
        // The interface reference goes first, so that the Release below gives back the last one
        // and destroys the object.
        m_Common.Reset();
        m_pObject->Identity()->Release();
        EXPECT_TRUE(m_bDestroyed);
    }
    bool m_bDestroyed = false;
    CMinimalInfoObject* m_pObject = nullptr;
    TestRef<IPXMCommon> m_Common;
};

// Every member without an implementation answers E_NOTIMPL and touches none of
// its arguments: the out pointers lie in a read-only page and the memory
// image in an inaccessible one, so any write or read would fault.
TEST_F(CommonDefaults, UnimplementedMembersTouchNothing)
{
    using pxv::test::GuardedBuffer;
    GuardedBuffer outputs(sizeof(LONG) + sizeof(BSTR));
    // Has to happen before the page becomes read-only. The pattern is checked at the end of the
    // test.
    outputs.Fill(0x5A);
    LONG* const pl = reinterpret_cast<LONG*>(outputs.data());
    // Only the address is passed on; the test itself never reads or writes through it.
    BSTR* const pb = reinterpret_cast<BSTR*>(pl + 1);
    outputs.Protect(GuardedBuffer::Access::ReadOnly);
    GuardedBuffer memory(8);
    // Fetched before access is taken away. From then on the pointer may be passed around but not
    // followed.
    char* const pMem = memory.chars();
    memory.Protect(GuardedBuffer::Access::None);
    BSTR fileName = SysAllocString(L"x.ini");

    using Call = std::function<HRESULT(IPXMCommon1*)>;
    // Where the interface has an index or null rule, the arguments obey it, so the answer comes
    // from the default and not from the rule. The others get index 7, index -1 or a null pointer
    // in places, which shows that their defaults look at no argument.
    const Call kShared[] = {
        [&](IPXMCommon1* p) { return p->ExportSettings(fileName); },
        [&](IPXMCommon1* p) { return p->ImportSettings(fileName); },
        [&](IPXMCommon1* p) { return p->LoadSettings(); },
        [&](IPXMCommon1* p) { return p->CommitSettings(); },
        [&](IPXMCommon1* p) { return p->LoadFromMemory(pMem); },
        [&](IPXMCommon1* p) { return p->WriteToMemory(pMem, pl); },
        [&](IPXMCommon1* p) { return p->WriteToMemory(nullptr, pl); },
        [&](IPXMCommon1* p) { return p->get_FilterState(pl); },
        [&](IPXMCommon1* p) { return p->get_InWidth(0, pl); },
        [&](IPXMCommon1* p) { return p->get_InHeight(0, pl); },
        [&](IPXMCommon1* p) { return p->get_OutWidth(0, pl); },
        [&](IPXMCommon1* p) { return p->get_OutHeight(0, pl); },
        [&](IPXMCommon1* p) { return p->get_InBits(0, pl); },
        [&](IPXMCommon1* p) { return p->get_OutBits(0, pl); },
        [&](IPXMCommon1* p) { return p->get_InChannels(0, pl); },
        [&](IPXMCommon1* p) { return p->get_OutChannels(7, pl); },
        [&](IPXMCommon1* p) { return p->get_InBitsPerSample(0, pl); },
        [&](IPXMCommon1* p) { return p->get_OutBitsPerSample(-1, pl); },
        [&](IPXMCommon1* p) { return p->get_InSamplesPerSec(0, pl); },
        [&](IPXMCommon1* p) { return p->get_OutSamplesPerSec(0, nullptr); },
    };
    for (IPXMCommon1* p : {static_cast<IPXMCommon1*>(m_Common.Get()), m_pObject->GetCommon1View()}) {
        for (size_t i = 0; i < std::size(kShared); ++i) EXPECT_EQ(kShared[i](p), E_NOTIMPL) << i;
    }
    // These three belong to IPXMCommon alone and cannot be called through the IPXMCommon1 pointers
    // of the loop.
    EXPECT_EQ(m_Common->get_InputAspectRatioX(0, pl), E_NOTIMPL);
    EXPECT_EQ(m_Common->get_InputAspectRatioY(3, pl), E_NOTIMPL);
    EXPECT_EQ(m_Common->get_InputPinStreamSubType(0, pb), E_NOTIMPL);
    // Reading is still allowed on this page. Four bytes of 0x5A make up the value.
    EXPECT_EQ(*pl, 0x5A5A5A5A);
    SysFreeString(fileName);
}

// The interface's rules still hold for a member left to its default.
TEST_F(CommonDefaults, RulesComeBeforeTheDefault)
{
    LONG l = 0x4444;
    // Index 0 with a good pointer gives E_NOTIMPL on this object, so E_INVALIDARG here proves that
    // the rule is applied before the default is reached.
    EXPECT_EQ(m_Common->get_InWidth(1, &l), E_INVALIDARG);
    EXPECT_EQ(m_Common->get_InWidth(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_Common->get_FilterState(nullptr), E_POINTER);
    // None of the refused calls may have written to the variable.
    EXPECT_EQ(l, 0x4444);
    // The nine of this object.
    BSTR bstr = nullptr;
    // Not every member falls back to E_NOTIMPL: the filter name is still answered with S_OK on
    // this minimal object.
    EXPECT_EQ(m_Common->get_FilterName(&bstr), S_OK);
    EXPECT_EQ(TakeBstr(bstr), L"VOXA Video Edge Enhance Filter");
    // This object has no pins to ask, which gives E_FAIL and not E_NOTIMPL, and the string pointer
    // stays null.
    EXPECT_EQ(m_Common->get_InputPinName(0, &bstr), E_FAIL);
    EXPECT_EQ(bstr, nullptr);
}

}  // namespace
