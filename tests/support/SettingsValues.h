// The three settings as one value, so that a failure shows all of them side
// by side, and the one check every settings test makes.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <ostream>

#include "ZizUzoSettings.h"

namespace pxv::test {

struct SettingsValues {
    LONG lMultiplier;
    VARIANT_BOOL bEnableMultiplier;
    VARIANT_BOOL bEnabled;

    bool operator==(const SettingsValues& other) const
    {
        return lMultiplier == other.lMultiplier && bEnableMultiplier == other.bEnableMultiplier &&
               bEnabled == other.bEnabled;
    }
};

inline std::ostream& operator<<(std::ostream& os, const SettingsValues& values)
{
    return os << "Multiplier " << values.lMultiplier << ", EnableMultiplier " << values.bEnableMultiplier
              << ", Enabled " << values.bEnabled;
}

inline SettingsValues ValuesOf(const ZizUzoSettings& settings)
{
    return {settings.Multiplier(), settings.EnableMultiplier(), settings.Enabled()};
}

// Puts the values into a record (its setters clamp the multiplier).
inline void Apply(ZizUzoSettings& settings, const SettingsValues& values)
{
    settings.put_Multiplier(values.lMultiplier);
    settings.put_EnableMultiplier(values.bEnableMultiplier);
    settings.put_Enabled(values.bEnabled);
}

// A failure names the caller's line.
inline void ExpectSettings(const SettingsValues& actual, LONG lMultiplier, VARIANT_BOOL bEnableMultiplier,
                           VARIANT_BOOL bEnabled, const char* file = __builtin_FILE(),
                           int line = __builtin_LINE())
{
    const SettingsValues expected{lMultiplier, bEnableMultiplier, bEnabled};
    if (!(actual == expected))
        ADD_FAILURE_AT(file, line) << "the settings are " << actual << "\n             expected " << expected;
}

inline void ExpectSettings(const ZizUzoSettings& settings, LONG lMultiplier, VARIANT_BOOL bEnableMultiplier,
                           VARIANT_BOOL bEnabled, const char* file = __builtin_FILE(),
                           int line = __builtin_LINE())
{
    ExpectSettings(ValuesOf(settings), lMultiplier, bEnableMultiplier, bEnabled, file, line);
}

// A record preset to values that differ from the defaults and from what the
// stored forms under test hold, so that a load shows what it changed and
// what it left.
class PresetSettingsFixture : public ::testing::Test {
protected:
    explicit PresetSettingsFixture(const SettingsValues& preset) : m_preset(preset) {}

    void Preset() { Apply(m_settings, m_preset); }
    void ExpectPresetUnchanged(const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        ExpectSettings(ValuesOf(m_settings), m_preset.lMultiplier, m_preset.bEnableMultiplier,
                       m_preset.bEnabled, file, line);
    }

    ZizUzoSettings m_settings;

private:
    const SettingsValues m_preset;
};

}  // namespace pxv::test
