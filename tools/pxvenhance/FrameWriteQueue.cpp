#include "FrameWriteQueue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

CFrameWriteQueue::CFrameWriteQueue(WriteFunction write) : m_write(std::move(write))
{
}

CFrameWriteQueue::~CFrameWriteQueue()
{
    Discard();
}

bool CFrameWriteQueue::Prepare(std::size_t cbFrame, std::size_t cHeld)
{
    const bool bHold = cHeld >= 2;
    if (IsReady() && cbFrame == m_cbFrame && bHold == IsHolding() && (!bHold || cHeld == m_slots.size()))
        return true;
    Discard();
    m_buffers.clear();
    m_slots.clear();
    if (!bHold && cbFrame + kRoom > kBudgetBytes / 2) return false;
    const std::size_t count =
        bHold ? cHeld : std::clamp<std::size_t>(kBudgetBytes / (cbFrame + kRoom), 2, kMaxBuffers);
    for (std::size_t i = 0; i < count && !bHold; ++i) {
        // Left as they come: the first copy into each is what touches them.
        std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[cbFrame + kRoom]);
        if (!buffer) {
            m_buffers.clear();
            return false;
        }
        m_buffers.push_back(std::move(buffer));
    }
    try {
        m_slots.resize(count);
    } catch (const std::bad_alloc&) {
        m_buffers.clear();
        return false;
    }
    for (std::size_t i = 0; i < m_buffers.size(); ++i) m_slots[i].pFrame = m_buffers[i].get() + kRoom;
    m_cbFrame = cbFrame;
    m_first = 0;
    m_cQueued = 0;
    m_hrFailure = S_OK;
    if (StartThreads(!bHold)) return true;
    m_buffers.clear();
    m_slots.clear();
    return false;
}

bool CFrameWriteQueue::StartThreads(bool bCopier)
{
    m_bQuit = false;
    m_bCopierQuit = false;
    try {
        m_thread = std::thread([this] { WriteFrames(); });
        if (bCopier) m_copier = std::thread([this] { CopyFarHalves(); });
    } catch (const std::system_error&) {
        EndThreads();
        return false;
    }
    return true;
}

HRESULT CFrameWriteQueue::TakeSlot(std::unique_lock<std::mutex>& lock, std::size_t& slot)
{
    m_cvWritten.wait(lock, [this] { return FAILED(m_hrFailure) || m_cQueued < m_slots.size(); });
    if (FAILED(m_hrFailure)) return m_hrFailure;
    slot = (m_first + m_cQueued) % m_slots.size();
    return S_OK;
}

HRESULT CFrameWriteQueue::Queue(std::size_t slot)
{
    {
        std::lock_guard<std::mutex> lock(m_mx);
        // A write that failed since the slot was taken ends the queue: the
        // frame is not written, and a held sample goes back at once.
        if (FAILED(m_hrFailure)) {
            ReleaseAll(DropSlots(slot, 1));
            return m_hrFailure;
        }
        ++m_cQueued;
    }
    m_cvQueued.notify_one();
    return S_OK;
}

HRESULT CFrameWriteQueue::Push(const BYTE* pFrame, std::size_t cbFrame)
{
    if (!IsReady() || IsHolding()) return E_UNEXPECTED;
    if (!pFrame || cbFrame > m_cbFrame) return E_INVALIDARG;
    std::size_t slot;
    {
        std::unique_lock<std::mutex> lock(m_mx);
        const HRESULT hr = TakeSlot(lock, slot);
        if (FAILED(hr)) return hr;
    }
    // The thread touches only queued slots: this one is ours until queued.
    CopyFrame(m_slots[slot].pFrame, pFrame, cbFrame);
    m_slots[slot].cbFrame = cbFrame;
    return Queue(slot);
}

HRESULT CFrameWriteQueue::PushHeld(IMediaSample* pSample, BYTE* pFrame, std::size_t cbFrame)
{
    if (!IsHolding()) return E_UNEXPECTED;
    if (!pSample || !pFrame || cbFrame > m_cbFrame) return E_INVALIDARG;
    std::size_t slot;
    {
        std::unique_lock<std::mutex> lock(m_mx);
        const HRESULT hr = TakeSlot(lock, slot);
        if (FAILED(hr)) return hr;
    }
    pSample->AddRef();
    m_slots[slot] = Slot{pFrame, cbFrame, pSample};
    return Queue(slot);
}

