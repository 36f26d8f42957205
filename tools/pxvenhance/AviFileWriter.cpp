#include "AviFileWriter.h"

#include <mmsystem.h>  // FOURCC, which WIN32_LEAN_AND_MEAN leaves out
#include <aviriff.h>

#include <cstring>
#include <numeric>

#include "EdgeEnhance.h"
#include "Messages.h"

namespace {

constexpr DWORD FourCC(char a, char b, char c, char d)
{
    return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}

constexpr DWORD kRiff = FourCC('R', 'I', 'F', 'F');
constexpr DWORD kAvi = FourCC('A', 'V', 'I', ' ');
constexpr DWORD kList = FourCC('L', 'I', 'S', 'T');
constexpr DWORD kHdrl = FourCC('h', 'd', 'r', 'l');
constexpr DWORD kAvih = FourCC('a', 'v', 'i', 'h');
constexpr DWORD kStrl = FourCC('s', 't', 'r', 'l');
constexpr DWORD kStrh = FourCC('s', 't', 'r', 'h');
constexpr DWORD kStrf = FourCC('s', 't', 'r', 'f');
constexpr DWORD kVids = FourCC('v', 'i', 'd', 's');
constexpr DWORD kMovi = FourCC('m', 'o', 'v', 'i');
constexpr DWORD kIdx1 = FourCC('i', 'd', 'x', '1');
constexpr DWORD kFrameChunk = FourCC('0', '0', 'd', 'b');  // stream 0, uncompressed DIB

// The two header records as they lie in the file, chunk header included.
static_assert(sizeof(AVIMAINHEADER) == 8 + 56, "avih is 56 bytes of data");
static_assert(sizeof(AVISTREAMHEADER) == 8 + 56, "strh is 56 bytes of data");
static_assert(sizeof(RIFFLIST) == 12 && sizeof(RIFFCHUNK) == 8, "RIFF headers");

constexpr std::size_t kChunkHeader = sizeof(RIFFCHUNK);
constexpr std::size_t kIndexEntry = 16;
constexpr LONGLONG kUnitsPerSecond = 10000000;  // reference time
constexpr LONGLONG kDefaultFrameTime = kUnitsPerSecond / 25;

std::uint32_t FrameRows(const BITMAPINFOHEADER& bmi)
{
    return pxv::FrameRows(bmi.biHeight);
}

template <class T>
void Append(std::vector<BYTE>& out, const T& value)
{
    const auto* p = reinterpret_cast<const BYTE*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

void AppendList(std::vector<BYTE>& out, DWORD fcc, DWORD cb, DWORD listType)
{
    Append(out, RIFFLIST{fcc, cb, listType});
}

// dwRate / dwScale frames per second for a frame time in 100 ns units, as
// the smallest pair that states it exactly.
void FrameRate(LONGLONG frameTime, DWORD& dwScale, DWORD& dwRate)
{
    if (frameTime <= 0)
        frameTime = kDefaultFrameTime;
    LONGLONG scale = frameTime;
    LONGLONG rate = kUnitsPerSecond;
    const LONGLONG divisor = std::gcd(scale, rate);
    scale /= divisor;
    rate /= divisor;
    while (scale > 0xFFFFFFFFLL) {  // over 7 minutes a frame: keep what fits
        scale /= 10;
        rate /= 10;
    }
    dwScale = static_cast<DWORD>(scale ? scale : 1);
    dwRate = static_cast<DWORD>(rate ? rate : 1);
}

} // namespace

std::uint32_t AviVideoFormat::ImageSize() const
{
    return pxv::FrameStride(header.biWidth, header.biBitCount) * FrameRows(header);
}

bool AviVideoFormat::SameImage(const AviVideoFormat& other) const
{
    return header.biWidth == other.header.biWidth && header.biHeight == other.header.biHeight &&
           header.biBitCount == other.header.biBitCount && palette.size() == other.palette.size() &&
           std::memcmp(palette.data(), other.palette.data(), palette.size() * sizeof(RGBQUAD)) == 0;
}

std::vector<BYTE> BuildAviHeaders(const AviVideoFormat& format, std::uint32_t frameCount)
{
    const std::uint32_t imageSize = format.ImageSize();
    const DWORD cbStrf = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + format.palette.size() * sizeof(RGBQUAD));
    // List sizes count the list type and the chunks inside.
    const DWORD cbStrl = 4 + sizeof(AVISTREAMHEADER) + kChunkHeader + cbStrf;
    const DWORD cbHdrl = 4 + sizeof(AVIMAINHEADER) + kChunkHeader + cbStrl;

