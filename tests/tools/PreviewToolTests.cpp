// pxvpreview as a user runs it: the real executable of this build (natively
// its sanitized twin), good files compared with the engine's own result, bad
// files and bad command lines refused with one line, exit status 2 and no
// output or temporary left behind.

#include "HostShell.h"
#include "TestBmp.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

namespace fs = std::filesystem;
using namespace pxv::test;

namespace {

// A folder of its own per test: IN and OUT live in work/, the captured stderr
// beside it, so that work/ shows exactly what the tool left there.
class PreviewTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int s_counter = 0;
        m_root = fs::temp_directory_path() /
                 ("pxvpreview-test-" + std::to_string(ProcessId()) + "-" + std::to_string(++s_counter));
        RemoveRoot();
        fs::create_directories(m_root / "work");
    }

    void TearDown() override { RemoveRoot(); }

    // Links that lead nowhere once their target is gone are more than a
    // Windows program can remove under Wine: the host's shell removes what
    // the host's shell made.
    void RemoveRoot() const
    {
        if (m_hostMade) RunHostShell("rm -rf " + ShellQuoted(HostPath(m_root.string())));
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Runs script in work/ with the host's shell.
    bool Shell(const std::string& script)
    {
        m_hostMade = true;
        return RunHostShell("cd " + ShellQuoted(HostPath(Work(""))) + " && " + script);
    }

    std::string Work(const std::string& name) const { return (m_root / "work" / name).string(); }

    void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) const
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }

    static std::vector<std::uint8_t> ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    }

    std::vector<std::string> WorkEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_root / "work"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ToolRun Run(const std::vector<std::string>& args, const std::string& env = std::string()) const
    {
        return RunPreview(args, m_root.string(), env);
    }

    // Writes bmp as in.bmp, runs the tool with options on it into out.bmp.
    ToolRun RunOn(const std::vector<std::uint8_t>& bytes, std::vector<std::string> options = {}) const
    {
        WriteFile(Work("in.bmp"), bytes);
        options.push_back(Work("in.bmp"));
        options.push_back(Work("out.bmp"));
        return Run(options);
    }

    std::vector<std::uint8_t> Output() const { return ReadFile(Work("out.bmp")); }

    fs::path m_root;
    bool m_hostMade = false;
};

