#include "Screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pxv::test {

namespace {

// The host path of a path on drive Z:.
std::string HostPath(const std::string& windowsPath)
{
    std::string path = windowsPath.substr(2);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// A PNG is complete when it ends with its IEND chunk.
bool IsCompletePng(const std::string& path)
{
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char tail[8] = {};
    DWORD cb = 0;
    const bool bComplete = GetFileSize(h, nullptr) > 8 &&
                           SetFilePointer(h, -8, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
                           ReadFile(h, tail, 8, &cb, nullptr) && cb == 8 && std::string(tail, 4) == "IEND";
    CloseHandle(h);
    return bComplete;
}

}  // namespace

bool Screenshot(HWND hwnd, const std::string& pathPng, const char* pszFfmpeg)
{
    RECT rc = {};
    if (!GetWindowRect(hwnd, &rc)) {
        ADD_FAILURE() << "no window for the screenshot";
        return false;
    }
    return Screenshot(rc, pathPng, pszFfmpeg);
}

bool Screenshot(const RECT& rc, const std::string& pathPng, const char* pszFfmpeg)
{
    const char* pszDisplay = std::getenv("DISPLAY");
    if (!pszDisplay) {
        ADD_FAILURE() << "no DISPLAY for the screenshot";
        return false;
    }
    DeleteFileA(pathPng.c_str());
    std::string command = std::string(pszFfmpeg) + " -loglevel error -y -f x11grab -video_size " +
                          std::to_string(rc.right - rc.left) + "x" + std::to_string(rc.bottom - rc.top) +
                          " -i " + pszDisplay + ".0+" + std::to_string(rc.left) + "," +
                          std::to_string(rc.top) + " -frames:v 1 " + HostPath(pathPng);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // ffmpeg is a Unix program: Wine 8 fills the process record of one from
    // whatever its stack held, so its "handles" may be any handle of this
    // process. They are left alone, as the host shell leaves them.
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start ffmpeg: " << GetLastError();
        return false;
    }
    const DWORD dwStart = GetTickCount();
    while (!IsCompletePng(pathPng)) {
        if (GetTickCount() - dwStart > 15000) {
            ADD_FAILURE() << "no screenshot at " << pathPng;
            return false;
        }
        Sleep(50);
    }
    return true;
}

}  // namespace pxv::test
