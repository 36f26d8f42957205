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

bool CFrameWriteQueue::Prepare(std::size_t cbFrame)
{
    if (IsReady() && cbFrame == m_cbFrame) return true;
    Discard();
    m_buffers.clear();
    if (cbFrame + kRoom > kBudgetBytes / 2) return false;
    const std::size_t count = std::clamp<std::size_t>(kBudgetBytes / (cbFrame + kRoom), 2, kMaxBuffers);
    for (std::size_t i = 0; i < count; ++i) {
        // Left as they come: the first copy into each is what touches them.
        std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[cbFrame + kRoom]);
        if (!buffer) {
            m_buffers.clear();
            return false;
        }
        m_buffers.push_back(std::move(buffer));
    }
    m_lengths.assign(count, 0);
    m_cbFrame = cbFrame;
    m_first = 0;
    m_cQueued = 0;
    m_hrFailure = S_OK;
    m_bQuit = false;
    m_bCopierQuit = false;
    try {
        m_thread = std::thread([this] { WriteFrames(); });
        m_copier = std::thread([this] { CopyFarHalves(); });
    } catch (const std::system_error&) {
        EndThreads();
        m_buffers.clear();
        return false;
    }
    return true;
}

HRESULT CFrameWriteQueue::Push(const BYTE* pFrame, std::size_t cbFrame)
{
    if (!IsReady()) return E_UNEXPECTED;
    if (!pFrame || cbFrame > m_cbFrame) return E_INVALIDARG;
    std::size_t slot;
    {
        std::unique_lock<std::mutex> lock(m_mx);
        m_cvWritten.wait(lock, [this] { return FAILED(m_hrFailure) || m_cQueued < m_buffers.size(); });
        if (FAILED(m_hrFailure)) return m_hrFailure;
        slot = (m_first + m_cQueued) % m_buffers.size();
    }
    // The thread touches only queued buffers: this one is ours until queued.
    CopyFrame(m_buffers[slot].get() + kRoom, pFrame, cbFrame);
    m_lengths[slot] = cbFrame;
    {
        std::lock_guard<std::mutex> lock(m_mx);
        ++m_cQueued;
    }
    m_cvQueued.notify_one();
    return S_OK;
}

HRESULT CFrameWriteQueue::Drain()
{
    std::unique_lock<std::mutex> lock(m_mx);
    m_cvWritten.wait(lock, [this] { return m_cQueued == 0; });
    return m_hrFailure;
}

void CFrameWriteQueue::Discard()
{
    {
        std::lock_guard<std::mutex> lock(m_mx);
        // The buffer being written stays counted until its write returns.
        m_cQueued = m_bWriting ? 1 : 0;
    }
    EndThreads();
    m_cQueued = 0;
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
        const std::size_t slot = m_first;
        m_bWriting = true;
        lock.unlock();
        // Nothing may leave the thread: it would end the process.
        HRESULT hr = E_UNEXPECTED;
        try {
            hr = m_write(m_buffers[slot].get(), m_lengths[slot]);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
        }
        lock.lock();
        m_bWriting = false;
        if (FAILED(hr)) {
            m_hrFailure = hr;
            m_cQueued = 0;  // what follows a failed frame is not written
        } else {
            m_first = (m_first + 1) % m_buffers.size();
            --m_cQueued;
        }
        m_cvWritten.notify_all();
    }
}
