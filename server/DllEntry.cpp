// The module's entry point and its four exports.
#include <olectl.h>

#include <new>
#include <string>

#include "CallGuarded.h"
#include "ClassFactory.h"
#include "DllSetup.h"
#include "FrameHelpHook.h"
#include "ModuleInstance.h"
#include "PXVGuids.h"
#include "Registration.h"
#include "ZizUzoRegistry.h"

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID)
{
    return EntryPointForTable(g_Templates, g_cTemplates, hInstance, ulReason);
}

STDAPI AMovieDllRegisterServer2(BOOL bRegister)
{
    return RegisterTemplates(g_Templates, g_cTemplates, g_hModuleInstance, bRegister);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pv)
{
    return DllEntryPoint(hInstance, dwReason, pv);
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, LPVOID* ppv)
{
    return GetClassObjectFromTable(g_Templates, g_cTemplates, rClsID, riid, ppv);
}

// A frame whose window procedure still leads into the module (a hook left
// under another program's later subclass) would run unmapped code after an
// unload.
STDAPI DllCanUnloadNow()
{
    if (help::AnyFrameHooked()) return S_FALSE;
    return CanUnloadModule();
}

namespace {

const CFactoryTemplate& FilterEntry()
{
    return g_Templates[0];
}

// The category steps need COM on the thread. A registration tool may not have
// initialised it, and the category would then be left out without a word:
// the two exports keep COM initialised for their whole run.
class CComScope {
public:
    CComScope() : m_hr(CoInitialize(nullptr)) {}
    ~CComScope()
    {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    CComScope(const CComScope&) = delete;
    CComScope& operator=(const CComScope&) = delete;

private:
    const HRESULT m_hr;
};

// The module path for the type library, as the server keys name it. When
// the module cannot be named within MAX_PATH, its full path: loading the
// library from it fails, and the message names the file.
std::wstring ModulePathW()
{
    std::wstring path;
    if (SUCCEEDED(GetRegistryModulePath(g_hModuleInstance, &path))) return path;
    if (FAILED(GetModulePathW(g_hModuleInstance, &path))) path.clear();
    return path;
}

template <class Steps>
HRESULT Guarded(Steps steps) noexcept
{
    return CallGuarded(steps, E_OUTOFMEMORY, E_UNEXPECTED);
}

}  // namespace

// Only the server and filter entries decide the result: the category, the
// type library and the version values are made as far as they can be.
STDAPI DllRegisterServer()
{
    return Guarded([] {
        CComScope com;
        const HRESULT hr = AMovieDllRegisterServer2(TRUE);
        if (SUCCEEDED(hr)) RegisterInCategory(*FilterEntry().m_ClsID, FilterEntry().m_Name);
        RegisterTypeLibrary(ModulePathW().c_str());
        WriteVersionValues(ZizUzoRegistry::kSettingsKey);
        return hr;
    });
}

STDAPI DllUnregisterServer()
{
    return Guarded([] {
        CComScope com;
        const HRESULT hr = AMovieDllRegisterServer2(FALSE);
        if (SUCCEEDED(hr)) UnregisterFromCategory(*FilterEntry().m_ClsID, ZizUzoRegistry::kSettingsKey);
        DeleteVersionValues(ZizUzoRegistry::kSettingsKey);
        UnregisterTypeLibrary(ModulePathW().c_str(), LIBID_PXVEgHncLib);
        return hr;
    });
}
