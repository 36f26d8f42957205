// The type library PXVEgHncLib as built by widl, read back through the real
// oleaut32: from the .tlb file, and embedded as resource TYPELIB 1 of this
// test executable (as it is in the .ax).
#include "PXVEgHnc.h"
#include "PXVGuids.h"
#include "TempFolder.h"
#include "TypeLibPath.h"

#include <gtest/gtest.h>
#include <oleauto.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns one reference.
template <class T>
struct ComPtr {
    // Public so that calls can fill it through &x.p. It must be null at that point, since
    // overwriting it does not release a reference already held.
    T* p = nullptr;
    ComPtr() = default;
    // A copy would hold the same pointer without a reference of its own, and the two destructors
    // would release it twice.
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr()
    {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

// Takes ownership of b and frees it, so the caller must not use it again. A null BSTR gives an
// empty string, and SysFreeString accepts null.
std::wstring Take(BSTR b)
{
    std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
    SysFreeString(b);
    return s;
}

// The help text of one member, or of the type itself when memid is MEMBERID_NIL. A type with no
// help text gives an empty string through Take.
std::wstring HelpString(ITypeInfo* pInfo, MEMBERID memid)
{
    BSTR doc = nullptr;
    EXPECT_EQ(pInfo->GetDocumentation(memid, nullptr, &doc, nullptr, nullptr), S_OK);
    return Take(doc);
}

std::wstring TypeName(ITypeInfo* pInfo)
{
    BSTR name = nullptr;
    EXPECT_EQ(pInfo->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    return Take(name);
}

// --- What the library must hold ---------------------------------------------

constexpr USHORT kIn = PARAMFLAG_FIN;
constexpr USHORT kOut = PARAMFLAG_FOUT;
constexpr USHORT kOutRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr USHORT kNone = PARAMFLAG_NONE;

// One expected parameter. A pointer is described by its target, so a LONG* is VT_I4 with bPointer
// set, not VT_PTR.
struct Param {
    USHORT wFlags;
    VARTYPE vt;     // the parameter's type, or the pointed-to type under
    bool bPointer;  // a VT_PTR
    // Null for the value parameter of a property put. The name check skips puts, so the null never
    // reaches a std::wstring constructor.
    const wchar_t* pszName;
};

// One expected function, not one property: a property that can be read and written has two entries
// with the same name and memid, told apart by kind.
struct Member {
    const wchar_t* pszName;
    INVOKEKIND kind;
    MEMBERID memid;
    std::vector<Param> params;
    const wchar_t* pszHelp;
};

constexpr INVOKEKIND kGet = INVOKE_PROPERTYGET;
constexpr INVOKEKIND kPut = INVOKE_PROPERTYPUT;
constexpr INVOKEKIND kMethod = INVOKE_FUNC;

const Param kBoolOut{kOutRetval, VT_BOOL, true, L"pVal"};
const Param kLongOut{kOutRetval, VT_I4, true, L"pVal"};
const Param kPinIndex{kIn, VT_I4, false, L"nPinIndex"};

// The order is part of the check, since entry i is compared with function i of the type
// description. The 14 entries cover only 11 DISPIDs, because Enabled, EnableMultiplier and
// Multiplier each have a get and a put.
const std::vector<Member> kZizUzoMembers = {
    {L"IsVOXAInputPinConnected", kGet, 1, {kBoolOut}, L"property IsVOXAInputPinConnected"},
    {L"IsVOXAOutputPinConnected", kGet, 2, {kBoolOut}, L"property IsVOXAOutputPinConnected"},
    {L"InWidth", kGet, 3, {kLongOut}, L"property InWidth"},
    {L"InHeight", kGet, 4, {kLongOut}, L"property InHeight"},
    {L"OutWidth", kGet, 5, {kLongOut}, L"property OutWidth"},
    {L"OutHeight", kGet, 6, {kLongOut}, L"property OutHeight"},
    {L"InBits", kGet, 7, {kLongOut}, L"property InBits"},
    {L"OutBits", kGet, 8, {kLongOut}, L"property OutBits"},
    {L"Enabled", kGet, 9, {kBoolOut}, L"property Enabled"},
    {L"Enabled", kPut, 9, {{kIn, VT_BOOL, false, nullptr}}, L"property Enabled"},
    {L"EnableMultiplier", kGet, 10, {kBoolOut}, L"property Enable Multiplier"},
    {L"EnableMultiplier", kPut, 10, {{kIn, VT_BOOL, false, nullptr}}, L"property Enable Multiplier"},
    {L"Multiplier", kGet, 11, {kLongOut}, L"property Multiplier"},
    {L"Multiplier", kPut, 11, {{kIn, VT_I4, false, nullptr}}, L"property Multiplier"},
};

// The help texts are compared character for character, so they must match the library's wording
// exactly. The number of entries matters too: the vtable offset of IPXMCommon's first own member
// is computed from it.
const std::vector<Member> kCommon1Members = {
    {L"FilterName",
     kGet,
     1,
     {{kOut, VT_BSTR, true, L"pName"}},
     L"property FilterName, returns the name of this filter"},
    {L"ExportSettings",
     kMethod,
     2,
     {{kIn, VT_BSTR, false, L"FileName"}},
     L"method ExportSettings, write filter settings to INI file"},
    {L"ImportSettings",
     kMethod,
     3,
     {{kIn, VT_BSTR, false, L"FileName"}},
     L"method ImportSettings, read filter settings form INI file"},
    {L"LoadSettings", kMethod, 4, {}, L"method LoadSettings, read filter settings from registry"},
    {L"CommitSettings", kMethod, 5, {}, L"method CommitSettings, write filter settings to registry"},
    {L"LoadFromMemory",
     kMethod,
     6,
     {{kIn, VT_I1, true, L"pMem"}},
     L"method LoadFromMemory, read filter settings from memory buffer"},
    {L"WriteToMemory",
     kMethod,
     7,
     {{kIn, VT_I1, true, L"pMem"}, {kOutRetval, VT_I4, true, L"lSize"}},
     L"method WriteToMemory, write filter settings to memory buffer"},
    {L"FilterState", kGet, 8, {kLongOut}, L"property FilterState, return the current filter state"},
    {L"InputPinsCount", kGet, 9, {kLongOut}, L"property InputPinsCount, number of input pins on this filter"},
    {L"OutputPinsCount",
     kGet,
     10,
     {kLongOut},
     L"property OutputPinsCount, number of output pins on this filter"},
    {L"InputPinName",
     kGet,
     11,
     {kPinIndex, {kOut, VT_BSTR, true, L"pName"}},
     L"property InputPinName, return the name of the specified input pin"},
    {L"OutputPinName",
     kGet,
     12,
     {kPinIndex, {kOut, VT_BSTR, true, L"pName"}},
     L"property OutputPinName, return the name of the specified output pin"},
    {L"IsVOXAInputPinConnected",
     kGet,
     13,
     {kPinIndex, kBoolOut},
     L"property IsVOXAInputPinConnected, check input pin connection state"},
    {L"IsVOXAOutputPinConnected",
     kGet,
     14,
     {kPinIndex, kBoolOut},
     L"property IsVOXAOutputPinConnected, check output pin connection state"},
    {L"InputPinStreamType",
     kGet,
     15,
     {kPinIndex, kLongOut},
     L"property InputPinStreamType, check the type handled by this input pin"},
    {L"OutputPinStreamType",
     kGet,
     16,
     {kPinIndex, kLongOut},
     L"property OutputPinStreamType, check the type handled by this Output pin"},
    {L"InWidth",
     kGet,
     17,
     {kPinIndex, kLongOut},
     L"property InWidth, return input width for the specified input pin (video only)"},
    {L"InHeight",
     kGet,
     18,
     {kPinIndex, kLongOut},
     L"property InHeight, return input height for the specified input pin (video only)"},
    {L"OutWidth",
     kGet,
     19,
     {kPinIndex, kLongOut},
     L"property OutWidth, return output width for the specified output pin (video only)"},
    {L"OutHeight",
     kGet,
     20,
     {kPinIndex, kLongOut},
     L"property OutHeight, return output height for the specified output pin (video only)"},
    {L"InBits",
     kGet,
     21,
     {kPinIndex, kLongOut},
     L"property InBits, number of pits per pixel from the specified input pin (video only)"},
    {L"OutBits",
     kGet,
     22,
     {kPinIndex, kLongOut},
     L"property OutBits, number of pits per pixel from the specified output pin (video only)"},
    {L"InChannels",
     kGet,
     23,
     {kPinIndex, kLongOut},
     L"property InChannels, number of channels from the specified input pin (audio only)"},
    {L"OutChannels",
     kGet,
     24,
     {kPinIndex, kLongOut},
     L"property OutChannels, number of channels from the specified output pin (audio only)"},
    {L"InBitsPerSample",
     kGet,
     25,
     {kPinIndex, kLongOut},
     L"property InBitsPerSample, number of pits per audio sample (audio only)"},
    {L"OutBitsPerSample",
     kGet,
     26,
     {kPinIndex, kLongOut},
     L"property OutBitsPerSample, number of pits per audio sample (audio only)"},
    {L"InSamplesPerSec",
     kGet,
     27,
     {kPinIndex, kLongOut},
     L"property InSamplesPerSec, Samples Per Second from the specified input pin (audio only)"},
    {L"OutSamplesPerSec",
     kGet,
     28,
     {kPinIndex, kLongOut},
     L"property OutSamplesPerSec, Samples Per Second from the specified output pin (audio only)"},
};

// Only the members that IPXMCommon adds, with DISPIDs that continue after the 28 of IPXMCommon1.
// The parameters marked kNone are expected to carry no direction flags at all, unlike the pin
// index of the other members.
const std::vector<Member> kCommonMembers = {
    {L"InputAspectRatioX",
     kGet,
     29,
     {{kNone, VT_I4, false, L"nPinIndex"}, {kNone, VT_I4, true, L"AspectRatioX"}},
     L"property InputAspectRatioX, the X (width) part of the aspect ratio for the passed input pin"},
    {L"InputAspectRatioY",
     kGet,
     30,
     {{kNone, VT_I4, false, L"nPinIndex"}, {kNone, VT_I4, true, L"AspectRatioY"}},
     L"property InputAspectRatioY, the Y (height) part of the aspect ratio for the passed input pin"},
    {L"InputPinStreamSubType",
     kGet,
     31,
     {kPinIndex, {kOutRetval, VT_BSTR, true, L"pVal"}},
     L"property InputPinStreamSubType, the stream subtype for the passed input pin"},
};

// --- Checks -------------------------------------------------------------------

void ExpectParam(const ELEMDESC& e, const Param& p, const std::wstring& where)
{
    EXPECT_EQ(e.paramdesc.wParamFlags, p.wFlags) << where;
    if (p.bPointer) {
        // lptdesc shares a union with other data and is a valid pointer here only under VT_PTR, so
        // a mismatch has to stop the function before the next line follows it.
        ASSERT_EQ(e.tdesc.vt, VT_PTR) << where;
        EXPECT_EQ(e.tdesc.lptdesc->vt, p.vt) << where;
    } else {
        EXPECT_EQ(e.tdesc.vt, p.vt) << where;
    }
}

// The members of an interface (vtable) type description, in order: pure
// virtual, returning HRESULT, with their kinds, DISPIDs, parameters and help.
void ExpectInterfaceMembers(ITypeInfo* pInfo, const std::vector<Member>& members)
{
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(pInfo->GetTypeAttr(&pAttr), S_OK);
    // Copied out because the TYPEATTR belongs to the type info and may not be read after
    // ReleaseTypeAttr.
    const UINT cFuncs = pAttr->cFuncs;
    pInfo->ReleaseTypeAttr(pAttr);
    // Fatal, because the loop indexes members by function number and a larger count would run past
    // the end of the table.
    ASSERT_EQ(cFuncs, members.size());
    for (UINT i = 0; i < cFuncs; ++i) {
        const Member& m = members[i];
        const std::wstring where = TypeName(pInfo) + L"::" + m.pszName;
        FUNCDESC* pFunc = nullptr;
        ASSERT_EQ(pInfo->GetFuncDesc(i, &pFunc), S_OK);
        EXPECT_EQ(pFunc->memid, m.memid) << where;
        EXPECT_EQ(pFunc->invkind, m.kind) << where;
        EXPECT_EQ(pFunc->funckind, FUNC_PUREVIRTUAL) << where;
        EXPECT_EQ(pFunc->elemdescFunc.tdesc.vt, VT_HRESULT) << where;
        EXPECT_EQ(pFunc->callconv, CC_STDCALL) << where;
        // Fatal for the same reason: the loop below indexes lprgelemdescParam by the table's own
        // parameter count.
        ASSERT_EQ(size_t(pFunc->cParams), m.params.size()) << where;
        for (size_t p = 0; p < m.params.size(); ++p)
            ExpectParam(pFunc->lprgelemdescParam[p], m.params[p], where);
        pInfo->ReleaseFuncDesc(pFunc);

        // The lookup goes by memid, so a get and its put are both answered with the same text.
        // Their two table entries therefore repeat it.
        EXPECT_EQ(HelpString(pInfo, m.memid), m.pszHelp) << where;
        // Names by DISPID: the member and its named parameters. A put shares
        // its DISPID with the get before it, which the lookup answers for.
        if (m.kind != kPut) {
            // Eight slots are ample: the longest entries have two parameters, which makes three
            // names with the member's own.
            BSTR names[8] = {};
            UINT cNames = 0;
            ASSERT_EQ(pInfo->GetNames(m.memid, names, 8, &cNames), S_OK) << where;
            std::vector<std::wstring> got;
            // GetNames hands over each string to the caller, and Take frees it while copying. The
            // member's name comes first, then the parameters in order, which is how expected is
            // built below.
            for (UINT n = 0; n < cNames; ++n) got.push_back(Take(names[n]));
            std::vector<std::wstring> expected{m.pszName};
            for (const Param& p : m.params) expected.push_back(p.pszName);
            EXPECT_EQ(got, expected) << where;
        }
    }
}

// Looks up each member by name and compares the DISPID found. A property with a get and a put is
// simply looked up twice with the same result. The lookup also reaches inherited members, so the
// table may belong to a base interface of pInfo.
void ExpectDispIds(ITypeInfo* pInfo, const std::vector<Member>& members)
{
    for (const Member& m : members) {
        LPOLESTR name = const_cast<LPOLESTR>(m.pszName);
        // Starts as a value that is not in the tables, so a lookup that left it unset could not
        // pass.
        MEMBERID memid = MEMBERID_NIL;
        EXPECT_EQ(pInfo->GetIDsOfNames(&name, 1, &memid), S_OK) << m.pszName;
        EXPECT_EQ(memid, m.memid) << m.pszName;
    }
}

// One expected type description. Its position in kTypeDescs is the index passed to
// ITypeLib::GetTypeInfo.
struct TypeDesc {
    const wchar_t* pszName;
    TYPEKIND kind;
    WORD wFlags;
    const GUID* pGuid;
    const wchar_t* pszHelp;
};

// The order and kinds of the four type descriptions. The dual interface's
// dispatch half is the first; oleaut32 reports it without
// TYPEFLAG_FOLEAUTOMATION, which its interface half and the stored record
// (StoredFlags below) carry.
const TypeDesc kTypeDescs[] = {
    {L"IPXVZizUzo", TKIND_DISPATCH, TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE, &IID_IPXVZizUzo,
     L"IPXVZizUzo interface"},
    {L"PXVZizUzo", TKIND_COCLASS, TYPEFLAG_FCANCREATE, &CLSID_PXVZizUzo, L"VOXA Video Edge Enhance Filter"},
    {L"IPXMCommon1", TKIND_INTERFACE, TYPEFLAG_FDISPATCHABLE, &IID_IPXMCommon1, L""},
    {L"IPXMCommon", TKIND_INTERFACE, TYPEFLAG_FDISPATCHABLE, &IID_IPXMCommon, L""},
};

// Loads the library once for the whole suite and shares it through s_pLib. The tests only read it,
// so their order does not matter. Each type info they fetch is held by a ComPtr local to the test
// or helper and is released before the library is.
class TypeLib : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(LoadTypeLib(kBuiltTypeLibPath, &s_pLib), S_OK); }
    static void TearDownTestSuite()
    {
        // The pointer is still null when the load failed, and the teardown runs in that case as
        // well.
        if (s_pLib) s_pLib->Release();
        s_pLib = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test goes through a null
    // s_pLib after a failed load.
    void SetUp() override { ASSERT_NE(s_pLib, nullptr); }

    // Passes the reference returned by the library to pInfo, which must be empty. For the dual
    // interface's GUID this gives the dispatch half; GetDualInterface goes on from there to the
    // other half.
    static void GetInfo(REFGUID guid, ComPtr<ITypeInfo>* pInfo)
    {
        ASSERT_EQ(s_pLib->GetTypeInfoOfGuid(guid, &pInfo->p), S_OK);
    }
    // The interface half of the dual interface.
    static void GetDualInterface(ComPtr<ITypeInfo>* pInfo)
    {
        ComPtr<ITypeInfo> dispatch;
        GetInfo(IID_IPXVZizUzo, &dispatch);
        HREFTYPE hRef = 0;
        // The index -1 is a special value: on the dispatch half of a dual interface it asks for
        // the matching vtable interface instead of a base.
        ASSERT_EQ(dispatch->GetRefTypeOfImplType(UINT(-1), &hRef), S_OK);
        ASSERT_EQ(dispatch->GetRefTypeInfo(hRef, &pInfo->p), S_OK);
    }
    static std::wstring BaseName(ITypeInfo* pInfo)
    {
        HREFTYPE hRef = 0;
        // Implemented type 0 of an interface is the one it derives from. For IPXMCommon this gives
        // IPXMCommon1, and for IPXMCommon1 it gives IDispatch.
        EXPECT_EQ(pInfo->GetRefTypeOfImplType(0, &hRef), S_OK);
        ComPtr<ITypeInfo> base;
        EXPECT_EQ(pInfo->GetRefTypeInfo(hRef, &base.p), S_OK);
        // After a failed lookup base is empty, and the empty name returned makes the caller's
        // comparison fail instead of following a null pointer.
        return base.p ? TypeName(base.p) : L"";
    }

    static ITypeLib* s_pLib;
};

ITypeLib* TypeLib::s_pLib = nullptr;

TEST_F(TypeLib, LibraryAttributes)
{
    TLIBATTR* pAttr = nullptr;
    ASSERT_EQ(s_pLib->GetLibAttr(&pAttr), S_OK);
    EXPECT_TRUE(IsEqualGUID(pAttr->guid, LIBID_PXVEgHncLib));
    EXPECT_EQ(pAttr->wMajorVerNum, 1);
    EXPECT_EQ(pAttr->wMinorVerNum, 0);
    EXPECT_EQ(pAttr->lcid, 0x409u);
    // The expected system kind follows the pointer size of the test build, so the library must
    // have been built for the same bitness as the test.
    EXPECT_EQ(pAttr->syskind, sizeof(void*) == 4 ? SYS_WIN32 : SYS_WIN64);
    s_pLib->ReleaseTLibAttr(pAttr);

    BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
    // The index -1 asks for the documentation of the library itself, where 0 to 3 would ask for
    // one of its type descriptions.
    ASSERT_EQ(s_pLib->GetDocumentation(-1, &name, &doc, nullptr, &helpFile), S_OK);
    EXPECT_EQ(Take(name), L"PXVEgHncLib");
    EXPECT_EQ(Take(doc), L"VOXA Video Edge Enhance Filter Library");
    // Take turns a null BSTR into an empty string, so this accepts both a missing and an empty
    // help file name.
    EXPECT_EQ(Take(helpFile), L"");
}

TEST_F(TypeLib, FourTypeDescriptionsInOrder)
{
    ASSERT_EQ(s_pLib->GetTypeInfoCount(), 4u);
    for (UINT i = 0; i < 4; ++i) {
        const TypeDesc& t = kTypeDescs[i];
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(s_pLib->GetTypeInfo(i, &info.p), S_OK);
        EXPECT_EQ(TypeName(info.p), t.pszName) << i;
        EXPECT_EQ(HelpString(info.p, MEMBERID_NIL), t.pszHelp) << i;
        TYPEATTR* pAttr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&pAttr), S_OK);
        EXPECT_EQ(pAttr->typekind, t.kind) << i;
        // The mask leaves the automation flag out of the comparison, so the first entry passes
        // whether or not it is reported.
        EXPECT_EQ(pAttr->wTypeFlags & ~TYPEFLAG_FOLEAUTOMATION, t.wFlags) << i;
        // The other three entries are compared without the mask, so a stray automation flag on one
        // of them fails here.
        if (t.kind != TKIND_DISPATCH) {
            EXPECT_EQ(pAttr->wTypeFlags, t.wFlags) << i;
        }
        EXPECT_TRUE(IsEqualGUID(pAttr->guid, *t.pGuid)) << i;
        EXPECT_EQ(pAttr->wMajorVerNum, 0) << i;
        EXPECT_EQ(pAttr->wMinorVerNum, 0) << i;
        info->ReleaseTypeAttr(pAttr);
    }
    ComPtr<ITypeInfo> none;
    EXPECT_EQ(s_pLib->GetTypeInfoOfGuid(IID_IPXMFilterName, &none.p), TYPE_E_ELEMENTNOTFOUND)
        << "the name interface is private to the filter";
}

