// pxvenhance.exe run as a child process under Wine. Refusals that come
// before the filter is needed run always; the end-to-end runs take the
// built PXVEgHnc.ax through --filter and compare every output frame with the
// engine's reference for the frame the splitter delivered.
#include <gtest/gtest.h>

#include <cstring>

#include "ComBase.h"
#include "FilterModule.h"
#include "FilterSettings.h"
#include "PXVGuids.h"
#include "AviInputFile.h"
#include "ToolFixture.h"

using namespace pxv::test;

namespace {

// --- refusals before the filter is needed ------------------------------------

TEST_F(ToolTest, AMissingInputIsRefusedWithWhatTheFilterTakes)
{
    // No --filter is given in the refusals here, and they must not depend on it. Status 2 stands
    // for a bad command line, input, settings file or output, status 1 for a failure of the
    // runtime or the filter.
    const ToolRun run = RunTool({m_folder.File(L"missing.avi"), m_out});
    EXPECT_EQ(2, run.exitCode);
    ExpectOneErrorLine(run, "missing.avi: does not exist");
    // The second call looks at the same single line: the reason and the accepted formats come
    // together.
    ExpectOneErrorLine(run, kAccepted);
    EXPECT_TRUE(m_folder.Names().empty());
}

TEST_F(ToolTest, AFileThatIsNotAnAviIsRefused)
{
    // The file exists and can be read, so it is its content that must be refused.
    const std::wstring input = m_folder.File(L"text.avi");
    WriteTextFile(input, "plain text\n");
    const ToolRun run = RunTool({input, m_out});
    EXPECT_EQ(2, run.exitCode);
    ExpectOneErrorLine(run, "text.avi: is not an AVI file");
    ExpectOneErrorLine(run, kAccepted);
    // Only the input is left: neither an output nor a temporary file was kept.
    EXPECT_EQ(std::vector<std::wstring>{L"text.avi"}, m_folder.Names());
}

TEST_F(ToolTest, AnAviWithOnlyAudioIsRefused)
{
    const ToolRun run = RunTool({FixturePath(L"audio-only.avi"), m_out});
    EXPECT_EQ(2, run.exitCode);
    ExpectOneErrorLine(run, "has no video stream, only audio");
    ExpectOneErrorLine(run, kAccepted);
    EXPECT_TRUE(m_folder.Names().empty());
}

TEST_F(ToolTest, AnExistingOutputSurvivesAFailedRun)
{
    // Puts a file where the output would go. The run then fails on its input, and the old bytes
    // must still be there, with no temporary file beside them.
    WriteTextFile(m_out, "an earlier result");
    const ToolRun run = RunTool({FixturePath(L"audio-only.avi"), m_out});
    EXPECT_EQ(2, run.exitCode);
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadFileBytes(m_out, bytes));
    EXPECT_EQ("an earlier result", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(std::vector<std::wstring>{L"out.avi"}, m_folder.Names());
}

TEST_F(ToolTest, AnOutputThatCannotBeCreatedIsRefusedBeforeAnythingRuns)
{
    // The input is a good one, so the missing folder is the only reason to refuse. The tool must
    // not create that folder either, as the empty listing shows.
    const ToolRun run = RunTool({FixturePath(L"rgb24.avi"), m_folder.File(L"no-such-folder\\out.avi")});
    EXPECT_EQ(2, run.exitCode);
    ExpectOneErrorLine(run, "out.avi: cannot create the output file");
    EXPECT_TRUE(m_folder.Names().empty());
}

TEST_F(ToolTest, TheInputIsNeverItsOwnOutput)
{
    const std::wstring input = m_folder.File(L"in.avi");
    // Works on a copy in the scratch folder, so that a tool that did write over its input would
    // not spoil the fixture for the other tests.
    ASSERT_TRUE(CopyFileW(FixturePath(L"rgb24.avi").c_str(), input.c_str(), FALSE));
    // The same file under another spelling: comparing the two arguments as text would not find
    // them equal.
    const ToolRun run = RunTool({input, m_folder.Path() + L"\\.\\in.avi"});
    EXPECT_EQ(2, run.exitCode);
    ExpectOneErrorLine(run, "is the input file");
    EXPECT_EQ(std::vector<std::wstring>{L"in.avi"}, m_folder.Names());
}

TEST_F(ToolTest, ABadCommandLineShowsTheUsage)
{
    // The multiplier is what gets reported, though in.avi and out.avi are mere names here. The
    // usage text also goes to stderr, but must not start with the tool's prefix, or
    // ExpectOneErrorLine would count a second line.
    const ToolRun run = RunTool({L"--multiplier", L"lots", L"in.avi", L"out.avi"});
    EXPECT_EQ(2, run.exitCode);
    ExpectOneErrorLine(run, "bad multiplier 'lots'");
    EXPECT_NE(std::string::npos, run.err.find("usage: pxvenhance [--multiplier N]")) << run.err;
}

TEST_F(ToolTest, AFilterFileThatCannotBeLoadedIsRefused)
{
    const std::wstring fake = m_folder.File(L"fake.ax");
    WriteTextFile(fake, "not a DLL");
    // fake.ax is written before the loop, so it is in the folder in both rounds, also in the one
    // that names missing.ax. The status is 1, since the filter failed and not the input.
    for (const std::wstring& ax : {m_folder.File(L"missing.ax"), fake}) {
        const ToolRun run = RunTool({L"--filter", ax, FixturePath(L"rgb24.avi"), m_out});
        EXPECT_EQ(1, run.exitCode);
        ExpectOneErrorLine(run, "cannot load the filter");
        EXPECT_EQ(std::vector<std::wstring>{L"fake.ax"}, m_folder.Names());
    }
}

// One run on rgb24.avi: what goes in by options and file, and what must come out in the frames, on
// stdout and on stderr.
struct SettingsCase {
    const char* name;
    std::vector<std::wstring> args;
    const char* ini;      // contents of a settings file passed with --settings, or null
    int multiplier;       // what the frames must show; 0: copied unchanged
    const char* summary;  // part of the summary line
    const char* note;     // part of a note on stderr, or null
};

// Multipliers are held to 50 to 1000, and a clamped one gets a note with the value as given.
// Values too large for the integer types must land on the near end too, not wrap: -99999999999
// becomes 50. Of --multiplier and --no-multiplier the last one counts, and without a multiplier
// the response is used at 100. An option also beats the file's flag: in OptionOverridesFile
// EnableMultiplier=0 would turn the multiplier off, yet 400 is used.
const SettingsCase kSettingsCases[] = {
    {"Defaults", {}, nullptr, 100, "10 frames of 320x240 24-bit RGB, multiplier 100", nullptr},
    {"Multiplier300", {L"--multiplier", L"300"}, nullptr, 300, "multiplier 300", nullptr},
    {"ClampedHigh",
     {L"--multiplier=5000"},
     nullptr,
     1000,
     "multiplier 1000",
     "multiplier 5000 clamped to 1000"},
    {"ClampedLow", {L"--multiplier", L"-7"}, nullptr, 50, "multiplier 50", "multiplier -7 clamped to 50"},
    {"NoMultiplierGivenLast",
     {L"--multiplier", L"300", L"--no-multiplier"},
     nullptr,
     100,
     "multiplier off (100)",
     "--no-multiplier after --multiplier 300: the edge response is used at 100 %"},
    {"MultiplierGivenLast",
     {L"--no-multiplier", L"--multiplier", L"300"},
     nullptr,
     300,
     "multiplier 300",
     "--multiplier 300 after --no-multiplier: multiplier 300 is used"},
    {"Disabled", {L"--multiplier", L"300", L"--disable"}, nullptr, 0, "enhancement off", nullptr},
    {"SettingsFile",
     {},
     "[VOXA Video Edge Enhance Filter]\nMultiplier=250\nEnableMultiplier=-1\nEnabled=-1\n",
     250,
     "multiplier 250",
     nullptr},
    {"SettingsFileOff",
     {},
     "[VOXA Video Edge Enhance Filter]\nMultiplier=250\nEnableMultiplier=-1\nEnabled=0\n",
     0,
     "enhancement off",
     nullptr},
    {"OptionOverridesFile",
     {L"--multiplier", L"400"},
     "[VOXA Video Edge Enhance Filter]\nMultiplier=250\nEnableMultiplier=0\nEnabled=-1\n",
     400,
     "multiplier 400",
     nullptr},
    {"SettingsFileClamped",
     {},
     "[VOXA Video Edge Enhance Filter]\nMultiplier=5000\nEnableMultiplier=1\nEnabled=1\n",
     1000,
     "multiplier 1000",
     "Multiplier=5000 in "},
    {"SettingsFileClampedPastLong",
     {},
     "[VOXA Video Edge Enhance Filter]\nMultiplier=-99999999999\nEnableMultiplier=-1\nEnabled=-1\n",
     50,
     "multiplier 50",
     "Multiplier=-99999999999 in "},
    // Past the 64-bit range too: the note names the value as written.
    {"SettingsFileClampedPastLongLong",
     {},
     "[VOXA Video Edge Enhance Filter]\nMultiplier=99999999999999999999\nEnableMultiplier=-1\nEnabled=-1\n",
     1000,
     "multiplier 1000",
     "Multiplier=99999999999999999999 in "},
    {"SettingsFileSpaced",
     {},
     "[VOXA Video Edge Enhance Filter]\nMultiplier = 250 \nEnableMultiplier=-1\nEnabled=-1\n",
     250,
     "multiplier 250",
     nullptr},
};

void PrintTo(const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

// SetUp reads rgb24.avi into m_in, the same file that each case runs on.
class ToolSettingsTest : public ToolWithFilterTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(ToolSettingsTest, FramesAreTheEnginesResultForTheDeliveredFrames)
{
    const SettingsCase& c = GetParam();
    std::vector<std::wstring> args = c.args;
    // Passes the file in the --settings=FILE form; ToolBadSettingsTest uses the form with two
    // arguments, so both are covered.
    if (c.ini) {
        const std::wstring ini = m_folder.File(L"settings.ini");
        WriteTextFile(ini, c.ini);
        args.push_back(L"--settings=" + ini);
    }
    const ToolRun run = Run(args, FixturePath(L"rgb24.avi"));
    ASSERT_EQ(0, run.exitCode) << run.err;
    // stdout has exactly one line with the prefix, the summary. Notes go to stderr.
    const std::vector<std::string> summary = LinesStartingWith(run.out, "pxvenhance: ");
    ASSERT_EQ(1u, summary.size()) << run.out;
    EXPECT_NE(std::string::npos, summary[0].find(c.summary)) << summary[0];
    EXPECT_NE(std::string::npos, summary[0].find("-> ")) << summary[0];
    // A row without a note demands silence: any prefixed line on stderr fails it, so an unexpected
    // clamp shows up here.
    if (c.note) {
        EXPECT_NE(std::string::npos, run.err.find(c.note)) << run.err;
    } else {
        EXPECT_TRUE(LinesStartingWith(run.err, "pxvenhance: ").empty()) << run.err;
    }
    // Must come before ExpectEnhanced, which accepts nothing but out.avi in the folder.
    if (c.ini) DeleteFileW(m_folder.File(L"settings.ini").c_str());
    // A multiplier of 0 makes Reference return the frame itself, so with the enhancement off the
    // output must equal the input byte for byte.
    ExpectEnhanced(c.multiplier);
}

INSTANTIATE_TEST_SUITE_P(Settings, ToolSettingsTest, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                             return std::string(info.param.name);
                         });

// The audio packets of a file as ffmpeg reads them, one after another.
std::string AudioPacketsDigest(const ScratchFolder& folder, const std::wstring& file)
{
    // Copies the packets without decoding them and without a container, so the digest covers the
    // coded audio alone and can be compared between files. md5sum reads from its standard input,
    // so no file name gets into the digest. The text returned on failure does name the file, so
    // two failures for different files do not compare as equal.
    if (!folder.Shell("ffmpeg -nostdin -v error -i " + ShellQuoted(HostPath(Narrow(file))) +
                      " -map 0:a -c copy -f data - | md5sum > digest"))
        return "ffmpeg cannot read the audio of " + Narrow(file);
    std::vector<BYTE> digest;
    ReadFileBytes(folder.File(L"digest"), digest);
    DeleteFileW(folder.File(L"digest").c_str());
    return std::string(digest.begin(), digest.end());
}

// The parameter is the name of a fixture file.
class AudioCopyTest : public ToolWithFilterTest, public ::testing::WithParamInterface<const wchar_t*> {};

// Where the tool reads the file itself, every audio stream comes out as it
// went in, whatever its codec: ffmpeg reads the same packets from both
// files, and the tool's own reader finds the same stream in the output.
// Through the runtime's splitter it is named, with the way to put it back.
TEST_P(AudioCopyTest, EveryAudioStreamIsCopiedUnchanged)
{
    const std::wstring input = FixturePath(GetParam());
    const ToolRun run = Run({}, input);
    ASSERT_EQ(0, run.exitCode) << run.err;
    // Compares with the frames of rgb24.avi, so each file in the list must carry that same video.
    ExpectEnhanced(100);
    AviInputInfo in, out;
    std::wstring problem;
    ASSERT_TRUE(ReadAviInput(input, in, problem));
    ASSERT_TRUE(ReadAviInput(m_out, out, problem)) << Narrow(problem);
    // Through the splitter the output has the video stream only. The test ends here, because the
    // checks below index a second stream.
    if (ToolReadsWithSplitter()) {
        EXPECT_NE(std::string::npos, run.err.find("is not carried over")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("to put the audio back: ffmpeg -i ")) << run.err;
        EXPECT_EQ(1u, out.streams.size());
        return;
    }
    EXPECT_NE(std::string::npos, run.err.find("pxvenhance: note: stream 1 (audio")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("is copied into the output unchanged")) << run.err;
    // An ASSERT, since the next lines read streams[1].
    ASSERT_EQ(2u, out.streams.size());
    EXPECT_TRUE(out.streams[1].IsAudio());
    EXPECT_EQ(in.streams[1].header, out.streams[1].header) << "the stream header is the input's";
    EXPECT_EQ(in.streams[1].format, out.streams[1].format) << "the format is the input's";
    // Equal chunk counts show that neither audio nor video chunks were dropped or added when the
    // two were written into one file.
    EXPECT_EQ(in.streams[1].chunksPresent, out.streams[1].chunksPresent);
    EXPECT_EQ(in.streams[0].chunksPresent, out.streams[0].chunksPresent);
    const std::string digest = AudioPacketsDigest(m_folder, input);
    EXPECT_EQ(digest, AudioPacketsDigest(m_folder, m_out)) << "ffmpeg reads the same audio from both";
    // All 10 frames must be found by a reader other than the tool's own. grep -x keeps a count
    // such as 100 from matching.
    EXPECT_TRUE(
        m_folder.Shell("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                       "stream=nb_read_packets -of csv=p=0 out.avi | grep -qx 10"))
        << "ffprobe reads every frame beside the audio";
}

std::string AudioCodecName(const ::testing::TestParamInfo<const wchar_t*>& info)
{
    // Must keep the order of the Values list below: index 1 is rgb24-aac.avi and gives Aac. The
    // index is not checked, so a further file needs a further name here.
    constexpr const char* kNames[] = {"Pcm", "Aac", "Ac3"};
    return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioCopyTest,
                         ::testing::Values(L"rgb24-audio.avi", L"rgb24-aac.avi", L"rgb24-ac3.avi"),
                         AudioCodecName);

TEST_F(ToolWithFilterTest, NoAudioLeavesTheAudioOutWithANote)
{
    // The same file has its audio copied in AudioCopyTest, so only the option makes the
    // difference. The note must give the option as the reason, and the advice on putting the audio
    // back must be absent, since leaving it out was asked for.
    const ToolRun run = Run({L"--no-audio"}, FixturePath(L"rgb24-audio.avi"));
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("pxvenhance: note: stream 1 (audio, PCM) of ")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("rgb24-audio.avi is left out, as --no-audio asks")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("to put the audio back")) << run.err;
    AviInputInfo out;
    std::wstring problem;
    ASSERT_TRUE(ReadAviInput(m_out, out, problem)) << Narrow(problem);
    EXPECT_EQ(1u, out.streams.size());
    ExpectEnhanced(100);
}

TEST_F(ToolWithFilterTest, TheProgressBarReachesTheEndOnAPipe)
{
    // The last argument asks RunTool for a pipe as stderr. The bar must still be drawn to its end
    // there, with the count of all 10 frames.
    const ToolRun run = Run({}, FixturePath(L"rgb24.avi"), true);
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("[##############################] 100%  10 frames")) << run.err;
}

TEST_F(ToolWithFilterTest, VideoTheRuntimeCannotDecodeIsRefusedNamingItsCodecAndTheWayOut)
{
    // The filter is there and loads, yet the status is 2 and not 1: it is the input that cannot be
    // used.
    const ToolRun run = Run({}, FixturePath(L"ffv1.avi"));
    EXPECT_EQ(2, run.exitCode);
    ExpectOneErrorLine(run,
                       "ffv1.avi: has no video that the filter can take: stream 0 is FFV1 (FFmpeg's "
                       "lossless FFV1) video, and no decoder for it is installed");
    // The command must name the real input, so that it can be run as printed. Together with the
    // checks around it this requires the codec, the command and the accepted formats to stand in
    // one error line.
    ExpectOneErrorLine(run, "make an input the tool takes with: ffmpeg -i " +
                                Narrow(FixturePath(L"ffv1.avi")) +
                                " -c:v rawvideo -pix_fmt bgr24 -c:a copy CONVERTED.avi");
    ExpectOneErrorLine(run, kAccepted);
    EXPECT_TRUE(m_folder.Names().empty());
}

// Wine 8's parser ends the whole process on Cinepak once the run starts
// (an assertion, exit status 3): the decoder the runtime put in is named
// before that, whatever the runtime does, and nothing is left behind.
TEST_F(ToolWithFilterTest, TheDecoderTheRuntimeInsertsIsNamedBeforeTheRun)
{
    // The exit status is not tested by itself, because it depends on what the runtime does with
    // the file.
    const ToolRun run = Run({}, FixturePath(L"cinepak.avi"));
    EXPECT_NE(std::string::npos,
              run.err.find("pxvenhance: note: the runtime converts the video (cvid (Cinepak)) with \""))
        << run.err;
    // Either the run succeeded and may leave its output, or it ended in some other way and the
    // folder must be empty, even if the process was ended from within.
    EXPECT_TRUE(m_folder.Names().empty() || run.exitCode == 0);
}

// The streams left out are named before the runtime meets the file, so
// that a run the runtime ends still says what the file holds.
TEST_F(ToolWithFilterTest, StreamsLeftOutAreNamedBeforeTheGraphIsBuilt)
{
    const ToolRun run = Run({}, FixturePath(L"ffv1-audio.avi"));
    EXPECT_EQ(2, run.exitCode);
    // Positions in the text of stderr, where the smaller one was written first.
    const std::size_t note = run.err.find("pxvenhance: note: stream 1 (audio, PCM) of ");
    const std::size_t error = run.err.find("has no video that the filter can take: stream 0 is FFV1");
    // Both must be found before they are compared: npos is the largest value, so a missing error
    // line would otherwise pass as coming after the note.
    ASSERT_NE(std::string::npos, note) << run.err;
    ASSERT_NE(std::string::npos, error) << run.err;
    EXPECT_LT(note, error) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("to put the audio back")) << run.err;
    EXPECT_TRUE(m_folder.Names().empty());
}