HRESULT CFrameWriteQueue::Drain()
{
    std::unique_lock<std::mutex> lock(m_mx);
    m_cvWritten.wait(lock, [this] { return m_cQueued == 0; });
    return m_hrFailure;
}

void CFrameWriteQueue::Discard()
{
    std::vector<IMediaSample*> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mx);
        // The slot being written stays counted until its write returns.
        const std::size_t cKept = m_bWriting ? 1 : 0;
        if (m_cQueued > cKept) dropped = DropSlots(m_first + cKept, m_cQueued - cKept);
        m_cQueued = cKept;
    }
    ReleaseAll(dropped);
    EndThreads();
    m_cQueued = 0;
}

std::vector<IMediaSample*> CFrameWriteQueue::DropSlots(std::size_t first, std::size_t count)
{
    std::vector<IMediaSample*> samples;
    for (std::size_t i = 0; i < count; ++i) {
        Slot& slot = m_slots[(first + i) % m_slots.size()];
        if (slot.pHeld) {
            // A list that cannot grow must not cost the allocator its
            // buffer: such a sample goes back here, under the lock.
            try {
                samples.push_back(slot.pHeld);
            } catch (const std::bad_alloc&) {
                slot.pHeld->Release();
            }
        }
        slot.pHeld = nullptr;
    }
    return samples;
}

void CFrameWriteQueue::ReleaseAll(const std::vector<IMediaSample*>& samples)
{
    for (IMediaSample* pSample : samples) pSample->Release();
}

void CFrameWriteQueue::EndThreads()
{
    {
        std::lock_guard<std::mutex> lock(m_mx);
        m_bQuit = true;
    }
    m_cvQueued.notify_all();
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_mxCopy);
        m_bCopierQuit = true;
    }
    m_cvCopy.notify_all();
    if (m_copier.joinable()) m_copier.join();
}

void CFrameWriteQueue::CopyFrame(BYTE* pTo, const BYTE* pFrom, std::size_t cb)
{
    const std::size_t cbNear = (cb / 2) & ~std::size_t(63);
    {
        std::lock_guard<std::mutex> lock(m_mxCopy);
        m_pCopyFrom = pFrom + cbNear;
        m_pCopyTo = pTo + cbNear;
        m_cbCopy = cb - cbNear;
    }
    m_cvCopy.notify_all();
    std::memcpy(pTo, pFrom, cbNear);
    std::unique_lock<std::mutex> lock(m_mxCopy);
    m_cvCopy.wait(lock, [this] { return m_pCopyFrom == nullptr; });
}

void CFrameWriteQueue::CopyFarHalves()
{
    std::unique_lock<std::mutex> lock(m_mxCopy);
    for (;;) {
        m_cvCopy.wait(lock, [this] { return m_bCopierQuit || m_pCopyFrom != nullptr; });
        if (m_bCopierQuit) return;
        lock.unlock();
        std::memcpy(m_pCopyTo, m_pCopyFrom, m_cbCopy);
        lock.lock();
        m_pCopyFrom = nullptr;
        m_cvCopy.notify_all();
    }
}

void CFrameWriteQueue::WriteFrames()
{
    std::unique_lock<std::mutex> lock(m_mx);
    for (;;) {
        m_cvQueued.wait(lock, [this] { return m_bQuit || m_cQueued > 0; });
        if (m_cQueued == 0) return;  // quit, nothing left
        Slot& slot = m_slots[m_first];
        m_bWriting = true;
        lock.unlock();
        // Nothing may leave the thread: it would end the process.
        HRESULT hr = E_UNEXPECTED;
        try {
            hr = m_write(slot.pFrame, slot.cbFrame, slot.pHeld == nullptr);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
        }
        // Its buffer goes back to the allocator before the slot counts as
        // free: whoever waits for the queue may decommit the allocator next.
        if (slot.pHeld) {
            slot.pHeld->Release();
            slot.pHeld = nullptr;
        }
        lock.lock();
        if (FAILED(hr)) {
            // What follows a failed frame is not written; its samples go
            // back before the queue counts as empty.
            m_hrFailure = hr;
            const std::vector<IMediaSample*> dropped = DropSlots(m_first + 1, m_cQueued - 1);
            lock.unlock();
            ReleaseAll(dropped);
            lock.lock();
            m_cQueued = 0;
        } else {
            m_first = (m_first + 1) % m_slots.size();
            --m_cQueued;
        }
        m_bWriting = false;
        m_cvWritten.notify_all();
    }
}
