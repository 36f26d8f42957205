// Mutated input for the tools' own parsers, natively under the address and
// undefined-behaviour sanitizers: BMP files for pxvpreview's parser (and,
// where it accepts one, the engine over the pixels it describes, as the tool
// runs it), and command lines and settings-file values for pxvenhance. Each
// input sits in a buffer of exactly its size, so a read past it is reported.
// PXV_FUZZ_SECONDS makes a run last at least that long (the long run).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "BmpFile.h"
#include "CommandLine.h"
#include "EdgeEnhance.h"
#include "FuzzSeed.h"
#include "TestBmp.h"

namespace {

// Runs body(rng) for each case of the range, and past it until the time the
// environment asks for has gone.
template <class Body>
void ForEachCase(const char* pszWhat, std::uint64_t defaultCount, Body body)
{
    // The count and the first index come from the range, while the seconds below are a separate
    // wish that can only lengthen the run.
    const pxv::test::fuzz::RunRange range = pxv::test::fuzz::RangeFromEnvironment(pszWhat, defaultCount);
    const auto seconds = std::chrono::seconds(pxv::test::fuzz::EnvNumber("PXV_FUZZ_SECONDS", 0));
    const auto start = std::chrono::steady_clock::now();
    // Static, so the address handed to ReportCrashesOf still names a live object after this
    // function returns. Volatile, so the index is really stored before the body runs and a crash
    // there can be tied to its case.
    static volatile std::uint64_t current = 0;
    pxv::test::fuzz::ReportCrashesOf(range.seed, &current);
    // Either condition keeps the loop going. With zero seconds it stops at the end of the range;
    // otherwise the index runs on past first + count until the time is up. A case from that
    // stretch can still be replayed, because its engine is made from the seed and the index alone.
    for (std::uint64_t i = range.first;
         i < range.first + range.count || std::chrono::steady_clock::now() - start < seconds; ++i) {
        current = i;
        std::mt19937_64 rng = pxv::test::fuzz::CaseEngine(range.seed, i);
        body(rng, i);
        // An ASSERT inside the body leaves just the body, so the loop has to look for the failure
        // itself, while i is still the failing case.
        if (::testing::Test::HasFatalFailure()) {
            std::printf("replay: PXV_FUZZ_SEED=%llu PXV_FUZZ_FIRST=%llu PXV_FUZZ_COUNT=1\n",
                        static_cast<unsigned long long>(range.seed), static_cast<unsigned long long>(i));
            return;
        }
    }
}

// --- pxvpreview's BMP parser ---------------------------------------------------------------------

std::uint32_t AbsurdU32(std::mt19937_64& rng)
{
    // 46341 is the smallest whole number whose square, 2147488281, passes 0x7FFFFFFF, so it upsets
    // products held in 32 signed bits. The values from 40 to 124 are the header sizes MutatedBmp
    // picks from, which lets a file claim one size over a header laid out for another.
    static const std::uint32_t kEdges[] = {0,          1,      2,       3,   0x7FFFFFFF, 0x80000000,
                                           0xFFFFFFFF, 0xFFFF, 0x10000, 40,  52,         56,
                                           108,        124,    256,     257, 46341};
    return rng() % 2 ? kEdges[rng() % (sizeof kEdges / sizeof *kEdges)] : static_cast<std::uint32_t>(rng());
}

// Takes a small file from MakeBmp and damages it in zero to three steps. The steps work on the
// same bytes one after another, so each must cope with a file that an earlier one has cut short.
std::vector<std::uint8_t> MutatedBmp(std::mt19937_64& rng)
{
    pxv::test::BmpSpec shape;
    shape.width = 1 + static_cast<std::int32_t>(rng() % 23);
    // One to nine rows, with a negative height in one case of four, which in a BMP means that the
    // top row is stored first.
    shape.height = (1 + static_cast<std::int32_t>(rng() % 9)) * (rng() % 4 ? 1 : -1);
    shape.bitCount = rng() % 2 ? 24 : 8;
    // Two thirds of the 8-bit shapes keep 0, which in a BMP header stands for the full 256
    // colours; the rest ask for 1 to 256. A 24-bit shape gets 0.
    shape.paletteUsed = shape.bitCount == 8 && rng() % 3 == 0 ? 1 + rng() % 256 : 0;
    static const std::uint32_t kHeaders[] = {40, 52, 56, 108, 124};
    shape.headerSize = kHeaders[rng() % 5];
    shape.gapBytes = rng() % 4 ? 0 : rng() % 9;
    shape.trailerBytes = rng() % 4 ? 0 : rng() % 9;
    std::vector<std::uint8_t> b = pxv::test::MakeBmp(shape, static_cast<std::uint32_t>(rng())).bytes;
    // Byte offsets at which four bytes are replaced. The bit count is a 16-bit field, so a write
    // at its own offset spills into the field after it, and one that starts two bytes earlier
    // takes in the field before it.
    static const std::size_t kFields[] = {
        pxv::test::kBfSize,     pxv::test::kBfOffBits,     pxv::test::kBiSize,
        pxv::test::kBiWidth,    pxv::test::kBiHeight,      pxv::test::kBiBitCount - 2,
        pxv::test::kBiBitCount, pxv::test::kBiCompression, 34,
        pxv::test::kBiClrUsed};
    // One file in four gets no step at all, which keeps undamaged input in the mix.
    for (unsigned n = static_cast<unsigned>(rng() % 4); n > 0; --n) {
        switch (rng() % 4) {
            case 0: {  // an absurd header field
                const std::size_t at = kFields[rng() % (sizeof kFields / sizeof *kFields)];
                // After a cut the field may lie beyond the end, and the step then does nothing.
                if (at + 4 <= b.size()) {
                    pxv::test::PutU32(b, at, AbsurdU32(rng));
                }
                break;
            }
            case 1:  // a palette entry or any byte
                // A cut can leave no bytes, and the remainder by a size of zero would be
                // undefined.
                if (!b.empty()) {
                    b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
                }
                break;
            case 2:  // cut short
                // The + 1 makes both ends possible: a 100-byte file is left with anything from 0
                // to 100 bytes.
                b.resize(rng() % (b.size() + 1));
                break;
            default:  // bits flipped in the headers
                // The flipped bit falls within the 14-byte file header and the longest info
                // header, so at offset 137 at most, or within the whole file if that is shorter.
                if (b.size() > 14) {
                    b[rng() % std::min<std::size_t>(b.size(), 14 + 124)] ^=
                        static_cast<std::uint8_t>(1u << (rng() % 8));
                }
                break;
        }
    }
    return b;
}

// Holds ParseBmp to its answer either way: a refusal needs a reason, and an accepted image must
// have a size, stride and offset that stay inside the file. Only after those checks are the same
// numbers given to the engine, so a wrong description fails as an assertion before it can become a
// bad pointer.
TEST(ToolInputFuzz, BmpParserTakesOnlyWhatItCanDescribe)
{
    std::uint64_t cAccepted = 0;
    std::uint64_t cCases = 0;
    ForEachCase("BMP files", 100000, [&](std::mt19937_64& rng, std::uint64_t i) {
        ++cCases;
        const std::vector<std::uint8_t> file = MutatedBmp(rng);
        // Exactly the file's bytes on the heap: the sanitizer sees any
        // read past them.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(file.size(), 1)]);
        std::copy(file.begin(), file.end(), exact.get());
        pxv::BmpImage image;
        std::string error;
        // A refusal is a normal result; the return ends this case and the loop goes on with the
        // next.
        if (!pxv::ParseBmp(exact.get(), file.size(), image, error)) {
            ASSERT_FALSE(error.empty()) << "case " << i << ": refused without a reason";
            return;
        }
        ++cAccepted;
        ASSERT_TRUE(image.bitCount == 24 || image.bitCount == 8) << "case " << i;
        ASSERT_GT(image.width, 0) << "case " << i;
        // The cast makes the product a size_t one. For a 24-bit image 5 pixels wide and 3 rows
        // high, rows padded to 16 bytes give 48 pixel bytes; at offset 54 the file must then hold
        // at least 102 bytes.
        ASSERT_EQ(static_cast<std::size_t>(image.rows) * image.stride, image.pixelBytes) << "case " << i;
        ASSERT_LE(image.pixelOffset + image.pixelBytes, file.size()) << "case " << i;
        // The engine over what the parser described, as pxvpreview runs it.
        std::vector<std::uint8_t> out(file.begin(), file.end());
        // A new window for each accepted file, since the width and bit count it is allocated for
        // change from case to case.
        pxv::LineWindow window;
        ASSERT_EQ(pxv::kEngineOk, window.Allocate(image.width, image.bitCount)) << "case " << i;
        // The output is a copy of the file, so the offset and the bound checked above hold for
        // source and destination alike. The last argument runs from 50 to 1000.
        ASSERT_TRUE(pxv::EnhanceFrame(window, exact.get() + image.pixelOffset, out.data() + image.pixelOffset,
                                      image.width, image.height, image.bitCount,
                                      50 + static_cast<std::int32_t>(rng() % 951)))
            << "case " << i;
    });
    std::printf("%llu of %llu files accepted\n", static_cast<unsigned long long>(cAccepted),
                static_cast<unsigned long long>(cCases));
    // Without a floor, a generator whose files were nearly all refused would pass while testing
    // little. Over 100000 cases more than 5000 must be accepted.
    EXPECT_GT(cAccepted, cCases / 20);  // the mutations keep reaching the engine
}

// --- pxvenhance's command line and settings values -------------------------------------------------

std::wstring RandomText(std::mt19937_64& rng)
{
    // Holds the largest signed 64-bit value and the number one above it, bare signs, and forms
    // that other number readers take, such as an exponent or a hex prefix. The last entry uses
    // digits of another script.
    static const wchar_t* const kNumbers[] = {L"300",
                                              L"-1",
                                              L"0",
                                              L"+7",
                                              L"",
                                              L"-",
                                              L"+",
                                              L"9223372036854775807",
                                              L"9223372036854775808",
                                              L"-99999999999999999999999",
                                              L"1e3",
                                              L" 5",
                                              L"0x10",
                                              L"\x0661\x0662"};
    switch (rng() % 4) {
        case 0:
            return kNumbers[rng() % (sizeof kNumbers / sizeof *kNumbers)];
        // Zero to 39 digits, so the text may be empty or far too long for 64 bits.
        case 1: {
            std::wstring s(rng() % 40, L'0');
            for (wchar_t& c : s) {
                c = static_cast<wchar_t>(L'0' + rng() % 10);
            }
            return s;
        }
        // Two draws of four end here. Two thirds of the characters are printable ASCII, 32 to 126;
        // the others can be any 16-bit value, including a zero in the middle of the string.
        default: {
            std::wstring s(rng() % 300, L' ');
            for (wchar_t& c : s) {
                c = static_cast<wchar_t>(rng() % 3 ? 32 + rng() % 95
                                                   : rng() % 0x10000);  // surrogate halves too
            }
            return s;
        }
    }
}

std::vector<std::wstring> RandomArguments(std::mt19937_64& rng)
{
    static const wchar_t* const kOptions[] = {L"--multiplier",
                                              L"--no-multiplier",
                                              L"--disable",
                                              L"--settings",
                                              L"--filter",
                                              L"--help",
                                              L"-h",
                                              L"--",
                                              L"--multiplier=",
                                              L"--settings=",
                                              L"--filter=x.ax",
                                              L"-",
                                              L"--unknown",
                                              L"in.avi",
                                              L"out.avi"};
    std::vector<std::wstring> args(rng() % 9);
    for (std::wstring& a : args) {
        a = rng() % 2 ? kOptions[rng() % (sizeof kOptions / sizeof *kOptions)] : RandomText(rng);
        // A tail turns an entry that ends in an equals sign into an option with a value, such as
        // --multiplier=300, and spoils the spelling of most others.
        if (rng() % 6 == 0) {
            a += RandomText(rng);
        }
    }
    return args;
}

// For messages only: characters outside printable ASCII show as question marks, so a failing case
// is repeated by its number and not by this text.
std::string Quoted(const std::vector<std::wstring>& args)
{
    std::string s;
    for (const std::wstring& a : args) {
        s += "'";
        for (const wchar_t c : a) {
            s += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
        }
        s += "' ";
    }
    return s;
}

// The oracle: a sign, then digits only.
bool IsWholeNumberText(const std::wstring& s)
{
    // The test for an empty string comes first, so s[0] is read only when it exists.
    const std::size_t first = !s.empty() && (s[0] == L'-' || s[0] == L'+') ? 1 : 0;
    // True for an empty string and for a lone sign, where no digit follows.
    if (first == s.size()) {
        return false;
    }
    for (std::size_t i = first; i < s.size(); ++i) {
        // Compares with the ASCII range and does not ask the locale, so a leading space and digits
        // of other scripts are refused.
        if (s[i] < L'0' || s[i] > L'9') {
            return false;
        }
    }
    return true;
}

// Checks two parsers in each case on separately drawn input: the command line against properties
// of its result, and the number reader against IsWholeNumberText.
TEST(ToolInputFuzz, CommandLinesAndSettingsValuesParseCleanly)
{
    ForEachCase("pxvenhance command lines", 100000, [&](std::mt19937_64& rng, std::uint64_t i) {
        const std::vector<std::wstring> args = RandomArguments(rng);
        EnhanceCommand command;
        std::wstring problem;
        if (ParseCommandLine(args, command, problem)) {
            // The two names are arguments as given, and never empty.
            ASSERT_TRUE(command.help || (!command.input.empty() && !command.output.empty()))
                << "case " << i << ": " << Quoted(args);
            // Compares whole strings, so a name that was trimmed, joined or cut at an embedded
            // zero character is not found among the arguments.
            const auto given = [&](const std::wstring& name) {
                return std::find(args.begin(), args.end(), name) != args.end();
            };
            // A request for help is let off, as it needs no file names.
            ASSERT_TRUE(command.help || (given(command.input) && given(command.output)))
                << "case " << i << ": " << Quoted(args);
        } else {
            ASSERT_FALSE(problem.empty()) << "case " << i << ": refused without a reason";
        }
        // A value as a settings file may hold it.
        const std::wstring text = RandomText(rng);
        long long value = 0;
        const bool bNumber = ParseWholeNumber(text, value);
        // Must agree both ways. Size is no ground for refusal: 9223372036854775808 is digits only,
        // so the parser has to report a number there too.
        ASSERT_EQ(IsWholeNumberText(text), bNumber) << "case " << i;
        // Eighteen characters hold at most 999999999999999999, which is below the 64-bit limit, so
        // std::stoll cannot throw for range. The text is known to be ASCII by now, so narrowing
        // each character keeps its value.
        if (bNumber && text.size() <= 18) {  // no saturation possible: compare exactly
            ASSERT_EQ(std::stoll(std::string(text.begin(), text.end())), value) << "case " << i;
        }
    });
}

}  // namespace
