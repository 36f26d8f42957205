#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>

#include "ClassFactory.h"
#include "HelpLookup.h"
#include "ModuleInstance.h"
#include "ShellCalls.h"

namespace pxv::test {

// --- settings ------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const Settings& s)
{
    return os << "{Enabled " << s.bEnabled << ", EnableMultiplier " << s.bEnableMultiplier << ", Multiplier "
              << s.lMultiplier << "}";
}

Settings ReadSettings(IPXVZizUzo* pZizUzo)
{
    Settings s{};
    pZizUzo->get_Enabled(&s.bEnabled);
    pZizUzo->get_EnableMultiplier(&s.bEnableMultiplier);
    pZizUzo->get_Multiplier(&s.lMultiplier);
    return s;
}

void PutSettings(IPXVZizUzo* pZizUzo, const Settings& s)
{
    pZizUzo->put_Enabled(s.bEnabled);
    pZizUzo->put_EnableMultiplier(s.bEnableMultiplier);
    pZizUzo->put_Multiplier(s.lMultiplier);
}

// --- shell recorder ---------------------------------------------------------------------

namespace {

std::mutex g_shellLock;
std::vector<ShellCall> g_shellCalls;  // under g_shellLock
ShellCalls g_savedShellCalls = {};

std::string TextOrNull(LPCSTR psz)
{
    return psz ? std::string(psz) : std::string("(null)");
}

HWND WINAPI RecordHtmlHelp(HWND hwndCaller, LPCSTR pszFile, UINT uCommand, DWORD_PTR dwData)
{
    ShellCall call;
    call.kind = ShellCall::Kind::HtmlHelp;
    call.hwnd = hwndCaller;
    call.file = TextOrNull(pszFile);
    call.uCommand = uCommand;
    call.dwData = dwData;
    std::lock_guard<std::mutex> lock(g_shellLock);
    g_shellCalls.push_back(call);
    return nullptr;
}

HINSTANCE WINAPI RecordShellExecute(HWND hwnd, LPCSTR pszOperation, LPCSTR pszFile, LPCSTR pszParameters,
                                    LPCSTR pszDirectory, INT nShowCmd)
{
    ShellCall call;
    call.kind = ShellCall::Kind::ShellExecute;
    call.hwnd = hwnd;
    call.file = TextOrNull(pszFile);
    call.operation = TextOrNull(pszOperation);
    call.parameters = TextOrNull(pszParameters);
    call.directory = TextOrNull(pszDirectory);
    call.nShowCmd = nShowCmd;
    std::lock_guard<std::mutex> lock(g_shellLock);
    g_shellCalls.push_back(call);
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));  // success, as the shell has it
}

}  // namespace

ShellRecorder::ShellRecorder()
{
    g_savedShellCalls = g_ShellCalls;
    g_ShellCalls = {&RecordHtmlHelp, &RecordShellExecute};
    Clear();
}

ShellRecorder::~ShellRecorder()
{
    g_ShellCalls = g_savedShellCalls;
}

std::vector<ShellCall> ShellRecorder::Calls()
{
    std::lock_guard<std::mutex> lock(g_shellLock);
    return g_shellCalls;
}

void ShellRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(g_shellLock);
    g_shellCalls.clear();
}

// --- message boxes --------------------------------------------------------------------

namespace {

std::mutex g_catcherLock;
std::vector<std::pair<DWORD, MessageBoxCatcher*>> g_catchers;  // under g_catcherLock

MessageBoxCatcher* CatcherOfThread(DWORD dwThreadId)
{
    std::lock_guard<std::mutex> lock(g_catcherLock);
    for (const auto& entry : g_catchers) {
        if (entry.first == dwThreadId) {
            return entry.second;
        }
    }
    return nullptr;
}

// A message box is a dialog with the text in static 0xFFFF among its own
// children; property frames and pages have none there.
bool IsMessageBox(HWND hwnd)
{
    char szClass[16] = {};
    if (!GetClassNameA(hwnd, szClass, sizeof(szClass)) || std::string(szClass) != "#32770") {
        return false;
    }
    const HWND hwndText = GetDlgItem(hwnd, 0xFFFF);
    return hwndText && GetParent(hwndText) == hwnd && !(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_CHILD);
}

}  // namespace

