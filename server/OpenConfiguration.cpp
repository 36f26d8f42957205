// OpenConfiguration: the filter's settings without a player, as
//
//   rundll32 PXVEgHnc.ax,OpenConfiguration
//
// (the installer's Start-menu shortcut). It makes a filter through this
// module's own class table, so it needs no registration, shows the filter's
// pages in the module's own property frame (ConfigurationFrame.h says why
// not the system's) and releases the filter when the frame is closed: the
// filter saves its settings in the user's registry when it is released, and
// every filter made afterwards, in any program, starts from them. OK and
// Apply keep what the settings page shows; Cancel keeps what was stored.
#include <windows.h>
#include <ocidl.h>
#include <ole2.h>

#include <string>

#include "CallGuarded.h"
#include "ClassFactory.h"
#include "ComBase.h"
#include "ConfigurationFrame.h"

namespace {

const CFactoryTemplate& FilterEntry()
{
    return g_Templates[0];
}

HRESULT MakeFromTable(REFCLSID clsid, REFIID riid, void** ppv)
{
    CComRef<IClassFactory> pFactory;
    HRESULT hr = GetClassObjectFromTable(g_Templates, g_cTemplates, clsid, IID_IClassFactory,
                                         pFactory.ReleaseAndGetVoid());
    if (SUCCEEDED(hr)) hr = pFactory->CreateInstance(nullptr, riid, ppv);
    return hr;
}

HRESULT MakePage(REFCLSID clsid, IPropertyPage** ppPage)
{
    return MakeFromTable(clsid, IID_IPropertyPage, reinterpret_cast<void**>(ppPage));
}

HRESULT ShowFilterPages(HWND hwndOwner)
{
    CComRef<IUnknown> pFilter;
    HRESULT hr = MakeFromTable(*FilterEntry().m_ClsID, IID_IUnknown, pFilter.ReleaseAndGetVoid());
    CComRef<ISpecifyPropertyPages> pSpecify;
    if (SUCCEEDED(hr)) hr = pFilter->QueryInterface(IID_ISpecifyPropertyPages, pSpecify.ReleaseAndGetVoid());
    CAUUID pages = {};
    if (SUCCEEDED(hr)) hr = pSpecify->GetPages(&pages);
    if (SUCCEEDED(hr))
        hr = config::ShowPropertyFrame(hwndOwner, FilterEntry().m_Name, pFilter.Get(), pages, MakePage);
    CoTaskMemFree(pages.pElems);
    return hr;  // the filter goes here, saving its settings
}

// The system's text for hr without its line break, then the code.
std::wstring ErrorText(HRESULT hr)
{
    wchar_t szReason[512] = {};
    DWORD cch =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(hr), 0, szReason, sizeof(szReason) / sizeof(szReason[0]), nullptr);
    while (cch > 0 && (szReason[cch - 1] == L'\n' || szReason[cch - 1] == L'\r' || szReason[cch - 1] == L' '))
        szReason[--cch] = L'\0';
    wchar_t szCode[24] = {};
    wsprintfW(szCode, cch ? L" (0x%08X)" : L"error 0x%08X", static_cast<unsigned>(hr));
    return std::wstring(szReason) + szCode;
}

// No owner: the message stays when rundll32's window goes.
void ReportFailure(HRESULT hr)
{
    const std::wstring text =
        std::wstring(L"The settings of the ") + FilterEntry().m_Name + L" cannot be shown: " + ErrorText(hr);
    MessageBoxW(nullptr, text.c_str(), FilterEntry().m_Name, MB_OK | MB_ICONSTOP);
}

}  // namespace

// The rundll32 entry point; the command line is not used.
extern "C" void CALLBACK OpenConfiguration(HWND hwnd, HINSTANCE, LPSTR, int)
{
    // A lack of memory is the only exception the steps can raise.
    const HRESULT hr = CallGuarded(
        [&] {
            HRESULT hrSteps = OleInitialize(nullptr);
            if (SUCCEEDED(hrSteps)) {
                hrSteps = ShowFilterPages(hwnd);
                OleUninitialize();
            }
            return hrSteps;
        },
        E_OUTOFMEMORY, E_OUTOFMEMORY);
    if (FAILED(hr)) ReportFailure(hr);
}
