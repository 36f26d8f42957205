// CAviWriterFilter: the renderer at the end of pxvenhance's graph. One
// input pin takes uncompressed video (RGB24, or RGB8 with its palette, in
// FORMAT_VideoInfo) and writes every frame it receives, as it is laid out in
// memory, into an uncompressed AVI file (CAviFileWriter).
//
// The filter is a renderer for the graph: it reports end of stream with
// EC_COMPLETE, says so through IAMFilterMiscFlags, and answers IMediaSeeking
// with the time of the last frame written (seeking itself passes upstream).
// A failure to write ends the stream with EC_ERRORABORT; the file is then
// abandoned, and the tool asks the filter what went wrong.
//
// Frames of 1 MB and more (up to what CFrameWriteQueue takes) are written
// on a thread of the writer's own, so that the filter upstream, which has a
// single output buffer, can make the next frame while this one goes to the
// file. When the allocator the filter delivers from can be given buffers
// enough (the pin asks for them in NotifyAllocator), the queue holds the
// samples themselves instead of copies. A failed write is reported on
// the stream's next Receive or EndOfStream. End of stream, Stop and Commit
// wait until every frame taken is in the file.
#pragma once

#include "streams.h"

#include <atomic>
#include <memory>
#include <string>

#include "AviFileWriter.h"
#include "FrameWriteQueue.h"

class CAviWriterFilter;

// The class identifier the writer reports through IPersist. It is not
// registered: the tool creates the filter itself.
extern const CLSID CLSID_PxvAviWriter;

class CAviWriterInputPin : public CBaseInputPin {
public:
    CAviWriterInputPin(CAviWriterFilter* pFilter, CCritSec* pLock, HRESULT* phr);

    // RGB24 or RGB8 (palette of at most 256 entries inside the format
    // block), BI_RGB, width and height 1..32767, frames under 2 GB,
    // FORMAT_VideoInfo.
    HRESULT CheckMediaType(const CMediaType* pmt) override;

    // Gives the allocator, not yet committed, the buffers a queue of held
    // samples needs; the samples are copied when it will not have them.
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    // The samples the writer may hold at once; 0: it copies them.
    std::size_t HeldSampleCount() const { return m_cHeld.load(); }

    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // The writer's view of a video type; false for a type CheckMediaType
    // refuses.
    static bool FormatOf(const AM_MEDIA_TYPE& mt, AviVideoFormat& format);

protected:
    HRESULT BreakConnect() override;

private:
    // The buffers the allocator has after asking for those of a queue of
    // held frames of cbFrame bytes; 0 when it has not at least two.
    static std::size_t RaiseBufferCount(IMemAllocator* pAllocator, std::size_t cbFrame);

    CAviWriterFilter* const m_pWriter;
    std::atomic<std::size_t> m_cHeld{0};
};

class CAviWriterFilter : public CBaseFilter, public IAMFilterMiscFlags {
public:
    // A filter with one reference for the caller, writing to a temporary
    // file next to target (a full path); null when the file cannot be
    // created, with the reason in problem. maxFileBytes: see CAviFileWriter.
    static CAviWriterFilter* Create(const std::wstring& target, std::wstring& problem,
                                    std::uint64_t maxFileBytes = CAviFileWriter::kNoLimit);

    DECLARE_IUNKNOWN
    // IAMFilterMiscFlags, IMediaSeeking and IMediaPosition (the renderer's
    // pass-through), then those of CBaseFilter.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAMFilterMiscFlags: a renderer, which the graph waits for at the end.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // Waits for a frame being written before it reports the filter stopped.
    STDMETHODIMP Stop() override;

    int GetPinCount() override { return 1; }
    CAviWriterInputPin* Input() const { return m_pInput.get(); }
    CBasePin* GetPin(int n) override;

    // Once connected, before the graph runs: the stream's exact frame rate
    // (dwRate / dwScale; zeros: from the connection's frame time) and the
    // frames expected (0: unknown), for which the disk must have room.
    // Failures leave Error() saying why.
    HRESULT Prepare(std::uint64_t expectedFrames, DWORD dwRate, DWORD dwScale);
    // Before Prepare: streams copied unchanged beside the video (see
    // CAviFileWriter::CopyStreams). Failures leave Error() saying why.
    HRESULT CopyStreams(std::vector<AviCopiedStream> streams, AviChunkReader read);
    // Before the graph runs: 8-bit frames (the input's grey, with the
    // identity palette) are stored as 8-bit grey under fourcc (Y800 ...),
    // as the input stored them; 0: as 8-bit DIBs with their palette.
    void StoreGreyAs(DWORD fourcc);

    // After the graph has stopped: completes the file under the target's
    // name (S_OK), or removes it and says why (Error()).
    HRESULT Commit();
    // Removes the file: the run failed elsewhere.
    void Abandon();

    // Frames in the file; those still queued are not counted.
    std::uint32_t FramesWritten() const { return m_cFrames.load(); }
    bool EndOfStreamReached() const { return m_bEndOfStream.load(); }
    // The first failure of the writer, for the user; empty when none.
    std::wstring Error();
    const AviVideoFormat& Format() const { return m_file.Format(); }

private:
    friend class CAviWriterInputPin;

    explicit CAviWriterFilter(std::uint64_t maxFileBytes);
    ~CAviWriterFilter() override;

    // Under the receive lock: one sample into the file.
    HRESULT WriteSample(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props);
    // Under the receive lock: the stream's format, taken from the connection
    // on the first frame (or from a type change that keeps the picture).
    HRESULT BeginStream(const AM_MEDIA_TYPE* pmtChanged);
    // The file's format for a connection type: the pin's view of it, and
    // how grey is stored.
    bool FileFormatOf(const AM_MEDIA_TYPE& mt, AviVideoFormat& format) const;
    // Under the receive lock: end of stream, reported to the graph.
    void EndStream();
    // Under the receive lock: every queued frame written; its failure kept.
    HRESULT DrainQueue();
    // On the writing thread.
    HRESULT WriteQueuedFrame(BYTE* pFrame, std::size_t cbFrame, bool bRoomBefore);
    // Under the receive lock, after failure hr: the file's reason, unless
    // the writer already has one.
    void KeepFileError(HRESULT hr);

    CCritSec m_csFilter;   // state, pins
    CCritSec m_csReceive;  // the file, while frames arrive
    std::unique_ptr<CAviWriterInputPin> m_pInput;
    std::unique_ptr<CRendererPosPassThru> m_pPosition;
    CAviFileWriter m_file;  // touched by the writing thread only while frames are queued
    CFrameWriteQueue m_queue;
    std::atomic<std::uint32_t> m_cFrames{0};
    std::atomic<bool> m_bEndOfStream{false};
    std::wstring m_error;  // the first failure, under the receive lock
    DWORD m_greyFourCC = 0;
};
