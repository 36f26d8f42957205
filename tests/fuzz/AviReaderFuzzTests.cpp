// pxvenhance's AVI reader natively under the address and undefined-behaviour
// sanitizers, on mutations of small valid files of every layout it knows
// (AVI 1.0 with idx1, the 'movi' list alone, OpenDML in several RIFF parts;
// 24-bit, 8-bit and grey, bottom-up and top-down, with audio, with 'rec '
// lists). Each file is read from a buffer of exactly its size. A file read
// must list only frames and audio chunks that lie whole inside it, frames
// in the order of the time line, as many as it counts; a file refused says
// why in one line. A file left whole is listed exactly as it was built.
// PXV_FUZZ_SECONDS makes a run last at least that long (the long run).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AviBuilder.h"
#include "AviInput.h"
#include "FuzzSeed.h"

using namespace pxv::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

AviClip RandomClip(std::mt19937_64& rng)
{
    static const AviLayout kLayouts[] = {AviLayout::Idx1, AviLayout::MoviOnly, AviLayout::OpenDml};
    static const std::uint32_t kRates[][2] = {
        {25, 1}, {30000, 1001}, {0, 0}, {1, 0xFFFFFFFFu}, {10000000, 1}};
    AviClip clip;
    clip.layout = kLayouts[rng() % 3];
    clip.width = 1 + static_cast<std::int32_t>(rng() % 9);
    clip.height = (1 + static_cast<std::int32_t>(rng() % 5)) * (rng() % 3 ? 1 : -1);
    clip.bitCount = rng() % 3 ? 24 : 8;
    clip.palette = rng() % 4 != 0;
    if (clip.bitCount == 8 && rng() % 3 == 0) clip.fourcc = Tag("Y800");
    clip.frames = static_cast<int>(rng() % 7);
    clip.framesPerPart = 1 + static_cast<int>(rng() % 3);
    clip.audio = rng() % 2 == 0;
    clip.recLists = rng() % 4 == 0;
    const auto& rate = kRates[rng() % 5];
    clip.rate = rate[0];
    clip.scale = rate[1];
    return clip;
}

std::uint32_t AbsurdU32(std::mt19937_64& rng, std::size_t size)
{
    static const std::uint32_t kEdges[] = {
        0, 1, 2, 3, 4, 7, 8, 11, 12, 16, 24, 31, 32, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0, 0x10000};
    switch (rng() % 3) {
        case 0:
            return kEdges[rng() % (sizeof kEdges / sizeof *kEdges)];
        case 1:
            return static_cast<std::uint32_t>(rng() % (size + 64));  // an offset or size near the file's
        default:
            return static_cast<std::uint32_t>(rng());
    }
}

// The places worth damaging: the tags of the structure and the fields after them.
std::vector<std::size_t> TagPlaces(const Bytes& b)
{
    static const char kTags[][5] = {"RIFF", "LIST", "hdrl", "strl", "strh", "strf", "indx", "ix00",
                                    "ix01", "idx1", "movi", "00db", "01wb", "rec ", "AVIX"};
    std::vector<std::size_t> places;
    for (const auto& tag : kTags) {
        const std::uint32_t id = Tag(tag);
        for (std::size_t at = Find(b, id); at != std::string::npos; at = Find(b, id, at + 4))
            places.push_back(at);
    }
    return places;
}

void Mutate(Bytes& b, std::mt19937_64& rng)
{
    const std::vector<std::size_t> places = TagPlaces(b);
    for (unsigned n = 1 + static_cast<unsigned>(rng() % 4); n > 0 && !b.empty(); --n) {
        switch (rng() % 7) {
            case 0:
            case 1: {  // an absurd field just after a tag
                if (places.empty()) break;
                const std::size_t at = places[rng() % places.size()] + 4 * (rng() % 10);
                if (at + 4 <= b.size()) SetU32(b, at, AbsurdU32(rng, b.size()));
                break;
            }
            case 2:  // a byte
                b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
                break;
            case 3:  // cut short
                b.resize(rng() % (b.size() + 1));
                break;
            case 4: {  // a range of the file again, somewhere else
                const std::size_t from = rng() % b.size();
                const std::size_t length = std::min<std::size_t>(rng() % 200, b.size() - from);
                const Bytes copy(b.begin() + static_cast<std::ptrdiff_t>(from),
                                 b.begin() + static_cast<std::ptrdiff_t>(from + length));
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % (b.size() + 1)), copy.begin(),
                         copy.end());
                break;
            }
            case 5: {  // a super index entry pointing at another tag (an index again, or into one)
                const std::size_t indx = Find(b, Tag("indx"));
                if (indx == std::string::npos || places.empty()) break;
                const std::size_t entry = indx + 8 + 24 + 16 * (rng() % 4);
                if (entry + 8 <= b.size())
                    SetU32(b, entry,
                           static_cast<std::uint32_t>(places[rng() % places.size()] + 8 * (rng() % 3)));
                break;
            }
            default: {  // 'rec ' lists around a stretch of the file
                const std::size_t at = rng() % b.size();
                for (unsigned depth = 1 + static_cast<unsigned>(rng() % 12); depth > 0; --depth) {
                    Bytes header;
                    PutU32(header, Tag("LIST"));
                    PutU32(header, static_cast<std::uint32_t>(rng() % 2 ? b.size() - at + 4 : rng() % 64));
                    PutU32(header, Tag("rec "));
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), header.begin(), header.end());
                }
                break;
            }
        }
    }
}

std::uint64_t FrameBytesOf(const AviStreamInfo& stream)
{
    const std::uint64_t rows = stream.bmi.biHeight < 0 ? -static_cast<std::int64_t>(stream.bmi.biHeight)
                                                       : static_cast<std::int64_t>(stream.bmi.biHeight);
    const std::uint64_t width = static_cast<std::uint64_t>(stream.bmi.biWidth);
    if (stream.IsGreyFourCC()) return width * rows;  // packed rows
    return ((width * stream.bmi.biBitCount + 31) / 32) * 4 * rows;
}

