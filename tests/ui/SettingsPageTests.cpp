// The settings page and the base page's IPropertyPage rules, driven by a
// page site of the tests' own over the real filter (Wine's property frame
// never calls IsPageDirty or Apply): the page made through the class table,
// shown in a window of the tests' own, its controls worked with window
// messages as a user's input arrives, and the filter's settings read back
// through IPXVZizUzo after each step.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "PXVGuids.h"
#include "PageResourceIds.h"
#include "UiTestSupport.h"
#include "ZizUzoFilter.h"
#include "ZizUzoPropertyPage.h"

namespace {

using pxv::test::IsTicked;
using pxv::test::PageHarness;
using pxv::test::Settings;

// Expected for both the spin control and the edit in the hover test. The comparison is exact, so
// the line break after the first sentence counts.
constexpr char kSpinHelp[] =
    "The multiplication factor value.\nPossible values range from 50 to 1000. "
    "Increasing the multiplier value will increase the brightness.";

// Counts the texts written into one window, through its procedure.
int g_cSetText = 0;
// The help area's own procedure, kept by the hover test when it puts CountSetText in its place and
// set back at the end of that test.
WNDPROC g_pfnCounted = nullptr;
// Only WM_SETTEXT is counted, and every message is passed on, so the help area still takes its
// text and paints as before. The old procedure has to be called through CallWindowProcA, because
// the value SetWindowLongPtrA returned may be a handle and not a plain function address.
LRESULT CALLBACK CountSetText(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_SETTEXT) {
        ++g_cSetText;
    }
    return CallWindowProcA(g_pfnCounted, hwnd, uMsg, wParam, lParam);
}

// What a host does while a box of the page is open: run from a timer of the
// box's own message loop, then the box is closed.
std::function<void()> g_whileBoxOpen;
// The box that RunWhileBoxOpen closes. The m_onBox callback sets it before it starts the timer, so
// it is valid when the timer fires.
HWND g_hwndHeldBox = nullptr;
void CALLBACK RunWhileBoxOpen(HWND, UINT, UINT_PTR idTimer, DWORD)
{
    // A timer repeats until it is killed. It goes before the callback runs, so the callback cannot
    // be entered a second time. As the timer belongs to no window, it is known by its id alone.
    KillTimer(nullptr, idTimer);
    g_whileBoxOpen();
    // Posted and not sent: the box ends from its own message loop, after this timer procedure has
    // returned, as if its OK button had been pressed.
    PostMessageA(g_hwndHeldBox, WM_COMMAND, IDOK, 0);
}

// A real filter with settings of the test's choosing, and the page over it.
class SettingsPageTest : public ::testing::Test {
protected:
    // The members, the page among them, are already constructed here. A failed ASSERT makes
    // googletest skip the test body but still run TearDown, which is why TearDown checks the
    // filter for null.
    void SetUp() override
    {
        m_pFilter = pxv::test::NewZizUzoFilter();
        ASSERT_NE(nullptr, m_pFilter);
        ASSERT_EQ(S_OK, m_pFilter->QueryInterface(IID_IPXVZizUzo, m_pZizUzo.ReleaseAndGetVoid()));
        // The three values are Enabled, EnableMultiplier and Multiplier. This triple is the
        // starting point of most comparisons below: -1 marks a setting the page has not written,
        // since the page itself writes 1 or 0 for a box.
        Put({-1, -1, 300});
        ASSERT_NE(nullptr, m_page.Page());
    }
    // Gives back the two references taken in SetUp. The members are destroyed only after this, so
    // a page still connected at this point holds the filter by its own reference.
    void TearDown() override
    {
        m_pZizUzo.Reset();
        if (m_pFilter) {
            m_pFilter->Release();
        }
    }

    // The pointer comes without a reference of its own. The cast picks the IBaseFilter side of the
    // filter as the source of the IUnknown.
    IUnknown* Filter() const { return static_cast<IBaseFilter*>(m_pFilter); }
    void Put(const Settings& s) { pxv::test::PutSettings(m_pZizUzo.Get(), s); }
    Settings Read() const { return pxv::test::ReadSettings(m_pZizUzo.Get()); }
    // The ASSERT returns from this helper only and not from the test that calls it, so after a
    // failed opening the test body still goes on.
    void Open() { ASSERT_EQ(S_OK, m_page.Open(Filter())); }
    HWND Item(int id) const { return m_page.Item(id); }
    HWND Edit() const { return Item(IDC_MULTIPLIER_EDIT); }

    pxv::test::Watchdog m_watchdog{pxv::test::CurrentTestName(),
                                   pxv::test::kUiTestTimeoutMs};  // first made, last gone
    CZizUzoFilter* m_pFilter = nullptr;
    CComRef<IPXVZizUzo> m_pZizUzo;
    pxv::test::MessageBoxCatcher m_boxes;
    pxv::test::HelpPathSetting m_help;  // none
    pxv::test::ShellRecorder m_shell;
    // Declared last, so destroyed first: the page goes while the box catcher, the help path
    // setting and the shell recorder are still in place.
    PageHarness m_page{CLSID_ZizUzoPropertyPage};
};

// --- the base page's rules ----------------------------------------------------------------

TEST_F(SettingsPageTest, SetObjectsTakesOneObjectOrNone)
{
    // Both entries are valid pointers, so the count of two is the only reason for the refusal. The
    // two E_POINTER cases below differ in what is null: the array itself, then its single entry.
    IUnknown* objects[2] = {Filter(), Filter()};
    EXPECT_EQ(E_UNEXPECTED, m_page->SetObjects(2, objects));
    EXPECT_EQ(E_POINTER, m_page->SetObjects(1, nullptr));
    IUnknown* pNone = nullptr;
    EXPECT_EQ(E_POINTER, m_page->SetObjects(1, &pNone));
    EXPECT_EQ(S_OK, m_page->SetObjects(1, objects));
    EXPECT_EQ(S_OK, m_page->SetObjects(0, nullptr));
    EXPECT_EQ(E_UNEXPECTED, m_page->SetObjects(0, nullptr)) << "nothing left to disconnect";
    // A second connection without a disconnection keeps one reference only.
    const ULONG cBefore = m_pFilter->AddRef() - 1;
    // AddRef returns the new count, so one less is the count before the call, and this Release
    // takes the probe's reference back. The other tests read reference counts the same way.
    m_pFilter->Release();
    EXPECT_EQ(S_OK, m_page->SetObjects(1, objects));
    EXPECT_EQ(S_OK, m_page->SetObjects(1, objects));
    EXPECT_EQ(S_OK, m_page->SetObjects(0, nullptr));
    // Two connections were followed by one disconnection. Had the second SetObjects(1) kept the
    // first reference, the count would be one higher here.
    EXPECT_EQ(cBefore, m_pFilter->AddRef() - 1);
    m_pFilter->Release();
}

