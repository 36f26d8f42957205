// The base layer in real Wine filter graphs: our push source, our pass-through
// filter, then the system's sample grabber and null renderer. Connection
// through the graph manager, allocator negotiation with the system's memory
// allocator, samples and end of stream reaching the renderer, flushing,
// state changes, seeking through the system's pass-through, quality
// messages, and a blocked output pin released by the graph's Stop.
#include "streams.h"
#include <qedit.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestFilters.h"

namespace {

// Returns the first pin of the wanted direction in enumeration order, or null when the enumerator
// can't be had or no such pin exists. The pin comes with a reference that the caller must release.
IPin* FirstPin(IBaseFilter* pFilter, PIN_DIRECTION wanted)
{
    IEnumPins* pEnum = nullptr;
    if (FAILED(pFilter->EnumPins(&pEnum))) return nullptr;
    IPin* pPin = nullptr;
    // One pin is asked for at a time, so any result but S_OK means none was fetched and ends the
    // loop.
    while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        // Leaving here keeps the reference for the caller. A pin that doesn't match is released
        // and cleared, so running out of pins returns null and not a stale pointer.
        if (SUCCEEDED(pPin->QueryDirection(&dir)) && dir == wanted) break;
        pPin->Release();
        pPin = nullptr;
    }
    pEnum->Release();
    return pPin;
}

