/*
 * Implements fake DirectShow peers that surround a filter under test, and the rig that connects
 * and dismantles them. The filter calls into the fakes through their COM interfaces. They answer
 * from public fields the test sets beforehand, and log the calls and arguments for the test to
 * read afterwards. Reference counts tie it together: each fake takes a reference for a peer it
 * stores, and the rig's teardown expects the filter's count to reach zero. The graph's event list
 * and the downstream pin's logs are guarded by a mutex, so a test can read them while another
 * thread delivers. Two small thread helpers run test bodies concurrently and end the process if a
 * scope hangs.
 */
#include "FilterTestSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace pxv::test {

CMediaType ToMediaType(const VideoTypeDesc& desc)
{
    CMediaType mt(&desc.majortype);
    mt.SetSubtype(&desc.subtype);
    mt.SetFormatType(&desc.formattype);
    // With no format bytes the type keeps the empty format block it was constructed with.
    if (!desc.format.empty()) {
        mt.SetFormat(desc.format.data(), static_cast<ULONG>(desc.format.size()));
    }
    return mt;
}

CMediaType SourceType(VideoTypeDesc desc)
{
    CMediaType mt = ToMediaType(desc);
    // SetSampleSize treats zero as "variable size", so the description needs a nonzero biSizeImage
    // for the type to come out with fixed-size samples.
    mt.SetSampleSize(desc.Bmi().biSizeImage);
    return mt;
}

// --- graph ------------------------------------------------------------------------------

STDMETHODIMP CFakeGraph::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
        *ppv = static_cast<IFilterGraph*>(this);
    } else if (riid == IID_IGraphConfig && m_bNullGraphConfig) {
        // Returns before the shared AddRef below, because no interface is handed out and an extra
        // reference would never be released. This test comes first, so it wins when
        // m_bOfferGraphConfig is set too.
        return S_OK;
    } else if (riid == IID_IGraphConfig && m_bOfferGraphConfig) {
        *ppv = static_cast<IGraphConfig*>(this);
    } else if (riid == IID_IMediaEventSink) {
        *ppv = static_cast<IMediaEventSink*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // The three interfaces share the one count in RefCounted, so a single AddRef serves whichever
    // pointer was chosen.
    AddRef();
    return S_OK;
}

STDMETHODIMP CFakeGraph::Reconnect(IPin* pOutputPin, IPin* pInputPin, const AM_MEDIA_TYPE* pmtFirstConnection,
                                   IBaseFilter* pUsingFilter, HANDLE hAbortEvent, DWORD dwFlags)
{
    // The arguments are stored before the callback runs, so m_onReconnect can already inspect
    // them. The pointers are kept without references and the media type is not copied, so after
    // the call they serve for comparison only.
    ++m_cReconnects;
    m_pReconnectPin = pOutputPin;
    m_pReconnectInputPin = pInputPin;
    m_pReconnectType = pmtFirstConnection;
    m_pReconnectUsingFilter = pUsingFilter;
    m_hReconnectAbortEvent = hAbortEvent;
    m_dwReconnectFlags = dwFlags;
    return m_onReconnect ? m_onReconnect(pOutputPin, pmtFirstConnection) : S_OK;
}

STDMETHODIMP CFakeGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    // Events may be reported on one thread while the test reads them on another, so each access to
    // m_events takes this lock.
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back({EventCode, EventParam1, EventParam2});
    return S_OK;
}

std::vector<GraphEvent> CFakeGraph::Events()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy made under the lock, so the caller can walk it while further events arrive.
    return m_events;
}

int CFakeGraph::CountOf(long code)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(std::count_if(m_events.begin(), m_events.end(),
                                          [code](const GraphEvent& e) { return e.code == code; }));
}

void CFakeGraph::ClearEvents()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.clear();
}

// --- sample -----------------------------------------------------------------------------

CTestSample::CTestSample(std::size_t cbBuffer, bool bOfferSample2)
    : m_buffer(cbBuffer), m_cbActual(static_cast<LONG>(cbBuffer)), m_bOfferSample2(bOfferSample2)
{
    // A byte the filter never writes still reads 0xCD, which lets a test tell untouched memory
    // from output.
    m_buffer.Fill(0xCD);
}

