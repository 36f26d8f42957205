// pxvenhance: sharpens the video of an AVI file with the VOXA Video Edge
// Enhance Filter in a real DirectShow graph, and writes the frames as an
// uncompressed AVI file.
//
// Exit status: 0 success; 2 bad command line, an input, settings file or
// output that cannot be used; 1 the runtime or the filter failed (or the run
// was interrupted). A failed run leaves no output file behind.

#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "AudioCopy.h"
#include "AviFrameSource.h"
#include "AviWriterFilter.h"
#include "CommandLine.h"
#include "EnginePathNote.h"
#include "EnhanceGraph.h"
#include "FilterModule.h"
#include "FilterSettings.h"
#include "InputInspection.h"
#include "Messages.h"
#include "OutputPath.h"
#include "Progress.h"
#include "ZizUzoDisplayName.h"

namespace {

constexpr const wchar_t* kFilterGraphName = kZizUzoDisplayName;
constexpr DWORD kCleanupMillis = 4000;

HANDLE g_hCancel = nullptr;     // set by a console event: the run stops
HANDLE g_hCleanedUp = nullptr;  // set once the run has removed what it left

BOOL WINAPI OnConsoleControl(DWORD dwEvent)
{
    if (g_hCancel) SetEvent(g_hCancel);
    // After these the system ends the process as soon as the handler
    // returns: the run gets a moment to remove its temporary file first.
    if ((dwEvent == CTRL_CLOSE_EVENT || dwEvent == CTRL_LOGOFF_EVENT || dwEvent == CTRL_SHUTDOWN_EVENT) &&
        g_hCleanedUp)
        WaitForSingleObject(g_hCleanedUp, kCleanupMillis);
    return TRUE;  // the run stops itself and cleans up
}

class CComSession {
public:
    CComSession() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~CComSession()
    {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

std::wstring FullPath(const std::wstring& path)
{
    if (path.empty()) return path;
    const DWORD cch = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (cch == 0) return path;
    std::wstring full(cch, L'\0');
    const DWORD used = GetFullPathNameW(path.c_str(), cch, &full[0], nullptr);
    if (used == 0 || used >= cch) return path;
    full.resize(used);
    return full;
}

std::wstring Decimal(double value, int digits)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%.*f", digits, value);
    return text;
}

std::wstring Summary(const EnhanceCommand& command, const CAviWriterFilter& writer,
                     const EffectiveSettings& settings, double seconds)
{
    const BITMAPINFOHEADER& bmi = writer.Format().header;
    const std::uint32_t frames = writer.FramesWritten();
    const std::wstring fps = seconds > 0 ? Decimal(frames / seconds, 1) + L" fps" : L"-";
    return L"pxvenhance: " + std::to_wstring(frames) + (frames == 1 ? L" frame" : L" frames") + L" of " +
           std::to_wstring(bmi.biWidth) + L"x" +
           std::to_wstring(bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight) +
           (bmi.biBitCount == 8 ? L" 8-bit grey" : L" 24-bit RGB") + L", " + settings.Describe() + L", in " +
           Decimal(seconds, 2) + L" s (" + fps + L") -> " + command.output + L"\n";
}

// The parts of one run, declared in the order they must outlive each other:
// the filter's module outlasts every object it made.
struct EnhanceJob {
    CFilterModule module;
    CComRef<CAviWriterFilter> writer;
    CEnhanceGraph graph;
    CComRef<IBaseFilter> filter;
    CFilterSettings settings;

