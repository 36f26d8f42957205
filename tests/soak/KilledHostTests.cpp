// Settings across the end of a host process. A child process (this same
// executable, running only the child case) makes a filter, sets values,
// commits them, changes them again and waits, holding the filter: killed
// there, it leaves exactly the committed values for the next filter. A child
// that releases its filter normally leaves the values it last set. Parent
// and children share one settings key of their own: the user key each of
// these processes sees is overridden to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ChildProcess.h"
#include "ChildVariable.h"
#include "FilterTestSupport.h"

namespace {

constexpr char kKeyVariable[] = "PXV_SOAK_SETTINGS_KEY";
constexpr char kPlanVariable[] = "PXV_SOAK_CHILD_PLAN";
constexpr char kCommittedLine[] = "committed";

struct Values {
    LONG lMultiplier;
    VARIANT_BOOL bEnableMultiplier;
    VARIANT_BOOL bEnabled;
};

void Apply(CZizUzoFilter* p, const Values& v)
{
    p->put_Multiplier(v.lMultiplier);
    p->put_EnableMultiplier(v.bEnableMultiplier);
    p->put_Enabled(v.bEnabled);
}

Values Read(CZizUzoFilter* p)
{
    Values v{};
    p->get_Multiplier(&v.lMultiplier);
    p->get_EnableMultiplier(&v.bEnableMultiplier);
    p->get_Enabled(&v.bEnabled);
    return v;
}

// HKEY_CURRENT_USER of this process becomes the named key below the real one.
HKEY UseSharedUserKey(const std::string& path)
{
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    HKEY hKey = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                        nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    RegOverridePredefKey(HKEY_CURRENT_USER, hKey);
    return hKey;
}

std::wstring OwnPath()
{
    wchar_t sz[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, sz, MAX_PATH);
    return sz;
}

// The child: "kill" commits A, sets B and waits to be killed; "release"
// sets A and releases the filter normally.
TEST(KilledHostChild, HoldsAFilter)
{
    const char* pszKey = std::getenv(kKeyVariable);
    const char* pszPlan = std::getenv(kPlanVariable);
    if (!pszKey || !pszPlan) {
        GTEST_SKIP() << "runs only as the child of KilledHost";
    }
    HKEY hKey = UseSharedUserKey(pszKey);
    ASSERT_NE(nullptr, hKey);
    LONG m = 0;
    int em = 0;
    int e = 0;
    char szPlan[16] = {};
    ASSERT_EQ(4, std::sscanf(pszPlan, "%15[a-z] %ld %d %d", szPlan, &m, &em, &e));
    const Values a{m, static_cast<VARIANT_BOOL>(em), static_cast<VARIANT_BOOL>(e)};
    CZizUzoFilter* pFilter = pxv::test::NewZizUzoFilter();
    ASSERT_NE(nullptr, pFilter);
    Apply(pFilter, a);
    if (std::string(szPlan) == "kill") {
        ASSERT_EQ(S_OK, pFilter->CommitSettings());
        Apply(pFilter, {a.lMultiplier + 1, static_cast<VARIANT_BOOL>(~a.bEnableMultiplier),
                        static_cast<VARIANT_BOOL>(~a.bEnabled)});
        std::printf("%s\n", kCommittedLine);
        std::fflush(stdout);
        Sleep(120000);  // killed long before this ends
    }
    pFilter->Release();
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(hKey);
}

class KilledHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = "Software\\PXVZizUzo Tests\\host-end-" + std::to_string(GetCurrentProcessId());
        m_hKey = UseSharedUserKey(m_path);
        ASSERT_NE(nullptr, m_hKey);
    }
    void TearDown() override
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(m_hKey);
        RegDeleteTreeA(HKEY_CURRENT_USER, m_path.c_str());
    }

    // Runs the child with a plan; for "kill", ends it once it has committed.
    void RunChild(const std::string& plan)
    {
        pxv::test::CChildVariable key(std::wstring(L"PXV_SOAK_SETTINGS_KEY=") +
                                      std::wstring(m_path.begin(), m_path.end()));
        pxv::test::CChildVariable what(std::wstring(L"PXV_SOAK_CHILD_PLAN=") +
                                       std::wstring(plan.begin(), plan.end()));
        pxv::test::ChildProcess child;
        ASSERT_TRUE(child.Start(L"\"" + OwnPath() + L"\" --gtest_filter=KilledHostChild.*"));
        if (plan.rfind("kill", 0) != 0) {
            ASSERT_EQ(0u, child.Wait(60000)) << child.Output();
            return;
        }
        std::string output;
        for (int i = 0; i < 600 && output.find(kCommittedLine) == std::string::npos; ++i) {
            ASSERT_EQ(pxv::test::ChildProcess::kStillRunning, child.Wait(100)) << output << child.Output();
            output += child.Output();
        }
        ASSERT_NE(std::string::npos, output.find(kCommittedLine)) << output;
        HANDLE hProcess = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child.Id());
        ASSERT_NE(nullptr, hProcess);
        EXPECT_TRUE(TerminateProcess(hProcess, 9));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hProcess, 30000));
        CloseHandle(hProcess);
    }

    void ExpectNextFilterLoads(const Values& expected)
    {
        CZizUzoFilter* pFilter = pxv::test::NewZizUzoFilter();
        ASSERT_NE(nullptr, pFilter);
        const Values v = Read(pFilter);
        EXPECT_EQ(expected.lMultiplier, v.lMultiplier);
        EXPECT_EQ(expected.bEnableMultiplier, v.bEnableMultiplier);
        EXPECT_EQ(expected.bEnabled, v.bEnabled);
        pFilter->Release();
    }

    std::string m_path;
    HKEY m_hKey = nullptr;
};

TEST_F(KilledHost, KilledAfterCommitLeavesTheCommittedValues)
{
    RunChild("kill 733 0 -1");
    ExpectNextFilterLoads({733, 0, -1});
    RunChild("kill 64 -1 0");
    ExpectNextFilterLoads({64, -1, 0});
}

TEST_F(KilledHost, ReleaseSavesWithoutACommit)
{
    RunChild("release 412 0 0");
    ExpectNextFilterLoads({412, 0, 0});
}

}  // namespace
