// Helpers of the user-interface tests: recorders for what the pages hand to
// the HTML Help viewer and the shell, a catcher that records and closes
// message boxes, the machine's help path setting, folders of help files, a
// page site of the tests' own, windows standing in for a frame, and finders
// of real frames and their controls.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "ComBase.h"
#include "PXVEgHnc.h"

namespace pxv::test {

// The filter's three settings as the tests compare them.
struct Settings {
    VARIANT_BOOL bEnabled;
    VARIANT_BOOL bEnableMultiplier;
    LONG lMultiplier;
    bool operator==(const Settings& other) const
    {
        return bEnabled == other.bEnabled && bEnableMultiplier == other.bEnableMultiplier &&
               lMultiplier == other.lMultiplier;
    }
};
std::ostream& operator<<(std::ostream& os, const Settings& s);
Settings ReadSettings(IPXVZizUzo* pZizUzo);
void PutSettings(IPXVZizUzo* pZizUzo, const Settings& s);

// One call the user interface made through g_ShellCalls.
struct ShellCall {
    enum class Kind { None, HtmlHelp, ShellExecute };
    Kind kind = Kind::None;
    HWND hwnd = nullptr;
    std::string file;
    // HtmlHelpA
    UINT uCommand = 0;
    DWORD_PTR dwData = 0;
    // ShellExecuteA; a null text is recorded as "(null)".
    std::string operation;
    std::string parameters;
    std::string directory;
    INT nShowCmd = 0;
};

// While it lives, the HTML Help and shell calls are recorded here instead
// of reaching a viewer or a browser. One at a time.
class ShellRecorder {
public:
    ShellRecorder();
    ~ShellRecorder();
    ShellRecorder(const ShellRecorder&) = delete;
    ShellRecorder& operator=(const ShellRecorder&) = delete;

    std::vector<ShellCall> Calls();
    void Clear();
};

// A message box as it was shown.
struct CaughtBox {
    std::string caption;
    std::string text;
    bool bIcon = false;        // an icon beside the text
    HWND hwndOwner = nullptr;  // the box's owner window
};

// Message boxes that a thread shows while this lives are recorded and
// closed with OK as soon as they are activated, so no test ever waits on
// one. Construct it on the thread that shows them, or name that thread.
class MessageBoxCatcher {
public:
    explicit MessageBoxCatcher(DWORD dwThreadId = GetCurrentThreadId());
    ~MessageBoxCatcher();
    MessageBoxCatcher(const MessageBoxCatcher&) = delete;
    MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

    std::vector<CaughtBox> Boxes();
    void Clear();
    // Called on the box's thread as each box comes up, with the box; when
    // it answers true the box stays open for it to close.
    std::function<bool(HWND hwndBox, const CaughtBox& box)> m_onBox;

private:
    static LRESULT CALLBACK CbtProc(int nCode, WPARAM wParam, LPARAM lParam);
    void Catch(HWND hwndBox);

    const DWORD m_dwThreadId;
    HHOOK m_hHook = nullptr;
    std::mutex m_lock;
    std::vector<CaughtBox> m_boxes;
};

// The machine's help path value ("Path" under HKEY_LOCAL_MACHINE of
// help::kHelpPathKey): gone when this is made and when it goes.
class HelpPathSetting {
public:
    HelpPathSetting();
    ~HelpPathSetting();
    HelpPathSetting(const HelpPathSetting&) = delete;
    HelpPathSetting& operator=(const HelpPathSetting&) = delete;

    // A REG_SZ value of the text and its terminator.
    void Set(const std::string& text) const;
    void SetRaw(DWORD dwType, const std::vector<BYTE>& bytes) const;
    // The key without the value.
    void SetKeyOnly() const;
    void Delete() const;
};

// A folder of its own under the temporary folder, removed with everything in
// it when it goes.
class HelpFolder {
public:
    HelpFolder();
    ~HelpFolder();
    HelpFolder(const HelpFolder&) = delete;
    HelpFolder& operator=(const HelpFolder&) = delete;

    // The folder, ending with a backslash.
    const std::string& Path() const { return m_path; }
    // The folder without its closing backslash.
    std::string Bare() const { return m_path.substr(0, m_path.size() - 1); }
    // Makes a file (and the folders on its way) under the folder; its path.
    std::string Put(const std::string& relative) const;
    std::string MakeFolder(const std::string& relative) const;

private:
    std::string m_path;
};

// Deletes a file or a folder with everything in it.
void DeleteTree(const std::string& path);

// A page site that records what the page tells it. Lives on the stack with
// one reference of its owner.
class CTestPageSite : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP OnStatusChange(DWORD dwFlags) override;
    STDMETHODIMP GetLocaleID(LCID* pLocaleID) override;
    STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override;
    STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

    LONG References() const { return m_cRef; }

    std::vector<DWORD> m_statusChanges;
    // Called from Release with the count left.
    std::function<void(LONG)> m_onRelease;

private:
    LONG m_cRef = 1;
};

