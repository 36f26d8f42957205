// Helpers of the pxvenhance tests: fixture and scratch folders, the tool
// run as a child process.
#pragma once

#include <windows.h>

#include "ProcessRunner.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace pxv::test {

// The folder of AVI fixtures that the build made with ffmpeg.
std::wstring FixturePath(const wchar_t* name);
// pxvenhance.exe and PXVEgHnc.ax next to the test executable.
std::wstring ToolPath();
std::wstring BuiltFilterPath();
bool FileExists(const std::wstring& path);

// A fresh folder of its own, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::wstring& Path() const { return m_path; }
    std::wstring File(const wchar_t* name) const { return m_path + L"\\" + name; }
    // The names in the folder, for "nothing was left behind".
    std::vector<std::wstring> Names() const;
    // Runs script with the host's shell in the folder (for named pipes and
    // links, which a Windows program cannot make under Wine).
    bool Shell(const std::string& script) const;

private:
    std::wstring m_path;
};

void WriteTextFile(const std::wstring& path, const std::string& text);

using ToolRun = ProcessRun;

struct ToolOptions {
    bool stderrPipe = false;  // stderr a pipe (as for a user who pipes it), else a file
    std::wstring env;         // one more NAME=VALUE for the child's environment
    // Called once the child has started, with its process handle, while the
    // harness waits (to end it from outside, for one).
    std::function<void(HANDLE hProcess)> whileRunning;
};

// Whether RunTool makes the tool read through the runtime's AVI splitter
// (--splitter), as PXV_TEST_TOOL_SPLITTER asks; otherwise uncompressed video
// comes through the tool's own source.
bool ToolReadsWithSplitter();

// Runs pxvenhance.exe with these arguments, under a watchdog: a run that has
// not ended within two minutes is ended and reported as kHung.
ToolRun RunTool(const std::vector<std::wstring>& args, bool stderrPipe = false);
ToolRun RunTool(const std::vector<std::wstring>& args, const ToolOptions& options);

// Writes target: source (an AVI file of the fixtures, its idx1 its last
// chunk) whose index lists its frames over and over, frames in all, so that
// a splitter delivers a long clip from a small file.
bool WriteRepeatingAvi(const std::wstring& source, const std::wstring& target, DWORD frames);

std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

// The lines of text that start with prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

}  // namespace pxv::test
