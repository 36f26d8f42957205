// pxvplay on the display of the user-interface tests: its graph, built in
// this process from the shipped module with sample grabbers around the
// filter, plays in the real video renderer, loops, and renders a setting
// changed while it plays from the next frame on; the tool itself shows the
// video and the property frame side by side (a screenshot of both goes to
// the build folder's ui-shots/), ends when either is closed, also when the
// filter's pages cannot be shown, and refuses files it cannot play with one
// line.
#include <gtest/gtest.h>

#include <windows.h>
#include <prsht.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FilterModule.h"
#include "GraphTestSupport.h"
#include "MediaTestSupport.h"
#include "PXVEgHnc.h"
#include "PlayGraph.h"
#include "Screenshot.h"
#include "WindowLayout.h"

namespace {

using pxv::test::CGrabberCallback;
using pxv::test::GrabbedFrame;
using pxv::test::WinePath;

constexpr LONG kWidth = 160;
constexpr LONG kHeight = 120;
constexpr int kClipFrames = 10;

// The grabber after the filter: records what the renderer gets, and at one
// frame changes the multiplier from the streaming thread, as a host's
// callback may.
class CChangingGrabber : public CGrabberCallback {
public:
    STDMETHODIMP SampleCB(double sampleTime, IMediaSample* pSample) override
    {
        const HRESULT hr = CGrabberCallback::SampleCB(sampleTime, pSample);
        if (++m_cFrames == m_changeAt && m_pZizUzo) m_pZizUzo->put_Multiplier(m_newMultiplier);
        return hr;
    }

    IPXVZizUzo* m_pZizUzo = nullptr;
    size_t m_changeAt = 0;  // after this many frames; 0: never
    LONG m_newMultiplier = 0;

private:
    size_t m_cFrames = 0;
};

// A sample grabber for 24-bit RGB with the callback on it.
CComRef<IBaseFilter> MakeGrabber(ISampleGrabberCB* pCallback)
{
    CComRef<IBaseFilter> pFilter;
    CComRef<ISampleGrabber> pGrabber;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     pFilter.ReleaseAndGetVoid()));
    if (!pFilter) return pFilter;
    EXPECT_EQ(S_OK, pFilter->QueryInterface(IID_ISampleGrabber, pGrabber.ReleaseAndGetVoid()));
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    pGrabber->SetMediaType(&mt);
    pGrabber->SetCallback(pCallback, 0);
    return pFilter;
}

class PlayGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::wstring problem;
        ASSERT_EQ(S_OK, m_module.CreateFilter(WinePath(PXV_MODULE_PATH), m_pFilter.ReleaseAndGetAddressOf(),
                                              problem))
            << std::string(problem.begin(), problem.end());
        ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IPXVZizUzo, m_pZizUzo.ReleaseAndGetVoid()));
        m_pZizUzo->put_Multiplier(100);
        m_pZizUzo->put_EnableMultiplier(VARIANT_TRUE);
        m_pZizUzo->put_Enabled(VARIANT_TRUE);
        m_pIn = MakeGrabber(&m_in);
        m_pOut = MakeGrabber(&m_out);
        ExtraFilters extras;
        extras.before.push_back(m_pIn.Get());
        extras.after.push_back(m_pOut.Get());
        JobFailure failure;
        ASSERT_TRUE(m_graph.Build(WinePath(PXV_PLAY_CLIP), L"play.avi", m_pFilter.Get(), extras, failure))
            << std::string(failure.problem.begin(), failure.problem.end());
    }

    void TearDown() override
    {
        m_graph.Release();
        m_pIn.Reset();
        m_pOut.Reset();
        m_pZizUzo.Reset();
        m_pFilter.Reset();
    }

    void Play()
    {
        VideoSize size = {};
        JobFailure failure;
        ASSERT_TRUE(m_graph.Cue(size, failure))
            << std::string(failure.problem.begin(), failure.problem.end());
        const RECT window = {40, 40, 40 + size.picture.cx + size.chrome.cx,
                             40 + size.picture.cy + size.chrome.cy};
        ASSERT_TRUE(m_graph.Play(L"pxvplay test", window, failure))
            << std::string(failure.problem.begin(), failure.problem.end());
    }

    // Handles the graph's events until the renderer has had cFrames frames,
    // failing (and saying how far it came) after 30 s.
    void PlayUntil(size_t cFrames)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_out.Count() < cFrames) {
            JobFailure failure;
            ASSERT_EQ(PlayState::Playing, m_graph.HandleEvents(failure));
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "stuck: " << m_out.Count() << " of " << cFrames << " frames rendered, " << m_graph.Loops()
                << " loops";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // For each rendered frame, the multiplier whose result it is (0: none).
    std::vector<LONG> MultipliersOfRenderedFrames(const std::vector<LONG>& candidates)
    {
        std::map<REFERENCE_TIME, std::vector<BYTE>> inputs;
        for (const GrabbedFrame& frame : m_in.Frames()) inputs[frame.tStart] = frame.bytes;
        std::vector<LONG> multipliers;
        for (const GrabbedFrame& frame : m_out.Frames()) {
            LONG found = 0;
            const auto input = inputs.find(frame.tStart);
            for (LONG m : candidates)
                if (!found && input != inputs.end() &&
                    pxv::test::ExpectedOutput(input->second, frame.bytes, kWidth, kHeight, 24, m) ==
                        frame.bytes)
                    found = m;
            multipliers.push_back(found);
        }
        return multipliers;
    }

    CFilterModule m_module;
    CComRef<IBaseFilter> m_pFilter;
    CComRef<IPXVZizUzo> m_pZizUzo;
    CGrabberCallback m_in;
    CChangingGrabber m_out;
    CComRef<IBaseFilter> m_pIn;
    CComRef<IBaseFilter> m_pOut;
    CPlayGraph m_graph;
};

