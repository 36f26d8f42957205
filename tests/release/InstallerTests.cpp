// The installer, run silently in a fresh Wine prefix of this build's kind (a
// 32-bit prefix for the x86 build, a 64-bit one for x64): a registration that
// fails undoes everything and says why; a good install puts the files, the
// registrations of both registry views, the help path, the shortcuts and the
// Add/Remove Programs entry in place; the filter then comes from the
// installed file; the silent uninstall leaves nothing of ours.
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

#include "PXVGuids.h"
#include "ReleaseTestSupport.h"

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
    L"help\\zkfilters.chm",
    L"help\\Filters\\VOXAVideoEdgeEnhanceFilter.htm",
    L"help\\Filters\\VOXAVideoEdgeEnhanceFilter_UI.htm",
};

bool Is64BitWindows() {
#ifdef _WIN64
    return true;
#else
    BOOL bWow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &bWow64) && bWow64;
#endif
}

std::wstring KnownFolder(int csidl) {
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

std::vector<Architecture> InstalledArchitectures() {
    if (!Is64BitWindows()) return {{"32-bit", KnownFolder(CSIDL_PROGRAM_FILES) + kFolder, 0}};
    return {{"32-bit", KnownFolder(CSIDL_PROGRAM_FILESX86) + kFolder, KEY_WOW64_32KEY},
            {"64-bit", KnownFolder(CSIDL_PROGRAM_FILES) + kFolder, KEY_WOW64_64KEY}};
}

// The folder of this process's own architecture.
std::wstring OwnFolder() {
    return KnownFolder(CSIDL_PROGRAM_FILES) + kFolder;
}

std::wstring InstallerPath(const wchar_t* pszName) {
    return WindowsPath(PXV_INSTALLER_DIR) + L"\\" + pszName;
}

bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring GuidText(REFGUID guid) {
    wchar_t szText[40] = {};
    StringFromGUID2(guid, szText, 40);
    return szText;
}

// A program's exit code and what it wrote to stderr, or -1 when it did not
// end within the time.
struct RunResult {
    DWORD exitCode = static_cast<DWORD>(-1);
    std::string stderrText;
};

RunResult RunProgram(std::wstring commandLine, DWORD dwTimeoutMillis = 120000) {
    RunResult result;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &inherit, 0)) return result;
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = hWrite;
    startup.hStdOutput = hWrite;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    CloseHandle(hWrite);
    if (started) {
        // The program's own children (services Wine starts on first use) may
        // keep the pipe open after it ends: wait for the program, then take
        // what it wrote.
        if (WaitForSingleObject(process.hProcess, dwTimeoutMillis) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &result.exitCode);
        char buffer[4096];
        DWORD cbAvailable = 0, cb = 0;
        while (PeekNamedPipe(hRead, nullptr, 0, nullptr, &cbAvailable, nullptr) && cbAvailable &&
               ReadFile(hRead, buffer, sizeof(buffer), &cb, nullptr) && cb)
            result.stderrText.append(buffer, cb);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(hRead);
    return result;
}

std::wstring ReadString(HKEY hRoot, const std::wstring& key, const wchar_t* pszValue, REGSAM view) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, key.c_str(), 0, KEY_READ | view, &hKey) != ERROR_SUCCESS) return L"<no key>";
    wchar_t szData[1024] = {};
    DWORD cb = sizeof(szData) - sizeof(wchar_t);
    DWORD dwType = 0;
    const LONG status = RegQueryValueExW(hKey, pszValue, nullptr, &dwType, reinterpret_cast<BYTE*>(szData), &cb);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS) return L"<no value>";
    return dwType == REG_SZ ? szData : L"<not REG_SZ>";
}

std::wstring FileVersionText(const std::wstring& path) {
    DWORD dwHandle = 0;
    std::vector<BYTE> data(GetFileVersionInfoSizeW(path.c_str(), &dwHandle));
    if (data.empty() || !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(data.size()), data.data()))
        return L"<no version>";
    void* pValue = nullptr;
    UINT cch = 0;
    if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\FileVersion", &pValue, &cch)) return L"<none>";
    return static_cast<const wchar_t*>(pValue);
}

