#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "AviReader.h"
#include "FixturePaths.h"
#include "ChildVariable.h"
#include "HostShell.h"

namespace pxv::test {
namespace {

std::wstring OwnFolder()
{
    wchar_t path[MAX_PATH] = L"";
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self(path, length);
    return self.substr(0, self.find_last_of(L"\\/") + 1);
}

void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    const HANDLE hFind = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(hFind, &found));
        FindClose(hFind);
    }
    RemoveDirectoryW(folder.c_str());
}

std::string ReadAndClean(const std::wstring& path)
{
    std::string text;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file)
        return text;
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        text.append(block, got);
    std::fclose(file);
    std::string clean;
    for (char c : text)
        if (c != '\r')
            clean += c;
    return clean;
}

// The quoting that the C runtime's argument splitting undoes.
std::wstring Quote(const std::wstring& arg)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

HANDLE OpenInheritable(const std::wstring& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::wstring FixturePath(const wchar_t* name)
{
    return std::wstring(kFixtureFolder) + L"\\" + name;
}

std::wstring ToolPath()
{
    return OwnFolder() + L"pxvenhance.exe";
}

std::wstring BuiltFilterPath()
{
    return OwnFolder() + L"PXVEgHnc.ax";
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

ScratchFolder::ScratchFolder()
{
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    m_path = std::wstring(temp) + L"pxvenhance-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++counter);
    RemoveTree(m_path);
    CreateDirectoryW(m_path.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder()
{
    RemoveTree(m_path);
    // Links that lead nowhere once their target is gone are more than a
    // Windows program can remove under Wine: the host's shell removes them.
    if (GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES)
        RunHostShell("rm -rf " + ShellQuoted(HostPath(Narrow(m_path))));
}

bool ScratchFolder::Shell(const std::string& script) const
{
    return RunHostShell("cd " + ShellQuoted(HostPath(Narrow(m_path))) + " && " + script);
}

std::vector<std::wstring> ScratchFolder::Names() const
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE hFind = FindFirstFileW((m_path + L"\\*").c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(hFind, &found));
    FindClose(hFind);
    std::sort(names.begin(), names.end());
    return names;
}

void WriteTextFile(const std::wstring& path, const std::string& text)
{
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file)
        return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

ToolRun RunTool(const std::vector<std::wstring>& args, bool stderrPipe)
{
    ToolOptions options;
    options.stderrPipe = stderrPipe;
    return RunTool(args, options);
}

namespace {

constexpr DWORD kWatchdogMillis = 120000;

} // namespace

ToolRun RunTool(const std::vector<std::wstring>& args, const ToolOptions& options)
{
    const bool stderrPipe = options.stderrPipe;
    const CChildVariable variable(options.env);
    ToolRun run;
    const ScratchFolder streams;
    const std::wstring outPath = streams.File(L"stdout.txt");
    const std::wstring errPath = streams.File(L"stderr.txt");
    const std::wstring exe = ToolPath();
    std::wstring commandLine = Quote(exe);
    for (const auto& arg : args)
        commandLine += L" " + Quote(arg);

    const HANDLE hNull = OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE hOut = OpenInheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE hErr = INVALID_HANDLE_VALUE;
    HANDLE hErrRead = nullptr;
    if (stderrPipe) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&hErrRead, &hErr, &inherit, 0))
            hErr = INVALID_HANDLE_VALUE;
        else
            SetHandleInformation(hErrRead, HANDLE_FLAG_INHERIT, 0);
    } else {
        hErr = OpenInheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = hNull;
    startup.hStdOutput = hOut;
    startup.hStdError = hErr;
    PROCESS_INFORMATION process = {};
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    const bool ready = hNull != INVALID_HANDLE_VALUE && hOut != INVALID_HANDLE_VALUE && hErr != INVALID_HANDLE_VALUE;
    const BOOL started = ready && CreateProcessW(exe.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0,
                                                 nullptr, nullptr, &startup, &process);
    for (HANDLE h : {hNull, hOut, hErr})
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    if (!started) {
        if (hErrRead)
            CloseHandle(hErrRead);
        run.err = "test harness: cannot start pxvenhance.exe";
        return run;
    }
    if (options.whileRunning)
        options.whileRunning(process.hProcess);
    if (hErrRead) {
        char block[4096];
        DWORD got = 0;
        while (ReadFile(hErrRead, block, sizeof block, &got, nullptr) && got > 0)
            for (DWORD i = 0; i < got; ++i)
                if (block[i] != '\r')
                    run.err += block[i];
        CloseHandle(hErrRead);
    }
    const bool ended = WaitForSingleObject(process.hProcess, kWatchdogMillis) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.exitCode = ended ? static_cast<int>(code) : kHung;
    run.out = ReadAndClean(outPath);
    if (!stderrPipe)
        run.err = ReadAndClean(errPath);
    if (!ended)
        run.err += "test harness: pxvenhance did not end within two minutes and was ended\n";
    return run;
}

bool WriteRepeatingAvi(const std::wstring& source, const std::wstring& target, DWORD frames)
{
    std::vector<BYTE> bytes;
    if (!ReadFileBytes(source, bytes) || bytes.size() < 12)
        return false;
    const auto find = [&](const char* id) {
        const auto at = std::search(bytes.begin(), bytes.end(), id, id + 4);
        return at == bytes.end() ? std::size_t(0) : static_cast<std::size_t>(at - bytes.begin());
    };
    const std::size_t idx1 = find("idx1");
    const std::size_t avih = find("avih");
    const std::size_t strh = find("strh");
    if (!idx1 || !avih || !strh)
        return false;
    DWORD cbIndex = 0;
    std::memcpy(&cbIndex, &bytes[idx1 + 4], 4);
    const std::vector<BYTE> entries(bytes.begin() + static_cast<std::ptrdiff_t>(idx1 + 8),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(idx1 + 8 + cbIndex));
    if (entries.size() < 16 || entries.size() % 16 || idx1 + 8 + cbIndex != bytes.size())
        return false;
    bytes.resize(idx1 + 8);
    for (DWORD i = 0; i < frames; ++i) {
        const std::size_t entry = (i % (entries.size() / 16)) * 16;
        bytes.insert(bytes.end(), entries.begin() + static_cast<std::ptrdiff_t>(entry),
                     entries.begin() + static_cast<std::ptrdiff_t>(entry + 16));
    }
    const DWORD cbNewIndex = frames * 16;
    const DWORD cbRiff = static_cast<DWORD>(bytes.size() - 8);
    std::memcpy(&bytes[idx1 + 4], &cbNewIndex, 4);
    std::memcpy(&bytes[4], &cbRiff, 4);
    std::memcpy(&bytes[avih + 8 + 16], &frames, 4);  // dwTotalFrames
    std::memcpy(&bytes[strh + 8 + 32], &frames, 4);  // dwLength
    FILE* file = _wfopen(target.c_str(), L"wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::string Narrow(const std::wstring& text)
{
    const int cb = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(cb > 0 ? cb : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], cb, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

std::wstring Widen(const std::string& text)
{
    const int cch = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(cch > 0 ? cch : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], cch);
    wide.resize(wide.size() - 1);
    return wide;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

GuardedBytes::GuardedBytes(std::size_t size) : m_size(size)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
    const std::size_t dataPages = (size + page - 1) / page;
    m_pBase = static_cast<BYTE*>(
        VirtualAlloc(nullptr, (dataPages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!m_pBase)
        return;
    DWORD old = 0;
    VirtualProtect(m_pBase + dataPages * page, page, PAGE_NOACCESS, &old);
    m_pData = m_pBase + dataPages * page - size;
}

GuardedBytes::~GuardedBytes()
{
    if (m_pBase)
        VirtualFree(m_pBase, 0, MEM_RELEASE);
}

} // namespace pxv::test
