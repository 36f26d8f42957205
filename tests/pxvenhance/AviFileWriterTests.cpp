// The AVI file writer on its own: every header field and frame read back by
// the tests' own reader, the OpenDML parts and indexes, the temporary file
// and its rename, a full disk, and refusals that leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>

#include <windows.h>
#include <mmsystem.h>
#include <aviriff.h>

#include "AviFileWriter.h"
#include "AviInputFile.h"
#include "AviReader.h"
#include "EdgeEnhance.h"
#include "GuardedBuffer.h"
#include "TestSupport.h"

using namespace pxv::test;

namespace {

AviVideoFormat MakeFormat(LONG width, LONG height, WORD bits, DWORD paletteEntries, LONGLONG frameTime)
{
    AviVideoFormat format;
    format.header.biSize = sizeof(BITMAPINFOHEADER);
    format.header.biWidth = width;
    format.header.biHeight = height;
    format.header.biPlanes = 1;
    format.header.biBitCount = bits;
    format.header.biCompression = BI_RGB;
    for (DWORD i = 0; i < paletteEntries; ++i)
        format.palette.push_back(
            RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 3), 0});
    format.frameTime = frameTime;
    return format;
}

std::vector<BYTE> Pattern(std::size_t size, int frame)
{
    std::vector<BYTE> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(frame * 31 + i * 7);
    return bytes;
}

struct WriterCase {
    const char* name;
    LONG width, height;
    WORD bits;
    DWORD paletteEntries;
    LONGLONG frameTime;
    DWORD scale, rate, microSecPerFrame;
};

void PrintTo(const WriterCase& c, std::ostream* os)
{
    *os << c.name;
}

class AviFileWriterFormats : public ::testing::TestWithParam<WriterCase> {};

