// The module's own property frame and OpenConfiguration.
//
// The frame over the real filter, in this process: both pages as tabs, the
// pages' dirty notice enables Apply, OK and Apply apply (unlike Wine's
// OleCreatePropertyFrame), Cancel puts the opening values back, and the Help
// button and F1 open the help.
//
// OpenConfiguration as users start it, "rundll32 PXVEgHnc.ax,OpenConfiguration"
// with Wine's rundll32 on the module as shipped: what is closed with OK is
// what the next filter, in the next run, loads from the user's registry;
// what is closed with Cancel is not. A screenshot of its frame goes to the
// build folder's ui-shots/.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClassFactory.h"
#include "ConfigurationFrame.h"
#include "FilterTestSupport.h"
#include "FrameTest.h"
#include "PXVGuids.h"
#include "PageResourceIds.h"
#include "PropertyFrame.h"
#include "Screenshot.h"
#include "UiTestSupport.h"
#include "ZizUzoFilter.h"

namespace {

using pxv::test::PropertyFrame;
using pxv::test::Settings;

constexpr wchar_t kCaption[] = L"VOXA Video Edge Enhance Filter";
const std::vector<std::string> kTabs = {"Edge Enhance Settings.", "About"};
constexpr int kApplyButton = 0x3021;  // the property sheet's Apply button
constexpr DWORD kCloseTimeoutMs = 20000;

HRESULT MakePageFromTable(REFCLSID clsid, IPropertyPage** ppPage)
{
    CComRef<IClassFactory> pFactory;
    HRESULT hr = GetClassObjectFromTable(g_Templates, g_cTemplates, clsid, IID_IClassFactory,
                                         pFactory.ReleaseAndGetVoid());
    if (SUCCEEDED(hr)) {
        hr = pFactory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(ppPage));
    }
    return hr;
}

// The module's frame in place of OleCreatePropertyFrame.
HRESULT ShowModuleFrame(IUnknown* pObject, const CAUUID& pages, LPCWSTR pszCaption)
{
    return config::ShowPropertyFrame(nullptr, pszCaption, pObject, pages, MakePageFromTable);
}

void PressButton(HWND hwndFrame, int id)
{
    PostMessageW(hwndFrame, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hwndFrame, id)));
}

using ModuleFrameTest = pxv::test::FrameTest;

TEST_F(ModuleFrameTest, ShowsBothPagesWithApplyEnabledByAChange)
{
    PropertyFrame frame(Filter(), kCaption, nullptr, ShowModuleFrame);
    ASSERT_TRUE(frame.WaitUntilShown());
    EXPECT_EQ(kTabs, pxv::test::TabTitles(frame.Frame()));
    EXPECT_EQ("300", pxv::test::WindowText(frame.Control(IDC_MULTIPLIER_EDIT)));
    EXPECT_NE(nullptr, GetDlgItem(frame.Frame(), IDHELP)) << "a Help button";
    // The page fills the tab's area.
    RECT page = {};
    RECT container = {};
    GetWindowRect(frame.PageOf(IDC_ENABLE), &page);
    GetWindowRect(GetParent(frame.PageOf(IDC_ENABLE)), &container);
    EXPECT_TRUE(EqualRect(&page, &container));

    const HWND hwndApply = GetDlgItem(frame.Frame(), kApplyButton);
    EXPECT_FALSE(IsWindowEnabled(hwndApply));
    pxv::test::Click(frame.Control(IDC_ENABLE_MULTIPLIER));
    EXPECT_TRUE(pxv::test::WaitFor([&] { return IsWindowEnabled(hwndApply) != FALSE; }, 3000))
        << "the page's dirty notice enables Apply";

    frame.SelectPage(1);
    ASSERT_TRUE(
        pxv::test::WaitFor([&] { return IsWindowVisible(frame.Control(IDC_ABOUT_CAPTION)) != FALSE; }));
    EXPECT_TRUE(frame.Close(IDOK));
    EXPECT_EQ(S_OK, frame.Result());
    EXPECT_EQ((Settings{-1, 0, 300}), Read());
    EXPECT_TRUE(frame.Boxes().Boxes().empty());
}