// The type flags as the .tlb file stores them, one per type description,
// from the MSFT records (header, type-description offsets, segment directory,
// then the 100-byte type records with their flags at offset 0x30).
std::vector<WORD> StoredFlags(const std::string& file)
{
    // Reads four bytes as a DWORD, or gives 0 where they would run past the end of the file. A
    // truncated file therefore yields wrong flags and a failed comparison, not a read out of
    // bounds. The memcpy allows offsets that are not aligned.
    auto at = [&](size_t offset) {
        DWORD v = 0;
        if (offset + 4 <= file.size()) std::memcpy(&v, file.data() + offset, 4);
        return v;
    };
    std::vector<WORD> flags;
    // The signature is compared as a little-endian number, so its lowest byte 0x4D is the M that
    // comes first in the file. Without it the list stays empty and cannot match the expected one.
    if (at(0) != 0x5446534D)  // "MSFT"
        return flags;
    const DWORD nTypes = at(0x20);
    // The segment directory follows the header, an extra DWORD present only when bit 0x100 is set,
    // and one offset of 4 bytes for each type. With four types it starts at 0x54 + 0x10 = 0x64, or
    // at 0x68 with the extra DWORD.
    const size_t segments = 0x54 + ((at(0x14) & 0x100) ? 4 : 0) + 4 * nTypes;
    // The first entry of the directory holds the file offset of the type records.
    const size_t records = at(segments);
    // For i = 2 the flags are read at records + 0xC8 + 0x30 = records + 0xF8. The cast keeps the
    // low 16 bits of the DWORD read there.
    for (DWORD i = 0; i < nTypes; ++i) flags.push_back(WORD(at(records + 0x64 * i + 0x30)));
    return flags;
}

