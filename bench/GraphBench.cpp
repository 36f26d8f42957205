// pxv_graph_bench: the filter streaming in a real DirectShow graph of the
// runtime, 1080p frames at 24 bits and 8-bit grey, no reference clock, as fast
// as the graph takes them. Side by side in one process:
//
//   (a) source -> Null Renderer
//   (b) source -> filter, Enabled cleared (the copy path) -> Null Renderer
//   (c) source -> filter at multiplier 300 -> Null Renderer
//   (d) the engine alone on the same frame (multiplier 300)
//   (e) a memcpy of the frame
//
// and the ratios (c - a) / d (what the filter adds to its pixel work) and
// (b - a) / e (what the copy path costs in frame copies), then the memory a
// streaming graph holds with and without the filter.
//
// --avi FILE.avi: the same for a file through the runtime's File Source and
// AVI Splitter (splitter alone, filter copying, filter enhancing), each over
// the whole file: where pxvenhance's time goes before its writer.
//
// The filter is the shipped module (--filter PATH.ax, default PXVEgHnc.ax
// beside this executable), created through its own class factory.
#include "streams.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "FilterModule.h"
#include "PXVEgHnc.h"
#include "PXVGuids.h"
#include "ZizUzoDisplayName.h"

extern "C" const CLSID CLSID_NullRenderer;

namespace {

using pxvbench::Bytes;

// {5D0B8C41-3A77-4E0F-9C64-0E1B7A2F3D92}
const CLSID CLSID_PxvBenchSource = {
    0x5d0b8c41, 0x3a77, 0x4e0f, {0x9c, 0x64, 0x0e, 0x1b, 0x7a, 0x2f, 0x3d, 0x92}};

constexpr REFERENCE_TIME kFrameTime = 400000;  // 25 frames a second of media time

CMediaType VideoType(LONG width, LONG height, WORD bitCount)
{
    const ULONG cbPalette = bitCount == 8 ? 256 * sizeof(RGBQUAD) : 0;
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(bitCount == 8 ? &MEDIASUBTYPE_RGB8 : &MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetTemporalCompression(FALSE);
    auto* pvi = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER) + cbPalette));
    ZeroMemory(pvi, sizeof(VIDEOINFOHEADER) + cbPalette);
    BITMAPINFOHEADER& bmi = pvi->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = bitCount;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = pxv::FrameStride(width, bitCount) * pxv::FrameRows(height);
    bmi.biClrUsed = bitCount == 8 ? 256 : 0;
    pvi->AvgTimePerFrame = kFrameTime;
    auto* pPalette = reinterpret_cast<RGBQUAD*>(pvi + 1);
    for (ULONG i = 0; i < cbPalette / sizeof(RGBQUAD); ++i)
        pPalette[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    mt.SetSampleSize(bmi.biSizeImage);
    return mt;
}

class CBenchSource;

// Offers one type and pushes frames from the caller's thread. Each buffer
// of the allocator gets the frame's bytes the first time it comes round;
// after that the source only stamps and delivers, so that the graph's own
// cost is what case (a) measures.
class CBenchSourcePin : public CBaseOutputPin {
public:
    CBenchSourcePin(CBenchSource* pFilter, CCritSec* pLock, HRESULT* phr, const CMediaType& mt,
                    const Bytes& frame);

    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == m_type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

    HRESULT PushFrames(int count);

private:
    CMediaType m_type;
    const Bytes& m_frame;
    std::set<BYTE*> m_filled;
    REFERENCE_TIME m_tNext = 0;
};

class CBenchSource : public CBaseFilter {
public:
    // Starts with one reference.
    static CBenchSource* Create(const CMediaType& mt, const Bytes& frame)
    {
        auto* pSource = new CBenchSource(mt, frame);
        pSource->NonDelegatingAddRef();
        return pSource;
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin.get() : nullptr; }
    CBenchSourcePin* Pin() const { return m_pPin.get(); }

private:
    CBenchSource(const CMediaType& mt, const Bytes& frame)
        : CBaseFilter(TEXT("benchmark source"), nullptr, &m_csFilter, CLSID_PxvBenchSource)
    {
        HRESULT hr = S_OK;
        m_pPin = std::make_unique<CBenchSourcePin>(this, &m_csFilter, &hr, mt, frame);
    }