// Builds a graph with the pass-through, the grabber and the null renderer in it, but no source and
// no links. A test calls AddSource first, then BuildChain, since the chain starts at the source's
// pin. Each raw interface pointer here owns one reference, which TearDown gives back.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the first object of ours is created, so that TearDown can compare against
        // it.
        m_cBefore = CBaseObject::ObjectsActive();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void**>(&m_pGraph)));
        // A failed ASSERT in SetUp skips the test body but still runs TearDown, which is why the
        // pointers start as null and are tested there.
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl)));
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pEvent)));
        IMediaFilter* pMediaFilter = nullptr;
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&pMediaFilter)));
        EXPECT_EQ(S_OK, pMediaFilter->SetSyncSource(nullptr));  // no real-time pacing
        pMediaFilter->Release();

        // Create hands over one reference, and the graph takes its own in AddFilter. The test can
        // therefore use the pointer until TearDown.
        m_pTransform = CTestTransform::Create();
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pTransform, L"pass-through"));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void**>(&m_pGrabberFilter)));
        ASSERT_EQ(S_OK, m_pGrabberFilter->QueryInterface(IID_ISampleGrabber,
                                                         reinterpret_cast<void**>(&m_pGrabber)));
        // Mode 0 makes the grabber pass the media sample itself and not just a buffer, so time
        // stamps can be read along with the bytes.
        ASSERT_EQ(S_OK, m_pGrabber->SetCallback(&m_callback, 0));
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pGrabberFilter, L"grabber"));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void**>(&m_pRenderer)));
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pRenderer, L"renderer"));
    }

    // The order matters: stop streaming first, then take the callback away from the grabber, then
    // drop the interfaces and filters, and the graph last.
    void TearDown() override
    {
        if (m_pControl) m_pControl->Stop();
        if (m_pGrabber) {
            // The callback is a member of this fixture and not a heap object, so the grabber must
            // let go of it before the fixture is destroyed.
            m_pGrabber->SetCallback(nullptr, 0);
            m_pGrabber->Release();
        }
        // The event and control interfaces belong to the graph object and count on it, so they
        // must go before the graph's final Release.
        for (IUnknown* p :
             std::initializer_list<IUnknown*>{m_pGrabberFilter, m_pRenderer, m_pEvent, m_pControl}) {
            if (p) p->Release();
        }
        if (m_pSource) m_pSource->Release();
        if (m_pTransform) m_pTransform->Release();
        if (m_pGraph) {
            // This must be the last reference. A test that forgets to release a graph interface,
            // or the pGraph of a FILTER_INFO, fails here.
            EXPECT_EQ(0u, m_pGraph->Release());
        }
        // Every object of ours is gone with the graph.
        EXPECT_EQ(m_cBefore, CBaseObject::ObjectsActive());
    }

    // Overwrites m_pSource without releasing it, so a test that adds a second source must release
    // the first one itself. An ASSERT that fails in this helper ends the helper only, not the
    // test.
    void AddSource(std::vector<CMediaType> types)
    {
        m_pSource = CreateTestSource(std::move(types));
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pSource, L"source"));
    }

    // source -> pass-through -> grabber -> renderer, the first link with pmt.
    void BuildChain(const AM_MEDIA_TYPE* pmt)
    {
        // A direct connection puts no other filter between the two pins. With a null pmt the pins
        // settle the type themselves.
        ASSERT_EQ(S_OK, m_pGraph->ConnectDirect(m_pSource->Pin(), m_pTransform->Input(), pmt));
        IPin* pGrabberIn = FirstPin(m_pGrabberFilter, PINDIR_INPUT);
        IPin* pGrabberOut = FirstPin(m_pGrabberFilter, PINDIR_OUTPUT);
        IPin* pRendererIn = FirstPin(m_pRenderer, PINDIR_INPUT);
        // Links are made from the source downwards, so the pass-through and the grabber each have
        // an input type before their output is connected.
        EXPECT_EQ(S_OK, m_pGraph->Connect(m_pTransform->Output(), pGrabberIn));
        EXPECT_EQ(S_OK, m_pGraph->Connect(pGrabberOut, pRendererIn));
        pGrabberIn->Release();
        pGrabberOut->Release();
        pRendererIn->Release();
    }

    // Waits up to ten seconds. After a timeout the code is 0, which differs from EC_COMPLETE, so
    // the caller's comparison fails as well.
    long WaitForCompletion()
    {
        long code = 0;
        EXPECT_EQ(S_OK, m_pEvent->WaitForCompletion(10000, &code));
        return code;
    }

    // Compares count grabbed frames, beginning at position at in the callback's list, with the
    // source frames numbered from first. The two numbers part ways once a frame is dropped. Byte i
    // of frame n must be (n * 7 + i) modulo 256: in frame 3, byte 2 is 23 and byte 250 is 271 -
    // 256 = 15. Frame n runs from n to n + 1 frame times.
    void ExpectFrames(const CMediaType& mt, int first, int count, size_t at = 0)
    {
        const LONG cbImage = ImageSize(mt);
        const std::vector<pxv::test::GrabbedFrame> frames = m_callback.Frames();
        // More frames than asked for are accepted. Tests that need an exact number check the
        // callback's Count as well.
        ASSERT_GE(frames.size(), at + static_cast<size_t>(count));
        for (int n = 0; n < count; ++n) {
            const pxv::test::GrabbedFrame& frame = frames[at + static_cast<size_t>(n)];
            const int index = first + n;
            // Must stop the check on a mismatch, because the loop below indexes the bytes up to
            // cbImage.
            ASSERT_EQ(static_cast<size_t>(cbImage), frame.bytes.size()) << index;
            // One flag for the whole image gives a single failure for a bad frame and not one for
            // each wrong byte.
            bool bSame = true;
            for (LONG i = 0; i < cbImage && bSame; ++i)
                bSame = frame.bytes[i] == static_cast<BYTE>((index * 7 + i) & 0xFF);
            EXPECT_TRUE(bSame) << "frame " << index;
            EXPECT_EQ(S_OK, frame.hrTime) << index;
            EXPECT_EQ(index * CPushSourcePin::kFrameTime, frame.tStart) << index;
            EXPECT_EQ((index + 1) * CPushSourcePin::kFrameTime, frame.tStop) << index;
        }
    }

    // The graph runs its filters once the renderer has a frame: after the
    // first one, the transition completes and every filter runs.
    void ExpectRunning()
    {
        OAFilterState state = State_Stopped;
        // Waits up to ten seconds for a pending transition. Call this only after a frame was
        // pushed, or the renderer keeps the graph waiting.
        EXPECT_EQ(S_OK, m_pControl->GetState(10000, &state));
        EXPECT_EQ(State_Running, state);
        EXPECT_EQ(State_Running, StateOf(m_pTransform));
        EXPECT_EQ(State_Running, StateOf(m_pSource));
    }

    // Asks without waiting, and S_OK is required, so a filter still in transition counts as a
    // failure.
    FILTER_STATE StateOf(IBaseFilter* pFilter)
    {
        FILTER_STATE state = State_Stopped;
        EXPECT_EQ(S_OK, pFilter->GetState(0, &state));
        return state;
    }

    LONG m_cBefore = 0;
    IGraphBuilder* m_pGraph = nullptr;
    IMediaControl* m_pControl = nullptr;
    IMediaEvent* m_pEvent = nullptr;
    CPushSource* m_pSource = nullptr;
    CTestTransform* m_pTransform = nullptr;
    IBaseFilter* m_pGrabberFilter = nullptr;
    ISampleGrabber* m_pGrabber = nullptr;
    IBaseFilter* m_pRenderer = nullptr;
    pxv::test::CGrabberCallback m_callback;
};

