// Type checks of the input pin and of input / output pairs. Every format
// block of CheckInputType ends at an inaccessible page, so a check that reads
// past it crashes the test.
#include "FilterTestSupport.h"
#include "ZizUzoMedia.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using pxv::test::MediaType;
using pxv::test::VideoTypeDesc;

// One proposed input type and the exact result expected for it. The cases tell E_INVALIDARG
// (format type or block unusable) from E_FAIL (a readable format that is not supported), so a
// changed order of checks can show up as a wrong code.
struct InputCase {
    const char* name;
    VideoTypeDesc type;
    HRESULT expected;
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

// Starts each case from a fresh, acceptable 320 x 240 type and lets mutate spoil or vary it, so a
// refusal can be traced to that change alone. The parameter is a plain function pointer, so the
// lambdas passed here cannot capture anything.
VideoTypeDesc Rgb24(void (*mutate)(VideoTypeDesc&) = nullptr)
{
    VideoTypeDesc d = pxv::test::Rgb24Type(320, 240);
    if (mutate) {
        mutate(d);
    }
    return d;
}

VideoTypeDesc Grey8(void (*mutate)(VideoTypeDesc&) = nullptr)
{
    VideoTypeDesc d = pxv::test::Grey8Type(16, 4);
    if (mutate) {
        mutate(d);
    }
    return d;
}

// Gives the first byte of palette entry i. An RGBQUAD is stored as blue, green, red, reserved, so
// index 0 is blue, 2 is red and 3 is the reserved byte: Entry(d, 7)[3] is byte 31 of the palette.
BYTE* Entry(VideoTypeDesc& d, int i)
{
    return d.Palette() + i * sizeof(RGBQUAD);
}

// The sizes used below follow from VIDEOINFOHEADER: 48 bytes precede the 40-byte bitmap header, so
// 88 bytes is the shortest complete block and 87 is refused. A palette begins at 48 + biSize,
// which is byte 88 for the usual header.
std::vector<InputCase> InputCases()
{
    return {
        {"Rgb24", Rgb24(), S_OK},
        {"Rgb24TopDown", Rgb24([](VideoTypeDesc& d) { d.Bmi().biHeight = -240; }), S_OK},
        {"Rgb24OddWidth", pxv::test::Rgb24Type(29, 7), S_OK},
        {"Rgb24LongerBlock", Rgb24([](VideoTypeDesc& d) { d.format.resize(d.format.size() + 12); }), S_OK},
        // Format type and block.
        {"VideoInfo2", Rgb24([](VideoTypeDesc& d) {
             // 112 bytes is the full size of a VIDEOINFOHEADER2, so the block is long enough and
             // the format type itself is the reason for the refusal.
             d.formattype = FORMAT_VideoInfo2;
             d.format.resize(112);
         }),
         E_INVALIDARG},
        {"NullFormatType", Rgb24([](VideoTypeDesc& d) { d.formattype = GUID_NULL; }), E_INVALIDARG},
        {"Block87", Rgb24([](VideoTypeDesc& d) { d.format.resize(87); }), E_INVALIDARG},
        {"BlockEmpty", Rgb24([](VideoTypeDesc& d) { d.format.clear(); }), E_INVALIDARG},
        // Major type, subtype against bit count.
        {"AudioMajor", Rgb24([](VideoTypeDesc& d) { d.majortype = MEDIATYPE_Audio; }), E_FAIL},
        {"Rgb24With32Bits", Rgb24([](VideoTypeDesc& d) { d.Bmi().biBitCount = 32; }), E_FAIL},
        {"Rgb24With8Bits", Rgb24([](VideoTypeDesc& d) { d.Bmi().biBitCount = 8; }), E_FAIL},
        {"Rgb32", Rgb24([](VideoTypeDesc& d) {
             // Subtype and bit count agree here, unlike in Rgb24With32Bits. The case shows that a
             // consistent 32-bit type is refused as well, not just a mismatch.
             d.subtype = MEDIASUBTYPE_RGB32;
             d.Bmi().biBitCount = 32;
         }),
         E_FAIL},
        {"Rgb565", Rgb24([](VideoTypeDesc& d) {
             // Consistent again, with 16 bits on both sides, so the format is refused for what it
             // is.
             d.subtype = MEDIASUBTYPE_RGB565;
             d.Bmi().biBitCount = 16;
         }),
         E_FAIL},
        {"Rgb8With24Bits", Rgb24([](VideoTypeDesc& d) { d.subtype = MEDIASUBTYPE_RGB8; }), E_FAIL},
        {"Rgb24WithGrey8Header", Grey8([](VideoTypeDesc& d) { d.subtype = MEDIASUBTYPE_RGB24; }), E_FAIL},
        // Geometry that cannot be a frame.
        {"WidthZero", Rgb24([](VideoTypeDesc& d) { d.Bmi().biWidth = 0; }), E_FAIL},
        {"WidthNegative", Rgb24([](VideoTypeDesc& d) { d.Bmi().biWidth = -320; }), E_FAIL},
        {"WidthMinimum", Rgb24([](VideoTypeDesc& d) { d.Bmi().biWidth = INT_MIN; }), E_FAIL},
        {"HeightZero", Rgb24([](VideoTypeDesc& d) { d.Bmi().biHeight = 0; }), E_FAIL},
        {"HeightMinimum", Rgb24([](VideoTypeDesc& d) { d.Bmi().biHeight = INT_MIN; }), E_FAIL},
        {"WidthLargest", Rgb24([](VideoTypeDesc& d) {
             // Height 1 keeps the row count out of it: the row alone, at almost 2^31 pixels of 24
             // bits, is far beyond 32-bit arithmetic.
             d.Bmi().biWidth = INT_MAX;
             d.Bmi().biHeight = 1;
         }),
         E_FAIL},
        // 0x0AAAAAAB x 24 wraps to 8 in 32 bits: a 4-byte "stride".
        {"WidthWrapsStride", Rgb24([](VideoTypeDesc& d) {
             d.Bmi().biWidth = 0x0AAAAAAB;
             d.Bmi().biHeight = 1;
         }),
         E_FAIL},
        // 178956969 x 24 + 31 is the last row bit length below 2^32.
        {"RowBitsJustFit", Rgb24([](VideoTypeDesc& d) {
             // The sum is 4294967287, which rounds down to a stride of 536870908 bytes. With a
             // single row the image stays below 2^31 as well, so both limits are met.
             d.Bmi().biWidth = 178956969;
             d.Bmi().biHeight = 1;
         }),
         S_OK},
        {"RowBitsWrap", Rgb24([](VideoTypeDesc& d) {
             // One pixel more makes the sum 4294967311, which wraps to 15 in 32 bits and would
             // give a stride of 0. A check in 32-bit arithmetic would take that for a tiny frame.
             d.Bmi().biWidth = 178956970;
             d.Bmi().biHeight = 1;
         }),
         E_FAIL},
        // Stride 960: 2236962 rows are 2147483520 bytes, one more row is past 2^31 - 1.
        {"ImageJustFits", Rgb24([](VideoTypeDesc& d) { d.Bmi().biHeight = 2236962; }), S_OK},
        {"ImageTooLarge", Rgb24([](VideoTypeDesc& d) { d.Bmi().biHeight = 2236963; }), E_FAIL},
        {"ImageTooLargeTopDown", Rgb24([](VideoTypeDesc& d) { d.Bmi().biHeight = -2236963; }), E_FAIL},
        // 536870908 x 8 + 31 is exactly 2^32 - 1.
        {"Grey8RowBitsJustFit", Grey8([](VideoTypeDesc& d) {
             d.Bmi().biWidth = 536870908;
             // Four rows of 536870908 bytes stay just below 2^31 - 1, so this case sits at the row
             // limit and close to the image limit together.
             d.Bmi().biHeight = 4;  // 2147483632 bytes
         }),
         S_OK},
        {"Grey8RowBitsWrap", Grey8([](VideoTypeDesc& d) {
             // 536870909 x 8 + 31 is 4294967303, which wraps to 7 in 32 bits, again a stride of 0.
             d.Bmi().biWidth = 536870909;
             d.Bmi().biHeight = 1;
         }),
         E_FAIL},
        {"Grey8ImageTooLarge", Grey8([](VideoTypeDesc& d) {
             d.Bmi().biWidth = 536870908;
             // Five rows of 536870908 bytes are 2684354540, past 2^31 - 1. The negative height
             // shows that the limit applies to the number of rows, not to the signed value.
             d.Bmi().biHeight = -5;
         }),
         E_FAIL},
        // Palettes.
        {"Grey8", Grey8(), S_OK},
        {"Grey8TopDown", Grey8([](VideoTypeDesc& d) { d.Bmi().biHeight = -4; }), S_OK},
        {"Grey8SixteenEntries", pxv::test::Grey8Type(16, 4, 16), S_OK},
        {"Grey8ReservedByteSet", Grey8([](VideoTypeDesc& d) { Entry(d, 7)[3] = 0x55; }), S_OK},
        {"LastEntryRedDiffers", Grey8([](VideoTypeDesc& d) { Entry(d, 255)[2] ^= 1; }), E_FAIL},
        {"FirstEntryGreenDiffers", Grey8([](VideoTypeDesc& d) { Entry(d, 0)[1] = 9; }), E_FAIL},
        {"ColourPalette", Grey8([](VideoTypeDesc& d) {
             // No entry of this palette is grey: blue equals green only where i = 255 - i, which
             // no whole number satisfies. The blue and green ramps alone therefore rule it out.
             for (int i = 0; i < 256; ++i) {
                 Entry(d, i)[0] = static_cast<BYTE>(i);
                 Entry(d, i)[1] = static_cast<BYTE>(255 - i);
                 Entry(d, i)[2] = static_cast<BYTE>(i * 7);
             }
         }),
         E_FAIL},
        {"NoPaletteInBlock", Grey8([](VideoTypeDesc& d) { d.format.resize(88); }), E_FAIL},
        {"PaletteOneEntryShort", Grey8([](VideoTypeDesc& d) { d.format.resize(d.format.size() - 4); }),
         E_FAIL},
        {"PaletteOneByteShort", Grey8([](VideoTypeDesc& d) { d.format.resize(d.format.size() - 1); }),
         E_FAIL},
        {"ClrUsedPastBlock", Grey8([](VideoTypeDesc& d) { d.Bmi().biClrUsed = 257; }), E_FAIL},
        {"ClrUsedLargest", Grey8([](VideoTypeDesc& d) { d.Bmi().biClrUsed = 0xFFFFFFFF; }), E_FAIL},
        // 0x40000000 entries of 4 bytes wrap to 0 bytes in 32 bits.
        {"ClrUsedWrapsSize", Grey8([](VideoTypeDesc& d) { d.Bmi().biClrUsed = 0x40000000; }), E_FAIL},
        {"ClrUsedFewerThanBlock", Grey8([](VideoTypeDesc& d) {
             // Entry 200 gets a blue value unlike its green and red, which would fail the grey
             // check if it were counted. With biClrUsed at 2 only entries 0 and 1 are in use, so
             // the type is still accepted.
             d.Bmi().biClrUsed = 2;  // entries 2.. may be anything
             Entry(d, 200)[0] = 1;
         }),
         S_OK},
        {"BiSizeLargest", Grey8([](VideoTypeDesc& d) { d.Bmi().biSize = 0xFFFFFFFF; }), E_FAIL},
        // 48 + 0xFFFFFFD0 wraps to 0 in 32 bits.
        {"BiSizeWrapsOffset", Grey8([](VideoTypeDesc& d) { d.Bmi().biSize = 0xFFFFFFD0; }), E_FAIL},
        {"BiSizeLongerRunsPastBlock", Grey8([](VideoTypeDesc& d) { d.Bmi().biSize = 44; }), E_FAIL},
        // A 44-byte header: the palette starts 4 bytes later, after 4 colour bytes.
        {"BiSizeLongerWithShiftedPalette", Grey8([](VideoTypeDesc& d) {
             // The insertion at byte 88 pushes the palette to 92 = 48 + 44, where the longer
             // header says it is. The inserted bytes 1, 2, 3 are not a grey, so a check that
             // assumed a 40-byte header would read them as entry 0 and refuse the type.
             d.Bmi().biSize = 44;
             const BYTE colour[4] = {1, 2, 3, 0};
             d.format.insert(d.format.begin() + 88, colour, colour + 4);
         }),
         S_OK},
    };
}

class CheckInputTypeTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(CheckInputTypeTest, AnswersAndStaysInsideTheBlock)
{
    MediaType mt(GetParam().type, MediaType::Placement::Guarded);
    EXPECT_EQ(ZizUzoMedia::CheckInputType(mt.Get()), GetParam().expected);
}

// The case name becomes part of the test name, so it must be unique in the list and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CheckInputTypeTest, ::testing::ValuesIn(InputCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckInputType, NullTypeIsRefused)
{
    EXPECT_EQ(ZizUzoMedia::CheckInputType(nullptr), E_POINTER);
}

TEST(CheckInputType, BlockPointerMissingIsRefused)
{
    MediaType mt(pxv::test::Rgb24Type(320, 240));
    // Only the pointer is cleared and cbFormat is left as it was, so a check of the length alone
    // would pass. The pointer is put back afterwards so that mt ends with the block it began with.
    BYTE* pbFormat = mt.Get()->pbFormat;
    mt.Get()->pbFormat = nullptr;
    EXPECT_EQ(ZizUzoMedia::CheckInputType(mt.Get()), E_INVALIDARG);
    mt.Get()->pbFormat = pbFormat;
}

TEST(FrameSize, StrideAndImageOfOddWidthsAndTopDown)
{
    // The expected values are worked out by hand: 29 pixels of 24 bits are 87 bytes, rounded up to
    // 88, and 7 rows make 616. At 8 bits the same width takes 32 bytes. A height of -240 yields
    // the same positive image size as 240.
    struct Case {
        LONG width, height;
        WORD bits;
        LONG stride, image;
    };
    constexpr Case cases[] = {
        {320, 240, 24, 960, 230400},    {29, 7, 24, 88, 616},         {29, 7, 8, 32, 224},
        {1279, 720, 24, 3840, 2764800}, {320, -240, 24, 960, 230400}, {1, 1, 8, 4, 4},
    };
    for (const Case& c : cases) {
        LONG stride = 0, image = 0;
        ASSERT_TRUE(ZizUzoMedia::GetFrameSize(c.width, c.height, c.bits, &stride, &image)) << c.width;
        EXPECT_EQ(stride, c.stride) << c.width << "x" << c.height;
        EXPECT_EQ(image, c.image) << c.width << "x" << c.height;
    }
    // A bit count no header should carry must not overflow the arithmetic.
    EXPECT_FALSE(ZizUzoMedia::GetFrameSize(INT_MAX, INT_MIN, 0xFFFF, nullptr, nullptr));
    // Zero bits per pixel would make an empty row, so it is refused. This call and the one before
    // it pass null for both results, so the refusal must not write through them.
    EXPECT_FALSE(ZizUzoMedia::GetFrameSize(320, 240, 0, nullptr, nullptr));
}

// ---------------------------------------------------------------------------

enum class Downstream { None, Answers };

// A pair of types, with the downstream pin's part in the decision. All pairs are judged against a
// recorded size of 320 x 240, so an input of another size or orientation stands for a format
// change.
struct PairCase {
    const char* name;
    VideoTypeDesc in;
    VideoTypeDesc out;
    Downstream downstream;
    // It has an effect only with Downstream::Answers. IdenticalDownstreamNotAsked sets E_FAIL here
    // and still expects S_OK, which shows that an unchanged format is settled without the pin.
    HRESULT hrAccept;  // the downstream pin's QueryAccept answer
    HRESULT expected;
};

void PrintTo(const PairCase& c, std::ostream* os)
{
    *os << c.name;
}

VideoTypeDesc Rgb24Size(LONG width, LONG height)
{
    return pxv::test::Rgb24Type(width, height);
}

// The 256 greys rising, or falling.
std::vector<BYTE> Greys(bool bFalling)
{
    std::vector<BYTE> greys(256);
    for (int i = 0; i < 256; ++i) {
        greys[i] = static_cast<BYTE>(bFalling ? 255 - i : i);
    }
    return greys;
}

// The recorded input size of every pair case is 320 x 240.
std::vector<PairCase> PairCases()
{
    // Used as input, output or both, so each case differs from an identical pair in one chosen
    // respect.
    const VideoTypeDesc base = Rgb24();
    return {
        {"Identical", base, base, Downstream::None, S_OK, S_OK},
        {"IdenticalDownstreamNotAsked", base, base, Downstream::Answers, E_FAIL, S_OK},
        {"OutputRgb8SameHeader", base, Rgb24([](VideoTypeDesc& d) { d.subtype = MEDIASUBTYPE_RGB8; }),
         Downstream::None, S_OK, S_OK},
        {"OutputOtherRectangles", base, Rgb24([](VideoTypeDesc& d) {
             // Accepted, so the rectangles take no part in the comparison, whereas a changed
             // biSizeImage or biXPelsPerMeter in the next cases is refused.
             d.Vih().rcTarget = RECT{0, 0, 160, 120};
         }),
         Downstream::None, S_OK, S_OK},
        {"OutputSizeImageChanged", base, Rgb24([](VideoTypeDesc& d) { d.Bmi().biSizeImage += 4; }),
         Downstream::Answers, S_OK, E_INVALIDARG},
        {"OutputResolutionFieldChanged", base,
         Rgb24([](VideoTypeDesc& d) { d.Bmi().biXPelsPerMeter = 2835; }), Downstream::None, S_OK,
         E_INVALIDARG},
        {"OutputVideoInfo2", base, Rgb24([](VideoTypeDesc& d) {
             d.formattype = FORMAT_VideoInfo2;
             d.format.resize(112);
         }),
         Downstream::None, S_OK, E_INVALIDARG},
        {"OutputRgb32", base, Rgb24([](VideoTypeDesc& d) { d.subtype = MEDIASUBTYPE_RGB32; }),
         Downstream::None, S_OK, E_FAIL},
        {"OutputFormatCheckedBeforeSubtype", base, Rgb24([](VideoTypeDesc& d) {
             // Both the subtype and the format type are wrong. OutputRgb32, with the subtype
             // alone, gets E_FAIL, so E_INVALIDARG here shows that the format type is looked at
             // first.
             d.subtype = MEDIASUBTYPE_RGB32;
             d.formattype = FORMAT_None;
         }),
         Downstream::None, S_OK, E_INVALIDARG},
        {"OutputBlock87", base, Rgb24([](VideoTypeDesc& d) { d.format.resize(87); }), Downstream::None, S_OK,
         E_INVALIDARG},
        {"InputRefused", Rgb24([](VideoTypeDesc& d) { d.Bmi().biBitCount = 32; }), base, Downstream::None,
         S_OK, E_FAIL},
        {"InputVideoInfo2", Rgb24([](VideoTypeDesc& d) {
             // The input's own refusal comes through as E_INVALIDARG, the same code that
             // CheckInputType gives for this type.
             d.formattype = FORMAT_VideoInfo2;
             d.format.resize(112);
         }),
         base, Downstream::None, S_OK, E_INVALIDARG},
        // The output pin's pair: the connected input against a proposed output
        // of another size. The input keeps the recorded size: refused whatever
        // downstream would say.
        {"OutputOfOtherSize", base, Rgb24Size(640, 480), Downstream::Answers, S_OK, E_INVALIDARG},
        // The input pin's pair: a new input size against the connected output.
        {"NewSizeOutputUnconnected", Rgb24Size(640, 480), base, Downstream::None, S_OK, S_OK},
        {"NewSizeDownstreamAccepts", Rgb24Size(640, 480), base, Downstream::Answers, S_OK, S_OK},
        {"NewSizeDownstreamAnswersFalse", Rgb24Size(640, 480), base, Downstream::Answers, S_FALSE,
         E_INVALIDARG},
        {"NewSizeDownstreamFails", Rgb24Size(640, 480), base, Downstream::Answers, E_FAIL, E_INVALIDARG},
        {"NewSizeDownstreamRefuses", Rgb24Size(640, 480), base, Downstream::Answers, VFW_E_TYPE_NOT_ACCEPTED,
         E_INVALIDARG},
        {"TopDownIsAnotherSize", Rgb24Size(320, -240), base, Downstream::Answers, S_OK, S_OK},
        // 8-bit output indices are the input's: the output's palette must be
        // the input's, or (a new palette in the stream) one downstream takes.
        {"Grey8SamePalette", pxv::test::Grey8Type(320, 240),
         pxv::test::PaletteType(320, 240, Greys(false), true), Downstream::None, S_OK, S_OK},
        {"Grey8OutputOfOtherPalette", pxv::test::Grey8Type(320, 240),
         pxv::test::PaletteType(320, 240, Greys(true), true), Downstream::None, S_OK, E_INVALIDARG},
        {"Grey8NewPaletteDownstreamAccepts", pxv::test::PaletteType(320, 240, Greys(true), true),
         pxv::test::Grey8Type(320, 240), Downstream::Answers, S_OK, S_OK},
        {"Grey8NewPaletteDownstreamRefuses", pxv::test::PaletteType(320, 240, Greys(true), true),
         pxv::test::Grey8Type(320, 240), Downstream::Answers, S_FALSE, E_INVALIDARG},
    };
}

class CheckTransformTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(CheckTransformTest, Answers)
{
    const PairCase& c = GetParam();
    MediaType in(c.in, MediaType::Placement::Guarded);
    MediaType out(c.out, MediaType::Placement::Guarded);
    // The fake pin is built for every case, even where it is not passed, so the reference check at
    // the end holds for all of them.
    pxv::test::CFakeDownstreamPin downstream(c.hrAccept);
    IPin* pDownstream = c.downstream == Downstream::Answers ? &downstream : nullptr;

