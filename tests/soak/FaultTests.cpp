// Peers that misbehave around a streaming filter, with fake pins on both
// sides: samples shorter than a frame, an in-stream type the filter refuses,
// end of stream twice, Receive after Stop, flushes with no data between, a
// downstream pin that refuses every sample, an allocator that fails now and
// then. Each gives its documented answer, the stream goes on where it may,
// and the fixture checks that every reference came back. A downstream that
// blocks until the graph stops, and a checking callback that goes before
// its grabber, are driven in a real Wine graph.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "GuardedBuffer.h"
#include "RigFixture.h"
#include "SoakGraph.h"

namespace {

using pxv::test::CTestSample;
using pxv::test::CZizUzoRig;

constexpr LONG kWidth = 29;
constexpr LONG kHeight = 5;
constexpr LONG kFrameBytes = 88 * kHeight;
constexpr LONG kMultiplier = 300;

// A sample of exactly cb bytes (guarded), all of them actual data.
CComRef<CTestSample> FrameOf(const std::vector<BYTE>& bytes, const CMediaType* pmt = nullptr)
{
    CComRef<CTestSample> p = pxv::test::NewSample(std::max<size_t>(bytes.size(), 1));
    if (!bytes.empty()) {
        std::copy(bytes.begin(), bytes.end(), p->m_buffer.data() + p->m_buffer.size() - bytes.size());
    }
    p->m_cbActual = static_cast<LONG>(bytes.size());
    p->SetTimes(0, 400000);
    if (pmt) {
        p->SetType(*pmt);
    }
    return p;
}

std::vector<BYTE> Picture(std::uint32_t seed)
{
    return pxv::test::PatternBytes(kFrameBytes, seed);
}

class Faults : public pxv::test::RigFixture {
protected:
    CZizUzoRig& Streaming()
    {
        CZizUzoRig& rig = Rig();
        rig.ConnectBoth(pxv::test::ToMediaType(pxv::test::Rgb24Type(kWidth, kHeight)));
        m_pProbe->put_Multiplier(kMultiplier);
        EXPECT_EQ(S_OK, m_pProbe->Pause());
        return rig;
    }
    // A whole frame goes through and comes out exactly as the engine makes it.
    void ExpectStreamGoesOn(CZizUzoRig& rig, std::uint32_t seed)
    {
        rig.m_downstream.Clear();
        const std::vector<BYTE> in = Picture(seed);
        ASSERT_EQ(S_OK, rig.Input()->Receive(FrameOf(in).Get()));
        const std::vector<pxv::test::ReceivedSample> out = rig.m_downstream.Samples();
        ASSERT_EQ(1u, out.size());
        EXPECT_TRUE(out[0].bytes ==
                    pxv::test::ExpectedOutput(in, out[0].bytes, kWidth, kHeight, 24, kMultiplier));
    }
    // Every output sample the allocator handed out has come back.
    void ExpectSamplesReturned(CZizUzoRig& rig)
    {
        for (const CComRef<CTestSample>& p : rig.m_allocator.m_handedOut) {
            p->AddRef();
            EXPECT_EQ(1u, p->Release()) << "an output sample is still held";
        }
    }
};

TEST_F(Faults, SamplesShorterThanAFrameAreDroppedUnread)
{
    CZizUzoRig& rig = Streaming();
    // The buffers end at a guard page: a read past the data faults.
    for (const LONG cb : {0L, 1L, kFrameBytes / 2, kFrameBytes - 1}) {
        const std::vector<BYTE> in(static_cast<size_t>(cb), 0x40);
        EXPECT_EQ(S_OK, rig.Input()->Receive(FrameOf(in).Get())) << cb << " bytes";
    }
    EXPECT_TRUE(rig.m_downstream.Samples().empty());
    EXPECT_EQ(1, rig.m_graph.CountOf(EC_QUALITY_CHANGE));
    EXPECT_EQ(0, rig.m_graph.CountOf(EC_ERRORABORT));
    ExpectStreamGoesOn(rig, 1);
    ExpectSamplesReturned(rig);
}

TEST_F(Faults, RefusedTypeEndsTheStreamUntilAFlush)
{
    CZizUzoRig& rig = Streaming();
    pxv::test::VideoTypeDesc rgb32 = pxv::test::Rgb24Type(kWidth, kHeight);
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    rgb32.Bmi().biBitCount = 32;
    const CMediaType mt = pxv::test::ToMediaType(rgb32);
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, rig.Input()->Receive(FrameOf(Picture(2), &mt).Get()));
    const std::vector<pxv::test::GraphEvent> events = rig.m_graph.Events();
    ASSERT_EQ(1, rig.m_graph.CountOf(EC_ERRORABORT));
    for (const pxv::test::GraphEvent& e : events) {
        if (e.code == EC_ERRORABORT) {
            EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, static_cast<HRESULT>(e.param1));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"EndOfStream"}), rig.m_downstream.Calls());
    // Nothing more until the pin is reset.
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, rig.Input()->Receive(FrameOf(Picture(3)).Get()));
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, rig.Input()->EndOfStream());
    EXPECT_TRUE(rig.m_downstream.Samples().empty());
    EXPECT_EQ(S_OK, rig.Input()->BeginFlush());
    EXPECT_EQ(S_OK, rig.Input()->EndFlush());
    ExpectStreamGoesOn(rig, 4);
    // The connection's type is the one it was.
    EXPECT_TRUE(rig.Input()->CurrentMediaType() ==
                pxv::test::ToMediaType(pxv::test::Rgb24Type(kWidth, kHeight)));
    ExpectSamplesReturned(rig);
}