TEST_F(PlayGraphTest, ChangeFromAStreamingCallbackShowsInTheNextRenderedFrame)
{
    m_out.m_pZizUzo = m_pZizUzo.Get();
    m_out.m_changeAt = 4;
    m_out.m_newMultiplier = 500;
    Play();
    PlayUntil(8);
    const std::vector<LONG> multipliers = MultipliersOfRenderedFrames({100, 500});
    ASSERT_GE(multipliers.size(), 8u);
    for (size_t i = 0; i < multipliers.size(); ++i)
        EXPECT_EQ(i < 4 ? 100 : 500, multipliers[i]) << "rendered frame " << i;
}

TEST_F(PlayGraphTest, ChangeFromAnotherThreadWhilePlayingHoldsFromThenOn)
{
    Play();
    PlayUntil(3);
    ASSERT_EQ(S_OK, m_pZizUzo->put_Multiplier(300));
    // Frames already past the filter, and the one in it, may be the old
    // setting's; every frame after them is the new one's.
    const size_t cChanged = m_out.Count() + 2;
    PlayUntil(cChanged + 4);
    const std::vector<LONG> multipliers = MultipliersOfRenderedFrames({100, 300});
    for (size_t i = 0; i < multipliers.size(); ++i) {
        EXPECT_NE(0, multipliers[i]) << "rendered frame " << i << " is neither setting's result";
        if (i >= cChanged) {
            EXPECT_EQ(300, multipliers[i]) << "rendered frame " << i;
        }
        if (i > 0 && multipliers[i - 1] == 300) {
            EXPECT_EQ(300, multipliers[i]) << "rendered frame " << i;
        }
    }
}

TEST_F(PlayGraphTest, VideoStartsAgainAtItsEnd)
{
    Play();
    PlayUntil(2 * kClipFrames + 2);
    EXPECT_GE(m_graph.Loops(), 2);
    const std::vector<GrabbedFrame> frames = m_out.Frames();
    EXPECT_EQ(frames[0].tStart, frames[kClipFrames].tStart)
        << "the second round does not start at the beginning";
    EXPECT_EQ(frames[0].bytes, frames[kClipFrames].bytes);
}

// --- Where the windows go --------------------------------------------------------

LONG Width(const RECT& rect)
{
    return rect.right - rect.left;
}

LONG Height(const RECT& rect)
{
    return rect.bottom - rect.top;
}

bool Inside(const RECT& rect, const RECT& area)
{
    return rect.left >= area.left && rect.top >= area.top && rect.right <= area.right &&
           rect.bottom <= area.bottom;
}

std::string Text(const RECT& rect)
{
    return "(" + std::to_string(rect.left) + "," + std::to_string(rect.top) + ")-(" +
           std::to_string(rect.right) + "," + std::to_string(rect.bottom) + ")";
}

