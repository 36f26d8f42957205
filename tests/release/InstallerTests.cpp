// The installer, run silently in a fresh Wine prefix of this build's kind (a
// 32-bit prefix for the x86 build, a 64-bit one for x64): a registration that
// fails undoes everything and says why; a good install puts the files, the
// registrations of both registry views, the help path, the shortcuts and the
// Add/Remove Programs entry in place; the settings shortcut opens the
// installed filter's pages; the filter then comes from the installed file,
// and F1 in its settings page finds the installed compiled help, for each
// architecture in its own registry view; the silent uninstall leaves nothing
// of ours.
//
// The cases run in the order written and share the prefix.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <strmif.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PXVGuids.h"
#include "PageResourceIds.h"
#include "ReleaseTestSupport.h"
#include "UiTestSupport.h"

namespace {

constexpr wchar_t kFolder[] = L"\\Quillon\\VOXA Video Edge Enhance Filter";
constexpr wchar_t kStartMenuFolder[] = L"\\VOXA Video Edge Enhance Filter";
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PXVZizUzo";
constexpr wchar_t kHelpKey[] = L"SOFTWARE\\Quillon\\DShow\\Help";
constexpr wchar_t kFilterKey[] = L"SOFTWARE\\Quillon\\DShow\\Filters\\ZizUzo";
const wchar_t* const kInstalledFiles[] = {
    L"PXVEgHnc.ax",
    L"pxvplay.exe",
    L"pxvenhance.exe",
    L"pxvpreview.exe",
    L"include\\PXVEgHnc.h",
    L"include\\PXVEgHnc_i.c",
    L"help\\zkfilters.chm",
    L"help\\Filters\\VOXAVideoEdgeEnhanceFilter.htm",
    L"help\\Filters\\VOXAVideoEdgeEnhanceFilter_UI.htm",
};

bool Is64BitWindows()
{
#ifdef _WIN64
    return true;
#else
    BOOL bWow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &bWow64) && bWow64;
#endif
}

std::wstring KnownFolder(int csidl)
{
    wchar_t szPath[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, szPath);
    return szPath;
}

// An installed architecture: its folder and its registry view.
struct Architecture {
    const char* name;
    std::wstring folder;
    REGSAM view;
};

std::vector<Architecture> InstalledArchitectures()
{
    if (!Is64BitWindows()) return {{"32-bit", KnownFolder(CSIDL_PROGRAM_FILES) + kFolder, 0}};
    return {{"32-bit", KnownFolder(CSIDL_PROGRAM_FILESX86) + kFolder, KEY_WOW64_32KEY},
            {"64-bit", KnownFolder(CSIDL_PROGRAM_FILES) + kFolder, KEY_WOW64_64KEY}};
}

// The folder of this process's own architecture.
std::wstring OwnFolder()
{
    return KnownFolder(CSIDL_PROGRAM_FILES) + kFolder;
}

std::wstring InstallerPath(const wchar_t* pszName)
{
    return WindowsPath(PXV_INSTALLER_DIR) + L"\\" + pszName;
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring GuidText(REFGUID guid)
{
    wchar_t szText[40] = {};
    StringFromGUID2(guid, szText, 40);
    return szText;
}

std::wstring ReadString(HKEY hRoot, const std::wstring& key, const wchar_t* pszValue, REGSAM view)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, key.c_str(), 0, KEY_READ | view, &hKey) != ERROR_SUCCESS) return L"<no key>";
    wchar_t szData[1024] = {};
    DWORD cb = sizeof(szData) - sizeof(wchar_t);
    DWORD dwType = 0;
    const LONG status =
        RegQueryValueExW(hKey, pszValue, nullptr, &dwType, reinterpret_cast<BYTE*>(szData), &cb);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS) return L"<no value>";
    return dwType == REG_SZ ? szData : L"<not REG_SZ>";
}

