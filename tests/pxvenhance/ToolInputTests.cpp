// pxvenhance.exe and what its input holds: every stream that is not carried
// over is named, with the one processed; a file cut short is refused or
// named for what it holds; headers that no graph of the tool can hold are
// refused before a graph exists; the frame rate is kept exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ToolFixture.h"

using namespace pxv::test;

namespace {

// Runs the built tool on fixture videos, or on altered copies of rgb24.avi, and checks its exit
// status, its stderr and the file it writes. The tables of cases feed parameterized tests, whose
// fixtures take the scratch folder and the reference helpers from ToolFixture.h. Tests on
// ToolWithFilterTest load rgb24.avi into m_in first and are skipped where the filter is not built.
// FrameSizeTest rests on ToolTest alone, because its inputs must be refused whether or not there
// is a filter. Accepted inputs are compared frame by frame with the engine's result, refused ones
// by what is left in the folder.
struct NotesCase {
    const char* name;
    const wchar_t* file;
    std::vector<std::string> notes;          // through the tool's own source
    std::vector<std::string> splitterNotes;  // through the runtime's splitter
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const NotesCase& c, std::ostream* os)
{
    *os << c.name;
}

// IN stands for the input as named on the command line.
const NotesCase kNotesCases[] = {
    {"Aac",
     L"rgb24-aac.avi",
     {"stream 1 (audio, AAC) of IN is copied into the output unchanged",
      "stream 0 (video, uncompressed 24-bit RGB, 320x240) of IN is processed"},
     {"stream 1 (audio, AAC) of IN is not carried over: the output holds the processed video only",
      "to put the audio back: ffmpeg -i OUT -i IN -map 0:v -map 1:a -c copy WITH-AUDIO.avi",
      "stream 0 (video, uncompressed 24-bit RGB, 320x240) of IN is processed"}},
    {"Ac3",
     L"rgb24-ac3.avi",
     {"stream 1 (audio, AC3) of IN is copied into the output unchanged",
      "stream 0 (video, uncompressed 24-bit RGB, 320x240) of IN is processed"},
     {"stream 1 (audio, AC3) of IN is not carried over", "to put the audio back: ffmpeg -i OUT -i IN",
      "stream 0 (video, uncompressed 24-bit RGB, 320x240) of IN is processed"}},
    {"MjpegThenRaw",
     L"mjpeg-rgb24.avi",
     {"stream 0 (video, MJPG, 320x240) of IN is not carried over",
      "stream 1 (video, uncompressed 24-bit RGB, 320x240) of IN is processed"},
     {"stream 0 (video, MJPG, 320x240) of IN is not carried over",
      "stream 1 (video, uncompressed 24-bit RGB, 320x240) of IN is processed"}},
};

// The first base brings the folder, the filter check and m_in, the second the table row that
// GetParam returns.
class StreamNotesTest : public ToolWithFilterTest, public ::testing::WithParamInterface<NotesCase> {};

// The video of each file is the frames of rgb24.avi.
TEST_P(StreamNotesTest, EveryStreamNotCarriedIsNamedWithTheOneProcessed)
{
    const NotesCase& c = GetParam();
    const ToolRun run = Run({}, FixturePath(c.file));
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::vector<std::string> notes = LinesStartingWith(run.err, "pxvenhance: note: ");
    const std::vector<std::string>& expected = ToolReadsWithSplitter() ? c.splitterNotes : c.notes;
    // The count catches a note too many, the loop below a note that is missing, in whatever order
    // they come. It is an EXPECT so that the loop still runs and says which one is absent.
    EXPECT_EQ(expected.size(), notes.size()) << run.err;
    for (std::string note : expected) {
        // Works on a copy, because the row is shared. Each expected note must contain IN: find is
        // not checked, and replace throws on npos. Only the first IN is replaced, and in the
        // ffmpeg line OUT stands before it, so the search for OUT meets the placeholder and not
        // the path just put in.
        note.replace(note.find("IN"), 2, Narrow(FixturePath(c.file)));
        if (note.find("OUT") != std::string::npos) note.replace(note.find("OUT"), 3, Narrow(m_out));
        EXPECT_TRUE(
            std::any_of(notes.begin(), notes.end(),
                        [&](const std::string& line) { return line.find(note) != std::string::npos; }))
            << note << "\nin\n"
            << run.err;
    }
    // With no options the multiplier is 100. The comparison is with m_in, not with the file that
    // was run.
    ExpectEnhanced(100);
}

INSTANTIATE_TEST_SUITE_P(Files, StreamNotesTest, ::testing::ValuesIn(kNotesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs the m_in that SetUp has read, for the offsets at which the frame chunks start.
class CutShortTest : public ToolWithFilterTest {
protected:
    // in.avi: the first bytes of rgb24.avi, up to frame's chunk and beyond it by extra bytes.
    std::wstring Cut(std::size_t frame, std::size_t extra)
    {
        std::vector<BYTE> bytes;
        EXPECT_TRUE(ReadFileBytes(FixturePath(L"rgb24.avi"), bytes));
        // Only the tail goes, so the headers still promise 10 frames. A frame of 320x240 at 24
        // bits has 230400 bytes, and extra must stay below that for the chunk at frame to be a
        // partial one. The at call throws for a frame the file does not have.
        bytes.resize(static_cast<std::size_t>(m_in.frameChunkOffsets.at(frame)) + extra);
        const std::wstring path = m_folder.File(L"in.avi");
        WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
};

TEST_F(CutShortTest, VideoWithoutAWholeFrameIsRefused)
{
    // 1000 bytes from the start of the first chunk are far short of the 230400 that a frame needs,
    // so no frame is whole.
    const ToolRun run = Run({}, Cut(0, 1000));
    EXPECT_EQ(2, run.exitCode) << run.err;
    ExpectOneErrorLine(run,
                       "in.avi: holds no whole video frame, though its header promises 10 frames: the file "
                       "seems cut short");
    EXPECT_EQ(std::vector<std::wstring>{L"in.avi"}, m_folder.Names());
}

TEST_F(CutShortTest, VideoWithSomeWholeFramesIsProcessedAndSaysSo)
{
    // Frames 0 to 6 are whole and 100000 bytes of frame 7 remain, which must not be counted: 7 of
    // 10.
    const ToolRun run = Run({}, Cut(7, 100000));
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find("pxvenhance: note: " + Narrow(m_folder.File(L"in.avi")) +
                           " holds 7 frames of the 10 its header promises (the file seems cut short)"))
        << run.err;
    // ExpectEnhanced does not fit here: it wants as many frames as m_in has, and a folder with
    // nothing but out.avi, while in.avi is there too.
    AviFile out;
    ASSERT_TRUE(ReadAvi(m_out, out, m_problem)) << m_problem;
    ASSERT_EQ(7u, out.frames.size());
    for (std::size_t i = 0; i < out.frames.size(); ++i)
        EXPECT_TRUE(Reference(BottomUpFrame(m_in, i), out, 100) == BottomUpFrame(out, i)) << "frame " << i;
}

TEST_F(ToolWithFilterTest, TheFrameRateIsKeptExactly)
{
    const ToolRun run = Run({}, FixturePath(L"ntsc.avi"));
    ASSERT_EQ(0, run.exitCode) << run.err;
    AviFile out;
    ASSERT_TRUE(ReadAvi(m_out, out, m_problem)) << m_problem;
    // 30000/1001 has no exact frame time in DirectShow's 100 ns units (333666.67), so a rate
    // worked out from the frame time would miss these two numbers.
    EXPECT_EQ(30000u, out.rate);
    EXPECT_EQ(1001u, out.scale);
    EXPECT_EQ(5u, out.frames.size());
}

// --- 8-bit grey under its own fourcc ---------------------------------------------

// A frame of packed top-down grey rows (Y800) as the engine takes it: DIB
// rows, and back.
std::vector<BYTE> GreyToDib(const std::vector<BYTE>& packed, LONG width, LONG rows)
{
    // DIB rows are padded to a multiple of four bytes: a row of 5 grey pixels takes 8. The padding
    // starts as zero, and the rows keep their order.
    const std::size_t stride = pxv::FrameStride(width, 8);
    std::vector<BYTE> dib(stride * rows);
    for (LONG row = 0; row < rows; ++row)
        std::memcpy(&dib[row * stride], &packed[static_cast<std::size_t>(row) * width], width);
    return dib;
}

// Drops the padding again, so that the comparison sees pixels only, laid out as the file stores
// them.
std::vector<BYTE> DibToGrey(const std::vector<BYTE>& dib, LONG width, LONG rows)
{
    const std::size_t stride = pxv::FrameStride(width, 8);
    std::vector<BYTE> packed(static_cast<std::size_t>(width) * rows);
    for (LONG row = 0; row < rows; ++row)
        std::memcpy(&packed[static_cast<std::size_t>(row) * width], &dib[row * stride], width);
    return packed;
}

class GreyInputTest : public ToolWithFilterTest, public ::testing::WithParamInterface<const wchar_t*> {};

// What `ffmpeg -pix_fmt gray` writes: the frames are the engine's result
// for the grey levels, stored as the input stored them (Y800, the same
// height, packed rows, no palette), and ffmpeg reads them as grey.
TEST_P(GreyInputTest, IsProcessedAndWrittenInItsOwnFormat)
{
    if (ToolReadsWithSplitter()) GTEST_SKIP() << "the runtime's splitter offers no type for 8-bit video";
    AviFile in;
    ASSERT_TRUE(ReadAvi(FixturePath(GetParam()), in, m_problem)) << m_problem;
    ASSERT_EQ(FourCC("Y800"), in.bmi.biCompression);
    const ToolRun run = Run({L"--multiplier", L"400"}, FixturePath(GetParam()));
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find(" 8-bit grey, multiplier 400")) << run.out;
    AviFile out;
    ASSERT_TRUE(ReadAvi(m_out, out, m_problem)) << m_problem;
    EXPECT_EQ(FourCC("Y800"), out.bmi.biCompression);
    EXPECT_EQ(8, out.bmi.biBitCount);
    EXPECT_EQ(in.bmi.biWidth, out.bmi.biWidth);
    EXPECT_EQ(in.bmi.biHeight, out.bmi.biHeight);
    EXPECT_EQ(0u, out.bmi.biClrUsed);
    EXPECT_TRUE(out.palette.empty());
    const LONG width = in.bmi.biWidth;
    const LONG rows = in.bmi.biHeight;
    ASSERT_EQ(in.frames.size(), out.frames.size());
    // Reference takes the width, the bit count and the height without its sign from this header.
    // The negative height says what GreyToDib delivers: the top row first.
    AviFile dib = in;
    dib.bmi.biCompression = BI_RGB;
    dib.bmi.biHeight = -rows;
    for (std::size_t i = 0; i < in.frames.size(); ++i) {
        ASSERT_EQ(static_cast<std::size_t>(width) * rows, out.frames[i].size()) << "frame " << i;
        // Packed rows to DIB rows, through the engine at 400, and back to packed rows.
        const std::vector<BYTE> expected =
            DibToGrey(Reference(GreyToDib(in.frames[i], width, rows), dib, 400), width, rows);
        EXPECT_TRUE(expected == out.frames[i]) << "frame " << i;
        // If the engine changed nothing, a plain copy of the input would pass the check above;
        // this rules that out.
        EXPECT_FALSE(expected == in.frames[i]) << "frame " << i << " is sharpened";
    }
    // grep -x wants the whole line to match, so a pixel format whose name merely starts with gray
    // fails.
    EXPECT_TRUE(
        m_folder.Shell("ffprobe -v error -select_streams v:0 -show_entries stream=width,pix_fmt "
                       "-of csv=p=0 out.avi | grep -qx " +
                       std::to_string(width) + ",gray"))
        << "ffprobe reads the output as grey";
}

INSTANTIATE_TEST_SUITE_P(Widths, GreyInputTest, ::testing::Values(L"grey.avi", L"grey-odd.avi"),
                         [](const auto& info) {
                             // The index follows the order in Values. The file names cannot serve
                             // as test names, since dots and hyphens are not allowed there.
                             return info.index == 0 ? std::string("WholeDibRows") : std::string("PackedRows");
                         });

// --- headers no graph of the tool can hold --------------------------------------

struct SizeCase {
    const char* name;
    LONG width, height;
    const char* problem;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Sizes are three bytes a pixel in whole MB, rounded down: 30000 x 30000 x 3 is 2700000000 bytes,
// or 2574 MB, and 9000 x 9000 x 3 gives 231. Both keep their sides within 32767, so that the size
// of the frame is what fails. A top-down height is reported without its sign. 640x480 is a valid
// size, but needs 921600 bytes where the chunks hold 230400.
const SizeCase kSizeCases[] = {
#ifdef _WIN64
    {"LargerThanADib", 30000, 30000,
     "stream 0 has frames of 30000x30000 pixels, 2574 MB each: more than the "
     "2047 MB that a frame may have"},
#else
    {"LargerThanADib", 30000, 30000,
     "stream 0 has frames of 30000x30000 pixels, 2574 MB each: more than the 192 "
     "MB that this 32-bit tool passes through a graph"},
    {"LargerThanA32BitGraph", 9000, 9000, "frames of 9000x9000 pixels, 231 MB each: more than the 192 MB"},
#endif
    {"TooWide", 40000, 16, "stream 0 has frames of 40000x16 pixels: each side must be 1 to 32767 pixels"},
    {"TooTallTopDown", 16, -40000, "frames of 16x40000 pixels: each side must be 1 to 32767 pixels"},
    {"NoWidth", 0, 240, "frames of 0x240 pixels"},
    {"FramesLargerThanTheirChunks", 640, 480,
     "holds no whole video frame, though its header promises 10 frames"},
};

class FrameSizeTest : public ToolTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FrameSizeTest, IsRefusedBeforeAnyGraph)
{
    const SizeCase& c = GetParam();
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadFileBytes(FixturePath(L"rgb24.avi"), bytes));
    const std::size_t strf =
        static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), "strf", "strf" + 4) - bytes.begin());
    // The chunk's id and length take 8 bytes, then comes the BITMAPINFOHEADER with biWidth at 4
    // and biHeight at 8. Nothing else in the file changes.
    std::memcpy(&bytes[strf + 8 + 4], &c.width, 4);
    std::memcpy(&bytes[strf + 8 + 8], &c.height, 4);
    const std::wstring input = m_folder.File(L"in.avi");
    WriteTextFile(input, std::string(bytes.begin(), bytes.end()));
    // Without a built filter the tool gets a path where no file is. The input must still be what
    // it complains about, with status 2, so the input has to be checked before the filter is
    // loaded.
    const std::wstring filter = FilterMissing().empty() ? BuiltFilterPath() : m_folder.File(L"none.ax");
    const ToolRun run = RunTool({L"--filter", filter, input, m_out});
    EXPECT_EQ(2, run.exitCode) << run.err;
    ExpectOneErrorLine(run, "in.avi: ");
    // There may be only one error line, so this part and the file name above must stand in the
    // same one.
    ExpectOneErrorLine(run, c.problem);
    EXPECT_EQ(std::vector<std::wstring>{L"in.avi"}, m_folder.Names()) << "not even an empty temporary file";
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
