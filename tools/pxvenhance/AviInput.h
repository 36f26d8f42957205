// What an input AVI file holds, read from its own headers before any graph
// is built: every stream's header (strh) and format (strf), and how many
// whole chunks of each stream the file holds, found the way a splitter finds
// them (the OpenDML indexes, else the idx1 index, else the movi lists) in
// one walk that also lists where the frames of uncompressed video and the
// chunks of audio lie.
//
// The runtime's splitter says little about the streams it cannot deliver
// (it offers no pin type for audio it cannot decode) and may end the whole
// process on a header it cannot allocate for; these headers let the tool
// name every stream, refuse what cannot work and keep the exact frame rate.
//
// The file formats only: no Windows headers, no COM. The bytes come through
// an AviByteReader, so that the same reader runs on a file of the system
// (AviInputFile.h) and natively on a buffer under the sanitizers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AviByteReader.h"

// A bitmap header (BITMAPINFOHEADER) as the file stores it.
struct AviBitmapHeader {
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight;  // negative: rows top-down
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};
static_assert(sizeof(AviBitmapHeader) == 40, "the file's bitmap header is 40 bytes");

// One colour of a palette (RGBQUAD).
struct AviPaletteEntry {
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;
};

constexpr std::uint32_t kAviUncompressed = 0;  // biCompression of RGB frames (BI_RGB)

// One whole frame of a video stream: where its data lies in the file, and
// its place on the stream's time line (empty chunks take a place too).
struct AviFrameChunk {
    std::uint64_t offset;
    std::uint64_t slot;
};

// One chunk of a stream's data in the file.
struct AviDataChunk {
    std::uint64_t offset;  // of its data
    std::uint32_t size;
};

struct AviStreamInfo {
    int index = 0;
    std::uint32_t fccType = 0;  // 'vids', 'auds', 'txts' ...
    std::uint32_t fccHandler = 0;
    std::uint32_t dwScale = 0;  // dwRate / dwScale samples per second
    std::uint32_t dwRate = 0;
    std::uint32_t dwLength = 0;  // what the header promises, in samples (frames for video)
    bool hasBitmap = false;      // video: bmi holds the strf bitmap header
    AviBitmapHeader bmi = {};
    std::vector<AviPaletteEntry> palette;  // 8-bit video: the colours after the strf bitmap header
    std::uint16_t wFormatTag = 0;          // audio: the strf wave format tag (0: none)
    std::vector<std::uint8_t> header;      // the strh data as the file has it
    std::vector<std::uint8_t> format;      // the strf data as the file has it
    std::uint64_t chunksPresent = 0;       // whole chunks of this stream in the file
    std::uint64_t slotsPresent = 0;        // and those with the empty ones (frames the writer dropped)
    // Uncompressed video: its whole frames (chunksPresent of them) in the
    // order the file's index gives them; index entries that point past the
    // end of the file, or at chunks shorter than a frame, are left out.
    std::vector<AviFrameChunk> frames;
    // Audio: its chunks that hold data (chunksPresent of them) in the order
    // the file's index gives them; index entries that point past the end of
    // the file, and empty chunks, are left out.
    std::vector<AviDataChunk> chunks;

    bool IsVideo() const;
    bool IsAudio() const;
    // Uncompressed 24-bit RGB or 8-bit (a DIB, or grey under its own
    // fourcc): the filter takes it without a decoder.
    bool IsUncompressedVideo() const;
    // 8-bit grey under the fourcc Y800, GREY or Y8 (what `ffmpeg -pix_fmt
    // gray` writes): no palette, rows top-down and packed, width bytes each.
    bool IsGreyFourCC() const;
    // Whether the file stores the first row of the picture first.
    bool IsTopDown() const;
    // The bytes of one uncompressed frame as the file stores it: DIB rows
    // (a multiple of 4 bytes each), or packed rows of a grey fourcc.
    std::uint64_t StoredFrameBytes() const;
    // "video, uncompressed 24-bit RGB, 320x240", "audio, AAC", "text".
    std::wstring Describe() const;
    // Compressed video: its fourcc, with a common name where known
    // ("cvid (Cinepak)").
    std::wstring CodecName() const;

    // Where a slot of the time line starts, in media time (100 ns units):
    // slot x dwScale / dwRate seconds, exact to the unit below (25 frames a
    // second when the header gives no rate); the largest time when it lies
    // past what a 64-bit time holds (TimeLineProblem refuses such streams).
    std::int64_t SlotTime(std::uint64_t slot) const;
    // Why the stream's frames cannot be given exact times, in words; empty
    // when they can: each frame lasts one unit of media time at least, and
    // the end of the last slot present is a 64-bit time.
    std::wstring TimeLineProblem() const;
};

struct AviInputInfo {
    std::uint64_t fileBytes = 0;
    std::vector<AviStreamInfo> streams;

    // The video streams in the order they are worth trying: those the filter
    // takes as they are first, then the others, each in file order; streams
    // without a whole frame are left out.
    std::vector<int> VideoCandidates() const;
};

// Reads the headers and indexes of file. False, with problem set to one
// line, when it is not a RIFF AVI file with stream headers, or when its
// structure contradicts itself (a list shorter than its own header, lists
// nested deeper than any writer nests them, OpenDML indexes that overlap).
bool ReadAviInput(const AviByteReader& file, AviInputInfo& info, std::wstring& problem);

// The largest frame that this build of the tool passes through a graph: a
// frame must fit a media sample's LONG length, and a 32-bit process cannot
// hold frames much above 192 MB several times over (the runtime's splitter
// ends the process when it fails to allocate one).
#if defined(_WIN32) && !defined(_WIN64)
constexpr std::uint64_t kMaxFrameBytes = 192u << 20;
#else
constexpr std::uint64_t kMaxFrameBytes = 0x7FFFFFFF;
#endif

// Why a video stream's frame size cannot be processed, in words; empty when
// it can. A compressed stream is counted at 32 bits a pixel, the most a
// decoder delivers.
std::wstring FrameSizeProblem(const AviStreamInfo& stream);
