#include "FrameHelpHook.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "HelpLookup.h"

namespace help {

namespace {

// One hooked frame.
struct FrameHelpHook {
    HWND hwndFrame;
    char szName[kTextBytes];  // the display name whose help F1 opens
    HWND hwndPage;            // the page that installed the hook (recorded, not consulted)
    WNDPROC pfnPrevious;      // the frame's procedure before the hook
    bool bUnicode;            // the frame was hooked, and is called on, with the W functions
    // Removed by its page while a later subclass still calls it: it only
    // passes messages on, until it is the frame's procedure again or the
    // frame goes.
    bool bPassThrough;
};

std::mutex g_lock;
std::vector<std::unique_ptr<FrameHelpHook>> g_hooks;  // under g_lock

// Under g_lock.
std::vector<std::unique_ptr<FrameHelpHook>>::iterator FindHook(HWND hwndFrame)
{
    return std::find_if(g_hooks.begin(), g_hooks.end(), [hwndFrame](const std::unique_ptr<FrameHelpHook>& p) {
        return p->hwndFrame == hwndFrame;
    });
}

HWND FrameOf(HWND hwndPage)
{
    if (!hwndPage || !GetParent(hwndPage)) {
        return nullptr;
    }
    return GetAncestor(hwndPage, GA_ROOT);
}

LONG_PTR SetProcedure(HWND hwnd, bool bUnicode, WNDPROC pfn)
{
    const auto value = reinterpret_cast<LONG_PTR>(pfn);
    return bUnicode ? SetWindowLongPtrW(hwnd, GWLP_WNDPROC, value)
                    : SetWindowLongPtrA(hwnd, GWLP_WNDPROC, value);
}

// Whether the frame's current procedure is ours, asked the way we set it
// (the other way would hand out a translating stand-in).
bool IsFramesProcedure(HWND hwnd, bool bUnicode)
{
    const LONG_PTR current =
        bUnicode ? GetWindowLongPtrW(hwnd, GWLP_WNDPROC) : GetWindowLongPtrA(hwnd, GWLP_WNDPROC);
    return current == reinterpret_cast<LONG_PTR>(&FrameHelpWndProc);
}

// Under g_lock. Puts the previous procedure back and forgets the hook when
// ours is still the frame's procedure; else a later subclass would be cut
// out of the chain (and put ours back when it leaves), so the hook stays,
// passing messages on.
void UnhookLocked(std::vector<std::unique_ptr<FrameHelpHook>>::iterator it)
{
    FrameHelpHook& hook = **it;
    if (!IsFramesProcedure(hook.hwndFrame, hook.bUnicode)) {
        hook.bPassThrough = true;
        return;
    }
    SetProcedure(hook.hwndFrame, hook.bUnicode, hook.pfnPrevious);
    g_hooks.erase(it);
}

void Unhook(HWND hwndFrame)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = FindHook(hwndFrame);
    if (it != g_hooks.end()) {
        UnhookLocked(it);
    }
}

// What the procedure needs of a hook, copied out, so that no lock is held
// while the frame's own procedure or a message box runs (either may hook or
// unhook frames).
struct HookView {
    WNDPROC pfnPrevious = nullptr;
    bool bUnicode = false;
    bool bPassThrough = false;
    std::string name;
};

bool ViewHook(HWND hwndFrame, HookView* pView)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = FindHook(hwndFrame);
    if (it == g_hooks.end()) {
        return false;
    }
    pView->pfnPrevious = (*it)->pfnPrevious;
    pView->bUnicode = (*it)->bUnicode;
    pView->bPassThrough = (*it)->bPassThrough;
    pView->name = (*it)->szName;
    return true;
}

// A frame that goes takes its hook along: the handle may soon name another
// window.
void ForgetHook(HWND hwndFrame)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = FindHook(hwndFrame);
    if (it != g_hooks.end()) {
        g_hooks.erase(it);
    }
}

void CopyName(FrameHelpHook* pHook, LPCSTR pszDisplayName)
{
    std::memset(pHook->szName, 0, sizeof(pHook->szName));
    if (pszDisplayName) {
        std::strncpy(pHook->szName, pszDisplayName, sizeof(pHook->szName) - 1);
    }
}

}  // namespace

HRESULT InstallFrameHelpHook(HWND hwndPage, LPCSTR pszDisplayName)
{
    const HWND hwndFrame = FrameOf(hwndPage);
    if (!hwndFrame) {
        return S_OK;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = FindHook(hwndFrame);
    if (it != g_hooks.end()) {
        FrameHelpHook& hook = **it;
        if (hook.bPassThrough) {
            // Still in the frame's chain: it answers F1 again.
            CopyName(&hook, pszDisplayName);
            hook.hwndPage = hwndPage;
            hook.bPassThrough = false;
        }
        return S_OK;
    }
    std::unique_ptr<FrameHelpHook> pHook(new (std::nothrow) FrameHelpHook{});
    if (!pHook) {
        return E_OUTOFMEMORY;
    }
    try {
        g_hooks.reserve(g_hooks.size() + 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    pHook->hwndFrame = hwndFrame;
    CopyName(pHook.get(), pszDisplayName);
    pHook->hwndPage = hwndPage;
    // A Unicode frame subclassed with the A functions would get its text
    // through the ANSI code page while hooked.
    pHook->bUnicode = IsWindowUnicode(hwndFrame) != FALSE;
    // The frame's messages wait for the lock until the previous procedure
    // is recorded.
    pHook->pfnPrevious =
        reinterpret_cast<WNDPROC>(SetProcedure(hwndFrame, pHook->bUnicode, &FrameHelpWndProc));
    if (!pHook->pfnPrevious) {
        return S_OK;  // a window of another process: it cannot be hooked
    }
    g_hooks.push_back(std::move(pHook));
    return S_OK;
}

HRESULT RemoveFrameHelpHook(HWND hwndPage)
{
    const HWND hwndFrame = FrameOf(hwndPage);
    if (hwndFrame) {
        Unhook(hwndFrame);
    }
    return S_OK;
}

bool AnyFrameHooked()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return !g_hooks.empty();
}

LRESULT CALLBACK FrameHelpWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    HookView view;
    if (!ViewHook(hwnd, &view)) {
        return IsWindowUnicode(hwnd) ? DefWindowProcW(hwnd, uMsg, wParam, lParam)
                                     : DefWindowProcA(hwnd, uMsg, wParam, lParam);
    }
    if (uMsg == WM_HELP && !view.bPassThrough) {
        ShowFilterHelpForF1(view.name.c_str(), hwnd);
        return TRUE;
    }
    if (uMsg == WM_NCDESTROY) {
        ForgetHook(hwnd);
    } else if (view.bPassThrough) {
        Unhook(hwnd);  // gone for good once the later subclass has left
    }
    return view.bUnicode ? CallWindowProcW(view.pfnPrevious, hwnd, uMsg, wParam, lParam)
                         : CallWindowProcA(view.pfnPrevious, hwnd, uMsg, wParam, lParam);
}

}  // namespace help
