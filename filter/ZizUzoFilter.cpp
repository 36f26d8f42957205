#include "ZizUzoFilter.h"

#include <new>
#include <utility>

#include <oleauto.h>
#include <olectl.h>

#include "PXVGuids.h"
#include "ZizUzoIni.h"
#include "ZizUzoMemory.h"
#include "ZizUzoRegistry.h"
#include "ZizUzoStream.h"
#include "ZizUzoMedia.h"

// --- persistence -------------------------------------------------------------------------------

CZizUzoPersistStream::CZizUzoPersistStream(CZizUzoFilter& rFilter, IUnknown* pOwner, HRESULT* phr)
    : CPersistStream(pOwner, phr), m_rFilter(rFilter)
{
}

STDMETHODIMP CZizUzoPersistStream::GetClassID(CLSID* pClsid)
{
    if (!pClsid) {
        return E_POINTER;
    }
    *pClsid = CLSID_PXVZizUzo;
    return S_OK;
}

STDMETHODIMP CZizUzoPersistStream::Load(IStream* pStm)
{
    if (!pStm) {
        return E_POINTER;
    }
    DWORD dwVersion = 0;
    const HRESULT hr = ReadVersionHeader(pStm, &dwVersion);
    if (FAILED(hr)) {
        return hr;
    }
    mPS_dwFileVersion = dwVersion;  // kept, never examined: there is one version
    return ReadFromStream(pStm);
}

HRESULT CZizUzoPersistStream::WriteToStream(IStream* pStream)
{
    return ZizUzoStream::WritePayload(m_rFilter.Settings(), pStream);
}

HRESULT CZizUzoPersistStream::ReadFromStream(IStream* pStream)
{
    return ZizUzoStream::ReadPayload(m_rFilter.Settings(), pStream);
}

int CZizUzoPersistStream::SizeMax()
{
    return static_cast<int>(ZizUzoStream::kPayloadSize);
}

// --- filter ---------------------------------------------------------------------------------

CUnknown* WINAPI CZizUzoFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    auto* pFilter = new (std::nothrow) CZizUzoFilter(pUnk, phr);
    if (!pFilter && phr) {
        *phr = E_OUTOFMEMORY;
    }
    return pFilter;
}

// The base comes first, then the dispatch bases with their three empty type
// information caches (bases are always made before members), then the
// persistence member, the defaults (ZizUzoSettings starts with them), the
// zeroed input geometry and the empty line window. Only then are the stored
// settings read, so that they replace the defaults.
CZizUzoFilter::CZizUzoFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CXFormFilter(kObjectName, pUnk, CLSID_PXVZizUzo, kInputPinName, kOutputPinName, phr),
      CDispatchInterface<IPXVZizUzo>(GetOwner(), IID_IPXVZizUzo),
      CCommonInfoBase(GetOwner()),
      m_PersistStream(*this, GetOwner(), phr)
{
    ZizUzoRegistry::Load(m_settings);
}

// The settings are saved before anything is torn down, so that what was in
// force when the last reference went is what the next filter loads. Then the
// pass-through goes (it points at the input pin), the line window, and, as
// C++ unwinds, the persistence member, the type information caches and the
// base with the pins.
CZizUzoFilter::~CZizUzoFilter()
{
    ZizUzoRegistry::Save(m_settings);  // a failed save is reported to no one
    m_pPosition.reset();
    for (pxv::LineWindow& window : m_windows) {
        window.Release();
    }
}

