// A page of memory followed by an inaccessible guard page, so that a buffer
// placed at the end of the page faults on the first byte past it.
#pragma once

#include <windows.h>

class GuardedPage
{
public:
    explicit GuardedPage(DWORD dwProtect = PAGE_READWRITE);
    ~GuardedPage();
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    // The last cb bytes of the accessible page, filled with bFill.
    char* Tail(size_t cb, BYTE bFill = 0xAB);
    // Changes the page's protection (after filling it).
    void Protect(DWORD dwProtect);
    // An address inside the guard page.
    char* Guard() const { return m_pBase + m_cbPage; }

private:
    char* m_pBase = nullptr;
    size_t m_cbPage = 0;
};