    CCritSec m_csFilter;
    std::unique_ptr<CBenchSourcePin> m_pPin;
};

CBenchSourcePin::CBenchSourcePin(CBenchSource* pFilter, CCritSec* pLock, HRESULT* phr, const CMediaType& mt,
                                 const Bytes& frame)
    : CBaseOutputPin(TEXT("benchmark source pin"), pFilter, pLock, phr, L"Out"), m_type(mt), m_frame(frame)
{
}

HRESULT CBenchSourcePin::GetMediaType(int iPosition, CMediaType* pmt)
{
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(m_type);
}

HRESULT CBenchSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest)
{
    // One buffer unless the peer asks for more: delivery is synchronous, and
    // the frames in flight then take the same memory as the engine alone
    // (one source, one destination), so that the cases differ by what the
    // graph does, not by how much of the frames the caches hold.
    pRequest->cBuffers = std::max(pRequest->cBuffers, 1L);
    pRequest->cbBuffer = std::max(pRequest->cbBuffer, static_cast<long>(m_frame.size()));
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= static_cast<long>(m_frame.size()) ? S_OK : E_FAIL;
}

HRESULT CBenchSourcePin::PushFrames(int count)
{
    for (int i = 0; i < count; ++i) {
        IMediaSample* pRaw = nullptr;
        HRESULT hr = GetDeliveryBuffer(&pRaw, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        CComRef<IMediaSample> pSample(pRaw, false);
        BYTE* pData = nullptr;
        hr = pSample->GetPointer(&pData);
        if (FAILED(hr)) return hr;
        if (m_filled.insert(pData).second) std::memcpy(pData, m_frame.data(), m_frame.size());
        pSample->SetActualDataLength(static_cast<long>(m_frame.size()));
        REFERENCE_TIME tStart = m_tNext, tStop = m_tNext + kFrameTime;
        m_tNext = tStop;
        pSample->SetTime(&tStart, &tStop);
        pSample->SetSyncPoint(TRUE);
        hr = Deliver(pSample.Get());
        if (hr != S_OK) return FAILED(hr) ? hr : E_ABORT;
    }
    return S_OK;
}

CComRef<IPin> FirstPin(IBaseFilter* pFilter, PIN_DIRECTION wanted)
{
    CComRef<IEnumPins> pEnum;
    if (FAILED(pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()))) return {};
    IPin* pPin = nullptr;
    while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
        CComRef<IPin> pHeld(pPin, false);
        PIN_DIRECTION direction;
        if (SUCCEEDED(pPin->QueryDirection(&direction)) && direction == wanted) return pHeld;
    }
    return {};
}

enum class Route { Direct, Copy, Enhance };

const char* RouteName(Route route)
{
    switch (route) {
        case Route::Direct:
            return "source -> renderer";
        case Route::Copy:
            return "filter, Enabled off";
        case Route::Enhance:
            return "filter at 300";
    }
    return "";
}

// One graph: an upstream (our source or an AVI file), maybe the filter,
// the system's Null Renderer; no clock.
class CBenchGraph {
public:
    ~CBenchGraph() { Release(); }

