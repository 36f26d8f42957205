/*
 * Turns the argument list into an EnhanceCommand and holds the usage and help texts.
 * ParseCommandLine makes one pass that sorts arguments into options and file names; options with a
 * value go through TakeValue, which may move the loop index past a second argument, and the
 * multiplier then goes through ParseWholeNumber. File names are checked after the pass, so a bad
 * option is reported before a missing file. The command passed in is not reset, so pass a fresh
 * one; after a failure it may be partly filled.
 */
#include "CommandLine.h"

#include <climits>

#include "ZizUzoDisplayName.h"

const wchar_t kUsage[] =
    L"usage: pxvenhance [--multiplier N] [--no-multiplier] [--disable] [--no-audio] "
    L"[--settings FILE.ini] [--filter PATH.ax] [--splitter] IN.avi OUT.avi";

// The display name is joined in by literal concatenation, so the macro must stay a string literal.
const wchar_t kHelp[] =
    L"\n"
    L"Sharpens the video of an AVI file with the " PXV_ZIZUZO_DISPLAY_NAME L" in a\n"
    L"DirectShow graph and writes it as an uncompressed AVI file of any length.\n"
    L"Every run starts from the filter's defaults (multiplier 100, on).\n"
    L"\n"
    L"  --multiplier N       scale of the edge response in percent; the filter clamps\n"
    L"                       it into 50..1000, with a note\n"
    L"  --no-multiplier      use the edge response at 100 %; of this and\n"
    L"                       --multiplier N the one given last wins, with a note\n"
    L"  --disable            copy the frames unchanged\n"
    L"  --no-audio           leave the input's audio streams out of the output\n"
    L"  --settings FILE.ini  start from the [" PXV_ZIZUZO_DISPLAY_NAME L"] section\n"
    L"                       of FILE.ini (Multiplier, EnableMultiplier, Enabled);\n"
    L"                       the options above apply after it\n"
    L"  --filter PATH.ax     load the filter from PATH.ax instead of its registration\n"
    L"  --splitter           read uncompressed video through the runtime's AVI\n"
    L"                       splitter too (it delivers bottom-up rows only)\n"
    L"  -h, --help           show this help\n"
    L"\n"
    L"IN.avi: uncompressed 24-bit RGB or 8-bit grey video (Y800 as ffmpeg's\n"
    L"-pix_fmt gray writes it, or video the runtime can decode to either). Its\n"
    L"audio is copied into OUT unchanged where the tool reads IN itself\n"
    L"(uncompressed video); other streams are named and left out. OUT.avi is\n"
    L"written under a temporary name and renamed when complete; it must not be a\n"
    L"file the run reads, and an existing OUT must be a regular file that may be\n"
    L"written (a link is followed).\n"
    L"\n"
    L"Exit status: 0 done; 2 bad command line, input, settings file or output\n"
    L"(one line on stderr says why); 1 the runtime or the filter failed, or the\n"
    L"run was interrupted.\n"
    L"\n"
    L"Example: pxvenhance --multiplier 300 clip.avi clip-sharp.avi\n";

// On failure value keeps what it had. Overflow stops at LLONG_MAX, and a negative number at
// -LLONG_MAX, one above the type's minimum, so the final negation cannot overflow.
bool ParseWholeNumber(const std::wstring& text, long long& value)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) ++i;
    // Refuses an empty text as well as a sign with no digit after it.
    if (i == text.size()) return false;
    long long magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        const int digit = text[i] - L'0';
        // The test comes before the multiplication, which would otherwise overflow. With magnitude
        // 922337203685477580 a digit 7 still fits and gives exactly LLONG_MAX, while for 8 the
        // limit falls to 922337203685477579 and the result saturates. Once saturated it stays so
        // for any further digits.
        magnitude = magnitude > (LLONG_MAX - digit) / 10 ? LLONG_MAX : magnitude * 10 + digit;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

