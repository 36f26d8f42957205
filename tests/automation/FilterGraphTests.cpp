// The filter's automation in real Wine graphs (CLSID_FilterGraph, no clock):
// a push source of the tests' own with exact media types, the filter, a
// sample grabber recording what it delivered, the system's null renderer.
// The pin members as the pins connect (24-bit 320 x 240, bottom-up and
// top-down), FilterState as the graph changes state, seeking through the
// filter, the output pin's flow control with the graph's configuration and
// the stop event that JoinFilterGraph handed it, and automation calls on
// several threads while frames stream and while the graph reconnects.
#include "AutomationTestSupport.h"

#include <gtest/gtest.h>
#include <qedit.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DispatchCall.h"
#include "FilterTestSupport.h"
#include "FrameCompare.h"
#include "GraphTestSupport.h"

namespace {

using pxv::test::CGrabberCallback;
using pxv::test::CPushSource;
using pxv::test::CPushSourcePin;
using pxv::test::GrabbedFrame;
using pxv::test::SourceType;
using pxv::test::VideoTypeDesc;

// Builds a graph around one filter for each test and keeps two of the filter's interfaces at hand.
// The chain itself is put together by the test, because some tests look at the filter between the
// connections.
class AutomationGraph : public pxv::test::SettingsKeyFixture, protected pxv::test::CZizUzoGraph {
protected:
    void SetUp() override
    {
        pxv::test::SettingsKeyFixture::SetUp();
        // An ASSERT inside a helper returns from the helper alone; the wrapper makes a failed
        // build end SetUp as well.
        ASSERT_NO_FATAL_FAILURE(BuildGraph(false));
        ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IPXVZizUzo, m_pZizUzo.ReleaseAndGetVoid()));
        ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IPXMCommon1, m_pCommon.ReleaseAndGetVoid()));
    }

    void TearDown() override
    {
        // The order matters: streaming ends first, then the interface references go, then the
        // graph with its filters, and only then can the base class find zero live objects.
        StopGraph();
        m_pZizUzo.Reset();
        m_pCommon.Reset();
        ReleaseGraph();
        pxv::test::SettingsKeyFixture::TearDown();
    }

    void ConnectInput(const CMediaType& mt)
    {
        ASSERT_EQ(S_OK, m_pGraph->ConnectDirect(m_pSource->Pin(), In(), &mt));
    }
    void BuildChain(const CMediaType& mt)
    {
        AddSource({mt});
        ConnectInput(mt);
        ConnectOutput();
    }
    // Delivers one frame on the calling thread, stamped index frame times from the start. The call
    // returns only when the filters downstream are done with the frame, so a blocked pin or a
    // waiting callback holds up the caller.
    HRESULT Push(int index, const std::vector<BYTE>& frame)
    {
        return m_pSource->Pin()->PushFrame(frame, index * CPushSourcePin::kFrameTime);
    }

    CComRef<IPXVZizUzo> m_pZizUzo;
    CComRef<IPXMCommon> m_pCommon;  // what IPXMCommon1 gives
};

// --- the pin members as the pins connect ------------------------------------------------------------

// The six geometry values and two connection states, read three ways: the
// interface's own members, the common interface with pin index 0, and
// dispatch as a script reads them.
struct PinView {
    // The field order is what the brace lists of expected values rely on: both connection states,
    // then width, height and bits of the input, then of the output.
    VARIANT_BOOL bInConnected, bOutConnected;
    LONG lInWidth, lInHeight, lInBits, lOutWidth, lOutHeight, lOutBits;
};

PinView Direct(IPXVZizUzo* p)
{
    PinView v{};
    EXPECT_EQ(S_OK, p->get_IsVOXAInputPinConnected(&v.bInConnected));
    EXPECT_EQ(S_OK, p->get_IsVOXAOutputPinConnected(&v.bOutConnected));
    EXPECT_EQ(S_OK, p->get_InWidth(&v.lInWidth));
    EXPECT_EQ(S_OK, p->get_InHeight(&v.lInHeight));
    EXPECT_EQ(S_OK, p->get_InBits(&v.lInBits));
    EXPECT_EQ(S_OK, p->get_OutWidth(&v.lOutWidth));
    EXPECT_EQ(S_OK, p->get_OutHeight(&v.lOutHeight));
    EXPECT_EQ(S_OK, p->get_OutBits(&v.lOutBits));
    return v;
}

