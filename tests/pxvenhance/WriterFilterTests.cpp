// The writer filter's media-type rules, with every format block placed
// against a guard page, and the interfaces that make it a renderer.
#include <gtest/gtest.h>

#include "streams.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include "AviReader.h"
#include "GuardedBuffer.h"
#include "AviWriterFilter.h"
#include "EnhanceGraph.h"
#include "TestSupport.h"

using namespace pxv::test;

namespace {

// An accepted 320x240 type unless a field is changed. cbFormat covers the header alone, so an
// 8-bit type has to enlarge it for its palette, as Grey does.
struct TypeSpec {
    GUID major = MEDIATYPE_Video;
    GUID subtype = MEDIASUBTYPE_RGB24;
    GUID formatType = FORMAT_VideoInfo;
    LONG width = 320;
    LONG height = 240;
    WORD bits = 24;
    DWORD compression = BI_RGB;
    DWORD biSize = sizeof(BITMAPINFOHEADER);
    DWORD clrUsed = 0;
    ULONG cbFormat = sizeof(VIDEOINFOHEADER);
};

// entries goes into the header and paletteBytes into the block's length, with no check that they
// agree: the cut-short cases depend on that.
TypeSpec Grey(DWORD entries, ULONG paletteBytes)
{
    TypeSpec desc;
    desc.subtype = MEDIASUBTYPE_RGB8;
    desc.bits = 8;
    desc.clrUsed = entries;
    desc.cbFormat = sizeof(VIDEOINFOHEADER) + paletteBytes;
    return desc;
}

// A media type whose format block (cbFormat bytes) ends at a guard page.
class GuardedType {
public:
    // The block is at least one byte long even for cbFormat 0.
    explicit GuardedType(const TypeSpec& desc) : m_block(desc.cbFormat ? desc.cbFormat : 1)
    {
        std::memset(m_block.data(), 0, m_block.size());
        m_mt.majortype = desc.major;
        m_mt.subtype = desc.subtype;
        m_mt.formattype = desc.formatType;
        m_mt.cbFormat = desc.cbFormat;
        m_mt.pbFormat = m_block.data();
        VIDEOINFOHEADER vih = {};
        vih.AvgTimePerFrame = 400000;
        vih.bmiHeader.biSize = desc.biSize;
        vih.bmiHeader.biWidth = desc.width;
        vih.bmiHeader.biHeight = desc.height;
        vih.bmiHeader.biPlanes = 1;
        vih.bmiHeader.biBitCount = desc.bits;
        vih.bmiHeader.biCompression = desc.compression;
        vih.bmiHeader.biClrUsed = desc.clrUsed;
        // For a block shorter than the header, just its leading bytes are filled, so the copy
        // stays inside the guarded memory.
        std::memcpy(m_block.data(), &vih, std::min<std::size_t>(sizeof vih, desc.cbFormat));
        for (ULONG at = sizeof vih; at + 4 <= desc.cbFormat; at += 4) {
            // The entry's index is its distance from the header's end divided by 4: at 60 bytes
            // behind the header this is entry 15, with grey 15 in all three colours.
            const BYTE grey = static_cast<BYTE>((at - sizeof vih) / 4);
            const RGBQUAD entry = {grey, grey, grey, 0};
            std::memcpy(m_block.data() + at, &entry, 4);
        }
    }
    AM_MEDIA_TYPE* Get() { return &m_mt; }

private:
    GuardedBuffer m_block;
    AM_MEDIA_TYPE m_mt = {};
};

// The type is built by a function when the test runs, so a row can hold plain field changes
// instead of a filled format block.
struct TypeCase {
    const char* name;
    bool accepted;
    std::function<TypeSpec()> make;
};

// Next to each accepted form stand types that differ from it in one property: depth against
// subtype, compression, size, format block or major type. The accepted ones fix the edges, such as
// 1x1, a width of 32767 and a 16-entry palette whose 64 bytes fill the block exactly.
const TypeCase kTypeCases[] = {
    {"Rgb24BottomUp", true, [] { return TypeSpec(); }},
    {"Rgb24TopDown", true,
     [] {
         TypeSpec s;
         s.height = -240;
         return s;
     }},
    {"Rgb24Smallest", true,
     [] {
         TypeSpec s;
         s.width = 1;
         s.height = 1;
         return s;
     }},
    {"Rgb24Widest", true,
     [] {
         TypeSpec s;
         s.width = 32767;
         s.height = -2;
         return s;
     }},
    {"Rgb24FramePastTwoGigabytes", false,
     [] {
         TypeSpec s;
         s.width = 32767;
         // Each row is 32767 * 3 = 98301 bytes, padded to 98304. Times 32767 rows this is
         // 3221127168 bytes, above the 2147483647 of a signed 32-bit size, although both sides are
         // in range by themselves.
         s.height = -32767;
         return s;
     }},
    {"Rgb8FullPalette", true, [] { return Grey(0, 1024); }},
    {"Rgb8SixteenEntriesExactBlock", true, [] { return Grey(16, 64); }},
    {"Rgb8PaletteCutShort", false, [] { return Grey(0, 1020); }},
    {"Rgb8SixteenEntriesInFifteen", false, [] { return Grey(16, 60); }},
    {"Rgb8TooManyEntries", false, [] { return Grey(257, 1028); }},
    {"Rgb32", false,
     [] {
         TypeSpec s;
         s.subtype = MEDIASUBTYPE_RGB32;
         s.bits = 32;
         return s;
     }},
    {"Rgb24SubtypeWith32Bits", false,
     [] {
         TypeSpec s;
         s.bits = 32;
         return s;
     }},
    {"Rgb8SubtypeWith24Bits", false,
     [] {
         TypeSpec s;
         s.subtype = MEDIASUBTYPE_RGB8;
         return s;
     }},
    {"Bitfields", false,
     [] {
         TypeSpec s;
         s.compression = BI_BITFIELDS;
         return s;
     }},
    {"Yuy2", false,
     [] {
         TypeSpec s;
         s.subtype = MEDIASUBTYPE_YUY2;
         s.bits = 16;
         s.compression = MAKEFOURCC('Y', 'U', 'Y', '2');
         return s;
     }},
    {"ZeroWidth", false,
     [] {
         TypeSpec s;
         s.width = 0;
         return s;
     }},
    {"NegativeWidth", false,
     [] {
         TypeSpec s;
         s.width = -320;
         return s;
     }},
    {"WidthPastAviLimit", false,
     [] {
         TypeSpec s;
         s.width = 32768;
         return s;
     }},
    {"ZeroHeight", false,
     [] {
         TypeSpec s;
         s.height = 0;
         return s;
     }},
    {"HeightPastAviLimit", false,
     [] {
         TypeSpec s;
         // The sign gives the row order, so the limit has to be applied to the magnitude: 32768
         // rows are one too many in either direction.
         s.height = -32768;
         return s;
     }},
    {"SmallestNegativeHeight", false,
     [] {
         TypeSpec s;
         // This is the smallest LONG, whose negation does not fit a LONG. Code that takes the
         // absolute value before it checks the range would overflow here.
         s.height = LONG(0x80000000u);
         return s;
     }},
    {"ShortBitmapHeader", false,
     [] {
         TypeSpec s;
         // One byte less than the 40 of a BITMAPINFOHEADER.
         s.biSize = 39;
         return s;
     }},
    {"FormatBlockShort", false,
     [] {
         TypeSpec s;
         // One byte short of the header. As the block ends at the guard page, reading a whole
         // VIDEOINFOHEADER before checking the length would crash.
         s.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
         return s;
     }},
    {"VideoInfo2", false,
     [] {
         TypeSpec s;
         s.formatType = FORMAT_VideoInfo2;
         return s;
     }},
    {"Audio", false,
     [] {
         TypeSpec s;
         s.major = MEDIATYPE_Audio;
         return s;
     }},
};

// This is what failure messages show for a case instead of the bytes of its std::function.
void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class WriterTypeRules : public ::testing::TestWithParam<TypeCase> {};

TEST_P(WriterTypeRules, AcceptsOnlyUncompressedRgb24AndRgb8)
{
    const TypeCase& c = GetParam();
    GuardedType type(c.make());
    AviVideoFormat format;
    // The same call serves both outcomes; format is looked at only after an accepted type.
    EXPECT_EQ(c.accepted, CAviWriterInputPin::FormatOf(*type.Get(), format));
    if (c.accepted) {
        EXPECT_EQ(type.Get()->subtype == MEDIASUBTYPE_RGB8 ? 8 : 24, format.header.biBitCount);
        EXPECT_EQ(400000, format.frameTime);
        if (format.header.biBitCount == 8) {
            ASSERT_FALSE(format.palette.empty());
            // With grey i at entry i, the last green value must be the entry count less one. A
            // palette that was padded to 256 entries or shifted would not match.
            EXPECT_EQ(format.palette.size() - 1, format.palette.back().rgbGreen) << "the palette as given";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, WriterTypeRules, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WriterTypeRules, ATypeWithoutFormatBlockIsRefused)
{
    // Everything but pbFormat is valid here, so the null pointer is the one reason to refuse.
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    mt.formattype = FORMAT_VideoInfo;
    mt.cbFormat = sizeof(VIDEOINFOHEADER);
    AviVideoFormat format;
    EXPECT_FALSE(CAviWriterInputPin::FormatOf(mt, format));
}

TEST(WriterFilter, IsARendererWithOneInputPinThatChecksTypes)
{
    ScratchFolder folder;
    std::wstring problem;
    // The reference from Create is adopted, not added to, so that the Reset at the end of the test
    // is the final release.
    CComRef<CAviWriterFilter> writer(CAviWriterFilter::Create(folder.File(L"out.avi"), problem), false);
    ASSERT_TRUE(writer) << std::string(problem.begin(), problem.end());
    EXPECT_EQ(1u, folder.Names().size()) << "the temporary file exists from the start";

    CComRef<IAMFilterMiscFlags> pFlags;
    ASSERT_EQ(S_OK, writer->QueryInterface(IID_IAMFilterMiscFlags, pFlags.ReleaseAndGetVoid()));
    EXPECT_EQ(ULONG(AM_FILTER_MISC_FLAGS_IS_RENDERER), pFlags->GetMiscFlags());
    CComRef<IMediaSeeking> pSeeking;
    EXPECT_EQ(S_OK, writer->QueryInterface(IID_IMediaSeeking, pSeeking.ReleaseAndGetVoid()));
    CLSID clsid = {};
    EXPECT_EQ(S_OK, writer->GetClassID(&clsid));
    EXPECT_EQ(CLSID_PxvAviWriter, clsid);

    CComRef<IPin> pIn = FindPin(writer.Get(), PINDIR_INPUT);
    ASSERT_TRUE(pIn);
    EXPECT_FALSE(FindPin(writer.Get(), PINDIR_OUTPUT));
    GuardedType good{TypeSpec()};
    EXPECT_EQ(S_OK, pIn->QueryAccept(good.Get()));
    TypeSpec rgb32;
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    rgb32.bits = 32;
    GuardedType bad(rgb32);
    // The refusal is S_FALSE, not an error code, so the comparison has to be exact.
    EXPECT_EQ(S_FALSE, pIn->QueryAccept(bad.Get()));

    // Released without a run: the file goes with it.
    pIn.Reset();
    pFlags.Reset();
    pSeeking.Reset();
    // The other references are gone by now, so this release ends the filter, and its temporary
    // file must go with it since nothing was committed.
    writer.Reset();
    EXPECT_TRUE(folder.Names().empty());
}

TEST(WriterFilter, AnOutputThatCannotBeCreatedIsRefusedAtOnce)
{
    ScratchFolder folder;
    std::wstring problem;
    CAviWriterFilter* pWriter = CAviWriterFilter::Create(folder.File(L"no\\such\\folder\\out.avi"), problem);
    EXPECT_EQ(nullptr, pWriter);
    EXPECT_NE(std::wstring::npos, problem.find(L"cannot create the output file"));
}

// --- the pin's streaming contract, driven by a fake peer -------------------

// The output pin at the other end of a connection: just enough for the
// writer's pin to accept it (its direction).
class CFakeOutputPin : public IPin {
public:
    // The interface pointer is given out without AddRef. That fits the fixed counts below: the pin
    // is a member of the fixture and its lifetime does not depend on its references.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPin) {
            *ppv = static_cast<IPin*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants and Release deletes nothing. The fixture therefore has to keep the
    // pin alive longer than the writer connected to it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return S_OK; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override
    {
        // The pin belongs to no filter, so the filter pointer is null and the caller has no
        // reference to release.
        if (!pInfo) return E_POINTER;
        *pInfo = PIN_INFO{nullptr, PINDIR_OUTPUT, L"Fake"};
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pDir) override
    {
        if (!pDir) return E_POINTER;
        *pDir = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
};

using SampleWrap = std::function<IMediaSample*(IMediaSample*)>;

// Runs steps that end with the writer stopped on a thread of their own, and
// ends the process if they are not done within a minute: a sample the
// writer did not give back would keep its allocator's Decommit waiting.
void RunBounded(const char* what, const std::function<void()>& steps)
{
    std::mutex mx;
    // These locals are used by the runner through references, so this function may return only
    // after the join. When the runner hangs, ending the process is the way out that leaves no
    // thread with dangling references.
    std::condition_variable cv;
    bool bDone = false;
    std::thread runner([&] {
        // A failed ASSERT inside steps returns from steps alone. bDone is still set then, and the
        // caller goes on after RunBounded, so later checks must cope with steps that were cut
        // short.
        steps();
        std::lock_guard<std::mutex> lock(mx);
        bDone = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mx);
    // The predicate covers both a spurious wakeup and a runner that finished before the wait
    // began.
    if (!cv.wait_for(lock, std::chrono::minutes(1), [&] { return bDone; })) {
        ADD_FAILURE() << what << " did not end within a minute";
        // _Exit skips destructors and does not flush the streams, so the failure message has to be
        // pushed out first.
        std::fflush(nullptr);
        std::_Exit(3);
    }
    lock.unlock();
    runner.join();
}

// The writer connected to a fake peer with an 8-bit grey type, paused, and
// fed with samples from the system's memory allocator.
class WriterPinTest : public ::testing::Test {
public:
    static constexpr LONG kWidth = 6;  // rows of 8 bytes: 2 bytes of padding
    static constexpr LONG kHeight = 3;
    // 24 bytes: 3 rows of 6 pixels, each padded to 8. The number returns in the message that
    // ShortSample expects.
    static constexpr LONG kImage = 8 * kHeight;

protected:
    // Derived fixtures that need another size or limit override this and call Connect themselves;
    // connecting twice would replace the writer under a live connection.
    void SetUp() override { Connect(kWidth, kHeight, CAviFileWriter::kNoLimit); }

    // 8-bit frames of width x height, into a file that may not grow past
    // maxBytes. bOpen: the allocator is sized for one buffer and not yet
    // committed when the writer learns of it, as an output pin does; else
    // it is committed already and cannot be changed. prefix: the bytes the
    // allocator keeps in front of each buffer.
    void Connect(LONG width, LONG height, std::uint64_t maxBytes, bool bOpen = false, LONG prefix = 0)
    {
        // A row is rounded up to a multiple of 4: (6 + 3) & ~3 is 8, and a width of 1024 stays
        // 1024.
        const LONG image = ((width + 3) & ~3) * height;
        m_type.reset(new GuardedType(GreyType(width, height)));
        std::wstring problem;
        // maxBytes lets a test make a write fail at a chosen frame without filling a disk.
        m_writer = CComRef<CAviWriterFilter>(CAviWriterFilter::Create(m_target, problem, maxBytes), false);
        ASSERT_TRUE(m_writer);
        m_pIn = FindPin(m_writer.Get(), PINDIR_INPUT);
        ASSERT_EQ(S_OK, m_pIn->QueryInterface(IID_IMemInputPin, m_pMemInput.ReleaseAndGetVoid()));
        // The order is the one a graph follows: connect with a type, agree on an allocator, then
        // pause. The writer knows the frame size when it hears of the allocator.
        ASSERT_EQ(S_OK, m_pIn->ReceiveConnection(&m_peer, m_type->Get()));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IMemAllocator, m_pAllocator.ReleaseAndGetVoid()));
        // The 16 spare bytes let a test deliver a sample longer than the image. One buffer is the
        // least a filter can ask for, so extra buffers found later must be the writer's doing.
        ALLOCATOR_PROPERTIES request = {bOpen ? 1 : 2, image + 16, 1, prefix};
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(S_OK, m_pAllocator->SetProperties(&request, &actual));
        // A committed allocator refuses new properties. Committing before NotifyAllocator
        // therefore takes from the writer the chance to ask for more buffers, and committing after
        // it leaves that chance open.
        if (!bOpen) {
            ASSERT_EQ(S_OK, m_pAllocator->Commit());
        }
        ASSERT_EQ(S_OK, m_pMemInput->NotifyAllocator(m_pAllocator.Get(), FALSE));
        if (bOpen) {
            ASSERT_EQ(S_OK, m_pAllocator->Commit());
        }
        ASSERT_EQ(S_OK, m_writer->Pause());
    }

    void TearDown() override
    {
        // The writer stops first so that it gives back the samples it holds, then the allocator
        // can be decommitted, and the pin is disconnected from a stopped filter. The null checks
        // matter because this also runs after a Connect that failed halfway.
        if (m_writer) m_writer->Stop();
        if (m_pAllocator) m_pAllocator->Decommit();
        if (m_pIn) m_pIn->Disconnect();
    }

    static TypeSpec GreyType(LONG width, LONG height)
    {
        TypeSpec desc = Grey(0, 1024);
        desc.width = width;
        desc.height = height;
        return desc;
    }
    // The width stays 6, so a type made for a height of -3 has the same image size as the
    // connected one and differs in row order alone.
    static TypeSpec GreyType(LONG height) { return GreyType(kWidth, height); }

    static std::vector<BYTE> FrameBytes(int frame, LONG length)
    {
        std::vector<BYTE> bytes(static_cast<std::size_t>(length));
        // Byte i of a frame is frame * 16 + i, cut to 8 bits: byte 5 of frame 2 is 37. Frames
        // whose numbers differ by 16 are identical, so a test that checks order must stay within
        // 16 frames.
        for (LONG i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>(frame * 16 + i);
        return bytes;
    }

    // One sample of length bytes: frame * 16 + i, and the type it brings.
    // wrap: what the writer is given instead of the allocator's sample.
    HRESULT Deliver(int frame, LONG length, AM_MEDIA_TYPE* pType = nullptr,
                    const SampleWrap& wrap = nullptr)
    {
        IMediaSample* pRaw = nullptr;
        HRESULT hr = m_pAllocator->GetBuffer(&pRaw, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        // GetBuffer returns a counted pointer, which is adopted here and so returned on every path
        // out of this function.
        CComRef<IMediaSample> sample(pRaw, false);
        // wrap runs while the first reference is still held, so the wrapper can take its own
        // before the assignment drops it. The wrapper's starting count of 1 is adopted in turn.
        if (wrap) sample = CComRef<IMediaSample>(wrap(pRaw), false);
        BYTE* pData = nullptr;
        sample->GetPointer(&pData);
        const std::vector<BYTE> bytes = FrameBytes(frame, length);
        std::memcpy(pData, bytes.data(), bytes.size());
        sample->SetActualDataLength(length);
        // Frame 2 covers 800000 to 1200000 in units of 100 ns, so the samples follow one another
        // without a gap.
        REFERENCE_TIME start = frame * 400000LL;
        REFERENCE_TIME stop = start + 400000;
        sample->SetTime(&start, &stop);
        if (pType) sample->SetMediaType(pType);
        // The local reference ends when this returns. A buffer still out of the allocator after
        // that is held by the writer.
        return m_pMemInput->Receive(sample.Get());
    }

    // Every buffer of the allocator is free: with it committed again, all
    // can be had at once. A sample the writer kept would be missing.
    void ExpectEveryBufferBack()
    {
        ALLOCATOR_PROPERTIES props = {};
        ASSERT_EQ(S_OK, m_pAllocator->GetProperties(&props));
        // Stopping the writer may have decommitted the allocator, and GetBuffer would then fail
        // for a reason other than a held sample.
        ASSERT_EQ(S_OK, m_pAllocator->Commit());
        // The samples are collected so that one free buffer cannot be handed out twice and hide a
        // missing one. They all go back when the function ends.
        std::vector<CComRef<IMediaSample>> taken;
        for (LONG i = 0; i < props.cBuffers; ++i) {
            IMediaSample* pRaw = nullptr;
            // Without AM_GBF_NOWAIT a missing buffer would block the test instead of failing it.
            ASSERT_EQ(S_OK, m_pAllocator->GetBuffer(&pRaw, nullptr, nullptr, AM_GBF_NOWAIT))
                << "buffer " << i << " of " << props.cBuffers << " is still held";
            taken.emplace_back(pRaw, false);
        }
    }

    ScratchFolder m_folder;
    std::wstring m_target = m_folder.File(L"grey.avi");
    std::unique_ptr<GuardedType> m_type;
    // Members are destroyed in reverse order, so the peer declared here outlives the writer and
    // its pin below, which may still point to it.
    CFakeOutputPin m_peer;
    CComRef<CAviWriterFilter> m_writer;
    CComRef<IPin> m_pIn;
    CComRef<IMemInputPin> m_pMemInput;
    CComRef<IMemAllocator> m_pAllocator;
};

TEST_F(WriterPinTest, GreyFramesAndTheirPaletteReachTheFile)
{
    // Frame 2 comes with 40 bytes for an image of 24, and the surplus must not reach the file.
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_EQ(S_OK, Deliver(frame, kImage + (frame == 2 ? 16 : 0))) << "a longer sample gives one frame";
    // A complete run is closed in this order: end of stream, stop, commit. The file is read under
    // its own name only after Commit has succeeded.
    EXPECT_EQ(S_OK, m_pIn->EndOfStream());
    EXPECT_TRUE(m_writer->EndOfStreamReached());
    ASSERT_EQ(S_OK, m_writer->Stop());
    ASSERT_EQ(S_OK, m_writer->Commit()) << Narrow(m_writer->Error());

    AviFile avi;
    std::string problem;
    ASSERT_TRUE(ReadAvi(m_target, avi, problem)) << problem;
    EXPECT_EQ(8, avi.bmi.biBitCount);
    EXPECT_EQ(kWidth, avi.bmi.biWidth);
    EXPECT_EQ(kHeight, avi.bmi.biHeight);
    // The type said 0 colours used, which stands for 256 at 8 bits; the file states the number
    // outright.
    EXPECT_EQ(256u, avi.bmi.biClrUsed);
    ASSERT_EQ(256u, avi.palette.size());
    for (std::size_t i = 0; i < avi.palette.size(); ++i)
        EXPECT_TRUE(avi.palette[i].rgbBlue == i && avi.palette[i].rgbGreen == i && avi.palette[i].rgbRed == i)
            << i;
    EXPECT_EQ(1u, avi.scale);
    // With a scale of 1 the rate is 10000000 / 400000 = 25 frames a second.
    EXPECT_EQ(25u, avi.rate);
    ASSERT_EQ(3u, avi.frames.size());
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(FrameBytes(frame, kImage), avi.frames[frame])
            << "frame " << frame << ", padding bytes included";
}

TEST_F(WriterPinTest, ATypeChangeThatKeepsThePictureIsTaken)
{
    ASSERT_EQ(S_OK, Deliver(0, kImage));
    GuardedType same(GreyType(kHeight));
    // The frame time is the only difference from the connected type, and the stream goes on: what
    // counts is the picture's layout, not its timing.
    reinterpret_cast<VIDEOINFOHEADER*>(same.Get()->pbFormat)->AvgTimePerFrame = 200000;
    EXPECT_EQ(S_OK, Deliver(1, kImage, same.Get()));
    EXPECT_EQ(2u, m_writer->FramesWritten());
}

// The second sample of a stream that began well, and a part of the error it must leave in the
// writer.
struct StreamFault {
    const char* name;
    LONG length;
    LONG changedHeight;  // 0: no type change
    const wchar_t* problem;
};

// ShortSample has 23 bytes for 24. PictureChanges has the right length, so a size check alone
// would miss it: the height turns from 3 to -3, which reverses the order of the rows.
const StreamFault kStreamFaults[] = {
    {"ShortSample", WriterPinTest::kImage - 1, 0, L"bytes came where 24 were expected"},
    {"EmptySample", 0, 0, L"0 bytes came where"},
    {"PictureChanges", WriterPinTest::kImage, -WriterPinTest::kHeight, L"format changed"},
};

void PrintTo(const StreamFault& c, std::ostream* os)
{
    *os << c.name;
}

class WriterStreamFaults : public WriterPinTest, public ::testing::WithParamInterface<StreamFault> {};

TEST_P(WriterStreamFaults, EndTheStreamAndTheFile)
{
    const StreamFault& c = GetParam();
    ASSERT_EQ(S_OK, Deliver(0, kImage));
    // Declared outside the condition so that the format block still exists while Deliver uses it.
    std::unique_ptr<GuardedType> changed;
    if (c.changedHeight) changed.reset(new GuardedType(GreyType(c.changedHeight)));
    EXPECT_FALSE(SUCCEEDED(Deliver(1, c.length, changed ? changed->Get() : nullptr)));
    EXPECT_NE(std::wstring::npos, m_writer->Error().find(c.problem)) << Narrow(m_writer->Error());
    // Frame 2 is faultless by itself. It is refused because the failure sticks, and the count
    // stays at the one frame written before it.
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, Deliver(2, kImage)) << "later samples are refused";
    EXPECT_EQ(1u, m_writer->FramesWritten());
    m_writer->Stop();
    // Commit has to fail after a broken stream, so that a short file does not appear as a result,
    // and the temporary file is gone as well.
    EXPECT_FALSE(SUCCEEDED(m_writer->Commit()));
    EXPECT_TRUE(m_folder.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, WriterStreamFaults, ::testing::ValuesIn(kStreamFaults),
                         [](const ::testing::TestParamInfo<StreamFault>& info) {
                             return std::string(info.param.name);
                         });

// --- frames written on the writer's own thread ------------------------------

TEST(FrameWriteQueue, TakesFramesThatTwoOfItsBuffersHold)
{
    // The callback stands where frames would be written. It does nothing, as only the sizing is
    // tested.
    CFrameWriteQueue queue([](BYTE*, std::size_t, bool) { return S_OK; });
    EXPECT_TRUE(queue.Prepare(std::size_t(1) << 20));
    EXPECT_EQ(CFrameWriteQueue::kMaxBuffers, queue.BufferCount());
    // Each buffer needs kRoom bytes beyond its frame, so two buffers for this size add up to the
    // whole budget. One byte more and the second no longer fits.
    const std::size_t largest = CFrameWriteQueue::kBudgetBytes / 2 - CFrameWriteQueue::kRoom;
    EXPECT_TRUE(queue.Prepare(largest));
    EXPECT_EQ(2u, queue.BufferCount());
    // Prepare is called on a queue that was ready. The refusal must also end that state, or a
    // frame could go into buffers made for a smaller size.
    EXPECT_FALSE(queue.Prepare(largest + 1)) << "larger frames are written by the caller";
    EXPECT_FALSE(queue.IsReady());
    // A queue that is not ready refuses before it looks at the data, so the null pointer does no
    // harm.
    EXPECT_EQ(E_UNEXPECTED, queue.Push(nullptr, 0));
}

// One of the allocator's samples, passed on as it is, whose release on a
// thread other than the test's waits until the test lets it go: the
// writing thread stops there with the sample still out of the allocator.
class CGatedSample final : public IMediaSample {
public:
    explicit CGatedSample(IMediaSample* pInner) : m_pInner(pInner) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // IMediaSample2 is refused too, so the writer has to work through the methods passed on
        // here.
        if (riid != IID_IUnknown && riid != IID_IMediaSample) return E_NOINTERFACE;
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The owner is the thread that built the sample. In these tests that is the thread
        // RunBounded starts, since Deliver calls the wrapper there, and its own releases pass
        // straight through.
        if (std::this_thread::get_id() != m_owner) {
            std::unique_lock<std::mutex> lock(m_mx);
            // The flag is set and announced before the wait, so the test learns that the writing
            // thread has arrived and is stopped while the count is not yet lowered.
            m_bWaiting = true;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return m_bOpen; });
        }
        // The lock's scope has ended by now. Deleting the object with the mutex still locked would
        // destroy it in use.
        const ULONG cRef = --m_cRef;
        if (cRef == 0) delete this;
        return cRef;
    }
    STDMETHODIMP GetPointer(BYTE** pp) override { return m_pInner->GetPointer(pp); }
    STDMETHODIMP_(long) GetSize() override { return m_pInner->GetSize(); }
    STDMETHODIMP GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return m_pInner->GetTime(a, b); }
    STDMETHODIMP SetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return m_pInner->SetTime(a, b); }
    STDMETHODIMP IsSyncPoint() override { return m_pInner->IsSyncPoint(); }
    STDMETHODIMP SetSyncPoint(BOOL b) override { return m_pInner->SetSyncPoint(b); }
    STDMETHODIMP IsPreroll() override { return m_pInner->IsPreroll(); }
    STDMETHODIMP SetPreroll(BOOL b) override { return m_pInner->SetPreroll(b); }
    STDMETHODIMP_(long) GetActualDataLength() override { return m_pInner->GetActualDataLength(); }
    STDMETHODIMP SetActualDataLength(long n) override { return m_pInner->SetActualDataLength(n); }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** pp) override { return m_pInner->GetMediaType(pp); }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* p) override { return m_pInner->SetMediaType(p); }
    STDMETHODIMP IsDiscontinuity() override { return m_pInner->IsDiscontinuity(); }
    STDMETHODIMP SetDiscontinuity(BOOL b) override { return m_pInner->SetDiscontinuity(b); }
    STDMETHODIMP GetMediaTime(LONGLONG* a, LONGLONG* b) override { return m_pInner->GetMediaTime(a, b); }
    STDMETHODIMP SetMediaTime(LONGLONG* a, LONGLONG* b) override { return m_pInner->SetMediaTime(a, b); }

    // true once the last release waits, within a minute.
    bool WaitForHeldRelease()
    {
        std::unique_lock<std::mutex> lock(m_mx);
        return m_cv.wait_for(lock, std::chrono::minutes(1), [this] { return m_bWaiting; });
    }
    bool ReleaseWaited()
    {
        std::lock_guard<std::mutex> lock(m_mx);
        return m_bWaiting;
    }
    // The gate stays open, so later releases do not wait. The waiting thread may delete the sample
    // once it is let go, and a raw pointer to it must not be used after this call.
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mx);
        m_bOpen = true;
        m_cv.notify_all();
    }

