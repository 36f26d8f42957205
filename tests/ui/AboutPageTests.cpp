// The About page through a page site of the tests' own: the caption from
// the object's name, the link target and its encoding, the hand cursor over
// the link, a click made of a press and a release on it, the colours, F1.
// The shell call is recorded, never made.
#include <gtest/gtest.h>

#include <windows.h>
#include <qedit.h>

#include <cstring>
#include <string>
#include <vector>

#include "AboutPropertyPage.h"
#include "FilterTestSupport.h"
#include "PXVGuids.h"
#include "PageResourceIds.h"
#include "PortalAddress.h"
#include "UiTestSupport.h"

// Only a declaration: the value has to come from something the test links with. It serves to
// create a filter that gives the page no name.
extern "C" const CLSID CLSID_NullRenderer;

namespace {

using pxv::test::PageHarness;

const std::string kSuffix = "&Dest=/video-codec.htm";

// Takes the caption already encoded, so each test spells out the escapes it expects instead of
// reusing the page's own encoder.
std::string Target(const std::string& encodedCaption)
{
    return kPortalAddress + encodedCaption + kSuffix;
}

class AboutPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pFilter = pxv::test::NewZizUzoFilter();
        ASSERT_NE(nullptr, m_pFilter);
        ASSERT_NE(nullptr, m_page.Page());
    }
    // Runs even when an ASSERT in SetUp has failed, hence the null check. The fixture's members,
    // the page among them, are destroyed only after this release.
    void TearDown() override
    {
        if (m_pFilter) {
            m_pFilter->Release();
        }
    }

    IUnknown* Filter() const { return static_cast<IBaseFilter*>(m_pFilter); }
    HWND Link() const { return m_page.Item(IDC_ABOUT_LINK); }
    // The pointer over a window of the page, with the mouse message that
    // moved it there.
    void Pointer(HWND hwndUnder, UINT uMouseMsg)
    {
        // WM_SETCURSOR carries the window under the pointer in wParam, the hit-test code in the
        // low word of lParam and the mouse message in the high word. Sending it drives hover and
        // click without moving the real pointer, and SendMessage returns only once the page has
        // handled it.
        SendMessageA(m_page.Dialog(), WM_SETCURSOR, reinterpret_cast<WPARAM>(hwndUnder),
                     MAKELPARAM(HTCLIENT, uMouseMsg));
    }
    // Checks how each recorded call was made, then empties the recorder, so a second call returns
    // only what was opened since the first.
    std::vector<std::string> Opened()
    {
        std::vector<std::string> targets;
        for (const pxv::test::ShellCall& call : m_shell.Calls()) {
            EXPECT_EQ(pxv::test::ShellCall::Kind::ShellExecute, call.kind);
            EXPECT_EQ(nullptr, call.hwnd);
            EXPECT_EQ("open", call.operation);
            EXPECT_EQ("", call.parameters);
            EXPECT_EQ("", call.directory);
            EXPECT_EQ(SW_SHOW, call.nShowCmd);
            targets.push_back(call.file);
        }
        m_shell.Clear();
        return targets;
    }

    pxv::test::Watchdog m_watchdog{pxv::test::CurrentTestName(),
                                   pxv::test::kUiTestTimeoutMs};  // first made, last gone
    CZizUzoFilter* m_pFilter = nullptr;
    pxv::test::MessageBoxCatcher m_boxes;
    pxv::test::HelpPathSetting m_help;  // none
    pxv::test::ShellRecorder m_shell;
    // Declared last and so destroyed first, while the message box catcher and the shell recorder
    // are still there.
    PageHarness m_page{CLSID_AboutPropertyPage};
};