STDMETHODIMP CZizUzoFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        return PositionInterface(riid, ppv);
    }
    if (riid == IID_IPXMFilterName) {
        return GetInterface(static_cast<IPXMFilterName*>(this), ppv);
    }
    if (riid == IID_IPXVZizUzo || riid == IID_IDispatch) {
        return GetInterface(static_cast<IPXVZizUzo*>(this), ppv);
    }
    if (riid == IID_IPersistStream) {
        return GetInterface(static_cast<IPersistStream*>(&m_PersistStream), ppv);
    }
    if (riid == IID_IPXMCommon || riid == IID_IPXMCommon1) {
        // One method table serves both: IPXMCommon begins with IPXMCommon1's.
        return GetInterface(static_cast<IPXMCommon*>(this), ppv);
    }
    if (riid == IID_ISpecifyPropertyPages) {
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    }
    return CXFormFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CZizUzoFilter::PositionInterface(REFIID riid, void** ppv)
{
    // GetPin may take the filter lock to make the pins: done before the
    // pass-through's own lock, so that the two are never taken the other way.
    CBasePin* pInput = GetPin(0);
    CRendererPosPassThru* pPosition = nullptr;
    {
        CAutoLock lock(&m_csPosition);
        if (!m_pPosition) {
            HRESULT hr = S_OK;
            // Aggregated into the filter's identity. The filter registers no
            // media times, so every call goes upstream through the input pin.
            std::unique_ptr<CRendererPosPassThru> pNew(new (std::nothrow) CRendererPosPassThru(
                TEXT("VOXA Edge Enhance Position"), GetOwner(), &hr, pInput));
            if (!pNew) {
                return E_OUTOFMEMORY;
            }
            if (FAILED(hr)) {
                return E_NOINTERFACE;
            }
            m_pPosition = std::move(pNew);
        }
        pPosition = m_pPosition.get();
    }
    return pPosition->NonDelegatingQueryInterface(riid, ppv);
}

IUnknown* CZizUzoFilter::PositionPassThru()
{
    CAutoLock lock(&m_csPosition);
    return m_pPosition ? reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(m_pPosition.get()))
                       : nullptr;
}

// --- identity and pages ---------------------------------------------------------------------------

STDMETHODIMP CZizUzoFilter::GetFilterName(BSTR* pName)
{
    if (!pName) {
        return E_POINTER;
    }
    *pName = SysAllocString(kDisplayName);
    return *pName ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CZizUzoFilter::GetPages(CAUUID* pPages)
{
    if (!pPages) {
        return E_POINTER;
    }
    constexpr ULONG kPages = 2;
    pPages->cElems = kPages;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(kPages * sizeof(GUID)));
    if (!pPages->pElems) {
        return E_OUTOFMEMORY;
    }
    pPages->pElems[0] = CLSID_ZizUzoPropertyPage;
    pPages->pElems[1] = CLSID_AboutPropertyPage;
    return S_OK;
}

// --- IPXVZizUzo ----------------------------------------------------------------------------------

const CPinConnectionState* CZizUzoFilter::ConnectionState(PIN_DIRECTION direction) const
{
    if (direction == PINDIR_INPUT) {
        const CXFormInputPin* pInput = InputPin();
        return pInput ? &pInput->ConnectionState() : nullptr;
    }
    const CXFormOutputPin* pOutput = OutputPin();
    return pOutput ? &pOutput->ConnectionState() : nullptr;
}

