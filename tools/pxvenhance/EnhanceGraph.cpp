/*
 * Builds a DirectShow graph of source, optional filter and AVI writer, runs it to its end and
 * turns failures into a JobFailure. First OpenInput (runtime source and splitter) or
 * OpenFrameSource (the tool's own reader) creates the graph and collects candidate video pins,
 * then ConnectVideo joins one of them to the filter or straight to the writer, and Run waits for
 * the outcome. SetStreamOrder has an effect only before ConnectVideo. The graph and filters are
 * held by counted references, while m_pWriter and m_pFrameSource are plain pointers that rely on
 * them. Release stops the filters before it lets go of them.
 */
#include "EnhanceGraph.h"

#include <uuids.h>
#include <evcode.h>
#include <vfwmsgs.h>

#include <algorithm>

#include "AviFrameSource.h"
#include "AviWriterFilter.h"
#include "MediaType.h"
#include "Messages.h"

namespace {

// The array is constant-initialised, so it can be copied here although its definition stands
// further down. Being a std::wstring lets it be appended to literals with +.
const std::wstring kAccepted = kWhatTheFilterTakes;

// The longest wait between two looks at the writer, and so the limit on how late a lost
// EC_COMPLETE is noticed, as well as the pace of progress reports.
constexpr DWORD kProgressMillis = 250;

// riid and T must name the same interface, because the pointer passes through an untyped void**
// and the compiler cannot check it. pUnknown must not be null.
template <class T>
HRESULT Query(IUnknown* pUnknown, REFIID riid, CComRef<T>& result)
{
    return pUnknown->QueryInterface(riid, result.ReleaseAndGetVoid());
}

// The major type of a pin's first offered type; GUID_NULL when it offers none.
GUID MajorTypeOf(IPin* pPin)
{
    CComRef<IEnumMediaTypes> pEnum;
    if (FAILED(pPin->EnumMediaTypes(pEnum.ReleaseAndGetAddressOf())) || !pEnum) return GUID_NULL;
    AM_MEDIA_TYPE* pmt = nullptr;
    GUID major = GUID_NULL;
    if (pEnum->Next(1, &pmt, nullptr) == S_OK && pmt) {
        // The GUID is copied out first, since DeleteMediaType frees the structure together with
        // its format block.
        major = pmt->majortype;
        DeleteMediaType(pmt);
    }
    return major;
}

std::wstring FilterName(IBaseFilter* pFilter)
{
    FILTER_INFO info = {};
    if (FAILED(pFilter->QueryFilterInfo(&info))) return std::wstring();
    // QueryFilterInfo adds a reference to the graph it returns; without this release the graph
    // would never be destroyed.
    if (info.pGraph) info.pGraph->Release();
    return info.achName;
}

}  // namespace

// Starts with a space because it is appended directly to the end of an error message.
const wchar_t kWhatTheFilterTakes[] =
    L" (the filter takes AVI video in uncompressed 24-bit RGB, or 8-bit grey)";

bool CheckInputFile(const std::wstring& input, const std::wstring& displayName, JobFailure& failure)
{
    // The source filter's own refusals are vague; the file system says
    // exactly what is wrong with the name.
    const DWORD attributes = GetFileAttributesW(input.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Read at once, before another system call can replace the error code.
        const DWORD dwError = GetLastError();
        const bool bMissing = dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
        return Fail(
            failure, kExitBadFile, displayName,
            (bMissing ? L"does not exist" : L"cannot be read: " + SystemErrorText(dwError)) + kAccepted);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(failure, kExitBadFile, displayName, L"is a folder, not a video file" + kAccepted);
    // Attributes can be readable where the contents are not, so the file is actually opened for
    // reading. Sharing read and write lets the probe succeed beside programs that have the file
    // open and permit reading.
    const HANDLE hProbe = CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hProbe == INVALID_HANDLE_VALUE)
        return Fail(failure, kExitBadFile, displayName,
                    L"cannot be read: " + SystemErrorText(GetLastError()) + kAccepted);
    CloseHandle(hProbe);
    return true;
}