TEST_F(SettingsPageTest, TheSiteAndTheDialogComeAndGoInPairs)
{
    pxv::test::CTestPageSite other;
    EXPECT_EQ(E_UNEXPECTED, m_page->SetPageSite(nullptr));
    EXPECT_EQ(S_OK, m_page->SetPageSite(&m_page.m_site));
    // One reference is the harness's own and the other is the page's.
    EXPECT_EQ(2, m_page.m_site.References());
    // A second site is refused while one is set. The count of 1 on the other site at the end shows
    // that the refusal took no reference.
    EXPECT_EQ(E_UNEXPECTED, m_page->SetPageSite(&other));
    const RECT rc = {0, 0, 100, 100};
    EXPECT_EQ(E_POINTER, m_page->Activate(m_page.m_frame.Hwnd(), nullptr, TRUE));
    // The site is set but no dialog exists yet, so Deactivate, Show and Move all answer
    // E_UNEXPECTED. Once the dialog is there, a second Activate gets the same answer.
    EXPECT_EQ(E_UNEXPECTED, m_page->Deactivate());
    EXPECT_EQ(E_UNEXPECTED, m_page->Show(SW_SHOW));
    EXPECT_EQ(E_UNEXPECTED, m_page->Move(&rc));
    EXPECT_EQ(S_OK, m_page->Activate(m_page.m_frame.Hwnd(), &rc, TRUE));
    EXPECT_EQ(E_UNEXPECTED, m_page->Activate(m_page.m_frame.Hwnd(), &rc, TRUE));
    EXPECT_EQ(E_INVALIDARG, m_page->Show(SW_MINIMIZE));
    EXPECT_EQ(S_OK, m_page->Show(SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(m_page.Dialog()));
    EXPECT_EQ(S_OK, m_page->Show(SW_SHOW));
    // The position is given by edges: 205 - 5 makes the width 200 and 156 - 6 the height 150, the
    // sizes checked below.
    const RECT moved = {5, 6, 205, 156};
    EXPECT_EQ(S_OK, m_page->Move(&moved));
    RECT rcDialog = {};
    GetWindowRect(m_page.Dialog(), &rcDialog);
    EXPECT_EQ(200, rcDialog.right - rcDialog.left);
    EXPECT_EQ(150, rcDialog.bottom - rcDialog.top);
    EXPECT_EQ(S_OK, m_page->Deactivate());
    EXPECT_EQ(nullptr, m_page.Dialog());
    EXPECT_EQ(S_OK, m_page->SetPageSite(nullptr));
    EXPECT_EQ(1, m_page.m_site.References());
    EXPECT_EQ(1, other.References());
}

TEST_F(SettingsPageTest, GetPageInfoGivesTitleSizeAndHelpFile)
{
    Open();
    // The dialog's 173 x 109 dialog units in this dialog's font.
    RECT rcUnits = {0, 0, 173, 109};
    // The conversion depends on the font of the dialog passed in, so the page has to be open
    // before the expected size can be worked out.
    MapDialogRect(m_page.Dialog(), &rcUnits);
    PROPPAGEINFO info;
    // The filler also shows that the null doc string and the zero help context were really written
    // by the page and were not just left over from a cleared structure.
    std::memset(&info, 0xA5, sizeof(info));  // frames leave cb unset
    ASSERT_EQ(S_OK, m_page->GetPageInfo(&info));
    EXPECT_STREQ(L"Edge Enhance Settings.", info.pszTitle);
    EXPECT_EQ(rcUnits.right, info.size.cx);
    EXPECT_EQ(rcUnits.bottom, info.size.cy);
    EXPECT_EQ(nullptr, info.pszDocString);
    EXPECT_STREQ(L"VOXAVideoEdgeEnhanceFilter.htm", info.pszHelpFile);
    EXPECT_EQ(0u, info.dwHelpContext);
    // The page allocates both strings with the COM task allocator and the caller owns them.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszHelpFile);
    EXPECT_EQ(E_POINTER, m_page->GetPageInfo(nullptr));
}

TEST_F(SettingsPageTest, ApplyNeedsObjectsAndSiteAndWritesOnlyWhenDirty)
{
    // The conditions are added one at a time, objects first and then the site, so that each
    // refusal has a single cause.
    EXPECT_EQ(E_UNEXPECTED, m_page->Apply()) << "no objects, no site";
    IUnknown* pObject = Filter();
    ASSERT_EQ(S_OK, m_page->SetObjects(1, &pObject));
    EXPECT_EQ(E_UNEXPECTED, m_page->Apply()) << "no site";
    ASSERT_EQ(S_OK, m_page->SetPageSite(&m_page.m_site));
    ASSERT_EQ(S_OK, m_page.Activate());
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());

    // Clean: Apply writes nothing, so a change made elsewhere stays.
    Put({-1, -1, 777});
    EXPECT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ((Settings{-1, -1, 777}), Read());

    // A box changes the filter at once and makes the page dirty.
    pxv::test::Click(Item(IDC_ENABLE_MULTIPLIER));
    // The click writes just its own setting. The multiplier stays at the 777 written from outside
    // although the edit still shows 300; the Apply below then writes all that the page shows and
    // brings the 300 back.
    EXPECT_EQ((Settings{-1, 0, 777}), Read());
    EXPECT_EQ(S_OK, m_page->IsPageDirty());
    EXPECT_EQ(std::vector<DWORD>{PROPPAGESTATUS_DIRTY}, m_page.m_site.m_statusChanges);

    // Apply writes what the page shows (the multiplier read at activation)
    // and cleans the page.
    EXPECT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
    EXPECT_EQ((Settings{-1, 0, 300}), Read());
}

