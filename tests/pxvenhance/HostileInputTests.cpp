// pxvenhance.exe against hostile AVI files: each run ends under the
// harness's watchdog, either refused with exit status 2 and one line that
// says why, or with every whole frame the file holds written; nothing is
// left behind by a refusal. A frame the graph cannot get buffers for ends
// the run at once instead of leaving the process spinning.
#include <gtest/gtest.h>

#include <functional>

#include "AviBuilder.h"
#include "AviInput.h"
#include "ToolFixture.h"

using namespace pxv::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

AviClip SmallClip(int frames)
{
    AviClip clip;
    clip.width = 4;
    clip.height = 2;
    clip.frames = frames;
    return clip;
}

Bytes NestedRecLists(int depth)
{
    AviClip clip = SmallClip(1);
    clip.layout = AviLayout::MoviOnly;
    const Bytes built = BuildAvi(clip).bytes;
    const std::size_t movi = Find(built, Tag("movi"));
    Bytes body(built.begin() + static_cast<std::ptrdiff_t>(movi) + 4, built.end());
    for (int i = 0; i < depth; ++i) body = List(Tag("LIST"), Tag("rec "), body);
    Bytes file(built.begin(), built.begin() + static_cast<std::ptrdiff_t>(movi) + 4);
    file.insert(file.end(), body.begin(), body.end());
    SetU32(file, movi - 4, static_cast<std::uint32_t>(file.size() - movi));
    SetU32(file, 4, static_cast<std::uint32_t>(file.size() - 8));
    return file;
}

Bytes ShortHeaderList()
{
    Bytes bytes = BuildAvi(SmallClip(3)).bytes;
    SetU32(bytes, Find(bytes, Tag("hdrl")) - 4, 2);
    return bytes;
}

Bytes PartEndingInTheHeaderList()
{
    Bytes bytes = BuildAvi(SmallClip(3)).bytes;
    SetU32(bytes, 4, static_cast<std::uint32_t>(Find(bytes, Tag("hdrl")) + 2 - 8));
    return bytes;
}

Bytes Rate(std::uint32_t rate, std::uint32_t scale, int frames)
{
    AviClip clip = SmallClip(frames);
    clip.rate = rate;
    clip.scale = scale;
    return BuildAvi(clip).bytes;
}

// OpenDML, one frame in each of 300 parts, whose super index names the
// first part's standard index 300 times.
Bytes RepeatedStandardIndex()
{
    AviClip clip = SmallClip(300);
    clip.layout = AviLayout::OpenDml;
    clip.framesPerPart = 1;
    Bytes bytes = BuildAvi(clip).bytes;
    const std::size_t entries = Find(bytes, Tag("indx")) + 8 + 24;
    for (std::size_t i = 1; i < 300; ++i) {
        SetU32(bytes, entries + 16 * i, GetU32(bytes, entries));
        SetU32(bytes, entries + 16 * i + 4, 0);
    }
    return bytes;
}

struct RefusalCase {
    const char* name;
    std::function<Bytes()> make;
    const char* line;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

const RefusalCase kRefusals[] = {
    {"RecListsTwelveThousandDeep", [] { return NestedRecLists(12000); },
     "is not an AVI file the tool can read (its 'rec ' lists nest more than 8 deep)"},
    {"HeaderListOfTwoBytes", ShortHeaderList,
     "is not an AVI file the tool can read (its header list 'hdrl' is shorter than its own header)"},
    {"PartEndingInsideTheHeaderList", PartEndingInTheHeaderList,
     "is not an AVI file the tool can read (its header list 'hdrl' is shorter than its own header)"},
    {"HundredMillionFramesASecond", [] { return Rate(100000000, 1, 3); },
     "stream 0 has a rate of 100000000/1 frames a second: frames shorter than 100 ns"},
    {"FramesPastAMediaTime", [] { return Rate(1, 0xFFFFFFFFu, 215); },
     "stream 0 has a rate of 1/4294967295 frames a second: its 215 frames would last longer"},
};

class HostileRefusalTest : public ToolWithFilterTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HostileRefusalTest, TheFileIsRefusedWithOneLineAndNothingLeft)
{
    const RefusalCase& c = GetParam();
    const std::wstring input = m_folder.File(L"in.avi");
    ASSERT_TRUE(WriteFileBytes(input, c.make()));
    const ToolRun run = Run({}, input);
    ASSERT_NE(kHung, run.exitCode) << run.err;
    EXPECT_EQ(2, run.exitCode) << run.err;
    ExpectOneErrorLine(run, c.line);
    EXPECT_EQ(std::vector<std::wstring>{L"in.avi"}, m_folder.Names());
}

