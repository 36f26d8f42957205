#include "ZizUzoPropertyPage.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "FilterDisplayName.h"
#include "FrameHelpHook.h"
#include "ModuleInstance.h"
#include "PXVGuids.h"
#include "PageColours.h"
#include "PageResourceIds.h"

namespace {

// The dialog holds an up-down control, whose window class the host may not
// have registered.
void RegisterUpDownClass()
{
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&icc);
}

// atoi's reading of the text, but defined for every input: numbers beyond
// 32 bits stay at the far end.
LONG TextToNumber(const char* pszText)
{
    return static_cast<LONG>(std::strtol(pszText, nullptr, 10));
}

// Whether the text is a decimal number: leading blanks, an optional sign,
// then digits only. Its value (numbers beyond 32 bits at the far end) goes
// to *pValue.
bool ParseNumber(const char* pszText, LONG* pValue)
{
    const char* p = pszText;
    while (*p == ' ') {
        ++p;
    }
    const char* pDigits = (*p == '-' || *p == '+') ? p + 1 : p;
    if (*pDigits == '\0') {
        return false;
    }
    for (const char* q = pDigits; *q; ++q) {
        if (*q < '0' || *q > '9') {
            return false;
        }
    }
    *pValue = TextToNumber(p);
    return true;
}

}  // namespace

CUnknown* WINAPI CZizUzoPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    auto* pPage = new (std::nothrow) CZizUzoPropertyPage(pUnk, phr);
    if (!pPage && phr) {
        *phr = E_OUTOFMEMORY;
    }
    return pPage;
}

CZizUzoPropertyPage::CZizUzoPropertyPage(LPUNKNOWN pUnk, HRESULT*)
    : CFilterHelpPage(nullptr, pUnk, IDD_ZIZUZO_PAGE, IDS_ZIZUZO_PAGE_TITLE)
{
    RegisterUpDownClass();
}

CZizUzoPropertyPage::~CZizUzoPropertyPage()
{
    if (m_pZizUzo) {
        m_pZizUzo->Release();
    }
}

HRESULT CZizUzoPropertyPage::OnConnect(IUnknown* pUnknown)
{
    // A second connection without a disconnection lets the first filter go
    // as a disconnection would: its baseline back when the page is dirty,
    // its reference released. Nothing is changed yet for the new one.
    if (m_pZizUzo) {
        if (m_bDirty) {
            WriteSettings(m_Baseline);
        }
        m_pZizUzo->Release();
        m_pZizUzo = nullptr;
    }
    m_bDirty = FALSE;
    if (FAILED(pUnknown->QueryInterface(IID_IPXVZizUzo, reinterpret_cast<void**>(&m_pZizUzo))) ||
        !m_pZizUzo) {
        m_pZizUzo = nullptr;
        return E_NOINTERFACE;
    }
    ReadSettings(&m_Baseline);
    m_Shown = m_Baseline;
    if (FAILED(GetFilterDisplayName(m_pZizUzo, m_szFilterName))) {
        std::strcpy(m_szFilterName, kDefaultDisplayName);
    }
    m_bActive = FALSE;
    return S_OK;
}

HRESULT CZizUzoPropertyPage::OnDisconnect()
{
    if (m_bDirty && m_pZizUzo) {
        WriteSettings(m_Baseline);
    }
    if (!m_pZizUzo) {
        return E_UNEXPECTED;
    }
    m_pZizUzo->Release();
    m_pZizUzo = nullptr;
    return S_OK;
}

HRESULT CZizUzoPropertyPage::OnActivate()
{
    if (!m_pZizUzo) {
        return S_FALSE;
    }
    // Other clients may have changed the filter since OnConnect.
    ReadSettings(&m_Shown);
    SendDlgItemMessageA(m_Dlg, IDC_MULTIPLIER_SPIN, UDM_SETBASE, 10, 0);
    SendDlgItemMessageA(m_Dlg, IDC_MULTIPLIER_SPIN, UDM_SETRANGE, 0,
                        MAKELPARAM(kMaxMultiplier, kMinMultiplier));
    // The edit's change notification comes now, while the page is still
    // inactive: the initial fill is no user change.
    SetDlgItemInt(m_Dlg, IDC_MULTIPLIER_EDIT, static_cast<UINT>(m_Shown.lMultiplier), FALSE);
    SendDlgItemMessageA(m_Dlg, IDC_MULTIPLIER_SPIN, UDM_SETBUDDY,
                        reinterpret_cast<WPARAM>(GetDlgItem(m_Dlg, IDC_MULTIPLIER_EDIT)), 0);
    SendDlgItemMessageA(m_Dlg, IDC_ENABLE, BM_SETCHECK, m_Shown.bEnabled ? BST_CHECKED : BST_UNCHECKED, 0);
    SendDlgItemMessageA(m_Dlg, IDC_ENABLE_MULTIPLIER, BM_SETCHECK,
                        m_Shown.bEnableMultiplier ? BST_CHECKED : BST_UNCHECKED, 0);
    ApplyEnablingRule();
    help::InstallFrameHelpHook(m_Dlg, m_szFilterName);
    m_bActive = TRUE;
    return S_OK;
}

