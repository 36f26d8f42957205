// The transform base with fake peers: the receive path and its output-pin
// bracket, the buffer request, the sample properties, drops and their
// quality event, aborts, the in-band calls, the state changes, the pin
// lookup and the input-format bookkeeping.
#include "FilterTestSupport.h"

#include <dvdmedia.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ProbeFilter.h"
#include "PXVGuids.h"
#include "RigFixture.h"

namespace {

using pxv::test::CProbeFilter;
using pxv::test::CTestSample;
using pxv::test::CZizUzoRig;
using pxv::test::ProbeOptions;

using Calls = std::vector<std::string>;

// Drives the filter by calling its pins directly and reads the outcome from three fakes: the calls
// and samples of the downstream pin, the buffer requests of the allocator and the events of the
// graph. Most tests start with Streaming(), which connects and pauses, then alter one field of a
// Frame() or of a fake and Push() the frame. The tables run the same steps over many faults and
// check which one wins. Tests of states, graph membership and pin lookup build the rig by hand,
// because the order of joining, connecting and pausing is what they examine.
constexpr LONG kWidth = 29;  // 87 bytes of pixels, stride 88
constexpr LONG kHeight = 5;
constexpr LONG kImage = 88 * kHeight;

CMediaType GoodType()
{
    return pxv::test::ToMediaType(pxv::test::Rgb24Type(kWidth, kHeight));
}

// A whole frame of pattern bytes with both time stamps, a sync point.
CComRef<CTestSample> Frame(bool bOfferSample2 = true, LONG cbActual = kImage)
{
    // The buffer holds a full frame whatever cbActual says, so a short frame is short only by its
    // reported length: kImage - 1 reports 439 of 440 bytes.
    CComRef<CTestSample> pSample = pxv::test::NewSample(kImage, bOfferSample2);
    pSample->m_buffer.Assign(pxv::test::PatternBytes(kImage, 7));
    pSample->m_cbActual = cbActual;
    // Both stamps are set, and tests that need fewer switch off m_bHasStart or m_bHasStop
    // afterwards.
    pSample->SetTimes(400000, 800000);
    pSample->m_hrIsSyncPoint = S_OK;
    return pSample;
}

// The peers can be set up through Rig() before Streaming(), which goes on with the same rig;
// DeliveredPropertiesTest relies on this.
class XFormTest : public pxv::test::RigFixture {
protected:
    // Both pins connected with GoodType, the filter paused.
    void Streaming(ProbeOptions options = {})
    {
        Rig(options).ConnectBoth(GoodType());
        // A failed ASSERT here leaves only this helper, so the test that called it still runs on.
        ASSERT_EQ(S_OK, m_pProbe->Pause());
    }

    HRESULT Push(IMediaSample* pSample) { return m_pRig->Input()->Receive(pSample); }
};

// --- the receive path ------------------------------------------------------------------

struct ReceiveCase {
    const char* name;
    // Called once the filter is paused and just before the push, so the fault meets the receive
    // path and not the connection. The lambdas in the table capture nothing, which lets them
    // convert to this plain pointer.
    void (*prepare)(CZizUzoRig& rig, CTestSample& sample);
    HRESULT hrExpected;
    Calls downstream;          // what the downstream pin saw
    std::vector<long> events;  // what the graph heard
    bool bRefusesNext;         // the following good frame gets VFW_E_RUNTIME_ERROR
};

void PrintTo(const ReceiveCase& c, std::ostream* os)
{
    *os << c.name;
}

// The rows separate three outcomes. A failure inside the transform aborts: end of stream, an
// event, and the next frame refused. A failed buffer request or delivery returns its error, but
// the next frame passes. A short frame is dropped with S_OK and only a quality event.
const ReceiveCase kReceiveCases[] = {
    {"Delivered", [](CZizUzoRig&, CTestSample&) {}, S_OK, {"Receive"}, {}, false},
    {"DownstreamSFalseComesBack",
     [](CZizUzoRig& rig, CTestSample&) { rig.m_downstream.m_hrReceive = S_FALSE; },
     S_FALSE,
     {"Receive"},
     {},
     false},
    {"DownstreamErrorComesBackUnchanged",
     [](CZizUzoRig& rig, CTestSample&) { rig.m_downstream.m_hrReceive = E_ACCESSDENIED; },
     E_ACCESSDENIED,
     {"Receive"},
     {},
     false},
    {"ShortInputIsDropped",
     [](CZizUzoRig&, CTestSample& s) { s.m_cbActual = kImage - 1; },
     S_OK,
     {},
     {EC_QUALITY_CHANGE},
     false},
    {"TransformFailureAborts",
     [](CZizUzoRig&, CTestSample& s) { s.m_hrGetPointer = E_ABORT; },
     E_ABORT,
     {"EndOfStream"},
     {EC_ERRORABORT},
     true},
    {"AllocatorFailureLosesTheFrameQuietly",
     [](CZizUzoRig& rig, CTestSample&) { rig.m_allocator.m_hrGetBuffer = E_OUTOFMEMORY; },
     E_OUTOFMEMORY,
     {},
     {},
     false},
    {"AllocatorWithoutSampleIsAFailure",
     [](CZizUzoRig& rig, CTestSample&) { rig.m_allocator.m_bNullSample = true; },
     E_UNEXPECTED,
     {},
     {},
     false},
    {"SampleOfAnotherStreamPassesUntouched",
     [](CZizUzoRig&, CTestSample& s) {
         // The stream id alone decides the route, so this sample goes on although the transform
         // would find it far too short.
         s.m_dwStreamId = AM_STREAM_CONTROL;
         s.m_cbActual = 3;  // not a frame: would be dropped if it were transformed
     },
     S_OK,
     {"Receive"},
     {},
     false},
};

class ReceivePathTest : public XFormTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceivePathTest, ResultDeliveryAndEvents)
{
    const ReceiveCase& c = GetParam();
    Streaming();
    CComRef<CTestSample> pSample = Frame();
    c.prepare(*m_pRig, *pSample.Get());

