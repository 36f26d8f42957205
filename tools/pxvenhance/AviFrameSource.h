// CAviFrameSource: pxvenhance's own source for AVI files whose video is
// uncompressed (24-bit RGB, 8-bit with its palette, or 8-bit grey under a
// fourcc such as Y800). One output pin offers the stream's exact type
// (top-down rows and the palette as the file states them; grey as 8-bit
// top-down rows with the identity palette) and pushes every whole frame of
// the file's index, read with one ReadFile straight into the media sample:
// no parser, no copy between the file and the filter downstream (packed
// grey rows narrower than a DIB row are moved apart in the sample).
//
// The frames are the stream's list that ReadAviInput made, which has
// already left out index entries that point outside the file or at chunks
// shorter than a frame; every read is of exactly one frame into a buffer at
// least that large.
//
// The pin answers IMediaSeeking in media time, so that the graph learns the
// duration and may start or stop the stream anywhere.
#pragma once

#include "streams.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AviInput.h"

class CAviFrameSource;

// The class identifier the source reports through IPersist. It is not
// registered: the tool creates the source itself.
extern const CLSID CLSID_PxvAviFrameSource;

class CAviFrameSourcePin : public CBaseOutputPin, public IMediaSeeking {
public:
    CAviFrameSourcePin(CAviFrameSource* pSource, CCritSec* pLock, HRESULT* phr);
    ~CAviFrameSourcePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

    // The streaming thread runs while the filter is paused or running.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IMediaSeeking, in TIME_FORMAT_MEDIA_TIME only.
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

private:
    friend class CAviFrameSource;

    // A frame read ahead, on its way downstream; or the end of the frames
    // (bEnd), or the failure that ended reading.
    struct QueuedFrame {
        CComRef<IMediaSample> sample;
        LONGLONG rtStart = 0;
        HRESULT hr = S_OK;
        bool bEnd = false;
    };

    void StartStreaming();
    void StopStreaming();
    // The reading thread: fills samples from the file, in order, as fast as
    // the allocator's buffers come back.
    void ReadFrames(LONGLONG rtSegment, LONGLONG rtStop);
    // One frame into one sample.
    HRESULT ReadIntoSample(std::size_t frame, bool bFirst, LONGLONG rtSegment, QueuedFrame& queued);
    void Queue(QueuedFrame&& queued);
    // The delivering thread: passes the samples read downstream, so that
    // the next read overlaps the filter's and the writer's work.
    void DeliverFrames();
    void ClearQueue();

    CAviFrameSource* const m_pSource;
    std::thread m_reader;
    std::thread m_deliverer;
    std::atomic<bool> m_bStop{false};         // both threads end
    std::atomic<bool> m_bStopReading{false};  // downstream wants no more
    std::mutex m_mxQueue;
    std::condition_variable m_cvQueue;
    std::deque<QueuedFrame> m_queue;
    CCritSec m_csSeeking;                  // the positions below
    LONGLONG m_rtStart = 0;                // where streaming starts
    LONGLONG m_rtStop = 0;                 // and ends (the duration unless set)
    std::atomic<LONGLONG> m_rtCurrent{0};  // start time of the last frame delivered
};

class CAviFrameSource : public CBaseFilter {
public:
    // A source with one reference for the caller, for stream (uncompressed
    // video, with its frames listed) of the file at path (a full path);
    // null, with problem set, when the file cannot be opened or its frames
    // cannot be given exact times.
    static CAviFrameSource* Create(const std::wstring& path, const AviStreamInfo& stream,
                                   std::wstring& problem);

    DECLARE_IUNKNOWN

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    const AviStreamInfo& Stream() const { return m_stream; }
    std::size_t FrameCount() const { return m_stream.frames.size(); }
    // The bytes of one frame, as the file stores it (DIB rows).
    std::uint32_t ImageSize() const { return m_cbImage; }
    // Stream time of a slot of the stream's time line.
    LONGLONG SlotTime(std::uint64_t slot) const;
    LONGLONG Duration() const;
    // The first frame that starts at or after rt.
    std::size_t FrameAt(LONGLONG rt) const;
    // The first failure of the streaming thread, for the user; empty when none.
    std::wstring Error();

private:
    friend class CAviFrameSourcePin;

    CAviFrameSource();
    ~CAviFrameSource() override;

    // Exactly one frame at offset into pData; false (with the error kept)
    // when the file cannot give it.
    bool ReadFrame(std::size_t frame, BYTE* pData);
    // Packed rows (a grey fourcc's) to DIB rows in place.
    void SpreadRows(BYTE* pData) const;
    void SetError(const std::wstring& error);

    CCritSec m_csFilter;
    CCritSec m_csError;
    std::unique_ptr<CAviFrameSourcePin> m_pOutput;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    AviStreamInfo m_stream;        // with its frames
    std::uint32_t m_cbImage = 0;   // one frame in a sample: DIB rows
    std::uint32_t m_cbStored = 0;  // one frame in the file
    std::wstring m_error;
};

// Whether CAviFrameSource can deliver this stream: uncompressed 24-bit RGB,
// 8-bit with a palette in its format, or 8-bit grey under its fourcc.
bool FrameSourceTakes(const AviStreamInfo& stream);
