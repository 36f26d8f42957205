// The IPersistStream data: the version header (dshow's WriteInt and the strict
// ReadVersionHeader that the filter's Load uses) and the 8-byte payload,
// on streams from CreateStreamOnHGlobal (and a failing stream of our own).
#include "SettingsValues.h"
#include "ZizUzoStream.h"

#include <gtest/gtest.h>
#include <vfwmsgs.h>

#include <string>
#include <vector>

namespace {

using pxv::test::ExpectSettings;

using Bytes = std::vector<BYTE>;

// Owns one reference.
struct StreamPtr {
    // Pass this by pointer or reference: a copy would take no reference of its own, yet both
    // destructors would call Release.
    IStream* p = nullptr;
    ~StreamPtr()
    {
        if (p) p->Release();
    }
    IStream* operator->() const { return p; }
};

// Returns through a parameter because gtest's ASSERT macros need a void function. A failed ASSERT
// leaves only this helper, and the calling test runs on.
void MakeStream(const Bytes& contents, StreamPtr* pStream)
{
    // TRUE ties the memory block to the stream: the last Release frees it, so no caller may free
    // the handle itself.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &pStream->p), S_OK);
    if (!contents.empty()) {
        ASSERT_EQ(pStream->p->Write(contents.data(), ULONG(contents.size()), nullptr), S_OK);
    }
    // Write leaves the position at the end of the data; without this rewind the first Read would
    // find nothing.
    const LARGE_INTEGER zero{};
    ASSERT_EQ(pStream->p->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
}

Bytes Contents(IStream* pStream)
{
    HGLOBAL hGlobal = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(pStream, &hGlobal), S_OK);
    // The length comes from Stat because the global block may be larger than the stream's data.
    // STATFLAG_NONAME spares the caller a name string to free.
    STATSTG stat{};
    EXPECT_EQ(pStream->Stat(&stat, STATFLAG_NONAME), S_OK);
    const BYTE* p = static_cast<const BYTE*>(GlobalLock(hGlobal));
    // The copy must be made before GlobalUnlock, after which p may no longer be used.
    Bytes bytes(p, p + stat.cbSize.QuadPart);
    GlobalUnlock(hGlobal);
    return bytes;
}

// The header as UTF-16LE bytes of an ASCII text.
Bytes Utf16(const std::string& text)
{
    Bytes bytes;
    for (char ch : text) {
        // The low byte goes first, so '0' becomes 0x30 0x00, and the 12 characters of a usual
        // header become 24 bytes.
        bytes.push_back(BYTE(ch));
        bytes.push_back(0);
    }
    return bytes;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What CPersistStream's Save writes around the filter's payload.
Bytes SavedStream(const ZizUzoSettings& settings)
{
    StreamPtr stream;
    MakeStream({}, &stream);
    EXPECT_EQ(WriteInt(stream.p, 0), S_OK);
    EXPECT_EQ(ZizUzoStream::WritePayload(settings, stream.p), S_OK);
    return Contents(stream.p);
}

class SettingsStream : public pxv::test::PresetSettingsFixture {
protected:
    // These values go in only when a test calls Preset(); until then m_settings holds the
    // defaults, as the next test relies on. They differ from each other and from the defaults, so
    // a stray store shows.
    SettingsStream() : PresetSettingsFixture({444, 0x1234, 0x4321}) {}
};

TEST_F(SettingsStream, DefaultsAsStreamData)
{
    // 32 is the 24 bytes of header text (11 digits and a space, two bytes each) plus the payload's
    // 8.
    static_assert(ZizUzoStream::kStreamSize == 32 && ZizUzoStream::kPayloadSize == 8);
    EXPECT_EQ(SavedStream(m_settings),
              Concat(Utf16("00000000000 "), {0x64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(SettingsStream, PayloadOrderDiffersFromTheMemoryImage)
{
    // With the defaults both flags are FF FF and their order can't be seen. Clearing this one
    // alone zeroes the last two bytes, which puts Enabled at payload offset 4 and EnableMultiplier
    // at offset 6.
    m_settings.put_EnableMultiplier(0);
    EXPECT_EQ(SavedStream(m_settings),
              Concat(Utf16("00000000000 "), {0x64, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x00}));
    m_settings.put_EnableMultiplier(VARIANT_TRUE);
    // The 1 must come out as 01 00, not be widened to VARIANT_TRUE.
    m_settings.put_Enabled(1);
    m_settings.put_Multiplier(0x3E7);
    EXPECT_EQ(SavedStream(m_settings),
              Concat(Utf16("00000000000 "), {0xE7, 0x03, 0, 0, 0x01, 0x00, 0xFF, 0xFF}));
}

TEST_F(SettingsStream, RoundTripThroughHeaderAndPayload)
{
    ZizUzoSettings saved;
    saved.put_Multiplier(515);
    saved.put_EnableMultiplier(0);
    saved.put_Enabled(1);
    StreamPtr stream;
    MakeStream(SavedStream(saved), &stream);
    // A value other than the expected 0, so the check below proves that the header reader wrote
    // it.
    DWORD dwVersion = 77;
    // The header has to be read first: that leaves the stream at byte 24, where the payload
    // begins.
    ASSERT_EQ(ReadVersionHeader(stream.p, &dwVersion), S_OK);
    EXPECT_EQ(dwVersion, 0u);
    ASSERT_EQ(ZizUzoStream::ReadPayload(m_settings, stream.p), S_OK);
    ExpectSettings(m_settings, 515, 0, 1);
}

TEST_F(SettingsStream, PayloadReadsEachFlagFromItsOwnOffset)
{
    StreamPtr stream;
    // 0x012C is 300. The flags differ, 5 at offset 4 and 7 at offset 6, so swapped reads would
    // fail; ExpectSettings takes EnableMultiplier before Enabled, hence 7, 5.
    MakeStream({0x2C, 0x01, 0, 0, 0x05, 0x00, 0x07, 0x00}, &stream);
    ASSERT_EQ(ZizUzoStream::ReadPayload(m_settings, stream.p), S_OK);
    ExpectSettings(m_settings, 300, 7, 5);
}

TEST_F(SettingsStream, PayloadMultiplierIsClamped)
{
    StreamPtr low, high;
    // The stored 7 is raised to 50, and 0x2710, which is 10000, is lowered to 1000.
    MakeStream({7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, &low);
    MakeStream({0x10, 0x27, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, &high);
    ASSERT_EQ(ZizUzoStream::ReadPayload(m_settings, low.p), S_OK);
    EXPECT_EQ(m_settings.Multiplier(), 50);
    ASSERT_EQ(ZizUzoStream::ReadPayload(m_settings, high.p), S_OK);
    EXPECT_EQ(m_settings.Multiplier(), 1000);
}

// Mended: a truncated payload is an invalid file, not a successful load.
TEST_F(SettingsStream, ShortPayloadFailsAndChangesNothing)
{
    // The cuts fall before the multiplier, inside it, inside the first flag and one byte before
    // the end. At 5 and 7 bytes the multiplier is complete, so storing it before the whole payload
    // has arrived would be caught.
    for (size_t cb : {0u, 1u, 5u, 7u}) {
        StreamPtr stream;
        MakeStream(Concat(Utf16("00000000000 "), Bytes(cb, 0x01)), &stream);
        DWORD dwVersion = 0;
        ASSERT_EQ(ReadVersionHeader(stream.p, &dwVersion), S_OK);
        Preset();
        EXPECT_EQ(ZizUzoStream::ReadPayload(m_settings, stream.p), VFW_E_INVALID_FILE_FORMAT) << cb;
        ExpectPresetUnchanged();
    }
}

TEST_F(SettingsStream, NullStreamsAreRefused)
{
    DWORD dwVersion = 0;
    Preset();
    EXPECT_EQ(ZizUzoStream::WritePayload(m_settings, nullptr), E_POINTER);
    EXPECT_EQ(ZizUzoStream::ReadPayload(m_settings, nullptr), E_POINTER);
    EXPECT_EQ(WriteInt(nullptr, 0), E_POINTER);
    EXPECT_EQ(ReadVersionHeader(nullptr, &dwVersion), E_POINTER);
    ExpectPresetUnchanged();
}

struct HeaderCase {
    const char* pszCase;
    Bytes bytes;
    HRESULT hr;
    DWORD dwVersion;   // when hr is S_OK
    // Counted in bytes, two for each character, terminator included.
    ULONG cbConsumed;  // when hr is S_OK
};

class VersionHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(VersionHeader, Parses)
{
    const HeaderCase& c = GetParam();
    StreamPtr stream;
    // The two extra bytes form one more character after the terminator, so reading too far moves
    // the position checked below.
    MakeStream(Concat(c.bytes, {0xEE, 0xEE}), &stream);
    DWORD dwVersion = 0xDEADBEEF;
    EXPECT_EQ(ReadVersionHeader(stream.p, &dwVersion), c.hr);
    if (c.hr != S_OK) {
        EXPECT_EQ(dwVersion, 0xDEADBEEFu) << "written only on success";
        return;
    }
    EXPECT_EQ(dwVersion, c.dwVersion);
    ULARGE_INTEGER pos{};
    const LARGE_INTEGER zero{};
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, c.cbConsumed) << "the terminator is consumed, nothing after it";
}

// A lone terminator counts as version 0, and a minus is accepted only as the first character. The
// negative number comes back wrapped into the DWORD, so -5 reads as 0xFFFFFFFB.
const HeaderCase kHeaders[] = {
    {"VersionZero", Utf16("00000000000 "), S_OK, 0, 24},
    {"VersionSeven", Utf16("00000000007 "), S_OK, 7, 24},
    {"Negative", Utf16("-0000000005 "), S_OK, DWORD(-5), 24},
    {"EndsAtTab", Utf16("12\t"), S_OK, 12, 6},
    {"EndsAtLineFeed", Utf16("3\n"), S_OK, 3, 4},
    {"EndsAtCarriageReturn", Utf16("4\r"), S_OK, 4, 4},
    {"EndsAtNul", Concat(Utf16("42"), {0, 0}), S_OK, 42, 6},
    {"NoDigits", Utf16(" "), S_OK, 0, 2},
    {"BeginsWithALetter", Utf16("A0000000000 "), VFW_E_INVALID_FILE_FORMAT, 0, 0},
    {"LetterInside", Utf16("00000x00000 "), VFW_E_INVALID_FILE_FORMAT, 0, 0},
    {"MinusInside", Utf16("1-2 "), VFW_E_INVALID_FILE_FORMAT, 0, 0},
    {"TwoMinus", Utf16("--1 "), VFW_E_INVALID_FILE_FORMAT, 0, 0},
    {"TooLong", Utf16("0000000000000 "), VFW_E_INVALID_FILE_FORMAT, 0, 0},
    {"NonAsciiDigit", {0x60, 0x06, 0x20, 0x00}, VFW_E_INVALID_FILE_FORMAT, 0, 0},
};

// The case names become parts of gtest test names, so they must be unique and hold only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Texts, VersionHeader, ::testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.pszCase); });

TEST(VersionHeaderEnd, StreamEndingInsideTheHeaderIsInvalid)
{
    // No data, digits without a terminator, and half a character. These can't join the table
    // above, whose test appends two bytes that would supply a further character.
    for (const Bytes& bytes : {Bytes{}, Utf16("0000"), Bytes{'0'}}) {
        StreamPtr stream;
        MakeStream(bytes, &stream);
        DWORD dwVersion = 0;
        EXPECT_EQ(ReadVersionHeader(stream.p, &dwVersion), VFW_E_INVALID_FILE_FORMAT);
    }
}

// A stream whose every Read and Write fails with a code of its own.
class CFailingStream final : public IStream {
public:
    explicit CFailingStream(HRESULT hr) : m_hr(hr) {}
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the object lives on the test's stack and Release must not
    // delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void*, ULONG, ULONG* pcb) override
    {
        if (pcb) *pcb = 0;
        ++m_nCalls;
        return m_hr;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG* pcb) override
    {
        if (pcb) *pcb = 0;
        ++m_nCalls;
        return m_hr;
    }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

    // Reads and Writes share this one counter.
    int m_nCalls = 0;

private:
    HRESULT m_hr;
};

TEST_F(SettingsStream, StreamFailuresAreReturnedAndChangeNothing)
{
    // Write returns this read code too. What matters is that it comes back unchanged, unlike a
    // short read, which becomes VFW_E_INVALID_FILE_FORMAT.
    CFailingStream stream(STG_E_READFAULT);
    DWORD dwVersion = 0xDEADBEEF;
    Preset();
    EXPECT_EQ(ReadVersionHeader(&stream, &dwVersion), STG_E_READFAULT);
    EXPECT_EQ(ZizUzoStream::ReadPayload(m_settings, &stream), STG_E_READFAULT);
    EXPECT_EQ(ZizUzoStream::WritePayload(m_settings, &stream), STG_E_READFAULT);
    EXPECT_EQ(WriteInt(&stream, 0), STG_E_READFAULT);
    // Two Reads and two Writes: each function stops at its first failure and does not retry.
    EXPECT_EQ(stream.m_nCalls, 4) << "one Read or Write each";
    EXPECT_EQ(dwVersion, 0xDEADBEEFu);
    ExpectPresetUnchanged();
}

}  // namespace