TEST_F(SettingsPageTest, TheLastReleaseLetsGoOfTheSiteThenRestoresAndReleasesTheFilter)
{
    Open();
    pxv::test::Click(Item(IDC_ENABLE));
    ASSERT_EQ((Settings{0, -1, 300}), Read());
    // Ends the dialog but leaves the page dirty and connected to both site and filter, so the
    // final release has both to let go of and a change to undo.
    m_page->Deactivate();
    std::vector<std::string> order;
    m_page.m_site.m_onRelease = [&](LONG cLeft) {
        // With one reference left only the harness holds the site, so this is the moment the page
        // lets go. The filter is read right here to prove the order: it must still hold {0, -1,
        // 300} and go back to {-1, -1, 300} only afterwards.
        if (cLeft == 1) {
            order.push_back(Read() == (Settings{0, -1, 300}) ? "site released, filter unchanged"
                                                             : "site released, filter restored");
        }
    };
    // Taken while the page is still connected, so the count includes the page's reference and has
    // to be exactly one lower after the release.
    const ULONG cFilter = m_pFilter->AddRef() - 1;
    m_pFilter->Release();
    EXPECT_EQ(0u, m_page.ReleasePage());
    order.push_back(Read() == (Settings{-1, -1, 300}) ? "then restored" : "not restored");
    EXPECT_EQ((std::vector<std::string>{"site released, filter unchanged", "then restored"}), order);
    EXPECT_EQ(1, m_page.m_site.References());
    EXPECT_EQ(cFilter - 1, m_pFilter->AddRef() - 1) << "the page's reference is gone";
    m_pFilter->Release();
}

TEST_F(SettingsPageTest, APageReleasedWhileActiveTakesItsDialogAlong)
{
    Open();
    const HWND hwndDialog = m_page.Dialog();
    ASSERT_TRUE(IsWindow(hwndDialog));
    // Filter and site are disconnected but Deactivate is left out on purpose, so the dialog can
    // only be destroyed by the page's last release.
    m_page->SetObjects(0, nullptr);
    m_page->SetPageSite(nullptr);
    EXPECT_EQ(0u, m_page.ReleasePage());
    EXPECT_FALSE(IsWindow(hwndDialog));
}

// --- the settings page ----------------------------------------------------------------------

TEST_F(SettingsPageTest, OpeningShowsTheFiltersCurrentValues)
{
    IUnknown* pObject = Filter();
    // Done step by step and not through Open, because the change to 640 has to fall between
    // SetObjects and Activate. Controls filled from values read at the connection would show 300.
    ASSERT_EQ(S_OK, m_page->SetPageSite(&m_page.m_site));
    ASSERT_EQ(S_OK, m_page->SetObjects(1, &pObject));
    Put({-1, 0, 640});  // changed by another client after the connection
    ASSERT_EQ(S_OK, m_page.Activate());
    EXPECT_TRUE(IsTicked(Item(IDC_ENABLE)));
    EXPECT_FALSE(IsTicked(Item(IDC_ENABLE_MULTIPLIER)));
    EXPECT_EQ("640", pxv::test::WindowText(Edit()));
    EXPECT_FALSE(IsWindowEnabled(Edit()));
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty()) << "the initial fill is no change";
    EXPECT_TRUE(m_page.m_site.m_statusChanges.empty());
    EXPECT_EQ((Settings{-1, 0, 640}), Read());

    // The spin control is the edit's buddy with the range 50..1000.
    const HWND hwndSpin = Item(IDC_MULTIPLIER_SPIN);
    EXPECT_EQ(Edit(), reinterpret_cast<HWND>(SendMessageA(hwndSpin, UDM_GETBUDDY, 0, 0)));
    // UDM_GETRANGE returns the upper limit in the low word and the lower limit in the high word,
    // hence 1000 before 50.
    EXPECT_EQ(MAKELONG(1000, 50), SendMessageA(hwndSpin, UDM_GETRANGE, 0, 0));
    EXPECT_EQ(10, SendMessageA(hwndSpin, UDM_GETBASE, 0, 0));
}