// Everything of ours that is left, in every place where the installer, the
// registration or the filter write: keys of each registry view, and the
// installed and Start-menu folders. Empty when nothing is left.
class LeftoverScan {
public:
    std::vector<std::wstring> Find() {
        std::vector<std::wstring> keys = {L"SOFTWARE\\Quillon", std::wstring(L"SOFTWARE\\") + (kUninstallKey + 9)};
        for (const GUID* pGuid : {&CLSID_PXVZizUzo, &CLSID_ZizUzoPropertyPage, &CLSID_AboutPropertyPage,
                                  &kCategory})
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
        if (KeyExists(HKEY_CURRENT_USER, L"Software\\Quillon", 0)) found.push_back(L"HKCU\\Software\\Quillon");
        const std::wstring startMenu = KnownFolder(CSIDL_COMMON_PROGRAMS) + kStartMenuFolder;
        if (FileExists(startMenu)) found.push_back(L"folder " + startMenu);
        return found;
    }

private:
    // "ZOKA Video Processors".
    static constexpr GUID kCategory = {0xc315fec1, 0x859f, 0x466c, {0x97, 0x11, 0x82, 0x7c, 0x34, 0x96, 0x1e, 0x78}};

    static bool KeyExists(HKEY hRoot, const std::wstring& key, REGSAM view) {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(hRoot, key.c_str(), 0, KEY_READ | view, &hKey) != ERROR_SUCCESS) return false;
        RegCloseKey(hKey);
        return true;
    }

    static std::wstring Widen(const char* pszText) {
        return std::wstring(pszText, pszText + strlen(pszText));
    }
};

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

std::string Listing(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) text += "\n  " + Narrow(line);
    return text;
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A probe run by the 64-bit build checks an installation it made.
        const bool bProbe = GetEnvironmentVariableW(L"PXV_INSTALLER_PROBE", nullptr, 0) != 0;
        if (!bProbe && FileExists(InstallerPath(L"missing")))
            GTEST_SKIP() << "the installer could not be built from both architectures";
        ASSERT_TRUE(SUCCEEDED(m_hrCom));
    }
    void TearDown() override {
        if (SUCCEEDED(m_hrCom)) CoUninitialize();
    }

    const HRESULT m_hrCom = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    LeftoverScan m_scan;
};

TEST_F(InstallerTest, FailedRegistrationFailsTheInstallWithTheReasonAndLeavesNothing) {
    ASSERT_EQ(Listing({}), Listing(m_scan.Find())) << "the prefix is not fresh";
    const RunResult run = RunProgram(L"\"" + InstallerPath(L"PXVZizUzo-2.0-broken.exe") + L"\" /S");
    EXPECT_EQ(2u, run.exitCode);
    EXPECT_NE(std::string::npos, run.stderrText.find("could not be registered")) << run.stderrText;
    EXPECT_NE(std::string::npos, run.stderrText.find("cannot be loaded as a")) << run.stderrText;
    EXPECT_NE(std::string::npos, run.stderrText.find("Nothing was installed")) << run.stderrText;
    EXPECT_EQ(Listing({}), Listing(m_scan.Find())) << "a failed install left parts behind";
}

TEST_F(InstallerTest, SilentInstallPutsEveryArchitectureInAFolderOfItsOwn) {
    const RunResult run = RunProgram(L"\"" + InstallerPath(L"PXVZizUzo-2.0.exe") + L"\" /S");
    ASSERT_EQ(0u, run.exitCode) << run.stderrText;
    EXPECT_EQ("", run.stderrText);
    const auto architectures = InstalledArchitectures();
    EXPECT_EQ(Is64BitWindows() ? 2u : 1u, architectures.size());
    for (const Architecture& arch : architectures)
        for (const wchar_t* pszFile : kInstalledFiles)
            EXPECT_TRUE(FileExists(arch.folder + L"\\" + pszFile)) << arch.name << ": " << Narrow(pszFile);
    EXPECT_TRUE(FileExists(architectures[0].folder + L"\\uninstall.exe"));
}

