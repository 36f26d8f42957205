// An output of more than 4 GB, made by pxvenhance.exe from a small file whose
// index repeats three 720p frames (so that a frame one off shows), read back frame for frame at its start,
// across the first RIFF boundary and at its end by ffprobe and ffmpeg (on the
// host) and by the runtime's own AVI splitter.
#include <gtest/gtest.h>

#include "streams.h"
#include <qedit.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ComBase.h"
#include "EnhanceGraph.h"
#include "GrabberCallbackBase.h"
#include "ToolFixture.h"

extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

using namespace pxv::test;

namespace {

// A 720p frame at three bytes a pixel is 1280 * 720 * 3 = 2,764,800 bytes, so 1600 frames hold
// 4,423,680,000, just over 2^32 (4,294,967,296). 1553 frames of pixel data would still fit below
// that limit, so the count can't be lowered much.
constexpr DWORD kFrames = 1600;                    // 4.4 GB of 1280x720 frames
constexpr std::uint64_t kRoomNeeded = 7ull << 30;  // the output and some to spare
// DirectShow counts time in units of 100 ns. The type is 64-bit so that frame * kSecond doesn't
// wrap: frame 1599 starts at 15,990,000,000.
constexpr LONGLONG kSecond = 10000000;             // the clip has one frame a second

// Keeps the first sample the grabber passes on.
class CFirstSample : public pxv::test::CGrabberCallbackBase {
public:
    // The event is manual-reset and stays set once signalled. It serves both as the signal for the
    // waiting test and as the "already have one" flag that SampleCB polls. With an auto-reset
    // event either wait would clear it, and a later sample could overwrite m_data.
    CFirstSample() : m_hArrived(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CFirstSample() override { CloseHandle(m_hArrived); }
    CFirstSample(const CFirstSample&) = delete;
    CFirstSample& operator=(const CFirstSample&) = delete;

    STDMETHODIMP SampleCB(double, IMediaSample* pSample) override
    {
        // A zero timeout only tests the event; later samples are accepted and dropped, so the
        // stream keeps running.
        if (WaitForSingleObject(m_hArrived, 0) == WAIT_OBJECT_0) return S_OK;
        BYTE* pData = nullptr;
        pSample->GetPointer(&pData);
        // The bytes are copied because the sample's buffer goes back to its allocator after the
        // callback. SetEvent must come after the copy, since the waiting thread reads m_data as
        // soon as it wakes.
        m_data.assign(pData, pData + pSample->GetActualDataLength());
        SetEvent(m_hArrived);
        return S_OK;
    }

    HANDLE m_hArrived;
    std::vector<BYTE> m_data;
};

// The caller must pass the riid that belongs to T: the pointer goes through void**, so the
// compiler can't catch a mismatch.
template <class T>
HRESULT Query(IUnknown* pUnknown, REFIID riid, CComRef<T>& result)
{
    return pUnknown->QueryInterface(riid, result.ReleaseAndGetVoid());
}

// The frame shown at second frame, as the runtime's splitter delivers it
// after a seek there.
std::vector<BYTE> FrameThroughSplitter(const std::wstring& path, DWORD frame)
{
    CComRef<IGraphBuilder> pGraph;
    CComRef<IBaseFilter> pSource, pSplitter, pGrabber, pRenderer;
    CComRef<IFileSourceFilter> pLoad;
    CComRef<ISampleGrabber> pGrab;
    CFirstSample sample;
    // The checks here are EXPECT, since ASSERT needs a function returning void. A failure
    // therefore doesn't end the function, and the null test after the five creations has to do
    // that.
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     pGraph.ReleaseAndGetVoid()));
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     pSource.ReleaseAndGetVoid()));
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     pSplitter.ReleaseAndGetVoid()));
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     pGrabber.ReleaseAndGetVoid()));
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     pRenderer.ReleaseAndGetVoid()));
    if (!pGraph || !pSource || !pSplitter || !pGrabber || !pRenderer) return {};
    EXPECT_EQ(S_OK, Query(pSource.Get(), IID_IFileSourceFilter, pLoad));
    EXPECT_EQ(S_OK, pLoad->Load(path.c_str(), nullptr));
    EXPECT_EQ(S_OK, Query(pGrabber.Get(), IID_ISampleGrabber, pGrab));
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    mt.formattype = FORMAT_VideoInfo;
    // This limits the grabber's input to RGB24, so that the bytes caught can be compared directly
    // with the source's 24-bit rows.
    EXPECT_EQ(S_OK, pGrab->SetMediaType(&mt));
    // The 0 selects SampleCB, which gets the media sample itself; 1 would select BufferCB.
    EXPECT_EQ(S_OK, pGrab->SetCallback(&sample, 0));
    // The filters have to be in the graph before their pins can be connected.
    for (IBaseFilter* pFilter : {pSource.Get(), pSplitter.Get(), pGrabber.Get(), pRenderer.Get()})
        EXPECT_EQ(S_OK, pGraph->AddFilter(pFilter, nullptr));
    EXPECT_EQ(S_OK, pGraph->ConnectDirect(FindPin(pSource.Get(), PINDIR_OUTPUT).Get(),
                                          FindPin(pSplitter.Get(), PINDIR_INPUT).Get(), nullptr));
    EXPECT_EQ(S_OK, pGraph->Connect(FindPin(pSplitter.Get(), PINDIR_OUTPUT).Get(),
                                    FindPin(pGrabber.Get(), PINDIR_INPUT).Get()));
    EXPECT_EQ(S_OK, pGraph->Connect(FindPin(pGrabber.Get(), PINDIR_OUTPUT).Get(),
                                    FindPin(pRenderer.Get(), PINDIR_INPUT).Get()));
    CComRef<IMediaFilter> pMediaFilter;
    CComRef<IMediaSeeking> pSeeking;
    CComRef<IMediaControl> pControl;
    EXPECT_EQ(S_OK, Query(pGraph.Get(), IID_IMediaFilter, pMediaFilter));
    // Without a reference clock the renderer doesn't hold samples until their presentation time,
    // so the graph runs as fast as it can.
    EXPECT_EQ(S_OK, pMediaFilter->SetSyncSource(nullptr));
    EXPECT_EQ(S_OK, Query(pGraph.Get(), IID_IMediaSeeking, pSeeking));
    // The range is half a second long, so it ends before the next frame begins. Frame 1 gives
    // 10,000,000 to 15,000,000, while frame 2 starts at 20,000,000. It is set before Run so that
    // streaming starts at the wanted frame.
    LONGLONG start = frame * kSecond;
    LONGLONG stop = start + kSecond / 2;
    EXPECT_EQ(S_OK, pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                           AM_SEEKING_AbsolutePositioning));
    EXPECT_EQ(S_OK, Query(pGraph.Get(), IID_IMediaControl, pControl));
    // Run may return S_FALSE while the filters are still changing state, which is a success too.
    EXPECT_TRUE(SUCCEEDED(pControl->Run()));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sample.m_hArrived, 60000))
        << "no sample after the seek to " << frame;
    // Stopping first ends the streaming before m_data is copied out and sample goes out of scope.
    pControl->Stop();
    return sample.m_data;
}