CTestSample::~CTestSample() = default;

CComRef<CTestSample> NewSample(std::size_t cbBuffer, bool bOfferSample2)
{
    // The sample is born with a count of one, and that reference is the one the returned holder
    // owns.
    return CComRef<CTestSample>(new CTestSample(cbBuffer, bOfferSample2), false);
}

STDMETHODIMP CTestSample::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // IMediaSample2 derives from IMediaSample, so one pointer answers all three queries. With
    // m_bOfferSample2 off, a caller has to fall back on the individual IMediaSample methods.
    if (riid == IID_IUnknown || riid == IID_IMediaSample || (riid == IID_IMediaSample2 && m_bOfferSample2)) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CTestSample::Release()
{
    // The new count is kept in a local because the member is gone after "delete this". The
    // decrement is atomic, so just one releasing thread can see zero.
    const LONG cRef = --m_cRef;
    if (cRef == 0) {
        delete this;
    }
    return static_cast<ULONG>(cRef);
}

STDMETHODIMP CTestSample::GetPointer(BYTE** ppBuffer)
{
    if (!ppBuffer) {
        return E_POINTER;
    }
    *ppBuffer = SUCCEEDED(m_hrGetPointer) ? m_buffer.data() : nullptr;
    return m_hrGetPointer;
}

STDMETHODIMP CTestSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    if (!pTimeStart || !pTimeEnd) {
        return E_POINTER;
    }
    // Without a start time both outputs are left unwritten, even if a stop flag is set.
    if (!m_bHasStart) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *pTimeStart = m_tStart;
    // The stop is made up as start + 1: a start of 400000 yields 400001. VFW_S_NO_STOP_TIME is a
    // success code, so SUCCEEDED alone does not tell the caller that the stop is real.
    if (!m_bHasStop) {
        *pTimeEnd = m_tStart + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_tStop;
    return S_OK;
}

STDMETHODIMP CTestSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    m_setters.push_back("SetTime");
    m_bHasStart = pTimeStart != nullptr;
    // A stop counts only together with a start. SetTime(nullptr, &t) therefore clears both times,
    // while SetTime(&t, nullptr) leaves a start-only sample.
    m_bHasStop = pTimeStart && pTimeEnd;
    m_tStart = pTimeStart ? *pTimeStart : 0;
    m_tStop = m_bHasStop ? *pTimeEnd : 0;
    return S_OK;
}

STDMETHODIMP CTestSample::SetSyncPoint(BOOL bIsSyncPoint)
{
    m_setters.push_back("SetSyncPoint");
    // The flag is stored as the very HRESULT that IsSyncPoint returns. S_FALSE also passes
    // SUCCEEDED, so readers have to compare with S_OK. Preroll and discontinuity work the same
    // way.
    m_hrIsSyncPoint = bIsSyncPoint ? S_OK : S_FALSE;
    return S_OK;
}

STDMETHODIMP CTestSample::SetPreroll(BOOL bIsPreroll)
{
    m_setters.push_back("SetPreroll");
    m_hrIsPreroll = bIsPreroll ? S_OK : S_FALSE;
    return S_OK;
}

STDMETHODIMP CTestSample::SetActualDataLength(LONG cb)
{
    // Logged before the range check, so SetterCalls counts refused lengths too.
    m_setters.push_back("SetActualDataLength");
    // Valid lengths run from 0 up to and including the buffer size. A refused value leaves the
    // previous length in place.
    if (cb < 0 || static_cast<std::size_t>(cb) > m_buffer.size()) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    m_cbActual = cb;
    return S_OK;
}

