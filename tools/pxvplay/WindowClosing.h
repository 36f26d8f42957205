// Closing pxvplay's windows without hiding them first.
//
// Under Wine on an X display without a window manager (an X server of its
// own, such as Xvfb), hiding a top-level window waits two seconds for the
// window manager's answer, which never comes; pxvplay closes two such
// windows (the property frame, then the video window), four seconds for
// nothing. Destroying a window takes it off the screen as well and waits for
// no one, so pxvplay's windows skip the hide that comes before it. Elsewhere
// this changes nothing that shows: the window goes when it is destroyed, a
// moment later.
#pragma once

#include <windows.h>

// From now on, hwnd (a window of this thread) is never hidden, only
// destroyed. False when it cannot be arranged (another thread's window).
bool GoOnlyByDestroying(HWND hwnd);
