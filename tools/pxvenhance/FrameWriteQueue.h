// CFrameWriteQueue: hands the frames of pxvenhance's writer to a thread of
// their own. The filter upstream has a single output buffer, so while a
// frame is being written into the file it cannot make the next one; a copy
// into one of a few buffers of the queue's own takes a fraction of the time
// the system takes to write the frame, and lets the filter go on at once.
//
// Each buffer keeps room for the frame's chunk header in front of it, so that
// header and frame reach the file in one write.
//
// The copy is what the filter waits for, so two threads share it: the caller
// copies the near half of the frame while a second thread of the queue's
// copies the far half.
//
// When the allocator upstream has buffers enough for the frames in flight,
// the queue holds the samples themselves instead (a reference to each until
// its frame is written): nothing is copied, and the filter takes another of
// the allocator's buffers meanwhile. Every sample held is released on every
// path (written, dropped after a failure, discarded), or the allocator's
// Decommit would wait for it.
//
// Frames are written in the order they were pushed. The first failed write
// ends the queue: the frames behind it are dropped, and every later Push and
// Drain returns that failure.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CFrameWriteQueue {
public:
    // Bytes kept in front of each frame for its chunk header.
    static constexpr std::size_t kRoom = 8;
    // The buffers of the queue stay within this, two at least: larger frames
    // are the caller's to write, so that a 32-bit process keeps the room
    // the graph's own buffers need.
    static constexpr std::size_t kBudgetBytes = std::size_t(24) << 20;
    static constexpr std::size_t kMaxBuffers = 4;

    // write runs on the queue's thread with cbFrame bytes of the frame at
    // pFrame; bRoomBefore: the kRoom bytes in front of pFrame are the
    // queue's, free to take the chunk header (not so for a held sample).
    using WriteFunction = std::function<HRESULT(BYTE* pFrame, std::size_t cbFrame, bool bRoomBefore)>;

    explicit CFrameWriteQueue(WriteFunction write);
    ~CFrameWriteQueue();  // drops what is queued
    CFrameWriteQueue(const CFrameWriteQueue&) = delete;
    CFrameWriteQueue& operator=(const CFrameWriteQueue&) = delete;

    // Before the first Push, and whenever frames change their size (the
    // queue must be empty then): buffers for frames of cbFrame bytes and the
    // threads. false when they cannot be had or two of them would pass the
    // budget: the caller writes itself.
    // cHeld (2 and more): hold up to cHeld samples instead of copying them,
    // the buffers the allocator upstream has.
    bool Prepare(std::size_t cbFrame, std::size_t cHeld = 0);
    bool IsReady() const { return m_thread.joinable(); }
    bool IsHolding() const { return IsReady() && m_buffers.empty(); }
    std::size_t BufferCount() const { return m_buffers.size(); }

    // Copies the frame (at most the prepared size) into a free buffer,
    // waiting for one, and queues it; the failure of an earlier write
    // instead.
    HRESULT Push(const BYTE* pFrame, std::size_t cbFrame);
    // When holding: keeps a reference to pSample, whose cbFrame bytes at
    // pFrame are written later, and queues it.
    HRESULT PushHeld(IMediaSample* pSample, BYTE* pFrame, std::size_t cbFrame);
    // Waits until every queued frame is written; S_OK or the first failure.
    HRESULT Drain();
    // Drops the frames not yet begun, waits for the one being written, and
    // ends the thread.
    void Discard();

private:
    struct Slot {
        BYTE* pFrame = nullptr;
        std::size_t cbFrame = 0;
        IMediaSample* pHeld = nullptr;  // a reference of the queue's
    };

    // Under m_mx: waits for a free slot; its index, or the failure.
    HRESULT TakeSlot(std::unique_lock<std::mutex>& lock, std::size_t& slot);
    // Queues the slot taken, unless a write failed meanwhile.
    HRESULT Queue(std::size_t slot);
    // Under m_mx: empties count slots from first on; the samples they
    // held, for the caller to release outside the lock.
    std::vector<IMediaSample*> DropSlots(std::size_t first, std::size_t count);
    static void ReleaseAll(const std::vector<IMediaSample*>& samples);
    bool StartThreads(bool bCopier);
    void WriteFrames();
    void EndThreads();
    void CopyFrame(BYTE* pTo, const BYTE* pFrom, std::size_t cb);
    void CopyFarHalves();

    const WriteFunction m_write;
    std::vector<std::unique_ptr<BYTE[]>> m_buffers;  // none when holding samples
    std::vector<Slot> m_slots;
    std::size_t m_cbFrame = 0;
    std::thread m_thread;
    std::mutex m_mx;                      // everything below
    std::condition_variable m_cvQueued;   // a frame was queued, or the thread should end
    std::condition_variable m_cvWritten;  // a buffer came free, or a write failed
    std::size_t m_first = 0;              // the buffer written next
    std::size_t m_cQueued = 0;            // buffers queued, the one being written included
    bool m_bWriting = false;              // the thread is writing the first of them
    HRESULT m_hrFailure = S_OK;
    bool m_bQuit = false;

    std::thread m_copier;
    std::mutex m_mxCopy;  // the copy below
    std::condition_variable m_cvCopy;
    const BYTE* m_pCopyFrom = nullptr;  // non-null: a far half to copy
    BYTE* m_pCopyTo = nullptr;
    std::size_t m_cbCopy = 0;
    bool m_bCopierQuit = false;
};