TEST_F(TypeLib, StoredTypeFlags)
{
    const std::string file = ReadFileText(kBuiltTypeLibPath);
    const std::vector<WORD> expected = {
        TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
        TYPEFLAG_FCANCREATE,
        TYPEFLAG_FDISPATCHABLE,
        TYPEFLAG_FDISPATCHABLE,
    };
    EXPECT_EQ(StoredFlags(file), expected);
}

TEST_F(TypeLib, DualInterfaceMembers)
{
    ComPtr<ITypeInfo> iface;
    GetDualInterface(&iface);
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(iface->GetTypeAttr(&pAttr), S_OK);
    EXPECT_EQ(pAttr->typekind, TKIND_INTERFACE);
    // Compared without a mask, since this half does report the automation flag.
    EXPECT_EQ(pAttr->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    EXPECT_TRUE(IsEqualGUID(pAttr->guid, IID_IPXVZizUzo));
    iface->ReleaseTypeAttr(pAttr);
    EXPECT_EQ(BaseName(iface.p), L"IDispatch");
    // The vtable half lists only its own functions, starting at index 0. The dispatch half tested
    // next also lists the inherited ones.
    ExpectInterfaceMembers(iface.p, kZizUzoMembers);
}

TEST_F(TypeLib, DualInterfaceDispatchNames)
{
    ComPtr<ITypeInfo> dispatch;
    GetInfo(IID_IPXVZizUzo, &dispatch);
    EXPECT_EQ(BaseName(dispatch.p), L"IDispatch");
    ExpectDispIds(dispatch.p, kZizUzoMembers);
    // Its own 14 members follow the 7 of IUnknown and IDispatch.
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(dispatch->GetTypeAttr(&pAttr), S_OK);
    const UINT cFuncs = pAttr->cFuncs;
    dispatch->ReleaseTypeAttr(pAttr);
    // 7 + 14 = 21 functions. The check is fatal because the loop below relies on the offset of 7.
    ASSERT_EQ(cFuncs, 7 + kZizUzoMembers.size());
    for (UINT i = 0; i < kZizUzoMembers.size(); ++i) {
        FUNCDESC* pFunc = nullptr;
        // Table entry 9, the put of Enabled, is function 16 here and has memid 9. Both members of
        // a get and put pair are found this way, where a lookup by name gives only their shared
        // DISPID.
        ASSERT_EQ(dispatch->GetFuncDesc(7 + i, &pFunc), S_OK);
        EXPECT_EQ(pFunc->memid, kZizUzoMembers[i].memid) << i;
        EXPECT_EQ(pFunc->invkind, kZizUzoMembers[i].kind) << i;
        EXPECT_EQ(pFunc->funckind, FUNC_DISPATCH) << i;
        dispatch->ReleaseFuncDesc(pFunc);
    }
}

TEST_F(TypeLib, CommonInterfaceMembers)
{
    ComPtr<ITypeInfo> common1, common;
    GetInfo(IID_IPXMCommon1, &common1);
    GetInfo(IID_IPXMCommon, &common);
    EXPECT_EQ(BaseName(common1.p), L"IDispatch");
    EXPECT_EQ(BaseName(common.p), L"IPXMCommon1");
    ExpectInterfaceMembers(common1.p, kCommon1Members);
    // Passes only if the type lists its three own functions and none of the inherited ones,
    // because the count must equal the size of the table.
    ExpectInterfaceMembers(common.p, kCommonMembers);
    // IPXMCommon's own members follow the 28 inherited ones in its vtable.
    FUNCDESC* pFunc = nullptr;
    ASSERT_EQ(common->GetFuncDesc(0, &pFunc), S_OK);
    // 7 + 28 = 35 slots come first, so the offset is 280 bytes with 8-byte pointers and 140 with
    // 4-byte ones.
    EXPECT_EQ(size_t(pFunc->oVft), (7 + kCommon1Members.size()) * sizeof(void*));
    common->ReleaseFuncDesc(pFunc);
}

TEST_F(TypeLib, CommonViewFindsAllThirtyOneNames)
{
    ComPtr<ITypeInfo> common1, common;
    GetInfo(IID_IPXMCommon1, &common1);
    GetInfo(IID_IPXMCommon, &common);
    ExpectDispIds(common1.p, kCommon1Members);
    // The inherited names have to resolve through IPXMCommon itself, although its own function
    // list does not contain them. A caller holding only this type info can then reach all 31.
    ExpectDispIds(common.p, kCommon1Members);
    ExpectDispIds(common.p, kCommonMembers);
}

TEST_F(TypeLib, CoclassImplementsBothInterfaces)
{
    ComPtr<ITypeInfo> coclass;
    GetInfo(CLSID_PXVZizUzo, &coclass);
    struct Impl {
        const wchar_t* pszName;
        INT nFlags;
    };
    // In the order of the coclass's implementation list. IPXVZizUzo is the default interface, and
    // IPXMCommon carries no flags.
    const Impl kImpls[] = {{L"IPXVZizUzo", IMPLTYPEFLAG_FDEFAULT}, {L"IPXMCommon", 0}};
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&pAttr), S_OK);
    EXPECT_EQ(pAttr->cImplTypes, 2);
    coclass->ReleaseTypeAttr(pAttr);
    for (UINT i = 0; i < 2; ++i) {
        HREFTYPE hRef = 0;
        ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &hRef), S_OK);
        ComPtr<ITypeInfo> impl;
        // An HREFTYPE has meaning only for the type info that issued it, so it is resolved through
        // coclass and not through another description.
        ASSERT_EQ(coclass->GetRefTypeInfo(hRef, &impl.p), S_OK);
        EXPECT_EQ(TypeName(impl.p), kImpls[i].pszName);
        // Starts at -1 because 0 is the expected value for IPXMCommon, and a call that left it
        // unset would otherwise pass.
        INT nFlags = -1;
        EXPECT_EQ(coclass->GetImplTypeFlags(i, &nFlags), S_OK);
        EXPECT_EQ(nFlags, kImpls[i].nFlags) << i;
    }
}