namespace {

// "--name VALUE" or "--name=VALUE": true when arg is that option, with the
// value taken (and i moved past it); problem set when the value is missing.
bool TakeValue(const std::vector<std::wstring>& args, std::size_t& i, const std::wstring& name,
               std::wstring& value, std::wstring& problem)
{
    // A true result can still carry a problem, so callers test problem before they use value.
    const std::wstring& arg = args[i];
    if (arg == name) {
        // The next argument is taken even when it starts with a dash, so "--multiplier -5" yields
        // -5.
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            problem = name + L" needs a value";
            value.clear();
            return true;
        }
        value = args[++i];
        return true;
    }
    // The comparison includes the "=", so a longer option that merely starts with name does not
    // match. For "--multiplier=300" 13 characters are compared and the value is "300". An argument
    // shorter than that compares unequal.
    if (arg.compare(0, name.size() + 1, name + L"=") == 0) {
        value = arg.substr(name.size() + 1);
        if (value.empty()) problem = name + L" needs a value";
        return true;
    }
    return false;
}

// Of --multiplier N and --no-multiplier the later one wins; the user who
// gave both learns which was used.
void NoteWinner(EnhanceCommand& command, const std::wstring& what)
{
    command.notes.push_back(what + L" (of the two the one given last wins)");
}

}  // namespace

bool ParseCommandLine(const std::vector<std::wstring>& args, EnhanceCommand& command, std::wstring& problem)
{
    std::vector<std::wstring> files;
    std::wstring multiplierText;  // the last --multiplier as given
    bool optionsEnded = false;
    problem.clear();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        std::wstring value;
        // A lone "-" and an empty argument count as file names; the empty one is refused by name
        // after the loop.
        if (optionsEnded || arg.size() < 2 || arg[0] != L'-') {
            files.push_back(arg);
        } else if (arg == L"--") {
            // From here on a leading dash no longer marks an option, so "-- -a.avi b.avi" names
            // two files.
            optionsEnded = true;
        } else if (arg == L"--help" || arg == L"-h") {
            // Help ends the parse with success before the file names are counted, so input and
            // output are still unset; callers must test help first. A bad option standing before
            // it has already failed.
            command.help = true;
            return true;
        } else if (arg == L"--no-multiplier") {
            // The note is made only while the other option is in force, so it has to be checked
            // before the flags change. After "--multiplier 300 --no-multiplier" command.multiplier
            // still holds 300, and the flags alone say that it does not apply.
            if (command.hasMultiplier)
                NoteWinner(command, L"--no-multiplier after --multiplier " + multiplierText +
                                        L": the edge response is used at 100 %");
            command.noMultiplier = true;
            command.hasMultiplier = false;
        } else if (arg == L"--disable") {
            command.disable = true;
        } else if (arg == L"--no-audio") {
            command.noAudio = true;
        } else if (arg == L"--splitter") {
            command.splitter = true;
        } else if (TakeValue(args, i, L"--multiplier", value, problem)) {
            if (!problem.empty()) return false;
            // The number is stored without a range check; a value such as 5000 passes here.
            if (!ParseWholeNumber(value, command.multiplier)) {
                problem = L"bad multiplier '" + value + L"' (a whole number is needed)";
                return false;
            }
            if (command.noMultiplier)
                NoteWinner(command, L"--multiplier " + value + L" after --no-multiplier: multiplier " +
                                        value + L" is used");
            command.hasMultiplier = true;
            command.noMultiplier = false;
            // Kept as typed, because the parsed number may have been saturated and would not match
            // what the user wrote.
            multiplierText = value;
        } else if (TakeValue(args, i, L"--settings", value, problem)) {
            if (!problem.empty()) return false;
            command.settingsFile = value;
        } else if (TakeValue(args, i, L"--filter", value, problem)) {
            if (!problem.empty()) return false;
            command.filterPath = value;
        } else {
            // Flags are compared whole, so "--disable=1" also ends here.
            problem = L"unknown option '" + arg + L"'";
            return false;
        }
    }
    if (files.size() != 2) {
        problem = files.size() < 2 ? L"an input and an output file are needed" : L"too many file names";
        return false;
    }
    // An empty name would reach the file system as the current folder or
    // nothing at all, and its refusal could not say which file was meant.
    if (files[0].empty() || files[1].empty()) {
        problem = files[0].empty() ? L"the input file name is empty" : L"the output file name is empty";
        return false;
    }
    command.input = files[0];
    command.output = files[1];
    return true;
}
