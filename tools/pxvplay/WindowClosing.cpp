/*
 * Subclasses a window to strip the hide flag from its position changes, until the window is
 * destroyed.
 */
#include "WindowClosing.h"

#include <commctrl.h>

namespace {

constexpr UINT_PTR kSubclassId = 0x50585650;  // "PXVP"

LRESULT CALLBACK SkipHiding(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    // Sent before the change takes effect, so the edited flags are the ones applied.
    if (uMsg == WM_WINDOWPOSCHANGING && lParam)
        reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_HIDEWINDOW;
    else if (uMsg == WM_NCDESTROY)
        RemoveWindowSubclass(hwnd, SkipHiding, kSubclassId);
    return DefSubclassProc(hwnd, uMsg, wParam, lParam);
}

}  // namespace

bool GoOnlyByDestroying(HWND hwnd)
{
    // Null, as from a search that found no window, gives false.
    return hwnd && SetWindowSubclass(hwnd, SkipHiding, kSubclassId, 0);
}
