/*
 * Finds the pxvpreview executable and runs it as a child process through RunProcess, with one
 * implementation for Windows and one for other systems. The Windows branch looks beside the
 * running test and widens each string before the call. The other branch takes the path from a
 * build macro and passes the strings on as they are.
 */
#include "ToolProcess.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace pxv::test {

#ifdef _WIN32

unsigned long ProcessId()
{
    return GetCurrentProcessId();
}

std::string PreviewExecutable()
{
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // The cut keeps the last separator. Without one, npos + 1 wraps to 0 and the bare file name
    // remains.
    std::string self(path, length);
    return self.substr(0, self.find_last_of("\\/") + 1) + "pxvpreview.exe";
}

namespace {

// The tests name files in the ANSI code page, as the tool's own main does.
std::wstring Widen(const std::string& text)
{
    // The length -1 makes the count include the terminator, which the final resize drops: "ab"
    // gives 3, then 2.
    const int cch = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(cch > 0 ? cch : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], cch);
    wide.resize(wide.size() - 1);
    return wide;
}

}  // namespace

ToolRun RunPreview(const std::vector<std::string>& args, const std::string& streamFolder,
                   const std::string& env)
{
    std::vector<std::wstring> wideArgs;
    for (const auto& arg : args) wideArgs.push_back(Widen(arg));
    ProcessOptions options;
    options.streamFolder = Widen(streamFolder);
    options.env = Widen(env);
    return RunProcess(Widen(PreviewExecutable()), wideArgs, options);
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

ToolRun RunPreview(const std::vector<std::string>& args, const std::string& streamFolder,
                   const std::string& env)
{
    ProcessOptions options;
    options.streamFolder = streamFolder;
    options.env = env;
    return RunProcess(PreviewExecutable(), args, options);
}

#endif

}  // namespace pxv::test
