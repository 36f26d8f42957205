// The runtime contracts of the filter and its two pins that a graph manager
// leans on, with fake peers: interfaces answered and refused, identity and
// reference counts, aggregation, the enumerators, pin information, type
// checks one field at a time, connection rules, quality messages, seeking
// through the system's pass-through, the dynamic output pin, and the
// threads that meet at Stop.
#include "FilterTestSupport.h"

#include <dvdmedia.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ProbeFilter.h"
#include "RigFixture.h"
#include "ZizUzoMedia.h"

namespace {

using pxv::test::CProbeFilter;
using pxv::test::CTestSample;
using pxv::test::CZizUzoRig;
using pxv::test::ProbeOptions;
using pxv::test::VideoTypeDesc;

// A CMediaType owns its format block, so the result stays valid after a temporary desc passed in
// has gone.
CMediaType TypeOf(const VideoTypeDesc& desc)
{
    return pxv::test::ToMediaType(desc);
}

// A 29-pixel RGB24 row takes 29 * 3 = 87 bytes and is padded to a multiple of four, 88, so one
// frame is 88 * 5 = 440 bytes. The odd width makes a forgotten pad byte show. Samples built with
// 88 * 5 elsewhere in these tests rely on this size.
CMediaType GoodType()
{
    return TypeOf(pxv::test::Rgb24Type(29, 5));
}

using PinTest = pxv::test::RigFixture;

// --- interfaces ---------------------------------------------------------------------------------

struct InterfaceCase {
    const char* name;
    // Points at the system's IID constant, so the table needs no copies of the GUIDs.
    const IID* iid;
    // The three flags hold the expected answer of the filter, the input pin and the output pin.
    // The test picks one through a pointer to member, so a new kind of object needs a flag here
    // and an entry in its object list.
    bool bFilter;
    bool bInput;
    bool bOutput;
};

// The last three rows are refused by all three objects. IAMVideoCompression is among them because
// the filter here stands alone; under an outer object that implements it, the output pin does
// answer, as AggregatedFilterCountsOnTheOuterObject shows.
const InterfaceCase kInterfaces[] = {
    {"IUnknown", &IID_IUnknown, true, true, true},
    {"IBaseFilter", &IID_IBaseFilter, true, false, false},
    {"IMediaFilter", &IID_IMediaFilter, true, false, false},
    {"IPersist", &IID_IPersist, true, false, false},
    {"IAMovieSetup", &IID_IAMovieSetup, true, false, false},
    {"IPin", &IID_IPin, false, true, true},
    {"IMemInputPin", &IID_IMemInputPin, false, true, false},
    {"IQualityControl", &IID_IQualityControl, false, true, true},
    {"IPinFlowControl", &IID_IPinFlowControl, false, false, true},
    {"IMediaSeeking", &IID_IMediaSeeking, true, false, true},
    {"IMediaPosition", &IID_IMediaPosition, true, false, true},
    {"IAMVideoCompression", &IID_IAMVideoCompression, false, false, false},
    {"IPinConnection", &IID_IPinConnection, false, false, false},
    {"IMemAllocator", &IID_IMemAllocator, false, false, false},
};

TEST_F(PinTest, InterfacesAnsweredAndRefused)
{
    CZizUzoRig& rig = Rig();
    ASSERT_EQ(S_OK, rig.ConnectInput(GoodType()));  // the pass-through's pin is in place
    struct Object {
        const char* name;
        IUnknown* pUnknown;
        // Selects the column of InterfaceCase that belongs to this object, so one loop can serve
        // all three.
        bool InterfaceCase::*answers;
    };
    const Object objects[] = {
        {"filter", static_cast<IBaseFilter*>(m_pProbe), &InterfaceCase::bFilter},
        {"input", static_cast<IPin*>(rig.Input()), &InterfaceCase::bInput},
        {"output", static_cast<IPin*>(rig.Output()), &InterfaceCase::bOutput},
    };
    for (const Object& object : objects) {
        // A null out pointer must be reported, not written through, even for the one interface
        // that no object may refuse.
        EXPECT_EQ(E_POINTER, object.pUnknown->QueryInterface(IID_IUnknown, nullptr)) << object.name;
        for (const InterfaceCase& c : kInterfaces) {
            // Starts as a non-null junk value, so the null check in the refused branch passes only
            // if QueryInterface itself cleared the pointer.
            void* pv = reinterpret_cast<void*>(1);
            const HRESULT hr = object.pUnknown->QueryInterface(*c.iid, &pv);
            if (c.*object.answers) {
                EXPECT_EQ(S_OK, hr) << object.name << " " << c.name;
                // Has to be an ASSERT, since the next line calls through the pointer.
                ASSERT_NE(nullptr, pv);
                // COM interfaces begin with the three IUnknown methods, so whatever interface came
                // back can be released through this cast. Without it the filter's count would grow
                // with each answered row.
                static_cast<IUnknown*>(pv)->Release();
            } else {
                EXPECT_EQ(E_NOINTERFACE, hr) << object.name << " " << c.name;
                EXPECT_EQ(nullptr, pv) << object.name << " " << c.name;
            }
        }
    }
}

TEST_F(PinTest, PinsCountOnTheFilterAndKeepOneIdentity)
{
    CZizUzoRig& rig = Rig();
    IBaseFilter* pFilter = m_pProbe;
    // AddRef returns the count after the increment, so one less is the count before the call. The
    // later expectations are relative to it and do not depend on how many references the fixture
    // holds.
    const ULONG cBase = pFilter->AddRef() - 1;
    pFilter->Release();

    IPin* pOutput = rig.Output();
    // The pins have no lifetime of their own: AddRef on either one raises the filter's count. The
    // count goes base + 1 for the output, base + 2 for the input, then back down to base as both
    // are released.
    EXPECT_EQ(cBase + 1, pOutput->AddRef());
    EXPECT_EQ(cBase + 2, rig.Input()->AddRef());
    rig.Input()->Release();
    EXPECT_EQ(cBase, pOutput->Release());

    // COM identity requires that IUnknown, asked for through any interface of one object, is the
    // same pointer. The output pin's seeking interface must therefore lead to the same IUnknown as
    // the pin, and back to the same IPin.
    IMediaSeeking* pSeeking = nullptr;
    ASSERT_EQ(S_OK, pOutput->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeeking)));
    IUnknown* pFromPin = nullptr;
    IUnknown* pFromSeeking = nullptr;
    ASSERT_EQ(S_OK, pOutput->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pFromPin)));
    ASSERT_EQ(S_OK, pSeeking->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pFromSeeking)));
    EXPECT_EQ(pFromPin, pFromSeeking);
    IPin* pBack = nullptr;
    ASSERT_EQ(S_OK, pSeeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pBack)));
    EXPECT_EQ(pOutput, pBack);
    pBack->Release();
    pFromPin->Release();
    pFromSeeking->Release();
    // The last reference taken here is dropped, so the count must be back at the base. A higher
    // value would mean that building the pass-through left a lasting reference on the filter,
    // which would then never be destroyed.
    EXPECT_EQ(cBase, pSeeking->Release());
}