TEST_F(ToolWithFilterTest, ARunLeavesTheFiltersOwnSettingsAsItFoundThem)
{
    // What the filter loaded at creation is what it saves to the per-user
    // registry when it is released: the run's settings must not get there.
    CFilterModule module;
    // Declared after the module and so destroyed before it: the references to the filter are
    // released while the module object still exists.
    CComRef<IBaseFilter> filter;
    std::wstring problem;
    ASSERT_EQ(S_OK, module.CreateFilter(BuiltFilterPath(), filter.ReleaseAndGetAddressOf(), problem));
    CComRef<IPXVZizUzo> zizUzo;
    // Another interface of the same filter object, so it shows what Apply changes on it and what
    // is put back.
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IPXVZizUzo, zizUzo.ReleaseAndGetVoid()));
    LONG multiplierBefore = 0;
    VARIANT_BOOL enabledBefore = 0;
    VARIANT_BOOL enableMultiplierBefore = 0;
    ASSERT_EQ(S_OK, zizUzo->get_Multiplier(&multiplierBefore));
    ASSERT_EQ(S_OK, zizUzo->get_Enabled(&enabledBefore));
    ASSERT_EQ(S_OK, zizUzo->get_EnableMultiplier(&enableMultiplierBefore));
    {
        // The scope is the point of the test. The filter has the run's settings while this object
        // lives, and nothing but the end of the block lies between that and the checks for the old
        // values.
        CFilterSettings settings;
        SettingsRequest request;
        request.hasMultiplier = true;
        // Always differs from the value found, so a value that was not put back would show. Both
        // 700 and 800 lie within 50 to 1000, so there is no clamping and notes stays empty, as
        // checked below.
        request.multiplier = multiplierBefore == 700 ? 800 : 700;
        // If the flag is on, the request turns it off, so that a flag left as the run had it is
        // noticed afterwards.
        request.noMultiplier = enableMultiplierBefore != 0;
        request.disable = true;
        EffectiveSettings effective;
        std::vector<std::wstring> notes;
        JobFailure failure;
        ASSERT_TRUE(settings.Apply(filter.Get(), request, effective, notes, failure));
        EXPECT_EQ(request.multiplier, effective.multiplier);
        EXPECT_EQ(VARIANT_FALSE, effective.enabled);
        LONG during = 0;
        // Proves that the request did reach the filter; without this the comparison at the end
        // would also pass if Apply had done nothing.
        ASSERT_EQ(S_OK, zizUzo->get_Multiplier(&during));
        EXPECT_EQ(request.multiplier, during);
        EXPECT_TRUE(notes.empty());
    }
    LONG multiplierAfter = 0;
    VARIANT_BOOL enabledAfter = 0;
    VARIANT_BOOL enableMultiplierAfter = 0;
    ASSERT_EQ(S_OK, zizUzo->get_Multiplier(&multiplierAfter));
    ASSERT_EQ(S_OK, zizUzo->get_Enabled(&enabledAfter));
    ASSERT_EQ(S_OK, zizUzo->get_EnableMultiplier(&enableMultiplierAfter));
    EXPECT_EQ(multiplierBefore, multiplierAfter);
    EXPECT_EQ(enabledBefore, enabledAfter);
    EXPECT_EQ(enableMultiplierBefore, enableMultiplierAfter);
}