// Returns the first pin of that direction, or an empty reference when the filter is null or has
// none, so callers test the result before using it.
CComRef<IPin> FindPin(IBaseFilter* pFilter, PIN_DIRECTION direction)
{
    CComRef<IEnumPins> pEnum;
    if (!pFilter || FAILED(pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf())) || !pEnum)
        return CComRef<IPin>();
    IPin* pPin = nullptr;
    while (pEnum->Next(1, &pPin, nullptr) == S_OK && pPin) {
        // Next hands out the pin with a reference already counted; false takes that one over
        // instead of adding another. Pins that do not match are thus released at the end of each
        // turn.
        CComRef<IPin> pin(pPin, false);
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction) return pin;
    }
    return CComRef<IPin>();
}

CEnhanceGraph::~CEnhanceGraph()
{
    Release();
}

// Both ways of opening an input start here. The name is kept because ConnectVideo and Run report
// the input's failures later. COM must already be initialised on the calling thread, or
// CoCreateInstance fails.
bool CEnhanceGraph::CreateGraphFor(const std::wstring& input, const std::wstring& displayName,
                                   JobFailure& failure)
{
    m_inputName = displayName;
    if (!CheckInputFile(input, displayName, failure)) return false;
    const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                        m_pGraph.ReleaseAndGetVoid());
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"cannot create a filter graph: " + HResultText(hr));
    return true;
}

// Failures of the runtime's own components give kExitFailure without a file name; failures caused
// by the input give kExitBadFile with its display name.
bool CEnhanceGraph::OpenInput(const std::wstring& input, const std::wstring& displayName, JobFailure& failure)
{
    if (!CreateGraphFor(input, displayName, failure)) return false;
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  m_pSource.ReleaseAndGetVoid());
    if (SUCCEEDED(hr)) hr = m_pGraph->AddFilter(m_pSource.Get(), L"File Source (Async)");
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"cannot create the File Source (Async): " + HResultText(hr));
    CComRef<IFileSourceFilter> pLoad;
    hr = Query(m_pSource.Get(), IID_IFileSourceFilter, pLoad);
    if (SUCCEEDED(hr)) hr = pLoad->Load(input.c_str(), nullptr);
    if (FAILED(hr))
        return Fail(failure, kExitBadFile, displayName, L"cannot be read: " + HResultText(hr) + kAccepted);

    hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          m_pSplitter.ReleaseAndGetVoid());
    if (SUCCEEDED(hr)) hr = m_pGraph->AddFilter(m_pSplitter.Get(), L"AVI Splitter");
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"the runtime has no AVI Splitter: " + HResultText(hr));
    const CComRef<IPin> pSourceOut = FindPin(m_pSource.Get(), PINDIR_OUTPUT);
    const CComRef<IPin> pSplitterIn = FindPin(m_pSplitter.Get(), PINDIR_INPUT);
    // ConnectDirect puts no other filter between the two, so a refusal here means the splitter
    // itself does not take the file.
    if (!pSourceOut || !pSplitterIn ||
        FAILED(m_pGraph->ConnectDirect(pSourceOut.Get(), pSplitterIn.Get(), nullptr)))
        return Fail(failure, kExitBadFile, displayName,
                    L"is not an AVI file the runtime can read" + kAccepted);

    // Video streams are tried first; a stream that offers no type at all may
    // be video the runtime cannot describe, so it is tried after them.
    std::vector<CComRef<IPin>> untyped;
    CComRef<IEnumPins> pEnum;
    if (SUCCEEDED(m_pSplitter->EnumPins(pEnum.ReleaseAndGetAddressOf())) && pEnum) {
        IPin* pPin = nullptr;
        while (pEnum->Next(1, &pPin, nullptr) == S_OK && pPin) {
            CComRef<IPin> pin(pPin, false);
            PIN_DIRECTION dir;
            if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
            // Kept before the type is looked at, audio included, because ConnectVideo uses the
            // position in this list as the stream number. Skipping a pin would shift the numbers
            // after it.
            m_outputPins.push_back(pin);
            const GUID major = MajorTypeOf(pin.Get());
            if (major == MEDIATYPE_Video) {
                ++m_cVideo;
                m_videoPins.push_back(pin);
            } else if (major == MEDIATYPE_Audio) {
                ++m_cAudio;
            } else if (major == GUID_NULL) {
                untyped.push_back(pin);
            }
        }
    }
    for (auto& pin : untyped) m_videoPins.push_back(pin);
    if (m_videoPins.empty())
        return Fail(failure, kExitBadFile, displayName,
                    (m_cAudio ? L"has no video stream, only audio" : L"has no video stream") + kAccepted);
    return true;
}

