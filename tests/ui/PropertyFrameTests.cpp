// The filter's pages in Wine's real OLE property frame over the real filter,
// driven from the test's thread as a user works them: window messages to
// the controls, real keys and pointer moves through SendInput. The filter's
// settings are read back through IPXVZizUzo after each step, and with a
// graph streaming through the filter (push source -> filter -> sample
// grabber -> null renderer, no clock) the next delivered frame is compared
// byte for byte with the engine's output for the new setting. Screenshots of
// both pages go to the build folder's ui-shots/.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <qedit.h>

#include <functional>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "GraphTestSupport.h"
#include "PXVGuids.h"
#include "PageResourceIds.h"
#include "PortalAddress.h"
#include "FrameTest.h"
#include "PropertyFrame.h"
#include "UiTestSupport.h"
#include "ZizUzoFilter.h"

namespace {

using pxv::test::PropertyFrame;
using pxv::test::Settings;

constexpr wchar_t kCaption[] = L"VOXA Video Edge Enhance Filter";
constexpr char kFilterName[] = "VOXA Video Edge Enhance Filter";
// The edit field and its spin arrows share this help text.
constexpr char kSpinHelp[] =
    "The multiplication factor value.\nPossible values range from 50 to 1000. "
    "Increasing the multiplier value will increase the brightness.";

// A running graph around the filter: frames the test pushes come out of the
// filter into a sample grabber.
class StreamingGraph {
public:
    // A row is 64 * 3 = 192 bytes, already a multiple of four, so the RGB24 rows have no padding
    // and the frame is 192 * 48 = 9216 bytes.
    static constexpr LONG kWidth = 64;
    static constexpr LONG kHeight = 48;