// A settings file that must be refused, with a part of the error line it must give.
struct IniCase {
    const char* name;
    const char* contents;  // null: no file at all
    const char* problem;
};

// A macro and not a constant, because the compiler joins it with the string literals next to it.
#define PXV_SECTION "[VOXA Video Edge Enhance Filter]\n"

// Flags may be 0, 1 or -1 and nothing else. 65536 has its low 16 bits all zero, so cut down to a
// VARIANT_BOOL it would pass as 0, which is off. 12abc and 2.5 start with digits, and a parser
// that stops at the first other character would take them as 12 and 2. The whole value has to be a
// number, though spaces around it are accepted, as SettingsFileSpaced shows.
const IniCase kBadIniCases[] = {
    {"Missing", nullptr, "settings.ini: "},
    {"NoSection", "[Other]\nMultiplier=300\n",
     "has no Multiplier in a [VOXA Video Edge Enhance Filter] section"},
    {"KeyMissing", PXV_SECTION "Multiplier=300\nEnabled=-1\n", "has no EnableMultiplier"},
    {"EmptyValue", PXV_SECTION "Multiplier=300\nEnableMultiplier=\nEnabled=-1\n",
     "settings.ini: EnableMultiplier= is not a flag: 0 is off, 1 or -1 on"},
    {"FlagAsWord", PXV_SECTION "Multiplier=300\nEnableMultiplier=-1\nEnabled=true\n",
     "Enabled=true is not a flag"},
    {"FlagPast16Bits", PXV_SECTION "Multiplier=300\nEnableMultiplier=-1\nEnabled=65536\n",
     "Enabled=65536 is not a flag"},
    {"FlagTwo", PXV_SECTION "Multiplier=300\nEnableMultiplier=2\nEnabled=1\n",
     "EnableMultiplier=2 is not a flag"},
    {"MultiplierAsWord", PXV_SECTION "Multiplier=abc\nEnableMultiplier=-1\nEnabled=-1\n",
     "Multiplier=abc is not a whole number"},
    {"MultiplierWithTail", PXV_SECTION "Multiplier=12abc\nEnableMultiplier=-1\nEnabled=-1\n",
     "Multiplier=12abc is not a whole number"},
    {"MultiplierFraction", PXV_SECTION "Multiplier=2.5\nEnableMultiplier=-1\nEnabled=-1\n",
     "Multiplier=2.5 is not a whole number"},
};

