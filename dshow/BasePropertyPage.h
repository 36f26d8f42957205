// CBasePropertyPage: IPropertyPage over a dialog resource, for the pages a
// filter lists in ISpecifyPropertyPages. A property frame (or any page site)
// drives it; a derived page supplies the behaviour through the On* hooks.
//
// The frame's order of calls: SetPageSite, SetObjects(1) -> OnConnect,
// GetPageInfo, Activate -> dialog made -> OnActivate, messages ->
// OnReceiveMessage, IsPageDirty / Apply -> OnApplyChanges, Deactivate ->
// OnDeactivate -> dialog destroyed, SetObjects(0) -> OnDisconnect,
// SetPageSite(null), the last Release. Activate / Deactivate may repeat while
// the page stays connected.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "ComBase.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
    // The page's dialog is resource dialogId and its title string titleId,
    // both in the module's own resources.
    CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int dialogId, int titleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    // IPropertyPage and IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The last reference first deactivates a page still active (OnDeactivate,
    // the dialog destroyed), then lets go of the site, then disconnects the
    // objects (OnDisconnect), so that a page never dies active or connected.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPropertyPage
    // A site while none is held, or null while one is: else E_UNEXPECTED.
    STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
    // Makes the dialog as a child of hWndParent, calls OnActivate (its
    // answer is not the frame's business), then moves and shows it.
    // E_UNEXPECTED while active, E_OUTOFMEMORY when the dialog cannot be had.
    STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    // OnDeactivate, then the dialog goes. E_UNEXPECTED while inactive.
    STDMETHODIMP Deactivate() override;
    // The title from string titleId and the size of dialog dialogId in
    // pixels; no document string, help file or help context. The frame
    // frees the title. The record's cb is not read: frames leave it unset.
    STDMETHODIMP GetPageInfo(LPPROPPAGEINFO pPageInfo) override;
    // One object: OnConnect with it; none: OnDisconnect. Any other count is
    // E_UNEXPECTED.
    STDMETHODIMP SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT pRect) override;
    // S_OK while dirty, S_FALSE otherwise.
    STDMETHODIMP IsPageDirty() override;
    // E_UNEXPECTED without objects or site; S_OK at once while clean; else
    // OnApplyChanges, and clean again when that succeeds.
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;
    STDMETHODIMP TranslateAccelerator(LPMSG pMsg) override;

    // The hooks of a derived page.
    virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    // Every message of the dialog, with the dialog procedure's meaning of
    // the result; this one leaves them all to the default handling.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

protected:
    IPropertyPageSite* m_pPageSite = nullptr;  // held
    HWND m_hwnd = nullptr;                     // the page window while active
    HWND m_Dlg = nullptr;                      // the dialog window while active
    BOOL m_bDirty = FALSE;
    const int m_TitleId;
    const int m_DialogId;
    BOOL m_bObjectSet = FALSE;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // The dialog's size in pixels, from a hidden copy of it.
    SIZE DialogSize() const;
    void DestroyDialog();
};
