// The tool's own source of uncompressed video: the frames it reads from AVI
// 1.0 files (idx1, or the 'movi' list alone) and OpenDML files (indx and
// ix00 of several RIFF parts), bottom-up, top-down and 8-bit grey, are the
// file's frames byte for byte and the same pictures the runtime's splitter
// delivers; index entries that point outside the file or at short chunks
// are left out, never read; and its IMediaSeeking starts and stops the
// stream where the graph asks.
#include <gtest/gtest.h>

#include "streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "AviFileWriter.h"
#include "AviFrameSource.h"
#include "AviInputFile.h"
#include "AviWriterFilter.h"
#include "EnhanceGraph.h"
#include "FilterModule.h"
#include "FilterSettings.h"
#include "ToolFixture.h"

using namespace pxv::test;

namespace {

template <class T>
void Put(std::vector<BYTE>& out, const T& value)
{
    const auto* p = reinterpret_cast<const BYTE*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

void PutU32(std::vector<BYTE>& out, DWORD value)
{
    Put(out, value);
}

void SetU32(std::vector<BYTE>& bytes, std::size_t at, DWORD value)
{
    std::memcpy(&bytes[at], &value, 4);
}

DWORD GetU32(const std::vector<BYTE>& bytes, std::size_t at)
{
    DWORD value;
    std::memcpy(&value, &bytes[at], 4);
    return value;
}

// The offset of the first chunk with this id at or after from, or npos.
std::size_t FindChunk(const std::vector<BYTE>& bytes, DWORD id, std::size_t from = 0)
{
    for (std::size_t at = from; at + 4 <= bytes.size(); ++at)
        if (GetU32(bytes, at) == id) return at;
    return std::string::npos;
}

struct ClipFormat {
    LONG width;
    LONG height;  // negative: top-down
    WORD bitCount;
};

std::vector<RGBQUAD> GreyPalette()
{
    std::vector<RGBQUAD> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    return palette;
}

// Frames of noise, each of its own, so that a frame out of place shows.
std::vector<std::vector<BYTE>> NoiseFrames(const ClipFormat& format, int count)
{
    const std::size_t cb =
        pxv::FrameStride(format.width, format.bitCount) * std::size_t(std::abs(format.height));
    std::vector<std::vector<BYTE>> frames(count, std::vector<BYTE>(cb));
    std::uint32_t seed = 12345;
    for (auto& frame : frames)
        for (BYTE& b : frame) {
            seed = seed * 1103515245u + 12345u;
            b = BYTE(seed >> 23);
        }
    return frames;
}

// An AVI 1.0 file of the tests' own: hdrl, one 'movi' list of '00db'
// chunks, and an idx1 index when asked (offsets from the 'movi' type).
std::vector<BYTE> Avi10(const ClipFormat& format, const std::vector<std::vector<BYTE>>& frames, bool withIdx1)
{
    const DWORD cbImage = static_cast<DWORD>(frames.empty() ? 0 : frames[0].size());
    const std::vector<RGBQUAD> palette = format.bitCount == 8 ? GreyPalette() : std::vector<RGBQUAD>();
    std::vector<BYTE> strl;
    PutU32(strl, FourCC("strh"));
    PutU32(strl, 56);
    std::vector<BYTE> strh(56, 0);
    SetU32(strh, 0, FourCC("vids"));
    SetU32(strh, 20, 1);   // dwScale
    SetU32(strh, 24, 25);  // dwRate
    SetU32(strh, 32, static_cast<DWORD>(frames.size()));
    SetU32(strh, 36, cbImage);
    strl.insert(strl.end(), strh.begin(), strh.end());
    BITMAPINFOHEADER bmi = {};
    bmi.biSize = sizeof bmi;
    bmi.biWidth = format.width;
    bmi.biHeight = format.height;
    bmi.biPlanes = 1;
    bmi.biBitCount = format.bitCount;
    bmi.biSizeImage = cbImage;
    bmi.biClrUsed = static_cast<DWORD>(palette.size());
    PutU32(strl, FourCC("strf"));
    PutU32(strl, static_cast<DWORD>(sizeof bmi + palette.size() * sizeof(RGBQUAD)));
    Put(strl, bmi);
    for (const RGBQUAD& entry : palette) Put(strl, entry);

    std::vector<BYTE> hdrl;
    PutU32(hdrl, FourCC("avih"));
    PutU32(hdrl, 56);
    std::vector<BYTE> avih(56, 0);
    SetU32(avih, 0, 40000);
    SetU32(avih, 16, static_cast<DWORD>(frames.size()));
    SetU32(avih, 24, 1);  // dwStreams
    SetU32(avih, 32, static_cast<DWORD>(format.width));
    SetU32(avih, 36, static_cast<DWORD>(std::abs(format.height)));
    hdrl.insert(hdrl.end(), avih.begin(), avih.end());
    PutU32(hdrl, FourCC("LIST"));
    PutU32(hdrl, static_cast<DWORD>(4 + strl.size()));
    PutU32(hdrl, FourCC("strl"));
    hdrl.insert(hdrl.end(), strl.begin(), strl.end());

    std::vector<BYTE> movi;
    std::vector<BYTE> idx1;
    for (const auto& frame : frames) {
        PutU32(idx1, FourCC("00db"));
        PutU32(idx1, 0x10);  // AVIIF_KEYFRAME
        PutU32(idx1, static_cast<DWORD>(4 + movi.size()));
        PutU32(idx1, static_cast<DWORD>(frame.size()));
        PutU32(movi, FourCC("00db"));
        PutU32(movi, static_cast<DWORD>(frame.size()));
        movi.insert(movi.end(), frame.begin(), frame.end());
    }

    std::vector<BYTE> file;
    PutU32(file, FourCC("RIFF"));
    PutU32(file, 0);
    PutU32(file, FourCC("AVI "));
    PutU32(file, FourCC("LIST"));
    PutU32(file, static_cast<DWORD>(4 + hdrl.size()));
    PutU32(file, FourCC("hdrl"));
    file.insert(file.end(), hdrl.begin(), hdrl.end());
    PutU32(file, FourCC("LIST"));
    PutU32(file, static_cast<DWORD>(4 + movi.size()));
    PutU32(file, FourCC("movi"));
    file.insert(file.end(), movi.begin(), movi.end());
    if (withIdx1) {
        PutU32(file, FourCC("idx1"));
        PutU32(file, static_cast<DWORD>(idx1.size()));
        file.insert(file.end(), idx1.begin(), idx1.end());
    }
    SetU32(file, 4, static_cast<DWORD>(file.size() - 8));
    return file;
}

// The tool's own OpenDML writer, in RIFF parts of about partBytes.
std::vector<BYTE> OpenDml(const std::wstring& scratch, const ClipFormat& clip,
                          const std::vector<std::vector<BYTE>>& frames, std::uint64_t partBytes)
{
    AviVideoFormat format;
    format.header.biSize = sizeof(BITMAPINFOHEADER);
    format.header.biWidth = clip.width;
    format.header.biHeight = clip.height;
    format.header.biBitCount = clip.bitCount;
    if (clip.bitCount == 8) format.palette = GreyPalette();
    format.frameTime = 400000;
    CAviFileWriter writer(partBytes);
    bool ok = writer.Open(scratch) == S_OK && writer.Begin(format) == S_OK;
    for (const auto& frame : frames) ok = ok && writer.WriteFrame(frame.data(), frame.size()) == S_OK;
    EXPECT_TRUE(ok && writer.Commit() == S_OK) << Narrow(writer.Error());
    std::vector<BYTE> bytes;
    EXPECT_TRUE(ReadFileBytes(scratch, bytes));
    DeleteFileW(scratch.c_str());
    return bytes;
}

enum class Layout { Avi10Idx1, Avi10Movi, OpenDml };

struct SourceCase {
    const char* name;
    ClipFormat format;
    Layout layout;
};

void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << c.name;
}

// Widths whose rows need padding to 4 bytes too.
const SourceCase kSourceCases[] = {
    {"BottomUp24Idx1", {62, 18, 24}, Layout::Avi10Idx1},
    {"TopDown24Idx1", {64, -20, 24}, Layout::Avi10Idx1},
    {"TopDown24MoviOnly", {33, -9, 24}, Layout::Avi10Movi},
    {"BottomUp24OpenDml", {48, 16, 24}, Layout::OpenDml},
    {"TopDown24OpenDml", {40, -12, 24}, Layout::OpenDml},
    {"Grey8Idx1", {30, 14, 8}, Layout::Avi10Idx1},
    {"Grey8TopDownMoviOnly", {27, -11, 8}, Layout::Avi10Movi},
    {"Grey8OpenDml", {36, 10, 8}, Layout::OpenDml},
};

constexpr int kFrames = 12;

class FrameSourceFixture : public ToolTest {
protected:
    void SetUp() override
    {
        const std::string missing = FilterMissing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (ToolReadsWithSplitter()) GTEST_SKIP() << "these runs are of the tool's own source";
    }

