// Buffer sizing against Wine's memory allocator and against an allocator that
// grants less, the proposed output type, the input-change comparison and the
// line-window start.
#include "LineAllocatorSeam.h"
#include "FilterTestSupport.h"
#include "ZizUzoMedia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using pxv::test::MediaType;
using pxv::test::VideoTypeDesc;

// The runtime's own allocator, released at the end of the scope.
class RealAllocator {
public:
    // COM must already be initialised on the calling thread, or creation fails. A failure leaves
    // the pointer null and its code in m_hr, so a test has to check Result() before it uses Get().
    RealAllocator()
    {
        m_hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&m_pAlloc));
    }
    ~RealAllocator()
    {
        // The pointer is null when creation failed. Otherwise Decommit comes first, because the
        // object must not be touched once its reference has been given up.
        if (m_pAlloc) {
            m_pAlloc->Decommit();
            m_pAlloc->Release();
        }
    }
    HRESULT Result() const { return m_hr; }
    IMemAllocator* Get() const { return m_pAlloc; }

private:
    HRESULT m_hr = E_FAIL;
    IMemAllocator* m_pAlloc = nullptr;
};

// One format and the byte count of one frame of it: the row length rounded up to a multiple of 4,
// times the height without its sign.
struct SizeCase {
    const char* name;
    VideoTypeDesc type;
    LONG cbExpected;
};

// googletest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of a raw byte dump of the struct.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<SizeCase> SizeCases()
{
    // The widths cover rows that need padding and rows that don't: 320 * 3 = 960 is already a
    // multiple of 4, while 29 grey bytes become 32 and 1279 become 1280. The negative heights must
    // yield positive sizes, so -3 rows of 1280 bytes expect 3840.
    return {
        {"Rgb24_320x240", pxv::test::Rgb24Type(320, 240), 960 * 240},
        {"Rgb24_29x17", pxv::test::Rgb24Type(29, 17), 88 * 17},           // 87 bytes of pixels per row
        {"Rgb24_1279x720", pxv::test::Rgb24Type(1279, 720), 3840 * 720},  // 3837 bytes of pixels per row
        {"Grey8_29x17", pxv::test::Grey8Type(29, 17), 32 * 17},
        {"Rgb24TopDown", pxv::test::Rgb24Type(320, -240), 960 * 240},
        {"Grey8TopDown", pxv::test::Grey8Type(1279, -3), 1280 * 3},
    };
}

// The record the filter keeps of an input type when it is set.
ZizUzoMedia::FrameGeometry RecordedFrame(MediaType& type)
{
    ZizUzoMedia::FrameGeometry frame;
    // This has to be EXPECT, since the ASSERT macros return without a value and can't be used in a
    // function that returns one. A failure is therefore recorded, but the caller still carries on
    // with the returned frame.
    EXPECT_TRUE(ZizUzoMedia::GetFrameGeometry(type.Get(), &frame));
    return frame;
}

class DecideBufferSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DecideBufferSizeTest, WineAllocatorGrantsOneFrame)
{
    const SizeCase& c = GetParam();
    MediaType input(c.type);
    RealAllocator alloc;
    ASSERT_EQ(alloc.Result(), S_OK);

    const ZizUzoMedia::FrameGeometry recorded = RecordedFrame(input);
    // The fields are count, size, alignment and prefix. Count and size start at zero so that the
    // values checked below can only come from DecideBufferSize; an alignment of 1 places no
    // restriction on the address.
    ALLOCATOR_PROPERTIES request{0, 0, 1, 0};
    ASSERT_EQ(ZizUzoMedia::DecideBufferSize(alloc.Get(), &request, &recorded), S_OK);
    EXPECT_EQ(request.cBuffers, 1);
    EXPECT_EQ(request.cbBuffer, c.cbExpected);

    // Reading the properties back shows what the allocator really holds, as opposed to what was
    // written into the request.
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(alloc.Get()->GetProperties(&actual), S_OK);
    EXPECT_EQ(actual.cBuffers, 1);
    EXPECT_EQ(actual.cbBuffer, c.cbExpected);

    // The buffer is usable for one whole frame.
    ASSERT_EQ(alloc.Get()->Commit(), S_OK);
    // GetBuffer only hands out samples between Commit and Decommit, hence the order here. The
    // sample must be released before the allocator goes away at the end of the scope.
    IMediaSample* pSample = nullptr;
    ASSERT_EQ(alloc.Get()->GetBuffer(&pSample, nullptr, nullptr, 0), S_OK);
    EXPECT_GE(pSample->GetSize(), c.cbExpected);
    pSample->Release();
}

