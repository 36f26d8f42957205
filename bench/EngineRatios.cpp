// pxv_engine_ratios: the engine as it ships, beside a memcpy of the same
// frame in the same process, on 1080p frames at 24 and 8 bits. The same
// source builds natively and as the i686 and x86_64 Windows executables that
// run under Wine, so the three can be set side by side (--results FILE
// writes one line per case for that).
//
// Each contender runs in batches, the contenders of all cases taking turns
// batch by batch; the best batch counts. On a shared machine the best batch
// is the least disturbed one, and taking turns lets every contender see the
// same conditions.
#include "BenchFrames.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace pxvbench;

const char* ArchitectureName()
{
#if defined(_WIN64)
    return "x64 (Windows x86_64 under Wine)";
#elif defined(_WIN32)
    return "x86 (Windows i686 under Wine)";
#else
    return "native x86_64";
#endif
}

struct Contender {
    std::string name;
    std::function<void()> work;
    double best = 1e30;
    int calls = 1;
};

struct Case {
    std::int32_t bitCount;
    std::int32_t multiplier;
    std::unique_ptr<Frame> frame;
    std::vector<std::unique_ptr<pxv::LineWindow>> windows;
    std::vector<Contender> contenders;
};

std::function<void()> EngineWork(Case& c, pxv::RowFunction row, pxv::RowPairFunction pair = nullptr)
{
    c.windows.push_back(std::make_unique<pxv::LineWindow>());
    pxv::LineWindow* window = c.windows.back().get();
    Frame* f = c.frame.get();
    if (window->Allocate(f->width, f->bitCount) != pxv::kEngineOk) return nullptr;
    const std::int32_t m = c.multiplier;
    if (!row)
        return [=] {
            pxv::EnhanceFrame(*window, f->src.data(), f->dst.data(), f->width, f->height, f->bitCount, m);
        };
    return [=] {
        pxv::EnhanceFrameWith(row, pair, *window, f->src.data(), f->dst.data(), f->width, f->height,
                              f->bitCount, m);
    };
}

// The contenders of one case: the dispatched engine, each fast path this CPU
// runs row by row and, where the path has one, through its two-row step
// (named with "x2"), and the copy.
bool AddContenders(Case& c)
{
    c.contenders.push_back({"engine", EngineWork(c, nullptr)});
    for (pxv::EnginePath path : {pxv::EnginePath::Sse2, pxv::EnginePath::Avx2}) {
        if (!pxv::IsEnginePathAvailable(path)) continue;
        c.contenders.push_back({pxv::EnginePathName(path), EngineWork(c, pxv::RowFunctionFor(path))});
        if (pxv::RowPairFunction pair = pxv::RowPairFunctionFor(path))
            c.contenders.push_back({std::string(pxv::EnginePathName(path)) + "x2",
                                    EngineWork(c, pxv::RowFunctionFor(path), pair)});
    }
    Frame* f = c.frame.get();
    c.contenders.push_back({"memcpy", [f] { std::memcpy(f->dst.data(), f->src.data(), f->src.size()); }});
    for (const Contender& k : c.contenders)
        if (!k.work) return false;
    return true;
}

// Batches of about 10 ms: long enough for the clock, short enough to find
// quiet moments.
void Calibrate(Contender& k)
{
    k.work();
    const double once = SecondsPerCall(k.work, 1);
    k.calls = once > 0 ? static_cast<int>(0.010 / once) : 1;
    if (k.calls < 1) k.calls = 1;
}

std::string CaseName(const Case& c)
{
    return std::to_string(c.bitCount) + "/" + std::to_string(c.multiplier);
}

void PrintTable(const std::vector<Case>& cases, int rounds)
{
    std::printf("\nEngine, %s: 1920x1080 frames, path %s; ms per frame, best of %d batches\n",
                ArchitectureName(), pxv::EnginePathName(pxv::SelectedEnginePath()), rounds);
    std::printf("%-10s", "bits/mult");
    for (const Contender& k : cases.front().contenders) std::printf(" %9s", k.name.c_str());
    std::printf(" %14s\n", "engine/memcpy");
    for (const Case& c : cases) {
        std::printf("%-10s", CaseName(c).c_str());
        for (const Contender& k : c.contenders) std::printf(" %9.3f", k.best * 1e3);
        std::printf(" %14.2f\n", c.contenders.front().best / c.contenders.back().best);
    }
}

// One line per case: bits/multiplier, then "name ms" for every contender.
bool WriteResults(const std::vector<Case>& cases, const char* path)
{
    std::FILE* file = std::fopen(path, "w");
    if (!file) return false;
    for (const Case& c : cases) {
        std::fprintf(file, "%s", CaseName(c).c_str());
        for (const Contender& k : c.contenders) std::fprintf(file, " %s %.4f", k.name.c_str(), k.best * 1e3);
        std::fprintf(file, "\n");
    }
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 20;
    const char* results = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--results") == 0 && i + 1 < argc)
            results = argv[++i];
        else {
            std::fprintf(stderr, "usage: pxv_engine_ratios [--rounds N] [--results FILE]\n");
            return 2;
        }
    }
    if (rounds < 1) rounds = 1;

    std::vector<Case> cases;
    unsigned seed = 1;
    for (std::int32_t bits : kBitCounts)
        for (std::int32_t m : kMultipliers) {
            cases.push_back(
                {bits, m, std::make_unique<Frame>(MakeFrame(kWidth, kHeight, bits, seed++)), {}, {}});
            if (!AddContenders(cases.back())) {
                std::fprintf(stderr, "pxv_engine_ratios: no memory for the frames\n");
                return 1;
            }
        }
    for (Case& c : cases)
        for (Contender& k : c.contenders) Calibrate(k);
    for (int round = 0; round < rounds; ++round)
        for (Case& c : cases)
            for (Contender& k : c.contenders) {
                // One untimed call first: the case before left its own frame
                // in the cache, which would count against whoever runs first.
                k.work();
                k.best = std::min(k.best, SecondsPerCall(k.work, k.calls));
            }

    PrintTable(cases, rounds);
    if (results && !WriteResults(cases, results)) {
        std::fprintf(stderr, "pxv_engine_ratios: cannot write %s\n", results);
        return 1;
    }
    return 0;
}