    // Builds and starts the whole chain at once. The filter is kept as a plain pointer, so it must
    // outlive this object.
    explicit StreamingGraph(CZizUzoFilter* pFilter) : m_pFilter(pFilter)
    {
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         m_pGraph.ReleaseAndGetVoid()));
        CComRef<IMediaFilter> pMediaFilter;
        EXPECT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaFilter, pMediaFilter.ReleaseAndGetVoid()));
        EXPECT_EQ(S_OK, pMediaFilter->SetSyncSource(nullptr));  // no real-time pacing
        pxv::test::VideoTypeDesc desc = pxv::test::Rgb24Type(kWidth, kHeight);
        CMediaType mt = pxv::test::ToMediaType(desc);
        mt.SetSampleSize(desc.Bmi().biSizeImage);
        m_pSource = pxv::test::CPushSource::Create({mt});
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         m_pGrabberFilter.ReleaseAndGetVoid()));
        EXPECT_EQ(S_OK, m_pGrabberFilter->QueryInterface(IID_ISampleGrabber, m_pGrabber.ReleaseAndGetVoid()));
        // The 0 selects the callback that receives the media sample itself; 1 would select the one
        // that receives a buffer.
        EXPECT_EQ(S_OK, m_pGrabber->SetCallback(&m_grabbed, 0));
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         m_pRenderer.ReleaseAndGetVoid()));
        EXPECT_EQ(S_OK, m_pGraph->AddFilter(m_pSource, L"source"));
        EXPECT_EQ(S_OK, m_pGraph->AddFilter(m_pFilter, L"Edge Enhance"));
        EXPECT_EQ(S_OK, m_pGraph->AddFilter(m_pGrabberFilter.Get(), L"grabber"));
        EXPECT_EQ(S_OK, m_pGraph->AddFilter(m_pRenderer.Get(), L"renderer"));
        // Connected directly and with the exact type, so that no converter can slip in between and
        // the filter gets the bytes as pushed.
        EXPECT_EQ(S_OK, m_pGraph->ConnectDirect(m_pSource->Pin(), m_pFilter->GetPin(0), &mt));
        EXPECT_EQ(S_OK, m_pGraph->Connect(m_pFilter->GetPin(1),
                                          pxv::test::FirstPin(m_pGrabberFilter.Get(), PINDIR_INPUT).Get()));
        EXPECT_EQ(S_OK, m_pGraph->Connect(pxv::test::FirstPin(m_pGrabberFilter.Get(), PINDIR_OUTPUT).Get(),
                                          pxv::test::FirstPin(m_pRenderer.Get(), PINDIR_INPUT).Get()));
        EXPECT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaControl, m_pControl.ReleaseAndGetVoid()));
        // Run may return S_FALSE while the graph is still changing state, so any success code is
        // accepted.
        EXPECT_TRUE(SUCCEEDED(m_pControl->Run()));

        m_input.resize(static_cast<size_t>(kWidth * kHeight * 3));
        for (size_t i = 0; i < m_input.size(); ++i) {
            // Varies the bytes along each row and, through i / 192, from row to row, so the
            // picture has edges to work on. Byte 0 is 0, byte 1 is 37, and byte 192, the first of
            // the second row, is 61.
            m_input[i] = static_cast<BYTE>((i * 37 + (i / 192) * 101) ^ (i >> 3));
        }
    }
    ~StreamingGraph()
    {
        // The graph stops first, so that no frame is under way when the callback is taken off. The
        // callback object is a member and is destroyed after this body.
        m_pControl->Stop();
        m_pGrabber->SetCallback(nullptr, 0);
        // The filter belongs to the caller and lives on, so it is taken out of the graph before
        // the graph goes.
        m_pGraph->RemoveFilter(m_pFilter);
        m_pControl.Reset();
        m_pGrabber.Reset();
        m_pGrabberFilter.Reset();
        m_pRenderer.Reset();
        // The source is held by a plain pointer, so the reference from Create is given back by
        // hand.
        m_pSource->Release();
        m_pGraph.Reset();
    }

    // The next frame through the running graph, as the filter delivered it.
    std::vector<BYTE> DeliverFrame()
    {
        // Counted before the push, so the wait ends only for a frame that arrived later, however
        // quickly it comes through.
        const size_t cBefore = m_grabbed.Count();
        EXPECT_EQ(S_OK, m_pSource->Pin()->PushFrame(m_input, m_tNext));
        m_tNext += pxv::test::CPushSourcePin::kFrameTime;
        EXPECT_TRUE(pxv::test::WaitFor([&] { return m_grabbed.Count() > cBefore; }, 5000));
        const std::vector<pxv::test::GrabbedFrame> frames = m_grabbed.Frames();
        // Empty only if no frame has ever arrived. After a timeout the last earlier frame is
        // returned, with the failed expectation above to tell of it.
        return frames.empty() ? std::vector<BYTE>{} : frames.back().bytes;
    }
    // What the filter must make of the frame with these settings.
    std::vector<BYTE> Expected(const Settings& s, const std::vector<BYTE>& actual) const
    {
        // Switched off, the filter must pass the frame on unchanged. Switched on with the
        // multiplier off, it must work as with a factor of 100, whatever value is stored.
        if (!s.bEnabled) {
            return m_input;
        }
        return pxv::test::ExpectedOutput(m_input, actual, kWidth, kHeight, 24,
                                         s.bEnableMultiplier ? s.lMultiplier : 100);
    }

private:
    CZizUzoFilter* m_pFilter;
    CComRef<IGraphBuilder> m_pGraph;
    CComRef<IMediaControl> m_pControl;
    pxv::test::CPushSource* m_pSource = nullptr;
    CComRef<IBaseFilter> m_pGrabberFilter;
    CComRef<ISampleGrabber> m_pGrabber;
    CComRef<IBaseFilter> m_pRenderer;
    pxv::test::CGrabberCallback m_grabbed;
    std::vector<BYTE> m_input;
    REFERENCE_TIME m_tNext = 0;
};

using FrameTest = pxv::test::FrameTest;

// The About page brought up in the frame, the frame in front: its link,
// once visible, or null.
HWND ShowAboutLink(PropertyFrame& frame)
{
    if (!frame.WaitUntilShown()) return nullptr;
    frame.SelectPage(1);
    const HWND hwndLink = frame.Control(IDC_ABOUT_LINK);
    if (!pxv::test::WaitFor([&] { return IsWindowVisible(hwndLink) != FALSE; })) return nullptr;
    SetForegroundWindow(frame.Frame());
    return hwndLink;
}

// Whether the pointer shows the hand within a few seconds.
bool HandIsShown()
{
    const HCURSOR hHand = LoadCursorA(nullptr, IDC_HAND);
    return pxv::test::WaitFor(
        [&] {
            CURSORINFO info = {};
            info.cbSize = sizeof(info);
            return GetCursorInfo(&info) && info.hCursor == hHand;
        },
        3000);
}

