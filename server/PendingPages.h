// Stand-ins for the two property pages of the class table (the settings page
// and the About page) until their user interface exists. Their CLSIDs and
// class names are already the final ones, so that hosts and registrations
// made now stay valid: a stand-in is a counted COM object that answers
// IUnknown only, and a property frame that asks it for IPropertyPage gets
// E_NOINTERFACE.
#pragma once

#include <streams.h>

class CPendingPropertyPage final : public CUnknown {
public:
    CPendingPropertyPage(LPCTSTR pName, LPUNKNOWN pUnk) : CUnknown(pName, pUnk) {}

    // Class-table create functions of the settings page and the About page.
    static CUnknown* WINAPI CreateSettingsPage(LPUNKNOWN pUnk, HRESULT* phr);
    static CUnknown* WINAPI CreateAboutPage(LPUNKNOWN pUnk, HRESULT* phr);
};
