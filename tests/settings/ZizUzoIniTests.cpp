// The INI form through the real private-profile functions, on files in a
// temporary folder.
#include "SettingsValues.h"
#include "ZizUzoIni.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

using pxv::test::ExpectSettings;

// ZizUzoIni takes the section name as wide text, while kHeader is the same name as it stands in
// the file. The two must agree, or SectionText would look for a header that Export does not write.
constexpr wchar_t kSection[] = L"VOXA Video Edge Enhance Filter";
constexpr char kHeader[] = "[VOXA Video Edge Enhance Filter]\r\n";

// The exact text of one section: its header line and every line up to the
// next header or the end of the file; empty when the section is missing.
std::string SectionText(const std::string& file, const std::string& header)
{
    size_t begin = file.find(header);
    if (begin == std::string::npos) return {};
    // A section ends at a line break followed by "[", so a bracket inside a value does not cut it
    // short. Adding 2 keeps the line break that closes the last entry. For a file that starts with
    // "[Other]\r\nA=1\r\n[", begin is 0 and end is 12, so the result is the 14 characters
    // "[Other]\r\nA=1\r\n".
    size_t end = file.find("\r\n[", begin);
    return file.substr(begin, end == std::string::npos ? std::string::npos : end + 2 - begin);
}

class SettingsIni : public pxv::test::PresetSettingsFixture {
protected:
    // The three values are the multiplier, EnableMultiplier and Enabled that Preset() puts into
    // the record. They differ from the defaults 100, -1 and -1 and from each other, so a test can
    // tell an untouched field from one that was reset or swapped. 999 lies inside 50..1000 and is
    // therefore not clamped.
    SettingsIni() : PresetSettingsFixture({999, 0x1234, 0x4321}) {}

    TempFolder m_folder;
    // Members are initialized in the order of declaration, so m_folder has to stay above m_file.
    // This is only a name: the import tests count on the file being absent until something writes
    // it.
    std::wstring m_file = m_folder.Path(L"settings.ini");
    HRESULT Export() { return ZizUzoIni::Export(m_settings, m_file.c_str(), kSection); }
    HRESULT Import() { return ZizUzoIni::Import(m_settings, m_file.c_str(), kSection); }
};

TEST_F(SettingsIni, ExportReplacesTheWholeSectionAndLeavesOthers)
{
    // The old section stands between two others and holds a key that Export does not know.
    // Overwriting key by key would leave Foreign behind, and removing too much would damage a
    // neighbour.
    WriteFileText(m_file,
                  "[Other]\r\nA=1\r\n"
                  "[VOXA Video Edge Enhance Filter]\r\nForeign=7\r\nEnabled=0\r\n"
                  "[Last]\r\nB=2\r\n");
    // Preset() has not run, so the record still holds its defaults, and these are what the
    // expected text shows.
    ASSERT_EQ(Export(), S_OK);
    const std::string text = ReadFileText(m_file);
    // The comparison is exact, so it also fixes the order of the keys and the number form:
    // VARIANT_TRUE is written as the signed decimal -1.
    EXPECT_EQ(SectionText(text, kHeader),
              std::string(kHeader) + "Multiplier=100\r\nEnableMultiplier=-1\r\nEnabled=-1\r\n")
        << text;
    EXPECT_EQ(SectionText(text, "[Other]\r\n"), "[Other]\r\nA=1\r\n") << text;
    EXPECT_EQ(SectionText(text, "[Last]\r\n"), "[Last]\r\nB=2\r\n") << text;
    EXPECT_EQ(text.find("Foreign"), std::string::npos) << text;
}

TEST_F(SettingsIni, ExportWritesTheFlagsAsStored)
{
    m_settings.put_Multiplier(300);
    m_settings.put_EnableMultiplier(0);
    m_settings.put_Enabled(1);
    ASSERT_EQ(Export(), S_OK);
    EXPECT_EQ(ReadFileText(m_file),
              std::string(kHeader) + "Multiplier=300\r\nEnableMultiplier=0\r\nEnabled=1\r\n");

    // 0x8000 is -32768 as a signed 16-bit value, and it must not turn into -1 on the way out. The
    // comparison covers the whole file, so a second export that appended a section instead of
    // replacing the first would fail too.
    m_settings.put_Enabled(VARIANT_BOOL(0x8000));
    ASSERT_EQ(Export(), S_OK);
    EXPECT_EQ(ReadFileText(m_file),
              std::string(kHeader) + "Multiplier=300\r\nEnableMultiplier=0\r\nEnabled=-32768\r\n");
}

