/*
 * Plays the uncompressed frames of an AVI stream into a DirectShow graph, as a source filter with
 * one output pin that can also seek. Create opens the file, copies the stream's frame index and
 * builds the pin. When the graph leaves the stopped state the pin starts two threads: a reader
 * fills the allocator's buffers with frames from the file, and a deliverer passes them downstream
 * in order. Between them lies a queue under m_mxQueue, which carries frames, a read failure or an
 * end mark. The segment's start and stop are kept under m_csSeeking, and two flags end the
 * threads: m_bStop for an outside stop, m_bStopReading for the reader alone. A seek in a running
 * graph flushes, joins both threads and starts a new pair.
 */
#include "AviFrameSource.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "AviInputFile.h"
#include "EdgeEnhance.h"
#include "Messages.h"

// {8E1B3F6A-4C2D-4B7E-9A51-2F6C0D8E7B34}
const CLSID CLSID_PxvAviFrameSource = {
    0x8e1b3f6a, 0x4c2d, 0x4b7e, {0x9a, 0x51, 0x2f, 0x6c, 0x0d, 0x8e, 0x7b, 0x34}};

namespace {

constexpr DWORD kMaxPalette = 256;
// Frames read ahead of the one the filter works on: the allocator's
// buffers beyond one let the next read start while a frame is downstream.
constexpr long kBuffers = 3;

constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                               AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                               AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

bool IsMediaTime(const GUID* pFormat)
{
    return pFormat && *pFormat == TIME_FORMAT_MEDIA_TIME;
}

// The stream's own type: the file's bitmap header as it is (the sign of
// biHeight says whether rows are top-down), its palette for 8-bit frames.
bool BuildMediaType(const AviStreamInfo& stream, std::uint32_t cbImage, LONGLONG frameTime, CMediaType& mt)
{
    const bool b8 = stream.bmi.biBitCount == 8;
    const bool bGrey = stream.IsGreyFourCC();
    // Grey streams get 256 generated entries, other 8-bit streams their own palette cut to 256,
    // and 24-bit streams none. The palette lies directly behind the VIDEOINFOHEADER, so a grey
    // format block takes 88 + 256 * 4 = 1112 bytes.
    const std::size_t cEntries = bGrey ? kMaxPalette
                                 : b8  ? std::min<std::size_t>(stream.palette.size(), kMaxPalette)
                                       : 0;
    const ULONG cbFormat = static_cast<ULONG>(sizeof(VIDEOINFOHEADER) + cEntries * sizeof(RGBQUAD));
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(b8 ? &MEDIASUBTYPE_RGB8 : &MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetTemporalCompression(FALSE);
    mt.SetSampleSize(cbImage);
    auto* pvih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(cbFormat));
    if (!pvih) return false;
    pvih->AvgTimePerFrame = frameTime;
    BITMAPINFOHEADER& bmi = pvih->bmiHeader;
    // The file's header supplies the width, the bit count and the signed height; the fields set
    // below replace what must describe the delivered buffer rather than the file, such as the
    // fourcc of a grey stream, which becomes BI_RGB.
    bmi = BitmapInfoHeaderOf(stream.bmi);
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biPlanes = 1;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = cbImage;
    bmi.biClrUsed = static_cast<DWORD>(cEntries);
    bmi.biClrImportant = 0;
    auto* pPalette = reinterpret_cast<RGBQUAD*>(pvih + 1);
    if (bGrey) {
        // Grey levels are the identity palette; the rows come top-down.
        bmi.biHeight = -static_cast<LONG>(pxv::FrameRows(stream.bmi.biHeight));
        for (std::size_t i = 0; i < cEntries; ++i) {
            const BYTE level = static_cast<BYTE>(i);
            pPalette[i] = RGBQUAD{level, level, level, 0};
        }
    } else {
        CopyPalette(stream.palette.data(), cEntries, pPalette);
    }
    return true;
}

}  // namespace

