// The filter in real Wine filter graphs (CLSID_FilterGraph, no clock): a push
// source of the tests' own or the File Source and AVI Splitter upstream, a
// sample grabber recording what the filter received, the filter, a sample
// grabber recording what it delivered, the null renderer. Every output frame
// is compared with the engine's output for the frame the filter received.
#include "FilterTestSupport.h"
#include "FrameCompare.h"
#include "GraphTestSupport.h"

#include <dvdmedia.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using pxv::test::CGrabberCallback;
using pxv::test::CPushSource;
using pxv::test::CPushSourcePin;
using pxv::test::GrabbedFrame;
using pxv::test::SourceType;
using pxv::test::VideoTypeDesc;

// Fixture for the tests below: it builds a graph around one filter, gives them helpers to push
// frames and read events, and checks in SetUp and TearDown that no base-class object is left. A
// test adds a source, connects, runs, pushes and ends the stream, then compares m_in with m_out.
class FilterGraphTest : public ::testing::Test, protected pxv::test::CZizUzoGraph {
protected:
    void SetUp() override
    {
        // CBaseObject counts living objects for the whole process. Starting at zero means that a
        // leftover in TearDown belongs to this test and not to an earlier one.
        ASSERT_EQ(0, CBaseObject::ObjectsActive());
        // A released filter stores its settings for the next one: each
        // test's filter starts from the defaults.
        RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Quillon\\DShow\\Filters\\ZizUzo");
        // An ASSERT inside BuildGraph would leave just that function. The wrapper stops SetUp as
        // well, so nothing goes on with half a graph.
        ASSERT_NO_FATAL_FAILURE(BuildGraph(true));
    }

    void TearDown() override
    {
        // Streaming is ended before any reference is dropped. The splitter and file source are
        // members of the fixture and would outlive this function, so they are reset by hand ahead
        // of the graph and the count that follows.
        StopGraph();
        m_pSplitter.Reset();
        m_pFileSource.Reset();
        ReleaseGraph();
        EXPECT_EQ(0, CBaseObject::ObjectsActive());  // the filter, its pins, the source: all gone
    }

    // source -> grabber -> filter -> grabber -> renderer, the source's link
    // with its exact type, the others through the graph's Connect.
    void BuildChain(const CMediaType& mt)
    {
        AddSource({mt});
        // ConnectDirect puts no other filter in between and offers exactly mt, so the type under
        // test is the one that reaches the grabber.
        ASSERT_EQ(S_OK, m_pGraph->ConnectDirect(
                            m_pSource->Pin(),
                            pxv::test::FirstPin(m_pGrabberInFilter.Get(), PINDIR_INPUT).Get(), &mt));
        ASSERT_EQ(S_OK, m_pGraph->Connect(pxv::test::FirstPin(m_pGrabberInFilter.Get(), PINDIR_OUTPUT).Get(),
                                          In()));
        ConnectOutput();
    }

    // Pushes count frames of pattern bytes numbered from first.
    HRESULT PushFrames(int first, int count, LONG cbFrame, LONG cbActual = -1)
    {
        // The frame number feeds both the pattern bytes and the start time, so frames pushed under
        // different numbers can be told apart by either. The first result other than S_OK ends the
        // loop and is returned, S_FALSE included.
        for (int i = first; i < first + count; ++i) {
            const HRESULT hr = m_pSource->Pin()->PushFrame(
                pxv::test::PatternBytes(static_cast<size_t>(cbFrame), static_cast<std::uint32_t>(i)),
                i * CPushSourcePin::kFrameTime, cbActual);
            if (hr != S_OK) {
                return hr;
            }
        }
        return S_OK;
    }

    long WaitForCompletion()
    {
        long code = 0;
        // Waits at most ten seconds. On a timeout the code should not be EC_COMPLETE, so the
        // caller's comparison fails too. EXPECT is used because ASSERT cannot be placed in a
        // function that returns a value.
        EXPECT_EQ(S_OK, m_pEvent->WaitForCompletion(10000, &code));
        return code;
    }

    void DrainEvents()
    {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // The timeout of 0 makes this return as soon as the queue is empty. Each event taken must
        // be given back to FreeEventParams, since its parameters may own strings or interfaces.
        while (m_pEvent->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            m_pEvent->FreeEventParams(code, p1, p2);
        }
    }

    // The events the graph passed on until EC_COMPLETE (or a quiet spell).
    std::vector<long> EventsUntilComplete()
    {
        std::vector<long> codes;
        for (;;) {
            long code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // If nothing arrives for ten seconds the list is returned as it stands. It then does
            // not end in EC_COMPLETE, which is how callers notice a stream that never finished.
            if (m_pEvent->GetEvent(&code, &p1, &p2, 10000) != S_OK) {
                break;
            }
            m_pEvent->FreeEventParams(code, p1, p2);
            codes.push_back(code);
            if (code == EC_COMPLETE) {
                break;
            }
        }
        return codes;
    }

