// The per-frame transform on samples whose buffers end at an inaccessible
// page: any read or write past either buffer crashes the test. Output bytes
// are compared with the engine run directly on the same input.
#include "FilterTestSupport.h"
#include "ZizUzoMedia.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pxv::test::CTestSample;
using ZizUzoMedia::FrameSettings;

constexpr BYTE kUntouched = 0xCD;  // what a fresh CTestSample buffer holds

// A sample of cbBuffer bytes that says it holds cbActual, without
// IMediaSample2: the transform of one frame asks for no more than
// IMediaSample.
CComRef<CTestSample> Sample(std::size_t cbBuffer, LONG cbActual)
{
    CComRef<CTestSample> pSample = pxv::test::NewSample(cbBuffer, false);
    pSample->m_cbActual = cbActual;
    return pSample;
}

// One frame format. A negative height means a top-down image, as in a bitmap header.
struct Geometry {
    const char* name;
    LONG width;
    LONG height;
    WORD bits;
};

// gtest finds this by argument-dependent lookup and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const Geometry& g, std::ostream* os)
{
    *os << g.name;
}

constexpr Geometry kGeometries[] = {
    {"Rgb24_29x7", 29, 7, 24},  // 87 bytes of pixels in an 88-byte row
    {"Grey8_29x7", 29, 7, 8},   // 29 in 32
    {"Rgb24TopDown_29x7", 29, -7, 24}, {"Rgb24_64x1", 64, 1, 24}, {"Grey8_1x5", 1, 5, 8},
};

// Runs each test once per geometry. SetUp makes one input image and a line window for its width
// and depth; Run sends samples through the transform, and Reference gives the bytes to expect.
class TransformTest : public ::testing::TestWithParam<Geometry> {
protected:
    void SetUp() override
    {
        const Geometry& g = GetParam();
        // Row padding counts: 29 x 7 at 24 bits is 88 * 7 = 616 bytes, and at 8 bits 32 * 7 = 224.
        ASSERT_TRUE(ZizUzoMedia::GetFrameSize(g.width, g.height, g.bits, nullptr, &m_cbImage));
        m_input = pxv::test::PatternBytes(static_cast<std::size_t>(m_cbImage), 7);
        ASSERT_EQ(ZizUzoMedia::StartStreaming(m_window, g.width, g.bits), S_OK);
    }

    // The engine's own result for this input, over an untouched buffer.
    std::vector<BYTE> Reference(LONG multiplier)
    {
        const Geometry& g = GetParam();
        // Filled like a fresh sample buffer, so bytes the engine does not write, if there are
        // such, compare equal on both sides.
        std::vector<BYTE> out(m_input.size(), kUntouched);
        // A window of its own keeps the reference independent of whatever earlier frames left in
        // m_window.
        pxv::LineWindow window;
        EXPECT_EQ(window.Allocate(g.width, g.bits), pxv::kEngineOk);
        EXPECT_TRUE(
            pxv::EnhanceFrame(window, m_input.data(), out.data(), g.width, g.height, g.bits, multiplier));
        return out;
    }

    HRESULT Run(CTestSample* pIn, CTestSample* pOut, FrameSettings settings)
    {
        const Geometry& g = GetParam();
        return ZizUzoMedia::Transform(pIn, pOut, m_window, {g.width, g.height, g.bits}, settings);
    }

    CComRef<CTestSample> Input(std::size_t cbBuffer, LONG cbActual)
    {
        CComRef<CTestSample> pSample = Sample(cbBuffer, cbActual);
        std::vector<BYTE> bytes = m_input;
        // A shorter buffer cuts the image off; a longer one gets a tail of 0x5A. That differs from
        // kUntouched, so tail bytes copied to the output by mistake would show.
        bytes.resize(cbBuffer, 0x5A);
        pSample->m_buffer.Assign(bytes);
        return pSample;
    }

    // A dropped frame must leave no trace: neither bytes, nor a new data length, nor changed
    // properties.
    static void ExpectUntouched(const CTestSample& out)
    {
        EXPECT_EQ(out.m_buffer.Bytes(), std::vector<BYTE>(out.m_buffer.size(), kUntouched));
        EXPECT_EQ(out.SetterCalls("SetActualDataLength"), 0);
        EXPECT_EQ(out.PropertyWrites(), 0);
    }

