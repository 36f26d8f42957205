#include "HelpLookup.h"

#include <htmlhelp.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ModuleInstance.h"
#include "ShellCalls.h"

namespace help {

namespace {

constexpr char kInvalidFileChars[] = "\\/:*?\"<>|";
constexpr char kListSeparator = ';';

std::string TopicName(LPCSTR pszDisplayName)
{
    std::string topic;
    for (const char* p = pszDisplayName; *p; ++p) {
        if (*p != ' ' && !std::strchr(kInvalidFileChars, *p)) {
            topic += *p;
        }
    }
    return topic;
}

// folder + file when that fits the path buffers and names something that
// exists.
bool FindCandidate(const std::string& folder, const char* pszFile, std::string* pPath)
{
    *pPath = folder + pszFile;
    return pPath->size() <= kMaxPathChars && FileExists(pPath->c_str());
}

// The registry value, terminated: the buffer has one byte more than the
// longest value, so that a value without its own terminator still ends.
bool ReadHelpPath(std::array<char, kHelpPathBytes + 1>* pList)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHelpPathKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return false;
    }
    DWORD cb = static_cast<DWORD>(kHelpPathBytes);
    const LONG status =
        RegQueryValueExA(hKey, kHelpPathValue, nullptr, nullptr, reinterpret_cast<BYTE*>(pList->data()), &cb);
    RegCloseKey(hKey);
    return status == ERROR_SUCCESS;
}

// This module's folder, ending with a backslash; empty when its file name
// cannot be had whole.
std::string ModuleFolder()
{
    char szModule[kTextBytes] = {};
    const DWORD cch = GetModuleFileNameA(GetModuleInstance(), szModule, sizeof(szModule));
    if (cch == 0 || cch >= sizeof(szModule)) {
        return {};
    }
    char szDrive[_MAX_DRIVE] = {};
    char szDir[_MAX_DIR] = {};
    _splitpath(szModule, szDrive, szDir, nullptr, nullptr);
    return std::string(szDrive) + szDir;
}

// The names ShowFilterHelp looks for.
struct HelpNames {
    std::string pageFile;
    std::string uiPageFile;
    std::string compiledTopic;
};

// The compiled help file, the page, the UI page, in this order, in one
// folder. Whether the topic exists inside the compiled file is the
// viewer's business.
bool OpenFromFolder(std::string folder, const HelpNames& names)
{
    if (folder.empty() || folder.back() != '\\') {
        folder += '\\';
    }
    std::string path;
    if (FindCandidate(folder, kCompiledHelpFile, &path)) {
        ShowHtmlHelpTopic((path + names.compiledTopic).c_str());
        return true;
    }
    for (const std::string* pFile : {&names.pageFile, &names.uiPageFile}) {
        if (FindCandidate(folder, pFile->c_str(), &path)) {
            OpenDocument(path.c_str());
            return true;
        }
    }
    return false;
}

// Only the loose pages are looked for beside the module.
bool OpenFromModuleFolder(const HelpNames& names)
{
    const std::string folder = ModuleFolder();
    if (folder.empty()) {
        return false;
    }
    std::string path;
    for (const std::string* pFile : {&names.pageFile, &names.uiPageFile}) {
        if (FindCandidate(folder, pFile->c_str(), &path)) {
            OpenDocument(path.c_str());
            return true;
        }
    }
    return false;
}

// The owner while it still exists: a box cannot be owned by a window that
// has gone (a frame closed while the box before was open).
HWND LiveOwner(HWND hwndOwner)
{
    return hwndOwner && IsWindow(hwndOwner) ? hwndOwner : nullptr;
}

void ShowMissingFiles(LPCSTR pszDisplayName, const HelpNames& names, HWND hwndOwner)
{
    const std::string text = "The following help files were not found in the help path(s): \n\n- ...\\" +
                             names.pageFile + "\n- ...\\" + names.uiPageFile + "\n- ...\\" +
                             kCompiledHelpFile + "\n";
    MessageBoxA(LiveOwner(hwndOwner), text.c_str(), pszDisplayName, MB_OK);
}

}  // namespace

int RemoveChar(LPCSTR pszSource, char ch, LPSTR pszDest)
{
    if (!pszSource || !pszDest) {
        return -1;
    }
    char* pOut = pszDest;
    for (const char* p = pszSource; *p; ++p) {
        if (*p != ch) {
            *pOut++ = *p;
        }
    }
    *pOut = '\0';
    return 0;
}

int RemoveInvalidFileChars(LPCSTR pszSource, LPSTR pszDest)
{
    if (!pszSource || !pszDest) {
        return -1;
    }
    // Reading stays ahead of writing, so one buffer may serve as both.
    char* pOut = pszDest;
    for (const char* p = pszSource; *p; ++p) {
        if (!std::strchr(kInvalidFileChars, *p)) {
            *pOut++ = *p;
        }
    }
    *pOut = '\0';
    return 0;
}

