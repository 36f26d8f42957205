// pxv_palette_ratios: 8-bit 1080p frames through the palette routine beside
// the ordinary frame routine in the same process. An identity ramp must cost
// what the ordinary routine costs (it is the same call); other grey palettes
// pay for the grey copy and the lookups, shown as a ratio to the ordinary
// routine. Contenders take turns batch by batch; the best batch counts.
#include "BenchFrames.h"
#include "GreyPalette.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace pxvbench;

struct Contender {
    std::string name;
    std::function<void()> work;
    double best = 1e30;
    int calls = 1;
};

pxv::GreyPalette PaletteOf(const std::vector<std::uint8_t>& greys)
{
    std::vector<std::uint8_t> entries;
    for (std::uint8_t g : greys) entries.insert(entries.end(), {g, g, g, 0});
    pxv::GreyPalette palette;
    palette.AssignEntries(entries.data(), greys.size());
    return palette;
}

std::vector<std::uint8_t> Ramp(int count, int step)
{
    std::vector<std::uint8_t> greys;
    for (int i = 0; i < count; ++i) greys.push_back(static_cast<std::uint8_t>(i * step));
    return greys;
}

void Calibrate(Contender& k)
{
    k.work();
    const double once = SecondsPerCall(k.work, 1);
    k.calls = once > 0 ? std::max(1, static_cast<int>(0.010 / once)) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 20;
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0)
        rounds = std::max(1, std::atoi(argv[2]));
    else if (argc != 1) {
        std::fprintf(stderr, "usage: pxv_palette_ratios [--rounds N]\n");
        return 2;
    }

    Frame f = MakeFrame(kWidth, kHeight, 8, 5);
    std::vector<std::uint8_t> shuffled = Ramp(256, 1);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const pxv::GreyPalette identity = PaletteOf(Ramp(256, 1));
    const pxv::GreyPalette shuffledRamp = PaletteOf(shuffled);
    const pxv::GreyPalette sixteen = PaletteOf(Ramp(16, 17));

    pxv::LineWindow window;
    pxv::GreyFrame scratch;
    if (window.Allocate(f.width, 8) != pxv::kEngineOk ||
        scratch.Allocate(f.width, f.height) != pxv::kEngineOk) {
        std::fprintf(stderr, "pxv_palette_ratios: no memory for the frames\n");
        return 1;
    }
    const auto through = [&](const pxv::GreyPalette& palette) {
        return [&] {
            pxv::EnhancePaletteFrame(window, scratch, palette, f.src.data(), f.dst.data(), f.width, f.height,
                                     300);
        };
    };
    std::vector<Contender> contenders = {
        {"ordinary",
         [&] { pxv::EnhanceFrame(window, f.src.data(), f.dst.data(), f.width, f.height, 8, 300); }},
        {"identity", through(identity)},
        {"shuffled", through(shuffledRamp)},
        {"16 levels", through(sixteen)},
    };
    for (Contender& k : contenders) Calibrate(k);
    for (int round = 0; round < rounds; ++round)
        for (Contender& k : contenders) k.best = std::min(k.best, SecondsPerCall(k.work, k.calls));

    std::printf("\n8-bit palettes: 1920x1080 frames, multiplier 300, path %s; best of %d batches\n",
                pxv::EnginePathName(pxv::SelectedEnginePath()), rounds);
    std::printf("%-10s %12s %14s\n", "palette", "ms/frame", "/ordinary");
    for (const Contender& k : contenders)
        std::printf("%-10s %12.3f %14.2f\n", k.name.c_str(), k.best * 1e3, k.best / contenders.front().best);
    return 0;
}