TEST_F(AboutPageTest, TheCaptionIsTheFiltersNameAndTheLinkCarriesIt)
{
    // AddRef returns the count after the increment, so one less is the count before it: with one
    // reference held it returns 2 and cBefore is 1. The Release that follows undoes the probe.
    const ULONG cBefore = m_pFilter->AddRef() - 1;
    m_pFilter->Release();
    ASSERT_EQ(S_OK, m_page.Open(Filter()));
    EXPECT_EQ(cBefore, m_pFilter->AddRef() - 1) << "no reference kept after OnConnect";
    m_pFilter->Release();
    EXPECT_EQ("VOXA Video Edge Enhance Filter", pxv::test::WindowText(m_page.Item(IDC_ABOUT_CAPTION)));
    Pointer(Link(), WM_LBUTTONDOWN);
    Pointer(Link(), WM_LBUTTONUP);
    EXPECT_EQ(std::vector<std::string>{Target("VOXA%20Video%20Edge%20Enhance%20Filter")}, Opened());
}

TEST_F(AboutPageTest, AnObjectThatDoesNotNameItselfGetsTheDefaultCaption)
{
    CComRef<IBaseFilter> pRenderer;  // a filter without IPXMFilterName
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     pRenderer.ReleaseAndGetVoid()));
    pxv::test::CFakeSettingsObject namedButNoFilter(L"Not A Filter");
    IUnknown* const objects[] = {pRenderer.Get(), static_cast<IPXVZizUzo*>(&namedButNoFilter)};
    for (IUnknown* pObject : objects) {
        // A fresh page for each object, so no caption is left over from the pass before. The
        // messages are sent directly because Pointer() addresses the fixture's own page.
        PageHarness page(CLSID_AboutPropertyPage);
        ASSERT_EQ(S_OK, page.Open(pObject));
        EXPECT_EQ("VOXA Multimedia Processor", pxv::test::WindowText(page.Item(IDC_ABOUT_CAPTION)));
        SendMessageA(page.Dialog(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page.Item(IDC_ABOUT_LINK)),
                     MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
        SendMessageA(page.Dialog(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page.Item(IDC_ABOUT_LINK)),
                     MAKELPARAM(HTCLIENT, WM_LBUTTONUP));
        EXPECT_EQ(std::vector<std::string>{Target("VOXA%20Multimedia%20Processor")}, Opened());
        // No display name: help lookups use an empty topic.
        PROPPAGEINFO info = {};
        ASSERT_EQ(S_OK, page->GetPageInfo(&info));
        EXPECT_STREQ(L".htm", info.pszHelpFile);
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszHelpFile);
    }
    // Both pages are gone by now, so a reference that one of them had failed to give back would
    // still show in this count.
    EXPECT_EQ(1, namedButNoFilter.References());
}