    std::size_t Image() const { return static_cast<std::size_t>(m_cbImage); }

    LONG m_cbImage = 0;
    std::vector<BYTE> m_input;
    pxv::LineWindow m_window;
};

TEST_P(TransformTest, SettingsChooseEnhanceOrCopy)
{
    struct Case {
        const char* name;
        FrameSettings settings;
        LONG multiplier;  // 0: a plain copy
    };
    // The settings are, in order, the multiplier, the switch for the multiplier and the switch for
    // the filter. VARIANT_TRUE is -1, so the case with flags 1 and 2 would fail if the code
    // compared with VARIANT_TRUE instead of testing for non-zero.
    const Case cases[] = {
        {"enabled, multiplier 250", {250, VARIANT_TRUE, VARIANT_TRUE}, 250},
        {"enabled, multiplier 1000", {1000, VARIANT_TRUE, VARIANT_TRUE}, 1000},
        {"multiplier off: 500 acts as 100", {500, VARIANT_FALSE, VARIANT_TRUE}, 100},
        {"any non-zero flag is true", {50, 1, 2}, 50},
        {"disabled", {500, VARIANT_TRUE, VARIANT_FALSE}, 0},
        {"disabled, multiplier off", {1000, VARIANT_FALSE, VARIANT_FALSE}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = Input(Image(), m_cbImage);
        // The length starts at 0, so finding m_cbImage afterwards proves that the transform set
        // it.
        CComRef<CTestSample> out = Sample(Image(), 0);

        ASSERT_EQ(Run(in.Get(), out.Get(), c.settings), S_OK);
        EXPECT_EQ(out->m_buffer.Bytes(), c.multiplier ? Reference(c.multiplier) : m_input);
        EXPECT_EQ(out->GetActualDataLength(), m_cbImage);
        EXPECT_EQ(out->SetterCalls("SetActualDataLength"), 1);
        EXPECT_EQ(in->m_buffer.Bytes(), m_input);
        // Sample properties are the transform base's to copy.
        EXPECT_EQ(in->PropertyWrites() + out->PropertyWrites(), 0);
        // One reference is the local CComRef; more would mean that the transform kept the sample.
        EXPECT_EQ(in->References(), 1);
        EXPECT_EQ(out->References(), 1);
    }
}

// Backs up the case above in which 500 acts as 100: that case proves nothing for a frame where
// both multipliers give the same bytes, so such frames are skipped here.
TEST_P(TransformTest, MultiplierOffIsNotTheMultiplier)
{
    if (Reference(500) == Reference(100)) {
        GTEST_SKIP() << "no edge in this frame tells the two apart";
    }
    auto in = Input(Image(), m_cbImage);
    CComRef<CTestSample> out = Sample(Image(), 0);
    ASSERT_EQ(Run(in.Get(), out.Get(), {500, VARIANT_FALSE, VARIANT_TRUE}), S_OK);
    EXPECT_NE(out->m_buffer.Bytes(), Reference(500));
}

TEST_P(TransformTest, ShortSamplesAreDroppedWithNothingWritten)
{
    struct Case {
        const char* name;
        std::size_t cbInBuffer;
        LONG cbInActual;
        std::size_t cbOutBuffer;
    };
    // Each case breaks one limit: the input's stated length or the output's buffer size must cover
    // a whole image. For the 1 x 5 grey frame, 20 bytes, one byte short is 19. The second case
    // shows that the stated length counts even if the buffer is large enough.
    const Case cases[] = {
        {"input one byte short", Image() - 1, m_cbImage - 1, Image()},
        {"input data short in a whole buffer", Image(), m_cbImage - 1, Image()},
        {"input empty", Image(), 0, Image()},
        {"input length negative", Image(), -1, Image()},
        {"output one byte short", Image(), m_cbImage, Image() - 1},
        {"output empty", Image(), m_cbImage, 0},
    };
    // Enhancing and copying are both tried, since the plain copy needs the same size checks.
    const FrameSettings settings[] = {{100, VARIANT_TRUE, VARIANT_TRUE}, {100, VARIANT_TRUE, VARIANT_FALSE}};
    for (const Case& c : cases) {
        for (const FrameSettings& s : settings) {
            SCOPED_TRACE(std::string(c.name) + (s.bEnabled ? ", enabled" : ", disabled"));
            auto in = Input(c.cbInBuffer, c.cbInActual);
            CComRef<CTestSample> out = Sample(c.cbOutBuffer, 0);
            // S_FALSE tells a DirectShow transform base to drop the sample without treating it as
            // an error.
            EXPECT_EQ(Run(in.Get(), out.Get(), s), S_FALSE);
            ExpectUntouched(*out.Get());
        }
    }
}

TEST_P(TransformTest, LongerSamplesAreProcessedOverOneFrame)
{
    // With the 616-byte frame, both buffers have 716 bytes; 616 are processed and the last 100 of
    // the output must stay as they were.
    const std::size_t cbExtra = 100;
    const FrameSettings settings[] = {{300, VARIANT_TRUE, VARIANT_TRUE}, {300, VARIANT_TRUE, VARIANT_FALSE}};
    for (const FrameSettings& s : settings) {
        SCOPED_TRACE(s.bEnabled ? "enabled" : "disabled");
        auto in = Input(Image() + cbExtra, m_cbImage + static_cast<LONG>(cbExtra));
        CComRef<CTestSample> out = Sample(Image() + cbExtra, 0);
        ASSERT_EQ(Run(in.Get(), out.Get(), s), S_OK);

        std::vector<BYTE> expected = s.bEnabled ? Reference(300) : m_input;
        expected.resize(Image() + cbExtra, kUntouched);
        EXPECT_EQ(out->m_buffer.Bytes(), expected);
        // The length reported is that of one image, not the longer length the input stated.
        EXPECT_EQ(out->GetActualDataLength(), m_cbImage);
    }
}

TEST_P(TransformTest, IncompleteWindowDropsOnlyEnhancedFrames)
{
    // Never allocated, so it has no lines for the engine to work with.
    pxv::LineWindow empty;
    const Geometry& g = GetParam();
    auto in = Input(Image(), m_cbImage);
    CComRef<CTestSample> out = Sample(Image(), 0);
    EXPECT_EQ(ZizUzoMedia::Transform(in.Get(), out.Get(), empty, {g.width, g.height, g.bits},
                                     {100, VARIANT_TRUE, VARIANT_TRUE}),
              S_FALSE);
    // Has to come before the second call, which uses the same output sample and fills it.
    ExpectUntouched(*out.Get());

    // The copy needs no window.
    EXPECT_EQ(ZizUzoMedia::Transform(in.Get(), out.Get(), empty, {g.width, g.height, g.bits},
                                     {100, VARIANT_TRUE, VARIANT_FALSE}),
              S_OK);
    EXPECT_EQ(out->m_buffer.Bytes(), m_input);
}

// The geometry's name becomes the test's suffix, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, TransformTest, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

class TransformFailures : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZizUzoMedia::StartStreaming(m_window, 29, 24), S_OK); }

    // The default frame takes 88 * 7 = 616 bytes, the size these tests give their samples, so the
    // size checks pass and the failure under test decides the result.
    HRESULT Run(IMediaSample* pIn, IMediaSample* pOut, ZizUzoMedia::FrameGeometry frame = {29, 7, 24})
    {
        return ZizUzoMedia::Transform(pIn, pOut, m_window, frame, {});
    }

    pxv::LineWindow m_window;
};

