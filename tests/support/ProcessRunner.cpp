/*
 * Runs a program as a child with empty standard input and hands back its exit code and captured
 * output. The two RunProcess versions, on CreateProcessW and on posix_spawn, take the same path:
 * send the streams to files in the stream folder, start, wait under a watchdog, end a child that
 * overruns, then read the files back. On Windows stderr can come through a pipe instead. A failed
 * start returns early with the reason in run.err. The file names are fixed, so runs that overlap
 * need separate folders.
 */
#include "ProcessRunner.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include "ChildVariable.h"
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace pxv::test {
namespace {

// Drops every carriage return, also one that stands alone, so that expected texts can be written
// with plain newlines on both platforms.
std::string WithoutCarriageReturns(const std::string& text)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r') clean += c;
    return clean;
}

std::string ReadText(const HostString& path)
{
#ifdef _WIN32
    std::string text;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return text;
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    std::fclose(file);
#else
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#endif
    return WithoutCarriageReturns(text);
}

std::string HungNote(unsigned watchdogMillis)
{
    return "test harness: the program did not end within " + std::to_string(watchdogMillis / 1000) +
           " s and was ended\n";
}

}  // namespace

#ifdef _WIN32

// Quotes every argument, also empty ones and those without spaces, so that the usual Windows
// argument parsing gives back the same text.
std::wstring QuoteArgument(const std::wstring& arg)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows. Before a quote each is doubled and one
        // more escapes the quote, so one backslash and a quote become three backslashes and a
        // quote.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled too; a folder ending in
    // one would otherwise escape it.
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

namespace {

HANDLE OpenInheritable(const std::wstring& path, DWORD access, DWORD disposition)
{
    // TRUE makes the handle inheritable; without it the child could not use the value put into
    // STARTUPINFOW.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The three standard handles of the child; this process's copies close
// with the object, the read end of a stderr pipe stays with the harness.
struct ChildStreams {
    HANDLE hNull = INVALID_HANDLE_VALUE;
    HANDLE hOut = INVALID_HANDLE_VALUE;
    HANDLE hErr = INVALID_HANDLE_VALUE;
    HANDLE hErrRead = nullptr;

    ChildStreams(const std::wstring& outPath, const std::wstring& errPath, bool stderrPipe)
    {
        hNull = OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
        hOut = OpenInheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
        if (!stderrPipe) {
            hErr = OpenInheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
            return;
        }
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&hErrRead, &hErr, &inherit, 0)) {
            hErr = INVALID_HANDLE_VALUE;
            hErrRead = nullptr;
        } else {
            // CreatePipe made both ends inheritable, but the read end must stay out of the child,
            // or the pipe would keep a reader after the harness closes its own.
            SetHandleInformation(hErrRead, HANDLE_FLAG_INHERIT, 0);
        }
    }
    ~ChildStreams()
    {
        CloseChildEnds();
        if (hErrRead) CloseHandle(hErrRead);
    }
    ChildStreams(const ChildStreams&) = delete;
    ChildStreams& operator=(const ChildStreams&) = delete;

    bool Ready() const
    {
        return hNull != INVALID_HANDLE_VALUE && hOut != INVALID_HANDLE_VALUE && hErr != INVALID_HANDLE_VALUE;
    }
    // Once the child holds them: the pipe then ends when the child does.
    void CloseChildEnds()
    {
        for (HANDLE* p : {&hNull, &hOut, &hErr}) {
            if (*p != INVALID_HANDLE_VALUE) CloseHandle(*p);
            *p = INVALID_HANDLE_VALUE;
        }
    }
    std::string DrainErrorPipe()
    {
        std::string text;
        char block[4096];
        DWORD got = 0;
        // ReadFile fails once the last write end is closed and the pipe is empty, which ends the
        // loop.
        while (hErrRead && ReadFile(hErrRead, block, sizeof block, &got, nullptr) && got > 0)
            text.append(block, got);
        return WithoutCarriageReturns(text);
    }
};

}  // namespace

