#include "ToolProcess.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>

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

// A run that has not ended by then hangs: it is killed and reported so.
constexpr int kWatchdogMillis = 60000;
const char kHungText[] = "test harness: pxvpreview did not end within a minute and was killed\n";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string clean;
    for (char c : text)
        if (c != '\r')
            clean += c;
    return clean;
}

} // namespace

#ifdef _WIN32

unsigned long ProcessId()
{
    return GetCurrentProcessId();
}

std::string PreviewExecutable()
{
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string self(path, length);
    return self.substr(0, self.find_last_of("\\/") + 1) + "pxvpreview.exe";
}

namespace {

// The quoting that the C runtime's argument splitting undoes: backslashes
// are literal except before a quote, where each must be doubled (a folder
// path ends in one).
std::string Quote(const std::string& arg)
{
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

} // namespace

ToolRun RunPreview(const std::vector<std::string>& args, const std::string& errorFile, const std::string& env)
{
    ToolRun run;
    const std::string exe = PreviewExecutable();
    const CChildVariable variable(std::wstring(env.begin(), env.end()));
    std::string commandLine = Quote(exe);
    for (const auto& arg : args)
        commandLine += " " + Quote(arg);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE error = CreateFileA(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE output = CreateFileA((errorFile + ".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, 0, nullptr);
    if (error == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE || null == INVALID_HANDLE_VALUE) {
        run.errorText = "test harness: cannot open the child's stdio";
        for (HANDLE h : {error, output, null})
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        return run;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process = {};
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    const BOOL started = CreateProcessA(exe.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(error);
    CloseHandle(output);
    CloseHandle(null);
    if (!started) {
        run.errorText = "test harness: cannot start " + exe;
        return run;
    }
    const bool ended = WaitForSingleObject(process.hProcess, kWatchdogMillis) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.exitCode = ended ? static_cast<int>(code) : kHung;
    run.errorText = ReadText(errorFile) + (ended ? "" : kHungText);
    run.outputText = ReadText(errorFile + ".out");
    return run;
}

#else

unsigned long ProcessId()
{
    return static_cast<unsigned long>(getpid());
}

std::string PreviewExecutable()
{
    return PXVPREVIEW_EXE;
}

ToolRun RunPreview(const std::vector<std::string>& args, const std::string& errorFile, const std::string& env)
{
    ToolRun run;
    const std::string exe = PreviewExecutable();
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry)
        envp.push_back(*entry);
    if (!env.empty())
        envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string outputFile = errorFile + ".out";
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int started = posix_spawn(&child, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        run.errorText = "test harness: cannot start " + exe;
        return run;
    }
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < kWatchdogMillis && !ended; waited += 5) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        ended = done == child || (done < 0 && errno != EINTR);
        if (!ended)
            usleep(5000);
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        run.exitCode = kHung;
        run.errorText = ReadText(errorFile) + kHungText;
        return run;
    }
    // A crash must not look like a clean refusal.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.errorText = ReadText(errorFile);
    run.outputText = ReadText(outputFile);
    return run;
}

#endif

} // namespace pxv::test