TEST_P(AviFileWriterFormats, EveryFieldAndFrameReadsBack)
{
    const WriterCase& c = GetParam();
    ScratchFolder folder;
    const std::wstring target = folder.File(L"out.avi");
    const AviVideoFormat format = MakeFormat(c.width, c.height, c.bits, c.paletteEntries, c.frameTime);
    const auto rows = static_cast<std::uint32_t>(c.height < 0 ? -c.height : c.height);
    const std::uint32_t imageSize = pxv::FrameStride(c.width, c.bits) * rows;
    ASSERT_EQ(imageSize, format.ImageSize());
    constexpr int kFrames = 3;
    {
        CAviFileWriter writer;
        ASSERT_EQ(S_OK, writer.Open(target));
        ASSERT_EQ(S_OK, writer.Begin(format));
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<BYTE> frame = Pattern(imageSize, i);
            ASSERT_EQ(S_OK, writer.WriteFrame(frame.data(), frame.size()));
        }
        EXPECT_FALSE(FileExists(target)) << "the target appears only on Commit";
        ASSERT_EQ(S_OK, writer.Commit()) << Narrow(writer.Error());
    }
    EXPECT_EQ(std::vector<std::wstring>{L"out.avi"}, folder.Names()) << "the temporary file is gone";

    AviFile avi;
    std::string problem;
    ASSERT_TRUE(ReadAvi(target, avi, problem)) << problem;
    EXPECT_EQ(avi.fileSize - 8, avi.riffSize);
    EXPECT_EQ(c.microSecPerFrame, avi.microSecPerFrame);
    EXPECT_NE(0u, avi.mainFlags & AVIF_HASINDEX);
    EXPECT_EQ(DWORD(kFrames), avi.totalFrames);
    EXPECT_EQ(1u, avi.streams);
    EXPECT_EQ(imageSize, avi.mainSuggestedBuffer);
    EXPECT_EQ(DWORD(c.width), avi.width);
    EXPECT_EQ(DWORD(c.height < 0 ? -c.height : c.height), avi.height);

    EXPECT_EQ(FourCC("vids"), avi.streamType);
    EXPECT_EQ(c.scale, avi.scale);
    EXPECT_EQ(c.rate, avi.rate);
    EXPECT_EQ(0u, avi.start);
    EXPECT_EQ(DWORD(kFrames), avi.length);
    EXPECT_EQ(imageSize, avi.suggestedBuffer);
    EXPECT_EQ(0xFFFFFFFFu, avi.quality);
    EXPECT_EQ(0u, avi.sampleSize);
    EXPECT_EQ(0, avi.frameRect[0]);
    EXPECT_EQ(0, avi.frameRect[1]);
    EXPECT_EQ(c.width, avi.frameRect[2]);
    EXPECT_EQ(c.height < 0 ? -c.height : c.height, avi.frameRect[3]);

    EXPECT_EQ(sizeof(BITMAPINFOHEADER), avi.bmi.biSize);
    EXPECT_EQ(c.width, avi.bmi.biWidth);
    EXPECT_EQ(c.height, avi.bmi.biHeight) << "rows keep the orientation they came in";
    EXPECT_EQ(1, avi.bmi.biPlanes);
    EXPECT_EQ(c.bits, avi.bmi.biBitCount);
    EXPECT_EQ(DWORD(BI_RGB), avi.bmi.biCompression);
    EXPECT_EQ(imageSize, avi.bmi.biSizeImage);
    EXPECT_EQ(c.paletteEntries, avi.bmi.biClrUsed);
    ASSERT_EQ(format.palette.size(), avi.palette.size());
    EXPECT_EQ(0,
              std::memcmp(format.palette.data(), avi.palette.data(), avi.palette.size() * sizeof(RGBQUAD)));

    ASSERT_EQ(std::size_t(kFrames), avi.frames.size());
    ASSERT_TRUE(avi.hasIndex);
    ASSERT_EQ(std::size_t(kFrames), avi.index.size());
    EXPECT_EQ(1u, avi.parts.size());
    ASSERT_EQ(1u, avi.superIndex.size());
    EXPECT_EQ(DWORD(kFrames), avi.superIndex[0].duration);
    EXPECT_EQ(DWORD(kFrames), avi.dmlhTotalFrames);
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(Pattern(imageSize, i), avi.frames[i]) << "frame " << i;
        EXPECT_EQ(FourCC("00db"), avi.frameChunkIds[i]);
        EXPECT_EQ(FourCC("00db"), avi.index[i].chunkId);
        EXPECT_EQ(DWORD(AVIIF_KEYFRAME), avi.index[i].flags);
        EXPECT_EQ(imageSize, avi.index[i].size);
        EXPECT_EQ(avi.frameChunkOffsets[i] - avi.moviTypeOffset, avi.index[i].offset)
            << "index offsets count from the movi list type";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AviFileWriterFormats,
    ::testing::Values(WriterCase{"Rgb24BottomUp", 320, 240, 24, 0, 1000000, 1, 10, 100000},
                      WriterCase{"Rgb24OddWidthTopDown", 3, -2, 24, 0, 400000, 1, 25, 40000},
                      // Frames this large go to the file straight from the caller's buffer.
                      WriterCase{"Rgb24LargeFramesPaddedRows", 1282, 722, 24, 0, 400000, 1, 25, 40000},
                      WriterCase{"Rgb8FullPalette", 17, 5, 8, 256, 333667, 333667, 10000000, 33367},
                      WriterCase{"Rgb8ShortPaletteUnknownRate", 4, 4, 8, 16, 0, 1, 25, 40000}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

class AviFileWriterTest : public ::testing::Test {
protected:
    ScratchFolder m_folder;
    std::wstring m_target = m_folder.File(L"out.avi");
    AviVideoFormat m_format = MakeFormat(8, 4, 24, 0, 400000);
};

TEST_F(AviFileWriterTest, NoFramesMakeAValidEmptyFile)
{
    CAviFileWriter writer;
    ASSERT_EQ(S_OK, writer.Open(m_target));
    ASSERT_EQ(S_OK, writer.Begin(m_format));
    ASSERT_EQ(S_OK, writer.Commit());
    AviFile avi;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_target, avi, problem)) << problem;
    EXPECT_EQ(0u, avi.totalFrames);
    EXPECT_TRUE(avi.frames.empty());
    EXPECT_TRUE(avi.hasIndex);
}

