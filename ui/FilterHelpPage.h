// CFilterHelpPage: what both of the filter's property pages do alike for
// help. The page information's help fields and the Help button lead to the
// filter's help, found by the display name the page heard from the filter.
#pragma once

#include "streams.h"

#include "HelpLookup.h"

class CFilterHelpPage : public CBasePropertyPage {
public:
    // The base's title and size, then the help fields (the page help file).
    STDMETHODIMP GetPageInfo(LPPROPPAGEINFO pPageInfo) override;
    // Opens the filter's help; S_OK whatever the lookup found.
    STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;

protected:
    using CBasePropertyPage::CBasePropertyPage;

    // F1 in the page: the help, or "Can't find help file.".
    void ShowHelpForF1() const;
    // The owner of the help's boxes: the page's top-level window while the
    // page is active, else none.
    HWND OwnerWindow() const;

    // The filter's display name, as the page's OnConnect had it.
    char m_szFilterName[help::kTextBytes] = {};
};