TEST_F(SettingsIni, RoundTripKeepsEveryField)
{
    m_settings.put_Multiplier(640);
    m_settings.put_EnableMultiplier(0);
    m_settings.put_Enabled(1);
    ASSERT_EQ(Export(), S_OK);
    // Overwriting the record between the two calls makes sure that 640, 0 and 1 can only come from
    // the file.
    Preset();
    ASSERT_EQ(Import(), S_OK);
    ExpectSettings(m_settings, 640, 0, 1);
}

// Each case is a whole section body; the record is preset before the import.
struct ImportCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores.
    const char* pszCase;
    const char* pszBody;
    // The three expected results after the import; 999, 0x1234 or 0x4321 here means that the field
    // kept its preset value.
    LONG lMultiplier;
    VARIANT_BOOL bEnableMultiplier;
    VARIANT_BOOL bEnabled;
};

class SettingsIniImport : public SettingsIni, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(SettingsIniImport, AppliesThePresentKeys)
{
    const ImportCase& c = GetParam();
    // The section in front has a Multiplier of its own. 77 is within the range, so reading the
    // wrong section would show up as 77 instead of being hidden by the clamp.
    WriteFileText(m_file, std::string("[Before]\r\nMultiplier=77\r\n") + kHeader + c.pszBody);
    Preset();
    EXPECT_EQ(Import(), S_OK);
    ExpectSettings(m_settings, c.lMultiplier, c.bEnableMultiplier, c.bEnabled);
}

