// pxvpreview: applies the edge-enhance engine to one BMP image, with the
// filter's three settings as options, so that the effect can be seen without a
// filter graph.
//
// The output is the input file with its pixel rows replaced: headers, palette
// and any bytes between or after them are kept byte for byte. The engine
// writes width x bytes-per-pixel bytes of each row, so the alignment bytes at
// the end of each row keep the values of the input.
//
// An 8-bit image is sharpened on the greys its palette gives the pixels, as
// the filter does: an identity ramp (entry i grey i) exactly as it stands,
// any other grey palette through a grey copy of the picture and back to the
// nearest palette entries. Pixels naming an entry past the palette read as
// black.
//
// Exit status: 0 success; 2 bad command line, an input the tool cannot take
// or an output it cannot write; 1 the engine could not run (memory). The same
// causes give the same status in pxvenhance.

#include "BmpFile.h"
#include "EdgeEnhance.h"
#include "EnhanceSettings.h"
#include "EnginePathNote.h"
#include "GreyPalette.h"
#include "FileIo.h"
#include "ZizUzoDisplayName.h"

#include <cstdlib>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the engine could not run
constexpr int kExitBadFile = 2;  // bad command line, input or output

constexpr const char* kUsage =
    "usage: pxvpreview [--multiplier N] [--no-multiplier] [--disable] IN.bmp OUT.bmp";

constexpr const char* kHelp =
    "\n"
    "Sharpens one BMP picture as the " PXV_ZIZUZO_DISPLAY_NAME
    " sharpens a\n"
    "video frame, and writes it in the same format. IN must be an uncompressed\n"
    "24-bit BMP or an 8-bit BMP whose palette is all greys. 8-bit pictures are\n"
    "sharpened on the greys their palette shows, and each result is written as\n"
    "the palette entry nearest to it (the palette itself is kept).\n"
    "\n"
    "  --multiplier N   scale of the edge response in percent (default 100);\n"
    "                   values outside 50..1000 are clamped, with a note\n"
    "  --no-multiplier  use the edge response at 100 % whatever --multiplier says\n"
    "  --disable        copy the picture unchanged\n"
    "  -h, --help       show this help\n"
    "\n"
    "OUT is written under a temporary name and renamed when it is complete. It\n"
    "must not be IN under any name, and an existing OUT must be a regular file\n"
    "(a symbolic link is followed to the file it names).\n"
    "\n"
    "Exit status: 0 done; 2 bad command line, input or output (one line on\n"
    "stderr says why); 1 the engine could not run (out of memory).\n"
    "\n"
    "Example: pxvpreview --multiplier 300 photo.bmp photo-sharp.bmp\n";

// The filter's three settings, with their defaults.
using PreviewSettings = pxv::EnhanceSettings;

struct CommandLine {
    PreviewSettings settings;
    std::string input;
    std::string output;
    bool help = false;
    bool clamped = false;
    std::string requested;  // the multiplier as given, for the clamp note
};

// Decimal integer with an optional sign and nothing else; values beyond the
// range of long long saturate (they clamp to the same end anyway).
bool ParseInteger(const char* text, long long& value)
{
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    if (*text == '\0') return false;
    long long magnitude = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        const int digit = *text - '0';
        magnitude = magnitude > (LLONG_MAX - digit) / 10 ? LLONG_MAX : magnitude * 10 + digit;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

bool SetMultiplier(const char* text, CommandLine& line, std::string& problem)
{
    long long value = 0;
    if (!ParseInteger(text, value)) {
        problem = std::string("bad multiplier '") + text + "' (a whole number is needed)";
        return false;
    }
    // The filter's clamp rule for every writer of Multiplier.
    const std::int32_t clamped = pxv::ClampMultiplier(value);
    line.settings.lMultiplier = clamped;
    line.clamped = clamped != value;
    line.requested = text;
    return true;
}

// Options may stand anywhere; "--" ends them. The last of repeated options wins.
bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& problem)
{
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
            return true;
        } else if (arg == "--no-multiplier") {
            line.settings.bEnableMultiplier = 0;
        } else if (arg == "--disable") {
            line.settings.bEnabled = 0;
        } else if (arg == "--multiplier") {
            if (i + 1 >= argc) {
                problem = "--multiplier needs a value";
                return false;
            }
            if (!SetMultiplier(argv[++i], line, problem)) return false;
        } else if (arg.compare(0, 13, "--multiplier=") == 0) {
            if (!SetMultiplier(arg.c_str() + 13, line, problem)) return false;
        } else {
            problem = "unknown option '" + arg + "'";
            return false;
        }
    }
    if (files.size() != 2) {
        problem = files.size() < 2 ? "an input and an output file are needed" : "too many file names";
        return false;
    }
    line.input = files[0];
    line.output = files[1];
    return true;
}