TEST_F(GraphTest, JoiningTheGraphGivesNameAndConfiguration)
{
    FILTER_INFO info;
    ASSERT_EQ(S_OK, m_pTransform->QueryFilterInfo(&info));
    EXPECT_STREQ(L"pass-through", info.achName);
    // The graph is compared as IFilterGraph, the type FILTER_INFO holds and a base of
    // IGraphBuilder.
    EXPECT_EQ(static_cast<IFilterGraph*>(m_pGraph), info.pGraph);
    // QueryFilterInfo adds a reference to the graph it reports, and the caller has to give it
    // back.
    info.pGraph->Release();
    // The graph holds the filter; the filter does not hold the graph.
    const ULONG cBefore = m_pGraph->AddRef();
    m_pGraph->Release();
    CTestTransform* pSecond = CTestTransform::Create();
    ASSERT_EQ(S_OK, m_pGraph->AddFilter(pSecond, L"second"));
    EXPECT_EQ(cBefore, m_pGraph->AddRef());
    m_pGraph->Release();
    EXPECT_EQ(S_OK, m_pGraph->RemoveFilter(pSecond));
    ASSERT_EQ(S_OK, pSecond->QueryFilterInfo(&info));
    // A filter outside any graph reports null, so here there is nothing to release.
    EXPECT_EQ(nullptr, info.pGraph);
    // After RemoveFilter only the reference from Create is left, so this Release must destroy the
    // filter.
    EXPECT_EQ(0u, pSecond->Release());
}

TEST_F(GraphTest, AllocatorNegotiationWithTheSystemAllocator)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 29, 5);
    AddSource({mt});
    BuildChain(&mt);

    // Upstream: our input pin has no requirements and hands out its own
    // memory allocator, which the source then sizes.
    CPushSourcePin* pSourcePin = m_pSource->Pin();
    // One call means that the first allocator tried was accepted.
    EXPECT_EQ(1, pSourcePin->m_cDecideBufferSize);
    // An alignment of 1 is met by any address, so it asks for nothing.
    EXPECT_EQ(1, pSourcePin->m_request.cbAlign);
    // The allocator may grant more than was requested, hence a lower bound and not equality.
    EXPECT_GE(pSourcePin->m_actual.cbBuffer, ImageSize(mt));
    ASSERT_NE(nullptr, pSourcePin->Allocator());
    IMemAllocator* pInputAllocator = nullptr;
    ASSERT_EQ(S_OK, m_pTransform->Input()->GetAllocator(&pInputAllocator));
    // Both ends of the link must hold the same allocator object. GetAllocator adds a reference,
    // released just below.
    EXPECT_EQ(pSourcePin->Allocator(), pInputAllocator);
    pInputAllocator->Release();

    // Downstream: the grabber's allocator, sized for one frame.
    IMemAllocator* pAllocator = m_pTransform->Output()->Allocator();
    ASSERT_NE(nullptr, pAllocator);
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(S_OK, pAllocator->GetProperties(&props));
    EXPECT_GE(props.cBuffers, 1);
    EXPECT_GE(props.cbBuffer, ImageSize(mt));
    EXPECT_GE(props.cbAlign, 1);
    IMemAllocator* pPeerAllocator = nullptr;
    ASSERT_EQ(S_OK, m_pTransform->Output()->InputPin()->GetAllocator(&pPeerAllocator));
    // The same identity check for the lower link, this time asking the grabber's input pin.
    EXPECT_EQ(pAllocator, pPeerAllocator);
    pPeerAllocator->Release();

    AM_MEDIA_TYPE connected;
    // Fills the structure with a copy whose format block belongs to the caller, so it must be
    // freed after the comparison.
    ASSERT_EQ(S_OK, m_pTransform->Output()->ConnectionMediaType(&connected));
    EXPECT_TRUE(mt == *AsMediaType(&connected));
    FreeMediaType(connected);
}