// Numbers are parsed first and fitted afterwards. "12abc" gives 12, which clamps to 50, and "abc"
// gives 0, which becomes 50 for the multiplier but stays 0 for a flag. Flags keep 16 bits: 65536
// is 0x10000 and leaves 0, while 65535 is 0xFFFF and reads back as -1.
const ImportCase kImportCases[] = {
    {"AllThree", "Multiplier=300\r\nEnableMultiplier=0\r\nEnabled=-1\r\n", 300, 0, -1},
    {"AnyKeyOrder", "Enabled=0\r\nMultiplier=400\r\nEnableMultiplier=1\r\n", 400, 1, 0},
    {"KeyNamesIgnoreCase", "MULTIPLIER=450\r\nenabled=0\r\n", 450, 0x1234, 0},
    {"MultiplierClampsHigh", "Multiplier=5000\r\n", 1000, 0x1234, 0x4321},
    {"MultiplierClampsLow", "Multiplier=-7\r\n", 50, 0x1234, 0x4321},
    {"AtolStopsAtTheFirstOtherCharacter", "Multiplier=12abc\r\n", 50, 0x1234, 0x4321},
    {"AtolSkipsLeadingBlanks", "Multiplier=   612\r\n", 612, 0x1234, 0x4321},
    {"TextWithoutDigitsIsZero", "Multiplier=abc\r\nEnabled=Error\r\n", 50, 0x1234, 0},
    {"FlagsKeepTheLowSixteenBits", "Enabled=65536\r\nEnableMultiplier=65535\r\n", 999, -1, 0},
    {"FlagsKeepOtherValues", "Enabled=1\r\nEnableMultiplier=-32768\r\n", 999, VARIANT_BOOL(0x8000), 1},
    // Mended: a missing key leaves its setting as it was.
    {"MissingKeysLeaveTheirSettings", "Multiplier=300\r\n", 300, 0x1234, 0x4321},
    {"ForeignKeysAreIgnored", "Foreign=5\r\nEnabled=0\r\n", 999, 0x1234, 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, SettingsIniImport, ::testing::ValuesIn(kImportCases),
                         [](const auto& info) { return std::string(info.param.pszCase); });

// Mended: nothing to import is a failure, and changes nothing.
TEST_F(SettingsIni, ImportFailsWithoutTheFileOrSection)
{
    Preset();
    EXPECT_EQ(Import(), E_FAIL) << "missing file";
    ExpectPresetUnchanged();
    EXPECT_FALSE(FileExists(m_file)) << "an import never creates the file";

    WriteFileText(m_file, "[Other]\r\nMultiplier=300\r\nEnabled=0\r\n");
    EXPECT_EQ(Import(), E_FAIL) << "missing section";
    ExpectPresetUnchanged();

    // The section exists and is not empty, yet none of its keys counts. The Multiplier in the
    // section after it must not be picked up in its place.
    WriteFileText(m_file, std::string(kHeader) + "Foreign=1\r\n[Other]\r\nMultiplier=300\r\n");
    EXPECT_EQ(Import(), E_FAIL) << "section without any of the three keys";
    ExpectPresetUnchanged();
}

// Mended: every key is checked before the first is applied.
TEST_F(SettingsIni, ImportOfAnEmptyValueFailsAndChangesNothing)
{
    // The empty value comes in the middle, last and first. In the second body two good keys
    // precede it, so an import that applied keys while reading would already have set 300. The
    // third body also lacks EnableMultiplier, which alone would be accepted: a missing key is
    // skipped, an empty one fails the import.
    for (const char* pszBody :
         {"Multiplier=300\r\nEnableMultiplier=\r\nEnabled=0\r\n",
          "Multiplier=300\r\nEnableMultiplier=1\r\nEnabled=\r\n", "Multiplier=\r\nEnabled=0\r\n"}) {
        WriteFileText(m_file, std::string(kHeader) + pszBody);
        Preset();
        EXPECT_EQ(Import(), E_FAIL) << pszBody;
        ExpectPresetUnchanged();
    }
}

// Mended: a null or empty file name would make the private-profile service
// use win.ini; neither form touches any file.
TEST_F(SettingsIni, NullOrEmptyNamesAreRefusedWithoutTouchingWinIni)
{
    char szWinIni[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(szWinIni, MAX_PATH), 0u);
    lstrcatA(szWinIni, "\\win.ini");
    wchar_t szWide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, szWinIni, -1, szWide, MAX_PATH);
    const std::string before = ReadFileText(szWide);

    Preset();
    // Each bad name is tried as the file and then as the section, with the other argument valid,
    // so the error has one cause. The cast is needed because a bare nullptr would have a different
    // type from L"" and the list's element type could not be deduced.
    for (const OLECHAR* pName : {static_cast<const OLECHAR*>(nullptr), L""}) {
        EXPECT_EQ(ZizUzoIni::Export(m_settings, pName, kSection), E_INVALIDARG);
        EXPECT_EQ(ZizUzoIni::Import(m_settings, pName, kSection), E_INVALIDARG);
        EXPECT_EQ(ZizUzoIni::Export(m_settings, m_file.c_str(), pName), E_INVALIDARG);
        EXPECT_EQ(ZizUzoIni::Import(m_settings, m_file.c_str(), pName), E_INVALIDARG);
    }
    ExpectPresetUnchanged();
    EXPECT_FALSE(FileExists(m_file));
    EXPECT_EQ(ReadFileText(szWide), before);
    char szText[80];
    // GetProfileStringA reads win.ini. A result of 4 is the length of the fallback "none", which
    // is what comes back when the key is not there.
    EXPECT_EQ(GetProfileStringA("VOXA Video Edge Enhance Filter", "Multiplier", "none", szText, 80), 4u);
}

TEST_F(SettingsIni, ExportFailsWhereNoFileCanBeWritten)
{
    // The parent folder does not exist, and Export is expected to fail rather than create it.
    const std::wstring missingFolder = m_folder.Path(L"no such folder\\settings.ini");
    EXPECT_EQ(ZizUzoIni::Export(m_settings, missingFolder.c_str(), kSection), E_FAIL);
    EXPECT_FALSE(FileExists(missingFolder));
}

TEST_F(SettingsIni, NamesLongerThanTheirBuffersFailCleanly)
{
    // 300 characters exceed MAX_PATH (260) even without the folder in front. The file name and the
    // section name are too long in turn, while the other one is valid. An Export that merely cut
    // the section name would still create m_file, which the last check would catch.
    const std::wstring longName = m_folder.Path(std::wstring(300, L'x').c_str());
    const std::wstring longSection(300, L's');
    Preset();
    EXPECT_EQ(ZizUzoIni::Export(m_settings, longName.c_str(), kSection), E_FAIL);
    EXPECT_EQ(ZizUzoIni::Import(m_settings, longName.c_str(), kSection), E_FAIL);
    EXPECT_EQ(ZizUzoIni::Export(m_settings, m_file.c_str(), longSection.c_str()), E_FAIL);
    EXPECT_EQ(ZizUzoIni::Import(m_settings, m_file.c_str(), longSection.c_str()), E_FAIL);
    ExpectPresetUnchanged();
    EXPECT_FALSE(FileExists(m_file));
}

}  // namespace