    // Ends the stream and takes the events the graph passed on until it
    // completed: a completion, and no abort on the way.
    void EndStreamCleanly(std::vector<long>& events)
    {
        // The events come back through a reference because a function with ASSERTs must return
        // void. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, or they would carry on after a
        // failure here.
        ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverEndOfStream());
        events = EventsUntilComplete();
        // Calling back() on an empty vector is undefined, so a stream without events has to stop
        // here.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(EC_COMPLETE, events.back());
        EXPECT_EQ(0, std::count(events.begin(), events.end(), EC_ERRORABORT));
    }

    // Every output frame is the engine's output for the matching input
    // frame, with its time stamps and sync point.
    void ExpectEnhanced(LONG width, LONG height, WORD bitCount, LONG multiplier, size_t count)
    {
        const std::vector<GrabbedFrame> in = m_in.Frames();
        const std::vector<GrabbedFrame> out = m_out.Frames();
        // Both counts are checked before the loop indexes the two lists in step. Frames are
        // matched by position, so the helper suits streams in which the filter drops nothing.
        ASSERT_EQ(count, in.size());
        ASSERT_EQ(count, out.size());
        // FrameRows turns a top-down height into a row count: 29 x -7 at 24 bits is 88 x 7 = 616
        // bytes.
        const size_t cbImage =
            static_cast<size_t>(pxv::FrameStride(width, bitCount)) * pxv::FrameRows(height);
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(cbImage, out[i].bytes.size()) << "frame " << i;
            EXPECT_TRUE(pxv::test::SameFrame(
                pxv::test::ExpectedOutput(in[i].bytes, out[i].bytes, width, height, bitCount, multiplier),
                out[i].bytes, {width, height, bitCount}))
                << "frame " << i;
            // The results of the time and sync point queries are compared as well as the values,
            // so a sample without time stamps must come out without them too.
            EXPECT_EQ(in[i].hrTime, out[i].hrTime) << i;
            EXPECT_EQ(in[i].tStart, out[i].tStart) << i;
            EXPECT_EQ(in[i].tStop, out[i].tStop) << i;
            EXPECT_EQ(in[i].hrSyncPoint, out[i].hrSyncPoint) << i;
        }
    }

    CComRef<IBaseFilter> m_pFileSource;
    CComRef<IBaseFilter> m_pSplitter;
};

// --- frames byte-exact ------------------------------------------------------------------------

struct StreamCase {
    const char* name;
    VideoTypeDesc desc;
    // With 0 the test leaves the filter's setting untouched and expects the output for a
    // multiplier of 100.
    LONG multiplier;  // 0: the defaults
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<StreamCase> StreamCases()
{
    // The sizes mix whole and padded rows: 320 pixels of 24 bits fill 960 bytes exactly, 29 need
    // one byte of padding and 1279 need three. Negative heights repeat the check for top-down
    // frames.
    return {
        {"Rgb24_320x240", pxv::test::Rgb24Type(320, 240), 0},
        {"Rgb24_320x240_Multiplier350", pxv::test::Rgb24Type(320, 240), 350},
        {"Grey8_64x48", pxv::test::Grey8Type(64, 48), 0},
        {"Grey8_64x48_Multiplier1000", pxv::test::Grey8Type(64, 48), 1000},
        {"Rgb24TopDown_29x7", pxv::test::Rgb24Type(29, -7), 0},
        {"Rgb24Odd_29x5", pxv::test::Rgb24Type(29, 5), 0},
        {"Rgb24Odd_1279x4", pxv::test::Rgb24Type(1279, 4), 200},
        {"Grey8Odd_29x5", pxv::test::Grey8Type(29, 5), 0},
        {"Grey8OddTopDown_1279x3", pxv::test::Grey8Type(1279, -3), 0},
    };
}

class StreamTest : public FilterGraphTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, EveryFrameByteExactAndTheStreamCompletes)
{
    StreamCase c = GetParam();
    if (c.multiplier) {
        // Set before the graph runs, so that all three frames are processed with the same
        // multiplier.
        ASSERT_EQ(S_OK, m_pFilter->Settings().put_Multiplier(c.multiplier));
    }
    const CMediaType mt = SourceType(c.desc);
    BuildChain(mt);
    // The source pushes exactly the image size of the header. A shorter sample would be dropped by
    // the filter, as ShortSamplesAreDroppedWithOneQualityEvent shows.
    const LONG cbImage = static_cast<LONG>(c.desc.Bmi().biSizeImage);
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    ASSERT_EQ(S_OK, PushFrames(0, 3, cbImage));
    ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverEndOfStream());
    EXPECT_EQ(EC_COMPLETE, WaitForCompletion());
    ExpectEnhanced(c.desc.Bmi().biWidth, c.desc.Bmi().biHeight, c.desc.Bmi().biBitCount,
                   c.multiplier ? c.multiplier : 100, 3);
}

