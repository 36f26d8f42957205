// pxv_bench: the engine on 1080p frames beside the scalar reference, a plain
// copy of the frame (the floor) and OpenCV's filter2D (the peer), then the
// ratios Engine/Memcpy and Engine/OpenCV per case. Google Benchmark's own
// flags work as usual; with --benchmark_format=json or csv the ratios go to
// stderr so that stdout stays machine-readable.
//
// Before timing anything the peer is checked: at multiplier 100 the engine's
// kernel is exactly filter2D's 0,-1,0 / -1,5,-1 / 0,-1,0 with replicated
// borders, so both must give the same bytes, or the comparison is not fair.
#include "BenchFrames.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using pxvbench::Bytes;
using pxvbench::Frame;
using pxvbench::MakeFrame;

cv::Mat MatOver(Frame& f, Bytes& bytes)
{
    return cv::Mat(f.height, f.width, f.bitCount == 24 ? CV_8UC3 : CV_8UC1, bytes.data(), f.stride);
}

const cv::Mat& SharpenKernel()
{
    static const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 5, -1, 0, -1, 0);
    return kernel;
}

void RunOpenCV(Frame& f)
{
    cv::Mat src = MatOver(f, f.src);
    cv::Mat dst = MatOver(f, f.dst);
    cv::filter2D(src, dst, -1, SharpenKernel(), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
}

Frame& SharedFrame(benchmark::State& state)
{
    static std::map<std::vector<std::int64_t>, std::unique_ptr<Frame>> s_frames;
    const std::vector<std::int64_t> key = {state.range(0), state.range(1), state.range(2)};
    auto& slot = s_frames[key];
    if (!slot)
        slot = std::make_unique<Frame>(MakeFrame(static_cast<std::int32_t>(key[0]),
                                                 static_cast<std::int32_t>(key[1]),
                                                 static_cast<std::int32_t>(key[2]), 1));
    return *slot;
}

void Account(benchmark::State& state, const Frame& f)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(f.src.size()));
}

void RunEngineWith(benchmark::State& state, pxv::RowFunction row)
{
    Frame& f = SharedFrame(state);
    const auto multiplier = static_cast<std::int32_t>(state.range(3));
    pxv::LineWindow window;
    if (window.Allocate(f.width, f.bitCount) != pxv::kEngineOk) {
        state.SkipWithError("no memory for the line window");
        return;
    }
    for (auto _ : state) {
        const bool done = row ? pxv::EnhanceFrameWith(row, window, f.src.data(), f.dst.data(), f.width,
                                                      f.height, f.bitCount, multiplier)
                              : pxv::EnhanceFrame(window, f.src.data(), f.dst.data(), f.width, f.height,
                                                  f.bitCount, multiplier);
        benchmark::DoNotOptimize(done);
        benchmark::ClobberMemory();
    }
    Account(state, f);
}

void BM_Engine(benchmark::State& state)
{
    RunEngineWith(state, nullptr);
    state.SetLabel(pxv::EnginePathName(pxv::SelectedEnginePath()));
}

void BM_Reference(benchmark::State& state)
{
    RunEngineWith(state, pxv::EnhanceLineReference);
}

void BM_Memcpy(benchmark::State& state)
{
    Frame& f = SharedFrame(state);
    for (auto _ : state) {
        std::memcpy(f.dst.data(), f.src.data(), f.src.size());
        benchmark::ClobberMemory();
    }
    Account(state, f);
}

// The same call whatever the multiplier: filter2D has no such parameter, so
// for other multipliers it stands as the cost of the usual alternative.
void BM_OpenCV(benchmark::State& state)
{
    Frame& f = SharedFrame(state);
    for (auto _ : state) {
        RunOpenCV(f);
        benchmark::ClobberMemory();
    }
    Account(state, f);
}

// Registered case by case, so that the engine and its baselines run next to
// each other: on a shared machine the ratios then see the same conditions.
void RegisterCases()
{
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
    } kinds[] = {{"BM_Engine", BM_Engine},
                 {"BM_Memcpy", BM_Memcpy},
                 {"BM_OpenCV", BM_OpenCV},
                 {"BM_Reference", BM_Reference}};
    for (std::int64_t bits : pxvbench::kBitCounts)
        for (std::int64_t multiplier : pxvbench::kMultipliers)
            for (const auto& kind : kinds)
                benchmark::RegisterBenchmark(kind.name, kind.run)
                    ->Args({1920, 1080, bits, multiplier})
                    ->Unit(benchmark::kMillisecond);
}

// Passes every run on to the reporter the flags chose, and keeps the time per
// frame of each so that the ratios can follow the table.
class RecordingReporter : public benchmark::BenchmarkReporter {
public:
    RecordingReporter() : m_pDisplay(benchmark::CreateDefaultDisplayReporter()) {}