private:
    // A private destructor leaves Release as the way to destroy the object and keeps it off the
    // stack.
    ~CGatedSample() = default;

    CComRef<IMediaSample> m_pInner;
    // The count starts at 1 for the creator and is atomic because the test's thread and the
    // writing thread both change it.
    std::atomic<ULONG> m_cRef{1};
    const std::thread::id m_owner = std::this_thread::get_id();
    std::mutex m_mx;
    std::condition_variable m_cv;
    bool m_bWaiting = false;
    bool m_bOpen = false;
};

// Frames of 1 MB and more go through the writing thread: more of them than
// the queue has buffers, so that some are still queued when the stream ends.
class WriterQueueTest : public WriterPinTest {
public:
    static constexpr LONG kBigSide = 1024;  // 1 MB grey frames
    static constexpr LONG kBigImage = kBigSide * kBigSide;
    // Three times the buffer count makes the buffers go round more than once, so wrongly reused
    // ones would show as wrong bytes. Raising the count must keep this at 16 or below for
    // FrameBytes to tell the frames apart.
    static constexpr int kFrames = 3 * static_cast<int>(CFrameWriteQueue::kMaxBuffers);

protected:
    // Left empty on purpose: the size, the file limit and the allocator differ from test to test,
    // so each calls Connect.
    void SetUp() override {}