INSTANTIATE_TEST_SUITE_P(Types, StreamTest, ::testing::ValuesIn(StreamCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// --- 8-bit palettes ----------------------------------------------------------------------------

std::vector<BYTE> GreyRamp(int count, int step)
{
    // The entry at index i shows grey i x step. Sixteen entries with step 17 span 0 to 255, while
    // sixteen with step 1 stay within the darkest 0 to 15.
    std::vector<BYTE> greys;
    for (int i = 0; i < count; ++i) {
        greys.push_back(static_cast<BYTE>(i * step));
    }
    return greys;
}

std::vector<BYTE> ShuffledRamp(std::uint32_t seed)
{
    std::vector<BYTE> greys = GreyRamp(256, 1);
    // The fixed seed gives the same palette on each run of the same build, so a failure can be
    // repeated.
    std::mt19937 random(seed);
    std::shuffle(greys.begin(), greys.end(), random);
    return greys;
}

// Pairs of equal greys, the darker pair last: nearest entries go to the
// first of each pair.
std::vector<BYTE> DuplicateGreys()
{
    std::vector<BYTE> greys;
    // Steps of 17 from 255 down to 0 give 16 levels, each entered twice, so 32 entries. Entries 0
    // and 1 are both 255, and the last two are both 0.
    for (int level = 255; level >= 0; level -= 17) {
        greys.insert(greys.end(), {static_cast<BYTE>(level), static_cast<BYTE>(level)});
    }
    return greys;
}

struct PaletteCase {
    const char* name;
    VideoTypeDesc desc;
    // It is set for the full ramp, where index and grey are the same number. For the other
    // palettes the result must differ from that of the raw bytes, which shows that the palette was
    // really applied.
    bool identity;  // must come out exactly as the engine's frame on the raw bytes
};

void PrintTo(const PaletteCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<PaletteCase> PaletteCases()
{
    return {
        {"IdentityClrUsed0_29x5", pxv::test::PaletteType(29, 5, GreyRamp(256, 1), true), true},
        {"IdentityClrUsed256_64x6", pxv::test::PaletteType(64, 6, GreyRamp(256, 1)), true},
        {"ShuffledRamp_29x5", pxv::test::PaletteType(29, 5, ShuffledRamp(3)), false},
        {"ShuffledRampTopDown_64x6", pxv::test::PaletteType(64, -6, ShuffledRamp(4)), false},
        {"SixteenLevels_29x5", pxv::test::PaletteType(29, 5, GreyRamp(16, 17)), false},
        {"SixteenLowestGreys_29x5", pxv::test::PaletteType(29, 5, GreyRamp(16, 1)), false},
        {"DuplicateGreys_33x4", pxv::test::PaletteType(33, 4, DuplicateGreys()), false},
    };
}

class PaletteStreamTest : public FilterGraphTest, public ::testing::WithParamInterface<PaletteCase> {};

// Pattern frames hold every index, so palettes of fewer than 256 entries
// also meet indices past their end.
TEST_P(PaletteStreamTest, FramesAreProcessedOnTheGreysTheyShow)
{
    PaletteCase c = GetParam();
    // The same 300 has to be passed to both expected outputs below; they are computed separately
    // from the filter's settings.
    ASSERT_EQ(S_OK, m_pFilter->Settings().put_Multiplier(300));
    BuildChain(SourceType(c.desc));
    const BITMAPINFOHEADER bmi = c.desc.Bmi();
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    ASSERT_EQ(S_OK, PushFrames(0, 3, static_cast<LONG>(bmi.biSizeImage)));
    ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverEndOfStream());
    EXPECT_EQ(EC_COMPLETE, WaitForCompletion());

    const std::vector<BYTE> greys = pxv::test::PaletteGreys(c.desc);
    const std::vector<GrabbedFrame> in = m_in.Frames();
    const std::vector<GrabbedFrame> out = m_out.Frames();
    ASSERT_EQ(3u, in.size());
    ASSERT_EQ(3u, out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(bmi.biSizeImage, out[i].bytes.size()) << "frame " << i;
        // The expected frame goes through the palette: indices become greys, the engine runs on
        // those, and the result is given as indices again.
        EXPECT_TRUE(out[i].bytes == pxv::test::ExpectedPaletteOutput(in[i].bytes, out[i].bytes, bmi.biWidth,
                                                                     bmi.biHeight, greys, 300))
            << "frame " << i;
        // This is the engine run straight on the index bytes. A filter that ignored the palette
        // would match it in each case, so the comparison with c.identity catches both a missing
        // translation and a needless difference.
        const bool bAsRaw = out[i].bytes == pxv::test::ExpectedOutput(in[i].bytes, out[i].bytes, bmi.biWidth,
                                                                      bmi.biHeight, 8, 300);
        EXPECT_EQ(c.identity, bAsRaw) << "frame " << i;
        for (size_t j = 0; j < out[i].bytes.size(); ++j) {
            // Padding is skipped, as its bytes are not indices: at width 29 the stride is 32, so
            // positions 29 to 31 of each row are left out. The pixels before them must name an
            // existing entry, below 16 for a 16-level palette.
            if (j % pxv::FrameStride(bmi.biWidth, 8) < static_cast<size_t>(bmi.biWidth)) {
                ASSERT_LT(out[i].bytes[j], greys.size())
                    << "frame " << i << " byte " << j << ": no such entry";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, PaletteStreamTest, ::testing::ValuesIn(PaletteCases()),
                         [](const ::testing::TestParamInfo<PaletteCase>& info) { return info.param.name; });

// A new palette in the stream is a new decision: the same header with a
// shuffled palette, then a 16-level palette on another frame size, then the
// identity ramp again. The output's type carries each palette from the first
// frame it applies to, since the output's indices are the input's.
TEST_F(FilterGraphTest, PaletteChangesInTheStreamAreFollowed)
{
    // The widths go 64, 64, 60, 56 at the same height, so no later frame needs more room than the
    // first connection provided. The second step changes the palette alone, which a check of the
    // size would miss.
    const VideoTypeDesc steps[] = {
        pxv::test::PaletteType(64, 16, GreyRamp(256, 1), true),
        pxv::test::PaletteType(64, 16, ShuffledRamp(9), true),
        pxv::test::PaletteType(60, 16, GreyRamp(16, 17)),
        pxv::test::PaletteType(56, 16, GreyRamp(256, 1), true),
    };
    BuildChain(SourceType(steps[0]));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    std::vector<size_t> stepOfFrame;
    int frame = 0;
    for (size_t step = 0; step < std::size(steps); ++step) {
        const CMediaType mt = SourceType(steps[step]);
        for (int i = 0; i < 2; ++i, ++frame) {
            // The new type travels on the first frame of each later step. Step 0 needs none
            // because the connection was made with it, and the second frame of a step relies on
            // the filter remembering the change. The pushed length remains 64 x 16 = 1024 bytes,
            // more than the 960 and 896 that the later sizes need.
            ASSERT_EQ(S_OK, m_pSource->Pin()->PushFrame(
                                pxv::test::PatternBytes(64 * 16, static_cast<std::uint32_t>(frame)),
                                frame * CPushSourcePin::kFrameTime, -1, step > 0 && i == 0 ? &mt : nullptr));
            stepOfFrame.push_back(step);
        }
    }
    std::vector<long> events;
    ASSERT_NO_FATAL_FAILURE(EndStreamCleanly(events));
    const std::vector<GrabbedFrame> in = m_in.Frames();
    const std::vector<GrabbedFrame> out = m_out.Frames();
    ASSERT_EQ(stepOfFrame.size(), in.size());
    ASSERT_EQ(stepOfFrame.size(), out.size());
    // Tracks the palette under which a viewer downstream would show the frames: first the
    // connection's, then that of each format attached to an output sample.
    std::vector<BYTE> outputGreys = pxv::test::PaletteGreys(steps[0]);
    for (size_t i = 0; i < out.size(); ++i) {
        VideoTypeDesc desc = steps[stepOfFrame[i]];
        const BITMAPINFOHEADER bmi = desc.Bmi();
        ASSERT_EQ(bmi.biSizeImage, out[i].bytes.size()) << "frame " << i;
        EXPECT_TRUE(out[i].bytes == pxv::test::ExpectedPaletteOutput(in[i].bytes, out[i].bytes, bmi.biWidth,
                                                                     bmi.biHeight,
                                                                     pxv::test::PaletteGreys(desc), 100))
            << "frame " << i;
        // A sample without an attached format keeps the palette of the ones before it. The format
        // block alone is enough here, so the other fields of attached are left at their defaults.
        if (!out[i].attachedFormat.empty()) {
            VideoTypeDesc attached;
            attached.format = out[i].attachedFormat;
            outputGreys = pxv::test::PaletteGreys(attached);
        }
        // Correct indices are not enough: if the new palette came a frame late, this comparison
        // would fail although the bytes above matched.
        EXPECT_TRUE(outputGreys == pxv::test::PaletteGreys(desc))
            << "frame " << i << " shown under another palette";
    }
}

// Stands in for the grey copy's allocator and refuses any size.
std::uint8_t* NoGreyCopy(std::size_t)
{
    return nullptr;
}

// Without memory for the grey copy, palette frames are dropped rather than
// processed as intensities; the next run that gets the memory streams them.
TEST_F(FilterGraphTest, PaletteFramesWithoutAGreyCopyAreDropped)
{
    const VideoTypeDesc desc = pxv::test::PaletteType(29, 5, GreyRamp(16, 17));
    BuildChain(SourceType(desc));
    // The refusing allocator is in place just around Run, where the copy is obtained. It is
    // removed before the ASSERT on the result, since a failure there would leave the test and pass
    // the allocator on to later ones.
    pxv::GreyFrame::SetAllocatorForTesting(NoGreyCopy, nullptr);
    const HRESULT hrRun = m_pControl->Run();
    pxv::GreyFrame::SetAllocatorForTesting(nullptr, nullptr);
    ASSERT_TRUE(SUCCEEDED(hrRun));
    // Pushing still returns S_OK, so upstream does not see the drop as an error. The 160 bytes are
    // five rows of 29 pixels padded to 32.
    ASSERT_EQ(S_OK, PushFrames(0, 2, 32 * 5));
    ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverEndOfStream());
    EXPECT_EQ(EC_COMPLETE, WaitForCompletion());
    EXPECT_EQ(0u, m_out.Count());

    ASSERT_EQ(S_OK, m_pControl->Stop());
    // Takes the first run's events off the queue before the second run. m_in is cleared too, as
    // the grabber ahead of the filter recorded the dropped frames; m_out is known to be empty.
    DrainEvents();
    m_in.Clear();
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    ASSERT_EQ(S_OK, PushFrames(2, 1, 32 * 5));
    ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverEndOfStream());
    EXPECT_EQ(EC_COMPLETE, WaitForCompletion());
    const std::vector<GrabbedFrame> in = m_in.Frames();
    const std::vector<GrabbedFrame> out = m_out.Frames();
    ASSERT_EQ(1u, in.size());
    ASSERT_EQ(1u, out.size());
    // Frame number 2 is the first one to come out. It matches the palette output, so the earlier
    // failure left no lasting mark on the filter.
    EXPECT_TRUE(out[0].bytes == pxv::test::ExpectedPaletteOutput(in[0].bytes, out[0].bytes, 29, 5,
                                                                 pxv::test::PaletteGreys(desc), 100));
}

TEST_F(FilterGraphTest, DisabledFilterCopiesFrames)
{
    // Switched off before the connection is made, so no frame of the stream is enhanced.
    ASSERT_EQ(S_OK, m_pFilter->Settings().put_Enabled(VARIANT_FALSE));
    VideoTypeDesc desc = pxv::test::Rgb24Type(29, 5);
    BuildChain(SourceType(desc));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    ASSERT_EQ(S_OK, PushFrames(0, 2, 88 * 5));
    ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverEndOfStream());
    EXPECT_EQ(EC_COMPLETE, WaitForCompletion());
    const std::vector<GrabbedFrame> in = m_in.Frames();
    const std::vector<GrabbedFrame> out = m_out.Frames();
    ASSERT_EQ(2u, out.size());
    for (size_t i = 0; i < 2; ++i) {
        // The comparison covers the whole buffer, padding byte of each 88-byte row included.
        EXPECT_TRUE(in[i].bytes == out[i].bytes) << i;
    }
}

// --- connection ----------------------------------------------------------------------------------

TEST_F(FilterGraphTest, ConnectDirectWithExactAndWildcardTypes)
{
    const CMediaType exact = SourceType(pxv::test::Rgb24Type(29, 5));
    // The field is a pointer to member, so one loop can blank a different GUID in each round. A
    // null pointer leaves the type exact.
    struct Wildcard {
        const char* name;
        GUID CMediaType::*field;  // the field left open, or none
    };
    const Wildcard cases[] = {{"exact", nullptr},
                              {"major", &CMediaType::majortype},
                              {"subtype", &CMediaType::subtype},
                              {"format", &CMediaType::formattype}};
    // The type with one field left open (a format type left open takes the
    // format block with it).
    auto open = [](const CMediaType& mt, GUID CMediaType::*field) {
        CMediaType partial = mt;
        if (field) {
            partial.*field = GUID_NULL;
            if (field == &CMediaType::formattype) {
                partial.ResetFormatBuffer();
            }
        }
        return partial;
    };
    AddSource({exact});
    for (const Wildcard& c : cases) {
        SCOPED_TRACE(c.name);
        // Upstream into the filter with the source's type...
        const CMediaType upstream = open(exact, c.field);
        // An open field must be filled in during the connection; the loop over both pins below
        // checks that the agreed type is complete.
        ASSERT_EQ(S_OK, m_pGraph->ConnectDirect(m_pSource->Pin(), In(), &upstream));
        // ...and downstream with the output's proposal (the input's type with
        // empty rectangles).
        IEnumMediaTypes* pEnum = nullptr;
        ASSERT_EQ(S_OK, Out()->EnumMediaTypes(&pEnum));
        AM_MEDIA_TYPE* pOffered = nullptr;
        ASSERT_EQ(S_OK, pEnum->Next(1, &pOffered, nullptr));
        pEnum->Release();
        // The copy owns a format block of its own, so the enumerated type can be deleted right
        // after it. Next hands over a structure that the caller has to free, and DeleteMediaType
        // frees it along with its block.
        const CMediaType offered(*pOffered);
        DeleteMediaType(pOffered);
        const CMediaType downstream = open(offered, c.field);
        ASSERT_EQ(S_OK, m_pGraph->ConnectDirect(
                            Out(), pxv::test::FirstPin(m_pGrabberOutFilter.Get(), PINDIR_INPUT).Get(),
                            &downstream));
        for (IPin* pPin : {In(), Out()}) {
            AM_MEDIA_TYPE mt{};
            ASSERT_EQ(S_OK, pPin->ConnectionMediaType(&mt));
            EXPECT_TRUE(mt.majortype == MEDIATYPE_Video);
            EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24);
            EXPECT_TRUE(mt.formattype == FORMAT_VideoInfo);
            ASSERT_EQ(exact.cbFormat, mt.cbFormat);
            // The comparison starts at byte 48, past the rectangles, bit rates and frame time. The
            // rectangles may differ, because the output proposes empty ones, but the bitmap header
            // must be identical.
            EXPECT_EQ(0, std::memcmp(mt.pbFormat + 48, exact.pbFormat + 48, sizeof(BITMAPINFOHEADER)));
            FreeMediaType(mt);
        }
        // The graph's Disconnect releases one pin at a time, so the source's pin needs a call of
        // its own. Without both calls the next round could not connect.
        ASSERT_EQ(S_OK, m_pGraph->Disconnect(In()));
        ASSERT_EQ(S_OK, m_pGraph->Disconnect(m_pSource->Pin()));
        // The output went with the input; the graph's record of it too.
        EXPECT_FALSE(m_pFilter->OutputPin()->IsConnected());
        CComRef<IPin> pPeer;
        // The peer is asked as well, since a connection is recorded on both pins. A grabber that
        // still thought itself connected would refuse the next round.
        EXPECT_EQ(VFW_E_NOT_CONNECTED, pxv::test::FirstPin(m_pGrabberOutFilter.Get(), PINDIR_INPUT)
                                           ->ConnectedTo(pPeer.ReleaseAndGetAddressOf()));
    }
}

TEST_F(FilterGraphTest, IntelligentConnectAndOddWidth1279)
{
    VideoTypeDesc desc = pxv::test::Rgb24Type(1279, 3);
    AddSource({SourceType(desc)});
    ASSERT_EQ(S_OK, m_pGraph->Connect(m_pSource->Pin(), In()));
    ConnectOutput();
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, Out()->ConnectionMediaType(&mt));
    EXPECT_EQ(1279, reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth);
    // A row of 1279 pixels is 3837 bytes, padded to 3840, and there are three rows. Had the width
    // been rounded up instead, the width check above would fail.
    EXPECT_EQ(3840u * 3, mt.lSampleSize);
    FreeMediaType(mt);
}

