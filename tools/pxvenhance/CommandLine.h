// The command line of pxvenhance:
//   pxvenhance [--multiplier N] [--no-multiplier] [--disable] [--no-audio]
//              [--settings FILE.ini] [--filter PATH.ax] [--splitter] IN.avi OUT.avi
// Options may stand anywhere and be repeated (the last wins); "--" ends them.
// --multiplier N and --no-multiplier undo each other: the later one wins.
#pragma once

#include <string>
#include <vector>

extern const wchar_t kUsage[];
// What --help prints after the usage line: each option, the exit codes and
// an example.
extern const wchar_t kHelp[];

struct EnhanceCommand {
    bool help = false;
    bool hasMultiplier = false;
    long long multiplier = 100;  // as given; values past the 64-bit range saturate
    bool noMultiplier = false;
    bool disable = false;
    bool noAudio = false;  // leave the input's audio out of the output
    std::wstring settingsFile;
    std::wstring filterPath;
    bool splitter = false;  // read through the runtime's AVI splitter, also uncompressed video
    std::wstring input;
    std::wstring output;
    // What the user should know about the options given, such as which of
    // two that undo each other was used.
    std::vector<std::wstring> notes;
};

// args excludes the program name. On failure problem says what is wrong.
bool ParseCommandLine(const std::vector<std::wstring>& args, EnhanceCommand& command, std::wstring& problem);

// A decimal whole number with an optional sign and nothing else; values
// past the 64-bit range saturate (they clamp to the same end anyway).
bool ParseWholeNumber(const std::wstring& text, long long& value);
