// The graph of pxvplay, for watching the filter's effect live:
//
//   File Source (Async) -> AVI Splitter -> [decoder / converter] -> filter
//       -> the system's video renderer
//
// It plays in real time on the graph's clock and starts again from the
// beginning at the end of the stream. The events of the graph arrive on a
// window message of the caller's choice and are handled by HandleEvents.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <control.h>

#include <string>
#include <vector>

#include "ComBase.h"
#include "EnhanceGraph.h"
#include "JobFailure.h"

// Filters that tests put into the graph: before the filter (after the
// splitter and any converter), and between the filter and the renderer.
struct ExtraFilters {
    std::vector<IBaseFilter*> before;
    std::vector<IBaseFilter*> after;
};

// The video's own size, and what the video window's border and caption add
// to it.
struct VideoSize {
    SIZE picture;
    SIZE chrome;
};

// What HandleEvents saw.
enum class PlayState { Playing, UserClosed, Failed };

class CPlayGraph {
public:
    CPlayGraph() = default;
    ~CPlayGraph();
    CPlayGraph(const CPlayGraph&) = delete;
    CPlayGraph& operator=(const CPlayGraph&) = delete;

    // Builds the whole graph around pFilter, with the extra filters in
    // order where they go. input is a full path, displayName names it in
    // messages.
    bool Build(const std::wstring& input, const std::wstring& displayName, IBaseFilter* pFilter,
               const ExtraFilters& extras, JobFailure& failure);

    // Pauses the graph, its video window still hidden, and gives the video's
    // size and the window's border and caption.
    bool Cue(VideoSize& size, JobFailure& failure);

    // Shows the video window with this caption at window (on the screen,
    // border and caption included; the picture is stretched to fit), and
    // starts playing.
    bool Play(const std::wstring& caption, const RECT& window, JobFailure& failure);

    // Moves and sizes the video window as Play places it.
    HRESULT MoveVideo(const RECT& window);

    // Sends the graph's events to hwnd as message uMsg (0: no window; the
    // caller then polls HandleEvents).
    HRESULT NotifyWindow(HWND hwnd, UINT uMsg);

    // Takes every pending event: the end of the stream seeks back to the
    // start; a closed video window and a failure end the playing.
    PlayState HandleEvents(JobFailure& failure);

    // How often the video started from the beginning again.
    int Loops() const { return m_cLoops; }

    void Release();

private:
    CEnhanceGraph m_input;  // source and splitter, with the checks of the input
    CComRef<IBaseFilter> m_pRenderer;
    std::vector<CComRef<IBaseFilter>> m_filters;
    std::wstring m_inputName;
    int m_cLoops = 0;
};