// An outer object that aggregates the filter and itself answers
// IAMVideoCompression with a marker pointer.
class COuter : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        // The outer object answers for identity itself. Passing this request to the inner object
        // would expose a second IUnknown and break the aggregate's identity.
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // The inner filter refuses this interface on its own, so getting the marker's address back
        // proves that a request travelled out to this object.
        if (riid == IID_IAMVideoCompression) {
            *ppv = &m_marker;
            AddRef();
            return S_OK;
        }
        // Other requests go to the inner object's non-delegating method. Its ordinary
        // QueryInterface delegates to the controlling unknown, which is this object, and would
        // recurse without end.
        return m_pInner ? m_pInner->NonDelegatingQueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    // Reaching zero deletes nothing, because the object lives on the test's stack; the count is
    // only there to be read.
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }

    CUnknown* m_pInner = nullptr;
    // Starts at one for the test's own hold, so the balanced end value is one and not zero.
    ULONG m_cRef = 1;
    int m_marker = 0;
};

TEST_F(PinTest, AggregatedFilterCountsOnTheOuterObject)
{
    COuter outer;
    HRESULT hr = S_OK;
    // Passing an outer object makes it the controlling unknown: the filter's delegating AddRef,
    // Release and QueryInterface go there from now on.
    outer.m_pInner = CZizUzoFilter::CreateInstance(&outer, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_NE(nullptr, outer.m_pInner);
    // A CUnknown is created with a count of zero. This gives the inner object the single private
    // reference that the last line of the test takes away.
    outer.m_pInner->NonDelegatingAddRef();

    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)));
    // One from the start plus one for pFilter. The new reference landed on the outer object, not
    // on the filter's private count.
    EXPECT_EQ(2u, outer.m_cRef);
    IUnknown* pIdentity = nullptr;
    ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)));
    // Identity asked for through an inner interface must be the outer object, or a client could
    // tell the two apart.
    EXPECT_EQ(static_cast<IUnknown*>(&outer), pIdentity);
    pIdentity->Release();

    // The output pin hands IAMVideoCompression requests to the filter's
    // controlling unknown: here the outer object answers them.
    IPin* pOutput = nullptr;
    ASSERT_EQ(S_OK, pFilter->FindPin(L"XForm Out", &pOutput));
    void* pv = nullptr;
    EXPECT_EQ(S_OK, pOutput->QueryInterface(IID_IAMVideoCompression, &pv));
    EXPECT_EQ(&outer.m_marker, pv);
    // The query for IAMVideoCompression took a reference on the outer object, but pv points at a
    // plain int and has no Release to call, so the reference is returned directly.
    outer.Release();
    pOutput->Release();
    pFilter->Release();
    // The pin's and the filter's references have all been returned to the outer object, leaving
    // its initial one.
    EXPECT_EQ(1u, outer.m_cRef);
    // Drops the private reference taken after creation. Zero means that nothing else held the
    // inner filter, and it is destroyed at this point.
    EXPECT_EQ(0u, outer.m_pInner->NonDelegatingRelease());
}

// --- enumerators and pin information -------------------------------------------------------------

TEST_F(PinTest, EnumPinsNextSkipResetClone)
{
    Rig();
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(S_OK, m_pProbe->EnumPins(&pEnum));
    IPin* pins[3] = {};
    ULONG cFetched = 0;
    // Three pins are asked for and two exist, so the enumerator hands out what it has, reports 2
    // and answers S_FALSE. That is a success code, and the two pins still have to be released.
    EXPECT_EQ(S_FALSE, pEnum->Next(3, pins, &cFetched));
    ASSERT_EQ(2u, cFetched);
    EXPECT_EQ(static_cast<IPin*>(m_pProbe->GetPin(0)), pins[0]);
    EXPECT_EQ(static_cast<IPin*>(m_pProbe->GetPin(1)), pins[1]);
    pins[0]->Release();
    pins[1]->Release();
    // At the end the count must be written as 0; the variable still holds 2 from the call before.
    EXPECT_EQ(S_FALSE, pEnum->Next(1, pins, &cFetched));
    EXPECT_EQ(0u, cFetched);

    EXPECT_EQ(S_OK, pEnum->Reset());
    EXPECT_EQ(S_OK, pEnum->Skip(1));
    IEnumPins* pClone = nullptr;
    // A clone copies the current position. It is made after one pin has been skipped, so its first
    // pin is the output, pin 1.
    ASSERT_EQ(S_OK, pEnum->Clone(&pClone));
    // A null count pointer is allowed only when a single item is asked for.
    EXPECT_EQ(S_OK, pClone->Next(1, pins, nullptr));
    EXPECT_EQ(static_cast<IPin*>(m_pProbe->GetPin(1)), pins[0]);
    pins[0]->Release();
    // The original still stands behind the first pin with one left, so skipping two runs past the
    // end.
    EXPECT_EQ(S_FALSE, pEnum->Skip(2));
    pClone->Release();
    pEnum->Release();
}

std::vector<MediaTypePtr> AllTypes(IPin* pPin)
{
    std::vector<MediaTypePtr> types;
    IEnumMediaTypes* pEnum = nullptr;
    // An EXPECT with a separate null check is used because ASSERT macros return without a value
    // and cannot be used in a function that returns one.
    EXPECT_EQ(S_OK, pPin->EnumMediaTypes(&pEnum));
    if (!pEnum) {
        return types;
    }
    AM_MEDIA_TYPE* pmt = nullptr;
    // Asking for one type at a time makes S_OK mean exactly one was fetched, so the null count
    // pointer is allowed and the first S_FALSE ends the loop.
    while (pEnum->Next(1, &pmt, nullptr) == S_OK) {
        // Next allocates each type for the caller. Handing it to a MediaTypePtr at once leaves no
        // raw pointer to free here.
        types.emplace_back(pmt);
    }
    pEnum->Release();
    return types;
}

TEST_F(PinTest, OutputOffersTheInputTypeOnlyOnceTheInputIsConnected)
{
    CZizUzoRig& rig = Rig();
    // An empty list still comes from a successful EnumMediaTypes call, which AllTypes checks on
    // the way.
    EXPECT_TRUE(AllTypes(rig.Output()).empty());
    EXPECT_TRUE(AllTypes(rig.Input()).empty());

    // A width of 1279 gives 3837 bytes per row, padded to 3840. The negative height means top-down
    // rows and must count as 3 rows, so the sample size is 3840 * 3 = 11520.
    VideoTypeDesc desc = pxv::test::Rgb24Type(1279, -3);
    ASSERT_EQ(S_OK, rig.ConnectInput(TypeOf(desc)));
    EXPECT_TRUE(AllTypes(rig.Input()).empty());  // the input pin never proposes
    std::vector<MediaTypePtr> types = AllTypes(rig.Output());
    ASSERT_EQ(1u, types.size());
    const AM_MEDIA_TYPE& mt = *types[0];
    EXPECT_TRUE(mt.majortype == MEDIATYPE_Video);
    EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24);
    EXPECT_TRUE(mt.formattype == FORMAT_VideoInfo);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_EQ(3840u * 3, mt.lSampleSize);
    ASSERT_EQ(desc.format.size(), mt.cbFormat);
    const VIDEOINFOHEADER& vih = *reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    // The offered type must have both rectangles empty, whatever the input type carried; they are
    // therefore left out of the byte comparison below.
    EXPECT_TRUE(IsRectEmpty(&vih.rcSource));
    EXPECT_TRUE(IsRectEmpty(&vih.rcTarget));
    // The two RECTs at the front of VIDEOINFOHEADER take 16 bytes each. Starting at dwBitRate and
    // comparing 32 bytes less than the whole covers the rest: rates, frame time and bitmap header.
    EXPECT_EQ(0, std::memcmp(&vih.dwBitRate, &desc.Vih().dwBitRate, sizeof(VIDEOINFOHEADER) - 32));

    IEnumMediaTypes* pEnum = nullptr;
    ASSERT_EQ(S_OK, rig.Output()->EnumMediaTypes(&pEnum));
    // Skipping the only type succeeds, because the skip ends exactly at the end of the list; only
    // the Next that follows finds nothing.
    EXPECT_EQ(S_OK, pEnum->Skip(1));
    AM_MEDIA_TYPE* pmt = nullptr;
    // A starting value that is neither 0 nor 1 shows that Next writes the count even when it has
    // nothing to give.
    ULONG cFetched = 5;
    EXPECT_EQ(S_FALSE, pEnum->Next(1, &pmt, &cFetched));
    EXPECT_EQ(0u, cFetched);
    EXPECT_EQ(S_OK, pEnum->Reset());
    IEnumMediaTypes* pClone = nullptr;
    ASSERT_EQ(S_OK, pEnum->Clone(&pClone));
    EXPECT_EQ(S_OK, pClone->Next(1, &pmt, nullptr));
    // Here the type comes from the enumerator as a raw pointer, so the test frees both the
    // structure and its format block.
    DeleteMediaType(pmt);
    pClone->Release();
    pEnum->Release();
}

