#include "PropertyFrame.h"

#include <gtest/gtest.h>

#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>
#include <prsht.h>

#include <vector>

#include "ClassFactory.h"

namespace uitest {

namespace {

constexpr DWORD kShowTimeoutMs = 15000;
constexpr DWORD kCloseTimeoutMs = 20000;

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

HWND FindDescendant(HWND hwndParent, int id)
{
    FindState state = {id, nullptr};
    EnumChildWindows(hwndParent, &FindById, reinterpret_cast<LPARAM>(&state));
    return state.hwnd;
}

struct FrameSearch {
    HWND hwnd;
};

// The frame: a top-level dialog of the thread that holds one of the pages'
// controls.
BOOL CALLBACK FindFrame(HWND hwnd, LPARAM lParam)
{
    char szClass[16] = {};
    GetClassNameA(hwnd, szClass, sizeof(szClass));
    if (std::string(szClass) == "#32770" && IsWindowVisible(hwnd) &&
        (FindDescendant(hwnd, 1062) || FindDescendant(hwnd, 5244))) {
        reinterpret_cast<FrameSearch*>(lParam)->hwnd = hwnd;
        return FALSE;
    }
    return TRUE;
}

void SendOneInput(INPUT input)
{
    EXPECT_EQ(1u, SendInput(1, &input, sizeof(INPUT)));
    Sleep(30);
}

} // namespace

PropertyFrame::PropertyFrame(IUnknown* pObject, const wchar_t* pszCaption, GetClassObjectFn pfnGetClassObject)
    : m_pObject(pObject), m_caption(pszCaption), m_pfnGetClassObject(pfnGetClassObject)
{
    m_hStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hThread = CreateThread(nullptr, 0, &Run, this, 0, &m_dwThreadId);
    EXPECT_NE(nullptr, m_hThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_hStarted, kShowTimeoutMs));
}

PropertyFrame::~PropertyFrame()
{
    if (m_hThread) {
        if (!m_bReturned) {
            Close(IDCANCEL);
        }
        if (WaitForSingleObject(m_hThread, kCloseTimeoutMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the property frame's thread did not end";
            TerminateThread(m_hThread, 1); // a hung frame must not hang the test run
        }
        CloseHandle(m_hThread);
    }
    CloseHandle(m_hStarted);
}

DWORD WINAPI PropertyFrame::Run(LPVOID pParam)
{
    static_cast<PropertyFrame*>(pParam)->RunFrame();
    return 0;
}

void PropertyFrame::RunFrame()
{
    OleInitialize(nullptr);
    m_pBoxes = std::make_unique<MessageBoxCatcher>();

    // The host's view: the object's pages, their classes found as a
    // registered server's would be.
    CAUUID pages = {};
    CComRef<ISpecifyPropertyPages> pSpecify;
    std::vector<DWORD> cookies;
    if (SUCCEEDED(m_pObject->QueryInterface(IID_ISpecifyPropertyPages, pSpecify.ReleaseAndGetVoid())) &&
        SUCCEEDED(pSpecify->GetPages(&pages))) {
        for (ULONG i = 0; i < pages.cElems; ++i) {
            CComRef<IUnknown> pFactory;
            DWORD dwCookie = 0;
            const HRESULT hrFactory =
                m_pfnGetClassObject
                    ? m_pfnGetClassObject(pages.pElems[i], IID_IUnknown, pFactory.ReleaseAndGetVoid())
                    : GetClassObjectFromTable(g_Templates, g_cTemplates, pages.pElems[i], IID_IUnknown,
                                              pFactory.ReleaseAndGetVoid());
            if (SUCCEEDED(hrFactory) &&
                SUCCEEDED(CoRegisterClassObject(pages.pElems[i], pFactory.Get(), CLSCTX_INPROC_SERVER,
                                                REGCLS_MULTIPLEUSE, &dwCookie))) {
                cookies.push_back(dwCookie);
            }
        }
    }
    SetEvent(m_hStarted);

    IUnknown* pObject = m_pObject;
    m_hrFrame = OleCreatePropertyFrame(nullptr, 20, 20, m_caption.c_str(), 1, &pObject, pages.cElems,
                                       pages.pElems, 0, 0, nullptr);
    InterlockedExchange(&m_bReturned, TRUE);

    for (const DWORD dwCookie : cookies) {
        CoRevokeClassObject(dwCookie);
    }
    CoTaskMemFree(pages.pElems);
    pSpecify.Reset();
    OleUninitialize();
}

HWND PropertyFrame::FindFrameWindow() const
{
    FrameSearch search = {nullptr};
    EnumThreadWindows(m_dwThreadId, &FindFrame, reinterpret_cast<LPARAM>(&search));
    return search.hwnd;
}

bool PropertyFrame::WaitUntilShown()
{
    const bool bShown = WaitFor([this] { return m_bReturned || (m_hwndFrame = FindFrameWindow()) != nullptr; },
                                kShowTimeoutMs);
    if (!m_hwndFrame) {
        ADD_FAILURE() << (m_bReturned ? "the frame returned without activating a page (no display?), hr "
                                      : "no frame with a page appeared, hr ")
                      << std::hex << m_hrFrame;
        return false;
    }
    return bShown;
}

HWND PropertyFrame::Control(int id) const
{
    return FindDescendant(m_hwndFrame, id);
}

void PropertyFrame::SelectPage(int index)
{
    SendMessageW(m_hwndFrame, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
}

bool PropertyFrame::Close(int buttonId)
{
    if (m_hwndFrame && !m_bReturned) {
        PostMessageW(m_hwndFrame, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(m_hwndFrame, buttonId)));
    }
    const bool bClosed = WaitFor([this] { return m_bReturned != FALSE; }, kCloseTimeoutMs);
    EXPECT_TRUE(bClosed) << "the frame did not close";
    if (bClosed) {
        WaitForSingleObject(m_hThread, kCloseTimeoutMs);
    }
    return bClosed;
}

bool PropertyFrame::Focus(HWND hwndControl)
{
    SetForegroundWindow(m_hwndFrame);
    PostMessageW(m_hwndFrame, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hwndControl), TRUE);
    return WaitFor([&] {
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        return GetGUIThreadInfo(m_dwThreadId, &info) && info.hwndFocus == hwndControl &&
               GetForegroundWindow() == m_hwndFrame;
    }, 5000);
}

