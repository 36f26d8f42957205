// Helpers of the server tests: the built modules, their exports, COM on the
// test thread, and reading the registry back.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

// A Unix path of the build as Wine sees it (drive Z: is the root).
std::wstring WindowsPath(const char* pszUnixPath);
// The module as built, and its twin without the type library.
std::wstring ModulePath();
std::wstring NoTypeLibModulePath();

// COM for the calling thread, for the life of a scope.
class CComInit {
public:
    explicit CComInit(DWORD dwModel = COINIT_APARTMENTTHREADED) : m_hr(CoInitializeEx(nullptr, dwModel)) {}
    ~CComInit()
    {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    CComInit(const CComInit&) = delete;
    CComInit& operator=(const CComInit&) = delete;
    HRESULT Result() const { return m_hr; }

private:
    const HRESULT m_hr;
};

// A module loaded with LoadLibrary and used through its four exports.
class CServerModule {
public:
    explicit CServerModule(const std::wstring& path);
    ~CServerModule();
    CServerModule(const CServerModule&) = delete;
    CServerModule& operator=(const CServerModule&) = delete;

    // True when the module loaded and has all four exports.
    bool Ready() const;
    HMODULE Handle() const { return m_hModule; }

    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const;
    HRESULT CanUnloadNow() const;
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;

private:
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using NoArgumentFn = HRESULT(STDAPICALLTYPE*)();

    HMODULE m_hModule = nullptr;
    GetClassObjectFn m_pfnGetClassObject = nullptr;
    NoArgumentFn m_pfnCanUnloadNow = nullptr;
    NoArgumentFn m_pfnRegisterServer = nullptr;
    NoArgumentFn m_pfnUnregisterServer = nullptr;
};

// "{XXXXXXXX-...}" as StringFromGUID2 writes it.
std::string GuidText(REFGUID guid);

// Registry reading.
bool KeyExists(HKEY hRoot, const std::string& key);
struct RegValue {
    DWORD dwType = REG_NONE;
    std::vector<BYTE> data;
    std::string Text() const;  // REG_SZ data without its terminator
};
std::optional<RegValue> ReadValue(HKEY hRoot, const std::string& key, const char* pszName);
// A REG_SZ value read with the wide functions, in the registry view samView
// (0, KEY_WOW64_32KEY or KEY_WOW64_64KEY); nullopt when it is missing or of
// another type.
std::optional<std::wstring> ReadStringW(HKEY hRoot, const std::wstring& key, LPCWSTR pszName,
                                        REGSAM samView = 0);
// Every key and value below hRoot\key, as text, in enumeration order; empty
// when the key is missing.
std::string DumpTree(HKEY hRoot, const std::string& key);
