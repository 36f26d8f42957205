#include "ConfigurationFrame.h"

#include <commctrl.h>
#include <prsht.h>

#include <memory>
#include <new>
#include <vector>

#include "ComBase.h"

namespace config {

namespace {

// The font of the containers, and so the units their size is given in.
constexpr WORD kFontPoints = 8;
constexpr wchar_t kFontName[] = L"MS Shell Dlg";

// An empty dialog template of cx x cy dialog units in the containers' font:
// DLGTEMPLATE, then no menu, the default class, no title, the font.
std::vector<WORD> ContainerTemplate(short cx, short cy)
{
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto* pTemplate = reinterpret_cast<DLGTEMPLATE*>(words.data());
    pTemplate->style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_3DLOOK;
    pTemplate->cx = cx;
    pTemplate->cy = cy;
    words.insert(words.end(), {0, 0, 0, kFontPoints});
    words.insert(words.end(), kFontName, kFontName + sizeof(kFontName) / sizeof(wchar_t));
    return words;
}

INT_PTR CALLBACK MeasureProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// Pixels per 4 horizontal and per 8 vertical dialog units of the containers'
// font, from a hidden container.
SIZE ContainerBaseUnits()
{
    SIZE units = {8, 16};  // what a 96-dpi display gives, should the probe fail
    std::vector<WORD> words = ContainerTemplate(100, 100);
    auto* pTemplate = reinterpret_cast<DLGTEMPLATE*>(words.data());
    pTemplate->style = WS_POPUP | DS_SETFONT;
    const HWND hwnd =
        CreateDialogIndirectParamW(GetModuleHandleW(nullptr), pTemplate, nullptr, MeasureProc, 0);
    if (!hwnd) return units;
    RECT rc = {0, 0, 4, 8};
    if (MapDialogRect(hwnd, &rc) && rc.right > 0 && rc.bottom > 0) units = {rc.right, rc.bottom};
    DestroyWindow(hwnd);
    return units;
}

short PixelsToUnits(LONG pixels, LONG pixelsPerUnits, LONG units)
{
    return static_cast<short>((pixels * units + pixelsPerUnits - 1) / pixelsPerUnits);
}

// One page of the frame: the page, its container in the sheet, and the site
// the page talks to. Lives for the whole frame; the page holds the site only
// between SetPageSite calls, so the count is kept but never frees.
class CPageHost final : public IPropertyPageSite {
public:
    explicit CPageHost(IPropertyPage* pPage) : m_pPage(pPage) {}
    ~CPageHost() { CoTaskMemFree(m_info.pszTitle); }
    CPageHost(const CPageHost&) = delete;
    CPageHost& operator=(const CPageHost&) = delete;

    // SetPageSite, SetObjects and GetPageInfo; the first failure.
    HRESULT Connect(IUnknown* pObject)
    {
        m_info.cb = sizeof(m_info);
        HRESULT hr = m_pPage->SetPageSite(this);
        m_bSited = SUCCEEDED(hr);
        if (SUCCEEDED(hr)) hr = m_pPage->SetObjects(1, &pObject);
        m_bConnected = SUCCEEDED(hr);
        if (SUCCEEDED(hr)) hr = m_pPage->GetPageInfo(&m_info);
        CoTaskMemFree(m_info.pszDocString);
        CoTaskMemFree(m_info.pszHelpFile);
        m_info.pszDocString = m_info.pszHelpFile = nullptr;
        return hr;
    }
    void Disconnect()
    {
        if (m_bConnected) m_pPage->SetObjects(0, nullptr);
        if (m_bSited) m_pPage->SetPageSite(nullptr);
        m_bConnected = m_bSited = false;
    }

    // The sheet page whose container hosts this page.
    void MakeSheetPage(SIZE baseUnits, PROPSHEETPAGEW* pSheetPage)
    {
        m_template = ContainerTemplate(PixelsToUnits(m_info.size.cx, baseUnits.cx, 4),
                                       PixelsToUnits(m_info.size.cy, baseUnits.cy, 8));
        *pSheetPage = {};
        pSheetPage->dwSize = sizeof(*pSheetPage);
        pSheetPage->dwFlags = PSP_DLGINDIRECT | PSP_HASHELP | (m_info.pszTitle ? PSP_USETITLE : 0);
        pSheetPage->hInstance = GetModuleHandleW(nullptr);
        pSheetPage->pResource = reinterpret_cast<DLGTEMPLATE*>(m_template.data());
        pSheetPage->pszTitle = m_info.pszTitle;
        pSheetPage->pfnDlgProc = ContainerProc;
        pSheetPage->lParam = reinterpret_cast<LPARAM>(this);
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_cRef)); }