TEST_F(SettingsPageTest, TheBoxesFollowTheEnablingRuleAndWriteOneOrZero)
{
    Open();
    const HWND hwndEnable = Item(IDC_ENABLE);
    const HWND hwndMultiplier = Item(IDC_ENABLE_MULTIPLIER);
    const HWND hwndSpin = Item(IDC_MULTIPLIER_SPIN);
    struct Step {
        const char* name;
        HWND hwndClicked;
        Settings filter;
        bool bMultiplierBoxEnabled;
        bool bEditEnabled;
        bool bMultiplierTicked;
    };
    // The steps build on each other. Clearing Enable turns {-1, -1, 300} into {0, -1, 300} and
    // ticking it again gives {1, -1, 300}: the clicked setting becomes 0 or 1 and the other keeps
    // its -1. Edit and spin are enabled only when both boxes are ticked, while a disabled
    // multiplier box keeps its tick.
    const Step steps[] = {
        {"Enable cleared", hwndEnable, {0, -1, 300}, false, false, true},
        {"Enable ticked again", hwndEnable, {1, -1, 300}, true, true, true},
        {"Enable Multiplier cleared", hwndMultiplier, {1, 0, 300}, true, false, false},
        {"Enable cleared", hwndEnable, {0, 0, 300}, false, false, false},
        {"Enable ticked: the multiplier stays off", hwndEnable, {1, 0, 300}, true, false, false},
        {"Enable Multiplier ticked", hwndMultiplier, {1, 1, 300}, true, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        pxv::test::Click(step.hwndClicked);
        EXPECT_EQ(step.filter, Read());
        EXPECT_EQ(step.bMultiplierBoxEnabled, IsWindowEnabled(hwndMultiplier) != FALSE);
        EXPECT_EQ(step.bEditEnabled, IsWindowEnabled(Edit()) != FALSE);
        EXPECT_EQ(step.bEditEnabled, IsWindowEnabled(hwndSpin) != FALSE);
        EXPECT_EQ(step.bMultiplierTicked, IsTicked(hwndMultiplier));
        EXPECT_EQ(S_OK, m_page->IsPageDirty());
    }
    // The site is told about every change, not just the first one that makes the page dirty: six
    // clicks, six notices.
    EXPECT_EQ(std::size(steps), m_page.m_site.m_statusChanges.size());
}

// Digits are typed one by one: a number below 50 is left as typed (more
// digits may follow) and the filter keeps its value; a number in range is
// written at once; one above 1000 (more digits cannot bring it back) is
// replaced by 1000 at once.
TEST_F(SettingsPageTest, TypedDigitsStayBelowTheRangeAndAreCutAboveIt)
{
    Open();
    struct Step {
        const char* name;
        const char* typed;  // "\b" deletes the selection or the last digit
        const char* text;
        LONG lFilter;
        DWORD dwCaret;
    };
    // Each step starts from the text the last one left. After 70 and 700, another 0 makes 7000,
    // which is cut to 1000; a 5 makes 10005 or the like and is cut again. Deleting from 100 passes
    // through 10 and 1, both below 50, so the filter still has 100 when the text is empty, and
    // keeps it through 4 and 45 until 450 is in range.
    const Step steps[] = {
        {"7 over the whole text", "7", "7", 300, 1},
        {"then 0", "0", "70", 70, 2},
        {"then 0", "0", "700", 700, 3},
        {"then 0: above the range", "0", "1000", 1000, 4},
        {"a further digit", "5", "1000", 1000, 4},
        {"the last digit deleted", "\b", "100", 100, 3},
        {"emptied", "\b\b\b", "", 100, 0},
        {"4", "4", "4", 100, 1},
        {"5", "5", "45", 100, 2},
        {"0", "0", "450", 450, 3},
    };
    // Selected so that the first digit replaces the 300 shown at opening instead of being added to
    // it.
    pxv::test::SelectAll(Edit());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        pxv::test::TypeText(Edit(), step.typed);
        EXPECT_EQ(step.text, pxv::test::WindowText(Edit()));
        EXPECT_EQ(step.lFilter, Read().lMultiplier);
        // Equal start and end mean a caret without a selection. After a cut to 1000 it has to
        // stand behind the last digit, at 4, or the next key would land in the wrong place.
        EXPECT_EQ(std::make_pair(step.dwCaret, step.dwCaret), pxv::test::Selection(Edit()));
    }
    EXPECT_TRUE(m_boxes.Boxes().empty());

    // Pasted: more digits than 32 bits hold are a number above the range.
    SetWindowTextA(Edit(), "99999999999");
    EXPECT_EQ("1000", pxv::test::WindowText(Edit()));
    EXPECT_EQ(1000, Read().lMultiplier);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// The text is made valid when the edit loses the focus, on Enter, on a spin
// press and at Apply: a number below 50 becomes 50 and is written; text that
// is no number becomes its bounded reading, warns, and is not written.
TEST_F(SettingsPageTest, TheTextIsMadeValidWhenItIsCommitted)
{
    struct Way {
        const char* name;
        std::function<void(PageHarness&)> commit;
        bool bStepsOnceValid = false;  // a second press is a step
    };
    // Every way is run against every case with a new page, so the same outcome is required of all
    // of them. A spin press on invalid text only makes it valid: "7" becomes 50 and not 51, and
    // the step comes with the next press.
    const Way ways[] = {
        {"focus lost",
         [](PageHarness& page) {
             // The edit must have the focus first, or moving it to the box would take nothing from
             // the edit and commit nothing.
             SetFocus(page.Item(IDC_MULTIPLIER_EDIT));
             SetFocus(page.Item(IDC_ENABLE));
         }},
        {"Enter",
         [](PageHarness& page) {
             MSG msg = {page.Item(IDC_MULTIPLIER_EDIT), WM_KEYDOWN, VK_RETURN, 0x001C0001, 0, {0, 0}};
             // The dialog manager turns the Enter key into a command for the dialog. Sent straight
             // to the edit, the key would not take that path.
             IsDialogMessageA(page.Dialog(), &msg);
         }},
        {"spin press",
         [](PageHarness& page) {
             const HWND hwndSpin = page.Item(IDC_MULTIPLIER_SPIN);
             RECT rc = {};
             GetClientRect(hwndSpin, &rc);
             // The point lies in the upper half of the control, on the arrow that increases the
             // value.
             const LPARAM at = MAKELPARAM(rc.right / 2, rc.bottom / 4);
             SendMessageA(hwndSpin, WM_LBUTTONDOWN, MK_LBUTTON, at);
             SendMessageA(hwndSpin, WM_LBUTTONUP, 0, at);
         },
         true},
        {"Apply", [](PageHarness& page) { EXPECT_EQ(S_OK, page->Apply()); }},
    };
    struct Case {
        const char* text;
        const char* shown;
        LONG lFilter;
        bool bWarning;
    };
    // What matters is whether the text reads as a number. "-5" does, so it is bounded to 50 and
    // written; "-" alone does not, so the edit shows 50 too, but the filter keeps 300 and a
    // warning appears.
    const Case cases[] = {
        {"7", "50", 50, false}, {"", "50", 300, true},   {"ab", "50", 300, true},
        {"-", "50", 300, true}, {"-5", "50", 50, false},
    };
    for (const Way& way : ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.name) + ", \"" + c.text + "\"");
            // Put back for each pair, since a page from an earlier round may have left 50 in the
            // filter.
            Put({-1, -1, 300});
            PageHarness page(CLSID_ZizUzoPropertyPage);
            ASSERT_EQ(S_OK, page.Open(Filter()));
            SetWindowTextA(page.Item(IDC_MULTIPLIER_EDIT), c.text);
            EXPECT_EQ(c.text, pxv::test::WindowText(page.Item(IDC_MULTIPLIER_EDIT))) << "left as typed";
            EXPECT_EQ(300, Read().lMultiplier);
            m_boxes.Clear();
            way.commit(page);
            EXPECT_EQ(c.shown, pxv::test::WindowText(page.Item(IDC_MULTIPLIER_EDIT)));
            EXPECT_EQ(c.lFilter, Read().lMultiplier);
            const std::vector<pxv::test::CaughtBox> boxes = m_boxes.Boxes();
            // A fatal check, because boxes[0] is read below when a warning is due.
            ASSERT_EQ(c.bWarning ? 1u : 0u, boxes.size());
            if (c.bWarning) {
                EXPECT_EQ("Invalid multiplier value", boxes[0].text);
                EXPECT_EQ("Edge Enhance Error", boxes[0].caption);
                EXPECT_TRUE(boxes[0].bIcon);
                EXPECT_EQ(nullptr, boxes[0].hwndOwner);
            }
            // Once valid, committing again changes nothing (a spin press
            // is a step from the valid value).
            m_boxes.Clear();
            way.commit(page);
            // After the first commit the edit shows 50 in every case, so a spin press moves it to
            // 51 and the other ways leave it alone.
            EXPECT_EQ(way.bStepsOnceValid ? "51" : c.shown,
                      pxv::test::WindowText(page.Item(IDC_MULTIPLIER_EDIT)));
            EXPECT_TRUE(m_boxes.Boxes().empty());
        }
    }
}