    std::wstring WriteInput(const SourceCase& c, const std::function<void(std::vector<BYTE>&)>& damage = {})
    {
        m_frames = NoiseFrames(c.format, kFrames);
        std::vector<BYTE> bytes;
        if (c.layout == Layout::OpenDml) {
            // Parts of a few frames past the headers: the frames come from
            // several ix00, the first of them holding more than two.
            const std::uint64_t partBytes = 4 * (m_frames[0].size() + 16) + 8192;
            bytes = OpenDml(m_folder.File(L"writer.avi"), c.format, m_frames, partBytes);
        } else {
            bytes = Avi10(c.format, m_frames, c.layout == Layout::Avi10Idx1);
        }
        if (damage) damage(bytes);
        const std::wstring path = m_folder.File(L"in.avi");
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    ToolRun RunOn(const std::wstring& input, std::vector<std::wstring> args, const std::wstring& output)
    {
        args.insert(args.begin(), {L"--filter", BuiltFilterPath()});
        args.push_back(input);
        args.push_back(output);
        return RunTool(args);
    }

    std::vector<std::vector<BYTE>> m_frames;
};

class FrameSourceToolTest : public FrameSourceFixture, public ::testing::WithParamInterface<SourceCase> {};

// The file's frames, in the file's own orientation and palette.
TEST_P(FrameSourceToolTest, DisabledTheOutputIsTheFilesFramesByteForByte)
{
    const SourceCase& c = GetParam();
    const std::wstring input = WriteInput(c);
    const ToolRun run = RunOn(input, {L"--disable"}, m_out);
    ASSERT_EQ(0, run.exitCode) << run.err;
    AviFile out;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_out, out, problem)) << problem;
    EXPECT_EQ(c.format.width, out.bmi.biWidth);
    EXPECT_EQ(c.format.height, out.bmi.biHeight) << "the rows keep their order";
    EXPECT_EQ(c.format.bitCount, out.bmi.biBitCount);
    if (c.format.bitCount == 8) {
        ASSERT_EQ(256u, out.palette.size());
        EXPECT_EQ(0, std::memcmp(GreyPalette().data(), out.palette.data(), 256 * sizeof(RGBQUAD)));
    }
    EXPECT_EQ(25u, out.rate / out.scale);
    ASSERT_EQ(m_frames.size(), out.frames.size());
    for (std::size_t i = 0; i < m_frames.size(); ++i)
        EXPECT_TRUE(m_frames[i] == out.frames[i]) << "frame " << i;
}

