// What the automation getters report of one pin, readable on any thread
// without the filter lock.
//
// The getters run on application threads and also inside downstream
// callbacks on the streaming thread: a sample grabber's callback, a renderer
// asking for the frame size. There, waiting for the filter lock would hang
// against Stop, which holds the filter lock while it waits for the receive
// lock that the streaming thread holds. So each pin publishes its connection
// here whenever it changes (a connection made or broken, a new type on an
// established connection), and the getters only read.
//
// The record is a sequence lock. The writer makes the sequence odd, stores
// the fields and makes it even again; a reader copies the fields between two
// reads of the same even sequence and otherwise copies again. A reader thus
// sees one whole connection, the old or the new one, never a mix of both.
// Writers are rare and take a lock of their own, which is never held while
// anything else is waited for; the fields are atomics so that a copy racing
// a write is well defined (and simply discarded).
#pragma once

#include <windows.h>

#include <atomic>

#include "CritSec.h"

// One pin's connection as the getters see it. The geometry is what the
// filter's DescribeConnection reads from the connection's type (for video,
// its bitmap header): -1 when the pin is unconnected or its type has none.
struct PinConnection {
    bool bConnected = false;
    LONG lWidth = -1;
    LONG lHeight = -1;    // sign kept: negative for top-down frames
    LONG lBitCount = -1;  // biBitCount, widened
};

class CPinConnectionState {
public:
    CPinConnectionState() = default;
    CPinConnectionState(const CPinConnectionState&) = delete;
    CPinConnectionState& operator=(const CPinConnectionState&) = delete;

    void Publish(const PinConnection& connection)
    {
        CAutoLock lock(&m_csWriter);
        const unsigned sequence = m_sequence.load(std::memory_order_relaxed);
        m_sequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        m_bConnected.store(connection.bConnected, std::memory_order_relaxed);
        m_lWidth.store(connection.lWidth, std::memory_order_relaxed);
        m_lHeight.store(connection.lHeight, std::memory_order_relaxed);
        m_lBitCount.store(connection.lBitCount, std::memory_order_relaxed);
        m_sequence.store(sequence + 2, std::memory_order_release);
    }

    PinConnection Read() const
    {
        for (;;) {
            const unsigned before = m_sequence.load(std::memory_order_acquire);
            PinConnection connection;
            connection.bConnected = m_bConnected.load(std::memory_order_relaxed);
            connection.lWidth = m_lWidth.load(std::memory_order_relaxed);
            connection.lHeight = m_lHeight.load(std::memory_order_relaxed);
            connection.lBitCount = m_lBitCount.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1) == 0 && m_sequence.load(std::memory_order_relaxed) == before) {
                return connection;
            }
            YieldProcessor();  // a writer is in the middle of its few stores
        }
    }

private:
    CCritSec m_csWriter;
    std::atomic<unsigned> m_sequence{0};
    std::atomic<bool> m_bConnected{false};
    std::atomic<LONG> m_lWidth{-1};
    std::atomic<LONG> m_lHeight{-1};
    std::atomic<LONG> m_lBitCount{-1};
};