TEST_F(SettingsPageTest, TheBoundsAreAcceptedAnd50IsWrittenBackTheSame)
{
    Open();
    SetWindowTextA(Edit(), "1000");
    EXPECT_EQ("1000", pxv::test::WindowText(Edit()));
    // The caret tells whether the page wrote the text itself. SetWindowTextA leaves it at 0, where
    // it stays for 1000; for 50 it stands at 2, behind the digits, because the page has set the
    // text again.
    EXPECT_EQ(std::make_pair(DWORD{0}, DWORD{0}), pxv::test::Selection(Edit())) << "1000 is left as it is";
    EXPECT_EQ(1000, Read().lMultiplier);
    SetWindowTextA(Edit(), "50");
    EXPECT_EQ("50", pxv::test::WindowText(Edit()));
    EXPECT_EQ(std::make_pair(DWORD{2}, DWORD{2}), pxv::test::Selection(Edit())) << "50 is written again";
    EXPECT_EQ(50, Read().lMultiplier);
}

TEST_F(SettingsPageTest, TextThatIsNoNumberIsLeftAsTypedAndNeverWritten)
{
    Open();
    struct Case {
        const char* name;
        const char* text;  // null: the whole text deleted with the keyboard
    };
    const Case cases[] = {
        {"deleted", nullptr},
        {"letters pasted", "ab"},
        {"a sign only", "-"},
    };
    // All cases share one page, so a single write or dirty mark in an early case would also fail
    // the later ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text) {
            SetWindowTextA(Edit(), c.text);
        } else {
            pxv::test::SelectAll(Edit());
            pxv::test::TypeText(Edit(), "\b");
        }
        EXPECT_EQ(c.text ? c.text : "", pxv::test::WindowText(Edit()));
        EXPECT_EQ(300, Read().lMultiplier);
        EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
    }
    EXPECT_TRUE(m_boxes.Boxes().empty()) << "no warning while typing";
    EXPECT_TRUE(m_page.m_site.m_statusChanges.empty());
}

