#include "OutputPath.h"

#include <windows.h>

#include <cstring>

#include "Messages.h"
#include "WindowsFileIdentity.h"

namespace {

using pxv::IsMissing;
using pxv::OpenForAttributes;
using pxv::SameFile;

bool Identify(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info)
{
    const HANDLE hFile = OpenForAttributes(path);
    if (hFile == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileInformationByHandle(hFile, &info);
    CloseHandle(hFile);
    return ok != 0;
}

// The name of the file itself, links resolved; fallback when the system has
// none.
std::wstring FinalPath(HANDLE hFile, const std::wstring& fallback)
{
    const DWORD cch = GetFinalPathNameByHandleW(hFile, nullptr, 0, FILE_NAME_NORMALIZED);
    if (cch == 0) return fallback;
    std::wstring path(cch, L'\0');
    const DWORD used = GetFinalPathNameByHandleW(hFile, &path[0], cch, FILE_NAME_NORMALIZED);
    if (used == 0 || used >= cch) return fallback;
    path.resize(used);
    pxv::DropDrivePrefix(path);
    return path;
}

std::wstring NotAFile(const char* kind)
{
    return L"is " + std::wstring(kind, kind + std::strlen(kind)) +
           L", not a regular file: name a file for the output";
}

}  // namespace

bool ResolveOutputPath(const std::wstring& output, const std::wstring& displayName,
                       const std::vector<FileOfTheRun>& filesRead, std::wstring& target, JobFailure& failure)
{
    target = output;
    const HANDLE hFile = OpenForAttributes(output);
    if (hFile == INVALID_HANDLE_VALUE) {
        const DWORD dwOpenError = GetLastError();
        // Only where nothing at all stands is OUT a new file: a link that
        // leads nowhere (which the system shows on Windows) would be
        // replaced by the rename.
        const bool bNothing = GetFileAttributesW(output.c_str()) == INVALID_FILE_ATTRIBUTES;
        if (bNothing && IsMissing(dwOpenError)) return true;
        return Fail(failure, kExitBadFile, displayName,
                    IsMissing(dwOpenError) ? L"is a symbolic link to nothing: name the file itself"
                                           : L"cannot be replaced: " + SystemErrorText(dwOpenError));
    }
    const DWORD type = GetFileType(hFile);
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool bKnown = GetFileInformationByHandle(hFile, &info) != 0;
    const std::wstring final = FinalPath(hFile, output);
    CloseHandle(hFile);
    if (const char* kind = pxv::NotAFileKind(type, bKnown, info))
        return Fail(failure, kExitBadFile, displayName, NotAFile(kind));
    // The rename that completes a run would replace even a file the user
    // may not write: like cp, the tool leaves such a file alone.
    if (bKnown && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        return Fail(failure, kExitBadFile, displayName,
                    L"cannot be replaced: it is read-only (" + SystemErrorText(ERROR_ACCESS_DENIED) + L")");
    for (const FileOfTheRun& file : filesRead) {
        BY_HANDLE_FILE_INFORMATION read = {};
        if (!file.path.empty() && Identify(file.path, read) && SameFile(read, info))
            return Fail(failure, kExitBadFile, displayName,
                        L"is " + std::wstring(file.role) + L"; name another output");
    }
    target = final;
    return true;
}
