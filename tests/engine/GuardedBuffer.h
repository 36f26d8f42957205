// A block of exactly the requested size placed right against an inaccessible
// page, so that the first byte read or written beyond it (or before it)
// faults at once: natively and under Wine alike, where no sanitizer watches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxv::test {

class GuardedBuffer {
public:
    enum class Guard { After, Before };

    GuardedBuffer(std::size_t bytes, Guard guard);
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer();

    std::uint8_t* data() const { return m_pData; }
    std::size_t size() const { return m_cbData; }

private:
    void* m_pMapping = nullptr;
    std::size_t m_cbMapping = 0;
    std::uint8_t* m_pData = nullptr;
    std::size_t m_cbData = 0;
};

// LineWindow allocator hooks that give every line buffer its own guard.
void UseGuardedLines(GuardedBuffer::Guard guard);
void UseDefaultLines();
std::size_t GuardedLinesInUse();

} // namespace pxv::test