TEST_F(FilterGraphTest, RefusedTypesLeaveTheFilterUnconnected)
{
    VideoTypeDesc rgb32 = pxv::test::Rgb24Type(29, 5);
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    rgb32.Bmi().biBitCount = 32;
    VideoTypeDesc rgb565 = pxv::test::Rgb24Type(29, 5);
    rgb565.subtype = MEDIASUBTYPE_RGB565;
    rgb565.Bmi().biBitCount = 16;
    VideoTypeDesc colour = pxv::test::Grey8Type(29, 5);
    // Clears the blue byte of entry 200 and leaves its green and red, so the refusal has to come
    // from examining the palette and not the header.
    colour.Palette()[4 * 200] = 0;  // one entry is not grey
    VideoTypeDesc mismatch = pxv::test::Rgb24Type(29, 5);
    mismatch.Bmi().biBitCount = 8;  // the subtype says 24 bits
    std::vector<CMediaType> types = {SourceType(rgb32), SourceType(rgb565), SourceType(colour),
                                     SourceType(mismatch)};
    CMediaType videoInfo2(&MEDIATYPE_Video);
    videoInfo2.SetSubtype(&MEDIASUBTYPE_RGB24);
    videoInfo2.SetFormatType(&FORMAT_VideoInfo2);
    // The bitmap header inside is one that the filter accepts in a VIDEOINFOHEADER, so the format
    // type is what stands in the way.
    auto* pvih2 = reinterpret_cast<VIDEOINFOHEADER2*>(videoInfo2.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    pvih2->bmiHeader = pxv::test::Rgb24Type(29, 5).Bmi();
    types.push_back(videoInfo2);
    AddSource(types);
    for (const CMediaType& mt : types) {
        // The source is given all of these types, so the refusal comes from the filter's side. The
        // pin is checked after each attempt, because a failed connection must leave nothing half
        // made.
        EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, m_pGraph->ConnectDirect(m_pSource->Pin(), In(), &mt));
        EXPECT_FALSE(m_pFilter->InputPin()->IsConnected());
    }
    // Offered all at once, none will do either.
    EXPECT_TRUE(FAILED(m_pGraph->ConnectDirect(m_pSource->Pin(), In(), nullptr)));
    EXPECT_FALSE(m_pFilter->InputPin()->IsConnected());
}

