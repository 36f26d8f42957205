// Shell commands on the machine that runs the tests, for what a Windows
// program cannot make under Wine: named pipes, symbolic and hard links.
#pragma once

#include <string>

namespace pxv::test {

// The host's name for a path of this process: under Wine the Unix path of a
// Windows path (empty when it has none), natively the path itself.
std::string HostPath(const std::string& path);

// Single-quoted for the shell (paths hold no quotes in tests).
std::string ShellQuoted(const std::string& text);

// Runs script with /bin/sh; true when it exited with status 0 within a
// minute. The script holds no double quotes (under Wine it travels inside
// a quoted Windows command line).
bool RunHostShell(const std::string& script);

}  // namespace pxv::test
