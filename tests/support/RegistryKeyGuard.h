// Saves the filter's real per-user settings key before a test, deletes it so
// that each test starts without it, and puts the saved values back afterwards
// (or deletes what the test left when there was no key before).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class RegistryKeyGuard {
public:
    explicit RegistryKeyGuard(const char* pszKey);
    ~RegistryKeyGuard();
    RegistryKeyGuard(const RegistryKeyGuard&) = delete;
    RegistryKeyGuard& operator=(const RegistryKeyGuard&) = delete;

    struct Value {
        std::string name;
        DWORD dwType = REG_NONE;
        std::vector<BYTE> data;
    };

    // Helpers on the guarded key.
    bool KeyExists() const;
    void DeleteKey() const;
    void SetRaw(const char* pszName, DWORD dwType, std::vector<BYTE> data) const;
    bool GetRaw(const char* pszName, Value* pValue) const;  // false when missing

private:
    std::string m_key;
    bool m_bExisted = false;
    std::vector<Value> m_saved;
};
