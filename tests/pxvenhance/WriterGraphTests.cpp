// The writer and the graph building in real Wine graphs: File Source
// (Async), Wine's AVI splitter, the system's sample grabber standing where
// the edge-enhance filter goes (set to take RGB24, as the filter does, and
// recording what it passes on), and the writer. Shows that the file holds
// exactly the frames the filter position delivers, oriented as the splitter
// delivers them, and that bad inputs and a failing output end cleanly.
#include <gtest/gtest.h>

#include "streams.h"
#include <qedit.h>

#include <vector>

#include "AviReader.h"
#include "GrabberCallbackBase.h"
#include "AviWriterFilter.h"
#include "EnhanceGraph.h"
#include "TestSupport.h"

// Runs a DirectShow graph from an AVI input through a sample grabber into the AVI writer and
// checks the outcome at the three places where data can be seen: the input, the grabber and the
// output file. The fixture makes a fresh scratch folder, grabber and recorder for a test, which
// then goes through opening the input, connecting the video, running and committing, as far as its
// case allows. The output is read back only after Commit has succeeded. Refusals and write
// failures are judged by the exit code, subject and problem text in JobFailure.
extern "C" const CLSID CLSID_SampleGrabber;

using namespace pxv::test;

namespace {

// Records every sample the grabber passes on.
class CFrameRecorder : public pxv::test::CGrabberCallbackBase {
public:
    // The sample's buffer is only lent for the length of the call, so the bytes are copied. The
    // actual data length is used because the buffer may be larger than the frame in it.
    STDMETHODIMP SampleCB(double, IMediaSample* pSample) override
    {
        BYTE* pData = nullptr;
        pSample->GetPointer(&pData);
        m_frames.emplace_back(pData, pData + pSample->GetActualDataLength());
        return S_OK;
    }

    std::vector<std::vector<BYTE>> m_frames;
};

// m_folder must stay declared before m_target, whose initializer calls it: members are initialized
// in order of declaration.
class WriterGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests use m_pGrabber
        // without checking it.
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         m_pGrabber.ReleaseAndGetVoid()));
        CComRef<ISampleGrabber> pGrab;
        ASSERT_EQ(S_OK, m_pGrabber->QueryInterface(IID_ISampleGrabber, pGrab.ReleaseAndGetVoid()));
        // This must be set before the grabber is connected, as it limits which types the grabber's
        // input pin accepts. Only the three GUIDs are given and no format block, so frame size and
        // rate stay open and fixtures of different sizes can use the same setup.
        AM_MEDIA_TYPE mt = {};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_RGB24;
        mt.formattype = FORMAT_VideoInfo;
        ASSERT_EQ(S_OK, pGrab->SetMediaType(&mt));
        // 0 selects SampleCB, which gets the media sample itself; 1 would select BufferCB.
        ASSERT_EQ(S_OK, pGrab->SetCallback(&m_recorder, 0));
    }

    // ASSERT macros return without a value and so cannot be used in a function that returns one. A
    // failure is only recorded here, and callers must follow with ASSERT_TRUE(writer) before using
    // the result.
    CComRef<CAviWriterFilter> MakeWriter(std::uint64_t maxBytes = CAviFileWriter::kNoLimit)
    {
        std::wstring problem;
        CComRef<CAviWriterFilter> writer(CAviWriterFilter::Create(m_target, problem, maxBytes), false);
        EXPECT_TRUE(writer) << Narrow(problem);
        return writer;
    }

    ScratchFolder m_folder;
    std::wstring m_target = m_folder.File(L"out.avi");
    CComRef<IBaseFilter> m_pGrabber;
    CFrameRecorder m_recorder;
};