INSTANTIATE_TEST_SUITE_P(Files, HostileRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

struct WholeCase {
    const char* name;
    std::function<Bytes()> make;
    std::size_t frames;  // whole frames the file holds
};

void PrintTo(const WholeCase& c, std::ostream* os)
{
    *os << c.name;
}

const WholeCase kWholes[] = {
    {"RepeatedStandardIndex", RepeatedStandardIndex, 1},
    {"FramesOfOneHundredThirtySixYears", [] { return Rate(1, 0xFFFFFFFFu, 3); }, 3},
    {"TenMillionFramesASecond", [] { return Rate(10000000, 1, 4); }, 4},
};

class HostileWholeTest : public ToolWithFilterTest, public ::testing::WithParamInterface<WholeCase> {};

// What the tool's own source reads; the runtime's splitter has rules of
// its own for such files.
TEST_P(HostileWholeTest, EveryWholeFrameIsWrittenOnce)
{
    if (ToolReadsWithSplitter()) GTEST_SKIP() << "these runs are of the tool's own source";
    const WholeCase& c = GetParam();
    const std::wstring input = m_folder.File(L"in.avi");
    const Bytes bytes = c.make();
    ASSERT_TRUE(WriteFileBytes(input, bytes));
    const ToolRun run = Run({L"--disable"}, input);
    ASSERT_EQ(0, run.exitCode) << run.err;
    AviFile in, out;
    std::string problem;
    ASSERT_TRUE(ReadAvi(input, in, problem)) << problem;
    ASSERT_TRUE(ReadAvi(m_out, out, problem)) << problem;
    ASSERT_EQ(c.frames, out.frames.size()) << run.err;
    for (std::size_t i = 0; i < c.frames; ++i) EXPECT_TRUE(in.frames[i] == out.frames[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Files, HostileWholeTest, ::testing::ValuesIn(kWholes),
                         [](const auto& info) { return std::string(info.param.name); });

// One frame of the largest size the 32-bit tool takes, in a sparse file:
// the graph usually cannot commit buffers for it, and the run ends at once.
TEST_F(ToolWithFilterTest, AFrameWithoutBuffersEndsTheRunAtOnce)
{
#ifdef _WIN64
    GTEST_SKIP() << "the 64-bit tool holds such frames";
#endif
    AviClip clip = SmallClip(1);
    clip.width = 8192;
    clip.height = 8192;
    clip.frames = 0;
    clip.layout = AviLayout::MoviOnly;
    Bytes bytes = BuildAvi(clip).bytes;
    const std::uint32_t cbFrame = 8192u * 8192u * 3u;
    ASSERT_EQ(std::uint64_t(kMaxFrameBytes), cbFrame);
    // The movi list holds one frame chunk, its data left to the sparse end.
    const std::size_t movi = Find(bytes, Tag("movi"));
    SetU32(bytes, movi - 4, 4 + 8 + cbFrame);
    PutU32(bytes, Tag("00db"));
    PutU32(bytes, cbFrame);
    SetU32(bytes, 4, static_cast<std::uint32_t>(bytes.size() + cbFrame - 8));
    const std::wstring input = m_folder.File(L"in.avi");
    ASSERT_TRUE(WriteFileBytes(input, bytes));
    const HANDLE hFile = CreateFileW(input.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(bytes.size()) + cbFrame;
    const bool extended = SetFilePointerEx(hFile, end, nullptr, FILE_BEGIN) && SetEndOfFile(hFile);
    CloseHandle(hFile);
    ASSERT_TRUE(extended);

    // Where the process's address space leaves room for the buffers after
    // all, the frame goes through whole.
    const ToolRun run = Run({L"--disable"}, input);
    ASSERT_NE(kHung, run.exitCode) << run.err;
    if (run.exitCode == 0) {
        AviFile out;
        std::string problem;
        ASSERT_TRUE(ReadAvi(m_out, out, problem)) << problem;
        EXPECT_EQ(1u, out.frames.size());
        return;
    }
    EXPECT_EQ(1, run.exitCode) << run.err;
    ExpectOneErrorLine(run, "the graph cannot start: Out of memory");
    EXPECT_EQ(std::vector<std::wstring>{L"in.avi"}, m_folder.Names());
}

}  // namespace