void PrintTo(const IniCase& c, std::ostream* os)
{
    *os << c.name;
}

class ToolBadSettingsTest : public ToolWithFilterTest, public ::testing::WithParamInterface<IniCase> {};

TEST_P(ToolBadSettingsTest, IsRefusedAndNothingIsWritten)
{
    const IniCase& c = GetParam();
    const std::wstring ini = m_folder.File(L"settings.ini");
    // With null contents the file is not written, but its path is still passed, so the tool is
    // sent to a file that does not exist.
    if (c.contents) WriteTextFile(ini, c.contents);
    // A bad file is bad whatever the options say.
    const ToolRun run = Run({L"--settings", ini, L"--multiplier", L"300"}, FixturePath(L"rgb24.avi"));
    EXPECT_EQ(2, run.exitCode);
    // The --multiplier option would replace the file's value, but the file is still checked in
    // full and the run refused.
    ExpectOneErrorLine(run, c.problem);
    EXPECT_FALSE(FileExists(m_out));
    // Just settings.ini, or nothing where the case has no file: a temporary file left behind would
    // raise the count.
    EXPECT_EQ(c.contents ? 1u : 0u, m_folder.Names().size());
}

INSTANTIATE_TEST_SUITE_P(Settings, ToolBadSettingsTest, ::testing::ValuesIn(kBadIniCases),
                         [](const ::testing::TestParamInfo<IniCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

TEST_F(ToolWithFilterTest, ASettingsFileByAPathPastMaxPathIsRead)
{
    // Two folders of 120 characters: the file's full path has about 275.
    const std::string a(120, 'a');
    const std::string b(120, 'b');
    // The host's shell makes the folders, so MAX_PATH does not matter for the setup. The line
    // break inside PXV_SECTION is a real one within the quotes, while the others reach printf as a
    // backslash and an n, which it turns into line breaks.
    ASSERT_TRUE(m_folder.Shell("mkdir -p " + a + "/" + b +
                               " && printf '" PXV_SECTION
                               "Multiplier=250\\nEnableMultiplier=-1\\nEnabled=-1\\n' > " +
                               a + "/" + b + "/settings.ini"));
    const std::wstring ini = m_folder.File(Widen(a + "\\" + b + "\\settings.ini").c_str());
    // Below the scratch folder the path has 120 + 1 + 120 + 1 + 12 = 254 characters, so the rest
    // depends on where that folder is. This makes sure that the limit of 260 is really passed, as
    // a shorter path would prove nothing.
    ASSERT_GT(ini.size(), 260u);
    const ToolRun run = Run({L"--settings", ini}, FixturePath(L"rgb24.avi"));
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("multiplier 250")) << run.out;
    // Clears the long folders away, because ExpectEnhanced wants out.avi alone.
    ASSERT_TRUE(m_folder.Shell("rm -r " + a));
    ExpectEnhanced(250);
}

TEST_F(ToolTest, HelpSaysWhatEachOptionDoesTheExitCodesAndAnExample)
{
    // Help that was asked for goes to stdout with status 0, while a bad command line gets its
    // usage on stderr with status 2.
    const ToolRun run = RunTool({L"--help"});
    EXPECT_EQ(0, run.exitCode);
    for (const char* part :
         {"usage: pxvenhance", "--multiplier N", "--no-multiplier", "the one given last wins", "--disable",
          "--no-audio", "--settings FILE.ini", "--filter PATH.ax", "--splitter", "Exit status: 0",
          " 2 bad command line, input, settings file or output", " 1 the runtime or the filter failed",
          "Example: pxvenhance"})
        EXPECT_NE(std::string::npos, run.out.find(part)) << part << " in\n" << run.out;
}

TEST_F(ToolWithFilterTest, UnknownEnginePathNamesAreNamedWithThePathThatRuns)
{
    // Calls RunTool directly, because Run has no way to pass the environment.
    ToolOptions options;
    options.env = L"PXV_ENGINE_PATHS=sse3,scalar";
    const ToolRun run = RunTool({L"--filter", BuiltFilterPath(), FixturePath(L"rgb24.avi"), m_out}, options);
    ASSERT_EQ(0, run.exitCode) << run.err;
    // Compares the complete list, so there must be this one note and no second one about scalar,
    // which is a known name.
    EXPECT_EQ(
        std::vector<std::string>{
            "pxvenhance: note: PXV_ENGINE_PATHS names 'sse3', which is not an engine path "
            "(the paths are scalar, sse2 and avx2); the scalar path runs"},
        LinesStartingWith(run.err, "pxvenhance: "))
        << run.err;
    // An unknown name is only worth a note: the run goes on, and the path it falls to must give
    // the same bytes as the reference.
    ExpectEnhanced(100);
}

}  // namespace
