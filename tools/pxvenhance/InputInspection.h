// What pxvenhance checks and tells about its input before and after the
// graph is built, from the file's own headers (AviInput): a graph must never
// meet a file that would end the runtime's splitter, and every stream that
// does not reach the output is named.
#pragma once

#include <string>
#include <vector>

#include "AviInput.h"
#include "JobFailure.h"

// Refuses, with one line and exit status 2, what cannot be processed: a
// file that cannot be read or is not an AVI file, one without a video
// stream, a video stream whose frames no graph of this tool can hold or
// whose rate gives no exact frame times, and video without one whole frame
// (a file cut short). displayName names the input as the user gave it.
bool InspectInput(const std::wstring& input, const std::wstring& displayName, AviInputInfo& info,
                  JobFailure& failure);

// What becomes of the input's streams, as far as it is known before a
// graph is built.
struct StreamPlan {
    int direct = -1;          // the video the tool's own source reads; -1: the splitter's path
    std::vector<int> copied;  // audio copied into the output unchanged
    bool noAudio = false;     // audio left out as the user asked
    std::wstring inputName;   // IN and OUT as the user named them
    std::wstring outputName;
};

// The notes before the graph is built: every stream that is not video,
// copied or left out (with the ffmpeg command that puts the audio back);
// on the tool's own path also every other video stream, the one processed
// and a stream that holds fewer whole frames than its header promises.
std::vector<std::wstring> StreamNotesBeforeGraph(const AviInputInfo& info, const StreamPlan& plan);

// The notes once the splitter's stream processed (-1: not known) is
// connected: every other video stream, which is not carried over; the
// processed one, when there are others; and a stream that holds fewer
// whole frames than its header promises.
std::vector<std::wstring> StreamNotes(const AviInputInfo& info, int processed,
                                      const std::wstring& displayName);

// Why no video of the input reached the filter on the splitter's path: the
// codec of its first video stream (fourcc, and a common name where known),
// that no decoder for it is installed, and the ffmpeg command that makes an
// input the tool takes.
std::wstring NoDecoderProblem(const AviInputInfo& info, const std::wstring& displayName);

// The ffmpeg command that turns IN into a file the tool takes.
std::wstring ConversionCommand(const std::wstring& displayName);
