// 8-bit frames whose grey palette is not the identity ramp: the two lookups
// of a palette, and whole frames against results worked out independently
// (by hand, or through the palette's own permutation) rather than through
// GreyPalette's tables.
#include "GreyPalette.h"
#include "GuardedBuffer.h"
#include "GuardedLines.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>

namespace pxv::test {
namespace {

// RGBQUADs of the given greys, with a reserved byte that must not count.
Bytes Entries(const std::vector<int>& greys)
{
    Bytes entries;
    for (int grey : greys) {
        const auto g = static_cast<std::uint8_t>(grey);
        entries.insert(entries.end(), {g, g, g, 0x5A});
    }
    return entries;
}

std::vector<int> Ramp(int count, int step = 1)
{
    std::vector<int> greys(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) greys[static_cast<std::size_t>(i)] = i * step;
    return greys;
}

GreyPalette PaletteOf(const std::vector<int>& greys)
{
    GreyPalette palette;
    const Bytes entries = Entries(greys);
    EXPECT_TRUE(palette.AssignEntries(entries.data(), greys.size()));
    return palette;
}

// --- lookups --------------------------------------------------------------------------------

struct IdentityCase {
    const char* name;
    std::vector<int> greys;
    bool identity;
};

TEST(GreyPaletteLookups, OnlyAWhole256RampIsTheIdentity)
{
    std::vector<int> swapped = Ramp(256);
    std::swap(swapped[10], swapped[11]);
    std::vector<int> longer = Ramp(256);
    longer.insert(longer.end(), {7, 7, 7});  // unreachable by an 8-bit pixel
    const IdentityCase cases[] = {
        {"Ramp256", Ramp(256), true},           {"RampWithUnreachableEntries", longer, true},
        {"Ramp255", Ramp(255), false},          {"TwoEntriesSwapped", swapped, false},
        {"SixteenLevels", Ramp(16, 17), false},
    };
    for (const IdentityCase& c : cases) EXPECT_EQ(PaletteOf(c.greys).IsIdentity(), c.identity) << c.name;
    EXPECT_TRUE(GreyPalette().IsIdentity());
}

TEST(GreyPaletteLookups, IndicesBeyondThePaletteReadAsBlack)
{
    const GreyPalette palette = PaletteOf(Ramp(16, 17));
    EXPECT_EQ(palette.Entries(), 16u);
    EXPECT_EQ(palette.GreyOf(15), 255);
    for (int index : {16, 17, 128, 255})
        EXPECT_EQ(palette.GreyOf(static_cast<std::uint8_t>(index)), 0) << index;
}

struct NearestCase {
    const char* name;
    std::vector<int> greys;
    std::vector<std::pair<int, int>> greyToIndex;
};

TEST(GreyPaletteLookups, NearestIndexWithTiesToTheLowerIndex)
{
    const NearestCase cases[] = {
        {"SixteenLevels", Ramp(16, 17), {{0, 0}, {8, 0}, {9, 1}, {17, 1}, {250, 15}, {255, 15}}},
        {"TieBetweenNeighbours", {0, 10}, {{5, 0}, {6, 1}, {255, 1}}},
        {"TieToTheLowerIndexNotTheLowerGrey", {200, 100, 0}, {{150, 0}, {50, 1}, {49, 2}, {255, 0}}},
        {"DuplicatesGiveTheFirst", {50, 128, 50, 128}, {{0, 0}, {50, 0}, {89, 0}, {90, 1}, {255, 1}}},
        {"OneEntry", {77}, {{0, 0}, {255, 0}}},
    };
    for (const NearestCase& c : cases) {
        const GreyPalette palette = PaletteOf(c.greys);
        for (const auto& [grey, index] : c.greyToIndex)
            EXPECT_EQ(palette.IndexOf(static_cast<std::uint8_t>(grey)), index) << c.name << " grey " << grey;
        // Whatever the grey, the index names an entry of the palette.
        for (int grey = 0; grey < 256; ++grey)
            EXPECT_LT(palette.IndexOf(static_cast<std::uint8_t>(grey)), c.greys.size()) << c.name;
    }
}

TEST(GreyPaletteLookups, RefusedPalettesLeaveThePaletteAsItWas)
{
    GreyPalette palette = PaletteOf(Ramp(16, 17));
    Bytes colour = Entries({0, 10, 20});
    colour[4 + 1] = 11;  // entry 1: green differs
    EXPECT_FALSE(palette.AssignEntries(colour.data(), 3));
    EXPECT_FALSE(palette.AssignEntries(colour.data(), 0));
    EXPECT_FALSE(palette.AssignEntries(nullptr, 3));
    EXPECT_EQ(palette.Entries(), 16u);
    EXPECT_EQ(palette.GreyOf(1), 17);
    EXPECT_EQ(palette.IndexOf(34), 2);
}

// --- frames ---------------------------------------------------------------------------------

Bytes Enhanced(const Bytes& greys, std::int32_t width, std::int32_t height, std::int32_t multiplier)
{
    LineWindow window;
    EXPECT_EQ(window.Allocate(width, 8), kEngineOk);
    Bytes out(greys.size(), 0);
    EXPECT_TRUE(EnhanceFrame(window, greys.data(), out.data(), width, height, 8, multiplier));
    return out;
}

Bytes RunPaletteFrame(const GreyPalette& palette, const Bytes& src, std::int32_t width, std::int32_t height,
                      std::int32_t multiplier, std::uint8_t fill = 0xCD)
{
    LineWindow window;
    EXPECT_EQ(window.Allocate(width, 8), kEngineOk);
    GreyFrame scratch;
    EXPECT_EQ(scratch.Allocate(width, height), kEngineOk);
    Bytes dst(src.size(), fill);
    EXPECT_TRUE(
        EnhancePaletteFrame(window, scratch, palette, src.data(), dst.data(), width, height, multiplier));
    return dst;
}

TEST(PaletteFrames, IdentityRampIsTheOrdinaryFrameBitForBit)
{
    std::mt19937 rng(3);
    const GreyPalette palette = PaletteOf(Ramp(256));
    for (std::int32_t width : {1, 7, 64, 129}) {
        for (std::int32_t height : {1, 5, -4}) {
            const Bytes src = RandomFrame(FrameBytes(width, height, 8), rng, false);
            LineWindow window;
            ASSERT_EQ(window.Allocate(width, 8), kEngineOk);
            Bytes expected(src.size(), 0xCD);
            ASSERT_TRUE(EnhanceFrame(window, src.data(), expected.data(), width, height, 8, 250));
            // No scratch at all: the identity takes no extra pass.
            GreyFrame none;
            Bytes dst(src.size(), 0xCD);
            ASSERT_TRUE(
                EnhancePaletteFrame(window, none, palette, src.data(), dst.data(), width, height, 250));
            EXPECT_EQ(dst, expected) << width << "x" << height;
        }
    }
}

// With a permutation of the 256 greys as the palette the nearest index of a
// grey is its one entry: the result is the ordinary frame seen through the
// permutation, index -> grey before and grey -> index after.
TEST(PaletteFrames, ShuffledRampIsProcessedOnIntensities)
{
    std::mt19937 rng(11);
    std::vector<int> greys = Ramp(256);
    std::shuffle(greys.begin(), greys.end(), rng);
    std::vector<std::uint8_t> indexOfGrey(256);
    for (std::size_t i = 0; i < 256; ++i)
        indexOfGrey[static_cast<std::size_t>(greys[i])] = static_cast<std::uint8_t>(i);
    const GreyPalette palette = PaletteOf(greys);

    const std::int32_t width = 29, height = -6;
    const std::size_t stride = FrameStride(width, 8);
    const Bytes src = RandomFrame(FrameBytes(width, height, 8), rng, true);
    Bytes greyFrame(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) greyFrame[i] = static_cast<std::uint8_t>(greys[src[i]]);
    const Bytes enhanced = Enhanced(greyFrame, width, height, 300);

    const Bytes out = RunPaletteFrame(palette, src, width, height, 300);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % stride < static_cast<std::size_t>(width))
            ASSERT_EQ(out[i], indexOfGrey[enhanced[i]]) << "byte " << i;
        else
            ASSERT_EQ(out[i], 0xCD) << "alignment byte " << i << " was written";
    }
}

