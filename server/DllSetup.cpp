#include "DllSetup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "AnsiText.h"
#include "Registration.h"

DWORD g_amPlatform = VER_PLATFORM_WIN32_WINDOWS;

namespace {

HRESULT Win32Failure(DWORD dwCode)
{
    return static_cast<HRESULT>(0x80070000u | dwCode);
}

// The mapper reports a filter it does not know as a missing file.
HRESULT NotFoundIsSuccess(HRESULT hr)
{
    return hr == static_cast<HRESULT>(0x80070002) ? S_OK : hr;
}

void RecordPlatform()
{
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    g_amPlatform = GetVersionExA(&info) ? info.dwPlatformId : VER_PLATFORM_WIN32_WINDOWS;
}

void CallInitRoutines(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bLoading)
{
    for (int i = 0; i < cTemplates; ++i) {
        if (pTemplates[i].m_lpfnInit) pTemplates[i].m_lpfnInit(bLoading, pTemplates[i].m_ClsID);
    }
}

LONG SetString(HKEY hKey, LPCWSTR pszValue, const std::wstring& data)
{
    return RegSetValueExW(hKey, pszValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR)));
}

// Creates (or opens) hParent\pszName and sets its default value.
LONG CreateKeyWithDefault(HKEY hParent, LPCWSTR pszName, const std::wstring& data, HKEY* phKey)
{
    LONG lResult = RegCreateKeyExW(hParent, pszName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                   nullptr, phKey, nullptr);
    if (lResult != ERROR_SUCCESS) return lResult;
    lResult = SetString(*phKey, nullptr, data);
    if (lResult != ERROR_SUCCESS) {
        RegCloseKey(*phKey);
        *phKey = nullptr;
    }
    return lResult;
}

// The class's keys as a fresh registration makes them: whatever an earlier
// registration left under them (another server path, values and subkeys
// this module does not write) goes first. The path is written as the wide
// string the module has, so a folder of any name keeps its exact path.
LONG WriteServerKeys(const CFactoryTemplate& entry, const std::wstring& modulePath)
{
    const std::string classKey = ClassKeyName(*entry.m_ClsID);
    const LONG lDeleted = DeleteKeyTree(HKEY_CLASSES_ROOT, classKey.c_str());
    if (lDeleted != ERROR_SUCCESS && lDeleted != ERROR_FILE_NOT_FOUND) return lDeleted;
    HKEY hClass = nullptr;
    const std::wstring classKeyW(classKey.begin(), classKey.end());
    LONG lResult = CreateKeyWithDefault(HKEY_CLASSES_ROOT, classKeyW.c_str(), entry.m_Name, &hClass);
    if (lResult != ERROR_SUCCESS) return lResult;
    HKEY hServer = nullptr;
    lResult = CreateKeyWithDefault(hClass, L"InprocServer32", modulePath, &hServer);
    RegCloseKey(hClass);
    if (lResult != ERROR_SUCCESS) return lResult;
    lResult = SetString(hServer, L"ThreadingModel", L"Both");
    RegCloseKey(hServer);
    return lResult;
}

HRESULT RegisterWithMapper2(const AMOVIESETUP_FILTER& setup, IFilterMapper2* pMapper)
{
    // A registration left by an older version may differ: it goes first.
    pMapper->UnregisterFilter(nullptr, nullptr, *setup.clsID);
    const REGFILTER2 rf2 = MapperRecord(setup);
    return pMapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, nullptr, nullptr, &rf2);
}

HRESULT RegisterWithMapper(const AMOVIESETUP_FILTER& setup, IFilterMapper* pMapper)
{
    pMapper->UnregisterFilter(*setup.clsID);
    HRESULT hr = pMapper->RegisterFilter(*setup.clsID, setup.strName, setup.dwMerit);
    for (UINT iPin = 0; SUCCEEDED(hr) && iPin < setup.nPins; ++iPin) {
        const AMOVIESETUP_PIN& pin = setup.lpPin[iPin];
        const CLSID connectsTo = pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL;
        hr = pMapper->RegisterPin(*setup.clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                  connectsTo, pin.strConnectsToPin);
        for (UINT iType = 0; SUCCEEDED(hr) && iType < pin.nMediaTypes; ++iType) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[iType];
            hr = pMapper->RegisterPinType(*setup.clsID, pin.strName, *type.clsMajorType, *type.clsMinorType);
        }
    }
    return hr;
}

HRESULT RegisterOneFilter(const AMOVIESETUP_FILTER& setup, BOOL bRegister, IFilterMapper2* pMapper2,
                          IFilterMapper* pMapper)
{
    if (pMapper2) {
        return bRegister ? RegisterWithMapper2(setup, pMapper2)
                         : pMapper2->UnregisterFilter(nullptr, nullptr, *setup.clsID);
    }
    return bRegister ? RegisterWithMapper(setup, pMapper) : pMapper->UnregisterFilter(*setup.clsID);
}