std::wstring FileVersionText(const std::wstring& path)
{
    DWORD dwHandle = 0;
    std::vector<BYTE> data(GetFileVersionInfoSizeW(path.c_str(), &dwHandle));
    if (data.empty() || !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(data.size()), data.data()))
        return L"<no version>";
    void* pValue = nullptr;
    UINT cch = 0;
    if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\FileVersion", &pValue, &cch))
        return L"<none>";
    return static_cast<const wchar_t*>(pValue);
}

// Everything of ours that is left, in every place where the installer, the
// registration or the filter write: keys of each registry view, and the
// installed and Start-menu folders. Empty when nothing is left.
class LeftoverScan {
public:
    std::vector<std::wstring> Find()
    {
        std::vector<std::wstring> keys = {L"SOFTWARE\\Quillon", kUninstallKey};
        for (const GUID* pGuid :
             {&CLSID_PXVZizUzo, &CLSID_ZizUzoPropertyPage, &CLSID_AboutPropertyPage, &kCategory})
            keys.push_back(L"SOFTWARE\\Classes\\CLSID\\" + GuidText(*pGuid));
        keys.push_back(L"SOFTWARE\\Classes\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" +
                       GuidText(CLSID_PXVZizUzo));
        keys.push_back(L"SOFTWARE\\Classes\\CLSID\\{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\\Instance\\" +
                       GuidText(kCategory));
        keys.push_back(L"SOFTWARE\\Classes\\TypeLib\\" + GuidText(LIBID_PXVEgHncLib));
        for (const GUID* pIid : {&IID_IPXVZizUzo, &IID_IPXMCommon, &IID_IPXMCommon1})
            keys.push_back(L"SOFTWARE\\Classes\\Interface\\" + GuidText(*pIid));

        std::vector<std::wstring> found;
        for (const Architecture& arch : InstalledArchitectures()) {
            for (const std::wstring& key : keys)
                if (KeyExists(HKEY_LOCAL_MACHINE, key, arch.view))
                    found.push_back(std::wstring(L"HKLM\\") + key + L" (" + Widen(arch.name) + L")");
            const std::wstring company = arch.folder.substr(0, arch.folder.rfind(L'\\'));
            if (FileExists(company)) found.push_back(L"folder " + company);
        }
        if (KeyExists(HKEY_CURRENT_USER, L"Software\\Quillon", 0))
            found.push_back(L"HKCU\\Software\\Quillon");
        const std::wstring startMenu = KnownFolder(CSIDL_COMMON_PROGRAMS) + kStartMenuFolder;
        if (FileExists(startMenu)) found.push_back(L"folder " + startMenu);
        return found;
    }

private:
    // "ZOKA Video Processors".
    static constexpr GUID kCategory = {
        0xc315fec1, 0x859f, 0x466c, {0x97, 0x11, 0x82, 0x7c, 0x34, 0x96, 0x1e, 0x78}};

    static bool KeyExists(HKEY hRoot, const std::wstring& key, REGSAM view)
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(hRoot, key.c_str(), 0, KEY_READ | view, &hKey) != ERROR_SUCCESS) return false;
        RegCloseKey(hKey);
        return true;
    }

    static std::wstring Widen(const char* pszText)
    {
        return std::wstring(pszText, pszText + strlen(pszText));
    }
};

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

std::string Listing(const std::vector<std::wstring>& lines)
{
    std::string text;
    for (const std::wstring& line : lines) text += "\n  " + Narrow(line);
    return text;
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A probe run by the 64-bit build checks an installation it made.
        const bool bProbe = GetEnvironmentVariableW(L"PXV_INSTALLER_PROBE", nullptr, 0) != 0;
        if (!bProbe && FileExists(InstallerPath(L"missing")))
            GTEST_SKIP() << "the installer could not be built from both architectures";
        ASSERT_TRUE(SUCCEEDED(m_hrCom));
    }
    void TearDown() override
    {
        if (SUCCEEDED(m_hrCom)) CoUninitialize();
    }

    const HRESULT m_hrCom = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    LeftoverScan m_scan;
};

