// Dynamic reconnection of the filter's output pin with fake peers: the pin
// blocked through IPinFlowControl, disconnected and connected again (or left
// unconnected), and unblocked, while in-band calls, Pause, Run and samples
// wait for it; what happens to a use of the pin that the stop event ended;
// and a format change that reconnects the pin from the thread using it.
// Every sequence runs under a watchdog: the fault they guard against is a
// deadlock.
#include "FilterTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RigFixture.h"

namespace {

using pxv::test::CFakeDownstreamPin;
using pxv::test::CRecordingAllocator;
using pxv::test::CTestSample;

using ReconnectionTest = pxv::test::RigFixture;

CMediaType GoodType()
{
    return pxv::test::ToMediaType(pxv::test::Rgb24Type(29, 5));
}

constexpr LONG kFrameBytes = 88 * 5;  // 29 x 5 at 24 bits

CComRef<CTestSample> Frame()
{
    CComRef<CTestSample> pSample = pxv::test::NewSample(kFrameBytes);
    pSample->m_buffer.Assign(pxv::test::PatternBytes(kFrameBytes, 9));
    pSample->m_cbActual = kFrameBytes;
    return pSample;
}

// Waits (a bounded number of turns) until n threads wait for the blocked
// output pin.
bool WaitForWaiters(CXFormOutputPin* pOutput, LONG n)
{
    for (int i = 0; i < 10000; ++i) {
        if (pOutput->ThreadsWaitingToUse() >= n) {
            return true;
        }
        Sleep(1);
    }
    return false;
}

// A second downstream pin for the connection made while the output is
// blocked, with its own allocator.
struct NextPeer {
    NextPeer() { pin.m_pOwnAllocator = &allocator; }
    ~NextPeer() { pin.Disconnect(); }
    CRecordingAllocator allocator;
    CFakeDownstreamPin pin;
};

// Blocks the output pin, runs `waiting` on a thread of its own until it
// waits for the pin, disconnects the pin and its peer, connects it to next
// when given, and unblocks.
void ReconnectWhileWaiting(pxv::test::CZizUzoRig& rig, std::function<void()> waiting, NextPeer* pNext)
{
    CXFormOutputPin* pOutput = rig.Output();
    pxv::test::Watchdog watchdog("dynamic reconnection of the output pin");
    ASSERT_EQ(S_OK, pOutput->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    pxv::test::TestThread caller(std::move(waiting));
    watchdog.Step("the call reaching the blocked pin");
    ASSERT_TRUE(WaitForWaiters(pOutput, 1));
    watchdog.Step("disconnecting the blocked pin while the call waits");
    EXPECT_EQ(S_OK, pOutput->Disconnect());
    EXPECT_EQ(S_OK, rig.m_downstream.Disconnect());
    if (pNext) {
        watchdog.Step("connecting the blocked pin again");
        const CMediaType mt = GoodType();
        EXPECT_EQ(S_OK, pOutput->Connect(&pNext->pin, &mt));
    }
    watchdog.Step("unblocking");
    EXPECT_EQ(S_OK, pOutput->Block(0, nullptr));
    watchdog.Step("the waiting call completing");
    caller.Join();
}

struct InBandCase {
    const char* name;
    HRESULT (*call)(IPin* pInput);
    const char* delivered;  // what the downstream pin hears of it
};

HRESULT CallEndOfStream(IPin* pInput)
{
    return pInput->EndOfStream();
}
HRESULT CallNewSegment(IPin* pInput)
{
    return pInput->NewSegment(0, 4000000, 1.0);
}
HRESULT CallBeginFlush(IPin* pInput)
{
    return pInput->BeginFlush();
}
HRESULT CallEndFlush(IPin* pInput)
{
    return pInput->EndFlush();
}

const InBandCase kInBandCalls[] = {
    {"EndOfStream", CallEndOfStream, "EndOfStream"},
    {"NewSegment", CallNewSegment, "NewSegment"},
    {"BeginFlush", CallBeginFlush, "BeginFlush"},
    {"EndFlush", CallEndFlush, "EndFlush"},
};

TEST_F(ReconnectionTest, InBandCallsWaitForABlockedPinAndGoOutOnItsNewConnectionOrNowhere)
{
    for (const bool bReconnect : {true, false}) {
        for (const InBandCase& c : kInBandCalls) {
            SCOPED_TRACE(std::string(c.name) + (bReconnect ? ", reconnected" : ", left unconnected"));
            pxv::test::CZizUzoRig rig(pxv::test::NewZizUzoFilter());
            rig.ConnectBoth(GoodType());
            ASSERT_EQ(S_OK, rig.BaseFilter()->Pause());
            NextPeer next;
            HRESULT hr = E_PENDING;
            ReconnectWhileWaiting(
                rig, [&] { hr = c.call(rig.Input()); }, bReconnect ? &next : nullptr);
            // Delivered on the new connection, or dropped.
            EXPECT_EQ(bReconnect ? S_OK : VFW_E_NOT_CONNECTED, hr);
            EXPECT_TRUE(rig.m_downstream.Calls().empty()) << "went to the old peer";
            EXPECT_EQ(bReconnect ? std::vector<std::string>{c.delivered} : std::vector<std::string>{},
                      next.pin.Calls());
            next.pin.Disconnect();
            rig.TearDown();
        }
    }
}

struct StateCase {
    const char* name;
    bool bRun;  // Run from Stopped, else Pause
    FILTER_STATE expected;
};

TEST_F(ReconnectionTest, PauseAndRunWaitForABlockedPinAndStreamOnTheNewConnection)
{
    for (const StateCase& c :
         {StateCase{"Pause", false, State_Paused}, StateCase{"Run", true, State_Running}}) {
        SCOPED_TRACE(c.name);
        m_pProbe = nullptr;
        m_pRig.reset();
        pxv::test::CZizUzoRig& rig = Rig();
        rig.ConnectBoth(GoodType());
        NextPeer next;
        HRESULT hr = E_PENDING;
        ReconnectWhileWaiting(
            rig, [&] { hr = c.bRun ? m_pProbe->Run(0) : m_pProbe->Pause(); }, &next);
        EXPECT_EQ(S_OK, hr);
        FILTER_STATE state = State_Stopped;
        EXPECT_EQ(S_OK, m_pProbe->GetState(0, &state));
        EXPECT_EQ(c.expected, state);
        EXPECT_EQ(1, m_pProbe->m_cStartStreaming);
        EXPECT_TRUE(next.allocator.m_bCommitted) << "the new connection was not made active";
        // Frames now go to the new peer.
        EXPECT_EQ(S_OK, rig.Input()->Receive(Frame().Get()));
        EXPECT_EQ(1u, next.pin.Samples().size());
        EXPECT_TRUE(rig.m_downstream.Samples().empty());
        ASSERT_EQ(S_OK, m_pProbe->Stop());
        next.pin.Disconnect();
        m_pRig->TearDown();
    }
}

TEST_F(ReconnectionTest, WaitingFrameAndItsTypeCheckUseTheNewConnection)
{
    pxv::test::CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    // A frame that brings a smaller size: its type check asks the pin
    // downstream, which must be the one connected when the frame goes out.
    CComRef<CTestSample> pSample = Frame();
    pSample->SetType(pxv::test::ToMediaType(pxv::test::Rgb24Type(28, 5)));
    NextPeer next;
    HRESULT hr = E_PENDING;
    ReconnectWhileWaiting(
        rig, [&] { hr = rig.Input()->Receive(pSample.Get()); }, &next);
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(rig.m_downstream.Calls().empty())
        << "the old peer was asked or fed while the pin was blocked";
    const std::vector<std::string> expected = {"QueryAccept", "Receive"};
    EXPECT_EQ(expected, next.pin.Calls());
    ASSERT_EQ(1u, next.pin.Samples().size());
    EXPECT_EQ(84 * 5, static_cast<LONG>(next.pin.Samples()[0].bytes.size()));
    EXPECT_EQ(1u, next.allocator.m_requests.size());
    EXPECT_TRUE(rig.m_allocator.m_requests.empty());
    ASSERT_EQ(S_OK, m_pProbe->Stop());
    // The output still holds the next peer: both let go while it is alive,
    // not after it has gone with this scope.
    next.pin.Disconnect();
    m_pRig->TearDown();
}

// --- a use of the pin that the stop event ended -------------------------------------------------

// The output pin blocked by this thread, the filter stopped (stop event set):
// any other thread's use of the pin fails.
void BlockAndStop(pxv::test::CZizUzoRig& rig, pxv::test::CProbeFilter* pFilter)
{
    ASSERT_EQ(S_OK, pFilter->Pause());
    ASSERT_EQ(S_OK, rig.Output()->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    ASSERT_EQ(S_OK, pFilter->Stop());
}

TEST_F(ReconnectionTest, FailedUseLeavesTheAllocatorAlone)
{
    pxv::test::CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    BlockAndStop(rig, m_pProbe);
    HRESULT hr = S_OK;
    IMediaSample* pOut = reinterpret_cast<IMediaSample*>(1);
    {
        pxv::test::Watchdog watchdog("output sample from a blocked, stopped pin");
        pxv::test::TestThread streaming([&] { hr = m_pProbe->InitializeOutputSample(Frame().Get(), &pOut); });
    }
    EXPECT_EQ(VFW_E_STATE_CHANGED, hr);
    EXPECT_EQ(nullptr, pOut);
    EXPECT_TRUE(rig.m_allocator.m_requests.empty()) << "GetBuffer on an allocator a blocker may be releasing";
    ASSERT_EQ(S_OK, rig.Output()->Block(0, nullptr));
}

TEST_F(ReconnectionTest, FailedUseLeavesThePeerAlone)
{
    pxv::test::CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    BlockAndStop(rig, m_pProbe);
    rig.Input()->SampleProps()->dwStreamId = AM_STREAM_CONTROL;
    HRESULT hr = S_OK;
    {
        pxv::test::Watchdog watchdog("control sample to a blocked, stopped pin");
        pxv::test::TestThread streaming([&] { hr = m_pProbe->Receive(Frame().Get()); });
    }
    EXPECT_EQ(VFW_E_STATE_CHANGED, hr);
    EXPECT_TRUE(rig.m_downstream.Calls().empty()) << "delivered to a peer a blocker may be releasing";
    ASSERT_EQ(S_OK, rig.Output()->Block(0, nullptr));
}

TEST_F(ReconnectionTest, FrameAbandonedAtStopLeavesTheNextRunStreaming)
{
    pxv::test::CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    ASSERT_EQ(S_OK, rig.Output()->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    HRESULT hr = S_OK;
    {
        pxv::test::Watchdog watchdog("Stop releasing a frame on a blocked pin");
        pxv::test::TestThread streaming([&] { hr = rig.Input()->Receive(Frame().Get()); });
        ASSERT_TRUE(WaitForWaiters(rig.Output(), 1));
        EXPECT_EQ(S_OK, m_pProbe->Stop());
    }
    EXPECT_EQ(VFW_E_STATE_CHANGED, hr);
    EXPECT_EQ(1, rig.m_graph.CountOf(EC_ERRORABORT));
    ASSERT_EQ(S_OK, rig.Output()->Block(0, nullptr));
    rig.m_graph.ClearEvents();
    ASSERT_EQ(S_OK, m_pProbe->Run(0));
    EXPECT_EQ(S_OK, rig.Input()->Receive(Frame().Get()));
    EXPECT_EQ(1u, rig.m_downstream.Samples().size());
    EXPECT_EQ(0, rig.m_graph.CountOf(EC_ERRORABORT));
}

// --- a format change that reconnects from the thread using the pin ---------------------------------

TEST_F(ReconnectionTest, ChangeMediaTypeReconnectsWithoutWaitingForItsOwnUse)
{
    pxv::test::CZizUzoRig& rig = Rig();
    rig.ConnectBoth(GoodType());
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    CXFormOutputPin* pOutput = rig.Output();
    // As a graph reconnects: block the pin (synchronously, on the caller's
    // thread), break and remake the connection, unblock.
    HRESULT hrBlock = E_PENDING;
    rig.m_graph.m_onReconnect = [&](IPin*, const AM_MEDIA_TYPE*) {
        hrBlock = pOutput->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr);
        if (FAILED(hrBlock)) {
            return hrBlock;
        }
        HRESULT hr = pOutput->Disconnect();
        rig.m_downstream.Disconnect();
        const CMediaType mt = GoodType();
        if (SUCCEEDED(hr)) {
            hr = pOutput->Connect(&rig.m_downstream, &mt);
        }
        pOutput->Block(0, nullptr);
        return hr;
    };
    const CMediaType grey = pxv::test::ToMediaType(pxv::test::Grey8Type(29, 5));
    HRESULT hr = E_PENDING;
    {
        pxv::test::Watchdog watchdog("ChangeMediaType reconnecting the pin it uses");
        pxv::test::TestThread streaming([&] { hr = pOutput->ChangeMediaType(&grey); });
    }
    rig.m_graph.m_onReconnect = nullptr;
    EXPECT_EQ(S_OK, hrBlock);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(1, rig.m_graph.m_cReconnects);
    EXPECT_TRUE(pOutput->IsConnected());
    EXPECT_FALSE(pOutput->StreamingThreadUsingOutputPin());
    ASSERT_EQ(S_OK, m_pProbe->Stop());
}

}  // namespace
