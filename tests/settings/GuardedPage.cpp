/*
 * Reserves and commits two adjacent pages, bars access to the second, and hands out addresses
 * counted back from the boundary between them.
 */
#include "GuardedPage.h"

#include <gtest/gtest.h>

#include <cstring>

GuardedPage::GuardedPage(DWORD dwProtect)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    m_cbPage = info.dwPageSize;
    m_pBase = static_cast<char*>(VirtualAlloc(nullptr, 2 * m_cbPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    EXPECT_NE(m_pBase, nullptr);
    DWORD dwOld = 0;
    EXPECT_TRUE(VirtualProtect(m_pBase + m_cbPage, m_cbPage, PAGE_NOACCESS, &dwOld));
    if (dwProtect != PAGE_READWRITE)
        Protect(dwProtect);
}

GuardedPage::~GuardedPage()
{
    VirtualFree(m_pBase, 0, MEM_RELEASE);
}

char* GuardedPage::Tail(size_t cb, BYTE bFill)
{
    // With a 4096-byte page and cb 8, p is base + 4088, so p + 8 is the first guarded byte.
    char* p = m_pBase + m_cbPage - cb;
    std::memset(p, bFill, cb);
    return p;
}

void GuardedPage::Protect(DWORD dwProtect)
{
    DWORD dwOld = 0;
    EXPECT_TRUE(VirtualProtect(m_pBase, m_cbPage, dwProtect, &dwOld));
}
