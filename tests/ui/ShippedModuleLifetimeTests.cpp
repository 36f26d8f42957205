// The module as shipped, loaded and unloaded as a host does (unload on
// DllCanUnloadNow's S_OK), with a page that the host lets go while it is
// still active: SetObjects(0) and the last Release, without Deactivate.
// Afterwards the frame must run its own procedure only, so that a message
// to it after the unload reaches no unmapped code. Both pages; a later
// subclass of the host's on the frame keeps the module loaded until it has
// left.
#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>
#include <strmif.h>

#include <string>

#include "ComBase.h"
#include "FilterTestSupport.h"
#include "PXVGuids.h"
#include "UiTestSupport.h"

namespace {

using pxv::test::TestFrameWindow;

// The module, loaded on its own, through its exports.
class ShippedModule {
public:
    ShippedModule() : m_hModule(LoadLibraryA(pxv::test::WinePathA(PXV_SHIPPED_MODULE).c_str()))
    {
        EXPECT_NE(nullptr, m_hModule) << GetLastError();
        if (!m_hModule) return;
        m_pfnGetClassObject = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllGetClassObject")));
        m_pfnCanUnloadNow = reinterpret_cast<CanUnloadNowFn>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllCanUnloadNow")));
    }
    ~ShippedModule() { Unload(); }
    ShippedModule(const ShippedModule&) = delete;
    ShippedModule& operator=(const ShippedModule&) = delete;

    bool Ready() const { return m_pfnGetClassObject && m_pfnCanUnloadNow; }
    template <class I>
    CComRef<I> Make(REFCLSID clsid, REFIID iid)
    {
        CComRef<IClassFactory> pFactory;
        CComRef<I> pObject;
        EXPECT_EQ(S_OK, m_pfnGetClassObject(clsid, IID_IClassFactory, pFactory.ReleaseAndGetVoid()));
        if (pFactory) {
            EXPECT_EQ(S_OK, pFactory->CreateInstance(nullptr, iid, pObject.ReleaseAndGetVoid()));
        }
        return pObject;
    }
    HRESULT CanUnloadNow() const { return m_pfnCanUnloadNow(); }
    // What a host does on S_OK.
    void Unload()
    {
        if (m_hModule) FreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
    bool Loaded() const { return m_hModule != nullptr; }

private:
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
    using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
    HMODULE m_hModule;
    GetClassObjectFn m_pfnGetClassObject = nullptr;
    CanUnloadNowFn m_pfnCanUnloadNow = nullptr;
};

LONG_PTR FrameProcedure(HWND hwnd)
{
    return GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
}

// The host's own subclass of its frame, made after the page's hook.
WNDPROC g_pfnUnderHost = nullptr;
LRESULT CALLBACK HostSubclass(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return CallWindowProcW(g_pfnUnderHost, hwnd, uMsg, wParam, lParam);
}

struct PageCase {
    const char* name;
    const CLSID* clsid;
};
const PageCase kPages[] = {
    {"settings page", &CLSID_ZizUzoPropertyPage},
    {"About page", &CLSID_AboutPropertyPage},
};

class ShippedModuleLifetimeTest : public ::testing::Test {
protected:
    // The page made by the module, active in the frame over the module's
    // filter, then let go of without Deactivate. The dialog it had.
    HWND ReleaseActivePage(ShippedModule& module, REFCLSID clsid, bool bHostSubclass)
    {
        CComRef<IBaseFilter> pFilter = module.Make<IBaseFilter>(CLSID_PXVZizUzo, IID_IBaseFilter);
        CComRef<IPropertyPage> pPage = module.Make<IPropertyPage>(clsid, IID_IPropertyPage);
        if (!pFilter || !pPage) return nullptr;
        IUnknown* pObject = pFilter.Get();
        EXPECT_EQ(S_OK, pPage->SetPageSite(&m_site));
        EXPECT_EQ(S_OK, pPage->SetObjects(1, &pObject));
        const RECT rc = {0, 0, 300, 200};
        EXPECT_EQ(S_OK, pPage->Activate(m_frame.Hwnd(), &rc, TRUE));
        const HWND hwndDialog = FindWindowExA(m_frame.Hwnd(), nullptr, "#32770", nullptr);
        EXPECT_NE(nullptr, hwndDialog);
        EXPECT_NE(m_originalProcedure, FrameProcedure(m_frame.Hwnd())) << "the page hooked the frame";
        if (bHostSubclass) {
            g_pfnUnderHost = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(m_frame.Hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HostSubclass)));
        }
        EXPECT_EQ(S_OK, pPage->SetObjects(0, nullptr));
        IPropertyPage* pLast = pPage.Detach();
        EXPECT_EQ(0u, pLast->Release());
        return hwndDialog;
    }