TEST_F(FrameTest, BothPagesShowInTheFrameAndAreScreenshotted)
{
    PropertyFrame frame(Filter(), kCaption);
    ASSERT_TRUE(frame.WaitUntilShown());
    EXPECT_EQ((std::vector<std::string>{"Edge Enhance Settings.", "About"}),
              pxv::test::TabTitles(frame.Frame()));
    EXPECT_TRUE(pxv::test::IsTicked(frame.Control(IDC_ENABLE)));
    EXPECT_TRUE(pxv::test::IsTicked(frame.Control(IDC_ENABLE_MULTIPLIER)));
    EXPECT_EQ("300", pxv::test::WindowText(frame.Control(IDC_MULTIPLIER_EDIT)));
    EXPECT_TRUE(IsWindowVisible(frame.Control(IDC_MULTIPLIER_SPIN)));
    // Something to see in the help area.
    SendMessageA(frame.PageOf(IDC_ENABLE), WM_SETCURSOR, reinterpret_cast<WPARAM>(frame.Control(IDC_ENABLE)),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    // The cursor message was sent to the page directly, so the help text is already set on return
    // and the real pointer plays no part.
    EXPECT_EQ("Check to enable Edge Enhance effect.", pxv::test::WindowText(frame.Control(IDC_HELP_TEXT)));
    UpdateWindow(frame.Frame());
    // Gives the windows time to finish drawing before the picture is taken.
    Sleep(300);
    EXPECT_TRUE(frame.Screenshot(std::string(PXV_UI_SHOTS_DIR) + "\\settings-page.png"));

    frame.SelectPage(1);
    // The About page is waited for before its texts are read and its picture is taken.
    ASSERT_TRUE(
        pxv::test::WaitFor([&] { return IsWindowVisible(frame.Control(IDC_ABOUT_CAPTION)) != FALSE; }));
    EXPECT_EQ(kFilterName, pxv::test::WindowText(frame.Control(IDC_ABOUT_CAPTION)));
    EXPECT_EQ("www.quillon.com", pxv::test::WindowText(frame.Control(IDC_ABOUT_LINK)));
    UpdateWindow(frame.Frame());
    Sleep(300);
    EXPECT_TRUE(frame.Screenshot(std::string(PXV_UI_SHOTS_DIR) + "\\about-page.png"));

    EXPECT_TRUE(frame.Close(IDCANCEL));
    EXPECT_EQ(S_OK, frame.Result());
    // Opening the frame, looking at both pages and cancelling must leave the settings as they
    // were. The members are enable, enable multiplier and multiplier; -1 is the untouched "true"
    // of both switches.
    EXPECT_EQ((Settings{-1, -1, 300}), Read());
    EXPECT_TRUE(frame.Boxes().Boxes().empty());
}

// Each change made in the page is what the next frame through the running
// graph shows; Cancel brings the baseline back for the frame after it.
TEST_F(FrameTest, ARunningGraphShowsEachPageChangeAtTheNextFrame)
{
    StreamingGraph graph(m_pFilter);
    PropertyFrame frame(Filter(), kCaption);
    ASSERT_TRUE(frame.WaitUntilShown());
    const HWND hwndEdit = frame.Control(IDC_MULTIPLIER_EDIT);
    struct Step {
        const char* name;
        std::function<void()> act;
        Settings settings;
    };
    const Step steps[] = {
        {"as opened", [] {}, {-1, -1, 300}},
        {"5 typed over the text: left as typed",
         [&] {
             pxv::test::SelectAll(hwndEdit);
             pxv::test::TypeText(hwndEdit, "5");
         },
         {-1, -1, 300}},
        {"0 typed", [&] { pxv::test::TypeText(hwndEdit, "0"); }, {-1, -1, 50}},
        {"0 typed", [&] { pxv::test::TypeText(hwndEdit, "0"); }, {-1, -1, 500}},
        {"spin up", [&] { SendMessageA(hwndEdit, WM_KEYDOWN, VK_UP, 1); }, {-1, -1, 501}},
        {"Enable Multiplier cleared",
         [&] { pxv::test::Click(frame.Control(IDC_ENABLE_MULTIPLIER)); },
         {-1, 0, 501}},
        {"Enable Multiplier ticked",
         [&] { pxv::test::Click(frame.Control(IDC_ENABLE_MULTIPLIER)); },
         {-1, 1, 501}},
        {"Enable cleared", [&] { pxv::test::Click(frame.Control(IDC_ENABLE)); }, {0, 1, 501}},
        {"Enable ticked", [&] { pxv::test::Click(frame.Control(IDC_ENABLE)); }, {1, 1, 501}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(step.settings, Read());
        const std::vector<BYTE> delivered = graph.DeliverFrame();
        ASSERT_FALSE(delivered.empty());
        EXPECT_TRUE(delivered == graph.Expected(step.settings, delivered));
    }
    EXPECT_TRUE(frame.Close(IDCANCEL));
    EXPECT_EQ((Settings{-1, -1, 300}), Read());
    const std::vector<BYTE> delivered = graph.DeliverFrame();
    EXPECT_TRUE(delivered == graph.Expected({-1, -1, 300}, delivered));
}

TEST_F(FrameTest, TypedDigitsTheSpinAndTheWarningInTheFrame)
{
    PropertyFrame frame(Filter(), kCaption);
    ASSERT_TRUE(frame.WaitUntilShown());
    const HWND hwndEdit = frame.Control(IDC_MULTIPLIER_EDIT);
    const auto selection = [&] { return pxv::test::Selection(hwndEdit); };

    pxv::test::SelectAll(hwndEdit);
    pxv::test::TypeText(hwndEdit, "7");
    EXPECT_EQ("7", pxv::test::WindowText(hwndEdit));
    EXPECT_EQ(300, Read().lMultiplier);
    pxv::test::TypeText(hwndEdit, "0");
    EXPECT_EQ("70", pxv::test::WindowText(hwndEdit));
    EXPECT_EQ(70, Read().lMultiplier);
    pxv::test::TypeText(hwndEdit, "00");
    EXPECT_EQ("1000", pxv::test::WindowText(hwndEdit));
    EXPECT_EQ(std::make_pair(DWORD{4}, DWORD{4}), selection());
    EXPECT_EQ(1000, Read().lMultiplier);
    // The spin arrows stop at the top.
    SendMessageA(hwndEdit, WM_KEYDOWN, VK_UP, 1);
    EXPECT_EQ("1000", pxv::test::WindowText(hwndEdit));

    // Deleting the text leaves it empty; leaving the edit warns, and the
    // filter keeps its value.
    pxv::test::SelectAll(hwndEdit);
    pxv::test::TypeText(hwndEdit, "\b");
    EXPECT_EQ("", pxv::test::WindowText(hwndEdit));
    EXPECT_TRUE(frame.Boxes().Boxes().empty());
    EXPECT_TRUE(frame.Focus(hwndEdit));
    EXPECT_TRUE(frame.Focus(frame.Control(IDC_ENABLE)));
    EXPECT_TRUE(pxv::test::WaitFor([&] { return !frame.Boxes().Boxes().empty(); }, 3000));
    EXPECT_EQ("50", pxv::test::WindowText(hwndEdit));
    EXPECT_EQ(1000, Read().lMultiplier);
    const std::vector<pxv::test::CaughtBox> boxes = frame.Boxes().Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Invalid multiplier value", boxes[0].text);
    EXPECT_EQ("Edge Enhance Error", boxes[0].caption);
    EXPECT_TRUE(boxes[0].bIcon);

    // At the bottom the spin stops too, and each step is written.
    SetWindowTextA(hwndEdit, "51");
    SendMessageA(hwndEdit, WM_KEYDOWN, VK_DOWN, 1);
    SendMessageA(hwndEdit, WM_KEYDOWN, VK_DOWN, 1);
    EXPECT_EQ("50", pxv::test::WindowText(hwndEdit));
    EXPECT_EQ(50, Read().lMultiplier);

    // Clearing Enable disables the rest and keeps the Enable Multiplier tick.
    pxv::test::Click(frame.Control(IDC_ENABLE));
    EXPECT_FALSE(IsWindowEnabled(frame.Control(IDC_ENABLE_MULTIPLIER)));
    EXPECT_FALSE(IsWindowEnabled(hwndEdit));
    EXPECT_FALSE(IsWindowEnabled(frame.Control(IDC_MULTIPLIER_SPIN)));
    EXPECT_TRUE(pxv::test::IsTicked(frame.Control(IDC_ENABLE_MULTIPLIER)));
    EXPECT_EQ((Settings{0, -1, 50}), Read());
    EXPECT_TRUE(frame.Close(IDCANCEL));
    EXPECT_EQ((Settings{-1, -1, 300}), Read());
}

// Wine's frame ignores the page's dirty notice (its Apply button stays
// disabled) and closes with OK without calling Apply, so the page is still
// dirty when it is disconnected and puts the baseline back, as after Cancel.
// A frame that applies on OK keeps the change (the page-site tests show the
// page's side of that).
TEST_F(FrameTest, ClosingWithOkInWinesFrameDisconnectsWithoutApply)
{
    PropertyFrame frame(Filter(), kCaption);
    ASSERT_TRUE(frame.WaitUntilShown());
    pxv::test::Click(frame.Control(IDC_ENABLE_MULTIPLIER));
    // The change reaches the filter at the click, before the frame is closed. The check after
    // closing therefore shows a real return to the baseline.
    EXPECT_EQ((Settings{-1, 0, 300}), Read());
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(frame.Frame(), 0x3021))) << "Wine's Apply button";
    EXPECT_TRUE(frame.Close(IDOK));
    EXPECT_EQ(S_OK, frame.Result());
    EXPECT_EQ((Settings{-1, -1, 300}), Read());
}

