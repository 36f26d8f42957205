// The version resource of the built module, read back the way Explorer and
// installers read it: through the version API.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ReleaseTestSupport.h"

namespace {

// Reads the module's whole version resource into m_data before each test. The pointers that
// VerQueryValueW hands back lead into that buffer, so m_data must not be resized or freed while a
// test still reads through one.
class VersionInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::wstring path = WindowsPath(PXV_MODULE_PATH);
        DWORD dwHandle = 0;
        const DWORD cb = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
        // A size of 0 means the query failed. A fatal failure in SetUp also keeps gtest from
        // running the test body, so no test queries an empty buffer.
        ASSERT_NE(0u, cb) << "no version resource in the module (error " << GetLastError() << ")";
        m_data.resize(cb);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, cb, m_data.data()));
    }

    // A string of the U.S. English, Unicode string table; "<missing>" if absent.
    std::wstring String(const wchar_t* pszName)
    {
        // The table key is the language and the code page in hex: 0409, then 04B0, which is 1200.
        // The translation test below expects the same pair as numbers.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + pszName;
        void* pValue = nullptr;
        UINT cch = 0;
        if (!VerQueryValueW(m_data.data(), query.c_str(), &pValue, &cch) || !pValue) return L"<missing>";
        return static_cast<const wchar_t*>(pValue);
    }

    std::vector<BYTE> m_data;
};

TEST_F(VersionInfoTest, FixedPartNamesVersionTwoPointZeroOfADll)
{
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cb = 0;
    ASSERT_TRUE(VerQueryValueW(m_data.data(), L"\\", reinterpret_cast<void**>(&pFixed), &cb));
    ASSERT_GE(cb, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(VS_FFI_SIGNATURE, pFixed->dwSignature);
    // The high word is the major and the low word the minor number, so 0x00020000 is 2.0; with the
    // LS half at 0 the full version is 2.0.0.0.
    EXPECT_EQ(0x00020000u, pFixed->dwFileVersionMS);
    EXPECT_EQ(0u, pFixed->dwFileVersionLS);
    EXPECT_EQ(0x00020000u, pFixed->dwProductVersionMS);
    EXPECT_EQ(0u, pFixed->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), pFixed->dwFileType);
    // Only flag bits that are also set in the mask are valid, so the others are masked away before
    // the comparison.
    EXPECT_EQ(0u, pFixed->dwFileFlags & pFixed->dwFileFlagsMask)
        << "a release is no debug or pre-release build";
}

TEST_F(VersionInfoTest, StringsNameTheProductAndItsVersion)
{
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } kStrings[] = {
        {L"FileDescription", L"VOXA Video Edge Enhance Filter"},
        {L"ProductName", L"VOXA Video Edge Enhance Filter"},
        {L"FileVersion", kRegisteredVersionNumber},
        {L"ProductVersion", kRegisteredVersionNumber},
        {L"OriginalFilename", L"PXVEgHnc.ax"},
        {L"CompanyName", L"Quillon"},
    };
    // An absent string comes back as "<missing>" and fails the comparison, and the loop still goes
    // on to check the remaining names.
    for (const auto& s : kStrings) EXPECT_EQ(std::wstring(s.value), String(s.name)) << "value " << s.name;
}

TEST_F(VersionInfoTest, TranslationIsUsEnglishUnicode)
{
    struct Translation {
        WORD language;
        WORD codePage;
    }* pTranslation = nullptr;
    UINT cb = 0;
    ASSERT_TRUE(VerQueryValueW(m_data.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&pTranslation), &cb));
    // The value may be an array of pairs; this makes sure that at least one is there, and the
    // checks below read the first.
    ASSERT_GE(cb, sizeof(Translation));
    EXPECT_EQ(0x0409, pTranslation->language);
    EXPECT_EQ(1200, pTranslation->codePage);
}

}  // namespace