    // Creates the graph and the filter the route needs; upstream is then
    // added by the caller and connected with ConnectUpstream.
    bool Create(Route route, CFilterModule& module, const std::wstring& axPath)
    {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                      m_pGraph.ReleaseAndGetVoid());
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  m_pRenderer.ReleaseAndGetVoid());
        if (SUCCEEDED(hr)) hr = m_pGraph->AddFilter(m_pRenderer.Get(), L"Null Renderer");
        if (SUCCEEDED(hr) && route != Route::Direct) hr = AddFilter(route, module, axPath);
        return Check(hr, "building the graph");
    }

    IGraphBuilder* Graph() const { return m_pGraph.Get(); }

    // pOut (the upstream's video pin) -> [filter] -> renderer.
    bool ConnectUpstream(IPin* pOut)
    {
        CComRef<IPin> pRendererIn = FirstPin(m_pRenderer.Get(), PINDIR_INPUT);
        HRESULT hr = E_FAIL;
        if (!m_pFilter) {
            hr = m_pGraph->ConnectDirect(pOut, pRendererIn.Get(), nullptr);
        } else {
            CComRef<IPin> pIn = FirstPin(m_pFilter.Get(), PINDIR_INPUT);
            CComRef<IPin> pFilterOut = FirstPin(m_pFilter.Get(), PINDIR_OUTPUT);
            hr = m_pGraph->ConnectDirect(pOut, pIn.Get(), nullptr);
            if (SUCCEEDED(hr)) hr = m_pGraph->ConnectDirect(pFilterOut.Get(), pRendererIn.Get(), nullptr);
        }
        CComRef<IMediaFilter> pMediaFilter;
        if (SUCCEEDED(hr)) hr = m_pGraph->QueryInterface(IID_IMediaFilter, pMediaFilter.ReleaseAndGetVoid());
        if (SUCCEEDED(hr)) hr = pMediaFilter->SetSyncSource(nullptr);
        if (SUCCEEDED(hr)) hr = m_pGraph->QueryInterface(IID_IMediaControl, m_pControl.ReleaseAndGetVoid());
        return Check(hr, "connecting the graph");
    }

    // Without a clock every filter runs once Run returns; the renderer's
    // state stays intermediate until its first sample, so it is not waited
    // for.
    bool Run() { return Check(m_pControl->Run(), "running the graph"); }

    // Waits for the renderer's EC_COMPLETE (a source of ours must have
    // delivered end of stream first).
    bool WaitForCompletion()
    {
        CComRef<IMediaEvent> pEvents;
        long code = 0;
        HRESULT hr = m_pGraph->QueryInterface(IID_IMediaEvent, pEvents.ReleaseAndGetVoid());
        if (SUCCEEDED(hr)) hr = pEvents->WaitForCompletion(60000, &code);
        if (SUCCEEDED(hr) && code != EC_COMPLETE) hr = E_FAIL;
        return Check(hr, "waiting for the end of the stream");
    }

    void Release()
    {
        if (m_pControl) m_pControl->Stop();
        m_pControl = {};
        m_pFilter = {};
        m_pRenderer = {};
        m_pGraph = {};
    }

private:
    HRESULT AddFilter(Route route, CFilterModule& module, const std::wstring& axPath)
    {
        std::wstring problem;
        HRESULT hr = module.CreateFilter(axPath, m_pFilter.ReleaseAndGetAddressOf(), problem);
        if (FAILED(hr)) {
            std::fwprintf(stderr, L"pxv_graph_bench: %ls: %ls\n", axPath.c_str(), problem.c_str());
            return hr;
        }
        CComRef<IPXVZizUzo> pSettings;
        hr = m_pFilter->QueryInterface(IID_IPXVZizUzo, pSettings.ReleaseAndGetVoid());
        if (SUCCEEDED(hr))
            hr = pSettings->put_Enabled(route == Route::Enhance ? VARIANT_TRUE : VARIANT_FALSE);
        if (SUCCEEDED(hr)) hr = pSettings->put_EnableMultiplier(VARIANT_TRUE);
        if (SUCCEEDED(hr)) hr = pSettings->put_Multiplier(300);
        if (SUCCEEDED(hr)) hr = m_pGraph->AddFilter(m_pFilter.Get(), kZizUzoDisplayName);
        return hr;
    }

    static bool Check(HRESULT hr, const char* what)
    {
        if (FAILED(hr))
            std::fprintf(stderr, "pxv_graph_bench: %s failed: 0x%08lX\n", what,
                         static_cast<unsigned long>(hr));
        return SUCCEEDED(hr);
    }

    CComRef<IGraphBuilder> m_pGraph;
    CComRef<IBaseFilter> m_pRenderer;
    CComRef<IBaseFilter> m_pFilter;
    CComRef<IMediaControl> m_pControl;
};

