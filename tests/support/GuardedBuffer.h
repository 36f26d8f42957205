// A block of exactly the requested size placed right against an inaccessible
// page, so that the first byte read or written beyond it (or before it)
// faults at once: natively and under Wine alike, where no sanitizer watches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pxv::test {

class GuardedBuffer {
public:
    enum class Guard { After, Before };
    enum class Access { ReadWrite, ReadOnly, None };

    // The block starts zeroed. Throws std::runtime_error when the system
    // gives no memory or cannot protect the guard page.
    explicit GuardedBuffer(std::size_t bytes, Guard guard = Guard::After);
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    ~GuardedBuffer();

    std::uint8_t* data() const { return m_pData; }
    std::size_t size() const { return m_cbData; }
    // The block's bytes as chars, for the text APIs under test.
    char* chars() const { return reinterpret_cast<char*>(m_pData); }

    void Fill(std::uint8_t value);
    // Copies bytes of exactly size() in; throws std::logic_error otherwise.
    void Assign(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> Bytes() const { return {m_pData, m_pData + m_cbData}; }

    // An address inside the guard page: any access through it faults.
    std::uint8_t* GuardAddress() const { return m_pGuardPage; }

    // Changes the protection of the pages that hold the block (fill it
    // first): a read-only block proves a call writes nothing, an
    // inaccessible one that it does not even read.
    void Protect(Access access);

private:
    void* m_pMapping = nullptr;
    std::size_t m_cbMapping = 0;
    std::uint8_t* m_pDataPages = nullptr;
    std::size_t m_cbDataPages = 0;
    std::uint8_t* m_pGuardPage = nullptr;
    std::uint8_t* m_pData = nullptr;
    std::size_t m_cbData = 0;
};

}  // namespace pxv::test