TEST_F(SettingsPageTest, TheSpinArrowsStopAtBothEnds)
{
    // One step below the upper end, so the first click reaches 1000 and the next has to stay
    // there.
    Put({-1, -1, 999});
    Open();
    const HWND hwndSpin = Item(IDC_MULTIPLIER_SPIN);
    RECT rc = {};
    GetClientRect(hwndSpin, &rc);
    const auto clickArrow = [&](bool bUp) {
        // A quarter of the height lies on the upper arrow, three quarters on the lower one.
        const LPARAM at = MAKELPARAM(rc.right / 2, bUp ? rc.bottom / 4 : rc.bottom * 3 / 4);
        // Press and release follow each other directly, so one call makes one step and the repeat
        // of a held button does not come in.
        SendMessageA(hwndSpin, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(hwndSpin, WM_LBUTTONUP, 0, at);
    };
    const auto arrowKey = [&](bool bUp) { SendMessageA(Edit(), WM_KEYDOWN, bUp ? VK_UP : VK_DOWN, 1); };
    struct Step {
        const char* name;
        std::function<void()> act;
        LONG lValue;
    };
    // Each step goes on from the value before it. Typing 51 is a short cut to the lower end, where
    // one click gives 50 and further clicks or keys change nothing. Text and filter must agree
    // after every step.
    const Step steps[] = {
        {"up arrow to 1000", [&] { clickArrow(true); }, 1000},
        {"up arrow at 1000", [&] { clickArrow(true); }, 1000},
        {"up key at 1000", [&] { arrowKey(true); }, 1000},
        {"down key", [&] { arrowKey(false); }, 999},
        {"51 typed", [&] { SetWindowTextA(Edit(), "51"); }, 51},
        {"down arrow to 50", [&] { clickArrow(false); }, 50},
        {"down arrow at 50", [&] { clickArrow(false); }, 50},
        {"down key at 50", [&] { arrowKey(false); }, 50},
        {"up arrow", [&] { clickArrow(true); }, 51},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(std::to_string(step.lValue), pxv::test::WindowText(Edit()));
        EXPECT_EQ(step.lValue, Read().lMultiplier);
    }
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(SettingsPageTest, DisconnectingWhileDirtyRestoresTheBaseline)
{
    struct Case {
        const char* name;
        bool bApplyBetween;  // Apply, then one more change
        bool bApplyLast;     // OK: Apply before the disconnection
        Settings after;
    };
    // The baseline is what the filter held at the connection, and Apply moves it. In the second
    // case Enable is cleared and applied, which makes {0, -1, 300} the baseline; clearing the
    // multiplier gives {0, 0, 300}, and the disconnection goes back to {0, -1, 300}, not to the
    // very first values.
    const Case cases[] = {
        {"change, Cancel", false, false, {-1, -1, 300}},
        {"change, Apply, change, Cancel", true, false, {0, -1, 300}},
        {"change, OK", false, true, {0, 0, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left applied values in the filter, and the baseline is taken
        // anew at each connection.
        Put({-1, -1, 300});
        PageHarness page(CLSID_ZizUzoPropertyPage);
        ASSERT_EQ(S_OK, page.Open(Filter()));
        pxv::test::Click(page.Item(IDC_ENABLE));
        if (c.bApplyBetween) {
            EXPECT_EQ(S_OK, page->Apply());
        }
        pxv::test::Click(page.Item(IDC_ENABLE_MULTIPLIER));
        if (c.bApplyLast) {
            EXPECT_EQ(S_OK, page->Apply());
        }
        EXPECT_EQ(S_OK, page->Deactivate());
        EXPECT_EQ(S_OK, page->SetObjects(0, nullptr));
        EXPECT_EQ(c.after, Read());
    }
}

// Switching tabs: each activation fills the controls afresh from the
// filter; the baseline stays the one of the connection, which Cancel puts
// back.
TEST_F(SettingsPageTest, ADeactivateActivateCycleRefreshesTheControlsAndKeepsTheBaseline)
{
    Open();
    pxv::test::Click(Item(IDC_ENABLE_MULTIPLIER));
    ASSERT_EQ((Settings{-1, 0, 300}), Read());
    ASSERT_EQ(S_OK, m_page->Deactivate());
    // Differs from the baseline and from the page's last state, so the checks below can tell a
    // fresh read from remembered values. It is lost on Cancel, which returns to 300.
    Put({-1, -1, 640});  // another client, while the page is inactive
    ASSERT_EQ(S_OK, m_page.Activate());
    EXPECT_TRUE(IsTicked(Item(IDC_ENABLE)));
    EXPECT_TRUE(IsTicked(Item(IDC_ENABLE_MULTIPLIER)));
    EXPECT_EQ("640", pxv::test::WindowText(Edit()));
    EXPECT_TRUE(IsWindowEnabled(Edit()));
    EXPECT_EQ((Settings{-1, -1, 640}), Read()) << "the refill writes nothing";
    EXPECT_EQ(S_OK, m_page->IsPageDirty()) << "still dirty from before";
    SetWindowTextA(Edit(), "700");
    EXPECT_EQ(700, Read().lMultiplier);
    // Cancel: the values of the connection.
    ASSERT_EQ(S_OK, m_page->Deactivate());
    ASSERT_EQ(S_OK, m_page->SetObjects(0, nullptr));
    EXPECT_EQ((Settings{-1, -1, 300}), Read());
}

// A second SetObjects(1) while the page is active: the first filter is let
// go as a disconnection would (its baseline back), the page holds the new
// one and leaves the edit alone until it is activated again.
TEST_F(SettingsPageTest, ASecondConnectionWhileActiveLetsTheFirstFilterGo)
{
    CZizUzoFilter* pSecond = pxv::test::NewZizUzoFilter();
    ASSERT_NE(nullptr, pSecond);
    CComRef<IPXVZizUzo> pSecondSettings;
    ASSERT_EQ(S_OK, pSecond->QueryInterface(IID_IPXVZizUzo, pSecondSettings.ReleaseAndGetVoid()));
    pxv::test::PutSettings(pSecondSettings.Get(), {-1, -1, 700});
    const auto refs = [](CZizUzoFilter* p) {
        const ULONG c = p->AddRef() - 1;
        p->Release();
        return c;
    };
    // Both counts are taken before the page connects, so they hold no reference of the page.
    const ULONG cFirst = refs(m_pFilter);
    const ULONG cSecond = refs(pSecond);

    Open();
    pxv::test::Click(Item(IDC_ENABLE));
    ASSERT_EQ((Settings{0, -1, 300}), Read());
    IUnknown* pObject = static_cast<IBaseFilter*>(pSecond);
    ASSERT_EQ(S_OK, m_page->SetObjects(1, &pObject));
    EXPECT_EQ((Settings{-1, -1, 300}), Read()) << "the first filter's baseline is back";
    EXPECT_EQ(cFirst, refs(m_pFilter)) << "and its reference released";
    EXPECT_EQ(cSecond + 1, refs(pSecond));
    // The dirty mark belonged to the first filter. Were it kept, Apply or a disconnection would
    // act on the new filter without any change by the user.
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty()) << "nothing changed for the new filter yet";

    SetWindowTextA(Edit(), "500");
    // The edit now shows 500 while the second filter has 700 and the first its restored 300.
    // Neither may receive the text, as the controls were filled from a filter the page no longer
    // holds.
    EXPECT_EQ(700, pxv::test::ReadSettings(pSecondSettings.Get()).lMultiplier) << "inactive: ignored";
    EXPECT_EQ(300, Read().lMultiplier);
    ASSERT_EQ(S_OK, m_page->Deactivate());
    ASSERT_EQ(S_OK, m_page.Activate());
    EXPECT_EQ("700", pxv::test::WindowText(Edit()));
    pxv::test::Click(Item(IDC_ENABLE_MULTIPLIER));
    EXPECT_EQ((Settings{-1, 0, 700}), pxv::test::ReadSettings(pSecondSettings.Get()));
    ASSERT_EQ(S_OK, m_page->Deactivate());
    ASSERT_EQ(S_OK, m_page->SetObjects(0, nullptr));
    EXPECT_EQ((Settings{-1, -1, 700}), pxv::test::ReadSettings(pSecondSettings.Get()));
    EXPECT_EQ((Settings{-1, -1, 300}), Read());
    EXPECT_EQ(cSecond, refs(pSecond));
    // The interface reference goes before the one from NewZizUzoFilter, which is the last this
    // test holds on the second filter.
    pSecondSettings.Reset();
    pSecond->Release();
}

TEST_F(SettingsPageTest, HoverHelpNamesEachControlOnceAndNothingElsewhere)
{
    Open();
    const HWND hwndHelp = Item(IDC_HELP_TEXT);
    // Count what the page writes into the help area.
    g_cSetText = 0;
    // Replaced only after the page is open, so texts set while the dialog was being made are not
    // counted.
    g_pfnCounted = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hwndHelp, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountSetText)));
    const auto hover = [&](HWND hwnd) {
        // WM_SETCURSOR carries the window under the pointer in wParam, so the test can name any
        // control without moving a real mouse.
        SendMessageA(m_page.Dialog(), WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    };
    struct Case {
        const char* name;
        HWND hwnd;
        const char* text;
    };
    // The order matters. Spin and edit share one text, and the group box, the dialog and the help
    // area are all empty, yet each change of window must set the text once. The page therefore has
    // to compare windows and not texts.
    const Case cases[] = {
        {"spin", Item(IDC_MULTIPLIER_SPIN), kSpinHelp},
        {"edit", Edit(), kSpinHelp},
        {"Enable", Item(IDC_ENABLE), "Check to enable Edge Enhance effect."},
        {"Enable Multiplier", Item(IDC_ENABLE_MULTIPLIER), "Check to enable factor multiplication."},
        {"group box", GetDlgItem(m_page.Dialog(), 0xFFFF), ""},
        {"the dialog", m_page.Dialog(), ""},
        {"the help area", hwndHelp, ""},
        {"Enable again", Item(IDC_ENABLE), "Check to enable Edge Enhance effect."},
    };
    int cExpected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, c.hwnd);
        hover(c.hwnd);
        hover(c.hwnd);  // the same window twice: set once
        EXPECT_EQ(c.text, pxv::test::WindowText(hwndHelp));
        EXPECT_EQ(++cExpected, g_cSetText);
    }
    // The window gets its own procedure back before the page is closed, so nothing after this test
    // runs through the counter.
    SetWindowLongPtrA(hwndHelp, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_pfnCounted));
}