// The alternative to OpenInput. No splitter is created and m_outputPins stays empty, so the stream
// number is remembered from stream.index instead of being found from a pin's position.
bool CEnhanceGraph::OpenFrameSource(const std::wstring& input, const std::wstring& displayName,
                                    const AviStreamInfo& stream, JobFailure& failure)
{
    if (!CreateGraphFor(input, displayName, failure)) return false;
    std::wstring problem;
    CAviFrameSource* pSource = CAviFrameSource::Create(input, stream, problem);
    if (!pSource) return Fail(failure, kExitBadFile, displayName, problem + kAccepted);
    IBaseFilter* pSourceBase = pSource;
    // Takes over the reference that came with Create. m_pFrameSource below is uncounted and stays
    // valid only as long as m_pSource holds the filter.
    m_pSource = CComRef<IBaseFilter>(pSourceBase, false);
    m_pFrameSource = pSource;
    m_frameSourceStream = stream.index;
    HRESULT hr = m_pGraph->AddFilter(pSourceBase, L"AVI frame source");
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"cannot add the source to the graph: " + HResultText(hr));
    const CComRef<IPin> pOut = FindPin(pSourceBase, PINDIR_OUTPUT);
    if (!pOut) return Fail(failure, kExitFailure, L"", L"the source has no output");
    m_videoPins.push_back(pOut);
    m_cVideo = 1;
    return true;
}

// Needs a graph from OpenInput or OpenFrameSource. With pFilter null the video is connected
// straight to the writer.
bool CEnhanceGraph::ConnectVideo(IBaseFilter* pFilter, const std::wstring& filterName,
                                 CAviWriterFilter* pWriter, const std::wstring& outputName,
                                 JobFailure& failure)
{
    m_outputName = outputName;
    if (!m_pGraph || !pWriter) return Fail(failure, kExitFailure, L"", L"the graph has no input");
    IBaseFilter* pWriterBase = pWriter;
    // Without false the reference is an additional one, so the caller keeps its own and can still
    // use the writer after Release.
    m_pWriterFilter = CComRef<IBaseFilter>(pWriterBase);
    m_pWriter = pWriter;
    HRESULT hr = m_pGraph->AddFilter(pWriterBase, L"AVI writer");
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"cannot add the writer to the graph: " + HResultText(hr));
    const CComRef<IPin> pWriterIn = FindPin(pWriterBase, PINDIR_INPUT);

    CComRef<IPin> pTarget = pWriterIn;
    CComRef<IPin> pFilterOut;
    if (pFilter) {
        m_pFilter = CComRef<IBaseFilter>(pFilter);
        hr = m_pGraph->AddFilter(pFilter, filterName.c_str());
        if (FAILED(hr))
            return Fail(failure, kExitFailure, L"",
                        L"cannot add the filter to the graph: " + HResultText(hr));
        pTarget = FindPin(pFilter, PINDIR_INPUT);
        pFilterOut = FindPin(pFilter, PINDIR_OUTPUT);
        if (!pTarget || !pFilterOut)
            return Fail(failure, kExitFailure, L"", filterName + L" has not the pins of a transform filter");
    }
    std::vector<CComRef<IPin>> candidates = m_videoPins;
    // The order holds stream numbers, which match pin positions only when the splitter made one
    // pin for every stream. With order {2, 0}, three streams and three pins, pin 2 is tried first
    // and then pin 0. If the counts differ, or the frame source is used and there are no such
    // pins, the candidates stay those found on opening.
    if (!m_streamOrder.empty() && m_outputPins.size() == m_cStreams) {
        candidates.clear();
        for (int stream : m_streamOrder) candidates.push_back(m_outputPins[static_cast<std::size_t>(stream)]);
    }
    bool bConnected = false;
    for (const auto& pVideo : candidates) {
        // Connect, unlike ConnectDirect, may insert decoders to reach a type the target accepts;
        // InsertedFilters names them afterwards. The first candidate that connects is used, and
        // the others stay unconnected.
        if (SUCCEEDED(m_pGraph->Connect(pVideo.Get(), pTarget.Get()))) {
            bConnected = true;
            for (std::size_t i = 0; i < m_outputPins.size(); ++i)
                if (m_outputPins[i].Get() == pVideo.Get()) m_connectedStream = static_cast<int>(i);
            if (m_pFrameSource) m_connectedStream = m_frameSourceStream;
            break;
        }
    }
    if (!bConnected)
        return Fail(failure, kExitBadFile, m_inputName, L"has no video that the filter can take" + kAccepted);
    if (pFilterOut) {
        // Made after the input side, since a transform filter commonly derives its output type
        // from its input. ConnectDirect keeps converters out, so the writer receives exactly what
        // the filter delivers.
        hr = m_pGraph->ConnectDirect(pFilterOut.Get(), pWriterIn.Get(), nullptr);
        if (FAILED(hr))
            return Fail(failure, kExitFailure, L"",
                        L"cannot connect " + filterName + L" to the writer: " + HResultText(hr));
    }
    return true;
}

