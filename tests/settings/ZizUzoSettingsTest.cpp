// The settings record: defaults, accessors, the clamp rule, and whole values
// under concurrent writers.
#include "ZizUzoSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(ZizUzoSettings, StartsWithTheDefaults)
{
    ZizUzoSettings s;
    EXPECT_EQ(s.Multiplier(), 100);
    // VARIANT_TRUE is -1, with all 16 bits set, so a default of 1 would fail here.
    EXPECT_EQ(s.EnableMultiplier(), VARIANT_TRUE);
    EXPECT_EQ(s.Enabled(), VARIANT_TRUE);
}

TEST(ZizUzoSettings, PutMultiplierClampsInto50To1000)
{
    struct Case { LONG lIn; LONG lOut; };
    // Both limits are tried with their neighbours, then the smallest and largest LONG. An
    // out-of-range value is not an error: put_Multiplier still returns S_OK and stores the nearest
    // limit.
    constexpr Case kCases[] = {
        {0, 50}, {-5, 50}, {49, 50}, {50, 50}, {51, 51}, {100, 100}, {999, 999},
        {1000, 1000}, {1001, 1000}, {5000, 1000}, {LONG(0x80000000), 50}, {0x7FFFFFFF, 1000},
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
        // The other flag gets the complement, so the two differ in every bit and a mix-up of the
        // fields cannot pass. The operator ~ works on int, hence the cast back: for b = 1 it gives
        // 0xFFFE, which is -2.
        EXPECT_EQ(s.put_EnableMultiplier(VARIANT_BOOL(~b)), S_OK);
        // 0x1234 is not among the values written, so a getter that returned S_OK without storing
        // anything would be caught.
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

// Two writers alternate between values that differ in every byte while a
// reader checks that each load is one of the values written, never a mix
// (and for the multiplier never outside 50..1000).
TEST(ZizUzoSettings, ReadersSeeWholeValuesWhileOthersWrite)
{
    ZizUzoSettings s;
    std::atomic<bool> bStop{false};
    // The lambda holds s and bStop by reference, so both threads must be joined before those
    // variables go out of scope.
    auto writer = [&](LONG lMultiplier, VARIANT_BOOL bFlag) {
        while (!bStop.load()) {
            s.put_Multiplier(lMultiplier);
            s.put_Enabled(bFlag);
            s.put_EnableMultiplier(bFlag);
        }
    };
    // Both multipliers lie inside the range and are stored unchanged. A mix of their bytes would
    // read as 0 or as 0x03FF, which is 1023, and neither is accepted below.
    std::thread a(writer, 0x00FF, VARIANT_BOOL(0x00FF));   // 255
    std::thread b(writer, 0x0300, VARIANT_BOOL(0xFF00));   // 768
    int nBad = 0;
    for (int i = 0; i < 200000; ++i) {
        const LONG l = s.Multiplier();
        const VARIANT_BOOL e = s.Enabled();
        const VARIANT_BOOL m = s.EnableMultiplier();
        // 100 and VARIANT_TRUE are accepted because the reader may get here before a writer has
        // stored anything. The three fields are judged one by one, since the writers set them in
        // separate calls and the fields may come from different writers.
        nBad += !(l == 100 || l == 0x00FF || l == 0x0300);
        nBad += !(e == VARIANT_TRUE || e == 0x00FF || e == VARIANT_BOOL(0xFF00));
        nBad += !(m == VARIANT_TRUE || m == 0x00FF || m == VARIANT_BOOL(0xFF00));
    }
    // The flag must be set before the joins, because the writers loop until they see it and join
    // would otherwise never return.
    bStop = true;
    a.join();
    b.join();
    EXPECT_EQ(nBad, 0);
}

}  // namespace
