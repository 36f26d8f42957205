#include "EdgeEnhance.h"

#include <initializer_list>
#include <new>

namespace pxv {

std::uint8_t* AllocateEngineBlock(std::size_t bytes)
{
    return new (std::nothrow) std::uint8_t[bytes];
}

void ReleaseEngineBlock(std::uint8_t* block)
{
    delete[] block;
}

namespace {

LineAllocator g_pfnAllocate = AllocateEngineBlock;
LineDeallocator g_pfnRelease = ReleaseEngineBlock;

}  // namespace

void LineWindow::SetAllocatorForTesting(LineAllocator allocate, LineDeallocator release)
{
    g_pfnAllocate = allocate ? allocate : AllocateEngineBlock;
    g_pfnRelease = release ? release : ReleaseEngineBlock;
}

LineWindow::~LineWindow()
{
    Release();
}

void LineWindow::Release()
{
    // Buffers always go back to the allocator that produced them, even when a
    // test has switched allocators since.
    if (m_pfnRelease) {
        for (std::uint8_t* block : {m_pPrevious, m_pCurrent, m_pNext}) {
            if (block) m_pfnRelease(block);
        }
    }
    m_pPrevious = m_pCurrent = m_pNext = nullptr;
    m_pfnRelease = nullptr;
    m_cbLine = 0;
}

EngineResult LineWindow::Allocate(std::int32_t width, std::int32_t bitCount)
{
    // A negative width has no rows to hold (frames of it are never processed);
    // taken literally it would ask for lines of gigabytes.
    m_cbStride = FrameStride(width < 0 ? 0 : width, bitCount);
    m_cbPixel = pxv::BytesPerPixel(bitCount);
    m_cbPad = 2 * m_cbPixel;

    Release();
    const std::uint64_t cbLine64 = static_cast<std::uint64_t>(m_cbStride) + m_cbPad;
    const std::size_t cbLine = static_cast<std::size_t>(cbLine64);
    if (cbLine != cbLine64) return kEngineOutOfMemory;  // no 32-bit address space holds such a line
    m_pfnRelease = g_pfnRelease;
    m_pPrevious = g_pfnAllocate(cbLine);
    m_pCurrent = g_pfnAllocate(cbLine);
    m_pNext = g_pfnAllocate(cbLine);
    m_cbLine = cbLine;
    return IsComplete() ? kEngineOk : kEngineOutOfMemory;
}

void LineWindow::Rotate()
{
    std::uint8_t* const pOldPrevious = m_pPrevious;
    m_pPrevious = m_pCurrent;
    m_pCurrent = m_pNext;
    m_pNext = pOldPrevious;
}

}  // namespace pxv
