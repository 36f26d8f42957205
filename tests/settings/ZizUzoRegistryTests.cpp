// The registry form against the real Wine registry, under the filter's real
// key (saved and restored around each test).
#include "SettingsValues.h"
#include "RegistryKeyGuard.h"
#include "ZizUzoRegistry.h"

#include <gtest/gtest.h>

namespace {

using pxv::test::ExpectSettings;

using Bytes = std::vector<BYTE>;

class SettingsRegistry : public ::testing::Test {
protected:
    // Built before the test body and destroyed after it. The tests rely on the key being absent at
    // the start: MissingKeyPutsBackAllDefaults loads without any preparation.
    RegistryKeyGuard m_key{ZizUzoRegistry::kSettingsKey};
    ZizUzoSettings m_settings;

    void ExpectValue(const char* pszName, const Bytes& expected)
    {
        RegistryKeyGuard::Value v;
        // ASSERT leaves the function when the value is missing, so the lines below do not compare
        // an unfilled v. Comparing the vectors checks the length as well as the bytes.
        ASSERT_TRUE(m_key.GetRaw(pszName, &v)) << pszName;
        EXPECT_EQ(v.dwType, DWORD(REG_DWORD)) << pszName;
        EXPECT_EQ(v.data, expected) << pszName;
    }
};

TEST_F(SettingsRegistry, SaveOfTheDefaultsWritesFourAndTwoByteDwords)
{
    EXPECT_EQ(ZizUzoRegistry::Save(m_settings), S_OK);
    ExpectValue("Multiplier", {0x64, 0, 0, 0});
    // The type is REG_DWORD, but the data is only the two bytes of a VARIANT_BOOL. Load depends on
    // this length, because a four-byte flag is too long for it and yields the default.
    ExpectValue("Enable Edge Enhance", {0xFF, 0xFF});
    ExpectValue("Enable Multiplier", {0xFF, 0xFF});
}

TEST_F(SettingsRegistry, SaveWritesEachFieldUnderItsOwnName)
{
    // Three different values, so that two fields saved under each other's names would show. The
    // value named "Enable Edge Enhance" holds Enabled.
    m_settings.put_Multiplier(300);
    m_settings.put_Enabled(1);
    m_settings.put_EnableMultiplier(0);
    EXPECT_EQ(ZizUzoRegistry::Save(m_settings), S_OK);
    ExpectValue("Multiplier", {0x2C, 0x01, 0, 0});
    ExpectValue("Enable Edge Enhance", {0x01, 0x00});
    ExpectValue("Enable Multiplier", {0x00, 0x00});
}

TEST_F(SettingsRegistry, SaveReplacesWhatAnEarlierSaveLeft)
{
    // 999 is E7 03 00 00 and 51 is 33 00 00 00, so the second byte must be cleared as well for the
    // old number to be gone.
    m_settings.put_Multiplier(999);
    ZizUzoRegistry::Save(m_settings);
    m_settings.put_Multiplier(51);
    ZizUzoRegistry::Save(m_settings);
    ExpectValue("Multiplier", {51, 0, 0, 0});
}

TEST_F(SettingsRegistry, RoundTripThroughAFreshRecord)
{
    m_settings.put_Multiplier(777);
    m_settings.put_Enabled(0);
    // 2 is neither VARIANT_TRUE nor VARIANT_FALSE, so it only comes back if the flag passes
    // through both calls unconverted.
    m_settings.put_EnableMultiplier(2);
    ZizUzoRegistry::Save(m_settings);

    ZizUzoSettings loaded;
    ZizUzoRegistry::Load(loaded);
    EXPECT_EQ(loaded.Multiplier(), 777);
    EXPECT_EQ(loaded.Enabled(), 0);
    EXPECT_EQ(loaded.EnableMultiplier(), 2);
}

TEST_F(SettingsRegistry, MissingKeyPutsBackAllDefaults)
{
    // All three fields move away from their defaults first. Load must then reset them, unlike the
    // INI import, which leaves a setting alone when its key is missing.
    m_settings.put_Multiplier(600);
    m_settings.put_Enabled(0);
    m_settings.put_EnableMultiplier(0);
    ZizUzoRegistry::Load(m_settings);
    ExpectSettings(m_settings, 100, VARIANT_TRUE, VARIANT_TRUE);
    EXPECT_FALSE(m_key.KeyExists()) << "a load never creates the key";
}

// One stored value per case; the other two values are absent and take their
// defaults. The record holds 1000 / 0 / 0 before each load, so that "low-order
// bytes replaced" and "default taken" can be told apart.
struct StoredValueCase {
    const char* pszCase;
    const char* pszName;
    // Type and data are given separately, so a case can pair a type with a length that does not
    // normally belong to it.
    DWORD dwType;
    Bytes data;
    // The expected multiplier, EnableMultiplier and Enabled after the load, in the order
    // ExpectSettings takes them.
    LONG lMultiplier;
    VARIANT_BOOL bEnableMultiplier;
    VARIANT_BOOL bEnabled;
};

class SettingsRegistryValue : public SettingsRegistry,
                              public ::testing::WithParamInterface<StoredValueCase> {};

TEST_P(SettingsRegistryValue, LoadsAsStored)
{
    const StoredValueCase& c = GetParam();
    m_key.SetRaw(c.pszName, c.dwType, c.data);
    m_settings.put_Multiplier(1000);
    m_settings.put_Enabled(0);
    m_settings.put_EnableMultiplier(0);
    ZizUzoRegistry::Load(m_settings);
    ExpectSettings(m_settings, c.lMultiplier, c.bEnableMultiplier, c.bEnabled);
}

// What counts is whether the data fits the field: 4 bytes for the multiplier, 2 for a flag. Longer
// data gives the default, so a flag stored as four zero bytes loads as -1 and not 0. Shorter data
// overwrites the low bytes of the current value: 05 over a flag of 0 gives 5. The multiplier is
// clamped at the end, so 0x07D0, which is 2000, becomes 1000.
const StoredValueCase kStoredValues[] = {
    {"Multiplier300", "Multiplier", REG_DWORD, {0x2C, 0x01, 0, 0}, 300, -1, -1},
    {"MultiplierBelowRangeClamps", "Multiplier", REG_DWORD, {20, 0, 0, 0}, 50, -1, -1},
    {"MultiplierAboveRangeClamps", "Multiplier", REG_DWORD, {0xD0, 0x07, 0, 0}, 1000, -1, -1},
    {"MultiplierNegativeClamps", "Multiplier", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, 50, -1, -1},
    {"MultiplierTooLongTakesDefault", "Multiplier", REG_QWORD, {0x2C, 0x01, 0, 0, 0, 0, 0, 0}, 100, -1, -1},
    {"MultiplierTypeIsNotLookedAt", "Multiplier", REG_BINARY, {0x90, 0x01, 0, 0}, 400, -1, -1},
    // 1000 = E8 03 00 00: one stored byte 20 replaces the low byte only: 0x320.
    {"MultiplierShortDataReplacesLowBytes", "Multiplier", REG_BINARY, {0x20}, 800, -1, -1},
    {"EnabledTwoBytes", "Enable Edge Enhance", REG_DWORD, {0x01, 0x00}, 100, -1, 1},
    {"EnabledFourByteDwordTakesDefault", "Enable Edge Enhance", REG_DWORD, {0, 0, 0, 0}, 100, -1, -1},
    {"EnabledShortDataReplacesLowByte", "Enable Edge Enhance", REG_BINARY, {0x05}, 100, -1, 5},
    {"EnableMultiplierTwoBytes", "Enable Multiplier", REG_DWORD, {0x00, 0x00}, 100, 0, -1},
    {"EnableMultiplierFourByteDwordTakesDefault", "Enable Multiplier", REG_DWORD, {0, 0, 0, 0}, 100, -1, -1},
};

// The generator turns the case name into the test name, so a failure names the stored value at
// fault instead of an index.
INSTANTIATE_TEST_SUITE_P(Values, SettingsRegistryValue, ::testing::ValuesIn(kStoredValues),
                         [](const auto& info) { return std::string(info.param.pszCase); });

TEST_F(SettingsRegistry, AFourByteFlagFromAnotherToolLeavesTheOtherValuesLoaded)
{
    // 0x0258 is 600. The four-byte flag falls back to its default of -1, while the two-byte flag
    // saved beside it loads as 0. One unusable value must neither stop the load nor reset the
    // others.
    m_key.SetRaw("Multiplier", REG_DWORD, {0x58, 0x02, 0, 0});
    m_key.SetRaw("Enable Edge Enhance", REG_DWORD, {0, 0, 0, 0});
    m_key.SetRaw("Enable Multiplier", REG_DWORD, {0, 0});
    ZizUzoRegistry::Load(m_settings);
    ExpectSettings(m_settings, 600, 0, VARIANT_TRUE);
}

}  // namespace