// A running graph fed by a source of ours.
struct PushedGraph {
    Route route;
    CBenchGraph graph;
    CComRef<CBenchSource> source;
};

bool StartPushedGraph(PushedGraph& g, Route route, const CMediaType& mt, const Bytes& frame,
                      CFilterModule& module, const std::wstring& axPath)
{
    g.route = route;
    g.source = CComRef<CBenchSource>(CBenchSource::Create(mt, frame), false);
    if (!g.graph.Create(route, module, axPath) ||
        FAILED(g.graph.Graph()->AddFilter(g.source.Get(), L"benchmark source")) ||
        !g.graph.ConnectUpstream(g.source->Pin()) || !g.graph.Run())
        return false;
    return SUCCEEDED(g.source->Pin()->PushFrames(4));  // buffers filled, caches warm
}

bool StopPushedGraph(PushedGraph& g)
{
    const bool ok = SUCCEEDED(g.source->Pin()->DeliverEndOfStream()) && g.graph.WaitForCompletion();
    g.graph.Release();
    g.source = {};
    return ok;
}

SIZE_T WorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize
                                                                                 : 0;
}

struct Contender {
    const char* name;
    std::function<bool()> batch;  // kBatch frames
    double best = 1e30;
};

constexpr int kBatch = 8;

// --only LETTERS: just those cases of (a)..(e), for profiling one of them.
std::wstring g_only;
// --size WxH: other frames than 1080p. Tiny frames leave only the graph's
// fixed cost per sample, which 1080p frames mix with their bytes.
LONG g_width = pxvbench::kWidth;
LONG g_height = pxvbench::kHeight;

// (a)..(e) of one bit depth, batch by batch in turn, the best batch of each.
bool RunPushedCases(WORD bitCount, int rounds, CFilterModule& module, const std::wstring& axPath)
{
    const pxvbench::Frame frame = pxvbench::MakeFrame(g_width, g_height, bitCount, 7);
    const CMediaType mt = VideoType(frame.width, frame.height, bitCount);
    PushedGraph graphs[3];
    const Route routes[3] = {Route::Direct, Route::Copy, Route::Enhance};
    for (int i = 0; i < 3; ++i)
        if (!StartPushedGraph(graphs[i], routes[i], mt, frame.src, module, axPath)) return false;

    Bytes dst(frame.src.size());
    pxv::LineWindow window;
    if (window.Allocate(frame.width, bitCount) != pxv::kEngineOk) return false;
    std::vector<Contender> contenders;
    for (PushedGraph& g : graphs)
        contenders.push_back(
            {RouteName(g.route), [&g] { return SUCCEEDED(g.source->Pin()->PushFrames(kBatch)); }});
    contenders.push_back({"engine alone at 300", [&] {
                              for (int i = 0; i < kBatch; ++i)
                                  pxv::EnhanceFrame(window, frame.src.data(), dst.data(), frame.width,
                                                    frame.height, bitCount, 300);
                              return true;
                          }});
    contenders.push_back({"memcpy of the frame", [&] {
                              for (int i = 0; i < kBatch; ++i) {
                                  std::memcpy(dst.data(), frame.src.data(), dst.size());
                                  pxvbench::ClobberMemory();
                              }
                              return true;
                          }});
    for (int round = 0; round < rounds; ++round)
        for (Contender& k : contenders) {
            if (!g_only.empty() &&
                g_only.find(static_cast<wchar_t>(L'a' + (&k - contenders.data()))) == std::wstring::npos)
                continue;
            const pxvbench::Clock::time_point start = pxvbench::Clock::now();
            if (!k.batch()) return false;
            k.best = std::min(k.best, pxvbench::SecondsSince(start) / kBatch);
        }
    for (PushedGraph& g : graphs)
        if (!StopPushedGraph(g)) return false;

    std::printf("\n%d-bit %ldx%ld frames pushed into the Null Renderer, best of %d batches of %d\n", bitCount,
                static_cast<long>(g_width), static_cast<long>(g_height), rounds, kBatch);
    const char letters[] = "abcde";
    for (size_t i = 0; i < contenders.size(); ++i)
        std::printf("  (%c) %-22s %8.1f fps %8.3f ms\n", letters[i], contenders[i].name,
                    1.0 / contenders[i].best, contenders[i].best * 1e3);
    const double a = contenders[0].best, b = contenders[1].best, c = contenders[2].best;
    const double d = contenders[3].best, e = contenders[4].best;
    std::printf("  (c - a) / d = %.2f   (target <= 1.2: the filter adds at most 20 %% to its pixel work)\n",
                (c - a) / d);
    std::printf("  (b - a) / e = %.2f   (target <= 1.5: the copy path costs at most 1.5 frame copies)\n",
                (b - a) / e);
    return true;
}

