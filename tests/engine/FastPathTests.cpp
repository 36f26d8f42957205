// Every fast path against the scalar reference: random frames of every small
// width, and the scaling arithmetic over every (response, multiplier) pair.
#include "EdgeEnhance.h"
#include "FrameCompare.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>

namespace pxv::test {
namespace {

class FastPath : public PathTest {};

std::vector<std::int32_t> Multipliers(std::mt19937& rng)
{
    std::vector<std::int32_t> list = {50, 99, 100, 101, 200, 333, 700, 999, 1000};
    std::uniform_int_distribution<std::int32_t> any(50, 1000);
    for (int i = 0; i < 3; ++i) list.push_back(any(rng));
    return list;
}

TEST_P(FastPath, RandomFramesMatchTheReference)
{
    std::mt19937 rng(20240611);
    const std::vector<std::int32_t> multipliers = Multipliers(rng);
    for (std::int32_t bitCount : {8, 24}) {
        for (std::int32_t width = 1; width <= 80; ++width) {
            for (std::int32_t height : {1, 2, 5}) {
                for (std::size_t k = 0; k < multipliers.size(); ++k) {
                    const std::int32_t m = multipliers[k];
                    const std::size_t bytes = FrameBytes(width, height, bitCount);
                    const Bytes src = RandomFrame(bytes, rng, k % 2 == 0);
                    const Bytes fill = RandomFrame(bytes, rng, false);
                    const Bytes expected =
                        RunFrame(EnhanceLineReference, src, width, height, bitCount, m, fill);
                    const Bytes actual = RunFrame(m_pfnRow, src, width, height, bitCount, m, fill);
                    ASSERT_TRUE(SameFrame(expected, actual, {width, height, bitCount})) << "multiplier " << m;
                }
            }
        }
    }
}

// Multipliers outside the vector range fall back without changing a byte.
TEST_P(FastPath, MultipliersOutsideTheFilterRangeMatchTheReference)
{
    std::mt19937 rng(99);
    for (std::int32_t m : {INT32_MIN, -25600, -1000, -100, -1, 0, 1, 49, 1001, 5000, 25600, INT32_MAX}) {
        for (std::int32_t bitCount : {8, 24}) {
            for (std::int32_t width : {16, 33, 64, 70}) {
                const std::size_t bytes = FrameBytes(width, 3, bitCount);
                const Bytes src = RandomFrame(bytes, rng, true);
                const Bytes fill(bytes, 0xCD);
                EXPECT_TRUE(SameFrame(RunFrame(EnhanceLineReference, src, width, 3, bitCount, m, fill),
                                      RunFrame(m_pfnRow, src, width, 3, bitCount, m, fill),
                                      {width, 3, bitCount}))
                    << "multiplier " << m;
            }
        }
    }
}

// Rows straight through the row function, with the destination (and the
// source rows) at every offset within a cache line: the steps choose their
// store addresses from the destination's alignment.
TEST_P(FastPath, EveryBufferAlignmentMatchesTheReference)
{
    std::mt19937 rng(7);
    constexpr std::size_t kLine = 64;
    for (std::int32_t bitCount : {8, 24}) {
        const std::size_t bpp = BytesPerPixel(bitCount);
        for (std::int32_t width : {34, 67, 100, 300}) {
            const std::size_t n = static_cast<std::size_t>(width) * bpp;
            const Bytes rows = RandomFrame(3 * n, rng, true);
            for (std::int32_t m : {100, 300, 333}) {
                Bytes expected(n);
                EnhanceLineReference(expected.data(), rows.data(), rows.data() + n, rows.data() + 2 * n,
                                     width, bitCount, m);
                for (std::size_t source = 0; source < kLine; source += 7) {
                    // The same three rows, starting `source` bytes into a block.
                    Bytes block(kLine + 3 * n);
                    std::copy(rows.begin(), rows.end(), block.begin() + static_cast<std::ptrdiff_t>(source));
                    const std::uint8_t* const p = block.data() + source;
                    for (std::size_t target = 0; target < kLine; ++target) {
                        Bytes dst(n + kLine, 0xCD);
                        m_pfnRow(dst.data() + target, p, p + n, p + 2 * n, width, bitCount, m);
                        ASSERT_EQ(Bytes(dst.begin() + static_cast<std::ptrdiff_t>(target),
                                        dst.begin() + static_cast<std::ptrdiff_t>(target + n)),
                                  expected)
                            << "bits " << bitCount << " width " << width << " multiplier " << m << " source +"
                            << source << " destination +" << target;
                        for (std::size_t i = 0; i < target; ++i)
                            ASSERT_EQ(dst[i], 0xCD) << "written before the row";
                        for (std::size_t i = target + n; i < dst.size(); ++i)
                            ASSERT_EQ(dst[i], 0xCD) << "written after the row";
                    }
                }
            }
        }
    }
}

// Every (left neighbour, centre) byte pair, which the 8-bit steps weight in
// one multiply, beside right, up and down neighbours that are all zero, all
// 255 or random: one row lays the 65536 pairs out as (l, c, r) triples, and
// the whole row (the pixels between the triples too) must match the
// reference at every whole multiplier and a spread of others.
TEST_P(FastPath, EveryLeftAndCentrePairMatchesTheReference)
{
    std::mt19937 rng(11);
    std::vector<std::int32_t> multipliers = {99, 101, 150, 333, 999};
    for (std::int32_t m = 100; m <= 1000; m += 100) multipliers.push_back(m);
    enum class Around { Zero, Full, Random };
    for (std::int32_t bitCount : {8, 24}) {
        const std::size_t bpp = BytesPerPixel(bitCount);
        constexpr std::size_t kPairs = 256 * 256;
        const std::size_t pixels = 3 * ((kPairs + bpp - 1) / bpp);
        const std::size_t n = pixels * bpp;
        for (Around around : {Around::Zero, Around::Full, Around::Random}) {
            Bytes rows = RandomFrame(3 * n, rng, false);
            std::uint8_t* const previous = rows.data();
            std::uint8_t* const current = rows.data() + n;
            std::uint8_t* const next = rows.data() + 2 * n;
            for (std::size_t k = 0; k < kPairs; ++k) {
                const std::size_t o = (3 * (k / bpp) + 1) * bpp + k % bpp;  // the centre's byte
                current[o - bpp] = static_cast<std::uint8_t>(k >> 8);
                current[o] = static_cast<std::uint8_t>(k & 0xFF);
                if (around != Around::Random) {
                    const std::uint8_t level = around == Around::Zero ? 0 : 255;
                    current[o + bpp] = previous[o] = next[o] = level;
                }
            }
            const std::int32_t width = static_cast<std::int32_t>(pixels);
            Bytes expected(n), actual(n);
            for (std::int32_t m : multipliers) {
                EnhanceLineReference(expected.data(), previous, current, next, width, bitCount, m);
                m_pfnRow(actual.data(), previous, current, next, width, bitCount, m);
                ASSERT_EQ(actual, expected) << "bits " << bitCount << " multiplier " << m << " neighbours "
                                            << static_cast<int>(around);
            }
        }
    }
}

// Lines in which every third pixel carries one response e = 4c - (l+r+u+d):
// its centre c, its own up and down bytes, and the centres of the pixels on
// either side as l and r. Those fillers belong to no other case, so every
// (e, c) is set independently. c is chosen so the output shows the scaled
// value exactly when it can: for e >= 0 the smallest c that reaches e, for
// e < 0 the largest. Where even that c saturates, every other c saturates too.
struct ResponseLines {
    Bytes previous, current, next;
    std::vector<std::size_t> offsets;  // output byte of each case
    std::vector<int> centres;
    std::vector<int> responses;
};

void SplitFour(int sum, int parts[4])
{
    for (int i = 0; i < 4; ++i) {
        parts[i] = sum > 255 ? 255 : sum;
        sum -= parts[i];
    }
}

ResponseLines MakeResponseLines(std::size_t bpp)
{
    constexpr int kMaxResponse = 1020;
    const std::size_t cases = 2 * kMaxResponse + 1;
    const std::size_t casePixels = (cases + bpp - 1) / bpp;
    const std::size_t width = 3 * casePixels;
    ResponseLines lines;
    const std::size_t lineBytes = (width + 2) * bpp;
    lines.previous.assign(lineBytes, 0);
    lines.current.assign(lineBytes, 0);
    lines.next.assign(lineBytes, 0);
    for (std::size_t k = 0; k < cases; ++k) {
        const int e = static_cast<int>(k) - kMaxResponse;
        const int c = e >= 0 ? (e + 3) / 4 : ((e + 1020) / 4 > 255 ? 255 : (e + 1020) / 4);
        int around[4];
        SplitFour(4 * c - e, around);
        const std::size_t x = 3 * (k / bpp) + 1, channel = k % bpp;
        const std::size_t o = x * bpp + channel;  // output byte; centre at o + bpp
        lines.current[o + bpp] = static_cast<std::uint8_t>(c);
        lines.current[o] = static_cast<std::uint8_t>(around[0]);
        lines.current[o + 2 * bpp] = static_cast<std::uint8_t>(around[1]);
        lines.previous[o + bpp] = static_cast<std::uint8_t>(around[2]);
        lines.next[o + bpp] = static_cast<std::uint8_t>(around[3]);
        lines.offsets.push_back(o);
        lines.centres.push_back(c);
        lines.responses.push_back(e);
    }
    return lines;
}

TEST_P(FastPath, EveryResponseWithEveryMultiplierScalesExactly)
{
    for (std::int32_t bitCount : {8, 24}) {
        const std::size_t bpp = BytesPerPixel(bitCount);
        const ResponseLines lines = MakeResponseLines(bpp);
        const std::int32_t width = static_cast<std::int32_t>(lines.current.size() / bpp - 2);
        Bytes dst(static_cast<std::size_t>(width) * bpp);
        for (std::int32_t m = 1; m <= 1000; ++m) {
            m_pfnRow(dst.data(), lines.previous.data() + bpp, lines.current.data() + bpp,
                     lines.next.data() + bpp, width, bitCount, m);
            for (std::size_t k = 0; k < lines.offsets.size(); ++k) {
                const int r = lines.centres[k] + (m * lines.responses[k]) / 100;
                const int expected = r < 0 ? 0 : (r > 255 ? 255 : r);
                if (dst[lines.offsets[k]] != expected) {
                    FAIL() << "bits " << bitCount << " multiplier " << m << " e " << lines.responses[k]
                           << " centre " << lines.centres[k] << ": got " << int(dst[lines.offsets[k]])
                           << ", want " << expected;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FastPath, ::testing::ValuesIn(kFastPaths), PathTestName);

// The two-row steps of the paths that have them.
class RowPair : public PathTest {
protected:
    void SetUp() override
    {
        PathTest::SetUp();
        if (!IsSkipped() && !m_pfnPair) GTEST_SKIP() << EnginePathName(GetParam()) << " takes rows singly";
    }
};

// Whole frames: the first and last row singly, the rows between two by two,
// one left over at odd counts; top-down heights run the same memory order.
TEST_P(RowPair, FramesOfEveryShapeMatchTheReference)
{
    std::mt19937 rng(4242);
    const std::int32_t multipliers[] = {50, 100, 101, 300, 333, 999, 1000, -100, 0, 5000};
    for (std::int32_t bitCount : {8, 24}) {
        for (std::int32_t width = 1; width <= 70; ++width) {
            for (std::int32_t height : {1, 2, 3, 4, 5, 6, 7, -4, -5}) {
                for (std::size_t k = 0; k < std::size(multipliers); ++k) {
                    const std::int32_t m = multipliers[k];
                    const std::size_t bytes = FrameBytes(width, height, bitCount);
                    const Bytes src = RandomFrame(bytes, rng, k % 2 == 0);
                    const Bytes fill = RandomFrame(bytes, rng, false);
                    ASSERT_TRUE(
                        SameFrame(RunFrame(EnhanceLineReference, src, width, height, bitCount, m, fill),
                                  RunFrame(m_pfnRow, m_pfnPair, src, width, height, bitCount, m, fill),
                                  {width, height, bitCount}))
                        << "multiplier " << m;
                }
            }
        }
    }
}

// Straight through the two-row function, the first destination at every
// offset within a cache line (the steps align their stores to it) and the
// second at another, as strides that are no multiple of the step give.
TEST_P(RowPair, EveryDestinationOffsetMatchesTheReference)
{
    std::mt19937 rng(8);
    constexpr std::size_t kLine = 64;
    for (std::int32_t bitCount : {8, 24}) {
        const std::size_t bpp = BytesPerPixel(bitCount);
        for (std::int32_t width : {34, 67, 100, 300}) {
            const std::size_t n = static_cast<std::size_t>(width) * bpp;
            const Bytes rows = RandomFrame(4 * n, rng, true);
            for (std::int32_t m : {100, 300, 333}) {
                Bytes first(n), second(n);
                EnhanceLineReference(first.data(), rows.data(), rows.data() + n, rows.data() + 2 * n, width,
                                     bitCount, m);
                EnhanceLineReference(second.data(), rows.data() + n, rows.data() + 2 * n, rows.data() + 3 * n,
                                     width, bitCount, m);
                for (std::size_t source = 0; source < kLine; source += 7) {
                    Bytes block(kLine + 4 * n);
                    std::copy(rows.begin(), rows.end(), block.begin() + static_cast<std::ptrdiff_t>(source));
                    const std::uint8_t* const p = block.data() + source;
                    for (std::size_t target = 0; target < kLine; ++target) {
                        const std::size_t other = (5 * target + 3) % kLine;
                        // Both rows in one buffer, each with a margin on either side.
                        const std::size_t secondStart = n + kLine + other;
                        Bytes dst(2 * (n + kLine) + kLine, 0xCD);
                        m_pfnPair(dst.data() + target, dst.data() + secondStart, p, p + n, p + 2 * n,
                                  p + 3 * n, width, bitCount, m);
                        Bytes expected(dst.size(), 0xCD);
                        std::copy(first.begin(), first.end(),
                                  expected.begin() + static_cast<std::ptrdiff_t>(target));
                        std::copy(second.begin(), second.end(),
                                  expected.begin() + static_cast<std::ptrdiff_t>(secondStart));
                        ASSERT_EQ(dst, expected)
                            << "bits " << bitCount << " width " << width << " multiplier " << m << " source +"
                            << source << " destinations +" << target << ", +" << other;
                    }
                }
            }
        }
    }
}

// The arithmetic of both rows of a pair over every (response, multiplier):
// the response lines once as the first row (above it the previous line,
// below it the next) and once as the second.
TEST_P(RowPair, EveryResponseWithEveryMultiplierScalesExactly)
{
    for (std::int32_t bitCount : {8, 24}) {
        const std::size_t bpp = BytesPerPixel(bitCount);
        const ResponseLines lines = MakeResponseLines(bpp);
        const std::int32_t width = static_cast<std::int32_t>(lines.current.size() / bpp - 2);
        const std::size_t n = static_cast<std::size_t>(width) * bpp;
        const std::uint8_t* const previous = lines.previous.data() + bpp;
        const std::uint8_t* const current = lines.current.data() + bpp;
        const std::uint8_t* const next = lines.next.data() + bpp;
        std::mt19937 rng(12);
        const Bytes other = RandomFrame(n, rng, false);  // the row the case lines do not read
        Bytes first(n), second(n), unused(n);
        for (std::int32_t m = 1; m <= 1000; ++m) {
            m_pfnPair(first.data(), unused.data(), previous, current, next, other.data(), width, bitCount, m);
            m_pfnPair(unused.data(), second.data(), other.data(), previous, current, next, width, bitCount,
                      m);
            for (std::size_t k = 0; k < lines.offsets.size(); ++k) {
                const int r = lines.centres[k] + (m * lines.responses[k]) / 100;
                const int expected = r < 0 ? 0 : (r > 255 ? 255 : r);
                const std::size_t o = lines.offsets[k];
                if (first[o] != expected || second[o] != expected) {
                    FAIL() << "bits " << bitCount << " multiplier " << m << " e " << lines.responses[k]
                           << " centre " << lines.centres[k] << ": got " << int(first[o]) << " (first row), "
                           << int(second[o]) << " (second row), want " << expected;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, RowPair, ::testing::ValuesIn(kFastPaths), PathTestName);

}  // namespace
}  // namespace pxv::test
