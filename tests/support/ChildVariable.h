// One more NAME=VALUE in the environment of the child processes a test
// starts while the object lives (Windows programs under Wine).
#pragma once

#include <windows.h>

#include <string>

namespace pxv::test {

class CChildVariable {
public:
    explicit CChildVariable(const std::wstring& assignment)
    {
        const std::size_t equals = assignment.find(L'=');
        if (equals == std::wstring::npos) return;
        m_name = assignment.substr(0, equals);
        wchar_t old[4096];
        const DWORD length = GetEnvironmentVariableW(m_name.c_str(), old, 4096);
        m_had = length > 0 && length < 4096;
        if (m_had) m_old.assign(old, length);
        SetEnvironmentVariableW(m_name.c_str(), assignment.c_str() + equals + 1);
    }
    ~CChildVariable()
    {
        if (!m_name.empty()) SetEnvironmentVariableW(m_name.c_str(), m_had ? m_old.c_str() : nullptr);
    }
    CChildVariable(const CChildVariable&) = delete;
    CChildVariable& operator=(const CChildVariable&) = delete;

private:
    std::wstring m_name;
    std::wstring m_old;
    bool m_had = false;
};

}  // namespace pxv::test
