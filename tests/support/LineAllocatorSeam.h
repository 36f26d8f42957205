// The engine's line allocator swapped for one scope: the default comes back
// when the object goes, also when a fatal assertion leaves the test early,
// so that no later test runs on a test's allocator.
#pragma once

#include "EdgeEnhance.h"

namespace pxv::test {

class ScopedLineAllocator {
public:
    ScopedLineAllocator(LineAllocator allocate, LineDeallocator release)
    {
        LineWindow::SetAllocatorForTesting(allocate, release);
    }
    ~ScopedLineAllocator() { Restore(); }
    ScopedLineAllocator(const ScopedLineAllocator&) = delete;
    ScopedLineAllocator& operator=(const ScopedLineAllocator&) = delete;

    // The default allocator again before the scope ends (it stays so).
    void Restore() { LineWindow::SetAllocatorForTesting(nullptr, nullptr); }
};

}  // namespace pxv::test
