/*
 * While a GuardedLines object lives, LineWindow's line allocations become guarded buffers, owned
 * by a file-wide map under their data pointers; releasing a line erases its entry, which unmaps
 * its pages.
 */
#include "GuardedLines.h"

#include "EdgeEnhance.h"

#include <cstdlib>
#include <map>
#include <memory>

namespace pxv::test {
namespace {

GuardedBuffer::Guard g_lineGuard = GuardedBuffer::Guard::After;

std::map<std::uint8_t*, std::unique_ptr<GuardedBuffer>>& Lines()
{
    static std::map<std::uint8_t*, std::unique_ptr<GuardedBuffer>> s_lines;
    return s_lines;
}

std::uint8_t* AllocateGuardedLine(std::size_t bytes)
{
    auto buffer = std::make_unique<GuardedBuffer>(bytes, g_lineGuard);
    std::uint8_t* p = buffer->data();
    Lines()[p] = std::move(buffer);
    return p;
}

void ReleaseGuardedLine(std::uint8_t* block)
{
    if (Lines().erase(block) != 1) std::abort();  // not ours: a double or foreign release
}

}  // namespace

GuardedLines::GuardedLines(GuardedBuffer::Guard guard)
{
    g_lineGuard = guard;
    LineWindow::SetAllocatorForTesting(AllocateGuardedLine, ReleaseGuardedLine);
}

GuardedLines::~GuardedLines()
{
    // The tests declare their LineWindow after this object, so its lines are released while the
    // hooks are still in place.
    LineWindow::SetAllocatorForTesting(nullptr, nullptr);
}

std::size_t GuardedLines::InUse()
{
    return Lines().size();
}

}  // namespace pxv::test