// Working set a running graph adds, sampled at every frame; in frames.
bool RunMemoryCases(WORD bitCount, CFilterModule& module, const std::wstring& axPath)
{
    const pxvbench::Frame frame = pxvbench::MakeFrame(g_width, g_height, bitCount, 7);
    const CMediaType mt = VideoType(frame.width, frame.height, bitCount);
    double added[2] = {};
    const Route routes[2] = {Route::Direct, Route::Enhance};
    for (int i = 0; i < 2; ++i) {
        const SIZE_T before = WorkingSet();
        SIZE_T peak = before;
        {
            PushedGraph g;
            if (!StartPushedGraph(g, routes[i], mt, frame.src, module, axPath)) return false;
            for (int n = 0; n < 30; ++n) {
                if (FAILED(g.source->Pin()->PushFrames(1))) return false;
                peak = std::max(peak, WorkingSet());
            }
            if (!StopPushedGraph(g)) return false;
        }
        added[i] = static_cast<double>(peak - before) / static_cast<double>(frame.src.size());
    }
    std::printf(
        "  working set added while streaming: (a) %.2f frames, (c) %.2f frames; (c) - (a) = %.2f frames"
        " (target <= 2)\n",
        added[0], added[1], added[1] - added[0]);
    return true;
}

// --- AVI files through the runtime's splitter ----------------------------------------

bool TimeAviRoute(const std::wstring& file, Route route, CFilterModule& module, const std::wstring& axPath,
                  double& fps, long& frames)
{
    CBenchGraph graph;
    CComRef<IBaseFilter> pSource, pSplitter;
    if (!graph.Create(route, module, axPath)) return false;
    HRESULT hr =
        graph.Graph()->AddSourceFilter(file.c_str(), L"File Source", pSource.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              pSplitter.ReleaseAndGetVoid());
    if (SUCCEEDED(hr)) hr = graph.Graph()->AddFilter(pSplitter.Get(), L"AVI Splitter");
    if (SUCCEEDED(hr)) {
        CComRef<IPin> pOut = FirstPin(pSource.Get(), PINDIR_OUTPUT);
        CComRef<IPin> pIn = FirstPin(pSplitter.Get(), PINDIR_INPUT);
        hr = graph.Graph()->ConnectDirect(pOut.Get(), pIn.Get(), nullptr);
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "pxv_graph_bench: cannot open the AVI file: 0x%08lX\n",
                     static_cast<unsigned long>(hr));
        return false;
    }
    CComRef<IPin> pVideo = FirstPin(pSplitter.Get(), PINDIR_OUTPUT);
    if (!pVideo || !graph.ConnectUpstream(pVideo.Get())) return false;
    CComRef<IMediaSeeking> pSeeking;
    LONGLONG duration = 0;
    if (SUCCEEDED(graph.Graph()->QueryInterface(IID_IMediaSeeking, pSeeking.ReleaseAndGetVoid())))
        pSeeking->GetDuration(&duration);
    const pxvbench::Clock::time_point start = pxvbench::Clock::now();
    if (!graph.Run() || !graph.WaitForCompletion()) return false;
    const double seconds = pxvbench::SecondsSince(start);
    AM_MEDIA_TYPE mt{};
    REFERENCE_TIME tFrame = kFrameTime;
    if (SUCCEEDED(pVideo->ConnectionMediaType(&mt))) {
        if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) &&
            reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame > 0)
            tFrame = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
        FreeMediaType(mt);
    }
    frames = static_cast<long>((duration + tFrame / 2) / tFrame);
    fps = frames / seconds;
    return true;
}

