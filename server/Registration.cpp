#include "Registration.h"

#include <oleauto.h>
#include "streams.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "AnsiText.h"
#include "ServerGuids.h"

namespace {

constexpr WCHAR kCategoryName[] = L"ZOKA Video Processors";
constexpr DWORD kCategoryMerit = MERIT_DO_NOT_USE;
constexpr DWORD kFilterMerit = MERIT_DO_NOT_USE;

HRESULT CreateFilterMapper2(CComRef<IFilterMapper2>* pMapper)
{
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            pMapper->ReleaseAndGetVoid());
}

// Copies at most cch - 1 characters of text and the terminator.
void CopyTerminated(const char* pText, size_t cchText, char* pszOut, size_t cch)
{
    const size_t n = cchText < cch - 1 ? cchText : cch - 1;
    memcpy(pszOut, pText, n);
    pszOut[n] = '\0';
}

// "TypeLib\{LIBID}\1.0\409\win32": where RegisterTypeLib files the path
// of one platform's library, under HKEY_CLASSES_ROOT.
std::string TypeLibPlatformKey(const TLIBATTR& attr, SYSKIND syskind)
{
    WCHAR szGuid[39];
    StringFromGUID2(attr.guid, szGuid, 39);
    char szTail[64];
    snprintf(szTail, sizeof(szTail), "\\%x.%x\\%lx\\%s", attr.wMajorVerNum, attr.wMinorVerNum,
             static_cast<unsigned long>(attr.lcid), syskind == SYS_WIN64 ? "win64" : "win32");
    return "TypeLib\\" + ToAnsi(szGuid) + szTail;
}

bool ClassesKeyExists(const std::string& key)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    RegCloseKey(hKey);
    return true;
}

}  // namespace

HRESULT RegisterInCategory(REFCLSID clsidFilter, LPCWSTR pszFilterName)
{
    CComRef<IFilterMapper2> pMapper;
    HRESULT hr = CreateFilterMapper2(&pMapper);
    if (FAILED(hr)) return hr;

    WCHAR szInstance[39];
    StringFromGUID2(clsidFilter, szInstance, 39);
    hr = pMapper->CreateCategory(CLSID_ZokaVideoProcessorsCategory, kCategoryMerit, kCategoryName);
    if (FAILED(hr)) return hr;

    // An entry left by an older registration may carry other values: the
    // new one is made from nothing.
    pMapper->UnregisterFilter(&CLSID_ZokaVideoProcessorsCategory, szInstance, clsidFilter);
    // In the category without pins: the mapper's own registration has them.
    const AMOVIESETUP_FILTER setup = {&clsidFilter, pszFilterName, kFilterMerit, 0, nullptr};
    const REGFILTER2 rf2 = MapperRecord(setup);
    CComRef<IMoniker> pMoniker;
    return pMapper->RegisterFilter(clsidFilter, pszFilterName, pMoniker.ReleaseAndGetAddressOf(),
                                   &CLSID_ZokaVideoProcessorsCategory, szInstance, &rf2);
}

HRESULT UnregisterFromCategory(REFCLSID clsidFilter, LPCSTR pszUserKey)
{
    CComRef<IFilterMapper2> pMapper;
    if (SUCCEEDED(CreateFilterMapper2(&pMapper))) {
        // Without an instance name the mapper takes the filter's CLSID text,
        // which is the name RegisterInCategory gave.
        pMapper->UnregisterFilter(&CLSID_ZokaVideoProcessorsCategory, nullptr, clsidFilter);
    }
    DeleteKeyTree(HKEY_CURRENT_USER, pszUserKey);
    return S_OK;
}

HRESULT RegisterTypeLibrary(LPCWSTR pszModulePath)
{
    CComRef<ITypeLib> pTypeLib;
    HRESULT hr = LoadTypeLib(pszModulePath, pTypeLib.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        ShowTypeLibFailure(pszModulePath);
        return hr;
    }
    hr = RegisterTypeLib(pTypeLib.Get(), const_cast<LPOLESTR>(pszModulePath), nullptr);
    if (FAILED(hr)) ShowTypeLibFailure(pszModulePath);
    return hr;
}