TEST_F(FilterGraphTest, ConnectingWhilePausedIsRefused)
{
    const CMediaType mt = SourceType(pxv::test::Rgb24Type(29, 5));
    AddSource({mt});
    ASSERT_EQ(S_OK, m_pGraph->ConnectDirect(m_pSource->Pin(), In(), &mt));
    // The output is still unconnected when the graph pauses, so the attempt below would be a valid
    // connection if it were not for the state.
    ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
    EXPECT_EQ(VFW_E_NOT_STOPPED,
              Out()->Connect(pxv::test::FirstPin(m_pGrabberOutFilter.Get(), PINDIR_INPUT).Get(), &mt));
    EXPECT_EQ(VFW_E_NOT_STOPPED, In()->Disconnect());
    ASSERT_EQ(S_OK, m_pControl->Stop());
    // The same pins and type connect once the graph is stopped, which shows that the state alone
    // caused the refusals.
    EXPECT_EQ(S_OK, m_pGraph->ConnectDirect(
                        Out(), pxv::test::FirstPin(m_pGrabberOutFilter.Get(), PINDIR_INPUT).Get(), &mt));
}

// --- state changes, flushing, seeking, end of stream --------------------------------------------

TEST_F(FilterGraphTest, StopPauseRunCyclesWhileStreaming)
{
    VideoTypeDesc desc = pxv::test::Grey8Type(29, 5);
    BuildChain(SourceType(desc));
    const LONG cbImage = 32 * 5;
    // Runs on through the cycles, so no frame number or time stamp is used twice. At the end it is
    // 9, three frames from each of three cycles.
    int next = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
        ASSERT_EQ(S_OK, PushFrames(next, 2, cbImage));
        next += 2;
        // Pausing and running again without a stop must not lose the stream: the next frame is
        // pushed with no new connection or type.
        ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
        ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
        ASSERT_EQ(S_OK, PushFrames(next, 1, cbImage));
        next += 1;
        OAFilterState state = State_Stopped;
        // Waits up to five seconds for the graph to settle, since Run may return before the change
        // of state is complete.
        EXPECT_EQ(S_OK, m_pControl->GetState(5000, &state));
        EXPECT_EQ(State_Running, state);
        EXPECT_EQ(State_Running, m_pFilter->GetGraphState());
        ASSERT_EQ(S_OK, m_pControl->Stop());
        EXPECT_EQ(State_Stopped, m_pFilter->GetGraphState());
        // Stopped: the source's allocator is decommitted, nothing flows.
        EXPECT_TRUE(FAILED(PushFrames(next, 1, cbImage)));
    }
    // The grabbers are not cleared between cycles, so this one call compares the frames of all
    // three runs.
    ExpectEnhanced(29, 5, 8, 100, static_cast<size_t>(next));
}