HRESULT CZizUzoFilter::PinConnected(PIN_DIRECTION direction, VARIANT_BOOL* pVal)
{
    if (!pVal) {
        return E_INVALIDARG;
    }
    const CPinConnectionState* pState = ConnectionState(direction);
    if (!pState) {
        return S_FALSE;  // no pins yet: nothing is written
    }
    *pVal = pState->Read().bConnected ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CZizUzoFilter::PinGeometry(PIN_DIRECTION direction, PinFact fact, LONG* pVal)
{
    if (!pVal) {
        return E_INVALIDARG;
    }
    const CPinConnectionState* pState = ConnectionState(direction);
    // Unconnected pins publish -1 for each value, as does a type without a
    // whole VIDEOINFOHEADER (which the type rules never let through).
    const PinConnection connection = pState ? pState->Read() : PinConnection{};
    switch (fact) {
        case PinFact::Width:
            *pVal = connection.lWidth;
            break;
        case PinFact::Height:
            *pVal = connection.lHeight;
            break;
        case PinFact::BitCount:
            *pVal = connection.lBitCount;
            break;
    }
    return S_OK;
}

STDMETHODIMP CZizUzoFilter::get_IsVOXAInputPinConnected(VARIANT_BOOL* pVal)
{
    return PinConnected(PINDIR_INPUT, pVal);
}

STDMETHODIMP CZizUzoFilter::get_IsVOXAOutputPinConnected(VARIANT_BOOL* pVal)
{
    return PinConnected(PINDIR_OUTPUT, pVal);
}

STDMETHODIMP CZizUzoFilter::get_InWidth(LONG* pVal)
{
    return PinGeometry(PINDIR_INPUT, PinFact::Width, pVal);
}

STDMETHODIMP CZizUzoFilter::get_InHeight(LONG* pVal)
{
    return PinGeometry(PINDIR_INPUT, PinFact::Height, pVal);
}

STDMETHODIMP CZizUzoFilter::get_OutWidth(LONG* pVal)
{
    return PinGeometry(PINDIR_OUTPUT, PinFact::Width, pVal);
}

STDMETHODIMP CZizUzoFilter::get_OutHeight(LONG* pVal)
{
    return PinGeometry(PINDIR_OUTPUT, PinFact::Height, pVal);
}

STDMETHODIMP CZizUzoFilter::get_InBits(LONG* pVal)
{
    return PinGeometry(PINDIR_INPUT, PinFact::BitCount, pVal);
}

STDMETHODIMP CZizUzoFilter::get_OutBits(LONG* pVal)
{
    return PinGeometry(PINDIR_OUTPUT, PinFact::BitCount, pVal);
}

STDMETHODIMP CZizUzoFilter::get_Enabled(VARIANT_BOOL* pVal)
{
    return m_settings.get_Enabled(pVal);
}

STDMETHODIMP CZizUzoFilter::put_Enabled(VARIANT_BOOL bValue)
{
    return m_settings.put_Enabled(bValue);
}

STDMETHODIMP CZizUzoFilter::get_EnableMultiplier(VARIANT_BOOL* pVal)
{
    return m_settings.get_EnableMultiplier(pVal);
}

STDMETHODIMP CZizUzoFilter::put_EnableMultiplier(VARIANT_BOOL bValue)
{
    return m_settings.put_EnableMultiplier(bValue);
}

STDMETHODIMP CZizUzoFilter::get_Multiplier(LONG* pVal)
{
    return m_settings.get_Multiplier(pVal);
}

STDMETHODIMP CZizUzoFilter::put_Multiplier(LONG lValue)
{
    return m_settings.put_Multiplier(lValue);
}

// --- IPXMCommon hooks ------------------------------------------------------------------------------

HRESULT CZizUzoFilter::CommonFilterName(BSTR* pName)
{
    return GetFilterName(pName);
}

LONG CZizUzoFilter::PinCount(PIN_DIRECTION) const noexcept
{
    return 1;
}

HRESULT CZizUzoFilter::CommonInputPinsCount(LONG* pVal)
{
    *pVal = PinCount(PINDIR_INPUT);
    return S_OK;
}

HRESULT CZizUzoFilter::CommonOutputPinsCount(LONG* pVal)
{
    *pVal = PinCount(PINDIR_OUTPUT);
    return S_OK;
}

HRESULT CZizUzoFilter::CommonInputPinName(BSTR* pName)
{
    // Null before the pins exist: PinName answers E_FAIL for it.
    return PinName(InputPin(), pName);
}

HRESULT CZizUzoFilter::CommonOutputPinName(BSTR* pName)
{
    return PinName(OutputPin(), pName);
}

HRESULT CZizUzoFilter::CommonIsVOXAInputPinConnected(VARIANT_BOOL* pVal)
{
    return get_IsVOXAInputPinConnected(pVal);
}

HRESULT CZizUzoFilter::CommonIsVOXAOutputPinConnected(VARIANT_BOOL* pVal)
{
    return get_IsVOXAOutputPinConnected(pVal);
}

// The one stream type of a filter that handles video only, for any index.
HRESULT CZizUzoFilter::CommonInputPinStreamType(LONG, LONG* pVal)
{
    *pVal = 1;
    return S_OK;
}

HRESULT CZizUzoFilter::CommonOutputPinStreamType(LONG, LONG* pVal)
{
    *pVal = 1;
    return S_OK;
}

HRESULT CZizUzoFilter::CommonExportSettings(BSTR FileName)
{
    return ZizUzoIni::Export(m_settings, FileName, kDisplayName);
}

HRESULT CZizUzoFilter::CommonImportSettings(BSTR FileName)
{
    return ZizUzoIni::Import(m_settings, FileName, kDisplayName);
}

HRESULT CZizUzoFilter::CommonLoadSettings()
{
    ZizUzoRegistry::Load(m_settings);
    return S_OK;
}

HRESULT CZizUzoFilter::CommonCommitSettings()
{
    ZizUzoRegistry::Save(m_settings);  // a failed write is not reported
    return S_OK;
}

HRESULT CZizUzoFilter::CommonLoadFromMemory(char* pMem)
{
    return ZizUzoMemory::Load(m_settings, pMem);
}

HRESULT CZizUzoFilter::CommonWriteToMemory(char* pMem, LONG* lSize)
{
    return ZizUzoMemory::Write(m_settings, pMem, lSize);
}

HRESULT CZizUzoFilter::CommonFilterState(LONG* pVal)
{
    *pVal = GetGraphState();
    return S_OK;
}

HRESULT CZizUzoFilter::CommonInWidth(LONG* pVal)
{
    return get_InWidth(pVal);
}

HRESULT CZizUzoFilter::CommonInHeight(LONG* pVal)
{
    return get_InHeight(pVal);
}

HRESULT CZizUzoFilter::CommonOutWidth(LONG* pVal)
{
    return get_OutWidth(pVal);
}

HRESULT CZizUzoFilter::CommonOutHeight(LONG* pVal)
{
    return get_OutHeight(pVal);
}

HRESULT CZizUzoFilter::CommonInBits(LONG* pVal)
{
    return get_InBits(pVal);
}

HRESULT CZizUzoFilter::CommonOutBits(LONG* pVal)
{
    return get_OutBits(pVal);
}

// --- the filter's work ------------------------------------------------------------------------------

HRESULT CZizUzoFilter::Transform(IMediaSample* pIn, IMediaSample* pOut)
{
    // One read of each setting for the whole frame.
    const ZizUzoMedia::FrameSettings settings = m_settings.Read();
    const HRESULT hr =
        ZizUzoMedia::Transform(pIn, pOut, *m_pWindow, m_inputFrame, settings, &m_paletteFrames);
    if (hr == S_OK) {
        CopySampleProperties(pIn, pOut,
                             kCopyTime | kCopyMediaTime | kCopyPreroll | kCopyDiscontinuity | kCopySyncPoint);
    }
    return hr;
}

HRESULT CZizUzoFilter::CheckInputType(const CMediaType* mtIn)
{
    return ZizUzoMedia::CheckInputType(mtIn);
}

IPin* CZizUzoFilter::DownstreamPin() const
{
    CXFormOutputPin* pOutput = OutputPin();
    return pOutput ? pOutput->GetConnected() : nullptr;
}

HRESULT CZizUzoFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut)
{
    return ZizUzoMedia::CheckTransform(mtIn, mtOut, m_inputFrame.lWidth, m_inputFrame.lHeight,
                                       DownstreamPin());
}

