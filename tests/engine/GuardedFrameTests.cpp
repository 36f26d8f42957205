// Source, destination and the three lines each sit right against a page that
// faults on any access: a path that reads or writes one byte outside the
// frame or its lines crashes this test (natively and under Wine).
#include "EdgeEnhance.h"
#include "FrameCompare.h"
#include "GuardedBuffer.h"
#include "GuardedLines.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pxv::test {
namespace {

class GuardedFrames : public PathTest {
protected:
    void TearDown() override { EXPECT_EQ(GuardedLines::InUse(), 0u); }
};

TEST_P(GuardedFrames, StayInsideFrameAndLines)
{
    std::mt19937 rng(5);
    for (GuardedBuffer::Guard guard : {GuardedBuffer::Guard::After, GuardedBuffer::Guard::Before}) {
        for (std::int32_t bitCount : {8, 24}) {
            for (std::int32_t width : {1, 2, 3, 5, 10, 11, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 129}) {
                // From 4 rows on, the rows between the first and the last go
                // two by two where the path has a two-row step.
                for (std::int32_t height : {1, 2, -3, 4, 5, -6}) {
                    const std::size_t bytes = FrameBytes(width, height, bitCount);
                    const Bytes src = RandomFrame(bytes, rng, true);
                    const Bytes fill(bytes, 0xCD);
                    const Bytes expected =
                        RunFrame(EnhanceLineReference, src, width, height, bitCount, 300, fill);

                    GuardedBuffer guardedSrc(bytes, guard), guardedDst(bytes, guard);
                    std::memcpy(guardedSrc.data(), src.data(), bytes);
                    std::memcpy(guardedDst.data(), fill.data(), bytes);
                    {
                        const GuardedLines lines(guard);
                        LineWindow window;
                        ASSERT_EQ(window.Allocate(width, bitCount), kEngineOk);
                        ASSERT_TRUE(EnhanceFrameWith(m_pfnRow, m_pfnPair, window, guardedSrc.data(),
                                                     guardedDst.data(), width, height, bitCount, 300));
                    }
                    ExpectSameFrame(expected, guardedDst.Bytes(), {width, height, bitCount});
                }
            }
        }
    }
}

// The guard itself: touching the byte past the block must fault, or the
// test above would prove nothing.
TEST(GuardedBufferDeathTest, ByteBeyondTheBlockFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardedBuffer after(100, GuardedBuffer::Guard::After);
    GuardedBuffer before(100, GuardedBuffer::Guard::Before);
    after.data()[99] = 1;
    before.data()[0] = 1;
    EXPECT_DEATH_IF_SUPPORTED(static_cast<volatile std::uint8_t*>(after.data())[100] = 1, "");
    EXPECT_DEATH_IF_SUPPORTED(static_cast<volatile std::uint8_t*>(before.data())[-1] = 1, "");
}

INSTANTIATE_TEST_SUITE_P(Paths, GuardedFrames, ::testing::ValuesIn(kAllPaths), PathTestName);

}  // namespace
}  // namespace pxv::test
