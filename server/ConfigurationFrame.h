// A property frame of the module's own: the pages of one object as the tabs
// of a property sheet with OK, Cancel, Apply and Help, for OpenConfiguration.
//
// Why not OleCreatePropertyFrame: a frame must call IPropertyPage::Apply on
// OK and Apply, and the system frame of some runtimes never does (Wine 8's
// ignores the pages' dirty notices and closes on OK without Apply). A page
// that is still dirty when it is disconnected puts its opening values back,
// so with such a frame OK would keep nothing, and a configuration dialog
// whose OK keeps nothing fails its purpose. This frame is a comctl32
// property sheet whose sheet pages are empty containers; each container
// activates one IPropertyPage inside itself and is its IPropertyPageSite:
//
// - a dirty notice (OnStatusChange) enables the sheet's Apply button;
// - OK and Apply reach every page the user has opened as PSN_APPLY, which
//   calls IPropertyPage::Apply (a failure keeps the frame open on that page);
// - Cancel applies nothing: the pages are disconnected while dirty and put
//   their opening values back themselves;
// - the Help button calls IPropertyPage::Help; F1 is the pages' own.
//
// Each page is set up as a frame does it: SetPageSite, SetObjects(1),
// GetPageInfo (its title names the tab, its size sizes the container), then
// Activate when its tab first shows, Deactivate when the sheet goes, and
// SetObjects(0), SetPageSite(null) and the last Release after the sheet has
// closed. Everything runs on the calling thread, which must be a
// single-threaded apartment; the call returns when the frame is closed.
#pragma once

#include <windows.h>
#include <ocidl.h>

namespace config {

// Makes the page of one CLSID: S_OK and a page with one reference, or a
// failure.
using PageMaker = HRESULT (*)(REFCLSID clsid, IPropertyPage** ppPage);

// Shows the pages in a modal frame owned by hwndOwner (may be null) and
// returns S_OK when it has been closed, whichever way. E_INVALIDARG without
// pages; a page that cannot be made or set up fails the call with its error
// before anything is shown; E_FAIL when the sheet cannot be shown.
HRESULT ShowPropertyFrame(HWND hwndOwner, LPCWSTR pszCaption, IUnknown* pObject, const CAUUID& pages,
                          PageMaker pfnMakePage);

}  // namespace config