HRESULT CZizUzoFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest)
{
    CXFormInputPin* pInput = InputPin();
    const bool bConnected = pInput && pInput->IsConnected();
    return ZizUzoMedia::DecideBufferSize(pAlloc, pRequest, bConnected ? &m_inputFrame : nullptr);
}

HRESULT CZizUzoFilter::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    CAutoLock lock(&m_csFilter);
    CXFormInputPin* pInput = InputPin();
    if (!pInput || !pInput->IsConnected()) {
        return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    }
    if (iPosition != 0) {
        return ZizUzoMedia::GetMediaType(iPosition, nullptr, pMediaType);
    }
    // The input's type may change in the stream meanwhile: a copy.
    CMediaType mtInput;
    const HRESULT hr = pInput->CopyCurrentMediaType(&mtInput);
    return FAILED(hr) ? hr : ZizUzoMedia::GetMediaType(iPosition, &mtInput, pMediaType);
}

HRESULT CZizUzoFilter::StartStreaming()
{
    const HRESULT hr = ZizUzoMedia::StartStreaming(*m_pWindow, m_inputFrame.lWidth, m_inputFrame.wBitCount);
    const HRESULT hrPalette =
        ZizUzoMedia::PreparePaletteFrames(m_paletteFrames, m_inputFrame.lWidth, m_inputFrame.lHeight);
    return FAILED(hr) ? hr : hrPalette;
}

HRESULT CZizUzoFilter::StopStreaming()
{
    return S_OK;  // the line window stays for the next run
}

HRESULT CZizUzoFilter::CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin)
{
    CXFormInputPin* pInput = InputPin();
    if (direction == PINDIR_OUTPUT) {
        return pInput && pInput->IsConnected() ? S_OK : VFW_E_CANNOT_CONNECT;
    }
    if (!pInput) {
        return E_UNEXPECTED;
    }
    const CMediaType& mtIn = pInput->CurrentMediaType();
    CXFormOutputPin* pOutput = OutputPin();
    if (pOutput && pOutput->IsConnected() &&
        !ZizUzoMedia::SameVideoInfoHeader(&pOutput->CurrentMediaType(), &mtIn)) {
        // The output carried the old frame format; it is not reconnected.
        DisconnectOutput();
    }
    // Its grey copy waits for StartStreaming, which knows the final geometry.
    m_paletteFrames.palette = ZizUzoMedia::InputPalette(&mtIn);
    return CXFormFilter::CompleteConnect(direction, pReceivePin);
}