    // The file as it lies, for a limit that lets the first frames in.
    std::uint64_t RoomFor(int frames)
    {
        // A frame's chunk is 8 bytes of id and length plus the image. Three frames of 1048576
        // bytes take 3145752 bytes beyond the headers, so a limit of RoomFor(3) stops the fourth.
        return HeaderBytes() + static_cast<std::uint64_t>(frames) * (8 + kBigImage);
    }

    // Where the first frame's chunk starts in a file of these frames.
    std::uint64_t HeaderBytes()
    {
        AviVideoFormat format;
        GuardedType type(GreyType(kBigSide, kBigSide));
        // These are EXPECT checks because ASSERT needs a function that returns void.
        EXPECT_TRUE(CAviWriterInputPin::FormatOf(*type.Get(), format));
        CAviFileWriter file;
        const std::wstring path = m_folder.File(L"headers.avi");
        EXPECT_EQ(S_OK, file.Open(path));
        EXPECT_EQ(S_OK, file.Begin(format));
        EXPECT_EQ(S_OK, file.Commit());
        AviFile avi;
        std::string problem;
        EXPECT_TRUE(ReadAvi(path, avi, problem)) << problem;
        // The probe file must be gone before the tests that end by requiring an empty folder.
        EXPECT_TRUE(DeleteFileW(path.c_str()));
        // The offset is that of the list's four-byte type, so the first chunk starts 4 bytes on.
        // It is measured from a file without frames rather than written down, and follows changes
        // to the headers.
        return avi.moviTypeOffset + 4;
    }