// The temporary file is always created new; a leftover of a process that
// had our id before is replaced, not appended to or kept.
TEST_F(AviFileWriterTest, ALeftoverTemporaryFileOfTheSameNameIsReplaced)
{
    const std::wstring leftover = m_target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    WriteTextFile(leftover, std::string(100000, 'x'));
    CAviFileWriter writer;
    ASSERT_EQ(S_OK, writer.Open(m_target)) << Narrow(writer.Error());
    EXPECT_EQ(leftover, writer.TemporaryPath());
    ASSERT_EQ(S_OK, writer.Begin(m_format));
    const std::vector<BYTE> frame = Pattern(m_format.ImageSize(), 0);
    ASSERT_EQ(S_OK, writer.WriteFrame(frame.data(), frame.size()));
    ASSERT_EQ(S_OK, writer.Commit()) << Narrow(writer.Error());
    AviFile avi;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_target, avi, problem)) << problem;
    EXPECT_EQ(avi.fileSize - 8, avi.riffSize);
    ASSERT_EQ(1u, avi.frames.size());
    EXPECT_EQ(frame, avi.frames[0]);
    EXPECT_EQ(std::vector<std::wstring>{L"out.avi"}, m_folder.Names());
}

TEST_F(AviFileWriterTest, CommitReplacesAnExistingTarget)
{
    WriteTextFile(m_target, "old contents");
    CAviFileWriter writer;
    ASSERT_EQ(S_OK, writer.Open(m_target));
    ASSERT_EQ(S_OK, writer.Begin(m_format));
    const std::vector<BYTE> frame = Pattern(m_format.ImageSize(), 0);
    ASSERT_EQ(S_OK, writer.WriteFrame(frame.data(), frame.size()));
    ASSERT_EQ(S_OK, writer.Commit());
    AviFile avi;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_target, avi, problem)) << problem;
    EXPECT_EQ(1u, avi.frames.size());
    EXPECT_EQ(std::vector<std::wstring>{L"out.avi"}, m_folder.Names());
}

TEST_F(AviFileWriterTest, AbandonAndDestructionLeaveTheTargetAsItWas)
{
    WriteTextFile(m_target, "old contents");
    for (bool bExplicit : {true, false}) {
        CAviFileWriter writer;
        ASSERT_EQ(S_OK, writer.Open(m_target));
        ASSERT_EQ(S_OK, writer.Begin(m_format));
        const std::vector<BYTE> frame = Pattern(m_format.ImageSize(), 0);
        ASSERT_EQ(S_OK, writer.WriteFrame(frame.data(), frame.size()));
        EXPECT_TRUE(FileExists(writer.TemporaryPath()));
        if (bExplicit) writer.Abandon();
    }
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadFileBytes(m_target, bytes));
    EXPECT_EQ("old contents", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(std::vector<std::wstring>{L"out.avi"}, m_folder.Names());
}

TEST_F(AviFileWriterTest, AFolderThatDoesNotExistIsRefusedAtOpen)
{
    CAviFileWriter writer;
    EXPECT_FALSE(SUCCEEDED(writer.Open(m_folder.File(L"missing\\out.avi"))));
    EXPECT_NE(std::wstring::npos, writer.Error().find(L"cannot create the output file"))
        << Narrow(writer.Error());
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_TRUE(m_folder.Names().empty());
}

TEST_F(AviFileWriterTest, FramesOfTheWrongSizeOrBeforeTheFormatAreRefused)
{
    CAviFileWriter writer;
    ASSERT_EQ(S_OK, writer.Open(m_target));
    const std::vector<BYTE> frame = Pattern(m_format.ImageSize() + 1, 0);
    EXPECT_FALSE(SUCCEEDED(writer.WriteFrame(frame.data(), m_format.ImageSize())));
    for (std::size_t size : {std::size_t(0), frame.size() - 2, frame.size()}) {
        CAviFileWriter sized;
        ASSERT_EQ(S_OK, sized.Open(m_folder.File(L"sized.avi")));
        ASSERT_EQ(S_OK, sized.Begin(m_format));
        EXPECT_EQ(E_INVALIDARG, sized.WriteFrame(frame.data(), size)) << size;
        EXPECT_NE(std::wstring::npos, sized.Error().find(L"bytes came where")) << Narrow(sized.Error());
        EXPECT_FALSE(SUCCEEDED(sized.Commit())) << "a failed writer never completes a file";
        EXPECT_FALSE(FileExists(m_folder.File(L"sized.avi")));
    }
}