// Enhanced, each frame is the engine's result for the file's frame; 24-bit
// frames also match what the runtime's splitter path makes of the file.
TEST_P(FrameSourceToolTest, EnhancedTheFramesAreTheEnginesAndTheSplitterPathsPictures)
{
    const SourceCase& c = GetParam();
    const std::wstring input = WriteInput(c);
    const ToolRun run = RunOn(input, {L"--multiplier", L"300"}, m_out);
    ASSERT_EQ(0, run.exitCode) << run.err;
    AviFile in, out;
    std::string problem;
    ASSERT_TRUE(ReadAvi(input, in, problem)) << problem;
    ASSERT_TRUE(ReadAvi(m_out, out, problem)) << problem;
    ASSERT_EQ(m_frames.size(), out.frames.size());
    for (std::size_t i = 0; i < out.frames.size(); ++i)
        EXPECT_TRUE(Reference(m_frames[i], out, 300) == out.frames[i]) << "frame " << i;
    if (c.format.bitCount != 24) return;  // the runtime's splitter has no type for 8-bit video

    const std::wstring viaSplitter = m_folder.File(L"splitter.avi");
    const ToolRun splitterRun = RunOn(input, {L"--splitter", L"--multiplier", L"300"}, viaSplitter);
    ASSERT_EQ(0, splitterRun.exitCode) << splitterRun.err;
    AviFile other;
    ASSERT_TRUE(ReadAvi(viaSplitter, other, problem)) << problem;
    EXPECT_GT(other.bmi.biHeight, 0) << "the splitter delivers bottom-up";
    ASSERT_EQ(out.frames.size(), other.frames.size());
    for (std::size_t i = 0; i < out.frames.size(); ++i)
        EXPECT_TRUE(BottomUpFrame(out, i) == BottomUpFrame(other, i)) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FrameSourceToolTest, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- index entries that lie ----------------------------------------------------

// Where each damage lands: the idx1 of an AVI 1.0 file, or the first ix00
// of an OpenDML file (its entries are 8 bytes: offset, size).
struct DamageCase {
    const char* name;
    Layout layout;
    int frame;  // whose entry is damaged (in the first ix00 for OpenDML)
    // entry: the offset of the frame's index entry; cbImage: a frame's size.
    void (*damage)(std::vector<BYTE>& bytes, std::size_t entry, DWORD cbImage);
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

// The byte offset of frame's idx1 entry (16 bytes: id, flags, offset from
// the 'movi' type, size), or of its entry in the first ix00 (8 bytes:
// offset from the index's base, size).
std::size_t EntryOf(const std::vector<BYTE>& bytes, Layout layout, int frame)
{
    if (layout == Layout::OpenDml) return FindChunk(bytes, FourCC("ix00")) + 32 + 8 * std::size_t(frame);
    return FindChunk(bytes, FourCC("idx1")) + 8 + 16 * std::size_t(frame);
}

std::uint64_t Ix00Base(const std::vector<BYTE>& bytes)
{
    std::uint64_t base;
    std::memcpy(&base, &bytes[FindChunk(bytes, FourCC("ix00")) + 20], 8);
    return base;
}

const DamageCase kDamageCases[] = {
    {"Idx1OffsetPastTheFile", Layout::Avi10Idx1, 2,
     [](std::vector<BYTE>& b, std::size_t e, DWORD) { SetU32(b, e + 8, 0xFFFFFF00u); }},
    {"Idx1SizePastTheFile", Layout::Avi10Idx1, 2,
     [](std::vector<BYTE>& b, std::size_t e, DWORD) { SetU32(b, e + 12, 0x7FFFFFF0u); }},
    {"Idx1ChunkShorterThanAFrame", Layout::Avi10Idx1, 2,
     [](std::vector<BYTE>& b, std::size_t e, DWORD cb) { SetU32(b, e + 12, cb - 1); }},
    // A frame whose bytes would run past the end of the file: only its
    // first half is there.
    {"Idx1FrameAcrossTheEnd", Layout::Avi10Idx1, 2,
     [](std::vector<BYTE>& b, std::size_t e, DWORD cb) {
         SetU32(b, e + 8, static_cast<DWORD>(b.size() - cb / 2 - 8 - FindChunk(b, FourCC("movi"))));
     }},
    {"Ix00OffsetPastTheFile", Layout::OpenDml, 1,
     [](std::vector<BYTE>& b, std::size_t e, DWORD) { SetU32(b, e, 0xFFFFFF00u); }},
    {"Ix00SizePastTheFile", Layout::OpenDml, 1,
     [](std::vector<BYTE>& b, std::size_t e, DWORD) { SetU32(b, e + 4, 0x7FFFFFF0u); }},
    {"Ix00FrameAcrossTheEnd", Layout::OpenDml, 1,
     [](std::vector<BYTE>& b, std::size_t e, DWORD cb) {
         SetU32(b, e, static_cast<DWORD>(b.size() - cb / 2 - Ix00Base(b)));
     }},
};

class IndexDamageTest : public FrameSourceFixture, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(IndexDamageTest, TheEntryIsLeftOutAndTheOtherFramesAreKept)
{
    const DamageCase& c = GetParam();
    const SourceCase source = {"", {40, -10, 24}, c.layout};
    const DWORD cbImage = pxv::FrameStride(40, 24) * 10;
    const std::wstring input = WriteInput(source, [&](std::vector<BYTE>& bytes) {
        c.damage(bytes, EntryOf(bytes, c.layout, c.frame), cbImage);
    });
    const ToolRun run = RunOn(input, {L"--disable"}, m_out);
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("holds 11 frames of the 12")) << run.err;
    AviFile out;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_out, out, problem)) << problem;
    ASSERT_EQ(std::size_t(kFrames - 1), out.frames.size());
    for (std::size_t i = 0; i < out.frames.size(); ++i)
        EXPECT_TRUE(m_frames[i < std::size_t(c.frame) ? i : i + 1] == out.frames[i]) << "output frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Entries, IndexDamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A chunk larger than a frame gives its first frame's bytes, not more.
