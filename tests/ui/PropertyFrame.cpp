/*
 * Runs a modal property frame on a thread of its own while the test's thread finds, drives and
 * closes it. The constructor returns once the new thread has registered the page classes; that
 * thread then blocks in the frame function until the frame closes. The two sides share
 * m_hwndFrame, which the test's thread finds by polling, and m_bReturned, which the frame's thread
 * sets at the end. WaitUntilShown has to succeed before the methods that use the frame's window.
 */
#include "PropertyFrame.h"

#include <gtest/gtest.h>

#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>
#include <prsht.h>

#include <utility>
#include <vector>

#include "ClassFactory.h"

namespace pxv::test {

namespace {

constexpr DWORD kShowTimeoutMs = 15000;
constexpr DWORD kCloseTimeoutMs = 20000;

void SendOneInput(INPUT input)
{
    EXPECT_EQ(1u, SendInput(1, &input, sizeof(INPUT)));
    // The pause spaces the events out, giving the receiving thread time to handle one before the
    // next.
    Sleep(30);
}

}  // namespace

PropertyFrame::PropertyFrame(IUnknown* pObject, const wchar_t* pszCaption, GetClassObjectFn pfnGetClassObject,
                             ShowFrameFn showFrame)
    : m_pObject(pObject),
      m_caption(pszCaption),
      m_pfnGetClassObject(pfnGetClassObject),
      m_showFrame(std::move(showFrame))
{
    // Made before the thread that signals it. It is a manual-reset event, so it stays set once the
    // page classes are registered.
    m_hStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hThread = CreateThread(nullptr, 0, &Run, this, 0, &m_dwThreadId);
    EXPECT_NE(nullptr, m_hThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_hStarted, kShowTimeoutMs));
}

PropertyFrame::~PropertyFrame()
{
    // The thread works on this object's members, so it must have ended before they are destroyed.
    if (m_hThread) {
        if (!m_bReturned) {
            Close(IDCANCEL);
        }
        if (WaitForSingleObject(m_hThread, kCloseTimeoutMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the property frame's thread did not end";
            TerminateThread(m_hThread, 1);  // a hung frame must not hang the test run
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
    // OLE user interface needs a single-threaded apartment, which this call sets up for the
    // thread.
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
            // A page whose class object cannot be had or registered is skipped here and leaves no
            // cookie to revoke.
            if (SUCCEEDED(hrFactory) &&
                SUCCEEDED(CoRegisterClassObject(pages.pElems[i], pFactory.Get(), CLSCTX_INPROC_SERVER,
                                                REGCLS_MULTIPLEUSE, &dwCookie))) {
                cookies.push_back(dwCookie);
            }
        }
    }
    SetEvent(m_hStarted);

    IUnknown* pObject = m_pObject;
    m_hrFrame = m_showFrame ? m_showFrame(pObject, pages, m_caption.c_str())
                            : OleCreatePropertyFrame(nullptr, 20, 20, m_caption.c_str(), 1, &pObject,
                                                     pages.cElems, pages.pElems, 0, 0, nullptr);
    // Set after m_hrFrame is stored, so a thread that sees the flag can read the result.
    InterlockedExchange(&m_bReturned, TRUE);

    for (const DWORD dwCookie : cookies) {
        CoRevokeClassObject(dwCookie);
    }
    CoTaskMemFree(pages.pElems);
    // Interface pointers have to be released before the apartment is closed.
    pSpecify.Reset();
    OleUninitialize();
}

bool PropertyFrame::WaitUntilShown()
{
    // A frame that returned early also ends the wait, so a missing display fails at once and not
    // after the full timeout.
    const bool bShown =
        WaitFor([this] { return m_bReturned || (m_hwndFrame = FindPageFrame(m_dwThreadId)) != nullptr; },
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
    return FindControl(m_hwndFrame, id);
}

void PropertyFrame::SelectPage(int index)
{
    SendMessageW(m_hwndFrame, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
}

bool PropertyFrame::Close(int buttonId)
{
    if (m_hwndFrame && !m_bReturned) {
        // Posted, not sent, so that this thread goes straight on to the wait with its time limit.
        PostMessageW(m_hwndFrame, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(m_hwndFrame, buttonId)));
    }
    const bool bClosed = WaitFor([this] { return m_bReturned != FALSE; }, kCloseTimeoutMs);
    EXPECT_TRUE(bClosed) << "the frame did not close";
    if (bClosed) {
        // The flag is set before the class objects are revoked; waiting for the thread covers that
        // clean-up too.
        WaitForSingleObject(m_hThread, kCloseTimeoutMs);
    }
    return bClosed;
}

bool PropertyFrame::Focus(HWND hwndControl)
{
    SetForegroundWindow(m_hwndFrame);
    // SetFocus does not reach another thread's windows, so the dialog is asked to move the focus
    // itself. TRUE says that a window handle is passed.
    PostMessageW(m_hwndFrame, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hwndControl), TRUE);
    return WaitFor(
        [&] {
            GUITHREADINFO info = {};
            info.cbSize = sizeof(info);
            return GetGUIThreadInfo(m_dwThreadId, &info) && info.hwndFocus == hwndControl &&
                   GetForegroundWindow() == m_hwndFrame;
        },
        5000);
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
    // Absolute pointer positions span the screen in 65536 steps: x = 400 on a screen 800 wide
    // becomes 32768.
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

}  // namespace pxv::test