// The picture inside a window of this size keeps the shape of one of that
// size, to the pixel that rounding down costs.
void ExpectShapeKept(SIZE picture, LONG cxShown, LONG cyShown)
{
    const long long cross =
        static_cast<long long>(cxShown) * picture.cy - static_cast<long long>(cyShown) * picture.cx;
    EXPECT_LE(std::llabs(cross), std::max(picture.cx, picture.cy))
        << cxShown << "x" << cyShown << " is not the shape of " << picture.cx << "x" << picture.cy;
    EXPECT_LE(cxShown, picture.cx) << "the picture is enlarged";
}

TEST(PlayLayoutTest, BothWindowsStayInTheWorkAreaAndThePictureKeepsItsShape)
{
    // The video window's border and caption, and a frame of the size Wine's
    // frame has with the filter's pages.
    constexpr SIZE kChrome = {8, 27};
    constexpr SIZE kFrame = {380, 275};
    const struct {
        const char* name;
        RECT workArea;
        SIZE picture;
        SIZE frame;
        bool bSideBySide;
    } kCases[] = {
        {"small clip, room to spare", {0, 0, 1024, 768}, {160, 120}, kFrame, true},
        {"854x480 on 1024x768", {0, 0, 1024, 768}, {854, 480}, kFrame, true},
        {"720p on 1024x768", {0, 0, 1024, 768}, {1280, 720}, kFrame, true},
        {"1080p on 1024x768", {0, 0, 1024, 768}, {1920, 1080}, kFrame, true},
        {"portrait clip", {0, 0, 1024, 768}, {480, 1920}, kFrame, true},
        {"1080p on 1920x1080 with a taskbar", {0, 0, 1920, 1040}, {1920, 1080}, kFrame, true},
        {"second monitor left of the first, taskbar at the top",
         {-1280, 40, 0, 1024},
         {1920, 1080},
         kFrame,
         true},
        {"560x420 screen: no useful picture beside the frame", {0, 0, 560, 420}, {1280, 720}, kFrame, false},
        {"frame larger than the screen", {0, 0, 320, 240}, {160, 120}, {400, 300}, false},
        {"one-pixel picture", {0, 0, 1024, 768}, {1, 1}, kFrame, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const PlayLayout layout = LayOutPlayWindows(c.workArea, c.picture, kChrome, c.frame);
        EXPECT_EQ(c.bSideBySide, layout.bSideBySide);
        EXPECT_EQ(c.frame.cx, Width(layout.frame));
        EXPECT_EQ(c.frame.cy, Height(layout.frame));
        EXPECT_TRUE(Inside(layout.video, c.workArea)) << "video " << Text(layout.video);
        if (c.frame.cx <= Width(c.workArea) && c.frame.cy <= Height(c.workArea)) {
            EXPECT_TRUE(Inside(layout.frame, c.workArea)) << "frame " << Text(layout.frame);
        } else {
            EXPECT_EQ(c.workArea.left, layout.frame.left) << "the frame's caption leaves the screen";
            EXPECT_EQ(c.workArea.top, layout.frame.top) << "the frame's caption leaves the screen";
        }
        ExpectShapeKept(c.picture, Width(layout.video) - kChrome.cx, Height(layout.video) - kChrome.cy);
        RECT overlap = {};
        if (layout.bSideBySide) {
            EXPECT_FALSE(IntersectRect(&overlap, &layout.video, &layout.frame))
                << "the frame covers the video";
            EXPECT_EQ(layout.video.top, layout.frame.top);
            EXPECT_LT(layout.video.left, layout.frame.left);
        }
    }
}

TEST(PlayLayoutTest, VideoKeepsItsSizeWhereItFitsAndIsScaledOnlyAsFarAsNeeded)
{
    constexpr SIZE kChrome = {8, 27};
    constexpr SIZE kFrame = {380, 275};
    const RECT screen = {0, 0, 1024, 768};
    const PlayLayout small = LayOutPlayWindows(screen, {160, 120}, kChrome, kFrame);
    EXPECT_EQ(168, Width(small.video));
    EXPECT_EQ(147, Height(small.video));
    // 1080p: the width beside the frame limits, and all of it is used.
    const PlayLayout large = LayOutPlayWindows(screen, {1920, 1080}, kChrome, kFrame);
    EXPECT_EQ(large.video.right + 8, large.frame.left);
    EXPECT_GE(large.frame.right, screen.right - 8);
    // Where the frame goes over the video, it covers its bottom right corner.
    const RECT tiny = {0, 0, 560, 420};
    const PlayLayout over = LayOutPlayWindows(tiny, {1280, 720}, kChrome, kFrame);
    EXPECT_EQ(over.video.right, over.frame.right);
    EXPECT_EQ(over.video.bottom, over.frame.bottom);
    EXPECT_GT(Width(over.video) - kChrome.cx, 192) << "the picture could have been larger";
}

// --- The tool ------------------------------------------------------------------

bool StartTool(const std::wstring& arguments, pxv::test::ChildProcess& run)
{
    return run.Start(L"\"" + WinePath(PXV_PXVPLAY_PATH) + L"\" " + arguments);
}

struct ToolWindows {
    DWORD dwProcessId;
    std::wstring videoCaption = L"pxvplay: play160x120.avi";
    HWND hwndVideo = nullptr;
    HWND hwndFrame = nullptr;
};

BOOL CALLBACK FindToolWindow(HWND hwnd, LPARAM lParam)
{
    auto* pWindows = reinterpret_cast<ToolWindows*>(lParam);
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hwnd, &dwProcessId);
    if (dwProcessId != pWindows->dwProcessId || !IsWindowVisible(hwnd)) return TRUE;
    wchar_t szText[128] = {}, szClass[64] = {};
    GetWindowTextW(hwnd, szText, 128);
    GetClassNameW(hwnd, szClass, 64);
    if (szText == pWindows->videoCaption) pWindows->hwndVideo = hwnd;
    if (std::wstring(szClass) == L"#32770") pWindows->hwndFrame = hwnd;
    return TRUE;
}