    void ExpectFramesInFile(int frames)
    {
        AviFile avi;
        std::string problem;
        ASSERT_TRUE(ReadAvi(m_target, avi, problem)) << problem;
        ASSERT_EQ(static_cast<std::size_t>(frames), avi.frames.size());
        // Each frame is compared with the pattern of its own number, so a lost, doubled or swapped
        // frame fails as surely as a damaged one.
        for (int frame = 0; frame < frames; ++frame)
            EXPECT_TRUE(FrameBytes(frame, kBigImage) == avi.frames[frame]) << "frame " << frame;
    }
};

struct QueueEnding {
    const char* name;
    // Called with frames possibly still queued, on the same thread that delivered them.
    std::function<void(IPin*, CAviWriterFilter*)> end;
    bool bEndOfStream;
};

// Three ways for a stream to end, with one demand: frames for which Receive returned S_OK are
// written. That holds for a flush as well, so flushing must not empty the queue unwritten. Only
// the first of the three marks the stream as complete.
const QueueEnding kQueueEndings[] = {
    {"EndOfStream", [](IPin* pIn, CAviWriterFilter*) { EXPECT_EQ(S_OK, pIn->EndOfStream()); }, true},
    {"Flush",
     [](IPin* pIn, CAviWriterFilter*) {
         EXPECT_EQ(S_OK, pIn->BeginFlush());
         EXPECT_EQ(S_OK, pIn->EndFlush());
     },
     false},
    {"Stop", [](IPin*, CAviWriterFilter* pWriter) { EXPECT_EQ(S_OK, pWriter->Stop()); }, false},
};