TEST_F(PinTest, PinInformationAndIds)
{
    CZizUzoRig& rig = Rig();
    struct Expected {
        IPin* pPin;
        // Name and id are kept apart because they differ for the input pin: it is shown as "XForm
        // In" but found by "In". The output pin uses the same string for both.
        const wchar_t* name;
        const wchar_t* id;
        PIN_DIRECTION dir;
    };
    const Expected pins[] = {{rig.Input(), L"XForm In", L"In", PINDIR_INPUT},
                             {rig.Output(), L"XForm Out", L"XForm Out", PINDIR_OUTPUT}};
    for (const Expected& e : pins) {
        PIN_INFO info{};
        ASSERT_EQ(S_OK, e.pPin->QueryPinInfo(&info));
        EXPECT_STREQ(e.name, info.achName);
        EXPECT_EQ(e.dir, info.dir);
        EXPECT_EQ(static_cast<IBaseFilter*>(m_pProbe), info.pFilter);
        // QueryPinInfo returns the filter with a reference that the caller owns. Leaving it out
        // would keep the filter alive after the test.
        info.pFilter->Release();
        PIN_DIRECTION dir;
        EXPECT_EQ(S_OK, e.pPin->QueryDirection(&dir));
        EXPECT_EQ(e.dir, dir);
        LPWSTR pId = nullptr;
        ASSERT_EQ(S_OK, e.pPin->QueryId(&pId));
        EXPECT_STREQ(e.id, pId);
        // The id string is allocated for the caller with the COM task allocator, so it must be
        // freed with the matching function.
        CoTaskMemFree(pId);
        EXPECT_EQ(E_POINTER, e.pPin->QueryId(nullptr));
        // The id leads back to the pin.
        IPin* pFound = nullptr;
        ASSERT_EQ(S_OK, m_pProbe->FindPin(e.id, &pFound));
        EXPECT_EQ(e.pPin, pFound);
        // FindPin adds a reference, which for these pins is counted on the filter.
        pFound->Release();
    }
}

// --- type checks --------------------------------------------------------------------------------

struct AcceptCase {
    const char* name;
    // Receives a good 29x5 RGB24 description and spoils or varies it. A plain function pointer is
    // enough, since the lambdas in the table capture nothing.
    void (*mutate)(VideoTypeDesc&);
    // The exact expected answer. A refusal is S_FALSE, which SUCCEEDED() treats as success, so
    // callers have to compare with S_OK.
    HRESULT hr;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name;
// otherwise it would dump the bytes of the structure.
void PrintTo(const AcceptCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each row differs from the good type in what its lambda touches and nothing else. 87 bytes is one
// short of the 88-byte VIDEOINFOHEADER. A height of 0x7FFFFFFF times 88 bytes per row is far
// beyond 32 bits, so the size must not be allowed to wrap into a small, acceptable number.
// OddWidth1279 leaves biSizeImage as it was for 29x5 and is still accepted.
const AcceptCase kAcceptCases[] = {
    {"Good", [](VideoTypeDesc&) {}, S_OK},
    {"MajorAudio", [](VideoTypeDesc& d) { d.majortype = MEDIATYPE_Audio; }, S_FALSE},
    {"SubtypeRgb32", [](VideoTypeDesc& d) { d.subtype = MEDIASUBTYPE_RGB32; }, S_FALSE},
    {"SubtypeRgb565", [](VideoTypeDesc& d) { d.subtype = MEDIASUBTYPE_RGB565; }, S_FALSE},
    {"FormatVideoInfo2", [](VideoTypeDesc& d) { d.formattype = FORMAT_VideoInfo2; }, S_FALSE},
    {"FormatBlockShort", [](VideoTypeDesc& d) { d.format.resize(87); }, S_FALSE},
    {"BitCount32", [](VideoTypeDesc& d) { d.Bmi().biBitCount = 32; }, S_FALSE},
    {"WidthZero", [](VideoTypeDesc& d) { d.Bmi().biWidth = 0; }, S_FALSE},
    {"WidthNegative", [](VideoTypeDesc& d) { d.Bmi().biWidth = -29; }, S_FALSE},
    {"HeightZero", [](VideoTypeDesc& d) { d.Bmi().biHeight = 0; }, S_FALSE},
    {"ImageTooLarge", [](VideoTypeDesc& d) { d.Bmi().biHeight = 0x7FFFFFFF; }, S_FALSE},
    {"TopDown", [](VideoTypeDesc& d) { d.Bmi().biHeight = -5; }, S_OK},
    {"OddWidth1279", [](VideoTypeDesc& d) { d.Bmi().biWidth = 1279; }, S_OK},
    {"OtherRates", [](VideoTypeDesc& d) { d.Vih().AvgTimePerFrame = 1; }, S_OK},
};

class QueryAcceptTest : public PinTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(QueryAcceptTest, InputPinOneFieldAtATime)
{
    VideoTypeDesc desc = pxv::test::Rgb24Type(29, 5);
    GetParam().mutate(desc);
    // Against a guard page: a check that read past the block would fault.
    pxv::test::MediaType mt(desc, pxv::test::MediaType::Placement::Guarded);
    // QueryAccept is asked on an unconnected input pin, so the answer rests on the type alone and
    // not on an existing output connection.
    EXPECT_EQ(GetParam().hr, Rig().Input()->QueryAccept(mt.Get()));
}

// The case name becomes part of the test's name, so names in the table must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, QueryAcceptTest, ::testing::ValuesIn(kAcceptCases),
                         [](const ::testing::TestParamInfo<AcceptCase>& info) { return info.param.name; });

TEST_F(PinTest, GreyPalettesOnly)
{
    CZizUzoRig& rig = Rig();
    VideoTypeDesc grey = pxv::test::Grey8Type(29, 5);
    EXPECT_EQ(S_OK, rig.Input()->QueryAccept(pxv::test::MediaType(grey).Get()));
    VideoTypeDesc coloured = grey;
    // Palette entries are four bytes in the order blue, green, red, reserved. Byte 4 * 77 + 2 =
    // 310 is the red of entry 77, and flipping its lowest bit is the smallest possible departure
    // from grey.
    coloured.Palette()[4 * 77 + 2] ^= 1;  // one entry with red != blue
    EXPECT_EQ(S_FALSE, rig.Input()->QueryAccept(pxv::test::MediaType(coloured).Get()));
    VideoTypeDesc claimsMore = grey;
    // An 8-bit image can address 256 entries. A check that trusted biClrUsed would read a 257th
    // entry beyond the block and run into the guard page.
    claimsMore.Bmi().biClrUsed = 257;  // more entries than the block holds
    EXPECT_EQ(S_FALSE, rig.Input()->QueryAccept(
                           pxv::test::MediaType(claimsMore, pxv::test::MediaType::Placement::Guarded).Get()));
}

TEST_F(PinTest, CheckInputTypeAnswerDecidesTheInputPinsAnswer)
{
    CZizUzoRig& rig = Rig();
    // Makes the probe answer the type check from m_hrCheckInputType, so a type that is otherwise
    // good gets refused and the pin's own handling of the answer shows.
    m_pProbe->m_bOverrideCheckInputType = true;
    m_pProbe->m_hrCheckInputType = S_FALSE;
    const CMediaType mt = GoodType();
    EXPECT_EQ(S_FALSE, rig.Input()->CheckMediaType(&mt));
    EXPECT_EQ(S_FALSE, rig.Input()->QueryAccept(&mt));
    // A connection attempt cannot pass S_FALSE on, because the caller would take it for success;
    // the refusal becomes a failure code here.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, rig.Input()->ReceiveConnection(&rig.m_upstream, &mt));
}

TEST_F(PinTest, RandomFormatBlocksAreRefusedWithoutReadingPastThem)
{
    CZizUzoRig& rig = Rig();
    // A fixed seed with std::mt19937 gives the same sequence on each run, so a failing block can
    // be reproduced.
    std::mt19937 random(20240601);
    const GUID subtypes[] = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB8};
    int cAccepted = 0;
    for (int i = 0; i < 2000; ++i) {
        VideoTypeDesc desc = (i & 1) ? pxv::test::Grey8Type(29, 5) : pxv::test::Rgb24Type(29, 5);
        // The subtype is drawn apart from the block, so a grey block can be labelled RGB24 and the
        // other way round.
        desc.subtype = subtypes[random() % 2];
        // The new length runs from 0 to 63 bytes above the original: a block of 88 bytes ends up
        // with 0 to 151. Both cut-off and over-long blocks occur, and bytes added by resize are
        // zero.
        desc.format.resize(random() % (desc.format.size() + 64));
        for (BYTE& b : desc.format) {
            // About one byte in eight is replaced. Changing all of them would make nearly every
            // block fail at the first field and leave the later checks untried.
            if (random() % 8 == 0) b = static_cast<BYTE>(random());
        }
        // The header fields may be written only when the block holds a whole VIDEOINFOHEADER. In a
        // quarter of those cases the fields that drive size calculations get full-range values,
        // negative ones included.
        if (desc.format.size() >= sizeof(VIDEOINFOHEADER) && random() % 4 == 0) {
            desc.Bmi().biSize = random();
            desc.Bmi().biClrUsed = random();
            desc.Bmi().biWidth = static_cast<LONG>(random());
            desc.Bmi().biHeight = static_cast<LONG>(random());
        }
        pxv::test::MediaType mt(desc, pxv::test::MediaType::Placement::Guarded);
        // The static check serves as the reference: the pin must accept exactly what it accepts,
        // and any other result, failure codes included, must reach the caller as S_FALSE.
        const HRESULT hrCheck = ZizUzoMedia::CheckInputType(mt.Get());
        EXPECT_EQ(hrCheck == S_OK ? S_OK : S_FALSE, rig.Input()->QueryAccept(mt.Get()));
        if (hrCheck == S_OK) ++cAccepted;
    }
    // Without an accepted block the loop would also pass for a check that refuses everything.
    EXPECT_GT(cAccepted, 0);  // the generator also makes good types
}