void Report(const std::string& subject, const std::string& problem)
{
    std::fprintf(stderr, "pxvpreview: %s%s%s\n", subject.c_str(), subject.empty() ? "" : ": ",
                 problem.c_str());
}

// Fills output (a copy of input) with the processed pixels.
bool ApplySettings(const std::vector<std::uint8_t>& input, const pxv::BmpImage& image,
                   const PreviewSettings& settings, std::vector<std::uint8_t>& output, std::string& problem)
{
    output = input;
    if (!settings.bEnabled) return true;
    pxv::LineWindow window;
    if (window.Allocate(image.width, image.bitCount) != pxv::kEngineOk) {
        problem = "out of memory for the line buffers";
        return false;
    }
    const std::uint8_t* const src = input.data() + image.pixelOffset;
    std::uint8_t* const dst = output.data() + image.pixelOffset;
    if (image.bitCount != 8) {
        if (!pxv::EnhanceFrame(window, src, dst, image.width, image.height, image.bitCount,
                               settings.Factor())) {
            problem = "the engine refused the image";
            return false;
        }
        return true;
    }
    pxv::GreyPalette palette;
    if (!palette.AssignEntries(input.data() + image.paletteOffset, image.paletteEntries)) {
        problem = "the engine refused the palette";
        return false;
    }
    pxv::GreyFrame greys;  // stays empty for an identity ramp, which needs no copy
    if (!palette.IsIdentity() && greys.Allocate(image.width, image.height) != pxv::kEngineOk) {
        problem = "out of memory for the grey copy of the picture";
        return false;
    }
    if (!pxv::EnhancePaletteFrame(window, greys, palette, src, dst, image.width, image.height,
                                  settings.Factor())) {
        problem = "the engine refused the image";
        return false;
    }
    return true;
}

int Run(int argc, char** argv)
{
    CommandLine line;
    std::string problem;
    if (!ParseCommandLine(argc, argv, line, problem)) {
        Report("", problem);
        std::fprintf(stderr, "%s\n", kUsage);
        return kExitBadFile;
    }
    if (line.help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return kExitOk;
    }
    const std::string pathNote = pxv::EnginePathNote(std::getenv("PXV_ENGINE_PATHS"));
    if (!pathNote.empty()) std::fprintf(stderr, "pxvpreview: note: %s\n", pathNote.c_str());
    if (line.clamped)
        std::fprintf(stderr, "pxvpreview: note: multiplier %s clamped to %d (valid range %d..%d)\n",
                     line.requested.c_str(), int(line.settings.lMultiplier), int(pxv::kMinMultiplier),
                     int(pxv::kMaxMultiplier));

    std::vector<std::uint8_t> input;
    pxv::BmpImage image;
    if (!pxv::ReadWholeFile(line.input, input, problem) ||
        !pxv::ParseBmp(input.data(), input.size(), image, problem)) {
        Report(line.input, problem);
        return kExitBadFile;
    }
    std::string target;
    if (!pxv::ResolveOutput(line.input, line.output, target, problem)) {
        Report(line.output, problem);
        return kExitBadFile;
    }
    std::vector<std::uint8_t> output;
    if (!ApplySettings(input, image, line.settings, output, problem)) {
        Report(line.input, problem);
        return kExitFailure;
    }
    if (!pxv::WriteFileReplacing(target, output.data(), output.size(), problem)) {
        Report(line.output, problem);
        return kExitBadFile;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        Report("", "out of memory");
    } catch (...) {
        Report("", "unexpected failure");
    }
    return kExitFailure;
}
