// The frame help hook on a window of the tests' own standing in for a
// property frame, with a child window as the page: F1 (WM_HELP) anywhere in
// the frame runs the help lookup, everything else reaches the frame's own
// procedure, and the frame's user data is never touched. On x64 the
// procedures and records live above 4 GB, so pointer-sized window longs are
// tested there too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FrameHelpHook.h"
#include "HelpLookup.h"
#include "FilterTestSupport.h"
#include "UiTestSupport.h"

namespace {

LONG_PTR FrameProcedure(HWND hwnd)
{
    return GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
}

LRESULT SendHelp(HWND hwnd)
{
    HELPINFO info = {};
    info.cbSize = sizeof(info);
    info.iContextType = HELPINFO_WINDOW;
    info.hItemHandle = hwnd;
    return SendMessageW(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
}

class FrameHelpHookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_hwndFrame = m_frame.Hwnd();
        m_hwndPage = m_frame.MakeChild();
        ASSERT_NE(nullptr, m_hwndPage);
        m_originalProcedure = FrameProcedure(m_hwndFrame);
        m_bUnicode = IsWindowUnicode(m_hwndFrame);
    }
    void TearDown() override { help::RemoveFrameHelpHook(m_hwndPage); }

    // The captions of the "Can't find help file." boxes shown so far.
    std::vector<std::string> CantFindCaptions()
    {
        std::vector<std::string> captions;
        for (const pxv::test::CaughtBox& box : m_boxes.Boxes()) {
            EXPECT_EQ("Can't find help file.", box.text);
            EXPECT_FALSE(box.bIcon);
            captions.push_back(box.caption);
        }
        return captions;
    }
    void ExpectUnhooked()
    {
        EXPECT_EQ(m_originalProcedure, FrameProcedure(m_hwndFrame));
        EXPECT_EQ(m_bUnicode, IsWindowUnicode(m_hwndFrame));
    }

    pxv::test::Watchdog m_watchdog{pxv::test::CurrentTestName(),
                                   pxv::test::kUiTestTimeoutMs};  // first made, last gone
    pxv::test::HelpPathSetting m_setting;                         // none: every lookup fails at once
    pxv::test::ShellRecorder m_shell;
    pxv::test::MessageBoxCatcher m_boxes;
    pxv::test::TestFrameWindow m_frame;
    HWND m_hwndFrame = nullptr;
    HWND m_hwndPage = nullptr;
    LONG_PTR m_originalProcedure = 0;
    BOOL m_bUnicode = FALSE;
};