TEST_F(AviFileWriterTest, AWriteThatFindsTheDiskFullEndsTheFileAndCommitRemovesIt)
{
    // Where the first frame goes: the end of the headers.
    std::uint64_t headers = 0;
    {
        CAviFileWriter empty;
        ASSERT_EQ(S_OK, empty.Open(m_folder.File(L"empty.avi")));
        ASSERT_EQ(S_OK, empty.Begin(m_format));
        ASSERT_EQ(S_OK, empty.Commit());
        AviFile avi;
        std::string problem;
        ASSERT_TRUE(ReadAvi(m_folder.File(L"empty.avi"), avi, problem)) << problem;
        headers = avi.moviTypeOffset + 4;
        ASSERT_TRUE(DeleteFileW(m_folder.File(L"empty.avi").c_str()));
    }
    const std::uint64_t frameBytes = 8 + m_format.ImageSize();
    CAviFileWriter writer(CAviFileWriter::kRiffPartBytes, headers + 3 * frameBytes - 1);
    ASSERT_EQ(S_OK, writer.Open(m_target));
    ASSERT_EQ(S_OK, writer.Begin(m_format));
    const std::vector<BYTE> frame = Pattern(m_format.ImageSize(), 0);
    EXPECT_EQ(S_OK, writer.WriteFrame(frame.data(), frame.size()));
    EXPECT_EQ(S_OK, writer.WriteFrame(frame.data(), frame.size()));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DISK_FULL), writer.WriteFrame(frame.data(), frame.size()));
    EXPECT_NE(std::wstring::npos, writer.Error().find(L"cannot write the output file"))
        << Narrow(writer.Error());
    EXPECT_FALSE(SUCCEEDED(writer.WriteFrame(frame.data(), frame.size()))) << "the first failure stays";
    EXPECT_FALSE(SUCCEEDED(writer.Commit()));
    EXPECT_TRUE(m_folder.Names().empty());
}

TEST_F(AviFileWriterTest, ARunThatCannotFitOnTheDiskIsRefusedBeforeTheFirstFrame)
{
    const AviVideoFormat hd = MakeFormat(1920, 1080, 24, 0, 400000);
    CAviFileWriter writer;
    ASSERT_EQ(S_OK, writer.Open(m_target));
    // Some petabytes: no disk of a test machine holds them.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DISK_FULL), writer.Plan(hd, std::uint64_t(1) << 30));
    EXPECT_NE(std::wstring::npos, writer.Error().find(L"frames, but its disk has only"))
        << Narrow(writer.Error());
    EXPECT_FALSE(SUCCEEDED(writer.Begin(hd)));
    EXPECT_FALSE(SUCCEEDED(writer.Commit()));
    EXPECT_TRUE(m_folder.Names().empty());
}

TEST_F(AviFileWriterTest, ARunThatFitsIsPlannedAndWritten)
{
    CAviFileWriter writer;
    ASSERT_EQ(S_OK, writer.Open(m_target));
    ASSERT_EQ(S_OK, writer.Plan(m_format, 3));
    ASSERT_EQ(S_OK, writer.Begin(m_format));
    const std::vector<BYTE> frame = Pattern(m_format.ImageSize(), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, writer.WriteFrame(frame.data(), frame.size()));
    ASSERT_EQ(S_OK, writer.Commit());
    AviFile avi;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_target, avi, problem)) << problem;
    EXPECT_EQ(3u, avi.frames.size());
    EXPECT_LE(avi.fileSize, writer.PlannedFileBytes(m_format, 3)) << "the plan holds the file";
}

TEST_F(AviFileWriterTest, TheFrameRateOfTheInputIsKeptExactly)
{
    CAviFileWriter writer;
    ASSERT_EQ(S_OK, writer.Open(m_target));
    writer.SetFrameRate(30000, 1001);         // 29.97 frames a second
    ASSERT_EQ(S_OK, writer.Begin(m_format));  // whose frame time says 25
    ASSERT_EQ(S_OK, writer.Commit());
    AviFile avi;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_target, avi, problem)) << problem;
    EXPECT_EQ(30000u, avi.rate);
    EXPECT_EQ(1001u, avi.scale);
    EXPECT_EQ(33367u, avi.microSecPerFrame);
}

