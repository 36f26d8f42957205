// The per-user registry form of the filter's settings: three values under
// HKEY_CURRENT_USER\SOFTWARE\Quillon\DShow\Filters\ZizUzo, loaded when a
// filter is created and by LoadSettings, saved when it is destroyed and by
// CommitSettings.
//
// | value                 | type      | data                   | field            |
// | "Multiplier"          | REG_DWORD | 4 bytes, little-endian | Multiplier       |
// | "Enable Edge Enhance" | REG_DWORD | 2 bytes, little-endian | Enabled          |
// | "Enable Multiplier"   | REG_DWORD | 2 bytes, little-endian | EnableMultiplier |
//
// The flags carry REG_DWORD with only 2 bytes of data, the width of the
// field: the stored settings of existing users are written that way.
#pragma once

#include "ZizUzoSettings.h"

namespace ZizUzoRegistry {

constexpr char kSettingsKey[] = "SOFTWARE\\Quillon\\DShow\\Filters\\ZizUzo";
constexpr char kMultiplierValue[] = "Multiplier";
constexpr char kEnabledValue[] = "Enable Edge Enhance";
constexpr char kEnableMultiplierValue[] = "Enable Multiplier";

// Loads the three values into the record. A missing key puts back all three
// defaults; a value that is missing, or whose data are longer than its field,
// gives that field its default; shorter data replace only the low-order bytes
// of the field. The multiplier is clamped. Never fails: LoadSettings answers
// S_OK whatever happened.
void Load(ZizUzoSettings& settings) noexcept;

// Creates or opens the key and writes the three values, stopping at the first
// failure. The result is for diagnosis only: the filter reports no failure of
// a save (CommitSettings answers S_OK, destruction answers nothing).
HRESULT Save(const ZizUzoSettings& settings) noexcept;

}  // namespace ZizUzoRegistry
