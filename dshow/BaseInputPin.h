// CBaseInputPin: an input pin that receives samples through IMemInputPin.
// Receive checks the streaming state, reads the sample's properties into
// m_SampleProps and vets an in-stream type change; a derived pin then
// processes the sample.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <atomic>

#include "BasePin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    // IMemInputPin, then the interfaces of CBasePin.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    // The agreed allocator, or a new memory allocator when none is agreed yet.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // E_POINTER for no sample; otherwise CheckStreaming's refusal, or the
    // sample's properties read into m_SampleProps and a type change vetted.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // Receive for each sample until one gives anything but S_OK.
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) override;
    // S_FALSE only when every output pin of the filter is connected to an
    // input that never blocks.
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin: flushing sets and clears m_bFlushing; the end of a flush also
    // clears the run-time error.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IQualityControl: quality messages travel upstream, so an input pin
    // takes them without acting.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    // Passes a quality message upstream: to the sink set with SetSink, else
    // to the connected output pin, with the filter as sender.
    HRESULT PassNotify(Quality& q);

    // Releases the allocator (decommitted first).
    HRESULT BreakConnect() override;
    // Clears the flushing and run-time-error flags and decommits the
    // allocator.
    HRESULT Inactive() override;

    // S_OK while samples may be received: connected, not flushing, not
    // stopped, no run-time error (checked in that order).
    virtual HRESULT CheckStreaming();

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }
    // The properties of the sample being received.
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

protected:
    // Fills m_SampleProps from the sample: in one call through IMediaSample2,
    // else query by query.
    HRESULT ReadSampleProperties(IMediaSample* pSample);
    // Refuses the type a sample brought: the run-time error set, EndOfStream
    // called, EC_ERRORABORT with VFW_E_TYPE_NOT_ACCEPTED; the answer for the
    // sample is VFW_E_INVALIDMEDIATYPE.
    HRESULT RefuseReceivedType();

    IMemAllocator* m_pAllocator = nullptr;  // held
    BOOL m_bReadOnly = FALSE;
    std::atomic<bool> m_bFlushing{false};
    AM_SAMPLE2_PROPERTIES m_SampleProps = {};

private:
    // A type read through IMediaSample::GetMediaType is ours to free; it
    // stays valid until the next sample.
    MediaTypePtr m_pReceivedType;
};