    EXPECT_EQ(c.hrExpected, Push(pSample.Get()));
    // Compares the whole call list, so an extra call fails the case as surely as a missing one.
    EXPECT_EQ(c.downstream, m_pRig->m_downstream.Calls());
    std::vector<long> events;
    for (const pxv::test::GraphEvent& e : m_pRig->m_graph.Events()) {
        events.push_back(e.code);
        if (e.code == EC_ERRORABORT) {
            // The abort event must carry the same error that Receive returned to the upstream
            // caller.
            EXPECT_EQ(c.hrExpected, static_cast<HRESULT>(e.param1));
            EXPECT_EQ(0, e.param2);
        }
    }
    EXPECT_EQ(c.events, events);

    // Control data goes on as the very same sample, without a buffer asked.
    if (pSample->m_dwStreamId != AM_STREAM_MEDIA) {
        ASSERT_EQ(1u, m_pRig->m_downstream.Samples().size());
        EXPECT_EQ(static_cast<IMediaSample*>(pSample.Get()), m_pRig->m_downstream.Samples()[0].pSample);
        EXPECT_TRUE(m_pRig->m_allocator.m_requests.empty());
    }

    // Every output sample went back exactly once: only the allocator's own
    // reference is left (and the downstream pin keeps none).
    for (const CComRef<CTestSample>& pOut : m_pRig->m_allocator.m_handedOut) {
        // AddRef returns the new count, so the allocator's reference plus this one make 2; a
        // reference still held elsewhere would make it 3. Cases in which no buffer was handed out
        // skip the loop.
        const ULONG cRef = pOut->AddRef();
        pOut->Release();
        EXPECT_EQ(2u, cRef);
    }