ProcessRun RunProcess(const std::wstring& exe, const std::vector<std::wstring>& args,
                      const ProcessOptions& options)
{
    ProcessRun run;
    const CChildVariable variable(options.env);
    const std::wstring outPath = options.streamFolder + L"\\stdout.txt";
    const std::wstring errPath = options.streamFolder + L"\\stderr.txt";
    std::wstring commandLine = QuoteArgument(exe);
    for (const auto& arg : args) commandLine += L" " + QuoteArgument(arg);

    ChildStreams streams(outPath, errPath, options.stderrPipe);
    const bool bReady = streams.Ready();
    const DWORD dwStreamsError = bReady ? 0 : GetLastError();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = streams.hNull;
    startup.hStdOutput = streams.hOut;
    startup.hStdError = streams.hErr;
    PROCESS_INFORMATION process = {};
    // Wine answers ERROR_INTERNAL_ERROR now and then when the host cannot
    // start its loader at that moment (seen under heavy load); that says
    // nothing about the program, so the start is tried again.
    BOOL started = FALSE;
    DWORD dwStartError = 0;
    for (int attempt = 0; bReady && !started && attempt < 3; ++attempt) {
        if (attempt > 0) Sleep(200);
        started = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &process);
        dwStartError = started ? 0 : GetLastError();
        // Success leaves 0 here, so this ends the loop both when the child runs and when the start
        // failed for any other reason.
        if (dwStartError != ERROR_INTERNAL_ERROR) break;
    }
    // Must come before DrainErrorPipe: a write end still open in this process would keep its
    // ReadFile waiting forever.
    streams.CloseChildEnds();
    if (!started) {
        // The system's reason, so that a failure here can be told from the tool's.
        run.err = bReady
                      ? "test harness: cannot start the program, error " + std::to_string(dwStartError) + "\n"
                      : "test harness: cannot open the child's streams, error " +
                            std::to_string(dwStreamsError) + "\n";
        return run;
    }
    // The handle is closed further down, so the callback must neither close it nor keep it. The
    // watchdog's time starts after the callback returns.
    if (options.whileRunning) options.whileRunning(process.hProcess);
    // Drained before the wait, since a child blocked on a full pipe could not end.
    if (options.stderrPipe) run.err = streams.DrainErrorPipe();
    const bool ended = WaitForSingleObject(process.hProcess, options.watchdogMillis) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(process.hProcess, 1);
        // Termination is asynchronous, so this gives the process up to 10 seconds to go before its
        // files are read.
        WaitForSingleObject(process.hProcess, 10000);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.exitCode = ended ? static_cast<int>(code) : kHung;
    run.out = ReadText(outPath);
    // With a pipe the text is already in run.err, and this run wrote no stderr file.
    if (!options.stderrPipe) run.err = ReadText(errPath);
    if (!ended) run.err += HungNote(options.watchdogMillis);
    return run;
}

#else

namespace {

// Polls, so that the watchdog needs no signal handler or thread.
bool WaitWithin(pid_t child, unsigned millis, int& status)
{
    // Counts the sleeps asked for, not clock time: a limit of 12 polls at 0, 5 and 10 before
    // giving up.
    for (unsigned waited = 0; waited < millis; waited += 5) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) return true;
        usleep(5000);
    }
    return false;
}

}  // namespace

// A child ended by a signal comes back as 128 plus the signal's number, so SIGSEGV, 11 on Linux,
// gives 139.
ProcessRun RunProcess(const std::string& exe, const std::vector<std::string>& args,
                      const ProcessOptions& options)
{
    ProcessRun run;
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
    if (!options.env.empty()) envp.push_back(const_cast<char*>(options.env.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const std::string outPath = options.streamFolder + "/stdout.txt";
    const std::string errPath = options.streamFolder + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int started = posix_spawn(&child, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        run.err = "test harness: cannot start " + exe + "\n";
        return run;
    }
    int status = 0;
    const bool ended = WaitWithin(child, options.watchdogMillis, status);
    if (!ended) {
        kill(child, SIGKILL);
        // SIGKILL cannot be caught, so this wait ends soon; it also reaps the child, which would
        // otherwise stay a zombie.
        waitpid(child, &status, 0);
    }
    // A crash must not look like a clean refusal.
    run.exitCode = !ended ? kHung : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    if (!ended) run.err += HungNote(options.watchdogMillis);
    return run;
}

#endif

}  // namespace pxv::test
