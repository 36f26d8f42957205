/*
 * Creates the filter as an in-process COM object in one of two ways. An empty path goes through
 * the COM registration; any other path loads that module and asks its exported class factory
 * directly, so nothing need be registered. A module loaded by path stays loaded until the
 * CFilterModule is destroyed, so every object made from it must be released first.
 */
#include "FilterModule.h"

#include "ComBase.h"
#include "Messages.h"
#include "PXVGuids.h"
#include "ZizUzoDisplayName.h"

namespace {

using DllGetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);

constexpr const wchar_t* kFilterName = L"the " PXV_ZIZUZO_DISPLAY_NAME;

#ifdef _WIN64
// A DLL loads only into a process of its own bitness, so both the registration and load messages
// name it.
constexpr const wchar_t* kOurBits = L"64-bit";
#else
constexpr const wchar_t* kOurBits = L"32-bit";
#endif

}  // namespace

CFilterModule::~CFilterModule()
{
    if (m_hModule) FreeLibrary(m_hModule);
}

HRESULT CFilterModule::CreateFilter(const std::wstring& axPath, IBaseFilter** ppFilter, std::wstring& problem)
{
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    if (axPath.empty()) {
        const HRESULT hr = CoCreateInstance(CLSID_PXVZizUzo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                            reinterpret_cast<void**>(ppFilter));
        if (hr == REGDB_E_CLASSNOTREG)
            problem = std::wstring(kFilterName) + L" is not registered for " + kOurBits +
                      L" programs: register PXVEgHnc.ax with regsvr32, or name it with --filter PATH.ax";
        else if (FAILED(hr))
            problem = L"cannot create " + std::wstring(kFilterName) + L": " + HResultText(hr);
        return hr;
    }

    if (!m_hModule) {
        // With this flag Windows looks for the module's own dependencies in its folder first,
        // which needs an absolute path; RunJob passes a full one.
        m_hModule = LoadLibraryExW(axPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!m_hModule) {
            const DWORD dwError = GetLastError();
            if (dwError == ERROR_BAD_EXE_FORMAT)
                problem = std::wstring(L"cannot load the filter: it is not a ") + kOurBits +
                          L" DLL (this pxvenhance needs the " + kOurBits + L" PXVEgHnc.ax)";
            else
                problem = L"cannot load the filter: " + SystemErrorText(dwError);
            return HRESULT_FROM_WIN32(dwError);
        }
    }
    const auto pGetClassObject = reinterpret_cast<DllGetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllGetClassObject")));
    if (!pGetClassObject) {
        // This text and the two "class" messages below lack a subject: RunJob reports the filter
        // path as the subject before them.
        problem = L"is not a COM server (it has no DllGetClassObject)";
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    CComRef<IClassFactory> pFactory;
    HRESULT hr = pGetClassObject(CLSID_PXVZizUzo, IID_IClassFactory, pFactory.ReleaseAndGetVoid());
    if (FAILED(hr) || !pFactory) {
        problem = hr == CLASS_E_CLASSNOTAVAILABLE
                      ? std::wstring(L"does not hold ") + kFilterName
                      : L"has no class factory for the filter: " + HResultText(hr);
        // A success code without a factory still has to reach the caller as a failure.
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
    if (FAILED(hr)) problem = L"cannot create " + std::wstring(kFilterName) + L": " + HResultText(hr);
    return hr;
}
