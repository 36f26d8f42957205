// CZizUzoFilter: the VOXA Video Edge Enhance Filter. A CXFormFilter whose
// type rules, buffer sizing and per-frame transform are those of
// ZizUzoMedia, with the three user settings and the engine's line window.
//
// CZizUzoOutputPin is the output pin it creates: the transform base's output
// pin with the dynamic output pin's use bracket and format changes restored.
#pragma once

#include <streams.h>

#include "EdgeEnhance.h"
#include "XFormFilter.h"
#include "XFormPins.h"
#include "ZizUzoSettings.h"

class CZizUzoOutputPin : public CXFormOutputPin {
public:
    CZizUzoOutputPin(LPCTSTR pObjectName, CXFormFilter* pFilter, HRESULT* phr, LPCWSTR pName);
    ~CZizUzoOutputPin() override;

    // While a flow-control block is pending or in force, waits for the
    // unblock or the stop event (VFW_E_STATE_CHANGED); then counts one user.
    HRESULT StartUsingOutputPin() override;
    // One user less; the last one completes a pending block.
    void StopUsingOutputPin() override;
    // Through the graph's IGraphConfig; E_FAIL without it or the stop event.
    HRESULT DynamicReconnect(const CMediaType* pmt) override;
    // Inside the use bracket: S_OK and no change when the bracket cannot be
    // opened, else the dynamic pin's change (in place or by reconnecting).
    HRESULT ChangeMediaType(const CMediaType* pmt) override;
};

class CZizUzoFilter : public CXFormFilter {
public:
    // The class-table entry: a new filter, or null with E_OUTOFMEMORY. The
    // constructor may report a failure in *phr, which the caller checks.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    CZizUzoFilter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CZizUzoFilter() override;

    // The interfaces of the base filter (IBaseFilter, IMediaFilter, IPersist,
    // IAMovieSetup, IUnknown).
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Pin 0 "XForm In", pin 1 "XForm Out", both made on the first call.
    CBasePin* GetPin(int n) override;

    // IBaseFilter: joining needs the graph's IGraphConfig, which the output
    // pin gets with the stop event; leaving takes both away.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;

    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT BreakConnect(PIN_DIRECTION direction) override;
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) override;

    // The three user settings; written by automation and the settings page,
    // read once per frame.
    ZizUzoSettings& Settings() { return m_settings; }
    const ZizUzoSettings& Settings() const { return m_settings; }

    // The input connection as recorded by CompleteConnect.
    LONG InputWidth() const { return m_lInputWidth; }
    LONG InputHeight() const { return m_lInputHeight; }
    WORD InputBitCountAtConnect() const { return m_wInputBitCount; }

    static constexpr const TCHAR* kObjectName = TEXT("VOXA Edge Enhance");
    static constexpr const WCHAR* kInputPinName = L"XForm In";
    static constexpr const WCHAR* kOutputPinName = L"XForm Out";

private:
    // The downstream pin, while the output is connected.
    IPin* DownstreamPin() const;

    LONG m_lInputWidth = 0;
    LONG m_lInputHeight = 0;   // sign kept: negative for top-down frames
    WORD m_wInputBitCount = 0; // kept when the input disconnects
    ZizUzoSettings m_settings;
    pxv::LineWindow m_window;
};
