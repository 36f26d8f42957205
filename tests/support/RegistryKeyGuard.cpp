#include "RegistryKeyGuard.h"

#include <gtest/gtest.h>

namespace {

std::vector<RegistryKeyGuard::Value> ReadAllValues(HKEY hKey)
{
    std::vector<RegistryKeyGuard::Value> values;
    for (DWORD i = 0;; ++i) {
        char szName[256];
        DWORD cchName = sizeof szName;
        BYTE data[1024];
        DWORD cbData = sizeof data;
        DWORD dwType = REG_NONE;
        if (RegEnumValueA(hKey, i, szName, &cchName, nullptr, &dwType, data, &cbData) != ERROR_SUCCESS) break;
        values.push_back({std::string(szName, cchName), dwType, std::vector<BYTE>(data, data + cbData)});
    }
    return values;
}

}  // namespace

RegistryKeyGuard::RegistryKeyGuard(const char* pszKey) : m_key(pszKey)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        m_bExisted = true;
        m_saved = ReadAllValues(hKey);
        RegCloseKey(hKey);
    }
    DeleteKey();
}

RegistryKeyGuard::~RegistryKeyGuard()
{
    DeleteKey();
    if (!m_bExisted) return;
    for (const Value& v : m_saved) SetRaw(v.name.c_str(), v.dwType, v.data);
}

bool RegistryKeyGuard::KeyExists() const
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    RegCloseKey(hKey);
    return true;
}

void RegistryKeyGuard::DeleteKey() const
{
    const LSTATUS status = RegDeleteTreeA(HKEY_CURRENT_USER, m_key.c_str());
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
    EXPECT_FALSE(KeyExists());
}

void RegistryKeyGuard::SetRaw(const char* pszName, DWORD dwType, std::vector<BYTE> data) const
{
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(hKey, pszName, 0, dwType, data.data(), DWORD(data.size())), ERROR_SUCCESS);
    RegCloseKey(hKey);
}

bool RegistryKeyGuard::GetRaw(const char* pszName, Value* pValue) const
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    BYTE data[1024];
    DWORD cbData = sizeof data;
    DWORD dwType = REG_NONE;
    const LSTATUS status = RegQueryValueExA(hKey, pszName, nullptr, &dwType, data, &cbData);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS) return false;
    *pValue = {pszName, dwType, std::vector<BYTE>(data, data + cbData)};
    return true;
}