    // On every way out: the graph stops, the filter gets its own settings
    // back, and an output that was not completed goes.
    ~EnhanceJob()
    {
        graph.Release();
        settings.Restore();
        filter.Reset();
        if (writer) writer->Abandon();
    }
};

int Report(const JobFailure& failure)
{
    ReportError(failure.subject, failure.problem);
    return failure.exitCode;
}

std::wstring Widen(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

int RunJob(const EnhanceCommand& command)
{
    const std::wstring input = FullPath(command.input);
    const std::wstring settingsPath = FullPath(command.settingsFile);
    const std::wstring filterPath = FullPath(command.filterPath);
    JobFailure failure;
    AviInputInfo avi;
    if (!InspectInput(input, command.input, avi, failure)) return Report(failure);
    std::wstring output;
    const std::vector<FileOfTheRun> filesRead = {
        {input, L"the input file"}, {settingsPath, L"the settings file"}, {filterPath, L"the filter module"}};
    if (!ResolveOutputPath(FullPath(command.output), command.output, filesRead, output, failure))
        return Report(failure);

    const CComSession com;
    if (FAILED(com.Result()))
        return Report({kExitFailure, L"", L"COM is not available: " + HResultText(com.Result())});

    EnhanceJob job;
    std::wstring problem;
    job.writer = CComRef<CAviWriterFilter>(CAviWriterFilter::Create(output, problem), false);
    if (!job.writer) return Report({kExitBadFile, command.output, problem});
    // Uncompressed video that the tool's own source delivers goes through it,
    // other video through the runtime's splitter and decoders.
    const std::vector<int> candidates = avi.VideoCandidates();
    const AviStreamInfo* pDirect = candidates.empty() ? nullptr : &avi.streams[candidates.front()];
    if (pDirect && (!FrameSourceTakes(*pDirect) || command.splitter)) pDirect = nullptr;

    // What becomes of every stream is said before any graph is built: the
    // runtime's parts may end the process on a file they cannot take.
    StreamPlan plan;
    plan.direct = pDirect ? pDirect->index : -1;
    plan.noAudio = command.noAudio;
    plan.inputName = command.input;
    plan.outputName = command.output;
    if (pDirect && !command.noAudio) plan.copied = CopyableAudioStreams(avi);
    for (const std::wstring& note : command.notes) ReportNote(note);
    for (const std::wstring& note : StreamNotesBeforeGraph(avi, plan)) ReportNote(note);

    const bool opened = pDirect ? job.graph.OpenFrameSource(input, command.input, *pDirect, failure)
                                : job.graph.OpenInput(input, command.input, failure);
    if (!opened) return Report(failure);
    if (!plan.copied.empty()) {
        std::vector<AviCopiedStream> copied;
        AviChunkReader read;
        if (!PrepareAudioCopy(input, avi, plan.copied, copied, read, problem))
            return Report({kExitBadFile, command.input, problem});
        if (FAILED(job.writer->CopyStreams(std::move(copied), std::move(read))))
            return Report({kExitBadFile, command.output, job.writer->Error()});
    }
    // Grey under its own fourcc comes out as it went in.
    if (job.graph.UsesFrameSource() && pDirect->IsGreyFourCC())
        job.writer->StoreGreyAs(pDirect->bmi.biCompression);
    job.graph.SetStreamOrder(avi.VideoCandidates(), avi.streams.size());

    const HRESULT hr = job.module.CreateFilter(filterPath, job.filter.ReleaseAndGetAddressOf(), problem);
    if (FAILED(hr)) return Report({kExitFailure, command.filterPath, problem});

    SettingsRequest request;
    request.hasMultiplier = command.hasMultiplier;
    request.multiplier = command.multiplier;
    request.noMultiplier = command.noMultiplier;
    request.disable = command.disable;
    if (!command.settingsFile.empty()) {
        request.iniPath = settingsPath;
        request.iniName = command.settingsFile;
    }
    EffectiveSettings effective;
    std::vector<std::wstring> notes;
    if (!job.settings.Apply(job.filter.Get(), request, effective, notes, failure)) return Report(failure);
    if (!job.graph.ConnectVideo(job.filter.Get(), kFilterGraphName, job.writer.Get(), command.output,
                                failure)) {
        // On the splitter's path no connection means no decoder.
        if (!pDirect && failure.exitCode == kExitBadFile && job.graph.ConnectedStream() < 0)
            failure.problem = NoDecoderProblem(avi, command.input);
        return Report(failure);
    }

    const int processed = job.graph.ConnectedStream();
    const std::string pathNote = pxv::EnginePathNote(std::getenv("PXV_ENGINE_PATHS"));
    if (!pathNote.empty()) notes.push_back(Widen(pathNote));
    if (!pDirect)
        for (const std::wstring& note : StreamNotes(avi, processed, command.input)) notes.push_back(note);
    // Named before the run: the runtime's own parts may end the process
    // once it starts (Wine 8's parser does on Cinepak).
    const std::wstring decoded =
        processed >= 0 && static_cast<std::size_t>(processed) < avi.streams.size()
            ? L" (" + avi.streams[static_cast<std::size_t>(processed)].CodecName() + L")"
            : std::wstring();
    for (const std::wstring& name : job.graph.InsertedFilters())
        notes.push_back(L"the runtime converts the video" + decoded + L" with \"" + name + L"\"");
    for (const std::wstring& note : notes) ReportNote(note);

    // The exact frame rate of the input, and room on the disk for every
    // frame it holds, before anything runs.
    const AviStreamInfo* pStream = processed >= 0 && static_cast<std::size_t>(processed) < avi.streams.size()
                                       ? &avi.streams[processed]
                                       : nullptr;
    if (FAILED(job.writer->Prepare(pStream ? pStream->chunksPresent : 0, pStream ? pStream->dwRate : 0,
                                   pStream ? pStream->dwScale : 0)))
        return Report({kExitBadFile, command.output, job.writer->Error()});

    CProgressBar bar(StderrShowsProgress());
    RunProgress last;
    const bool ran = job.graph.Run(
        [&](const RunProgress& progress) {
            last = progress;
            bar.Update(progress);
        },
        g_hCancel, failure);
    if (!ran) {
        bar.Break();
        return Report(failure);
    }
    last.position = last.duration;  // the end of the stream was reached
    last.frames = job.writer->FramesWritten();
    bar.Finish(last);

    // The graph lets go of the filters; the filter gets the settings back
    // that it will save; then the file is completed.
    job.graph.Release();
    job.settings.Restore();
    job.filter.Reset();
    if (FAILED(job.writer->Commit())) return Report({kExitBadFile, command.output, job.writer->Error()});
    WriteStdout(Summary(command, *job.writer.Get(), effective, last.seconds));
    return kExitOk;
}

int Run(int argc, wchar_t** argv)
{
    std::vector<std::wstring> args(argv + 1, argv + argc);
    EnhanceCommand command;
    std::wstring problem;
    if (!ParseCommandLine(args, command, problem)) {
        ReportError(L"", problem);
        WriteStderr(std::wstring(kUsage) + L"\n");
        return kExitBadFile;
    }
    if (command.help) {
        WriteStdout(std::wstring(kUsage) + L"\n" + kHelp);
        return kExitOk;
    }
    g_hCancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_hCleanedUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_hCancel && g_hCleanedUp) SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    const int status = RunJob(command);
    // The job is gone, and with it any temporary file: a handler waiting
    // for that may let the process end now.
    if (g_hCleanedUp) SetEvent(g_hCleanedUp);
    if (g_hCancel && g_hCleanedUp) SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        ReportError(L"", L"out of memory");
    } catch (...) {
        ReportError(L"", L"unexpected failure");
    }
    return kExitFailure;
}