// Waits up to 30 s for both windows of the tool.
ToolWindows WaitForWindows(const pxv::test::ChildProcess& run, const std::wstring& clip = L"play160x120.avi")
{
    ToolWindows windows = {run.Id(), L"pxvplay: " + clip};
    for (int i = 0; i < 300 && !(windows.hwndVideo && windows.hwndFrame); ++i) {
        EnumWindows(FindToolWindow, reinterpret_cast<LPARAM>(&windows));
        if (!(windows.hwndVideo && windows.hwndFrame))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return windows;
}

std::wstring PlayArguments(const char* pszModule)
{
    return L"--filter \"" + WinePath(pszModule) + L"\" \"" + WinePath(PXV_PLAY_CLIP) + L"\"";
}

// One way of ending the tool.
struct Closing {
    const char* name;
    const char* module;
    bool bCloseVideo;      // the video window's close box; else the frame's OK
    const char* expected;  // the one line the tool says, or nothing
};

void PrintTo(const Closing& closing, std::ostream* os)
{
    *os << closing.name;
}

class PxvplayToolTest : public ::testing::TestWithParam<Closing> {};

// Closing either window ends the tool, without an error. A frame that shows
// no page (Wine's frame then takes no button, not even its close box) must
// not keep the tool alive once the video window is closed.
TEST_P(PxvplayToolTest, ShowsVideoAndFrameSideBySideAndEndsWhenOneIsClosed)
{
    const Closing& closing = GetParam();
    pxv::test::ChildProcess run;
    ASSERT_TRUE(StartTool(PlayArguments(closing.module), run));
    const ToolWindows windows = WaitForWindows(run);
    ASSERT_TRUE(windows.hwndVideo) << "no video window; " << run.Output();
    ASSERT_TRUE(windows.hwndFrame) << "no property frame; " << run.Output();
    // The frame is moved beside the video once it shows: allow it a moment.
    RECT video = {}, frame = {};
    for (int i = 0; i < 50; ++i) {
        GetWindowRect(windows.hwndVideo, &video);
        GetWindowRect(windows.hwndFrame, &frame);
        if (frame.left >= video.right) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(frame.left, video.right) << "the frame covers the video";
    EXPECT_EQ(video.top, frame.top);
    if (closing.module == std::string(PXV_MODULE_PATH) && !closing.bCloseVideo) {
        RECT both = {};
        UnionRect(&both, &video, &frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few frames played
        EXPECT_TRUE(
            pxv::test::Screenshot(both, std::string(PXV_UI_SHOTS_DIR) + "\\pxvplay.png", PXV_FFMPEG_PATH));
    }

    // As a user does: the video window's close box, or the frame's OK.
    if (closing.bCloseVideo)
        PostMessageW(windows.hwndVideo, WM_CLOSE, 0, 0);
    else
        PostMessageW(windows.hwndFrame, PSM_PRESSBUTTON, PSBTN_OK, 0);
    EXPECT_EQ(0u, run.Wait(20000)) << "the tool did not end; " << run.Output();
    const std::string said = run.Output();
    EXPECT_EQ(std::string(closing.expected), said.substr(0, said.find_first_of("\r\n")));
}

INSTANTIATE_TEST_SUITE_P(
    Closing, PxvplayToolTest,
    ::testing::Values(
        Closing{"PropertyFrame", PXV_MODULE_PATH, false, ""},
        Closing{"VideoWindow", PXV_MODULE_PATH, true, ""},
        Closing{"VideoWindowWithoutPages", PXV_PAGELESS_MODULE_PATH, true,
                "pxvplay: note: the filter's property pages cannot be shown; close the video window "
                "to end"}),
    [](const auto& info) { return std::string(info.param.name); });

// Clips larger than the tests' 1024x768 screen (but the first): both windows
// lie in its work area, side by side, the picture in its own shape.
class PxvplayScreenTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PxvplayScreenTest, BothWindowsLieInsideTheWorkArea)
{
    const std::string size = GetParam();
    const std::wstring clip = L"play" + std::wstring(size.begin(), size.end()) + L".avi";
    pxv::test::ChildProcess run;
    ASSERT_TRUE(StartTool(L"--filter \"" + WinePath(PXV_MODULE_PATH) + L"\" \"" + WinePath(PXV_CLIP_FOLDER) +
                              L"\\" + clip + L"\"",
                          run));
    const ToolWindows windows = WaitForWindows(run, clip);
    ASSERT_TRUE(windows.hwndVideo) << "no video window; " << run.Output();
    ASSERT_TRUE(windows.hwndFrame) << "no property frame; " << run.Output();
    RECT workArea = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0));
    RECT video = {}, frame = {}, picture = {}, overlap = {};
    GetWindowRect(windows.hwndVideo, &video);
    GetWindowRect(windows.hwndFrame, &frame);
    GetClientRect(windows.hwndVideo, &picture);
    EXPECT_TRUE(Inside(video, workArea)) << "video " << Text(video);
    EXPECT_TRUE(Inside(frame, workArea)) << "frame " << Text(frame);
    EXPECT_FALSE(IntersectRect(&overlap, &video, &frame))
        << "video " << Text(video) << ", frame " << Text(frame);
    const SIZE clipSize = {std::stol(size), std::stol(size.substr(size.find('x') + 1))};
    ExpectShapeKept(clipSize, picture.right, picture.bottom);

    PostMessageW(windows.hwndFrame, PSM_PRESSBUTTON, PSBTN_OK, 0);
    EXPECT_EQ(0u, run.Wait(20000)) << "the tool did not end; " << run.Output();
}