    EXPECT_EQ(ZizUzoMedia::CheckTransform(in.Get(), out.Get(), 320, 240, pDownstream), c.expected);
    // The count must be back at the 1 it started with: a reference taken on the downstream pin and
    // not released would leave it higher.
    EXPECT_EQ(downstream.References(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckTransformTest, ::testing::ValuesIn(PairCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckTransform, DownstreamIsAskedAboutACopyOfTheInputType)
{
    // The size has to differ from the recorded 320 x 240; with an unchanged input the pin would
    // not be asked at all.
    const VideoTypeDesc newInput = Rgb24Size(640, 480);
    MediaType in(newInput);
    MediaType out(Rgb24());
    pxv::test::CFakeDownstreamPin downstream(S_OK);

    ASSERT_EQ(ZizUzoMedia::CheckTransform(in.Get(), out.Get(), 320, 240, &downstream), S_OK);
    EXPECT_EQ(downstream.CallsOf("QueryAccept"), 1);
    // The pin must receive another structure than the caller's. The contents are then compared
    // through m_asked, where the format block has to match the new input byte for byte.
    EXPECT_NE(downstream.m_pAsked, in.Get());
    const CMediaType& asked = downstream.m_asked;
    EXPECT_TRUE(IsEqualGUID(asked.subtype, MEDIASUBTYPE_RGB24));
    EXPECT_EQ(std::vector<BYTE>(asked.Format(), asked.Format() + asked.FormatLength()), newInput.format);
}

TEST(CheckTransform, NullOutputTypeIsRefused)
{
    MediaType in(Rgb24());
    // The input type is valid and the downstream pin absent, so the missing output type is the one
    // thing to refuse.
    EXPECT_EQ(ZizUzoMedia::CheckTransform(in.Get(), nullptr, 320, 240, nullptr), E_POINTER);
}

}  // namespace