// Create refuses what this refuses, so the rest of the code can count on a positive width, a
// height other than 0 (negative is allowed) and a palette for 8-bit frames that are not grey.
bool FrameSourceTakes(const AviStreamInfo& stream)
{
    if (!stream.IsUncompressedVideo() || stream.bmi.biWidth <= 0 || stream.bmi.biHeight == 0) return false;
    return stream.bmi.biBitCount == 24 || stream.IsGreyFourCC() || !stream.palette.empty();
}

// --- output pin --------------------------------------------------------------

CAviFrameSourcePin::CAviFrameSourcePin(CAviFrameSource* pSource, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(TEXT("AVI frame source output"), pSource, pLock, phr, L"Video"), m_pSource(pSource)
{
    // The base class then offers this pin's own type before it tries those of the receiving pin;
    // CheckMediaType takes no other.
    m_bTryMyTypesFirst = true;
}

CAviFrameSourcePin::~CAviFrameSourcePin()
{
    // Both threads use this pin, and destroying a std::thread that is still joinable would end the
    // process, so they are joined first.
    StopStreaming();
}

STDMETHODIMP CAviFrameSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAviFrameSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (!pMediaType) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    // The start of slot 1 serves as the time per frame.
    LONGLONG frameTime = m_pSource->SlotTime(1);
    return BuildMediaType(m_pSource->m_stream, m_pSource->m_cbImage, frameTime, *pMediaType) ? S_OK
                                                                                             : E_OUTOFMEMORY;
}

HRESULT CAviFrameSourcePin::CheckMediaType(const CMediaType* pmt)
{
    if (!pmt) return E_POINTER;
    CMediaType mine;
    const HRESULT hr = GetMediaType(0, &mine);
    if (FAILED(hr)) return hr;
    return *pmt == mine ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAviFrameSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest)
{
    if (!pAlloc || !pRequest) return E_POINTER;
    ALLOCATOR_PROPERTIES wanted = *pRequest;
    // A larger count asked for by the receiving pin is kept; a smaller one is raised to 3.
    wanted.cBuffers = std::max(wanted.cBuffers, kBuffers);
    wanted.cbBuffer = static_cast<long>(m_pSource->m_cbImage);
    if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(&wanted, &actual);
    // Fewer buffers than wanted are accepted down to one: reading ahead is then lost, but frames
    // still flow, since the deliverer gives its buffer back before it waits for the next frame.
    if (FAILED(hr)) return hr;
    // Each read fills one buffer with one whole frame.
    if (actual.cbBuffer < wanted.cbBuffer || actual.cBuffers < 1) return E_FAIL;
    return S_OK;
}

// The base class commits the allocator here, so the threads may start only after it:
// GetDeliveryBuffer fails while the allocator is decommitted.
HRESULT CAviFrameSourcePin::Active()
{
    const HRESULT hr = CBaseOutputPin::Active();
    if (SUCCEEDED(hr)) StartStreaming();
    return hr;
}

HRESULT CAviFrameSourcePin::Inactive()
{
    // Set before the allocator is decommitted: the reader's GetDeliveryBuffer then fails and may
    // queue that failure, which the deliverer must take for a stop and not report as
    // EC_ERRORABORT.
    m_bStop = true;
    const HRESULT hr = CBaseOutputPin::Inactive();  // decommitted: a thread waiting for a buffer wakes
    StopStreaming();
    return hr;
}

void CAviFrameSourcePin::StartStreaming()
{
    // Assigning to a std::thread that is still joinable would end the process, so an earlier pair
    // is joined first. The flags are cleared only after that, or the old threads could miss their
    // stop.
    StopStreaming();
    m_bStop = false;
    m_bStopReading = false;
    LONGLONG rtStart, rtStop;
    {
        CAutoLock lock(&m_csSeeking);
        rtStart = m_rtStart;
        rtStop = m_rtStop;
    }
    try {
        m_deliverer = std::thread([this] { DeliverFrames(); });
        m_reader = std::thread([this, rtStart, rtStop] { ReadFrames(rtStart, rtStop); });
    } catch (...) {
        // The deliverer may already run when creating the reader throws, so it is stopped and
        // joined. Active still returns success; the graph learns of the failure from the event.
        StopStreaming();
        m_pSource->SetError(L"cannot start the reading thread");
        m_pSource->NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);
    }
}

