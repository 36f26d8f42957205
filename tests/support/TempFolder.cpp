#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>

TempFolder::TempFolder()
{
    static std::atomic<unsigned> s_nNext{0};
    wchar_t szTemp[MAX_PATH];
    const DWORD cch = GetTempPathW(MAX_PATH, szTemp);
    EXPECT_GT(cch, 0u);
    m_path = std::wstring(szTemp, cch) + L"pxvsettings-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(s_nNext++) + L"\\";
    EXPECT_TRUE(CreateDirectoryW(m_path.c_str(), nullptr)) << GetLastError();
}

TempFolder::~TempFolder()
{
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW((m_path + L"*").c_str(), &data);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((m_path + data.cFileName).c_str());
        } while (FindNextFileW(hFind, &data));
        FindClose(hFind);
    }
    RemoveDirectoryW(m_path.c_str());
}

void WriteFileText(const std::wstring& path, const std::string& text)
{
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD cbWritten = 0;
    EXPECT_TRUE(WriteFile(h, text.data(), DWORD(text.size()), &cbWritten, nullptr));
    CloseHandle(h);
}

std::string ReadFileText(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buf[4096];
    DWORD cbRead = 0;
    while (ReadFile(h, buf, sizeof buf, &cbRead, nullptr) && cbRead > 0) text.append(buf, cbRead);
    CloseHandle(h);
    return text;
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