// Hands out a fresh copy that the caller must free with DeleteMediaType. S_FALSE means no type is
// attached, so a success check alone is not enough before using the pointer.
STDMETHODIMP CTestSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType)
{
    if (!ppMediaType) {
        return E_POINTER;
    }
    *ppMediaType = nullptr;
    if (!m_pType) {
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pType.get());
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CTestSample::SetMediaType(AM_MEDIA_TYPE* pMediaType)
{
    m_setters.push_back("SetMediaType");
    ++m_cSetMediaType;
    // The copy is made before reset frees the old type, so pMediaType may point at the type
    // already attached. Null detaches the type.
    m_pType.reset(pMediaType ? CreateMediaType(pMediaType) : nullptr);
    return S_OK;
}

STDMETHODIMP CTestSample::SetDiscontinuity(BOOL bDiscontinuity)
{
    m_setters.push_back("SetDiscontinuity");
    m_hrIsDiscontinuity = bDiscontinuity ? S_OK : S_FALSE;
    return S_OK;
}

STDMETHODIMP CTestSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (!pTimeStart || !pTimeEnd) {
        return E_POINTER;
    }
    if (!m_bHasMediaTime) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *pTimeStart = m_llMediaStart;
    *pTimeEnd = m_llMediaStop;
    return S_OK;
}

STDMETHODIMP CTestSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    m_setters.push_back("SetMediaTime");
    // Media times are valid only as a pair, unlike SetTime, where a start alone is enough.
    m_bHasMediaTime = pTimeStart && pTimeEnd;
    m_llMediaStart = pTimeStart ? *pTimeStart : 0;
    m_llMediaStop = pTimeEnd ? *pTimeEnd : 0;
    return S_OK;
}

// Builds the complete structure from the sample's fields, then copies as much of it as the caller
// has room for. Unlike GetMediaType, pMediaType and pbBuffer here are borrowed: they point into
// the sample, and the caller must not free them.
STDMETHODIMP CTestSample::GetProperties(DWORD cbProperties, BYTE* pbProperties)
{
    if (!pbProperties) {
        return E_POINTER;
    }
    AM_SAMPLE2_PROPERTIES props{};
    // Reports the full structure size even when the copy below is cut short by a smaller
    // cbProperties.
    props.cbData = sizeof(props);
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    if (m_hrIsSyncPoint == S_OK) props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (m_hrIsPreroll == S_OK) props.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (m_hrIsDiscontinuity == S_OK) props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (m_pType) props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    if (m_bHasStart) props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
    if (m_bHasStop) props.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    props.lActual = m_cbActual;
    props.tStart = m_tStart;
    props.tStop = m_tStop;
    props.dwStreamId = m_dwStreamId;
    props.pMediaType = m_pType.get();
    props.pbBuffer = m_buffer.data();
    props.cbBuffer = static_cast<LONG>(m_buffer.size());
    // Copying the smaller of the two sizes keeps a short caller buffer from being overrun, and a
    // larger one from reading past props.
    std::memcpy(pbProperties, &props, std::min<std::size_t>(cbProperties, sizeof(props)));
    return S_OK;
}

