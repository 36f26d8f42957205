// Where the AVI reader takes its bytes from: a file of the system (the
// tool's, AviInputFile.h) or a buffer in memory (tests, fuzzing). The reader
// asks for exact ranges and never reads past Size().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class AviByteReader {
public:
    virtual ~AviByteReader() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly cb bytes at offset, or false.
    virtual bool ReadAt(std::uint64_t offset, void* pData, std::size_t cb) const = 0;

    // Whether cb bytes at offset lie whole inside the file.
    bool Holds(std::uint64_t offset, std::uint64_t cb) const
    {
        return offset <= Size() && cb <= Size() - offset;
    }
};

// The bytes of a buffer that outlives the reader.
class AviMemoryBytes : public AviByteReader {
public:
    AviMemoryBytes(const void* pData, std::size_t cb)
        : m_pData(static_cast<const unsigned char*>(pData)), m_cb(cb)
    {
    }
    std::uint64_t Size() const override { return m_cb; }
    bool ReadAt(std::uint64_t offset, void* pData, std::size_t cb) const override
    {
        if (!Holds(offset, cb)) return false;
        if (cb) std::memcpy(pData, m_pData + offset, cb);
        return true;
    }

private:
    const unsigned char* m_pData;
    std::size_t m_cb;
};
