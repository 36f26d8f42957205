/*
 * Builds a whole AVI file in a byte vector and records where each frame's and audio chunk's data
 * landed, so that a test can hold a reader's answers against known offsets. Assemble grows the
 * file front to back: RIFF, 'movi' and 'rec ' headers go out with size 0 and are patched once
 * their contents are in place. In OpenDML files the super indexes sit in the headers but name
 * positions further on, so BuildAvi runs Assemble twice, the first time only to learn those
 * positions.
 */
#include "AviBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pxv::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// 32 samples of 16 bits. It has to stay a multiple of 2, because the audio stream's length is
// counted in 2-byte samples.
constexpr std::uint32_t kAudioChunkBytes = 64;

void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

void PutU16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU64(Bytes& out, std::uint64_t value)
{
    PutU32(out, static_cast<std::uint32_t>(value));
    PutU32(out, static_cast<std::uint32_t>(value >> 32));
}

// DIB rows are rounded up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
// 3 words, 12 bytes.
std::uint32_t Stride(const AviClip& clip)
{
    if (clip.fourcc) return static_cast<std::uint32_t>(clip.width);  // packed grey rows
    return ((static_cast<std::uint32_t>(clip.width) * clip.bitCount + 31) / 32) * 4;
}

// Fills the 56-byte 'strh' payload at its fixed offsets; fields that are not set stay 0. rate /
// scale is the number of samples a second, and a sampleSize of 0 means that each chunk is one
// sample, as for video.
Bytes StreamHeader(std::uint32_t type, std::uint32_t scale, std::uint32_t rate, std::uint32_t length,
                   std::uint32_t sampleSize)
{
    Bytes strh(56, 0);
    SetU32(strh, 0, type);
    SetU32(strh, 20, scale);
    SetU32(strh, 24, rate);
    SetU32(strh, 32, length);
    SetU32(strh, 44, sampleSize);
    return Chunk(Tag("strh"), strh);
}

// Writes a 40-byte BITMAPINFOHEADER. The height goes in with its sign, which is what tells a
// reader that rows run top-down; the main header gets the absolute value instead.
Bytes VideoFormat(const AviClip& clip, std::uint32_t frameBytes)
{
    const bool withPalette = clip.bitCount == 8 && clip.palette && !clip.fourcc;
    Bytes strf;
    PutU32(strf, 40);
    PutU32(strf, static_cast<std::uint32_t>(clip.width));
    PutU32(strf, static_cast<std::uint32_t>(clip.height));
    PutU16(strf, 1);
    PutU16(strf, clip.bitCount);
    PutU32(strf, clip.fourcc);  // 0: BI_RGB
    PutU32(strf, frameBytes);
    PutU32(strf, 0);
    PutU32(strf, 0);
    PutU32(strf, withPalette ? 256 : 0);
    PutU32(strf, 0);
    // Each entry holds i in blue, green and red with the fourth byte 0, so index 255 becomes
    // 0x00FFFFFF.
    if (withPalette)
        for (int i = 0; i < 256; ++i) PutU32(strf, static_cast<std::uint32_t>(i * 0x010101));
    return Chunk(Tag("strf"), strf);
}

// A WAVEFORMATEX of 18 bytes: PCM, mono, 8000 samples a second, 2 bytes each, hence 16000 bytes a
// second. The stream header in Assemble repeats these rates and must agree.
Bytes AudioFormat()
{
    Bytes strf;
    PutU16(strf, 1);  // PCM
    PutU16(strf, 1);
    PutU32(strf, 8000);
    PutU32(strf, 16000);
    PutU16(strf, 2);
    PutU16(strf, 16);
    PutU16(strf, 0);
    return Chunk(Tag("strf"), strf);
}

// An OpenDML super index of the standard indexes at offsets.
Bytes SuperIndex(std::uint32_t chunkId, const std::vector<std::uint64_t>& offsets,
                 const std::vector<std::uint32_t>& durations)
{
    // Four longs an entry: a 64-bit offset, a size and a duration. The offsets are absolute file
    // positions of the standard index chunks, and durations needs at least as many elements as
    // offsets.
    Bytes indx;
    PutU16(indx, 4);
    indx.push_back(0);
    indx.push_back(0);  // AVI_INDEX_OF_INDEXES
    PutU32(indx, static_cast<std::uint32_t>(offsets.size()));
    PutU32(indx, chunkId);
    for (int i = 0; i < 3; ++i) PutU32(indx, 0);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        PutU64(indx, offsets[i]);
        PutU32(indx, 0);
        PutU32(indx, durations[i]);
    }
    return Chunk(Tag("indx"), indx);
}

// What a standard index has to know of a chunk; dataOffset is the file position just past the
// chunk's 8-byte header.
struct ChunkRef {
    std::uint32_t id;
    std::uint64_t dataOffset;
    std::uint32_t size;
};

