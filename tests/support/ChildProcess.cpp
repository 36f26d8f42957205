/*
 * Runs a child process whose output comes back through a pipe. Start creates the pipe and the
 * process, Wait reports the exit code or a timeout, and Output drains what the pipe holds at that
 * moment; before a successful Start, Wait has no process to ask. RunProgram chains the three, and
 * the destructor ends a child that is still running.
 */
#include "ChildProcess.h"

#include <utility>

namespace pxv::test {

ChildProcess::~ChildProcess()
{
    if (m_hProcess) {
        if (WaitForSingleObject(m_hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(m_hProcess, 99);
        CloseHandle(m_hProcess);
    }
    if (m_hOutput) CloseHandle(m_hOutput);
}

bool ChildProcess::Start(std::wstring commandLine)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE hWrite = nullptr;
    if (m_hProcess || !CreatePipe(&m_hOutput, &hWrite, &inherit, 0)) return false;
    // Both ends were created inheritable for the child's sake; the read end is taken back so that
    // only the write end is passed on.
    SetHandleInformation(m_hOutput, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = hWrite;
    startup.hStdOutput = hWrite;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets this function's own copy.
    const BOOL bStarted = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &startup, &process);
    // The child has its own copy of the write end; keeping this one open would stop the pipe from
    // ever reporting that its writers are gone.
    CloseHandle(hWrite);
    if (!bStarted) return false;
    CloseHandle(process.hThread);
    m_hProcess = process.hProcess;
    m_dwProcessId = process.dwProcessId;
    return true;
}

DWORD ChildProcess::Wait(DWORD dwMillis)
{
    DWORD dwExit = kStillRunning;
    if (m_hProcess && WaitForSingleObject(m_hProcess, dwMillis) == WAIT_OBJECT_0)
        GetExitCodeProcess(m_hProcess, &dwExit);
    return dwExit;
}

// Only what is there: the child's own children (services Wine starts on
// first use) may hold the pipe open long after it ended.
std::string ChildProcess::Output()
{
    std::string text;
    char buffer[4096];
    DWORD cbAvailable = 0, cb = 0;
    // ReadFile would block on an empty pipe, so each read happens only after the peek has found
    // bytes.
    while (m_hOutput && PeekNamedPipe(m_hOutput, nullptr, 0, nullptr, &cbAvailable, nullptr) && cbAvailable &&
           ReadFile(m_hOutput, buffer, sizeof(buffer), &cb, nullptr) && cb)
        text.append(buffer, cb);
    return text;
}

ProgramRun RunProgram(std::wstring commandLine, DWORD dwMillis)
{
    ProgramRun run;
    ChildProcess child;
    if (!child.Start(std::move(commandLine))) return run;
    // On a timeout the child is terminated when this function returns.
    run.exitCode = child.Wait(dwMillis);
    run.output = child.Output();
    return run;
}

}  // namespace pxv::test
