// What an input AVI file holds, read from its own headers before any graph
// is built: every stream's header (strh) and format (strf), and how many
// whole chunks of each stream the file holds, found the way a splitter finds
// them (the OpenDML indexes, else the idx1 index, else the movi lists).
//
// The runtime's splitter says little about the streams it cannot deliver
// (it offers no pin type for audio it cannot decode) and may end the whole
// process on a header it cannot allocate for; these headers let the tool
// name every stream, refuse what cannot work and keep the exact frame rate.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct AviStreamInfo {
    int index = 0;
    DWORD fccType = 0;  // 'vids', 'auds', 'txts' ...
    DWORD fccHandler = 0;
    DWORD dwScale = 0;  // dwRate / dwScale samples per second
    DWORD dwRate = 0;
    DWORD dwLength = 0;      // what the header promises, in samples (frames for video)
    bool hasBitmap = false;  // video: bmi holds the strf bitmap header
    BITMAPINFOHEADER bmi = {};
    std::vector<RGBQUAD> palette;     // 8-bit video: the colours after the strf bitmap header
    WORD wFormatTag = 0;              // audio: the strf wave format tag (0: none)
    std::uint64_t chunksPresent = 0;  // whole chunks of this stream in the file
    std::uint64_t slotsPresent = 0;   // and those with the empty ones (frames the writer dropped)

    bool IsVideo() const;
    bool IsAudio() const;
    // Uncompressed 24-bit RGB or 8-bit: the filter takes it without a decoder.
    bool IsUncompressedVideo() const;
    // "video, uncompressed 24-bit RGB, 320x240", "audio, AAC", "text".
    std::wstring Describe() const;
};

struct AviInputInfo {
    std::uint64_t fileBytes = 0;
    std::vector<AviStreamInfo> streams;

    // The video streams in the order they are worth trying: those the filter
    // takes as they are first, then the others, each in file order; streams
    // without a whole frame are left out.
    std::vector<int> VideoCandidates() const;
};

// Reads the headers of the file at path (a full path). False, with problem
// set to one line, when the file cannot be read or is not a RIFF AVI file
// with stream headers.
bool ReadAviInput(const std::wstring& path, AviInputInfo& info, std::wstring& problem);

// One whole frame of a video stream: where its data lies in the file, and
// its place on the stream's time line (empty chunks take a place too).
struct AviFrameChunk {
    std::uint64_t offset;
    std::uint32_t slot;
};

// The whole frames of stream (uncompressed video), in the order the file's
// index gives them, chosen by the same rules as chunksPresent: index entries
// that point past the end of the file, or at chunks shorter than a frame,
// are left out. False, with problem set, when the file cannot be read.
bool ReadAviFrameIndex(const std::wstring& path, int stream, std::vector<AviFrameChunk>& frames,
                       std::wstring& problem);

// The largest frame that this build of the tool passes through a graph: a
// frame must fit a media sample's LONG length, and a 32-bit process cannot
// hold frames much above 192 MB several times over (the runtime's splitter
// ends the process when it fails to allocate one).
#ifdef _WIN64
constexpr std::uint64_t kMaxFrameBytes = 0x7FFFFFFF;
#else
constexpr std::uint64_t kMaxFrameBytes = 192u << 20;
#endif

// Why a video stream's frame size cannot be processed, in words; empty when
// it can. A compressed stream is counted at 32 bits a pixel, the most a
// decoder delivers.
std::wstring FrameSizeProblem(const AviStreamInfo& stream);
