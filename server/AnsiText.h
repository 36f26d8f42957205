// Wide text in the ANSI code page, as the registry and message functions of
// the module take it.
#pragma once

#include <windows.h>

#include <string>

inline std::string ToAnsi(LPCWSTR psz)
{
    const int cb = WideCharToMultiByte(CP_ACP, 0, psz, -1, nullptr, 0, nullptr, nullptr);
    if (cb <= 1) return {};
    std::string text(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_ACP, 0, psz, -1, text.data(), cb, nullptr, nullptr);
    text.resize(static_cast<size_t>(cb) - 1);
    return text;
}