PinView Common(IPXMCommon* p)
{
    PinView v{};
    EXPECT_EQ(S_OK, p->get_IsVOXAInputPinConnected(0, &v.bInConnected));
    EXPECT_EQ(S_OK, p->get_IsVOXAOutputPinConnected(0, &v.bOutConnected));
    EXPECT_EQ(S_OK, p->get_InWidth(0, &v.lInWidth));
    EXPECT_EQ(S_OK, p->get_InHeight(0, &v.lInHeight));
    EXPECT_EQ(S_OK, p->get_InBits(0, &v.lInBits));
    EXPECT_EQ(S_OK, p->get_OutWidth(0, &v.lOutWidth));
    EXPECT_EQ(S_OK, p->get_OutHeight(0, &v.lOutHeight));
    EXPECT_EQ(S_OK, p->get_OutBits(0, &v.lOutBits));
    return v;
}

PinView Scripted(IDispatch* p)
{
    auto get = [p](DISPID id) {
        const DispatchResult r = Get(p, id);
        EXPECT_EQ(S_OK, r.hr) << id;
        // DISPIDs 1 and 2 are the connection flags; the rest are LONGs. A flag is widened so the
        // lambda has one return type.
        return id <= 2 ? static_cast<LONG>(r.result.AsBool()) : r.result.AsI4();
    };
    // The DISPIDs do not run in field order: InBits is 7 and OutWidth 5, so 7 is read before 5.
    return {static_cast<VARIANT_BOOL>(get(1)),
            static_cast<VARIANT_BOOL>(get(2)),
            get(3),
            get(4),
            get(7),
            get(5),
            get(6),
            get(8)};
}

void ExpectView(const PinView& v, const PinView& expected, const char* pszHow)
{
    EXPECT_EQ(expected.bInConnected, v.bInConnected) << pszHow;
    EXPECT_EQ(expected.bOutConnected, v.bOutConnected) << pszHow;
    EXPECT_EQ(expected.lInWidth, v.lInWidth) << pszHow;
    EXPECT_EQ(expected.lInHeight, v.lInHeight) << pszHow;
    EXPECT_EQ(expected.lInBits, v.lInBits) << pszHow;
    EXPECT_EQ(expected.lOutWidth, v.lOutWidth) << pszHow;
    EXPECT_EQ(expected.lOutHeight, v.lOutHeight) << pszHow;
    EXPECT_EQ(expected.lOutBits, v.lOutBits) << pszHow;
}

struct ConnectionCase {
    const char* name;
    LONG lHeight;  // negative: top-down
};

class PinMembers : public AutomationGraph, public ::testing::WithParamInterface<ConnectionCase> {
protected:
    void ExpectEverywhere(const PinView& expected)
    {
        ExpectView(Direct(m_pZizUzo.Get()), expected, "IPXVZizUzo");
        ExpectView(Common(m_pCommon.Get()), expected, "IPXMCommon");
        ExpectView(Scripted(m_pZizUzo.Get()), expected, "dispatch");
    }
};

TEST_P(PinMembers, FollowTheConnections)
{
    const LONG h = GetParam().lHeight;
    // The height keeps its sign from the source's type to both pins: the top-down case expects
    // -240 on input and output, not 240.
    const CMediaType mt = SourceType(pxv::test::Rgb24Type(320, h));
    constexpr VARIANT_BOOL T = VARIANT_TRUE;
    constexpr VARIANT_BOOL F = VARIANT_FALSE;
    // Joining the graph made the pins.
    ExpectEverywhere({F, F, -1, -1, -1, -1, -1, -1});
    AddSource({mt});
    ConnectInput(mt);
    // With the input alone connected, the output members still answer -1; the output takes no size
    // from the input before it has a connection of its own.
    ExpectEverywhere({T, F, 320, h, 24, -1, -1, -1});
    ConnectOutput();
    ExpectEverywhere({T, T, 320, h, 24, 320, h, 24});
    // The output goes with the input.
    ASSERT_EQ(S_OK, m_pGraph->Disconnect(In()));
    // A graph disconnects one pin at a time, so the source's end needs a call of its own. S_OK
    // also shows that this end was still connected, since a pin without a connection answers
    // S_FALSE.
    ASSERT_EQ(S_OK, m_pGraph->Disconnect(m_pSource->Pin()));
    ExpectEverywhere({F, F, -1, -1, -1, -1, -1, -1});
}

INSTANTIATE_TEST_SUITE_P(Rgb24, PinMembers,
                         ::testing::Values(ConnectionCase{"BottomUp_320x240", 240},
                                           ConnectionCase{"TopDown_320x240", -240}),
                         [](const ::testing::TestParamInfo<ConnectionCase>& info) {
                             return info.param.name;
                         });

