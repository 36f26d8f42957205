#include "AviWriterFilter.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "EdgeEnhance.h"

// {040B6E5E-1591-4CB2-A353-A83187AAF08B}
const CLSID CLSID_PxvAviWriter = {
    0x040b6e5e, 0x1591, 0x4cb2, {0xa3, 0x53, 0xa8, 0x31, 0x87, 0xaa, 0xf0, 0x8b}};

namespace {

// AVI stream headers keep the frame rectangle in 16-bit fields.
constexpr LONG kMaxDimension = 32767;
constexpr DWORD kMaxPalette = 256;
constexpr std::uint64_t kMaxImageBytes = 0x7FFFFFFF;

}  // namespace

// --- input pin -------------------------------------------------------------

CAviWriterInputPin::CAviWriterInputPin(CAviWriterFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(TEXT("AVI writer input"), pFilter, pLock, phr, L"In"), m_pWriter(pFilter)
{
}

bool CAviWriterInputPin::FormatOf(const AM_MEDIA_TYPE& mt, AviVideoFormat& format)
{
    if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
        mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    const auto* pvih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    const BITMAPINFOHEADER& bmi = pvih->bmiHeader;
    WORD bitCount = 0;
    if (mt.subtype == MEDIASUBTYPE_RGB24)
        bitCount = 24;
    else if (mt.subtype == MEDIASUBTYPE_RGB8)
        bitCount = 8;
    if (!bitCount || bmi.biBitCount != bitCount || bmi.biCompression != BI_RGB ||
        bmi.biSize < sizeof(BITMAPINFOHEADER) || bmi.biWidth < 1 || bmi.biWidth > kMaxDimension ||
        bmi.biHeight == 0 || bmi.biHeight < -kMaxDimension || bmi.biHeight > kMaxDimension)
        return false;

    // A frame must fit the LONG length of a media sample.
    const std::uint64_t cbImage =
        static_cast<std::uint64_t>(pxv::FrameStride(bmi.biWidth, bitCount)) * pxv::FrameRows(bmi.biHeight);
    if (cbImage > kMaxImageBytes) return false;

    format = AviVideoFormat();
    format.header = bmi;
    format.header.biSize = sizeof(BITMAPINFOHEADER);
    format.frameTime = pvih->AvgTimePerFrame;
    if (bitCount == 8) {
        // The palette follows the bitmap header inside the format block.
        const DWORD cEntries = bmi.biClrUsed ? bmi.biClrUsed : kMaxPalette;
        const std::size_t offset = offsetof(VIDEOINFOHEADER, bmiHeader) + bmi.biSize;
        if (cEntries > kMaxPalette || bmi.biSize > mt.cbFormat ||
            offset + cEntries * sizeof(RGBQUAD) > mt.cbFormat)
            return false;
        const auto* pPalette = reinterpret_cast<const RGBQUAD*>(mt.pbFormat + offset);
        format.palette.assign(pPalette, pPalette + cEntries);
    }
    return true;
}

HRESULT CAviWriterInputPin::CheckMediaType(const CMediaType* pmt)
{
    if (!pmt) return E_POINTER;
    AviVideoFormat format;
    return FormatOf(*pmt, format) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CAviWriterInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    const HRESULT hr = CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
    if (FAILED(hr)) return hr;
    // Only frames the file writes straight from where they lie are worth
    // holding; smaller ones are gathered in the file's buffer anyway. Those
    // the queue would not copy either are written as they come: more
    // buffers of that size could take the room a 32-bit process has.
    AviVideoFormat format;
    const bool bLarge = IsConnected() && FormatOf(m_mt, format) &&
                        format.ImageSize() >= CAviFileWriter::kDirectBytes &&
                        format.ImageSize() + CFrameWriteQueue::kRoom <= CFrameWriteQueue::kBudgetBytes / 2;
    m_cHeld = bLarge ? RaiseBufferCount(pAllocator, format.ImageSize()) : 0;
    return S_OK;
}

std::size_t CAviWriterInputPin::RaiseBufferCount(IMemAllocator* pAllocator, std::size_t cbFrame)
{
    ALLOCATOR_PROPERTIES current = {};
    if (FAILED(pAllocator->GetProperties(&current)) || current.cBuffers < 1 || current.cbBuffer < 1 ||
        static_cast<std::size_t>(current.cbBuffer) < cbFrame)
        return 0;
    // The filter fills one buffer while the queue holds as many frames as
    // its own buffers would take.
    const std::size_t cQueue =
        std::clamp<std::size_t>(CFrameWriteQueue::kBudgetBytes / static_cast<std::size_t>(current.cbBuffer),
                                2, CFrameWriteQueue::kMaxBuffers);
    const LONG cWanted = static_cast<LONG>(cQueue + 1);
    if (current.cBuffers >= cWanted) return static_cast<std::size_t>(current.cBuffers);
    ALLOCATOR_PROPERTIES wanted = current;
    wanted.cBuffers = cWanted;
    ALLOCATOR_PROPERTIES granted = {};
    // A committed allocator, or one that keeps its count, refuses or grants
    // less; so does one short of memory.
    if (FAILED(pAllocator->SetProperties(&wanted, &granted))) return 0;
    if (granted.cbBuffer < current.cbBuffer || granted.cbAlign != current.cbAlign ||
        granted.cbPrefix != current.cbPrefix) {
        // Not what the filter sized: its own request back.
        pAllocator->SetProperties(&current, &granted);
        return 0;
    }
    return granted.cBuffers >= 2 ? static_cast<std::size_t>(granted.cBuffers) : 0;
}

HRESULT CAviWriterInputPin::BreakConnect()
{
    m_cHeld = 0;
    return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CAviWriterInputPin::Receive(IMediaSample* pSample)
{
    CAutoLock lock(&m_pWriter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr == VFW_E_INVALIDMEDIATYPE && m_pWriter->m_error.empty())
        m_pWriter->m_error = L"the video format changed to one the writer cannot take";
    if (hr != S_OK) return hr;
    hr = m_pWriter->WriteSample(pSample, m_SampleProps);
    if (FAILED(hr)) {
        // Every later sample is refused, and the graph learns that the run
        // has failed.
        m_bRunTimeError = true;
        m_pWriter->NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
}

STDMETHODIMP CAviWriterInputPin::EndOfStream()
{
    CAutoLock lock(&m_pWriter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    // The end is reached once the last frame is in the file, not when it
    // was queued; a frame that could not be written fails the stream here.
    hr = m_pWriter->DrainQueue();
    if (FAILED(hr)) {
        m_bRunTimeError = true;
        m_pWriter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    m_pWriter->EndStream();
    return S_OK;
}

STDMETHODIMP CAviWriterInputPin::BeginFlush()
{
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CAviWriterInputPin::EndFlush()
{
    CAutoLock lock(&m_pWriter->m_csReceive);
    m_pWriter->m_bEndOfStream = false;
    return CBaseInputPin::EndFlush();
}

// --- filter ----------------------------------------------------------------

CAviWriterFilter::CAviWriterFilter(std::uint64_t maxFileBytes)
    : CBaseFilter(TEXT("AVI writer"), nullptr, &m_csFilter, CLSID_PxvAviWriter),
      m_file(CAviFileWriter::kRiffPartBytes, maxFileBytes),
      m_queue([this](BYTE* pFrame, std::size_t cbFrame, bool bRoomBefore) {
          return WriteQueuedFrame(pFrame, cbFrame, bRoomBefore);
      })
{
}

CAviWriterFilter::~CAviWriterFilter()
{
    m_queue.Discard();  // before the members its thread uses go
}

CAviWriterFilter* CAviWriterFilter::Create(const std::wstring& target, std::wstring& problem,
                                           std::uint64_t maxFileBytes)
{
    auto* pFilter = new (std::nothrow) CAviWriterFilter(maxFileBytes);
    if (!pFilter) {
        problem = L"out of memory";
        return nullptr;
    }
    pFilter->NonDelegatingAddRef();
    HRESULT hr = S_OK;
    pFilter->m_pInput.reset(new (std::nothrow) CAviWriterInputPin(pFilter, &pFilter->m_csFilter, &hr));
    if (pFilter->m_pInput && SUCCEEDED(hr))
        pFilter->m_pPosition.reset(
            new (std::nothrow) CRendererPosPassThru(TEXT("AVI writer position"), pFilter->GetOwner(), &hr,
                                                    static_cast<IPin*>(pFilter->m_pInput.get())));
    if (!pFilter->m_pInput || !pFilter->m_pPosition || FAILED(hr)) {
        problem = L"out of memory";
        pFilter->NonDelegatingRelease();
        return nullptr;
    }
    if (FAILED(pFilter->m_file.Open(target))) {
        problem = pFilter->m_file.Error();
        pFilter->NonDelegatingRelease();
        return nullptr;
    }
    return pFilter;
}

STDMETHODIMP CAviWriterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition)
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CAviWriterFilter::GetMiscFlags()
{
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

STDMETHODIMP CAviWriterFilter::Stop()
{
    {
        // Held samples go back before the pin decommits their allocator.
        CAutoLock lock(&m_csReceive);
        DrainQueue();
    }
    const HRESULT hr = CBaseFilter::Stop();
    // Frames taken before the graph stops are finished first, so that
    // Commit sees the file at rest; a failure among them stays in Error().
    CAutoLock lock(&m_csReceive);
    DrainQueue();
    return hr;
}

CBasePin* CAviWriterFilter::GetPin(int n)
{
    return n == 0 ? m_pInput.get() : nullptr;
}

HRESULT CAviWriterFilter::BeginStream(const AM_MEDIA_TYPE* pmtChanged)
{
    AviVideoFormat format;
    const AM_MEDIA_TYPE& mt = pmtChanged ? *pmtChanged : m_pInput->CurrentMediaType();
    if (!FileFormatOf(mt, format)) {
        m_error = L"the stream's video format is not one the writer can take";
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return m_file.Begin(format);
}

bool CAviWriterFilter::FileFormatOf(const AM_MEDIA_TYPE& mt, AviVideoFormat& format) const
{
    if (!CAviWriterInputPin::FormatOf(mt, format)) return false;
    if (format.header.biBitCount == 8) format.greyFourCC = m_greyFourCC;
    return true;
}

HRESULT CAviWriterFilter::CopyStreams(std::vector<AviCopiedStream> streams, AviChunkReader read)
{
    CAutoLock lock(&m_csReceive);
    const HRESULT hr = m_file.CopyStreams(std::move(streams), std::move(read));
    if (FAILED(hr) && m_error.empty()) m_error = m_file.Error();
    return hr;
}

void CAviWriterFilter::StoreGreyAs(DWORD fourcc)
{
    CAutoLock lock(&m_csReceive);
    m_greyFourCC = fourcc;
}

HRESULT CAviWriterFilter::WriteSample(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props)
{
    if (!m_error.empty()) return E_FAIL;
    HRESULT hr = S_OK;
    const bool bTypeChanged = (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
    if (bTypeChanged || !m_file.HasBegun()) {
        // The file takes its format only at rest.
        hr = DrainQueue();
        if (SUCCEEDED(hr)) hr = BeginStream(bTypeChanged ? props.pMediaType : nullptr);
        // Frames the file writes straight from where they lie go through the
        // queue; smaller ones gather in the file's buffer, written here, as
        // are all frames when the queue's buffers cannot be had.
        const std::size_t cbImage = m_file.Format().ImageSize();
        if (SUCCEEDED(hr) && cbImage >= CAviFileWriter::kDirectBytes)
            m_queue.Prepare(cbImage, m_pInput->HeldSampleCount());
    }
    if (SUCCEEDED(hr)) {
        // A sample may be larger than one frame; it must not be shorter.
        const std::size_t cbImage = m_file.Format().ImageSize();
        const std::size_t cbActual = props.lActual > 0 ? static_cast<std::size_t>(props.lActual) : 0;
        const std::size_t cbFrame = cbActual < cbImage ? cbActual : cbImage;
        if (m_queue.IsHolding() && props.pbBuffer && cbFrame == cbImage) {
            hr = m_queue.PushHeld(pSample, props.pbBuffer, cbFrame);
        } else if (m_queue.IsReady() && props.pbBuffer && cbFrame == cbImage) {
            hr = m_queue.Push(props.pbBuffer, cbFrame);
        } else {
            // The file's own checks say what is wrong with the frame.
            hr = DrainQueue();
            if (SUCCEEDED(hr)) hr = m_file.WriteFrame(props.pbBuffer, cbFrame);
            if (SUCCEEDED(hr)) ++m_cFrames;
        }
    }
    if (FAILED(hr)) {
        KeepFileError(hr);
        return hr;
    }
    m_pPosition->RegisterMediaTime(pSample);
    return S_OK;
}

HRESULT CAviWriterFilter::WriteQueuedFrame(BYTE* pFrame, std::size_t cbFrame, bool bRoomBefore)
{
    const HRESULT hr = bRoomBefore ? m_file.WriteFrameAfterRoom(pFrame - CFrameWriteQueue::kRoom, cbFrame)
                                   : m_file.WriteFrame(pFrame, cbFrame);
    if (SUCCEEDED(hr)) ++m_cFrames;
    return hr;
}

HRESULT CAviWriterFilter::DrainQueue()
{
    const HRESULT hr = m_queue.Drain();
    if (FAILED(hr)) KeepFileError(hr);
    return hr;
}

void CAviWriterFilter::KeepFileError(HRESULT hr)
{
    // A failed write leaves the queue at rest: the file's error may be read.
    if (!m_error.empty()) return;
    if (!m_file.Error().empty())
        m_error = m_file.Error();
    else if (hr == E_OUTOFMEMORY)  // the writing thread could not index the frame
        m_error = L"out of memory";
}

void CAviWriterFilter::EndStream()
{
    if (!m_file.HasBegun() && m_error.empty() && FAILED(BeginStream(nullptr)) && m_error.empty())
        m_error = m_file.Error();
    m_bEndOfStream = true;
    m_pPosition->EOS();
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CAviWriterFilter::Prepare(std::uint64_t expectedFrames, DWORD dwRate, DWORD dwScale)
{
    CAutoLock lock(&m_csReceive);
    AviVideoFormat format;
    if (!m_pInput->IsConnected() || !FileFormatOf(m_pInput->CurrentMediaType(), format)) {
        if (m_error.empty()) m_error = L"the writer has no video connected";
        return E_UNEXPECTED;
    }
    m_file.SetFrameRate(dwRate, dwScale);
    const HRESULT hr = expectedFrames ? m_file.Plan(format, expectedFrames) : S_OK;
    if (FAILED(hr) && m_error.empty()) m_error = m_file.Error();
    return hr;
}

HRESULT CAviWriterFilter::Commit()
{
    CAutoLock lock(&m_csReceive);
    DrainQueue();
    m_queue.Discard();
    if (!m_error.empty()) {
        m_file.Abandon();
        return E_FAIL;
    }
    const HRESULT hr = m_file.Commit();
    if (FAILED(hr)) m_error = m_file.Error();
    return hr;
}

void CAviWriterFilter::Abandon()
{
    CAutoLock lock(&m_csReceive);
    m_queue.Discard();
    m_file.Abandon();
}

std::wstring CAviWriterFilter::Error()
{
    CAutoLock lock(&m_csReceive);
    return m_error;
}