TEST_F(FrameHelpHookTest, F1OnTheFrameRunsTheHelpLookup)
{
    ASSERT_EQ(S_OK, help::InstallFrameHelpHook(m_hwndPage, "Hooked Filter"));
    EXPECT_NE(m_originalProcedure, FrameProcedure(m_hwndFrame));

    // Without a help path: only "Can't find help file.", captioned with the name.
    EXPECT_EQ(TRUE, SendHelp(m_hwndFrame));
    EXPECT_EQ(std::vector<std::string>{"Hooked Filter"}, CantFindCaptions());
    EXPECT_EQ(0, pxv::test::TestFrameWindow::HelpMessages()) << "the hook answers WM_HELP itself";

    // With the page in a listed folder, it opens.
    pxv::test::HelpFolder folder;
    folder.Put("Filters\\HookedFilter.htm");
    m_setting.Set(folder.Path());
    m_boxes.Clear();
    EXPECT_EQ(TRUE, SendHelp(m_hwndFrame));
    ASSERT_EQ(1u, m_shell.Calls().size());
    EXPECT_EQ(folder.Path() + "Filters\\HookedFilter.htm", m_shell.Calls()[0].file);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(FrameHelpHookTest, OtherMessagesReachTheFramesOwnProcedure)
{
    ASSERT_EQ(S_OK, help::InstallFrameHelpHook(m_hwndPage, "Hooked Filter"));
    EXPECT_EQ(42, SendMessageW(m_hwndFrame, pxv::test::TestFrameWindow::kEchoMessage, 0, 41));
    EXPECT_EQ(42, SendMessageA(m_hwndFrame, pxv::test::TestFrameWindow::kEchoMessage, 0, 41));
    EXPECT_TRUE(SetWindowTextW(m_hwndFrame, L"Renamed"));
    EXPECT_EQ("Renamed", pxv::test::WindowText(m_hwndFrame));
}

TEST_F(FrameHelpHookTest, InstallingTwiceKeepsTheFirstHookAndItsName)
{
    ASSERT_EQ(S_OK, help::InstallFrameHelpHook(m_hwndPage, "First"));
    const LONG_PTR hooked = FrameProcedure(m_hwndFrame);
    const HWND hwndOtherPage = m_frame.MakeChild();
    EXPECT_EQ(S_OK, help::InstallFrameHelpHook(hwndOtherPage, "Second"));
    EXPECT_EQ(hooked, FrameProcedure(m_hwndFrame));
    SendHelp(m_hwndFrame);
    EXPECT_EQ(std::vector<std::string>{"First"}, CantFindCaptions());

    // Whichever page installed it, removing through either takes it off.
    EXPECT_EQ(S_OK, help::RemoveFrameHelpHook(hwndOtherPage));
    ExpectUnhooked();
}

TEST_F(FrameHelpHookTest, RemovingPutsTheFramesProcedureBackAndTwiceIsHarmless)
{
    ASSERT_EQ(S_OK, help::InstallFrameHelpHook(m_hwndPage, "Hooked Filter"));
    EXPECT_EQ(S_OK, help::RemoveFrameHelpHook(m_hwndPage));
    ExpectUnhooked();
    SendHelp(m_hwndFrame);
    EXPECT_EQ(1, pxv::test::TestFrameWindow::HelpMessages()) << "F1 is the frame's own again";
    EXPECT_TRUE(m_boxes.Boxes().empty());
    EXPECT_EQ(S_OK, help::RemoveFrameHelpHook(m_hwndPage));
    EXPECT_EQ(S_OK, help::RemoveFrameHelpHook(nullptr));
    ExpectUnhooked();

    // And it can be hooked again.
    ASSERT_EQ(S_OK, help::InstallFrameHelpHook(m_hwndPage, "Again"));
    SendHelp(m_hwndFrame);
    EXPECT_EQ(std::vector<std::string>{"Again"}, CantFindCaptions());
}

// What a hook of the "VOXA"-tagged-user-data kind would take for its own
// record, put there by someone else.
struct ForeignRecord {
    char tag[4];
    char name[260];
};

TEST_F(FrameHelpHookTest, TheFramesUserDataIsNeitherReadNorReplaced)
{
    ForeignRecord foreign = {{'V', 'O', 'X', 'A'}, "Impostor"};
    const LONG_PTR values[] = {reinterpret_cast<LONG_PTR>(&foreign), 0x10, -1};
    for (const LONG_PTR value : values) {
        SCOPED_TRACE(value);
        SetWindowLongPtrW(m_hwndFrame, GWLP_USERDATA, value);
        ASSERT_EQ(S_OK, help::InstallFrameHelpHook(m_hwndPage, "Ours"));
        EXPECT_NE(m_originalProcedure, FrameProcedure(m_hwndFrame)) << "hooked, whatever the user data holds";
        EXPECT_EQ(value, GetWindowLongPtrW(m_hwndFrame, GWLP_USERDATA));
        m_boxes.Clear();
        SendHelp(m_hwndFrame);
        EXPECT_EQ(std::vector<std::string>{"Ours"}, CantFindCaptions());
        EXPECT_EQ(S_OK, help::RemoveFrameHelpHook(m_hwndPage));
        ExpectUnhooked();
        EXPECT_EQ(value, GetWindowLongPtrW(m_hwndFrame, GWLP_USERDATA));
    }
    EXPECT_STREQ("Impostor", foreign.name);
}

TEST_F(FrameHelpHookTest, APageWithoutAFrameChangesNothing)
{
    const LONG_PTR procedure = FrameProcedure(m_hwndFrame);
    EXPECT_EQ(S_OK, help::InstallFrameHelpHook(m_hwndFrame, "Top level"));  // no parent
    EXPECT_EQ(S_OK, help::InstallFrameHelpHook(nullptr, "None"));
    EXPECT_EQ(procedure, FrameProcedure(m_hwndFrame));
}

TEST_F(FrameHelpHookTest, AFrameDestroyedWhileHookedDropsItsHook)
{
    {
        pxv::test::TestFrameWindow doomed;
        const HWND hwndPage = doomed.MakeChild();
        ASSERT_EQ(S_OK, help::InstallFrameHelpHook(hwndPage, "Doomed"));
    }
    // Frames made later, whatever handles they get, are hooked afresh.
    for (int i = 0; i < 3; ++i) {
        pxv::test::TestFrameWindow frame;
        const HWND hwndPage = frame.MakeChild();
        const LONG_PTR procedure = FrameProcedure(frame.Hwnd());
        ASSERT_EQ(S_OK, help::InstallFrameHelpHook(hwndPage, "Later"));
        EXPECT_NE(procedure, FrameProcedure(frame.Hwnd()));
        m_boxes.Clear();
        SendHelp(frame.Hwnd());
        EXPECT_EQ(std::vector<std::string>{"Later"}, CantFindCaptions());
        help::RemoveFrameHelpHook(hwndPage);
        EXPECT_EQ(procedure, FrameProcedure(frame.Hwnd()));
    }
}

TEST_F(FrameHelpHookTest, TheFrameIsThePagesTopLevelWindow)
{
    // A page inside an inner window of the frame, as real frames hold them.
    const HWND hwndInner = m_hwndPage;
    const HWND hwndPage = CreateWindowExW(0, L"STATIC", L"page", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                          hwndInner, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, hwndPage);
    const LONG_PTR innerProcedure = GetWindowLongPtrW(hwndInner, GWLP_WNDPROC);
    ASSERT_EQ(S_OK, help::InstallFrameHelpHook(hwndPage, "Nested"));
    EXPECT_NE(m_originalProcedure, FrameProcedure(m_hwndFrame));
    EXPECT_EQ(innerProcedure, GetWindowLongPtrW(hwndInner, GWLP_WNDPROC));
    // F1 on any child of the frame that leaves WM_HELP to its parents.
    SendHelp(hwndInner);
    EXPECT_EQ(std::vector<std::string>{"Nested"}, CantFindCaptions());
    help::RemoveFrameHelpHook(hwndPage);
    ExpectUnhooked();
}

// A subclass that another program puts on the frame after the hook: it
// counts the messages it sees and passes them on.
WNDPROC g_pfnUnderLater = nullptr;
int g_cLaterMessages = 0;
LRESULT CALLBACK LaterSubclass(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    ++g_cLaterMessages;
    return CallWindowProcW(g_pfnUnderLater, hwnd, uMsg, wParam, lParam);
}

TEST_F(FrameHelpHookTest, ASubclassInstalledAfterTheHookKeepsItsPlaceInTheChain)
{
    ASSERT_EQ(S_OK, help::InstallFrameHelpHook(m_hwndPage, "Hooked Filter"));
    g_cLaterMessages = 0;
    g_pfnUnderLater = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_hwndFrame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LaterSubclass)));
    const LONG_PTR later = FrameProcedure(m_hwndFrame);

    // The page goes: the later subclass stays where it is, and the hook
    // under it only passes messages on to the frame's own procedure.
    EXPECT_EQ(S_OK, help::RemoveFrameHelpHook(m_hwndPage));
    EXPECT_EQ(later, FrameProcedure(m_hwndFrame));
    EXPECT_EQ(42, SendMessageW(m_hwndFrame, pxv::test::TestFrameWindow::kEchoMessage, 0, 41));
    EXPECT_EQ(1, g_cLaterMessages);
    SendHelp(m_hwndFrame);
    EXPECT_EQ(1, pxv::test::TestFrameWindow::HelpMessages()) << "F1 is the frame's own again";
    EXPECT_TRUE(m_boxes.Boxes().empty());
    EXPECT_TRUE(help::AnyFrameHooked()) << "the frame still calls into the module";

    // A page that comes back while the hook is still in the chain makes it
    // answer F1 again, with its name.
    ASSERT_EQ(S_OK, help::InstallFrameHelpHook(m_hwndPage, "Back"));
    EXPECT_EQ(later, FrameProcedure(m_hwndFrame));
    SendHelp(m_hwndFrame);
    EXPECT_EQ(std::vector<std::string>{"Back"}, CantFindCaptions());
    EXPECT_EQ(S_OK, help::RemoveFrameHelpHook(m_hwndPage));

    // The later subclass leaves, putting back the procedure it found: the
    // frame's messages still reach the frame's own procedure, and the hook
    // takes itself off at the next one.
    SetWindowLongPtrW(m_hwndFrame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_pfnUnderLater));
    EXPECT_EQ(42, SendMessageW(m_hwndFrame, pxv::test::TestFrameWindow::kEchoMessage, 0, 41));
    ExpectUnhooked();
    EXPECT_FALSE(help::AnyFrameHooked());
    EXPECT_EQ(42, SendMessageW(m_hwndFrame, pxv::test::TestFrameWindow::kEchoMessage, 0, 41));
}

TEST_F(FrameHelpHookTest, AUnicodeFrameKeepsEveryCharacterOfItsTextWhileHooked)
{
    ASSERT_TRUE(m_bUnicode) << "the frame stand-in is a Unicode window";
    ASSERT_EQ(S_OK, help::InstallFrameHelpHook(m_hwndPage, "Hooked Filter"));
    EXPECT_TRUE(IsWindowUnicode(m_hwndFrame));
    // Greek, Cyrillic and CJK: outside the ANSI code page.
    const std::wstring title = L"\x03A9\x0416 \x6F22\x5B57 frame";
    ASSERT_TRUE(SetWindowTextW(m_hwndFrame, title.c_str()));
    wchar_t szTitle[64] = {};
    GetWindowTextW(m_hwndFrame, szTitle, 64);
    EXPECT_EQ(title, std::wstring(szTitle));
    EXPECT_EQ(S_OK, help::RemoveFrameHelpHook(m_hwndPage));
    ExpectUnhooked();
}

}  // namespace