TEST_F(WriterGraphTest, TheFileHoldsTheFramesAsTheSplitterDeliversThem)
{
    const std::wstring input = FixturePath(L"rgb24.avi");
    CComRef<CAviWriterFilter> writer = MakeWriter();
    ASSERT_TRUE(writer);
    std::vector<RunProgress> progress;
    {
        // The block destroys the graph before Commit is called, while the writer lives on outside
        // it.
        CEnhanceGraph graph;
        JobFailure failure;
        ASSERT_TRUE(graph.OpenInput(input, L"rgb24.avi", failure)) << Narrow(failure.problem);
        EXPECT_FALSE(graph.HasAudio());
        EXPECT_EQ(1, graph.VideoStreamCount());
        ASSERT_TRUE(
            graph.ConnectVideo(m_pGrabber.Get(), L"Sample Grabber", writer.Get(), L"out.avi", failure))
            << Narrow(failure.problem);
        EXPECT_TRUE(graph.InsertedFilters().empty()) << "RGB24 needs no converter";
        ASSERT_TRUE(graph.Run([&](const RunProgress& p) { progress.push_back(p); }, nullptr, failure))
            << Narrow(failure.problem);
        EXPECT_TRUE(writer->EndOfStreamReached());
    }
    ASSERT_EQ(S_OK, writer->Commit()) << Narrow(writer->Error());

    AviFile in, out;
    std::string problem;
    ASSERT_TRUE(ReadAvi(input, in, problem)) << problem;
    ASSERT_TRUE(ReadAvi(m_target, out, problem)) << problem;
    // The counts are asserted, not just expected, because the loop below indexes all three lists
    // with the same i.
    ASSERT_EQ(10u, in.frames.size());
    ASSERT_EQ(in.frames.size(), m_recorder.m_frames.size());
    ASSERT_EQ(in.frames.size(), out.frames.size());
    // In a BITMAPINFOHEADER a negative height means that the top row is stored first, a positive
    // one that the bottom row is.
    EXPECT_LT(in.bmi.biHeight, 0) << "ffmpeg writes top-down";
    EXPECT_EQ(240, out.bmi.biHeight) << "the splitter delivers bottom-up";
    EXPECT_EQ(320, out.bmi.biWidth);
    EXPECT_EQ(24, out.bmi.biBitCount);
    // Rate divided by scale gives the frames per second: 10 / 1 = 10.
    EXPECT_EQ(1u, out.scale);
    EXPECT_EQ(10u, out.rate);
    for (std::size_t i = 0; i < in.frames.size(); ++i) {
        // The comparison goes in two steps, so a failure shows which side changed the pixels: the
        // input turned bottom-up against what the grabber saw, then that against the file.
        EXPECT_EQ(BottomUpFrame(in, i), m_recorder.m_frames[i]) << "delivered frame " << i;
        EXPECT_EQ(m_recorder.m_frames[i], out.frames[i]) << "written frame " << i;
    }
    ASSERT_FALSE(progress.empty());
    // Times are in units of 100 ns, so 10 frames of 1,000,000 units make 10,000,000, or one
    // second.
    EXPECT_EQ(10000000, progress.back().duration) << "ten frames at 10 per second";
    EXPECT_EQ(10u, writer->FramesWritten());
}

TEST_F(WriterGraphTest, AnAudioStreamIsSeenAndLeftOut)
{
    CComRef<CAviWriterFilter> writer = MakeWriter();
    ASSERT_TRUE(writer);
    {
        CEnhanceGraph graph;
        JobFailure failure;
        ASSERT_TRUE(graph.OpenInput(FixturePath(L"rgb24-audio.avi"), L"rgb24-audio.avi", failure))
            << Narrow(failure.problem);
        EXPECT_TRUE(graph.HasAudio());
        ASSERT_TRUE(
            graph.ConnectVideo(m_pGrabber.Get(), L"Sample Grabber", writer.Get(), L"out.avi", failure));
        // The run has to complete although the audio stream was never connected.
        ASSERT_TRUE(graph.Run(nullptr, nullptr, failure)) << Narrow(failure.problem);
    }
    ASSERT_EQ(S_OK, writer->Commit());
    AviFile out;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_target, out, problem)) << problem;
    EXPECT_EQ(1u, out.streams);
    EXPECT_EQ(10u, out.frames.size());
}

struct InputCase {
    const char* name;
    const wchar_t* file;  // a fixture, or a name made by the test
    // Only a part of the expected message, looked for with find.
    const wchar_t* problem;
};

