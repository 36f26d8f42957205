// CZizUzoPropertyPage: the filter's settings page (dialog 3, title string
// 1010), through which a user views and changes Enabled, EnableMultiplier
// and Multiplier.
//
// The page works live: every change is written to the filter at once
// through IPXVZizUzo, so a running graph shows it at the next frame. It keeps
// a baseline of the settings (read at OnConnect, replaced by each Apply) and
// writes the baseline back when it is disconnected while dirty (Cancel, or
// a frame closed without Apply).
//
// Controls: the Enable box (1062), the Enable Multiplier box (1063), the
// multiplier edit (1061) with its spin control (1060, 50..1000), and a help
// area (1045) that shows a short text for the control under the pointer, in
// blue. The Enable Multiplier box is enabled only while Enable is ticked,
// the edit and spin only while both are; their ticks never change with it.
// A multiplier typed within 50..1000 is written at once; one above 1000 is
// replaced by 1000 at once. A number below 50 (more digits may follow) and
// text that is no number are left as typed, the filter keeping its value,
// until the text is committed: when the edit loses the focus, on Enter, on
// a spin press and at Apply. Then a number below 50 becomes 50 (written),
// and text that is no number is replaced by its bounded reading and shows
// "Invalid multiplier value" (not written). F1 and the frame's Help button
// open the filter's help.
//
// Everything runs on the frame's thread; the page takes no locks.
#pragma once

#include "streams.h"

#include <string>

#include "FilterHelpPage.h"
#include "HelpLookup.h"
#include "ZizUzoDisplayName.h"
#include "EnhanceSettings.h"
#include "ZizUzoSettings.h"
#include "PXVEgHnc.h"

class CZizUzoPropertyPage : public CFilterHelpPage {
public:
    // The class-table entry: a new page, or null with E_OUTOFMEMORY.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    CZizUzoPropertyPage(LPUNKNOWN pUnk, HRESULT* phr);
    ~CZizUzoPropertyPage() override;

    // E_NOINTERFACE for an object without IPXVZizUzo.
    HRESULT OnConnect(IUnknown* pUnknown) override;
    // Writes the baseline back while dirty. E_UNEXPECTED when not connected.
    HRESULT OnDisconnect() override;
    // S_FALSE, controls untouched, when not connected.
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    // Commits the multiplier text first, then the base's Apply.
    STDMETHODIMP Apply() override;
    // The shown values become the baseline and are written once more.
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    static constexpr LONG kMinMultiplier = ZizUzoSettings::kMinMultiplier;
    static constexpr LONG kMaxMultiplier = ZizUzoSettings::kMaxMultiplier;
    static constexpr const char* kDefaultDisplayName = kZizUzoDisplayNameA;

private:
    // The three settings as the page holds them.
    using PageSettings = pxv::EnhanceSettings;

    void ReadSettings(PageSettings* pSettings);
    void WriteSettings(const PageSettings& settings);
    void SetDirty();
    // Box 1063 by Enabled, then the spin and the edit by both flags.
    void ApplyEnablingRule();
    void EnableMultiplierControls();
    // The help area shows the hovered control's help string, or nothing.
    void ShowControlHelp(HWND hwndHovered, int helpAreaId);
    // The edit's text now.
    std::string EditText() const;
    // Writes the value into the edit, with the caret at its end, without
    // the edit's change being taken as typed.
    void SetEditValue(LONG value);
    // A valid multiplier: shown, written to the filter, the page dirty.
    void UseMultiplier(LONG value);
    void OnMultiplierEdit(WORD wNotifyCode);
    // Makes the edit's text a valid multiplier (see the top of this file);
    // whether it had to change it. Only while active.
    bool CommitMultiplierText();
    void OnEnableBox();
    void OnEnableMultiplierBox();
    bool IsTicked(int boxId) const;

    HWND m_hwndLastHover = nullptr;
    BOOL m_bActive = FALSE;
    IPXVZizUzo* m_pZizUzo = nullptr;  // held from OnConnect to OnDisconnect
    PageSettings m_Baseline{0, 0, 0};
    PageSettings m_Shown{0, 0, 0};
    BOOL m_bUpdatingEdit = FALSE;
};
