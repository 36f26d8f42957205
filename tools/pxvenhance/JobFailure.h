// How a step of pxvenhance failed: the exit status for the tool, what the
// failure concerns (a file name as the user gave it, or nothing) and the
// problem in words.
#pragma once

#include <string>

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the runtime or the filter failed
constexpr int kExitBadFile = 2;  // bad command line, input, settings file or output

struct JobFailure {
    int exitCode = kExitOk;
    std::wstring subject;
    std::wstring problem;
};

// Fills failure and returns false, for one-line refusals.
inline bool Fail(JobFailure& failure, int exitCode, const std::wstring& subject, const std::wstring& problem)
{
    failure.exitCode = exitCode;
    failure.subject = subject;
    failure.problem = problem;
    return false;
}