TEST_F(FrameTest, HoverHelpFollowsThePointer)
{
    PropertyFrame frame(Filter(), kCaption);
    ASSERT_TRUE(frame.WaitUntilShown());
    const HWND hwndHelp = frame.Control(IDC_HELP_TEXT);
    struct Case {
        const char* name;
        int id;
        const char* text;
    };
    // No two neighbouring cases expect the same text. The wait below can thus not be satisfied by
    // what the previous control left in the help area.
    const Case cases[] = {
        {"Enable", IDC_ENABLE, "Check to enable Edge Enhance effect."},
        {"edit", IDC_MULTIPLIER_EDIT, kSpinHelp},
        {"help area", IDC_HELP_TEXT, ""},
        {"Enable Multiplier", IDC_ENABLE_MULTIPLIER, "Check to enable factor multiplication."},
        {"spin", IDC_MULTIPLIER_SPIN, kSpinHelp},
        {"group box", 0xFFFF, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The group box is looked up on the page's own dialog, since Control would also search the
        // frame.
        const HWND hwnd = c.id == 0xFFFF ? GetDlgItem(frame.PageOf(IDC_ENABLE), 0xFFFF) : frame.Control(c.id);
        ASSERT_NE(nullptr, hwnd);
        // Moves the real pointer to the middle of the control, so the page gets its messages from
        // the system and not from the test.
        PropertyFrame::MovePointer(hwnd);
        EXPECT_TRUE(pxv::test::WaitFor([&] { return pxv::test::WindowText(hwndHelp) == c.text; }, 3000))
            << "shown: " << pxv::test::WindowText(hwndHelp);
    }
    EXPECT_TRUE(frame.Close(IDCANCEL));
}

TEST_F(FrameTest, TheAboutLinkOpensThePortalOnAClick)
{
    PropertyFrame frame(Filter(), kCaption);
    const HWND hwndLink = ShowAboutLink(frame);
    ASSERT_NE(nullptr, hwndLink);

    PropertyFrame::MovePointer(hwndLink);
    EXPECT_TRUE(HandIsShown()) << "the hand over the link";
    // Press on the link, release elsewhere: nothing.
    PropertyFrame::MouseButton(true);
    PropertyFrame::MovePointer(frame.Control(IDC_ABOUT_CAPTION));
    PropertyFrame::MouseButton(false);
    Sleep(200);
    EXPECT_TRUE(m_shell.Calls().empty());
    // Press and release on it: the portal, once.
    PropertyFrame::MovePointer(hwndLink);
    PropertyFrame::MouseButton(true);
    PropertyFrame::MouseButton(false);
    ASSERT_TRUE(pxv::test::WaitFor([&] { return !m_shell.Calls().empty(); }, 3000));
    Sleep(200);
    const std::vector<pxv::test::ShellCall> calls = m_shell.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::string(kPortalAddress) + "VOXA%20Video%20Edge%20Enhance%20Filter&Dest=/video-codec.htm",
              calls[0].file);
    EXPECT_EQ("open", calls[0].operation);
    EXPECT_TRUE(frame.Close(IDCANCEL));
}

