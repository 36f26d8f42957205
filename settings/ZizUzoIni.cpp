#include "ZizUzoIni.h"

#include <charconv>
#include <cstdlib>
#include <initializer_list>

namespace ZizUzoIni {
namespace {

// Text inside the filter is ANSI in 260-byte buffers.
constexpr int kNameChars = MAX_PATH;
// What one value read may copy: 79 characters and the terminator.
constexpr DWORD kValueChars = 80;
constexpr char kMissingText[] = "Error";

struct CAnsiNames {
    char szFile[kNameChars];
    char szSection[kNameChars];
};

bool ToAnsi(const OLECHAR* pWide, char (&szOut)[kNameChars]) noexcept
{
    return WideCharToMultiByte(CP_ACP, 0, pWide, -1, szOut, kNameChars, nullptr, nullptr) > 0;
}

// Null or empty names never reach the private-profile service: a null file
// name makes it use the system's win.ini.
HRESULT ConvertNames(const OLECHAR* pFileName, const OLECHAR* pSectionName, CAnsiNames* pNames) noexcept
{
    if (!pFileName || !*pFileName || !pSectionName || !*pSectionName) return E_INVALIDARG;
    if (!ToAnsi(pFileName, pNames->szFile) || !ToAnsi(pSectionName, pNames->szSection)) return E_FAIL;
    return S_OK;
}

bool WriteNumber(const CAnsiNames& names, const char* pszKey, LONG lValue) noexcept
{
    char szText[16] = {};
    std::to_chars(szText, szText + sizeof szText - 1, lValue);
    return WritePrivateProfileStringA(names.szSection, pszKey, szText, names.szFile) != FALSE;
}

// One key's text as the private-profile service gives it.
struct CKeyText {
    bool bPresent = false;
    char szText[kValueChars] = {};
};

// A present key reads the same whatever the default text; a missing one reads
// as the default. Two reads with different defaults tell them apart, also for
// a key whose value is the text "Error".
CKeyText ReadKey(const CAnsiNames& names, const char* pszKey) noexcept
{
    CKeyText key;
    char szProbe[kValueChars] = {};
    GetPrivateProfileStringA(names.szSection, pszKey, kMissingText, key.szText, kValueChars, names.szFile);
    GetPrivateProfileStringA(names.szSection, pszKey, "", szProbe, kValueChars, names.szFile);
    key.bPresent = lstrcmpA(key.szText, szProbe) == 0;
    return key;
}

// The flags keep the low 16 bits of the number.
VARIANT_BOOL LowWord(long lValue) noexcept
{
    return static_cast<VARIANT_BOOL>(static_cast<WORD>(lValue & 0xFFFF));
}

}  // namespace

HRESULT Export(const ZizUzoSettings& settings, const OLECHAR* pFileName, const OLECHAR* pSectionName) noexcept
{
    CAnsiNames names;
    const HRESULT hr = ConvertNames(pFileName, pSectionName, &names);
    if (FAILED(hr)) return hr;
    // Removing the section first drops keys this filter does not know.
    if (!WritePrivateProfileStringA(names.szSection, nullptr, nullptr, names.szFile)) return E_FAIL;
    if (!WriteNumber(names, kMultiplierKey, settings.Multiplier())) return E_FAIL;
    if (!WriteNumber(names, kEnableMultiplierKey, settings.EnableMultiplier())) return E_FAIL;
    if (!WriteNumber(names, kEnabledKey, settings.Enabled())) return E_FAIL;
    return S_OK;
}

HRESULT Import(ZizUzoSettings& settings, const OLECHAR* pFileName, const OLECHAR* pSectionName) noexcept
{
    CAnsiNames names;
    const HRESULT hr = ConvertNames(pFileName, pSectionName, &names);
    if (FAILED(hr)) return hr;

    // Read and check everything before changing anything, so that a failure
    // never leaves a half-imported mix.
    const CKeyText multiplier = ReadKey(names, kMultiplierKey);
    const CKeyText enableMultiplier = ReadKey(names, kEnableMultiplierKey);
    const CKeyText enabled = ReadKey(names, kEnabledKey);
    // A missing file or section reads as three missing keys: not a settings
    // export, so nothing is imported and the caller hears of it.
    if (!multiplier.bPresent && !enableMultiplier.bPresent && !enabled.bPresent) return E_FAIL;
    for (const CKeyText* pKey : {&multiplier, &enableMultiplier, &enabled}) {
        if (pKey->bPresent && pKey->szText[0] == '\0') return E_FAIL;
    }

    // atol as the texts have always been read: leading white space skipped,
    // an optional sign and digits, anything else ends the number.
    if (multiplier.bPresent) settings.put_Multiplier(std::atol(multiplier.szText));  // clamps
    if (enableMultiplier.bPresent) settings.put_EnableMultiplier(LowWord(std::atol(enableMultiplier.szText)));
    if (enabled.bPresent) settings.put_Enabled(LowWord(std::atol(enabled.szText)));
    return S_OK;
}

}  // namespace ZizUzoIni
