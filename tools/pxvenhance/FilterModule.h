// Where pxvenhance gets the edge-enhance filter: from its COM registration,
// or straight from a PXVEgHnc.ax file without registration (the DLL's own
// DllGetClassObject). The module stays loaded as long as this object lives,
// which must be longer than every object the DLL made.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <string>

class CFilterModule {
public:
    CFilterModule() = default;
    ~CFilterModule();
    CFilterModule(const CFilterModule&) = delete;
    CFilterModule& operator=(const CFilterModule&) = delete;

    // axPath empty: CoCreateInstance of the registered filter; otherwise
    // the filter from that file (a full path). On failure problem says what
    // went wrong and what to do about it.
    HRESULT CreateFilter(const std::wstring& axPath, IBaseFilter** ppFilter, std::wstring& problem);

private:
    HMODULE m_hModule = nullptr;
};