    // Takes back the faults in the peers, so the answer to the next frame depends only on what the
    // filter itself remembers. The faults set on the first sample went with it, as Frame() makes a
    // new one.
    m_pRig->m_allocator.m_hrGetBuffer = S_OK;
    m_pRig->m_allocator.m_bNullSample = false;
    m_pRig->m_downstream.m_hrReceive = S_OK;
    EXPECT_EQ(c.bRefusesNext ? VFW_E_RUNTIME_ERROR : S_OK, Push(Frame().Get()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceivePathTest, ::testing::ValuesIn(kReceiveCases),
                         [](const ::testing::TestParamInfo<ReceiveCase>& info) { return info.param.name; });

TEST_F(XFormTest, DropsSendOneQualityEventPerPauseAndMarkTheNextBuffer)
{
    Streaming();
    for (int i = 0; i < 3; ++i) {
        // Half a frame is 220 of 440 bytes, so each of the three is dropped, yet Receive reports
        // success.
        EXPECT_EQ(S_OK, Push(Frame(true, kImage / 2).Get()));
    }
    EXPECT_EQ(1, m_pRig->m_graph.CountOf(EC_QUALITY_CHANGE));
    EXPECT_TRUE(m_pRig->m_downstream.Samples().empty());

    EXPECT_EQ(S_OK, Push(Frame().Get()));
    EXPECT_EQ(S_OK, Push(Frame().Get()));
    const std::vector<pxv::test::BufferRequest>& requests = m_pRig->m_allocator.m_requests;
    // Three dropped and two delivered frames make five requests, since the buffer is asked for
    // before the frame is found too short. Request 3 is the first good frame after the drops and
    // still carries the mark; request 4 follows a delivery and does not.
    ASSERT_EQ(5u, requests.size());
    EXPECT_EQ(static_cast<DWORD>(AM_GBF_PREVFRAMESKIPPED), requests[1].dwFlags);
    EXPECT_EQ(static_cast<DWORD>(AM_GBF_PREVFRAMESKIPPED), requests[3].dwFlags);
    EXPECT_EQ(0u, requests[4].dwFlags);  // the delivered frame cleared it

    // A Pause (here from Paused) allows one more event.
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    // Two more drops after the second Pause add a single event, bringing the total from 1 to 2.
    EXPECT_EQ(S_OK, Push(Frame(true, 1).Get()));
    EXPECT_EQ(S_OK, Push(Frame(true, 1).Get()));
    EXPECT_EQ(2, m_pRig->m_graph.CountOf(EC_QUALITY_CHANGE));
}

TEST_F(XFormTest, DiscontinuityClearsTheSkippedMark)
{
    // After a drop, a discontinuous frame that then fails leaves the mark
    // cleared; an ordinary one that fails leaves it set.
    for (const bool bDiscontinuity : {true, false}) {
        SCOPED_TRACE(bDiscontinuity ? "discontinuity" : "ordinary");
        // Each pass needs a new rig, since both the skipped mark and the recorded requests would
        // otherwise carry over from the pass before.
        Streaming();
        EXPECT_EQ(S_OK, Push(Frame(true, 1).Get()));
        CComRef<CTestSample> pFailing = Frame();
        pFailing->m_hrIsDiscontinuity = bDiscontinuity ? S_OK : S_FALSE;
        // The frame fails after the discontinuity has been looked at, so nothing is delivered that
        // would clear the mark by itself.
        pFailing->m_hrGetPointer = E_ABORT;
        EXPECT_EQ(E_ABORT, Push(pFailing.Get()));
        // The flush lifts the abort so that the next frame gets as far as a buffer request. It
        // does not touch the mark, as the ordinary pass still expects it set.
        EXPECT_EQ(S_OK, m_pRig->Input()->BeginFlush());
        EXPECT_EQ(S_OK, m_pRig->Input()->EndFlush());
        EXPECT_EQ(S_OK, Push(Frame().Get()));
        const DWORD dwFlags = m_pRig->m_allocator.m_requests.back().dwFlags;
        EXPECT_EQ(bDiscontinuity ? 0u : static_cast<DWORD>(AM_GBF_PREVFRAMESKIPPED), dwFlags);
        // Called by hand to end this pass; GoogleTest calls it again after the test, so it has to
        // bear a second call.
        TearDown();
    }
}

// --- the buffer request ---------------------------------------------------------------------

struct BufferCase {
    const char* name;
    // False makes the input sample offer no IMediaSample2, so the pin has to gather the properties
    // through the single IMediaSample getters.
    bool bInputSample2;  // how the input pin reads the properties
    int times;           // 2: start and stop, 1: start only, 0: none
    bool bSyncPoint;
    DWORD dwFlags;  // expected GetBuffer flags
};

void PrintTo(const BufferCase& c, std::ostream* os)
{
    *os << c.name;
}

// AM_GBF_NOTASYNCPOINT is expected exactly in the rows whose sample is no sync point; neither the
// number of times nor the way the properties are read affects it.
const BufferCase kBufferCases[] = {
    {"BothTimesSyncPoint", true, 2, true, 0},
    {"StartOnly", true, 1, true, 0},
    {"NoTimesNotSyncPoint", true, 0, false, AM_GBF_NOTASYNCPOINT},
    {"PlainInputBothTimes", false, 2, false, AM_GBF_NOTASYNCPOINT},
    {"PlainInputStartOnly", false, 1, true, 0},
};

class BufferRequestTest : public XFormTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BufferRequestTest, TimesAndFlags)
{
    const BufferCase& c = GetParam();
    Streaming();
    CComRef<CTestSample> pSample = Frame(c.bInputSample2);
    // The single number becomes two flags: 2 sets both, 1 only the start, 0 neither. A stop
    // without a start does not occur.
    pSample->m_bHasStart = c.times >= 1;
    pSample->m_bHasStop = c.times == 2;
    pSample->m_hrIsSyncPoint = c.bSyncPoint ? S_OK : S_FALSE;
    ASSERT_EQ(S_OK, Push(pSample.Get()));

    ASSERT_EQ(1u, m_pRig->m_allocator.m_requests.size());
    const pxv::test::BufferRequest& r = m_pRig->m_allocator.m_requests[0];
    // A missing stamp must reach the allocator as missing and not as a zero time, so presence is
    // checked before the values.
    EXPECT_EQ(c.times >= 1, r.bHasStart);
    EXPECT_EQ(c.times == 2, r.bHasStop);
    if (r.bHasStart) {
        EXPECT_EQ(400000, r.tStart);
    }
    if (r.bHasStop) {
        EXPECT_EQ(800000, r.tStop);
    }
    EXPECT_EQ(c.dwFlags, r.dwFlags);
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferRequestTest, ::testing::ValuesIn(kBufferCases),
                         [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

// --- the delivered sample's properties ---------------------------------------------------------

class DeliveredPropertiesTest : public XFormTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeliveredPropertiesTest, CarryTheInputsTimesAndFlags)
{
    const bool bOutputSample2 = GetParam();
    // Set before Streaming(), so that the samples the allocator hands out already follow the
    // choice.
    Rig().m_allocator.m_bOfferSample2 = bOutputSample2;
    Streaming();
    CComRef<CTestSample> pSample = Frame();
    // Discontinuity, preroll and media time are off their defaults here, so each of them arrives
    // downstream only if it was copied.
    pSample->m_hrIsDiscontinuity = S_OK;
    pSample->m_hrIsPreroll = S_OK;
    pSample->m_bHasMediaTime = true;
    pSample->m_llMediaStart = 10;
    pSample->m_llMediaStop = 11;
    pSample->m_dwTypeSpecificFlags = 0x55;
    ASSERT_EQ(S_OK, Push(pSample.Get()));

    const std::vector<pxv::test::ReceivedSample> samples = m_pRig->m_downstream.Samples();
    ASSERT_EQ(1u, samples.size());
    const pxv::test::ReceivedSample& out = samples[0];
    EXPECT_EQ(S_OK, out.hrTime);
    EXPECT_EQ(400000, out.tStart);
    EXPECT_EQ(800000, out.tStop);
    EXPECT_EQ(S_OK, out.hrSyncPoint);
    EXPECT_EQ(S_OK, out.hrDiscontinuity);
    EXPECT_EQ(S_OK, out.hrPreroll);
    EXPECT_EQ(S_OK, out.hrMediaTime);
    EXPECT_EQ(10, out.llMediaStart);
    EXPECT_EQ(11, out.llMediaStop);
    EXPECT_EQ(static_cast<size_t>(kImage), out.bytes.size());