MessageBoxCatcher::MessageBoxCatcher(DWORD dwThreadId) : m_dwThreadId(dwThreadId)
{
    {
        std::lock_guard<std::mutex> lock(g_catcherLock);
        g_catchers.emplace_back(dwThreadId, this);
    }
    m_hHook = SetWindowsHookExA(WH_CBT, &CbtProc, nullptr, dwThreadId);
    EXPECT_NE(nullptr, m_hHook) << GetLastError();
}

MessageBoxCatcher::~MessageBoxCatcher()
{
    if (m_hHook) {
        UnhookWindowsHookEx(m_hHook);
    }
    std::lock_guard<std::mutex> lock(g_catcherLock);
    g_catchers.erase(std::remove_if(g_catchers.begin(), g_catchers.end(),
                                    [this](const auto& entry) { return entry.second == this; }),
                     g_catchers.end());
}

std::vector<CaughtBox> MessageBoxCatcher::Boxes()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_boxes;
}

void MessageBoxCatcher::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_boxes.clear();
}

void MessageBoxCatcher::Catch(HWND hwndBox)
{
    CaughtBox box;
    box.caption = WindowText(hwndBox);
    box.text = WindowText(GetDlgItem(hwndBox, 0xFFFF));
    // Wine's box keeps its icon in static 1088, empty when there is none.
    const HWND hwndIcon = GetDlgItem(hwndBox, 1088);
    box.bIcon = hwndIcon && SendMessageA(hwndIcon, STM_GETICON, 0, 0) != 0;
    box.hwndOwner = GetWindow(hwndBox, GW_OWNER);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_boxes.push_back(box);
    }
    if (m_onBox && m_onBox(hwndBox, box)) {
        return;
    }
    PostMessageA(hwndBox, WM_COMMAND, IDOK, 0);
}

LRESULT CALLBACK MessageBoxCatcher::CbtProc(int nCode, WPARAM wParam, LPARAM lParam)
{
    MessageBoxCatcher* pCatcher = CatcherOfThread(GetCurrentThreadId());
    if (nCode == HCBT_ACTIVATE && pCatcher) {
        const HWND hwnd = reinterpret_cast<HWND>(wParam);
        if (IsMessageBox(hwnd)) {
            pCatcher->Catch(hwnd);
        }
    }
    return CallNextHookEx(pCatcher ? pCatcher->m_hHook : nullptr, nCode, wParam, lParam);
}

// --- help path setting ------------------------------------------------------------------

HelpPathSetting::HelpPathSetting()
{
    Delete();
}

HelpPathSetting::~HelpPathSetting()
{
    Delete();
}

void HelpPathSetting::Set(const std::string& text) const
{
    SetRaw(REG_SZ, std::vector<BYTE>(text.c_str(), text.c_str() + text.size() + 1));
}

void HelpPathSetting::SetRaw(DWORD dwType, const std::vector<BYTE>& bytes) const
{
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, help::kHelpPathKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &hKey, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(hKey, help::kHelpPathValue, 0, dwType, bytes.data(),
                                            static_cast<DWORD>(bytes.size())));
    RegCloseKey(hKey);
}

void HelpPathSetting::SetKeyOnly() const
{
    Delete();
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, help::kHelpPathKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &hKey, nullptr));
    RegCloseKey(hKey);
}

void HelpPathSetting::Delete() const
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, help::kHelpPathKey);
}

// --- folders ----------------------------------------------------------------------------

HelpFolder::HelpFolder()
{
    static std::atomic<unsigned> s_nNext{0};
    char szTemp[MAX_PATH] = {};
    const DWORD cch = GetTempPathA(MAX_PATH, szTemp);
    EXPECT_GT(cch, 0u);
    m_path = std::string(szTemp, cch) + "pxvhelp-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(s_nNext++) + "\\";
    EXPECT_TRUE(CreateDirectoryA(m_path.c_str(), nullptr)) << GetLastError();
}