TEST(AboutLinkTest, TheCaptionIsPercentEncodedAndCutShortWhole)
{
    struct Case {
        const char* name;
        std::string caption;
        std::string encoded;
    };
    // The high bytes guard against sign extension: a plain char 0xE9 widened as a negative number
    // would not print as the two digits E9.
    const Case cases[] = {
        {"unreserved", "AZaz09-._~", "AZaz09-._~"},
        {"reserved and others", "a b&c#d%e+f=g?h/i", "a%20b%26c%23d%25e%2Bf%3Dg%3Fh%2Fi"},
        {"high bytes", "\xE9\xFF", "%E9%FF"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char szTarget[260];
        CAboutPropertyPage::BuildLinkTarget(c.caption.c_str(), szTarget);
        EXPECT_EQ(Target(c.encoded), szTarget);
    }

    // Too long: the encoded name stops before the escape that would not fit.
    const size_t cchRoom = 259 - Target("").size();
    // Three prefix lengths cover each remainder of the room divided by 3. If the room were 200,
    // prefixes of 0, 1 and 2 would each leave 66 whole escapes, with 2, 1 and 0 characters to
    // spare. The 300 ampersands need 900 characters, so the cut always happens.
    for (size_t cchPlain = 0; cchPlain < 3; ++cchPlain) {
        SCOPED_TRACE(cchPlain);
        const std::string caption = std::string(cchPlain, 'p') + std::string(300, '&');
        char szTarget[260];
        CAboutPropertyPage::BuildLinkTarget(caption.c_str(), szTarget);
        const std::string target = szTarget;
        // 259 characters and the terminator fill the buffer of 260 exactly.
        ASSERT_LE(target.size(), 259u);
        EXPECT_EQ(0u, target.find(kPortalAddress));
        ASSERT_GE(target.size(), kSuffix.size());
        // The suffix has to survive the cut: only the encoded name may be shortened.
        EXPECT_EQ(kSuffix, target.substr(target.size() - kSuffix.size()));
        const std::string encoded = target.substr(
            std::strlen(kPortalAddress), target.size() - std::strlen(kPortalAddress) - kSuffix.size());
        const size_t cEscapes = (cchRoom - cchPlain) / 3;
        EXPECT_EQ(
            std::string(cchPlain, 'p') +
                [&] {
                    std::string escapes;
                    for (size_t i = 0; i < cEscapes; ++i) {
                        escapes += "%26";
                    }
                    return escapes;
                }(),
            encoded);
    }
}

TEST_F(AboutPageTest, TheHandIsSetOnceOverTheLinkAndThePreviousCursorComesBack)
{
    ASSERT_EQ(S_OK, m_page.Open(Filter()));
    const HCURSOR hArrow = LoadCursorA(nullptr, IDC_ARROW);
    const HCURSOR hHand = LoadCursorA(nullptr, IDC_HAND);
    const HCURSOR hBeam = LoadCursorA(nullptr, IDC_IBEAM);
    // The system's "Static" class, which the whole process shares, as it
    // was registered.
    const LONG_PTR classCursor = reinterpret_cast<LONG_PTR>(hArrow);
    EXPECT_EQ(classCursor, GetClassLongPtrA(Link(), GCLP_HCURSOR));
    SetCursor(hArrow);

    Pointer(Link(), WM_MOUSEMOVE);
    EXPECT_EQ(hHand, GetCursor());
    EXPECT_EQ(TRUE, GetWindowLongPtrA(m_page.Dialog(), DWLP_MSGRESULT)) << "the page answers for the link";
    EXPECT_EQ(classCursor, GetClassLongPtrA(Link(), GCLP_HCURSOR)) << "no window class is changed";
    // Further moves over the link leave the cursor alone.
    SetCursor(hBeam);
    Pointer(Link(), WM_MOUSEMOVE);
    EXPECT_EQ(hBeam, GetCursor());
    // Off the link: the cursor from before the hand.
    Pointer(m_page.Dialog(), WM_MOUSEMOVE);
    EXPECT_EQ(hArrow, GetCursor());
    SetCursor(hBeam);
    Pointer(m_page.Item(IDC_ABOUT_CAPTION), WM_MOUSEMOVE);
    EXPECT_EQ(hBeam, GetCursor()) << "set back once only";
    // Back on the link: the hand again.
    Pointer(Link(), WM_MOUSEMOVE);
    EXPECT_EQ(hHand, GetCursor());
    // Elsewhere the controls' own cursors are left to them.
    Pointer(m_page.Item(IDC_ABOUT_CAPTION), WM_MOUSEMOVE);
    EXPECT_EQ(FALSE, GetWindowLongPtrA(m_page.Dialog(), DWLP_MSGRESULT));
    EXPECT_EQ(classCursor, GetClassLongPtrA(Link(), GCLP_HCURSOR));
}

TEST_F(AboutPageTest, OnlyAPressAndAReleaseBothOnTheLinkOpenIt)
{
    ASSERT_EQ(S_OK, m_page.Open(Filter()));
    const HWND hwndOff = m_page.Item(IDC_ABOUT_CAPTION);
    struct Step {
        HWND hwnd;
        UINT uMsg;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t cOpened;
    };
    // The cases run in order on one page and a pending press carries over. The third relies on the
    // second: the release off the link must already have dropped the press. In the last, two
    // releases follow one press and only the first opens the link.
    const Case cases[] = {
        {"press and release on the link", {{Link(), WM_LBUTTONDOWN}, {Link(), WM_LBUTTONUP}}, 1},
        {"press on the link, release off it", {{Link(), WM_LBUTTONDOWN}, {hwndOff, WM_LBUTTONUP}}, 0},
        {"then a release on the link", {{Link(), WM_LBUTTONUP}}, 0},
        {"press off the link, release on it", {{hwndOff, WM_LBUTTONDOWN}, {Link(), WM_LBUTTONUP}}, 0},
        {"moves between press and release",
         {{Link(), WM_LBUTTONDOWN}, {Link(), WM_MOUSEMOVE}, {Link(), WM_LBUTTONUP}, {Link(), WM_LBUTTONUP}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step& step : c.steps) {
            Pointer(step.hwnd, step.uMsg);
        }
        EXPECT_EQ(c.cOpened, Opened().size());
    }
    // A new activation forgets a pending press.
    Pointer(Link(), WM_LBUTTONDOWN);
    ASSERT_EQ(S_OK, m_page->Deactivate());
    // Deactivate destroys the dialog and Activate makes a new one, so the handles stored in
    // hwndOff and cases are stale from here on. Link() has to be asked again.
    ASSERT_EQ(S_OK, m_page.Activate());
    Pointer(Link(), WM_LBUTTONUP);
    EXPECT_TRUE(Opened().empty());
}

TEST_F(AboutPageTest, TheLinkIsBlueAndThePageNeverDirty)
{
    ASSERT_EQ(S_OK, m_page.Open(Filter()));
    const HDC hdc = CreateCompatibleDC(nullptr);
    // An arbitrary colour that is not the link's, set before each message, so that a blue found
    // afterwards can only come from the page's handler.
    SetTextColor(hdc, RGB(1, 2, 3));
    // The reply to WM_CTLCOLORSTATIC is the background brush. A system colour brush is shared, so
    // the handles can be compared and nothing has to be deleted.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE)),
              SendMessageA(m_page.Dialog(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                           reinterpret_cast<LPARAM>(Link())));
    EXPECT_EQ(RGB(0, 0, 230), GetTextColor(hdc));
    EXPECT_EQ(TRANSPARENT, GetBkMode(hdc));
    SetTextColor(hdc, RGB(1, 2, 3));
    SendMessageA(m_page.Dialog(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                 reinterpret_cast<LPARAM>(m_page.Item(IDC_ABOUT_CAPTION)));
    EXPECT_NE(RGB(0, 0, 230), GetTextColor(hdc));
    DeleteDC(hdc);

    // Following the link is the one action a user has on this page, and it must not count as a
    // change to apply.
    Pointer(Link(), WM_LBUTTONDOWN);
    Pointer(Link(), WM_LBUTTONUP);
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
    EXPECT_EQ(S_OK, m_page->Apply());
    EXPECT_TRUE(m_page.m_site.m_statusChanges.empty());
}

TEST_F(AboutPageTest, GetPageInfoAndHelp)
{
    ASSERT_EQ(S_OK, m_page.Open(Filter()));
    // The page size is given in dialog units. MapDialogRect turns it into pixels with the dialog's
    // own font, so the expectation holds at other font sizes, but it needs the open dialog.
    RECT rcUnits = {0, 0, 177, 99};
    MapDialogRect(m_page.Dialog(), &rcUnits);
    PROPPAGEINFO info = {};
    ASSERT_EQ(S_OK, m_page->GetPageInfo(&info));
    EXPECT_STREQ(L"About", info.pszTitle);
    EXPECT_EQ(rcUnits.right, info.size.cx);
    EXPECT_EQ(rcUnits.bottom, info.size.cy);
    // The topic is the filter's name without its spaces, followed by .htm.
    EXPECT_STREQ(L"VOXAVideoEdgeEnhanceFilter.htm", info.pszHelpFile);
    // GetPageInfo hands over strings that the caller must free with CoTaskMemFree.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszHelpFile);

    HELPINFO help = {};
    help.cbSize = sizeof(help);
    // No help path is set, so this message ends in a message box, which the catcher records.
    SendMessageA(m_page.Dialog(), WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
    EXPECT_EQ(S_OK, m_page->Help(nullptr));  // no box on this path
    const std::vector<pxv::test::CaughtBox> boxes = m_boxes.Boxes();
    // One box for two requests: it comes from WM_HELP, while the direct Help call succeeds
    // silently.
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Can't find help file.", boxes[0].text);
    EXPECT_EQ("VOXA Video Edge Enhance Filter", boxes[0].caption);
}

}  // namespace
