#include "OutputPath.h"

#include <windows.h>

#include "Messages.h"

namespace {

// For the attributes only, following links: a pipe or a device is never
// opened for data.
HANDLE OpenForAttributes(const std::wstring& path)
{
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IsMissing(DWORD dwError)
{
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
}

bool Identify(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info)
{
    const HANDLE hFile = OpenForAttributes(path);
    if (hFile == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileInformationByHandle(hFile, &info);
    CloseHandle(hFile);
    return ok != 0;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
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
    // "\\?\C:\..." is a drive path that every file function takes without the prefix.
    if (path.compare(0, 4, L"\\\\?\\") == 0 && path.size() > 6 && path[5] == L':') path.erase(0, 4);
    return path;
}

std::wstring NotAFile(const wchar_t* kind)
{
    return std::wstring(L"is ") + kind + L", not a regular file: name a file for the output";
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
    if (type == FILE_TYPE_CHAR) return Fail(failure, kExitBadFile, displayName, NotAFile(L"a device"));
    if (type == FILE_TYPE_PIPE) return Fail(failure, kExitBadFile, displayName, NotAFile(L"a named pipe"));
    if (type != FILE_TYPE_DISK || !bKnown)
        return Fail(failure, kExitBadFile, displayName, NotAFile(L"a special file"));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(failure, kExitBadFile, displayName, NotAFile(L"a folder"));
    for (const FileOfTheRun& file : filesRead) {
        BY_HANDLE_FILE_INFORMATION read = {};
        if (!file.path.empty() && Identify(file.path, read) && SameFile(read, info))
            return Fail(failure, kExitBadFile, displayName,
                        L"is " + std::wstring(file.role) + L"; name another output");
    }
    target = final;
    return true;
}