void PrintTo(const QueueEnding& c, std::ostream* os)
{
    *os << c.name;
}

// The second parameter: the allocator could be given more buffers, and the
// writer holds the samples (true), or it was committed already and the
// writer copies them.
class WriterQueueEndings : public WriterQueueTest,
                           public ::testing::WithParamInterface<std::tuple<QueueEnding, bool>> {};

TEST_P(WriterQueueEndings, WriteEveryFrameTakenInOrder)
{
    const QueueEnding& c = std::get<0>(GetParam());
    const bool bHeld = std::get<1>(GetParam());
    // A failed ASSERT inside Connect leaves just Connect. This wrapper ends the test too, before
    // it uses a half-built writer.
    ASSERT_NO_FATAL_FAILURE(Connect(kBigSide, kBigSide, CAviFileWriter::kNoLimit, bHeld));
    // First make sure that the mode under test is in force, or the Held and Copied variants could
    // both run the same way unnoticed.
    EXPECT_EQ(bHeld, m_writer->Input()->HeldSampleCount() > 1);
    RunBounded("the frames and the stream's end", [&] {
        for (int frame = 0; frame < kFrames; ++frame) ASSERT_EQ(S_OK, Deliver(frame, kBigImage)) << frame;
        c.end(m_pIn.Get(), m_writer.Get());
        EXPECT_EQ(c.bEndOfStream, m_writer->EndOfStreamReached());
        // In the Stop case this is the second stop, which must succeed as well.
        ASSERT_EQ(S_OK, m_writer->Stop());
    });
    // The count is read after the stop, when the writing thread has no more frames to add.
    EXPECT_EQ(static_cast<std::uint32_t>(kFrames), m_writer->FramesWritten());
    ExpectEveryBufferBack();
    ASSERT_EQ(S_OK, m_writer->Commit()) << Narrow(m_writer->Error());
    ExpectFramesInFile(kFrames);
}