// Creates a mapper (IFilterMapper2, else IFilterMapper) in a COM scope of its
// own and runs the filter step with it.
HRESULT RunMapperStep(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bRegister)
{
    const HRESULT hrCom = CoInitialize(nullptr);
    HRESULT hr;
    {
        CComRef<IFilterMapper2> pMapper2;
        CComRef<IFilterMapper> pMapper;
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              pMapper2.ReleaseAndGetVoid());
        if (FAILED(hr)) {
            hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                  pMapper.ReleaseAndGetVoid());
        }
        if (SUCCEEDED(hr)) {
            hr = RegisterFilterSetups(pTemplates, cTemplates, bRegister, pMapper2.Get(), pMapper.Get());
        }
    }
    CoFreeUnusedLibraries();
    if (SUCCEEDED(hrCom)) CoUninitialize();
    return hr;
}

}  // namespace

BOOL EntryPointForTable(const CFactoryTemplate* pTemplates, int cTemplates, HINSTANCE hInstance,
                        ULONG ulReason)
{
    switch (ulReason) {
        case DLL_PROCESS_ATTACH:
            DisableThreadLibraryCalls(hInstance);
            RecordPlatform();
            g_hModuleInstance = hInstance;
            CallInitRoutines(pTemplates, cTemplates, TRUE);
            break;
        case DLL_PROCESS_DETACH:
            CallInitRoutines(pTemplates, cTemplates, FALSE);
            break;
        default:
            break;
    }
    return TRUE;
}

HRESULT GetModulePathW(HMODULE hModule, std::wstring* pPath)
{
    if (!pPath) return E_POINTER;
    pPath->clear();
    // A path that fills the buffer may have been cut: try again with more
    // room, so that the registry never holds a shortened path. The wide
    // function gives the path exactly, whatever characters its folders have.
    std::vector<WCHAR> buffer(MAX_PATH);
    for (;;) {
        const DWORD cch = GetModuleFileNameW(hModule, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (cch == 0) return Win32Failure(GetLastError());
        if (cch < buffer.size()) {
            pPath->assign(buffer.data(), cch);
            return S_OK;
        }
        if (buffer.size() >= kMaxModulePathChars) return Win32Failure(ERROR_FILENAME_EXCED_RANGE);
        buffer.resize(std::min<size_t>(buffer.size() * 2, kMaxModulePathChars));
    }
}

HRESULT GetRegistryModulePath(HMODULE hModule, std::wstring* pPath)
{
    if (!pPath) return E_POINTER;
    std::wstring fullPath;
    HRESULT hr = GetModulePathW(hModule, &fullPath);
    if (FAILED(hr)) return hr;
    if (fullPath.size() < MAX_PATH) {
        *pPath = std::move(fullPath);
        return S_OK;
    }
    pPath->clear();
    WCHAR szShort[MAX_PATH];
    const DWORD cch = GetShortPathNameW(fullPath.c_str(), szShort, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH) return Win32Failure(ERROR_FILENAME_EXCED_RANGE);
    pPath->assign(szShort, cch);
    return S_OK;
}

std::string ClassKeyName(REFCLSID clsid)
{
    WCHAR szClsid[39];
    StringFromGUID2(clsid, szClsid, 39);
    return "CLSID\\" + ToAnsi(szClsid);
}

HRESULT RegisterFilterSetups(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bRegister,
                             IFilterMapper2* pMapper2, IFilterMapper* pMapper)
{
    if (!pMapper2 && !pMapper) return E_POINTER;
    for (int i = 0; i < cTemplates; ++i) {
        const AMOVIESETUP_FILTER* pSetup = pTemplates[i].m_pAMovieSetup_Filter;
        if (!pSetup) continue;
        const HRESULT hr = NotFoundIsSuccess(RegisterOneFilter(*pSetup, bRegister, pMapper2, pMapper));
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT RegisterTemplates(const CFactoryTemplate* pTemplates, int cTemplates, HMODULE hModule, BOOL bRegister)
{
    std::wstring modulePath;
    HRESULT hr = GetRegistryModulePath(hModule, &modulePath);
    if (FAILED(hr)) return hr;
    if (bRegister) {
        for (int i = 0; i < cTemplates; ++i) {
            const LONG lResult = WriteServerKeys(pTemplates[i], modulePath);
            if (lResult != ERROR_SUCCESS) return Win32Failure(static_cast<DWORD>(lResult));
        }
    }
    hr = RunMapperStep(pTemplates, cTemplates, bRegister);
    // Unregistration keeps the server keys when the filters could not be
    // taken out, so that the module can still be found to try again.
    if (bRegister || FAILED(hr)) return hr;
    for (int i = 0; i < cTemplates; ++i) {
        DeleteKeyTree(HKEY_CLASSES_ROOT, ClassKeyName(*pTemplates[i].m_ClsID).c_str());
    }
    return S_OK;
}
