// The frame processor's behaviour on small frames worked out by hand, through
// every path, plus the frames it must refuse or leave alone.
#include "EdgeEnhance.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace pxv::test {
namespace {

constexpr std::uint8_t kUntouched = 0xCD;  // destination bytes no pixel covers
constexpr std::uint8_t U = kUntouched;
constexpr std::uint8_t A = 0xFF;  // source alignment bytes: must never act as a neighbour

struct FrameCase {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::int32_t bitCount;
    std::int32_t multiplier;
    Bytes src;       // |height| x stride bytes, alignment bytes included
    Bytes expected;  // with kUntouched where the destination must keep its bytes
};

// 24-bit, 3x3, every pixel (B, G, R) = (10, 100, 200) except the centre's blue.
Bytes BlueEdgeFrame()
{
    Bytes frame;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const std::uint8_t blue = (x == 1 && y == 1) ? 50 : 10;
            frame.insert(frame.end(), {blue, 100, 200});
        }
        frame.insert(frame.end(), {A, A, A});
    }
    return frame;
}

Bytes BlueEdgeExpected()
{
    const std::uint8_t blue[3][3] = {{10, 0, 10}, {0, 210, 0}, {10, 0, 10}};
    Bytes frame;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) frame.insert(frame.end(), {blue[y][x], 100, 200});
        frame.insert(frame.end(), {U, U, U});
    }
    return frame;
}

const FrameCase kFrameCases[] = {
    {"BrightPixel100",
     4,
     3,
     8,
     100,
     {10, 10, 10, 10, 10, 50, 10, 10, 10, 10, 10, 10},
     {10, 0, 10, 10, 0, 210, 0, 10, 10, 0, 10, 10}},
    {"BrightPixel50",
     4,
     3,
     8,
     50,
     {10, 10, 10, 10, 10, 50, 10, 10, 10, 10, 10, 10},
     {10, 0, 10, 10, 0, 130, 0, 10, 10, 0, 10, 10}},
    {"BrightPixel1000Clamps",
     4,
     3,
     8,
     1000,
     {10, 10, 10, 10, 10, 50, 10, 10, 10, 10, 10, 10},
     {10, 0, 10, 10, 0, 255, 0, 10, 10, 0, 10, 10}},
    // -150/100 style truncation toward zero, and the last row as its own next row.
    {"TruncatesTowardZero",
     4,
     3,
     8,
     50,
     {10, 10, 10, 10, 10, 10, 10, 10, 10, 13, 10, 10},
     {10, 10, 10, 10, 10, 9, 10, 10, 9, 17, 9, 10}},
    // One row: it is its own previous and next row.
    {"HeightOne", 4, 1, 8, 100, {10, 50, 10, 10}, {0, 130, 0, 10}},
    // One pixel per row: it is its own left and right neighbour.
    {"WidthOne",
     1,
     3,
     8,
     100,
     {20, A, A, A, 60, A, A, A, 20, A, A, A},
     {0, U, U, U, 140, U, U, U, 0, U, U, U}},
    // Stride 4 for 3 pixels: the last pixel's right neighbour is itself.
    {"WidthThreeAlignmentByte",
     3,
     3,
     8,
     100,
     {10, 10, 50, A, 10, 10, 10, A, 10, 10, 10, A},
     {10, 0, 130, U, 10, 10, 0, U, 10, 10, 10, U}},
    {"BlueOnlyEdge", 3, 3, 24, 100, BlueEdgeFrame(), BlueEdgeExpected()},
    // Negative responses saturate at 0, positive at 255, on each channel.
    {"ChannelsClampIndependently",
     2,
     1,
     24,
     100,
     {10, 250, 128, 250, 10, 128, A, A},
     {0, 255, 128, 255, 0, 128, U, U}},
};

class FrameCases : public PathTest {};

