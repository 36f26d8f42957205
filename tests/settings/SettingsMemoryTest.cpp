// The 8-byte memory image, with buffers that end at a guard page so that any
// access past the 8 bytes (or past a shorter buffer) would fault.
#include "GuardedPage.h"
#include "ZizUzoMemory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using Image = std::array<BYTE, 8>;

// Copies the bytes into a value, so that images compare with == whatever the alignment of p. All 8
// bytes must be readable.
Image ImageAt(const char* p)
{
    Image image;
    std::memcpy(image.data(), p, image.size());
    return image;
}

// GoogleTest builds a new fixture for each test, so each starts with default settings and a
// writable page, even after a test that made its page read-only.
class SettingsMemory : public ::testing::Test
{
protected:
    ZizUzoSettings m_settings;
    GuardedPage m_page;

    Image Written()
    {
        // Tail refills the bytes with 0xAB on each call, so a byte that Write skipped would not
        // pass as one left by the previous image.
        char* p = m_page.Tail(8);
        EXPECT_EQ(ZizUzoMemory::Write(m_settings, p, nullptr), S_OK);
        return ImageAt(p);
    }
    void ExpectSettings(LONG lMultiplier, VARIANT_BOOL bEnableMultiplier, VARIANT_BOOL bEnabled)
    {
        EXPECT_EQ(m_settings.Multiplier(), lMultiplier);
        EXPECT_EQ(m_settings.EnableMultiplier(), bEnableMultiplier);
        EXPECT_EQ(m_settings.Enabled(), bEnabled);
    }
};

TEST_F(SettingsMemory, ImageOfTheDefaultsAndAfterChanges)
{
    // The multiplier 100 is 0x64, low byte first in bytes 0 to 3. The two flags take 16 bits each,
    // at offsets 4 and 6, and a true of -1 reads FF FF.
    EXPECT_EQ(Written(), (Image{0x64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    m_settings.put_EnableMultiplier(0);
    EXPECT_EQ(Written(), (Image{0x64, 0, 0, 0, 0x00, 0x00, 0xFF, 0xFF}));
    m_settings.put_Multiplier(300);
    m_settings.put_EnableMultiplier(1);
    m_settings.put_Enabled(0);
    // 300 is 0x012C, stored as 2C 01. The flag set to 1 is stored as 01 00, not widened to FF FF.
    EXPECT_EQ(Written(), (Image{0x2C, 0x01, 0, 0, 0x01, 0x00, 0x00, 0x00}));
}

TEST_F(SettingsMemory, NullBufferReportsTheSize)
{
    long lSize = 0;
    EXPECT_EQ(ZizUzoMemory::Write(m_settings, nullptr, &lSize), S_OK);
    EXPECT_EQ(lSize, 8);
    EXPECT_EQ(ZizUzoMemory::Write(m_settings, nullptr, nullptr), E_POINTER);
}

TEST_F(SettingsMemory, GivenBufferLeavesTheSizeAlone)
{
    long lSize = 1234;
    char* p = m_page.Tail(8);
    EXPECT_EQ(ZizUzoMemory::Write(m_settings, p, &lSize), S_OK);
    EXPECT_EQ(lSize, 1234);
    EXPECT_EQ(ImageAt(p), (Image{0x64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(SettingsMemory, BuffersShorterThanEightBytesAreRefusedUntouched)
{
    for (size_t cb : {1u, 4u, 7u}) {
        // With cb 7 the eighth byte already lies in the guard page, so even the longest of these
        // buffers cannot take the image.
        char* p = m_page.Tail(cb, 0xAB);
        EXPECT_EQ(ZizUzoMemory::Write(m_settings, p, nullptr), E_POINTER) << cb;
        EXPECT_EQ(std::vector<char>(p, p + cb), std::vector<char>(cb, char(0xAB))) << cb;
    }
    EXPECT_EQ(ZizUzoMemory::Write(m_settings, m_page.Guard(), nullptr), E_POINTER);
}

TEST_F(SettingsMemory, ReadOnlyBufferIsRefusedUntouched)
{
    char* p = m_page.Tail(8, 0xAB);
    // Protection comes after the fill, because the memset in Tail would fault on a read-only page.
    m_page.Protect(PAGE_READONLY);
    EXPECT_EQ(ZizUzoMemory::Write(m_settings, p, nullptr), E_POINTER);
    EXPECT_EQ(ImageAt(p), (Image{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
}

TEST_F(SettingsMemory, LoadAppliesEachFieldFromItsOffset)
{
    // 0x0190 is 400. The flags differ, so swapped offsets would show.
    const Image image{0x90, 0x01, 0, 0, 0x01, 0x00, 0x00, 0x00};
    char* p = m_page.Tail(8);
    std::memcpy(p, image.data(), 8);
    m_page.Protect(PAGE_READONLY);
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, p), S_OK);
    ExpectSettings(400, 1, 0);
}

TEST_F(SettingsMemory, LoadClampsTheMultiplier)
{
    char* p = m_page.Tail(8);
    const Image low{7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(p, low.data(), 8);
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, p), S_OK);
    EXPECT_EQ(m_settings.Multiplier(), 50);
    // 0x1388 is 5000, which is cut to the upper limit of 1000, as 7 above is raised to 50.
    const Image high{0x88, 0x13, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(p, high.data(), 8);
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, p), S_OK);
    EXPECT_EQ(m_settings.Multiplier(), 1000);
}

TEST_F(SettingsMemory, LoadOfUnreadableMemoryChangesNothing)
{
    // None of these are the defaults, so a reset would show as well as a partial load.
    m_settings.put_Multiplier(333);
    m_settings.put_EnableMultiplier(0);
    m_settings.put_Enabled(0);
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, nullptr), E_POINTER);
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, m_page.Tail(7, 0x11)), E_POINTER);
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, m_page.Guard()), E_POINTER);
    ExpectSettings(333, 0, 0);
}

TEST_F(SettingsMemory, RoundTrip)
{
    m_settings.put_Multiplier(821);
    m_settings.put_EnableMultiplier(1);
    m_settings.put_Enabled(0);
    char* p = m_page.Tail(8);
    ASSERT_EQ(ZizUzoMemory::Write(m_settings, p, nullptr), S_OK);
    ZizUzoSettings loaded;
    ASSERT_EQ(ZizUzoMemory::Load(loaded, p), S_OK);
    EXPECT_EQ(loaded.Multiplier(), 821);
    EXPECT_EQ(loaded.EnableMultiplier(), 1);
    EXPECT_EQ(loaded.Enabled(), 0);
}

}  // namespace
