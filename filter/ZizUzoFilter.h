// CZizUzoFilter: the VOXA Video Edge Enhance Filter as a COM object. A
// CXFormFilter whose type rules, buffer sizing and per-frame transform are
// those of ZizUzoMedia, with the three user settings, the engine's line
// window, and the interfaces applications and the graph use:
//
// | interface                      | provided by                                  |
// | IMediaSeeking, IMediaPosition  | a CRendererPosPassThru over the input pin,   |
// |                                | made on the first request                    |
// | IPXMFilterName                 | the filter (GetFilterName)                   |
// | IPXVZizUzo, also for IDispatch | the filter, with CDispatchInterface          |
// | IPersistStream                 | the member m_PersistStream                   |
// | IPXMCommon, also IPXMCommon1   | CCommonInfoBase over the filter's hooks      |
// | ISpecifyPropertyPages          | the filter (GetPages)                        |
// | IBaseFilter, IMediaFilter,     | CBaseFilter                                  |
// | IPersist, IAMovieSetup         |                                              |
//
// Every interface's IUnknown is the filter's owner. The settings are loaded
// from the user's registry when the filter is made and saved there first
// thing when it is destroyed, so the next filter starts where the last one
// ended.
#pragma once

#include "streams.h"
#include <ocidl.h>

#include <memory>

#include "CommonInfoBase.h"
#include "EdgeEnhance.h"
#include "PXVEgHnc.h"
#include "TypeInfoDispatch.h"
#include "ZizUzoDisplayName.h"
#include "XFormFilter.h"
#include "XFormPins.h"
#include "ZizUzoMedia.h"
#include "ZizUzoSettings.h"

class CZizUzoFilter;

// IPersistStream of the filter: the version header of CPersistStream, then
// the 8-byte settings payload (ZizUzoStream). Its IUnknown is the filter's
// owner.
class CZizUzoPersistStream final : public CPersistStream {
public:
    CZizUzoPersistStream(CZizUzoFilter& rFilter, IUnknown* pOwner, HRESULT* phr);

    // The filter's CLSID; E_POINTER for a null pointer.
    STDMETHODIMP GetClassID(CLSID* pClsid) override;
    // The version header read strictly (ReadVersionHeader: a header that
    // ends early or runs past its 12 characters is VFW_E_INVALID_FILE_FORMAT),
    // then the payload. A bad header or payload changes nothing.
    STDMETHODIMP Load(IStream* pStm) override;

    HRESULT WriteToStream(IStream* pStream) override;
    HRESULT ReadFromStream(IStream* pStream) override;
    int SizeMax() override;

private:
    CZizUzoFilter& m_rFilter;
};