    // The checks above use what the downstream pin saw; those below look at the output sample
    // itself, which counts how its properties were set.
    const CTestSample& delivered = *m_pRig->m_allocator.m_handedOut[0].Get();
    EXPECT_EQ(0, delivered.m_cSetMediaType);  // the type is not one of the copied items
    if (bOutputSample2) {
        // One properties write, cbData through pMediaType; the output's
        // stream id stays its own.
        EXPECT_EQ(0x55u, delivered.m_dwTypeSpecificFlags);
        // The length stops in front of pbBuffer, so the output's own buffer pointer and size are
        // not part of the write.
        EXPECT_EQ(static_cast<DWORD>(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer)),
                  delivered.m_cbLastSetProperties);
        EXPECT_EQ(static_cast<DWORD>(AM_STREAM_MEDIA), delivered.m_dwStreamId);
    }
}

INSTANTIATE_TEST_SUITE_P(OutputSamples, DeliveredPropertiesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithSample2" : "PlainSample");
                         });

TEST_F(XFormTest, CopySamplePropertiesCopiesTheSelectedItems)
{
    Rig();
    CComRef<CTestSample> pIn = Frame();
    pIn->m_bHasMediaTime = true;
    pIn->m_llMediaStart = 3;
    pIn->m_llMediaStop = 4;
    pIn->m_hrIsPreroll = S_FALSE;
    pIn->m_hrIsDiscontinuity = S_OK;
    pIn->m_hrIsSyncPoint = S_OK;
    // The input has a type so that the first copy, whose mask leaves the type out, can show that
    // it stays behind.
    pIn->SetType(GoodType());

    CComRef<CTestSample> pOut = pxv::test::NewSample(16);
    // Starts opposite to the input's S_FALSE, so the copy has to clear the flag actively for the
    // check to pass.
    pOut->m_hrIsPreroll = S_OK;
    // The mask 0x3B is 0x01 + 0x02 + 0x08 + 0x10 + 0x20. The absent 0x04 selects the media type,
    // as the calls below show, and the other five match the five setters expected in order.
    EXPECT_EQ(S_OK, m_pProbe->CopySampleProperties(pIn.Get(), pOut.Get(), 0x3B));
    REFERENCE_TIME tStart = 0, tStop = 0;
    EXPECT_EQ(S_OK, pOut->GetTime(&tStart, &tStop));
    EXPECT_EQ(400000, tStart);
    EXPECT_EQ(800000, tStop);
    EXPECT_TRUE(pOut->m_bHasMediaTime);
    EXPECT_EQ(3, pOut->m_llMediaStart);
    EXPECT_EQ(S_FALSE, pOut->IsPreroll());
    EXPECT_EQ(S_OK, pOut->IsDiscontinuity());
    EXPECT_EQ(S_OK, pOut->IsSyncPoint());
    EXPECT_FALSE(pOut->m_pType);  // the media type is left as it was
    const std::vector<std::string> order = {"SetTime", "SetMediaTime", "SetPreroll", "SetDiscontinuity",
                                            "SetSyncPoint"};
    // The order is part of the contract: the test below stops the copy halfway and expects the
    // earlier items to be written.
    EXPECT_EQ(order, pOut->m_setters);

    // The type item copies the type, and clears it when the input has none.
    EXPECT_EQ(S_OK, m_pProbe->CopySampleProperties(pIn.Get(), pOut.Get(), 0x04));
    ASSERT_TRUE(pOut->m_pType);
    EXPECT_TRUE(pOut->m_pType->subtype == MEDIASUBTYPE_RGB24);
    // With the type item selected, an input without a type must clear the output's, otherwise a
    // reused buffer would announce an old type again.
    pIn->m_pType.reset();
    EXPECT_EQ(S_OK, m_pProbe->CopySampleProperties(pIn.Get(), pOut.Get(), 0x04));
    EXPECT_FALSE(pOut->m_pType);

    // Nothing selected, nothing written; missing times are not written.
    pOut->m_setters.clear();
    EXPECT_EQ(S_OK, m_pProbe->CopySampleProperties(pIn.Get(), pOut.Get(), 0));
    pIn->m_bHasStart = pIn->m_bHasStop = pIn->m_bHasMediaTime = false;
    // The mask 0x03 asks for both kinds of time, but the input no longer has either, so the call
    // succeeds without a single setter.
    EXPECT_EQ(S_OK, m_pProbe->CopySampleProperties(pIn.Get(), pOut.Get(), 0x03));
    EXPECT_TRUE(pOut->m_setters.empty());
}

TEST_F(XFormTest, CopySamplePropertiesStopsAtAnUnexpectedFlagAnswer)
{
    Rig();
    CComRef<CTestSample> pIn = Frame();
    CComRef<CTestSample> pOut = pxv::test::NewSample(16);
    // E_FAIL is neither S_OK nor S_FALSE, so it says nothing about the flag; the copy gives up
    // with E_UNEXPECTED and does not pass the input's own error on.
    pIn->m_hrIsDiscontinuity = E_FAIL;
    EXPECT_EQ(E_UNEXPECTED, m_pProbe->CopySampleProperties(pIn.Get(), pOut.Get(), 0x3B));
    // What was written before the failure stays, with no rollback. SetMediaTime is absent because
    // Frame() sets no media time.
    const std::vector<std::string> order = {"SetTime", "SetPreroll"};
    EXPECT_EQ(order, pOut->m_setters);  // the sync point was not reached
}