INSTANTIATE_TEST_SUITE_P(Clips, PxvplayScreenTest, ::testing::Values("854x480", "1280x720", "1920x1080"));

// Wine's X11 driver in its managed mode on a display without a window
// manager (as here) waits two seconds for a window manager's answer to each
// top-level window that is hidden, and says so on its "event" channel. The
// tests' prefix turns that mode off; for pxvplay.exe alone, this turns it on
// (with reg.exe: this process's HKEY_CURRENT_USER is a private key).
class CManagedWindows {
public:
    CManagedWindows()
    {
        m_bReady = pxv::test::RunProgram(L"reg.exe add \"" + std::wstring(kKey) +
                                         L"\\X11 Driver\" /v Managed /d Y /f")
                       .exitCode == 0;
    }
    ~CManagedWindows() { pxv::test::RunProgram(L"reg.exe delete \"" + std::wstring(kKey) + L"\" /f"); }
    CManagedWindows(const CManagedWindows&) = delete;
    CManagedWindows& operator=(const CManagedWindows&) = delete;
    bool Ready() const { return m_bReady; }

private:
    static constexpr const wchar_t* kKey = L"HKCU\\Software\\Wine\\AppDefaults\\pxvplay.exe";
    bool m_bReady = false;
};

// Watches windows of another process until it ends: whether one was seen
// hidden while it still existed (under Wine in managed mode, each such
// window is what it waits two seconds for).
struct WindowWatch {
    bool bSeenHidden = false;
    DWORD dwExit = pxv::test::ChildProcess::kStillRunning;
};

WindowWatch WatchUntilEnd(pxv::test::ChildProcess& run, std::vector<HWND> windows, DWORD dwMillis)
{
    WindowWatch watch;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMillis);
    while (watch.dwExit == pxv::test::ChildProcess::kStillRunning &&
           std::chrono::steady_clock::now() < deadline) {
        for (HWND hwnd : windows)
            // Invisible, and still there after that: hidden, not destroyed.
            if (!IsWindowVisible(hwnd) && IsWindow(hwnd)) watch.bSeenHidden = true;
        watch.dwExit = run.Wait(1);
    }
    return watch;
}