// A GUID left null in the proposed type matches anything. The source offers RGB32, RGB24 and grey
// in that order, and the pass-through takes the first one that fits the proposal and that it
// accepts. RGB32 is turned down, so an open proposal ends in RGB24, while a proposal naming RGB8
// goes on to grey.
TEST_F(GraphTest, ConnectDirectWithWildcards)
{
    const CMediaType rgb24 = MakeVideoType(MEDIASUBTYPE_RGB24, 1279, 3);
    const CMediaType grey = MakeVideoType(MEDIASUBTYPE_RGB8, 29, -4);
    // Made as RGB24 and then relabelled, to put a type first in the list that the pass-through
    // refuses.
    CMediaType rgb32 = MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8);
    rgb32.SetSubtype(&MEDIASUBTYPE_RGB32);
    CMediaType anyVideo(&MEDIATYPE_Video);
    CMediaType anyGrey;
    anyGrey.SetSubtype(&MEDIASUBTYPE_RGB8);
    CMediaType anyVideoInfo;
    anyVideoInfo.SetFormatType(&FORMAT_VideoInfo);
    // No offered type has this major type, so the connection fails and the input must stay
    // unconnected.
    CMediaType anyAudio(&MEDIATYPE_Audio);
    struct Case {
        const char* name;
        const CMediaType* pmt;
        HRESULT hr;
        const CMediaType* pConnected;
    };
    const Case cases[] = {
        {"exact", &grey, S_OK, &grey},
        {"no type", nullptr, S_OK, &rgb24},
        {"wildcard major", &anyVideo, S_OK, &rgb24},
        {"wildcard subtype", &anyGrey, S_OK, &grey},
        {"wildcard format", &anyVideoInfo, S_OK, &rgb24},
        {"nothing matches", &anyAudio, VFW_E_NO_ACCEPTABLE_TYPES, nullptr},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh source, so no state of an earlier connection can affect it.
        AddSource({rgb32, rgb24, grey});
        EXPECT_EQ(c.hr, m_pGraph->ConnectDirect(m_pSource->Pin(), m_pTransform->Input(), c.pmt)) << c.name;
        if (c.pConnected) {
            EXPECT_TRUE(*c.pConnected == m_pTransform->Input()->CurrentMediaType()) << c.name;
        } else {
            EXPECT_FALSE(m_pTransform->Input()->IsConnected()) << c.name;
        }
        // Disconnect breaks only the side it is given, so both pins need a call. The results are
        // ignored because the failing case has no link to break.
        m_pGraph->Disconnect(m_pSource->Pin());
        m_pGraph->Disconnect(m_pTransform->Input());
        ASSERT_EQ(S_OK, m_pGraph->RemoveFilter(m_pSource));
        m_pSource->Release();
        // Cleared so that TearDown doesn't release the last source a second time.
        m_pSource = nullptr;
    }
}

class StreamingTest : public GraphTest, public ::testing::WithParamInterface<int> {
protected:
    // Rows are padded to four bytes. In the first case a row takes 29 * 3 = 87 bytes, padded to
    // 88, so five rows make 440. In the second, 1279 becomes 1280.
    CMediaType Type() const
    {
        switch (GetParam()) {
            case 0:
                return MakeVideoType(MEDIASUBTYPE_RGB24, 29, 5);  // odd width, padded rows
            case 1:
                return MakeVideoType(MEDIASUBTYPE_RGB8, 1279, -3);  // grey, top-down
            default:
                return MakeVideoType(MEDIASUBTYPE_RGB24, 64, 2, false);  // variable-size samples
        }
    }
};

TEST_P(StreamingTest, FramesAndEndOfStreamReachTheRenderer)
{
    const CMediaType mt = Type();
    AddSource({mt});
    BuildChain(&mt);
    // Run may report success before the transition is complete, so any success code is accepted
    // here and ExpectRunning checks the final state after the push.
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    ASSERT_EQ(S_OK, m_pSource->Pin()->Push(5));
    ExpectRunning();
    EXPECT_EQ(5, m_pTransform->Input()->m_cReceived);
    // No wait is needed: Push delivers on the calling thread, so the frames have reached the
    // callback when it returns.
    ExpectFrames(mt, 0, 5);

    ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverEndOfStream());
    // The graph signals completion once the renderer has seen the end of the stream, so this
    // covers the whole chain.
    EXPECT_EQ(EC_COMPLETE, WaitForCompletion());
    EXPECT_EQ(1, m_pTransform->Input()->m_cEndOfStream);
    ASSERT_EQ(S_OK, m_pControl->Stop());
}