// With parts of a few KB, forty frames make a first part and several 'AVIX'
// parts, as a clip of many GB does with parts of 1 GB.
TEST_F(AviFileWriterTest, ALongStreamGoesOnInAvixPartsWithOpenDmlIndexes)
{
    const AviVideoFormat format = MakeFormat(16, 8, 24, 0, 400000);
    const std::uint32_t imageSize = format.ImageSize();
    constexpr std::uint64_t kPartBytes = 4096;
    constexpr int kFrames = 40;
    {
        CAviFileWriter writer(kPartBytes);
        ASSERT_EQ(S_OK, writer.Open(m_target));
        ASSERT_EQ(S_OK, writer.Begin(format));
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<BYTE> frame = Pattern(imageSize, i);
            ASSERT_EQ(S_OK, writer.WriteFrame(frame.data(), frame.size()));
        }
        ASSERT_EQ(S_OK, writer.Commit()) << Narrow(writer.Error());
    }
    AviFile avi;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_target, avi, problem)) << problem;
    ASSERT_GE(avi.parts.size(), 4u);
    EXPECT_EQ(FourCC("AVI "), avi.parts[0].type);
    for (std::size_t p = 1; p < avi.parts.size(); ++p) {
        EXPECT_EQ(FourCC("AVIX"), avi.parts[p].type);
        EXPECT_LE(avi.parts[p].size + 8u, kPartBytes) << "part " << p;
    }
    ASSERT_EQ(std::size_t(kFrames), avi.frames.size());
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(Pattern(imageSize, i), avi.frames[i]) << "frame " << i;

    // The super index points at one 'ix00' per part, which points at the
    // part's frames.
    ASSERT_TRUE(avi.hasSuperIndex);
    EXPECT_EQ(4, avi.superLongsPerEntry);
    EXPECT_EQ(0, avi.superIndexType) << "AVI_INDEX_OF_INDEXES";
    EXPECT_EQ(FourCC("00db"), avi.superChunkId);
    ASSERT_EQ(avi.parts.size(), avi.superIndex.size());
    ASSERT_EQ(avi.parts.size(), avi.stdIndexes.size());
    std::size_t frame = 0;
    for (std::size_t p = 0; p < avi.parts.size(); ++p) {
        const AviStdIndex& index = avi.stdIndexes[p];
        EXPECT_EQ(index.chunkOffset, avi.superIndex[p].offset) << "part " << p;
        EXPECT_EQ(32 + 8 * index.entries.size(), avi.superIndex[p].size);
        EXPECT_EQ(index.entries.size(), avi.superIndex[p].duration);
        EXPECT_GT(index.chunkOffset, avi.parts[p].offset);
        EXPECT_LT(index.chunkOffset, avi.parts[p].offset + 8 + avi.parts[p].size)
            << "each part holds its index";
        EXPECT_EQ(FourCC("ix00"), index.chunkId);
        EXPECT_EQ(FourCC("00db"), index.indexedId);
        EXPECT_EQ(1, index.indexType) << "AVI_INDEX_OF_CHUNKS";
        EXPECT_EQ(2, index.longsPerEntry);
        EXPECT_FALSE(index.entries.empty());
        for (const auto& entry : index.entries) {
            ASSERT_LT(frame, avi.frameChunkOffsets.size());
            EXPECT_EQ(avi.frameChunkOffsets[frame] + 8, index.baseOffset + entry.first) << "frame " << frame;
            EXPECT_EQ(imageSize, entry.second) << "a key frame of the image's size";
            ++frame;
        }
    }
    EXPECT_EQ(std::size_t(kFrames), frame);
    EXPECT_TRUE(avi.hasDmlh);
    EXPECT_EQ(DWORD(kFrames), avi.dmlhTotalFrames);
    EXPECT_EQ(DWORD(kFrames), avi.length);
    // AVI 1.0 readers see the first part: its frames in avih and idx1.
    EXPECT_EQ(avi.superIndex[0].duration, avi.totalFrames);
    ASSERT_EQ(avi.stdIndexes[0].entries.size(), avi.index.size());
    for (std::size_t i = 0; i < avi.index.size(); ++i)
        EXPECT_EQ(avi.frameChunkOffsets[i] - avi.moviTypeOffset, avi.index[i].offset);
}

