/*
 * Compares two frames byte for byte and turns the first mismatch into a picture position.
 * SameFrame settles the sizes first, finds the first differing byte, derives its row, pixel and
 * channel from the geometry of the layout and appends a small map. ExpectSameFrame runs the same
 * check and reports a failure at the line it is given. The layout shapes the message only: whether
 * the frames are equal depends on the bytes alone.
 */
#include "FrameCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <numeric>
#include <sstream>

namespace pxv::test {
namespace {

// The size of the map of mismatches printed around the first one.
constexpr std::size_t kMapPixels = 16;
constexpr std::size_t kMapRows = 8;

struct Geometry {
    std::size_t pixelBytes;
    std::size_t rowBytes;  // without padding
    std::size_t stride;
    std::size_t rows;
};

Geometry GeometryOf(const FrameLayout& layout)
{
    Geometry g;
    // Rounded up to whole bytes and at least 1, because later code divides by it: 24 bits give 3,
    // 8 give 1, and so does 0.
    g.pixelBytes = static_cast<std::size_t>(std::max(1, (layout.bitCount + 7) / 8));
    g.rowBytes = static_cast<std::size_t>(std::max(0, layout.width)) * g.pixelBytes;
    // Rounded up to a multiple of 4: five 8-bit pixels give rowBytes 5 and stride 8, four 24-bit
    // pixels give 12 for both.
    g.stride = (g.rowBytes + 3) / 4 * 4;
    // Widened before the sign changes, as the lowest 32-bit height has no positive 32-bit
    // counterpart.
    g.rows = static_cast<std::size_t>(layout.height < 0 ? -static_cast<std::int64_t>(layout.height)
                                                        : layout.height);
    return g;
}

const char* ChannelName(std::size_t channel, std::size_t pixelBytes)
{
    static const char* const kBgr[] = {"blue", "green", "red"};
    return pixelBytes == 3 && channel < 3 ? kBgr[channel] : "grey";
}

bool PixelDiffers(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t at,
                  std::size_t bytes)
{
    // A layout may describe more bytes than the vectors hold; the bytes past either end count as
    // the same.
    for (std::size_t i = at; i < at + bytes && i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return true;
    return false;
}

// 'x' where a pixel differs, '.' where it is the same, from the first
// mismatch's row and the start of its group of kMapPixels pixels.
std::string MismatchMap(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& actual,
                        const Geometry& g, std::size_t x0, std::size_t y0)
{
    std::ostringstream map;
    // Rounded down to the start of a group: x0 21 gives 16, so the map covers x 16 to 31, or up to
    // the row's end.
    const std::size_t left = x0 / kMapPixels * kMapPixels;
    const std::size_t pixels = g.rowBytes / g.pixelBytes;
    map << "mismatches from x " << left << ", y " << y0 << ":\n";
    for (std::size_t y = y0; y < std::min(g.rows, y0 + kMapRows); ++y) {
        map << "  ";
        for (std::size_t x = left; x < std::min(pixels, left + kMapPixels); ++x)
            map << (PixelDiffers(expected, actual, y * g.stride + x * g.pixelBytes, g.pixelBytes) ? 'x'
                                                                                                  : '.');
        map << '\n';
    }
    return map.str();
}

}  // namespace

::testing::AssertionResult SameFrame(const std::vector<std::uint8_t>& expected,
                                     const std::vector<std::uint8_t>& actual, const FrameLayout& layout)
{
    // Must come first: the algorithms below read as many bytes of actual as expected has.
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure()
               << "the frame holds " << actual.size() << " bytes, expected " << expected.size();
    }
    const auto first = std::mismatch(expected.begin(), expected.end(), actual.begin());
    if (first.first == expected.end()) return ::testing::AssertionSuccess();
    const std::size_t at = static_cast<std::size_t>(first.first - expected.begin());
    // The lambda stands in for the product, so the sum counts differing bytes, not pixels.
    const std::size_t differing = static_cast<std::size_t>(
        std::inner_product(expected.begin(), expected.end(), actual.begin(), std::size_t(0), std::plus<>(),
                           [](std::uint8_t a, std::uint8_t b) { return a != b ? 1u : 0u; }));
    const Geometry g = GeometryOf(layout);
    std::ostringstream where;
    // A zero width makes the stride 0, which must not reach the divisions below.
    if (g.stride == 0 || at >= g.stride * g.rows) {
        where << "byte " << at << ", past the frame's " << g.stride * g.rows << " bytes";
    } else {
        // For a 4-pixel 24-bit row, byte 19 gives y 1 and inRow 7, hence x 2 and channel 1, green.
        const std::size_t y = at / g.stride, inRow = at % g.stride;
        if (inRow >= g.rowBytes)
            where << "padding byte " << inRow - g.rowBytes << " of row y " << y;
        else
            where << "x " << inRow / g.pixelBytes << ", y " << y << " (in memory order), "
                  << ChannelName(inRow % g.pixelBytes, g.pixelBytes);
    }
    const bool inFrame = g.stride != 0 && at < g.stride * g.rows;
    return ::testing::AssertionFailure()
           << differing << " of " << expected.size() << " bytes of the " << layout.width << "x"
           << layout.height << "x" << layout.bitCount << " frame differ; the first at " << where.str()
           << ": expected " << int(*first.first) << ", got " << int(*first.second) << "\n"
           << (inFrame ? MismatchMap(expected, actual, g, (at % g.stride) / g.pixelBytes, at / g.stride)
                       : std::string());
}

bool ExpectSameFrame(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& actual,
                     const FrameLayout& layout, const char* file, int line)
{
    const ::testing::AssertionResult same = SameFrame(expected, actual, layout);
    if (!same) ADD_FAILURE_AT(file, line) << same.message();
    return static_cast<bool>(same);
}

}  // namespace pxv::test
