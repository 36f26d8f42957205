// A small reader of AVI files for the tests, independent of the tool's
// writer: the headers of the first video stream, its frames as stored in
// every RIFF part (OpenDML 'AVIX' parts included), the legacy index and the
// OpenDML indexes. Strict about the structure (every size must add up),
// tolerant of what other writers add (JUNK, 'rec ' lists).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pxv::test {

struct AviIndexEntry {
    DWORD chunkId;
    DWORD flags;
    DWORD offset;
    DWORD size;
};

struct AviSuperIndexEntry {
    std::uint64_t offset;
    DWORD size;
    DWORD duration;
};

// One 'ix##' standard index, with its entries.
struct AviStdIndex {
    std::uint64_t chunkOffset = 0;  // file offset of its chunk header
    DWORD chunkId = 0;              // its own id ('ix00')
    DWORD indexedId = 0;            // dwChunkId: what it indexes ('00db')
    BYTE indexType = 0;
    WORD longsPerEntry = 0;
    std::uint64_t baseOffset = 0;
    std::vector<std::pair<DWORD, DWORD>> entries;  // dwOffset, dwSize
};

struct AviRiffPart {
    std::uint64_t offset;
    DWORD size;
    DWORD type;  // 'AVI ' or 'AVIX'
};

struct AviFile {
    std::uint64_t fileSize = 0;
    DWORD riffSize = 0;
    std::vector<AviRiffPart> parts;
    // OpenDML
    bool hasSuperIndex = false;
    WORD superLongsPerEntry = 0;
    BYTE superIndexType = 0xFF;
    DWORD superEntriesInUse = 0;
    DWORD superChunkId = 0;
    std::vector<AviSuperIndexEntry> superIndex;  // the entries in use
    bool hasDmlh = false;
    DWORD dmlhTotalFrames = 0;
    std::vector<AviStdIndex> stdIndexes;
    // avih
    DWORD microSecPerFrame = 0, maxBytesPerSec = 0, mainFlags = 0, totalFrames = 0, streams = 0,
          mainSuggestedBuffer = 0, width = 0, height = 0;
    // strh of the first stream
    DWORD streamType = 0, handler = 0, scale = 0, rate = 0, start = 0, length = 0, suggestedBuffer = 0,
          quality = 0, sampleSize = 0;
    short frameRect[4] = {};
    // strf
    BITMAPINFOHEADER bmi = {};
    std::vector<RGBQUAD> palette;
    // movi: the stream-0 video chunks, in file order, and where the first
    // list's type lies (idx1 offsets count from there)
    std::vector<std::vector<BYTE>> frames;
    std::vector<std::uint64_t> frameChunkOffsets;  // file offset of each chunk header
    std::vector<DWORD> frameChunkIds;
    std::uint64_t moviTypeOffset = 0;
    bool hasIndex = false;
    std::vector<AviIndexEntry> index;
};

// Reads and checks a file; false with problem set when it is not a
// well-formed AVI file with a video stream.
bool ReadAvi(const std::wstring& path, AviFile& avi, std::string& problem);

// One frame as a DirectShow decoder hands it on: bottom-up (a top-down
// file's rows reversed), rows of the DIB stride.
std::vector<BYTE> BottomUpFrame(const AviFile& avi, std::size_t frame);

bool ReadFileBytes(const std::wstring& path, std::vector<BYTE>& bytes);
// Writes bytes as the whole file at path; false unless all of them were written.
bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes);

constexpr DWORD FourCC(const char (&text)[5])
{
    return static_cast<DWORD>(static_cast<BYTE>(text[0])) |
           (static_cast<DWORD>(static_cast<BYTE>(text[1])) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(text[2])) << 16) |
           (static_cast<DWORD>(static_cast<BYTE>(text[3])) << 24);
}

}  // namespace pxv::test
