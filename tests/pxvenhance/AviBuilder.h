// Small AVI files of every layout the tool's reader knows, built in memory
// by the tests (no Windows headers: the native reader tests and the fuzz
// harness use them too): AVI 1.0 with idx1 or with the 'movi' list alone,
// OpenDML in several RIFF parts, 24-bit or 8-bit (a DIB, or grey under its
// own fourcc), bottom-up or top-down, with or without an audio stream. Each frame's bytes say which frame it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pxv::test {

enum class AviLayout { Idx1, MoviOnly, OpenDml };

struct AviClip {
    std::int32_t width = 8;
    std::int32_t height = 4;  // negative: rows top-down
    std::uint16_t bitCount = 24;
    bool palette = true;  // 8-bit: a grey palette after the bitmap header
    // biCompression: 0 for DIB rows, or a grey fourcc ("Y800") whose 8-bit
    // rows are packed, width bytes each, without a palette.
    std::uint32_t fourcc = 0;
    int frames = 3;
    std::uint32_t rate = 25;
    std::uint32_t scale = 1;
    AviLayout layout = AviLayout::Idx1;
    int framesPerPart = 2;  // OpenDML: frames in each RIFF part
    bool audio = false;     // a PCM stream 1, one chunk after each frame
    bool recLists = false;  // each frame (and its audio) in a 'rec ' list
};

struct AviBuilt {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> frameOffsets;  // where each frame's data lies
    std::uint32_t frameBytes = 0;
    std::vector<std::uint64_t> audioOffsets;  // where each audio chunk's data lies
    std::uint32_t audioChunkBytes = 0;
};

AviBuilt BuildAvi(const AviClip& clip);

// The bytes of frame i of a clip: a pattern of its own.
std::vector<std::uint8_t> FrameBytes(std::uint32_t cb, int frame);

// Helpers for hostile variations.
std::uint32_t Tag(const char (&text)[5]);
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value);
void SetU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
std::uint32_t GetU32(const std::vector<std::uint8_t>& bytes, std::size_t at);
// A chunk: id, size, data, and the pad byte of an odd size.
std::vector<std::uint8_t> Chunk(std::uint32_t id, const std::vector<std::uint8_t>& data);
// A 'LIST' (or 'RIFF') of type around body.
std::vector<std::uint8_t> List(std::uint32_t id, std::uint32_t type, const std::vector<std::uint8_t>& body);
// The offset of the first occurrence of tag at or after from, or npos.
std::size_t Find(const std::vector<std::uint8_t>& bytes, std::uint32_t tag, std::size_t from = 0);

}  // namespace pxv::test