// A new case in Type needs its number added here. Numbers without a case of their own fall to the
// variable-size type.
INSTANTIATE_TEST_SUITE_P(Types, StreamingTest, ::testing::Values(0, 1, 2));

// Hands two samples to the input pin in one call, without going through Push. They are filled by
// the rule that ExpectFrames checks.
TEST_F(GraphTest, ReceiveMultipleDeliversEachSample)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB8, 16, 4);
    AddSource({mt});
    BuildChain(&mt);
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    // Must come after Run, which commits the allocator. GetBuffer fails on one that is not
    // committed.
    IMemAllocator* pAllocator = m_pSource->Pin()->Allocator();
    IMediaSample* samples[2] = {};
    for (int i = 0; i < 2; ++i) {
        // Both samples are held at once, so the allocator needs at least two buffers. With only
        // one, the second call would wait forever.
        ASSERT_EQ(S_OK, pAllocator->GetBuffer(&samples[i], nullptr, nullptr, 0));
        BYTE* pData = nullptr;
        samples[i]->GetPointer(&pData);
        for (LONG b = 0; b < ImageSize(mt); ++b) pData[b] = static_cast<BYTE>((i * 7 + b) & 0xFF);
        // The buffer may be larger than the image, and the grabbed size is compared exactly.
        samples[i]->SetActualDataLength(ImageSize(mt));
        REFERENCE_TIME tStart = i * CPushSourcePin::kFrameTime;
        REFERENCE_TIME tStop = tStart + CPushSourcePin::kFrameTime;
        samples[i]->SetTime(&tStart, &tStop);
    }
    long cDone = 0;
    EXPECT_EQ(S_OK, m_pSource->Pin()->InputPin()->ReceiveMultiple(samples, 2, &cDone));
    EXPECT_EQ(2, cDone);
    ExpectFrames(mt, 0, 2);
    // Gives the test's own references back, so the buffers can return to the allocator.
    for (IMediaSample* pSample : samples) pSample->Release();
}

TEST_F(GraphTest, FlushDropsSamplesAndNewSegmentPassesDownstream)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 16, 16);
    AddSource({mt});
    BuildChain(&mt);
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    ASSERT_EQ(S_OK, m_pSource->Pin()->Push(2));

    ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverBeginFlush());
    EXPECT_TRUE(m_pTransform->Input()->IsFlushing());
    // This is frame 2, and it must not turn up in the callback's list later.
    EXPECT_EQ(S_FALSE, m_pSource->Pin()->Push(1, 2));  // refused while flushing
    ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverEndFlush());
    EXPECT_FALSE(m_pTransform->Input()->IsFlushing());

    // Times are in units of 100 ns, so the segment runs from 0 to 5 seconds at normal rate.
    ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverNewSegment(0, 50000000, 1.0));
    EXPECT_EQ(0, m_pTransform->Input()->CurrentStartTime());
    EXPECT_EQ(50000000, m_pTransform->Input()->CurrentStopTime());
    // Pushes two frames numbered from 3. The list is then 0, 1, 3, 4, so frame 3 sits at position
    // 2, as the last check expects.
    ASSERT_EQ(S_OK, m_pSource->Pin()->Push(2, 3));
    ASSERT_EQ(4u, m_callback.Count());
    ExpectFrames(mt, 0, 2);
    ExpectFrames(mt, 3, 2, 2);
}