TEST_P(FrameSourceToolTest, AChunkLargerThanAFrameGivesOneFrame)
{
    const SourceCase& c = GetParam();
    if (c.layout != Layout::Avi10Idx1) GTEST_SKIP() << "one layout is enough";
    const std::wstring input = WriteInput(c, [&](std::vector<BYTE>& bytes) {
        const std::size_t entry = EntryOf(bytes, c.layout, 3);
        SetU32(bytes, entry + 12, GetU32(bytes, entry + 12) * 2);  // frames 3 and 4 as one chunk
    });
    const ToolRun run = RunOn(input, {L"--disable"}, m_out);
    ASSERT_EQ(0, run.exitCode) << run.err;
    AviFile out;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_out, out, problem)) << problem;
    ASSERT_EQ(m_frames.size(), out.frames.size());
    EXPECT_TRUE(m_frames[3] == out.frames[3]);
    EXPECT_TRUE(m_frames[4] == out.frames[4]);
}

// Every entry outside the file: nothing to read, refused before any graph.
TEST_P(FrameSourceToolTest, AnIndexOfOnlyBadEntriesIsRefused)
{
    const SourceCase& c = GetParam();
    if (c.layout == Layout::Avi10Movi) GTEST_SKIP() << "no index to damage";
    const std::wstring input = WriteInput(c, [&](std::vector<BYTE>& bytes) {
        if (c.layout == Layout::Avi10Idx1) {
            for (int i = 0; i < kFrames; ++i) SetU32(bytes, EntryOf(bytes, c.layout, i) + 8, 0xFFFFFF00u);
            return;
        }
        for (std::size_t at = FindChunk(bytes, FourCC("ix00")); at != std::string::npos;
             at = FindChunk(bytes, FourCC("ix00"), at + 4))
            for (DWORD k = 0; k < GetU32(bytes, at + 12); ++k) SetU32(bytes, at + 32 + 8 * k, 0xFFFFFF00u);
    });
    const ToolRun run = RunOn(input, {}, m_out);
    EXPECT_EQ(2, run.exitCode) << run.err;
    ExpectOneErrorLine(run, "holds no whole video frame");
    EXPECT_EQ(std::vector<std::wstring>{L"in.avi"}, m_folder.Names());
}

