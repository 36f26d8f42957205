// COM for the whole run of a filter test executable, in the multithreaded
// apartment: streaming threads of the tests' own call the runtime's objects
// (allocators, the graph) as the graph's own threads do.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Every released filter writes the user's settings key, and the test
// executables of a build run side by side in one prefix: this process's
// HKEY_CURRENT_USER is a key of its own (RegOverridePredefKey).
class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_path = "Software\\PXVZizUzo Tests\\filter-" + std::to_string(GetCurrentProcessId());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &m_hKey, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CURRENT_USER, m_hKey));
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    }
    void TearDown() override
    {
        CoUninitialize();
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(m_hKey);
        RegDeleteTreeA(HKEY_CURRENT_USER, m_path.c_str());
    }

private:
    std::string m_path;
    HKEY m_hKey = nullptr;
};

[[maybe_unused]] ::testing::Environment* const g_pComEnvironment =
    ::testing::AddGlobalTestEnvironment(new ComEnvironment);

} // namespace