std::vector<BYTE> ReadHostFile(const std::wstring& path)
{
    std::vector<BYTE> bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

TEST(LargeOutputTest, AClipOfMoreThan4GbIsWrittenAndReadBackFrameForFrame)
{
    if (!FilterMissing().empty()) GTEST_SKIP() << FilterMissing();
    ScratchFolder folder;
    ULARGE_INTEGER available = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(folder.Path().c_str(), &available, nullptr, nullptr));
    if (available.QuadPart < kRoomNeeded)
        GTEST_SKIP() << "the disk of the temporary folder has less than 7 GB free";

    AviFile source;
    std::string problem;
    ASSERT_TRUE(ReadAvi(FixturePath(L"hd.avi"), source, problem)) << problem;
    // The frame % 3 lookups below rely on this count.
    ASSERT_EQ(3u, source.frames.size());
    const std::wstring input = folder.File(L"long.avi");
    const std::wstring output = folder.File(L"out.avi");
    ASSERT_TRUE(WriteRepeatingAvi(FixturePath(L"hd.avi"), input, kFrames));
    const ToolRun run = RunTool({L"--disable", L"--filter", BuiltFilterPath(), input, output});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("1600 frames of 1280x720")) << run.out;
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(output.c_str(), GetFileExInfoStandard, &data));
    // The high half of the 64-bit size is non-zero only from 2^32 bytes upwards.
    ASSERT_GT(data.nFileSizeHigh, 0u) << "more than 4 GB";

    // The first RIFF part ends where avih's frame count (what idx1 covers) ends.
    std::vector<BYTE> head(4096);
    {
        FILE* file = _wfopen(output.c_str(), L"rb");
        ASSERT_TRUE(file);
        ASSERT_EQ(head.size(), std::fread(head.data(), 1, head.size(), file));
        std::fclose(file);
    }
    const auto avih = std::search(head.begin(), head.end(), "avih", "avih" + 4) - head.begin();
    DWORD firstPartFrames = 0;
    // From the tag, 8 skips the fourcc and the chunk size, and 16 skips the four DWORDs ahead of
    // dwTotalFrames in the AVI main header.
    std::memcpy(&firstPartFrames, &head[static_cast<std::size_t>(avih) + 8 + 16], 4);
    ASSERT_GT(firstPartFrames, 100u);
    // A count below kFrames shows that the output goes on past the first RIFF part, so
    // firstPartFrames is itself a valid frame number in the loop below.
    ASSERT_LT(firstPartFrames, kFrames);

    // ffprobe: the whole stream from the headers, and every packet of it.
    const std::string hostOut = ShellQuoted(HostPath(Narrow(output)));
    ASSERT_TRUE(
        folder.Shell("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                     "stream=nb_frames,nb_read_packets,r_frame_rate -of default=nw=1 " +
                     hostOut + " > probe.txt"));
    const std::vector<BYTE> probe = ReadHostFile(folder.File(L"probe.txt"));
    const std::string probeText(probe.begin(), probe.end());
    EXPECT_NE(std::string::npos, probeText.find("nb_frames=1600")) << probeText;
    EXPECT_NE(std::string::npos, probeText.find("nb_read_packets=1600")) << probeText;
    EXPECT_NE(std::string::npos, probeText.find("r_frame_rate=1/1")) << probeText;

    // The middle pair lies on either side of the RIFF boundary. The last frame, 1599, repeats
    // source frame 0, as 1599 % 3 = 0.
    for (const DWORD frame : {DWORD(0), DWORD(1), firstPartFrames - 1, firstPartFrames, kFrames - 1}) {
        // ffmpeg decodes to top-down rows: the source's own rows.
        const std::string raw = "frame-" + std::to_string(frame) + ".raw";
        // At one frame a second the frame number is also the -ss time in seconds. bgr24 matches
        // the byte order of RGB24 in an AVI.
        ASSERT_TRUE(folder.Shell("ffmpeg -nostdin -v error -ss " + std::to_string(frame) + " -i " + hostOut +
                                 " -frames:v 1 -f rawvideo -pix_fmt bgr24 " + raw))
            << "frame " << frame;
        EXPECT_TRUE(ReadHostFile(folder.File(Widen(raw).c_str())) == source.frames[frame % 3])
            << "ffmpeg, frame " << frame;
        DeleteFileW(folder.File(Widen(raw).c_str()).c_str());
        // The splitter delivers bottom-up rows, as the file holds them.
        EXPECT_TRUE(FrameThroughSplitter(output, frame) == BottomUpFrame(source, frame % 3))
            << "the runtime's splitter, frame " << frame;
    }
}

}  // namespace
