// pxvplay: plays an AVI file through the VOXA Video Edge Enhance Filter in
// the system's video renderer, over and over, with the filter's property
// frame beside the video, so that the effect can be tuned while watching.
// Closing the frame or the video window ends it.
//
// Exit status: 0 closed by the user; 2 bad command line or a file it cannot
// play; 1 the runtime or the filter failed.

#include <windows.h>
#include <objbase.h>
#include <olectl.h>
#include <ocidl.h>
#include <prsht.h>

#include <new>
#include <string>
#include <vector>

#include "FilterModule.h"
#include "Messages.h"
#include "PlayGraph.h"
#include "WindowClosing.h"
#include "WindowLayout.h"
#include "ZizUzoDisplayName.h"

namespace {

constexpr wchar_t kUsage[] = L"usage: pxvplay [--filter PATH.ax] IN.avi";
constexpr UINT WM_GRAPH_EVENT = WM_APP + 1;
constexpr UINT WM_FRAME_SHOWN = WM_APP + 2;
constexpr wchar_t kOwnerClass[] = L"pxvplay frame owner";
// About the size of the frame with the filter's two pages: where the video
// goes before the frame shows, and the frame's real size takes its place.
constexpr SIZE kFrameEstimate = {380, 280};

#ifdef _WIN64
constexpr const wchar_t* kOurBits = L"64-bit";
#else
constexpr const wchar_t* kOurBits = L"32-bit";
#endif

void Report(const std::wstring& subject, const std::wstring& problem)
{
    WriteStderr(L"pxvplay: " + subject + (subject.empty() ? L"" : L": ") + problem + L"\n");
}

int Report(const JobFailure& failure)
{
    Report(failure.subject, failure.problem);
    return failure.exitCode;
}

struct PlayCommand {
    std::wstring input;
    std::wstring filterPath;
    bool help = false;
};

bool ParseCommandLine(const std::vector<std::wstring>& args, PlayCommand& command, std::wstring& problem)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"--help" || arg == L"-h") {
            command.help = true;
        } else if (arg == L"--filter") {
            if (++i == args.size()) {
                problem = L"--filter needs the path of a PXVEgHnc.ax";
                return false;
            }
            command.filterPath = args[i];
        } else if (arg.size() > 1 && arg[0] == L'-') {
            problem = L"unknown option " + arg;
            return false;
        } else if (command.input.empty()) {
            command.input = arg;
        } else {
            problem = L"one input file only (" + command.input + L" and " + arg + L")";
            return false;
        }
    }
    if (command.input.empty() && !command.help) {
        problem = L"name the AVI file to play";
        return false;
    }
    return true;
}

std::wstring FullPath(const std::wstring& path)
{
    wchar_t szFull[MAX_PATH * 4];
    const DWORD cch = GetFullPathNameW(path.c_str(), MAX_PATH * 4, szFull, nullptr);
    return cch && cch < MAX_PATH * 4 ? szFull : path;
}

// The pages of a filter loaded from a file are not registered: their class
// objects come from the same file and are registered for this process only.
class CPageClasses {
public:
    ~CPageClasses()
    {
        for (DWORD dwCookie : m_cookies) CoRevokeClassObject(dwCookie);
        if (m_hModule) FreeLibrary(m_hModule);
    }

    void Register(const std::wstring& axPath, const CAUUID& pages)
    {
        using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
        m_hModule = LoadLibraryExW(axPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        const auto pGetClassObject =
            m_hModule ? reinterpret_cast<GetClassObjectFunction>(
                            reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllGetClassObject")))
                      : nullptr;
        for (ULONG i = 0; pGetClassObject && i < pages.cElems; ++i) {
            IUnknown* pFactory = nullptr;
            DWORD dwCookie = 0;
            if (FAILED(
                    pGetClassObject(pages.pElems[i], IID_IClassFactory, reinterpret_cast<void**>(&pFactory))))
                continue;
            if (SUCCEEDED(CoRegisterClassObject(pages.pElems[i], pFactory, CLSCTX_INPROC_SERVER,
                                                REGCLS_MULTIPLEUSE, &dwCookie)))
                m_cookies.push_back(dwCookie);
            pFactory->Release();
        }
    }

private:
    HMODULE m_hModule = nullptr;
    std::vector<DWORD> m_cookies;
};

// The hidden owner of the property frame: placed where the frame goes, it
// receives the graph's events while the frame runs its own message loop.
struct FrameOwner {
    CPlayGraph* pGraph = nullptr;
    VideoSize videoSize = {};
    RECT video = {};  // where the video window is
    HWND hwndOwner = nullptr;
    bool bFramePlaced = false;
    bool bPagesChecked = false;
    JobFailure failure;
    PlayState state = PlayState::Playing;
};

// The work area of the monitor that holds the most of rect.
RECT WorkAreaAt(const RECT& rect)
{
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &monitor)) return monitor.rcWork;
    RECT workArea = {0, 0, 1024, 768};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
    return workArea;
}

RECT PrimaryWorkArea()
{
    const RECT origin = {0, 0, 1, 1};
    return WorkAreaAt(origin);
}