// The refusal ends the stream from inside the receive path while Stop may
// be waiting for that very path: neither may wait for the other.
TEST_F(Faults, RefusedTypeAgainstAConcurrentStop)
{
    CZizUzoRig& rig = Streaming();
    pxv::test::VideoTypeDesc rgb32 = pxv::test::Rgb24Type(kWidth, kHeight);
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    rgb32.Bmi().biBitCount = 32;
    const CMediaType mt = pxv::test::ToMediaType(rgb32);
    pxv::test::Watchdog watchdog("refused type against Stop", 60000);
    for (int i = 0; i < 200; ++i) {
        HRESULT hr = E_UNEXPECTED;
        CComRef<CTestSample> pSample = FrameOf(Picture(60), &mt);
        {
            pxv::test::TestThread stream([&] { hr = rig.Input()->Receive(pSample.Get()); });
            if (i % 2) {
                Sleep(0);
            }
            watchdog.Step("Stop while the type is refused");
            ASSERT_EQ(S_OK, m_pProbe->Stop());
            watchdog.Step("the refusing Receive's return");
            stream.Join();
        }
        ASSERT_TRUE(hr == VFW_E_INVALIDMEDIATYPE || hr == VFW_E_WRONG_STATE) << i << std::hex << hr;
        ASSERT_EQ(S_OK, m_pProbe->Pause());
        watchdog.Step("next round");
    }
    ExpectStreamGoesOn(rig, 61);
}

TEST_F(Faults, EndOfStreamTwiceGoesDownstreamTwice)
{
    CZizUzoRig& rig = Streaming();
    ExpectStreamGoesOn(rig, 5);
    rig.m_downstream.Clear();
    EXPECT_EQ(S_OK, rig.Input()->EndOfStream());
    EXPECT_EQ(S_OK, rig.Input()->EndOfStream());
    EXPECT_EQ((std::vector<std::string>{"EndOfStream", "EndOfStream"}), rig.m_downstream.Calls());
    EXPECT_EQ(0, rig.m_graph.CountOf(EC_ERRORABORT));
    // A seek's flush starts the stream again.
    EXPECT_EQ(S_OK, rig.Input()->BeginFlush());
    EXPECT_EQ(S_OK, rig.Input()->EndFlush());
    ExpectStreamGoesOn(rig, 6);
}

TEST_F(Faults, ReceiveAfterStopIsRefusedWithoutABuffer)
{
    CZizUzoRig& rig = Streaming();
    ExpectStreamGoesOn(rig, 7);
    ASSERT_EQ(S_OK, m_pProbe->Stop());
    rig.m_downstream.Clear();
    const size_t cRequests = rig.m_allocator.m_requests.size();
    EXPECT_EQ(VFW_E_WRONG_STATE, rig.Input()->Receive(FrameOf(Picture(8)).Get()));
    EXPECT_EQ(VFW_E_WRONG_STATE, rig.Input()->Receive(FrameOf(Picture(9)).Get()));
    EXPECT_EQ(cRequests, rig.m_allocator.m_requests.size());
    EXPECT_TRUE(rig.m_downstream.Calls().empty());
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    ExpectStreamGoesOn(rig, 10);
    ExpectSamplesReturned(rig);
}

TEST_F(Faults, FlushesWithoutDataPassAndSamplesWaitForTheirEnd)
{
    CZizUzoRig& rig = Streaming();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(S_OK, rig.Input()->BeginFlush()) << i;
        if (i % 10 == 0) {
            EXPECT_EQ(S_FALSE, rig.Input()->Receive(FrameOf(Picture(11)).Get())) << "inside flush " << i;
        }
        ASSERT_EQ(S_OK, rig.Input()->EndFlush()) << i;
    }
    const std::vector<std::string> calls = rig.m_downstream.Calls();
    EXPECT_EQ(100u, calls.size());
    EXPECT_TRUE(rig.m_downstream.Samples().empty());
    ExpectStreamGoesOn(rig, 12);
}