HelpFolder::~HelpFolder()
{
    DeleteTree(Bare());
}

std::string HelpFolder::MakeFolder(const std::string& relative) const
{
    std::string path = m_path;
    for (const char c : relative + "\\") {
        if (c == '\\') {
            CreateDirectoryA(path.c_str(), nullptr);
        }
        path += c;
    }
    path.pop_back();
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str())) << path;
    return path;
}

std::string HelpFolder::Put(const std::string& relative) const
{
    const size_t slash = relative.rfind('\\');
    if (slash != std::string::npos) {
        MakeFolder(relative.substr(0, slash));
    }
    const std::string path = m_path + relative;
    const HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h) << path << " " << GetLastError();
    if (h != INVALID_HANDLE_VALUE) {
        DWORD cb = 0;
        WriteFile(h, "<html></html>", 13, &cb, nullptr);
        CloseHandle(h);
    }
    return path;
}

void DeleteTree(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileA(path.c_str());
        return;
    }
    WIN32_FIND_DATAA data;
    const HANDLE hFind = FindFirstFileA((path + "\\*").c_str(), &data);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            if (name != "." && name != "..") {
                DeleteTree(path + "\\" + name);
            }
        } while (FindNextFileA(hFind, &data));
        FindClose(hFind);
    }
    RemoveDirectoryA(path.c_str());
}

// --- page site ----------------------------------------------------------------------------