// The suffix keeps the two variants of a row apart, as in EndOfStreamHeld and EndOfStreamCopied;
// equal test names are not allowed.
std::string HeldOrCopied(bool bHeld)
{
    return bHeld ? "Held" : "Copied";
}

// Combine pairs each ending with both allocator modes: 3 endings make 6 tests.
INSTANTIATE_TEST_SUITE_P(Endings, WriterQueueEndings,
                         ::testing::Combine(::testing::ValuesIn(kQueueEndings), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<QueueEnding, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    HeldOrCopied(std::get<1>(info.param));
                         });

struct QueueFailure {
    const char* name;
    int frames;  // delivered; the fourth cannot be written
    int gated;   // held samples: the writing thread waits after this frame until all are queued; -1: none
};

// The file has room for three frames in each row. In the last one frame 2, the third, is written
// and then stopped at its release while frames 3, 4 and 5 queue up. Frame 3 then fails with two
// frames surely behind it, which the other rows leave to timing.
const QueueFailure kQueueFailures[] = {
    {"OnTheLastFrame", 4, -1},  // every Receive may have returned before it fails
    {"MidStream", WriterQueueTest::kFrames, -1},
    {"WithFramesQueuedBehind", 6, 2},  // the fifth and sixth are dropped
};

void PrintTo(const QueueFailure& c, std::ostream* os)
{
    *os << c.name;
}

