// Hostile calls on the filter's automation and persistence: IDispatch::Invoke
// on each of its three interfaces with generated argument lists (wrong
// counts, wrong and by-reference types, named arguments, missing parameter
// blocks, unknown DISPIDs), and settings data that is cut short, random or
// too long, through IPersistStream::Load, ImportSettings and LoadFromMemory.
// Every call must answer cleanly; where a load fails, the settings stay as
// they were. The seed line printed first replays a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AutomationTestSupport.h"
#include "FuzzSeed.h"
#include "GuardedBuffer.h"
#include "TempFolder.h"

namespace {

using pxv::test::FilterRef;

// A snapshot of the three values the getters expose. The tests take one before and one after a
// call and compare them field by field to show that a refused call left nothing behind.
struct Settings {
    LONG lMultiplier;
    VARIANT_BOOL bEnableMultiplier;
    VARIANT_BOOL bEnabled;
    bool operator==(const Settings& o) const
    {
        return lMultiplier == o.lMultiplier && bEnableMultiplier == o.bEnableMultiplier &&
               bEnabled == o.bEnabled;
    }
};

Settings SettingsOf(CZizUzoFilter* p)
{
    // Starting from zeros matters because the getters' results are not looked at: a multiplier
    // left at 0 falls outside 50 to 1000 and trips the range checks of the callers.
    Settings s{};
    p->get_Multiplier(&s.lMultiplier);
    p->get_EnableMultiplier(&s.bEnableMultiplier);
    p->get_Enabled(&s.bEnabled);
    return s;
}

// Multiplier, EnableMultiplier, Enabled in that order, for failure messages. VARIANT_BOOL is a
// short, so true prints as -1: "300/-1/0" is multiplier 300, first flag on, second off.
std::string Text(const Settings& s)
{
    return std::to_string(s.lMultiplier) + "/" + std::to_string(s.bEnableMultiplier) + "/" +
           std::to_string(s.bEnabled);
}

// Some settings of the case's own, so that "unchanged" means something.
void Scramble(std::mt19937_64& rng, CZizUzoFilter* p)
{
    // The remainder is 0 to 950, so the value lies in 50 to 1000, the same bounds Clamped uses. A
    // value outside them could not be told apart from one the filter had clamped.
    p->put_Multiplier(static_cast<LONG>(50 + rng() % 951));
    // Two draws in three give -1, which is VARIANT_TRUE; the third gives 0.
    p->put_EnableMultiplier(static_cast<VARIANT_BOOL>(rng() % 3 ? -1 : 0));
    p->put_Enabled(static_cast<VARIANT_BOOL>(rng() % 3 ? -1 : 0));
}

// Common frame of the generated runs. SetUp fixes the case range and creates the filter, each test
// body loops over the range and keeps m_case current, and TearDown prints the replay line from
// these two. A test that loops must build a fresh engine from the seed and the index in each case,
// or a replay of one case would draw different data.
class HostileSettings : public pxv::test::SettingsKeyFixture {
protected:
    void SetUp() override
    {
        pxv::test::SettingsKeyFixture::SetUp();
        // DefaultCount is virtual and is called here, not in a constructor, so a derived fixture's
        // override takes effect.
        m_range = pxv::test::fuzz::RangeFromEnvironment(
            ::testing::UnitTest::GetInstance()->current_test_info()->name(), DefaultCount());
        // The watch gets the address of m_case, not its value, so a crash names the case running
        // at that moment. The loops therefore store the index in m_case before they do anything
        // else in a case.
        pxv::test::fuzz::ReportCrashesOf(m_range.seed, &m_case);
        m_pFilter = std::make_unique<FilterRef>();
        // Whatever file names a call makes up, they land in a folder of the
        // test's own.
        GetCurrentDirectoryW(MAX_PATH, m_szOldDirectory);
        // Relative names resolve against the current directory, which is why it moves here before
        // a test body makes its first call.
        ASSERT_TRUE(SetCurrentDirectoryW(m_folder.Path(L"").c_str()));
    }
    void TearDown() override
    {
        // A failed ASSERT returns from the test body at once, so m_case still holds the index of
        // the case that failed.
        if (HasFailure()) {
            std::printf("replay: PXV_FUZZ_SEED=%llu PXV_FUZZ_FIRST=%llu PXV_FUZZ_COUNT=1\n",
                        static_cast<unsigned long long>(m_range.seed),
                        static_cast<unsigned long long>(m_case));
        }
        // The old directory comes back before m_folder is destroyed with the fixture, because
        // Windows does not remove a directory that is some process's current one.
        SetCurrentDirectoryW(m_szOldDirectory);
        // Teardown runs in the reverse order of SetUp: the filter reference is dropped while the
        // base fixture's settings key arrangements still stand.
        m_pFilter.reset();
        pxv::test::SettingsKeyFixture::TearDown();
    }
    // Cases per test when the environment sets no count. PXV_FUZZ_SCALE multiplies it, so a scale
    // of 10 gives 200000.
    virtual std::uint64_t DefaultCount() const { return 20000; }

