#include "AboutPropertyPage.h"

#include <windowsx.h>

#include <cstring>
#include <new>
#include <string>

#include "FilterDisplayName.h"
#include "FrameHelpHook.h"
#include "PageColours.h"
#include "PageResourceIds.h"
#include "PortalAddress.h"
#include "ShellCalls.h"

namespace {

constexpr size_t kMaxTargetChars = help::kTextBytes - 1;

// Each sizeof counts a terminator, hence the 2. The 48 characters kept free hold 16 escaped bytes
// of three characters each, and the check also keeps the subtraction in BuildLinkTarget from
// wrapping.
static_assert(sizeof(kPortalAddress) + sizeof(CAboutPropertyPage::kLinkSuffix) - 2 + 3 * 16 <=
                  kMaxTargetChars,
              "the portal address leaves too little room for the caption");

constexpr char kSrcOriginKey[] = "?SrcOrigin=";
// Evaluated at compile time. BuildLinkTarget appends the caption straight to the address, so the
// address must end where the query value begins.
constexpr bool EndsWithSrcOrigin()
{
    constexpr size_t cchAddress = sizeof(kPortalAddress) - 1;
    constexpr size_t cchKey = sizeof(kSrcOriginKey) - 1;
    if (cchAddress < cchKey) {
        return false;
    }
    for (size_t i = 0; i < cchKey; ++i) {
        if (kPortalAddress[cchAddress - cchKey + i] != kSrcOriginKey[i]) {
            return false;
        }
    }
    return true;
}
static_assert(EndsWithSrcOrigin(), "the portal address must end with the query key ?SrcOrigin=");

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The encoding of one character of the system code page: one byte, or a
// lead byte and its trail byte.
std::string EncodeCharacter(const unsigned char* p, size_t* pcbUsed)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // A lead byte right before the terminator counts as a single byte, so the caller never steps
    // past the end of the string.
    const size_t cb = (IsDBCSLeadByte(*p) && p[1]) ? 2 : 1;
    *pcbUsed = cb;
    // A trail byte can have the value of an ASCII letter, so both bytes of a pair are always
    // escaped. A single space becomes "%20".
    if (cb == 1 && IsUnreserved(*p)) {
        return std::string(1, static_cast<char>(*p));
    }
    std::string escaped;
    for (size_t i = 0; i < cb; ++i) {
        escaped += '%';
        escaped += kHex[p[i] >> 4];
        escaped += kHex[p[i] & 0x0F];
    }
    return escaped;
}

}  // namespace

CUnknown* WINAPI CAboutPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    auto* pPage = new (std::nothrow) CAboutPropertyPage(pUnk, phr);
    if (!pPage && phr) {
        *phr = E_OUTOFMEMORY;
    }
    return pPage;
}

CAboutPropertyPage::CAboutPropertyPage(LPUNKNOWN pUnk, HRESULT*)
    : CFilterHelpPage(TEXT("About"), pUnk, IDD_ABOUT_PAGE, IDS_ABOUT_PAGE_TITLE)
{
}

void CAboutPropertyPage::BuildLinkTarget(LPCSTR pszCaption, char (&szTarget)[help::kTextBytes])
{
    const size_t cchFixed = std::strlen(kPortalAddress) + std::strlen(kLinkSuffix);
    const size_t cchRoom = kMaxTargetChars - cchFixed;
    std::string encoded;
    for (auto* p = reinterpret_cast<const unsigned char*>(pszCaption ? pszCaption : ""); *p;) {
        size_t cbUsed = 0;
        const std::string unit = EncodeCharacter(p, &cbUsed);
        // Stops before the first character that does not fit, so no escape or double-byte pair is
        // cut. With room for 4, "a b" yields "a%20".
        if (encoded.size() + unit.size() > cchRoom) {
            break;
        }
        encoded += unit;
        p += cbUsed;
    }
    const std::string target = kPortalAddress + encoded + kLinkSuffix;
    std::memcpy(szTarget, target.c_str(), target.size() + 1);
}

