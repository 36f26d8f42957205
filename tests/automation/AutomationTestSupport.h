// Helpers of the tests of the filter as a COM object.
//
// Every filter writes the user's settings key when it is released, and the
// test executables of a build run side by side in one Wine prefix. So that
// the settings these tests store and read are their own, this executable's
// HKEY_CURRENT_USER is a private key of the process (RegOverridePredefKey):
// the filter's registry calls are the real ones, on a part of the registry
// no other executable writes. Each test still saves and restores the
// settings key around itself (SettingsKeyFixture).
#pragma once

#include "streams.h"
#include <objidl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegistryKeyGuard.h"
#include "ZizUzoFilter.h"

namespace pxv::test {

// Owns one reference of a filter made through its class-table entry.
class FilterRef {
public:
    FilterRef();  // a new filter
    explicit FilterRef(CZizUzoFilter* pFilter) : m_pFilter(pFilter) {}
    FilterRef(const FilterRef&) = delete;
    FilterRef& operator=(const FilterRef&) = delete;
    ~FilterRef() { Release(); }

    CZizUzoFilter* operator->() const { return m_pFilter; }
    CZizUzoFilter* Get() const { return m_pFilter; }
    // The last reference: the count the release reports (0 when it was the
    // last), or -1 when there was none.
    LONG Release();

    // A typed interface of the filter, with a reference.
    template <class I>
    CComRef<I> Query(REFIID riid) const
    {
        CComRef<I> p;
        EXPECT_EQ(S_OK, m_pFilter->QueryInterface(riid, p.ReleaseAndGetVoid()));
        return p;
    }

private:
    CZizUzoFilter* m_pFilter = nullptr;
};

// The filter's reference count as an AddRef / Release pair sees it.
ULONG ReferenceCount(IUnknown* pUnknown);

// Each test starts without the settings key and leaves it as it found it;
// every live object of the base layer is gone at the end.
class SettingsKeyFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    RegistryKeyGuard m_key{"SOFTWARE\\Quillon\\DShow\\Filters\\ZizUzo"};
};

// Registry data helpers for the settings key.
std::vector<BYTE> Dword(DWORD value);
std::vector<BYTE> Word(WORD value);

// An HGLOBAL stream holding bytes, positioned at its start.
CComRef<IStream> StreamOf(const std::vector<BYTE>& bytes);
// Everything a stream holds.
std::vector<BYTE> StreamBytes(IStream* pStream);
// ASCII text as UTF-16LE bytes.
std::vector<BYTE> Utf16Bytes(const std::string& text);

// While it lives, CoTaskMemAlloc of exactly cbFail bytes fails on the thread
// that made it (an IMallocSpy); other sizes and threads are left alone.
class FailingTaskAllocations : public IMallocSpy {
public:
    explicit FailingTaskAllocations(SIZE_T cbFail);
    ~FailingTaskAllocations();
    FailingTaskAllocations(const FailingTaskAllocations&) = delete;
    FailingTaskAllocations& operator=(const FailingTaskAllocations&) = delete;

    bool Registered() const { return m_bRegistered; }
    int Refused() const { return m_cRefused; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T cbRequest) override;
    STDMETHODIMP_(void*) PostAlloc(void* pActual) override { return pActual; }
    STDMETHODIMP_(void*) PreFree(void* pRequest, BOOL) override { return pRequest; }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void* pRequest, SIZE_T cbRequest, void** ppNewRequest, BOOL) override
    {
        *ppNewRequest = pRequest;
        return cbRequest;
    }
    STDMETHODIMP_(void*) PostRealloc(void* pActual, BOOL) override { return pActual; }
    STDMETHODIMP_(void*) PreGetSize(void* pRequest, BOOL) override { return pRequest; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T cbActual, BOOL) override { return cbActual; }
    STDMETHODIMP_(void*) PreDidAlloc(void* pRequest, BOOL) override { return pRequest; }
    STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int fActual) override { return fActual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}

private:
    const SIZE_T m_cbFail;
    const DWORD m_dwThread;
    bool m_bRegistered = false;
    int m_cRefused = 0;
};

}  // namespace pxv::test