TEST_F(AutomationGraph, SeekingThroughTheFilterReachesTheSource)
{
    BuildChain(SourceType(pxv::test::Rgb24Type(320, 240)));
    CComRef<IMediaSeeking> pSeeking;
    ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IMediaSeeking, pSeeking.ReleaseAndGetVoid()));
    LONGLONG llDuration = 0;
    EXPECT_EQ(S_OK, pSeeking->GetDuration(&llDuration));
    // The push source's duration comes back unchanged in 100-nanosecond units; IMediaPosition
    // gives the same length in seconds, 10.0.
    EXPECT_EQ(CPushSourcePin::kDuration, llDuration);
    CComRef<IMediaPosition> pPosition;
    ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IMediaPosition, pPosition.ReleaseAndGetVoid()));
    REFTIME duration = 0;
    EXPECT_EQ(S_OK, pPosition->get_Duration(&duration));
    EXPECT_DOUBLE_EQ(10.0, duration);
    // The filter registers no media times: the position is the source's.
    LONGLONG llCurrent = -1;
    m_pSource->Pin()->m_llCurrent = 4000000;
    EXPECT_EQ(S_OK, pSeeking->GetCurrentPosition(&llCurrent));
    EXPECT_EQ(4000000, llCurrent);
}

// --- FilterState ---------------------------------------------------------------------------------------

TEST_F(AutomationGraph, FilterStateFollowsTheGraph)
{
    BuildChain(SourceType(pxv::test::Rgb24Type(320, 240)));
    // Reads the state through the vtable and through DISPID 8, so both routes are held to the same
    // answer. The start value -7 is no filter state and shows up if the member writes nothing.
    auto expectState = [&](LONG expected, const char* pszWhen) {
        LONG l = -7;
        EXPECT_EQ(S_OK, m_pCommon->get_FilterState(&l)) << pszWhen;
        EXPECT_EQ(expected, l) << pszWhen;
        const DispatchResult r = Get(m_pCommon.Get(), 8);
        EXPECT_EQ(S_OK, r.hr) << pszWhen;
        EXPECT_EQ(expected, r.result.AsI4()) << pszWhen;
    };
    expectState(State_Stopped, "stopped");
    // Pause and Run can answer S_FALSE while the change is still under way, so success is tested
    // and not S_OK.
    ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
    // The renderer completes its pause with the end of the stream.
    ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverEndOfStream());
    expectState(State_Paused, "paused");
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    expectState(State_Running, "running");
    ASSERT_EQ(S_OK, m_pControl->Stop());
    expectState(State_Stopped, "stopped again");
    EXPECT_EQ(E_POINTER, m_pCommon->get_FilterState(nullptr));
}

// --- the output pin's flow control --------------------------------------------------------------------

// Waits (a bounded number of turns) until a pusher thread is inside the
// filter's Receive, which holds the receive lock.
bool WaitInsideReceive(CZizUzoFilter* pFilter)
{
    for (int i = 0; i < 5000; ++i) {
        // The lock shows that the thread is in Receive, not how far it has come. A caller that
        // needs it at the blocked pin has to allow some more time.
        if (pxv::test::HeldByAnotherThread(pFilter->ReceiveLock())) {
            return true;
        }
        Sleep(1);
    }
    return false;
}

TEST_F(AutomationGraph, BlockedOutputPinHoldsFramesUntilUnblockedOrStopped)
{
    const VideoTypeDesc desc = pxv::test::Rgb24Type(64, 16);
    BuildChain(SourceType(desc));
    // A row of 64 pixels at 3 bytes is 192 bytes, already a multiple of four, so the 16 rows have
    // no padding.
    const std::vector<BYTE> frame = pxv::test::PatternBytes(192 * 16, 3);
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    // One frame goes through before the block, so the later counts of 1 and 2 tell a held frame
    // from a chain that never worked.
    ASSERT_EQ(S_OK, Push(0, frame));
    ASSERT_EQ(1u, m_out.Count());

    CComRef<IPinFlowControl> pFlow;
    ASSERT_EQ(S_OK, Out()->QueryInterface(IID_IPinFlowControl, pFlow.ReleaseAndGetVoid()));
    HANDLE hBlocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pxv::test::Watchdog watchdog("flow control in a running graph");

    // Blocked: a frame waits inside the filter until the block ends.
    ASSERT_EQ(S_OK, pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, hBlocked));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hBlocked, 5000)) << "no user: the block is in force at once";
    std::atomic<HRESULT> hrHeld{E_PENDING};
    {
        pxv::test::TestThread pusher([&] { hrHeld = Push(1, frame); });
        ASSERT_TRUE(WaitInsideReceive(m_pFilter));
        // The thread gets time to reach the pin. If the block did not hold, the frame would be
        // through by now and both checks below would fail.
        Sleep(100);
        EXPECT_EQ(E_PENDING, hrHeld.load()) << "the frame went past a blocked pin";
        EXPECT_EQ(1u, m_out.Count());
        // The unblocking must happen inside this scope: the thread object is joined when it ends,
        // and the join would wait for a frame that is still held.
        EXPECT_EQ(S_OK, pFlow->Block(0, nullptr));
    }
    EXPECT_EQ(S_OK, hrHeld.load());
    ASSERT_EQ(2u, m_out.Count());
    const std::vector<GrabbedFrame> out = m_out.Frames();
    // The expected frame is computed for multiplier 100, the default, because the test began
    // without stored settings and changed none.
    pxv::test::ExpectSameFrame(pxv::test::ExpectedOutput(frame, out[1].bytes, 64, 16, 24, 100), out[1].bytes,
                               {64, 16, 24});

    // Blocked again: Stop's stop event lets the waiting streaming thread go.
    ResetEvent(hBlocked);
    ASSERT_EQ(S_OK, pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, hBlocked));
    std::atomic<HRESULT> hrStopped{E_PENDING};
    {
        pxv::test::TestThread pusher([&] { hrStopped = Push(2, frame); });
        ASSERT_TRUE(WaitInsideReceive(m_pFilter));
        // Stop runs with the block still on and needs the receive lock that the waiting thread
        // holds, so it can return only after that thread has been let go.
        EXPECT_EQ(S_OK, m_pControl->Stop());
    }
    EXPECT_NE(S_OK, hrStopped.load()) << "a stopped filter delivers nothing";
    EXPECT_EQ(2u, m_out.Count());
    EXPECT_EQ(S_OK, pFlow->Block(0, nullptr));
    CloseHandle(hBlocked);
}

