// The INI form of the filter's settings: one section of a file named by the
// caller, written by ExportSettings and read by ImportSettings through the
// system's private-profile functions. The section is named after the
// filter's display name; its keys, in the order an export leaves them:
//
// | key                | text                                   | field            |
// | "Multiplier"       | decimal                                | Multiplier       |
// | "EnableMultiplier" | the 16-bit value sign-widened, decimal | EnableMultiplier |
// | "Enabled"          | as EnableMultiplier                    | Enabled          |
//
// The flags are written as stored (-1 for VARIANT_TRUE, 1 when a client
// stored 1) and read back with atol, keeping their low 16 bits.
#pragma once

#include "ZizUzoSettings.h"

namespace ZizUzoIni {

constexpr char kMultiplierKey[] = "Multiplier";
constexpr char kEnableMultiplierKey[] = "EnableMultiplier";
constexpr char kEnabledKey[] = "Enabled";

// ExportSettings: removes the whole section (foreign keys included) and
// writes the three keys. pSectionName is the filter's display name.
// S_OK; E_INVALIDARG for a null or empty file or section name (no file is
// touched: the private-profile service would write into win.ini); E_FAIL
// when a name does not convert or a write fails (keys written before the
// failure stay in the file).
HRESULT Export(const ZizUzoSettings& settings, const OLECHAR* pFileName,
               const OLECHAR* pSectionName) noexcept;

// ImportSettings: reads the three keys and applies those present, all or
// none: every present key is read and checked before the first is applied.
// S_OK; E_INVALIDARG as for Export; E_FAIL, with nothing changed, when the
// file or the section is missing, when the section holds none of the three
// keys, when a present key has an empty value, or when a name does not
// convert. A missing key leaves its setting as it was.
HRESULT Import(ZizUzoSettings& settings, const OLECHAR* pFileName, const OLECHAR* pSectionName) noexcept;

}  // namespace ZizUzoIni
