// CPersistStream over real OLE memory streams: the version header, the
// payload round trip, the dirty flag, and every failure of the stream.
#include "streams.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFilters.h"

namespace {

// {A4E1C3B2-55D0-4C7B-8E21-3F6A9D0B1C02}
const CLSID CLSID_TestPersist = {
    0xa4e1c3b2, 0x55d0, 0x4c7b, {0x8e, 0x21, 0x3f, 0x6a, 0x9d, 0x0b, 0x1c, 0x02}};

// Serves as the outer unknown of the persist objects. Release only counts down and never deletes,
// so the owner can be a plain fixture member; the count starts at 1 for that holder.
struct CountingOwner : IUnknown {
    LONG m_cRef = 1;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        // Clears the caller's pointer and refuses every interface. That refusal is how a test
        // recognises that a query was answered here and not by the persist object.
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_cRef); }
};

// Persists one 8-byte record, the way a filter keeps its settings.
class CTestPersist : public CPersistStream {
public:
    explicit CTestPersist(IUnknown* pOwner) : CPersistStream(pOwner, nullptr) {}
    STDMETHODIMP GetClassID(CLSID* pClsid) override
    {
        if (!pClsid) return E_POINTER;
        *pClsid = CLSID_TestPersist;
        return S_OK;
    }
    HRESULT WriteToStream(IStream* pStream) override
    {
        return pStream->Write(m_data, sizeof(m_data), nullptr);
    }
    // Reads into a local buffer and copies to m_data only when all 8 bytes came, so a short read
    // leaves the old record whole. m_cReads goes up on entry, which lets a test show that Load
    // never got as far as the payload.
    HRESULT ReadFromStream(IStream* pStream) override
    {
        ++m_cReads;
        BYTE data[8];
        ULONG cbRead = 0;
        const HRESULT hr = pStream->Read(data, sizeof(data), &cbRead);
        // cbRead starts at 0, so a Read that fails without setting it also leaves here. With 3
        // bytes left, a memory stream gives S_OK and cbRead 3, and that S_OK is passed on.
        if (cbRead < sizeof(data)) return hr;
        memcpy(m_data, data, sizeof(data));
        return S_OK;
    }
    // Counts the payload alone. The header of 12 two-byte characters comes on top in GetSizeMax:
    // 24 + 8 = 32.
    int SizeMax() override { return sizeof(m_data); }
    DWORD GetSoftwareVersion() override { return m_version; }

    BYTE m_data[8] = {0x64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    DWORD m_version = 0;
    int m_cReads = 0;
};

// A memory stream whose reads or writes fail from a given call on.
class CFaultyStream : public IStream {
public:
    CFaultyStream() { CreateStreamOnHGlobal(nullptr, TRUE, &m_pStream); }
    ~CFaultyStream() { m_pStream->Release(); }
    // The number of calls let through before failures start: 0 fails the first call, 1 the second,
    // and a negative value turns failing off. The matching counter advances only while its limit
    // is set, because && skips the increment otherwise.
    int m_failWriteFrom = -1;
    int m_failReadFrom = -1;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is fixed because these streams are local variables: their scope ends them, not
    // Release.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (m_failReadFrom >= 0 && m_cReads++ >= m_failReadFrom) return STG_E_READFAULT;
        return m_pStream->Read(pv, cb, pcbRead);
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (m_failWriteFrom >= 0 && m_cWrites++ >= m_failWriteFrom) return STG_E_MEDIUMFULL;
        return m_pStream->Write(pv, cb, pcbWritten);
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pNew) override
    {
        return m_pStream->Seek(move, origin, pNew);
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override { return m_pStream->SetSize(size); }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG* pStat, DWORD flags) override { return m_pStream->Stat(pStat, flags); }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    IStream* m_pStream = nullptr;
    int m_cWrites = 0;
    int m_cReads = 0;
};

class PersistStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &m_pStream)); }
    void TearDown() override { m_pStream->Release(); }

    void Rewind(IStream* pStream = nullptr)
    {
        LARGE_INTEGER zero = {};
        (pStream ? pStream : m_pStream)->Seek(zero, STREAM_SEEK_SET, nullptr);
    }
    // Returns the whole stream whatever the current position is, taking the size from Stat. It
    // rewinds before reading and again afterwards, so the caller finds the stream at its start.
    std::vector<BYTE> Contents()
    {
        STATSTG stat = {};
        m_pStream->Stat(&stat, STATFLAG_NONAME);
        std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
        Rewind();
        ULONG cbRead = 0;
        m_pStream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &cbRead);
        Rewind();
        return bytes;
    }
    // Writes the characters without the terminating null, then the raw payload bytes, and rewinds
    // so that Load can follow directly.
    void WriteText(const wchar_t* psz, const std::vector<BYTE>& payload = {})
    {
        m_pStream->Write(psz, static_cast<ULONG>(wcslen(psz) * sizeof(WCHAR)), nullptr);
        if (!payload.empty()) m_pStream->Write(payload.data(), static_cast<ULONG>(payload.size()), nullptr);
        Rewind();
    }

    CountingOwner m_owner;
    IStream* m_pStream = nullptr;
};

