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

// Takes the hook off a frame: the previous procedure goes back.
void Unhook(HWND hwndFrame)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = FindHook(hwndFrame);
    if (it == g_hooks.end()) {
        return;
    }
    SetWindowLongPtrA(hwndFrame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>((*it)->pfnPrevious));
    g_hooks.erase(it);
}

// What the procedure needs of a hook, copied out, so that no lock is held
// while the frame's own procedure or a message box runs (either may hook or
// unhook frames).
struct HookView {
    WNDPROC pfnPrevious = nullptr;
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
    pView->name = (*it)->szName;
    return true;
}

}  // namespace

HRESULT InstallFrameHelpHook(HWND hwndPage, LPCSTR pszDisplayName)
{
    const HWND hwndFrame = FrameOf(hwndPage);
    if (!hwndFrame) {
        return S_OK;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    if (FindHook(hwndFrame) != g_hooks.end()) {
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
    if (pszDisplayName) {
        std::strncpy(pHook->szName, pszDisplayName, sizeof(pHook->szName) - 1);
    }
    pHook->hwndPage = hwndPage;
    // The frame's messages wait for the lock until the previous procedure
    // is recorded.
    pHook->pfnPrevious = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hwndFrame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FrameHelpWndProc)));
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

LRESULT CALLBACK FrameHelpWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    HookView view;
    if (!ViewHook(hwnd, &view)) {
        return DefWindowProcA(hwnd, uMsg, wParam, lParam);
    }
    if (uMsg == WM_HELP) {
        ShowFilterHelpForF1(view.name.c_str());
        return TRUE;
    }
    if (uMsg == WM_NCDESTROY) {
        Unhook(hwnd);  // the handle may soon name another window
    }
    return CallWindowProcA(view.pfnPrevious, hwnd, uMsg, wParam, lParam);
}

}  // namespace help