// --- aborts and in-band calls ---------------------------------------------------------------------

TEST_F(XFormTest, AbortRefusesSamplesUntilTheEndOfAFlushOrAStop)
{
    Streaming();
    CComRef<CTestSample> pFailing = Frame();
    pFailing->m_hrGetPointer = E_ABORT;
    EXPECT_EQ(E_ABORT, Push(pFailing.Get()));
    EXPECT_TRUE(m_pRig->Input()->HasRunTimeError());
    // A perfectly good frame is refused too, so the refusal comes from the pin's remembered error
    // and not from the sample.
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, Push(Frame().Get()));
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, m_pRig->Input()->EndOfStream());

    EXPECT_EQ(S_OK, m_pRig->Input()->BeginFlush());
    EXPECT_EQ(S_OK, m_pRig->Input()->EndFlush());
    EXPECT_EQ(S_OK, Push(Frame().Get()));

    // The same failing sample aborts a second time, so the other way out, Stop followed by Pause,
    // can be tried without a flush.
    EXPECT_EQ(E_ABORT, Push(pFailing.Get()));
    ASSERT_EQ(S_OK, m_pProbe->Stop());
    ASSERT_EQ(S_OK, m_pProbe->Pause());
    EXPECT_EQ(S_OK, Push(Frame().Get()));
}

TEST_F(XFormTest, InBandCallsGoDownstreamInOrder)
{
    Streaming();
    CXFormInputPin* pInput = m_pRig->Input();
    // The segment is stored on the input pin as well as passed on, and both are checked: the
    // values here, the call in the list at the end.
    EXPECT_EQ(S_OK, pInput->NewSegment(10, 20, 1.5));
    EXPECT_EQ(10, pInput->CurrentStartTime());
    EXPECT_EQ(20, pInput->CurrentStopTime());
    EXPECT_EQ(1.5, pInput->CurrentRate());
    EXPECT_EQ(S_OK, Push(Frame().Get()));
    EXPECT_EQ(S_OK, pInput->BeginFlush());
    EXPECT_TRUE(pInput->IsFlushing());
    EXPECT_EQ(S_FALSE, Push(Frame().Get()));    // dropped, not transformed
    EXPECT_EQ(S_FALSE, pInput->EndOfStream());  // not passed on
    EXPECT_EQ(S_OK, pInput->EndFlush());
    EXPECT_FALSE(pInput->IsFlushing());
    EXPECT_EQ(S_OK, Push(Frame().Get()));
    EXPECT_EQ(S_OK, pInput->EndOfStream());
    // The frame and the end of stream sent between BeginFlush and EndFlush leave no trace in this
    // list.
    const Calls expected = {"NewSegment", "Receive", "BeginFlush", "EndFlush", "Receive", "EndOfStream"};
    EXPECT_EQ(expected, m_pRig->m_downstream.Calls());
    // Three frames were pushed but only two asked for a buffer, so the one sent during the flush
    // was turned away before the allocator was reached.
    EXPECT_EQ(2u, m_pRig->m_allocator.m_requests.size());
}

TEST_F(XFormTest, EndOfStreamWhileStoppedGoesNowhere)
{
    // The pins are connected but Pause() is never called, so the filter is still stopped, and both
    // calls must fail without reaching the downstream pin.
    Rig().ConnectBoth(GoodType());
    EXPECT_EQ(VFW_E_WRONG_STATE, m_pRig->Input()->EndOfStream());
    EXPECT_EQ(VFW_E_WRONG_STATE, Push(Frame().Get()));
    EXPECT_TRUE(m_pRig->m_downstream.Calls().empty());
}

TEST_F(XFormTest, FlushNeedsBothPinsConnected)
{
    Rig().Join();
    // With only the input connected there is nowhere to pass the flush on to, so BeginFlush must
    // fail before the pin marks itself as flushing.
    ASSERT_EQ(S_OK, m_pRig->ConnectInput(GoodType()));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, m_pRig->Input()->BeginFlush());
    EXPECT_FALSE(m_pRig->Input()->IsFlushing());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, m_pRig->Input()->EndFlush());
}

// CheckStreaming's answers in the order of its checks.
struct StreamingCase {
    const char* name;
    bool bOutputConnected;
    bool bFlushing;
    bool bPaused;
    bool bRunTimeError;
    HRESULT hr;
};