int CountPathElements(LPCSTR pszList, char separator, int* pCount)
{
    if (!pszList || !pCount) {
        return -1;
    }
    int count = 1;
    for (const char* p = pszList; *p; ++p) {
        if (*p == separator) {
            ++count;
        }
    }
    const size_t cch = std::strlen(pszList);
    if (cch > 0 && pszList[cch - 1] == separator) {
        --count;
    }
    *pCount = count < 0 ? 0 : count;
    return 0;
}

int GetPathElement(LPCSTR pszList, int index, char separator, LPSTR pszOut, size_t cbOut)
{
    if (!pszList || !pszOut || cbOut == 0) {
        return -1;
    }
    *pszOut = '\0';
    const char* pStart = pszList;
    for (int i = 0; i < index; ++i) {
        const char* pSeparator = std::strchr(pStart, separator);
        if (!pSeparator) {
            return kNoSuchElement;
        }
        pStart = pSeparator + 1;
    }
    const char* pEnd = std::strchr(pStart, separator);
    const size_t cch = pEnd ? static_cast<size_t>(pEnd - pStart) : std::strlen(pStart);
    if (cch >= cbOut) {
        return kElementTooLong;
    }
    std::memcpy(pszOut, pStart, cch);
    pszOut[cch] = '\0';
    return 0;
}

bool FileExists(LPCSTR pszPath)
{
    return pszPath && GetFileAttributesA(pszPath) != INVALID_FILE_ATTRIBUTES;
}

int ShowHtmlHelpTopic(LPCSTR pszPath)
{
    if (!pszPath || std::strlen(pszPath) < 4) {
        return -1;
    }
    g_ShellCalls.pfnHtmlHelpA(GetDesktopWindow(), pszPath, HH_DISPLAY_TOPIC, 0);
    return 0;
}

int OpenDocument(LPCSTR pszPath)
{
    if (!pszPath || std::strlen(pszPath) < 4) {
        return -1;
    }
    g_ShellCalls.pfnShellExecuteA(nullptr, "open", pszPath, "", "", SW_SHOW);
    return 0;
}

int BuildTopicName(LPCSTR pszDisplayName, LPSTR pszOut, size_t cbOut, BOOL bWithUI)
{
    if (!pszDisplayName || !pszOut) {
        return -2;
    }
    if (std::strlen(pszDisplayName) > kMaxDisplayNameChars) {
        return -1;
    }
    const std::string name = TopicName(pszDisplayName) + (bWithUI == 1 ? "_UI" : "") + ".htm";
    if (name.size() >= cbOut) {
        return -1;
    }
    std::memcpy(pszOut, name.c_str(), name.size() + 1);
    return 0;
}

int ShowFilterHelp(LPCSTR pszDisplayName, HWND hwndOwner)
{
    if (!pszDisplayName || std::strlen(pszDisplayName) > kMaxDisplayNameChars) {
        return kNameTooLong;
    }
    const std::string displayName = pszDisplayName;
    const std::string topic = TopicName(displayName.c_str());
    const HelpNames names = {"Filters\\" + topic + ".htm", "Filters\\" + topic + "_UI.htm",
                             "::/Filters/" + topic + ".htm"};

    std::array<char, kHelpPathBytes + 1> list{};
    if (!ReadHelpPath(&list)) {
        return kNoHelpPath;
    }
    int count = 0;
    CountPathElements(list.data(), kListSeparator, &count);
    for (int i = 0; i < count; ++i) {
        char szElement[kTextBytes];
        const int result = GetPathElement(list.data(), i, kListSeparator, szElement, sizeof(szElement));
        if (result == kElementTooLong) {
            continue;  // no file in it would fit a path buffer
        }
        if (result != 0) {
            return kNoHelpPath;
        }
        if (OpenFromFolder(szElement, names)) {
            return kHelpOpened;
        }
    }
    if (OpenFromModuleFolder(names)) {
        return kHelpOpened;
    }
    ShowMissingFiles(displayName.c_str(), names, hwndOwner);
    return kHelpNotFound;
}

void ShowFilterHelpForF1(LPCSTR pszDisplayName, HWND hwndOwner)
{
    const std::string displayName = pszDisplayName ? pszDisplayName : "";
    const char* pszName = pszDisplayName ? displayName.c_str() : nullptr;
    if (ShowFilterHelp(pszName, hwndOwner) != kHelpOpened) {
        MessageBoxA(LiveOwner(hwndOwner), "Can't find help file.", pszName, MB_OK);
    }
}

void FillPageHelpInfo(PROPPAGEINFO* pPageInfo, LPCSTR pszDisplayName)
{
    if (!pPageInfo) {
        return;
    }
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    char szFile[kTextBytes];
    if (BuildTopicName(pszDisplayName, szFile, sizeof(szFile), FALSE) != 0) {
        return;
    }
    auto* pszHelpFile = static_cast<LPOLESTR>(CoTaskMemAlloc(kTextBytes * sizeof(WCHAR)));
    if (!pszHelpFile) {
        return;
    }
    if (MultiByteToWideChar(CP_ACP, 0, szFile, -1, pszHelpFile, static_cast<int>(kTextBytes)) == 0) {
        CoTaskMemFree(pszHelpFile);
        return;
    }
    pPageInfo->pszHelpFile = pszHelpFile;
}

}  // namespace help
