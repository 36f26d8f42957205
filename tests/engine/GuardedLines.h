// Line buffers of the engine, each placed against a guard page of its own
// while the object lives: a path that reads or writes a byte beyond a line
// faults at once. The default allocator is back when the object goes.
#pragma once

#include "GuardedBuffer.h"

#include <cstddef>

namespace pxv::test {

class GuardedLines {
public:
    explicit GuardedLines(GuardedBuffer::Guard guard);
    ~GuardedLines();
    GuardedLines(const GuardedLines&) = delete;
    GuardedLines& operator=(const GuardedLines&) = delete;

    // Lines handed out and not yet released.
    static std::size_t InUse();
};

}  // namespace pxv::test