    bool ReportContext(const Context& context) override { return m_pDisplay->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions, the median stands for the case; otherwise the single run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration && !m_medians.count(run.run_name.str()))
                m_ms[run.run_name.str()] = Milliseconds(run);
            if (median) {
                m_ms[run.run_name.str()] = Milliseconds(run);
                m_medians[run.run_name.str()] = true;
            }
        }
        m_pDisplay->ReportRuns(runs);
    }

    void Finalize() override { m_pDisplay->Finalize(); }

    // ms per frame for "BM_Name/1920/1080/24/100", or a negative value.
    double Get(const std::string& name) const
    {
        const auto it = m_ms.find(name);
        return it == m_ms.end() ? -1.0 : it->second;
    }

private:
    static double Milliseconds(const Run& run)
    {
        return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
               benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    std::unique_ptr<benchmark::BenchmarkReporter> m_pDisplay;
    std::map<std::string, double> m_ms;
    std::map<std::string, bool> m_medians;
};

std::string Figure(double value, const char* format)
{
    if (value < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One line per case that ran; "-" where a column's benchmark was filtered out.
void PrintRatios(const RecordingReporter& results, std::ostream& out)
{
    bool header = false;
    for (const char* bits : {"24", "8"})
        for (const char* multiplier : {"100", "300", "333"}) {
            const std::string args = std::string("1920/1080/") + bits + "/" + multiplier;
            const double engine = results.Get("BM_Engine/" + args);
            if (engine < 0) continue;
            const double reference = results.Get("BM_Reference/" + args);
            const double copy = results.Get("BM_Memcpy/" + args);
            const double peer = results.Get("BM_OpenCV/" + args);
            const auto ratio = [engine](double base) { return base > 0 ? engine / base : -1.0; };
            char line[200];
            if (!header) {
                std::snprintf(line, sizeof line, "\n%-18s %10s %10s %10s %10s %14s %14s\n", "ms per frame",
                              "Engine", "Reference", "Memcpy", "OpenCV", "Engine/Memcpy", "Engine/OpenCV");
                out << line;
                header = true;
            }
            std::snprintf(line, sizeof line, "%-18s %10s %10s %10s %10s %14s %14s\n", args.c_str(),
                          Figure(engine, "%.3f").c_str(), Figure(reference, "%.3f").c_str(),
                          Figure(copy, "%.3f").c_str(), Figure(peer, "%.3f").c_str(),
                          Figure(ratio(copy), "%.2f").c_str(), Figure(ratio(peer), "%.3f").c_str());
            out << line;
        }
}

// At multiplier 100 the engine's output must equal filter2D's, byte for byte,
// on pictures and on noise, wide and narrow, 8 and 24 bits.
bool PeerMatchesEngine()
{
    struct {
        std::int32_t width, height;
    } const sizes[] = {{1920, 1080}, {37, 5}, {1, 3}, {3, 1}, {66, 17}};
    unsigned seed = 11;
    for (std::int32_t bitCount : {24, 8})
        for (const auto& size : sizes) {
            Frame f = MakeFrame(size.width, size.height, bitCount, ++seed);
            if (size.width < 100) {
                std::mt19937 rng(seed);
                for (auto& b : f.src) b = static_cast<std::uint8_t>(rng());
            }
            pxv::LineWindow window;
            if (window.Allocate(f.width, f.bitCount) != pxv::kEngineOk ||
                !pxv::EnhanceFrame(window, f.src.data(), f.dst.data(), f.width, f.height, f.bitCount, 100))
                return false;
            const Bytes engine = f.dst;
            RunOpenCV(f);
            const std::size_t rowBytes = static_cast<std::size_t>(f.width) * pxv::BytesPerPixel(bitCount);
            for (std::int32_t y = 0; y < f.height; ++y)
                if (std::memcmp(engine.data() + y * f.stride, f.dst.data() + y * f.stride, rowBytes) != 0) {
                    std::cerr << "pxv_bench: OpenCV differs from the engine on " << f.width << "x" << f.height
                              << "x" << bitCount << " row " << y << "\n";
                    return false;
                }
        }
    return true;
}

std::string FormatFlag(int argc, char** argv)
{
    const std::string prefix = "--benchmark_format=";
    std::string format = "console";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) format = argv[i] + prefix.size();
    return format;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool console = FormatFlag(argc, argv) == "console";
    RegisterCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    cv::setNumThreads(1);

    if (!PeerMatchesEngine()) return 1;
    std::cerr << "pxv_bench: engine path " << pxv::EnginePathName(pxv::SelectedEnginePath())
              << "; OpenCV filter2D gives the engine's bytes at multiplier 100\n";

    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter, console ? std::cout : std::cerr);
    benchmark::Shutdown();
    return 0;
}