void PrintTo(const StreamingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Rows two to four set later faults along with the earlier one, and the earlier answer must win.
// With the output unconnected, flushing and a run-time error are also set, yet the result is
// VFW_E_NOT_CONNECTED.
const StreamingCase kStreamingCases[] = {
    {"Streaming", true, false, true, false, S_OK},
    {"OutputUnconnectedBeforeFlushing", false, true, true, true, VFW_E_NOT_CONNECTED},
    {"FlushingBeforeStopped", true, true, false, true, S_FALSE},
    {"StoppedBeforeRunTimeError", true, false, false, true, VFW_E_WRONG_STATE},
    {"RunTimeError", true, false, true, true, VFW_E_RUNTIME_ERROR},
};

class CheckStreamingTest : public XFormTest, public ::testing::WithParamInterface<StreamingCase> {};

TEST_P(CheckStreamingTest, Order)
{
    const StreamingCase& c = GetParam();
    CZizUzoRig& rig = Rig();
    // The steps of ConnectBoth() are done singly here so that the output can stay unconnected; the
    // downstream pin therefore has to be given the fake allocator by hand.
    rig.m_downstream.m_pOwnAllocator = &rig.m_allocator;
    ASSERT_EQ(S_OK, rig.Join());
    ASSERT_EQ(S_OK, rig.ConnectInput(GoodType()));
    if (c.bOutputConnected) {
        ASSERT_EQ(S_OK, rig.ConnectOutput(nullptr));
    }
    if (c.bPaused) {
        ASSERT_EQ(S_OK, m_pProbe->Pause());
    }
    // The qualified name calls the base class directly, which only marks the pin as flushing. The
    // pin's own BeginFlush refuses while the output is unconnected, so it could not set up the
    // second row.
    if (c.bFlushing) rig.Input()->CBaseInputPin::BeginFlush();
    if (c.bRunTimeError) rig.Input()->SetRunTimeError();
    EXPECT_EQ(c.hr, rig.Input()->CheckStreaming());
    // Receive must give the same answer as CheckStreaming, and only the row that answers S_OK may
    // go on to ask for a buffer.
    EXPECT_EQ(c.hr, Push(Frame().Get()));
    EXPECT_EQ(c.bOutputConnected && c.hr == S_OK ? 1u : 0u, m_pRig->m_allocator.m_requests.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckStreamingTest, ::testing::ValuesIn(kStreamingCases),
                         [](const ::testing::TestParamInfo<StreamingCase>& info) { return info.param.name; });

// --- state changes -------------------------------------------------------------------------------

FILTER_STATE StateOf(IBaseFilter* pFilter)
{
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(S_OK, pFilter->GetState(0, &state));
    return state;
}

bool IsSet(HANDLE hEvent)
{
    // The zero timeout makes this a poll: it reports the present state of the event and never
    // blocks the test.
    return WaitForSingleObject(hEvent, 0) == WAIT_OBJECT_0;
}

TEST_F(XFormTest, StateChangesWhileUnconnected)
{
    Rig().Join();
    EXPECT_EQ(S_OK, m_pProbe->Stop());  // already stopped: only the event
    EXPECT_TRUE(IsSet(m_pProbe->StopEvent()));
    EXPECT_EQ(S_OK, m_pProbe->Pause());
    EXPECT_FALSE(IsSet(m_pProbe->StopEvent()));
    EXPECT_EQ(State_Paused, StateOf(m_pProbe));
    EXPECT_EQ(S_OK, m_pProbe->Run(0));
    EXPECT_EQ(State_Running, StateOf(m_pProbe));
    EXPECT_EQ(S_OK, m_pProbe->Pause());
    EXPECT_EQ(State_Paused, StateOf(m_pProbe));
    EXPECT_EQ(S_OK, m_pProbe->Stop());
    EXPECT_EQ(State_Stopped, StateOf(m_pProbe));
    EXPECT_EQ(S_OK, m_pProbe->Run(0));  // from Stopped through Pause
    EXPECT_EQ(State_Running, StateOf(m_pProbe));
    // Without connected pins the filter still passes through every state, but the streaming hooks
    // are not called at all.
    EXPECT_EQ(0, m_pProbe->m_cStartStreaming);
    EXPECT_EQ(0, m_pProbe->m_cStopStreaming);
    EXPECT_TRUE(m_pRig->m_graph.Events().empty());
}

TEST_F(XFormTest, StreamingStartsOncePerPauseFromStopped)
{
    Rig().ConnectBoth(GoodType());
    EXPECT_EQ(S_OK, m_pProbe->Pause());
    EXPECT_EQ(1, m_pProbe->m_cStartStreaming);
    EXPECT_TRUE(m_pRig->m_allocator.m_bCommitted);  // the output pin is active
    EXPECT_EQ(S_OK, m_pProbe->Run(0));
    // Neither Pause from Running nor Pause from Paused starts streaming again; only leaving
    // Stopped does, so the count stays at 1.
    EXPECT_EQ(S_OK, m_pProbe->Pause());
    EXPECT_EQ(S_OK, m_pProbe->Pause());
    EXPECT_EQ(1, m_pProbe->m_cStartStreaming);
    EXPECT_EQ(S_OK, m_pProbe->Stop());
    EXPECT_EQ(1, m_pProbe->m_cStopStreaming);
    EXPECT_FALSE(m_pRig->m_allocator.m_bCommitted);
    EXPECT_TRUE(IsSet(m_pProbe->StopEvent()));
    // Run from Stopped takes the way through Pause, so it starts streaming for the second time
    // without an explicit Pause.
    EXPECT_EQ(S_OK, m_pProbe->Run(0));
    EXPECT_EQ(2, m_pProbe->m_cStartStreaming);
    EXPECT_EQ(State_Running, StateOf(m_pProbe));
}

TEST_F(XFormTest, FailedStopStreamingKeepsTheStateButStopReportsSuccess)
{
    Streaming();
    m_pProbe->m_hrStopStreaming = E_FAIL;
    // S_OK from Stop is therefore no proof that the filter stopped; the state has to be asked for.
    // It stays Paused, which lets the second Stop below finish the job.
    EXPECT_EQ(S_OK, m_pProbe->Stop());
    EXPECT_EQ(State_Paused, StateOf(m_pProbe));
    m_pProbe->m_hrStopStreaming = S_OK;
    EXPECT_EQ(S_OK, m_pProbe->Stop());
    EXPECT_EQ(State_Stopped, StateOf(m_pProbe));
}

TEST_F(XFormTest, PauseWithoutInputSendsEndOfStreamOncePerStop)
{
    // Reachable only when the output outlives the input's connection.
    ProbeOptions options;
    // Without this option the output would be disconnected along with the input, and Pause would
    // have no downstream pin to tell.
    options.bKeepOutputOnBreak = true;
    Rig(options).ConnectBoth(GoodType());
    ASSERT_EQ(S_OK, m_pRig->Input()->Disconnect());
    ASSERT_TRUE(m_pRig->Output()->IsConnected());
    EXPECT_EQ(S_OK, m_pProbe->Pause());
    EXPECT_EQ(S_OK, m_pProbe->Pause());
    // Two Pauses in a row give one end of stream; the Stop that follows allows another, which Run
    // then sends on its way through Pause.
    EXPECT_EQ(Calls{"EndOfStream"}, m_pRig->m_downstream.Calls());
    EXPECT_EQ(S_OK, m_pProbe->Stop());
    EXPECT_EQ(S_OK, m_pProbe->Run(0));
    EXPECT_EQ((Calls{"EndOfStream", "EndOfStream"}), m_pRig->m_downstream.Calls());
    EXPECT_EQ(0, m_pProbe->m_cStartStreaming);
}

TEST_F(XFormTest, OutputNeedsTheGraphConfigurationToRun)
{
    // Without JoinFilterGraph the dynamic output pin has neither the graph's
    // configuration nor the stop event, and refuses to become active.
    CZizUzoRig& rig = Rig();
    rig.m_downstream.m_pOwnAllocator = &rig.m_allocator;
    ASSERT_EQ(S_OK, rig.ConnectInput(GoodType()));
    ASSERT_EQ(S_OK, rig.ConnectOutput(nullptr));
    // The refusal comes before the state changes, so the filter stays Stopped and can be paused
    // once it has joined.
    EXPECT_EQ(E_FAIL, m_pProbe->Pause());
    EXPECT_EQ(State_Stopped, StateOf(m_pProbe));
    // Joining after the pins are connected is enough; nothing has to be reconnected.
    ASSERT_EQ(S_OK, rig.Join());
    EXPECT_EQ(S_OK, m_pProbe->Pause());
    EXPECT_EQ(S_OK, m_pProbe->Stop());
    // Leaving the graph takes both away again.
    ASSERT_EQ(S_OK, m_pProbe->JoinFilterGraph(nullptr, nullptr));
    EXPECT_EQ(E_FAIL, m_pProbe->Pause());
}

TEST_F(XFormTest, JoiningAGraphWithoutConfigurationFails)
{
    CZizUzoRig& rig = Rig();
    rig.m_graph.m_bOfferGraphConfig = false;
    // A failed join must leave the filter outside the graph, so the null pGraph and the zero graph
    // state below are part of the result.
    EXPECT_EQ(E_NOINTERFACE, rig.Join());
    FILTER_INFO info{};
    ASSERT_EQ(S_OK, m_pProbe->QueryFilterInfo(&info));
    EXPECT_EQ(nullptr, info.pGraph);
    EXPECT_EQ(0, m_pProbe->GetGraphState());
}

TEST_F(XFormTest, GraphStateNeedsTheGraphsControl)
{
    Rig();
    EXPECT_EQ(State_Stopped, m_pProbe->GetGraphState());  // in no graph
    ASSERT_EQ(S_OK, m_pRig->Join());
    // GetGraphState returns either a state or an error code through the same value, so a caller
    // must tell a failure from State_Stopped, which is 0.
    EXPECT_EQ(E_NOINTERFACE, m_pProbe->GetGraphState());  // the fake graph is no IGraphBuilder
}

// --- pin lookup and identity ---------------------------------------------------------------------

struct FindCase {
    const wchar_t* id;
    int pin;  // -1: not found
};

TEST_F(XFormTest, FindPinTakesBothFormsOfEachIdExactly)
{
    Rig();
    // Each pin answers to a short and a prefixed id. The comparison is exact: a different case, an
    // empty string or a trailing blank finds nothing.
    const FindCase cases[] = {{L"In", 0},  {L"XForm In", 0},   {L"Out", 1}, {L"XForm Out", 1},  {L"out", -1},
                              {L"in", -1}, {L"XForm out", -1}, {L"", -1},   {L"XForm Out ", -1}};
    for (const FindCase& c : cases) {
        // Starts as a non-null dummy, so the null check on failure shows that FindPin clears the
        // pointer itself.
        IPin* pPin = reinterpret_cast<IPin*>(1);
        const HRESULT hr = m_pProbe->FindPin(c.id, &pPin);
        if (c.pin < 0) {
            EXPECT_EQ(VFW_E_NOT_FOUND, hr) << c.id;
            EXPECT_EQ(nullptr, pPin) << c.id;
        } else {
            ASSERT_EQ(S_OK, hr) << c.id;
            EXPECT_EQ(static_cast<IPin*>(m_pProbe->GetPin(c.pin)), pPin) << c.id;
            // FindPin hands out a counted reference, which the caller must give back.
            pPin->Release();
        }
    }
    EXPECT_EQ(E_POINTER, m_pProbe->FindPin(L"In", nullptr));
}

TEST_F(XFormTest, PinsAreMadeOnceAndCounted)
{
    Rig();
    EXPECT_EQ(2, m_pProbe->GetPinCount());
    // Asking twice must give the same object, since connections are held by the pin and a second
    // one would know nothing of them. GetPin adds no reference, so nothing is released here.
    EXPECT_EQ(m_pProbe->GetPin(0), m_pProbe->GetPin(0));
    EXPECT_NE(m_pProbe->GetPin(0), m_pProbe->GetPin(1));
    EXPECT_EQ(nullptr, m_pProbe->GetPin(2));
    EXPECT_EQ(nullptr, m_pProbe->GetPin(-1));
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, m_pProbe->GetClassID(&clsid));
    EXPECT_TRUE(clsid == CLSID_PXVZizUzo);
    EXPECT_EQ(E_POINTER, m_pProbe->GetClassID(nullptr));
}

TEST_F(XFormTest, ConstructionReportsAStatusAlreadyFailed)
{
    // S_FALSE is a success code, but it is treated like a failure: any incoming status other than
    // S_OK comes back as E_FAIL.
    for (const HRESULT hrIn : {S_OK, S_FALSE, E_OUTOFMEMORY}) {
        HRESULT hr = hrIn;
        CUnknown* pUnknown = CZizUzoFilter::CreateInstance(nullptr, &hr);
        ASSERT_NE(nullptr, pUnknown);
        EXPECT_EQ(hrIn == S_OK ? S_OK : E_FAIL, hr);
        // The object exists even when the status failed, and it starts with a count of zero, so
        // one reference is taken and released to destroy it.
        pUnknown->NonDelegatingAddRef();
        EXPECT_EQ(0u, pUnknown->NonDelegatingRelease());
    }
}

// --- input-format bookkeeping -------------------------------------------------------------------

struct BookkeepingCase {
    const char* name;
    pxv::test::VideoTypeDesc desc;
    DWORD bitCount;
    LONG cbImage;
};

CMediaType VideoInfo2Type(LONG width, LONG height)
{
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo2);
    // The bitmap header sits further back than in VIDEOINFOHEADER, so code that assumed the older
    // layout would read width and bit count from other fields.
    auto* pvih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    pvih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    pvih->bmiHeader.biWidth = width;
    pvih->bmiHeader.biHeight = height;
    pvih->bmiHeader.biBitCount = 24;
    return mt;
}