TEST_F(FilterGraphTest, SeekingFlushesThroughTheFilterAndStreamingResumes)
{
    VideoTypeDesc desc = pxv::test::Rgb24Type(29, 5);
    BuildChain(SourceType(desc));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    ASSERT_EQ(S_OK, PushFrames(0, 2, 88 * 5));

    CComRef<IMediaSeeking> pSeeking;
    ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaSeeking, pSeeking.ReleaseAndGetVoid()));
    LONGLONG llDuration = 0;
    EXPECT_EQ(S_OK, pSeeking->GetDuration(&llDuration));
    EXPECT_EQ(CPushSourcePin::kDuration, llDuration);  // asked upstream through our output pin
    // Media times are in units of 100 ns, so this is two seconds.
    LONGLONG llPosition = 20000000;
    ASSERT_EQ(S_OK, pSeeking->SetPositions(&llPosition, AM_SEEKING_AbsolutePositioning, nullptr,
                                           AM_SEEKING_NoPositioning));
    // The request has to reach the source to have any effect: the filter passes it upstream, and
    // the source's own position is then compared with the target.
    EXPECT_GE(m_pSource->Pin()->m_cSetPositions, 1);
    EXPECT_EQ(20000000, m_pSource->Pin()->m_llCurrent);
    // The new segment passed through the filter's input pin.
    EXPECT_EQ(20000000, m_pFilter->InputPin()->CurrentStartTime());
    EXPECT_FALSE(m_pFilter->InputPin()->IsFlushing());

    OAFilterState state = State_Stopped;
    m_pControl->GetState(5000, &state);
    // The graph may or may not be running after the seek, so it is started again only if needed;
    // the pushes below require it.
    if (state != State_Running) {
        ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    }
    // Frames from before the seek are discarded, so the comparison at the end covers the two new
    // ones. These are numbered from 50 and differ from the first two.
    m_in.Clear();
    m_out.Clear();
    ASSERT_EQ(S_OK, PushFrames(50, 2, 88 * 5));
    ASSERT_EQ(S_OK, m_pSource->Pin()->DeliverEndOfStream());
    EXPECT_EQ(EC_COMPLETE, WaitForCompletion());
    ExpectEnhanced(29, 5, 24, 100, 2);
}

TEST_F(FilterGraphTest, ShortSamplesAreDroppedWithOneQualityEvent)
{
    VideoTypeDesc desc = pxv::test::Rgb24Type(29, 5);
    BuildChain(SourceType(desc));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    ASSERT_EQ(S_OK, PushFrames(0, 1, 88 * 5));
    // Both short samples are accepted with S_OK, so a drop does not break off the stream.
    ASSERT_EQ(S_OK, PushFrames(1, 2, 88 * 5, 88 * 5 - 1));  // one byte short: dropped
    ASSERT_EQ(S_OK, PushFrames(3, 1, 88 * 5));
    std::vector<long> events;
    ASSERT_NO_FATAL_FAILURE(EndStreamCleanly(events));
    // Two frames were dropped but one event is expected: the filter reports the first drop and
    // stays quiet about the next.
    EXPECT_EQ(1, std::count(events.begin(), events.end(), EC_QUALITY_CHANGE));
    // The grabber before the filter saw all four frames and the one after it saw two. Input 3
    // therefore belongs to output 1, and ExpectEnhanced, which pairs equal positions, cannot be
    // used here.
    EXPECT_EQ(4u, m_in.Count());
    ASSERT_EQ(2u, m_out.Count());
    const std::vector<GrabbedFrame> in = m_in.Frames();
    const std::vector<GrabbedFrame> out = m_out.Frames();
    pxv::test::ExpectSameFrame(pxv::test::ExpectedOutput(in[3].bytes, out[1].bytes, 29, 5, 24, 100),
                               out[1].bytes, {29, 5, 24});
    EXPECT_EQ(in[3].tStart, out[1].tStart);
}