class WriterQueueFailures : public WriterQueueTest,
                            public ::testing::WithParamInterface<std::tuple<QueueFailure, bool>> {};

TEST_P(WriterQueueFailures, FailTheStreamAndLeaveNothing)
{
    const QueueFailure& c = std::get<0>(GetParam());
    const bool bHeld = std::get<1>(GetParam());
    // The limit is worked out before Connect runs, so the probe file is already gone when the
    // writer creates its own.
    ASSERT_NO_FATAL_FAILURE(Connect(kBigSide, kBigSide, RoomFor(3), bHeld));
    EXPECT_EQ(bHeld, m_writer->Input()->HeldSampleCount() > 1);
    CGatedSample* pGated = nullptr;
    // The pointer is noted for the test while the reference itself passes to Deliver.
    const SampleWrap gate = [&](IMediaSample* pInner) { return pGated = new CGatedSample(pInner); };
    RunBounded("the frames, the failure and the stop", [&] {
        bool bFailed = false;
        for (int frame = 0; frame < c.frames; ++frame) {
            // A writer that copies does not release the sample on its own thread, so the gate is
            // used just in the held mode.
            const HRESULT hr = Deliver(frame, kBigImage, nullptr,
                                       bHeld && frame == c.gated ? gate : SampleWrap());
            // Which Receive first reports the failure depends on the writing thread, so the loop
            // fixes no frame for it. It demands only that there is no success after a failure.
            if (bFailed) {
                EXPECT_FALSE(SUCCEEDED(hr)) << "frame " << frame << " after the failure";
            }
            bFailed = bFailed || FAILED(hr);
            EXPECT_TRUE(hr == S_OK || bFailed) << frame;
        }
        if (pGated) {
            // The gate opens once all frames are delivered. The pointer is valid until then,
            // because the writing thread is still inside its Release.
            ASSERT_TRUE(pGated->WaitForHeldRelease());
            pGated->Open();
        }
        // The end of the stream is where a failure behind the last Receive
        // shows.
        EXPECT_FALSE(SUCCEEDED(m_pIn->EndOfStream()));
        EXPECT_FALSE(m_writer->EndOfStreamReached()) << "a failed stream is not complete";
        EXPECT_NE(std::wstring::npos, m_writer->Error().find(L"cannot write the output file"))
            << Narrow(m_writer->Error());
        m_writer->Stop();
    });
    // Frames that were queued but dropped do not count, even though their Receive may have
    // returned S_OK.
    EXPECT_EQ(3u, m_writer->FramesWritten());
    // Dropped frames must give their samples back like written ones.
    ExpectEveryBufferBack();
    EXPECT_FALSE(SUCCEEDED(m_writer->Commit()));
    EXPECT_TRUE(m_folder.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, WriterQueueFailures,
                         ::testing::Combine(::testing::ValuesIn(kQueueFailures), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<QueueFailure, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    HeldOrCopied(std::get<1>(info.param));
                         });

struct HoldCase {
    const char* name;
    bool bOpen;   // the allocator is not yet committed when the writer learns of it
    LONG prefix;  // the allocator's, which stays
};

// The prefix row makes sure that the writer changes the buffer count without resetting the other
// properties.
const HoldCase kHoldCases[] = {
    {"Open", true, 0},
    {"OpenWithAPrefix", true, 16},
    {"Committed", false, 0},  // nothing can change: the writer copies
};

void PrintTo(const HoldCase& c, std::ostream* os)
{
    *os << c.name;
}

// The frame is written from the sample itself, which the writer holds
// until then, while the allocator's other buffers are there for the next
// frames; an allocator committed already keeps its buffers and the writer
// copies instead.
class WriterHoldTest : public WriterQueueTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(WriterHoldTest, TheSampleIsHeldUntilItsFrameIsWritten)
{
    const HoldCase& c = GetParam();
    const bool bOpen = c.bOpen;
    ASSERT_NO_FATAL_FAILURE(Connect(kBigSide, kBigSide, CAviFileWriter::kNoLimit, bOpen, c.prefix));
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(S_OK, m_pAllocator->GetProperties(&props));
    // Four frames of 1 MB fit the writer's budget, and the filter fills a fifth.
    EXPECT_EQ(bOpen ? 1 + LONG(CFrameWriteQueue::kMaxBuffers) : 2, props.cBuffers);
    EXPECT_EQ(kBigImage + 16, props.cbBuffer) << "the size, alignment and prefix stay";
    EXPECT_EQ(1, props.cbAlign);
    EXPECT_EQ(c.prefix, props.cbPrefix);
    // When samples are held, the writer reports the allocator's full buffer count; 0 means that it
    // copies or writes directly.
    EXPECT_EQ(bOpen ? std::size_t(props.cBuffers) : 0u, m_writer->Input()->HeldSampleCount());

    CGatedSample* pGated = nullptr;
    RunBounded("a frame and the stop", [&] {
        // Each case is given the gated sample. Whether its release comes from another thread is
        // what tells holding from copying.
        ASSERT_EQ(S_OK, Deliver(0, kBigImage, nullptr, [&](IMediaSample* pInner) {
                      return pGated = new CGatedSample(pInner);
                  }));
        if (bOpen) {
            ASSERT_TRUE(pGated->WaitForHeldRelease()) << "the writer keeps the sample until it is written";
            // Every other buffer can be had now, as the filter's next
            // delivery buffer; the held one cannot.
            std::vector<CComRef<IMediaSample>> taken;
            // The count starts at 1 because one buffer is with the writer. Of five, four must be
            // free, and the fifth request must time out at once instead of waiting.
            for (LONG i = 1; i < props.cBuffers; ++i) {
                IMediaSample* pRaw = nullptr;
                ASSERT_EQ(S_OK, m_pAllocator->GetBuffer(&pRaw, nullptr, nullptr, AM_GBF_NOWAIT)) << i;
                taken.emplace_back(pRaw, false);
            }
            IMediaSample* pRaw = nullptr;
            EXPECT_EQ(VFW_E_TIMEOUT, m_pAllocator->GetBuffer(&pRaw, nullptr, nullptr, AM_GBF_NOWAIT));
            // If a buffer did come against expectation, it is returned, so that the failed check
            // does not also upset the stop.
            if (pRaw) pRaw->Release();
            // Without this the writing thread would stay in Release for good, and RunBounded would
            // end the process.
            pGated->Open();
        } else {
            EXPECT_FALSE(pGated->ReleaseWaited()) << "a copy leaves the sample to the caller";
        }
        ASSERT_EQ(S_OK, m_writer->Stop());
    });
    EXPECT_EQ(1u, m_writer->FramesWritten());
    ExpectEveryBufferBack();
    ASSERT_EQ(S_OK, m_writer->Commit()) << Narrow(m_writer->Error());
    ExpectFramesInFile(1);
}

// Frames too large for the queue's budget: the allocator keeps the filter's
// single buffer, and the writer writes each frame as it comes.
TEST_F(WriterQueueTest, FramesPastTheBudgetAreNeitherHeldNorCopied)
{
    constexpr LONG kSide = 4096;
    // The image is half the budget, which leaves no space for the kRoom bytes each of two buffers
    // needs. The rows follow from the constant, so the test still fits when the budget changes.
    constexpr LONG kRows = LONG(CFrameWriteQueue::kBudgetBytes / 2 / kSide);
    ASSERT_NO_FATAL_FAILURE(Connect(kSide, kRows, CAviFileWriter::kNoLimit, true));
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(S_OK, m_pAllocator->GetProperties(&props));
    // The allocator was open and could have been enlarged; the one buffer shows that the writer
    // left it alone.
    EXPECT_EQ(1, props.cBuffers);
    EXPECT_EQ(0u, m_writer->Input()->HeldSampleCount());
    RunBounded("a frame and the stop", [&] {
        ASSERT_EQ(S_OK, Deliver(0, kSide * kRows));
        // There has been no stop and no end of stream to wait for, so a frame handed to another
        // thread might not be counted yet.
        EXPECT_EQ(1u, m_writer->FramesWritten()) << "written before Receive returned";
        ASSERT_EQ(S_OK, m_writer->Stop());
    });
    ExpectEveryBufferBack();
    ASSERT_EQ(S_OK, m_writer->Commit()) << Narrow(m_writer->Error());
}

INSTANTIATE_TEST_SUITE_P(Allocators, WriterHoldTest, ::testing::ValuesIn(kHoldCases),
                         [](const ::testing::TestParamInfo<HoldCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
