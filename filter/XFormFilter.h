// CXFormFilter: the base of a one-in, one-out transform filter.
//
// It runs the streaming path and the state changes: obtain an output sample, let the derived filter transform
// the frame, deliver or drop it; Stop / Pause / Run; the in-band calls
// (end of stream, flushing, new segment) passed downstream; the pins and
// their lookup. What a frame is, which types fit and how large buffers get
// are the derived filter's, through the virtual operations below.
//
// Its output pin is a dynamic output pin: every use of it runs between
// StartUsingOutputPin and StopUsingOutputPin, so that the graph can block
// the pin's flow to change the graph while it runs.
//
// Locks. The filter lock guards state changes, the in-band calls, connection
// changes (it is the pin lock of both pins and the state lock of CBaseFilter).
// The receive lock is held by the input pin around each Receive and by Pause
// and Stop around StartStreaming / StopStreaming. The order is filter lock,
// then receive lock: the receive path never waits for the filter lock.
//
// A blocked output pin is waited for (StartUsingOutputPin) with no lock that
// its blocker needs: the thread that blocked it disconnects and reconnects it
// under the filter lock. So the in-band calls and Pause wait for the pin
// first and take the filter lock after, and what they deliver goes out on
// the connection the pin has then (or nowhere, when it was left
// unconnected).
//
// A manual-reset stop event, set by Stop and reset by Pause, releases a
// streaming thread that waits on a blocked output pin.
#pragma once

#include "streams.h"

#include "PinConnectionState.h"

#include <atomic>
#include <memory>

class CXFormInputPin;
class CXFormOutputPin;

class CXFormFilter : public CBaseFilter {
public:
    // The pin names are the derived filter's, static text that the pins
    // copy when GetPin makes them. Sets *phr to E_FAIL when the stop event
    // cannot be made or *phr already holds anything but S_OK.
    CXFormFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, LPCWSTR pInputPinName, LPCWSTR pOutputPinName,
                 HRESULT* phr);
    ~CXFormFilter() override;

    // --- what the derived filter provides -------------------------------------

    // The frame work: S_OK delivers the output sample, S_FALSE drops it, a
    // failure aborts playback.
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) = 0;
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) = 0;
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;
    // Called with the receive lock held, from Pause (coming from Stopped,
    // both pins connected) and from Stop.
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);
    // A new input type arriving with a sample (which the input pin's type
    // check accepted), on the streaming thread before the sample's
    // Transform: S_OK once the derived filter processes frames of that type,
    // a failure when it cannot (then nothing may have changed).
    virtual HRESULT FollowInputType(const CMediaType* pmtIn);
    // An in-stream input type, before anything changes: the bytes each
    // output sample must hold for frames of that type. A failure refuses the
    // type, as does the default (E_NOTIMPL): a filter that cannot say how
    // large its output gets takes no changes in the stream.
    virtual HRESULT GetOutputSampleSize(const CMediaType* pmtIn, LONG* pcbSample);
    // The output type that follows an in-stream input type: S_OK with
    // *pmtOut set when the output changes type (the input pin's type check
    // has asked the downstream pin about it), S_FALSE when the output keeps
    // mtOutput, its current type (the default).
    virtual HRESULT GetFollowingOutputType(const CMediaType* pmtIn, const CMediaType& mtOutput,
                                           CMediaType* pmtOut);
    // What the getters hear of a connected pin with type mt
    // (PinConnectionState.h). The default: connected, with no geometry.
    virtual PinConnection DescribeConnection(const CMediaType& mt);

    // --- overridden operations of a transform filter -------------------------

    int GetPinCount() override;
    // Pin 0 the input, pin 1 the output, both made on the first call; null
    // for another index or when they cannot be made.
    CBasePin* GetPin(int n) override;
    // Quality messages are not handled here: S_FALSE lets the output pin pass
    // them upstream.
    virtual HRESULT AlterQuality(Quality q);
    // A pin's new type, once the pin holds it (at connection and when a type
    // changes in the stream); the default records nothing.
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pPin);
    // Breaking the input disconnects the output.
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);
    // One sample from the input pin, which holds the receive lock and has read
    // the sample's properties.
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // IBaseFilter / IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    // From Stopped, the Pause comes first, with no lock held (see Pause).
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    // Joining needs the graph's IGraphConfig, which the dynamic output pin
    // gets with the stop event; leaving takes both away.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    // "In" or the input pin's name finds the input pin, "Out" or the output
    // pin's name the output pin (exactly, case-sensitive).
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

    // --- helpers of the streaming path ---------------------------------------

    // Gets a buffer from the output pin's allocator and prepares it with the
    // input sample's times and flags. *ppOutSample receives what GetBuffer
    // gave, also on failure.
    HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

    // Item bits of CopySampleProperties, in the order they are copied.
    enum : DWORD {
        kCopyTime = 0x01,
        kCopyMediaTime = 0x02,
        kCopyMediaType = 0x04,
        kCopyPreroll = 0x08,
        kCopyDiscontinuity = 0x10,
        kCopySyncPoint = 0x20,
    };
    // Copies the selected properties from pIn to pOut. E_UNEXPECTED at the
    // first flag query that answers neither S_OK nor S_FALSE.
    HRESULT CopySampleProperties(IMediaSample* pIn, IMediaSample* pOut, DWORD dwItems);

    // Honours an in-stream type change that the input pin's check accepted:
    // the input records the type, the derived filter follows it
    // (FollowInputType) and, when GetFollowingOutputType gives one, the
    // output takes the type that follows for its next sample. Refused, with
    // nothing changed, when the output's buffers cannot hold a sample of the
    // new type (GetOutputSampleSize) or the derived filter cannot follow.
    // Streaming thread, inside the output pin's use.
    HRESULT AcceptInStreamType(const CMediaType* pmtIn);

    // Ends playback after a streaming failure: end of stream downstream
    // (only while this thread uses the output pin: bOutputInUse), the input
    // pin refusing further samples, EC_ERRORABORT with hr. Runs on the
    // streaming thread and so never takes the filter lock.
    HRESULT AbortPlayback(HRESULT hr, bool bOutputInUse = true);

    // The graph's state (a FILTER_STATE value) through its IMediaControl,
    // waiting up to a second for a transition; State_Stopped outside a graph;
    // E_NOINTERFACE as the value when the graph lacks the interfaces. On the
    // thread inside this filter's Receive, the filter's own state.
    LONG GetGraphState();

    // --- what pins and derived classes read -----------------------------------

    CCritSec* FilterLock() { return &m_csFilter; }
    CCritSec* ReceiveLock() { return &m_csReceive; }
    HANDLE StopEvent() const { return m_hStopEvent; }
    // The pins, once GetPin has made them; null before.
    CXFormInputPin* InputPin() const;
    CXFormOutputPin* OutputPin() const;
    // Whether the stream has both ends: what a flush and a full stop need.
    bool BothPinsConnected() const;