Bytes StandardIndex(std::uint32_t indexId, std::uint32_t chunkId, std::uint64_t base,
                    const std::vector<ChunkRef>& chunks)
{
    Bytes ix;
    PutU16(ix, 2);
    ix.push_back(0);
    ix.push_back(1);  // AVI_INDEX_OF_CHUNKS
    PutU32(ix, static_cast<std::uint32_t>(chunks.size()));
    PutU32(ix, chunkId);
    PutU64(ix, base);
    PutU32(ix, 0);
    for (const ChunkRef& chunk : chunks) {
        // Entries are 32 bits wide, so they count from base, and they point at the data rather
        // than at the chunk header.
        PutU32(ix, static_cast<std::uint32_t>(chunk.dataOffset - base));
        PutU32(ix, chunk.size);
    }
    return Chunk(indexId, ix);
}

// The file, with the super indexes pointing where superOffsets say (one
// list per stream, of the standard index of each part).
AviBuilt Assemble(const AviClip& clip, const std::vector<std::vector<std::uint64_t>>& superOffsets,
                  std::vector<std::vector<std::uint64_t>>& indexOffsets)
{
    AviBuilt built;
    built.frameBytes = Stride(clip) * static_cast<std::uint32_t>(std::abs(clip.height));
    built.audioChunkBytes = clip.audio ? kAudioChunkBytes : 0;
    const bool openDml = clip.layout == AviLayout::OpenDml;
    const int streams = clip.audio ? 2 : 1;
    const int perPart = openDml ? std::max(1, clip.framesPerPart) : clip.frames;
    // Rounds up: 3 frames at 2 a part give (3 + 1) / 2 = 2 parts. The test for 0 frames also keeps
    // a perPart of 0 from being divided by, and still yields one part with an empty 'movi' list.
    const int parts = clip.frames == 0 ? 1 : (clip.frames + perPart - 1) / perPart;
    indexOffsets.assign(static_cast<std::size_t>(streams), {});

    Bytes hdrl;
    Bytes avih(56, 0);
    SetU32(avih, 16, static_cast<std::uint32_t>(clip.frames));
    SetU32(avih, 24, static_cast<std::uint32_t>(streams));
    SetU32(avih, 32, static_cast<std::uint32_t>(clip.width));
    SetU32(avih, 36, static_cast<std::uint32_t>(std::abs(clip.height)));
    Append(hdrl, Chunk(Tag("avih"), avih));
    for (int s = 0; s < streams; ++s) {
        Bytes strl;
        const std::vector<std::uint32_t> durations(static_cast<std::size_t>(parts),
                                                   static_cast<std::uint32_t>(perPart));
        if (s == 0) {
            Append(strl, StreamHeader(Tag("vids"), clip.scale, clip.rate,
                                      static_cast<std::uint32_t>(clip.frames), 0));
            Append(strl, VideoFormat(clip, built.frameBytes));
        } else {
            // The length is in samples: 3 frames bring 3 * 64 / 2 = 96.
            Append(strl, StreamHeader(Tag("auds"), 2, 16000,
                                      static_cast<std::uint32_t>(clip.frames) * kAudioChunkBytes / 2, 2));
            Append(strl, AudioFormat());
        }
        if (openDml) {
            // Without offsets from an earlier pass, zeros hold the places. Their count must equal
            // the number of parts, or the headers would change size and shift everything after
            // them.
            std::vector<std::uint64_t> offsets =
                superOffsets.empty() ? std::vector<std::uint64_t>(static_cast<std::size_t>(parts))
                                     : superOffsets[static_cast<std::size_t>(s)];
            Append(strl, SuperIndex(s == 0 ? Tag("00db") : Tag("01wb"), offsets, durations));
        }
        Append(hdrl, List(Tag("LIST"), Tag("strl"), strl));
    }

    Bytes& file = built.bytes;
    Bytes idx1;
    for (int part = 0; part < parts; ++part) {
        const std::size_t partStart = file.size();
        PutU32(file, Tag("RIFF"));
        PutU32(file, 0);
        PutU32(file, part == 0 ? Tag("AVI ") : Tag("AVIX"));
        if (part == 0) Append(file, List(Tag("LIST"), Tag("hdrl"), hdrl));
        const std::size_t moviStart = file.size();
        PutU32(file, Tag("LIST"));
        PutU32(file, 0);
        PutU32(file, Tag("movi"));
        // Both kinds of index count from the 'movi' type itself. The first chunk of a list without
        // 'rec ' starts 4 bytes after it, so idx1 says 4 and the standard index, which points at
        // data, says 12.
        const std::uint64_t moviType = moviStart + 8;
        std::vector<std::vector<ChunkRef>> chunks(static_cast<std::size_t>(streams));
        const int first = part * perPart;
        const int last = std::min(clip.frames, first + perPart);
        for (int f = first; f < last; ++f) {
            std::size_t recStart = 0;
            if (clip.recLists) {
                recStart = file.size();
                PutU32(file, Tag("LIST"));
                PutU32(file, 0);
                PutU32(file, Tag("rec "));
            }
            // Has to run while file still ends where the chunk will begin: the reference and the
            // idx1 entry are both taken from file.size() before the chunk is appended.
            const auto add = [&](int stream, std::uint32_t id, const Bytes& data) {
                const ChunkRef ref{id, file.size() + 8, static_cast<std::uint32_t>(data.size())};
                chunks[static_cast<std::size_t>(stream)].push_back(ref);
                PutU32(idx1, id);
                PutU32(idx1, 0x10);  // AVIIF_KEYFRAME
                PutU32(idx1, static_cast<std::uint32_t>(file.size() - moviType));
                PutU32(idx1, ref.size);
                Append(file, Chunk(id, data));
            };
            built.frameOffsets.push_back(file.size() + 8);
            add(0, Tag("00db"), FrameBytes(built.frameBytes, f));
            if (clip.audio) {
                built.audioOffsets.push_back(file.size() + 8);
                add(1, Tag("01wb"), Bytes(kAudioChunkBytes, static_cast<std::uint8_t>(f)));
            }
            if (clip.recLists)
                SetU32(file, recStart + 4, static_cast<std::uint32_t>(file.size() - recStart - 8));
        }
        // The standard indexes belong inside the 'movi' list, so they are appended before its size
        // is patched below.
        if (openDml) {
            for (int s = 0; s < streams; ++s) {
                indexOffsets[static_cast<std::size_t>(s)].push_back(file.size());
                Append(file,
                       StandardIndex(s == 0 ? Tag("ix00") : Tag("ix01"), s == 0 ? Tag("00db") : Tag("01wb"),
                                     moviType, chunks[static_cast<std::size_t>(s)]));
            }
        }
        SetU32(file, moviStart + 4, static_cast<std::uint32_t>(file.size() - moviStart - 8));
        // idx1 follows the 'movi' list but lies within the RIFF, whose size is patched after it.
        if (part == 0 && clip.layout == AviLayout::Idx1) Append(file, Chunk(Tag("idx1"), idx1));
        SetU32(file, partStart + 4, static_cast<std::uint32_t>(file.size() - partStart - 8));
    }
    return built;
}

}  // namespace

