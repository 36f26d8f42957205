// Runs the pxvpreview executable of this build as a child process and
// collects its exit status and what it wrote.
#pragma once

#include "ProcessRunner.h"

#include <string>
#include <vector>

namespace pxv::test {

using ToolRun = ProcessRun;

// The executable under test: next to the test natively given by the build,
// under Windows pxvpreview.exe in the test's own folder.
std::string PreviewExecutable();

unsigned long ProcessId();

// The captured streams land in streamFolder. env, when not empty, is one
// more NAME=VALUE for the child's environment.
ToolRun RunPreview(const std::vector<std::string>& args, const std::string& streamFolder,
                   const std::string& env = std::string());

}  // namespace pxv::test