// Applies a caller's structure, which may be a prefix of the full one. The attached type and the
// buffer are left alone: pMediaType, pbBuffer, cbBuffer and the type-changed flag are not read.
STDMETHODIMP CTestSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties)
{
    if (!pbProperties) {
        return E_POINTER;
    }
    m_setters.push_back("SetProperties");
    m_cbLastSetProperties = cbProperties;
    // Zeroed first, so fields beyond the caller's prefix have a defined value after the partial
    // copy.
    AM_SAMPLE2_PROPERTIES props{};
    std::memcpy(&props, pbProperties, std::min<std::size_t>(cbProperties, sizeof(props)));
    // The fields up to tStop are taken as one group, and only if the prefix covers them all.
    // dwStreamId lies at offset 32, so a 32-byte call updates this group but not the stream id, a
    // 36-byte call updates both, and a 16-byte call changes neither, though it is still logged.
    if (cbProperties >= offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId)) {
        m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
        m_hrIsSyncPoint = (props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE;
        m_hrIsPreroll = (props.dwSampleFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE;
        m_hrIsDiscontinuity = (props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
        m_bHasStart = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
        m_bHasStop = (props.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
        m_cbActual = props.lActual;
        m_tStart = props.tStart;
        m_tStop = props.tStop;
    }
    if (cbProperties > offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId)) {
        m_dwStreamId = props.dwStreamId;
    }
    return S_OK;
}

// The test's own setters write the fields directly and skip m_setters, so preparing a sample does
// not disturb the counts of what the filter called.
void CTestSample::SetTimes(REFERENCE_TIME tStart, REFERENCE_TIME tStop)
{
    m_bHasStart = m_bHasStop = true;
    m_tStart = tStart;
    m_tStop = tStop;
}

void CTestSample::SetStartOnly(REFERENCE_TIME tStart)
{
    m_bHasStart = true;
    // GetTime now answers start + 1 as the stop. m_tStop keeps its old value, which GetProperties
    // still copies out but without AM_SAMPLE_STOPVALID.
    m_bHasStop = false;
    m_tStart = tStart;
}

void CTestSample::SetType(const CMediaType& mt)
{
    m_pType.reset(CreateMediaType(&mt));
}

int CTestSample::SetterCalls(const char* pszSetter) const
{
    // Compares by text, so pszSetter must match a logged method name exactly; a misspelt name
    // simply counts zero.
    return static_cast<int>(std::count(m_setters.begin(), m_setters.end(), pszSetter));
}

int CTestSample::PropertyWrites() const
{
    // Whatever is logged besides the length counts: SetTime, SetActualDataLength, SetSyncPoint
    // gives 3 - 1 = 2. One SetProperties call counts once, however many fields it changes.
    return static_cast<int>(m_setters.size()) - SetterCalls("SetActualDataLength");
}

// --- allocator ----------------------------------------------------------------------------

STDMETHODIMP CRecordingAllocator::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
        *ppv = static_cast<IMemAllocator*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP CRecordingAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    ++m_cSetProperties;
    if (!pRequest || !pActual) {
        return E_POINTER;
    }
    // Stored before the failure check, so a test can see what was asked for even when the request
    // is refused. m_props then keeps the earlier grant.
    m_request = *pRequest;
    if (FAILED(m_hrSetProperties)) {
        return m_hrSetProperties;
    }
    m_props = *pRequest;
    // Asking for 4 buffers of 1000 bytes with m_cFewerBuffers = 1 and m_cbExtra = 16 grants 3
    // buffers of 1016 bytes.
    m_props.cBuffers -= m_cFewerBuffers;
    m_props.cbBuffer += m_cbExtra;
    *pActual = m_props;
    return m_hrSetProperties;
}

STDMETHODIMP CRecordingAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps)
{
    if (!pProps) {
        return E_POINTER;
    }
    *pProps = m_props;
    return S_OK;
}

STDMETHODIMP CRecordingAllocator::Commit()
{
    m_bCommitted = true;
    return S_OK;
}

STDMETHODIMP CRecordingAllocator::Decommit()
{
    if (FAILED(m_hrDecommit)) {
        return m_hrDecommit;
    }
    m_bCommitted = false;
    return S_OK;
}

STDMETHODIMP CRecordingAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                            REFERENCE_TIME* pEndTime, DWORD dwFlags)
{
    if (!ppBuffer) {
        return E_POINTER;
    }
    *ppBuffer = nullptr;
    // Logged ahead of the checks below, so refused requests appear as well. An absent time is
    // recorded as false with a value of 0, which keeps it distinct from a real time of zero.
    m_requests.push_back({pStartTime != nullptr, pStartTime ? *pStartTime : 0, pEndTime != nullptr,
                          pEndTime ? *pEndTime : 0, dwFlags});
    // The configured failure takes precedence over the commit state, and a null sample is given
    // only while committed.
    if (FAILED(m_hrGetBuffer)) {
        return m_hrGetBuffer;
    }
    if (!m_bCommitted) {
        return VFW_E_NOT_COMMITTED;
    }
    if (m_bNullSample) {
        return S_OK;
    }
    // At least one byte is allocated, so a call before the first SetProperties, when cbBuffer is
    // still 0, also gets a usable sample. cBuffers is not enforced: each call makes a new sample
    // and never waits for an old one.
    CComRef<CTestSample> pSample =
        NewSample(static_cast<std::size_t>(std::max<long>(m_props.cbBuffer, 1)), m_bOfferSample2);
    // The constructor sets the length to the full buffer. Zero here means that a filter which
    // forgets to set the length delivers an empty sample.
    pSample->m_cbActual = 0;
    // m_handedOut keeps a reference of its own and Detach passes the other to the caller. The
    // sample therefore outlives the filter's Release, and the test can examine it or check that
    // its count is back to one.
    m_handedOut.push_back(pSample);
    *ppBuffer = pSample.Detach();
    return S_OK;
}