// A PCM stream of 8000 16-bit samples a second in chunks of 40 ms, as a
// stream header and format of the input would have it.
AviCopiedStream PcmStream(const std::vector<BYTE>& audio, std::uint32_t cbChunk)
{
    AviCopiedStream stream;
    AVISTREAMHEADER strh = {};
    strh.fccType = FourCC("auds");
    strh.dwScale = 2;     // nBlockAlign
    strh.dwRate = 16000;  // nAvgBytesPerSec
    strh.dwLength = static_cast<DWORD>(audio.size() / 2);
    strh.dwSampleSize = 2;
    const BYTE* pStrh = reinterpret_cast<const BYTE*>(&strh) + 8;
    stream.header.assign(pStrh, pStrh + 56);
    WAVEFORMATEX wfx = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    const BYTE* pWfx = reinterpret_cast<const BYTE*>(&wfx);
    stream.format.assign(pWfx, pWfx + 18);
    for (std::uint32_t at = 0; at < audio.size(); at += cbChunk)
        stream.chunks.push_back(
            {1000 + at, std::min<std::uint32_t>(cbChunk, static_cast<std::uint32_t>(audio.size() - at))});
    return stream;
}

// A copied stream goes with the video through every RIFF part: its chunks
// read back whole and in order through its own OpenDML indexes (the tool's
// reader follows them) and through ffmpeg, each before the first frame that
// ends after it starts.
TEST_F(AviFileWriterTest, ACopiedStreamGoesThroughEveryPartInterleavedByTime)
{
    const AviVideoFormat format = MakeFormat(16, 16, 24, 0, 400000);  // 25 frames a second
    const std::uint32_t imageSize = format.ImageSize();
    constexpr std::uint64_t kPartBytes = 32768;
    constexpr int kFrames = 100;
    const std::vector<BYTE> audio = Pattern(640 * kFrames - 100, 7);  // the last chunk is short, and odd
    const AviCopiedStream pcm = PcmStream(audio, 640);
    std::size_t reads = 0;
    {
        CAviFileWriter writer(kPartBytes);
        ASSERT_EQ(S_OK, writer.Open(m_target));
        const AviChunkReader read = [&](std::uint64_t offset, BYTE* pData, std::size_t cbData) {
            ++reads;
            if (offset < 1000 || offset - 1000 + cbData > audio.size()) return false;
            std::memcpy(pData, &audio[static_cast<std::size_t>(offset - 1000)], cbData);
            return true;
        };
        ASSERT_EQ(S_OK, writer.CopyStreams({pcm}, read));
        ASSERT_EQ(S_OK, writer.Begin(format));
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<BYTE> frame = Pattern(imageSize, i);
            ASSERT_EQ(S_OK, writer.WriteFrame(frame.data(), frame.size()));
        }
        ASSERT_EQ(S_OK, writer.Commit()) << Narrow(writer.Error());
    }
    EXPECT_EQ(pcm.chunks.size(), reads) << "each chunk is read once";
    AviFile avi;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_target, avi, problem)) << problem;
    ASSERT_GE(avi.parts.size(), 4u);
    EXPECT_EQ(2u, avi.streams);
    ASSERT_EQ(std::size_t(kFrames), avi.frames.size());
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(Pattern(imageSize, i), avi.frames[i]) << "frame " << i;

    AviInputInfo info;
    std::wstring why;
    ASSERT_TRUE(ReadAviInput(m_target, info, why)) << Narrow(why);
    ASSERT_EQ(2u, info.streams.size());
    EXPECT_EQ(pcm.header, info.streams[1].header);
    EXPECT_EQ(pcm.format, info.streams[1].format);
    EXPECT_EQ(pcm.chunks.size(), info.streams[1].chunksPresent);
    EXPECT_EQ(std::uint64_t(kFrames), info.streams[0].chunksPresent);
    const std::vector<AviDataChunk>& chunks = info.streams[1].chunks;
    EXPECT_EQ(pcm.chunks.size(), chunks.size());
    std::vector<BYTE> file;
    ASSERT_TRUE(ReadFileBytes(m_target, file));
    std::vector<BYTE> copied;
    std::size_t frame = 0;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const AviDataChunk& chunk = chunks[k];
        ASSERT_LE(chunk.offset + chunk.size, file.size());
        EXPECT_EQ(0, std::memcmp(&file[static_cast<std::size_t>(chunk.offset) - 8], "01wb", 4))
            << "chunk " << k;
        copied.insert(copied.end(), file.begin() + static_cast<std::ptrdiff_t>(chunk.offset),
                      file.begin() + static_cast<std::ptrdiff_t>(chunk.offset + chunk.size));
        // Chunk k covers 40 k ms to 40 (k + 1) ms: it follows frame k - 1
        // and comes before frame k.
        while (frame < avi.frameChunkOffsets.size() && avi.frameChunkOffsets[frame] < chunk.offset) ++frame;
        EXPECT_EQ(k, frame) << "chunk " << k << " lies before frame " << frame;
    }
    EXPECT_TRUE(audio == copied) << "the chunks hold the stream's bytes in order";
    std::size_t audioEntries = 0;
    for (const AviIndexEntry& entry : avi.index) audioEntries += entry.chunkId == FourCC("01wb");
    EXPECT_GT(audioEntries, 0u) << "idx1 lists the first part's audio too";

    ASSERT_TRUE(WriteFileBytes(m_folder.File(L"audio.raw"), audio));
    EXPECT_TRUE(
        m_folder.Shell("ffmpeg -nostdin -v error -i out.avi -map 0:a -c copy -f data - | cmp - audio.raw"))
        << "ffmpeg reads the copied audio whole";
    EXPECT_TRUE(
        m_folder.Shell("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                       "stream=nb_read_packets -of csv=p=0 out.avi | grep -qx 100"))
        << "and every frame";
}

TEST_F(AviFileWriterTest, ARenameThatFailsRemovesTheTemporaryFile)
{
    ASSERT_TRUE(CreateDirectoryW(m_target.c_str(), nullptr));  // a folder stands where the file should go
    WriteTextFile(m_target + L"\\keep.txt", "keep");
    CAviFileWriter writer;
    ASSERT_EQ(S_OK, writer.Open(m_target));
    ASSERT_EQ(S_OK, writer.Begin(m_format));
    EXPECT_FALSE(SUCCEEDED(writer.Commit()));
    EXPECT_NE(std::wstring::npos, writer.Error().find(L"cannot replace the output file"))
        << Narrow(writer.Error());
    EXPECT_EQ(std::vector<std::wstring>{L"out.avi"}, m_folder.Names());
    EXPECT_TRUE(FileExists(m_target + L"\\keep.txt"));
}

TEST_F(AviFileWriterTest, AFrameEndingAtAGuardPageIsReadNoFurther)
{
    GuardedBuffer frame(m_format.ImageSize());
    ASSERT_NE(nullptr, frame.data());
    std::memset(frame.data(), 0x5A, frame.size());
    CAviFileWriter writer;
    ASSERT_EQ(S_OK, writer.Open(m_target));
    ASSERT_EQ(S_OK, writer.Begin(m_format));
    EXPECT_EQ(S_OK, writer.WriteFrame(frame.data(), frame.size()));
    ASSERT_EQ(S_OK, writer.Commit());
    AviFile avi;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_target, avi, problem)) << problem;
    ASSERT_EQ(1u, avi.frames.size());
    EXPECT_EQ(std::vector<BYTE>(frame.size(), 0x5A), avi.frames[0]);
}

TEST_F(AviFileWriterTest, AnotherPictureFormatAfterTheFirstIsRefused)
{
    CAviFileWriter writer;
    ASSERT_EQ(S_OK, writer.Open(m_target));
    ASSERT_EQ(S_OK, writer.Begin(m_format));
    AviVideoFormat same = m_format;
    same.frameTime = 1;  // the picture is what matters
    EXPECT_EQ(S_OK, writer.Begin(same));
    EXPECT_FALSE(SUCCEEDED(writer.Begin(MakeFormat(8, -4, 24, 0, 400000))));
    EXPECT_NE(std::wstring::npos, writer.Error().find(L"format changed")) << Narrow(writer.Error());
}

}  // namespace
