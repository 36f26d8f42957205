// How both tools tell on Windows what stands at a name before they write over
// it: a handle for the attributes only (a pipe or a device is never opened
// for data), the same file by volume and index whatever the spelling, and
// the kinds of object that are no regular file. Each tool words the outcome
// itself, in its own character width.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

namespace pxv {

// Follows links, as the write that replaces the file will.
inline HANDLE OpenForAttributes(const std::string& path)
{
    return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

inline HANDLE OpenForAttributes(const std::wstring& path)
{
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

inline bool IsMissing(DWORD dwError)
{
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
}

inline bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// What an opened name is when it is no regular file ("a device", "a named
// pipe", "a special file" also when its information could not be had, "a
// folder"); null for a regular file. dwType is GetFileType's answer, info
// GetFileInformationByHandle's when bKnown.
inline const char* NotAFileKind(DWORD dwType, bool bKnown, const BY_HANDLE_FILE_INFORMATION& info)
{
    if (dwType == FILE_TYPE_CHAR) return "a device";
    if (dwType == FILE_TYPE_PIPE) return "a named pipe";
    if (dwType != FILE_TYPE_DISK || !bKnown) return "a special file";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
    return nullptr;
}

// "\\?\C:\..." is a drive path that every file function takes without the
// prefix: final paths are given back in the form the user wrote.
template <typename String>
void DropDrivePrefix(String& path)
{
    if (path.size() > 6 && path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\' &&
        path[5] == ':')
        path.erase(0, 4);
}

}  // namespace pxv

#endif  // _WIN32
