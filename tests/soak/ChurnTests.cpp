// A thousand lives of the filter, each as a host gives it one: made by its
// CLSID through the module's class factory, added to a graph, connected,
// a few frames streamed, disconnected and released. At the end the module
// can unload, and the process's handles and private bytes are back at the
// level they reached after the first cycles (allocators, thread pools and
// caches of the runtime settle during those).
#include "SoakGraph.h"

#include <psapi.h>
#include <winternl.h>

#include <cstdio>
#include <vector>

#include "PXVGuids.h"

namespace {

constexpr int kCycles = 1000;
constexpr int kWarmUpCycles = 100;
constexpr int kFramesPerCycle = 3;
// What the runtime may still move after warm-up: a few handles of its own
// pools, and heap it keeps for reuse.
constexpr DWORD kHandleTolerance = 8;
constexpr SIZE_T kPrivateBytesTolerance = 1024 * 1024;  // about 1 KB a cycle

struct ProcessLevels {
    DWORD cHandles = 0;
    SIZE_T cbPrivate = 0;
};

// The process's handles as the system's handle table lists them: Wine
// answers GetProcessHandleCount with 0.
DWORD HandleCount()
{
    DWORD cHandles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &cHandles) && cHandles) {
        return cHandles;
    }
    struct Entry {
        ULONG ulProcessId;
        BYTE bType;
        BYTE bFlags;
        USHORT usHandle;
        PVOID pObject;
        ACCESS_MASK access;
    };
    struct Table {
        ULONG cEntries;
        Entry entries[1];
    };
    std::vector<BYTE> buffer(1 << 20);
    for (int attempt = 0; attempt < 4; ++attempt, buffer.resize(buffer.size() * 4)) {
        ULONG cbReturned = 0;
        const NTSTATUS status =
            NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(16), buffer.data(),
                                     static_cast<ULONG>(buffer.size()), &cbReturned);
        if (status == 0) {
            const Table* pTable = reinterpret_cast<const Table*>(buffer.data());
            for (ULONG i = 0; i < pTable->cEntries; ++i) {
                cHandles += pTable->entries[i].ulProcessId == GetCurrentProcessId();
            }
            return cHandles;
        }
    }
    return 0;
}

// Committed private memory: PrivateUsage where the system fills it in (not
// Wine), otherwise the sum of the committed private regions.
SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters) &&
        counters.PrivateUsage) {
        return counters.PrivateUsage;
    }
    SIZE_T cb = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (const BYTE* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
         p = static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            cb += info.RegionSize;
        }
        if (static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize < p) {
            break;  // wrapped at the top of the address space
        }
    }
    return cb;
}

ProcessLevels Levels()
{
    return {HandleCount(), PrivateBytes()};
}

std::wstring WindowsPath(const char* pszUnix)
{
    std::wstring path = L"Z:";
    for (const char* p = pszUnix; *p; ++p) {
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    }
    return path;
}

// The shipped module, loaded as COM loads an in-process server.
class CModule {
public:
    CModule() : m_hModule(LoadLibraryW(WindowsPath(PXV_AX_PATH).c_str())) {}
    ~CModule()
    {
        if (m_hModule) {
            FreeLibrary(m_hModule);
        }
    }
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    HRESULT ClassFactory(IClassFactory** ppFactory) const
    {
        auto pfn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllGetClassObject")));
        return pfn ? pfn(CLSID_PXVZizUzo, IID_IClassFactory, reinterpret_cast<void**>(ppFactory)) : E_FAIL;
    }
    HRESULT CanUnloadNow() const
    {
        auto pfn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllCanUnloadNow")));
        return pfn ? pfn() : E_FAIL;
    }
    bool Loaded() const { return m_hModule != nullptr; }

private:
    HMODULE m_hModule;
};

class Churn : public pxv::test::soak::SoakGraph {
protected:
    // One life; false with the step that failed.
    bool Cycle(const CModule& module, const pxv::test::soak::CFrameOracle& oracle, long& cFrame,
               std::string& failure)
    {
        CComRef<IClassFactory> pFactory;
        CComRef<IBaseFilter> pFilter;
        HRESULT hr = module.ClassFactory(pFactory.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, pFilter.ReleaseAndGetVoid());
        }
        pFactory.Reset();
        if (FAILED(hr)) {
            failure = "create";
            return false;
        }
        if (FAILED(InsertFilter(pFilter.Get()))) {
            failure = "connect";
            return false;
        }
        if (FAILED(m_pControl->Run())) {
            failure = "run";
            return false;
        }
        for (int i = 0; i < kFramesPerCycle; ++i) {
            if (Push(cFrame++, oracle) != S_OK) {
                failure = "stream";
                return false;
            }
        }
        if (FAILED(m_pControl->Stop())) {
            failure = "stop";
            return false;
        }
        // Removing a filter disconnects every pin of it.
        if (m_pGraph->RemoveFilter(pFilter.Get()) != S_OK) {
            failure = "disconnect";
            return false;
        }
        if (pFilter.Detach()->Release() != 0) {
            failure = "release (references left)";
            return false;
        }
        return true;
    }
};

TEST_F(Churn, ThousandLivesLeaveNothingBehind)
{
    const pxv::test::soak::CFrameOracle oracle(kWidth, kHeight, 3, {100});
    pxv::test::soak::CCheckingGrabber grabber(oracle);
    AddEnds(&grabber);
    if (HasFatalFailure()) {
        return;
    }
    CModule module;
    ASSERT_TRUE(module.Loaded());
    pxv::test::Watchdog watchdog("filter churn", 240000);
    long cFrame = 0;
    ProcessLevels warm{};
    for (int i = 0; i < kCycles; ++i) {
        std::string failure;
        ASSERT_TRUE(Cycle(module, oracle, cFrame, failure)) << "cycle " << i << ": " << failure;
        if (i + 1 == kWarmUpCycles) {
            warm = Levels();
        }
    }
    const ProcessLevels end = Levels();
    std::printf("after %d cycles: %lu handles, %lu KB private; at the end: %lu handles, %lu KB private\n",
                kWarmUpCycles, static_cast<unsigned long>(warm.cHandles),
                static_cast<unsigned long>(warm.cbPrivate / 1024), static_cast<unsigned long>(end.cHandles),
                static_cast<unsigned long>(end.cbPrivate / 1024));
    EXPECT_LE(end.cHandles, warm.cHandles + kHandleTolerance);
    EXPECT_LE(end.cbPrivate, warm.cbPrivate + kPrivateBytesTolerance);
    EXPECT_EQ(S_OK, module.CanUnloadNow());
    EXPECT_EQ(kCycles * kFramesPerCycle, grabber.m_cFrames.load());
    EXPECT_EQ(0, grabber.m_cWrong.load());
}

}  // namespace