TEST_F(SettingsPageTest, TheHelpAreaIsBlueOnTheFaceColour)
{
    Open();
    const HDC hdc = CreateCompatibleDC(nullptr);
    // Values the page would not choose, so that a colour or mode left untouched shows up in the
    // checks.
    SetTextColor(hdc, RGB(1, 2, 3));
    SetBkMode(hdc, OPAQUE);
    const INT_PTR brush = SendMessageA(m_page.Dialog(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                                       reinterpret_cast<LPARAM>(Item(IDC_HELP_TEXT)));
    EXPECT_EQ(reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE)), brush);
    EXPECT_EQ(RGB(0, 0, 230), GetTextColor(hdc));
    EXPECT_EQ(TRANSPARENT, GetBkMode(hdc));
    // Other statics (a disabled edit asks as one) keep the default colours.
    SetTextColor(hdc, RGB(1, 2, 3));
    SendMessageA(m_page.Dialog(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                 reinterpret_cast<LPARAM>(Edit()));
    EXPECT_NE(RGB(0, 0, 230), GetTextColor(hdc));
    DeleteDC(hdc);
}

TEST_F(SettingsPageTest, F1AndTheHelpButtonOpenTheFiltersHelp)
{
    Open();
    HELPINFO info = {};
    info.cbSize = sizeof(info);
    const auto pressF1 = [&] {
        return SendMessageA(m_page.Dialog(), WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    };
    // Reads and empties the list of caught boxes, so each call sees only those since the last one.
    // Cutting at 21 characters keeps "Can't find help file." whole and leaves just the start of
    // the other message, whose rest lists files.
    const auto captions = [&] {
        std::vector<std::string> texts;
        for (const pxv::test::CaughtBox& box : m_boxes.Boxes()) {
            EXPECT_EQ("VOXA Video Edge Enhance Filter", box.caption);
            texts.push_back(box.text.substr(0, 21));
        }
        m_boxes.Clear();
        return texts;
    };
    // No help path: only "Can't find help file."
    pressF1();
    EXPECT_EQ(std::vector<std::string>{"Can't find help file."}, captions());
    // A help path with nothing in it: the list of missing files first.
    pxv::test::HelpFolder folder;
    m_help.Set(folder.Path());
    pressF1();
    EXPECT_EQ((std::vector<std::string>{"The following help fi", "Can't find help file."}), captions());
    // The frame's Help button: the list only.
    EXPECT_EQ(S_OK, m_page->Help(L"ignored"));
    EXPECT_EQ(std::vector<std::string>{"The following help fi"}, captions());
    // Found: opened, no box.
    folder.Put("Filters\\VOXAVideoEdgeEnhanceFilter.htm");
    pressF1();
    EXPECT_EQ(S_OK, m_page->Help(nullptr));
    EXPECT_TRUE(captions().empty());
    // One call from F1 and one from the Help button. The earlier attempts, with no file to be
    // found, must not have reached the shell.
    EXPECT_EQ(2u, m_shell.Calls().size());
}

TEST_F(SettingsPageTest, AnObjectWithoutTheSettingsInterfaceGetsNothingWritten)
{
    // Any COM object without the settings interface will do; a page site is at hand and counts its
    // references.
    pxv::test::CTestPageSite notAFilter;
    IUnknown* pObject = &notAFilter;
    ASSERT_EQ(S_OK, m_page->SetPageSite(&m_page.m_site));
    EXPECT_EQ(E_NOINTERFACE, m_page->SetObjects(1, &pObject));
    ASSERT_EQ(S_OK, m_page.Activate());
    EXPECT_EQ("", pxv::test::WindowText(Edit()));
    EXPECT_FALSE(IsTicked(Item(IDC_ENABLE)));
    pxv::test::Click(Item(IDC_ENABLE));
    SetWindowTextA(Edit(), "7");
    EXPECT_EQ("7", pxv::test::WindowText(Edit())) << "edit changes are ignored";
    EXPECT_EQ(S_OK, m_page->Apply());
    EXPECT_TRUE(m_boxes.Boxes().empty());
    EXPECT_EQ(S_OK, m_page->Deactivate());
    // The refused object was never connected, so there is nothing to disconnect, and its count of
    // 1 shows that no reference was kept.
    EXPECT_EQ(E_UNEXPECTED, m_page->SetObjects(0, nullptr));
    EXPECT_EQ(1, notAFilter.References());
}

// A host whose windows stay usable while a box is open may let the page go,
// or close its frame, before the box is closed: the next box still names the
// filter (the page's memory is reused at once to show a stale read), nothing
// of the page is left, and the filter keeps its value.
TEST_F(SettingsPageTest, APageOrFrameClosedWhileABoxIsOpen)
{
    pxv::test::HelpFolder emptyFolder;
    m_help.Set(emptyFolder.Path());  // F1: the list of missing files, then "Can't find help file."
    struct Case {
        const char* name;
        bool bWarning;     // else F1
        bool bCloseFrame;  // else the page is released
    };
    const Case cases[] = {
        {"help box, page released", false, false},
        {"help box, frame closed", false, true},
        {"warning box, page released", true, false},
        {"warning box, frame closed", true, true},
    };
    constexpr char kName[] = "VOXA Video Edge Enhance Filter";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG cFilterRefs = m_pFilter->AddRef() - 1;
        m_pFilter->Release();
        PageHarness page(CLSID_ZizUzoPropertyPage);
        ASSERT_EQ(S_OK, page.Open(Filter()));
        // Both handles are copied now, because the page or its frame may be gone by the time they
        // are checked.
        const HWND hwndFrame = page.m_frame.Hwnd();
        const HWND hwndDialog = page.Dialog();
        std::vector<std::vector<char>> reuse;
        // The captured locals are still alive when this runs: the box's loop turns inside the
        // SendMessageA call further down, before this round of the loop ends.
        g_whileBoxOpen = [&] {
            if (c.bCloseFrame) {
                // Destroying the frame destroys the page's dialog as its child, while the page
                // object stays alive and connected.
                DestroyWindow(hwndFrame);
                return;
            }
            page->SetObjects(0, nullptr);
            page->SetPageSite(nullptr);
            EXPECT_EQ(0u, page.ReleasePage());
            for (int i = 0; i < 64; ++i) {
                reuse.emplace_back(sizeof(CZizUzoPropertyPage), 'X');
            }
        };
        m_boxes.Clear();
        m_boxes.m_onBox = [&](HWND hwndBox, const pxv::test::CaughtBox&) {
            // Only the first box is held open. The second one of the F1 case comes after the page
            // or frame is gone and is left to the catcher by returning false.
            if (m_boxes.Boxes().size() != 1) {
                return false;
            }
            g_hwndHeldBox = hwndBox;
            // A timer without a window posts to this thread, and the box's own loop dispatches it.
            // That is what lets the host's code run in the middle of the page's call.
            SetTimer(nullptr, 0, 10, &RunWhileBoxOpen);
            return true;
        };
        if (c.bWarning) {
            SetWindowTextA(page.Item(IDC_MULTIPLIER_EDIT), "ab");
            SendMessageA(hwndDialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);  // Enter
        } else {
            HELPINFO info = {};
            info.cbSize = sizeof(info);
            SendMessageA(hwndDialog, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        }
        // The callback refers to locals of this round and must not outlive it.
        m_boxes.m_onBox = nullptr;
        const std::vector<pxv::test::CaughtBox> boxes = m_boxes.Boxes();
        if (c.bWarning) {
            ASSERT_EQ(1u, boxes.size());
            EXPECT_EQ("Invalid multiplier value", boxes[0].text);
        } else {
            ASSERT_EQ(2u, boxes.size());
            EXPECT_EQ("The following help fi", boxes[0].text.substr(0, 21));
            EXPECT_EQ(hwndFrame, boxes[0].hwndOwner) << "owned by the page's top-level window";
            EXPECT_EQ("Can't find help file.", boxes[1].text);
            EXPECT_EQ(kName, boxes[1].caption);
            // A destroyed frame can own nothing, so the second box has to come up without an
            // owner; if only the page went, the frame is still the owner.
            EXPECT_EQ(c.bCloseFrame ? nullptr : hwndFrame, boxes[1].hwndOwner);
        }
        EXPECT_FALSE(IsWindow(hwndDialog));
        EXPECT_EQ(300, Read().lMultiplier);
        // With the frame closed the page is still connected and rightly holds its reference, so
        // the count is compared only when the page was released.
        if (!c.bCloseFrame) {
            EXPECT_EQ(cFilterRefs, m_pFilter->AddRef() - 1) << "the page let go of the filter";
            m_pFilter->Release();
        }
    }
}

// The display name comes from IPXMFilterName when the object has it, else
// it is the filter's own default; the page ignores what the writers answer.
TEST_F(SettingsPageTest, TheDisplayNameAndTheCallsTheObjectSees)
{
    struct Case {
        const char* name;
        const wchar_t* pszName;
        bool bNameFails;
        const char* caption;
    };
    const Case cases[] = {
        {"named", L"Other Filter", false, "Other Filter"},
        {"no name interface", nullptr, false, "VOXA Video Edge Enhance Filter"},
        {"the name call fails", L"Unused", true, "VOXA Video Edge Enhance Filter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pxv::test::CFakeSettingsObject object(c.pszName, c.bNameFails);
        // Every writer fails from here on, yet the click and Apply below have to go on as if they
        // had succeeded.
        object.m_hrPut = E_FAIL;
        {
            PageHarness page(CLSID_ZizUzoPropertyPage);
            ASSERT_EQ(S_OK, page.Open(static_cast<IPXVZizUzo*>(&object)));
            m_boxes.Clear();
            HELPINFO info = {};
            info.cbSize = sizeof(info);
            SendMessageA(page.Dialog(), WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            ASSERT_EQ(1u, m_boxes.Boxes().size());
            EXPECT_EQ(c.caption, m_boxes.Boxes()[0].caption);
            pxv::test::Click(page.Item(IDC_ENABLE));
            EXPECT_EQ(S_OK, page->Apply()) << "whatever the filter answered";
            EXPECT_EQ(S_FALSE, page->IsPageDirty());
        }
        // The page is gone by now, so the list is complete. The first three reads come from the
        // connection and the next three from the activation. The click writes put_Enabled(0) and
        // Apply writes all three, so that call appears twice. The untouched box is written as the
        // -1 that was read, not as 1, and after Apply the disconnection restores nothing.
        EXPECT_EQ(
            (std::vector<std::string>{"get_Enabled", "get_EnableMultiplier", "get_Multiplier", "get_Enabled",
                                      "get_EnableMultiplier", "get_Multiplier", "put_Enabled(0)",
                                      "put_Enabled(0)", "put_EnableMultiplier(-1)", "put_Multiplier(100)"}),
            object.m_calls);
        EXPECT_EQ(1, object.References());
    }
}

}  // namespace
