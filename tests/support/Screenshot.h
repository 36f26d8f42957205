// Screenshots of windows under Wine, for the README's pictures: ffmpeg, a
// program of the host system that Wine starts as one, grabs the window's
// rectangle from the X display in DISPLAY.
#pragma once

#include <windows.h>

#include <string>

namespace pxv::test {

// Writes a PNG of the window as it is on the display to pathPng (a Windows
// path on drive Z:, which is the host's root) with the ffmpeg at the host
// path pszFfmpeg, and waits until the file is complete. false, with the
// reason added to the running test, when it cannot.
bool Screenshot(HWND hwnd, const std::string& pathPng, const char* pszFfmpeg);
// The same for a rectangle of the screen.
bool Screenshot(const RECT& rc, const std::string& pathPng, const char* pszFfmpeg);

}  // namespace pxv::test
