// The 8-byte memory image, with buffers that end at a guard page so that any
// access past the 8 bytes (or past a shorter buffer) would fault.
#include "SettingsValues.h"
#include "GuardedBuffer.h"
#include "ZizUzoMemory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using pxv::test::ExpectSettings;

using Image = std::array<BYTE, 8>;

// Copies the bytes out so that they can be compared as a value. The caller must pass at least 8
// readable bytes, as a shorter block would run into the guard page.
Image ImageAt(const char* p)
{
    Image image;
    std::memcpy(image.data(), p, image.size());
    return image;
}

class SettingsMemory : public ::testing::Test {
protected:
    ZizUzoSettings m_settings;
    std::unique_ptr<pxv::test::GuardedBuffer> m_pBlock;

    // A fresh block of cb bytes filled with bFill, against the guard page.
    char* Tail(size_t cb, BYTE bFill = 0xAB)
    {
        // Replacing the block frees the previous one, so a pointer from an earlier Tail call must
        // not be used after this.
        m_pBlock = std::make_unique<pxv::test::GuardedBuffer>(cb);
        m_pBlock->Fill(bFill);
        return m_pBlock->chars();
    }
    // The address just past the block, where no byte can be accessed. It needs a block, so Tail
    // has to be called first.
    char* Guard() const { return reinterpret_cast<char*>(m_pBlock->GuardAddress()); }
    void MakeReadOnly() { m_pBlock->Protect(pxv::test::GuardedBuffer::Access::ReadOnly); }

    Image Written()
    {
        // The 0xAB fill makes a byte that Write skipped stand out. The check below is an EXPECT
        // because gtest's ASSERT macros cannot be used in a function that returns a value.
        char* p = Tail(8);
        EXPECT_EQ(ZizUzoMemory::Write(m_settings, p, nullptr), S_OK);
        return ImageAt(p);
    }
};

TEST_F(SettingsMemory, ImageOfTheDefaultsAndAfterChanges)
{
    // Bytes 0 to 3 are the multiplier with the low byte first, 4 and 5 are EnableMultiplier, 6 and
    // 7 are Enabled. 100 is 0x64, and a later 300 is 0x012C, stored as 2C 01.
    EXPECT_EQ(Written(), (Image{0x64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    m_settings.put_EnableMultiplier(0);
    EXPECT_EQ(Written(), (Image{0x64, 0, 0, 0, 0x00, 0x00, 0xFF, 0xFF}));
    m_settings.put_Multiplier(300);
    m_settings.put_EnableMultiplier(1);
    m_settings.put_Enabled(0);
    EXPECT_EQ(Written(), (Image{0x2C, 0x01, 0, 0, 0x01, 0x00, 0x00, 0x00}));
}

TEST_F(SettingsMemory, NullBufferReportsTheSize)
{
    long lSize = 0;
    EXPECT_EQ(ZizUzoMemory::Write(m_settings, nullptr, &lSize), S_OK);
    EXPECT_EQ(lSize, 8);
    // With neither a buffer to fill nor a place for the size, the call has nothing to do and
    // reports an error.
    EXPECT_EQ(ZizUzoMemory::Write(m_settings, nullptr, nullptr), E_POINTER);
}

TEST_F(SettingsMemory, GivenBufferLeavesTheSizeAlone)
{
    long lSize = 1234;
    char* p = Tail(8);
    EXPECT_EQ(ZizUzoMemory::Write(m_settings, p, &lSize), S_OK);
    EXPECT_EQ(lSize, 1234);
    EXPECT_EQ(ImageAt(p), (Image{0x64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(SettingsMemory, BuffersShorterThanEightBytesAreRefusedUntouched)
{
    // 7 is one byte short of the image. Comparing the fill afterwards shows that the refusal comes
    // before the first byte is written, not halfway through.
    for (size_t cb : {1u, 4u, 7u}) {
        char* p = Tail(cb, 0xAB);
        EXPECT_EQ(ZizUzoMemory::Write(m_settings, p, nullptr), E_POINTER) << cb;
        EXPECT_EQ(std::vector<char>(p, p + cb), std::vector<char>(cb, char(0xAB))) << cb;
    }
    EXPECT_EQ(ZizUzoMemory::Write(m_settings, Guard(), nullptr), E_POINTER);
}

TEST_F(SettingsMemory, ReadOnlyBufferIsRefusedUntouched)
{
    char* p = Tail(8, 0xAB);
    // The fill must come before this call, since the block can no longer be written afterwards.
    // Reading it for the final comparison still works.
    MakeReadOnly();
    EXPECT_EQ(ZizUzoMemory::Write(m_settings, p, nullptr), E_POINTER);
    EXPECT_EQ(ImageAt(p), (Image{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
}

TEST_F(SettingsMemory, LoadAppliesEachFieldFromItsOffset)
{
    // 0x0190 is 400. The flags differ, so reading them from each other's offset would be noticed.
    // The block is made read-only before the load, which shows that Load needs no write access.
    const Image image{0x90, 0x01, 0, 0, 0x01, 0x00, 0x00, 0x00};
    char* p = Tail(8);
    std::memcpy(p, image.data(), 8);
    MakeReadOnly();
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, p), S_OK);
    ExpectSettings(m_settings, 400, 1, 0);
}

TEST_F(SettingsMemory, LoadClampsTheMultiplier)
{
    char* p = Tail(8);
    const Image low{7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(p, low.data(), 8);
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, p), S_OK);
    EXPECT_EQ(m_settings.Multiplier(), 50);
    // 0x1388 is 5000, which clamps to 1000, just as the 7 above clamps to 50.
    const Image high{0x88, 0x13, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(p, high.data(), 8);
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, p), S_OK);
    EXPECT_EQ(m_settings.Multiplier(), 1000);
}

TEST_F(SettingsMemory, LoadOfUnreadableMemoryChangesNothing)
{
    // None of these is a default, so a failed load that reset the record would be noticed too.
    m_settings.put_Multiplier(333);
    m_settings.put_EnableMultiplier(0);
    m_settings.put_Enabled(0);
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, nullptr), E_POINTER);
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, Tail(7, 0x11)), E_POINTER);
    // Guard() refers to the 7-byte block made by the line before, so these two calls must keep
    // their order.
    EXPECT_EQ(ZizUzoMemory::Load(m_settings, Guard()), E_POINTER);
    ExpectSettings(m_settings, 333, 0, 0);
}

TEST_F(SettingsMemory, RoundTrip)
{
    // 821 is 0x0335, so two bytes of the multiplier have to survive. The second record starts from
    // the defaults, which differ from the three values here.
    m_settings.put_Multiplier(821);
    m_settings.put_EnableMultiplier(1);
    m_settings.put_Enabled(0);
    char* p = Tail(8);
    ASSERT_EQ(ZizUzoMemory::Write(m_settings, p, nullptr), S_OK);
    ZizUzoSettings loaded;
    ASSERT_EQ(ZizUzoMemory::Load(loaded, p), S_OK);
    EXPECT_EQ(loaded.Multiplier(), 821);
    EXPECT_EQ(loaded.EnableMultiplier(), 1);
    EXPECT_EQ(loaded.Enabled(), 0);
}

}  // namespace