TEST_F(PinTest, WhileBothAreConnectedANewInputTypeMustSuitTheOutput)
{
    CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    // Same size, other header: refused at once.
    VideoTypeDesc sameSize = pxv::test::Rgb24Type(29, 5);
    // Width, height and bit depth stay the same and only biSizeImage differs, so the refusal comes
    // from comparing the headers and not just the dimensions.
    sameSize.Bmi().biSizeImage += 4;
    EXPECT_EQ(S_FALSE, rig.Input()->QueryAccept(pxv::test::MediaType(sameSize).Get()));
    // Another size: the downstream pin decides.
    const VideoTypeDesc otherSize = pxv::test::Rgb24Type(30, 5);
    // Forgets the calls made while connecting, so that the list checked at the end holds only
    // those caused by the two queries below.
    rig.m_downstream.Clear();
    EXPECT_EQ(S_OK, rig.Input()->QueryAccept(pxv::test::MediaType(otherSize).Get()));
    rig.m_downstream.m_hrQueryAccept = S_FALSE;
    EXPECT_EQ(S_FALSE, rig.Input()->QueryAccept(pxv::test::MediaType(otherSize).Get()));
    // One call for each query: the downstream pin is asked afresh the second time, and its changed
    // answer counts.
    EXPECT_EQ((std::vector<std::string>{"QueryAccept", "QueryAccept"}), rig.m_downstream.Calls());
}

TEST_F(PinTest, OutputTypesMustCarryTheInputsBitmapHeader)
{
    CZizUzoRig& rig = Rig();
    EXPECT_EQ(S_FALSE, rig.Output()->QueryAccept(pxv::test::MediaType(pxv::test::Rgb24Type(29, 5)).Get()));
    const CMediaType mt = GoodType();
    // With no input type to compare against, CheckMediaType reports an error, while the
    // QueryAccept above turns the same situation into S_FALSE.
    EXPECT_EQ(E_INVALIDARG, rig.Output()->CheckMediaType(&mt));
    ASSERT_EQ(S_OK, rig.ConnectInput(mt));
    EXPECT_EQ(S_OK, rig.Output()->QueryAccept(&mt));
    VideoTypeDesc other = pxv::test::Rgb24Type(29, 5);
    // A zero biSizeImage is legal for uncompressed RGB, but the output type has to match the
    // input's bitmap header field by field, not merely in meaning.
    other.Bmi().biSizeImage = 0;
    EXPECT_EQ(S_FALSE, rig.Output()->QueryAccept(pxv::test::MediaType(other).Get()));
    other = pxv::test::Rgb24Type(29, 5);
    other.subtype = MEDIASUBTYPE_RGB32;
    EXPECT_EQ(S_FALSE, rig.Output()->QueryAccept(pxv::test::MediaType(other).Get()));
}

// --- connection rules ------------------------------------------------------------------------------

TEST_F(PinTest, OutputConnectsOnlyAfterTheInput)
{
    CZizUzoRig& rig = Rig();
    rig.m_downstream.m_pOwnAllocator = &rig.m_allocator;
    ASSERT_EQ(S_OK, rig.Join());
    const CMediaType mt = GoodType();
    // The same call with the same type succeeds at the end of the test, so the missing input
    // connection is the only cause of the failure.
    EXPECT_EQ(E_UNEXPECTED, rig.ConnectOutput(&mt));
    EXPECT_FALSE(rig.Output()->IsConnected());
    ASSERT_EQ(S_OK, rig.ConnectInput(mt));
    EXPECT_EQ(S_OK, rig.ConnectOutput(&mt));
}