TEST_F(GraphTest, StateCycles)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8);
    AddSource({mt});
    BuildChain(&mt);
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
        // The cycle number is also the frame number, so after three cycles frame n is at position
        // n of the list.
        EXPECT_EQ(S_OK, m_pSource->Pin()->Push(1, cycle));
        ExpectRunning();
        ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
        EXPECT_EQ(State_Paused, StateOf(m_pTransform));
        ASSERT_EQ(S_OK, m_pControl->Stop());
        EXPECT_EQ(State_Stopped, StateOf(m_pTransform));
        // Stopped: the allocators are decommitted and the input refuses.
        EXPECT_EQ(VFW_E_NOT_COMMITTED, m_pSource->Pin()->Push(1));
    }
    ASSERT_EQ(3u, m_callback.Count());
    for (int cycle = 0; cycle < 3; ++cycle) ExpectFrames(mt, cycle, 1, static_cast<size_t>(cycle));
    // Connections stay while stopped, and go only then.
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    // Called on the pins and not through the graph, to get the pins' own answer.
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_pTransform->Input()->Disconnect());
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_pTransform->Output()->Disconnect());
    ASSERT_EQ(S_OK, m_pControl->Stop());
}

TEST_F(GraphTest, ConnectingWhilePausedIsRefused)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8);
    AddSource({mt});
    ASSERT_EQ(S_OK, m_pGraph->ConnectDirect(m_pSource->Pin(), m_pTransform->Input(), &mt));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
    IPin* pGrabberIn = FirstPin(m_pGrabberFilter, PINDIR_INPUT);
    // Asks the output pin directly, so the refusal comes from the pin itself. The earlier link is
    // made while stopped, where connecting is allowed.
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_pTransform->Output()->Connect(pGrabberIn, nullptr));
    EXPECT_FALSE(m_pTransform->Output()->IsConnected());
    pGrabberIn->Release();
    ASSERT_EQ(S_OK, m_pControl->Stop());
}

TEST_F(GraphTest, EventsReachTheGraph)
{
    AddSource({MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8)});
    // EC_USER begins the range for application events, so the graph passes this one on unchanged
    // with both parameters.
    ASSERT_EQ(S_OK, m_pTransform->NotifyEvent(EC_USER + 1, 11, 22));
    // The graph queues events of its own too (the clock change, for one).
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    bool bFound = false;
    // With a timeout of 0 the call fails as soon as the queue is empty, which ends the search.
    while (!bFound && m_pEvent->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        bFound = code == EC_USER + 1;
        if (bFound) {
            EXPECT_EQ(11, p1);
            EXPECT_EQ(22, p2);
        }
        // Needed for each event taken, including foreign ones, since some carry strings or
        // interfaces in their parameters. It comes after the checks because it may release them.
        m_pEvent->FreeEventParams(code, p1, p2);
    }
    EXPECT_TRUE(bFound);
}

TEST_F(GraphTest, SeekingPassesUpstreamThroughTheSystemPassThru)
{
    AddSource({MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8)});
    BuildChain(nullptr);

    // The pin's own IMediaSeeking, the same each time, over one pass-through.
    CTestOutputPin* pOut = m_pTransform->Output();
    IMediaSeeking* pSeeking = nullptr;
    IMediaSeeking* pAgain = nullptr;
    ASSERT_EQ(S_OK, pOut->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeeking)));
    ASSERT_EQ(S_OK, pOut->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pAgain)));
    EXPECT_EQ(pSeeking, pAgain);
    // Two queries but one creation: the pass-through is made on demand and then kept.
    EXPECT_EQ(1, pOut->m_cPassThruCreated);
    pAgain->Release();

    // The system's pass-through is aggregated: its interfaces are the pin's.
    ISeekingPassThru* pPassThru = nullptr;
    ASSERT_EQ(S_OK,
              pOut->PassThru()->QueryInterface(IID_ISeekingPassThru, reinterpret_cast<void**>(&pPassThru)));
    IUnknown* pIdentity = nullptr;
    // COM identifies an object by its IUnknown pointer. An aggregated object forwards this query
    // to its outer object, so the answer must be the pin's.
    ASSERT_EQ(S_OK, pPassThru->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)));
    IUnknown* pPinIdentity = nullptr;
    ASSERT_EQ(S_OK, pOut->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pPinIdentity)));
    EXPECT_EQ(pPinIdentity, pIdentity);
    pIdentity->Release();
    pPinIdentity->Release();
    pPassThru->Release();

    LONGLONG duration = 0;
    // The call goes from the output pin through the pass-through to the source's pin, which
    // supplies the duration.
    EXPECT_EQ(S_OK, pSeeking->GetDuration(&duration));
    EXPECT_EQ(CPushSourcePin::kDuration, duration);
    pSeeking->Release();

    // And from the graph, through the renderer and the grabber.
    IMediaSeeking* pGraphSeeking = nullptr;
    ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pGraphSeeking)));
    // Reset so that the second check can't succeed on the value left by the first.
    duration = 0;
    EXPECT_EQ(S_OK, pGraphSeeking->GetDuration(&duration));
    EXPECT_EQ(CPushSourcePin::kDuration, duration);
    LONGLONG current = 30000000;
    // Moves only the start, to 3 seconds. The stop position is left alone, which is why its
    // pointer may be null.
    EXPECT_EQ(S_OK, pGraphSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                                                AM_SEEKING_NoPositioning));
    EXPECT_EQ(30000000, m_pSource->Pin()->m_llCurrent);
    pGraphSeeking->Release();
}