// Copies the first 24 bytes as 12 two-byte characters. The vector must hold at least that many, so
// callers check its size first.
std::wstring HeaderOf(const std::vector<BYTE>& bytes)
{
    std::wstring text(12, L'?');
    memcpy(&text[0], bytes.data(), 24);
    return text;
}

// The number takes 11 characters, padded with zeros, and one space ends it. A minus sign uses up
// one of the 11 places: -5 becomes the sign, ten digits and the space.
TEST_F(PersistStreamTest, SaveWritesTheVersionHeaderThenThePayload)
{
    struct Case {
        DWORD version;
        const wchar_t* header;
    };
    const Case cases[] = {
        {0, L"00000000000 "},
        {7, L"00000000007 "},
        {2147483647u, L"02147483647 "},
        {static_cast<DWORD>(-5), L"-0000000005 "},
    };
    for (const Case& c : cases) {
        // SetSize does not move the seek position, so emptying the stream and rewinding it belong
        // together.
        m_pStream->SetSize(ULARGE_INTEGER{});
        Rewind();
        CTestPersist persist(&m_owner);
        persist.m_version = c.version;
        ASSERT_EQ(S_OK, persist.Save(m_pStream, TRUE));
        const std::vector<BYTE> bytes = Contents();
        ASSERT_EQ(32u, bytes.size());
        EXPECT_EQ(c.header, HeaderOf(bytes));
        EXPECT_EQ(0, memcmp(persist.m_data, bytes.data() + 24, 8));
    }
}

TEST_F(PersistStreamTest, LoadReadsBackWhatSaveWrote)
{
    CTestPersist saved(&m_owner);
    saved.m_version = 42;
    const BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    memcpy(saved.m_data, data, 8);
    ASSERT_EQ(S_OK, saved.Save(m_pStream, TRUE));
    Rewind();
    CTestPersist loaded(&m_owner);
    ASSERT_EQ(S_OK, loaded.Load(m_pStream));
    EXPECT_EQ(0, memcmp(data, loaded.m_data, 8));
    EXPECT_EQ(42u, loaded.FileVersion());
}

// A tab, line feed, carriage return or space ends the number, and no digits at all count as 0. A
// minus is accepted only in front. 99999999999 keeps its low 32 bits, 1215752191.
TEST_F(PersistStreamTest, HeaderForms)
{
    struct Case {
        const wchar_t* text;
        HRESULT hr;
        DWORD version;
    };
    const Case cases[] = {
        {L"12\t", S_OK, 12},
        {L"-3\n", S_OK, static_cast<DWORD>(-3)},
        {L"\r", S_OK, 0},
        {L"99999999999 ", S_OK, static_cast<DWORD>(99999999999ll & 0xFFFFFFFF)},  // wraps in 32 bits
        {L"12a ", VFW_E_INVALID_FILE_FORMAT, 0},
        {L"--1 ", VFW_E_INVALID_FILE_FORMAT, 0},
        {L"1-1 ", VFW_E_INVALID_FILE_FORMAT, 0},
        {L"0000", VFW_E_FILE_TOO_SHORT, 0},  // the stream ends inside the header
    };
    const std::vector<BYTE> payload = {9, 9, 9, 9, 9, 9, 9, 9};
    for (const Case& c : cases) {
        m_pStream->SetSize(ULARGE_INTEGER{});
        Rewind();
        m_pStream->Write(c.text, static_cast<ULONG>(wcslen(c.text) * sizeof(WCHAR)), nullptr);
        // The payload follows accepted headers only. After "0000" its bytes would be taken for
        // further header characters, and the stream would no longer end inside the header.
        if (c.hr == S_OK) m_pStream->Write(payload.data(), 8, nullptr);
        Rewind();
        CTestPersist persist(&m_owner);
        BYTE before[8];
        memcpy(before, persist.m_data, 8);
        EXPECT_EQ(c.hr, persist.Load(m_pStream)) << c.text;
        EXPECT_EQ(c.version, persist.FileVersion()) << c.text;
        if (c.hr == S_OK) {
            EXPECT_EQ(0, memcmp(payload.data(), persist.m_data, 8)) << c.text;
        } else {
            // A bad header reads no payload and changes nothing.
            EXPECT_EQ(0, persist.m_cReads) << c.text;
            EXPECT_EQ(0, memcmp(before, persist.m_data, 8)) << c.text;
        }
    }
}

