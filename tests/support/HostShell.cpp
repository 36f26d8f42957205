#include "HostShell.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <fstream>
#else
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace pxv::test {

std::string ShellQuoted(const std::string& text)
{
    return "'" + text + "'";
}

#ifdef _WIN32

namespace {

// Wine's own export: no header declares it, and Windows has none.
using UnixFileNameFunction = char*(CDECL*)(LPCWSTR);

std::wstring Widen(const std::string& text)
{
    const int cch = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(cch > 0 ? cch : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], cch);
    wide.resize(wide.size() - 1);
    return wide;
}

}  // namespace

std::string HostPath(const std::string& path)
{
    const auto pUnixName = reinterpret_cast<UnixFileNameFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!pUnixName) return std::string();
    char* pName = pUnixName(Widen(path).c_str());
    if (!pName) return std::string();
    std::string name = pName;
    HeapFree(GetProcessHeap(), 0, pName);
    return name;
}

// Wine starts a Unix program through CreateProcess but gives no handle to
// wait on: the script writes its status into a marker file last, and the
// marker's arrival ends the wait.
bool RunHostShell(const std::string& script)
{
    char folder[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, folder);
    static int s_counter = 0;
    const std::string marker = std::string(folder) + "host-shell-" + std::to_string(GetCurrentProcessId()) +
                               "-" + std::to_string(++s_counter) + ".status";
    const std::string hostMarker = HostPath(marker);
    if (hostMarker.empty()) return false;
    DeleteFileA(marker.c_str());
    const std::string wrapped = "(" + script + "); echo $? > " + ShellQuoted(hostMarker + ".part") +
                                " && mv " + ShellQuoted(hostMarker + ".part") + " " + ShellQuoted(hostMarker);
    std::string commandLine = "/bin/sh -c \"" + wrapped + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // For a Unix program Wine 8 reports success with the process record
    // filled from whatever its stack held (the traced pid is garbage): the
    // "handles" in it may be any handle of this process, and closing them
    // closed this process's own handles. They are left alone.
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    for (int waited = 0; waited < 60000; waited += 10) {
        if (GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
            int status = -1;
            std::ifstream(marker) >> status;
            DeleteFileA(marker.c_str());
            return status == 0;
        }
        Sleep(10);
    }
    return false;
}

#else

std::string HostPath(const std::string& path)
{
    return path;
}

bool RunHostShell(const std::string& script)
{
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif

}  // namespace pxv::test
