#include "PlayGraph.h"

#include <uuids.h>
#include <evcode.h>
#include <vfwmsgs.h>
#include <dshow.h>

#include "Messages.h"
#include "ZizUzoDisplayName.h"

namespace {

template <class T>
HRESULT Query(IUnknown* pUnknown, REFIID riid, CComRef<T>& result)
{
    return pUnknown->QueryInterface(riid, result.ReleaseAndGetVoid());
}

// Connects pFrom's output to pTo's input directly.
HRESULT ConnectFilters(IGraphBuilder* pGraph, IBaseFilter* pFrom, IBaseFilter* pTo)
{
    const CComRef<IPin> pOut = FindPin(pFrom, PINDIR_OUTPUT);
    const CComRef<IPin> pIn = FindPin(pTo, PINDIR_INPUT);
    if (!pOut || !pIn) return VFW_E_NOT_FOUND;
    return pGraph->Connect(pOut.Get(), pIn.Get());
}

}  // namespace

CPlayGraph::~CPlayGraph()
{
    Release();
}

bool CPlayGraph::Build(const std::wstring& input, const std::wstring& displayName, IBaseFilter* pFilter,
                       const ExtraFilters& extras, JobFailure& failure)
{
    m_inputName = displayName;
    if (!m_input.OpenInput(input, displayName, failure)) return false;
    IGraphBuilder* pGraph = m_input.Graph();
    HRESULT hr = CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  m_pRenderer.ReleaseAndGetVoid());
    if (SUCCEEDED(hr)) hr = pGraph->AddFilter(m_pRenderer.Get(), L"Video Renderer");
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"the runtime has no video renderer: " + HResultText(hr));

    // From the splitter on: the extras before the filter, the filter, the
    // extras after it, the renderer (already in the graph).
    std::vector<IBaseFilter*> chain = extras.before;
    chain.push_back(pFilter);
    chain.insert(chain.end(), extras.after.begin(), extras.after.end());
    for (size_t i = 0; SUCCEEDED(hr) && i < chain.size(); ++i) {
        m_filters.emplace_back(chain[i]);
        hr = pGraph->AddFilter(chain[i], chain[i] == pFilter ? kZizUzoDisplayName : nullptr);
    }
    chain.push_back(m_pRenderer.Get());
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"cannot add a filter to the graph: " + HResultText(hr));

    // The runtime brings the first video stream it can to the filter,
    // converting it where it knows how.
    const CComRef<IPin> pFilterIn = FindPin(chain.front(), PINDIR_INPUT);
    if (!pFilterIn) return Fail(failure, kExitFailure, L"", L"the filter has no input pin");
    bool bConnected = false;
    for (const CComRef<IPin>& pVideo : m_input.VideoPins())
        if (!bConnected && SUCCEEDED(pGraph->Connect(pVideo.Get(), pFilterIn.Get()))) bConnected = true;
    if (!bConnected)
        return Fail(failure, kExitBadFile, displayName,
                    L"has no video that the filter can take (it takes AVI video in uncompressed 24-bit RGB, "
                    L"or 8-bit grey)");
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        hr = ConnectFilters(pGraph, chain[i], chain[i + 1]);
        if (FAILED(hr))
            return Fail(failure, kExitFailure, L"",
                        L"cannot connect the filter's output to the video renderer: " + HResultText(hr));
    }
    return true;
}

bool CPlayGraph::Cue(VideoSize& size, JobFailure& failure)
{
    IGraphBuilder* pGraph = m_input.Graph();
    CComRef<IVideoWindow> pWindow;
    CComRef<IBasicVideo> pVideo;
    CComRef<IMediaControl> pControl;
    HRESULT hr = pGraph ? Query(pGraph, IID_IVideoWindow, pWindow) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = Query(pGraph, IID_IBasicVideo, pVideo);
    if (SUCCEEDED(hr)) hr = Query(pGraph, IID_IMediaControl, pControl);
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"the graph has no video window: " + HResultText(hr));
    // Shown only once it is where it goes.
    pWindow->put_AutoShow(OAFALSE);
    hr = pControl->Pause();
    long cxPicture = 0, cyPicture = 0, style = 0, exStyle = 0;
    if (SUCCEEDED(hr)) hr = pVideo->GetVideoSize(&cxPicture, &cyPicture);
    if (SUCCEEDED(hr)) hr = pWindow->get_WindowStyle(&style);
    if (SUCCEEDED(hr)) hr = pWindow->get_WindowStyleEx(&exStyle);
    if (FAILED(hr)) {
        pControl->Stop();
        return Fail(failure, kExitBadFile, m_inputName, L"cannot be played: " + HResultText(hr));
    }
    RECT frame = {0, 0, 0, 0};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(style), FALSE, static_cast<DWORD>(exStyle));
    size.picture = {cxPicture, cyPicture};
    size.chrome = {frame.right - frame.left, frame.bottom - frame.top};
    return true;
}