// --- seeking ---------------------------------------------------------------------

class FrameSourceGraphTest : public ::testing::Test {
protected:
    // in.avi holding a clip, read as the tool reads its input, and a writer
    // of out.avi.
    struct ClipRun {
        std::wstring input;
        std::wstring target;
        AviInputInfo info;
        CComRef<CAviWriterFilter> writer;
    };
    void PrepareRun(const std::vector<BYTE>& aviBytes, ClipRun& run)
    {
        run.input = m_folder.File(L"in.avi");
        ASSERT_TRUE(WriteFileBytes(run.input, aviBytes));
        std::wstring problem;
        ASSERT_TRUE(ReadAviInput(run.input, run.info, problem)) << Narrow(problem);
        run.target = m_folder.File(L"out.avi");
        run.writer = CComRef<CAviWriterFilter>(CAviWriterFilter::Create(run.target, problem), false);
        ASSERT_TRUE(run.writer) << Narrow(problem);
    }
    // The written file holds exactly frames[first], frames[first + 1], ...,
    // count of them.
    static void ExpectTheFileHolds(const std::wstring& target, const std::vector<std::vector<BYTE>>& frames,
                                   std::size_t first, std::size_t count)
    {
        AviFile out;
        std::string readProblem;
        ASSERT_TRUE(ReadAvi(target, out, readProblem)) << readProblem;
        ASSERT_EQ(count, out.frames.size());
        for (std::size_t i = 0; i < out.frames.size(); ++i)
            EXPECT_TRUE(frames[first + i] == out.frames[i]) << "output frame " << i;
    }

    ScratchFolder m_folder;
};