// A top-level window of the tests' own, standing in for a property frame;
// it counts the messages its own procedure gets.
class TestFrameWindow {
public:
    TestFrameWindow();
    ~TestFrameWindow();
    TestFrameWindow(const TestFrameWindow&) = delete;
    TestFrameWindow& operator=(const TestFrameWindow&) = delete;

    HWND Hwnd() const { return m_hwnd; }
    // A child window, as a page would be.
    HWND MakeChild();

    static int HelpMessages();                        // WM_HELP seen by the frame's own procedure
    static constexpr UINT kEchoMessage = WM_APP + 7;  // answered with lParam + 1

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    HWND m_hwnd = nullptr;
};

// The module the user interface takes its folder from, for a scope.
class ModuleOverride {
public:
    explicit ModuleOverride(HINSTANCE hModule);
    ~ModuleOverride();
    ModuleOverride(const ModuleOverride&) = delete;
    ModuleOverride& operator=(const ModuleOverride&) = delete;

private:
    HINSTANCE m_hSaved;
};

// An object with the settings interface and, when asked to, the name
// interface; it records every settings call in order ("put_Multiplier(300)").
// Lives on the stack with one reference of its owner.
class CFakeSettingsObject : public IPXVZizUzo, public IPXMFilterName {
public:
    // pszName null: no IPXMFilterName. bNameFails: GetFilterName fails.
    explicit CFakeSettingsObject(const wchar_t* pszName = nullptr, bool bNameFails = false);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_cRef); }

    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP get_IsVOXAInputPinConnected(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP get_IsVOXAOutputPinConnected(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP get_InWidth(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_InHeight(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_OutWidth(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_OutHeight(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_InBits(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_OutBits(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Enabled(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_Enabled(VARIANT_BOOL bValue) override;
    STDMETHODIMP get_EnableMultiplier(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_EnableMultiplier(VARIANT_BOOL bValue) override;
    STDMETHODIMP get_Multiplier(LONG* pVal) override;
    STDMETHODIMP put_Multiplier(LONG lValue) override;

    STDMETHODIMP GetFilterName(BSTR* pName) override;

    LONG References() const { return m_cRef; }

    VARIANT_BOOL m_bEnabled = -1;
    VARIANT_BOOL m_bEnableMultiplier = -1;
    LONG m_lMultiplier = 100;
    HRESULT m_hrPut = S_OK;  // what the writers answer
    std::vector<std::string> m_calls;

private:
    LONG m_cRef = 1;
    const wchar_t* m_pszName;
    bool m_bNameFails;
};

// A page made through the module's class table and shown, on the calling
// thread, in a frame window of the tests' own with a page site of theirs.
// Whatever is still open at the end is closed as a frame would close it.
class PageHarness {
public:
    explicit PageHarness(REFCLSID clsid);
    ~PageHarness();
    PageHarness(const PageHarness&) = delete;
    PageHarness& operator=(const PageHarness&) = delete;

    IPropertyPage* operator->() const { return m_pPage; }
    IPropertyPage* Page() const { return m_pPage; }
    // SetPageSite, SetObjects(1, object), Activate: S_OK or the first failure.
    HRESULT Open(IUnknown* pObject);
    HRESULT Activate();
    // The page's dialog while it is active, and its controls.
    HWND Dialog() const;
    HWND Item(int id) const;
    // Lets go of the harness's reference: the count that is left.
    ULONG ReleasePage();

    CTestPageSite m_site;
    TestFrameWindow m_frame;

private:
    IPropertyPage* m_pPage = nullptr;
};

// Controls as a user works them, on the calling thread.
void Click(HWND hwndButton);
bool IsTicked(HWND hwndBox);
void SelectAll(HWND hwndEdit);
void TypeText(HWND hwndEdit, const char* pszChars);  // one WM_CHAR each
// The edit's selection: start and end.
std::pair<DWORD, DWORD> Selection(HWND hwndEdit);

// The running test's name, for the watchdog that fails a test left waiting
// on a window (pxv::test::Watchdog, one per fixture).
const char* CurrentTestName();
constexpr DWORD kUiTestTimeoutMs = 60000;

// A window's text, as ANSI.
std::string WindowText(HWND hwnd);

// The visible property frame with one of the filter's pages among the
// windows of a thread (or, with bProcess, of a process); null when none.
HWND FindPageFrame(DWORD dwId, bool bProcess = false);
// A control of a frame or of one of its pages, by id.
HWND FindControl(HWND hwndFrame, int id);
// The titles of a frame's tabs, in order.
std::vector<std::string> TabTitles(HWND hwndFrame);

// Polls until the condition holds or the time is up; whether it held.
bool WaitFor(const std::function<bool()>& condition, DWORD dwTimeoutMs = 10000);
// Unix path as a Wine path (Z:\...), ANSI.
std::string WinePathA(const std::string& unixPath);

}  // namespace pxv::test
