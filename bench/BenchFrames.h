// Frames and timing shared by the benchmarks (native and Windows builds).
#pragma once

#include "EdgeEnhance.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace pxvbench {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kWidth = 1920;
constexpr std::int32_t kHeight = 1080;
constexpr std::int32_t kBitCounts[] = {24, 8};
// Whole hundreds take the exact-factor path; 333 takes the general scaling.
constexpr std::int32_t kMultipliers[] = {100, 300, 333};

struct Frame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitCount = 0;
    std::size_t stride = 0;
    Bytes src;
    Bytes dst;
};

// A picture-like frame: smooth gradients with some grain, so responses range
// from small to saturating as in real video.
inline Frame MakeFrame(std::int32_t width, std::int32_t height, std::int32_t bitCount, unsigned seed)
{
    Frame f;
    f.width = width;
    f.height = height;
    f.bitCount = bitCount;
    f.stride = pxv::FrameStride(width, bitCount);
    f.src.resize(f.stride * static_cast<std::size_t>(height));
    f.dst.assign(f.src.size(), 0);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grain(-12, 12);
    const std::size_t bpp = pxv::BytesPerPixel(bitCount);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < f.stride; ++x) {
            const int v =
                static_cast<int>((x / bpp * 255) / static_cast<std::size_t>(width) + y % 64) + grain(rng);
            f.src[static_cast<std::size_t>(y) * f.stride + x] =
                static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    return f;
}

// Keeps the compiler from dropping or merging the work being timed.
inline void ClobberMemory()
{
    __asm__ volatile("" : : : "memory");
}

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best time per call of `work` over one batch of `calls` calls: on a
// shared machine the fastest batch is the one least disturbed by others.
template <typename Work>
double SecondsPerCall(Work&& work, int calls)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        work();
        ClobberMemory();
    }
    return SecondsSince(start) / calls;
}

}  // namespace pxvbench