TEST_F(TransformFailures, NullSamples)
{
    CComRef<CTestSample> sample = Sample(616, 616);
    EXPECT_EQ(Run(nullptr, sample.Get()), E_POINTER);
    EXPECT_EQ(Run(sample.Get(), nullptr), E_POINTER);
}

TEST_F(TransformFailures, SampleWithoutBufferPassesItsError)
{
    CComRef<CTestSample> in = Sample(616, 616);
    CComRef<CTestSample> out = Sample(616, 0);
    in->m_hrGetPointer = VFW_E_NOT_COMMITTED;
    EXPECT_EQ(Run(in.Get(), out.Get()), VFW_E_NOT_COMMITTED);
    // The input is made good again, so the next error can only come from the output.
    in->m_hrGetPointer = S_OK;
    out->m_hrGetPointer = E_FAIL;
    EXPECT_EQ(Run(in.Get(), out.Get()), E_FAIL);
    EXPECT_EQ(out->SetterCalls("SetActualDataLength"), 0);
}

// The image size follows from the recorded frame: a record that makes no
// frame (never left by a type the filter accepts) processes nothing.
TEST_F(TransformFailures, RecordWithoutAFrameIsUnexpected)
{
    CComRef<CTestSample> in = Sample(616, 616);
    CComRef<CTestSample> out = Sample(616, 0);
    // The samples are large enough for a real frame, so the result comes from the zero width or
    // height and not from a short buffer.
    EXPECT_EQ(Run(in.Get(), out.Get(), {0, 7, 24}), E_UNEXPECTED);
    EXPECT_EQ(Run(in.Get(), out.Get(), {29, 0, 24}), E_UNEXPECTED);
    EXPECT_EQ(out->SetterCalls("SetActualDataLength"), 0);
}