// The graph starts at frame 3 and stops before frame 9: frames 3 to 8 reach
// the writer, and the duration is the whole file's.
TEST_F(FrameSourceGraphTest, SeekingStartsAndStopsTheStreamWhereAsked)
{
    const ClipFormat clip = {16, 8, 24};
    const auto frames = NoiseFrames(clip, kFrames);
    ClipRun run;
    ASSERT_NO_FATAL_FAILURE(PrepareRun(Avi10(clip, frames, true), run));
    ASSERT_EQ(1u, run.info.streams.size());
    ASSERT_TRUE(FrameSourceTakes(run.info.streams[0]));
    {
        CEnhanceGraph graph;
        JobFailure failure;
        ASSERT_TRUE(graph.OpenFrameSource(run.input, L"in.avi", run.info.streams[0], failure))
            << Narrow(failure.problem);
        EXPECT_TRUE(graph.UsesFrameSource());
        ASSERT_TRUE(graph.ConnectVideo(nullptr, L"", run.writer.Get(), L"out.avi", failure))
            << Narrow(failure.problem);
        EXPECT_EQ(0, graph.ConnectedStream());
        EXPECT_TRUE(graph.InsertedFilters().empty());

        CComRef<IMediaSeeking> pSeeking;
        ASSERT_EQ(S_OK, graph.Graph()->QueryInterface(IID_IMediaSeeking, pSeeking.ReleaseAndGetVoid()));
        LONGLONG duration = 0;
        ASSERT_EQ(S_OK, pSeeking->GetDuration(&duration));
        EXPECT_EQ(kFrames * 400000LL, duration) << "12 frames at 25 a second";
        LONGLONG start = 3 * 400000LL;
        LONGLONG stop = 9 * 400000LL;
        ASSERT_EQ(S_OK, pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                               AM_SEEKING_AbsolutePositioning));
        ASSERT_TRUE(graph.Run(nullptr, nullptr, failure)) << Narrow(failure.problem);
    }
    ASSERT_EQ(S_OK, run.writer->Commit()) << Narrow(run.writer->Error());
    ExpectTheFileHolds(run.target, frames, 3, 6u);
}

// The run stopped from outside while frames of 1 MB and more are still
// queued for the writer's thread: the stop waits for them, so the file
// holds exactly the frames counted as written, each whole and in order.
TEST_F(FrameSourceGraphTest, AStopWithFramesQueuedLeavesEveryFrameTakenInTheFile)
{
    const ClipFormat clip = {1024, 512, 24};  // 1.5 MB frames
    constexpr int kQueuedClipFrames = 40;
    const auto frames = NoiseFrames(clip, kQueuedClipFrames);
    ClipRun run;
    ASSERT_NO_FATAL_FAILURE(PrepareRun(Avi10(clip, frames, true), run));
    const HANDLE hCancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(hCancel);
    {
        CEnhanceGraph graph;
        JobFailure failure;
        ASSERT_TRUE(graph.OpenFrameSource(run.input, L"in.avi", run.info.streams[0], failure))
            << Narrow(failure.problem);
        ASSERT_TRUE(graph.ConnectVideo(nullptr, L"", run.writer.Get(), L"out.avi", failure))
            << Narrow(failure.problem);
        // Stopped as soon as the first frame is in the file, while the next
        // ones are on their way; a run that is quicker than that ends whole.
        std::thread stopper([&] {
            while (run.writer->FramesWritten() == 0 && WaitForSingleObject(hCancel, 1) == WAIT_TIMEOUT) {}
            SetEvent(hCancel);
        });
        const bool bRan = graph.Run(nullptr, hCancel, failure);
        SetEvent(hCancel);
        stopper.join();
        if (!bRan) {
            EXPECT_EQ(L"interrupted", failure.problem);
        }
    }
    CloseHandle(hCancel);
    const std::uint32_t written = run.writer->FramesWritten();
    EXPECT_GE(written, 1u);
    ASSERT_EQ(S_OK, run.writer->Commit()) << Narrow(run.writer->Error());
    EXPECT_EQ(written, run.writer->FramesWritten()) << "nothing was left to write after the stop";
    ExpectTheFileHolds(run.target, frames, 0, written);
}

