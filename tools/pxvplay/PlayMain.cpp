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
#include "ZizUzoDisplayName.h"

namespace {

constexpr wchar_t kUsage[] = L"usage: pxvplay [--filter PATH.ax] IN.avi";
constexpr UINT WM_GRAPH_EVENT = WM_APP + 1;
constexpr UINT_PTR kPlaceFrameTimer = 1;
constexpr POINT kVideoOrigin = {40, 40};
constexpr int kGap = 8;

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
    JobFailure failure;
    PlayState state = PlayState::Playing;
};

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

// Not every frame honours the position it is given: once it shows, it goes
// to the owner's place, beside the video.
void PlaceFrame(HWND hwndOwner, HWND hwndFrame)
{
    RECT place = {};
    GetWindowRect(hwndOwner, &place);
    SetWindowPos(hwndFrame, nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK FrameOwnerProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    auto* pOwner = reinterpret_cast<FrameOwner*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (uMsg == WM_GRAPH_EVENT && pOwner && pOwner->state == PlayState::Playing) {
        pOwner->state = pOwner->pGraph->HandleEvents(pOwner->failure);
        if (pOwner->state != PlayState::Playing)
            if (const HWND hwndFrame = FindFrame(hwnd)) CloseFrame(hwndFrame);
        return 0;
    }
    if (uMsg == WM_TIMER && wParam == kPlaceFrameTimer) {
        if (const HWND hwndFrame = FindFrame(hwnd)) {
            KillTimer(hwnd, kPlaceFrameTimer);
            PlaceFrame(hwnd, hwndFrame);
            if (!PropSheet_GetCurrentPageHwnd(hwndFrame))
                Report(L"",
                       L"note: the filter's property pages cannot be shown; close the video window to end");
        }
        return 0;
    }
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

HWND CreateFrameOwner(FrameOwner& owner, const RECT& video)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = FrameOwnerProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"pxvplay frame owner";
    RegisterClassW(&windowClass);
    const HWND hwnd = CreateWindowExW(0, windowClass.lpszClassName, L"pxvplay", WS_POPUP, video.right + kGap,
                                      video.top, 1, 1, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&owner));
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
        RECT video = {};
        if (status == kExitOk &&
            (!graph.Build(FullPath(command.input), command.input, pFilter.Get(), ExtraFilters(), failure) ||
             !graph.Play(L"pxvplay: " + FileName(command.input), kVideoOrigin, video, failure)))
            status = Report(failure);

        FrameOwner owner;
        owner.pGraph = &graph;
        const HWND hwndOwner = status == kExitOk ? CreateFrameOwner(owner, video) : nullptr;
        if (status == kExitOk && !hwndOwner) {
            Report(L"", L"cannot create a window: " + SystemErrorText(GetLastError()));
            status = kExitFailure;
        }
        if (status == kExitOk) {
            graph.NotifyWindow(hwndOwner, WM_GRAPH_EVENT);
            SetTimer(hwndOwner, kPlaceFrameTimer, 50, nullptr);
            IUnknown* pObject = pFilter.Get();
            // Modal: returns when the user closes the frame, or when the
            // owner closes it because the video window went.
            const HRESULT hrFrame =
                OleCreatePropertyFrame(hwndOwner, 0, 0, kZizUzoDisplayName, 1, &pObject, pages.cElems,
                                       pages.pElems, GetUserDefaultLCID(), 0, nullptr);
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
