// Types that arrive with a sample while the filter streams, with fake peers.
// A change the filter accepts is honoured from that sample on: the recorded
// type and geometry, the line window and the output follow it, the first
// output sample carries the new type downstream, and every frame after the
// change is the engine's output on the new geometry. A change it cannot
// honour is refused like any unsuitable type: end of stream downstream,
// VFW_E_INVALIDMEDIATYPE, EC_ERRORABORT, and nothing of the connection
// changed.
#include "FilterTestSupport.h"
#include "LineAllocatorSeam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "RigFixture.h"
#include "ZizUzoMedia.h"

namespace {

using pxv::test::CTestSample;
using pxv::test::CZizUzoRig;
using pxv::test::VideoTypeDesc;

// Pushes frames through a paused filter between fake peers and compares what arrives downstream,
// what the pins record and what the getters report with values computed in the test. Streaming()
// brings each test to the same start, with one 29 x 5 RGB24 frame already delivered, so the sample
// counts include that frame unless the downstream record is cleared. From there FrameOf() builds
// the frames, with or without a type attached. Two tables list the accepted and the refused
// changes, and one further test reads the types from a second thread while they alternate. The
// multiplier goes both to the filter and to ExpectedOutput(), so the two must stay equal.
constexpr LONG kMultiplier = 250;

// A row of 29 pixels takes 87 bytes and is padded to a stride of 88, so a frame of this type is 88
// * 5 = 440 bytes, the figure the tests write out as 88 * 5.
CMediaType GoodType()
{
    return pxv::test::ToMediaType(pxv::test::Rgb24Type(29, 5));
}

// Takes the size from the media helper instead of multiplying here, so row padding is counted and
// a negative height still gives a positive size: 29 x -5 yields 440, like 29 x 5.
LONG ImageSizeOf(VideoTypeDesc desc)
{
    LONG cbImage = 0;
    ZizUzoMedia::GetFrameSize(desc.Bmi().biWidth, desc.Bmi().biHeight, desc.Bmi().biBitCount, nullptr,
                              &cbImage);
    return cbImage;
}

// One frame of pattern bytes (a buffer of exactly that size, guarded), with
// a type attached when given.
CComRef<CTestSample> FrameOf(const std::vector<BYTE>& bytes, const CMediaType* pmt)
{
    // The buffer has no slack, so a filter that reads with a geometry larger than the frame leaves
    // the allocation.
    CComRef<CTestSample> pSample = pxv::test::NewSample(bytes.size());
    pSample->m_buffer.Assign(bytes);
    pSample->m_cbActual = static_cast<LONG>(bytes.size());
    // Without a type the sample looks like an ordinary frame in mid-stream, which the filter must
    // read with the geometry it has already recorded.
    if (pmt) {
        pSample->SetType(*pmt);
    }
    return pSample;
}

struct Geometry {
    LONG lInWidth, lInHeight, lInBits, lOutWidth, lOutHeight, lOutBits;
};

Geometry GeometryOf(CZizUzoFilter* pFilter)
{
    // The getters' results are not checked, so the zeros matter: a getter that writes nothing
    // leaves 0, which matches no width, height or bit count expected here.
    Geometry g{};
    pFilter->get_InWidth(&g.lInWidth);
    pFilter->get_InHeight(&g.lInHeight);
    pFilter->get_InBits(&g.lInBits);
    pFilter->get_OutWidth(&g.lOutWidth);
    pFilter->get_OutHeight(&g.lOutHeight);
    pFilter->get_OutBits(&g.lOutBits);
    return g;
}

// One set of values serves both sides because input and output always share their geometry in
// these tests. The height is compared with its sign, so a top-down 29 x -5 change must be reported
// as -5.
void ExpectGeometry(CZizUzoFilter* pFilter, LONG lWidth, LONG lHeight, LONG lBits)
{
    const Geometry g = GeometryOf(pFilter);
    EXPECT_EQ(lWidth, g.lInWidth);
    EXPECT_EQ(lHeight, g.lInHeight);
    EXPECT_EQ(lBits, g.lInBits);
    EXPECT_EQ(lWidth, g.lOutWidth);
    EXPECT_EQ(lHeight, g.lOutHeight);
    EXPECT_EQ(lBits, g.lOutBits);
}

class TypeChangeTest : public pxv::test::RigFixture {
protected:
    // Both pins connected at 29 x 5 RGB24, the filter paused, a known
    // multiplier; cbExtra bytes of spare room in each output buffer.
    CZizUzoRig& Streaming(long cbExtra)
    {
        // The spare room is set before ConnectBoth() and Pause(), so it is in force by the time
        // the output buffers are used.
        CZizUzoRig& rig = Rig();
        rig.m_allocator.m_cbExtra = cbExtra;
        rig.ConnectBoth(GoodType());
        m_pProbe->put_Enabled(VARIANT_TRUE);
        m_pProbe->put_EnableMultiplier(VARIANT_TRUE);
        m_pProbe->put_Multiplier(kMultiplier);
        // ASSERT_EQ needs a function returning void, and this one returns the rig, so a failure
        // here is recorded but the calling test still goes on.
        EXPECT_EQ(S_OK, m_pProbe->Pause());
        // One frame of the connection's own type first.
        EXPECT_EQ(S_OK, rig.Input()->Receive(FrameOf(pxv::test::PatternBytes(88 * 5, 1), nullptr).Get()));
        return rig;
    }
};

struct ChangeCase {
    const char* name;
    VideoTypeDesc to;
    long cbExtra;  // spare room in the output buffers
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture already derives from a test class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class HonouredChange : public TypeChangeTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(HonouredChange, FromTheSampleThatBringsIt)
{
    ChangeCase c = GetParam();
    CZizUzoRig& rig = Streaming(c.cbExtra);
    const BITMAPINFOHEADER bmi = c.to.Bmi();
    const CMediaType mtNew = pxv::test::ToMediaType(c.to);
    const LONG cbNew = ImageSizeOf(c.to);
    std::vector<std::vector<BYTE>> inputs;
    for (int i = 0; i < 3; ++i) {
        // The second argument changes with each frame (20, 21, 22), so the three inputs differ and
        // a frame delivered twice or out of order does not match its expected output.
        inputs.push_back(pxv::test::PatternBytes(static_cast<size_t>(cbNew), 20 + i));
        // Only the first frame carries the type. The next two come bare but have the new size, so
        // they come out right only if the filter kept the change.
        EXPECT_EQ(S_OK, rig.Input()->Receive(FrameOf(inputs.back(), i == 0 ? &mtNew : nullptr).Get())) << i;
    }

    const std::vector<pxv::test::ReceivedSample> out = rig.m_downstream.Samples();
    // The frame sent by Streaming() is out[0] and the three sent here follow it, which is why
    // out[i] is compared with inputs[i - 1].
    ASSERT_EQ(4u, out.size());
    EXPECT_FALSE(out[0].bTypeAttached);
    for (size_t i = 1; i < out.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i) + " after the change");
        ASSERT_EQ(static_cast<size_t>(cbNew), out[i].bytes.size());
        EXPECT_TRUE(out[i].bytes == pxv::test::ExpectedOutput(inputs[i - 1], out[i].bytes, bmi.biWidth,
                                                              bmi.biHeight, bmi.biBitCount, kMultiplier));
        // The new type goes downstream once, with the first frame of it.
        EXPECT_EQ(i == 1, out[i].bTypeAttached);
    }
    EXPECT_TRUE(out[1].type == mtNew);
    // The input and output pins must both record the new type; a change applied to just one of
    // them would leave later frames converted between two geometries.
    EXPECT_TRUE(rig.Input()->CurrentMediaType() == mtNew);
    EXPECT_TRUE(rig.Output()->CurrentMediaType() == mtNew);
    EXPECT_EQ(cbNew, m_pProbe->ImageSize());
    ExpectGeometry(m_pProbe, bmi.biWidth, bmi.biHeight, bmi.biBitCount);
    EXPECT_EQ(0, rig.m_graph.CountOf(EC_ERRORABORT));
    ASSERT_EQ(S_OK, m_pProbe->Stop());
}

