// The filter graph of pxvenhance, one of two:
//
//   AVI frame source -> filter -> AVI writer                  (uncompressed video)
//   File Source (Async) -> AVI Splitter -> [decoder / converter] -> filter -> AVI writer
//
// Uncompressed video comes from the tool's own source (CAviFrameSource),
// which reads each frame straight into its media sample with the file's
// exact type; the runtime's splitter costs more than the filter and the
// writer together, and cannot describe 8-bit or top-down video. Everything
// else takes the runtime's parts, which choose what goes between the
// splitter's video stream and the filter (intelligent connection), so that
// any video the runtime can turn into a type the filter takes is processed.
// Other streams stay unconnected. The graph runs without a reference clock,
// as fast as the filters go.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <control.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ComBase.h"
#include "JobFailure.h"

class CAviFrameSource;
class CAviWriterFilter;
struct AviStreamInfo;

// Ends every message about an input that cannot be processed.
extern const wchar_t kWhatTheFilterTakes[];

// That input (a full path) names a readable file, not a folder; displayName
// names it in the message.
bool CheckInputFile(const std::wstring& input, const std::wstring& displayName, JobFailure& failure);

// How far a run has come: media times in 100 ns units (duration 0 when the
// graph cannot tell), frames written, seconds since the start.
struct RunProgress {
    LONGLONG position = 0;
    LONGLONG duration = 0;
    std::uint32_t frames = 0;
    double seconds = 0;
};

class CEnhanceGraph {
public:
    CEnhanceGraph() = default;
    ~CEnhanceGraph();
    CEnhanceGraph(const CEnhanceGraph&) = delete;
    CEnhanceGraph& operator=(const CEnhanceGraph&) = delete;

    // Creates the graph with the source (reading input, a full path) and
    // the AVI splitter, and sorts the splitter's streams. displayName names
    // the input in messages.
    bool OpenInput(const std::wstring& input, const std::wstring& displayName, JobFailure& failure);
    // Instead: creates the graph with the tool's own source of stream
    // (uncompressed video, see FrameSourceTakes) of input.
    bool OpenFrameSource(const std::wstring& input, const std::wstring& displayName,
                         const AviStreamInfo& stream, JobFailure& failure);
    // Whether the graph reads with the tool's own source.
    bool UsesFrameSource() const { return m_pFrameSource != nullptr; }

    bool HasAudio() const { return m_cAudio > 0; }
    int VideoStreamCount() const { return m_cVideo; }
    // The splitter's pins that may carry video: video first, then untyped.
    const std::vector<CComRef<IPin>>& VideoPins() const { return m_videoPins; }

    // The streams of the file's headers (streamCount in all) in the order
    // in which ConnectVideo tries them. The splitter has one output pin per
    // stream, in file order; where its pins do not match the headers the
    // order of the pins' own types is kept.
    void SetStreamOrder(const std::vector<int>& order, std::size_t streamCount);
    // The stream whose pin ConnectVideo connected (its place among the
    // splitter's outputs), or -1.
    int ConnectedStream() const { return m_connectedStream; }

    // Connects the first video stream that the runtime can bring to the
    // filter's input (pFilter null: straight to the writer), and the
    // filter's output to the writer. outputName names the writer's file in
    // messages.
    bool ConnectVideo(IBaseFilter* pFilter, const std::wstring& filterName, CAviWriterFilter* pWriter,
                      const std::wstring& outputName, JobFailure& failure);

    // Names of the filters the runtime put between splitter and filter.
    std::vector<std::wstring> InsertedFilters();

    // Runs the graph until the end of the stream, a failure, or hCancel
    // (may be null) being set. onProgress (may be empty) is called a few
    // times a second.
    bool Run(const std::function<void(const RunProgress&)>& onProgress, HANDLE hCancel, JobFailure& failure);

    // Stops the graph and lets go of every filter.
    void Release();

    IGraphBuilder* Graph() const { return m_pGraph.Get(); }

private:
    // Checks the input and creates the graph manager: the start of both
    // ways of reading it.
    bool CreateGraphFor(const std::wstring& input, const std::wstring& displayName, JobFailure& failure);
    RunProgress Progress(LONGLONG startCount);
    // Stops each filter itself. After a start that failed half-way the
    // graph manager may take its filters for stopped while some are paused,
    // and would then retry for ever to disconnect their pins when released.
    void StopEveryFilter();
    // EC_COMPLETE: S_OK; a failure event: its HRESULT; others: S_FALSE.
    HRESULT DrainEvents();

    CComRef<IGraphBuilder> m_pGraph;
    CComRef<IBaseFilter> m_pSource;
    CComRef<IBaseFilter> m_pSplitter;
    CComRef<IBaseFilter> m_pFilter;
    CComRef<IBaseFilter> m_pWriterFilter;
    CAviWriterFilter* m_pWriter = nullptr;      // held through m_pWriterFilter
    CAviFrameSource* m_pFrameSource = nullptr;  // held through m_pSource
    int m_frameSourceStream = -1;
    std::vector<CComRef<IPin>> m_videoPins;   // video first, then streams of no known type
    std::vector<CComRef<IPin>> m_outputPins;  // every output of the splitter, in order
    std::vector<int> m_streamOrder;
    std::size_t m_cStreams = 0;
    int m_connectedStream = -1;
    int m_cVideo = 0;
    int m_cAudio = 0;
    std::wstring m_inputName;
    std::wstring m_outputName;
    bool m_bComplete = false;
};

// The first pin of a filter in the given direction, or null.
CComRef<IPin> FindPin(IBaseFilter* pFilter, PIN_DIRECTION direction);