// --- 8-bit palettes ----------------------------------------------------------------------------

std::vector<BYTE> Ramp(int count, int step)
{
    std::vector<BYTE> greys;
    for (int i = 0; i < count; ++i) {
        // Ramp(16, 17) runs 0, 17, 34 up to 15 * 17 = 255, and Ramp(256, 1) ends at 255, so
        // neither wraps in a BYTE.
        greys.push_back(static_cast<BYTE>(i * step));
    }
    return greys;
}

TEST(InputPalette, OnlyTheIdentityRampKeepsTheOrdinaryPath)
{
    std::vector<BYTE> swapped = Ramp(256, 1);
    // The same 256 greys in another order: a check of the count or the set of values alone would
    // take this for the identity.
    std::swap(swapped[0], swapped[255]);
    struct Case {
        const char* name;
        pxv::test::VideoTypeDesc desc;
        bool identity;
    };
    // A type without a palette counts as identity. A colour count of 0 in an 8-bit bitmap header
    // means all 256 entries. The ramp of 255 fails because index 255 lies past its end and reads
    // as black, not as 255.
    const Case cases[] = {
        {"Rgb24", pxv::test::Rgb24Type(29, 5), true},
        {"RampClrUsed0", pxv::test::PaletteType(29, 5, Ramp(256, 1), true), true},
        {"RampClrUsed256", pxv::test::PaletteType(29, 5, Ramp(256, 1)), true},
        {"RampOf255", pxv::test::PaletteType(29, 5, Ramp(255, 1)), false},
        {"FirstAndLastSwapped", pxv::test::PaletteType(29, 5, swapped), false},
        {"SixteenLevels", pxv::test::PaletteType(29, 5, Ramp(16, 17)), false},
    };
    for (const Case& c : cases) {
        // The palette ends where the format block ends, against a guard page.
        pxv::test::MediaType mt(c.desc, pxv::test::MediaType::Placement::Guarded);
        EXPECT_EQ(ZizUzoMedia::InputPalette(mt.Get()).IsIdentity(), c.identity) << c.name;
    }
}

TEST(InputPalette, ReadsTheEntriesOfTheType)
{
    pxv::test::MediaType mt(pxv::test::PaletteType(29, 5, {200, 100, 100, 0}),
                            pxv::test::MediaType::Placement::Guarded);
    const pxv::GreyPalette palette = ZizUzoMedia::InputPalette(mt.Get());
    EXPECT_EQ(palette.Entries(), 4u);
    EXPECT_EQ(palette.GreyOf(0), 200);
    EXPECT_EQ(palette.GreyOf(3), 0);
    EXPECT_EQ(palette.GreyOf(4), 0);  // past the palette: black
    // Entries 1 and 2 are both 100; the lower index is the one returned.
    EXPECT_EQ(palette.IndexOf(100), 1);
}

// Stands in for the grey copy's allocator and always fails, to bring about the out-of-memory path.
std::uint8_t* NoGreyCopy(std::size_t)
{
    return nullptr;
}