// May be called when nothing runs, and more than once. The deliverer is joined first because it
// also takes frames from the queue; only then does the queue hold what it will hold, apart from a
// last entry of the reader.
void CAviFrameSourcePin::StopStreaming()
{
    m_bStop = true;
    m_bStopReading = true;
    m_cvQueue.notify_all();
    if (m_deliverer.joinable()) m_deliverer.join();
    // A reader waiting for a buffer gets one back from the queue, and ends.
    ClearQueue();
    if (m_reader.joinable()) m_reader.join();
    // The reader may have passed its last check of m_bStopReading just before the stop and queued
    // one more frame, whose buffer has to go back too.
    ClearQueue();
}

void CAviFrameSourcePin::ClearQueue()
{
    // The frames are swapped out under the lock and released after it, when this goes out of
    // scope, so that giving buffers back to the allocator does not happen while m_mxQueue is held.
    std::deque<QueuedFrame> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mxQueue);
        dropped.swap(m_queue);
    }
}

void CAviFrameSourcePin::Queue(QueuedFrame&& queued)
{
    {
        std::lock_guard<std::mutex> lock(m_mxQueue);
        m_queue.push_back(std::move(queued));
    }
    m_cvQueue.notify_all();
}

// Runs on the reader thread with its own copy of the segment. The stop is exclusive: with slots of
// 400000 units and a stop of 1200000, slot 2 (from 800000) is the last one read. It ends with an
// end mark after the last frame, with a failed entry after an error, or with neither when told to
// stop.
void CAviFrameSourcePin::ReadFrames(LONGLONG rtSegment, LONGLONG rtStop)
{
    bool bFirst = true;
    for (std::size_t frame = m_pSource->FrameAt(rtSegment); frame < m_pSource->FrameCount(); ++frame) {
        if (m_bStopReading) return;
        if (m_pSource->SlotTime(m_pSource->m_stream.frames[frame].slot) >= rtStop) break;
        QueuedFrame queued;
        queued.hr = ReadIntoSample(frame, bFirst, rtSegment, queued);
        bFirst = false;
        if (m_bStopReading) return;
        // Taken before the entry is moved into the queue. A failure queues behind the frames read
        // before it, so these are still delivered.
        const bool bFailed = FAILED(queued.hr);
        Queue(std::move(queued));
        if (bFailed) return;
    }
    QueuedFrame end;
    end.bEnd = true;
    Queue(std::move(end));
}

HRESULT CAviFrameSourcePin::ReadIntoSample(std::size_t frame, bool bFirst, LONGLONG rtSegment,
                                           QueuedFrame& queued)
{
    IMediaSample* pSample = nullptr;
    // Waits until a buffer is free. This is what bounds the queue, which has no limit of its own:
    // the reader can be ahead by no more frames than the allocator has buffers.
    HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr) || !pSample) return FAILED(hr) ? hr : E_POINTER;
    queued.sample = CComRef<IMediaSample>(pSample, false);
    BYTE* pData = nullptr;
    const std::uint32_t cbImage = m_pSource->m_cbImage;
    hr = pSample->GetPointer(&pData);
    if (SUCCEEDED(hr) && (!pData || pSample->GetSize() < static_cast<long>(cbImage))) {
        m_pSource->SetError(L"the graph's buffers are smaller than one frame");
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr) && !m_pSource->ReadFrame(frame, pData)) hr = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    if (FAILED(hr)) {
        // A failed entry carries only its code; the buffer is not kept in the queue.
        queued.sample.Reset();
        return hr;
    }
    // Times follow the slot, not the frame's index, so slots without a frame leave a gap: frames
    // in slots 0, 1 and 3 start at 0, 400000 and 1200000 with slots of 400000 units.
    const std::uint64_t slot = m_pSource->m_stream.frames[frame].slot;
    queued.rtStart = m_pSource->SlotTime(slot);
    // Sample times count from the start of the segment, while queued.rtStart stays a position in
    // the file for m_rtCurrent. After a seek to 4000000, slot 10 of 400000 units is stamped 0 to
    // 400000.
    REFERENCE_TIME rtFrameStart = queued.rtStart - rtSegment;
    REFERENCE_TIME rtFrameStop = m_pSource->SlotTime(slot + 1) - rtSegment;
    pSample->SetActualDataLength(static_cast<long>(cbImage));
    pSample->SetTime(&rtFrameStart, &rtFrameStop);
    // Uncompressed frames depend on no other frame, so decoding can start at each of them.
    pSample->SetSyncPoint(TRUE);
    pSample->SetPreroll(FALSE);
    pSample->SetDiscontinuity(bFirst ? TRUE : FALSE);
    return S_OK;
}