TEST_F(FilterGraphTest, FormatChangesInTheStreamAreFollowedFrameByFrame)
{
    BuildChain(SourceType(pxv::test::Rgb24Type(64, 16)));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    ASSERT_EQ(S_OK, PushFrames(0, 1, 192 * 16));
    // Smaller frames, then the same ones top-down: each fits the buffers the
    // connection made, and the sample grabber downstream accepts each.
    struct Change {
        LONG width, height;
    };
    const Change changes[] = {{60, 16}, {60, -16}};
    // Holds the size of each pushed frame in order, beginning with the one already sent: 64 x 16
    // once, then 60 x 16 and 60 x -16 twice each, five in all.
    std::vector<Change> geometry = {{64, 16}};
    int frame = 1;
    for (const Change& change : changes) {
        const CMediaType mt = SourceType(pxv::test::Rgb24Type(change.width, change.height));
        for (int i = 0; i < 2; ++i, ++frame) {
            // A 60-pixel row takes 180 bytes with no padding. The type goes with the first frame
            // of each change and must still hold for the second.
            ASSERT_EQ(S_OK, m_pSource->Pin()->PushFrame(pxv::test::PatternBytes(180 * 16, frame),
                                                        frame * CPushSourcePin::kFrameTime, -1,
                                                        i == 0 ? &mt : nullptr));
            geometry.push_back(change);
        }
    }
    std::vector<long> events;
    ASSERT_NO_FATAL_FAILURE(EndStreamCleanly(events));
    const std::vector<GrabbedFrame> in = m_in.Frames();
    const std::vector<GrabbedFrame> out = m_out.Frames();
    ASSERT_EQ(geometry.size(), out.size());
    ASSERT_EQ(geometry.size(), in.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const Change& g = geometry[i];
        // The output must shrink with the format: 64 pixels give 192 x 16 = 3072 bytes and 60 give
        // 180 x 16 = 2880. A filter that kept the connection's size would deliver too many.
        EXPECT_EQ(static_cast<size_t>(((g.width * 3 + 3) & ~3) * 16), out[i].bytes.size()) << "frame " << i;
        EXPECT_TRUE(pxv::test::SameFrame(
            pxv::test::ExpectedOutput(in[i].bytes, out[i].bytes, g.width, g.height, 24, 100), out[i].bytes,
            {g.width, g.height, 24}))
            << "frame " << i;
    }
    LONG lWidth = 0;
    LONG lHeight = 0;
    EXPECT_EQ(S_OK, m_pFilter->get_OutWidth(&lWidth));
    EXPECT_EQ(S_OK, m_pFilter->get_OutHeight(&lHeight));
    EXPECT_EQ(60, lWidth);
    // The sign is kept, so the reported height also tells that the last format was top-down.
    EXPECT_EQ(-16, lHeight);
}

TEST_F(FilterGraphTest, SettingsChangedWhileFramesFlowApplyToWholeFrames)
{
    VideoTypeDesc desc = pxv::test::Rgb24Type(64, 16);
    BuildChain(SourceType(desc));
    const LONG cbImage = 192 * 16;
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    constexpr int kFrames = 60;
    // Written by the pushing thread and read by this one, so it has to be atomic; the loop that
    // changes the settings ends by it.
    std::atomic<bool> bDone{false};
    {
        pxv::test::TestThread pusher([&] {
            for (int i = 0; i < kFrames; ++i) {
                // One picture for every frame: each frame differs only in
                // what the settings made of it.
                m_pSource->Pin()->PushFrame(pxv::test::PatternBytes(cbImage, 99),
                                            i * CPushSourcePin::kFrameTime);
            }
            bDone = true;
        });
        ZizUzoSettings& settings = m_pFilter->Settings();
        for (int i = 0; !bDone; ++i) {
            // Three separate calls mean that a frame can fall between any two of them. Whatever
            // mix it meets must still amount to one of the four outputs listed below.
            settings.put_Enabled(i % 3 == 0 ? VARIANT_FALSE : VARIANT_TRUE);
            settings.put_EnableMultiplier(i % 5 == 0 ? VARIANT_FALSE : VARIANT_TRUE);
            settings.put_Multiplier(i % 2 ? 300 : 700);
            Sleep(0);
        }
    }
    const std::vector<GrabbedFrame> in = m_in.Frames();
    const std::vector<GrabbedFrame> out = m_out.Frames();
    ASSERT_EQ(static_cast<size_t>(kFrames), out.size());
    // Since all inputs are the same picture, frame 0 can stand for them all. An untouched copy is
    // the result of the disabled filter, and the 100 entry covers enhanced frames to which neither
    // 300 nor 700 applied.
    std::vector<std::vector<BYTE>> candidates = {in[0].bytes};  // copied
    for (const LONG multiplier : {100, 300, 700}) {
        candidates.push_back(pxv::test::ExpectedOutput(in[0].bytes, out[0].bytes, 64, 16, 24, multiplier));
    }
    for (size_t i = 0; i < out.size(); ++i) {
        // Exactly one match is required. None would mean a frame processed partly under one
        // setting and partly under another; two would mean that the candidates are not distinct
        // and prove nothing.
        const bool bWhole = std::count(candidates.begin(), candidates.end(), out[i].bytes) == 1;
        EXPECT_TRUE(bWhole) << "frame " << i << " is no single setting's output";
    }
}

