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
    help::ShowFilterHelp(m_szFilterName);
    return S_OK;
}