TEST_F(InstallerTest, FailedRegistrationFailsTheInstallWithTheReasonAndLeavesNothing)
{
    ASSERT_EQ(Listing({}), Listing(m_scan.Find())) << "the prefix is not fresh";
    const pxv::test::ProgramRun run =
        pxv::test::RunProgram(L"\"" + InstallerPath(L"PXVZizUzo-2.0-broken.exe") + L"\" /S");
    EXPECT_EQ(2u, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("could not be registered")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("cannot be loaded as a")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Nothing was installed")) << run.output;
    EXPECT_EQ(Listing({}), Listing(m_scan.Find())) << "a failed install left parts behind";
}

// A module whose registration waits at a message box (its type library is
// missing) would hold a silent install for ever: the installer stops
// regsvr32 after its bound (5 s in this installer), says why and undoes
// everything.
TEST_F(InstallerTest, AStalledRegistrationIsStoppedWithTheReasonAndLeavesNothing)
{
    if (!FileExists(InstallerPath(L"PXVZizUzo-2.0-stalling.exe"))) GTEST_SKIP() << "no stalling installer";
    ASSERT_EQ(Listing({}), Listing(m_scan.Find()));
    const pxv::test::ProgramRun run =
        pxv::test::RunProgram(L"\"" + InstallerPath(L"PXVZizUzo-2.0-stalling.exe") + L"\" /S", 240000);
    EXPECT_EQ(2u, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("could not be registered")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("regsvr32 did not end within 5 seconds and was stopped"))
        << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Failed to register type library")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Nothing was installed")) << run.output;
    EXPECT_EQ(Listing({}), Listing(m_scan.Find())) << "a stopped install left parts behind";
}

TEST_F(InstallerTest, SilentInstallPutsEveryArchitectureInAFolderOfItsOwn)
{
    const pxv::test::ProgramRun run =
        pxv::test::RunProgram(L"\"" + InstallerPath(L"PXVZizUzo-2.0.exe") + L"\" /S");
    ASSERT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ("", run.output);
    const auto architectures = InstalledArchitectures();
    EXPECT_EQ(Is64BitWindows() ? 2u : 1u, architectures.size());
    for (const Architecture& arch : architectures)
        for (const wchar_t* pszFile : kInstalledFiles)
            EXPECT_TRUE(FileExists(arch.folder + L"\\" + pszFile)) << arch.name << ": " << Narrow(pszFile);
    EXPECT_TRUE(FileExists(architectures[0].folder + L"\\uninstall.exe"));
}

// The filter of each architecture registered from its installed file in its
// registry view, with its version and help path.
void ExpectEachViewRegistered()
{
    for (const Architecture& arch : InstalledArchitectures()) {
        SCOPED_TRACE(arch.name);
        const std::wstring module = arch.folder + L"\\PXVEgHnc.ax";
        for (const GUID* pClsid : {&CLSID_PXVZizUzo, &CLSID_ZizUzoPropertyPage, &CLSID_AboutPropertyPage}) {
            const std::wstring key = L"SOFTWARE\\Classes\\CLSID\\" + GuidText(*pClsid) + L"\\InprocServer32";
            EXPECT_EQ(Narrow(module), Narrow(ReadString(HKEY_LOCAL_MACHINE, key, nullptr, arch.view)));
        }
        EXPECT_EQ(Narrow(FileVersionText(module)),
                  Narrow(ReadString(HKEY_LOCAL_MACHINE, kFilterKey, L"VersionNumber", arch.view)));
        EXPECT_EQ(Narrow(kRegisteredVersionNumber), Narrow(FileVersionText(module)));
        const std::wstring helpPath = ReadString(HKEY_LOCAL_MACHINE, kHelpKey, L"Path", arch.view);
        EXPECT_EQ(Narrow(arch.folder + L"\\help"), Narrow(helpPath));
        EXPECT_TRUE(FileExists(helpPath + L"\\zkfilters.chm"));
    }
}

