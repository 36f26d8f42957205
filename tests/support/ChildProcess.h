// A program the tests start under Wine as a child process, with its standard
// output and error streams in one pipe: its exit code, what it wrote, and its
// process id (to find its windows). A child still running when this goes is
// terminated, so that no test leaves one behind.
#pragma once

#include <windows.h>

#include <string>

namespace pxv::test {

class ChildProcess {
public:
    static constexpr DWORD kStillRunning = static_cast<DWORD>(-1);

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the command line (the program's path quoted where it must be);
    // false when it cannot be started.
    bool Start(std::wstring commandLine);
    // The exit code once the child has ended within dwMillis, else
    // kStillRunning.
    DWORD Wait(DWORD dwMillis);
    // What the child has written so far (and not yet taken).
    std::string Output();
    DWORD Id() const { return m_dwProcessId; }

private:
    HANDLE m_hProcess = nullptr;
    HANDLE m_hOutput = nullptr;  // the pipe's read end
    DWORD m_dwProcessId = 0;
};

// Runs a command line to its end (at most dwMillis): the exit code, or
// kStillRunning, and what it wrote.
struct ProgramRun {
    DWORD exitCode = ChildProcess::kStillRunning;
    std::string output;
};
ProgramRun RunProgram(std::wstring commandLine, DWORD dwMillis = 120000);

}  // namespace pxv::test
