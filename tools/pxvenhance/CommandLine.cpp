#include "CommandLine.h"

#include <climits>

const wchar_t kUsage[] =
    L"usage: pxvenhance [--multiplier N] [--no-multiplier] [--disable] [--settings FILE.ini] "
    L"[--filter PATH.ax] IN.avi OUT.avi";

namespace {

// A decimal integer with an optional sign and nothing else.
bool ParseInteger(const std::wstring& text, long long& value)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (!text.empty() && (text[0] == L'-' || text[0] == L'+'))
        ++i;
    if (i == text.size())
        return false;
    long long magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return false;
        const int digit = text[i] - L'0';
        magnitude = magnitude > (LLONG_MAX - digit) / 10 ? LLONG_MAX : magnitude * 10 + digit;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

// "--name VALUE" or "--name=VALUE": true when arg is that option, with the
// value taken (and i moved past it); problem set when the value is missing.
bool TakeValue(const std::vector<std::wstring>& args, std::size_t& i, const std::wstring& name, std::wstring& value,
               std::wstring& problem)
{
    const std::wstring& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            problem = name + L" needs a value";
            value.clear();
            return true;
        }
        value = args[++i];
        return true;
    }
    if (arg.compare(0, name.size() + 1, name + L"=") == 0) {
        value = arg.substr(name.size() + 1);
        if (value.empty())
            problem = name + L" needs a value";
        return true;
    }
    return false;
}

} // namespace

bool ParseCommandLine(const std::vector<std::wstring>& args, EnhanceCommand& command, std::wstring& problem)
{
    std::vector<std::wstring> files;
    bool optionsEnded = false;
    problem.clear();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        std::wstring value;
        if (optionsEnded || arg.size() < 2 || arg[0] != L'-') {
            files.push_back(arg);
        } else if (arg == L"--") {
            optionsEnded = true;
        } else if (arg == L"--help" || arg == L"-h") {
            command.help = true;
            return true;
        } else if (arg == L"--no-multiplier") {
            command.noMultiplier = true;
        } else if (arg == L"--disable") {
            command.disable = true;
        } else if (TakeValue(args, i, L"--multiplier", value, problem)) {
            if (!problem.empty())
                return false;
            if (!ParseInteger(value, command.multiplier)) {
                problem = L"bad multiplier '" + value + L"' (a whole number is needed)";
                return false;
            }
            command.hasMultiplier = true;
        } else if (TakeValue(args, i, L"--settings", value, problem)) {
            if (!problem.empty())
                return false;
            command.settingsFile = value;
        } else if (TakeValue(args, i, L"--filter", value, problem)) {
            if (!problem.empty())
                return false;
            command.filterPath = value;
        } else {
            problem = L"unknown option '" + arg + L"'";
            return false;
        }
    }
    if (files.size() != 2) {
        problem = files.size() < 2 ? L"an input and an output file are needed" : L"too many file names";
        return false;
    }
    command.input = files[0];
    command.output = files[1];
    return true;
}
