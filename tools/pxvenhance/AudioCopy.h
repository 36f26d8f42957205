// The input's audio in pxvenhance's output: where the tool reads the file
// itself (uncompressed video), every audio stream goes into the output as
// it is (stream header, format and chunks unchanged, whatever its codec),
// beside the processed video.
#pragma once

#include <string>
#include <vector>

#include "AviFileWriter.h"
#include "AviInput.h"

// The audio streams of info that can be copied: those with a whole stream
// header and a format, in file order.
std::vector<int> CopyableAudioStreams(const AviInputInfo& info);

// The streams (of input, a full path, whose chunks info lists) as the
// writer copies them, and the reader of their chunks, which keeps the input
// open for as long as the writer needs it. False, with problem set, when
// the file cannot be opened.
bool PrepareAudioCopy(const std::wstring& input, const AviInputInfo& info, const std::vector<int>& streams,
                      std::vector<AviCopiedStream>& copied, AviChunkReader& read, std::wstring& problem);