TEST_F(XFormTest, SetMediaTypeRecordsBitCountAndImageSize)
{
    Rig();
    pxv::test::VideoTypeDesc huge = pxv::test::Rgb24Type(1, 1);
    // The height is negated as well, so the row size and the sign both go through the calculation
    // at their extremes.
    huge.Bmi().biWidth = 0x7FFFFFFF;  // the row size wraps in 32 bits
    huge.Bmi().biHeight = -0x7FFFFFFF;
    // Rows are padded to four bytes: 320 pixels of 24 bits take 960 bytes as they are, 29 take 87
    // and become 88, and 1279 grey pixels become 1280.
    const BookkeepingCase cases[] = {
        {"Rgb24_320x240", pxv::test::Rgb24Type(320, 240), 24, 960 * 240},
        {"Rgb24_29TopDown", pxv::test::Rgb24Type(29, -5), 24, 88 * 5},
        {"Grey8_1279x3", pxv::test::Grey8Type(1279, 3), 8, 1280 * 3},
        {"HugeRecordsNoSize", huge, 24, 0},
    };
    for (const BookkeepingCase& c : cases) {
        const CMediaType mt = pxv::test::ToMediaType(c.desc);
        EXPECT_EQ(S_OK, m_pProbe->SetMediaType(PINDIR_INPUT, &mt)) << c.name;
        EXPECT_EQ(c.bitCount, m_pProbe->InputBitCount()) << c.name;
        // The filter is reused for every row, so the huge case must overwrite the 3840 recorded
        // just before it with 0; the call itself still succeeds and the bit count is recorded.
        EXPECT_EQ(c.cbImage, m_pProbe->ImageSize()) << c.name;
        // The output's type changes nothing.
        const CMediaType other = pxv::test::ToMediaType(pxv::test::Grey8Type(8, 8));
        EXPECT_EQ(S_OK, m_pProbe->SetMediaType(PINDIR_OUTPUT, &other)) << c.name;
        EXPECT_EQ(c.cbImage, m_pProbe->ImageSize()) << c.name;
    }
    // VIDEOINFOHEADER2 keeps its bitmap header at offset 72.
    const CMediaType mt2 = VideoInfo2Type(320, -240);
    EXPECT_EQ(S_OK, m_pProbe->SetMediaType(PINDIR_INPUT, &mt2));
    EXPECT_EQ(24u, m_pProbe->InputBitCount());
    // The negative height marks a top-down image and counts by its magnitude, giving 960 * 240 =
    // 230400 bytes.
    EXPECT_EQ(960 * 240, m_pProbe->ImageSize());
}

}  // namespace
