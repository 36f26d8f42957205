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

// The notes once stream processed (-1: not known) is connected: every other
// stream, which is not carried over; the processed one, when there are
// others; and a stream that holds fewer whole frames than its header
// promises.
std::vector<std::wstring> StreamNotes(const AviInputInfo& info, int processed,
                                      const std::wstring& displayName);
