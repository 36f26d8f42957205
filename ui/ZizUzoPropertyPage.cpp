#include "ZizUzoPropertyPage.h"

#include <commctrl.h>

#include <cstdlib>
#include <cstring>
#include <new>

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
    // A second connection without a disconnection must not leak the first.
    if (m_pZizUzo) {
        m_pZizUzo->Release();
        m_pZizUzo = nullptr;
    }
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
            help::ShowFilterHelpForF1(m_szFilterName);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_MULTIPLIER_EDIT:
                    OnMultiplierEdit(HIWORD(wParam));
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

LONG CZizUzoPropertyPage::ClampEditValue(int editId, LONG lower, LONG upper)
{
    const HWND hwndEdit = GetDlgItem(m_Dlg, editId);
    char szText[256] = {};
    GetWindowTextA(hwndEdit, szText, sizeof(szText));
    LONG value = TextToNumber(szText);
    if (value > lower && value <= upper) {
        return value;
    }
    value = value <= lower ? lower : upper;
    char szValue[16];
    wsprintfA(szValue, "%d", static_cast<int>(value));
    m_bUpdatingEdit = TRUE;
    SetWindowTextA(hwndEdit, szValue);
    SendMessageA(hwndEdit, EM_SETSEL, 0, -1);
    SendMessageA(hwndEdit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    m_bUpdatingEdit = FALSE;
    return value;
}

void CZizUzoPropertyPage::OnMultiplierEdit(WORD wNotifyCode)
{
    if (wNotifyCode != EN_CHANGE || !m_bActive || m_bUpdatingEdit) {
        return;
    }
    BOOL bTranslated = FALSE;
    GetDlgItemInt(m_Dlg, IDC_MULTIPLIER_EDIT, &bTranslated, TRUE);
    m_Shown.lMultiplier = ClampEditValue(IDC_MULTIPLIER_EDIT, kMinMultiplier, kMaxMultiplier);
    if (!bTranslated) {
        MessageBoxA(nullptr, "Invalid multiplier value", "Edge Enhance Error", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (m_pZizUzo) {
        m_pZizUzo->put_Multiplier(m_Shown.lMultiplier);
    }
    SetDirty();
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