TEST_F(PinTest, PeersOfTheWrongKindAreRefused)
{
    CZizUzoRig& rig = Rig();
    const CMediaType mt = GoodType();
    // An input pin cannot feed our input pin, nor an output pin take our output.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, rig.Input()->ReceiveConnection(&rig.m_downstream, &mt));
    // The input has to be connected first; otherwise the output would refuse for that reason and
    // the direction check would not be what is tested.
    ASSERT_EQ(S_OK, rig.ConnectInput(mt));
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, rig.Output()->Connect(&rig.m_upstream, &mt));
    // A downstream pin without IMemInputPin cannot be delivered to.
    rig.m_downstream.m_bOfferMemInputPin = false;
    EXPECT_EQ(E_NOINTERFACE, rig.ConnectOutput(&mt));
    // A refusal late in the connection must leave the output pin unconnected, not half connected
    // to a peer it cannot deliver to.
    EXPECT_FALSE(rig.Output()->IsConnected());
}

TEST_F(PinTest, ConnectingWhilePausedIsRefused)
{
    CZizUzoRig& rig = Rig();
    ASSERT_EQ(S_OK, rig.Join());
    const CMediaType mt = GoodType();
    // Pausing works with neither pin connected, so the refusal that follows comes from the
    // filter's state alone.
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, rig.ConnectInput(mt));
    ASSERT_EQ(S_OK, m_pProbe->Stop());
    ASSERT_EQ(S_OK, rig.ConnectInput(mt));
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, rig.ConnectOutput(&mt));
    // Breaking a connection follows the same rule as making one: the filter has to be stopped.
    EXPECT_EQ(VFW_E_NOT_STOPPED, rig.Input()->Disconnect());
}

struct BufferCase {
    const char* name;
    VideoTypeDesc desc;
    // Expected size of the single buffer, written in the table as padded row bytes times the
    // number of rows.
    long cbBuffer;
};

TEST_F(PinTest, OneOutputBufferOfOneFrameAlsoForTopDownAndOddWidths)
{
    // Rows are padded to four bytes: 320 * 3 = 960 needs none, 29 * 3 = 87 becomes 88, 1279 * 3 =
    // 3837 becomes 3840, and for 8-bit images 29 becomes 32 and 1279 becomes 1280. Negative
    // heights count by their absolute value.
    BufferCase cases[] = {
        {"Rgb24_320x240", pxv::test::Rgb24Type(320, 240), 960 * 240},
        {"Rgb24_29x5TopDown", pxv::test::Rgb24Type(29, -5), 88 * 5},
        {"Rgb24_1279x3", pxv::test::Rgb24Type(1279, 3), 3840 * 3},
        {"Grey8_29x5", pxv::test::Grey8Type(29, 5), 32 * 5},
        {"Grey8_1279TopDown", pxv::test::Grey8Type(1279, -3), 1280 * 3},
    };
    for (BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig().ConnectBoth(TypeOf(c.desc));
        EXPECT_EQ(1, m_pRig->m_allocator.m_props.cBuffers);
        EXPECT_EQ(c.cbBuffer, m_pRig->m_allocator.m_props.cbBuffer);
        EXPECT_EQ(c.desc.Bmi().biWidth, m_pProbe->InputWidth());
        // The recorded height keeps its sign, -5 for the top-down case, although the buffer size
        // uses 5.
        EXPECT_EQ(c.desc.Bmi().biHeight, m_pProbe->InputHeight());
        // Ends this case by hand so that the next Rig() call starts with a fresh filter and
        // unconnected pins. GoogleTest calls TearDown once more after the body, so it has to
        // tolerate a second call.
        TearDown();
    }
}

TEST_F(PinTest, OwnAllocatorWhenTheDownstreamPinHasNone)
{
    CZizUzoRig& rig = Rig();
    ASSERT_EQ(S_OK, rig.Join());
    ASSERT_EQ(S_OK, rig.ConnectInput(GoodType()));
    // With a null type the output pin has to find one itself. Its peer brings no allocator in this
    // test, so the pin must also create one.
    ASSERT_EQ(S_OK, rig.ConnectOutput(nullptr));  // the system's memory allocator
    ASSERT_NE(nullptr, rig.m_downstream.m_pNotified);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(S_OK, rig.m_downstream.m_pNotified->GetProperties(&props));
    EXPECT_EQ(1, props.cBuffers);
    // The system's allocator may round the size up, so at least one frame is asked for and not
    // exactly 440 bytes.
    EXPECT_GE(props.cbBuffer, 88 * 5);

    // Frames flow through it: a flat frame has no edges, so its pixels come
    // out as they went in (the pad byte of each row is not image data).
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    CComRef<CTestSample> pSample = pxv::test::NewSample(88 * 5);
    pSample->m_buffer.Fill(0x40);
    ASSERT_EQ(S_OK, rig.Input()->Receive(pSample.Get()));
    const std::vector<pxv::test::ReceivedSample> samples = rig.m_downstream.Samples();
    ASSERT_EQ(1u, samples.size());
    ASSERT_EQ(88u * 5, samples[0].bytes.size());
    // Row 4 starts at byte 352 and its pixels end at byte 438; byte 439 is padding and is left
    // out.
    for (size_t row = 0; row < 5; ++row) {
        const std::vector<BYTE> pixels(samples[0].bytes.begin() + row * 88,
                                       samples[0].bytes.begin() + row * 88 + 87);
        EXPECT_EQ(std::vector<BYTE>(87, 0x40), pixels) << row;
    }
}

TEST_F(PinTest, BreakingTheInputTakesTheOutputAlong)
{
    CZizUzoRig& rig = Rig();
    // A grey top-down type differs from zero in all three recorded values, so the checks after the
    // break can tell which are cleared and which is kept.
    rig.ConnectBoth(TypeOf(pxv::test::Grey8Type(29, -5)));
    EXPECT_EQ(8, m_pProbe->InputBitCount());
    ASSERT_EQ(S_OK, rig.Input()->Disconnect());
    EXPECT_FALSE(rig.Output()->IsConnected());
    // Our pin must also have told its peer. If only our side let go, the downstream pin would
    // still believe it was connected.
    EXPECT_EQ(nullptr, rig.m_downstream.m_pConnected);
    EXPECT_EQ(0, m_pProbe->InputWidth());
    EXPECT_EQ(0, m_pProbe->InputHeight());
    EXPECT_EQ(8, m_pProbe->InputBitCount());  // kept
}

TEST_F(PinTest, OutputThatCannotLetGoKeepsItsPeer)
{
    CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    // Breaking the output connection decommits its allocator first, so this failure stops the
    // break before the peer is released.
    rig.m_allocator.m_hrDecommit = E_FAIL;  // the output's allocator holds on
    rig.Input()->Disconnect();
    // No half connection: the peer stays connected to the pin that stayed
    // connected to it.
    EXPECT_TRUE(rig.Output()->IsConnected());
    EXPECT_EQ(static_cast<IPin*>(rig.Output()), rig.m_downstream.m_pConnected);
    // Starts as false, so true can only have been written by the getter, which must agree with the
    // pin's real state.
    VARIANT_BOOL bConnected = VARIANT_FALSE;
    EXPECT_EQ(S_OK, m_pProbe->get_IsVOXAOutputPinConnected(&bConnected));
    EXPECT_EQ(VARIANT_TRUE, bConnected);
    // Lets the allocator decommit again, so that the connection can be broken normally when the
    // rig is taken down.
    rig.m_allocator.m_hrDecommit = S_OK;
}

