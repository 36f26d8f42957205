// The one place that picks the row function from the CPU.
#include "EnginePathMask.h"
#include "EngineRows.h"

#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pxv {
namespace {

bool CpuHasAvx2()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!osxsave || !avx) return false;
    // The OS must save the YMM state on context switches (XCR0 bits 1 and 2).
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0x6u) != 0x6u) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0;
}

bool CpuSupports(EnginePath path)
{
    switch (path) {
        case EnginePath::Scalar:
            return true;
        case EnginePath::Sse2:
            return true;  // baseline of both Windows targets and x86-64
        case EnginePath::Avx2:
            return CpuHasAvx2();
    }
    return false;
}

// PXV_ENGINE_PATHS, when set, lists the paths that may be used ("scalar",
// "sse2", "avx2", comma separated).
bool EnvironmentAllows(EnginePath path)
{
    return EngineMaskAllows(std::getenv("PXV_ENGINE_PATHS"), path);
}

}  // namespace

namespace {

// The mask's comma-separated items, empty ones included, exactly as written:
// the one reading of the list, for the engine and for the tools' notes.
std::vector<std::string> MaskItems(const char* mask)
{
    std::vector<std::string> items;
    for (const char* item = mask;;) {
        const char* comma = std::strchr(item, ',');
        if (!comma) {
            items.emplace_back(item);
            return items;
        }
        items.emplace_back(item, comma);
        item = comma + 1;
    }
}

bool IsEnginePathName(const std::string& name)
{
    for (int i = 0; i < kEnginePathCount; ++i)
        if (name == EnginePathName(static_cast<EnginePath>(i))) return true;
    return false;
}

}  // namespace

bool EngineMaskAllows(const char* mask, EnginePath path)
{
    if (!mask || !*mask || path == EnginePath::Scalar) return true;
    const std::string wanted = EnginePathName(path);
    for (const std::string& item : MaskItems(mask))
        if (item == wanted) return true;
    return false;
}

std::vector<std::string> EngineMaskUnknownNames(const char* mask)
{
    std::vector<std::string> unknown;
    if (!mask) return unknown;
    for (std::string& item : MaskItems(mask))
        if (!item.empty() && !IsEnginePathName(item)) unknown.push_back(std::move(item));
    return unknown;
}

const char* EnginePathName(EnginePath path)
{
    switch (path) {
        case EnginePath::Scalar:
            return "scalar";
        case EnginePath::Sse2:
            return "sse2";
        case EnginePath::Avx2:
            return "avx2";
    }
    return "unknown";
}

namespace {

// What this process may use, decided once: the CPU and OS are asked a single
// time, and the environment mask is read at the same moment, so every later
// answer (and the path selected from them) stays consistent.
struct PathTable {
    bool available[kEnginePathCount];
};

PathTable DetectPaths()
{
    PathTable table{};
    for (int i = 0; i < kEnginePathCount; ++i) {
        const EnginePath path = static_cast<EnginePath>(i);
        table.available[i] = CpuSupports(path) && EnvironmentAllows(path);
    }
    return table;
}

const PathTable& Paths()
{
    static const PathTable s_table = DetectPaths();
    return s_table;
}

}  // namespace

bool IsEnginePathAvailable(EnginePath path)
{
    const int index = static_cast<int>(path);
    return index >= 0 && index < kEnginePathCount && Paths().available[index];
}

EnginePath SelectedEnginePath()
{
    if (IsEnginePathAvailable(EnginePath::Avx2)) return EnginePath::Avx2;
    if (IsEnginePathAvailable(EnginePath::Sse2)) return EnginePath::Sse2;
    return EnginePath::Scalar;
}

RowFunction RowFunctionFor(EnginePath path)
{
    if (!IsEnginePathAvailable(path)) return EnhanceLineReference;
    switch (path) {
        case EnginePath::Scalar:
            return EnhanceLineReference;
        case EnginePath::Sse2:
            return sse2::EnhanceLine;
        case EnginePath::Avx2:
            return avx2::EnhanceLine;
    }
    return EnhanceLineReference;
}

RowPairFunction RowPairFunctionFor(EnginePath path)
{
    if (!IsEnginePathAvailable(path)) return nullptr;
    switch (path) {
        case EnginePath::Scalar:
            return nullptr;
        case EnginePath::Sse2:
            return sse2::EnhanceLinePair;
        case EnginePath::Avx2:
#if defined(__x86_64__)
            return avx2::EnhanceLinePair;
#else
            // With the eight vector registers of 32-bit code the AVX2
            // two-row steps spill and ran slower than single rows.
            return nullptr;
#endif
    }
    return nullptr;
}

RowFunction SelectedRowFunction()
{
    static const RowFunction s_pfnRow = RowFunctionFor(SelectedEnginePath());
    return s_pfnRow;
}

RowPairFunction SelectedRowPairFunction()
{
    static const RowPairFunction s_pfnPair = RowPairFunctionFor(SelectedEnginePath());
    return s_pfnPair;
}

}  // namespace pxv