HRESULT CZizUzoFilter::FollowInputType(const CMediaType* pmtIn)
{
    VIDEOINFOHEADER vih{};
    if (!ZizUzoMedia::GetVideoInfoHeader(pmtIn, &vih)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    const BITMAPINFOHEADER& bmi = vih.bmiHeader;
    // A new palette is a new decision; what it needs is had before anything
    // changes.
    ZizUzoMedia::PaletteFrames paletteFrames;
    paletteFrames.palette = ZizUzoMedia::InputPalette(pmtIn);
    const HRESULT hrPalette = ZizUzoMedia::PreparePaletteFrames(paletteFrames, bmi.biWidth, bmi.biHeight);
    if (FAILED(hrPalette)) {
        return hrPalette;
    }
    if (bmi.biWidth != m_inputFrame.lWidth || bmi.biBitCount != m_inputFrame.wBitCount) {
        pxv::LineWindow& spare = m_pWindow == &m_windows[0] ? m_windows[1] : m_windows[0];
        const HRESULT hr = ZizUzoMedia::StartStreaming(spare, bmi.biWidth, bmi.biBitCount);
        if (FAILED(hr)) {
            spare.Release();
            return hr;
        }
        m_pWindow->Release();
        m_pWindow = &spare;
    }
    m_paletteFrames = std::move(paletteFrames);
    return S_OK;
}

HRESULT CZizUzoFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt)
{
    if (direction == PINDIR_INPUT && !ZizUzoMedia::GetFrameGeometry(pmt, &m_inputFrame)) {
        m_inputFrame = ZizUzoMedia::FrameGeometry{};
    }
    return CXFormFilter::SetMediaType(direction, pmt);
}

LONG CZizUzoFilter::ImageSize() const
{
    LONG cbImage = 0;
    const ZizUzoMedia::FrameGeometry& frame = m_inputFrame;
    return ZizUzoMedia::GetFrameSize(frame.lWidth, frame.lHeight, frame.wBitCount, nullptr, &cbImage)
               ? cbImage
               : 0;
}

HRESULT CZizUzoFilter::GetOutputSampleSize(const CMediaType* pmtIn, LONG* pcbSample)
{
    ZizUzoMedia::FrameGeometry frame;
    if (!pcbSample || !ZizUzoMedia::GetFrameGeometry(pmtIn, &frame) ||
        !ZizUzoMedia::GetFrameSize(frame.lWidth, frame.lHeight, frame.wBitCount, nullptr, pcbSample)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CZizUzoFilter::GetFollowingOutputType(const CMediaType* pmtIn, const CMediaType& mtOutput,
                                              CMediaType* pmtOut)
{
    if (!pmtIn || !pmtOut) {
        return E_POINTER;
    }
    // A palette of its own is part of what the output's bytes mean.
    if (ZizUzoMedia::SameBitmapHeader(pmtIn, &mtOutput) && ZizUzoMedia::SamePalette(pmtIn, &mtOutput)) {
        return S_FALSE;
    }
    const HRESULT hr = pmtOut->Set(*pmtIn);
    return FAILED(hr) ? hr : S_OK;
}

PinConnection CZizUzoFilter::DescribeConnection(const CMediaType& mt)
{
    PinConnection connection;
    connection.bConnected = true;
    VIDEOINFOHEADER vih{};
    if (ZizUzoMedia::GetVideoInfoHeader(&mt, &vih)) {
        connection.lWidth = vih.bmiHeader.biWidth;
        connection.lHeight = vih.bmiHeader.biHeight;
        connection.lBitCount = vih.bmiHeader.biBitCount;
    }
    return connection;
}

HRESULT CZizUzoFilter::BreakConnect(PIN_DIRECTION direction)
{
    if (direction == PINDIR_INPUT) {
        m_inputFrame.lWidth = 0;
        m_inputFrame.lHeight = 0;
        DisconnectOutput();
    }
    return CXFormFilter::BreakConnect(direction);
}