// --- pin bookkeeping shared by the fake pins -----------------------------------------------

namespace {

// Takes the pointer by reference so it can clear it. A repeated disconnect then finds null and
// answers S_FALSE instead of releasing twice, which lets the pins' destructors call Disconnect
// unconditionally.
HRESULT ReleasePeer(IPin*& pConnected)
{
    if (!pConnected) {
        return S_FALSE;
    }
    pConnected->Release();
    pConnected = nullptr;
    return S_OK;
}

// Writes the output even when unconnected, so the caller gets null along with VFW_E_NOT_CONNECTED.
// A returned peer carries a reference the caller must release.
HRESULT HandOutPeer(IPin* pConnected, IPin** ppPin)
{
    if (!ppPin) {
        return E_POINTER;
    }
    *ppPin = pConnected;
    if (!pConnected) {
        return VFW_E_NOT_CONNECTED;
    }
    pConnected->AddRef();
    return S_OK;
}

HRESULT FillPinInfo(PIN_INFO* pInfo, PIN_DIRECTION direction, const WCHAR* pName)
{
    if (!pInfo) {
        return E_POINTER;
    }
    // The fake pins belong to no filter. Callers of QueryPinInfo must release a non-null pFilter,
    // so null leaves them nothing to do.
    pInfo->pFilter = nullptr;
    pInfo->dir = direction;
    // achName is a fixed array, so pName has to fit in it with its terminator.
    wcscpy(pInfo->achName, pName);
    return S_OK;
}

HRESULT FillDirection(PIN_DIRECTION* pPinDir, PIN_DIRECTION direction)
{
    if (!pPinDir) {
        return E_POINTER;
    }
    *pPinDir = direction;
    return S_OK;
}

}  // namespace

// --- downstream pin -------------------------------------------------------------------------

CFakeDownstreamPin::CFakeDownstreamPin(HRESULT hrQueryAccept) : m_hrQueryAccept(hrQueryAccept)
{
}

CFakeDownstreamPin::~CFakeDownstreamPin()
{
    Disconnect();
}

STDMETHODIMP CFakeDownstreamPin::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
    } else if (riid == IID_IMemInputPin && m_bOfferMemInputPin) {
        *ppv = static_cast<IMemInputPin*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

void CFakeDownstreamPin::Log(const char* call)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.emplace_back(call);
}

STDMETHODIMP CFakeDownstreamPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    if (!pConnector || !pmt) {
        return E_POINTER;
    }
    // An existing connection is reported before the configured result is considered, so
    // m_hrReceiveConnection matters only on a free pin.
    if (m_pConnected) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (FAILED(m_hrReceiveConnection)) {
        return m_hrReceiveConnection;
    }
    m_mt = *pmt;
    m_pConnected = pConnector;
    m_pConnected->AddRef();
    return S_OK;
}

STDMETHODIMP CFakeDownstreamPin::Disconnect()
{
    // Drops the allocator from NotifyAllocator along with the peer. The return value reflects the
    // peer alone: S_FALSE if none was connected, even when an allocator was released here.
    if (m_pNotified) {
        m_pNotified->Release();
        m_pNotified = nullptr;
    }
    return ReleasePeer(m_pConnected);
}

STDMETHODIMP CFakeDownstreamPin::ConnectedTo(IPin** ppPin)
{
    return HandOutPeer(m_pConnected, ppPin);
}

STDMETHODIMP CFakeDownstreamPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt) {
        return E_POINTER;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CFakeDownstreamPin::QueryPinInfo(PIN_INFO* pInfo)
{
    return FillPinInfo(pInfo, PINDIR_INPUT, L"Fake In");
}

STDMETHODIMP CFakeDownstreamPin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    return FillDirection(pPinDir, PINDIR_INPUT);
}