// The video window of this thread: the visible window with our caption.
struct VideoSearch {
    const wchar_t* pszCaption;
    HWND hwndFound;
};

BOOL CALLBACK FindVideoWindow(HWND hwnd, LPARAM lParam)
{
    auto* pSearch = reinterpret_cast<VideoSearch*>(lParam);
    wchar_t szText[MAX_PATH] = {};
    GetWindowTextW(hwnd, szText, MAX_PATH);
    if (!IsWindowVisible(hwnd) || std::wstring(szText) != pSearch->pszCaption) return TRUE;
    pSearch->hwndFound = hwnd;
    return FALSE;
}

struct FrameSearch {
    HWND hwndOwner;
    HWND hwndFound;
};

BOOL CALLBACK FindFrameWindow(HWND hwnd, LPARAM lParam)
{
    auto* pSearch = reinterpret_cast<FrameSearch*>(lParam);
    wchar_t szClass[16] = {};
    GetClassNameW(hwnd, szClass, 16);
    if (hwnd == pSearch->hwndOwner || !IsWindowVisible(hwnd) || std::wstring(szClass) != L"#32770")
        return TRUE;
    pSearch->hwndFound = hwnd;
    return FALSE;
}

// The property frame: the visible dialog window of this thread (the video
// window belongs to the renderer).
HWND FindFrame(HWND hwndOwner)
{
    FrameSearch search = {hwndOwner, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), FindFrameWindow, reinterpret_cast<LPARAM>(&search));
    return search.hwndFound;
}

// The video window was closed, or playing failed: the frame goes too, as
// through its OK button (where the frame applies on OK, what the user tuned
// is kept). A frame that shows no page, because the filter's pages cannot be
// made, takes no button under Wine, not even its close box: it is taken down
// instead, which ends its modal loop as well.
void CloseFrame(HWND hwndFrame)
{
    if (PropSheet_GetCurrentPageHwnd(hwndFrame))
        PostMessageW(hwndFrame, PSM_PRESSBUTTON, PSBTN_OK, 0);
    else
        DestroyWindow(hwndFrame);
}

