// The program around the help page's C++ sample, which works on a graph of
// its reader's: makes the graph, runs the sample on it, and says what the
// filter the sample put into the graph holds ("Multiplier N"), exit 0 when
// it is there.
#include <windows.h>
#include <dshow.h>

#include <cstdio>

#include "PXVEgHnc.h"

void HelpSample(IGraphBuilder* pGraph);

int main()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    IGraphBuilder* pGraph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&pGraph));
    if (SUCCEEDED(hr)) {
        HelpSample(pGraph);
        IBaseFilter* pFilter = nullptr;
        hr = pGraph->FindFilterByName(L"Edge Enhance", &pFilter);
        IPXVZizUzo* pEnhance = nullptr;
        if (SUCCEEDED(hr)) hr = pFilter->QueryInterface(IID_IPXVZizUzo, reinterpret_cast<void**>(&pEnhance));
        LONG multiplier = 0;
        if (SUCCEEDED(hr)) hr = pEnhance->get_Multiplier(&multiplier);
        if (SUCCEEDED(hr)) std::printf("Multiplier %ld\n", multiplier);
        if (pEnhance) pEnhance->Release();
        if (pFilter) pFilter->Release();
        pGraph->Release();
    }
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