TEST_F(GraphTest, QualityMessagesGoUpstream)
{
    AddSource({MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8)});
    BuildChain(nullptr);
    IQualityControl* pQuality = nullptr;
    ASSERT_EQ(S_OK, m_pTransform->Output()->QueryInterface(IID_IQualityControl,
                                                           reinterpret_cast<void**>(&pQuality)));
    // The fields are type, proportion in thousandths, lateness and time stamp: 90 percent, and 1
    // ms early, as the negative value shows.
    Quality q = {Famine, 900, -10000, 0};
    EXPECT_EQ(S_OK, pQuality->Notify(m_pRenderer, q));
    EXPECT_EQ(1, m_pSource->Pin()->m_cQualityNotes);
    // The pass-through names itself as sender when it forwards a message, not the renderer that
    // sent it.
    EXPECT_EQ(static_cast<IBaseFilter*>(m_pTransform), m_pSource->Pin()->m_pQualitySender);

    // A sink set on the input pin takes the messages instead.
    EXPECT_EQ(S_OK, m_pTransform->Input()->SetSink(m_pSource->Pin()));
    EXPECT_EQ(S_OK, pQuality->Notify(m_pRenderer, q));
    EXPECT_EQ(2, m_pSource->Pin()->m_cQualityNotes);
    // Cleared before teardown, so the input pin no longer points at the source's pin.
    m_pTransform->Input()->SetSink(nullptr);
    pQuality->Release();
}

TEST_F(GraphTest, GraphStopReleasesAStreamingThreadOnABlockedPin)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB24, 8, 8);
    AddSource({mt});
    BuildChain(&mt);
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));  // the output pin got the graph's configuration
    IPinFlowControl* pFlow = nullptr;
    ASSERT_EQ(S_OK,
              m_pTransform->Output()->QueryInterface(IID_IPinFlowControl, reinterpret_cast<void**>(&pFlow)));
    // Without an event handle the call is synchronous, so the pin is blocked once it returns.
    ASSERT_EQ(S_OK, pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));

    // E_PENDING marks a push that has not returned yet.
    std::atomic<HRESULT> hrPush{E_PENDING};
    // Push doesn't return while the pin is blocked, so it needs its own thread and leaves this one
    // free to call Stop.
    std::thread streaming([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        hrPush = m_pSource->Pin()->Push(1);
        CoUninitialize();
    });
    // The frame is received and then waits for the block to end.
    for (int i = 0; i < 10000 && m_pTransform->Input()->m_cReceived == 0; ++i) Sleep(1);
    // From here to the join only EXPECT is used: an ASSERT would leave the test with a joinable
    // thread, whose destructor ends the process.
    EXPECT_EQ(1, m_pTransform->Input()->m_cReceived);
    EXPECT_EQ(E_PENDING, hrPush);
    // Has to come before the join, because the push returns only when Stop wakes it. The other
    // order would hang.
    EXPECT_EQ(S_OK, m_pControl->Stop());
    streaming.join();
    EXPECT_EQ(VFW_E_STATE_CHANGED, hrPush);
    // The waiting frame is dropped by the stop and not delivered late.
    EXPECT_EQ(0u, m_callback.Count());

    // Unblocked, the pin streams again after the next Run.
    EXPECT_EQ(S_OK, pFlow->Block(0, nullptr));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    EXPECT_EQ(S_OK, m_pSource->Pin()->Push(1));
    EXPECT_EQ(1u, m_callback.Count());
    pFlow->Release();
}

}  // namespace