// Numbers outside 0 to streamCount - 1 are dropped, which is what lets ConnectVideo index the pins
// without a check. For three streams {2, -1, 5, 0} becomes {2, 0}.
void CEnhanceGraph::SetStreamOrder(const std::vector<int>& order, std::size_t streamCount)
{
    m_streamOrder.clear();
    for (int stream : order)
        if (stream >= 0 && static_cast<std::size_t>(stream) < streamCount) m_streamOrder.push_back(stream);
    m_cStreams = streamCount;
}

// Finds the filters that Connect added by ruling out the four this class put in itself. Members
// that are null, such as the splitter when the frame source is used, match nothing.
std::vector<std::wstring> CEnhanceGraph::InsertedFilters()
{
    std::vector<std::wstring> names;
    CComRef<IEnumFilters> pEnum;
    if (!m_pGraph || FAILED(m_pGraph->EnumFilters(pEnum.ReleaseAndGetAddressOf())) || !pEnum) return names;
    IBaseFilter* pFilter = nullptr;
    while (pEnum->Next(1, &pFilter, nullptr) == S_OK && pFilter) {
        CComRef<IBaseFilter> filter(pFilter, false);
        if (pFilter != m_pSource.Get() && pFilter != m_pSplitter.Get() && pFilter != m_pFilter.Get() &&
            pFilter != m_pWriterFilter.Get())
            names.push_back(FilterName(pFilter));
    }
    return names;
}

// startCount is a QueryPerformanceCounter value taken when the run began. With a frequency of
// 10,000,000 a difference of 5,000,000 gives 0.5 seconds. m_pWriter must be set.
RunProgress CEnhanceGraph::Progress(LONGLONG startCount)
{
    RunProgress progress;
    progress.frames = m_pWriter->FramesWritten();
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    progress.seconds =
        static_cast<double>(now.QuadPart - startCount) / static_cast<double>(frequency.QuadPart);
    // Without a clock the graph's own position stands still while it runs;
    // the writer knows the time of the last frame it wrote.
    CComRef<IMediaSeeking> pWriterSeeking;
    if (SUCCEEDED(Query(m_pWriterFilter.Get(), IID_IMediaSeeking, pWriterSeeking)))
        pWriterSeeking->GetCurrentPosition(&progress.position);
    CComRef<IMediaSeeking> pGraphSeeking;
    if (FAILED(Query(m_pGraph.Get(), IID_IMediaSeeking, pGraphSeeking)) ||
        FAILED(pGraphSeeking->GetDuration(&progress.duration)))
        progress.duration = 0;
    return progress;
}