TEST_F(InstallerTest, EachViewRegistersItsOwnFilterHelpAndVersion)
{
    ExpectEachViewRegistered();
}

TEST_F(InstallerTest, AddRemoveProgramsEntryUninstallsSilently)
{
    const REGSAM view = Is64BitWindows() ? KEY_WOW64_32KEY : 0;
    const std::wstring uninstaller = InstalledArchitectures()[0].folder + L"\\uninstall.exe";
    EXPECT_EQ("VOXA Video Edge Enhance Filter",
              Narrow(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayName", view)));
    EXPECT_EQ("2.0", Narrow(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion", view)));
    EXPECT_EQ("Quillon", Narrow(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"Publisher", view)));
    EXPECT_EQ(Narrow(L"\"" + uninstaller + L"\""),
              Narrow(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", view)));
    EXPECT_EQ(Narrow(L"\"" + uninstaller + L"\" /S"),
              Narrow(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"QuietUninstallString", view)));
}

// The settings shortcut: the 32-bit rundll32 on the 32-bit filter, its path
// in short form (Wine's rundll32 takes no quotes).
std::wstring SettingsArguments(const std::wstring& installed)
{
    wchar_t szShort[MAX_PATH] = {};
    GetShortPathNameW((installed + L"\\PXVEgHnc.ax").c_str(), szShort, MAX_PATH);
    return std::wstring(szShort) + L",OpenConfiguration";
}

std::wstring Rundll32()
{
    return KnownFolder(Is64BitWindows() ? CSIDL_SYSTEMX86 : CSIDL_SYSTEM) + L"\\rundll32.exe";
}

struct Shortcut {
    std::wstring target;
    std::wstring arguments;
};

Shortcut ReadShortcut(const std::wstring& path)
{
    Shortcut shortcut;
    IShellLinkW* pLink = nullptr;
    IPersistFile* pFile = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&pLink))) &&
        SUCCEEDED(pLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pFile))) &&
        SUCCEEDED(pFile->Load(path.c_str(), STGM_READ))) {
        wchar_t szText[MAX_PATH * 2] = {};
        pLink->GetPath(szText, MAX_PATH * 2, nullptr, 0);
        shortcut.target = szText;
        szText[0] = L'\0';
        pLink->GetArguments(szText, MAX_PATH * 2);
        shortcut.arguments = szText;
    }
    if (pFile) pFile->Release();
    if (pLink) pLink->Release();
    return shortcut;
}

std::wstring StartMenuFolder()
{
    return KnownFolder(CSIDL_COMMON_PROGRAMS) + kStartMenuFolder;
}

TEST_F(InstallerTest, StartMenuShortcutsOpenTheSettingsHelpAndUninstaller)
{
    const std::wstring installed = InstalledArchitectures()[0].folder;
    const struct {
        const wchar_t* link;
        Shortcut expected;
    } kShortcuts[] = {
        {L"\\VOXA Video Edge Enhance Filter Settings.lnk", {Rundll32(), SettingsArguments(installed)}},
        {L"\\VOXA Video Edge Enhance Filter Help.lnk", {installed + L"\\help\\zkfilters.chm", L""}},
        {L"\\Uninstall VOXA Video Edge Enhance Filter.lnk", {installed + L"\\uninstall.exe", L""}},
    };
    for (const auto& shortcut : kShortcuts) {
        SCOPED_TRACE(Narrow(shortcut.link));
        const Shortcut found = ReadShortcut(StartMenuFolder() + shortcut.link);
        EXPECT_STRCASEEQ(Narrow(shortcut.expected.target).c_str(), Narrow(found.target).c_str());
        EXPECT_EQ(Narrow(shortcut.expected.arguments), Narrow(found.arguments));
    }
}

