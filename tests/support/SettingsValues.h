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

// A failure names the caller's line.
inline void ExpectSettings(const SettingsValues& actual, LONG lMultiplier, VARIANT_BOOL bEnableMultiplier,
                           VARIANT_BOOL bEnabled, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    const SettingsValues expected{lMultiplier, bEnableMultiplier, bEnabled};
    if (!(actual == expected))
        ADD_FAILURE_AT(file, line) << "the settings are " << actual << "\n             expected " << expected;
}

inline void ExpectSettings(const ZizUzoSettings& settings, LONG lMultiplier, VARIANT_BOOL bEnableMultiplier,
                           VARIANT_BOOL bEnabled, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    ExpectSettings(ValuesOf(settings), lMultiplier, bEnableMultiplier, bEnabled, file, line);
}

} // namespace pxv::test