TEST_F(PersistStreamTest, ShortPayloadKeepsTheData)
{
    WriteText(L"00000000000 ", {1, 2, 3});
    CTestPersist persist(&m_owner);
    BYTE before[8];
    memcpy(before, persist.m_data, 8);
    EXPECT_EQ(S_OK, persist.Load(m_pStream));  // the memory stream reports a short read as success
    EXPECT_EQ(0, memcmp(before, persist.m_data, 8));
}

TEST_F(PersistStreamTest, StreamFailuresAreReturned)
{
    CTestPersist persist(&m_owner);
    CFaultyStream headerFails;
    // Save writes twice, the header and then the payload. Limit 0 therefore hits the header, and
    // limit 1 in the next stream hits the payload.
    headerFails.m_failWriteFrom = 0;
    EXPECT_EQ(STG_E_MEDIUMFULL, persist.Save(&headerFails, FALSE));
    CFaultyStream payloadFails;
    payloadFails.m_failWriteFrom = 1;
    EXPECT_EQ(STG_E_MEDIUMFULL, persist.Save(&payloadFails, FALSE));
    EXPECT_EQ(S_FALSE, persist.IsDirty());  // failed saves leave the flag

    CFaultyStream readFails;
    // Three reads pass and the fourth fails. The header is still being read then, as m_cReads
    // stays 0. Save is not disturbed, since this limit applies to Read alone.
    readFails.m_failReadFrom = 3;
    ASSERT_EQ(S_OK, persist.Save(&readFails, TRUE));
    Rewind(&readFails);
    EXPECT_EQ(STG_E_READFAULT, persist.Load(&readFails));
    EXPECT_EQ(0, persist.m_cReads);
}

// IsDirty answers S_OK for dirty and S_FALSE for not dirty, so SUCCEEDED cannot tell them apart. A
// successful Save sets the flag to the opposite of its second argument: FALSE leaves the object
// dirty even though it was not before.
TEST_F(PersistStreamTest, DirtyFlagFollowsSave)
{
    CTestPersist persist(&m_owner);
    EXPECT_EQ(S_FALSE, persist.IsDirty());
    persist.SetDirty(TRUE);
    EXPECT_EQ(S_OK, persist.IsDirty());
    ASSERT_EQ(S_OK, persist.Save(m_pStream, TRUE));
    EXPECT_EQ(S_FALSE, persist.IsDirty());
    ASSERT_EQ(S_OK, persist.Save(m_pStream, FALSE));
    EXPECT_EQ(S_OK, persist.IsDirty());
}

TEST_F(PersistStreamTest, SizeAndArguments)
{
    CTestPersist persist(&m_owner);
    ULARGE_INTEGER size = {};
    ASSERT_EQ(S_OK, persist.GetSizeMax(&size));
    EXPECT_EQ(32u, size.QuadPart);
    EXPECT_EQ(E_POINTER, persist.GetSizeMax(nullptr));
    EXPECT_EQ(E_POINTER, persist.Load(nullptr));
    EXPECT_EQ(E_POINTER, persist.Save(nullptr, TRUE));
    EXPECT_EQ(E_POINTER, WriteInt(nullptr, 1));
    // Starts as S_OK so that E_POINTER can only have come from ReadInt, whose return value 0 is
    // also a valid number.
    HRESULT hr = S_OK;
    EXPECT_EQ(0, ReadInt(nullptr, hr));
    EXPECT_EQ(E_POINTER, hr);
}

TEST_F(PersistStreamTest, IUnknownGoesToTheOwner)
{
    CTestPersist persist(&m_owner);
    // Calls go through the interface, as a client's would. The owner's count moves from 1 to 2 and
    // back, and the query fails with the owner's E_NOINTERFACE although the object does implement
    // IPersistStream.
    IPersistStream* pPersist = &persist;
    EXPECT_EQ(2u, pPersist->AddRef());
    EXPECT_EQ(1u, pPersist->Release());
    void* pv = nullptr;
    EXPECT_EQ(E_NOINTERFACE, pPersist->QueryInterface(IID_IPersistStream, &pv));
    EXPECT_EQ(1, m_owner.m_cRef);
}

}  // namespace