    CZizUzoFilter* Filter() const { return m_pFilter->Get(); }

    pxv::test::fuzz::RunRange m_range{};
    std::uint64_t m_case = 0;
    std::unique_ptr<FilterRef> m_pFilter;
    TempFolder m_folder;
    WCHAR m_szOldDirectory[MAX_PATH] = {};
};

// --- dispatch ----------------------------------------------------------------------------------

// Storage that by-reference arguments point into, reset for every call: an
// 8-byte image flush against a guard page (the memory members' buffer), and
// one slot of each other type.
struct ByRefStorage {
    // Must stay declared ahead of pImage, which is initialised from it. Members die after the
    // destructor's body, so the Reset there still finds the page mapped.
    pxv::test::GuardedBuffer page{8};
    char* pImage = page.chars();
    LONG l = 0;
    SHORT s = 0;
    double d = 0;
    VARIANT_BOOL b = 0;
    BSTR bstr = nullptr;
    VARIANT v{};
    ~ByRefStorage() { Reset(); }
    void Reset()
    {
        // A callee may have stored a string here through the by-reference argument, and it then
        // belongs to this storage. Freeing null does nothing; setting the pointer to null
        // afterwards keeps the next Reset from freeing the same string twice.
        SysFreeString(bstr);
        bstr = nullptr;
        // Releases whatever a call put into the slot and leaves it VT_EMPTY, ready for the next
        // case.
        VariantClear(&v);
        // Refills the image with a fixed pattern, so bytes written by one call do not become the
        // input of the next.
        std::memset(pImage, 0x5A, 8);
    }
};

std::wstring RandomName(std::mt19937_64& rng)
{
    static const wchar_t kChars[] = L"abcxyz019._-";
    switch (rng() % 5) {
        case 0:
            return L"";
        case 1:
            // Between 300 and 5299 characters, where MAX_PATH is 260.
            return std::wstring(300 + rng() % 5000, L'a');  // longer than any path
        case 2:
            // The explicit length of 15 carries the text past the embedded null; without it the
            // string would end after the first 4 characters.
            return std::wstring(L"fuzz\0hidden.ini", 15);  // an embedded terminator
        default: {
            std::wstring s;
            for (unsigned n = 1 + rng() % 12; n > 0; --n) {
                // The -1 leaves out the literal's terminator: 13 array elements give indexes 0 to
                // 11.
                s += kChars[rng() % (sizeof kChars / sizeof *kChars - 1)];
            }
            return s;
        }
    }
}

// Fills *pv without clearing what it held, so it must not own anything on entry. A by-value string
// belongs to the caller, who frees it with VariantClear. By-reference variants point into store,
// which must outlive them; VariantClear does not free what they point to, and store.Reset does
// that instead.
void RandomVariant(std::mt19937_64& rng, ByRefStorage& store, VARIANT* pv)
{
    VariantInit(pv);
    switch (rng() % 16) {
        case 0:
            V_VT(pv) = VT_EMPTY;
            break;
        case 1:
            V_VT(pv) = VT_NULL;
            break;
        case 2:
            V_VT(pv) = VT_I4;
            V_I4(pv) = static_cast<LONG>(rng());
            break;
        case 3:
            V_VT(pv) = VT_I4;
            // The cast comes before the subtraction, so the result is a signed -1, 0, 1 or 2:
            // small numbers around the two spellings of true.
            V_I4(pv) = static_cast<LONG>(rng() % 4) - 1;
            break;
        case 4:
            V_VT(pv) = VT_R8;
            // Reading the draw as signed gives both signs, with magnitudes up to about 9.2e15, far
            // beyond what a LONG holds.
            V_R8(pv) = static_cast<double>(static_cast<std::int64_t>(rng())) * 1e-3;
            break;
        case 5:
            V_VT(pv) = VT_BOOL;
            V_BOOL(pv) = rng() % 2 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case 6: {
            const std::wstring s = RandomName(rng);
            V_VT(pv) = VT_BSTR;
            // SysAllocStringLen takes the length as given, so a name with an embedded null reaches
            // the callee whole.
            V_BSTR(pv) = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
            break;
        }
        case 7:
            V_VT(pv) = VT_DISPATCH;
            V_DISPATCH(pv) = nullptr;
            break;
        case 8:
            V_VT(pv) = VT_ERROR;
            V_ERROR(pv) = DISP_E_PARAMNOTFOUND;
            break;  // an omitted argument
        case 9:
            V_VT(pv) = VT_BYREF | VT_I1;
            // Points at the start of the 8-byte image, so a callee that reads or writes past the
            // eighth byte runs into the guard page.
            V_I1REF(pv) = store.pImage;
            break;
        case 10:
            V_VT(pv) = VT_BYREF | VT_I4;
            V_I4REF(pv) = &store.l;
            break;
        case 11:
            V_VT(pv) = VT_BYREF | VT_BSTR;
            V_BSTRREF(pv) = &store.bstr;
            break;
        case 12:
            V_VT(pv) = VT_BYREF | VT_BOOL;
            V_BOOLREF(pv) = &store.b;
            break;
        case 13:
            V_VT(pv) = VT_BYREF | VT_VARIANT;
            V_VARIANTREF(pv) = &store.v;
            break;
        case 14:
            V_VT(pv) = VT_BYREF | VT_R8;
            V_R8REF(pv) = &store.d;
            break;
        default:
            V_VT(pv) = static_cast<VARTYPE>(rng() % 2 ? VT_I2 : VT_UI1);
            // Zeroes four bytes, which covers the value of either narrower type chosen above.
            V_I4(pv) = 0;
            break;
    }
}

DISPID RandomDispid(std::mt19937_64& rng)
{
    // DISPID_VALUE is 0 and DISPID_NEWENUM is -4, so these two values appear twice and are drawn
    // twice as often as the others.
    static constexpr std::array<DISPID, 8> kOdd = {
        0, -1, -3, -4, DISPID_VALUE, DISPID_NEWENUM, 0x7FFFFFFF, LONG(0x80000000)};
    // Four draws in five give 1 to 32; the rest take an entry of the table.
    return rng() % 5 ? static_cast<DISPID>(1 + rng() % 32) : kOdd[rng() % kOdd.size()];
}

WORD RandomFlags(std::mt19937_64& rng)
{
    // Besides the single flags, the table holds combinations, no flag at all and every bit set.
    static constexpr std::array<WORD, 8> kFlags = {DISPATCH_METHOD,
                                                   DISPATCH_PROPERTYGET,
                                                   DISPATCH_PROPERTYPUT,
                                                   DISPATCH_PROPERTYPUTREF,
                                                   DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                                   0,
                                                   DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF,
                                                   0xFFFF};
    return kFlags[rng() % kFlags.size()];
}

// The answers a dispatch call may give: success, a dispatch error, or the
// refusal of a parameter block it cannot read.
bool IsCleanDispatchAnswer(HRESULT hr)
{
    // The facility test admits the whole DISP_E family: DISP_E_BADPARAMCOUNT, 0x8002000E, has
    // facility 2. E_INVALIDARG, 0x80070057, belongs to the Win32 facility and so needs its own
    // term. Other success codes such as S_FALSE, and E_POINTER, count as failures.
    return hr == S_OK || HRESULT_FACILITY(hr) == FACILITY_DISPATCH || hr == E_INVALIDARG;
}

class HostileDispatch : public HostileSettings {};

TEST_F(HostileDispatch, InvokeOnEachInterfaceAnswersCleanly)
{
    CComRef<IDispatch> pViews[3] = {
        m_pFilter->Query<IDispatch>(IID_IDispatch), m_pFilter->Query<IDispatch>(IID_IPXMCommon), {}};
    // The third view comes from the filter's own accessor, while the other two come through a
    // query by interface identifier.
    pViews[2] = CComRef<IDispatch>(Filter()->GetCommon1View());
    ByRefStorage store;
    for (std::uint64_t i = m_range.first; i < m_range.first + m_range.count; ++i) {
        m_case = i;
        // Everything below is drawn from this engine in sequence. An added, removed or moved draw
        // changes every later value of the case, so seeds noted earlier would then replay
        // something else.
        std::mt19937_64 rng = pxv::test::fuzz::CaseEngine(m_range.seed, i);
        IDispatch* pDispatch = pViews[rng() % 3].Get();
        const DISPID dispid = RandomDispid(rng);
        const WORD wFlags = RandomFlags(rng);
        // Zero to four arguments. The vector zeroes its elements, so each is VT_EMPTY before
        // RandomVariant fills it.
        std::vector<VARIANT> args(rng() % 5);
        for (VARIANT& v : args) {
            RandomVariant(rng, store, &v);
        }
        std::vector<DISPID> named(rng() % 3);
        for (DISPID& id : named) {
            // Half the names are DISPID_PROPERTYPUT, the name a property put gives its new value;
            // the others are parameter positions 0 to 3.
            id = rng() % 2 ? DISPID_PROPERTYPUT : static_cast<DISPID>(rng() % 4);
        }
        DISPPARAMS params{};
        params.rgvarg = args.empty() ? nullptr : args.data();
        params.cArgs = static_cast<UINT>(args.size());
        params.rgdispidNamedArgs = named.empty() ? nullptr : named.data();
        // The consistent form: no more names than arguments. The switch below spoils it in some of
        // the cases.
        params.cNamedArgs = static_cast<UINT>(std::min(named.size(), args.size()));
        switch (rng() % 8) {  // parameter blocks that lie about themselves
            case 0:
                // Restores the full number of names, which can exceed the arguments: two names
                // with one argument give cNamedArgs 2 and cArgs 1.
                params.cNamedArgs = static_cast<UINT>(named.size());
                break;
            case 1:
                // cArgs keeps its value, so the block counts arguments it does not supply. With no
                // arguments the pointer was null already.
                params.rgvarg = nullptr;
                break;
            case 2:
                params.rgdispidNamedArgs = nullptr;
                break;
            default:
                break;
        }
        const bool bNullParams = rng() % 10 == 0;
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO excep{};
        UINT uArgErr = 0;
        // Each of the three output pointers is null in about a quarter of the cases, since a
        // caller may leave them out.
        const HRESULT hr = pDispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, wFlags,
                                             bNullParams ? nullptr : &params, rng() % 4 ? &result : nullptr,
                                             rng() % 4 ? &excep : nullptr, rng() % 4 ? &uArgErr : nullptr);
        ASSERT_TRUE(IsCleanDispatchAnswer(hr))
            << "case " << i << ": DISPID " << dispid << ", flags " << wFlags << ", " << args.size()
            << " arguments: 0x" << std::hex << hr;
        VariantClear(&result);
        // The strings of an EXCEPINFO belong to the caller once Invoke returns. They are still
        // null when the callee did not fill them, and freeing null does nothing.
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
        for (VARIANT& v : args) {
            VariantClear(&v);
        }
        // Runs after the arguments are cleared, since the by-reference ones point into this
        // storage.
        store.Reset();
        const Settings s = SettingsOf(Filter());
        // Whatever the call did, accepted or refused, the multiplier must lie within its bounds.
        ASSERT_TRUE(s.lMultiplier >= 50 && s.lMultiplier <= 1000) << "case " << i << ": " << Text(s);
    }
}