TEST_F(Faults, DownstreamThatRefusesEverySampleHearsOfEachAndHoldsNone)
{
    CZizUzoRig& rig = Streaming();
    for (const HRESULT hrRefusal : {E_FAIL, S_FALSE, VFW_E_WRONG_STATE}) {
        rig.m_downstream.m_hrReceive = hrRefusal;
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(hrRefusal, rig.Input()->Receive(FrameOf(Picture(13 + i)).Get()))
                << std::hex << hrRefusal;
        }
    }
    EXPECT_EQ(0, rig.m_graph.CountOf(EC_ERRORABORT));
    rig.m_downstream.m_hrReceive = S_OK;
    ExpectStreamGoesOn(rig, 40);
    ExpectSamplesReturned(rig);
}

TEST_F(Faults, AllocatorFailingNowAndThenLosesOnlyThoseFrames)
{
    CZizUzoRig& rig = Streaming();
    std::vector<std::vector<BYTE>> delivered;
    for (int i = 0; i < 30; ++i) {
        const bool bFails = i % 3 == 1;
        rig.m_allocator.m_hrGetBuffer = bFails ? E_OUTOFMEMORY : S_OK;
        const std::vector<BYTE> in = Picture(50 + i);
        ASSERT_EQ(bFails ? E_OUTOFMEMORY : S_OK, rig.Input()->Receive(FrameOf(in).Get())) << i;
        if (!bFails) {
            delivered.push_back(in);
        }
    }
    rig.m_allocator.m_hrGetBuffer = S_OK;
    const std::vector<pxv::test::ReceivedSample> out = rig.m_downstream.Samples();
    ASSERT_EQ(delivered.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_TRUE(out[i].bytes ==
                    pxv::test::ExpectedOutput(delivered[i], out[i].bytes, kWidth, kHeight, 24, kMultiplier))
            << i;
    }
    EXPECT_EQ(0, rig.m_graph.CountOf(EC_ERRORABORT));  // a lost frame sends no event
    ExpectSamplesReturned(rig);
}

// The null renderer, paused without a clock, holds the sample it was given
// until the graph runs or stops: the filter's delivery blocks inside it.
class BlockingDownstream : public pxv::test::soak::SoakGraph {};

TEST_F(BlockingDownstream, StopReleasesAStreamBlockedInsideTheRenderer)
{
    const pxv::test::soak::CFrameOracle oracle(SoakGraph::kWidth, SoakGraph::kHeight, 2, {100});
    pxv::test::soak::CCheckingGrabber grabber(oracle);
    Build(pxv::test::NewZizUzoFilter(), &grabber);
    m_pFilter->put_Multiplier(100);  // the filters before this one saved theirs
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
        HRESULT hrFirst = E_UNEXPECTED;
        HRESULT hrSecond = E_UNEXPECTED;
        {
            pxv::test::Watchdog watchdog("stop against a blocked renderer");
            std::atomic<bool> bReturned{false};
            pxv::test::TestThread pusher([&] {
                hrFirst = Push(0, oracle);  // prerolls: blocks in the renderer until Stop
                hrSecond = Push(1, oracle);
                bReturned = true;
            });
            while (grabber.m_cFrames < (round + 1) * 2 - 1) {
                Sleep(1);
            }
            Sleep(50);
            EXPECT_FALSE(bReturned) << "the renderer did not hold the stream";
            watchdog.Step("Stop");
            EXPECT_EQ(S_OK, m_pControl->Stop());
            watchdog.Step("the pusher's return");
            pusher.Join();
        }
        EXPECT_EQ(S_OK, hrFirst);
        EXPECT_TRUE(hrSecond == S_OK || FAILED(hrSecond)) << std::hex << hrSecond;
        // Whatever reached the grabber was whole; the next round starts clean.
        grabber.m_cFrames = (round + 1) * 2;
    }
    EXPECT_EQ(0, grabber.m_cWrong.load());
}

// A test's checking callback lives on its stack and is gone before the
// fixture's TearDown, which gives the grabber another callback and with it
// releases the old one. The gone callback's memory is made inaccessible
// here: a grabber still holding it faults on that release.
class GrabberCallback : public pxv::test::soak::SoakGraph {};

TEST_F(GrabberCallback, AGoneCallbackIsNoLongerTheGrabbers)
{
    using pxv::test::soak::CCheckingGrabber;
    const pxv::test::soak::CFrameOracle oracle(SoakGraph::kWidth, SoakGraph::kHeight, 1, {100});
    pxv::test::GuardedBuffer memory(sizeof(CCheckingGrabber));
    CCheckingGrabber* pCallback = new (memory.data()) CCheckingGrabber(oracle);
    AddEnds(pCallback);
    pCallback->~CCheckingGrabber();
    memory.Protect(pxv::test::GuardedBuffer::Access::None);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(S_OK, m_pGrabberOut->SetCallback(nullptr, 0));
}

}  // namespace