    DWORD dwScale = 1;
    DWORD dwRate = 25;
    FrameRate(format.frameTime, dwScale, dwRate);
    const LONGLONG frameTime = format.frameTime > 0 ? format.frameTime : kDefaultFrameTime;

    std::vector<BYTE> out;
    AppendList(out, kRiff, 0, kAvi);  // size set below, once the block's length is known
    AppendList(out, kList, cbHdrl, kHdrl);

    AVIMAINHEADER avih = {};
    avih.fcc = kAvih;
    avih.cb = sizeof(AVIMAINHEADER) - kChunkHeader;
    avih.dwMicroSecPerFrame = static_cast<DWORD>((frameTime + 5) / 10);
    const std::uint64_t bytesPerSecond =
        (static_cast<std::uint64_t>(imageSize) * kUnitsPerSecond + frameTime - 1) / frameTime;
    avih.dwMaxBytesPerSec = bytesPerSecond > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(bytesPerSecond);
    avih.dwFlags = AVIF_HASINDEX;
    avih.dwTotalFrames = frameCount;
    avih.dwStreams = 1;
    avih.dwSuggestedBufferSize = imageSize;
    avih.dwWidth = static_cast<DWORD>(format.header.biWidth);
    avih.dwHeight = FrameRows(format.header);
    Append(out, avih);

    AppendList(out, kList, cbStrl, kStrl);
    AVISTREAMHEADER strh = {};
    strh.fcc = kStrh;
    strh.cb = sizeof(AVISTREAMHEADER) - kChunkHeader;
    strh.fccType = kVids;
    strh.dwScale = dwScale;
    strh.dwRate = dwRate;
    strh.dwLength = frameCount;
    strh.dwSuggestedBufferSize = imageSize;
    strh.dwQuality = 0xFFFFFFFFu;  // default quality
    strh.rcFrame.right = static_cast<short>(format.header.biWidth);
    strh.rcFrame.bottom = static_cast<short>(FrameRows(format.header));
    Append(out, strh);

    Append(out, RIFFCHUNK{kStrf, cbStrf});
    BITMAPINFOHEADER bmi = format.header;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biPlanes = 1;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = imageSize;
    bmi.biClrUsed = static_cast<DWORD>(format.palette.size());
    bmi.biClrImportant = 0;
    Append(out, bmi);
    for (const RGBQUAD& entry : format.palette)
        Append(out, entry);

    AppendList(out, kList, static_cast<DWORD>(4 + static_cast<std::uint64_t>(frameCount) * (kChunkHeader + imageSize)),
               kMovi);
    const auto cbRiff = static_cast<DWORD>(AviFileSize(out.size(), imageSize, frameCount) - kChunkHeader);
    std::memcpy(out.data() + 4, &cbRiff, sizeof cbRiff);
    return out;
}

std::uint64_t AviFileSize(std::size_t headerBytes, std::uint32_t imageSize, std::uint64_t frameCount)
{
    return headerBytes + frameCount * (kChunkHeader + imageSize) + kChunkHeader + frameCount * kIndexEntry;
}

CAviFileWriter::CAviFileWriter(std::uint64_t maxFileBytes) : m_maxFileBytes(maxFileBytes) {}

CAviFileWriter::~CAviFileWriter()
{
    Abandon();
}

HRESULT CAviFileWriter::Fail(HRESULT hr, const std::wstring& what)
{
    if (m_error.empty())
        m_error = what;
    return hr;
}

HRESULT CAviFileWriter::FailLastError(const std::wstring& what)
{
    const DWORD dwError = GetLastError();
    return Fail(HRESULT_FROM_WIN32(dwError ? dwError : ERROR_WRITE_FAULT), what + L": " + SystemErrorText(dwError));
}

HRESULT CAviFileWriter::Open(const std::wstring& target)
{
    if (IsOpen() || !m_tempPath.empty())
        return Fail(E_UNEXPECTED, L"the output is already open");
    m_target = target;
    m_tempPath = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    m_hFile = CreateFileW(m_tempPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        const HRESULT hr = FailLastError(L"cannot create the output file");
        m_tempPath.clear();
        return hr;
    }
    return S_OK;
}

HRESULT CAviFileWriter::WriteAll(const void* pData, std::size_t cbData)
{
    const BYTE* p = static_cast<const BYTE*>(pData);
    while (cbData > 0) {
        const DWORD cbChunk = cbData > 0x40000000u ? 0x40000000u : static_cast<DWORD>(cbData);
        DWORD cbDone = 0;
        if (!WriteFile(m_hFile, p, cbChunk, &cbDone, nullptr))
            return FailLastError(L"cannot write the output file");
        if (cbDone == 0) {
            SetLastError(ERROR_DISK_FULL);
            return FailLastError(L"cannot write the output file");
        }
        p += cbDone;
        cbData -= cbDone;
        m_cbWritten += cbDone;
    }
    return S_OK;
}

