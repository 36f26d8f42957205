/*
 * These tests exercise LineWindow from allocation to release: the recorded geometry, the pointer
 * exchange in Rotate, and the state left by a refused allocation. The allocation tests route
 * buffers through CountingAllocator with a ScopedLineAllocator. Its counters are static and so
 * shared between tests, which is why Reset has to run before a window allocates. Those tests also
 * keep the window in an inner block, so its destructor has returned the buffers before the final
 * counts are read.
 */
#include "EdgeEnhance.h"
#include "LineAllocatorSeam.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <new>
#include <set>

namespace pxv::test {
namespace {

// The stride is the row's bits rounded up to a multiple of 4 bytes: 5 pixels of 24 bits are 15
// bytes, so 16. A width of zero or less gives stride 0, yet the allocation still succeeds.
struct GeometryCase {
    std::int32_t width;
    std::int32_t bitCount;
    std::uint32_t stride;
    std::uint32_t bpp;
};

class LineWindowGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(LineWindowGeometry, RecordsStridePixelSizeAndPad)
{
    const GeometryCase& c = GetParam();
    LineWindow window;
    ASSERT_EQ(window.Allocate(c.width, c.bitCount), kEngineOk);
    EXPECT_TRUE(window.IsComplete());
    EXPECT_EQ(window.Stride(), c.stride);
    EXPECT_EQ(window.BytesPerPixel(), c.bpp);
    EXPECT_EQ(window.Pad(), 2 * c.bpp);
    // The pad enters the line length once: width 5 at 24 bits gives 16 + 6 = 22 bytes.
    EXPECT_EQ(window.LineBytes(), c.stride + 2 * c.bpp);
}

INSTANTIATE_TEST_SUITE_P(Frames, LineWindowGeometry,
                         ::testing::Values(GeometryCase{4, 8, 4, 1}, GeometryCase{3, 8, 4, 1},
                                           GeometryCase{5, 8, 8, 1}, GeometryCase{1, 24, 4, 3},
                                           GeometryCase{5, 24, 16, 3}, GeometryCase{1920, 24, 5760, 3},
                                           GeometryCase{1, 32, 4, 4}, GeometryCase{7, 1, 4, 1},
                                           // No row to hold: lines of pad bytes only.
                                           GeometryCase{0, 24, 0, 3}, GeometryCase{-5, 8, 0, 1},
                                           GeometryCase{-1920, 24, 0, 3}));

TEST(LineWindow, RotateExchangesPointersOnly)
{
    LineWindow window;
    ASSERT_EQ(window.Allocate(8, 24), kEngineOk);
    std::uint8_t* const previous = window.Previous();
    std::uint8_t* const current = window.Current();
    std::uint8_t* const next = window.Next();
    // A set drops duplicates, so size 3 proves that no two lines share a buffer.
    EXPECT_EQ((std::set<std::uint8_t*>{previous, current, next}).size(), 3u);
    window.Rotate();
    EXPECT_EQ(window.Previous(), current);
    EXPECT_EQ(window.Current(), next);
    EXPECT_EQ(window.Next(), previous);
}

TEST(LineWindow, UnallocatedAndReleasedWindowsAreIncomplete)
{
    LineWindow window;
    EXPECT_FALSE(window.IsComplete());
    ASSERT_EQ(window.Allocate(4, 8), kEngineOk);
    window.Release();
    EXPECT_FALSE(window.IsComplete());
    EXPECT_EQ(window.Previous(), nullptr);
}

// An allocator that refuses one chosen call and tracks every block it hands
// out, so leaks and foreign releases show.
struct CountingAllocator {
    static inline int failOnCall = 0;
    static inline int calls = 0;
    static inline std::set<std::uint8_t*> live;
    static inline int badReleases = 0;

    static std::uint8_t* Allocate(std::size_t bytes)
    {
        // Counting before comparing makes the first call number 1, so a failOnCall of 0 refuses
        // nothing.
        if (++calls == failOnCall) return nullptr;
        std::uint8_t* p = new (std::nothrow) std::uint8_t[bytes];
        live.insert(p);
        return p;
    }
    static void Release(std::uint8_t* block)
    {
        // Erasing returns 0 for a block that was not handed out or was already released, and that
        // is what counts as a bad release.
        if (live.erase(block) != 1) ++badReleases;
        delete[] block;
    }
    static void Reset(int fail)
    {
        failOnCall = fail;
        calls = 0;
        live.clear();
        badReleases = 0;
    }
};

class LineWindowOutOfMemory : public ::testing::TestWithParam<int> {};

TEST_P(LineWindowOutOfMemory, LeavesAnIncompleteWindowThatProcessesNothing)
{
    CountingAllocator::Reset(GetParam());
    ScopedLineAllocator seam(CountingAllocator::Allocate, CountingAllocator::Release);
    {
        LineWindow window;
        EXPECT_EQ(window.Allocate(4, 8), kEngineOutOfMemory);
        EXPECT_EQ(CountingAllocator::calls, 3);  // all three are asked for, in order
        EXPECT_FALSE(window.IsComplete());
        EXPECT_EQ(CountingAllocator::live.size(), 2u);  // the buffers obtained stay

        const Bytes src(12, 10);
        Bytes dst(12, 0xCD);
        // The incomplete window must be refused before any output is written; the 0xCD fill would
        // show a stray byte.
        EXPECT_FALSE(EnhanceFrame(window, src.data(), dst.data(), 4, 3, 8, 100));
        EXPECT_EQ(dst, Bytes(12, 0xCD));

        // A later allocation that succeeds makes the window usable again.
        seam.Restore();
        ASSERT_EQ(window.Allocate(4, 8), kEngineOk);
        EXPECT_TRUE(CountingAllocator::live.empty());  // went back to their own allocator
        EXPECT_TRUE(EnhanceFrame(window, src.data(), dst.data(), 4, 3, 8, 100));
        // A uniform frame has no edges to enhance, so the output equals the source even at
        // multiplier 100.
        EXPECT_EQ(dst, src);
    }
    EXPECT_EQ(CountingAllocator::badReleases, 0);
}

INSTANTIATE_TEST_SUITE_P(FailingCall, LineWindowOutOfMemory, ::testing::Values(1, 2, 3));

TEST(LineWindow, ReallocationReleasesTheEarlierBuffers)
{
    CountingAllocator::Reset(0);
    const ScopedLineAllocator seam(CountingAllocator::Allocate, CountingAllocator::Release);
    {
        LineWindow window;
        ASSERT_EQ(window.Allocate(4, 8), kEngineOk);
        // The second allocation must return the first three buffers; otherwise six blocks would be
        // live below.
        ASSERT_EQ(window.Allocate(16, 24), kEngineOk);
        EXPECT_EQ(CountingAllocator::live.size(), 3u);
        EXPECT_EQ(window.LineBytes(), 48u + 6u);
    }
    EXPECT_TRUE(CountingAllocator::live.empty());
    EXPECT_EQ(CountingAllocator::badReleases, 0);
}

}  // namespace
}  // namespace pxv::test
