// The command line and the progress line of pxvenhance.
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "Progress.h"

namespace {

// Checks ParseCommandLine and FormatProgress by their results alone, without running a filter or
// opening a video file. Two tables feed parameterised tests: one pairs argument lists with
// acceptance or part of the refusal message, the other with the multiplier flags and note that the
// order of options must give. The plain tests then look at single fields of EnhanceCommand and at
// the exact text of the progress line. Each test builds its own command or progress object, so no
// state passes between them and their order does not matter.
struct LineCase {
    const char* name;
    std::vector<std::wstring> args;
    bool ok;
    const wchar_t* problem;  // part of the message when refused
};

// Accepted rows check only that the line parses; the values stored are checked by the separate
// CommandLine tests. Messages are matched as substrings, so a row may give just the stable part,
// as MultiplierSignOnly does with "bad multiplier".
const LineCase kLineCases[] = {
    {"FilesOnly", {L"in.avi", L"out.avi"}, true, nullptr},
    {"EveryOption",
     {L"--multiplier", L"300", L"--no-multiplier", L"--disable", L"--no-audio", L"--settings", L"s.ini",
      L"--filter", L"f.ax", L"--splitter", L"in.avi", L"out.avi"},
     true,
     nullptr},
    {"NoAudioTakesNoValue",
     {L"--no-audio=1", L"in.avi", L"out.avi"},
     false,
     L"unknown option '--no-audio=1'"},
    {"SplitterTakesNoValue",
     {L"--splitter=yes", L"in.avi", L"out.avi"},
     false,
     L"unknown option '--splitter=yes'"},
    {"EqualsForms",
     {L"--multiplier=-5", L"--settings=s.ini", L"--filter=f.ax", L"in.avi", L"out.avi"},
     true,
     nullptr},
    {"OptionsAfterFiles", {L"in.avi", L"out.avi", L"--multiplier", L"50"}, true, nullptr},
    {"DashDashEndsOptions", {L"--", L"--in.avi", L"-out.avi"}, true, nullptr},
    {"DashAloneIsAFile", {L"-", L"out.avi"}, true, nullptr},
    {"MissingOutput", {L"in.avi"}, false, L"an input and an output file are needed"},
    {"EmptyInput", {L"", L"out.avi"}, false, L"the input file name is empty"},
    {"EmptyOutput", {L"in.avi", L""}, false, L"the output file name is empty"},
    {"ThreeFiles", {L"a.avi", L"b.avi", L"c.avi"}, false, L"too many file names"},
    {"MultiplierWithoutValue",
     {L"in.avi", L"out.avi", L"--multiplier"},
     false,
     L"--multiplier needs a value"},
    {"MultiplierEmpty", {L"--multiplier=", L"in.avi", L"out.avi"}, false, L"--multiplier needs a value"},
    {"MultiplierNotANumber",
     {L"--multiplier", L"12abc", L"in.avi", L"out.avi"},
     false,
     L"bad multiplier '12abc'"},
    {"MultiplierSignOnly", {L"--multiplier", L"-", L"in.avi", L"out.avi"}, false, L"bad multiplier"},
    {"SettingsWithoutValue", {L"in.avi", L"out.avi", L"--settings"}, false, L"--settings needs a value"},
    {"FilterWithoutValue", {L"in.avi", L"out.avi", L"--filter"}, false, L"--filter needs a value"},
    {"UnknownOption", {L"--sharpen", L"in.avi", L"out.avi"}, false, L"unknown option '--sharpen'"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineCase. Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLineCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineCases, ParsesOrSaysWhatIsWrong)
{
    const LineCase& c = GetParam();
    EnhanceCommand command;
    std::wstring problem;
    EXPECT_EQ(c.ok, ParseCommandLine(c.args, command, problem));
    // A null problem marks a row that must be accepted, so there is no message to look for.
    if (c.problem) {
        EXPECT_NE(std::wstring::npos, problem.find(c.problem)) << std::string(problem.begin(), problem.end());
    }
}

// The row's name becomes the last part of the test name, as in
// Lines/CommandLineCases.ParsesOrSaysWhatIsWrong/FilesOnly. GoogleTest demands that such names be
// unique and hold only letters, digits and underscores, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLineCases, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CommandLine, OptionsLandInTheirFieldsAndTheLastRepeatWins)
{
    EnhanceCommand command;
    std::wstring problem;
    // The options stand before, between and after the two file names, so this also shows that
    // files are told apart by their order alone. The second multiplier has 23 digits where
    // LLONG_MAX has 19, and it must replace the 300 given first.
    ASSERT_TRUE(
        ParseCommandLine({L"--multiplier", L"300", L"in.avi", L"--multiplier=99999999999999999999999",
                          L"--settings", L"a.ini", L"--filter=x\\PXVEgHnc.ax", L"--disable", L"out.avi"},
                         command, problem));
    EXPECT_TRUE(command.hasMultiplier);
    EXPECT_EQ(LLONG_MAX, command.multiplier) << "huge values saturate; the filter clamps them";
    EXPECT_FALSE(command.noMultiplier);
    EXPECT_TRUE(command.disable);
    EXPECT_FALSE(command.splitter) << "the tool's own source unless asked";
    EXPECT_EQ(L"a.ini", command.settingsFile);
    EXPECT_EQ(L"x\\PXVEgHnc.ax", command.filterPath);
    EXPECT_EQ(L"in.avi", command.input);
    EXPECT_EQ(L"out.avi", command.output);
}

struct MultiplierOrderCase {
    const char* name;
    std::vector<std::wstring> args;
    bool hasMultiplier;
    bool noMultiplier;
    const wchar_t* note;  // part of the one note; null: no note
};

// A note is due only when the two options contradict each other: giving --no-multiplier twice
// stays silent.
const MultiplierOrderCase kMultiplierOrderCases[] = {
    {"MultiplierAlone", {L"--multiplier", L"300"}, true, false, nullptr},
    {"NoMultiplierAlone", {L"--no-multiplier"}, false, true, nullptr},
    {"NoMultiplierLast",
     {L"--multiplier", L"300", L"--no-multiplier"},
     false,
     true,
     L"--no-multiplier after --multiplier 300: the edge response is used at 100 %"},
    {"MultiplierLast",
     {L"--no-multiplier", L"--multiplier=250"},
     true,
     false,
     L"--multiplier 250 after --no-multiplier: multiplier 250 is used"},
    {"RepeatedNoMultiplier", {L"--no-multiplier", L"--no-multiplier"}, false, true, nullptr},
};

void PrintTo(const MultiplierOrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class MultiplierOrderCases : public ::testing::TestWithParam<MultiplierOrderCase> {};

TEST_P(MultiplierOrderCases, TheOneGivenLastWinsAndANoteSaysSo)
{
    const MultiplierOrderCase& c = GetParam();
    std::vector<std::wstring> args = c.args;
    // The rows list only the multiplier options; the files are added here because a line without
    // them would be refused.
    args.insert(args.end(), {L"in.avi", L"out.avi"});
    EnhanceCommand command;
    std::wstring problem;
    ASSERT_TRUE(ParseCommandLine(args, command, problem));
    // Both flags are checked because the later option must also clear the earlier one: after
    // --multiplier 300 --no-multiplier, hasMultiplier is false again.
    EXPECT_EQ(c.hasMultiplier, command.hasMultiplier);
    EXPECT_EQ(c.noMultiplier, command.noMultiplier);
    if (!c.note) {
        EXPECT_TRUE(command.notes.empty());
        return;
    }
    // Has to be an ASSERT: with no note, notes[0] below would read past the end of the vector.
    ASSERT_EQ(1u, command.notes.size());
    EXPECT_NE(std::wstring::npos, command.notes[0].find(c.note))
        << std::string(command.notes[0].begin(), command.notes[0].end());
    EXPECT_NE(std::wstring::npos, command.notes[0].find(L"the one given last wins"));
}

INSTANTIATE_TEST_SUITE_P(Orders, MultiplierOrderCases, ::testing::ValuesIn(kMultiplierOrderCases),
                         [](const ::testing::TestParamInfo<MultiplierOrderCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CommandLine, NoAudioAsksForTheVideoAlone)
{
    EnhanceCommand command;
    std::wstring problem;
    ASSERT_TRUE(ParseCommandLine({L"in.avi", L"out.avi"}, command, problem));
    EXPECT_FALSE(command.noAudio) << "audio is carried over unless asked";
    ASSERT_TRUE(ParseCommandLine({L"--no-audio", L"in.avi", L"out.avi"}, command, problem));
    EXPECT_TRUE(command.noAudio);
}

TEST(CommandLine, SplitterChoosesTheRuntimesSplitter)
{
    EnhanceCommand command;
    std::wstring problem;
    // The option stands between the files on purpose: if it took a value, it would swallow out.avi
    // and leave no output name.
    ASSERT_TRUE(ParseCommandLine({L"in.avi", L"--splitter", L"out.avi"}, command, problem));
    EXPECT_TRUE(command.splitter);
    EXPECT_EQ(L"in.avi", command.input);
    EXPECT_EQ(L"out.avi", command.output);
}

TEST(CommandLine, HelpNeedsNoFiles)
{
    EnhanceCommand command;
    std::wstring problem;
    ASSERT_TRUE(ParseCommandLine({L"--help"}, command, problem));
    EXPECT_TRUE(command.help);
}

TEST(ProgressLine, ShowsShareFramesAndRate)
{
    RunProgress progress;
    // Half of the duration fills 15 of the bar's 30 places, and 5 frames in 0.5 seconds make 10.0
    // fps.
    progress.position = 5000000;
    progress.duration = 10000000;
    progress.frames = 5;
    progress.seconds = 0.5;
    EXPECT_EQ(L"[###############...............]  50%  5 frames  10.0 fps", FormatProgress(progress));
    // The plain share would be 200 %, so both bar and percentage must stop at the full mark; the
    // rate depends only on frames and seconds and stays the same.
    progress.position = 20000000;  // past the end: the last frame's stop time
    EXPECT_EQ(L"[##############################] 100%  5 frames  10.0 fps", FormatProgress(progress));
    // A negative position counts as the start, giving an empty bar and no minus sign.
    progress.position = -1;
    EXPECT_EQ(L"[..............................]   0%  5 frames  10.0 fps", FormatProgress(progress));
}

TEST(ProgressLine, WithoutDurationOrTimeShowsWhatIsKnown)
{
    RunProgress progress;
    // Above 2147483647, so a count formatted as a signed 32-bit number would come out negative.
    // With duration and seconds left at their defaults, the bar and percentage are dropped and the
    // rate reads 0.0 instead of dividing by zero.
    progress.frames = 4000000000u;
    EXPECT_EQ(L"4000000000 frames  0.0 fps", FormatProgress(progress));
    progress.duration = 1;
    progress.position = 1;
    // 4000000000 frames in a billionth of a second are about 4e18 fps. Written out in full behind
    // the bar, that rate would make a line of 83 characters, so the formatter has to keep it
    // shorter to stay within 79, inside one row of an 80-column console.
    progress.seconds = 1e-9;
    EXPECT_GE(79u, FormatProgress(progress).size());
}

}  // namespace