// Audio: chunks that hold data, each whole inside the file.
void CheckAudioChunks(const AviStreamInfo& stream, std::uint64_t size)
{
    if (!stream.IsAudio()) {
        ASSERT_TRUE(stream.chunks.empty());
        return;
    }
    ASSERT_EQ(stream.chunksPresent, stream.chunks.size()) << "the two counts";
    for (std::size_t i = 0; i < stream.chunks.size(); ++i) {
        const AviDataChunk& chunk = stream.chunks[i];
        ASSERT_GT(chunk.size, 0u) << "chunk " << i;
        ASSERT_TRUE(chunk.offset <= size && chunk.size <= size - chunk.offset)
            << "chunk " << i << " inside the file";
    }
}

// What the reader must list of a file as it was built.
void CheckWhole(const AviInputInfo& info, const AviBuilt& built)
{
    ASSERT_FALSE(info.streams.empty());
    std::vector<std::uint64_t> frames, audio;
    for (const AviFrameChunk& frame : info.streams[0].frames) frames.push_back(frame.offset);
    if (info.streams.size() > 1)
        for (const AviDataChunk& chunk : info.streams[1].chunks) audio.push_back(chunk.offset);
    ASSERT_EQ(built.frameOffsets, frames);
    ASSERT_EQ(built.audioOffsets, audio) << "audio chunks in the order of the file";
}

// What must hold of every file the reader reads.
void CheckRead(const AviInputInfo& info, std::uint64_t size)
{
    std::uint64_t chunks = 0;
    for (const AviStreamInfo& stream : info.streams) {
        chunks += stream.chunksPresent;
        ASSERT_LE(stream.chunksPresent, stream.slotsPresent);
        (void)stream.Describe();
        (void)FrameSizeProblem(stream);
        (void)stream.CodecName();
        CheckAudioChunks(stream, size);
        const bool exactTimes = stream.TimeLineProblem().empty();
        if (!stream.IsUncompressedVideo()) {
            ASSERT_TRUE(stream.frames.empty());
            continue;
        }
        ASSERT_EQ(stream.chunksPresent, stream.frames.size()) << "the two counts";
        const std::uint64_t cb = stream.bmi.biWidth > 0 ? FrameBytesOf(stream) : 1;
        for (std::size_t i = 0; i < stream.frames.size(); ++i) {
            const AviFrameChunk& frame = stream.frames[i];
            ASSERT_TRUE(frame.offset <= size && cb <= size - frame.offset)
                << "frame " << i << " inside the file";
            ASSERT_LT(frame.slot, stream.slotsPresent) << "frame " << i;
            if (i == 0) continue;
            ASSERT_GT(frame.slot, stream.frames[i - 1].slot) << "frame " << i << " in order";
            if (exactTimes) {
                ASSERT_GT(stream.SlotTime(frame.slot), stream.SlotTime(stream.frames[i - 1].slot));
            }
        }
    }
    // An entry of a standard index takes 8 bytes of the file, one of idx1
    // 16 (the two may overlap), a chunk found by the scan 8.
    ASSERT_LE(chunks, size / 8 + size / 16 + 1);
}

TEST(AviReaderFuzz, MutatedFilesAreReadWithinThemselvesOrRefused)
{
    const pxv::test::fuzz::RunRange range = pxv::test::fuzz::RangeFromEnvironment("AviReaderFuzz", 40000);
    const auto seconds = std::chrono::seconds(pxv::test::fuzz::EnvNumber("PXV_FUZZ_SECONDS", 0));
    const auto start = std::chrono::steady_clock::now();
    static volatile std::uint64_t current = 0;
    pxv::test::fuzz::ReportCrashesOf(range.seed, &current);
    std::uint64_t reads = 0, refusals = 0;
    std::uint64_t i = range.first;
    for (; i < range.first + range.count || std::chrono::steady_clock::now() - start < seconds; ++i) {
        current = i;
        std::mt19937_64 rng = pxv::test::fuzz::CaseEngine(range.seed, i);
        const AviBuilt built = BuildAvi(RandomClip(rng));
        Bytes bytes = built.bytes;
        const bool whole = rng() % 16 == 0;
        if (!whole) Mutate(bytes, rng);
        // A buffer of exactly the file's size: a read past it is reported.
        const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        const AviMemoryBytes file(exact.get(), bytes.size());
        AviInputInfo info;
        std::wstring problem;
        if (ReadAviInput(file, info, problem)) {
            ++reads;
            CheckRead(info, bytes.size());
            if (whole) CheckWhole(info, built);
        } else {
            EXPECT_FALSE(whole) << "a file as it was built is read";
            ++refusals;
            EXPECT_FALSE(problem.empty());
            EXPECT_EQ(std::wstring::npos, problem.find(L'\n'));
        }
        if (::testing::Test::HasFailure()) {
            std::printf("replay: PXV_FUZZ_SEED=%llu PXV_FUZZ_FIRST=%llu PXV_FUZZ_COUNT=1\n",
                        static_cast<unsigned long long>(range.seed), static_cast<unsigned long long>(i));
            return;
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("AviReaderFuzz: %llu files, %llu read, %llu refused, %.0f files/s\n",
                static_cast<unsigned long long>(i - range.first), static_cast<unsigned long long>(reads),
                static_cast<unsigned long long>(refusals), elapsed > 0 ? (i - range.first) / elapsed : 0.0);
    EXPECT_GT(reads, 0u);
    EXPECT_GT(refusals, 0u);
}

}  // namespace