bool CPlayGraph::Play(const std::wstring& caption, const RECT& window, JobFailure& failure)
{
    IGraphBuilder* pGraph = m_input.Graph();
    CComRef<IVideoWindow> pWindow;
    CComRef<IMediaControl> pControl;
    HRESULT hr = pGraph ? Query(pGraph, IID_IVideoWindow, pWindow) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = Query(pGraph, IID_IMediaControl, pControl);
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"the graph has no video window: " + HResultText(hr));
    BSTR bstrCaption = SysAllocString(caption.c_str());
    pWindow->put_Caption(bstrCaption);
    SysFreeString(bstrCaption);
    hr = MoveVideo(window);
    if (SUCCEEDED(hr)) hr = pWindow->put_Visible(OATRUE);
    if (SUCCEEDED(hr)) hr = pControl->Run();
    if (FAILED(hr)) {
        pControl->Stop();
        return Fail(failure, kExitBadFile, m_inputName, L"cannot be played: " + HResultText(hr));
    }
    return true;
}

HRESULT CPlayGraph::MoveVideo(const RECT& window)
{
    IGraphBuilder* pGraph = m_input.Graph();
    CComRef<IVideoWindow> pWindow;
    HRESULT hr = pGraph ? Query(pGraph, IID_IVideoWindow, pWindow) : E_UNEXPECTED;
    if (SUCCEEDED(hr))
        hr = pWindow->SetWindowPosition(window.left, window.top, window.right - window.left,
                                        window.bottom - window.top);
    return hr;
}

HRESULT CPlayGraph::NotifyWindow(HWND hwnd, UINT uMsg)
{
    CComRef<IMediaEventEx> pEvent;
    IGraphBuilder* pGraph = m_input.Graph();
    HRESULT hr = pGraph ? Query(pGraph, IID_IMediaEventEx, pEvent) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = pEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(hwnd), uMsg, 0);
    return hr;
}

PlayState CPlayGraph::HandleEvents(JobFailure& failure)
{
    IGraphBuilder* pGraph = m_input.Graph();
    CComRef<IMediaEvent> pEvent;
    if (!pGraph || FAILED(Query(pGraph, IID_IMediaEvent, pEvent))) return PlayState::Playing;
    long code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    PlayState state = PlayState::Playing;
    while (state == PlayState::Playing && pEvent->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        const auto hrEvent = static_cast<HRESULT>(param1);
        pEvent->FreeEventParams(code, param1, param2);
        switch (code) {
            case EC_COMPLETE: {
                // Once more from the start; the graph keeps running.
                CComRef<IMediaSeeking> pSeeking;
                LONGLONG start = 0;
                if (SUCCEEDED(Query(pGraph, IID_IMediaSeeking, pSeeking)) &&
                    SUCCEEDED(pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                     AM_SEEKING_NoPositioning)))
                    ++m_cLoops;
                break;
            }
            case EC_USERABORT:
                state = PlayState::UserClosed;
                break;
            case EC_ERRORABORT:
            case EC_ERRORABORTEX:
            case EC_STREAM_ERROR_STOPPED:
            case EC_ERROR_STILLPLAYING:
                Fail(failure, kExitFailure, m_inputName,
                     L"playing stopped: " + HResultText(FAILED(hrEvent) ? hrEvent : E_FAIL));
                state = PlayState::Failed;
                break;
            default:
                break;
        }
    }
    return state;
}

void CPlayGraph::Release()
{
    if (IGraphBuilder* pGraph = m_input.Graph()) {
        CComRef<IMediaEventEx> pEvent;
        if (SUCCEEDED(Query(pGraph, IID_IMediaEventEx, pEvent))) pEvent->SetNotifyWindow(0, 0, 0);
        CComRef<IVideoWindow> pWindow;
        if (SUCCEEDED(Query(pGraph, IID_IVideoWindow, pWindow))) pWindow->put_Visible(OAFALSE);
    }
    m_input.Release();
    m_pRenderer.Reset();
    m_filters.clear();
}