// Empties the event queue without waiting. S_FALSE means the run goes on, S_OK that it completed,
// and a failure code that it ended badly; a failed query for IMediaEvent is returned the same way
// and so ends the run too.
HRESULT CEnhanceGraph::DrainEvents()
{
    CComRef<IMediaEvent> pEvent;
    HRESULT hr = Query(m_pGraph.Get(), IID_IMediaEvent, pEvent);
    if (FAILED(hr)) return hr;
    HRESULT result = S_FALSE;
    long code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    while (pEvent->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        // Taken before FreeEventParams, after which the parameters must not be used.
        const auto hrEvent = static_cast<HRESULT>(param1);
        pEvent->FreeEventParams(code, param1, param2);
        switch (code) {
            case EC_COMPLETE:
                // Completion does not end the loop, so an error queued behind it still counts:
                // EC_COMPLETE followed by EC_ERRORABORT with E_FAIL returns E_FAIL.
                if (result == S_FALSE) result = S_OK;
                break;
            case EC_ERRORABORT:
            case EC_ERRORABORTEX:
            case EC_STREAM_ERROR_STOPPED:
            case EC_ERROR_STILLPLAYING:
                // An error event whose parameter is not a failure code becomes E_FAIL; passing on
                // a success code would make Run treat the error as completion or keep waiting.
                result = FAILED(hrEvent) ? hrEvent : E_FAIL;
                break;
            case EC_USERABORT:
                result = E_ABORT;
                break;
            default:
                break;
        }
        if (FAILED(result)) break;
    }
    return result;
}

// Blocks until the stream ends, fails or hCancel is signalled; hCancel may be null. Success means
// that the frames went through the graph, while completing the file under its final name is left
// to the writer's Commit.
bool CEnhanceGraph::Run(const std::function<void(const RunProgress&)>& onProgress, HANDLE hCancel,
                        JobFailure& failure)
{
    if (!m_pGraph || !m_pWriter) return Fail(failure, kExitFailure, L"", L"the graph is not complete");
    CComRef<IMediaFilter> pMediaFilter;
    CComRef<IMediaControl> pControl;
    CComRef<IMediaEvent> pEvent;
    HRESULT hr = Query(m_pGraph.Get(), IID_IMediaFilter, pMediaFilter);
    if (SUCCEEDED(hr)) hr = pMediaFilter->SetSyncSource(nullptr);  // no clock: as fast as it goes
    if (SUCCEEDED(hr)) hr = Query(m_pGraph.Get(), IID_IMediaControl, pControl);
    if (SUCCEEDED(hr)) hr = Query(m_pGraph.Get(), IID_IMediaEvent, pEvent);
    OAEVENT hEventValue = 0;
    if (SUCCEEDED(hr)) hr = pEvent->GetEventHandle(&hEventValue);
    if (FAILED(hr))
        return Fail(failure, kExitFailure, L"", L"cannot prepare the graph to run: " + HResultText(hr));
    // The handle belongs to the graph, so it is not closed here.
    const HANDLE hGraphEvent = reinterpret_cast<HANDLE>(hEventValue);

    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    hr = pControl->Run();
    if (FAILED(hr)) {
        // A failed start can leave some filters already running or paused, so they are stopped
        // here too.
        pControl->Stop();
        StopEveryFilter();
        return Fail(failure, kExitFailure, m_inputName, L"the graph cannot start: " + HResultText(hr));
    }
    const HANDLE handles[2] = {hGraphEvent, hCancel};
    const DWORD cHandles = hCancel ? 2 : 1;
    HRESULT hrEnd = S_FALSE;
    while (hrEnd == S_FALSE) {
        // Returns on either handle or on the timeout. When both are signalled the lower index is
        // reported, so pending graph events are handled before a cancel. A timeout falls through
        // to the same checks as an event.
        const DWORD wait = WaitForMultipleObjects(cHandles, handles, FALSE, kProgressMillis);
        if (wait == WAIT_OBJECT_0 + 1) {
            hrEnd = E_ABORT;
            break;
        }
        hrEnd = DrainEvents();
        // The writer's own end of stream counts as the graph's completion:
        // the runtime's EC_COMPLETE can be lost when a short clip ends while
        // the graph is still on its way to running.
        if (hrEnd == S_FALSE && m_pWriter->EndOfStreamReached()) hrEnd = S_OK;
        // Also called in the turn that finds the end, so the last report comes after the outcome
        // is known but before the filters stop.
        if (onProgress) onProgress(Progress(start.QuadPart));
    }
    // Stopping comes before the outcome is read, so no filter is still streaming when the errors
    // are collected.
    pControl->Stop();
    StopEveryFilter();
    if (hrEnd == S_OK) {
        m_bComplete = true;
        return true;
    }
    // Tested ahead of the stored errors, so that an interrupted run is not blamed on a file.
    if (hrEnd == E_ABORT) return Fail(failure, kExitFailure, L"", L"interrupted");
    // The writer and the source keep more exact reasons than the event's code, so they are asked
    // first. The writer's reason is reported against the output, the source's against the input,
    // and the bare code is used only when neither has one.
    const std::wstring writerError = m_pWriter->Error();
    if (!writerError.empty()) return Fail(failure, kExitBadFile, m_outputName, writerError);
    const std::wstring sourceError = m_pFrameSource ? m_pFrameSource->Error() : std::wstring();
    if (!sourceError.empty()) return Fail(failure, kExitBadFile, m_inputName, sourceError);
    return Fail(failure, kExitFailure, m_inputName, L"processing stopped: " + HResultText(hrEnd));
}