// What the shortcut starts shows the installed filter's pages (Wine's null
// display driver keeps windows without showing them); OK ends it.
TEST_F(InstallerTest, SettingsShortcutShowsTheInstalledFiltersPages)
{
    const Shortcut shortcut =
        ReadShortcut(StartMenuFolder() + L"\\VOXA Video Edge Enhance Filter Settings.lnk");
    pxv::test::ChildProcess rundll32;
    ASSERT_TRUE(rundll32.Start(L"\"" + shortcut.target + L"\" " + shortcut.arguments));
    HWND hwndFrame = nullptr;
    EXPECT_TRUE(pxv::test::WaitFor(
        [&] { return (hwndFrame = pxv::test::FindPageFrame(rundll32.Id(), true)) != nullptr; }, 15000));
    ASSERT_NE(nullptr, pxv::test::FindControl(hwndFrame, IDC_ENABLE))
        << "no settings page; " << rundll32.Output();
    PostMessageW(hwndFrame, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(0u, rundll32.Wait(20000)) << rundll32.Output();
}

// Runs in a process of its own (a module loaded here could not be removed by
// the uninstaller): the filter made by CLSID comes from the installed file of
// the process's architecture, and saves the user's settings when released.
TEST(InstalledFilterProbe, ComesFromTheInstalledFile)
{
    if (GetEnvironmentVariableW(L"PXV_INSTALLER_PROBE", nullptr, 0) == 0)
        GTEST_SKIP() << "run by InstallerTest";
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PXVZizUzo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&pFilter)));
    HMODULE hModule = nullptr;
    const void* pVtable = *reinterpret_cast<void* const*>(pFilter);
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCWSTR>(pVtable), &hModule));
    wchar_t szPath[MAX_PATH] = {};
    GetModuleFileNameW(hModule, szPath, MAX_PATH);
    EXPECT_EQ(Narrow(OwnFolder() + L"\\PXVEgHnc.ax"), Narrow(szPath));
    pFilter->Release();
    CoUninitialize();
}

