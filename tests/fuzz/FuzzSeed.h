// The seed, first case and case count of a hostile-input run, from the
// environment, so that a failing case can be replayed on its own:
//   PXV_FUZZ_SEED=S PXV_FUZZ_FIRST=I PXV_FUZZ_COUNT=1
// (PXV_FUZZ_SCALE multiplies the count: the long run sets it).
// Every case draws from a generator seeded by (seed, case index) alone, so a
// case is the same whatever ran before it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <sanitizer/common_interface_defs.h>
#endif

namespace pxv::test::fuzz {

struct RunRange {
    std::uint64_t seed;
    std::uint64_t first;
    std::uint64_t count;
};

inline std::uint64_t EnvNumber(const char* pszName, std::uint64_t fallback)
{
    const char* psz = std::getenv(pszName);
    return (psz && *psz) ? std::strtoull(psz, nullptr, 0) : fallback;
}

// The run's range; a seed not given is taken from the clock. The values are
// printed before the first case, so that any failure can be replayed.
inline RunRange RangeFromEnvironment(const char* pszWhat, std::uint64_t defaultCount)
{
    RunRange r{};
    r.seed = EnvNumber("PXV_FUZZ_SEED", std::random_device{}());
    // The long run multiplies every count it does not set itself.
    r.count = EnvNumber("PXV_FUZZ_COUNT", defaultCount) *
              std::max<std::uint64_t>(1, EnvNumber("PXV_FUZZ_SCALE", 1));
    // Entries of one run that share a seed take consecutive ranges.
    r.first = EnvNumber("PXV_FUZZ_FIRST", EnvNumber("PXV_FUZZ_ENTRY", 0) * r.count);
    std::printf("%s: PXV_FUZZ_SEED=%llu PXV_FUZZ_FIRST=%llu PXV_FUZZ_COUNT=%llu\n", pszWhat,
                static_cast<unsigned long long>(r.seed), static_cast<unsigned long long>(r.first),
                static_cast<unsigned long long>(r.count));
    std::fflush(stdout);
    return r;
}

// The generator of one case.
inline std::mt19937_64 CaseEngine(std::uint64_t seed, std::uint64_t index)
{
    std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                      static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(index >> 32)};
    return std::mt19937_64(seq);
}

// A case that crashes the process (an access violation under Wine, a
// sanitizer report natively) still names itself for the replay.
struct CrashWatch {
    std::uint64_t seed = 0;
    const volatile std::uint64_t* pCase = nullptr;

    static CrashWatch& Current()
    {
        static CrashWatch watch;
        return watch;
    }
    static void Print()
    {
        const CrashWatch& w = Current();
        if (w.pCase) {
            std::fprintf(stderr,
                         "crashed in a case: PXV_FUZZ_SEED=%llu PXV_FUZZ_FIRST=%llu PXV_FUZZ_COUNT=1\n",
                         static_cast<unsigned long long>(w.seed), static_cast<unsigned long long>(*w.pCase));
            std::fflush(stderr);
        }
    }
#ifdef _WIN32
    static LONG WINAPI OnException(EXCEPTION_POINTERS*)
    {
        Print();
        return EXCEPTION_CONTINUE_SEARCH;
    }
#endif
};

inline void ReportCrashesOf(std::uint64_t seed, const volatile std::uint64_t* pCase)
{
    CrashWatch::Current().seed = seed;
    CrashWatch::Current().pCase = pCase;
#ifdef _WIN32
    SetUnhandledExceptionFilter(&CrashWatch::OnException);
#else
    __sanitizer_set_death_callback(&CrashWatch::Print);
#endif
}

}  // namespace pxv::test::fuzz