class CZizUzoFilter : public CXFormFilter,
                      public CDispatchInterface<IPXVZizUzo>,
                      public CCommonInfoBase,
                      public IPXMFilterName,
                      public ISpecifyPropertyPages {
public:
    // The class-table entry: a new filter, or null with E_OUTOFMEMORY. The
    // constructor may report a failure in *phr, which the caller checks.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // Defaults, then the user's stored settings.
    CZizUzoFilter(LPUNKNOWN pUnk, HRESULT* phr);
    // Saves the settings to the user's registry before anything goes.
    ~CZizUzoFilter() override;

    DECLARE_IUNKNOWN
    // In this order: IMediaPosition / IMediaSeeking, IPXMFilterName,
    // IPXVZizUzo / IDispatch, IPersistStream, IPXMCommon / IPXMCommon1,
    // ISpecifyPropertyPages, then the base filter's interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    // The input's type is recorded as the input frame (one record, read by
    // every step that needs the frame); the output's changes nothing.
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    // Breaking the input forgets the frame's width and height; the bit count
    // stays until the next input type.
    HRESULT BreakConnect(PIN_DIRECTION direction) override;
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) override;
    // A new input type in the stream: the palette reading follows it, with a
    // line window for its width and bit count and a grey copy for palette
    // frames (E_OUTOFMEMORY, and nothing changed, when either cannot be had);
    // SetMediaType then records the frame.
    HRESULT FollowInputType(const CMediaType* pmtIn) override;
    // One frame of the new type: its image size.
    HRESULT GetOutputSampleSize(const CMediaType* pmtIn, LONG* pcbSample) override;
    // The output carries the input's bitmap header and palette: when either
    // changes, a copy of the new input type follows.
    HRESULT GetFollowingOutputType(const CMediaType* pmtIn, const CMediaType& mtOutput,
                                   CMediaType* pmtOut) override;
    // The geometry of the type's VIDEOINFOHEADER, -1 each without one.
    PinConnection DescribeConnection(const CMediaType& mt) override;

    // IPXMFilterName: a new BSTR of the display name; E_POINTER for null.
    STDMETHODIMP GetFilterName(BSTR* pName) override;

    // ISpecifyPropertyPages: the settings page, then the About page.
    // E_OUTOFMEMORY (count 2, no array) when the array cannot be had.
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // IPXVZizUzo. The pin members read the connection each pin publishes
    // (CPinConnectionState) and take no lock: they are called from
    // callbacks on the streaming thread too, where waiting for the filter
    // lock would hang against Stop. Null pVal: E_INVALIDARG.
    // The connection members answer S_FALSE, pVal untouched, before the
    // pins exist; the geometry members give -1 for a missing or unconnected
    // pin, and the height keeps its sign (negative: top-down).
    STDMETHODIMP get_IsVOXAInputPinConnected(VARIANT_BOOL* pVal) override;
    STDMETHODIMP get_IsVOXAOutputPinConnected(VARIANT_BOOL* pVal) override;
    STDMETHODIMP get_InWidth(LONG* pVal) override;
    STDMETHODIMP get_InHeight(LONG* pVal) override;
    STDMETHODIMP get_OutWidth(LONG* pVal) override;
    STDMETHODIMP get_OutHeight(LONG* pVal) override;
    STDMETHODIMP get_InBits(LONG* pVal) override;
    STDMETHODIMP get_OutBits(LONG* pVal) override;
    // The settings accessors: no lock, one store per field (ZizUzoSettings).
    STDMETHODIMP get_Enabled(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_Enabled(VARIANT_BOOL bValue) override;
    STDMETHODIMP get_EnableMultiplier(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_EnableMultiplier(VARIANT_BOOL bValue) override;
    STDMETHODIMP get_Multiplier(LONG* pVal) override;
    STDMETHODIMP put_Multiplier(LONG lValue) override;  // clamps to 50..1000

    // The three user settings; written by automation and the settings page,
    // read once per frame.
    ZizUzoSettings& Settings() { return m_settings; }
    const ZizUzoSettings& Settings() const { return m_settings; }

    // The input frame as SetMediaType recorded it; the image size follows
    // from it (0 when it makes no frame).
    const ZizUzoMedia::FrameGeometry& InputFrame() const { return m_inputFrame; }
    LONG InputWidth() const { return m_inputFrame.lWidth; }
    LONG InputHeight() const { return m_inputFrame.lHeight; }
    WORD InputBitCount() const { return m_inputFrame.wBitCount; }
    LONG ImageSize() const;

    // The position pass-through's inner IUnknown, or null before the first
    // IMediaSeeking / IMediaPosition request.
    IUnknown* PositionPassThru();

    static constexpr const TCHAR* kObjectName = TEXT("VOXA Edge Enhance");
    static constexpr const WCHAR* kDisplayName = kZizUzoDisplayName;
    static constexpr const WCHAR* kInputPinName = L"XForm In";
    static constexpr const WCHAR* kOutputPinName = L"XForm Out";

protected:
    // CCommonInfoBase: the index checks, null checks and guards are done
    // there; the six audio members and IPXMCommon's own three keep their
    // E_NOTIMPL.
    // One pin of each direction; the pin-count hooks answer the same.
    LONG PinCount(PIN_DIRECTION direction) const noexcept override;
    HRESULT CommonFilterName(BSTR* pName) override;
    HRESULT CommonInputPinsCount(LONG* pVal) override;
    HRESULT CommonOutputPinsCount(LONG* pVal) override;
    HRESULT CommonInputPinName(BSTR* pName) override;
    HRESULT CommonOutputPinName(BSTR* pName) override;
    HRESULT CommonIsVOXAInputPinConnected(VARIANT_BOOL* pVal) override;
    HRESULT CommonIsVOXAOutputPinConnected(VARIANT_BOOL* pVal) override;
    HRESULT CommonInputPinStreamType(LONG nPinIndex, LONG* pVal) override;
    HRESULT CommonOutputPinStreamType(LONG nPinIndex, LONG* pVal) override;
    HRESULT CommonExportSettings(BSTR FileName) override;
    HRESULT CommonImportSettings(BSTR FileName) override;
    HRESULT CommonLoadSettings() override;
    HRESULT CommonCommitSettings() override;
    HRESULT CommonLoadFromMemory(char* pMem) override;
    HRESULT CommonWriteToMemory(char* pMem, LONG* lSize) override;
    HRESULT CommonFilterState(LONG* pVal) override;
    HRESULT CommonInWidth(LONG* pVal) override;
    HRESULT CommonInHeight(LONG* pVal) override;
    HRESULT CommonOutWidth(LONG* pVal) override;
    HRESULT CommonOutHeight(LONG* pVal) override;
    HRESULT CommonInBits(LONG* pVal) override;
    HRESULT CommonOutBits(LONG* pVal) override;

private:
    enum class PinFact { Width, Height, BitCount };

    // The downstream pin, while the output is connected.
    IPin* DownstreamPin() const;
    // The pin's published connection; null before the pins exist.
    const CPinConnectionState* ConnectionState(PIN_DIRECTION direction) const;
    HRESULT PinConnected(PIN_DIRECTION direction, VARIANT_BOOL* pVal);
    HRESULT PinGeometry(PIN_DIRECTION direction, PinFact fact, LONG* pVal);
    // IMediaSeeking / IMediaPosition through the pass-through, made first if
    // need be.
    HRESULT PositionInterface(REFIID riid, void** ppv);

    // Made after the base and before the members below; destroyed after them.
    CZizUzoPersistStream m_PersistStream;
    ZizUzoMedia::FrameGeometry m_inputFrame;
    ZizUzoSettings m_settings;
    // The line window in use and a spare: a format change in the stream
    // sizes the spare and swaps, so that a failure leaves the old one.
    pxv::LineWindow m_windows[2];
    pxv::LineWindow* m_pWindow = &m_windows[0];
    // How 8-bit pixels are read: set when the input connects or its type
    // changes in the stream, its grey copy sized when streaming starts.
    ZizUzoMedia::PaletteFrames m_paletteFrames;
    CCritSec m_csPosition;  // makes the pass-through once
    std::unique_ptr<CRendererPosPassThru> m_pPosition;
};