HRESULT CZizUzoPropertyPage::OnDeactivate()
{
    help::RemoveFrameHelpHook(m_Dlg);
    m_bActive = FALSE;
    return S_OK;
}

STDMETHODIMP CZizUzoPropertyPage::Apply()
{
    // The text typed last is made valid first: it may make the page dirty.
    CommitMultiplierText();
    return CBasePropertyPage::Apply();
}

HRESULT CZizUzoPropertyPage::OnApplyChanges()
{
    m_Baseline = m_Shown;
    WriteSettings(m_Baseline);
    return S_OK;
}

INT_PTR CZizUzoPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
        case WM_SETCURSOR:
            ShowControlHelp(reinterpret_cast<HWND>(wParam), IDC_HELP_TEXT);
            break;
        case WM_HELP:
            ShowHelpForF1();
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_MULTIPLIER_EDIT:
                    OnMultiplierEdit(HIWORD(wParam));
                    break;
                case IDOK:  // Enter, as the dialog manager reports it
                    CommitMultiplierText();
                    break;
                case IDC_ENABLE:
                    OnEnableBox();
                    break;
                case IDC_ENABLE_MULTIPLIER:
                    OnEnableMultiplierBox();
                    break;
                default:
                    break;
            }
            return TRUE;
        case WM_NOTIFY: {
            const auto* pHeader = reinterpret_cast<const NMHDR*>(lParam);
            if (pHeader && pHeader->idFrom == IDC_MULTIPLIER_SPIN && pHeader->code == UDN_DELTAPOS) {
                // A step from text that is no valid multiplier is no step:
                // the press makes the text valid instead.
                // The dialog's handle is copied first: the page may be
                // released while the warning box is open.
                const HWND hwndDialog = m_Dlg;
                const BOOL bCancel = CommitMultiplierText() ? TRUE : FALSE;
                SetWindowLongPtrA(hwndDialog, DWLP_MSGRESULT, bCancel);
                return TRUE;
            }
            break;
        }
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lParam) == GetDlgItem(m_Dlg, IDC_HELP_TEXT)) {
                return PaintBlueOnFace(wParam);
            }
            break;
        default:
            break;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

void CZizUzoPropertyPage::ReadSettings(PageSettings* pSettings)
{
    // The record's fields are plain integers of the widths automation uses.
    VARIANT_BOOL bEnabled = pSettings->bEnabled;
    VARIANT_BOOL bEnableMultiplier = pSettings->bEnableMultiplier;
    LONG lMultiplier = pSettings->lMultiplier;
    m_pZizUzo->get_Enabled(&bEnabled);
    m_pZizUzo->get_EnableMultiplier(&bEnableMultiplier);
    m_pZizUzo->get_Multiplier(&lMultiplier);
    pSettings->bEnabled = bEnabled;
    pSettings->bEnableMultiplier = bEnableMultiplier;
    pSettings->lMultiplier = lMultiplier;
}

// A page whose object had no IPXVZizUzo writes nowhere.
void CZizUzoPropertyPage::WriteSettings(const PageSettings& settings)
{
    if (!m_pZizUzo) {
        return;
    }
    m_pZizUzo->put_Enabled(settings.bEnabled);
    m_pZizUzo->put_EnableMultiplier(settings.bEnableMultiplier);
    m_pZizUzo->put_Multiplier(settings.lMultiplier);
}

