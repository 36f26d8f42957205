// Runs the pxvpreview executable of this build as a child process and
// collects its exit status and what it wrote to stderr.
#pragma once

#include <string>
#include <vector>

namespace pxv::test {

// The exit code of a run that the watchdog ended.
constexpr int kHung = -2;

struct ToolRun {
    int exitCode = -1;
    std::string errorText;  // stderr, with carriage returns removed
    std::string outputText; // stdout, the same
};

// The executable under test: next to the test natively given by the build,
// under Windows pxvpreview.exe in the test's own folder.
std::string PreviewExecutable();

unsigned long ProcessId();

// stdout goes to errorFile + ".out". env, when not empty, is one more
// NAME=VALUE for the child's environment.
ToolRun RunPreview(const std::vector<std::string>& args, const std::string& errorFile,
                   const std::string& env = std::string());

} // namespace pxv::test