// The edge-enhance filter asks the writer's allocator for one buffer; the
// writer, which holds frames while its thread writes them, gets the
// allocator more before it is committed, and the frames the filter makes
// into them reach the file byte for byte.
TEST_F(FrameSourceGraphTest, TheWriterHoldsTheFiltersFramesInBuffersItAskedFor)
{
    const std::string missing = FilterMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const ClipFormat clip = {1024, 512, 24};  // 1.5 MB frames
    constexpr int kClipFrames = 12;
    const auto frames = NoiseFrames(clip, kClipFrames);
    ClipRun run;
    ASSERT_NO_FATAL_FAILURE(PrepareRun(Avi10(clip, frames, true), run));

    std::wstring problem;
    CFilterModule module;
    CComRef<IBaseFilter> filter;
    ASSERT_EQ(S_OK, module.CreateFilter(BuiltFilterPath(), filter.ReleaseAndGetAddressOf(), problem))
        << Narrow(problem);
    {
        // Off, so that the file holds the clip's own frames.
        CFilterSettings settings;
        SettingsRequest request;
        request.disable = true;
        EffectiveSettings effective;
        std::vector<std::wstring> notes;
        JobFailure failure;
        ASSERT_TRUE(settings.Apply(filter.Get(), request, effective, notes, failure))
            << Narrow(failure.problem);
        CEnhanceGraph graph;
        ASSERT_TRUE(graph.OpenFrameSource(run.input, L"in.avi", run.info.streams[0], failure))
            << Narrow(failure.problem);
        ASSERT_TRUE(graph.ConnectVideo(filter.Get(), L"the filter", run.writer.Get(), L"out.avi", failure))
            << Narrow(failure.problem);

        CComRef<IMemInputPin> pMemInput;
        ASSERT_EQ(S_OK, run.writer->Input()->QueryInterface(IID_IMemInputPin, pMemInput.ReleaseAndGetVoid()));
        CComRef<IMemAllocator> pAllocator;
        ASSERT_EQ(S_OK, pMemInput->GetAllocator(pAllocator.ReleaseAndGetAddressOf()));
        ALLOCATOR_PROPERTIES props = {};
        ASSERT_EQ(S_OK, pAllocator->GetProperties(&props));
        EXPECT_EQ(1 + LONG(CFrameWriteQueue::kMaxBuffers), props.cBuffers)
            << "the filter's buffer and four frames held";
        EXPECT_EQ(std::size_t(props.cBuffers), run.writer->Input()->HeldSampleCount());
        EXPECT_GE(props.cbBuffer, 1024 * 512 * 3);
        ASSERT_TRUE(graph.Run(nullptr, nullptr, failure)) << Narrow(failure.problem);
    }
    ASSERT_EQ(S_OK, run.writer->Commit()) << Narrow(run.writer->Error());
    ExpectTheFileHolds(run.target, frames, 0, std::size_t(kClipFrames));
}

// A file cut short after its index was read: the run ends with the reason,
// after the frames that were still there, and reads nothing past the end.
TEST_F(FrameSourceGraphTest, AFileCutShortWhileItIsReadEndsTheRunWithTheReason)
{
    const ClipFormat clip = {16, 8, 24};
    const auto frames = NoiseFrames(clip, kFrames);
    ClipRun run;
    const std::vector<BYTE> bytes = Avi10(clip, frames, false);  // no idx1: the cut leaves no index behind
    ASSERT_NO_FATAL_FAILURE(PrepareRun(bytes, run));
    CEnhanceGraph graph;
    JobFailure failure;
    ASSERT_TRUE(graph.OpenFrameSource(run.input, L"in.avi", run.info.streams[0], failure))
        << Narrow(failure.problem);
    ASSERT_TRUE(graph.ConnectVideo(nullptr, L"", run.writer.Get(), L"out.avi", failure))
        << Narrow(failure.problem);
    {
        // Half of frame 5 stays.
        const HANDLE hFile = CreateFileW(run.input.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
        const std::size_t cut =
            FindChunk(bytes, FourCC("movi")) + 4 + 5 * (8 + frames[0].size()) + 8 + frames[0].size() / 2;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(cut);
        EXPECT_TRUE(SetFilePointerEx(hFile, at, nullptr, FILE_BEGIN) && SetEndOfFile(hFile));
        CloseHandle(hFile);
    }
    EXPECT_FALSE(graph.Run(nullptr, nullptr, failure));
    EXPECT_EQ(kExitBadFile, failure.exitCode);
    EXPECT_EQ(L"in.avi", failure.subject);
    EXPECT_NE(std::wstring::npos, failure.problem.find(L"ends inside frame 5")) << Narrow(failure.problem);
    graph.Release();
    EXPECT_EQ(5u, run.writer->FramesWritten());
    run.writer->Abandon();
}

// A filter without pins whose Pause waits for the writer to have the end of
// the stream: the graph pauses its filters on its way to running, and the
// source streams as soon as it is paused, so the stream ends in between.
class CLateRunner : public CBaseFilter {
public:
    explicit CLateRunner(CAviWriterFilter* pWriter)
        : CBaseFilter(TEXT("late runner"), nullptr, &m_csFilter, GUID_NULL), m_pWriter(pWriter)
    {
    }

    DECLARE_IUNKNOWN

    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }

    STDMETHODIMP Pause() override
    {
        for (int i = 0; i < 200 && !m_pWriter->EndOfStreamReached(); ++i) Sleep(10);
        return CBaseFilter::Pause();
    }

private:
    CCritSec m_csFilter;
    CAviWriterFilter* const m_pWriter;
};