// Worked by hand. Sixteen levels, entry i grey 17 i; one row [0, 2, 0] is
// greys [0, 34, 0]. The middle pixel: 4 x 34 - 34 - 34 (the row stands in
// for its neighbours) - 0 - 0 = 68, so 34 + 68 = 102, entry 6 exactly; at
// multiplier 50, 34 + 34 = 68, entry 4. The outer pixels go below 0: entry 0.
// An index past the palette reads as black: 200 acts as index 0.
TEST(PaletteFrames, SixteenLevelsWorkedByHand)
{
    const GreyPalette palette = PaletteOf(Ramp(16, 17));
    const struct {
        Bytes row;
        std::int32_t multiplier;
        Bytes expected;
    } cases[] = {
        {{0, 2, 0, 0x77}, 100, {0, 6, 0, 0xCD}},
        {{0, 2, 0, 0x77}, 50, {0, 4, 0, 0xCD}},
        {{200, 2, 255, 0x77}, 100, {0, 6, 0, 0xCD}},
        {{15, 15, 15, 0x77}, 1000, {15, 15, 15, 0xCD}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunPaletteFrame(palette, c.row, 3, 1, c.multiplier), c.expected) << int(c.multiplier);
}

// Duplicate greys: a flat row comes back as the first entry of its grey.
TEST(PaletteFrames, DuplicateGreysComeBackAsTheirFirstEntry)
{
    const GreyPalette palette = PaletteOf({90, 30, 90, 30, 160});
    EXPECT_EQ(RunPaletteFrame(palette, Bytes{2, 2, 2, 0, 2, 2, 2, 0}, 3, 2, 100),
              (Bytes{0, 0, 0, 0xCD, 0, 0, 0, 0xCD}));
    EXPECT_EQ(RunPaletteFrame(palette, Bytes{3, 3, 3, 0}, 3, 1, 100), (Bytes{1, 1, 1, 0xCD}));
    // Middle 30 between two 90s: 4 x 30 - 30 - 30 - 90 - 90 = -120, clamped
    // to grey 0, nearest entry 1 (grey 30). The 90s: 4 x 90 - 90 - 90 - 90 - 30
    // = 60, grey 150, nearest entry 4 (grey 160).
    EXPECT_EQ(RunPaletteFrame(palette, Bytes{2, 3, 2, 0}, 3, 1, 100), (Bytes{4, 1, 4, 0xCD}));
}

TEST(PaletteFrames, RefusalsWriteNothing)
{
    const GreyPalette palette = PaletteOf(Ramp(16, 17));
    const Bytes src(FrameBytes(8, 3, 8), 1);
    LineWindow window;
    ASSERT_EQ(window.Allocate(8, 8), kEngineOk);
    LineWindow narrow;
    ASSERT_EQ(narrow.Allocate(4, 8), kEngineOk);
    LineWindow incomplete;
    GreyFrame scratch;
    ASSERT_EQ(scratch.Allocate(8, 3), kEngineOk);
    GreyFrame small;
    ASSERT_EQ(small.Allocate(8, 2), kEngineOk);
    GreyFrame empty;

    const struct {
        const char* name;
        LineWindow& window;
        GreyFrame& scratch;
    } cases[] = {
        {"IncompleteWindow", incomplete, scratch},
        {"NarrowWindow", narrow, scratch},
        {"ScratchOfFewerRows", window, small},
        {"NoScratch", window, empty},
    };
    for (const auto& c : cases) {
        Bytes dst(src.size(), 0xCD);
        EXPECT_FALSE(EnhancePaletteFrame(c.window, c.scratch, palette, src.data(), dst.data(), 8, 3, 100))
            << c.name;
        EXPECT_EQ(dst, Bytes(src.size(), 0xCD)) << c.name;
    }
    // No frame at all: nothing to do, nothing written, and that is no failure.
    Bytes dst(src.size(), 0xCD);
    EXPECT_TRUE(EnhancePaletteFrame(window, scratch, palette, src.data(), dst.data(), 0, 3, 100));
    EXPECT_TRUE(EnhancePaletteFrame(window, scratch, palette, src.data(), dst.data(), 8, 0, 100));
    EXPECT_EQ(dst, Bytes(src.size(), 0xCD));
}

TEST(PaletteFrames, ScratchSizes)
{
    GreyFrame frame;
    EXPECT_EQ(frame.Allocate(5, -3), kEngineOk);
    EXPECT_EQ(frame.Bytes(), 8u * 3);
    EXPECT_TRUE(frame.Holds(5, 3));
    EXPECT_TRUE(frame.Holds(8, -3));
    EXPECT_FALSE(frame.Holds(9, 3));
    EXPECT_FALSE(frame.Holds(5, 4));
    EXPECT_EQ(frame.Allocate(0, 3), kEngineOk);  // no frame: nothing held
    EXPECT_EQ(frame.Bytes(), 0u);
    EXPECT_FALSE(frame.Holds(1, 1));
    if (sizeof(std::size_t) == 4) {
        // 2^31 - 1 rows of 8 bytes: beyond a 32-bit address space.
        EXPECT_EQ(frame.Allocate(8, 0x7FFFFFFF), kEngineOutOfMemory);
        EXPECT_EQ(frame.Bytes(), 0u);
    }
}

// --- memory ---------------------------------------------------------------------------------

std::map<std::uint8_t*, std::unique_ptr<GuardedBuffer>>& GuardedScratch()
{
    static std::map<std::uint8_t*, std::unique_ptr<GuardedBuffer>> s_blocks;
    return s_blocks;
}

GuardedBuffer::Guard g_scratchGuard = GuardedBuffer::Guard::After;

std::uint8_t* AllocateGuardedScratch(std::size_t bytes)
{
    auto buffer = std::make_unique<GuardedBuffer>(bytes, g_scratchGuard);
    std::uint8_t* p = buffer->data();
    GuardedScratch()[p] = std::move(buffer);
    return p;
}

void ReleaseGuardedScratch(std::uint8_t* block)
{
    if (GuardedScratch().erase(block) != 1) std::abort();  // not ours: a double or foreign release
}

std::uint8_t* RefuseScratch(std::size_t)
{
    return nullptr;
}

class PaletteFrameMemory : public ::testing::Test {
protected:
    void TearDown() override
    {
        GreyFrame::SetAllocatorForTesting(nullptr, nullptr);
        EXPECT_EQ(GuardedScratch().size(), 0u);
        EXPECT_EQ(GuardedLines::InUse(), 0u);
    }
};

// Source, destination, scratch and lines each against a faulting page: one
// byte outside them crashes the test.
TEST_F(PaletteFrameMemory, StaysInsideFrameScratchAndLines)
{
    std::mt19937 rng(17);
    const GreyPalette palette = PaletteOf(Ramp(16, 17));
    for (GuardedBuffer::Guard guard : {GuardedBuffer::Guard::After, GuardedBuffer::Guard::Before}) {
        for (std::int32_t width : {1, 3, 4, 17, 33, 129}) {
            for (std::int32_t height : {1, 2, -3}) {
                const std::size_t bytes = FrameBytes(width, height, 8);
                const Bytes src = RandomFrame(bytes, rng, false);  // indices past 16 included
                const Bytes expected = RunPaletteFrame(palette, src, width, height, 300);

                GuardedBuffer guardedSrc(bytes, guard), guardedDst(bytes, guard);
                std::memcpy(guardedSrc.data(), src.data(), bytes);
                std::memset(guardedDst.data(), 0xCD, bytes);
                g_scratchGuard = guard;
                GreyFrame::SetAllocatorForTesting(AllocateGuardedScratch, ReleaseGuardedScratch);
                {
                    const GuardedLines lines(guard);
                    LineWindow window;
                    GreyFrame scratch;
                    ASSERT_EQ(window.Allocate(width, 8), kEngineOk);
                    ASSERT_EQ(scratch.Allocate(width, height), kEngineOk);
                    ASSERT_TRUE(EnhancePaletteFrame(window, scratch, palette, guardedSrc.data(),
                                                    guardedDst.data(), width, height, 300));
                }
                GreyFrame::SetAllocatorForTesting(nullptr, nullptr);
                EXPECT_EQ(Bytes(guardedDst.data(), guardedDst.data() + bytes), expected)
                    << width << "x" << height;
            }
        }
    }
}

TEST_F(PaletteFrameMemory, ScratchThatCannotBeHadLeavesTheFrameEmpty)
{
    GreyFrame frame;
    ASSERT_EQ(frame.Allocate(8, 2), kEngineOk);
    GreyFrame::SetAllocatorForTesting(RefuseScratch, nullptr);
    EXPECT_EQ(frame.Allocate(8, 2), kEngineOutOfMemory);
    EXPECT_EQ(frame.Bytes(), 0u);
    EXPECT_EQ(frame.Data(), nullptr);
    EXPECT_FALSE(frame.Holds(8, 2));
}

}  // namespace
}  // namespace pxv::test