// Once the frame shows, its size is known: both windows go where they fit
// in the work area of the video window's monitor (not every frame honours
// the position it is given, either).
void PlaceWindows(FrameOwner& owner, HWND hwndFrame)
{
    RECT frame = {};
    GetWindowRect(hwndFrame, &frame);
    const PlayLayout layout =
        LayOutPlayWindows(WorkAreaAt(owner.video), owner.videoSize.picture, owner.videoSize.chrome,
                          {frame.right - frame.left, frame.bottom - frame.top});
    if (!EqualRect(&layout.video, &owner.video) && SUCCEEDED(owner.pGraph->MoveVideo(layout.video)))
        owner.video = layout.video;
    SetWindowPos(hwndFrame, nullptr, layout.frame.left, layout.frame.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The frame is placed as it is first activated: then its size is final and
// it has not been drawn yet, and it is ready before the user can reach it.
// The frame is the first dialog of this thread to be activated; it has no
// owner window that leads to its FrameOwner: the hook, of this thread only,
// finds it here while the frame runs.
thread_local FrameOwner* t_pPlacing = nullptr;

LRESULT CALLBACK PlaceFrameOnActivation(int nCode, WPARAM wParam, LPARAM lParam)
{
    const auto hwnd = reinterpret_cast<HWND>(wParam);
    wchar_t szClass[16] = {};
    if (nCode == HCBT_ACTIVATE && t_pPlacing && !t_pPlacing->bFramePlaced &&
        GetClassNameW(hwnd, szClass, 16) && std::wstring(szClass) == L"#32770") {
        t_pPlacing->bFramePlaced = true;
        PlaceWindows(*t_pPlacing, hwnd);
        GoOnlyByDestroying(hwnd);
        // Its pages come after it is activated.
        PostMessageW(t_pPlacing->hwndOwner, WM_FRAME_SHOWN, 0, 0);
    }
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

// Once, when the frame has shown (or is closed before that): a frame
// without pages gets a note.
void CheckPages(FrameOwner& owner, HWND hwndFrame)
{
    if (owner.bPagesChecked || !hwndFrame) return;
    owner.bPagesChecked = true;
    if (!PropSheet_GetCurrentPageHwnd(hwndFrame))
        Report(L"", L"note: the filter's property pages cannot be shown; close the video window to end");
}

LRESULT CALLBACK FrameOwnerProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    auto* pOwner = reinterpret_cast<FrameOwner*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (uMsg == WM_FRAME_SHOWN && pOwner) {
        CheckPages(*pOwner, FindFrame(hwnd));
        return 0;
    }
    if (uMsg == WM_GRAPH_EVENT && pOwner && pOwner->state == PlayState::Playing) {
        pOwner->state = pOwner->pGraph->HandleEvents(pOwner->failure);
        if (pOwner->state != PlayState::Playing) {
            const HWND hwndFrame = FindFrame(hwnd);
            CheckPages(*pOwner, hwndFrame);
            if (hwndFrame) CloseFrame(hwndFrame);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

HWND CreateFrameOwner(FrameOwner& owner, const RECT& frame)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = FrameOwnerProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kOwnerClass;
    RegisterClassW(&windowClass);
    const HWND hwnd = CreateWindowExW(0, windowClass.lpszClassName, L"pxvplay", WS_POPUP, frame.left,
                                      frame.top, 1, 1, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&owner));
    owner.hwndOwner = hwnd;
    return hwnd;
}

std::wstring FileName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

int Play(const PlayCommand& command)
{
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hrCom)) {
        Report(L"", L"COM is not available: " + HResultText(hrCom));
        return kExitFailure;
    }
    int status = kExitOk;
    {
        // Declared in the order they must outlive each other.
        CFilterModule module;
        CPageClasses pageClasses;
        CComRef<IBaseFilter> pFilter;
        CPlayGraph graph;

        std::wstring problem;
        const std::wstring filterPath =
            command.filterPath.empty() ? std::wstring() : FullPath(command.filterPath);
        const HRESULT hr = module.CreateFilter(filterPath, pFilter.ReleaseAndGetAddressOf(), problem);
        if (hr == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT))
            problem = std::wstring(L"cannot load the filter: it is not a ") + kOurBits +
                      L" DLL (this pxvplay needs the " + kOurBits + L" PXVEgHnc.ax)";
        if (FAILED(hr)) {
            Report(command.filterPath, problem);
            status = kExitFailure;
        }

        CAUUID pages = {};
        CComRef<ISpecifyPropertyPages> pSpecify;
        if (status == kExitOk &&
            SUCCEEDED(pFilter->QueryInterface(IID_ISpecifyPropertyPages, pSpecify.ReleaseAndGetVoid())))
            pSpecify->GetPages(&pages);
        if (status == kExitOk && !filterPath.empty()) pageClasses.Register(filterPath, pages);

        JobFailure failure;
        FrameOwner owner;
        owner.pGraph = &graph;
        const std::wstring caption = L"pxvplay: " + FileName(command.input);
        PlayLayout layout = {};
        bool bPlaying =
            status == kExitOk &&
            graph.Build(FullPath(command.input), command.input, pFilter.Get(), ExtraFilters(), failure) &&
            graph.Cue(owner.videoSize, failure);
        if (bPlaying) {
            layout = LayOutPlayWindows(PrimaryWorkArea(), owner.videoSize.picture, owner.videoSize.chrome,
                                       kFrameEstimate);
            owner.video = layout.video;
            bPlaying = graph.Play(caption, owner.video, failure);
        }
        if (status == kExitOk && !bPlaying) status = Report(failure);
        if (status == kExitOk) {
            VideoSearch search = {caption.c_str(), nullptr};
            EnumThreadWindows(GetCurrentThreadId(), FindVideoWindow, reinterpret_cast<LPARAM>(&search));
            GoOnlyByDestroying(search.hwndFound);
        }

        const HWND hwndOwner = status == kExitOk ? CreateFrameOwner(owner, layout.frame) : nullptr;
        if (status == kExitOk && !hwndOwner) {
            Report(L"", L"cannot create a window: " + SystemErrorText(GetLastError()));
            status = kExitFailure;
        }
        if (status == kExitOk) {
            graph.NotifyWindow(hwndOwner, WM_GRAPH_EVENT);
            t_pPlacing = &owner;
            const HHOOK hPlacing =
                SetWindowsHookExW(WH_CBT, PlaceFrameOnActivation, nullptr, GetCurrentThreadId());
            IUnknown* pObject = pFilter.Get();
            // Modal: returns when the user closes the frame, or when the
            // owner closes it because the video window went.
            const HRESULT hrFrame =
                OleCreatePropertyFrame(hwndOwner, 0, 0, kZizUzoDisplayName, 1, &pObject, pages.cElems,
                                       pages.pElems, GetUserDefaultLCID(), 0, nullptr);
            if (hPlacing) UnhookWindowsHookEx(hPlacing);
            t_pPlacing = nullptr;
            graph.NotifyWindow(nullptr, 0);
            if (FAILED(hrFrame)) {
                Report(L"", L"cannot show the filter's property frame: " + HResultText(hrFrame));
                status = kExitFailure;
            } else if (owner.state == PlayState::Failed) {
                status = Report(owner.failure);
            }
            DestroyWindow(hwndOwner);
        }
        CoTaskMemFree(pages.pElems);
        graph.Release();
        pFilter.Reset();
    }
    CoUninitialize();
    return status;
}

int Run(int argc, wchar_t** argv)
{
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    PlayCommand command;
    std::wstring problem;
    if (!ParseCommandLine(args, command, problem)) {
        Report(L"", problem);
        WriteStderr(std::wstring(kUsage) + L"\n");
        return kExitBadFile;
    }
    if (command.help) {
        WriteStdout(std::wstring(kUsage) + L"\n");
        return kExitOk;
    }
    return Play(command);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        Report(L"", L"out of memory");
    } catch (...) {
        Report(L"", L"unexpected failure");
    }
    return kExitFailure;
}
