#include "InputInspection.h"

#include <algorithm>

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

// The notes once the video processed is known: every other video stream
// (those that are not video are named before the graph), the one
// processed, and a stream cut short.
std::vector<std::wstring> VideoNotes(const AviInputInfo& info, int processed, const std::wstring& displayName,
                                     bool bOthersNamed)
{
    std::vector<std::wstring> notes;
    if (!bOthersNamed)
        for (const AviStreamInfo& stream : info.streams)
            if (stream.IsVideo() && stream.index != processed)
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

std::vector<std::wstring> StreamNotesBeforeGraph(const AviInputInfo& info, const StreamPlan& plan)
{
    std::vector<std::wstring> notes;
    const std::wstring& in = plan.inputName;
    bool audioDropped = false;
    for (const AviStreamInfo& stream : info.streams) {
        const bool copied =
            std::find(plan.copied.begin(), plan.copied.end(), stream.index) != plan.copied.end();
        if (copied) {
            notes.push_back(StreamName(stream) + L" of " + in + L" is copied into the output unchanged");
        } else if (stream.IsAudio() && plan.noAudio) {
            notes.push_back(StreamName(stream) + L" of " + in + L" is left out, as --no-audio asks");
        } else if (!stream.IsVideo() || (plan.direct >= 0 && stream.index != plan.direct)) {
            notes.push_back(StreamName(stream) + L" of " + in +
                            L" is not carried over: the output holds the processed video only");
            audioDropped = audioDropped || stream.IsAudio();
        }
    }
    // Through the runtime's splitter audio cannot be copied: ffmpeg puts
    // it back, unchanged.
    if (audioDropped && !plan.noAudio)
        notes.push_back(L"to put the audio back: ffmpeg -i " + plan.outputName + L" -i " + in +
                        L" -map 0:v -map 1:a -c copy WITH-AUDIO.avi");
    if (plan.direct >= 0) {
        for (std::wstring& note : VideoNotes(info, plan.direct, in, true)) notes.push_back(std::move(note));
    }
    return notes;
}

std::vector<std::wstring> StreamNotes(const AviInputInfo& info, int processed,
                                      const std::wstring& displayName)
{
    return VideoNotes(info, processed, displayName, false);
}

std::wstring ConversionCommand(const std::wstring& displayName)
{
    return L"ffmpeg -i " + displayName + L" -c:v rawvideo -pix_fmt bgr24 -c:a copy CONVERTED.avi";
}

std::wstring NoDecoderProblem(const AviInputInfo& info, const std::wstring& displayName)
{
    const std::vector<int> candidates = info.VideoCandidates();
    std::wstring codec;
    if (!candidates.empty()) {
        const AviStreamInfo& stream = info.streams[static_cast<std::size_t>(candidates.front())];
        codec = L": stream " + std::to_wstring(stream.index) + L" is " + stream.CodecName() + L" video";
    }
    return L"has no video that the filter can take" + codec +
           L", and no decoder for it is installed; make an input the tool takes with: " +
           ConversionCommand(displayName) + kWhatTheFilterTakes;
}