bool RunAviCases(const std::wstring& file, int rounds, CFilterModule& module, const std::wstring& axPath)
{
    const Route routes[3] = {Route::Direct, Route::Copy, Route::Enhance};
    double best[3] = {};
    long frames = 0;
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < 3; ++i) {
            double fps = 0;
            if (!TimeAviRoute(file, routes[i], module, axPath, fps, frames)) return false;
            best[i] = std::max(best[i], fps);
        }
    std::printf("\nFile Source -> AVI Splitter -> ... -> Null Renderer, %ld frames, best of %d runs\n",
                frames, rounds);
    for (int i = 0; i < 3; ++i) std::printf("  %-22s %8.1f fps\n", RouteName(routes[i]), best[i]);
    return true;
}

std::wstring BesideThisExecutable(const wchar_t* name)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    const size_t slash = folder.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1)) + name;
}

// Filters save their settings to the user's key when released: the
// benchmark's own go to a key of this process that is removed at the end.
class CPrivateUserKey {
public:
    CPrivateUserKey()
    {
        m_path = "Software\\PXVZizUzo Benchmark\\process-" + std::to_string(GetCurrentProcessId());
        if (RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &m_hKey, nullptr) == ERROR_SUCCESS)
            RegOverridePredefKey(HKEY_CURRENT_USER, m_hKey);
    }
    ~CPrivateUserKey()
    {
        if (!m_hKey) return;
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(m_hKey);
        RegDeleteTreeA(HKEY_CURRENT_USER, m_path.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\PXVZizUzo Benchmark");
    }

private:
    std::string m_path;
    HKEY m_hKey = nullptr;
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring axPath = BesideThisExecutable(L"PXVEgHnc.ax");
    std::wstring avi;
    int rounds = 12;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--filter") == 0 && i + 1 < argc)
            axPath = argv[++i];
        else if (std::wcscmp(argv[i], L"--avi") == 0 && i + 1 < argc)
            avi = argv[++i];
        else if (std::wcscmp(argv[i], L"--only") == 0 && i + 1 < argc)
            g_only = argv[++i];
        else if (std::wcscmp(argv[i], L"--size") == 0 && i + 1 < argc &&
                 std::swscanf(argv[i + 1], L"%ldx%ld", &g_width, &g_height) == 2 && g_width > 2 &&
                 g_height > 0)
            ++i;
        else if (std::wcscmp(argv[i], L"--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, _wtoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: pxv_graph_bench [--filter PATH.ax] [--rounds N] [--only abcde] [--size WxH] "
                         "[--avi FILE.avi]\n");
            return 2;
        }
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    bool ok = true;
    {
        CPrivateUserKey userKey;
        CFilterModule module;
#ifdef _WIN64
        std::printf("\nGraph benchmark, x64 (Windows x86_64 under Wine), engine path %s\n",
                    pxv::EnginePathName(pxv::SelectedEnginePath()));
#else
        std::printf("\nGraph benchmark, x86 (Windows i686 under Wine), engine path %s\n",
                    pxv::EnginePathName(pxv::SelectedEnginePath()));
#endif
        if (!avi.empty()) {
            ok = RunAviCases(avi, rounds, module, axPath);
        } else {
            for (WORD bits : {WORD(24), WORD(8)})
                ok = ok && RunPushedCases(bits, rounds, module, axPath) &&
                     RunMemoryCases(bits, module, axPath);
        }
        std::fflush(stdout);
    }
    CoUninitialize();
    return ok ? 0 : 1;
}
