// Where pxvenhance may write its output. The result replaces OUT by a
// rename, so OUT must be a regular file (or nothing yet): a rename would
// put a file in place of a device, pipe or socket. A symbolic link OUT is
// followed to the file it names, so that the link stays. And OUT is never a
// file the run reads, whatever name leads to it: files are compared by
// identity (volume and file index), not by name. A read-only OUT is not
// replaced: the user may not write it.
#pragma once

#include <string>
#include <vector>

#include "JobFailure.h"

// A file the run reads, and what it is to the user ("the input file").
struct FileOfTheRun {
    std::wstring path;
    const wchar_t* role;
};

// target receives the full path to write; displayName names OUT in
// messages.
bool ResolveOutputPath(const std::wstring& output, const std::wstring& displayName,
                       const std::vector<FileOfTheRun>& filesRead, std::wstring& target, JobFailure& failure);