// --- the pin members from inside the filter's delivery, against Stop -------------------------------

// How an application's code reads the eight pin values. Every call's result
// is kept: the reads run on the streaming thread, where the test does not
// assert.
enum class Reader { Direct, Common, ScriptByName };

struct PinRead {
    PinView view{};
    LONG lFilterState = -1;
    std::vector<HRESULT> results;
};

// Makes nine reads in the chosen way. The two direct ways keep nine results; the script way keeps
// eighteen, a lookup and an invoke for each name, so in a failure message call 4 is the lookup of
// the third name and call 5 its invoke.
PinRead ReadPins(Reader reader, IPXVZizUzo* pZizUzo, IPXMCommon* pCommon)
{
    PinRead r;
    PinView& v = r.view;
    auto keep = [&r](HRESULT hr) { r.results.push_back(hr); };
    switch (reader) {
        case Reader::Direct:
            keep(pZizUzo->get_IsVOXAInputPinConnected(&v.bInConnected));
            keep(pZizUzo->get_IsVOXAOutputPinConnected(&v.bOutConnected));
            keep(pZizUzo->get_InWidth(&v.lInWidth));
            keep(pZizUzo->get_InHeight(&v.lInHeight));
            keep(pZizUzo->get_InBits(&v.lInBits));
            keep(pZizUzo->get_OutWidth(&v.lOutWidth));
            keep(pZizUzo->get_OutHeight(&v.lOutHeight));
            keep(pZizUzo->get_OutBits(&v.lOutBits));
            keep(pCommon->get_FilterState(&r.lFilterState));
            break;
        case Reader::Common:
            keep(pCommon->get_IsVOXAInputPinConnected(0, &v.bInConnected));
            keep(pCommon->get_IsVOXAOutputPinConnected(0, &v.bOutConnected));
            keep(pCommon->get_InWidth(0, &v.lInWidth));
            keep(pCommon->get_InHeight(0, &v.lInHeight));
            keep(pCommon->get_InBits(0, &v.lInBits));
            keep(pCommon->get_OutWidth(0, &v.lOutWidth));
            keep(pCommon->get_OutHeight(0, &v.lOutHeight));
            keep(pCommon->get_OutBits(0, &v.lOutBits));
            keep(pCommon->get_FilterState(&r.lFilterState));
            break;
        case Reader::ScriptByName: {
            // As a script engine does: each name looked up, then invoked; the
            // common interface's members with their pin index.
            auto get = [&](IDispatch* p, const wchar_t* pszName, std::vector<Variant> args) {
                HRESULT hr = S_OK;
                const DISPID id = IdOfName(p, pszName, &hr);
                keep(hr);
                DispatchResult result = Get(p, id, args);
                keep(result.hr);
                return result;
            };
            v.bInConnected = get(pZizUzo, L"IsVOXAInputPinConnected", {}).result.AsBool();
            v.bOutConnected = get(pCommon, L"IsVOXAOutputPinConnected", {Variant::I4(0)}).result.AsBool();
            v.lInWidth = get(pZizUzo, L"InWidth", {}).result.AsI4();
            v.lInHeight = get(pCommon, L"InHeight", {Variant::I4(0)}).result.AsI4();
            v.lInBits = get(pZizUzo, L"InBits", {}).result.AsI4();
            v.lOutWidth = get(pCommon, L"OutWidth", {Variant::I4(0)}).result.AsI4();
            v.lOutHeight = get(pZizUzo, L"OutHeight", {}).result.AsI4();
            v.lOutBits = get(pCommon, L"OutBits", {Variant::I4(0)}).result.AsI4();
            r.lFilterState = get(pCommon, L"FilterState", {}).result.AsI4();
            break;
        }
    }
    return r;
}

