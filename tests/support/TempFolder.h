// A folder of its own under the system's temporary folder (GetTempPath),
// removed with its files when the test ends.
#pragma once

#include <windows.h>

#include <string>

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::wstring Path(const wchar_t* pszFile) const { return m_path + pszFile; }

private:
    std::wstring m_path;  // ends with a backslash
};

// Whole-file helpers for the tests' fixtures.
void WriteFileText(const std::wstring& path, const std::string& text);
std::string ReadFileText(const std::wstring& path);  // empty when missing
bool FileExists(const std::wstring& path);