HRESULT UnregisterTypeLibrary(LPCWSTR pszModulePath, REFGUID libid)
{
    // RegisterTypeLib files the library under its own locale and platform
    // subkeys; any other locale or platform would find nothing to remove.
    constexpr SYSKIND kSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
    constexpr LCID kLibraryLocale = 0x409;
    CComRef<ITypeLib> pTypeLib;
    TLIBATTR* pAttr = nullptr;
    TLIBATTR attr = {};
    attr.guid = libid;
    attr.lcid = kLibraryLocale;
    attr.syskind = kSysKind;
    attr.wMajorVerNum = 1;
    attr.wMinorVerNum = 0;
    if (SUCCEEDED(LoadTypeLib(pszModulePath, pTypeLib.ReleaseAndGetAddressOf())) &&
        SUCCEEDED(pTypeLib->GetLibAttr(&pAttr))) {
        attr = *pAttr;
        pTypeLib->ReleaseTLibAttr(pAttr);
    }
    // The library's interface keys are shared by both platforms: while the
    // other platform's module is still registered, only this platform's path
    // goes, so that its interfaces keep working.
    const SYSKIND other = attr.syskind == SYS_WIN64 ? SYS_WIN32 : SYS_WIN64;
    if (ClassesKeyExists(TypeLibPlatformKey(attr, other))) {
        const LONG lResult = DeleteKeyTree(HKEY_CLASSES_ROOT, TypeLibPlatformKey(attr, attr.syskind).c_str());
        return lResult == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(lResult);
    }
    return UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid, attr.syskind);
}

LONG WriteVersionValues(LPCSTR pszKey)
{
    HKEY hKey = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &hKey, nullptr) != ERROR_SUCCESS) {
        return 0;
    }
    static constexpr char kRelease[] = "Release";
    static constexpr char kNumber[] = "2.0";
    RegSetValueExA(hKey, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(kRelease), sizeof(kRelease));
    RegSetValueExA(hKey, "VersionNumber", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNumber), sizeof(kNumber));
    RegCloseKey(hKey);
    return 0;
}

LONG DeleteVersionValues(LPCSTR pszKey)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, pszKey, &hKey) != ERROR_SUCCESS) return 0;
    RegDeleteValueA(hKey, "Version");
    RegDeleteValueA(hKey, "VersionNumber");
    RegCloseKey(hKey);
    return 0;
}

LONG DeleteKeyTree(HKEY hParent, LPCSTR pszName)
{
    HKEY hKey = nullptr;
    LONG lResult = RegOpenKeyExA(hParent, pszName, 0, KEY_ALL_ACCESS, &hKey);
    if (lResult != ERROR_SUCCESS) return lResult;
    for (;;) {
        // Always index 0: each deletion moves the next subkey into its place.
        char szSubKey[256];
        DWORD cchSubKey = sizeof(szSubKey);
        if (RegEnumKeyExA(hKey, 0, szSubKey, &cchSubKey, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        lResult = DeleteKeyTree(hKey, szSubKey);
        if (lResult != ERROR_SUCCESS) {
            RegCloseKey(hKey);
            return lResult;
        }
    }
    RegCloseKey(hKey);
    return RegDeleteKeyA(hParent, pszName);
}

void FormatTypeLibMessage(LPCWSTR pszModulePath, char* pszMessage, size_t cchMessage)
{
    if (!pszMessage || cchMessage == 0) return;
    static constexpr char kPrefix[] = "Failed to register type library: ";
    static constexpr char kJoin[] = "...";
    constexpr size_t cchPrefix = sizeof(kPrefix) - 1;
    constexpr size_t cchJoin = sizeof(kJoin) - 1;
    try {
        const std::string path = ToAnsi(pszModulePath ? pszModulePath : L"");
        const size_t cchRoom = cchMessage - 1;
        std::string text(kPrefix);
        if (cchPrefix + path.size() <= cchRoom) {
            text += path;
        } else if (cchRoom > cchPrefix + cchJoin) {
            const size_t cchKeep = cchRoom - cchPrefix - cchJoin;
            const size_t cchTail = cchKeep / 2;
            text.append(path, 0, cchKeep - cchTail);
            text += kJoin;
            text.append(path, path.size() - cchTail, cchTail);
        }
        CopyTerminated(text.data(), text.size(), pszMessage, cchMessage);
    } catch (...) {
        // No memory for the path: the message without it.
        CopyTerminated(kPrefix, cchPrefix, pszMessage, cchMessage);
    }
}

void ShowTypeLibFailure(LPCWSTR pszModulePath)
{
    char szMessage[kTypeLibMessageChars];
    FormatTypeLibMessage(pszModulePath, szMessage, sizeof(szMessage));
    MessageBoxA(nullptr, szMessage, "Error", MB_OK);
}
