// CBasePin: the connection handshake, media-type negotiation and pin
// information shared by input and output pins. A pin has no reference count
// of its own: it lives as long as its filter, and AddRef / Release on any of
// its interfaces go to the filter.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <memory>

#include "BaseFilter.h"
#include "ComBase.h"
#include "CritSec.h"
#include "MediaType.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // pLock is the pin lock (usually the filter's lock); pName is the pin's
    // name and id. phr receives E_OUTOFMEMORY when the name cannot be kept.
    CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    // IPin, IQualityControl and IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    // Connects to pReceivePin: with pmt when it is complete, otherwise with the
    // first type of the receiving pin's list and then of ours that matches pmt
    // (or the lists the other way round with m_bTryMyTypesFirst).
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    // VFW_E_NOT_STOPPED unless the filter is stopped.
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    // S_OK when CheckMediaType accepts the type; any failure becomes S_FALSE.
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    // The types GetMediaType offers; none while it offers none.
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    // Records the segment (m_tStart, m_tStop, m_dRate).
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl. The sink is kept without a reference.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    // The negotiation steps a derived pin refines.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // VFW_E_INVALID_DIRECTION for a peer of our own direction.
    virtual HRESULT CheckConnect(IPin* pPin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // The type at iPosition of those we offer: S_OK, or VFW_S_NO_MORE_ITEMS
    // past the end (the base offers none).
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

    // State changes of the filter, for connected pins.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME tStart);

    BOOL IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    BOOL IsStopped() const { return m_pFilter->IsStopped(); }
    LPWSTR Name() const { return m_pName.get(); }
    // The connection's type, for the threads that cannot see it change:
    // those holding the pin lock while the filter cannot stream, and the
    // streaming thread. Others take a copy (CopyCurrentMediaType).
    const CMediaType& CurrentMediaType() const { return m_mt; }
    // A copy of the connection's type, whole even while the streaming thread
    // replaces it (ReplaceMediaType). E_OUTOFMEMORY as CMediaType::Set.
    HRESULT CopyCurrentMediaType(CMediaType* pmt);
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

    // The version of the type list: type enumerators fall out of sync when
    // it changes.
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

    BOOL CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
    void SetReconnectWhenActive(bool bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }

protected:
    // Connect's negotiation: a complete pmt is tried alone, else the lists.
    virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    // One type: our checks, the peer's ReceiveConnection, CompleteConnect.
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    // Each type of pEnum that matches pmtPartial (when given), in turn.
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmtPartial, IEnumMediaTypes* pEnum);
    // Breaks the connection without the state check: S_FALSE when there is none.
    HRESULT DisconnectInternal();
    // Makes mt the connection's type and leaves the old one in mt: nothing
    // to allocate, and copies taken meanwhile see one type or the other.
    void ReplaceMediaType(CMediaType& mt);
    // Whether Connect and ReceiveConnection may make a connection now: while
    // the filter is stopped, or at any time when the pin may reconnect while
    // active.
    virtual bool ConnectionChangeAllowed();
    // Gives up a connection's allocator (pAllocator, which may be null) on
    // breaking the connection: only once it decommits, so that a failed
    // Decommit leaves allocator and connection as they were.
    static HRESULT ReleaseDecommitted(IMemAllocator*& pAllocator);

    std::unique_ptr<WCHAR[]> m_pName;
    IPin* m_Connected = nullptr;  // the peer, held with a reference
    PIN_DIRECTION const m_dir;
    CCritSec* const m_pLock;
    std::atomic<bool> m_bRunTimeError{false};  // streaming refused until reset
    bool m_bCanReconnectWhenActive = false;
    bool m_bTryMyTypesFirst = false;
    CBaseFilter* const m_pFilter;  // not held: the filter owns the pin
    IQualityControl* m_pQSink = nullptr;
    LONG m_TypeVersion = 1;
    CMediaType m_mt;              // the connection's type
    CCritSec m_csMediaType;       // held while m_mt changes or is copied
    REFERENCE_TIME m_tStart = 0;  // the current segment
    REFERENCE_TIME m_tStop = MAXLONGLONG;
    double m_dRate = 1.0;

private:
    // Either end of a connection: our checks of the peer and the type, then
    // both recorded. A failure leaves nothing behind.
    HRESULT BeginConnection(IPin* pPeer, const CMediaType* pmt);
    // Undoes a connection that BeginConnection recorded.
    void AbandonConnection();
};
