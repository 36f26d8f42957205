// Runs a program of this build to its end as a child process, under a
// watchdog, with stdin empty and stdout and stderr captured: natively with
// posix_spawn, under Wine with CreateProcess.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <functional>
#endif

namespace pxv::test {

// Paths and arguments in the form the platform's process API takes.
#ifdef _WIN32
using HostString = std::wstring;
#else
using HostString = std::string;
#endif

// The exit code of a run that the watchdog ended.
constexpr int kHung = -2;

struct ProcessRun {
    int exitCode = -1;  // kHung when ended by the watchdog; natively 128 + signal for a crash
    std::string out;    // stdout, carriage returns removed
    std::string err;    // stderr, the same, with a line from the harness when it failed or hung
};

struct ProcessOptions {
    // The folder that receives the captured streams (stdout.txt, stderr.txt);
    // it must exist.
    HostString streamFolder;
    // One more NAME=VALUE for the child's environment (empty: none).
    HostString env;
    unsigned watchdogMillis = 60000;
#ifdef _WIN32
    // stderr a pipe (as for a user who pipes it) instead of a file.
    bool stderrPipe = false;
    // Called once the child has started, with its process handle, while the
    // harness waits (to end it from outside, for one).
    std::function<void(HANDLE hProcess)> whileRunning;
#endif
};

ProcessRun RunProcess(const HostString& exe, const std::vector<HostString>& args,
                      const ProcessOptions& options);

#ifdef _WIN32
// The quoting that the C runtime's argument splitting undoes: backslashes are
// literal except before a quote, where each must be doubled.
std::wstring QuoteArgument(const std::wstring& arg);
#endif

}  // namespace pxv::test