void CAviFrameSourcePin::DeliverFrames()
{
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    LONGLONG rtStart, rtStop;
    {
        CAutoLock lock(&m_csSeeking);
        rtStart = m_rtStart;
        rtStop = m_rtStop;
    }
    // Downstream must know the segment before its first sample, because the sample times are
    // relative to its start.
    DeliverNewSegment(rtStart, rtStop, 1.0);
    HRESULT hr = S_OK;
    bool bEnd = false;
    while (!bEnd) {
        // Lives for one round only, so its buffer is given back before the next wait. Held longer,
        // it could leave the reader waiting for a buffer and this thread waiting for the reader
        // when there is just one.
        QueuedFrame queued;
        {
            std::unique_lock<std::mutex> lock(m_mxQueue);
            m_cvQueue.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
            // A stop goes before frames still in the queue; they are dropped.
            if (m_bStop) break;
            queued = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (queued.bEnd) {
            bEnd = true;
        } else if (FAILED(queued.hr)) {
            hr = queued.hr;
        } else {
            m_rtCurrent = queued.rtStart;
            hr = Deliver(queued.sample.Get());
        }
        // S_FALSE from Deliver ends the loop as well as a failure does; the two part ways below,
        // since SUCCEEDED holds for S_FALSE.
        if (hr != S_OK) break;
    }
    // Downstream wants no more, or reading failed: the reader ends too.
    m_bStopReading = true;
    if (!m_bStop) {
        if (SUCCEEDED(hr)) {
            DeliverEndOfStream();  // also after S_FALSE: downstream wants no more
        } else {
            // A filter downstream that fails without a word would leave the
            // graph waiting for the end forever.
            m_pSource->NotifyEvent(EC_ERRORABORT, hr, 0);
        }
    }
    // Comes after m_bStopReading is set: a reader blocked for want of a buffer gets one from here,
    // sees the flag and ends.
    ClearQueue();
    // Only a successful CoInitializeEx, S_FALSE included, may be balanced by CoUninitialize.
    if (SUCCEEDED(hrCom)) CoUninitialize();
}

STDMETHODIMP CAviFrameSourcePin::GetCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities) return E_POINTER;
    *pCapabilities = kSeekingCaps;
    return S_OK;
}