// Runs in a process of its own, as the probe above: F1 in the settings page
// (made from this build's sources, the page and help lookup the installed
// module holds) opens the compiled help file installed for the process's
// architecture, through the help path value of the process's registry view.
// What the page hands to the HTML Help viewer is recorded instead.
TEST(InstalledHelpProbe, F1InTheSettingsPageOpensTheInstalledCompiledHelp)
{
    if (GetEnvironmentVariableW(L"PXV_INSTALLER_PROBE", nullptr, 0) == 0)
        GTEST_SKIP() << "run by InstallerTest";
    pxv::test::ShellRecorder shell;
    pxv::test::MessageBoxCatcher boxes;
    pxv::test::CFakeSettingsObject object(L"VOXA Video Edge Enhance Filter");
    pxv::test::PageHarness page(CLSID_ZizUzoPropertyPage);
    ASSERT_EQ(S_OK, page.Open(static_cast<IPXVZizUzo*>(&object)));
    HELPINFO info = {sizeof(info), HELPINFO_WINDOW, IDC_ENABLE, page.Item(IDC_ENABLE), 0, {0, 0}};
    SendMessageW(page.Dialog(), WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    const std::vector<pxv::test::ShellCall> calls = shell.Calls();
    ASSERT_EQ(1u, calls.size()) << "boxes shown: " << boxes.Boxes().size();
    EXPECT_EQ(pxv::test::ShellCall::Kind::HtmlHelp, calls[0].kind);
    const std::string chm = Narrow(OwnFolder() + L"\\help\\zkfilters.chm");
    EXPECT_EQ(chm + "::/Filters/VOXAVideoEdgeEnhanceFilter.htm", calls[0].file);
    EXPECT_TRUE(FileExists(std::wstring(chm.begin(), chm.end())));
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The probes above, in this build's executable and, in a 64-bit prefix, in
// the 32-bit one of the sibling build.
// Runs the probes above, in this build's executable and, in a 64-bit prefix,
// in the 32-bit one of the sibling build.
void ExpectProbesPass()
{
    wchar_t szSelf[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, szSelf, MAX_PATH);
    std::vector<std::wstring> probes = {szSelf};
#ifdef PXV_SIBLING_TEST_EXE
    if (FileExists(WindowsPath(PXV_SIBLING_TEST_EXE))) probes.push_back(WindowsPath(PXV_SIBLING_TEST_EXE));
#endif
    SetEnvironmentVariableW(L"PXV_INSTALLER_PROBE", L"1");
    for (const std::wstring& probe : probes) {
        const pxv::test::ProgramRun run =
            pxv::test::RunProgram(L"\"" + probe + L"\" --gtest_filter=Installed*Probe.*");
        EXPECT_EQ(0u, run.exitCode) << Narrow(probe) << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find("[  PASSED  ] 2 tests")) << Narrow(probe) << "\n"
                                                                              << run.output;
    }
    SetEnvironmentVariableW(L"PXV_INSTALLER_PROBE", nullptr);
}

TEST_F(InstallerTest, EachArchitecturesProbeFindsItsInstalledFilterAndHelp)
{
    ExpectProbesPass();
    EXPECT_NE(L"<no key>", ReadString(HKEY_CURRENT_USER, kFilterKey, L"", 0))
        << "the filter saved no settings";
}

std::string FileBytes(const std::wstring& path)
{
    HANDLE hFile =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[65536];
    DWORD cb = 0;
    while (ReadFile(hFile, buffer, sizeof(buffer), &cb, nullptr) && cb > 0) bytes.append(buffer, cb);
    CloseHandle(hFile);
    return bytes;
}

void AppendToFile(const std::wstring& path, const std::string& text)
{
    HANDLE hFile = CreateFileW(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile) << Narrow(path);
    DWORD cb = 0;
    WriteFile(hFile, text.data(), static_cast<DWORD>(text.size()), &cb, nullptr);
    CloseHandle(hFile);
}

// Every installed file of every architecture, byte for byte, in one list;
// with the uninstaller, which each version writes anew, or without.
std::vector<std::string> InstalledBytes(bool bWithUninstaller)
{
    std::vector<std::string> files;
    for (const Architecture& arch : InstalledArchitectures()) {
        for (const wchar_t* pszFile : kInstalledFiles)
            files.push_back(FileBytes(arch.folder + L"\\" + pszFile));
        if (bWithUninstaller) files.push_back(FileBytes(arch.folder + L"\\uninstall.exe"));
    }
    return files;
}

// The user's stored settings, as text.
std::string UserSettings()
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kFilterKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return {};
    std::string text;
    for (DWORD i = 0;; ++i) {
        wchar_t szName[256];
        DWORD cchName = 256;
        BYTE data[256];
        DWORD cbData = sizeof(data);
        DWORD dwType = 0;
        if (RegEnumValueW(hKey, i, szName, &cchName, nullptr, &dwType, data, &cbData) != ERROR_SUCCESS) break;
        text += Narrow(szName) + "=" + std::to_string(dwType) + ":";
        for (DWORD b = 0; b < cbData; ++b) text += std::to_string(data[b]) + " ";
        text += "\n";
    }
    RegCloseKey(hKey);
    return text;
}

