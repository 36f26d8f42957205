/*
 * Maps whole pages from the system in one piece, closes the page at one end and places the block
 * flush against it. The constructor does all the placing; Fill and Assign then write through the
 * block's address, while Protect changes the data pages alone, so the guard page stays closed. The
 * platform helpers turn a failed allocation or protection change into null or false, which the
 * constructor and Protect turn into exceptions.
 */
#include "GuardedBuffer.h"

#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pxv::test {
namespace {

std::size_t PageSize()
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

void* MapReadWrite(std::size_t bytes)
{
#ifdef _WIN32
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

bool SetAccess(void* pages, std::size_t bytes, GuardedBuffer::Access access)
{
#ifdef _WIN32
    // Indexed by Access, so the entries must keep the order of its enumerators, as in the POSIX
    // table below.
    constexpr DWORD kProtection[] = {PAGE_READWRITE, PAGE_READONLY, PAGE_NOACCESS};
    DWORD old = 0;
    return VirtualProtect(pages, bytes, kProtection[static_cast<int>(access)], &old) != 0;
#else
    constexpr int kProtection[] = {PROT_READ | PROT_WRITE, PROT_READ, PROT_NONE};
    return mprotect(pages, bytes, kProtection[static_cast<int>(access)]) == 0;
#endif
}

void Unmap(void* p, std::size_t bytes)
{
#ifdef _WIN32
    (void)bytes;
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
}

}  // namespace

GuardedBuffer::GuardedBuffer(std::size_t bytes, Guard guard) : m_cbData(bytes)
{
    const std::size_t page = PageSize();
    // A block of 0 bytes still gets a page, so that it has an address.
    m_cbDataPages = (bytes + page - 1) / page * page;
    if (m_cbDataPages == 0) m_cbDataPages = page;
    m_cbMapping = m_cbDataPages + page;
    m_pMapping = MapReadWrite(m_cbMapping);
    if (!m_pMapping) throw std::runtime_error("GuardedBuffer: no memory");
    auto* base = static_cast<std::uint8_t*>(m_pMapping);
    m_pGuardPage = guard == Guard::After ? base + m_cbDataPages : base;
    m_pDataPages = guard == Guard::After ? base : base + page;
    if (!SetAccess(m_pGuardPage, page, Access::None)) {
        // A constructor that throws gets no destructor call, so the mapping is released here.
        Unmap(m_pMapping, m_cbMapping);
        throw std::runtime_error("GuardedBuffer: cannot protect the guard page");
    }
    // With 4096-byte pages, 100 bytes placed After start at base + 3996 and end at the guard at
    // base + 4096; their alignment follows from the size.
    m_pData = guard == Guard::After ? m_pGuardPage - bytes : m_pDataPages;
}

GuardedBuffer::~GuardedBuffer()
{
    Unmap(m_pMapping, m_cbMapping);
}

void GuardedBuffer::Fill(std::uint8_t value)
{
    std::memset(m_pData, value, m_cbData);
}

void GuardedBuffer::Assign(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() != m_cbData) throw std::logic_error("GuardedBuffer::Assign: size mismatch");
    std::memcpy(m_pData, bytes.data(), m_cbData);
}

void GuardedBuffer::Protect(Access access)
{
    if (!SetAccess(m_pDataPages, m_cbDataPages, access))
        throw std::runtime_error("GuardedBuffer: cannot change the block's protection");
}

}  // namespace pxv::test