// The upward change fits exactly: a 30-pixel row is 90 bytes, padded to 92, so the frame needs 460
// bytes, and the old 440 plus 20 of spare room gives just that. The same type without spare room
// is among the refusals below.
INSTANTIATE_TEST_SUITE_P(
    Changes, HonouredChange,
    ::testing::Values(ChangeCase{"SizeDown_28x5", pxv::test::Rgb24Type(28, 5), 0},
                      ChangeCase{"SizeUpIntoRoomyBuffers_30x5", pxv::test::Rgb24Type(30, 5), 20},
                      ChangeCase{"BottomUpToTopDown_29x5", pxv::test::Rgb24Type(29, -5), 0},
                      ChangeCase{"Rgb24ToGrey8_32x6", pxv::test::Grey8Type(32, 6), 0}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST_F(TypeChangeTest, TheConnectionsOwnTypeAgainChangesNothing)
{
    // An attached type equal to the current one must not count as a change, so the second output
    // sample has to arrive without a type of its own.
    CZizUzoRig& rig = Streaming(0);
    const CMediaType mt = GoodType();
    EXPECT_EQ(S_OK, rig.Input()->Receive(FrameOf(pxv::test::PatternBytes(88 * 5, 2), &mt).Get()));
    const std::vector<pxv::test::ReceivedSample> out = rig.m_downstream.Samples();
    ASSERT_EQ(2u, out.size());
    EXPECT_FALSE(out[1].bTypeAttached);
    ExpectGeometry(m_pProbe, 29, 5, 24);
    ASSERT_EQ(S_OK, m_pProbe->Stop());
}

TEST_F(TypeChangeTest, OtherThreadsSeeOneWholeTypeWhileTheStreamChangesIt)
{
    CZizUzoRig& rig = Streaming(0);
    const CMediaType types[] = {pxv::test::ToMediaType(pxv::test::Rgb24Type(28, 5)), GoodType()};
    std::atomic<bool> bDone{false};
    std::atomic<int> cTorn{0};
    std::atomic<int> cRead{0};
    // A whole type has to equal one of the two that alternate. A copy taken halfway through a
    // change, such as the header of one with the subtype of the other, equals neither and is
    // counted as torn.
    auto isOneOfThem = [&](const AM_MEDIA_TYPE& mt) {
        return *AsMediaType(&mt) == types[0] || *AsMediaType(&mt) == types[1];
    };
    {
        pxv::test::Watchdog watchdog("type copies while the stream changes type");
        // An application asking the pins for their types, and the output's
        // proposal, as the stream changes it.
        pxv::test::TestThread reader([&] {
            while (!bDone) {
                for (IPin* pPin : {static_cast<IPin*>(rig.Input()), static_cast<IPin*>(rig.Output())}) {
                    AM_MEDIA_TYPE mt{};
                    if (pPin->ConnectionMediaType(&mt) != S_OK || !isOneOfThem(mt)) {
                        ++cTorn;
                    }
                    // Runs after a failed call too; the structure was zeroed first, so there is
                    // nothing to free if the call left it untouched.
                    FreeMediaType(mt);
                }
                CMediaType proposal;
                // The proposal is held only to the bitmap header of one of the two types, a looser
                // test than the full comparison used for the connection types.
                if (rig.Output()->GetMediaType(0, &proposal) != S_OK ||
                    (!ZizUzoMedia::SameBitmapHeader(&proposal, &types[0]) &&
                     !ZizUzoMedia::SameBitmapHeader(&proposal, &types[1]))) {
                    ++cTorn;
                }
                ++cRead;
            }
        });
        // Sends at least 2000 frames and goes on until the reader has finished 100 rounds, so a
        // slowly scheduled reader still overlaps the changes. Each frame carries the type the one
        // before did not have: even ones are 28 x 5 with 84 * 5 bytes, odd ones 29 x 5 with 88 *
        // 5.
        for (int i = 0; i < 2000 || cRead < 100; ++i) {
            const CMediaType& mt = types[i % 2];
            const LONG cb = i % 2 ? 88 * 5 : 84 * 5;
            if (rig.Input()->Receive(
                    FrameOf(pxv::test::PatternBytes(static_cast<size_t>(cb), i), &mt).Get()) != S_OK) {
                ADD_FAILURE() << "frame " << i;
                break;
            }
        }
        // The reader's loop has no other exit, so the flag must be set before the block ends and
        // the thread object is destroyed, also after the break on a failed frame.
        bDone = true;
    }
    EXPECT_EQ(0, cTorn.load());
    ASSERT_EQ(S_OK, m_pProbe->Stop());
}

// --- changes the filter cannot honour ---------------------------------------------------------

VideoTypeDesc Rgb32Of24Bits()
{
    // Only the subtype is replaced; the bitmap header still says 24 bits, so subtype and header
    // disagree.
    VideoTypeDesc desc = pxv::test::Rgb24Type(28, 5);
    desc.subtype = MEDIASUBTYPE_RGB32;
    return desc;
}

// The 16 entries run from 0 to 255 in steps of 17, so a pixel's index is not its grey value: index
// 1 stands for grey 17.
VideoTypeDesc SixteenGreys(LONG width, LONG height)
{
    std::vector<BYTE> greys;
    for (int i = 0; i < 16; ++i) {
        greys.push_back(static_cast<BYTE>(i * 17));
    }
    return pxv::test::PaletteType(width, height, greys);
}

struct RefusalCase {
    const char* name;
    VideoTypeDesc to;
    HRESULT hrQueryAccept;     // the downstream pin's answer
    bool bNoLineWindow;        // the line window for the new width cannot be had
    bool bNoGreyCopy = false;  // the grey copy for the new palette cannot be had
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedChange : public TypeChangeTest, public ::testing::WithParamInterface<RefusalCase> {};

std::uint8_t* NoLine(std::size_t)
{
    return nullptr;
}

// Goes with NoLine, whose null results delete[] accepts without doing anything.
void FreeLine(std::uint8_t* p)
{
    delete[] p;
}

TEST_P(RefusedChange, EndsTheStreamAndChangesNothing)
{
    RefusalCase c = GetParam();
    CZizUzoRig& rig = Streaming(0);
    // Forgets the frame sent by Streaming(), so the counts below cover only the refused frame and
    // what follows it.
    rig.m_downstream.Clear();
    rig.m_downstream.m_hrQueryAccept = c.hrQueryAccept;
    const CMediaType mtNew = pxv::test::ToMediaType(c.to);
    // The sample is never shorter than an old frame. A 28 x 5 frame has 420 bytes and would be
    // dropped as too short if the filter ignored the type; with 440 it would be delivered, and the
    // Receive count below would show it.
    const LONG cbNew = std::max<LONG>(ImageSizeOf(c.to), 88 * 5);
    HRESULT hr = S_OK;
    {
        const pxv::LineAllocator allocate = c.bNoLineWindow ? NoLine : nullptr;
        const pxv::test::ScopedLineAllocator seam(allocate, c.bNoLineWindow ? FreeLine : nullptr);
        if (c.bNoGreyCopy) {
            pxv::GreyFrame::SetAllocatorForTesting(NoLine, FreeLine);
        }
        hr = rig.Input()->Receive(
            FrameOf(pxv::test::PatternBytes(static_cast<size_t>(cbNew), 3), &mtNew).Get());
        // Resets the grey-frame allocator in every case and before the recovery below, which needs
        // the filter to work normally again. The line allocator is reset by its scope.
        pxv::GreyFrame::SetAllocatorForTesting(nullptr, nullptr);
    }

    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, hr);
    const std::vector<std::string> calls = rig.m_downstream.Calls();
    EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "Receive"))
        << "a frame was processed at the old geometry";
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "EndOfStream"));
    ASSERT_EQ(1, rig.m_graph.CountOf(EC_ERRORABORT));
    // The event carries a different code from the one Receive returned: VFW_E_TYPE_NOT_ACCEPTED
    // goes to the graph, VFW_E_INVALIDMEDIATYPE to the caller.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, static_cast<HRESULT>(rig.m_graph.Events()[0].param1));
    EXPECT_TRUE(rig.Input()->CurrentMediaType() == GoodType());
    EXPECT_TRUE(rig.Output()->CurrentMediaType() == GoodType());
    EXPECT_EQ(88 * 5, m_pProbe->ImageSize());
    ExpectGeometry(m_pProbe, 29, 5, 24);
    EXPECT_EQ(VFW_E_RUNTIME_ERROR,
              rig.Input()->Receive(FrameOf(pxv::test::PatternBytes(88 * 5, 4), nullptr).Get()));

    // Once the error is flushed away, frames of the old type stream again.
    rig.m_downstream.m_hrQueryAccept = S_OK;
    // The flush is what lifts the refusal; the frame sent just before it was a good one and still
    // got VFW_E_RUNTIME_ERROR.
    ASSERT_EQ(S_OK, rig.Input()->BeginFlush());
    ASSERT_EQ(S_OK, rig.Input()->EndFlush());
    const std::vector<BYTE> input = pxv::test::PatternBytes(88 * 5, 5);
    EXPECT_EQ(S_OK, rig.Input()->Receive(FrameOf(input, nullptr).Get()));
    const std::vector<pxv::test::ReceivedSample> out = rig.m_downstream.Samples();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(out[0].bytes == pxv::test::ExpectedOutput(input, out[0].bytes, 29, 5, 24, kMultiplier));
    ASSERT_EQ(S_OK, m_pProbe->Stop());
}

// Each row spoils one condition. For 30 x 5 the frame needs 460 bytes where the buffers have 440.
// Grey8 at an unchanged 29 x 5 is refused although the honoured cases accept Grey8 at 32 x 6, so
// the format alone does not decide.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedChange,
    ::testing::Values(RefusalCase{"SizeUpBeyondTheBuffers_30x5", pxv::test::Rgb24Type(30, 5), S_OK, false},
                      RefusalCase{"NotAnInputType_Rgb32", Rgb32Of24Bits(), S_OK, false},
                      RefusalCase{"OtherHeaderSameSize_Grey8_29x5", pxv::test::Grey8Type(29, 5), S_OK, false},
                      RefusalCase{"RefusedDownstream_28x5", pxv::test::Rgb24Type(28, 5), S_FALSE, false},
                      RefusalCase{"NoLineWindowForTheNewWidth_28x5", pxv::test::Rgb24Type(28, 5), S_OK, true},
                      RefusalCase{"NoGreyCopyForTheNewPalette_28x5", SixteenGreys(28, 5), S_OK, false, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
