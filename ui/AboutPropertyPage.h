// CAboutPropertyPage: the filter's About page (dialog 5240, title string 1):
// the icon, the filter's display name as caption (or "VOXA Multimedia
// Processor" for an object that does not name itself), two rights-notice
// lines and the maker's web address as a link.
//
// Over the link the pointer becomes the system's hand (the page answers the
// link's cursor itself and changes no window class); a press and a release
// both over the link open the maker's portal page with the shell's "open"
// verb: the portal address (a build setting, ending with "?SrcOrigin="), the
// caption percent-encoded, and "&Dest=/video-codec.htm". The page has
// nothing to apply and never becomes dirty. F1 and the frame's Help button
// open the filter's help.
//
// Everything runs on the frame's thread; the page keeps no reference to the
// object between calls.
#pragma once

#include "streams.h"

#include "FilterHelpPage.h"
#include "HelpLookup.h"

class CAboutPropertyPage : public CFilterHelpPage {
public:
    // The class-table entry: a new page, or null with E_OUTOFMEMORY.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    CAboutPropertyPage(LPUNKNOWN pUnk, HRESULT* phr);

    // Caption, display name and link target from the object; always S_OK.
    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // The address the link opens for a caption: the portal address, the
    // caption percent-encoded (the unreserved characters of RFC 3986 as
    // they are, every other byte as %XX), then the suffix. When it would not
    // fit the buffer the encoded caption is cut short, never inside an
    // escape or a character; the address and the suffix stay whole.
    static void BuildLinkTarget(LPCSTR pszCaption, char (&szTarget)[help::kTextBytes]);

    static constexpr char kDefaultCaption[] = "VOXA Multimedia Processor";
    static constexpr char kLinkSuffix[] = "&Dest=/video-codec.htm";

private:
    // The pointer over a control of the page, with the mouse message that
    // moved it: the hand over the link, a click on it.
    void OnSetCursor(HWND hwndUnder, UINT uMouseMsg);
    // The release of a press on the link, which the page captured: where
    // the pointer is decides (lParam as WM_LBUTTONUP has it).
    void OnCapturedRelease(LPARAM lParam);
    // The press is over; it opens the link when it was pending and the
    // release was over the link.
    void EndPress(bool bOverLink);

    IBaseFilter* m_pFilter = nullptr;  // inside OnConnect only
    HCURSOR m_hPrevCursor = nullptr;
    BOOL m_bHandCursor = FALSE;
    BOOL m_bLinkPressed = FALSE;
    char m_szCaption[help::kTextBytes] = {};
    char m_szLinkTarget[help::kTextBytes] = {};
};