TEST_P(FrameCases, MatchWorkedExamples)
{
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.src.size(), FrameBytes(c.width, c.height, c.bitCount));
        const Bytes fill(c.src.size(), kUntouched);
        EXPECT_EQ(RunFrame(m_pfnRow, c.src, c.width, c.height, c.bitCount, c.multiplier, fill), c.expected);
        // Top-down: the same rows in memory order give the same bytes.
        EXPECT_EQ(RunFrame(m_pfnRow, c.src, c.width, -c.height, c.bitCount, c.multiplier, fill), c.expected);
    }
}

TEST_P(FrameCases, UniformFrameIsUnchangedForAnyMultiplier)
{
    for (std::int32_t bitCount : {8, 24}) {
        for (std::int32_t width : {1, 3, 17, 40}) {
            for (std::int32_t multiplier : {50, 100, 101, 333, 1000, 25600, -100}) {
                const Bytes src(FrameBytes(width, 4, bitCount), 77);
                const Bytes out = RunFrame(m_pfnRow, src, width, 4, bitCount, multiplier, src);
                EXPECT_EQ(out, src) << "width " << width << " bits " << bitCount << " m " << multiplier;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameCases, ::testing::ValuesIn(kAllPaths), PathTestName);

TEST(EnhanceFrame, DispatchedPathMatchesWorkedExamples)
{
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.name);
        LineWindow window;
        ASSERT_EQ(window.Allocate(c.width, c.bitCount), kEngineOk);
        Bytes dst(c.src.size(), kUntouched);
        EXPECT_TRUE(
            EnhanceFrame(window, c.src.data(), dst.data(), c.width, c.height, c.bitCount, c.multiplier));
        EXPECT_EQ(dst, c.expected);
    }
}

// Frames that produce no output bytes at all but are not failures.
struct IgnoredFrame {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::int32_t bitCount;
};

const IgnoredFrame kIgnoredFrames[] = {
    {"ZeroHeight", 4, 0, 8},     {"ZeroWidth", 0, 3, 24},
    {"NegativeWidth", -4, 3, 8}, {"NegativeWidthTopDown", -4, -3, 24},
    {"OneBit", 32, 3, 1},        {"FourBits", 8, 3, 4},
    {"SixteenBits", 4, 3, 16},   {"ThirtyTwoBits", 4, 3, 32},
    {"ZeroBits", 4, 3, 0},
};

TEST(EnhanceFrame, IgnoredFramesWriteNothingAndSucceed)
{
    for (const IgnoredFrame& f : kIgnoredFrames) {
        SCOPED_TRACE(f.name);
        LineWindow window;
        ASSERT_EQ(window.Allocate(64, 32), kEngineOk);  // lines long enough for any of them
        const Bytes src(4096, 10);
        Bytes dst(4096, kUntouched);
        EXPECT_TRUE(EnhanceFrame(window, src.data(), dst.data(), f.width, f.height, f.bitCount, 100));
        EXPECT_EQ(dst, Bytes(4096, kUntouched));
    }
}

TEST(EnhanceFrame, IncompleteWindowFailsAndWritesNothing)
{
    LineWindow window;  // never allocated
    const Bytes src(12, 10);
    Bytes dst(12, kUntouched);
    EXPECT_FALSE(EnhanceFrame(window, src.data(), dst.data(), 4, 3, 8, 100));
    // Even for frames that would otherwise be ignored.
    EXPECT_FALSE(EnhanceFrame(window, src.data(), dst.data(), 4, 3, 16, 100));
    EXPECT_EQ(dst, Bytes(12, kUntouched));
}

// A window sized for a narrower row (or 8-bit rows) would be overrun by a
// wider frame: it counts as incomplete.
TEST(EnhanceFrame, WindowTooSmallForTheFrameFailsAndWritesNothing)
{
    struct {
        std::int32_t windowWidth, windowBits, width, bitCount;
    } const cases[] = {{4, 8, 5, 8}, {4, 8, 4, 24}, {100, 24, 101, 24}, {0, 8, 1, 8}};
    for (const auto& c : cases) {
        LineWindow window;
        ASSERT_EQ(window.Allocate(c.windowWidth, c.windowBits), kEngineOk);
        const std::size_t bytes = FrameBytes(c.width, 3, c.bitCount);
        const Bytes src(bytes, 10);
        Bytes dst(bytes, kUntouched);
        EXPECT_FALSE(EnhanceFrame(window, src.data(), dst.data(), c.width, 3, c.bitCount, 100))
            << c.width << "x3x" << c.bitCount << " in a window for " << c.windowWidth << "x" << c.windowBits;
        EXPECT_EQ(dst, Bytes(bytes, kUntouched));
    }
}

// A wider window serves narrower frames and other pixel sizes: stride and
// pixel size come from the frame.
TEST(EnhanceFrame, WiderWindowServesNarrowerFrames)
{
    LineWindow window;
    ASSERT_EQ(window.Allocate(64, 24), kEngineOk);
    const FrameCase& c = kFrameCases[0];
    Bytes dst(c.src.size(), kUntouched);
    EXPECT_TRUE(EnhanceFrame(window, c.src.data(), dst.data(), c.width, c.height, c.bitCount, c.multiplier));
    EXPECT_EQ(dst, c.expected);
}

// 0x20000000 pixels of 8 bits: width x bit count is 2^32, the 32-bit stride
// wraps to 0 and a row could never be held. Taken literally the last-pixel
// pad would be written half a gigabyte past the line.
TEST(EnhanceFrame, WrappedStrideFailsWithoutTouchingMemory)
{
    constexpr std::int32_t width = 0x20000000;
    ASSERT_EQ(FrameStride(width, 8), 0u);
    LineWindow window;
    ASSERT_EQ(window.Allocate(width, 8), kEngineOk);
    EXPECT_EQ(window.LineBytes(), 2u);
    std::uint8_t src[4] = {1, 2, 3, 4};
    std::uint8_t dst[4] = {U, U, U, U};
    EXPECT_FALSE(EnhanceFrame(window, src, dst, width, 1, 8, 100));
    EXPECT_EQ(dst[0], U);
}

// Exact arithmetic in 64 bits, as the kernel defines it without overflow.
Bytes ExactFrame(const Bytes& src, std::int32_t width, std::int32_t height, std::int32_t bitCount,
                 std::int64_t multiplier)
{
    const std::int64_t stride = FrameStride(width, bitCount), bpp = BytesPerPixel(bitCount);
    const std::int64_t w = width, h = height;
    Bytes out(src.size(), kUntouched);
    const auto at = [&](std::int64_t x, std::int64_t y, std::int64_t c) -> std::int64_t {
        x = x < 0 ? 0 : (x >= w ? w - 1 : x);
        y = y < 0 ? 0 : (y >= h ? h - 1 : y);
        return src[static_cast<std::size_t>(y * stride + x * bpp + c)];
    };
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            for (std::int64_t c = 0; c < bpp; ++c) {
                const std::int64_t e =
                    4 * at(x, y, c) - at(x - 1, y, c) - at(x + 1, y, c) - at(x, y - 1, c) - at(x, y + 1, c);
                const std::int64_t r = at(x, y, c) + multiplier * e / 100;
                out[static_cast<std::size_t>(y * stride + x * bpp + c)] =
                    static_cast<std::uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
            }
    return out;
}

// Multipliers the filter never passes still give the exact bytes (no 32-bit
// overflow, negative ones sharpen the other way).
TEST_P(FrameCases, ExtremeMultipliersGiveExactBytes)
{
    std::mt19937 rng(7);
    for (std::int32_t multiplier :
         {INT32_MAX, INT32_MIN, 2105377, 30000, 25601, 1001, 1, 0, -1, -100, -1000}) {
        for (std::int32_t bitCount : {8, 24}) {
            const std::int32_t width = 37, height = 4;
            const Bytes src = RandomFrame(FrameBytes(width, height, bitCount), rng, multiplier % 2 == 0);
            const Bytes fill(src.size(), kUntouched);
            EXPECT_EQ(RunFrame(m_pfnRow, src, width, height, bitCount, multiplier, fill),
                      ExactFrame(src, width, height, bitCount, multiplier))
                << "multiplier " << multiplier << " bits " << bitCount;
        }
    }
}

}  // namespace
}  // namespace pxv::test
