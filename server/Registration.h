// The module's own registration steps, beside the server and filter entries
// that the registration routine of DllSetup makes: the filter's entry in the
// "ZOKA Video Processors" category, the embedded type library, the version
// values under the machine-wide filter key, and the removal of whole registry
// trees.
#pragma once

#include <windows.h>

#include <cstddef>

// Creates the category (merit MERIT_DO_NOT_USE, "ZOKA Video Processors") and
// registers the filter in it afresh under its CLSID text as instance name, with a
// version 1 REGFILTER2 of merit MERIT_DO_NOT_USE and no pins. Needs COM on the
// calling thread.
HRESULT RegisterInCategory(REFCLSID clsidFilter, LPCWSTR pszFilterName);

// Takes the filter out of the category (the category stays) and deletes the
// current user's settings key pszUserKey with everything under it. S_OK.
HRESULT UnregisterFromCategory(REFCLSID clsidFilter, LPCSTR pszUserKey);

// Loads the type library from the module's own file and registers it. Either
// failure is shown to the user (ShowTypeLibFailure) and returned.
HRESULT RegisterTypeLibrary(LPCWSTR pszModulePath);

// Takes the type library out of the registry under the identity it was
// registered with: its LIBID, version, locale and platform as the module's
// own library states them. When that library cannot be read, LIBID 1.0 with
// the locale 0x409 and this build's platform (SYS_WIN32, or SYS_WIN64 for the
// 64-bit module). While the library of the other platform is registered too
// (both modules in one 64-bit system), only this platform's path is removed:
// the interface keys the two share stay. The result is for diagnosis only.
HRESULT UnregisterTypeLibrary(LPCWSTR pszModulePath, REFGUID libid);

// "Version" = "Release" and "VersionNumber" = "2.0" (REG_SZ) under
// HKEY_LOCAL_MACHINE\pszKey, creating the key. 0; failures are not reported.
LONG WriteVersionValues(LPCSTR pszKey);

// Deletes those two values; the key itself stays. 0.
LONG DeleteVersionValues(LPCSTR pszKey);

// Deletes hParent\pszName with all its subkeys and values. A Win32 code: 0 on
// success, the failure of the first step that failed otherwise (a missing key
// gives ERROR_FILE_NOT_FOUND).
LONG DeleteKeyTree(HKEY hParent, LPCSTR pszName);

// The text shown when the type library cannot be registered: "Failed to
// register type library: " and the module path in the ANSI code page, always
// terminated within cchMessage characters. A path too long for the buffer
// keeps its beginning and its end (the file name), joined by "...".
constexpr size_t kTypeLibMessageChars = 260;
void FormatTypeLibMessage(LPCWSTR pszModulePath, char* pszMessage, size_t cchMessage);

// Shows that text in a message box without owner, captioned "Error", and
// returns when the user closes it.
void ShowTypeLibFailure(LPCWSTR pszModulePath);
