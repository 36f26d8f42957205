// Runs the pxvpreview executable of this build as a child process and
// collects its exit status and what it wrote to stderr.
#pragma once

#include <string>
#include <vector>

namespace pxvtest {

struct ToolRun {
    int exitCode = -1;
    std::string errorText; // stderr, with carriage returns removed
};

// The executable under test: next to the test natively given by the build,
// under Windows pxvpreview.exe in the test's own folder.
std::string PreviewExecutable();

unsigned long ProcessId();

ToolRun RunPreview(const std::vector<std::string>& args, const std::string& errorFile);

} // namespace pxvtest