// Parameter blocks whose counts promise more than their arrays hold: the
// runtime's type information reads through them unchecked, so the filter
// must turn them away itself, on each of its interfaces.
struct LyingBlock {
    const char* name;
    // The two flags replace an array pointer by null while the counts stay as given; hr is the
    // exact answer expected, not just any failure.
    bool bNullArgs;
    bool bNullNamed;
    UINT cArgs;
    UINT cNamed;
    HRESULT hr;
};

constexpr LyingBlock kLyingBlocks[] = {
    {"arguments counted but absent", true, false, 1, 0, E_INVALIDARG},
    {"named arguments counted but absent", false, true, 1, 1, E_INVALIDARG},
    {"more named arguments than arguments", false, false, 1, 2, DISP_E_BADPARAMCOUNT},
    {"named arguments without arguments", false, false, 0, 1, DISP_E_BADPARAMCOUNT},
};

TEST_F(HostileDispatch, ParameterBlocksThatLieAreRefused)
{
    CComRef<IDispatch> pViews[3] = {
        m_pFilter->Query<IDispatch>(IID_IDispatch), m_pFilter->Query<IDispatch>(IID_IPXMCommon), {}};
    pViews[2] = CComRef<IDispatch>(Filter()->GetCommon1View());
    const Settings before = SettingsOf(Filter());
    for (const LyingBlock& c : kLyingBlocks) {
        // Raw pointers borrowed from pViews, which keeps the references for the whole loop.
        for (IDispatch* p : {pViews[0].Get(), pViews[1].Get(), pViews[2].Get()}) {
            // Both arrays hold two real entries, and no row counts more than two. The lie is in a
            // null pointer or in the relation of the counts, so even a callee that trusted the
            // counts would stay within the arrays that are present.
            VARIANT args[2];
            V_VT(&args[0]) = VT_I4;
            V_I4(&args[0]) = 300;
            V_VT(&args[1]) = VT_I4;
            V_I4(&args[1]) = 0;
            DISPID named[2] = {DISPID_PROPERTYPUT, 0};
            DISPPARAMS params{c.bNullArgs ? nullptr : args, c.bNullNamed ? nullptr : named, c.cArgs,
                              c.cNamed};
            EXPECT_EQ(c.hr, p->Invoke(11, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                                      nullptr, nullptr, nullptr))
                << c.name;
        }
    }
    // One comparison after all rows and interfaces: a refusal with the right code that still
    // changed a setting shows up here.
    EXPECT_EQ(before, SettingsOf(Filter()));
}