HRESULT CAboutPropertyPage::OnConnect(IUnknown* pUnknown)
{
    // The default caption stands unless the filter supplies a name, so the link can be built in
    // either case.
    std::strcpy(m_szCaption, kDefaultCaption);
    if (SUCCEEDED(pUnknown->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&m_pFilter))) &&
        m_pFilter) {
        if (SUCCEEDED(GetFilterDisplayName(m_pFilter, m_szFilterName))) {
            std::strcpy(m_szCaption, m_szFilterName);
        }
    }
    BuildLinkTarget(m_szCaption, m_szLinkTarget);
    // The name has been copied, so the reference from QueryInterface is given back here and no
    // disconnect step is needed for it.
    if (m_pFilter) {
        m_pFilter->Release();
        m_pFilter = nullptr;
    }
    return S_OK;
}

HRESULT CAboutPropertyPage::OnActivate()
{
    m_bHandCursor = FALSE;
    m_bLinkPressed = FALSE;
    // Paired with the removal in OnDeactivate, which uses the same dialog handle.
    help::InstallFrameHelpHook(m_Dlg, m_szFilterName);
    return S_OK;
}

HRESULT CAboutPropertyPage::OnDeactivate()
{
    EndPress(false);
    help::RemoveFrameHelpHook(m_Dlg);
    return S_OK;
}

INT_PTR CAboutPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
        case WM_SHOWWINDOW:
            SetDlgItemTextA(m_Dlg, IDC_ABOUT_CAPTION, m_szCaption);
            return FALSE;
        case WM_SETCURSOR:
            OnSetCursor(reinterpret_cast<HWND>(wParam), HIWORD(lParam));
            return TRUE;
        case WM_LBUTTONUP:
            // Only while the page holds the mouse after a press on the link.
            if (m_bLinkPressed) {
                OnCapturedRelease(lParam);
                return TRUE;
            }
            break;
        case WM_CAPTURECHANGED:
            // Another window took the mouse: the press is void.
            if (m_bLinkPressed && reinterpret_cast<HWND>(lParam) != m_Dlg) {
                m_bLinkPressed = FALSE;
            }
            break;
        case WM_HELP:
            ShowHelpForF1();
            return TRUE;
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lParam) == GetDlgItem(m_Dlg, IDC_ABOUT_LINK)) {
                return PaintBlueOnFace(wParam);
            }
            break;
        default:
            break;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

void CAboutPropertyPage::OnSetCursor(HWND hwndUnder, UINT uMouseMsg)
{
    const HWND hwndLink = GetDlgItem(m_Dlg, IDC_ABOUT_LINK);
    const bool bOverLink = hwndUnder && hwndUnder == hwndLink;
    // Answered for the link only: its own handling then leaves the hand
    // alone, and no window class of the process is changed for it. Other
    // windows set their own cursors.
    SetWindowLongPtrA(m_Dlg, DWLP_MSGRESULT, bOverLink ? TRUE : FALSE);
    if (bOverLink) {
        if (!m_bHandCursor) {
            m_hPrevCursor = SetCursor(LoadCursorA(nullptr, IDC_HAND));
            m_bHandCursor = TRUE;
        }
        if (uMouseMsg == WM_LBUTTONDOWN) {
            m_bLinkPressed = TRUE;
            // The release comes to the page wherever it happens, so that one
            // outside the page cancels the press too.
            SetCapture(m_Dlg);
        } else if (uMouseMsg == WM_LBUTTONUP) {
            EndPress(true);
        }
        return;
    }
    if (m_bHandCursor) {
        SetCursor(m_hPrevCursor);
        m_bHandCursor = FALSE;
    }
    if (uMouseMsg == WM_LBUTTONUP) {
        EndPress(false);
    }
}

void CAboutPropertyPage::OnCapturedRelease(LPARAM lParam)
{
    POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ClientToScreen(m_Dlg, &pt);
    EndPress(WindowFromPoint(pt) == GetDlgItem(m_Dlg, IDC_ABOUT_LINK));
}

void CAboutPropertyPage::EndPress(bool bOverLink)
{
    const BOOL bPressed = m_bLinkPressed;
    m_bLinkPressed = FALSE;
    if (GetCapture() == m_Dlg) {
        ReleaseCapture();
    }
    if (bPressed && bOverLink) {
        g_ShellCalls.pfnShellExecuteA(nullptr, "open", m_szLinkTarget, "", "", SW_SHOW);
    }
}