void PropertyFrame::PressKey(WORD wVk)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = wVk;
    SendOneInput(input);
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    SendOneInput(input);
}

void PropertyFrame::MovePointer(HWND hwnd)
{
    RECT rc = {};
    GetWindowRect(hwnd, &rc);
    const int x = (rc.left + rc.right) / 2;
    const int y = (rc.top + rc.bottom) / 2;
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(x, 65536, GetSystemMetrics(SM_CXSCREEN));
    input.mi.dy = MulDiv(y, 65536, GetSystemMetrics(SM_CYSCREEN));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendOneInput(input);
}

void PropertyFrame::MouseButton(bool bDown)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = bDown ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendOneInput(input);
}

bool PropertyFrame::Screenshot(const std::string& pathPng) const
{
    RECT rc = {};
    GetWindowRect(m_hwndFrame, &rc);
    const char* pszDisplay = getenv("DISPLAY");
    if (!pszDisplay) {
        ADD_FAILURE() << "no DISPLAY for the screenshot";
        return false;
    }
    DeleteFileA(pathPng.c_str());
    // ffmpeg is a program of the host system; Wine starts it as one. Its
    // output goes to a Unix path.
    char szUnixPath[MAX_PATH] = {};
    {
        std::string unixPath = pathPng.substr(2); // past "Z:"
        for (char& c : unixPath) {
            if (c == '\\') {
                c = '/';
            }
        }
        lstrcpynA(szUnixPath, unixPath.c_str(), MAX_PATH);
    }
    std::string command = std::string(PXV_FFMPEG_PATH) + " -loglevel error -y -f x11grab -video_size " +
                          std::to_string(rc.right - rc.left) + "x" + std::to_string(rc.bottom - rc.top) +
                          " -i " + pszDisplay + ".0+" + std::to_string(rc.left) + "," + std::to_string(rc.top) +
                          " -frames:v 1 " + szUnixPath;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start ffmpeg: " << GetLastError();
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // A PNG is complete when it ends with its IEND chunk.
    const bool bDone = WaitFor([&] {
        const HANDLE h = CreateFileA(pathPng.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return false;
        }
        char tail[8] = {};
        DWORD cb = 0;
        const DWORD size = GetFileSize(h, nullptr);
        bool bComplete = false;
        if (size > 8 && SetFilePointer(h, -8, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
            ReadFile(h, tail, 8, &cb, nullptr) && cb == 8) {
            bComplete = std::string(tail, 4) == "IEND";
        }
        CloseHandle(h);
        return bComplete;
    }, 15000);
    EXPECT_TRUE(bDone) << "no screenshot at " << pathPng;
    return bDone;
}

} // namespace uitest