// --- persistence ---------------------------------------------------------------------------------

// What a saved stream of these settings holds, as the filter writes it.
std::vector<BYTE> SavedStream(CZizUzoFilter* p)
{
    CComRef<IPersistStream> pPersist;
    EXPECT_EQ(S_OK, p->QueryInterface(IID_IPersistStream, pPersist.ReleaseAndGetVoid()));
    // Save writes into an empty stream, so the bytes returned are the filter's output alone. FALSE
    // asks it not to clear its dirty flag.
    CComRef<IStream> pStream = pxv::test::StreamOf({});
    EXPECT_EQ(S_OK, pPersist->Save(pStream.Get(), FALSE));
    return pxv::test::StreamBytes(pStream.Get());
}

// Bytes near a good image: cut short, extended, mutated, or random.
std::vector<BYTE> Mutated(std::mt19937_64& rng, std::vector<BYTE> bytes)
{
    switch (rng() % 5) {
        case 0:
            // The new length runs from 0 to the full size, so the image can also come through
            // unchanged and must then load.
            bytes.resize(rng() % (bytes.size() + 1));
            break;
        case 1:
            // Appends 1 to 4096 bytes, all of one random value, and leaves the good image in front
            // intact.
            bytes.resize(bytes.size() + 1 + rng() % 4096, static_cast<BYTE>(rng()));
            break;
        case 2:
            bytes.assign(rng() % 256, 0);
            for (BYTE& b : bytes) {
                b = static_cast<BYTE>(rng());
            }
            break;
        default:
            // Overwrites one to four bytes at random positions, which may coincide. The test for
            // empty guards the remainder below against a division by zero.
            for (unsigned n = 1 + rng() % 4; n > 0 && !bytes.empty(); --n) {
                bytes[rng() % bytes.size()] = static_cast<BYTE>(rng());
            }
            break;
    }
    return bytes;
}

