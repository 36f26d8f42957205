#include "FilterHelpPage.h"

STDMETHODIMP CFilterHelpPage::GetPageInfo(LPPROPPAGEINFO pPageInfo)
{
    const HRESULT hr = CBasePropertyPage::GetPageInfo(pPageInfo);
    if (FAILED(hr)) {
        return hr;
    }
    help::FillPageHelpInfo(pPageInfo, m_szFilterName);
    return S_OK;
}

STDMETHODIMP CFilterHelpPage::Help(LPCOLESTR)
{
    help::ShowFilterHelp(m_szFilterName, OwnerWindow());
    return S_OK;
}

void CFilterHelpPage::ShowHelpForF1() const
{
    help::ShowFilterHelpForF1(m_szFilterName, OwnerWindow());
}

HWND CFilterHelpPage::OwnerWindow() const
{
    return m_hwnd ? GetAncestor(m_hwnd, GA_ROOT) : nullptr;
}