struct PromptClosing {
    const char* name;
    bool bCloseVideo;  // the video window's close box; else the frame's button
    int button;        // PSBTN_OK or PSBTN_CANCEL
};

void PrintTo(const PromptClosing& closing, std::ostream* os)
{
    *os << closing.name;
}

class PxvplayPromptClosingTest : public ::testing::TestWithParam<PromptClosing> {};

// However it is closed, the tool hides none of its windows before they are
// destroyed: nothing for Wine to wait for.
TEST_P(PxvplayPromptClosingTest, ClosingHidesNoWindowForWineToWaitFor)
{
    const PromptClosing& closing = GetParam();
    const CManagedWindows managed;
    ASSERT_TRUE(managed.Ready());
    pxv::test::ChildProcess run;
    ASSERT_TRUE(StartTool(PlayArguments(PXV_MODULE_PATH), run));
    const ToolWindows windows = WaitForWindows(run);
    ASSERT_TRUE(windows.hwndVideo) << "no video window; " << run.Output();
    ASSERT_TRUE(windows.hwndFrame) << "no property frame; " << run.Output();
    if (closing.bCloseVideo)
        PostMessageW(windows.hwndVideo, WM_CLOSE, 0, 0);
    else
        PostMessageW(windows.hwndFrame, PSM_PRESSBUTTON, closing.button, 0);
    const WindowWatch watch = WatchUntilEnd(run, {windows.hwndVideo, windows.hwndFrame}, 20000);
    EXPECT_EQ(0u, watch.dwExit) << "the tool did not end; " << run.Output();
    EXPECT_FALSE(watch.bSeenHidden) << "a window was hidden before it was destroyed";
}

INSTANTIATE_TEST_SUITE_P(Closing, PxvplayPromptClosingTest,
                         ::testing::Values(PromptClosing{"Cancel", false, PSBTN_CANCEL},
                                           PromptClosing{"OK", false, PSBTN_OK},
                                           PromptClosing{"VideoWindow", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PxvplayRefusalTest, FilesItCannotPlayGetOneLineAndStatusTwo)
{
    const std::wstring folder = WinePath(PXV_PLAY_CLIP).substr(0, WinePath(PXV_PLAY_CLIP).rfind(L'\\'));
    const std::wstring notAvi = folder + L"\\not-an-avi.avi";
    {
        const HANDLE h = CreateFileW(notAvi.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD cb = 0;
        WriteFile(h, "plain text, not a RIFF file\n", 28, &cb, nullptr);
        CloseHandle(h);
    }
    const struct {
        std::wstring arguments;
        DWORD status;
        const char* says;
    } kCases[] = {
        {L"\"" + folder + L"\\no-such-file.avi\"", 2, "does not exist"},
        {L"\"" + folder + L"\"", 2, "is a folder"},
        {L"\"" + notAvi + L"\"", 2, "is not an AVI file"},
        {L"\"" + WinePath(PXV_AUDIO_ONLY_CLIP) + L"\"", 2, "has no video stream"},
        {L"\"" + WinePath(PXV_COMPRESSED_CLIP) + L"\"", 2, "has no video that the filter can take"},
        {L"", 2, "name the AVI file"},
        {L"--filter \"" + folder + L"\\missing.ax\" \"" + WinePath(PXV_PLAY_CLIP) + L"\"", 1,
         "cannot load the filter"},
    };
    for (const auto& c : kCases) {
        pxv::test::ChildProcess run;
        ASSERT_TRUE(StartTool(c.arguments + (c.arguments.empty() || c.status == 1
                                                 ? L""
                                                 : L" --filter \"" + WinePath(PXV_MODULE_PATH) + L"\""),
                              run));
        const DWORD dwExit = run.Wait(20000);
        const std::string text = run.Output();
        SCOPED_TRACE(std::string(c.arguments.begin(), c.arguments.end()));
        EXPECT_EQ(c.status, dwExit) << text;
        EXPECT_EQ(0u, text.rfind("pxvplay: ", 0)) << text;
        EXPECT_NE(std::string::npos, text.find(c.says)) << text;
        const size_t lines = std::count(text.begin(), text.end(), '\n');
        EXPECT_EQ(c.arguments.empty() ? 2u : 1u, lines) << text;  // a bad command line adds the usage
    }
    DeleteFileW(notAvi.c_str());
}

}  // namespace
