// Helpers of the release tests: paths of the build as Wine sees them, and
// what registration writes as the module's version.
#pragma once

#include <string>

// "VersionNumber" under HKEY_LOCAL_MACHINE\SOFTWARE\Quillon\DShow\Filters\ZizUzo
// after registration; the version resource carries the same text.
constexpr wchar_t kRegisteredVersionNumber[] = L"2.0";

// A Unix path of the build as Wine sees it (drive Z: is the root).
inline std::wstring WindowsPath(const char* pszUnixPath)
{
    std::wstring path = L"Z:";
    for (const char* p = pszUnixPath; *p; ++p) path += (*p == '/') ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}