// The multiplier expected after a load that succeeds: 49 becomes 50, 1001 becomes 1000, and 300
// stays. The tests hold the filter's result against this.
LONG Clamped(LONG l)
{
    return l < 50 ? 50 : (l > 1000 ? 1000 : l);
}

TEST_F(HostileSettings, StreamLoadOfBadDataChangesNothing)
{
    CComRef<IPersistStream> pPersist = m_pFilter->Query<IPersistStream>(IID_IPersistStream);
    for (std::uint64_t i = m_range.first; i < m_range.first + m_range.count; ++i) {
        m_case = i;
        std::mt19937_64 rng = pxv::test::fuzz::CaseEngine(m_range.seed, i);
        Scramble(rng, Filter());
        const std::vector<BYTE> good = SavedStream(Filter());
        // A second scramble after the save makes the current settings differ, as a rule, from
        // those in the stream. Otherwise a failed load that had already applied part of the data
        // would go unnoticed.
        Scramble(rng, Filter());
        const Settings before = SettingsOf(Filter());
        const std::vector<BYTE> bytes = Mutated(rng, good);
        // The temporary stream lives until the end of this full expression, so it outlasts the
        // call to Load.
        const HRESULT hr = pPersist->Load(pxv::test::StreamOf(bytes).Get());
        const Settings after = SettingsOf(Filter());
        if (FAILED(hr)) {
            ASSERT_EQ(before, after) << "case " << i << ": 0x" << std::hex << hr;
            continue;
        }
        ASSERT_EQ(S_OK, hr) << "case " << i;
        // A load that succeeded read a version header (its length is the
        // parser's) and the 8 bytes after it; behind the writer's own
        // header, the payload stands at offset 24.
        ASSERT_GE(bytes.size(), 8u) << "case " << i;
        ASSERT_TRUE(after.lMultiplier >= 50 && after.lMultiplier <= 1000) << "case " << i;
        // The exact value is checked where the first 24 bytes match the writer's and the 8 payload
        // bytes are all there, 24 + 8 = 32. With a damaged header the payload could start
        // elsewhere, so such a load gets the range check alone. An image with bytes appended
        // passes this test and must yield the saved multiplier.
        if (bytes.size() >= 32 && std::equal(good.begin(), good.begin() + 24, bytes.begin())) {
            LONG lMultiplier = 0;
            std::memcpy(&lMultiplier, &bytes[24], 4);
            ASSERT_EQ(Clamped(lMultiplier), after.lMultiplier) << "case " << i;
        }
    }
}