STDMETHODIMP CFakeDownstreamPin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    // Log takes and releases m_lock itself, so it must run before the lock below. std::mutex is
    // not recursive, and the reverse order would deadlock.
    Log("QueryAccept");
    std::lock_guard<std::mutex> lock(m_lock);
    m_pAsked = pmt;
    if (pmt) {
        m_asked = *pmt;
    }
    return m_hrQueryAccept;
}

STDMETHODIMP CFakeDownstreamPin::EndOfStream()
{
    Log("EndOfStream");
    return S_OK;
}

STDMETHODIMP CFakeDownstreamPin::BeginFlush()
{
    Log("BeginFlush");
    return S_OK;
}

STDMETHODIMP CFakeDownstreamPin::EndFlush()
{
    Log("EndFlush");
    return S_OK;
}

STDMETHODIMP CFakeDownstreamPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double)
{
    Log("NewSegment");
    return S_OK;
}

// m_pOwnAllocator is a plain borrowed pointer that the test must keep alive. The reference added
// here belongs to the caller.
STDMETHODIMP CFakeDownstreamPin::GetAllocator(IMemAllocator** ppAllocator)
{
    if (!ppAllocator) {
        return E_POINTER;
    }
    *ppAllocator = m_pOwnAllocator;
    if (!m_pOwnAllocator) {
        return VFW_E_NO_ALLOCATOR;
    }
    m_pOwnAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CFakeDownstreamPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL)
{
    if (!pAllocator) {
        return E_POINTER;
    }
    // The new allocator is referenced before the old one is released, so being told of the same
    // allocator twice cannot drop its last reference in between.
    pAllocator->AddRef();
    if (m_pNotified) {
        m_pNotified->Release();
    }
    m_pNotified = pAllocator;
    return S_OK;
}

// Takes a full snapshot of the sample while the call lasts, because its buffer and properties may
// be reused once the filter has it back. The record is kept even if m_hrReceive is a failure.
STDMETHODIMP CFakeDownstreamPin::Receive(IMediaSample* pSample)
{
    if (!pSample) {
        return E_POINTER;
    }
    ReceivedSample record{};
    BYTE* pData = nullptr;
    if (SUCCEEDED(pSample->GetPointer(&pData)) && pData && pSample->GetActualDataLength() > 0) {
        record.bytes.assign(pData, pData + pSample->GetActualDataLength());
    }
    // The result is stored next to the times so that a test can tell a missing stamp, where the
    // zeroed times stay as they are, from a real time of zero.
    record.hrTime = pSample->GetTime(&record.tStart, &record.tStop);
    record.hrSyncPoint = pSample->IsSyncPoint();
    record.hrDiscontinuity = pSample->IsDiscontinuity();
    record.hrPreroll = pSample->IsPreroll();
    record.hrMediaTime = pSample->GetMediaTime(&record.llMediaStart, &record.llMediaStop);
    record.pSample = pSample;
    AM_MEDIA_TYPE* pmt = nullptr;
    // S_FALSE means no type is attached, so the test is for S_OK exactly.
    record.bTypeAttached = pSample->GetMediaType(&pmt) == S_OK && pmt;
    if (record.bTypeAttached) {
        // The record takes its own copy, because GetMediaType allocated pmt and it is freed on the
        // next line.
        record.type = *pmt;
        DeleteMediaType(pmt);
    }
    {
        // The scope ends before m_onReceive runs, so the callback may call Calls or Samples
        // without deadlocking on m_lock. The call name and its record go in together, so a reader
        // never sees one without the other.
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.emplace_back("Receive");
        m_samples.push_back(std::move(record));
    }
    if (m_onReceive) {
        m_onReceive(pSample);
    }
    return m_hrReceive;
}

std::vector<std::string> CFakeDownstreamPin::Calls()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

int CFakeDownstreamPin::CallsOf(const char* pszCall)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), pszCall));
}

std::vector<ReceivedSample> CFakeDownstreamPin::Samples()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples;
}