TEST_F(FilterGraphTest, StopWhileTheUpstreamThreadIsInsideReceive)
{
    VideoTypeDesc desc = pxv::test::Rgb24Type(320, 240);
    BuildChain(SourceType(desc));
    const LONG cbImage = 960 * 240;
    // The second round shows that the filter can stream again after being stopped in the middle of
    // a frame.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        m_out.Clear();
        ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
        // Declared outside the inner block because the pushing thread writes them and they are
        // read after that block has ended.
        HRESULT hrLast = S_OK;
        int cPushed = 0;
        {
            // Declared before the pusher and so destroyed after it: the watchdog is still in place
            // while the pusher's destructor runs, as well as during Stop.
            pxv::test::Watchdog watchdog("Stop while frames flow");
            pxv::test::TestThread pusher([&] {
                const std::vector<BYTE> frame = pxv::test::PatternBytes(cbImage, 5);
                // Pushes without pause until a result other than S_OK, which is the way the thread
                // learns that the graph has been stopped.
                while ((hrLast = m_pSource->Pin()->PushFrame(frame, cPushed * CPushSourcePin::kFrameTime)) ==
                       S_OK) {
                    ++cPushed;
                }
            });
            // Three delivered frames show that the stream is flowing, so Stop meets a thread that
            // is busy pushing.
            while (m_out.Count() < 3) {
                Sleep(1);
            }
            EXPECT_EQ(S_OK, m_pControl->Stop());
        }
        // Either answer is a proper end for the upstream thread: an error, or the S_FALSE by which
        // a pin says it wants no more data.
        EXPECT_TRUE(FAILED(hrLast) || hrLast == S_FALSE);
        EXPECT_GE(cPushed, 3);
        EXPECT_EQ(State_Stopped, m_pFilter->GetGraphState());
    }
}

TEST_F(FilterGraphTest, GraphStateFollowsTheGraph)
{
    const CMediaType mt = SourceType(pxv::test::Rgb24Type(29, 5));
    BuildChain(mt);
    EXPECT_EQ(State_Stopped, m_pFilter->GetGraphState());
    // No frame has been pushed, so the renderer cannot finish the change and Pause may answer
    // S_FALSE. For that reason the test asks for SUCCEEDED rather than S_OK.
    ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
    EXPECT_EQ(State_Paused, m_pFilter->GetGraphState());  // intermediate or not, the state is Paused
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    EXPECT_EQ(State_Running, m_pFilter->GetGraphState());
}

// --- the AVI splitter ------------------------------------------------------------------------------

TEST_F(FilterGraphTest, UncompressedAviThroughTheSplitter)
{
#ifndef PXV_TEST_CLIP
    // A missing clip fails the test instead of skipping it, so the lack of coverage does not go
    // unnoticed.
    FAIL() << "no AVI fixture: ffmpeg was not found when the build was configured";
#else
    const std::wstring path = pxv::test::WinePath(PXV_TEST_CLIP);
    ASSERT_EQ(S_OK, m_pGraph->AddSourceFilter(path.c_str(), L"file", m_pFileSource.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     m_pSplitter.ReleaseAndGetVoid()));
    ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pSplitter.Get(), L"splitter"));
    // The file source has to be connected first: the splitter creates its output pins when it has
    // read the file's header, so the search for one below depends on this step.
    ASSERT_EQ(S_OK,
              m_pGraph->ConnectDirect(pxv::test::FirstPin(m_pFileSource.Get(), PINDIR_OUTPUT).Get(),
                                      pxv::test::FirstPin(m_pSplitter.Get(), PINDIR_INPUT).Get(), nullptr));
    CComRef<IPin> pVideo = pxv::test::FirstPin(m_pSplitter.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(pVideo);
    ASSERT_EQ(S_OK, m_pGraph->Connect(pVideo.Get(),
                                      pxv::test::FirstPin(m_pGrabberInFilter.Get(), PINDIR_INPUT).Get()));
    ASSERT_EQ(S_OK,
              m_pGraph->Connect(pxv::test::FirstPin(m_pGrabberInFilter.Get(), PINDIR_OUTPUT).Get(), In()));
    ConnectOutput();

    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, In()->ConnectionMediaType(&mt));
    EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24);
    // The header is copied by value, because FreeMediaType on the next line frees the block it is
    // read from.
    const BITMAPINFOHEADER bmi = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    FreeMediaType(mt);
    EXPECT_EQ(320, bmi.biWidth);
    // Either orientation is accepted here. The signed height is kept in bmi and passed on, so the
    // frames are compared in the orientation actually agreed.
    EXPECT_EQ(240, bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight);

    ASSERT_EQ(S_OK, m_pFilter->Settings().put_Multiplier(400));
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    // The splitter drives this stream, so the test neither pushes frames nor ends the stream; it
    // just waits for the file to run out.
    EXPECT_EQ(EC_COMPLETE, WaitForCompletion());
    ExpectEnhanced(bmi.biWidth, bmi.biHeight, 24, 400, 5);

    // Back to the start: the seek travels through the filter's output pin
    // and the seeking pass-through up to the splitter, which plays again.
    ASSERT_EQ(S_OK, m_pControl->Stop());
    // Both records are emptied before the second run, or the count of 5 would be met by ten
    // frames.
    m_in.Clear();
    m_out.Clear();
    CComRef<IMediaSeeking> pSeeking;
    ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaSeeking, pSeeking.ReleaseAndGetVoid()));
    LONGLONG llDuration = 0;
    EXPECT_EQ(S_OK, pSeeking->GetDuration(&llDuration));
    EXPECT_EQ(5000000, llDuration);  // 5 frames at 10 per second
    LONGLONG llStart = 0;
    ASSERT_EQ(S_OK, pSeeking->SetPositions(&llStart, AM_SEEKING_AbsolutePositioning, nullptr,
                                           AM_SEEKING_NoPositioning));
    DrainEvents();  // the first run's completion is still queued
    ASSERT_TRUE(SUCCEEDED(m_pControl->Run()));
    // Completion is read from the event queue here, after the drain, so the EC_COMPLETE found must
    // come from the second run.
    const std::vector<long> events = EventsUntilComplete();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(EC_COMPLETE, events.back());
    ExpectEnhanced(bmi.biWidth, bmi.biHeight, 24, 400, 5);
#endif
}

}  // namespace