TEST_F(HostileSettings, MemoryImageAgainstTheEndOfReadableMemory)
{
    for (std::uint64_t i = m_range.first; i < m_range.first + m_range.count; ++i) {
        m_case = i;
        std::mt19937_64 rng = pxv::test::fuzz::CaseEngine(m_range.seed, i);
        Scramble(rng, Filter());
        const Settings before = SettingsOf(Filter());
        // 0 to 8 bytes, so about one case in nine supplies a whole image and the others end early
        // at the guard page.
        const size_t cbReadable = rng() % 9;  // 8: a whole image
        pxv::test::GuardedBuffer page(cbReadable);
        char* pImage = page.chars();
        for (size_t n = 0; n < cbReadable; ++n) {
            pImage[n] = static_cast<char>(rng());
        }
        const HRESULT hr = Filter()->LoadFromMemory(pImage);
        const Settings after = SettingsOf(Filter());
        // The whole image must be readable before any of it is applied: with 4 readable bytes the
        // multiplier is there in full, yet the call must answer E_POINTER and leave the settings
        // alone.
        if (cbReadable < 8) {
            ASSERT_EQ(E_POINTER, hr) << "case " << i << ": " << cbReadable << " readable bytes";
            ASSERT_EQ(before, after) << "case " << i;
            continue;
        }
        ASSERT_EQ(S_OK, hr) << "case " << i;
        LONG lMultiplier = 0;
        // The multiplier is the first 4 bytes of the image. Random bytes mostly fall outside 50 to
        // 1000, so this exercises the clamp.
        std::memcpy(&lMultiplier, pImage, 4);
        ASSERT_EQ(Clamped(lMultiplier), after.lMultiplier) << "case " << i;
    }
}