// A press on the link that ends outside the page opens nothing, nor does a
// press outside that ends on the link; the host's own static controls keep
// their class cursor whatever the page does for its link.
TEST_F(FrameTest, APressOnTheLinkReleasedOutsideThePageIsCancelled)
{
    const HWND hwndHostStatic =
        CreateWindowExA(WS_EX_TOPMOST, "Static", "host", WS_POPUP | WS_VISIBLE | SS_NOTIFY, 760, 600, 200,
                        100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(nullptr, hwndHostStatic);
    const LONG_PTR hostCursor = GetClassLongPtrA(hwndHostStatic, GCLP_HCURSOR);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(LoadCursorA(nullptr, IDC_ARROW)), hostCursor)
        << "the class's own cursor, as the system registered it";
    {
        PropertyFrame frame(Filter(), kCaption);
        const HWND hwndLink = ShowAboutLink(frame);
        ASSERT_NE(nullptr, hwndLink);
        RECT rcFrame = {};
        GetWindowRect(frame.Frame(), &rcFrame);
        RECT rcHost = {};
        GetWindowRect(hwndHostStatic, &rcHost);
        RECT rcOverlap = {};
        ASSERT_FALSE(IntersectRect(&rcOverlap, &rcFrame, &rcHost))
            << "the host's window lies outside the frame";

        // From outside onto the link (the pointer may rest there already).
        PropertyFrame::MovePointer(hwndHostStatic);
        PropertyFrame::MovePointer(hwndLink);
        EXPECT_TRUE(HandIsShown()) << "the hand over the link";
        EXPECT_EQ(hostCursor, GetClassLongPtrA(hwndHostStatic, GCLP_HCURSOR));
        // Press on the link, release outside the page; then press outside
        // and release over the link.
        PropertyFrame::MouseButton(true);
        PropertyFrame::MovePointer(hwndHostStatic);
        PropertyFrame::MouseButton(false);
        Sleep(200);
        PropertyFrame::MouseButton(true);
        PropertyFrame::MovePointer(hwndLink);
        PropertyFrame::MouseButton(false);
        Sleep(300);
        EXPECT_TRUE(m_shell.Calls().empty()) << "no click began and ended on the link";
        // A press and a release on it: the portal, once.
        PropertyFrame::MouseButton(true);
        PropertyFrame::MouseButton(false);
        EXPECT_TRUE(pxv::test::WaitFor([&] { return !m_shell.Calls().empty(); }, 3000));
        Sleep(200);
        EXPECT_EQ(1u, m_shell.Calls().size());
        EXPECT_TRUE(frame.Close(IDCANCEL));
    }
    EXPECT_EQ(hostCursor, GetClassLongPtrA(hwndHostStatic, GCLP_HCURSOR)) << "after the page has gone";
    DestroyWindow(hwndHostStatic);
}

