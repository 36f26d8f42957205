// F1 anywhere in a property frame opens the filter's help.
//
// A page's own dialog gets WM_HELP for its own controls only; F1 on the
// frame's buttons or tabs goes to the frame window. So while a page is
// active, the frame's window procedure is replaced by FrameHelpWndProc,
// which answers WM_HELP with ShowFilterHelp (and "Can't find help file."
// when that fails) and hands every other message to the frame's own
// procedure.
//
// The frame is the page's top-level window: in a real OLE property frame a
// page's parent is an inner window per page, which F1 on the frame's own
// controls never reaches.
//
// What a hook needs (the filter's name, the previous procedure) is kept in a
// list of this module's own, keyed by frame window: the frame's user data
// and window properties belong to the frame and whoever else hooks it, and
// are neither read nor written here. At most one hook hangs on a frame:
// installing again keeps the first one and its name, removing again is
// harmless, and removal puts the previous window procedure back. A Unicode
// frame is hooked with the W functions, so its text keeps every character.
//
// Another subclass installed after the hook would be cut out of the chain
// if removal put the previous procedure back under it: then the hook only
// stops answering F1 and passes every message on, until it is the frame's
// procedure again (the later subclass has left) or the frame goes. A frame
// destroyed while hooked drops its hook with its last message. While any
// frame still calls the hook, the module must stay loaded (AnyFrameHooked).
//
// The calls run on the frame's thread; the list is locked, so frames of
// several threads may be hooked at once.
#pragma once

#include <windows.h>

namespace help {

// Hooks the top-level window of hwndPage, unless it is hooked already.
// S_OK, or E_OUTOFMEMORY when the hook cannot be recorded (the frame then
// stays as it is). A page without a frame (no parent) changes nothing.
HRESULT InstallFrameHelpHook(HWND hwndPage, LPCSTR pszDisplayName);
// Unhooks the top-level window of hwndPage, whichever page hooked it.
// Always S_OK.
HRESULT RemoveFrameHelpHook(HWND hwndPage);
// Whether some frame's procedure still leads into this module.
bool AnyFrameHooked();
// The procedure a hooked frame runs.
LRESULT CALLBACK FrameHelpWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

}  // namespace help