TEST(PreparePaletteFrames, AGreyCopyOnlyWhereThePaletteNeedsIt)
{
    ZizUzoMedia::PaletteFrames frames;
    EXPECT_EQ(ZizUzoMedia::PreparePaletteFrames(frames, 29, 5), S_OK);
    EXPECT_EQ(frames.scratch.Data(), nullptr);  // identity: no copy, no extra pass

    pxv::test::MediaType mt(pxv::test::PaletteType(29, 5, Ramp(16, 17)));
    frames.palette = ZizUzoMedia::InputPalette(mt.Get());
    // The height's sign does not matter for the copy: -5 prepares one that holds 29 x 5.
    EXPECT_EQ(ZizUzoMedia::PreparePaletteFrames(frames, 29, -5), S_OK);
    EXPECT_TRUE(frames.scratch.Holds(29, 5));

    pxv::GreyFrame::SetAllocatorForTesting(NoGreyCopy, nullptr);
    // One row more than the copy already held, so new memory has to be asked for and the failing
    // allocator is reached.
    const HRESULT hr = ZizUzoMedia::PreparePaletteFrames(frames, 29, 6);
    // The allocator is set for the whole class, so it is put back at once; otherwise later tests
    // would fail to allocate too.
    pxv::GreyFrame::SetAllocatorForTesting(nullptr, nullptr);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    // After the failure even the earlier 29 x 5 copy no longer counts as held, so a stale one
    // cannot be used.
    EXPECT_FALSE(frames.scratch.Holds(29, 5));
}

// 29 x 5 frames of 16 levels (rows of 32 bytes) in guarded samples.
class PaletteTransform : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZizUzoMedia::StartStreaming(m_window, 29, 8), S_OK);
        pxv::test::MediaType mt(pxv::test::PaletteType(29, 5, m_greys));
        // Only the palette is set here. The grey copy is left to each test, because one of them
        // needs it missing.
        m_frames.palette = ZizUzoMedia::InputPalette(mt.Get());
        m_input = pxv::test::PatternBytes(160, 3);
    }

    HRESULT Run(CTestSample* pOut, FrameSettings settings)
    {
        CComRef<CTestSample> in = Sample(160, 160);
        in->m_buffer.Assign(m_input);
        // Unlike the Run of TransformTest, this passes the palette frames, which the transform
        // needs to turn indices into greys and back.
        return ZizUzoMedia::Transform(in.Get(), pOut, m_window, {29, 5, 8}, settings, &m_frames);
    }

    // Only indices 0 to 15 have an entry; larger ones in the input lie past the palette.
    std::vector<BYTE> m_greys = Ramp(16, 17);
    std::vector<BYTE> m_input;
    pxv::LineWindow m_window;
    ZizUzoMedia::PaletteFrames m_frames;
};

TEST_F(PaletteTransform, EnhancedOnGreysCopiedAsIndices)
{
    ASSERT_EQ(ZizUzoMedia::PreparePaletteFrames(m_frames, 29, 5), S_OK);
    CComRef<CTestSample> out = Sample(160, 0);
    ASSERT_EQ(Run(out.Get(), {250, VARIANT_TRUE, VARIANT_TRUE}), S_OK);
    EXPECT_EQ(out->m_buffer.Bytes(),
              pxv::test::ExpectedPaletteOutput(m_input, out->m_buffer.Bytes(), 29, 5, m_greys, 250));
    CComRef<CTestSample> copy = Sample(160, 0);
    ASSERT_EQ(Run(copy.Get(), {250, VARIANT_TRUE, VARIANT_FALSE}), S_OK);
    // Disabled: indices as they came, even those past the palette.
    EXPECT_EQ(copy->m_buffer.Bytes(), m_input);
}

TEST_F(PaletteTransform, WithoutAGreyCopyTheFrameIsDropped)
{
    CComRef<CTestSample> out = Sample(160, 0);
    // The palette is not the identity and PreparePaletteFrames was not called, so there is nowhere
    // to put the greys and the frame is dropped before the output is touched.
    EXPECT_EQ(Run(out.Get(), {100, VARIANT_TRUE, VARIANT_TRUE}), S_FALSE);
    EXPECT_EQ(out->m_buffer.Bytes(), std::vector<BYTE>(160, kUntouched));
    EXPECT_EQ(out->SetterCalls("SetActualDataLength"), 0);
}

}  // namespace
