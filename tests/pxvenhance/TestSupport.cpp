/*
 * Gives the tests their paths, their temporary folders, the tool's child process and small file
 * and text helpers. The tool and the built filter are looked for beside the running test
 * executable, while files that a test writes go into a ScratchFolder that lasts as long as its
 * object. RunTool turns its options into those of RunProcess, puts the splitter option first when
 * the environment asks for it, and gives the captured streams a scratch folder of their own.
 * WriteRepeatingAvi makes long inputs by patching a fixture's index and headers.
 */
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "AviReader.h"
#include "FixturePaths.h"
#include "HostShell.h"
#include "ProcessRunner.h"

namespace pxv::test {
namespace {

// Keeps the trailing separator, so callers append a bare file name: C:\t\tests.exe gives C:\t\.
// Without a separator the result is empty, as npos + 1 is 0.
std::wstring OwnFolder()
{
    wchar_t path[MAX_PATH] = L"";
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self(path, length);
    return self.substr(0, self.find_last_of(L"\\/") + 1);
}

// Works depth first, since RemoveDirectoryW takes only an empty folder. Failures are not reported;
// ~ScratchFolder looks afterwards whether the folder is still there.
void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    const HANDLE hFind = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(hFind, &found));
        // An open search handle can keep the folder from going away, so it is closed before
        // RemoveDirectoryW.
        FindClose(hFind);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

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

// True for a folder too: only the presence of attributes is tested.
bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

ScratchFolder::ScratchFolder()
{
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test processes that run side by side apart, the counter the folders
    // within one process, as in pxvenhance-test-4242-1.
    m_path = std::wstring(temp) + L"pxvenhance-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++counter);
    // Process ids are reused, so a run that was killed may have left a folder of this name; its
    // files would upset the tests that compare Names().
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
    if (hFind == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(hFind, &found));
    FindClose(hFind);
    // The order of a directory search depends on the file system; sorting lets tests compare with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode writes the bytes unchanged, zeros and line feeds included, so tests also write AVI
// data with it. A file that cannot be opened is silently skipped.
void WriteTextFile(const std::wstring& path, const std::string& text)
{
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

bool ToolReadsWithSplitter()
{
    const char* value = std::getenv("PXV_TEST_TOOL_SPLITTER");
    // Unset, empty and "0" mean no; any other value means yes.
    return value && *value && std::string(value) != "0";
}

ToolRun RunTool(const std::vector<std::wstring>& args, bool stderrPipe)
{
    ToolOptions options;
    options.stderrPipe = stderrPipe;
    return RunTool(args, options);
}

ToolRun RunTool(const std::vector<std::wstring>& args, const ToolOptions& options)
{
    // Kept apart from the test's own folder, whose names are compared exactly after a run.
    const ScratchFolder streams;
    ProcessOptions process;
    process.streamFolder = streams.Path();
    process.env = options.env;
    process.watchdogMillis = 120000;
    process.stderrPipe = options.stderrPipe;
    process.whileRunning = options.whileRunning;
    // The runs of the tool's tests once more through the runtime's splitter:
    // every case must hold on either way of reading.
    std::vector<std::wstring> toolArgs;
    if (ToolReadsWithSplitter()) toolArgs.push_back(L"--splitter");
    toolArgs.insert(toolArgs.end(), args.begin(), args.end());
    return RunProcess(ToolPath(), toolArgs, process);
}

// Only the index grows; the frame chunks stay where they are, so the copied entries still point at
// them. The count is one of index entries, which equals video frames when the source has a single
// video stream.
bool WriteRepeatingAvi(const std::wstring& source, const std::wstring& target, DWORD frames)
{
    std::vector<BYTE> bytes;
    if (!ReadFileBytes(source, bytes) || bytes.size() < 12) return false;
    const auto find = [&](const char* id) {
        const auto at = std::search(bytes.begin(), bytes.end(), id, id + 4);
        // 0 can stand for "not found" because an AVI file begins with RIFF. Offsets, unlike
        // iterators, also stay valid when bytes grows below.
        return at == bytes.end() ? std::size_t(0) : static_cast<std::size_t>(at - bytes.begin());
    };
    const std::size_t idx1 = find("idx1");
    const std::size_t avih = find("avih");
    const std::size_t strh = find("strh");
    if (!idx1 || !avih || !strh) return false;
    DWORD cbIndex = 0;
    std::memcpy(&cbIndex, &bytes[idx1 + 4], 4);
    const std::vector<BYTE> entries(bytes.begin() + static_cast<std::ptrdiff_t>(idx1 + 8),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(idx1 + 8 + cbIndex));
    // The index must hold at least one entry, only whole entries of 16 bytes, and end the file.
    if (entries.size() < 16 || entries.size() % 16 || idx1 + 8 + cbIndex != bytes.size()) return false;
    bytes.resize(idx1 + 8);
    for (DWORD i = 0; i < frames; ++i) {
        // Wraps round the old entries: with 10 of them, i = 23 takes entry 3, at byte 48.
        const std::size_t entry = (i % (entries.size() / 16)) * 16;
        bytes.insert(bytes.end(), entries.begin() + static_cast<std::ptrdiff_t>(entry),
                     entries.begin() + static_cast<std::ptrdiff_t>(entry + 16));
    }
    const DWORD cbNewIndex = frames * 16;
    // A RIFF size leaves out its own id and size field, 8 bytes together.
    const DWORD cbRiff = static_cast<DWORD>(bytes.size() - 8);
    std::memcpy(&bytes[idx1 + 4], &cbNewIndex, 4);
    std::memcpy(&bytes[4], &cbRiff, 4);
    // The 8 skips the chunk's id and size. Both counts must match the new index, or a reader could
    // stop at the old length.
    std::memcpy(&bytes[avih + 8 + 16], &frames, 4);  // dwTotalFrames
    std::memcpy(&bytes[strh + 8 + 32], &frames, 4);  // dwLength
    return WriteFileBytes(target, bytes);
}

std::string Narrow(const std::wstring& text)
{
    const int cb = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the count includes the terminator, which the last resize drops: "é" needs 3
    // bytes and gives 2. On failure the count is 0 and the one-character buffer shrinks to an
    // empty string.
    std::string narrow(cb > 0 ? cb : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], cb, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

std::wstring Widen(const std::string& text)
{
    // Counts UTF-16 units, terminator included: the two bytes of "é" give 2 here and a result of
    // length 1.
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
        // A last line without a line feed still counts; start then passes the end and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // compare clamps to the line's length, so a line shorter than prefix simply differs.
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace pxv::test
