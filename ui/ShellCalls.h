// The two system calls through which the user interface hands a document to
// another program: the HTML Help viewer (HtmlHelpA) and the shell
// (ShellExecuteA). Everything that opens help or the maker's portal calls
// through g_ShellCalls, so that a test can put recorders of its own in their
// place and no test ever starts a viewer or a browser.
#pragma once

#include <windows.h>

struct ShellCalls {
    HWND(WINAPI* pfnHtmlHelpA)(HWND hwndCaller, LPCSTR pszFile, UINT uCommand, DWORD_PTR dwData);
    HINSTANCE(WINAPI* pfnShellExecuteA)
    (HWND hwnd, LPCSTR pszOperation, LPCSTR pszFile, LPCSTR pszParameters, LPCSTR pszDirectory, INT nShowCmd);
};

// The real HtmlHelpA and ShellExecuteA until a test replaces them.
extern ShellCalls g_ShellCalls;