TEST_F(PinTest, InputThatCannotLetGoKeepsItsRecordAndTheOutput)
{
    CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    // Lives on this stack while the input pin holds a reference to it, so the pin must have let go
    // before the test returns; the last check makes sure of it.
    pxv::test::CRecordingAllocator upstreamAllocator;
    upstreamAllocator.m_hrDecommit = E_FAIL;
    ASSERT_EQ(S_OK, rig.Input()->NotifyAllocator(&upstreamAllocator, FALSE));
    // The failure must come back to the caller and leave everything as it was. Had the filter
    // cleared its recorded size or the output first, the checks below would find a connected input
    // with no frame size.
    EXPECT_EQ(E_FAIL, rig.Input()->Disconnect());
    // Still connected as before: the recorded frame, the output, the getters.
    EXPECT_TRUE(rig.Input()->IsConnected());
    EXPECT_EQ(29, m_pProbe->InputWidth());
    EXPECT_EQ(5, m_pProbe->InputHeight());
    EXPECT_TRUE(rig.Output()->IsConnected());
    EXPECT_EQ(static_cast<IPin*>(rig.Output()), rig.m_downstream.m_pConnected);
    LONG lWidth = 0;
    EXPECT_EQ(S_OK, m_pProbe->get_InWidth(&lWidth));
    EXPECT_EQ(29, lWidth);
    // With the obstacle gone the same call goes through, which shows that the failed attempt left
    // the pin in a state from which it can still be disconnected.
    upstreamAllocator.m_hrDecommit = S_OK;
    EXPECT_EQ(S_OK, rig.Input()->Disconnect());
    EXPECT_FALSE(rig.Output()->IsConnected());
    EXPECT_EQ(0, m_pProbe->InputWidth());
    // Only the test's own reference remains, so no pin is left with a pointer to an object about
    // to go out of scope.
    EXPECT_EQ(1, upstreamAllocator.References());
}

TEST_F(PinTest, ReconnectedInputWithAnotherVideoHeaderDropsTheOutput)
{
    // Only reachable when the output survives the input's disconnection.
    ProbeOptions options;
    options.bKeepOutputOnBreak = true;
    for (const bool bSameHeader : {true, false}) {
        SCOPED_TRACE(bSameHeader ? "same header" : "other frame time");
        CZizUzoRig& rig = Rig(options);
        rig.ConnectBoth(GoodType());
        ASSERT_EQ(S_OK, rig.Input()->Disconnect());
        // IPin::Disconnect breaks only the side it is called on, so the upstream peer has to be
        // disconnected too before it can connect again.
        rig.m_upstream.Disconnect();
        VideoTypeDesc desc = pxv::test::Rgb24Type(29, 5);
        // Changes the frame time by a single unit of 100 ns and leaves the bitmap header alone.
        // The output must be dropped even so, because the whole video header is compared.
        if (!bSameHeader) desc.Vih().AvgTimePerFrame += 1;
        ASSERT_EQ(S_OK, rig.ConnectInput(TypeOf(desc)));
        // IsConnected returns a BOOL, an int; comparing it with FALSE makes it a bool that can be
        // matched against bSameHeader.
        EXPECT_EQ(bSameHeader, rig.Output()->IsConnected() != FALSE);
        EXPECT_EQ(bSameHeader, rig.m_downstream.m_pConnected != nullptr);
        TearDown();
    }
}

// --- quality -------------------------------------------------------------------------------------

TEST_F(PinTest, QualityMessagesGoUpstreamWithTheFilterAsSender)
{
    CZizUzoRig& rig = Rig();
    Quality q{Famine, 800, -20, 12345};
    EXPECT_EQ(VFW_E_NOT_FOUND, rig.Output()->Notify(nullptr, q));  // nothing upstream

    ASSERT_EQ(S_OK, rig.ConnectInput(GoodType()));
    // S_FALSE differs from the usual S_OK, so getting it back proves that the upstream pin's own
    // answer is returned.
    rig.m_upstream.m_hrNotify = S_FALSE;
    EXPECT_EQ(S_FALSE, rig.Output()->Notify(nullptr, q));
    EXPECT_EQ(1, rig.m_upstream.m_cNotify);
    // The sender passed in was null; upstream must see the filter there instead.
    EXPECT_EQ(static_cast<IBaseFilter*>(m_pProbe), rig.m_upstream.m_pQualitySender);
    EXPECT_EQ(800, rig.m_upstream.m_lastQuality.Proportion);
    EXPECT_EQ(12345, rig.m_upstream.m_lastQuality.TimeStamp);

    // A sink set on the input pin takes them instead.
    pxv::test::CFakeUpstreamPin sink;
    ASSERT_EQ(S_OK, rig.Input()->SetSink(&sink));
    EXPECT_EQ(S_OK, rig.Output()->Notify(nullptr, q));
    EXPECT_EQ(1, sink.m_cNotify);
    // Still one from before: the sink replaces the upstream pin and does not merely get a copy of
    // the message.
    EXPECT_EQ(1, rig.m_upstream.m_cNotify);
    // Clears the sink while it still exists, since it is a local object, and sends messages
    // upstream again for the last check.
    ASSERT_EQ(S_OK, rig.Input()->SetSink(nullptr));

    // A connected pin without IQualityControl is treated like no pin at all and gives the same
    // result.
    rig.m_upstream.m_bOfferQuality = false;
    EXPECT_EQ(VFW_E_NOT_FOUND, rig.Output()->Notify(nullptr, q));
}

// --- seeking ------------------------------------------------------------------------------------------

TEST_F(PinTest, SeekingGoesThroughOnePassThruToTheUpstreamPin)
{
    CZizUzoRig& rig = Rig();
    ASSERT_EQ(S_OK, rig.ConnectInput(GoodType()));
    IMediaSeeking* pFirst = nullptr;
    IMediaSeeking* pSecond = nullptr;
    ASSERT_EQ(S_OK, rig.Output()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pFirst)));
    // Read only after the first query for a seeking interface, and never released here: the pin
    // keeps ownership of the pass-through.
    IUnknown* pPassThru = rig.Output()->PositionPassThru();
    ASSERT_NE(nullptr, pPassThru);
    ASSERT_EQ(S_OK, rig.Output()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSecond)));
    EXPECT_EQ(pFirst, pSecond);
    // The interface handed out is the output pin's own, not the pass-through's, which is what lets
    // identity hold when a client queries back from it.
    EXPECT_EQ(static_cast<IMediaSeeking*>(rig.Output()), pFirst);
    EXPECT_EQ(pPassThru, rig.Output()->PositionPassThru());  // made once

    // The pass-through's own interface, asked side by side with the pin's, so that both answers
    // can be compared.
    IMediaSeeking* pInner = nullptr;
    ASSERT_EQ(S_OK, pPassThru->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pInner)));
    LONGLONG llOurs = 0, llInner = 0;
    EXPECT_EQ(S_OK, pFirst->GetDuration(&llOurs));
    EXPECT_EQ(S_OK, pInner->GetDuration(&llInner));
    EXPECT_EQ(pxv::test::CFakeUpstreamPin::kDuration, llOurs);
    EXPECT_EQ(llInner, llOurs);
    LONGLONG llCurrent = 5000000;
    // Compares only how both treat a null argument; the pin must not add a check of its own that
    // gives another code.
    EXPECT_EQ(pInner->GetCapabilities(nullptr), pFirst->GetCapabilities(nullptr));
    EXPECT_EQ(S_OK, pFirst->SetPositions(&llCurrent, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning));
    EXPECT_EQ(5000000, rig.m_upstream.m_llCurrent);
    EXPECT_EQ(S_OK, pFirst->SetRate(2.0));
    EXPECT_EQ(2.0, rig.m_upstream.m_dRate);

    // IMediaPosition is the pass-through's own.
    IMediaPosition* pPosition = nullptr;
    IMediaPosition* pInnerPosition = nullptr;
    ASSERT_EQ(S_OK, rig.Output()->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&pPosition)));
    ASSERT_EQ(S_OK, pPassThru->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&pInnerPosition)));
    // Unlike IMediaSeeking, which the pin implements itself, both queries must give the very same
    // pointer here.
    EXPECT_EQ(pInnerPosition, pPosition);

    pInnerPosition->Release();
    pPosition->Release();
    pInner->Release();
    pSecond->Release();
    pFirst->Release();
}