std::size_t LineCount(const std::string& text)
{
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

// ---------------------------------------------------------------- good files

std::vector<BmpSpec> GoodFiles()
{
    std::vector<BmpSpec> descs;
    auto add = [&](std::string name, std::int32_t w, std::int32_t h, std::int32_t bits,
                   std::uint32_t used = 0) {
        BmpSpec s;
        s.name = std::move(name);
        s.width = w;
        s.height = h;
        s.bitCount = bits;
        s.paletteUsed = used;
        descs.push_back(s);
    };
    add("Rgb1x1", 1, 1, 24);
    add("Rgb1x5", 1, 5, 24);
    add("Rgb3x4", 3, 4, 24);
    add("Rgb29x7", 29, 7, 24);
    add("Rgb29x7TopDown", 29, -7, 24);
    add("Rgb64x3TopDown", 64, -3, 24);
    add("Grey1x3", 1, 3, 8);
    add("Grey3x3", 3, 3, 8, 16);
    add("Grey29x5", 29, 5, 8);
    add("Grey29x5TopDown", 29, -5, 8, 200);
    add("Grey6x1", 6, 1, 8, 1);
    BmpSpec v5;
    v5.name = "Rgb5x3InfoV5GapAndTrailer";
    v5.headerSize = 124;
    v5.gapBytes = 6;
    v5.trailerBytes = 5;
    descs.push_back(v5);
    BmpSpec v4 = v5;
    v4.name = "Grey7x4InfoV4Gap";
    v4.width = 7;
    v4.height = -4;
    v4.bitCount = 8;
    v4.headerSize = 108;
    v4.paletteUsed = 3;
    v4.trailerBytes = 0;
    descs.push_back(v4);
    return descs;
}

class PreviewGoodFile : public PreviewTool, public ::testing::WithParamInterface<BmpSpec> {};

TEST_P(PreviewGoodFile, WritesTheEnginesResultInTheSameFormat)
{
    const TestBmp bmp = MakeBmp(GetParam(), 7);
    for (std::int32_t multiplier : {100, 300}) {
        const ToolRun run = RunOn(bmp.bytes, {"--multiplier", std::to_string(multiplier)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<std::uint8_t> out = Output();
        const std::vector<std::uint8_t> expected = ExpectedOutput(bmp, multiplier);
        ASSERT_EQ(out.size(), bmp.bytes.size());
        // Headers and palette byte for byte, then the pixels.
        EXPECT_TRUE(
            std::equal(out.begin(), out.begin() + std::ptrdiff_t(bmp.pixelOffset), bmp.bytes.begin()));
        EXPECT_EQ(out, expected) << "multiplier " << multiplier;
        EXPECT_EQ(WorkEntries(), (std::vector<std::string>{"in.bmp", "out.bmp"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PreviewGoodFile, ::testing::ValuesIn(GoodFiles()),
                         [](const auto& info) { return info.param.name; });

// ------------------------------------------------------------------ palettes

std::vector<std::uint8_t> GreyRamp(int count, int step)
{
    std::vector<std::uint8_t> greys;
    for (int i = 0; i < count; ++i) greys.push_back(std::uint8_t(i * step));
    return greys;
}

BmpSpec PaletteFile(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> greys,
                    std::uint32_t used)
{
    BmpSpec desc;
    desc.width = width;
    desc.height = height;
    desc.bitCount = 8;
    desc.paletteUsed = used;
    desc.greys = std::move(greys);
    return desc;
}

// An identity ramp (256 entries, biClrUsed 0 or 256) is processed exactly as
// the engine processes the bytes as they are.
TEST_F(PreviewTool, IdentityRampsAreProcessedAsTheyStand)
{
    for (std::uint32_t used : {0u, 256u}) {
        const TestBmp bmp = MakeBmp(PaletteFile(29, -5, GreyRamp(256, 1), used), 5);
        const ToolRun run = RunOn(bmp.bytes, {"--multiplier", "300"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Output(), ExpectedRawOutput(bmp, 300)) << "biClrUsed " << used;
    }
}

// Worked by hand: 16 levels, entry i grey 17 i. The row [0, 2, 0] is greys
// [0, 34, 0]; the middle becomes 34 + (4 x 34 - 34 - 34) = 102, entry 6, the
// sides fall below 0, entry 0. Index 200 names no entry and reads as black.
TEST_F(PreviewTool, SixteenLevelPaletteWorkedByHand)
{
    struct Case {
        std::vector<std::uint8_t> row;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {{0, 2, 0}, {0, 6, 0}},
        {{200, 2, 255}, {0, 6, 0}},
    };
    for (const Case& c : cases) {
        TestBmp bmp = MakeBmp(PaletteFile(3, 1, GreyRamp(16, 17), 16), 2);
        std::copy(c.row.begin(), c.row.end(), bmp.bytes.begin() + std::ptrdiff_t(bmp.pixelOffset));
        const ToolRun run = RunOn(bmp.bytes);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::uint8_t> out = Output();
        ASSERT_EQ(out.size(), bmp.bytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + std::ptrdiff_t(bmp.pixelOffset),
                                            out.begin() + std::ptrdiff_t(bmp.pixelOffset) + 3),
                  c.expected);
        EXPECT_EQ(out[bmp.pixelOffset + 3], bmp.bytes[bmp.pixelOffset + 3]);  // the alignment byte
    }
}

// Shuffled ramps, 16 levels over random pixels (most of them past the
// palette) and duplicate greys: every result names an entry of the palette.
TEST_F(PreviewTool, OtherGreyPalettesAreProcessedOnIntensities)
{
    std::vector<std::uint8_t> shuffled = GreyRamp(256, 1);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(8));
    std::vector<std::uint8_t> duplicates;
    // Three pushes, not an insert of an initializer list: GCC 12 at -O3
    // takes the latter for a write past the vector (-Wstringop-overflow).
    for (int level = 0; level < 256; level += 51)
        for (int channel = 0; channel < 3; ++channel)
            duplicates.push_back(std::uint8_t(level));
    const BmpSpec files[] = {
        PaletteFile(29, 5, shuffled, 0),
        PaletteFile(29, -5, GreyRamp(16, 17), 16),
        PaletteFile(33, 4, duplicates, std::uint32_t(duplicates.size())),
    };
    for (const BmpSpec& desc : files) {
        const TestBmp bmp = MakeBmp(desc, 4);
        const ToolRun run = RunOn(bmp.bytes, {"--multiplier", "250"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::uint8_t> out = Output();
        EXPECT_EQ(out, ExpectedOutput(bmp, 250)) << desc.greys.size() << " entries";
        EXPECT_NE(out, ExpectedRawOutput(bmp, 250)) << desc.greys.size() << " entries";
        ASSERT_EQ(out.size(), bmp.bytes.size());
        for (std::size_t i = 0; i < std::size_t(bmp.stride) * pxv::FrameRows(desc.height); ++i) {
            if (i % bmp.stride < std::size_t(desc.width)) {
                ASSERT_LT(out[bmp.pixelOffset + i], desc.greys.size()) << "byte " << i;
            }
        }
    }
}

// ------------------------------------------------------------------ settings

class PreviewSettings : public PreviewTool {
protected:
    static TestBmp Sample()
    {
        BmpSpec desc;
        desc.width = 13;
        desc.height = 6;
        return MakeBmp(desc, 3);
    }
};

TEST_F(PreviewSettings, DefaultIsMultiplier100)
{
    const TestBmp bmp = Sample();
    ASSERT_EQ(RunOn(bmp.bytes).exitCode, 0);
    EXPECT_EQ(Output(), ExpectedOutput(bmp, 100));
    EXPECT_NE(Output(), bmp.bytes);
}

TEST_F(PreviewSettings, DisableCopiesTheFile)
{
    const TestBmp bmp = Sample();
    const ToolRun run = RunOn(bmp.bytes, {"--multiplier", "700", "--disable"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Output(), bmp.bytes);
}

TEST_F(PreviewSettings, NoMultiplierUsesFactor100)
{
    const TestBmp bmp = Sample();
    ASSERT_EQ(RunOn(bmp.bytes, {"--multiplier", "300", "--no-multiplier"}).exitCode, 0);
    EXPECT_EQ(Output(), ExpectedOutput(bmp, 100));
}

TEST_F(PreviewSettings, OutOfRangeMultiplierIsClampedWithANote)
{
    const TestBmp bmp = Sample();
    struct Case {
        const char* given;
        std::int32_t used;
    };
    for (const Case c :
         {Case{"5000", 1000}, Case{"10", 50}, Case{"-7", 50}, Case{"99999999999999999999999", 1000}}) {
        const ToolRun run = RunOn(bmp.bytes, {"--multiplier", c.given});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Output(), ExpectedOutput(bmp, c.used)) << c.given;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find("clamped to " + std::to_string(c.used)), std::string::npos) << run.err;
    }
}

TEST_F(PreviewSettings, MultiplierFormsAndBounds)
{
    const TestBmp bmp = Sample();
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--multiplier=333"},
                                                    {"--multiplier", "+333"},
                                                    {"--multiplier", "50", "--multiplier", "333"}}) {
        const ToolRun run = RunOn(bmp.bytes, options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(Output(), ExpectedOutput(bmp, 333)) << options[0];
    }
    for (std::int32_t bound : {50, 1000}) {
        const ToolRun run = RunOn(bmp.bytes, {"--multiplier", std::to_string(bound)});
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "") << "no note for a value in range";
        EXPECT_EQ(Output(), ExpectedOutput(bmp, bound));
    }
}

TEST_F(PreviewSettings, ReplacesAnExistingOutput)
{
    const TestBmp bmp = Sample();
    WriteFile(Work("out.bmp"), {1, 2, 3});
    ASSERT_EQ(RunOn(bmp.bytes).exitCode, 0);
    EXPECT_EQ(Output(), ExpectedOutput(bmp, 100));
    EXPECT_EQ(WorkEntries(), (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

// ------------------------------------------------- outputs that stay as they are

// What stands where OUT is named: made by the host's shell in work/, which
// holds in.bmp; afterwards the check (a shell test there) must still hold.
struct KeptOutput {
    const char* name;
    const char* make;
    const char* out;  // relative to work/
    const char* problem;
    const char* check;
};

const KeptOutput kKeptOutputs[] = {
    {"InputItself", "true", "in.bmp", "is the input file; name another output", "true"},
    {"InputSpelledOtherwise", "mkdir x", "x/../in.bmp", "is the input file", "test -d x"},
    {"LinkToInput", "ln -s in.bmp link.bmp", "link.bmp", "is the input file", "test -L link.bmp"},
    {"HardLinkToInput", "ln in.bmp hard.bmp", "hard.bmp", "is the input file", "test -f hard.bmp"},
    {"NamedPipe", "mkfifo pipe.bmp", "pipe.bmp", "is a named pipe, not a regular file", "test -p pipe.bmp"},
    {"Folder", "mkdir folder.bmp", "folder.bmp", "is a folder, not a regular file", "test -d folder.bmp"},
    {"LinkToAFolder", "mkdir folder && ln -s folder link.bmp", "link.bmp", "is a folder, not a regular file",
     "test -L link.bmp && test -d folder"},
};

void PrintTo(const KeptOutput& c, std::ostream* os)
{
    *os << c.name;
}

class PreviewKeptOutput : public PreviewTool, public ::testing::WithParamInterface<KeptOutput> {};

TEST_P(PreviewKeptOutput, IsRefusedAndLeftAsItWas)
{
    const KeptOutput& c = GetParam();
    const TestBmp bmp = MakeBmp(BmpSpec(), 5);
    WriteFile(Work("in.bmp"), bmp.bytes);
    ASSERT_TRUE(Shell(c.make)) << c.make;
    const std::vector<std::string> before = WorkEntries();
    const ToolRun run = Run({Work("in.bmp"), Work(c.out)});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("pxvpreview: " + Work(c.out) + ": " + c.problem, 0), 0u) << run.err;
    EXPECT_EQ(ReadFile(Work("in.bmp")), bmp.bytes) << "the input is untouched";
    EXPECT_TRUE(Shell(c.check)) << c.check;
    EXPECT_EQ(WorkEntries(), before) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewKeptOutput, ::testing::ValuesIn(kKeptOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewTool, ALinkIsFollowedToTheFileItNames)
{
    BmpSpec desc;
    desc.width = 9;
    const TestBmp bmp = MakeBmp(desc, 11);
    WriteFile(Work("in.bmp"), bmp.bytes);
    ASSERT_TRUE(Shell("mkdir results && echo old > results/out.bmp && ln -s results/out.bmp link.bmp"));
    const ToolRun run = Run({Work("in.bmp"), Work("link.bmp")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(Work("results/out.bmp")), ExpectedOutput(bmp, 100));
    EXPECT_TRUE(Shell("test -L link.bmp")) << "the link stays a link";
    EXPECT_EQ(WorkEntries(), (std::vector<std::string>{"in.bmp", "link.bmp", "results"}));
}

#ifndef _WIN32
// Under Wine a link to nothing looks like no file at all to a Windows
// program; natively the tool sees it and makes the file it names.
TEST_F(PreviewTool, ALinkToAFileNotYetMadeIsFollowed)
{
    const TestBmp bmp = MakeBmp(BmpSpec(), 12);
    WriteFile(Work("in.bmp"), bmp.bytes);
    ASSERT_TRUE(Shell("mkdir results && ln -s results/new.bmp link.bmp"));
    const ToolRun run = Run({Work("in.bmp"), Work("link.bmp")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(Work("results/new.bmp")), ExpectedOutput(bmp, 100));
    EXPECT_TRUE(Shell("test -L link.bmp"));
}
#endif

// ----------------------------------------------------------------- bad files

struct BadFile {
    const char* name;
    bool grey;  // mutate the 8-bit file, else the 24-bit one
    std::function<void(std::vector<std::uint8_t>&)> mutate;
    const char* problem;  // text the error line must hold
};

// 24-bit 7 x 5 (rows of 21 bytes padded to 24, 174 bytes in all); 8-bit 5 x 3
// with 16 grey entries (palette 54..118, rows of 8 bytes, 142 bytes in all).
TestBmp BadFileBase(bool grey)
{
    BmpSpec desc;
    desc.width = grey ? 5 : 7;
    desc.height = grey ? 3 : 5;
    desc.bitCount = grey ? 8 : 24;
    desc.paletteUsed = grey ? 16 : 0;
    return MakeBmp(desc, 5);
}

auto Truncate(std::size_t size)
{
    return [size](std::vector<std::uint8_t>& b) { b.resize(size); };
}
auto TruncateBy(std::size_t bytes)
{
    return [bytes](std::vector<std::uint8_t>& b) { b.resize(b.size() - bytes); };
}
auto Set16(std::size_t at, std::uint32_t value)
{
    return [at, value](std::vector<std::uint8_t>& b) { PutU16(b, at, value); };
}
auto Set32(std::size_t at, std::uint32_t value)
{
    return [at, value](std::vector<std::uint8_t>& b) { PutU32(b, at, value); };
}
// Without a file size in the header, so that the later checks must notice.
auto NoSizeAndTruncate(std::size_t size)
{
    return [size](std::vector<std::uint8_t>& b) {
        PutU32(b, kBfSize, 0);
        b.resize(size);
    };
}

const BadFile kBadFiles[] = {
    {"Empty", false, Truncate(0), "empty file"},
    {"OneByte", false, Truncate(1), "truncated"},
    {"InFileHeader", false, Truncate(10), "truncated"},
    {"InInfoHeader", false, Truncate(30), "truncated"},
    {"InPalette", true, Truncate(100), "truncated"},
    {"InFirstRow", false, Truncate(54 + 5), "truncated"},
    {"LastByteMissing", false, TruncateBy(1), "truncated"},
    {"NoSizeInInfoHeader", false, NoSizeAndTruncate(30), "bitmap header"},
    {"NoSizeInPalette", true, NoSizeAndTruncate(100), "palette of 16 entries runs past the end"},
    {"NoSizeInPixels", false, NoSizeAndTruncate(173), "need 120 bytes"},
    {"BadMagic", false, [](auto& b) { b[1] = 'X'; }, "not a BMP"},
    {"PngMagic", false,
     [](auto& b) {
         b[0] = 0x89;
         b[1] = 'P';
     },
     "not a BMP"},
    {"Rle8", true, Set32(kBiCompression, 1), "BI_RLE8"},
    {"Bitfields", false, Set32(kBiCompression, 3), "BI_BITFIELDS"},
    {"Jpeg", false, Set32(kBiCompression, 4), "BI_JPEG"},
    {"Bits32", false, Set16(kBiBitCount, 32), "bit count 32"},
    {"Bits16", false, Set16(kBiBitCount, 16), "bit count 16"},
    {"Bits4", true, Set16(kBiBitCount, 4), "bit count 4"},
    {"Planes0", false, Set16(kBiPlanes, 0), "plane count 0"},
    {"ColourEntry", true, [](auto& b) { b[54 + 4 * 7 + 2] ^= 1; }, "colour palette (entry 7"},
    {"ColourLastEntry", true, [](auto& b) { b[54 + 4 * 15] ^= 0x80; }, "colour palette (entry 15"},
    {"ClrUsed257", true, Set32(kBiClrUsed, 257), "too large"},
    {"ClrUsedHuge", true, Set32(kBiClrUsed, 0xFFFFFFFF), "too large"},
    {"ClrUsedPastEnd", true, Set32(kBiClrUsed, 0), "palette of 256 entries runs past the end"},
    {"ClrUsedOverPixels", true, Set32(kBiClrUsed, 20), "palette of 20 entries runs into the pixel data"},
    {"OffBitsPastEnd", false, [](auto& b) { PutU32(b, kBfOffBits, std::uint32_t(b.size()) + 1); },
     "past the end"},
    {"OffBitsHuge", false, Set32(kBfOffBits, 0xFFFFFFFF), "past the end"},
    {"OffBitsAtEnd", false, [](auto& b) { PutU32(b, kBfOffBits, std::uint32_t(b.size())); },
     "need 120 bytes"},
    {"OffBitsInHeader", false, Set32(kBfOffBits, 20), "inside the headers"},
    {"WidthTooLargeForFile", false, Set32(kBiWidth, 100000), "need"},
    {"WidthHuge", false, Set32(kBiWidth, 0x7FFFFFFF), "too wide"},
    {"WidthHugeGrey", true, Set32(kBiWidth, 0x7FFFFFFF), "too wide"},
    {"HeightHuge", false, Set32(kBiHeight, 0x7FFFFFFF), "need"},
    {"HeightHugeTopDown", false, Set32(kBiHeight, 0x80000001), "need"},
    {"HeightMinimum", false, Set32(kBiHeight, 0x80000000), "bad height"},
    {"WidthAndHeightHuge", false,
     [](auto& b) {
         PutU32(b, kBiWidth, 0x0AAAAAA0);
         PutU32(b, kBiHeight, 0x7FFFFFFF);
     },
     "need"},
    {"WidthZero", false, Set32(kBiWidth, 0), "bad width 0"},
    {"WidthNegative", false, Set32(kBiWidth, 0xFFFFFFFB), "bad width -5"},
    {"HeightZero", true, Set32(kBiHeight, 0), "bad height 0"},
    {"InfoSize0", false, Set32(kBiSize, 0), "header size 0"},
    {"InfoSize1000", false, Set32(kBiSize, 1000), "header size 1000"},
    {"InfoSizeCore", false, Set32(kBiSize, 12), "OS/2"},
    {"InfoSizeV4OverPixels", false, Set32(kBiSize, 108), "inside the headers"},
    {"InfoSizeV5OverPalette", true, Set32(kBiSize, 124), "offset 118 lies inside the headers"},
    {"InfoSizeV5PastEnd", true,
     [](auto& b) {
         PutU32(b, kBiSize, 124);
         PutU32(b, kBfSize, 0);
         b.resize(120);
     },
     "bitmap header of 124 bytes runs past the end"},
};

class PreviewBadFile : public PreviewTool, public ::testing::WithParamInterface<BadFile> {};

TEST_P(PreviewBadFile, IsRefusedWithOneLineAndLeavesNothing)
{
    const BadFile& bad = GetParam();
    std::vector<std::uint8_t> bytes = BadFileBase(bad.grey).bytes;
    bad.mutate(bytes);
    const ToolRun run = RunOn(bytes, {"--multiplier", "400"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("pxvpreview: " + Work("in.bmp") + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(bad.problem), std::string::npos) << run.err;
    EXPECT_EQ(WorkEntries(), std::vector<std::string>{"in.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Mutations, PreviewBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewTool, MissingOrUnreadableInputIsRefused)
{
    for (const std::string& input : {Work("missing.bmp"), Work("")}) {
        const ToolRun run = Run({input, Work("out.bmp")});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find("cannot"), std::string::npos) << run.err;
        EXPECT_TRUE(WorkEntries().empty());
    }
}

TEST_F(PreviewTool, BadInputLeavesAnExistingOutputAlone)
{
    WriteFile(Work("out.bmp"), {1, 2, 3});
    EXPECT_EQ(RunOn({'B', 'M', 0}).exitCode, 2);
    EXPECT_EQ(Output(), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(WorkEntries(), (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

TEST_F(PreviewTool, UnwritableOutputFailsWithoutLeftovers)
{
    const TestBmp bmp = BadFileBase(false);
    WriteFile(Work("in.bmp"), bmp.bytes);
    // A folder that does not exist, and a folder standing where the file should go.
    fs::create_directories(Work("folder.bmp"));
    for (const std::string& output : {Work("nowhere/out.bmp"), Work("folder.bmp")}) {
        const ToolRun run = Run({Work("in.bmp"), output});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("pxvpreview: " + output + ": ", 0), 0u) << run.err;
        EXPECT_EQ(WorkEntries(), (std::vector<std::string>{"folder.bmp", "in.bmp"}));
        EXPECT_TRUE(fs::is_empty(Work("folder.bmp")));
    }
}

// ---------------------------------------------------------- bad command lines

class PreviewCommandLine : public PreviewTool,
                           public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(PreviewCommandLine, PrintsUsageAndExits2)
{
    WriteFile(Work("in.bmp"), BadFileBase(false).bytes);
    std::vector<std::string> args;
    for (const std::string& arg : GetParam())
        args.push_back(arg == "IN" ? Work("in.bmp") : arg == "OUT" ? Work("out.bmp") : arg);
    const ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("usage: pxvpreview [--multiplier N] [--no-multiplier] [--disable] "
                           "IN.bmp OUT.bmp\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(WorkEntries(), std::vector<std::string>{"in.bmp"});
}

TEST_F(PreviewSettings, UnknownEnginePathNamesAreNamedWithThePathThatRuns)
{
    const TestBmp bmp = Sample();
    WriteFile(Work("in.bmp"), bmp.bytes);
    const std::vector<std::string> args = {Work("in.bmp"), Work("out.bmp")};
    const ToolRun typo = Run(args, "PXV_ENGINE_PATHS=scalar,SSE2,avx");
    ASSERT_EQ(typo.exitCode, 0) << typo.err;
    EXPECT_EQ(typo.err,
              "pxvpreview: note: PXV_ENGINE_PATHS names 'SSE2', 'avx', which are not an engine "
              "path (the paths are scalar, sse2 and avx2); the scalar path runs\n");
    EXPECT_EQ(Output(), ExpectedOutput(bmp, 100));
    for (const char* known :
         {"PXV_ENGINE_PATHS=scalar,sse2", "PXV_ENGINE_PATHS=", "PXV_ENGINE_PATHS=avx2,"}) {
        const ToolRun run = Run(args, known);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "") << known;
    }
}

TEST_F(PreviewTool, HelpSaysWhatEachOptionDoesTheExitCodesAndAnExample)
{
    const ToolRun run = Run({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    for (const char* part :
         {"usage: pxvpreview", "--multiplier N", "--no-multiplier", "--disable", "Exit status: 0",
          " 2 bad command line, input or output", " 1 the engine", "Example: pxvpreview"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part << " in\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewCommandLine,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"IN"},
                                           std::vector<std::string>{"IN", "OUT", "extra"},
                                           std::vector<std::string>{"IN", "OUT", "--multiplier"},
                                           std::vector<std::string>{"--multiplier", "abc", "IN", "OUT"},
                                           std::vector<std::string>{"--multiplier", "12x", "IN", "OUT"},
                                           std::vector<std::string>{"--multiplier", "", "IN", "OUT"},
                                           std::vector<std::string>{"--multiplier", "-", "IN", "OUT"},
                                           std::vector<std::string>{"--multiplier=", "IN", "OUT"},
                                           std::vector<std::string>{"--multiplier", "1.5", "IN", "OUT"},
                                           std::vector<std::string>{"--frobnicate", "IN", "OUT"},
                                           std::vector<std::string>{"-x", "IN", "OUT"}));

}  // namespace