// The runtime's own completion notice is lost when a clip ends while the
// graph is on its way to running (short clips, --disable, a busy system);
// the run ends all the same, at the writer's end of stream.
TEST_F(FrameSourceGraphTest, AClipThatEndsBeforeTheGraphRunsEndsTheRun)
{
    const ClipFormat clip = {30, 14, 8};
    const std::wstring input = m_folder.File(L"short.avi");
    ASSERT_TRUE(WriteFileBytes(input, Avi10(clip, NoiseFrames(clip, 3), true)));
    AviInputInfo info;
    std::wstring problem;
    ASSERT_TRUE(ReadAviInput(input, info, problem)) << Narrow(problem);
    CComRef<CAviWriterFilter> writer(CAviWriterFilter::Create(m_folder.File(L"out.avi"), problem), false);
    ASSERT_TRUE(writer) << Narrow(problem);
    auto* pLate = new CLateRunner(writer.Get());
    pLate->AddRef();
    {
        CEnhanceGraph graph;
        JobFailure failure;
        ASSERT_TRUE(graph.OpenFrameSource(input, L"short.avi", info.streams[0], failure))
            << Narrow(failure.problem);
        ASSERT_TRUE(graph.ConnectVideo(nullptr, L"", writer.Get(), L"out.avi", failure))
            << Narrow(failure.problem);
        ASSERT_EQ(S_OK, graph.Graph()->AddFilter(pLate, L"late runner"));
        // A run that never ends is cancelled after a while, so that the test
        // reports it instead of hanging.
        HANDLE hCancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        bool bDone = false;
        std::thread run([&] { bDone = graph.Run(nullptr, hCancel, failure); });
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !bDone; ++i) Sleep(100);
            SetEvent(hCancel);
        });
        run.join();
        SetEvent(hCancel);
        watchdog.join();
        CloseHandle(hCancel);
        EXPECT_TRUE(bDone) << Narrow(failure.problem);
        EXPECT_TRUE(writer->EndOfStreamReached());
        graph.Release();
    }
    pLate->Release();
    EXPECT_EQ(3u, writer->FramesWritten());
    writer->Abandon();
}

// Its own media type says exactly what the file holds: top-down rows as a
// negative height, the palette of an 8-bit stream, one fixed-size frame.
TEST_F(FrameSourceGraphTest, TheOfferedTypeIsTheFilesOwn)
{
    for (const ClipFormat clip : {ClipFormat{30, -6, 24}, ClipFormat{21, 5, 8}}) {
        const auto frames = NoiseFrames(clip, 2);
        const std::wstring input = m_folder.File(L"type.avi");
        ASSERT_TRUE(WriteFileBytes(input, Avi10(clip, frames, true)));
        AviInputInfo info;
        std::wstring problem;
        ASSERT_TRUE(ReadAviInput(input, info, problem)) << Narrow(problem);
        CComRef<CAviFrameSource> source(CAviFrameSource::Create(input, info.streams[0], problem), false);
        ASSERT_TRUE(source) << Narrow(problem);
        EXPECT_EQ(2u, source->FrameCount());
        CMediaType mt;
        ASSERT_EQ(S_OK, static_cast<CAviFrameSourcePin*>(source->GetPin(0))->GetMediaType(0, &mt));
        EXPECT_EQ(clip.bitCount == 8 ? MEDIASUBTYPE_RGB8 : MEDIASUBTYPE_RGB24, mt.subtype);
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
        EXPECT_EQ(frames[0].size(), mt.lSampleSize);
        const auto* pvih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        EXPECT_EQ(clip.width, pvih->bmiHeader.biWidth);
        EXPECT_EQ(clip.height, pvih->bmiHeader.biHeight);
        EXPECT_EQ(400000, pvih->AvgTimePerFrame);
        if (clip.bitCount == 8) {
            ASSERT_EQ(sizeof(VIDEOINFOHEADER) + 256 * sizeof(RGBQUAD), mt.cbFormat);
            EXPECT_EQ(0, std::memcmp(GreyPalette().data(), pvih + 1, 256 * sizeof(RGBQUAD)));
        }
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS,
                  static_cast<CAviFrameSourcePin*>(source->GetPin(0))->GetMediaType(1, &mt));
        source.Reset();
        DeleteFileW(input.c_str());
    }
}

}  // namespace
