#include "BasePropertyPage.h"

namespace {

// The page's dialog and title live in the module that holds this code: the
// filter's module, or an executable that links the pages statically.
HINSTANCE ResourceModule()
{
    static const char kAnchor = 0;
    HMODULE hModule = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&kAnchor), &hModule);
    return hModule;
}

// A dialog procedure that handles nothing: for the hidden copy that
// measures the dialog, whose messages the page must not see.
INT_PTR CALLBACK MeasureProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// A task-memory copy of string resource id, or null.
LPOLESTR LoadTitle(int id)
{
    LPCWSTR pResource = nullptr;
    // With a zero length LoadStringW hands out the resource's own text,
    // which is not terminated.
    const int cch =
        LoadStringW(ResourceModule(), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&pResource), 0);
    if (cch <= 0 || !pResource) return nullptr;
    auto* pTitle = static_cast<LPOLESTR>(CoTaskMemAlloc((static_cast<size_t>(cch) + 1) * sizeof(WCHAR)));
    if (!pTitle) return nullptr;
    memcpy(pTitle, pResource, static_cast<size_t>(cch) * sizeof(WCHAR));
    pTitle[cch] = L'\0';
    return pTitle;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int dialogId, int titleId)
    : CUnknown(pName, pUnk), m_TitleId(titleId), m_DialogId(dialogId)
{
}

// A page destroyed while its dialog still exists must not leave the dialog
// pointing at freed memory (the last release deactivates it first).
CBasePropertyPage::~CBasePropertyPage()
{
    DestroyDialog();
    if (m_pPageSite) m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePropertyPage::NonDelegatingRelease()
{
    const LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef > 0) return static_cast<ULONG>(cRef);
    // The hooks below may hand out and release the page: keep it alive.
    m_cRef = 1;
    // A site that never deactivated the page: the page's own deactivation
    // still runs, while the derived page exists, so that nothing it hung on
    // the frame outlives it.
    if (m_hwnd) Deactivate();
    if (m_pPageSite) SetPageSite(nullptr);
    SetObjects(0, nullptr);
    delete this;
    return 0;
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite)
{
    if (pPageSite) {
        if (m_pPageSite) return E_UNEXPECTED;
        m_pPageSite = pPageSite;
        m_pPageSite->AddRef();
        return S_OK;
    }
    if (!m_pPageSite) return E_UNEXPECTED;
    IPropertyPageSite* pOld = m_pPageSite;
    m_pPageSite = nullptr;
    pOld->Release();
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL)
{
    if (!pRect) return E_POINTER;
    if (m_hwnd) return E_UNEXPECTED;
    const HWND hwnd = CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(m_DialogId), hWndParent,
                                         DialogProc, reinterpret_cast<LPARAM>(this));
    if (!hwnd) return E_OUTOFMEMORY;
    m_hwnd = hwnd;
    m_Dlg = hwnd;
    OnActivate();
    Move(pRect);
    return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate()
{
    if (!m_hwnd) return E_UNEXPECTED;
    OnDeactivate();
    DestroyDialog();
    return S_OK;
}

void CBasePropertyPage::DestroyDialog()
{
    const HWND hwnd = m_hwnd;
    m_hwnd = nullptr;
    m_Dlg = nullptr;
    if (!hwnd) return;
    // The dialog's last messages find no page any more.
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    DestroyWindow(hwnd);
}

SIZE CBasePropertyPage::DialogSize() const
{
    SIZE size = {0, 0};
    const HWND hwnd = CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(m_DialogId), GetDesktopWindow(),
                                         MeasureProc, 0);
    if (!hwnd) return size;
    RECT rc = {};
    GetWindowRect(hwnd, &rc);
    DestroyWindow(hwnd);
    size.cx = rc.right - rc.left;
    size.cy = rc.bottom - rc.top;
    return size;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(LPPROPPAGEINFO pPageInfo)
{
    if (!pPageInfo) return E_POINTER;
    LPOLESTR pTitle = LoadTitle(m_TitleId);
    if (!pTitle) return E_OUTOFMEMORY;
    const SIZE size = DialogSize();
    if (size.cx == 0 && size.cy == 0) {
        CoTaskMemFree(pTitle);
        return E_FAIL;
    }
    pPageInfo->pszTitle = pTitle;
    pPageInfo->size = size;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk)
{
    if (cObjects == 1) {
        if (!ppUnk || !*ppUnk) return E_POINTER;
        m_bObjectSet = TRUE;
        return OnConnect(*ppUnk);
    }
    if (cObjects == 0) {
        m_bObjectSet = FALSE;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow)
{
    if (!m_hwnd) return E_UNEXPECTED;
    if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) return E_INVALIDARG;
    ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT pRect)
{
    if (!pRect) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty()
{
    return m_bDirty ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePropertyPage::Apply()
{
    if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
    if (!m_bDirty) return S_OK;
    const HRESULT hr = OnApplyChanges();
    if (SUCCEEDED(hr)) m_bDirty = FALSE;
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR)
{
    return E_NOTIMPL;
}

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(LPMSG)
{
    return E_NOTIMPL;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    CBasePropertyPage* pPage = nullptr;
    if (uMsg == WM_INITDIALOG) {
        // Activate's page pointer; the messages before this one (the font)
        // have no page yet.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        pPage = reinterpret_cast<CBasePropertyPage*>(lParam);
        if (pPage) pPage->m_Dlg = hwnd;
    } else {
        pPage = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    if (!pPage) return FALSE;
    return pPage->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}
