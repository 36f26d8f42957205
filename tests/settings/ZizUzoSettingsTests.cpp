// The settings record: defaults, accessors, the clamp rule, and stores that
// reach readers on other threads.
#include "ZizUzoSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(ZizUzoSettings, StartsWithTheDefaults)
{
    ZizUzoSettings s;
    EXPECT_EQ(s.Multiplier(), 100);
    EXPECT_EQ(s.EnableMultiplier(), VARIANT_TRUE);
    EXPECT_EQ(s.Enabled(), VARIANT_TRUE);
}

TEST(ZizUzoSettings, PutMultiplierClampsInto50To1000)
{
    struct Case {
        LONG lIn;
        LONG lOut;
    };
    constexpr Case kCases[] = {
        {0, 50},
        {-5, 50},
        {49, 50},
        {50, 50},
        {51, 51},
        {100, 100},
        {999, 999},
        {1000, 1000},
        {1001, 1000},
        {5000, 1000},
        {LONG(0x80000000), 50},
        {0x7FFFFFFF, 1000},
    };
    ZizUzoSettings s;
    for (const Case& c : kCases) {
        EXPECT_EQ(s.put_Multiplier(c.lIn), S_OK) << c.lIn;
        LONG lVal = 0;
        EXPECT_EQ(s.get_Multiplier(&lVal), S_OK);
        EXPECT_EQ(lVal, c.lOut) << c.lIn;
    }
}

TEST(ZizUzoSettings, FlagsAreStoredExactlyAsWritten)
{
    constexpr VARIANT_BOOL kValues[] = {VARIANT_TRUE, VARIANT_FALSE, 1, 2, 0x7FFF, VARIANT_BOOL(0x8000)};
    ZizUzoSettings s;
    for (VARIANT_BOOL b : kValues) {
        EXPECT_EQ(s.put_Enabled(b), S_OK);
        EXPECT_EQ(s.put_EnableMultiplier(VARIANT_BOOL(~b)), S_OK);
        VARIANT_BOOL bEnabled = 0x1234, bEnableMultiplier = 0x1234;
        EXPECT_EQ(s.get_Enabled(&bEnabled), S_OK);
        EXPECT_EQ(s.get_EnableMultiplier(&bEnableMultiplier), S_OK);
        EXPECT_EQ(bEnabled, b);
        EXPECT_EQ(bEnableMultiplier, VARIANT_BOOL(~b));
    }
}

TEST(ZizUzoSettings, GettersRefuseNullPointers)
{
    ZizUzoSettings s;
    EXPECT_EQ(s.get_Enabled(nullptr), E_INVALIDARG);
    EXPECT_EQ(s.get_EnableMultiplier(nullptr), E_INVALIDARG);
    EXPECT_EQ(s.get_Multiplier(nullptr), E_INVALIDARG);
}

TEST(ZizUzoSettings, SetDefaultsRestoresAllThree)
{
    ZizUzoSettings s;
    s.put_Multiplier(700);
    s.put_Enabled(0);
    s.put_EnableMultiplier(0);
    s.SetDefaults();
    EXPECT_EQ(s.Multiplier(), 100);
    EXPECT_EQ(s.EnableMultiplier(), VARIANT_TRUE);
    EXPECT_EQ(s.Enabled(), VARIANT_TRUE);
}

// Whole values under concurrent use are the static_asserts' part: aligned
// single loads and stores cannot tear on x86 or x64. What a test can catch is
// a store another thread never sees, as when a field loses its atomic type
// and the compiler keeps a spinning reader's load out of the loop: two
// threads hand each field to and fro, each spinning on the other's store,
// with a bound on the spin so that a lost store fails instead of hanging.
template <class Field>
bool SpinUntil(const Field& read, LONG lWanted)
{
    for (long i = 0; i < (1L << 30); ++i) {
        if (read() == lWanted) return true;
    }
    return false;
}

TEST(ZizUzoSettings, StoresReachAReaderSpinningOnAnotherThread)
{
    ZizUzoSettings s;
    const auto multiplier = [&] { return s.Multiplier(); };
    const auto enabled = [&] { return LONG(s.Enabled()); };
    const auto enableMultiplier = [&] { return LONG(s.EnableMultiplier()); };
    constexpr int kRounds = 200;
    std::atomic<bool> bPartnerSaw{true};
    std::thread partner([&] {
        for (int i = 1; i <= kRounds && bPartnerSaw; ++i) {
            bPartnerSaw = SpinUntil(enabled, i) && SpinUntil(enableMultiplier, -i);
            s.put_Multiplier(100 + i);
        }
    });
    bool bSaw = true;
    for (int i = 1; i <= kRounds && bSaw && bPartnerSaw; ++i) {
        s.put_Enabled(VARIANT_BOOL(i));
        s.put_EnableMultiplier(VARIANT_BOOL(-i));
        bSaw = SpinUntil(multiplier, 100 + i);
        EXPECT_TRUE(bSaw) << "the multiplier of round " << i << " never arrived";
    }
    partner.join();
    EXPECT_TRUE(bPartnerSaw) << "a flag stored on one thread never reached the other";
}

}  // namespace
