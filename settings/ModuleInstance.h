// The module whose file holds the type library and the resources that the
// automation support, the pages and registration use: the one record of the
// module handle. The DLL's entry point records its instance handle in
// g_hModuleInstance at process attach, before any other code of the module
// runs. Until then (and in executables that link the code statically, such as
// the tests) the module that contains this code is used.
#pragma once

#include <windows.h>

// Set by the module's entry point; null means "the module containing this code".
extern HINSTANCE g_hModuleInstance;

// g_hModuleInstance when set, else the module that contains this code.
HINSTANCE GetModuleInstance() noexcept;