TEST_F(PinTest, SeekingAnswersAsThePassThruDoesWithoutAnUpstreamPin)
{
    CZizUzoRig& rig = Rig();
    IMediaSeeking* pSeeking = nullptr;
    ASSERT_EQ(S_OK, rig.Output()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeeking)));
    IMediaSeeking* pInner = nullptr;
    ASSERT_EQ(S_OK, rig.Output()->PositionPassThru()->QueryInterface(IID_IMediaSeeking,
                                                                     reinterpret_cast<void**>(&pInner)));
    // Only the result codes are compared, because without a connected upstream pin there is no
    // duration to expect.
    LONGLONG llOurs = 1, llInner = 2;
    EXPECT_EQ(pInner->GetDuration(&llInner), pSeeking->GetDuration(&llOurs));
    GUID format = GUID_NULL;
    EXPECT_EQ(pInner->GetTimeFormat(&format), pSeeking->GetTimeFormat(&format));
    pInner->Release();
    pSeeking->Release();
}

// --- the output pin's use bracket and format changes ------------------------------------------------

TEST_F(PinTest, OutputPinKeepsTheDynamicPinsBehaviour)
{
    CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    CXFormOutputPin* pOutput = rig.Output();
    EXPECT_EQ(S_OK, pOutput->StartUsingOutputPin());
    EXPECT_TRUE(pOutput->StreamingThreadUsingOutputPin());
    pOutput->StopUsingOutputPin();
    EXPECT_FALSE(pOutput->StreamingThreadUsingOutputPin());

    // Reconnection goes through the graph's configuration with the stop event.
    const CMediaType other = TypeOf(pxv::test::Rgb24Type(30, 5));
    // The counts on the fake graph record reconnections: this call makes it 1, and the
    // ChangeMediaType below makes it 2.
    EXPECT_EQ(S_OK, pOutput->DynamicReconnect(&other));
    EXPECT_EQ(1, rig.m_graph.m_cReconnects);
    EXPECT_EQ(static_cast<IPin*>(pOutput), rig.m_graph.m_pReconnectPin);
    EXPECT_EQ(m_pProbe->StopEvent(), rig.m_graph.m_hReconnectAbortEvent);
    // A downstream pin without IPinConnection: the change reconnects.
    EXPECT_EQ(S_OK, pOutput->ChangeMediaType(&other));
    EXPECT_EQ(2, rig.m_graph.m_cReconnects);

    // A pin blocked by this thread, stop event set: on another thread the
    // bracket fails and the change does nothing, S_OK.
    ASSERT_EQ(S_OK, pOutput->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    ASSERT_EQ(S_OK, m_pProbe->Stop());
    // Both results start with the opposite of what is expected, so a thread that never ran cannot
    // pass the checks.
    HRESULT hrStart = S_OK;
    HRESULT hrChange = E_FAIL;
    {
        pxv::test::Watchdog watchdog("use of a blocked pin after Stop");
        pxv::test::TestThread user([&] {
            hrStart = pOutput->StartUsingOutputPin();
            hrChange = pOutput->ChangeMediaType(&other);
        });
    }
    EXPECT_EQ(VFW_E_STATE_CHANGED, hrStart);
    EXPECT_EQ(S_OK, hrChange);
    // Still 2: the abandoned type change must not have reached the graph, even though it answered
    // S_OK.
    EXPECT_EQ(2, rig.m_graph.m_cReconnects);
    ASSERT_EQ(S_OK, pOutput->Block(0, nullptr));

    // Out of the graph the pin has no configuration to reconnect with.
    ASSERT_EQ(S_OK, m_pProbe->JoinFilterGraph(nullptr, nullptr));
    EXPECT_EQ(E_FAIL, pOutput->DynamicReconnect(&other));
}

// --- threads that meet at Stop ------------------------------------------------------------------------

// A frame with an attached type that the filter refuses (RGB32).
CComRef<CTestSample> FrameWithRefusedType()
{
    // The buffer has the size of a good frame, so the attached type is the only reason for a
    // refusal.
    CComRef<CTestSample> pSample = pxv::test::NewSample(88 * 5);
    VideoTypeDesc desc = pxv::test::Rgb24Type(29, 5);
    desc.subtype = MEDIASUBTYPE_RGB32;
    pSample->SetType(TypeOf(desc));
    return pSample;
}

TEST_F(PinTest, RefusedTypeChangeEndsTheStream)
{
    CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, rig.Input()->Receive(FrameWithRefusedType().Get()));
    EXPECT_EQ(1, rig.m_graph.CountOf(EC_ERRORABORT));
    // The event carries a different code from the one Receive returned: the graph learns that the
    // type was not accepted, while the upstream caller gets VFW_E_INVALIDMEDIATYPE.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, static_cast<HRESULT>(rig.m_graph.Events()[0].param1));
    // Downstream hears that no more samples come.
    EXPECT_EQ(std::vector<std::string>{"EndOfStream"}, rig.m_downstream.Calls());
    // This sample is good and carries no type. It is refused because the error sticks to the input
    // pin until a flush or a restart clears it.
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, rig.Input()->Receive(pxv::test::NewSample(88 * 5).Get()));
    // An accepted type is not stored: the connection type stays.
    CComRef<CTestSample> pSame = pxv::test::NewSample(88 * 5);
    pSame->SetType(GoodType());
    // The flush clears the sticky error without stopping the filter, so the next frame is
    // processed again.
    ASSERT_EQ(S_OK, rig.Input()->BeginFlush());
    ASSERT_EQ(S_OK, rig.Input()->EndFlush());
    EXPECT_EQ(S_OK, rig.Input()->Receive(pSame.Get()));
    EXPECT_TRUE(rig.Input()->CurrentMediaType() == GoodType());
}

