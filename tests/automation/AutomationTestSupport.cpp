/*
 * Makes the filters, byte strings and streams that the automation tests work with, and checks that
 * no filter outlives its test. The fixture demands zero live base-layer objects before and after a
 * test, so each reference a test takes must be gone before the base TearDown runs. The allocation
 * spy sees the whole process but compares size and thread, so it refuses memory just to the thread
 * that made it.
 */
#include "AutomationTestSupport.h"

#include <cstring>

#include "FilterTestSupport.h"

namespace pxv::test {

FilterRef::FilterRef() : m_pFilter(pxv::test::NewZizUzoFilter())
{
    EXPECT_NE(nullptr, m_pFilter);
}

// The member is cleared before the call, so the destructor after an explicit Release finds null
// and releases nothing twice.
LONG FilterRef::Release()
{
    CZizUzoFilter* pFilter = m_pFilter;
    m_pFilter = nullptr;
    return pFilter ? static_cast<LONG>(pFilter->Release()) : -1;
}

ULONG ReferenceCount(IUnknown* pUnknown)
{
    pUnknown->AddRef();
    return pUnknown->Release();
}

void SettingsKeyFixture::SetUp()
{
    ASSERT_EQ(0, CBaseObject::ObjectsActive());
    ASSERT_FALSE(m_key.KeyExists());
}

void SettingsKeyFixture::TearDown()
{
    EXPECT_EQ(0, CBaseObject::ObjectsActive()) << "a filter, pin or pass-through is left";
}

std::vector<BYTE> Dword(DWORD value)
{
    std::vector<BYTE> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

std::vector<BYTE> Word(WORD value)
{
    std::vector<BYTE> bytes(2);
    std::memcpy(bytes.data(), &value, 2);
    return bytes;
}

CComRef<IStream> StreamOf(const std::vector<BYTE>& bytes)
{
    CComRef<IStream> pStream;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, pStream.ReleaseAndGetAddressOf()));
    if (pStream && !bytes.empty()) {
        EXPECT_EQ(S_OK, pStream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr));
        // Write leaves the position behind the last byte; without the seek a reader would get
        // nothing.
        const LARGE_INTEGER zero{};
        EXPECT_EQ(S_OK, pStream->Seek(zero, STREAM_SEEK_SET, nullptr));
    }
    return pStream;
}

std::vector<BYTE> StreamBytes(IStream* pStream)
{
    HGLOBAL hGlobal = nullptr;
    EXPECT_EQ(S_OK, GetHGlobalFromStream(pStream, &hGlobal));
    STATSTG stat{};
    EXPECT_EQ(S_OK, pStream->Stat(&stat, STATFLAG_NONAME));
    const auto* p = static_cast<const BYTE*>(GlobalLock(hGlobal));
    // The length comes from Stat because the memory block can be larger than the stream's
    // contents.
    std::vector<BYTE> bytes(p, p + stat.cbSize.QuadPart);
    GlobalUnlock(hGlobal);
    return bytes;
}

std::vector<BYTE> Utf16Bytes(const std::string& text)
{
    std::vector<BYTE> bytes;
    for (const char ch : text) {
        bytes.push_back(static_cast<BYTE>(ch));
        bytes.push_back(0);
    }
    return bytes;
}

FailingTaskAllocations::FailingTaskAllocations(SIZE_T cbFail)
    : m_cbFail(cbFail), m_dwThread(GetCurrentThreadId())
{
    m_bRegistered = CoRegisterMallocSpy(this) == S_OK;
}

FailingTaskAllocations::~FailingTaskAllocations()
{
    // Revoked only if this object was registered, so a failed registration never removes another
    // spy.
    if (m_bRegistered) {
        CoRevokeMallocSpy();
    }
}

STDMETHODIMP FailingTaskAllocations::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IMallocSpy) {
        *ppv = static_cast<IMallocSpy*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(SIZE_T) FailingTaskAllocations::PreAlloc(SIZE_T cbRequest)
{
    // A zero count makes the allocation fail.
    if (cbRequest == m_cbFail && GetCurrentThreadId() == m_dwThread) {
        ++m_cRefused;
        return 0;
    }
    return cbRequest;
}

}  // namespace pxv::test
