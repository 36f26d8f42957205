// pxvenhance.exe and the files around a run: OUT is never a file the run
// reads (under any name), never anything but a regular file, a symbolic link
// OUT is followed, and a run ended from outside leaves neither a temporary
// file nor a changed OUT.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ToolFixture.h"

using namespace pxv::test;

namespace {

// What stands where OUT is named: made by the host's shell in the folder,
// which holds in.avi; afterwards the check (a shell test there) must hold.
struct KeptOutput {
    const char* name;
    const char* make;
    const wchar_t* out;  // in the folder
    const char* problem;
    const char* check;
    const wchar_t* option;  // --settings or --filter naming OUT, or null
};

const KeptOutput kKeptOutputs[] = {
    {"InputSpelledOtherwise", "mkdir x", L"x\\..\\in.avi", "is the input file; name another output",
     "test -d x", nullptr},
    {"LinkToInput", "ln -s in.avi link.avi", L"link.avi", "is the input file", "test -L link.avi", nullptr},
    {"HardLinkToInput", "ln in.avi hard.avi", L"hard.avi", "is the input file", "test -f hard.avi", nullptr},
    {"SettingsFile", "echo '[VOXA Video Edge Enhance Filter]' > settings.ini", L"settings.ini",
     "is the settings file", "grep -q VOXA settings.ini", L"--settings"},
    {"FilterModule", "echo 'not a module' > filter.ax", L"filter.ax", "is the filter module",
     "grep -q module filter.ax", L"--filter"},
    {"NamedPipe", "mkfifo pipe.avi", L"pipe.avi", "is a named pipe, not a regular file", "test -p pipe.avi",
     nullptr},
    {"Folder", "mkdir folder.avi", L"folder.avi", "is a folder, not a regular file", "test -d folder.avi",
     nullptr},
    {"ReadOnly", "echo old > out.avi && chmod 444 out.avi", L"out.avi", "cannot be replaced: it is read-only",
     "grep -qx old out.avi && stat -c %a out.avi | grep -qx 444", nullptr},
    {"LinkToAFolder", "mkdir folder && ln -s folder link.avi", L"link.avi", "is a folder, not a regular file",
     "test -L link.avi && test -d folder", nullptr},
};

void PrintTo(const KeptOutput& c, std::ostream* os)
{
    *os << c.name;
}

class KeptOutputTest : public ToolTest, public ::testing::WithParamInterface<KeptOutput> {};

TEST_P(KeptOutputTest, IsRefusedAndLeftAsItWas)
{
    const KeptOutput& c = GetParam();
    const std::wstring input = m_folder.File(L"in.avi");
    ASSERT_TRUE(CopyFileW(FixturePath(L"rgb24.avi").c_str(), input.c_str(), FALSE));
    ASSERT_TRUE(m_folder.Shell(c.make)) << c.make;
    std::vector<BYTE> before;
    ASSERT_TRUE(ReadFileBytes(input, before));
    const std::vector<std::wstring> names = m_folder.Names();

    std::vector<std::wstring> args;
    if (c.option) args = {c.option, m_folder.File(c.out)};
    args.push_back(input);
    args.push_back(m_folder.File(c.out));
    const ToolRun run = RunTool(args);
    EXPECT_EQ(2, run.exitCode) << run.err;
    ExpectOneErrorLine(run, Narrow(c.out) + ": " + c.problem);
    std::vector<BYTE> after;
    ASSERT_TRUE(ReadFileBytes(input, after));
    EXPECT_TRUE(before == after) << "the input is untouched";
    EXPECT_TRUE(m_folder.Shell(c.check)) << c.check;
    EXPECT_EQ(names, m_folder.Names()) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptOutputTest, ::testing::ValuesIn(kKeptOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolWithFilterTest, ALinkAsOutputIsFollowedToTheFileItNames)
{
    ASSERT_TRUE(
        m_folder.Shell("mkdir results && echo old > results/clip.avi && ln -s results/clip.avi out.avi"));
    const ToolRun run = Run({}, FixturePath(L"rgb24.avi"));
    ASSERT_EQ(0, run.exitCode) << run.err;
    AviFile out;
    ASSERT_TRUE(ReadAvi(m_folder.File(L"results\\clip.avi"), out, m_problem)) << m_problem;
    EXPECT_EQ(m_in.frames.size(), out.frames.size());
    EXPECT_TRUE(m_folder.Shell("test -L out.avi")) << "the link stays a link";
    EXPECT_EQ((std::vector<std::wstring>{L"out.avi", L"results"}), m_folder.Names());
}

// --- a run ended from outside --------------------------------------------------

// How the run is ended once its temporary file has grown: by the system on
// behalf of another program, or by a signal to the Wine process.
enum class Ending { TerminateProcess, TermSignal, KillSignal };

struct EndingCase {
    const char* name;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndedRunTest : public ToolWithFilterTest, public ::testing::WithParamInterface<EndingCase> {
protected:
    // Waits until the child's temporary file holds some frames; false when
    // the run never got there.
    bool WaitForFrames(HANDLE hProcess) const
    {
        const std::wstring temp = m_out + L"." + std::to_wstring(GetProcessId(hProcess)) + L".tmp";
        for (int waited = 0; waited < 60000; waited += 5) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (GetFileAttributesExW(temp.c_str(), GetFileExInfoStandard, &data) &&
                (data.nFileSizeHigh || data.nFileSizeLow >= (8u << 20)))
                return true;
            if (WaitForSingleObject(hProcess, 5) == WAIT_OBJECT_0) return false;
        }
        return false;
    }

    // Signals the Wine process of this prefix whose command line holds OUT
    // as an argument. Only this prefix's: the same Windows path, down to
    // the process id in it, is as likely in a test run of another build
    // or another checkout on the same machine.
    bool Signal(const char* signal) const
    {
        return m_folder.Shell(std::string("for p in /proc/[0-9]*; do n=${p#/proc/}; [ $n = $$ ] && continue; "
                                          "{ [ -z ${WINEPREFIX:-} ] || grep -qszxF WINEPREFIX=$WINEPREFIX "
                                          "$p/environ; } && "
                                          "tr '\\0' '\\n' < $p/cmdline 2>/dev/null | grep -qxF ") +
                              ShellQuoted(Narrow(m_out)) + " && kill -" + signal + " $n; done; true");
    }
};

TEST_P(EndedRunTest, LeavesNoTemporaryFileAndOutAsItWas)
{
    const std::wstring input = m_folder.File(L"long.avi");
    ASSERT_TRUE(WriteRepeatingAvi(FixturePath(L"rgb24.avi"), input, 20000));  // 4.6 GB if it ran to the end
    WriteTextFile(m_out, "an earlier result");
    bool reached = false;
    bool ended = false;
    ToolOptions options;
    options.whileRunning = [&](HANDLE hProcess) {
        reached = WaitForFrames(hProcess);
        switch (GetParam().ending) {
            case Ending::TerminateProcess:
                ended = TerminateProcess(hProcess, 9) != 0;
                break;
            case Ending::TermSignal:
                ended = Signal("TERM");
                break;
            case Ending::KillSignal:
                ended = Signal("KILL");
                break;
        }
    };
    const ToolRun run = RunTool({L"--disable", L"--filter", BuiltFilterPath(), input, m_out}, options);
    ASSERT_TRUE(reached) << "the run wrote no frames: " << run.err;
    ASSERT_TRUE(ended);
    // Wine reports no exit code of its own for a process a signal ended.
    if (GetParam().ending == Ending::TerminateProcess) {
        EXPECT_EQ(9, run.exitCode);
    }
    EXPECT_NE(kHung, run.exitCode) << run.err;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadFileBytes(m_out, bytes));
    EXPECT_EQ("an earlier result", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ((std::vector<std::wstring>{L"long.avi", L"out.avi"}), m_folder.Names());
}

INSTANTIATE_TEST_SUITE_P(Endings, EndedRunTest,
                         ::testing::Values(EndingCase{"TerminateProcess", Ending::TerminateProcess},
                                           EndingCase{"TermSignal", Ending::TermSignal},
                                           EndingCase{"KillSignal", Ending::KillSignal}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// --- a disk that fills up --------------------------------------------------------

// Runs in the ctest entry pxvenhance_disk_full_tests, under a file size
// limit of the host (ulimit -f) that makes every write past some 20 MB fail
// as on a full disk.
namespace {

// Frames under 1 MB are written on the streaming thread, those of 1 MB and
// more (up to the queue's limit) on the writer's own thread: either way the
// full disk ends the run.
struct FullDisk {
    const char* name;
    const wchar_t* fixture;
    DWORD frames;  // far more than the entry's file size limit lets in
};

const FullDisk kFullDisks[] = {
    {"SmallFrames", L"rgb24.avi", 3000},  // 690 MB of output
    {"QueuedFrames", L"hd.avi", 60},      // 166 MB
};

void PrintTo(const FullDisk& c, std::ostream* os)
{
    *os << c.name;
}

class DiskFullTest : public ToolWithFilterTest, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(DiskFullTest, EndsTheRunAtOnceWithTheReason)
{
    const FullDisk& c = GetParam();
    if (!std::getenv("PXV_TEST_FILE_SIZE_LIMITED"))
        GTEST_SKIP() << "runs under a file size limit: the pxvenhance_disk_full_tests entry";
    const std::wstring input = m_folder.File(L"long.avi");
    ASSERT_TRUE(WriteRepeatingAvi(FixturePath(c.fixture), input, c.frames));
    WriteTextFile(m_out, "an earlier result");
    const ToolRun run = RunTool({L"--filter", BuiltFilterPath(), input, m_out});
    EXPECT_EQ(2, run.exitCode) << run.err;
    ExpectOneErrorLine(run, "out.avi: cannot write the output file: ");
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadFileBytes(m_out, bytes));
    EXPECT_EQ("an earlier result", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ((std::vector<std::wstring>{L"long.avi", L"out.avi"}), m_folder.Names());
}

INSTANTIATE_TEST_SUITE_P(Outputs, DiskFullTest, ::testing::ValuesIn(kFullDisks),
                         [](const ::testing::TestParamInfo<FullDisk>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
