#include "ServerTestSupport.h"

#include <cstdio>

std::wstring WindowsPath(const char* pszUnixPath)
{
    // "/tmp/a.dll" becomes "Z:\tmp\a.dll". Each byte is widened on its own, so the result is right
    // for ASCII paths.
    std::wstring path = L"Z:";
    for (const char* p = pszUnixPath; *p; ++p) path += (*p == '/') ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

std::wstring ModulePath()
{
    return WindowsPath(PXV_MODULE_PATH);
}

std::wstring NoTypeLibModulePath()
{
    return WindowsPath(PXV_NOTYPELIB_MODULE_PATH);
}

CServerModule::CServerModule(const std::wstring& path) : m_hModule(LoadLibraryW(path.c_str()))
{
    if (!m_hModule) return;
    // The step through void* avoids compiler warnings about casting between unrelated function
    // pointer types. A missing export leaves its pointer null, which Ready() reports.
    m_pfnGetClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllGetClassObject")));
    m_pfnCanUnloadNow =
        reinterpret_cast<NoArgumentFn>(reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllCanUnloadNow")));
    m_pfnRegisterServer = reinterpret_cast<NoArgumentFn>(
        reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllRegisterServer")));
    m_pfnUnregisterServer = reinterpret_cast<NoArgumentFn>(
        reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllUnregisterServer")));
}

CServerModule::~CServerModule()
{
    // Interface pointers obtained from the module must be released before this, because their code
    // may be unmapped here.
    if (m_hModule) FreeLibrary(m_hModule);
}

bool CServerModule::Ready() const
{
    return m_hModule && m_pfnGetClassObject && m_pfnCanUnloadNow && m_pfnRegisterServer &&
           m_pfnUnregisterServer;
}

HRESULT CServerModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const
{
    return m_pfnGetClassObject(clsid, riid, ppv);
}

HRESULT CServerModule::CanUnloadNow() const
{
    return m_pfnCanUnloadNow();
}

HRESULT CServerModule::RegisterServer() const
{
    return m_pfnRegisterServer();
}

HRESULT CServerModule::UnregisterServer() const
{
    return m_pfnUnregisterServer();
}

std::string GuidText(REFGUID guid)
{
    // 38 characters of braces, digits and hyphens, plus the terminator.
    WCHAR szGuid[39];
    StringFromGUID2(guid, szGuid, 39);
    std::string text;
    for (const WCHAR* p = szGuid; *p; ++p) text += static_cast<char>(*p);
    return text;
}

bool KeyExists(HKEY hRoot, const std::string& key)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(hRoot, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    RegCloseKey(hKey);
    return true;
}

std::string RegValue::Text() const
{
    if (dwType != REG_SZ || data.empty()) return {};
    std::string text(data.begin(), data.end());
    // The registry does not guarantee a stored terminator, so one is dropped only if it is there.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::optional<RegValue> ReadValue(HKEY hRoot, const std::string& key, const char* pszName)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(hRoot, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return std::nullopt;
    RegValue value;
    DWORD cb = 0;
    // Without a buffer this query yields just the type and the size in bytes, which then sizes the
    // vector for the second query.
    LONG lResult = RegQueryValueExA(hKey, pszName, nullptr, &value.dwType, nullptr, &cb);
    if (lResult == ERROR_SUCCESS) {
        value.data.resize(cb);
        lResult = RegQueryValueExA(hKey, pszName, nullptr, &value.dwType, value.data.data(), &cb);
        // cb now holds the number of bytes copied.
        value.data.resize(cb);
    }
    RegCloseKey(hKey);
    if (lResult != ERROR_SUCCESS) return std::nullopt;
    return value;
}

std::optional<std::wstring> ReadStringW(HKEY hRoot, const std::wstring& key, LPCWSTR pszName, REGSAM samView)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, key.c_str(), 0, KEY_READ | samView, &hKey) != ERROR_SUCCESS) return std::nullopt;
    DWORD dwType = REG_NONE;
    DWORD cb = 0;
    std::optional<std::wstring> text;
    if (RegQueryValueExW(hKey, pszName, nullptr, &dwType, nullptr, &cb) == ERROR_SUCCESS &&
        dwType == REG_SZ) {
        std::vector<WCHAR> data(cb / sizeof(WCHAR) + 1, L'\0');
        if (RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(data.data()), &cb) ==
            ERROR_SUCCESS) {
            text = std::wstring(data.data());
        }
    }
    RegCloseKey(hKey);
    return text;
}

namespace {

void DumpKey(HKEY hKey, const std::string& name, std::string* pOut)
{
    *pOut += "[" + name + "]\n";
    for (DWORD i = 0;; ++i) {
        char szValue[16384];
        // Both sizes are in-out parameters that each call overwrites, so they must be reset for
        // every value.
        DWORD cchValue = sizeof(szValue);
        DWORD dwType = 0;
        BYTE data[4096];
        DWORD cbData = sizeof(data);
        if (RegEnumValueA(hKey, i, szValue, &cchValue, nullptr, &dwType, data, &cbData) != ERROR_SUCCESS)
            break;
        char szHead[64];
        snprintf(szHead, sizeof(szHead), " type %lu:", static_cast<unsigned long>(dwType));
        *pOut += "  " + std::string(szValue, cchValue) + szHead;
        for (DWORD b = 0; b < cbData; ++b) {
            char szByte[4];
            // A space, two hex digits and the terminator fill the four characters: 10 gives " 0a".
            snprintf(szByte, sizeof(szByte), " %02x", data[b]);
            *pOut += szByte;
        }
        *pOut += "\n";
    }
    for (DWORD i = 0;; ++i) {
        char szSubKey[256];
        DWORD cchSubKey = sizeof(szSubKey);
        if (RegEnumKeyExA(hKey, i, szSubKey, &cchSubKey, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY hSubKey = nullptr;
        if (RegOpenKeyExA(hKey, szSubKey, 0, KEY_READ, &hSubKey) != ERROR_SUCCESS) continue;
        DumpKey(hSubKey, name + "\\" + szSubKey, pOut);
        RegCloseKey(hSubKey);
    }
}

}  // namespace

std::string DumpTree(HKEY hRoot, const std::string& key)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(hRoot, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return {};
    std::string text;
    DumpKey(hKey, key, &text);
    RegCloseKey(hKey);
    return text;
}
