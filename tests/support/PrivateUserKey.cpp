// This process's HKEY_CURRENT_USER is a key of its own for the whole run
// (RegOverridePredefKey): the test executables of a build run side by side in
// one prefix, and every filter they release writes the user's settings key.
// Linked into each Windows test executable that makes filters or reads the
// settings key.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class PrivateUserKey : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_path = "Software\\PXVZizUzo Tests\\process-" + std::to_string(GetCurrentProcessId());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &m_hKey, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CURRENT_USER, m_hKey));
    }
    void TearDown() override
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(m_hKey);
        RegDeleteTreeA(HKEY_CURRENT_USER, m_path.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\PXVZizUzo Tests");  // fails while others use it
    }

private:
    std::string m_path;
    HKEY m_hKey = nullptr;
};

[[maybe_unused]] ::testing::Environment* const g_pPrivateUserKey =
    ::testing::AddGlobalTestEnvironment(new PrivateUserKey);

}  // namespace