// The case name becomes part of the test name, where googletest allows no spaces or punctuation.
// Names added to SizeCases() must keep to letters, digits and underscores, and must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, DecideBufferSizeTest, ::testing::ValuesIn(SizeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecideBufferSize, KeepsTheCallersAlignmentAndPrefix)
{
    const ZizUzoMedia::FrameGeometry frame{320, 240, 24};
    pxv::test::CRecordingAllocator alloc;
    // The 7 and 99 are deliberately wrong and must be replaced by 1 and 960 * 240 = 230400, while
    // alignment 16 and prefix 8 must reach the allocator unchanged.
    ALLOCATOR_PROPERTIES request{7, 99, 16, 8};
    ASSERT_EQ(ZizUzoMedia::DecideBufferSize(&alloc, &request, &frame), S_OK);
    EXPECT_EQ(alloc.m_cSetProperties, 1);
    EXPECT_EQ(alloc.m_request.cBuffers, 1);
    EXPECT_EQ(alloc.m_request.cbBuffer, 230400);
    EXPECT_EQ(alloc.m_request.cbAlign, 16);
    EXPECT_EQ(alloc.m_request.cbPrefix, 8);
    // The count is back at one, so the call keeps no reference to the allocator.
    EXPECT_EQ(alloc.References(), 1);
}

// Width, height and bit count all come from the one record; a top-down
// frame asks for as much as a bottom-up one.
TEST(DecideBufferSize, SizesTheRecordedFrame)
{
    struct Case {
        ZizUzoMedia::FrameGeometry frame;
        LONG cbExpected;
    };
    const Case cases[] = {
        {{29, 17, 24}, 88 * 17},
        {{29, 17, 8}, 32 * 17},
        {{29, -17, 8}, 32 * 17},
        {{29, -17, 24}, 88 * 17},
    };
    for (const Case& c : cases) {
        pxv::test::CRecordingAllocator alloc;
        ALLOCATOR_PROPERTIES request{};
        ASSERT_EQ(ZizUzoMedia::DecideBufferSize(&alloc, &request, &c.frame), S_OK)
            << c.frame.lWidth << "x" << c.frame.lHeight << "x" << c.frame.wBitCount;
        EXPECT_EQ(alloc.m_request.cbBuffer, c.cbExpected)
            << c.frame.lWidth << "x" << c.frame.lHeight << "x" << c.frame.wBitCount;
    }
}

TEST(DecideBufferSize, GrantsAndFailures)
{
    struct Case {
        const char* name;
        HRESULT hrAlloc;
        long cFewer;
        long cbSmaller;
        HRESULT expected;
    };
    // With one buffer requested, taking away 1 leaves 0 and taking away 2 leaves -1, and both must
    // fail; negative entries grant more than was asked. A failure code from the allocator is
    // passed on as it is, but S_FALSE is a success code, so the grant decides and the result is
    // plain S_OK.
    const Case cases[] = {
        {"exact", S_OK, 0, 0, S_OK},
        {"more buffers, larger", S_OK, -2, -4096, S_OK},
        {"no buffer", S_OK, 1, 0, E_FAIL},
        {"negative count", S_OK, 2, 0, E_FAIL},
        {"one byte short", S_OK, 0, 1, E_FAIL},
        {"allocator refuses", VFW_E_ALREADY_COMMITTED, 0, 0, VFW_E_ALREADY_COMMITTED},
        {"allocator answers S_FALSE but grants", S_FALSE, 0, 0, S_OK},
    };
    const ZizUzoMedia::FrameGeometry frame{320, 240, 24};
    for (const Case& c : cases) {
        pxv::test::CRecordingAllocator alloc;
        alloc.m_hrSetProperties = c.hrAlloc;
        alloc.m_cFewerBuffers = c.cFewer;
        // The table counts missing bytes and the allocator counts extra ones, so the sign is
        // flipped: "one byte short" becomes -1.
        alloc.m_cbExtra = -c.cbSmaller;
        ALLOCATOR_PROPERTIES request{};
        EXPECT_EQ(ZizUzoMedia::DecideBufferSize(&alloc, &request, &frame), c.expected) << c.name;
    }
}