TEST_F(InstallerTest, EachViewRegistersItsOwnFilterHelpAndVersion) {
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

TEST_F(InstallerTest, AddRemoveProgramsEntryUninstallsSilently) {
    const REGSAM view = Is64BitWindows() ? KEY_WOW64_32KEY : 0;
    const std::wstring uninstaller = InstalledArchitectures()[0].folder + L"\\uninstall.exe";
    EXPECT_EQ("VOXA Video Edge Enhance Filter", Narrow(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayName", view)));
    EXPECT_EQ("2.0", Narrow(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion", view)));
    EXPECT_EQ("Quillon", Narrow(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"Publisher", view)));
    EXPECT_EQ(Narrow(L"\"" + uninstaller + L"\""),
              Narrow(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", view)));
    EXPECT_EQ(Narrow(L"\"" + uninstaller + L"\" /S"),
              Narrow(ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, L"QuietUninstallString", view)));
}

TEST_F(InstallerTest, StartMenuShortcutsOpenTheInstalledHelpAndUninstaller) {
    const std::wstring folder = KnownFolder(CSIDL_COMMON_PROGRAMS) + kStartMenuFolder;
    const std::wstring installed = InstalledArchitectures()[0].folder;
    const struct {
        const wchar_t* link;
        std::wstring target;
    } kShortcuts[] = {
        {L"\\VOXA Video Edge Enhance Filter Help.lnk", installed + L"\\help\\zkfilters.chm"},
        {L"\\Uninstall VOXA Video Edge Enhance Filter.lnk", installed + L"\\uninstall.exe"},
    };
    for (const auto& shortcut : kShortcuts) {
        IShellLinkW* pLink = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&pLink)));
        IPersistFile* pFile = nullptr;
        ASSERT_EQ(S_OK, pLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pFile)));
        EXPECT_EQ(S_OK, pFile->Load((folder + shortcut.link).c_str(), STGM_READ)) << Narrow(shortcut.link);
        wchar_t szTarget[MAX_PATH] = {};
        pLink->GetPath(szTarget, MAX_PATH, nullptr, 0);
        EXPECT_EQ(Narrow(shortcut.target), Narrow(szTarget));
        pFile->Release();
        pLink->Release();
    }
}

// Runs in a process of its own (a module loaded here could not be removed by
// the uninstaller): the filter made by CLSID comes from the installed file of
// the process's architecture, and saves the user's settings when released.
TEST(InstalledFilterProbe, ComesFromTheInstalledFile) {
    if (GetEnvironmentVariableW(L"PXV_INSTALLER_PROBE", nullptr, 0) == 0) GTEST_SKIP() << "run by InstallerTest";
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PXVZizUzo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&pFilter)));
    HMODULE hModule = nullptr;
    const void* pVtable = *reinterpret_cast<void* const*>(pFilter);
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCWSTR>(pVtable), &hModule));
    wchar_t szPath[MAX_PATH] = {};
    GetModuleFileNameW(hModule, szPath, MAX_PATH);
    EXPECT_EQ(Narrow(OwnFolder() + L"\\PXVEgHnc.ax"), Narrow(szPath));
    pFilter->Release();
    CoUninitialize();
}

// The probe above, in this build's executable and, in a 64-bit prefix, in
// the 32-bit one of the sibling build.
TEST_F(InstallerTest, FilterCreatedByClsidComesFromTheInstalledFile) {
    wchar_t szSelf[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, szSelf, MAX_PATH);
    std::vector<std::wstring> probes = {szSelf};
#ifdef PXV_SIBLING_TEST_EXE
    if (FileExists(WindowsPath(PXV_SIBLING_TEST_EXE))) probes.push_back(WindowsPath(PXV_SIBLING_TEST_EXE));
#endif
    SetEnvironmentVariableW(L"PXV_INSTALLER_PROBE", L"1");
    for (const std::wstring& probe : probes) {
        const RunResult run = RunProgram(L"\"" + probe + L"\" --gtest_filter=InstalledFilterProbe.*");
        EXPECT_EQ(0u, run.exitCode) << Narrow(probe) << "\n" << run.stderrText;
    }
    SetEnvironmentVariableW(L"PXV_INSTALLER_PROBE", nullptr);
    EXPECT_NE(L"<no key>", ReadString(HKEY_CURRENT_USER, kFilterKey, L"", 0)) << "the filter saved no settings";
}

TEST_F(InstallerTest, SilentUninstallLeavesNothingOfOurs) {
    // The probe's filter saved the user's settings: the uninstaller must
    // take those away as well.
    const auto installed = m_scan.Find();
    EXPECT_FALSE(installed.empty()) << "the scan does not see the installation";

    const std::wstring uninstaller = InstalledArchitectures()[0].folder + L"\\uninstall.exe";
    const RunResult run = RunProgram(L"\"" + uninstaller + L"\" /S");
    EXPECT_EQ(0u, run.exitCode) << run.stderrText;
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
