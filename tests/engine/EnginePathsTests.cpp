// Path selection: what the CPU offers, narrowed by PXV_ENGINE_PATHS.
#include "EdgeEnhance.h"
#include "EnginePathMask.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace pxv::test {
namespace {

bool CpuCanRun(EnginePath path)
{
    switch (path) {
        case EnginePath::Scalar:
        case EnginePath::Sse2:
            return true;
        case EnginePath::Avx2:
            return __builtin_cpu_supports("avx2") != 0;
    }
    return false;
}

void ExpectSelectionFollowsCpuAndMask()
{
    EnginePath fastest = EnginePath::Scalar;
    for (EnginePath path : kAllPaths) {
        const bool expected = CpuCanRun(path) && EngineMaskAllows(std::getenv("PXV_ENGINE_PATHS"), path);
        EXPECT_EQ(IsEnginePathAvailable(path), expected) << EnginePathName(path);
        if (expected) fastest = path;
        if (path != EnginePath::Scalar) {
            EXPECT_EQ(RowFunctionFor(path) == EnhanceLineReference, !expected) << EnginePathName(path);
        }
        // A path that may not run hands out no two-row function either.
        if (!expected) {
            EXPECT_EQ(RowPairFunctionFor(path), nullptr) << EnginePathName(path);
        }
    }
    EXPECT_EQ(RowFunctionFor(EnginePath::Scalar), EnhanceLineReference);
    EXPECT_EQ(SelectedEnginePath(), fastest);
}

TEST(EnginePaths, SelectionFollowsCpuAndMask)
{
    ExpectSelectionFollowsCpuAndMask();
}

// Run by the masked ctest entries only (they set PXV_ENGINE_PATHS and pass
// --gtest_also_run_disabled_tests): proves the mask reached the process.
TEST(EnginePaths, DISABLED_MaskedByEnvironment)
{
    const char* mask = std::getenv("PXV_ENGINE_PATHS");
    ASSERT_NE(mask, nullptr);
    ASSERT_NE(*mask, '\0');
    ExpectSelectionFollowsCpuAndMask();
    EXPECT_FALSE(IsEnginePathAvailable(EnginePath::Avx2));  // every mask used leaves it out

    // The dispatched frame routine still gives the reference's bytes.
    std::mt19937 rng(3);
    const Bytes src = RandomFrame(FrameBytes(50, 4, 24), rng, true);
    const Bytes fill(src.size(), 0xCD);
    LineWindow window;
    ASSERT_EQ(window.Allocate(50, 24), kEngineOk);
    Bytes dst = fill;
    ASSERT_TRUE(EnhanceFrame(window, src.data(), dst.data(), 50, 4, 24, 250));
    EXPECT_EQ(dst, RunFrame(EnhanceLineReference, src, 50, 4, 24, 250, fill));
}

// The mask as the engine reads it; the masked ctest entries above prove that
// the variable reaches it.
TEST(EnginePaths, MaskAllowsTheNamedPathsAndAlwaysScalar)
{
    struct MaskCase {
        const char* mask;  // null: the variable is not set
        bool sse2;
        bool avx2;
    };
    constexpr MaskCase kCases[] = {
        {nullptr, true, true},     {"", true, true},           {"scalar", false, false},
        {"sse2", true, false},     {"avx2", false, true},      {"scalar,sse2", true, false},
        {"avx2,sse2", true, true}, {"sse2,,avx2", true, true}, {"SSE2", false, false},
        {" sse2", false, false},   {"sse", false, false},      {"sse2x,avx", false, false},
        {",", false, false},       {"avx2,", false, true},
    };
    for (const MaskCase& c : kCases) {
        SCOPED_TRACE(c.mask ? c.mask : "(not set)");
        EXPECT_TRUE(EngineMaskAllows(c.mask, EnginePath::Scalar));
        EXPECT_EQ(EngineMaskAllows(c.mask, EnginePath::Sse2), c.sse2);
        EXPECT_EQ(EngineMaskAllows(c.mask, EnginePath::Avx2), c.avx2);
    }
}

// What the tools name in their note: the items the mask above passes over.
TEST(EnginePaths, MaskUnknownNamesAreTheItemsNoPathHas)
{
    struct UnknownCase {
        const char* mask;  // null: the variable is not set
        std::vector<std::string> unknown;
    };
    const UnknownCase kCases[] = {
        {nullptr, {}},
        {"", {}},
        {"scalar,sse2,avx2", {}},
        {",,", {}},
        {"sse3", {"sse3"}},
        {"SSE2,avx2, scalar,", {"SSE2", " scalar"}},
        {"sse2x,,avx", {"sse2x", "avx"}},
    };
    for (const UnknownCase& c : kCases) {
        SCOPED_TRACE(c.mask ? c.mask : "(not set)");
        EXPECT_EQ(EngineMaskUnknownNames(c.mask), c.unknown);
    }
}

TEST(EnginePaths, NamesAreTheMaskWords)
{
    EXPECT_STREQ(EnginePathName(EnginePath::Scalar), "scalar");
    EXPECT_STREQ(EnginePathName(EnginePath::Sse2), "sse2");
    EXPECT_STREQ(EnginePathName(EnginePath::Avx2), "avx2");
}

}  // namespace
}  // namespace pxv::test