// A sample grabber callback that, for the next frame, stays inside the
// filter's delivery until another thread's Stop holds the filter lock (and
// so waits for the receive lock this thread holds), then reads the pins and
// the filter's state.
class CReadingCallback : public pxv::test::CGrabberCallbackBase {
public:
    CReadingCallback(CZizUzoFilter* pFilter, Reader reader, IPXVZizUzo* pZizUzo, IPXMCommon* pCommon)
        : m_pFilter(pFilter), m_reader(reader), m_pZizUzo(pZizUzo), m_pCommon(pCommon)
    {
        m_hInside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~CReadingCallback() { CloseHandle(m_hInside); }

    STDMETHODIMP SampleCB(double, IMediaSample*) override
    {
        // Taking the flag with exchange uses it up: one armed frame stops here, and frames before
        // and after it pass straight through.
        if (!m_bArmed.exchange(false)) {
            return S_OK;
        }
        SetEvent(m_hInside);
        for (int i = 0; i < 10000 && !pxv::test::HeldByAnotherThread(m_pFilter->FilterLock()); ++i) {
            Sleep(1);
        }
        // Asked again after the loop, since the loop ends both when Stop has the lock and when the
        // 10000 turns are used up. The test checks this first, as without it the reads prove
        // nothing about Stop.
        m_bStopSeen = pxv::test::HeldByAnotherThread(m_pFilter->FilterLock());
        Sleep(20);  // Stop goes on to the receive lock
        // At this point Stop holds the filter lock and waits for this thread. A getter that took
        // the filter lock would wait for Stop in turn and neither would move again, which the
        // test's watchdog is there to catch.
        m_read = ReadPins(m_reader, m_pZizUzo, m_pCommon);
        return S_OK;
    }

    void Arm() { m_bArmed = true; }

    HANDLE m_hInside = nullptr;
    std::atomic<bool> m_bStopSeen{false};
    // A plain member: the streaming thread writes it in the callback, and the test reads it only
    // after joining that thread.
    PinRead m_read;

private:
    std::atomic<bool> m_bArmed{false};
    // The filter and the interfaces are borrowed without a reference; the fixture holds them
    // longer than the callback is in use.
    CZizUzoFilter* const m_pFilter;
    const Reader m_reader;
    IPXVZizUzo* const m_pZizUzo;
    IPXMCommon* const m_pCommon;
};

struct StopCase {
    const char* name;
    bool bThroughGraph;  // IMediaControl::Stop, else the filter's own Stop
    Reader reader;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class GettersAgainstStop : public AutomationGraph, public ::testing::WithParamInterface<StopCase> {};

TEST_P(GettersAgainstStop, CallbackReadsThePinsWhileStopWaitsForIt)
{
    const StopCase& c = GetParam();
    BuildChain(SourceType(pxv::test::Rgb24Type(64, 16)));
    CReadingCallback reading(m_pFilter, c.reader, m_pZizUzo.Get(), m_pCommon.Get());
    // The 0 selects SampleCB, which gets the sample itself, over BufferCB. From here on the
    // fixture's own recorder sees no frames until it is put back at the end.
    ASSERT_EQ(S_OK, m_pGrabberOut->SetCallback(&reading, 0));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    const std::vector<BYTE> frame = pxv::test::PatternBytes(192 * 16, 5);
    ASSERT_EQ(S_OK, Push(0, frame));

    reading.Arm();
    std::atomic<HRESULT> hrPush{E_PENDING};
    std::atomic<HRESULT> hrStop{E_PENDING};
    {
        pxv::test::Watchdog watchdog("pin members in a grabber callback against Stop");
        pxv::test::TestThread pusher([&] { hrPush = Push(1, frame); });
        watchdog.Step("frame on its way to the callback");
        // Stop must not start before the frame is in the callback, or it could finish first and
        // the race under test would never happen.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(reading.m_hInside, 10000));
        watchdog.Step("Stop while the callback reads the pins");
        // This call blocks until the callback returns, since the streaming thread holds the
        // receive lock. The graph route stops the other filters too; the filter's own Stop leaves
        // them alone.
        hrStop = c.bThroughGraph ? m_pControl->Stop() : m_pFilter->Stop();
        watchdog.Step("the frame's delivery after Stop");
        pusher.Join();
    }
    EXPECT_TRUE(reading.m_bStopSeen) << "Stop never held the filter lock while the callback waited";
    EXPECT_EQ(S_OK, hrStop.load());
    // The graph stops the grabber first, which then answers the frame as a
    // stopped filter does; the filter's own Stop leaves it running.
    EXPECT_NE(E_PENDING, hrPush.load());
    if (!c.bThroughGraph) {
        EXPECT_EQ(S_OK, hrPush.load());
    }
    for (size_t i = 0; i < reading.m_read.results.size(); ++i) {
        EXPECT_EQ(S_OK, reading.m_read.results[i]) << "call " << i;
    }
    ExpectView(reading.m_read.view, {VARIANT_TRUE, VARIANT_TRUE, 64, 16, 24, 64, 16, 24}, c.name);
    // The filter's own state: Stop had not got through to it yet (the
    // graph's Stop pauses its filters first).
    EXPECT_EQ(c.bThroughGraph ? State_Paused : State_Running, reading.m_read.lFilterState);
    // The callback object lives on this function's stack, so the grabber is given the fixture's
    // recorder again before it goes out of scope.
    EXPECT_EQ(S_OK, m_pGrabberOut->SetCallback(&m_out, 0));
}

INSTANTIATE_TEST_SUITE_P(Readers, GettersAgainstStop,
                         ::testing::Values(StopCase{"FilterStop_Direct", false, Reader::Direct},
                                           StopCase{"FilterStop_Common", false, Reader::Common},
                                           StopCase{"FilterStop_ScriptByName", false, Reader::ScriptByName},
                                           StopCase{"GraphStop_Direct", true, Reader::Direct},
                                           StopCase{"GraphStop_Common", true, Reader::Common},
                                           StopCase{"GraphStop_ScriptByName", true, Reader::ScriptByName}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// An in-band call from the source's thread waits for the blocked output pin
// while the application takes the pin out of the running graph; once it is
// unblocked the call completes, dropped (Wine's filters downstream take no
// new connection while running). Stopped, the pin connects again and
// streams.
struct InBandCall {
    const char* name;
    // A plain function pointer: the cases are static data, and the test passes in the source pin
    // that its own graph has made.
    HRESULT (*deliver)(CPushSourcePin* pSource);
};

void PrintTo(const InBandCall& c, std::ostream* os)
{
    *os << c.name;
}

HRESULT SourceEndOfStream(CPushSourcePin* pSource)
{
    return pSource->DeliverEndOfStream();
}
HRESULT SourceNewSegment(CPushSourcePin* pSource)
{
    return pSource->DeliverNewSegment(0, CPushSourcePin::kDuration, 1.0);
}
HRESULT SourceBeginFlush(CPushSourcePin* pSource)
{
    return pSource->DeliverBeginFlush();
}

class InBandCallOnBlockedPin : public AutomationGraph, public ::testing::WithParamInterface<InBandCall> {};

TEST_P(InBandCallOnBlockedPin, CompletesOnceThePinIsDisconnectedAndUnblocked)
{
    BuildChain(SourceType(pxv::test::Rgb24Type(64, 16)));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    // Pin 1 is the output pin. The cast to the concrete class is needed for ThreadsWaitingToUse,
    // which IPin does not have.
    auto* pOutput = static_cast<CXFormOutputPin*>(m_pFilter->GetPin(1));
    CComRef<IPinFlowControl> pFlow;
    ASSERT_EQ(S_OK, Out()->QueryInterface(IID_IPinFlowControl, pFlow.ReleaseAndGetVoid()));
    std::atomic<HRESULT> hrCall{E_PENDING};
    {
        pxv::test::Watchdog watchdog("in-band call on a blocked output pin");
        // Without an event handle Block returns once the pin is blocked, so the source's call
        // cannot slip through before it.
        ASSERT_EQ(S_OK, pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
        pxv::test::TestThread source([&] { hrCall = GetParam().deliver(m_pSource->Pin()); });
        watchdog.Step("the call reaching the blocked pin");
        // Waits for up to 10000 turns until the call is seen waiting at the pin. Disconnecting
        // earlier would test a call that arrives at a pin already taken apart.
        for (int i = 0; i < 10000 && pOutput->ThreadsWaitingToUse() == 0; ++i) {
            Sleep(1);
        }
        ASSERT_EQ(1, pOutput->ThreadsWaitingToUse());
        watchdog.Step("the graph disconnecting the blocked pin");
        // Only the filter's end is taken apart here. The grabber's input still counts itself
        // connected and is disconnected after Stop, before the new connection.
        EXPECT_EQ(S_OK, m_pGraph->Disconnect(Out()));
        watchdog.Step("unblocking");
        // Needed inside the scope: the source thread is joined at its end and would otherwise wait
        // at the pin for good.
        EXPECT_EQ(S_OK, pFlow->Block(0, nullptr));
        watchdog.Step("the call completing");
    }
    EXPECT_EQ(VFW_E_NOT_CONNECTED, hrCall.load());
    VARIANT_BOOL bConnected = VARIANT_TRUE;
    EXPECT_EQ(S_OK, m_pZizUzo->get_IsVOXAOutputPinConnected(&bConnected));
    EXPECT_EQ(VARIANT_FALSE, bConnected);

    ASSERT_EQ(S_OK, m_pControl->Stop());
    ASSERT_EQ(S_OK, m_pGraph->Disconnect(pxv::test::FirstPin(m_pGrabberOutFilter.Get(), PINDIR_INPUT).Get()));
    ASSERT_EQ(S_OK, m_pGraph->ConnectDirect(
                        Out(), pxv::test::FirstPin(m_pGrabberOutFilter.Get(), PINDIR_INPUT).Get(), nullptr));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    const std::vector<BYTE> frame = pxv::test::PatternBytes(192 * 16, 8);
    ASSERT_EQ(S_OK, Push(0, frame));
    const std::vector<GrabbedFrame> out = m_out.Frames();
    ASSERT_EQ(1u, out.size());
    pxv::test::ExpectSameFrame(pxv::test::ExpectedOutput(frame, out[0].bytes, 64, 16, 24, 100), out[0].bytes,
                               {64, 16, 24});
}

INSTANTIATE_TEST_SUITE_P(Calls, InBandCallOnBlockedPin,
                         ::testing::Values(InBandCall{"EndOfStream", SourceEndOfStream},
                                           InBandCall{"NewSegment", SourceNewSegment},
                                           InBandCall{"BeginFlush", SourceBeginFlush}),
                         [](const ::testing::TestParamInfo<InBandCall>& info) { return info.param.name; });

// --- threads ---------------------------------------------------------------------------------------

TEST_F(AutomationGraph, AutomationCallsOnSeveralThreadsWhileFramesStream)
{
    const LONG w = 64;
    const LONG h = 16;
    BuildChain(SourceType(pxv::test::Rgb24Type(w, h)));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    // One picture for every frame: frames differ only in what the settings
    // made of them.
    const std::vector<BYTE> picture = pxv::test::PatternBytes(192 * 16, 11);
    constexpr int kFrames = 200;
    constexpr LONG kCallers = 3;
    std::atomic<LONG> cStarted{0};  // the frames flow once every caller is calling
    std::atomic<bool> bDone{false};
    std::atomic<int> cFailures{0};
    auto check = [&](bool bGood) {
        if (!bGood) {
            ++cFailures;
        }
    };
    CComRef<IDispatch> pDispatch;
    ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IDispatch, pDispatch.ReleaseAndGetVoid()));
    {
        pxv::test::Watchdog watchdog("automation while streaming");
        pxv::test::TestThread pusher([&] {
            // The frames wait until each caller has finished one full turn, so all 200 pass while
            // settings are being changed, and the multiplier is already 300 or 700 when the first
            // one arrives.
            while (cStarted < kCallers) {
                Sleep(0);
            }
            for (int i = 0; i < kFrames; ++i) {
                Push(i, picture);
            }
            bDone = true;
        });
        // The interface's own members.
        pxv::test::TestThread direct([&] {
            // One turn is certain whatever bDone says; the pusher cannot start before all three
            // callers have counted themselves in.
            for (int i = 0; i == 0 || !bDone; ++i) {
                check(m_pZizUzo->put_Multiplier(i % 2 ? 300 : 700) == S_OK);
                check(m_pZizUzo->put_EnableMultiplier(i % 5 ? VARIANT_TRUE : VARIANT_FALSE) == S_OK);
                LONG l = 0;
                // The value just written may already have been replaced by another thread, so both
                // 300 and 700 are right. The default 100 is not, as this thread has stored a value
                // before reading.
                check(m_pZizUzo->get_Multiplier(&l) == S_OK && (l == 300 || l == 700));
                check(m_pZizUzo->get_InWidth(&l) == S_OK && l == w);
                VARIANT_BOOL b = 0;
                check(m_pZizUzo->get_IsVOXAOutputPinConnected(&b) == S_OK && b == VARIANT_TRUE);
                if (i == 0) {
                    ++cStarted;
                }
            }
        });
        // A script engine's calls through dispatch, the type information
        // loaded on first use here.
        pxv::test::TestThread scripted([&] {
            for (int i = 0; i == 0 || !bDone; ++i) {
                // Enabled is off in every third turn, beginning with the first, so some frames may
                // be plain copies of the picture.
                check(Put(pDispatch.Get(), 9, Variant::Bool(i % 3 != 0)).hr == S_OK);
                check(Put(pDispatch.Get(), 11, Variant::I4(i % 2 ? 700 : 300)).hr == S_OK);
                const DispatchResult r = Get(pDispatch.Get(), 4);
                check(r.hr == S_OK && r.result.AsI4() == h);
                if (i == 0) {
                    ++cStarted;
                }
            }
        });
        // The common interface: state, geometry and a whole-image load.
        pxv::test::TestThread common([&] {
            for (int i = 0; i == 0 || !bDone; ++i) {
                LONG l = 0;
                check(m_pCommon->get_FilterState(&l) == S_OK && l == State_Running);
                check(m_pCommon->get_OutHeight(0, &l) == S_OK && l == h);
                char image[8] = {};
                const LONG lMultiplier = 300;
                std::memcpy(image, &lMultiplier, 4);
                // The image is 2C 01 00 00 FF FF FF FF: multiplier 300 and both flags
                // VARIANT_TRUE, whichever order they stand in.
                image[4] = image[5] = image[6] = image[7] = static_cast<char>(0xFF);
                check(m_pCommon->LoadFromMemory(image) == S_OK);
                if (i == 0) {
                    ++cStarted;
                }
            }
        });
    }
    EXPECT_EQ(0, cFailures.load());
    const std::vector<GrabbedFrame> out = m_out.Frames();
    // The results of Push are not looked at in the thread; a frame that was refused is noticed
    // here, because all 200 must have been recorded.
    ASSERT_EQ(static_cast<size_t>(kFrames), out.size());
    std::vector<std::vector<BYTE>> candidates = {picture};  // disabled: copied
    // 300 and 700 are the values the callers write. 100 stands for frames taken with
    // EnableMultiplier off, as the field itself no longer holds the default by then.
    for (const LONG multiplier : {100, 300, 700}) {
        candidates.push_back(pxv::test::ExpectedOutput(picture, out[0].bytes, w, h, 24, multiplier));
    }
    for (size_t i = 0; i < out.size(); ++i) {
        // A count of exactly 1 asks for two things: the frame was made with one single set of
        // values from start to end, and no two candidates look alike, as a match with both would
        // count 2.
        EXPECT_EQ(1, std::count(candidates.begin(), candidates.end(), out[i].bytes))
            << "frame " << i << " is no single setting's output";
    }
}

TEST_F(AutomationGraph, PinMembersOnSeveralThreadsWhileTheGraphReconnects)
{
    const CMediaType mt = SourceType(pxv::test::Rgb24Type(320, 240));
    AddSource({mt});
    std::atomic<bool> bDone{false};
    std::atomic<int> cFailures{0};
    // All three threads run this one lambda. It shares only the two atomics and the interface
    // pointers with them, and keeps the values it reads in its own locals.
    auto reader = [&] {
        while (!bDone) {
            LONG lWidth = 0;
            LONG lHeight = 0;
            VARIANT_BOOL bConnected = 0;
            // A read may fall before, between or after the connections, so -1 and the real size
            // are both right; 0 or a partly written number would be a failure.
            if (m_pZizUzo->get_InWidth(&lWidth) != S_OK || (lWidth != -1 && lWidth != 320) ||
                m_pCommon->get_OutHeight(0, &lHeight) != S_OK || (lHeight != -1 && lHeight != 240) ||
                m_pZizUzo->get_IsVOXAInputPinConnected(&bConnected) != S_OK ||
                (bConnected != VARIANT_TRUE && bConnected != VARIANT_FALSE)) {
                ++cFailures;
            }
        }
    };
    {
        pxv::test::Watchdog watchdog("pin members while reconnecting");
        pxv::test::TestThread first(reader);
        pxv::test::TestThread second(reader);
        pxv::test::TestThread third(reader);
        // Ends the readers on every path, before they are joined.
        struct Finish {
            std::atomic<bool>& bDone;
            // Declared after the threads, this object is destroyed before them, also when an
            // ASSERT returns early. Without it the joins would wait for readers that never see
            // bDone.
            ~Finish() { bDone = true; }
        } finish{bDone};
        for (int i = 0; i < 20; ++i) {
            ConnectInput(mt);
            ConnectOutput();
            ASSERT_EQ(S_OK, m_pGraph->Disconnect(In()));
            ASSERT_EQ(S_OK, m_pGraph->Disconnect(m_pSource->Pin()));
            // The grabber and the renderer are still connected to each other after the filter has
            // been taken out, so both of those ends are freed before the next turn's
            // ConnectOutput.
            ASSERT_EQ(S_OK, m_pGraph->Disconnect(
                                pxv::test::FirstPin(m_pGrabberOutFilter.Get(), PINDIR_OUTPUT).Get()));
            ASSERT_EQ(S_OK, m_pGraph->Disconnect(pxv::test::FirstPin(m_pRenderer.Get(), PINDIR_INPUT).Get()));
        }
    }
    EXPECT_EQ(0, cFailures.load());
}

}  // namespace
