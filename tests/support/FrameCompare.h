// Frames compared as pictures: a mismatch names the first differing pixel
// (x, y in memory order, channel) with both values, and maps the mismatches
// around it, instead of dumping two byte vectors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pxv::test {

// A DIB frame: rows of width x bitCount / 8 bytes, padded to multiples of 4.
struct FrameLayout {
    std::int32_t width;
    std::int32_t height;  // negative for top-down; only |height| counts here
    std::int32_t bitCount;
};

// Success when the frames are equal, byte for byte (padding bytes count
// too: the filter must copy them): for ASSERT_TRUE and EXPECT_TRUE, which
// take the caller's own message after it.
::testing::AssertionResult SameFrame(const std::vector<std::uint8_t>& expected,
                                     const std::vector<std::uint8_t>& actual, const FrameLayout& layout);

// The same as a check of its own: a failure names the caller's line.
bool ExpectSameFrame(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& actual,
                     const FrameLayout& layout, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE());

}  // namespace pxv::test