// Can be called repeatedly, as the destructor does after an explicit call: the second time there
// is no graph to stop and the references are already empty. Stopping must come first, while the
// filters are still held, and the plain pointers are cleared before the references that keep their
// objects alive.
void CEnhanceGraph::Release()
{
    if (m_pGraph) {
        CComRef<IMediaControl> pControl;
        if (SUCCEEDED(Query(m_pGraph.Get(), IID_IMediaControl, pControl))) pControl->Stop();
        StopEveryFilter();
    }
    m_videoPins.clear();
    m_outputPins.clear();
    m_pWriter = nullptr;
    m_pFrameSource = nullptr;
    m_pWriterFilter.Reset();
    m_pFilter.Reset();
    m_pSplitter.Reset();
    m_pSource.Reset();
    m_pGraph.Reset();
}

// Stops the filters one by one as well as through the graph's own Stop, so the result does not
// depend on the graph's idea of its state.
void CEnhanceGraph::StopEveryFilter()
{
    // Downstream first, as the graph itself stops them; then whatever else
    // the graph holds (decoders it put in), then the source side.
    std::vector<CComRef<IBaseFilter>> filters = {m_pWriterFilter, m_pFilter};
    CComRef<IEnumFilters> pEnum;
    if (m_pGraph && SUCCEEDED(m_pGraph->EnumFilters(pEnum.ReleaseAndGetAddressOf())) && pEnum) {
        IBaseFilter* pFilter = nullptr;
        while (pEnum->Next(1, &pFilter, nullptr) == S_OK && pFilter) filters.emplace_back(pFilter, false);
    }
    // Added explicitly so that they are stopped even when the graph cannot be enumerated.
    filters.push_back(m_pSplitter);
    filters.push_back(m_pSource);
    // Plain pointers are enough here because the list above holds a reference to each filter until
    // the function returns.
    std::vector<IBaseFilter*> stopped;
    for (const CComRef<IBaseFilter>& filter : filters) {
        IBaseFilter* pFilter = filter.Get();
        // The graph enumerates the filters held as members as well, so the writer, for example,
        // can be listed twice; its first place counts and the repeat is skipped. Empty members are
        // skipped too.
        if (!pFilter || std::find(stopped.begin(), stopped.end(), pFilter) != stopped.end()) continue;
        pFilter->Stop();
        stopped.push_back(pFilter);
    }
}