TEST_F(PinTest, StopRacingARefusedTypeChangeDoesNotDeadlock)
{
    // The streaming thread is held inside the type check of a refused
    // in-stream type change (receive lock held) until Stop holds the filter
    // lock and heads for the receive lock; then the refusal calls the input
    // pin's EndOfStream. Waiting there for the filter lock would never end.
    CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    ASSERT_EQ(S_OK, m_pProbe->Pause());

    // Both events are manual-reset: once set they stay set, so it does not matter whether the
    // waiting thread arrives before or after the signal.
    HANDLE hStopping = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hChecking = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_pProbe->m_onInputInactive = [&] { SetEvent(hStopping); };
    m_pProbe->m_onCheckInputType = [&](const CMediaType* pmt) {
        // Only the refused type is held up, so checks of other types pass through the hook without
        // waiting.
        if (pmt->subtype == MEDIASUBTYPE_RGB32) {
            SetEvent(hChecking);
            // The wait has a limit, so if Stop never gets this far the thread goes on after ten
            // seconds and does not hang for good.
            WaitForSingleObject(hStopping, 10000);
            Sleep(50);  // let Stop reach the receive lock
        }
    };

    HRESULT hrReceive = S_OK;
    HRESULT hrStop = E_FAIL;
    {
        pxv::test::Watchdog watchdog("Stop racing a refused type change");
        pxv::test::TestThread streaming(
            [&] { hrReceive = rig.Input()->Receive(FrameWithRefusedType().Get()); });
        // Stop must not begin before the streaming thread is inside the type check; otherwise the
        // frame would find a stopped filter and the race would not take place.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hChecking, 10000));
        hrStop = m_pProbe->Stop();
        streaming.Join();
    }
    // The hooks capture local variables by reference, so they are removed before the handles are
    // closed and the locals go away.
    m_pProbe->m_onInputInactive = nullptr;
    m_pProbe->m_onCheckInputType = nullptr;
    CloseHandle(hStopping);
    CloseHandle(hChecking);

    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, hrReceive);
    EXPECT_EQ(S_OK, hrStop);
    // Starts as running, so the stopped state below can only come from GetState.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(S_OK, m_pProbe->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    EXPECT_EQ(1, rig.m_graph.CountOf(EC_ERRORABORT));
}

TEST_F(PinTest, StreamFailureRacingStopDoesNotStopTheNextRun)
{
    // The refusal of a type lands after Stop has reset the input pin (and
    // before Stop gets the receive lock): the next run starts clean.
    CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    HANDLE hReset = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_pProbe->m_onInputInactiveDone = [&] { SetEvent(hReset); };
    m_pProbe->m_onCheckInputType = [&](const CMediaType* pmt) {
        if (pmt->subtype == MEDIASUBTYPE_RGB32) {
            // Holds the refusal back until the input pin has finished its own reset, so the error
            // is recorded after the step that would have cleared it.
            WaitForSingleObject(hReset, 10000);
        }
    };
    HRESULT hrReceive = S_OK;
    {
        pxv::test::Watchdog watchdog("Stop racing a failing frame");
        pxv::test::TestThread streaming(
            [&] { hrReceive = rig.Input()->Receive(FrameWithRefusedType().Get()); });
        // Once another thread holds the receive lock, the frame is inside Receive and past the
        // point where Stop could turn it away. No event marks this, so the lock is polled.
        while (!pxv::test::HeldByAnotherThread(m_pProbe->ReceiveLock())) {
            Sleep(1);
        }
        EXPECT_EQ(S_OK, m_pProbe->Stop());
    }
    m_pProbe->m_onInputInactiveDone = nullptr;
    m_pProbe->m_onCheckInputType = nullptr;
    CloseHandle(hReset);
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, hrReceive);
    ASSERT_EQ(S_OK, m_pProbe->Run(0));
    // An error left over from the previous run would show here as VFW_E_RUNTIME_ERROR, as in
    // RefusedTypeChangeEndsTheStream.
    EXPECT_EQ(S_OK, rig.Input()->Receive(pxv::test::NewSample(88 * 5).Get()));
}

TEST_F(PinTest, StopWaitsForAReceiveInProgress)
{
    CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    HANDLE hInside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hStopping = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_pProbe->m_onInputInactive = [&] { SetEvent(hStopping); };
    // Runs on the streaming thread in the middle of a delivery. It signals that it is inside,
    // waits until Stop has begun and lingers, so a Stop that did not wait would finish first.
    rig.m_downstream.m_onReceive = [&](IMediaSample*) {
        SetEvent(hInside);
        WaitForSingleObject(hStopping, 10000);
        Sleep(50);
        // Written to the filter's own log, so its place relative to StopStreaming records which
        // thread finished first.
        m_pProbe->AddLog("Receive done");
    };
    HRESULT hrReceive = E_FAIL;
    {
        pxv::test::Watchdog watchdog("Stop during Receive");
        CComRef<CTestSample> pSample = pxv::test::NewSample(88 * 5);
        pxv::test::TestThread streaming([&] { hrReceive = rig.Input()->Receive(pSample.Get()); });
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hInside, 10000));
        EXPECT_EQ(S_OK, m_pProbe->Stop());
        streaming.Join();
    }
    rig.m_downstream.m_onReceive = nullptr;
    m_pProbe->m_onInputInactive = nullptr;
    CloseHandle(hInside);
    CloseHandle(hStopping);
    EXPECT_EQ(S_OK, hrReceive);
    // StopStreaming must come last. If it came before "Receive done", resources could be freed
    // while a frame was still using them.
    const std::vector<std::string> expected = {"StartStreaming", "Receive done", "StopStreaming"};
    EXPECT_EQ(expected, m_pProbe->Log());
    // Samples after the stop are refused.
    EXPECT_EQ(VFW_E_WRONG_STATE, rig.Input()->Receive(pxv::test::NewSample(88 * 5).Get()));
}

TEST_F(PinTest, StopReleasesStreamingThreadsWaitingOnABlockedPin)
{
    // End of stream takes the filter lock and then waits on the blocked
    // output pin; a frame waits there holding the receive lock. Stop must
    // still get through and release both.
    CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    // The test thread blocks the pin, so the two threads started below have to wait when they want
    // to use it.
    ASSERT_EQ(S_OK, rig.Output()->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    HRESULT hrEndOfStream = E_FAIL;
    HRESULT hrReceive = S_OK;
    {
        pxv::test::Watchdog watchdog("Stop with a blocked output pin");
        pxv::test::TestThread eos([&] { hrEndOfStream = rig.Input()->EndOfStream(); });
        pxv::test::TestThread frames(
            [&] { hrReceive = rig.Input()->Receive(pxv::test::NewSample(88 * 5).Get()); });
        // Both have passed the streaming check once they wait for the pin;
        // neither holds the filter lock while it waits.
        while (rig.Output()->ThreadsWaitingToUse() < 2) {
            Sleep(1);
        }
        EXPECT_FALSE(pxv::test::HeldByAnotherThread(m_pProbe->FilterLock()));
        EXPECT_EQ(S_OK, m_pProbe->Stop());
        eos.Join();
        frames.Join();
    }
    // Stop releases the waiting threads but does not unblock the pin, so the block is lifted by
    // hand before the rig is taken down.
    ASSERT_EQ(S_OK, rig.Output()->Block(0, nullptr));
    // The in-band call goes on without the bracket; the frame is abandoned.
    EXPECT_EQ(S_OK, hrEndOfStream);
    EXPECT_EQ(VFW_E_STATE_CHANGED, hrReceive);
    // Only the abandoned frame is reported to the graph as an error; the end of stream, which went
    // through, adds no second event.
    EXPECT_EQ(1, rig.m_graph.CountOf(EC_ERRORABORT));
    FILTER_STATE state = State_Running;
    EXPECT_EQ(S_OK, m_pProbe->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
}

}  // namespace
