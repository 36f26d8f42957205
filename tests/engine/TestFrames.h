// Frames and path lists shared by the engine tests.
#pragma once

#include "EdgeEnhance.h"

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pxv {
// Failure messages name the path instead of dumping its bytes.
inline void PrintTo(EnginePath path, std::ostream* os)
{
    *os << EnginePathName(path);
}
}  // namespace pxv

namespace pxv::test {

using Bytes = std::vector<std::uint8_t>;

inline std::size_t FrameBytes(std::int32_t width, std::int32_t height, std::int32_t bitCount)
{
    return static_cast<std::size_t>(FrameRows(height)) * FrameStride(width, bitCount);
}

// Full-range noise saturates most outputs; quiet frames (a level with small
// ripples) keep the responses small so the scaling itself shows in the bytes.
inline Bytes RandomFrame(std::size_t bytes, std::mt19937& rng, bool quiet)
{
    Bytes frame(bytes);
    std::uniform_int_distribution<int> any(0, 255);
    std::uniform_int_distribution<int> ripple(-6, 6);
    const int level = any(rng);
    for (auto& b : frame) {
        const int v = quiet ? level + ripple(rng) : any(rng);
        b = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return frame;
}

// Runs one frame through a row function with a window of its own; the
// destination starts as `fill`, so untouched bytes stay visible.
inline Bytes RunFrame(RowFunction row, RowPairFunction pair, const Bytes& src, std::int32_t width,
                      std::int32_t height, std::int32_t bitCount, std::int32_t multiplier, const Bytes& fill)
{
    LineWindow window;
    EXPECT_EQ(window.Allocate(width, bitCount), kEngineOk);
    Bytes dst = fill;
    EXPECT_TRUE(
        EnhanceFrameWith(row, pair, window, src.data(), dst.data(), width, height, bitCount, multiplier));
    return dst;
}

// Every row singly.
inline Bytes RunFrame(RowFunction row, const Bytes& src, std::int32_t width, std::int32_t height,
                      std::int32_t bitCount, std::int32_t multiplier, const Bytes& fill)
{
    return RunFrame(row, nullptr, src, width, height, bitCount, multiplier, fill);
}

inline const EnginePath kAllPaths[] = {EnginePath::Scalar, EnginePath::Sse2, EnginePath::Avx2};
inline const EnginePath kFastPaths[] = {EnginePath::Sse2, EnginePath::Avx2};

inline std::string PathTestName(const ::testing::TestParamInfo<EnginePath>& info)
{
    return EnginePathName(info.param);
}

// Tests of one path each; a path this machine cannot run is skipped.
class PathTest : public ::testing::TestWithParam<EnginePath> {
protected:
    void SetUp() override
    {
        if (!IsEnginePathAvailable(GetParam()))
            GTEST_SKIP() << EnginePathName(GetParam()) << " is not available here";
        m_pfnRow = RowFunctionFor(GetParam());
        m_pfnPair = RowPairFunctionFor(GetParam());
    }

    RowFunction m_pfnRow = nullptr;
    RowPairFunction m_pfnPair = nullptr;  // null for a path without one
};

}  // namespace pxv::test
