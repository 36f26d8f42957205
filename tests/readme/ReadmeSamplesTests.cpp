// The C++ and VBScript samples of the README and of the help, run as a user
// runs them after registering the filter with regsvr32: each must create
// the filter, set it and read its multiplier back.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Build paths are the host's: under Wine drive Z: is the host's root.
std::wstring WindowsPath(const char* hostPath)
{
    std::wstring path = L"Z:";
    for (const char* p = hostPath; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

struct ProgramRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;  // stdout and stderr, carriage returns removed
};

ProgramRun RunProgram(std::wstring commandLine)
{
    ProgramRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &inherit, 0)) return run;
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = hWrite;
    startup.hStdError = hWrite;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    CloseHandle(hWrite);
    if (started) {
        char block[4096];
        DWORD got = 0;
        while (ReadFile(hRead, block, sizeof block, &got, nullptr) && got > 0)
            for (DWORD i = 0; i < got; ++i)
                if (block[i] != '\r') run.output += block[i];
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &run.exitCode);
        else
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(hRead);
    return run;
}

class ReadmeSamples : public ::testing::Test {
protected:
    // As the README says: regsvr32 on the .ax, undone at the end.
    static void SetUpTestSuite()
    {
        s_registered = RunProgram(L"regsvr32.exe /s \"" + WindowsPath(PXV_MODULE_PATH) + L"\"").exitCode == 0;
    }
    static void TearDownTestSuite()
    {
        RunProgram(L"regsvr32.exe /s /u \"" + WindowsPath(PXV_MODULE_PATH) + L"\"");
    }
    void SetUp() override { ASSERT_TRUE(s_registered) << "regsvr32 could not register the filter"; }

    static bool s_registered;
};

bool ReadmeSamples::s_registered = false;

// Each sample as its reader runs it, and what it prints.
struct Sample {
    const char* name;
    const char* path;
    bool script;  // run by cscript
    const char* printed;
};

const Sample kSamples[] = {
    {"ReadmeCpp", PXV_CPP_SAMPLE, false, "Multiplier 300\n"},
    {"ReadmeVbScript", PXV_VBS_SAMPLE, true, "Multiplier 300\n"},
    {"HelpCpp", PXV_HELP_CPP_SAMPLE, false, "Multiplier 300\n"},
    {"HelpVbScript", PXV_HELP_VBS_SAMPLE, true, "Multiplier: 300\n"},
};

class SampleRun : public ReadmeSamples, public ::testing::WithParamInterface<Sample> {};

TEST_P(SampleRun, SetsTheRegisteredFilter)
{
    const Sample& sample = GetParam();
    const std::wstring program = L"\"" + WindowsPath(sample.path) + L"\"";
    const ProgramRun run = RunProgram(sample.script ? L"cscript.exe //nologo " + program : program);
    EXPECT_EQ(0u, run.exitCode) << run.output;
    EXPECT_EQ(sample.printed, run.output);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleRun, ::testing::ValuesIn(kSamples),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