// The IDL, the generated header and PXVGuids.h agree.
TEST_F(TypeLib, IdentifiersMatchTheHeaders)
{
    EXPECT_TRUE(IsEqualGUID(__uuidof(IPXVZizUzo), IID_IPXVZizUzo));
    EXPECT_TRUE(IsEqualGUID(__uuidof(IPXMCommon1), IID_IPXMCommon1));
    EXPECT_TRUE(IsEqualGUID(__uuidof(IPXMCommon), IID_IPXMCommon));
    EXPECT_TRUE(IsEqualGUID(__uuidof(IPXMFilterName), IID_IPXMFilterName));
    EXPECT_TRUE(IsEqualGUID(__uuidof(PXVZizUzo), CLSID_PXVZizUzo));
    // The identifiers are distinct from each other.
    const GUID* all[] = {&LIBID_PXVEgHncLib,        &IID_IPXVZizUzo,         &IID_IPXMCommon1,
                         &IID_IPXMCommon,           &IID_IPXMFilterName,     &CLSID_PXVZizUzo,
                         &CLSID_ZizUzoPropertyPage, &CLSID_AboutPropertyPage};
    // Starting j at i + 1 compares each pair once and never an identifier with itself: 8
    // identifiers give 28 pairs.
    for (size_t i = 0; i < std::size(all); ++i)
        for (size_t j = i + 1; j < std::size(all); ++j)
            EXPECT_FALSE(IsEqualGUID(*all[i], *all[j])) << i << " " << j;
}

// The same library as resource TYPELIB 1 of a module: what the filter's
// dispatch support loads from its own file.
TEST(EmbeddedTypeLib, LoadsFromTheModulesOwnFile)
{
    wchar_t szModule[MAX_PATH];
    // A null module handle stands for the running executable, so the path is that of this test
    // program.
    ASSERT_GT(GetModuleFileNameW(nullptr, szModule, MAX_PATH), 0u);
    ComPtr<ITypeLib> lib;
    // Given the path of an executable, LoadTypeLib looks for a type library among its resources.
    // No separate .tlb file is named here.
    ASSERT_EQ(LoadTypeLib(szModule, &lib.p), S_OK);
    TLIBATTR* pAttr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&pAttr), S_OK);
    EXPECT_TRUE(IsEqualGUID(pAttr->guid, LIBID_PXVEgHncLib));
    lib->ReleaseTLibAttr(pAttr);
    EXPECT_EQ(lib->GetTypeInfoCount(), 4u);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IPXMCommon, &info.p), S_OK);
}

}  // namespace