protected:
    // Disconnects the output pin, if connected, and then its peer; the peer
    // stays when the output pin cannot let its connection go.
    void DisconnectOutput();

    // Hands both pins to the base, unless it has them already; a derived
    // GetPin that makes pins of its own calls it before the base's GetPin.
    void AdoptPins(std::unique_ptr<CXFormInputPin> pInput, std::unique_ptr<CXFormOutputPin> pOutput);
    bool PinsCreated() const { return m_bPinsCreated.load(std::memory_order_acquire); }

    // The two flags of the receive path are cleared by Pause on the control
    // thread while a streaming thread may be using them: single atomic stores.
    BOOL m_bEOSDelivered = FALSE;                // end of stream sent downstream, input unconnected
    std::atomic<BOOL> m_bSampleSkipped{FALSE};   // the previous frame was not delivered
    std::atomic<BOOL> m_bQualityChanged{FALSE};  // EC_QUALITY_CHANGE sent since the last Pause

    CCritSec m_csFilter;
    CCritSec m_csReceive;
    HANDLE m_hStopEvent = nullptr;  // manual reset

private:
    // An in-band call passed downstream: the output pin's use is waited for
    // with no lock held, then deliver(pOutput) runs under the filter lock,
    // which keeps the connection as it is while the call goes out.
    template <class Delivery>
    HRESULT DeliverInBand(Delivery deliver);

    const LPCWSTR m_pInputPinName;
    const LPCWSTR m_pOutputPinName;
    // Destroyed in reverse order: the input pin first, then the output pin,
    // both before the stop event and the locks.
    std::unique_ptr<CXFormOutputPin> m_pOutput;
    std::unique_ptr<CXFormInputPin> m_pInput;
    std::atomic<bool> m_bPinsCreated{false};
};