HRESULT CAviFileWriter::WriteAt(std::uint64_t offset, const void* pData, std::size_t cbData)
{
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_hFile, position, nullptr, FILE_BEGIN))
        return FailLastError(L"cannot write the output file");
    const std::uint64_t cbBefore = m_cbWritten;
    const HRESULT hr = WriteAll(pData, cbData);
    m_cbWritten = cbBefore;  // rewriting adds nothing to the length
    return hr;
}

HRESULT CAviFileWriter::Begin(const AviVideoFormat& format)
{
    if (!IsOpen())
        return Fail(E_UNEXPECTED, L"the output is not open");
    if (m_bBegun)
        return format.SameImage(m_format) ? S_OK : Fail(E_UNEXPECTED, L"the video format changed during the stream");
    m_format = format;
    const std::vector<BYTE> headers = BuildAviHeaders(m_format, 0);
    m_cbHeaders = headers.size();
    if (AviFileSize(m_cbHeaders, m_format.ImageSize(), 0) > m_maxFileBytes)
        return Fail(E_FAIL, L"the output would be too large for an AVI file");
    const HRESULT hr = WriteAll(headers.data(), headers.size());
    if (SUCCEEDED(hr))
        m_bBegun = true;
    return hr;
}

HRESULT CAviFileWriter::WriteFrame(const BYTE* pData, std::size_t cbData)
{
    if (!m_bBegun || !IsOpen())
        return Fail(E_UNEXPECTED, L"a frame came before the stream's format");
    const std::uint32_t imageSize = m_format.ImageSize();
    if (!pData || cbData != imageSize)
        return Fail(E_INVALIDARG, L"a frame of " + std::to_wstring(cbData) + L" bytes came where " +
                                      std::to_wstring(imageSize) + L" were expected");
    if (AviFileSize(m_cbHeaders, imageSize, m_index.size() + 1) > m_maxFileBytes)
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
                    L"the output would pass " + std::to_wstring(m_maxFileBytes / (1024 * 1024)) +
                        L" MB, the size limit of an AVI file, after " + std::to_wstring(m_index.size()) +
                        L" frames");
    // Index offsets count from the 'movi' list type, the last four bytes of
    // the header block.
    const IndexEntry entry = {kFrameChunk, AVIIF_KEYFRAME, static_cast<DWORD>(m_cbWritten - (m_cbHeaders - 4)),
                              imageSize};
    const RIFFCHUNK chunk = {kFrameChunk, imageSize};
    HRESULT hr = WriteAll(&chunk, sizeof chunk);
    if (SUCCEEDED(hr))
        hr = WriteAll(pData, cbData);
    if (FAILED(hr))
        return hr;
    m_index.push_back(entry);
    return S_OK;
}

HRESULT CAviFileWriter::Commit()
{
    // After any failure the file may end in a partial chunk: it goes.
    if (!m_error.empty()) {
        Abandon();
        return E_FAIL;
    }
    if (!m_bBegun || !IsOpen()) {
        Abandon();
        return Fail(E_UNEXPECTED, L"no video stream reached the output");
    }
    const std::uint32_t frames = FrameCount();
    const RIFFCHUNK idx1 = {kIdx1, static_cast<DWORD>(m_index.size() * kIndexEntry)};
    HRESULT hr = WriteAll(&idx1, sizeof idx1);
    if (SUCCEEDED(hr) && !m_index.empty())
        hr = WriteAll(m_index.data(), m_index.size() * sizeof(IndexEntry));
    if (SUCCEEDED(hr)) {
        const std::vector<BYTE> headers = BuildAviHeaders(m_format, frames);
        hr = WriteAt(0, headers.data(), headers.size());
    }
    if (SUCCEEDED(hr) && !CloseHandle(m_hFile)) {
        m_hFile = INVALID_HANDLE_VALUE;
        hr = FailLastError(L"cannot complete the output file");
    }
    m_hFile = INVALID_HANDLE_VALUE;
    if (SUCCEEDED(hr) &&
        !MoveFileExW(m_tempPath.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        hr = FailLastError(L"cannot replace the output file");
    if (FAILED(hr)) {
        Abandon();
        return hr;
    }
    m_tempPath.clear();
    return S_OK;
}

void CAviFileWriter::Close()
{
    if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
}

void CAviFileWriter::Abandon()
{
    Close();
    if (!m_tempPath.empty()) {
        DeleteFileW(m_tempPath.c_str());
        m_tempPath.clear();
    }
}