// The Add/Remove Programs entries that name the filter.
size_t UninstallEntries()
{
    const REGSAM view = Is64BitWindows() ? KEY_WOW64_32KEY : 0;
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_READ | view, &hKey) != ERROR_SUCCESS) {
        return 0;
    }
    size_t count = 0;
    for (DWORD i = 0;; ++i) {
        wchar_t szKey[256];
        DWORD cchKey = 256;
        if (RegEnumKeyExW(hKey, i, szKey, &cchKey, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::wstring key =
            std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + szKey;
        if (ReadString(HKEY_LOCAL_MACHINE, key, L"DisplayName", view) == L"VOXA Video Edge Enhance Filter")
            ++count;
    }
    RegCloseKey(hKey);
    return count;
}

void ExpectNoKeptFiles()
{
    for (const Architecture& arch : InstalledArchitectures())
        EXPECT_FALSE(FileExists(arch.folder + L"\\.earlier")) << arch.name;
}

// Over a working installation: an install whose registration fails (or is
// stopped) puts the earlier files and registrations back and keeps the
// user's settings; a reinstall of the same version and an upgrade replace
// the files, register them in both views, keep the settings and leave one
// Add/Remove Programs entry.
TEST_F(InstallerTest, InstallingOverAnEarlierInstallation)
{
    const std::vector<std::string> installed = InstalledBytes(false);
    const std::string settings = UserSettings();
    ASSERT_NE("", settings) << "the probes saved no settings";
    // The earlier installation's own bytes, which no new file has.
    const std::string marker = "earlier installation";
    for (const Architecture& arch : InstalledArchitectures())
        for (const wchar_t* pszFile : {L"PXVEgHnc.ax", L"pxvenhance.exe", L"include\\PXVEgHnc.h"})
            ASSERT_NO_FATAL_FAILURE(AppendToFile(arch.folder + L"\\" + pszFile, marker));
    const std::vector<std::string> earlier = InstalledBytes(true);

    for (const wchar_t* pszInstaller : {L"PXVZizUzo-2.0-broken.exe", L"PXVZizUzo-2.0-stalling.exe"}) {
        SCOPED_TRACE(Narrow(pszInstaller));
        if (!FileExists(InstallerPath(pszInstaller))) continue;
        const pxv::test::ProgramRun run =
            pxv::test::RunProgram(L"\"" + InstallerPath(pszInstaller) + L"\" /S", 240000);
        EXPECT_EQ(2u, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("could not be registered")) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("The earlier installation was put back")) << run.output;
        EXPECT_TRUE(earlier == InstalledBytes(true)) << "the earlier files are not all back";
        ExpectNoKeptFiles();
        ExpectEachViewRegistered();
        EXPECT_EQ(settings, UserSettings());
        EXPECT_EQ(1u, UninstallEntries());
        ExpectProbesPass();
    }

    const struct {
        const wchar_t* installer;
        const char* version;
    } kInstalls[] = {{L"PXVZizUzo-2.0.exe", "2.0"}, {L"PXVZizUzo-2.1.exe", "2.1"}};
    for (const auto& install : kInstalls) {
        SCOPED_TRACE(Narrow(install.installer));
        const pxv::test::ProgramRun run =
            pxv::test::RunProgram(L"\"" + InstallerPath(install.installer) + L"\" /S");
        ASSERT_EQ(0u, run.exitCode) << run.output;
        EXPECT_TRUE(installed == InstalledBytes(false)) << "not every file was replaced";
        ExpectNoKeptFiles();
        ExpectEachViewRegistered();
        EXPECT_EQ(settings, UserSettings());
        EXPECT_EQ(1u, UninstallEntries());
        const REGSAM view = Is64BitWindows() ? KEY_WOW64_32KEY : 0;
        EXPECT_EQ(install.version,
                  Narrow(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion", view)));
        ExpectProbesPass();
    }
}

TEST_F(InstallerTest, SilentUninstallLeavesNothingOfOurs)
{
    // The probe's filter saved the user's settings: the uninstaller must
    // take those away as well.
    const auto installed = m_scan.Find();
    EXPECT_FALSE(installed.empty()) << "the scan does not see the installation";

    const std::wstring uninstaller = InstalledArchitectures()[0].folder + L"\\uninstall.exe";
    const pxv::test::ProgramRun run = pxv::test::RunProgram(L"\"" + uninstaller + L"\" /S");
    EXPECT_EQ(0u, run.exitCode) << run.output;
    // The uninstaller hands over to a copy of itself outside the folder it
    // removes and ends at once: wait for the copy's work to be done.
    std::vector<std::wstring> left = m_scan.Find();
    for (int i = 0; i < 300 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = m_scan.Find();
    }
    EXPECT_EQ(Listing({}), Listing(left));
}

}  // namespace