    // IPropertyPageSite
    STDMETHODIMP OnStatusChange(DWORD dwFlags) override
    {
        if ((dwFlags & PROPPAGESTATUS_DIRTY) && m_hwndContainer)
            PropSheet_Changed(GetParent(m_hwndContainer), m_hwndContainer);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* pLocaleID) override
    {
        if (!pLocaleID) return E_POINTER;
        *pLocaleID = GetUserDefaultLCID();
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override
    {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    static INT_PTR CALLBACK ContainerProc(HWND hwnd, UINT uMsg, WPARAM, LPARAM lParam)
    {
        if (uMsg == WM_INITDIALOG) {
            auto* pHost = reinterpret_cast<CPageHost*>(reinterpret_cast<PROPSHEETPAGEW*>(lParam)->lParam);
            SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(pHost));
            pHost->Activate(hwnd);
            return TRUE;
        }
        auto* pHost = reinterpret_cast<CPageHost*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        if (!pHost) return FALSE;
        if (uMsg == WM_NOTIFY) return pHost->OnSheetNotify(hwnd, reinterpret_cast<NMHDR*>(lParam));
        if (uMsg == WM_SIZE) pHost->FitPage();
        if (uMsg == WM_DESTROY) pHost->Deactivate();
        return FALSE;
    }

    void Activate(HWND hwndContainer)
    {
        m_hwndContainer = hwndContainer;
        RECT rc = {};
        GetClientRect(hwndContainer, &rc);
        m_bActive = SUCCEEDED(m_pPage->Activate(hwndContainer, &rc, TRUE));
    }
    // The sheet sizes every container to its largest page (and to its
    // buttons): the page covers all of its container.
    void FitPage()
    {
        RECT rc = {};
        if (m_bActive && GetClientRect(m_hwndContainer, &rc)) m_pPage->Move(&rc);
    }
    void Deactivate()
    {
        if (m_bActive) m_pPage->Deactivate();
        m_bActive = false;
        m_hwndContainer = nullptr;
    }

    INT_PTR OnSheetNotify(HWND hwnd, const NMHDR* pHeader)
    {
        switch (pHeader->code) {
            case PSN_APPLY: {
                // A page that cannot apply keeps the frame open, showing it.
                const bool bApplied = SUCCEEDED(m_pPage->Apply());
                SetWindowLongPtrW(hwnd, DWLP_MSGRESULT,
                                  bApplied ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE);
                return TRUE;
            }
            case PSN_HELP:
                m_pPage->Help(nullptr);
                return TRUE;
            default:
                return FALSE;
        }
    }

    IPropertyPage* const m_pPage;  // held by the caller
    PROPPAGEINFO m_info = {};
    std::vector<WORD> m_template;
    HWND m_hwndContainer = nullptr;
    LONG m_cRef = 0;
    bool m_bSited = false;
    bool m_bConnected = false;
    bool m_bActive = false;
};

}  // namespace

HRESULT ShowPropertyFrame(HWND hwndOwner, LPCWSTR pszCaption, IUnknown* pObject, const CAUUID& pages,
                          PageMaker pfnMakePage)
{
    if (!pObject || !pfnMakePage) return E_POINTER;
    if (pages.cElems == 0 || !pages.pElems) return E_INVALIDARG;
    // The up-down and tab classes of the pages and the sheet.
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);

    // Declared so that the hosts outlive the pages' last use of them.
    std::vector<std::unique_ptr<CPageHost>> hosts;
    std::vector<CComRef<IPropertyPage>> pageObjects;
    const auto disconnectAll = [&] {
        for (const auto& pHost : hosts) pHost->Disconnect();
    };
    HRESULT hr = S_OK;
    for (ULONG i = 0; SUCCEEDED(hr) && i < pages.cElems; ++i) {
        CComRef<IPropertyPage> pPage;
        hr = pfnMakePage(pages.pElems[i], pPage.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr) && !pPage) hr = E_UNEXPECTED;
        if (FAILED(hr)) break;
        pageObjects.push_back(pPage);
        hosts.push_back(std::make_unique<CPageHost>(pPage.Get()));
        hr = hosts.back()->Connect(pObject);
    }
    if (FAILED(hr)) {
        disconnectAll();
        return hr;
    }

    const SIZE baseUnits = ContainerBaseUnits();
    std::vector<PROPSHEETPAGEW> sheetPages(hosts.size());
    for (size_t i = 0; i < hosts.size(); ++i) hosts[i]->MakeSheetPage(baseUnits, &sheetPages[i]);
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_PROPTITLE | PSH_HASHELP | PSH_NOCONTEXTHELP;
    header.hwndParent = hwndOwner;
    header.hInstance = GetModuleHandleW(nullptr);
    header.pszCaption = pszCaption;
    header.nPages = static_cast<UINT>(sheetPages.size());
    header.ppsp = sheetPages.data();
    const INT_PTR result = PropertySheetW(&header);
    disconnectAll();
    return result < 0 ? E_FAIL : S_OK;
}

}  // namespace config