// INI text: a good export, its keys dropped, huge or odd values, another
// section, or random bytes.
std::string RandomIni(std::mt19937_64& rng)
{
    // Several values sit just past an integer width: 4294967296 is 2^32 and becomes 0 when cut to
    // 32 bits, 65536 does the same at 16 bits, the width of VARIANT_BOOL, and -2147483649 is one
    // below the smallest LONG.
    static const char* const kValues[] = {"300",
                                          "-1",
                                          "0",
                                          "1",
                                          "99999999999999999999",
                                          "-2147483649",
                                          "4294967296",
                                          "0x100",
                                          " 77",
                                          "abc",
                                          "",
                                          "1e9",
                                          "65536",
                                          "\x01\xFF",
                                          "2147483647"};
    auto value = [&] { return std::string(kValues[rng() % (sizeof kValues / sizeof *kValues)]); };
    // One text in six is pure noise of up to 2047 bytes, null bytes included.
    if (rng() % 6 == 0) {
        std::string s(rng() % 2048, '\0');
        for (char& c : s) {
            c = static_cast<char>(rng());
        }
        return s;
    }
    std::string section = rng() % 5 ? "[VOXA Video Edge Enhance Filter]" : "[Another Filter]";
    if (rng() % 8 == 0) {
        section.pop_back();  // a header that never closes
    }
    std::string s = section + "\r\n";
    for (const char* key : {"Multiplier", "EnableMultiplier", "Enabled"}) {
        // Each key is left out one time in four on its own, so a file may hold all three, some or
        // none.
        if (rng() % 4) {
            s += std::string(key) + "=" + value() + "\r\n";
        }
    }
    if (rng() % 4 == 0) {
        s += std::string(rng() % 4000, '9') + "\r\n";  // a line longer than any buffer
    }
    return s;
}

TEST_F(HostileSettings, ImportOfBadFilesChangesNothingWhereItFails)
{
    // The private-profile service goes to the file system for every key:
    // a tenth of the cases keeps this as short as the others.
    m_range.count = std::max<std::uint64_t>(1, m_range.count / 10);
    const std::wstring path = m_folder.Path(L"hostile.ini");
    // The deleter frees the string on every way out, including the early return of a failed
    // ASSERT.
    const std::unique_ptr<OLECHAR, decltype(&SysFreeString)> bstrPath(SysAllocString(path.c_str()),
                                                                      &SysFreeString);
    // A replay with a count of 1 still runs its case, because the reduced count is held at 1 or
    // more.
    for (std::uint64_t i = m_range.first; i < m_range.first + m_range.count; ++i) {
        m_case = i;
        std::mt19937_64 rng = pxv::test::fuzz::CaseEngine(m_range.seed, i);
        Scramble(rng, Filter());
        const Settings before = SettingsOf(Filter());
        const std::string ini = RandomIni(rng);
        // The text is drawn before this choice, so both branches leave the engine in the same
        // state. The path is shared by all cases; each one deletes or writes the file before the
        // import, so it does not depend on the file the last one left.
        if (rng() % 10 == 0) {
            DeleteFileW(path.c_str());  // no file at all
        } else {
            WriteFileText(path, ini);
        }
        const HRESULT hr = Filter()->ImportSettings(bstrPath.get());
        const Settings after = SettingsOf(Filter());
        ASSERT_TRUE(hr == S_OK || hr == E_FAIL) << "case " << i << ": 0x" << std::hex << hr;
        // The import must settle on success or failure before it changes a setting: a file with
        // one usable key that ends in E_FAIL may not have applied that key.
        if (hr != S_OK) {
            ASSERT_EQ(before, after) << "case " << i;
        }
        // Holds for both outcomes: after a success with values such as 0 or 2147483647 the
        // multiplier must still be in bounds.
        ASSERT_TRUE(after.lMultiplier >= 50 && after.lMultiplier <= 1000) << "case " << i;
    }
}

}  // namespace