TEST_F(FrameTest, F1AnywhereInTheFrameOpensTheHelp)
{
    PropertyFrame frame(Filter(), kCaption);
    ASSERT_TRUE(frame.WaitUntilShown());
    // Waits for either outcome, a message box or a shell call, and leaves it to the caller to
    // check which one came. Only the boxes are cleared here, so the wait is meaningful only while
    // no shell call has been recorded yet.
    const auto pressF1On = [&](HWND hwnd) {
        frame.Boxes().Clear();
        EXPECT_TRUE(frame.Focus(hwnd));
        PropertyFrame::PressKey(VK_F1);
        return pxv::test::WaitFor([&] { return !frame.Boxes().Boxes().empty() || !m_shell.Calls().empty(); },
                                  3000);
    };
    // A failed ASSERT leaves only this lambda, not the test, so the later key presses are still
    // tried.
    const auto expectCantFind = [&] {
        const std::vector<pxv::test::CaughtBox> boxes = frame.Boxes().Boxes();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ("Can't find help file.", boxes[0].text);
        EXPECT_EQ(kFilterName, boxes[0].caption);
    };
    // No help installed: the frame's own buttons and the page's controls.
    EXPECT_TRUE(pressF1On(GetDlgItem(frame.Frame(), IDCANCEL)));
    expectCantFind();
    EXPECT_TRUE(pressF1On(frame.Control(IDC_MULTIPLIER_EDIT)));
    expectCantFind();
    // The About page in front, F1 on the tabs.
    frame.SelectPage(1);
    // The tab control is found by its window class, as a direct child of the frame.
    EXPECT_TRUE(pressF1On(FindWindowExA(frame.Frame(), nullptr, "SysTabControl32", nullptr)));
    expectCantFind();

    // With the help installed, F1 opens it.
    pxv::test::HelpFolder folder;
    folder.Put("zkfilters.chm");
    // Set while the frame is open, so the help path has to be looked up at the key press and not
    // kept from an earlier one.
    m_help.Set(folder.Path());
    frame.Boxes().Clear();
    EXPECT_TRUE(pressF1On(GetDlgItem(frame.Frame(), IDOK)));
    ASSERT_EQ(1u, m_shell.Calls().size());
    EXPECT_EQ(folder.Path() + "zkfilters.chm::/Filters/VOXAVideoEdgeEnhanceFilter.htm",
              m_shell.Calls()[0].file);
    EXPECT_TRUE(frame.Boxes().Boxes().empty());
    EXPECT_TRUE(frame.Close(IDCANCEL));
}