    // After the unload: a message the frame's own procedure answers, sent
    // only when no procedure of the module is left on the frame (else the
    // test itself would run unmapped code).
    void ExpectTheFrameAnswersAlone(const ShippedModule& module)
    {
        if (!module.Loaded() && FrameProcedure(m_frame.Hwnd()) != m_originalProcedure) {
            ADD_FAILURE() << "the module is gone and the frame still runs a procedure of it";
            return;
        }
        EXPECT_EQ(42, SendMessageW(m_frame.Hwnd(), TestFrameWindow::kEchoMessage, 0, 41));
        EXPECT_EQ(m_originalProcedure, FrameProcedure(m_frame.Hwnd()));
    }

    void SetUp() override { m_originalProcedure = FrameProcedure(m_frame.Hwnd()); }

    pxv::test::Watchdog m_watchdog{pxv::test::CurrentTestName(), pxv::test::kUiTestTimeoutMs};
    pxv::test::MessageBoxCatcher m_boxes;
    pxv::test::CTestPageSite m_site;
    TestFrameWindow m_frame;
    LONG_PTR m_originalProcedure = 0;
};

TEST_F(ShippedModuleLifetimeTest, APageReleasedWhileActiveTakesItsHookAndDialogAlong)
{
    for (const PageCase& c : kPages) {
        SCOPED_TRACE(c.name);
        ShippedModule module;
        ASSERT_TRUE(module.Ready());
        const HWND hwndDialog = ReleaseActivePage(module, *c.clsid, false);
        ASSERT_NE(nullptr, hwndDialog);
        EXPECT_FALSE(IsWindow(hwndDialog)) << "the dialog is destroyed";
        EXPECT_EQ(m_originalProcedure, FrameProcedure(m_frame.Hwnd())) << "the hook is off the frame";
        EXPECT_EQ(1, m_site.References()) << "the site is let go";
        const HRESULT hr = module.CanUnloadNow();
        EXPECT_EQ(S_OK, hr);
        if (hr == S_OK) module.Unload();
        ExpectTheFrameAnswersAlone(module);
        EXPECT_TRUE(m_boxes.Boxes().empty());
    }
}

TEST_F(ShippedModuleLifetimeTest, AHookLeftUnderTheHostsSubclassKeepsTheModuleUntilItIsOff)
{
    for (const PageCase& c : kPages) {
        SCOPED_TRACE(c.name);
        ShippedModule module;
        ASSERT_TRUE(module.Ready());
        const HWND hwndDialog = ReleaseActivePage(module, *c.clsid, true);
        ASSERT_NE(nullptr, hwndDialog);
        EXPECT_FALSE(IsWindow(hwndDialog));
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(&HostSubclass), FrameProcedure(m_frame.Hwnd()))
            << "the host's subclass stays on top";
        EXPECT_EQ(42, SendMessageW(m_frame.Hwnd(), TestFrameWindow::kEchoMessage, 0, 41));
        EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "the frame still calls into the module";

        // The host takes its subclass off, putting back what it found.
        SetWindowLongPtrW(m_frame.Hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_pfnUnderHost));
        EXPECT_EQ(42, SendMessageW(m_frame.Hwnd(), TestFrameWindow::kEchoMessage, 0, 41));
        EXPECT_EQ(m_originalProcedure, FrameProcedure(m_frame.Hwnd()));
        const HRESULT hr = module.CanUnloadNow();
        EXPECT_EQ(S_OK, hr);
        if (hr == S_OK) module.Unload();
        ExpectTheFrameAnswersAlone(module);
    }
}

}  // namespace