const InputCase kBadInputs[] = {
    {"Missing", L"missing.avi", L"does not exist"},
    {"NotAnAvi", L"not-an-avi.avi", L"is not an AVI file the runtime can read"},
    {"AudioOnly", L"audio-only.avi", L"has no video stream, only audio"},
    {"Folder", L"folder.avi", L"is a folder"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InputCase. Without it the parameter would be printed as raw bytes.
void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adds only the parameter interface, since the fixture already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class BadInputTest : public WriterGraphTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(BadInputTest, IsRefusedWithWhatTheFilterTakes)
{
    const InputCase& c = GetParam();
    // Only audio-only.avi is read from the fixtures; the other three names are replaced by paths
    // in the scratch folder, where missing.avi is deliberately not created.
    std::wstring input = FixturePath(c.file);
    if (std::wstring(c.file) == L"not-an-avi.avi") {
        input = m_folder.File(c.file);
        WriteTextFile(input, "This is a text file, not a RIFF file.\n");
    } else if (std::wstring(c.file) == L"folder.avi") {
        input = m_folder.File(c.file);
        ASSERT_TRUE(CreateDirectoryW(input.c_str(), nullptr));
    } else if (std::wstring(c.file) == L"missing.avi") {
        input = m_folder.File(c.file);
    }
    CEnhanceGraph graph;
    JobFailure failure;
    EXPECT_FALSE(graph.OpenInput(input, c.file, failure));
    EXPECT_EQ(kExitBadFile, failure.exitCode);
    // The subject is the short name given as the second argument, not the full path.
    EXPECT_EQ(c.file, failure.subject);
    EXPECT_NE(std::wstring::npos, failure.problem.find(c.problem)) << Narrow(failure.problem);
    EXPECT_NE(std::wstring::npos, failure.problem.find(L"uncompressed 24-bit RGB, or 8-bit grey"))
        << Narrow(failure.problem);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<InputCase>& info) {
                             // The name becomes the end of the test's name, as in
                             // Inputs/BadInputTest.IsRefusedWithWhatTheFilterTakes/Missing, so it
                             // must be unique in the table and hold only letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

TEST_F(WriterGraphTest, VideoTheRuntimeCannotDecodeIsRefusedAtConnection)
{
    CComRef<CAviWriterFilter> writer = MakeWriter();
    ASSERT_TRUE(writer);
    CEnhanceGraph graph;
    JobFailure failure;
    // Opening succeeds because the container can be read; the codec matters only when the video is
    // connected.
    ASSERT_TRUE(graph.OpenInput(FixturePath(L"ffv1.avi"), L"ffv1.avi", failure)) << Narrow(failure.problem);
    EXPECT_FALSE(graph.ConnectVideo(m_pGrabber.Get(), L"Sample Grabber", writer.Get(), L"out.avi", failure));
    EXPECT_EQ(kExitBadFile, failure.exitCode);
    EXPECT_EQ(L"ffv1.avi", failure.subject);
    EXPECT_NE(std::wstring::npos, failure.problem.find(L"has no video that the filter can take"))
        << Narrow(failure.problem);
}

struct WriteFailure {
    const char* name;
    const wchar_t* fixture;
    std::uint32_t frameBytes;  // of one frame of the fixture
    // Also the exact count FramesWritten must report after the failure.
    std::uint32_t written;     // frames with room on the "disk"
};

// Frames under 1 MB are written on the streaming thread, those of 1 MB and
// more (up to the queue's limit) on the writer's own thread: a failure there
// must end the run just the same, also when it comes on the last frame,
// after every Receive has returned.
const WriteFailure kWriteFailures[] = {
    {"SmallFramesMidStream", L"rgb24.avi", 320 * 240 * 3, 3},
    {"QueuedFramesMidStream", L"hd.avi", 1280 * 720 * 3, 1},
    {"QueuedFramesOnTheLastFrame", L"hd.avi", 1280 * 720 * 3, 2},
};

void PrintTo(const WriteFailure& c, std::ostream* os)
{
    *os << c.name;
}

class WriterGraphFailures : public WriterGraphTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(WriterGraphFailures, AbortTheRunAndLeaveNothing)
{
    const WriteFailure& c = GetParam();
    // Room for the headers and the frames written, as on a disk that is
    // full then.
    const std::uint64_t limit = 20000 + c.written * (8 + std::uint64_t(c.frameBytes) + 16);
    CComRef<CAviWriterFilter> writer = MakeWriter(limit);
    ASSERT_TRUE(writer);
    {
        CEnhanceGraph graph;
        JobFailure failure;
        ASSERT_TRUE(graph.OpenInput(FixturePath(c.fixture), c.fixture, failure));
        ASSERT_TRUE(
            graph.ConnectVideo(m_pGrabber.Get(), L"Sample Grabber", writer.Get(), L"out.avi", failure));
        EXPECT_FALSE(graph.Run(nullptr, nullptr, failure));
        EXPECT_EQ(kExitBadFile, failure.exitCode);
        // The subject tells a failing output from a bad input, as both give the same exit code.
        EXPECT_EQ(L"out.avi", failure.subject);
        EXPECT_NE(std::wstring::npos, failure.problem.find(L"cannot write the output file"))
            << Narrow(failure.problem);
    }
    EXPECT_EQ(c.written, writer->FramesWritten());
    EXPECT_FALSE(SUCCEEDED(writer->Commit()));
    // Checked while the writer still exists, so the partial output must be gone by the time the
    // failed Commit returns, not only when the writer is released.
    EXPECT_TRUE(m_folder.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Writes, WriterGraphFailures, ::testing::ValuesIn(kWriteFailures),
                         [](const ::testing::TestParamInfo<WriteFailure>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