// The way the frame is closed decides what the filter keeps: OK and Apply
// apply the shown values; Cancel, after them or alone, puts back the values
// of the last Apply, or those the frame opened with.
TEST_F(ModuleFrameTest, OkAndApplyKeepTheChangesCancelPutsTheLastAppliedValuesBack)
{
    struct Case {
        const char* name;
        std::vector<int> buttons;  // pressed after the multiplier became 500
        Settings kept;
    };
    const Case cases[] = {
        {"OK", {IDOK}, {-1, -1, 500}},
        {"Cancel", {IDCANCEL}, {-1, -1, 300}},
        {"Apply, then Cancel", {kApplyButton, IDCANCEL}, {-1, -1, 500}},
        {"Apply, a change, then Cancel", {kApplyButton, IDC_ENABLE, IDCANCEL}, {-1, -1, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put({-1, -1, 300});
        PropertyFrame frame(Filter(), kCaption, nullptr, ShowModuleFrame);
        ASSERT_TRUE(frame.WaitUntilShown());
        SetWindowTextA(frame.Control(IDC_MULTIPLIER_EDIT), "500");
        EXPECT_EQ((Settings{-1, -1, 500}), Read()) << "the page works live";
        for (const int id : c.buttons) {
            if (id == IDC_ENABLE) {
                pxv::test::Click(frame.Control(IDC_ENABLE));
            } else if (id == kApplyButton) {
                const HWND hwndApply = GetDlgItem(frame.Frame(), kApplyButton);
                PressButton(frame.Frame(), id);
                EXPECT_TRUE(pxv::test::WaitFor([&] { return !IsWindowEnabled(hwndApply); }, 3000))
                    << "Apply is greyed once applied";
            } else {
                EXPECT_TRUE(frame.Close(id));
            }
        }
        EXPECT_EQ(c.kept, Read());
    }
}

TEST_F(ModuleFrameTest, HelpButtonAndF1OpenTheInstalledHelp)
{
    pxv::test::HelpFolder folder;
    folder.Put("zkfilters.chm");
    m_help.Set(folder.Path());
    const std::string topic = folder.Path() + "zkfilters.chm::/Filters/VOXAVideoEdgeEnhanceFilter.htm";
    PropertyFrame frame(Filter(), kCaption, nullptr, ShowModuleFrame);
    ASSERT_TRUE(frame.WaitUntilShown());
    const struct {
        const char* name;
        std::function<void()> ask;
    } ways[] = {
        {"Help button", [&] { PressButton(frame.Frame(), IDHELP); }},
        {"F1 on OK",
         [&] {
             EXPECT_TRUE(frame.Focus(GetDlgItem(frame.Frame(), IDOK)));
             PropertyFrame::PressKey(VK_F1);
         }},
        {"F1 in the page",
         [&] {
             EXPECT_TRUE(frame.Focus(frame.Control(IDC_MULTIPLIER_EDIT)));
             PropertyFrame::PressKey(VK_F1);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        m_shell.Clear();
        way.ask();
        ASSERT_TRUE(pxv::test::WaitFor([&] { return !m_shell.Calls().empty(); }, 3000));
        Sleep(100);
        const std::vector<pxv::test::ShellCall> calls = m_shell.Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(pxv::test::ShellCall::Kind::HtmlHelp, calls[0].kind);
        EXPECT_EQ(topic, calls[0].file);
    }
    EXPECT_TRUE(frame.Boxes().Boxes().empty());
    EXPECT_TRUE(frame.Close(IDCANCEL));
}

// A page that cannot be made stops the frame before it shows: the pages made
// until then are disconnected and released, and the error is the caller's.
TEST_F(ModuleFrameTest, APageThatCannotBeMadeFailsTheFrameBeforeItShows)
{
    static int s_cMade;
    s_cMade = 0;
    const config::PageMaker makeOneThenFail = [](REFCLSID clsid, IPropertyPage** ppPage) {
        return s_cMade++ == 0 ? MakePageFromTable(clsid, ppPage) : E_OUTOFMEMORY;
    };
    CComRef<ISpecifyPropertyPages> pSpecify;
    ASSERT_EQ(S_OK, Filter()->QueryInterface(IID_ISpecifyPropertyPages, pSpecify.ReleaseAndGetVoid()));
    CAUUID pages = {};
    ASSERT_EQ(S_OK, pSpecify->GetPages(&pages));
    ASSERT_EQ(2u, pages.cElems);
    EXPECT_EQ(E_OUTOFMEMORY, config::ShowPropertyFrame(nullptr, kCaption, Filter(), pages, makeOneThenFail));
    EXPECT_EQ(2, s_cMade);
    const CAUUID none = {};
    EXPECT_EQ(E_INVALIDARG, config::ShowPropertyFrame(nullptr, kCaption, Filter(), none, MakePageFromTable));
    CoTaskMemFree(pages.pElems);
    EXPECT_EQ((Settings{-1, -1, 300}), Read());
}

// --- OpenConfiguration through rundll32 -----------------------------------------------

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// The user's stored settings of the prefix (not this process's private
// HKEY_CURRENT_USER): gone before and after, removed by reg.exe, which runs
// with the prefix's own.
class StoredSettings {
public:
    StoredSettings() { Delete(); }
    ~StoredSettings() { Delete(); }
    StoredSettings(const StoredSettings&) = delete;
    StoredSettings& operator=(const StoredSettings&) = delete;

private:
    static void Delete()
    {
        pxv::test::RunProgram(L"reg.exe delete \"HKCU\\SOFTWARE\\Quillon\\DShow\\Filters\\ZizUzo\" /f",
                              30000);
    }
};

// One run of "rundll32 PXVEgHnc.ax,OpenConfiguration" on the shipped module.
class Configuration {
public:
    Configuration()
    {
        // Wine's rundll32 takes the module's name up to the comma and
        // unquoted; the short form of the path holds no blank.
        const std::wstring module = Widen(pxv::test::WinePathA(PXV_SHIPPED_MODULE));
        wchar_t szShort[MAX_PATH] = {};
        const DWORD cch = GetShortPathNameW(module.c_str(), szShort, MAX_PATH);
        const std::wstring path = cch > 0 && cch < MAX_PATH ? szShort : module;
        EXPECT_TRUE(m_child.Start(L"rundll32.exe " + path + L",OpenConfiguration"));
        m_bShown = pxv::test::WaitFor(
            [&] { return (m_hwndFrame = pxv::test::FindPageFrame(m_child.Id(), true)); }, 15000);
        EXPECT_TRUE(m_bShown) << "no frame; " << m_child.Output();
    }

    bool Shown() const { return m_bShown; }
    HWND Frame() const { return m_hwndFrame; }
    HWND Control(int id) const { return pxv::test::FindControl(m_hwndFrame, id); }
    // What the settings page shows (ticks as 0 or 1).
    Settings Page() const
    {
        char szText[32] = {};
        SendMessageA(Control(IDC_MULTIPLIER_EDIT), WM_GETTEXT, sizeof(szText),
                     reinterpret_cast<LPARAM>(szText));
        return {static_cast<VARIANT_BOOL>(pxv::test::IsTicked(Control(IDC_ENABLE))),
                static_cast<VARIANT_BOOL>(pxv::test::IsTicked(Control(IDC_ENABLE_MULTIPLIER))),
                std::atol(szText)};
    }

    // Presses OK or Cancel; whether rundll32 then ended well.
    bool Close(int id)
    {
        PressButton(m_hwndFrame, id);
        const DWORD dwExit = m_child.Wait(kCloseTimeoutMs);
        EXPECT_EQ(0u, dwExit) << "rundll32 did not end well; " << m_child.Output();
        return dwExit == 0;
    }

private:
    pxv::test::ChildProcess m_child;
    HWND m_hwndFrame = nullptr;
    bool m_bShown = false;
};

class OpenConfigurationTest : public ::testing::Test {
protected:
    pxv::test::Watchdog m_watchdog{pxv::test::CurrentTestName(), pxv::test::kUiTestTimeoutMs};
    StoredSettings m_stored;
};

TEST_F(OpenConfigurationTest, WhatOkKeepsTheNextFilterLoadsWhatCancelDropsItDoesNot)
{
    {
        Configuration first;
        ASSERT_TRUE(first.Shown());
        // Both pages (the tabs' texts cannot be read across processes).
        EXPECT_EQ(2, SendMessageA(FindWindowExA(first.Frame(), nullptr, "SysTabControl32", nullptr),
                                  TCM_GETITEMCOUNT, 0, 0));
        SendMessageA(first.Frame(), PSM_SETCURSEL, 1, 0);
        EXPECT_EQ("VOXA Video Edge Enhance Filter", pxv::test::WindowText(first.Control(IDC_ABOUT_CAPTION)));
        SendMessageA(first.Frame(), PSM_SETCURSEL, 0, 0);
        EXPECT_EQ((Settings{1, 1, 100}), first.Page()) << "the filter's defaults";
        // Something to see in the help area, for the picture.
        SendMessageA(GetParent(first.Control(IDC_ENABLE)), WM_SETCURSOR,
                     reinterpret_cast<WPARAM>(first.Control(IDC_ENABLE_MULTIPLIER)),
                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        SetWindowTextA(first.Control(IDC_MULTIPLIER_EDIT), "250");
        Sleep(300);
        EXPECT_TRUE(pxv::test::Screenshot(
            first.Frame(), std::string(PXV_UI_SHOTS_DIR) + "\\configuration.png", PXV_FFMPEG_PATH));
        pxv::test::Click(first.Control(IDC_ENABLE_MULTIPLIER));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(first.Frame(), kApplyButton)));
        ASSERT_TRUE(first.Close(IDOK));
    }
    {
        Configuration second;
        ASSERT_TRUE(second.Shown());
        EXPECT_EQ((Settings{1, 0, 250}), second.Page()) << "OK kept the change";
        pxv::test::Click(second.Control(IDC_ENABLE));
        EXPECT_EQ((Settings{0, 0, 250}), second.Page());
        ASSERT_TRUE(second.Close(IDCANCEL));
    }
    Configuration third;
    ASSERT_TRUE(third.Shown());
    EXPECT_EQ((Settings{1, 0, 250}), third.Page()) << "Cancel kept what was stored";
    ASSERT_TRUE(third.Close(IDCANCEL));
}

}  // namespace