TEST(DecideBufferSize, RefusesWithoutAnInputOrAFrame)
{
    const ZizUzoMedia::FrameGeometry frame{320, 240, 24};
    const ZizUzoMedia::FrameGeometry noFrame{0, 0, 24};
    // 960 * 2236963 = 2147484480, just above the LONG maximum of 2147483647. One row fewer gives
    // 2147483520, which would still fit.
    const ZizUzoMedia::FrameGeometry tooBig{320, 2236963, 24};
    pxv::test::CRecordingAllocator alloc;
    ALLOCATOR_PROPERTIES request{};
    EXPECT_EQ(ZizUzoMedia::DecideBufferSize(&alloc, &request, nullptr), E_UNEXPECTED);
    EXPECT_EQ(ZizUzoMedia::DecideBufferSize(&alloc, &request, &noFrame), E_FAIL);
    EXPECT_EQ(ZizUzoMedia::DecideBufferSize(&alloc, &request, &tooBig), E_FAIL);
    EXPECT_EQ(ZizUzoMedia::DecideBufferSize(nullptr, &request, &frame), E_POINTER);
    EXPECT_EQ(ZizUzoMedia::DecideBufferSize(&alloc, nullptr, &frame), E_POINTER);
    // None of the five refusals may reach SetProperties, so an allocator keeps its earlier
    // settings when the call is rejected.
    EXPECT_EQ(alloc.m_cSetProperties, 0);
}

// ---------------------------------------------------------------------------

// A counted IUnknown to see the proposed type take its own reference.
class CountedUnknown : public pxv::test::CFakeUnknown<IUnknown> {};

