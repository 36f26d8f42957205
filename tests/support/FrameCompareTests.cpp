// The frame comparison names the first differing pixel as a reader needs it:
// x, y and channel, inside the row or in its padding.
#include "FrameCompare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pxv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Expects a mismatch; if the frames are equal, the running test fails but goes on, with an empty
// message.
std::string MessageOf(const Bytes& expected, const Bytes& actual, const FrameLayout& layout)
{
    const ::testing::AssertionResult same = SameFrame(expected, actual, layout);
    EXPECT_FALSE(same);
    return same.message();
}

TEST(FrameCompare, EqualFramesAreTheSame)
{
    // Four 24-bit pixels fill a stride of 12 without padding, and there are three rows. The sign
    // of the height must not matter.
    const Bytes frame(12 * 3, 7);
    EXPECT_TRUE(SameFrame(frame, frame, {4, 3, 24}));
    EXPECT_TRUE(ExpectSameFrame(frame, frame, {4, -3, 24}));
}

TEST(FrameCompare, NamesTheFirstDifferingPixel)
{
    struct Case {
        FrameLayout layout;
        std::size_t byte;
        const char* where;
    };
    // In the first case byte 19 lies 7 bytes into row 1, the green byte of pixel 2. The 8-bit rows
    // hold 5 pixels in a stride of 8, so byte 6 is the second padding byte, counted from 0. Three
    // 24-bit pixels take 9 of 12 bytes, so byte 20 is the last one of pixel 2, red.
    const Case kCases[] = {
        {{4, 2, 24}, 12 + 2 * 3 + 1, "the first at x 2, y 1 (in memory order), green: expected 7, got 9"},
        {{4, 2, 24}, 0, "the first at x 0, y 0 (in memory order), blue"},
        {{5, 2, 8}, 8 + 4, "the first at x 4, y 1 (in memory order), grey"},
        {{5, 2, 8}, 6, "the first at padding byte 1 of row y 0"},
        {{3, -2, 24}, 12 + 8, "the first at x 2, y 1 (in memory order), red"},
    };
    for (const Case& c : kCases) {
        const std::size_t stride =
            (static_cast<std::size_t>(c.layout.width) * c.layout.bitCount / 8 + 3) / 4 * 4;
        // Each case has two rows, whatever the sign of its height.
        const Bytes expected(stride * 2, 7);
        Bytes actual = expected;
        actual[c.byte] = 9;
        EXPECT_NE(MessageOf(expected, actual, c.layout).find(c.where), std::string::npos)
            << MessageOf(expected, actual, c.layout);
    }
}

TEST(FrameCompare, CountsTheDifferencesAndMapsThem)
{
    Bytes expected(8 * 2, 1);
    Bytes actual = expected;
    // Bytes 1 and 3 lie in row 0, byte 9 is x 1 of row 1.
    actual[1] = actual[3] = actual[8 + 1] = 0;
    const std::string message = MessageOf(expected, actual, {8, 2, 8});
    EXPECT_NE(message.find("3 of 16 bytes of the 8x2x8 frame differ"), std::string::npos) << message;
    // The map stops at the frame's 8 columns and 2 rows, short of its full size.
    EXPECT_NE(message.find("  .x.x....\n  .x......\n"), std::string::npos) << message;
}

TEST(FrameCompare, FramesOfOtherSizesDiffer)
{
    // The sizes are compared before the layout is used, so the message holds no position.
    EXPECT_EQ(MessageOf(Bytes(12), Bytes(16), {4, 1, 24}), "the frame holds 16 bytes, expected 12");
}

}  // namespace
}  // namespace pxv::test
