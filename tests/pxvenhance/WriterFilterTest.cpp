// The writer filter's media-type rules, with every format block placed
// against a guard page, and the interfaces that make it a renderer.
#include <gtest/gtest.h>

#include <streams.h>

#include <cstring>
#include <functional>

#include "AviWriterFilter.h"
#include "EnhanceGraph.h"
#include "TestSupport.h"

using namespace pxvtest;

namespace {

// The defaults describe a type the pin accepts, 320x240 bottom-up RGB24. A case changes just the
// fields it is about, so a refusal can be put down to them.
struct TypeSpec {
    GUID major = MEDIATYPE_Video;
    GUID subtype = MEDIASUBTYPE_RGB24;
    GUID formatType = FORMAT_VideoInfo;
    LONG width = 320;
    LONG height = 240;
    WORD bits = 24;
    DWORD compression = BI_RGB;
    DWORD biSize = sizeof(BITMAPINFOHEADER);
    DWORD clrUsed = 0;
    ULONG cbFormat = sizeof(VIDEOINFOHEADER);
};

// The entry count and the palette's size are set apart so that they can disagree. Grey(16, 60)
// claims 16 entries, which need 64 bytes, and supplies 15. A count of 0 stands for all 256 entries
// of an 8-bit image.
TypeSpec Grey(DWORD entries, ULONG paletteBytes)
{
    TypeSpec spec;
    spec.subtype = MEDIASUBTYPE_RGB8;
    spec.bits = 8;
    spec.clrUsed = entries;
    spec.cbFormat = sizeof(VIDEOINFOHEADER) + paletteBytes;
    return spec;
}

// A media type whose format block (cbFormat bytes) ends at a guard page.
class GuardedType {
public:
    // A block of no bytes is given one byte, so there is still memory to guard; cbFormat keeps the
    // value asked for.
    explicit GuardedType(const TypeSpec& spec) : m_block(spec.cbFormat ? spec.cbFormat : 1)
    {
        std::memset(m_block.Data(), 0, m_block.Size());
        m_mt.majortype = spec.major;
        m_mt.subtype = spec.subtype;
        m_mt.formattype = spec.formatType;
        m_mt.cbFormat = spec.cbFormat;
        m_mt.pbFormat = m_block.Data();
        VIDEOINFOHEADER vih = {};
        // The unit is 100 ns, so 400000 is 40 ms a frame, or 25 frames a second.
        vih.AvgTimePerFrame = 400000;
        vih.bmiHeader.biSize = spec.biSize;
        vih.bmiHeader.biWidth = spec.width;
        vih.bmiHeader.biHeight = spec.height;
        vih.bmiHeader.biPlanes = 1;
        vih.bmiHeader.biBitCount = spec.bits;
        vih.bmiHeader.biCompression = spec.compression;
        vih.bmiHeader.biClrUsed = spec.clrUsed;
        // The shorter length wins: with a block one byte under the header's size, a full copy
        // would itself run into the guard page.
        std::memcpy(m_block.Data(), &vih, std::min<std::size_t>(sizeof vih, spec.cbFormat));
        // The palette follows the header, and entry i gets grey i. The byte wraps, so a 257th
        // entry would be 0 again. A trailing piece of fewer than 4 bytes keeps its zeros.
        for (ULONG at = sizeof vih; at + 4 <= spec.cbFormat; at += 4) {
            const BYTE grey = static_cast<BYTE>((at - sizeof vih) / 4);
            const RGBQUAD entry = {grey, grey, grey, 0};
            std::memcpy(m_block.Data() + at, &entry, 4);
        }
    }
    // The type's pbFormat points into m_block, so the pointer is good only while this object
    // lives.
    AM_MEDIA_TYPE* Get() { return &m_mt; }

private:
    GuardedBytes m_block;
    AM_MEDIA_TYPE m_mt = {};
};

struct TypeCase {
    const char* name;
    bool accepted;
    std::function<TypeSpec()> make;
};

// Most limits are tried from both sides. Rgb24Widest is 32767 wide with 2 rows; with 32767 rows,
// each 98304 bytes after padding, the frame would take about 3.2 billion bytes, past what a signed
// 32-bit size can hold. Grey(0, 1020) is one entry short of 256, and Grey(257, 1028) brings all
// its bytes but has too many entries.
const TypeCase kTypeCases[] = {
    {"Rgb24BottomUp", true, [] { return TypeSpec(); }},
    {"Rgb24TopDown", true, [] { TypeSpec s; s.height = -240; return s; }},
    {"Rgb24Smallest", true, [] { TypeSpec s; s.width = 1; s.height = 1; return s; }},
    {"Rgb24Widest", true, [] { TypeSpec s; s.width = 32767; s.height = -2; return s; }},
    {"Rgb24FramePastTwoGigabytes", false, [] { TypeSpec s; s.width = 32767; s.height = -32767; return s; }},
    {"Rgb8FullPalette", true, [] { return Grey(0, 1024); }},
    {"Rgb8SixteenEntriesExactBlock", true, [] { return Grey(16, 64); }},
    {"Rgb8PaletteCutShort", false, [] { return Grey(0, 1020); }},
    {"Rgb8SixteenEntriesInFifteen", false, [] { return Grey(16, 60); }},
    {"Rgb8TooManyEntries", false, [] { return Grey(257, 1028); }},
    {"Rgb32", false, [] { TypeSpec s; s.subtype = MEDIASUBTYPE_RGB32; s.bits = 32; return s; }},
    {"Rgb24SubtypeWith32Bits", false, [] { TypeSpec s; s.bits = 32; return s; }},
    {"Rgb8SubtypeWith24Bits", false, [] { TypeSpec s; s.subtype = MEDIASUBTYPE_RGB8; return s; }},
    {"Bitfields", false, [] { TypeSpec s; s.compression = BI_BITFIELDS; return s; }},
    {"Yuy2", false, [] {
         TypeSpec s;
         s.subtype = MEDIASUBTYPE_YUY2;
         s.bits = 16;
         s.compression = MAKEFOURCC('Y', 'U', 'Y', '2');
         return s;
     }},
    {"ZeroWidth", false, [] { TypeSpec s; s.width = 0; return s; }},
    {"NegativeWidth", false, [] { TypeSpec s; s.width = -320; return s; }},
    {"WidthPastAviLimit", false, [] { TypeSpec s; s.width = 32768; return s; }},
    {"ZeroHeight", false, [] { TypeSpec s; s.height = 0; return s; }},
    {"HeightPastAviLimit", false, [] { TypeSpec s; s.height = -32768; return s; }},
    {"SmallestNegativeHeight", false, [] { TypeSpec s; s.height = LONG(0x80000000u); return s; }},
    {"ShortBitmapHeader", false, [] { TypeSpec s; s.biSize = 39; return s; }},
    {"FormatBlockShort", false, [] { TypeSpec s; s.cbFormat = sizeof(VIDEOINFOHEADER) - 1; return s; }},
    {"VideoInfo2", false, [] { TypeSpec s; s.formatType = FORMAT_VideoInfo2; return s; }},
    {"Audio", false, [] { TypeSpec s; s.major = MEDIATYPE_Audio; return s; }},
};

void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class WriterTypeRules : public ::testing::TestWithParam<TypeCase> {};

TEST_P(WriterTypeRules, AcceptsOnlyUncompressedRgb24AndRgb8)
{
    const TypeCase& c = GetParam();
    // A reader that goes past cbFormat touches the guard page and crashes the test, so even the
    // refused cases check that the block is read within its bounds.
    GuardedType type(c.make());
    AviVideoFormat format;
    EXPECT_EQ(c.accepted, CAviWriterInputPin::FormatOf(*type.Get(), format));
    if (c.accepted) {
        EXPECT_EQ(type.Get()->subtype == MEDIASUBTYPE_RGB8 ? 8 : 24, format.header.biBitCount);
        EXPECT_EQ(400000, format.frameTime);
        if (format.header.biBitCount == 8) {
            ASSERT_FALSE(format.palette.empty());
            // Entry i is grey i, so the last entry's value equals its index: 255 for the full
            // palette, 15 for the one with 16 entries.
            EXPECT_EQ(format.palette.size() - 1, format.palette.back().rgbGreen) << "the palette as given";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, WriterTypeRules, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// cbFormat claims a full header while pbFormat stays null, so the length alone must not lead to a
// read.
TEST(WriterTypeRules, ATypeWithoutFormatBlockIsRefused)
{
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    mt.formattype = FORMAT_VideoInfo;
    mt.cbFormat = sizeof(VIDEOINFOHEADER);
    AviVideoFormat format;
    EXPECT_FALSE(CAviWriterInputPin::FormatOf(mt, format));
}

// COM is set up once for the whole process, before the first test. GoogleTest takes ownership of
// the registered object, so nothing here deletes it.
class ComApartment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};
::testing::Environment* const g_com = ::testing::AddGlobalTestEnvironment(new ComApartment);

TEST(WriterFilter, IsARendererWithOneInputPinThatChecksTypes)
{
    ScratchFolder folder;
    std::wstring problem;
    // The false makes the reference take over the count that Create hands out. With an extra
    // AddRef the final Reset would not destroy the filter, and the temporary file would stay.
    CComRef<CAviWriterFilter> writer(CAviWriterFilter::Create(folder.File(L"out.avi"), problem), false);
    ASSERT_TRUE(writer) << std::string(problem.begin(), problem.end());
    EXPECT_EQ(1u, folder.Names().size()) << "the temporary file exists from the start";

    CComRef<IAMFilterMiscFlags> pFlags;
    ASSERT_EQ(S_OK, writer->QueryInterface(IID_IAMFilterMiscFlags, pFlags.ReleaseAndGetVoid()));
    EXPECT_EQ(ULONG(AM_FILTER_MISC_FLAGS_IS_RENDERER), pFlags->GetMiscFlags());
    CComRef<IMediaSeeking> pSeeking;
    EXPECT_EQ(S_OK, writer->QueryInterface(IID_IMediaSeeking, pSeeking.ReleaseAndGetVoid()));
    CLSID clsid = {};
    EXPECT_EQ(S_OK, writer->GetClassID(&clsid));
    EXPECT_EQ(CLSID_PxvAviWriter, clsid);

    CComRef<IPin> pIn = FindPin(writer.Get(), PINDIR_INPUT);
    ASSERT_TRUE(pIn);
    EXPECT_FALSE(FindPin(writer.Get(), PINDIR_OUTPUT));
    GuardedType good{TypeSpec()};
    EXPECT_EQ(S_OK, pIn->QueryAccept(good.Get()));
    TypeSpec rgb32;
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    rgb32.bits = 32;
    GuardedType bad(rgb32);
    // A type that is merely unsuitable gives S_FALSE, which is a success code, so testing with
    // SUCCEEDED would not tell it from acceptance.
    EXPECT_EQ(S_FALSE, pIn->QueryAccept(bad.Get()));

    // Released without a run: the file goes with it.
    pIn.Reset();
    pFlags.Reset();
    pSeeking.Reset();
    // This has to be the last reference: the pin and the two interfaces are let go first because
    // they can keep the filter alive.
    writer.Reset();
    EXPECT_TRUE(folder.Names().empty());
}

TEST(WriterFilter, AnOutputThatCannotBeCreatedIsRefusedAtOnce)
{
    ScratchFolder folder;
    std::wstring problem;
    CAviWriterFilter* pWriter = CAviWriterFilter::Create(folder.File(L"no\\such\\folder\\out.avi"), problem);
    // The failure shows when the filter is created, before any graph is built, and the reason
    // comes back in problem.
    EXPECT_EQ(nullptr, pWriter);
    EXPECT_NE(std::wstring::npos, problem.find(L"cannot create the output file"));
}

} // namespace
