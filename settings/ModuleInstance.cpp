#include "ModuleInstance.h"

HINSTANCE g_hModuleInstance = nullptr;

namespace {
// Any address inside this module identifies it.
const char kModuleAnchor = 0;
}  // namespace

HINSTANCE GetModuleInstance() noexcept
{
    if (g_hModuleInstance) return g_hModuleInstance;
    // The module cannot unload while its own code runs: no reference needed.
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&kModuleAnchor), &hModule))
        return nullptr;
    return hModule;
}
