// Helpers of the filter tests: video types built byte by byte, memory that
// ends at an inaccessible page, and small fake peers (a downstream pin, an
// allocator, media samples) that record what the filter asked of them.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <amvideo.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "GuardedBuffer.h"

namespace pxv::test {

// A video type as fields and format bytes, to be mutated by the tests.
struct VideoTypeDesc {
    GUID majortype = MEDIATYPE_Video;
    GUID subtype = MEDIASUBTYPE_RGB24;
    GUID formattype = FORMAT_VideoInfo;
    std::vector<BYTE> format;  // VIDEOINFOHEADER, then the palette if any

    VIDEOINFOHEADER& Vih() { return *reinterpret_cast<VIDEOINFOHEADER*>(format.data()); }
    BITMAPINFOHEADER& Bmi() { return Vih().bmiHeader; }
    BYTE* Palette() { return format.data() + sizeof(VIDEOINFOHEADER); }
};

// A bottom-up RGB24 type with believable rectangles, rates and frame time.
VideoTypeDesc Rgb24Type(LONG width, LONG height);
// An RGB8 type with a grey palette of `entries` entries (biClrUsed 0 when
// entries is 256, else entries).
VideoTypeDesc Grey8Type(LONG width, LONG height, DWORD entries = 256);
// An RGB8 type whose palette has these greys in this order (biClrUsed their
// count, or 0 with bClrUsedZero for 256 of them).
VideoTypeDesc PaletteType(LONG width, LONG height, const std::vector<BYTE>& greys, bool bClrUsedZero = false);
// The greys of a type's palette, in entry order.
std::vector<BYTE> PaletteGreys(VideoTypeDesc desc);

// An AM_MEDIA_TYPE built from a description. Guarded: the format block ends
// at an inaccessible page. Otherwise it is a CoTaskMem block, as the runtime
// hands them out.
class MediaType {
public:
    enum class Placement { TaskMemory, Guarded };
    explicit MediaType(const VideoTypeDesc& desc, Placement placement = Placement::TaskMemory);
    MediaType(const MediaType&) = delete;
    MediaType& operator=(const MediaType&) = delete;
    ~MediaType();

    AM_MEDIA_TYPE* Get() { return &m_mt; }
    const AM_MEDIA_TYPE* operator->() const { return &m_mt; }

private:
    AM_MEDIA_TYPE m_mt{};
    std::unique_ptr<GuardedBuffer> m_pGuarded;
};

// Frees what an AM_MEDIA_TYPE owns (format block, pUnk) and zeroes it.
void FreeMediaTypeContents(AM_MEDIA_TYPE& mt);

// Interfaces of a fake, counted so that a test can check every reference
// handed to the filter came back. The fakes live on the stack or in a
// fixture, with one reference of their owner.
class RefCounted {
public:
    ULONG AddRefImpl() { return static_cast<ULONG>(++m_cRef); }
    ULONG ReleaseImpl() { return static_cast<ULONG>(--m_cRef); }
    LONG References() const { return m_cRef; }

private:
    std::atomic<LONG> m_cRef{1};
};

#define TEST_FAKE_IUNKNOWN                                         \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override; \
    STDMETHODIMP_(ULONG) AddRef() override                         \
    {                                                              \
        return AddRefImpl();                                       \
    }                                                              \
    STDMETHODIMP_(ULONG) Release() override                        \
    {                                                              \
        return ReleaseImpl();                                      \
    }

// A fake of one interface, counted as above.
template <class I>
class FakeUnknown : public RefCounted, public I {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == __uuidof(I)) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }
    ULONG References() const { return static_cast<ULONG>(RefCounted::References()); }
};

// A downstream pin that answers QueryAccept as told and keeps what it saw.
class FakePin : public FakeUnknown<IPin> {
public:
    explicit FakePin(HRESULT hrAccept) : m_hrAccept(hrAccept) {}

    int m_cQueryAccept = 0;
    const AM_MEDIA_TYPE* m_pSeen = nullptr;  // the pointer passed, not to be used after the call
    GUID m_seenSubtype = GUID_NULL;
    std::vector<BYTE> m_seenFormat;

    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
    STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
    STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

private:
    HRESULT m_hrAccept;
};

// An allocator whose SetProperties answers as told: its result, and the
// request granted with the count and size reduced by the given amounts.
class FakeAllocator : public FakeUnknown<IMemAllocator> {
public:
    FakeAllocator(HRESULT hr, long cFewerBuffers, long cbSmaller)
        : m_hr(hr), m_cFewerBuffers(cFewerBuffers), m_cbSmaller(cbSmaller)
    {
    }

    int m_cSetProperties = 0;
    ALLOCATOR_PROPERTIES m_request{};

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return E_NOTIMPL; }
    STDMETHODIMP Decommit() override { return E_NOTIMPL; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

private:
    HRESULT m_hr;
    long m_cFewerBuffers;
    long m_cbSmaller;
};

// A sample over a guarded buffer of its full size; GetActualDataLength says
// what the test sets. Property setters are counted: the transform of one
// frame must leave them to the transform base.
class FakeSample : public FakeUnknown<IMediaSample> {
public:
    FakeSample(std::size_t cbBuffer, LONG cbActual);

    GuardedBuffer m_buffer;
    LONG m_cbActual;
    HRESULT m_hrGetPointer = S_OK;
    int m_cSetActualDataLength = 0;
    int m_cPropertyWrites = 0;

    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(m_buffer.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return Written(); }
    STDMETHODIMP IsSyncPoint() override { return S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return Written(); }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return Written(); }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_cbActual; }
    STDMETHODIMP SetActualDataLength(LONG cb) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return Written(); }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return Written(); }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return Written(); }

private:
    HRESULT Written()
    {
        ++m_cPropertyWrites;
        return S_OK;
    }
};

// Deterministic bytes with plenty of edges.
std::vector<BYTE> PatternBytes(std::size_t cb, std::uint32_t seed);

// What the filter's Transform must have made of one input frame: the
// engine's output over the frame's pixels; the bytes it does not write (row
// padding) are taken from the actual output.
std::vector<BYTE> ExpectedOutput(const std::vector<BYTE>& input, const std::vector<BYTE>& actualOutput,
                                 LONG width, LONG height, WORD bitCount, LONG multiplier);

// The same for an 8-bit frame of palette indices, worked pixel by pixel:
// each index through the palette to its grey (black for an index past the
// palette), the engine's frame over the greys, each grey back to the entry
// nearest to it (the lowest index among equally near ones).
std::vector<BYTE> ExpectedPaletteOutput(const std::vector<BYTE>& input, const std::vector<BYTE>& actualOutput,
                                        LONG width, LONG height, const std::vector<BYTE>& greys,
                                        LONG multiplier);

}  // namespace pxv::test
