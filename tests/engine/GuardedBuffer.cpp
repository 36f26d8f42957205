/*
 * Maps whole pages, makes one of them inaccessible and hands out a block whose end or start
 * touches it. The constructor picks the side and the destructor unmaps everything, guard page
 * included. The line hooks further down build on this: a line they allocate gets its own buffer,
 * kept in a map under its data pointer until the release hook erases it.
 */
#include "GuardedBuffer.h"

#include "EdgeEnhance.h"

#include <cstdlib>
#include <map>
#include <memory>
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
    // mmap reports failure as MAP_FAILED, not null, while the constructor tests for null.
    return p == MAP_FAILED ? nullptr : p;
#endif
}

bool ProtectNoAccess(void* page, std::size_t bytes)
{
#ifdef _WIN32
    DWORD old = 0;
    return VirtualProtect(page, bytes, PAGE_NOACCESS, &old) != 0;
#else
    return mprotect(page, bytes, PROT_NONE) == 0;
#endif
}

void Unmap(void* p, std::size_t bytes)
{
#ifdef _WIN32
    (void)bytes;
    // MEM_RELEASE demands a size of 0 and frees the whole reservation.
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
}

} // namespace

GuardedBuffer::GuardedBuffer(std::size_t bytes, Guard guard) : m_cbData(bytes)
{
    const std::size_t page = PageSize();
    // Rounds up to whole pages; the guard page comes on top. With 4096-byte pages, 100 bytes map
    // 4096 + 4096, and with the guard after, the block starts at offset 3996. Zero bytes map the
    // guard page alone.
    const std::size_t dataPages = (bytes + page - 1) / page * page;
    m_cbMapping = dataPages + page;
    m_pMapping = MapReadWrite(m_cbMapping);
    if (!m_pMapping)
        throw std::runtime_error("GuardedBuffer: no memory");
    auto* base = static_cast<std::uint8_t*>(m_pMapping);
    std::uint8_t* guardPage = guard == Guard::After ? base + dataPages : base;
    if (!ProtectNoAccess(guardPage, page)) {
        // The destructor does not run when the constructor throws, so the mapping has to be
        // released here.
        Unmap(m_pMapping, m_cbMapping);
        throw std::runtime_error("GuardedBuffer: cannot protect the guard page");
    }
    m_pData = guard == Guard::After ? guardPage - bytes : base + page;
}

GuardedBuffer::~GuardedBuffer()
{
    Unmap(m_pMapping, m_cbMapping);
}

namespace {

GuardedBuffer::Guard g_lineGuard = GuardedBuffer::Guard::After;
std::map<std::uint8_t*, std::unique_ptr<GuardedBuffer>>& GuardedLines()
{
    static std::map<std::uint8_t*, std::unique_ptr<GuardedBuffer>> s_lines;
    return s_lines;
}

std::uint8_t* AllocateGuardedLine(std::size_t bytes)
{
    auto buffer = std::make_unique<GuardedBuffer>(bytes, g_lineGuard);
    std::uint8_t* p = buffer->data();
    GuardedLines()[p] = std::move(buffer);
    return p;
}

void ReleaseGuardedLine(std::uint8_t* block)
{
    if (GuardedLines().erase(block) != 1)
        std::abort(); // not ours: a double or foreign release
}

} // namespace

void UseGuardedLines(GuardedBuffer::Guard guard)
{
    g_lineGuard = guard;
    LineWindow::SetAllocatorForTesting(AllocateGuardedLine, ReleaseGuardedLine);
}

void UseDefaultLines()
{
    LineWindow::SetAllocatorForTesting(nullptr, nullptr);
}

std::size_t GuardedLinesInUse()
{
    return GuardedLines().size();
}

} // namespace pxv::test
