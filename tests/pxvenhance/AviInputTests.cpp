// The tool's reader of input headers: streams, formats and whole chunks of
// real files (ffmpeg's, with PCM, AAC and AC3 audio and two video streams,
// and the tool's own OpenDML output), files cut short, and headers damaged
// byte by byte, none of which may make it fail other than by saying so.
#include <gtest/gtest.h>

#include <cstring>

#include "AviFileWriter.h"
#include "AviInputFile.h"
#include "AviReader.h"
#include "TestSupport.h"

using namespace pxv::test;

namespace {

struct StreamExpectation {
    const wchar_t* description;
    std::uint64_t chunks;
};

struct FixtureCase {
    const char* name;
    const wchar_t* file;
    std::vector<StreamExpectation> streams;
    std::vector<int> candidates;
    DWORD rate, scale;  // of stream 0
};

void PrintTo(const FixtureCase& c, std::ostream* os)
{
    *os << c.name;
}

const FixtureCase kFixtures[] = {
    {"Rgb24", L"rgb24.avi", {{L"video, uncompressed 24-bit RGB, 320x240", 10}}, {0}, 10, 1},
    {"Pcm",
     L"rgb24-audio.avi",
     {{L"video, uncompressed 24-bit RGB, 320x240", 10}, {L"audio, PCM", 0}},
     {0},
     10,
     1},
    // ffmpeg leaves an empty chunk where it dropped a frame for the audio's start.
    {"Aac",
     L"rgb24-aac.avi",
     {{L"video, uncompressed 24-bit RGB, 320x240", 10}, {L"audio, AAC", 0}},
     {0},
     10,
     1},
    {"Ac3",
     L"rgb24-ac3.avi",
     {{L"video, uncompressed 24-bit RGB, 320x240", 10}, {L"audio, AC3", 0}},
     {0},
     10,
     1},
    {"AudioOnly", L"audio-only.avi", {{L"audio, PCM", 0}}, {}, 0, 0},
    {"MjpegThenRaw",
     L"mjpeg-rgb24.avi",
     {{L"video, MJPG, 320x240", 10}, {L"video, uncompressed 24-bit RGB, 320x240", 10}},
     {1, 0},
     10,
     1},
    {"Ntsc", L"ntsc.avi", {{L"video, uncompressed 24-bit RGB, 320x240", 5}}, {0}, 30000, 1001},
};

class AviInputFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(AviInputFixtures, StreamsFormatsAndChunksAreRead)
{
    const FixtureCase& c = GetParam();
    AviInputInfo info;
    std::wstring problem;
    ASSERT_TRUE(ReadAviInput(FixturePath(c.file), info, problem)) << Narrow(problem);
    ASSERT_EQ(c.streams.size(), info.streams.size());
    for (std::size_t i = 0; i < c.streams.size(); ++i) {
        EXPECT_EQ(int(i), info.streams[i].index);
        EXPECT_EQ(c.streams[i].description, info.streams[i].Describe()) << "stream " << i;
        if (c.streams[i].chunks) {
            EXPECT_EQ(c.streams[i].chunks, info.streams[i].chunksPresent) << "stream " << i;
        } else {
            EXPECT_GT(info.streams[i].chunksPresent, 0u) << "stream " << i;
        }
        if (info.streams[i].IsVideo()) {
            EXPECT_EQ(DWORD(info.streams[i].slotsPresent), info.streams[i].dwLength) << "stream " << i;
        }
    }
    EXPECT_EQ(c.candidates, info.VideoCandidates());
    if (c.rate) {
        EXPECT_EQ(c.rate, info.streams[0].dwRate);
        EXPECT_EQ(c.scale, info.streams[0].dwScale);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AviInputFixtures, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

class AviInputTest : public ::testing::Test {
protected:
    // Reads bytes written as a file of the folder.
    bool Read(const std::vector<BYTE>& bytes, AviInputInfo& info, std::wstring& problem)
    {
        const std::wstring path = m_folder.File(L"input.avi");
        return WriteFileBytes(path, bytes) && ReadAviInput(path, info, problem);
    }

    static std::vector<BYTE> Fixture(const wchar_t* name)
    {
        std::vector<BYTE> bytes;
        EXPECT_TRUE(ReadFileBytes(FixturePath(name), bytes));
        return bytes;
    }

    // parts.avi of the folder: the tool's own writer's OpenDML file of
    // frames 24-bit frames of width x 8, in RIFF parts of partBytes.
    std::wstring WriteParts(LONG width, std::uint64_t partBytes, int frames)
    {
        AviVideoFormat format;
        format.header.biWidth = width;
        format.header.biHeight = 8;
        format.header.biBitCount = 24;
        const std::wstring path = m_folder.File(L"parts.avi");
        CAviFileWriter writer(partBytes);
        const std::vector<BYTE> frame(format.ImageSize(), 0x33);
        bool ok = writer.Open(path) == S_OK && writer.Begin(format) == S_OK;
        for (int i = 0; ok && i < frames; ++i) ok = writer.WriteFrame(frame.data(), frame.size()) == S_OK;
        EXPECT_TRUE(ok && writer.Commit() == S_OK);
        return path;
    }

    ScratchFolder m_folder;
};

TEST_F(AviInputTest, TheToolsOwnOpenDmlOutputIsCountedThroughItsIndexes)
{
    const std::wstring path = WriteParts(16, 4096, 40);
    AviInputInfo info;
    std::wstring problem;
    ASSERT_TRUE(ReadAviInput(path, info, problem)) << Narrow(problem);
    ASSERT_EQ(1u, info.streams.size());
    EXPECT_EQ(40u, info.streams[0].chunksPresent);
    EXPECT_EQ(40u, info.streams[0].dwLength);
}

TEST_F(AviInputTest, ARepeatingIndexCountsEveryEntry)
{
    const std::wstring path = m_folder.File(L"long.avi");
    ASSERT_TRUE(WriteRepeatingAvi(FixturePath(L"rgb24.avi"), path, 1234));
    AviInputInfo info;
    std::wstring problem;
    ASSERT_TRUE(ReadAviInput(path, info, problem)) << Narrow(problem);
    EXPECT_EQ(1234u, info.streams[0].chunksPresent);
}

TEST_F(AviInputTest, AFileCutShortHoldsTheFramesBeforeTheCut)
{
    const std::vector<BYTE> whole = Fixture(L"rgb24.avi");
    AviFile avi;
    std::string readProblem;
    ASSERT_TRUE(ReadAvi(FixturePath(L"rgb24.avi"), avi, readProblem)) << readProblem;
    const std::uint64_t frameEnd = avi.frameChunkOffsets[0] + 8 + 230400;
    struct Cut {
        std::uint64_t size;
        std::uint64_t frames;
    };
    for (const Cut cut :
         {Cut{avi.frameChunkOffsets[0] + 4, 0}, Cut{avi.frameChunkOffsets[0] + 1000, 0}, Cut{frameEnd, 1},
          Cut{avi.frameChunkOffsets[7] + 100000, 7}, Cut{avi.frameChunkOffsets[9] + 8 + 230400, 10}}) {
        const std::vector<BYTE> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut.size));
        AviInputInfo info;
        std::wstring problem;
        ASSERT_TRUE(Read(bytes, info, problem)) << Narrow(problem);
        EXPECT_EQ(cut.frames, info.streams[0].chunksPresent) << "cut at " << cut.size;
        EXPECT_EQ(10u, info.streams[0].dwLength) << "what the header promises";
    }
}

TEST_F(AviInputTest, ChunksShorterThanTheHeadersFrameHoldNoFrame)
{
    std::vector<BYTE> bytes = Fixture(L"rgb24.avi");
    const auto strf = std::search(bytes.begin(), bytes.end(), "strf", "strf" + 4) - bytes.begin();
    const LONG width = 640;  // twice as wide: frames of 460800 bytes in chunks of 230400
    std::memcpy(&bytes[static_cast<std::size_t>(strf) + 8 + 4], &width, 4);
    AviInputInfo info;
    std::wstring problem;
    ASSERT_TRUE(Read(bytes, info, problem)) << Narrow(problem);
    EXPECT_EQ(0u, info.streams[0].chunksPresent);
    EXPECT_TRUE(info.VideoCandidates().empty());
}

TEST_F(AviInputTest, WhatIsNotAnAviFileIsSaidSo)
{
    struct NotAvi {
        std::string bytes;
        const wchar_t* problem;
    };
    for (const NotAvi& c :
         {NotAvi{"", L"is not an AVI file"}, NotAvi{"plain text, nothing more", L"is not an AVI file"},
          NotAvi{std::string("RIFF\x04\0\0\0WAVE", 12), L"is not an AVI file"},
          NotAvi{std::string("RIFF\x04\0\0\0AVI ", 12), L"has no stream headers"}}) {
        AviInputInfo info;
        std::wstring problem;
        EXPECT_FALSE(Read(std::vector<BYTE>(c.bytes.begin(), c.bytes.end()), info, problem));
        EXPECT_NE(std::wstring::npos, problem.find(c.problem)) << Narrow(problem);
    }
}

std::uint64_t ChunkSum(const AviInputInfo& info)
{
    std::uint64_t sum = 0;
    for (const AviStreamInfo& stream : info.streams) sum += stream.chunksPresent;
    return sum;
}

// Every byte of the headers and indexes of a small file, and of the tool's
// own OpenDML file, set to 0x00 and to 0xFF in turn: the reader reads or
// refuses each, and never counts a chunk that is not there.
TEST_F(AviInputTest, HeadersDamagedByteByByteAreReadOrRefused)
{
    std::vector<std::vector<BYTE>> bases = {Fixture(L"tiny.avi"), {}};
    ASSERT_TRUE(ReadFileBytes(WriteParts(4, 600, 6), bases[1]));
    for (const std::vector<BYTE>& base : bases) {
        ASSERT_GT(base.size(), 64u);
        std::size_t reads = 0;
        // Every byte of the main headers and of the last indexes, every 29th
        // byte between (the reserved room of the super index, frame data).
        for (std::size_t at = 0; at < base.size(); at += at < 400 ? 1 : at + 160 > base.size() ? 2 : 29) {
            for (BYTE value : {BYTE(0x00), BYTE(0xFF)}) {
                std::vector<BYTE> bytes = base;
                bytes[at] = value;
                AviInputInfo info;
                std::wstring problem;
                if (Read(bytes, info, problem)) {
                    EXPECT_LE(ChunkSum(info), 2 * base.size()) << "byte " << at;
                } else {
                    EXPECT_FALSE(problem.empty()) << "byte " << at;
                }
                ++reads;
            }
        }
        EXPECT_GT(reads, 800u);
    }
}

}  // namespace