// The first character lands in the lowest byte, so PutU32 writes the text in reading order: "RIFF"
// is 0x46464952. The array type admits only literals of four characters.
std::uint32_t Tag(const char (&text)[5])
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3])) << 24);
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void SetU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    // at() checks the last of the four bytes, so a write that would run over the end throws
    // std::out_of_range before anything is changed.
    std::memcpy(&bytes.at(at + 3) - 3, &value, 4);
}

std::uint32_t GetU32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t value;
    std::memcpy(&value, &bytes.at(at + 3) - 3, 4);
    return value;
}

std::vector<std::uint8_t> Chunk(std::uint32_t id, const std::vector<std::uint8_t>& data)
{
    Bytes out;
    PutU32(out, id);
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    Append(out, data);
    if (data.size() & 1) out.push_back(0);
    return out;
}

// The size counts the 4 bytes of type as well as body. No pad byte is added, so body should be
// even, as a run of results from Chunk is.
std::vector<std::uint8_t> List(std::uint32_t id, std::uint32_t type, const std::vector<std::uint8_t>& body)
{
    Bytes out;
    PutU32(out, id);
    PutU32(out, static_cast<std::uint32_t>(body.size() + 4));
    PutU32(out, type);
    Append(out, body);
    return out;
}

// Tries every byte position, not only chunk starts, so a tag can also be found within frame data.
// Fewer than four bytes left gives npos.
std::size_t Find(const std::vector<std::uint8_t>& bytes, std::uint32_t tag, std::size_t from)
{
    for (std::size_t at = from; at + 4 <= bytes.size(); ++at)
        if (GetU32(bytes, at) == tag) return at;
    return std::string::npos;
}

// A linear congruential generator started from the frame number: the same arguments give the same
// bytes, so a test can compute what a frame must hold. Bits 23 to 30 of the state are used, since
// the low bits of such a generator repeat soon.
std::vector<std::uint8_t> FrameBytes(std::uint32_t cb, int frame)
{
    Bytes bytes(cb);
    std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(frame + 1);
    for (std::uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 23);
    }
    return bytes;
}

AviBuilt BuildAvi(const AviClip& clip)
{
    std::vector<std::vector<std::uint64_t>> indexOffsets;
    AviBuilt built = Assemble(clip, {}, indexOffsets);
    if (clip.layout != AviLayout::OpenDml) return built;
    // The super indexes take as many bytes either way: a second pass puts
    // the standard indexes' offsets in.
    const std::vector<std::vector<std::uint64_t>> offsets = indexOffsets;
    // offsets has to be a copy: Assemble clears indexOffsets at its start, which would empty the
    // list it is reading from.
    return Assemble(clip, offsets, indexOffsets);
}

}  // namespace pxv::test
