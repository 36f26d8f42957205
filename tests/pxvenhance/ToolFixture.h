// What the tests that run pxvenhance.exe share: a scratch folder with OUT
// in it, the built filter, and checks of the tool's one error line and of
// frames against the engine's reference.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AviReader.h"
#include "EdgeEnhance.h"
#include "HostShell.h"
#include "TestSupport.h"

namespace pxv::test {

inline const char kAccepted[] = "uncompressed 24-bit RGB, or 8-bit grey";

// The one line the tool writes about a failure (lines from the runtime's
// own libraries, if any, are not its).
inline void ExpectOneErrorLine(const ToolRun& run, const std::string& part)
{
    const std::vector<std::string> lines = LinesStartingWith(run.err, "pxvenhance: ");
    ASSERT_EQ(1u, lines.size()) << run.err;
    EXPECT_NE(std::string::npos, lines[0].find(part)) << lines[0];
}

inline std::vector<BYTE> Reference(const std::vector<BYTE>& frame, const AviFile& avi, int multiplier)
{
    if (multiplier == 0) return frame;  // enhancement off: a copy
    std::vector<BYTE> out(frame.size());
    pxv::LineWindow window;
    EXPECT_EQ(pxv::kEngineOk, window.Allocate(avi.bmi.biWidth, avi.bmi.biBitCount));
    const LONG rows = avi.bmi.biHeight < 0 ? -avi.bmi.biHeight : avi.bmi.biHeight;
    EXPECT_TRUE(pxv::EnhanceFrame(window, frame.data(), out.data(), avi.bmi.biWidth, rows, avi.bmi.biBitCount,
                                  multiplier));
    return out;
}

// The output's biHeight for an uncompressed input: the tool's own source
// keeps the rows as the file has them, the runtime's splitter turns them
// bottom-up.
inline LONG OutputHeight(const AviFile& in)
{
    if (ToolReadsWithSplitter()) return in.bmi.biHeight < 0 ? -in.bmi.biHeight : in.bmi.biHeight;
    return in.bmi.biHeight;
}

class ToolTest : public ::testing::Test {
protected:
    ScratchFolder m_folder;
    std::wstring m_out = m_folder.File(L"out.avi");
};

// --- end to end with the built filter ----------------------------------------

// Where the build has the filter's target, the built .ax must be there; a
// build without it skips the end-to-end runs.
inline std::string FilterMissing()
{
    if (FileExists(BuiltFilterPath())) return std::string();
#ifdef PXV_BUILDS_FILTER
    ADD_FAILURE() << "the build makes PXVEgHnc.ax, but it is not next to the test";
#endif
    return "PXVEgHnc.ax is not built";
}

class ToolWithFilterTest : public ToolTest {
protected:
    void SetUp() override
    {
        const std::string missing = FilterMissing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_TRUE(ReadAvi(FixturePath(L"rgb24.avi"), m_in, m_problem)) << m_problem;
    }

    ToolRun Run(std::vector<std::wstring> args, const std::wstring& input, bool stderrPipe = false)
    {
        args.insert(args.begin(), {L"--filter", BuiltFilterPath()});
        args.push_back(input);
        args.push_back(m_out);
        return RunTool(args, stderrPipe);
    }

    // Every output frame is the engine's result for the delivered frame.
    void ExpectEnhanced(int multiplier)
    {
        AviFile out;
        ASSERT_TRUE(ReadAvi(m_out, out, m_problem)) << m_problem;
        ASSERT_EQ(m_in.frames.size(), out.frames.size());
        EXPECT_EQ(m_in.bmi.biWidth, out.bmi.biWidth);
        EXPECT_EQ(OutputHeight(m_in), out.bmi.biHeight);
        EXPECT_EQ(24, out.bmi.biBitCount);
        for (std::size_t i = 0; i < out.frames.size(); ++i)
            EXPECT_TRUE(Reference(BottomUpFrame(m_in, i), out, multiplier) == BottomUpFrame(out, i))
                << "frame " << i << " at multiplier " << multiplier;
        EXPECT_EQ(std::vector<std::wstring>{L"out.avi"}, m_folder.Names());
    }

    AviFile m_in;
    std::string m_problem;
};

}  // namespace pxv::test