STDMETHODIMP CAviFrameSourcePin::CheckCapabilities(DWORD* pCapabilities)
{
    if (!pCapabilities) return E_POINTER;
    const DWORD asked = *pCapabilities;
    *pCapabilities &= kSeekingCaps;
    // S_OK when all the asked capabilities are there, S_FALSE when some are, E_FAIL when none is.
    // Asking for absolute seeking and backward playback together gives S_FALSE, with only the
    // first bit left.
    return *pCapabilities == asked ? S_OK : *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CAviFrameSourcePin::IsFormatSupported(const GUID* pFormat)
{
    if (!pFormat) return E_POINTER;
    return IsMediaTime(pFormat) ? S_OK : S_FALSE;
}

STDMETHODIMP CAviFrameSourcePin::QueryPreferredFormat(GUID* pFormat)
{
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CAviFrameSourcePin::GetTimeFormat(GUID* pFormat)
{
    return QueryPreferredFormat(pFormat);
}

STDMETHODIMP CAviFrameSourcePin::IsUsingTimeFormat(const GUID* pFormat)
{
    if (!pFormat) return E_POINTER;
    return IsMediaTime(pFormat) ? S_OK : S_FALSE;
}

STDMETHODIMP CAviFrameSourcePin::SetTimeFormat(const GUID* pFormat)
{
    if (!pFormat) return E_POINTER;
    // TIME_FORMAT_NONE is accepted but changes nothing: positions stay in media time.
    return IsMediaTime(pFormat) || *pFormat == TIME_FORMAT_NONE ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CAviFrameSourcePin::GetDuration(LONGLONG* pDuration)
{
    if (!pDuration) return E_POINTER;
    *pDuration = m_pSource->Duration();
    return S_OK;
}

STDMETHODIMP CAviFrameSourcePin::GetStopPosition(LONGLONG* pStop)
{
    if (!pStop) return E_POINTER;
    CAutoLock lock(&m_csSeeking);
    *pStop = m_rtStop;
    return S_OK;
}

STDMETHODIMP CAviFrameSourcePin::GetCurrentPosition(LONGLONG* pCurrent)
{
    // The file position of the frame last handed to Deliver, or the target of a seek. The
    // deliverer writes it while other threads read it, so it is atomic and needs no lock.
    if (!pCurrent) return E_POINTER;
    *pCurrent = m_rtCurrent.load();
    return S_OK;
}

STDMETHODIMP CAviFrameSourcePin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                   LONGLONG Source, const GUID* pSourceFormat)
{
    if (!pTarget) return E_POINTER;
    // A null format stands for the one in use, which is media time.
    if ((pTargetFormat && !IsMediaTime(pTargetFormat)) || (pSourceFormat && !IsMediaTime(pSourceFormat)))
        return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
}

// Works out the new segment, stores it, and restarts a running stream when the current position
// was given. A new stop alone does not restart: the running reader keeps the stop it was started
// with.
STDMETHODIMP CAviFrameSourcePin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                              DWORD dwStopFlags)
{
    const DWORD currentHow = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopHow = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    // A pointer may be null when its flags ask for no positioning.
    if ((currentHow && !pCurrent) || (stopHow && !pStop)) return E_POINTER;
    const LONGLONG duration = m_pSource->Duration();
    // The filter's lock, which the base class also holds while it changes state, keeps a restart
    // here from crossing with Active or Inactive.
    CAutoLock lockFilter(m_pLock);
    {
        // Held for the numbers only. The deliverer takes this lock when it starts, so holding it
        // while StopStreaming joins that thread could block both for good.
        CAutoLock lock(&m_csSeeking);
        LONGLONG start = m_rtStart;
        LONGLONG stop = m_rtStop;
        if (currentHow == AM_SEEKING_AbsolutePositioning)
            start = *pCurrent;
        else if (currentHow == AM_SEEKING_RelativePositioning)
            start += *pCurrent;
        if (stopHow == AM_SEEKING_AbsolutePositioning)
            stop = *pStop;
        else if (stopHow == AM_SEEKING_RelativePositioning)
            stop += *pStop;
        // The start is clamped first because it bounds the stop. With a duration of 10000000, a
        // start of -5 becomes 0 and a stop of 12000000 becomes 10000000. A stop before the start
        // is raised to it, and the reader then queues just the end mark.
        start = std::clamp<LONGLONG>(start, 0, duration);
        stop = std::clamp<LONGLONG>(stop, start, duration);
        m_rtStart = start;
        m_rtStop = stop;
        if (dwCurrentFlags & AM_SEEKING_ReturnTime) *pCurrent = start;
        if (dwStopFlags & AM_SEEKING_ReturnTime) *pStop = stop;
    }
    // A stream under way starts again from the new position: what is
    // downstream is flushed, the thread ends and a new one begins.
    if (currentHow && m_pFilter->IsActive() && IsConnected() && m_pAllocator) {
        // The order matters. The flush releases a deliverer blocked downstream, and m_bStop is set
        // before Decommit so that the reader's failed wait is not reported as an error. The flush
        // ends only after both threads are joined, so no old frame can follow it, and the
        // allocator is committed again before new threads ask for buffers.
        DeliverBeginFlush();
        m_bStop = true;
        m_pAllocator->Decommit();
        StopStreaming();
        DeliverEndFlush();
        if (SUCCEEDED(m_pAllocator->Commit())) StartStreaming();
    }
    if (currentHow) m_rtCurrent = m_rtStart;
    return S_OK;
}

STDMETHODIMP CAviFrameSourcePin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    if (!pCurrent && !pStop) return E_POINTER;
    if (pCurrent) *pCurrent = m_rtCurrent.load();
    if (pStop) {
        CAutoLock lock(&m_csSeeking);
        *pStop = m_rtStop;
    }
    return S_OK;
}

