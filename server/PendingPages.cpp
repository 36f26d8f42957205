#include "PendingPages.h"

#include <new>

namespace {

CUnknown* CreatePendingPage(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr) {
    auto* pPage = new (std::nothrow) CPendingPropertyPage(pName, pUnk);
    if (!pPage && phr) *phr = E_OUTOFMEMORY;
    return pPage;
}

}  // namespace

CUnknown* WINAPI CPendingPropertyPage::CreateSettingsPage(LPUNKNOWN pUnk, HRESULT* phr) {
    return CreatePendingPage(TEXT("VOXA Video Edge Enhance Filter Property Page"), pUnk, phr);
}

CUnknown* WINAPI CPendingPropertyPage::CreateAboutPage(LPUNKNOWN pUnk, HRESULT* phr) {
    return CreatePendingPage(TEXT("About VOXA Video Edge Enhance Filter"), pUnk, phr);
}