// The module as shipped: its own class objects, dialogs and strings.
TEST(ShippedModuleFrameTest, TheShippedModulesPagesShowInAFrame)
{
    const HMODULE hModule = LoadLibraryA(pxv::test::WinePathA(PXV_SHIPPED_MODULE).c_str());
    ASSERT_NE(nullptr, hModule) << GetLastError();
    using GetClassObjectFn = PropertyFrame::GetClassObjectFn;
    // The cast goes through void* because compilers may warn about a direct cast between unlike
    // function types.
    const auto pfnGetClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllGetClassObject")));
    const auto pfnCanUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, pfnGetClassObject);
    ASSERT_NE(nullptr, pfnCanUnloadNow);
    {
        // The inner block ends the life of every object taken from the module before
        // DllCanUnloadNow is asked. The frame is declared after the filter, so it closes while the
        // filter still exists.
        CComRef<IClassFactory> pFactory;
        ASSERT_EQ(S_OK, pfnGetClassObject(CLSID_PXVZizUzo, IID_IClassFactory, pFactory.ReleaseAndGetVoid()));
        CComRef<IBaseFilter> pFilter;
        ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_IBaseFilter, pFilter.ReleaseAndGetVoid()));
        pFactory.Reset();
        // With the module's own function passed in, the pages come from the shipped module and not
        // from the class table of the test program.
        PropertyFrame frame(pFilter.Get(), kCaption, pfnGetClassObject);
        ASSERT_TRUE(frame.WaitUntilShown());
        EXPECT_EQ((std::vector<std::string>{"Edge Enhance Settings.", "About"}),
                  pxv::test::TabTitles(frame.Frame()));
        CComRef<IPXVZizUzo> pZizUzo;
        ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_IPXVZizUzo, pZizUzo.ReleaseAndGetVoid()));
        LONG lMultiplier = 0;
        pZizUzo->get_Multiplier(&lMultiplier);
        // Compared with what the filter itself reports, so the test does not depend on a
        // particular starting value.
        EXPECT_EQ(std::to_string(lMultiplier), pxv::test::WindowText(frame.Control(IDC_MULTIPLIER_EDIT)));
        frame.SelectPage(1);
        ASSERT_TRUE(
            pxv::test::WaitFor([&] { return IsWindowVisible(frame.Control(IDC_ABOUT_CAPTION)) != FALSE; }));
        EXPECT_EQ(kFilterName, pxv::test::WindowText(frame.Control(IDC_ABOUT_CAPTION)));
        // The control returns null if it has no icon, which would mean that the module's picture
        // was not loaded.
        EXPECT_NE(nullptr,
                  reinterpret_cast<HICON>(SendMessageA(frame.Control(IDC_ABOUT_ICON), STM_GETICON, 0, 0)));
        EXPECT_TRUE(frame.Close(IDCANCEL));
    }
    // S_OK says that the module counts no live objects or locks. It is asked before FreeLibrary,
    // while the function's code is still loaded.
    EXPECT_EQ(S_OK, pfnCanUnloadNow()) << "every object of the module is gone";
    FreeLibrary(hModule);
}

}  // namespace