STDMETHODIMP CAviFrameSourcePin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    if (!pEarliest && !pLatest) return E_POINTER;
    if (pEarliest) *pEarliest = 0;
    if (pLatest) *pLatest = m_pSource->Duration();
    return S_OK;
}

STDMETHODIMP CAviFrameSourcePin::SetRate(double dRate)
{
    // Frames go out with a segment rate of 1.0, so no other rate is taken.
    return dRate == 1.0 ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CAviFrameSourcePin::GetRate(double* pdRate)
{
    if (!pdRate) return E_POINTER;
    *pdRate = 1.0;
    return S_OK;
}

STDMETHODIMP CAviFrameSourcePin::GetPreroll(LONGLONG* pllPreroll)
{
    if (!pllPreroll) return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

// --- filter ------------------------------------------------------------------

CAviFrameSource::CAviFrameSource()
    : CBaseFilter(TEXT("AVI frame source"), nullptr, &m_csFilter, CLSID_PxvAviFrameSource)
{
}

CAviFrameSource::~CAviFrameSource()
{
    m_pOutput.reset();  // its thread ends before the file closes
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
}

// Returns the filter with one reference, which the caller has to release, or null with the reason
// in problem.
CAviFrameSource* CAviFrameSource::Create(const std::wstring& path, const AviStreamInfo& stream,
                                         std::wstring& problem)
{
    if (!FrameSourceTakes(stream)) {
        problem = L"the stream is not uncompressed video the source can deliver";
        return nullptr;
    }
    auto* pSource = new (std::nothrow) CAviFrameSource();
    if (!pSource) {
        problem = L"out of memory";
        return nullptr;
    }
    // The base class starts the count at 0. With this reference, the release in fail deletes the
    // filter, and its destructor closes whatever was opened by then.
    pSource->NonDelegatingAddRef();
    const auto fail = [&](const std::wstring& why) {
        problem = why;
        pSource->NonDelegatingRelease();
        return nullptr;
    };
    const std::wstring timeProblem = stream.TimeLineProblem();
    if (!timeProblem.empty())
        return fail(L"stream " + std::to_wstring(stream.index) + L" has " + timeProblem);
    // The copy includes the index of all frames, which can be large for a long file, so running
    // out of memory is reported like the other failures.
    try {
        pSource->m_stream = stream;
    } catch (const std::bad_alloc&) {
        return fail(L"out of memory for the index of its frames");
    }
    // The size in the graph and the size in the file differ when rows are stored packed: 8-bit
    // grey frames of 318 x 240 have rows padded to 320 bytes, so 76800 bytes are delivered but
    // 76320 read.
    pSource->m_cbImage =
        pxv::FrameStride(stream.bmi.biWidth, stream.bmi.biBitCount) * pxv::FrameRows(stream.bmi.biHeight);
    pSource->m_cbStored = static_cast<std::uint32_t>(stream.StoredFrameBytes());
    // Other programs may keep the file open for writing, so it can shrink after its index was
    // read; ReadFrame checks for that.
    pSource->m_hFile = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (pSource->m_hFile == INVALID_HANDLE_VALUE)
        return fail(L"cannot be read: " + SystemErrorText(GetLastError()));
    HRESULT hr = S_OK;
    pSource->m_pOutput.reset(new (std::nothrow) CAviFrameSourcePin(pSource, &pSource->m_csFilter, &hr));
    if (!pSource->m_pOutput || FAILED(hr)) return fail(L"out of memory");
    // The first run plays to the end unless SetPositions changes the stop. Duration needs
    // m_stream, which is filled by now.
    pSource->m_pOutput->m_rtStop = pSource->Duration();
    return pSource;
}

CBasePin* CAviFrameSource::GetPin(int n)
{
    return n == 0 ? m_pOutput.get() : nullptr;
}

LONGLONG CAviFrameSource::SlotTime(std::uint64_t slot) const
{
    return m_stream.SlotTime(slot);
}

LONGLONG CAviFrameSource::Duration() const
{
    // The end of the last frame's slot, so empty slots before it count: frames in slots 0, 1 and 4
    // last until the start of slot 5.
    return m_stream.frames.empty() ? 0 : SlotTime(m_stream.frames.back().slot + 1);
}

// The first frame that starts at or after rt, found by binary search, which needs the slots in
// ascending order. With slots of 400000 units all filled, 400000 gives frame 1 and 400001 gives
// frame 2. Past the last start it returns the frame count, and the reader's loop does not run.
std::size_t CAviFrameSource::FrameAt(LONGLONG rt) const
{
    const auto it =
        std::lower_bound(m_stream.frames.begin(), m_stream.frames.end(), rt,
                         [this](const AviFrameChunk& chunk, LONGLONG t) { return SlotTime(chunk.slot) < t; });
    return static_cast<std::size_t>(it - m_stream.frames.begin());
}

// Fills pData with one frame as the graph expects it. The caller has checked the buffer against
// m_cbImage only, so m_cbStored must not be larger.
bool CAviFrameSource::ReadFrame(std::size_t frame, BYTE* pData)
{
    const std::uint64_t offset = m_stream.frames[frame].offset;
    // The handle is synchronous; the structure only carries the position, so no separate seek is
    // needed. An offset of 0x120000000 splits into a high part of 1 and a low part of 0x20000000.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD cbRead = 0;
    if (!ReadFile(m_hFile, pData, m_cbStored, &cbRead, &at)) {
        SetError(L"cannot read frame " + std::to_wstring(frame) + L": " + SystemErrorText(GetLastError()));
        return false;
    }
    if (cbRead != m_cbStored) {  // the file was cut short while it was read
        SetError(L"ends inside frame " + std::to_wstring(frame) +
                 L": the file was cut short while it was read");
        return false;
    }
    if (m_cbStored != m_cbImage) SpreadRows(pData);
    return true;
}

// Packed rows read to the start of the buffer move to their DIB rows, the
// last first: each lands at or after where it was read, past what is still
// to move.
void CAviFrameSource::SpreadRows(BYTE* pData) const
{
    // The width serves as the byte count of a packed row, which holds for 8-bit frames only.
    const std::size_t width = static_cast<std::size_t>(m_stream.bmi.biWidth);
    const std::size_t stride = pxv::FrameStride(m_stream.bmi.biWidth, m_stream.bmi.biBitCount);
    const std::size_t rows = pxv::FrameRows(m_stream.bmi.biHeight);
    for (std::size_t row = rows; row-- > 0;) {
        // Source and target can overlap, hence memmove. With a width of 318 and a stride of 320,
        // row 1 moves from 318 to 320; its padding at 638 and 639 overwrites the old place of row
        // 2, which has already moved to 640.
        std::memmove(pData + row * stride, pData + row * width, width);
        std::memset(pData + row * stride + width, 0, stride - width);
    }
}

void CAviFrameSource::SetError(const std::wstring& error)
{
    CAutoLock lock(&m_csError);
    // The first error is kept, since later ones may only follow from it. The reader thread sets it
    // while others may ask for it, so both sides take the lock, and Error returns a copy.
    if (m_error.empty()) m_error = error;
}

std::wstring CAviFrameSource::Error()
{
    CAutoLock lock(&m_csError);
    return m_error;
}