STDMETHODIMP CTestPageSite::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
        *ppv = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CTestPageSite::AddRef()
{
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CTestPageSite::Release()
{
    const LONG cRef = --m_cRef;
    if (m_onRelease) {
        m_onRelease(cRef);
    }
    return static_cast<ULONG>(cRef);
}

STDMETHODIMP CTestPageSite::OnStatusChange(DWORD dwFlags)
{
    m_statusChanges.push_back(dwFlags);
    return S_OK;
}

STDMETHODIMP CTestPageSite::GetLocaleID(LCID* pLocaleID)
{
    if (!pLocaleID) {
        return E_POINTER;
    }
    *pLocaleID = LOCALE_USER_DEFAULT;
    return S_OK;
}

STDMETHODIMP CTestPageSite::GetPageContainer(IUnknown** ppUnk)
{
    if (ppUnk) {
        *ppUnk = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CTestPageSite::TranslateAccelerator(MSG*)
{
    return E_NOTIMPL;
}

// --- settings object -------------------------------------------------------------------

CFakeSettingsObject::CFakeSettingsObject(const wchar_t* pszName, bool bNameFails)
    : m_pszName(pszName), m_bNameFails(bNameFails)
{
}

STDMETHODIMP CFakeSettingsObject::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IPXVZizUzo || riid == IID_IDispatch) {
        *ppv = static_cast<IPXVZizUzo*>(this);
    } else if (riid == IID_IPXMFilterName && m_pszName) {
        *ppv = static_cast<IPXMFilterName*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP CFakeSettingsObject::get_Enabled(VARIANT_BOOL* pVal)
{
    m_calls.push_back("get_Enabled");
    *pVal = m_bEnabled;
    return S_OK;
}

STDMETHODIMP CFakeSettingsObject::put_Enabled(VARIANT_BOOL bValue)
{
    m_calls.push_back("put_Enabled(" + std::to_string(bValue) + ")");
    m_bEnabled = bValue;
    return m_hrPut;
}

STDMETHODIMP CFakeSettingsObject::get_EnableMultiplier(VARIANT_BOOL* pVal)
{
    m_calls.push_back("get_EnableMultiplier");
    *pVal = m_bEnableMultiplier;
    return S_OK;
}

STDMETHODIMP CFakeSettingsObject::put_EnableMultiplier(VARIANT_BOOL bValue)
{
    m_calls.push_back("put_EnableMultiplier(" + std::to_string(bValue) + ")");
    m_bEnableMultiplier = bValue;
    return m_hrPut;
}

STDMETHODIMP CFakeSettingsObject::get_Multiplier(LONG* pVal)
{
    m_calls.push_back("get_Multiplier");
    *pVal = m_lMultiplier;
    return S_OK;
}

STDMETHODIMP CFakeSettingsObject::put_Multiplier(LONG lValue)
{
    m_calls.push_back("put_Multiplier(" + std::to_string(lValue) + ")");
    m_lMultiplier = lValue;
    return m_hrPut;
}

STDMETHODIMP CFakeSettingsObject::GetFilterName(BSTR* pName)
{
    if (m_bNameFails) {
        return E_FAIL;
    }
    *pName = SysAllocString(m_pszName);
    return *pName ? S_OK : E_OUTOFMEMORY;
}

// --- frame stand-in ---------------------------------------------------------------------

namespace {
std::atomic<int> g_frameHelpMessages{0};
constexpr char kFrameClass[] = "PXVTestFrame";
}  // namespace

LRESULT CALLBACK TestFrameWindow::WndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_HELP) {
        ++g_frameHelpMessages;
        return TRUE;
    }
    if (uMsg == kEchoMessage) {
        return lParam + 1;
    }
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

TestFrameWindow::TestFrameWindow()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &WndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PXVTestFrame";
    RegisterClassW(&wc);  // fails harmlessly when already registered
    m_hwnd = CreateWindowExW(0, L"PXVTestFrame", L"Test frame", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(nullptr, m_hwnd) << kFrameClass << " " << GetLastError();
    g_frameHelpMessages = 0;
}

TestFrameWindow::~TestFrameWindow()
{
    if (m_hwnd) {
        DestroyWindow(m_hwnd);
    }
}

HWND TestFrameWindow::MakeChild()
{
    return CreateWindowExW(0, L"STATIC", L"page", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, m_hwnd, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

int TestFrameWindow::HelpMessages()
{
    return g_frameHelpMessages;
}

// --- module override ----------------------------------------------------------------------

ModuleOverride::ModuleOverride(HINSTANCE hModule) : m_hSaved(g_hModuleInstance)
{
    g_hModuleInstance = hModule;
}

ModuleOverride::~ModuleOverride()
{
    g_hModuleInstance = m_hSaved;
}

// --- page harness ----------------------------------------------------------------------

PageHarness::PageHarness(REFCLSID clsid)
{
    CComRef<IClassFactory> pFactory;
    EXPECT_EQ(S_OK, GetClassObjectFromTable(g_Templates, g_cTemplates, clsid, IID_IClassFactory,
                                            pFactory.ReleaseAndGetVoid()));
    if (pFactory) {
        EXPECT_EQ(S_OK,
                  pFactory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&m_pPage)));
    }
}

PageHarness::~PageHarness()
{
    if (!m_pPage) {
        return;
    }
    if (Dialog()) {
        m_pPage->Deactivate();
    }
    m_pPage->SetObjects(0, nullptr);
    m_pPage->SetPageSite(nullptr);
    m_pPage->Release();
}

HRESULT PageHarness::Open(IUnknown* pObject)
{
    HRESULT hr = m_pPage->SetPageSite(&m_site);
    if (SUCCEEDED(hr)) {
        hr = m_pPage->SetObjects(1, &pObject);
    }
    if (SUCCEEDED(hr)) {
        hr = Activate();
    }
    return hr;
}

HRESULT PageHarness::Activate()
{
    const RECT rc = {0, 0, 400, 300};
    return m_pPage->Activate(m_frame.Hwnd(), &rc, TRUE);
}

HWND PageHarness::Dialog() const
{
    return FindWindowExA(m_frame.Hwnd(), nullptr, "#32770", nullptr);
}

HWND PageHarness::Item(int id) const
{
    return GetDlgItem(Dialog(), id);
}

ULONG PageHarness::ReleasePage()
{
    IPropertyPage* pPage = m_pPage;
    m_pPage = nullptr;
    return pPage ? pPage->Release() : 0;
}

void Click(HWND hwndButton)
{
    SendMessageA(hwndButton, BM_CLICK, 0, 0);
}

bool IsTicked(HWND hwndBox)
{
    return SendMessageA(hwndBox, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SelectAll(HWND hwndEdit)
{
    SendMessageA(hwndEdit, EM_SETSEL, 0, -1);
}

void TypeText(HWND hwndEdit, const char* pszChars)
{
    for (const char* p = pszChars; *p; ++p) {
        SendMessageA(hwndEdit, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(*p)), 1);
    }
}

std::pair<DWORD, DWORD> Selection(HWND hwndEdit)
{
    DWORD dwStart = 0;
    DWORD dwEnd = 0;
    SendMessageA(hwndEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&dwStart), reinterpret_cast<LPARAM>(&dwEnd));
    return {dwStart, dwEnd};
}

// --- frames -----------------------------------------------------------------------------

namespace {

struct FindState {
    int id;
    HWND hwnd;
};

BOOL CALLBACK FindById(HWND hwnd, LPARAM lParam)
{
    auto* pState = reinterpret_cast<FindState*>(lParam);
    if (GetDlgCtrlID(hwnd) == pState->id) {
        pState->hwnd = hwnd;
        return FALSE;
    }
    return TRUE;
}

struct FrameSearch {
    DWORD dwProcessId;  // 0: any window of the thread enumerated
    HWND hwnd;
};

// The frame: a visible top-level dialog that holds one of the pages' controls.
BOOL CALLBACK FindFrame(HWND hwnd, LPARAM lParam)
{
    auto* pSearch = reinterpret_cast<FrameSearch*>(lParam);
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hwnd, &dwProcessId);
    char szClass[16] = {};
    GetClassNameA(hwnd, szClass, sizeof(szClass));
    if ((pSearch->dwProcessId == 0 || dwProcessId == pSearch->dwProcessId) &&
        std::string(szClass) == "#32770" && IsWindowVisible(hwnd) &&
        (FindControl(hwnd, 1062) || FindControl(hwnd, 5244))) {
        pSearch->hwnd = hwnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND FindControl(HWND hwndFrame, int id)
{
    FindState state = {id, nullptr};
    EnumChildWindows(hwndFrame, &FindById, reinterpret_cast<LPARAM>(&state));
    return state.hwnd;
}

HWND FindPageFrame(DWORD dwId, bool bProcess)
{
    FrameSearch search = {bProcess ? dwId : 0, nullptr};
    if (bProcess) {
        EnumWindows(&FindFrame, reinterpret_cast<LPARAM>(&search));
    } else {
        EnumThreadWindows(dwId, &FindFrame, reinterpret_cast<LPARAM>(&search));
    }
    return search.hwnd;
}

std::vector<std::string> TabTitles(HWND hwndFrame)
{
    std::vector<std::string> titles;
    const HWND hwndTabs = FindWindowExA(hwndFrame, nullptr, "SysTabControl32", nullptr);
    const int cTabs = static_cast<int>(SendMessageA(hwndTabs, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < cTabs; ++i) {
        char szText[128] = {};
        TCITEMA item = {};
        item.mask = TCIF_TEXT;
        item.pszText = szText;
        item.cchTextMax = sizeof(szText);
        SendMessageA(hwndTabs, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        titles.push_back(szText);
    }
    return titles;
}

// --- small helpers ----------------------------------------------------------------------

const char* CurrentTestName()
{
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    return pInfo ? pInfo->name() : "a user-interface test";
}

std::string WindowText(HWND hwnd)
{
    if (!hwnd) {
        return {};
    }
    char szText[1024] = {};
    GetWindowTextA(hwnd, szText, sizeof(szText));
    return szText;
}

bool WaitFor(const std::function<bool()>& condition, DWORD dwTimeoutMs)
{
    const DWORD dwStart = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - dwStart > dwTimeoutMs) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

std::string WinePathA(const std::string& unixPath)
{
    std::string path = "Z:";
    for (const char c : unixPath) {
        path += c == '/' ? '\\' : c;
    }
    return path;
}

}  // namespace pxv::test