// Empties the logs only; the connection, the allocator and the last type asked about stay.
void CFakeDownstreamPin::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.clear();
    m_samples.clear();
}

// --- upstream pin ---------------------------------------------------------------------------

CFakeUpstreamPin::~CFakeUpstreamPin()
{
    Disconnect();
}

STDMETHODIMP CFakeUpstreamPin::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
    } else if (riid == IID_IQualityControl && m_bOfferQuality) {
        *ppv = static_cast<IQualityControl*>(this);
    } else if (riid == IID_IMediaSeeking && m_bOfferSeeking) {
        *ppv = static_cast<IMediaSeeking*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP CFakeUpstreamPin::Disconnect()
{
    return ReleasePeer(m_pConnected);
}

STDMETHODIMP CFakeUpstreamPin::ConnectedTo(IPin** ppPin)
{
    return HandOutPeer(m_pConnected, ppPin);
}

STDMETHODIMP CFakeUpstreamPin::QueryPinInfo(PIN_INFO* pInfo)
{
    return FillPinInfo(pInfo, PINDIR_OUTPUT, L"Fake Out");
}

STDMETHODIMP CFakeUpstreamPin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    return FillDirection(pPinDir, PINDIR_OUTPUT);
}

STDMETHODIMP CFakeUpstreamPin::Notify(IBaseFilter* pSelf, Quality q)
{
    ++m_cNotify;
    m_pQualitySender = pSelf;
    m_lastQuality = q;
    return m_hrNotify;
}

// --- rig ----------------------------------------------------------------------------------------

CZizUzoFilter* NewZizUzoFilter()
{
    HRESULT hr = S_OK;
    CUnknown* pUnknown = CZizUzoFilter::CreateInstance(nullptr, &hr);
    if (!pUnknown || FAILED(hr)) {
        return nullptr;
    }
    // A CUnknown starts with a count of zero, so this adds the first reference, which the caller
    // then owns. There is no outer object, so the non-delegating count is the filter's own.
    pUnknown->NonDelegatingAddRef();
    return static_cast<CZizUzoFilter*>(pUnknown);
}

CZizUzoRig::CZizUzoRig(CZizUzoFilter* pFilter) : m_pFilter(pFilter ? pFilter : NewZizUzoFilter())
{
}

CZizUzoRig::~CZizUzoRig()
{
    TearDown();
}

CXFormInputPin* CZizUzoRig::Input() const
{
    // Pin 0 is the input and pin 1 the output; the casts here and in Output depend on that order.
    return static_cast<CXFormInputPin*>(m_pFilter->GetPin(0));
}

CXFormOutputPin* CZizUzoRig::Output() const
{
    return static_cast<CXFormOutputPin*>(m_pFilter->GetPin(1));
}

HRESULT CZizUzoRig::Join()
{
    return m_pFilter->JoinFilterGraph(&m_graph, L"ZizUzo");
}

// The fake upstream pin cannot start a connection itself, so the rig makes the call a source would
// make on the input pin. On success it also records the input as the upstream's peer, replacing
// any earlier one; on failure the upstream pin is unchanged.
HRESULT CZizUzoRig::ConnectInput(const CMediaType& mt)
{
    const HRESULT hr = Input()->ReceiveConnection(&m_upstream, &mt);
    if (SUCCEEDED(hr)) {
        m_upstream.Disconnect();
        m_upstream.m_pConnected = Input();
        m_upstream.m_pConnected->AddRef();
    }
    return hr;
}

HRESULT CZizUzoRig::ConnectOutput(const AM_MEDIA_TYPE* pmt)
{
    // The filter's output pin drives this side. The fake learns its peer through
    // ReceiveConnection, so no reference is stored by hand as in ConnectInput.
    return Output()->Connect(&m_downstream, pmt);
}

void CZizUzoRig::ConnectBoth(const CMediaType& mt)
{
    // Must be set before the output connects, since the allocator is negotiated during that
    // connection.
    m_downstream.m_pOwnAllocator = &m_allocator;
    // A failed ASSERT_EQ returns from this function only, so the calling test carries on unless it
    // checks for a fatal failure. The input goes first because a transform checks its output type
    // against the connected input.
    ASSERT_EQ(S_OK, Join());
    ASSERT_EQ(S_OK, ConnectInput(mt));
    ASSERT_EQ(S_OK, ConnectOutput(&mt));
}