void CZizUzoPropertyPage::SetDirty()
{
    m_bDirty = TRUE;
    if (m_pPageSite) {
        m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
}

void CZizUzoPropertyPage::ApplyEnablingRule()
{
    EnableWindow(GetDlgItem(m_Dlg, IDC_ENABLE_MULTIPLIER), m_Shown.bEnabled != 0);
    EnableMultiplierControls();
}

void CZizUzoPropertyPage::EnableMultiplierControls()
{
    const BOOL bMultiplier = m_Shown.bEnabled != 0 && m_Shown.bEnableMultiplier != 0;
    EnableWindow(GetDlgItem(m_Dlg, IDC_MULTIPLIER_SPIN), bMultiplier);
    EnableWindow(GetDlgItem(m_Dlg, IDC_MULTIPLIER_EDIT), bMultiplier);
}

void CZizUzoPropertyPage::ShowControlHelp(HWND hwndHovered, int helpAreaId)
{
    if (hwndHovered == m_hwndLastHover) {
        return;
    }
    m_hwndLastHover = hwndHovered;
    char szText[256] = {};
    const int id = GetDlgCtrlID(hwndHovered);
    if (id <= 0 || LoadStringA(GetModuleInstance(), static_cast<UINT>(id), szText, sizeof(szText)) <= 0) {
        szText[0] = '\0';
    }
    SetDlgItemTextA(m_Dlg, helpAreaId, szText);
}

void CZizUzoPropertyPage::SetEditValue(LONG value)
{
    const HWND hwndEdit = GetDlgItem(m_Dlg, IDC_MULTIPLIER_EDIT);
    char szValue[16];
    wsprintfA(szValue, "%d", static_cast<int>(value));
    m_bUpdatingEdit = TRUE;
    SetWindowTextA(hwndEdit, szValue);
    SendMessageA(hwndEdit, EM_SETSEL, 0, -1);
    SendMessageA(hwndEdit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    m_bUpdatingEdit = FALSE;
}

std::string CZizUzoPropertyPage::EditText() const
{
    char szText[256] = {};
    GetWindowTextA(GetDlgItem(m_Dlg, IDC_MULTIPLIER_EDIT), szText, sizeof(szText));
    return szText;
}

void CZizUzoPropertyPage::UseMultiplier(LONG value)
{
    m_Shown.lMultiplier = value;
    if (m_pZizUzo) {
        m_pZizUzo->put_Multiplier(value);
    }
    SetDirty();
}

void CZizUzoPropertyPage::OnMultiplierEdit(WORD wNotifyCode)
{
    if (wNotifyCode == EN_KILLFOCUS) {
        CommitMultiplierText();
        return;
    }
    if (wNotifyCode != EN_CHANGE || !m_bActive || m_bUpdatingEdit) {
        return;
    }
    LONG value = 0;
    if (!ParseNumber(EditText().c_str(), &value)) {
        return;  // left as typed until it is committed
    }
    if (value < kMinMultiplier) {
        // More digits may still make it valid; the filter keeps its value,
        // but the page has a change to commit.
        SetDirty();
        return;
    }
    // No more digits can bring a number above the range back into it. 50
    // itself is written back too, which puts the caret after it.
    if (value > kMaxMultiplier || value == kMinMultiplier) {
        value = value > kMaxMultiplier ? kMaxMultiplier : kMinMultiplier;
        SetEditValue(value);
    }
    UseMultiplier(value);
}

bool CZizUzoPropertyPage::CommitMultiplierText()
{
    if (!m_bActive || m_bUpdatingEdit) {
        return false;
    }
    const std::string text = EditText();
    LONG value = 0;
    if (!ParseNumber(text.c_str(), &value)) {
        // As far as atoi reads it, within the range, but never written.
        const LONG bounded = std::min(std::max(TextToNumber(text.c_str()), kMinMultiplier), kMaxMultiplier);
        m_Shown.lMultiplier = bounded;
        SetEditValue(bounded);
        // Last: the page may be released while the box is open.
        MessageBoxA(nullptr, "Invalid multiplier value", "Edge Enhance Error", MB_OK | MB_ICONEXCLAMATION);
        return true;
    }
    if (value >= kMinMultiplier && value <= kMaxMultiplier) {
        return false;  // in use already
    }
    value = value < kMinMultiplier ? kMinMultiplier : kMaxMultiplier;
    SetEditValue(value);
    UseMultiplier(value);
    return true;
}

bool CZizUzoPropertyPage::IsTicked(int boxId) const
{
    return IsDlgButtonChecked(m_Dlg, boxId) != 0;
}

void CZizUzoPropertyPage::OnEnableBox()
{
    m_Shown.bEnabled = IsTicked(IDC_ENABLE) ? 1 : 0;
    if (m_pZizUzo) {
        m_pZizUzo->put_Enabled(m_Shown.bEnabled);
    }
    ApplyEnablingRule();
    SetDirty();
}

void CZizUzoPropertyPage::OnEnableMultiplierBox()
{
    m_Shown.bEnableMultiplier = IsTicked(IDC_ENABLE_MULTIPLIER) ? 1 : 0;
    if (m_pZizUzo) {
        m_pZizUzo->put_EnableMultiplier(m_Shown.bEnableMultiplier);
    }
    EnableMultiplierControls();
    SetDirty();
}