TEST(GetMediaType, PositionZeroIsTheInputWithoutRectangles)
{
    const VideoTypeDesc desc = pxv::test::Grey8Type(29, -17);
    MediaType input(desc);
    AM_MEDIA_TYPE proposed{};
    ASSERT_EQ(ZizUzoMedia::GetMediaType(0, input.Get(), &proposed), S_OK);

    EXPECT_TRUE(IsEqualGUID(proposed.majortype, MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(proposed.subtype, MEDIASUBTYPE_RGB8));
    EXPECT_TRUE(IsEqualGUID(proposed.formattype, FORMAT_VideoInfo));
    EXPECT_TRUE(proposed.bFixedSizeSamples);
    // The 29-byte rows are padded to 32, and the negative height counts as 17 rows, giving 544.
    EXPECT_EQ(proposed.lSampleSize, 32u * 17u);
    ASSERT_EQ(proposed.cbFormat, desc.format.size());
    // The format block has to be a separate copy, because the input and the proposal each free
    // their own.
    ASSERT_NE(proposed.pbFormat, input->pbFormat);
    // A VIDEOINFOHEADER begins with the source and target rectangles, 16 bytes each. Those 32
    // bytes must be zero; everything after them, palette included, must match the input byte for
    // byte.
    const std::vector<BYTE> rectangles(32, 0);
    EXPECT_EQ(std::memcmp(proposed.pbFormat, rectangles.data(), 32), 0);
    EXPECT_EQ(std::memcmp(proposed.pbFormat + 32, desc.format.data() + 32, desc.format.size() - 32), 0);
    // The input's own block is untouched.
    EXPECT_EQ(std::memcmp(input->pbFormat, desc.format.data(), desc.format.size()), 0);
    pxv::test::FreeMediaTypeContents(proposed);
}

TEST(GetMediaType, ZeroImageSizeMeansVariableSamples)
{
    VideoTypeDesc desc = pxv::test::Rgb24Type(320, 240);
    // Zero is a legal image size for uncompressed RGB. The proposal must carry it over as "not
    // fixed" and not work out 230400 from the dimensions.
    desc.Bmi().biSizeImage = 0;
    MediaType input(desc);
    AM_MEDIA_TYPE proposed{};
    ASSERT_EQ(ZizUzoMedia::GetMediaType(0, input.Get(), &proposed), S_OK);
    EXPECT_FALSE(proposed.bFixedSizeSamples);
    EXPECT_EQ(proposed.lSampleSize, 0u);
    pxv::test::FreeMediaTypeContents(proposed);
}

TEST(GetMediaType, ReplacesWhatTheOutTypeHeld)
{
    MediaType input(pxv::test::Rgb24Type(320, 240));
    CountedUnknown unknown;
    input.Get()->pUnk = &unknown;

    // The record must start zeroed, since GetMediaType releases whatever it finds there before
    // filling it.
    AM_MEDIA_TYPE proposed{};
    ASSERT_EQ(ZizUzoMedia::GetMediaType(0, input.Get(), &proposed), S_OK);
    EXPECT_EQ(proposed.pUnk, &unknown);
    EXPECT_EQ(unknown.References(), 2u);
    // Asking again into the same record frees the old block and reference.
    ASSERT_EQ(ZizUzoMedia::GetMediaType(0, input.Get(), &proposed), S_OK);
    // A leaked old reference would show up here as 3.
    EXPECT_EQ(unknown.References(), 2u);
    pxv::test::FreeMediaTypeContents(proposed);
    EXPECT_EQ(unknown.References(), 1u);
    // The counter is declared after the input and so is destroyed first; clearing the pointer
    // keeps the input from referring to a dead object.
    input.Get()->pUnk = nullptr;
}

TEST(GetMediaType, OtherPositionsAndMissingInput)
{
    MediaType input(pxv::test::Rgb24Type(320, 240));
    AM_MEDIA_TYPE proposed{};
    EXPECT_EQ(ZizUzoMedia::GetMediaType(1, input.Get(), &proposed), VFW_S_NO_MORE_ITEMS);
    // This is a success code, so a caller that only tests FAILED() would not notice the end of the
    // list.
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, static_cast<HRESULT>(0x00040103));
    EXPECT_EQ(ZizUzoMedia::GetMediaType(7, input.Get(), &proposed), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(ZizUzoMedia::GetMediaType(-1, input.Get(), &proposed), E_INVALIDARG);
    EXPECT_EQ(ZizUzoMedia::GetMediaType(0, nullptr, &proposed), E_UNEXPECTED);
    EXPECT_EQ(ZizUzoMedia::GetMediaType(0, input.Get(), nullptr), E_POINTER);
    // The record is still empty after all the calls above, so there is nothing to free.
    EXPECT_EQ(proposed.pbFormat, nullptr);
    EXPECT_EQ(proposed.cbFormat, 0u);
}

// ---------------------------------------------------------------------------

TEST(SameVideoInfoHeader, ComparesTheWholeVideoHeaderOnly)
{
    struct Case {
        const char* name;
        void (*mutate)(VideoTypeDesc&);
        bool same;
    };
    // The compared part is the 88-byte VIDEOINFOHEADER. Changes outside it, in the palette or the
    // subtype, still count as the same, while a block of 87 bytes can't hold a header and is
    // reported as different.
    const Case cases[] = {
        {"identical", [](VideoTypeDesc&) {}, true},
        {"source rectangle", [](VideoTypeDesc& d) { d.Vih().rcSource.right = 100; }, false},
        {"bit rate", [](VideoTypeDesc& d) { d.Vih().dwBitRate += 1; }, false},
        {"frame time", [](VideoTypeDesc& d) { d.Vih().AvgTimePerFrame = 333667; }, false},
        {"image size", [](VideoTypeDesc& d) { d.Bmi().biSizeImage = 0; }, false},
        {"palette after the header", [](VideoTypeDesc& d) { d.Palette()[5] = 1; }, true},
        {"subtype", [](VideoTypeDesc& d) { d.subtype = MEDIASUBTYPE_RGB24; }, true},
        {"block short of a header", [](VideoTypeDesc& d) { d.format.resize(87); }, false},
    };
    const VideoTypeDesc base = pxv::test::Grey8Type(16, 4);
    MediaType a(base, MediaType::Placement::Guarded);
    for (const Case& c : cases) {
        // Each case changes a fresh copy, so mutations don't add up from one case to the next.
        VideoTypeDesc other = base;
        c.mutate(other);
        MediaType b(other, MediaType::Placement::Guarded);
        EXPECT_EQ(ZizUzoMedia::SameVideoInfoHeader(a.Get(), b.Get()), c.same) << c.name;
        // Swapping the arguments puts the short block on either side, so both lengths have to be
        // checked before any bytes are compared.
        EXPECT_EQ(ZizUzoMedia::SameVideoInfoHeader(b.Get(), a.Get()), c.same) << c.name;
    }
    EXPECT_FALSE(ZizUzoMedia::SameVideoInfoHeader(a.Get(), nullptr));
}

// ---------------------------------------------------------------------------

std::uint8_t* NoLine(std::size_t)
{
    // Returning null for any size makes the first line request fail.
    return nullptr;
}
void FreeLine(std::uint8_t* p)
{
    delete[] p;
}

TEST(StartStreaming, SizesTheWindowForTheRecordedFormat)
{
    pxv::LineWindow window;
    // 29 pixels of 24 bits take 87 bytes, which the window rounds up to a stride of 88, the same
    // row length the buffer sizing uses.
    ASSERT_EQ(ZizUzoMedia::StartStreaming(window, 29, 24), S_OK);
    EXPECT_TRUE(window.IsComplete());
    EXPECT_EQ(window.Stride(), 88u);
    EXPECT_EQ(window.BytesPerPixel(), 3u);
}

TEST(StartStreaming, ReportsOutOfMemory)
{
    pxv::LineWindow window;
    // The result lives outside the inner block so that the replacement allocator covers only the
    // StartStreaming call. Starting from S_OK means the check below can't pass unless the call
    // reports the failure itself.
    HRESULT hr = S_OK;
    {
        const pxv::test::ScopedLineAllocator seam(NoLine, FreeLine);
        hr = ZizUzoMedia::StartStreaming(window, 320, 8);
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    // A failed start must leave the window visibly incomplete, so that it isn't taken for one with
    // usable lines.
    EXPECT_FALSE(window.IsComplete());
}

}  // namespace