void CZizUzoRig::TearDown()
{
    // m_pFilter is null after the first teardown, so a test may call this early and the
    // destructor's call then does nothing.
    if (!m_pFilter) {
        return;
    }
    // The filter is stopped first because base-class pins refuse to disconnect while it is active.
    // Each connection is then broken at both ends, since each end holds a reference to the other.
    m_pFilter->Stop();
    Output()->Disconnect();
    m_downstream.Disconnect();
    Input()->Disconnect();
    m_upstream.Disconnect();
    m_pFilter->JoinFilterGraph(nullptr, nullptr);
    // Any count other than zero means someone still holds the filter. EXPECT_EQ rather than
    // ASSERT_EQ lets the function go on to clear m_pFilter, so the destructor does not tear down
    // again.
    EXPECT_EQ(0u, m_pFilter->Release());
    m_pFilter = nullptr;
}

// --- threads ------------------------------------------------------------------------------------

Watchdog::Watchdog(const char* what, DWORD dwTimeoutMs) : m_pWhat(what), m_dwTimeoutMs(dwTimeoutMs)
{
    // A manual-reset event, initially unset. It has to exist before the thread starts, because
    // Watch waits on it at once.
    m_hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hThread = CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr);
}

Watchdog::~Watchdog()
{
    SetEvent(m_hDone);
    // The thread uses this object and m_hDone until it returns, so it must have ended before the
    // handles are closed.
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    CloseHandle(m_hDone);
}

DWORD WINAPI Watchdog::Watch(LPVOID pParam)
{
    auto* pSelf = static_cast<Watchdog*>(pParam);
    if (WaitForSingleObject(pSelf->m_hDone, pSelf->m_dwTimeoutMs) != WAIT_OBJECT_0) {
        // The threads under test hold locks forever: no unwinding can help.
        std::fprintf(stderr, "\nFAILED: %s did not finish (step: %s): deadlock\n", pSelf->m_pWhat,
                     pSelf->m_pStep.load());
        // TerminateProcess skips the normal exit work, so the message is pushed out first. The
        // nonzero exit code marks the run as failed.
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return 0;
}

TestThread::TestThread(std::function<void()> body) : m_body(std::move(body))
{
    // Started in the constructor body, when m_body is already in place. The thread may run before
    // m_hThread is assigned, and Run does not touch that field.
    m_hThread = CreateThread(nullptr, 0, &TestThread::Run, this, 0, nullptr);
}

TestThread::~TestThread()
{
    Join();
}

void TestThread::Join()
{
    // The handle is cleared after the wait, so an explicit Join followed by the destructor's waits
    // once. Joining on destruction keeps m_body alive until Run is done with it.
    if (m_hThread) {
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
}

DWORD WINAPI TestThread::Run(LPVOID pParam)
{
    auto* pSelf = static_cast<TestThread*>(pParam);
    // COM is set up per thread, so the body can use COM objects here; CoUninitialize balances it
    // once the body returns.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    pSelf->m_body();
    CoUninitialize();
    return 0;
}

bool HeldByAnotherThread(CCritSec* pLock)
{
    // CCritSec is exactly a critical section; its owner field names the
    // thread that holds it.
    static_assert(sizeof(CCritSec) == sizeof(CRITICAL_SECTION), "CCritSec wraps one critical section");
    // Read through a volatile pointer so that polling in a loop fetches the owner anew each time.
    // The lock itself is not taken, so the answer may be out of date as soon as it is returned.
    const auto* pSection = reinterpret_cast<const volatile CRITICAL_SECTION*>(pLock);
    const auto owner = reinterpret_cast<ULONG_PTR>(pSection->OwningThread);
    // OwningThread is typed as a handle but holds a thread id, with 0 for a free lock. For a
    // caller with id 12, an owner of 40 gives true, while 12 or 0 gives false.
    return owner != 0 && owner != GetCurrentThreadId();
}

}  // namespace pxv::test
