#include "InputInspection.h"

#include "AviInputFile.h"
#include "EnhanceGraph.h"

namespace {

std::wstring Frames(std::uint64_t count)
{
    return std::to_wstring(count) + (count == 1 ? L" frame" : L" frames");
}

std::wstring StreamName(const AviStreamInfo& stream)
{
    return L"stream " + std::to_wstring(stream.index) + L" (" + stream.Describe() + L")";
}

}  // namespace

bool InspectInput(const std::wstring& input, const std::wstring& displayName, AviInputInfo& info,
                  JobFailure& failure)
{
    if (!CheckInputFile(input, displayName, failure)) return false;
    std::wstring problem;
    if (!ReadAviInput(input, info, problem))
        return Fail(failure, kExitBadFile, displayName, problem + kWhatTheFilterTakes);

    bool hasVideo = false;
    bool hasAudio = false;
    DWORD promised = 0;
    for (const AviStreamInfo& stream : info.streams) {
        hasAudio = hasAudio || stream.IsAudio();
        if (!stream.IsVideo()) continue;
        hasVideo = true;
        promised = promised ? promised : stream.dwLength;
        for (const std::wstring& streamProblem : {FrameSizeProblem(stream), stream.TimeLineProblem()})
            if (!streamProblem.empty())
                return Fail(failure, kExitBadFile, displayName,
                            L"stream " + std::to_wstring(stream.index) + L" has " + streamProblem);
    }
    if (!hasVideo)
        return Fail(failure, kExitBadFile, displayName,
                    (hasAudio ? L"has no video stream, only audio" : L"has no video stream") +
                        std::wstring(kWhatTheFilterTakes));
    if (info.VideoCandidates().empty())
        return Fail(failure, kExitBadFile, displayName,
                    promised ? L"holds no whole video frame, though its header promises " + Frames(promised) +
                                   L": the file seems cut short"
                             : std::wstring(L"holds no video frame"));
    return true;
}

std::vector<std::wstring> StreamNotes(const AviInputInfo& info, int processed,
                                      const std::wstring& displayName)
{
    std::vector<std::wstring> notes;
    for (const AviStreamInfo& stream : info.streams)
        if (stream.index != processed)
            notes.push_back(StreamName(stream) + L" of " + displayName +
                            L" is not carried over: the output holds the processed video only");
    if (processed < 0 || static_cast<std::size_t>(processed) >= info.streams.size()) return notes;
    const AviStreamInfo& stream = info.streams[static_cast<std::size_t>(processed)];
    if (info.streams.size() > 1)
        notes.push_back(StreamName(stream) + L" of " + displayName + L" is processed");
    if (stream.slotsPresent < stream.dwLength)
        notes.push_back(displayName + L" holds " + Frames(stream.slotsPresent) + L" of the " +
                        std::to_wstring(stream.dwLength) +
                        L" its header promises (the file seems cut short): those are processed");
    return notes;
}
