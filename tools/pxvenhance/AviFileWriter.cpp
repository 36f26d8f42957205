#include "AviFileWriter.h"

#include <mmsystem.h>  // FOURCC, which WIN32_LEAN_AND_MEAN leaves out
#include <aviriff.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "EdgeEnhance.h"
#include "Messages.h"

namespace {

constexpr DWORD FourCC(char a, char b, char c, char d)
{
    return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) |
           (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}

constexpr DWORD kRiff = FourCC('R', 'I', 'F', 'F');
constexpr DWORD kAvi = FourCC('A', 'V', 'I', ' ');
constexpr DWORD kAvix = FourCC('A', 'V', 'I', 'X');
constexpr DWORD kList = FourCC('L', 'I', 'S', 'T');
constexpr DWORD kHdrl = FourCC('h', 'd', 'r', 'l');
constexpr DWORD kAvih = FourCC('a', 'v', 'i', 'h');
constexpr DWORD kStrl = FourCC('s', 't', 'r', 'l');
constexpr DWORD kStrh = FourCC('s', 't', 'r', 'h');
constexpr DWORD kStrf = FourCC('s', 't', 'r', 'f');
constexpr DWORD kIndx = FourCC('i', 'n', 'd', 'x');
constexpr DWORD kOdml = FourCC('o', 'd', 'm', 'l');
constexpr DWORD kDmlh = FourCC('d', 'm', 'l', 'h');
constexpr DWORD kVids = FourCC('v', 'i', 'd', 's');
constexpr DWORD kMovi = FourCC('m', 'o', 'v', 'i');
constexpr DWORD kIx00 = FourCC('i', 'x', '0', '0');
constexpr DWORD kIdx1 = FourCC('i', 'd', 'x', '1');
constexpr DWORD kFrameChunk = FourCC('0', '0', 'd', 'b');  // stream 0, uncompressed DIB

// The header records as they lie in the file, chunk header included.
static_assert(sizeof(AVIMAINHEADER) == 8 + 56, "avih is 56 bytes of data");
static_assert(sizeof(AVISTREAMHEADER) == 8 + 56, "strh is 56 bytes of data");
static_assert(sizeof(AVIEXTHEADER) == 8 + 248, "dmlh is 248 bytes of data");
static_assert(sizeof(RIFFLIST) == 12 && sizeof(RIFFCHUNK) == 8, "RIFF headers");

constexpr std::uint64_t kChunkHeader = sizeof(RIFFCHUNK);
constexpr std::uint64_t kListHeader = sizeof(RIFFLIST);
constexpr std::uint64_t kIndexHeader = 32;  // 'indx' and 'ix00' up to their entries
constexpr std::uint64_t kSuperEntry = 16;
constexpr std::uint64_t kStdEntry = 8;
constexpr std::uint64_t kOldEntry = 16;
constexpr std::uint32_t kMinSuperIndexEntries = 256;  // 256 parts: about 256 GB
constexpr std::uint32_t kMaxSuperIndexEntries = 1u << 20;
constexpr std::size_t kBufferBytes = 4u << 20;  // one write to the file per 4 MB
constexpr std::size_t kDirectBytes = CAviFileWriter::kDirectBytes;
constexpr DWORD kMaxWrite = 1u << 30;
constexpr LONGLONG kUnitsPerSecond = 10000000;  // reference time
constexpr LONGLONG kDefaultFrameTime = kUnitsPerSecond / 25;

std::uint32_t FrameRows(const BITMAPINFOHEADER& bmi)
{
    return pxv::FrameRows(bmi.biHeight);
}

template <class T>
void Put(std::vector<BYTE>& out, const T& value)
{
    const auto* p = reinterpret_cast<const BYTE*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

void PutList(std::vector<BYTE>& out, DWORD fcc, std::uint64_t cb, DWORD listType)
{
    Put(out, RIFFLIST{fcc, static_cast<DWORD>(cb), listType});
}

// dwRate / dwScale frames per second for a frame time in 100 ns units, as
// the smallest pair that states it exactly.
void FrameRateOf(LONGLONG frameTime, DWORD& dwScale, DWORD& dwRate)
{
    if (frameTime <= 0) frameTime = kDefaultFrameTime;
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

DWORD Saturated(std::uint64_t value)
{
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

std::wstring Megabytes(std::uint64_t bytes)
{
    return std::to_wstring((bytes + (1u << 20) - 1) >> 20) + L" MB";
}

}  // namespace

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

CAviFileWriter::CAviFileWriter(std::uint64_t riffPartBytes, std::uint64_t maxFileBytes)
    : m_riffPartBytes(riffPartBytes), m_maxFileBytes(maxFileBytes)
{
}

CAviFileWriter::~CAviFileWriter()
{
    Abandon();
}

HRESULT CAviFileWriter::Fail(HRESULT hr, const std::wstring& what)
{
    if (m_error.empty()) m_error = what;
    return hr;
}

HRESULT CAviFileWriter::FailLastError(const std::wstring& what)
{
    const DWORD dwError = GetLastError();
    return Fail(HRESULT_FROM_WIN32(dwError ? dwError : ERROR_WRITE_FAULT),
                what + L": " + SystemErrorText(dwError));
}

HANDLE CAviFileWriter::CreateTemporaryFile() const
{
    return CreateFileW(m_tempPath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

HRESULT CAviFileWriter::Open(const std::wstring& target)
{
    if (IsOpen() || !m_tempPath.empty()) return Fail(E_UNEXPECTED, L"the output is already open");
    m_target = target;
    m_tempPath = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    // A new file, never one truncated: Linux file systems (ext4's
    // auto_da_alloc) take a truncated file for one being replaced and write
    // all its data out when it closes, which holds Commit up for seconds on
    // a large output. A leftover of a dead process with our id goes first.
    m_hFile = CreateTemporaryFile();
    if (m_hFile == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS &&
        DeleteFileW(m_tempPath.c_str()))
        m_hFile = CreateTemporaryFile();
    if (m_hFile == INVALID_HANDLE_VALUE) {
        const HRESULT hr = FailLastError(L"cannot create the output file");
        m_tempPath.clear();
        return hr;
    }
    // Until Commit keeps it, the system removes the file when its handle
    // closes, also when the process is ended without a chance to clean up.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    m_bDeletePending =
        SetFileInformationByHandle(m_hFile, FileDispositionInfo, &disposition, sizeof disposition);
    m_buffer.reserve(kBufferBytes);
    return S_OK;
}

void CAviFileWriter::SetFrameRate(DWORD dwRate, DWORD dwScale)
{
    if (dwRate && dwScale) {
        m_dwRate = dwRate;
        m_dwScale = dwScale;
    }
}

std::uint32_t CAviFileWriter::SuperIndexCapacity(std::uint64_t parts) const
{
    const std::uint64_t wanted = parts + parts / 4 + 16;
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(wanted, kMinSuperIndexEntries, kMaxSuperIndexEntries));
}

std::uint64_t CAviFileWriter::PlannedFileBytes(const AviVideoFormat& format, std::uint64_t frames) const
{
    const std::uint64_t perFrame = kChunkHeader + format.ImageSize() + kStdEntry;
    const std::uint64_t perPart =
        std::max<std::uint64_t>(1, (m_riffPartBytes - kListHeader * 2 - kIndexHeader) / perFrame);
    const std::uint64_t parts = std::max<std::uint64_t>(1, (frames + perPart - 1) / perPart);
    const std::uint64_t headers =
        1024 + format.palette.size() * sizeof(RGBQUAD) + SuperIndexCapacity(parts) * kSuperEntry;
    const std::uint64_t firstPartFrames = std::min(frames, perPart);
    return headers + frames * perFrame + parts * (kListHeader * 2 + kIndexHeader) + kChunkHeader +
           firstPartFrames * kOldEntry;
}

HRESULT CAviFileWriter::Plan(const AviVideoFormat& format, std::uint64_t expectedFrames)
{
    if (!m_error.empty()) return E_FAIL;
    if (!IsOpen() || m_bBegun) return Fail(E_UNEXPECTED, L"the output is planned before its first frame");
    const std::uint64_t perFrame = kChunkHeader + format.ImageSize() + kStdEntry;
    m_superIndexCapacity = SuperIndexCapacity(expectedFrames * perFrame / m_riffPartBytes + 1);
    const std::uint64_t needed = PlannedFileBytes(format, expectedFrames);

    const std::wstring folder = m_tempPath.substr(0, m_tempPath.find_last_of(L"\\/") + 1);
    ULARGE_INTEGER available = {};
    if (GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) && available.QuadPart < needed)
        return Fail(HRESULT_FROM_WIN32(ERROR_DISK_FULL),
                    L"needs about " + Megabytes(needed) + L" for " + std::to_wstring(expectedFrames) +
                        L" frames, but its disk has only " + Megabytes(available.QuadPart) + L" free");
    // Where the system can, the room is taken now, so that the run cannot
    // find the disk full later; the file's length is unchanged by it.
    FILE_ALLOCATION_INFO allocation = {};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(needed);
    SetFileInformationByHandle(m_hFile, FileAllocationInfo, &allocation, sizeof allocation);
    return S_OK;
}

std::vector<BYTE> CAviFileWriter::HeaderBlock() const
{
    const std::uint32_t imageSize = m_format.ImageSize();
    const std::uint64_t cbStrf = sizeof(BITMAPINFOHEADER) + m_format.palette.size() * sizeof(RGBQUAD);
    const std::uint64_t cbIndx =
        kIndexHeader - kChunkHeader + std::uint64_t(m_superIndexCapacity) * kSuperEntry;
    // List sizes count the list type and the chunks inside.
    const std::uint64_t cbStrl = 4 + sizeof(AVISTREAMHEADER) + kChunkHeader + cbStrf + kChunkHeader + cbIndx;
    const std::uint64_t cbOdml = 4 + sizeof(AVIEXTHEADER);
    const std::uint64_t cbHdrl =
        4 + sizeof(AVIMAINHEADER) + kListHeader - 4 + cbStrl + kListHeader - 4 + cbOdml;

    DWORD dwScale = m_dwScale;
    DWORD dwRate = m_dwRate;
    if (!dwRate || !dwScale) FrameRateOf(m_format.frameTime, dwScale, dwRate);
    const Part* pFirst = m_parts.empty() ? nullptr : &m_parts.front();
    const std::uint64_t moviStart = m_cbHeaders ? m_cbHeaders - kListHeader : 0;

    std::vector<BYTE> out;
    PutList(out, kRiff, pFirst && pFirst->end ? pFirst->end - kChunkHeader : 0, kAvi);
    PutList(out, kList, cbHdrl, kHdrl);

    AVIMAINHEADER avih = {};
    avih.fcc = kAvih;
    avih.cb = sizeof(AVIMAINHEADER) - kChunkHeader;
    avih.dwMicroSecPerFrame = Saturated((std::uint64_t(dwScale) * 1000000 + dwRate / 2) / dwRate);
    avih.dwMaxBytesPerSec = Saturated((std::uint64_t(imageSize) * dwRate + dwScale - 1) / dwScale);
    avih.dwFlags = AVIF_HASINDEX;
    avih.dwTotalFrames = static_cast<DWORD>(m_cFirstPartFrames);  // what idx1 covers, for AVI 1.0 readers
    avih.dwStreams = 1;
    avih.dwSuggestedBufferSize = imageSize;
    avih.dwWidth = static_cast<DWORD>(m_format.header.biWidth);
    avih.dwHeight = FrameRows(m_format.header);
    Put(out, avih);

    PutList(out, kList, cbStrl, kStrl);
    AVISTREAMHEADER strh = {};
    strh.fcc = kStrh;
    strh.cb = sizeof(AVISTREAMHEADER) - kChunkHeader;
    strh.fccType = kVids;
    strh.dwScale = dwScale;
    strh.dwRate = dwRate;
    strh.dwLength = static_cast<DWORD>(m_cFrames);
    strh.dwSuggestedBufferSize = imageSize;
    strh.dwQuality = 0xFFFFFFFFu;  // default quality
    strh.rcFrame.right = static_cast<short>(m_format.header.biWidth);
    strh.rcFrame.bottom = static_cast<short>(FrameRows(m_format.header));
    Put(out, strh);

    Put(out, RIFFCHUNK{kStrf, static_cast<DWORD>(cbStrf)});
    BITMAPINFOHEADER bmi = m_format.header;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biPlanes = 1;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = imageSize;
    bmi.biClrUsed = static_cast<DWORD>(m_format.palette.size());
    bmi.biClrImportant = 0;
    Put(out, bmi);
    for (const RGBQUAD& entry : m_format.palette) Put(out, entry);

    // The super index: one entry per RIFF part, room kept for the rest.
    Put(out, RIFFCHUNK{kIndx, static_cast<DWORD>(cbIndx)});
    Put(out, WORD(4));  // wLongsPerEntry
    Put(out, BYTE(0));  // bIndexSubType
    Put(out, BYTE(AVI_INDEX_OF_INDEXES));
    Put(out, static_cast<DWORD>(m_parts.size()));
    Put(out, kFrameChunk);
    out.insert(out.end(), 12, 0);  // dwReserved[3]
    for (std::uint32_t i = 0; i < m_superIndexCapacity; ++i) {
        const Part* pPart = i < m_parts.size() && m_parts[i].end ? &m_parts[i] : nullptr;
        Put(out, std::uint64_t(pPart ? pPart->indexOffset : 0));
        Put(out, DWORD(pPart ? pPart->cbIndex : 0));
        Put(out, DWORD(pPart ? pPart->frames : 0));
    }

    PutList(out, kList, cbOdml, kOdml);
    AVIEXTHEADER dmlh = {};
    dmlh.fcc = kDmlh;
    dmlh.cb = sizeof(AVIEXTHEADER) - kChunkHeader;
    dmlh.dwGrandFrames = static_cast<DWORD>(m_cFrames);
    Put(out, dmlh);

    // The first part's 'movi' list ends with its 'ix00'.
    const std::uint64_t moviEnd = pFirst && pFirst->end ? pFirst->indexOffset + pFirst->cbIndex : 0;
    PutList(out, kList, moviEnd ? moviEnd - moviStart - kChunkHeader : 0, kMovi);
    return out;
}

std::uint64_t CAviFileWriter::PartBytesWith(std::uint64_t frames) const
{
    const Part& part = m_parts.back();
    const std::uint64_t position = m_cbFlushed + m_buffer.size();
    const bool first = m_parts.size() == 1;
    return position - part.start + kChunkHeader + m_format.ImageSize() + kIndexHeader + frames * kStdEntry +
           (first ? kChunkHeader + frames * kOldEntry : 0);
}

HRESULT CAviFileWriter::OpenPart()
{
    if (m_parts.size() == m_superIndexCapacity)
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
                    L"the output is longer than its header has room to index (" +
                        std::to_wstring(m_superIndexCapacity) + L" parts)");
    Part part;
    part.start = m_cbFlushed + m_buffer.size();
    m_parts.push_back(part);
    if (m_parts.size() == 1) {
        const std::vector<BYTE> headers = HeaderBlock();
        m_cbHeaders = headers.size();
        return Append(headers.data(), headers.size());
    }
    std::vector<BYTE> headers;
    PutList(headers, kRiff, 0, kAvix);  // sizes filled in by Commit
    PutList(headers, kList, 0, kMovi);
    return Append(headers.data(), headers.size());
}

HRESULT CAviFileWriter::ClosePart()
{
    Part& part = m_parts.back();
    part.indexOffset = m_cbFlushed + m_buffer.size();
    part.frames = static_cast<DWORD>(m_partIndex.size());
    part.cbIndex = static_cast<DWORD>(kIndexHeader + m_partIndex.size() * kStdEntry);

    std::vector<BYTE> index;
    index.reserve(part.cbIndex + kChunkHeader + m_oldIndex.size() * kOldEntry);
    Put(index, RIFFCHUNK{kIx00, static_cast<DWORD>(part.cbIndex - kChunkHeader)});
    Put(index, WORD(2));  // wLongsPerEntry
    Put(index, BYTE(0));  // bIndexSubType
    Put(index, BYTE(AVI_INDEX_OF_CHUNKS));
    Put(index, static_cast<DWORD>(m_partIndex.size()));
    Put(index, kFrameChunk);
    Put(index, std::uint64_t(part.start));  // qwBaseOffset
    Put(index, DWORD(0));
    const auto* pEntries = reinterpret_cast<const BYTE*>(m_partIndex.data());
    index.insert(index.end(), pEntries, pEntries + m_partIndex.size() * sizeof(StdIndexEntry));
    if (m_parts.size() == 1) {
        m_cFirstPartFrames = m_partIndex.size();
        Put(index, RIFFCHUNK{kIdx1, static_cast<DWORD>(m_oldIndex.size() * kOldEntry)});
        const auto* pOld = reinterpret_cast<const BYTE*>(m_oldIndex.data());
        index.insert(index.end(), pOld, pOld + m_oldIndex.size() * sizeof(OldIndexEntry));
    }
    m_partIndex.clear();
    m_oldIndex.clear();
    m_oldIndex.shrink_to_fit();
    const HRESULT hr = Append(index.data(), index.size());
    part.end = m_cbFlushed + m_buffer.size();
    return hr;
}

HRESULT CAviFileWriter::Begin(const AviVideoFormat& format)
{
    if (!m_error.empty()) return E_FAIL;
    if (!IsOpen()) return Fail(E_UNEXPECTED, L"the output is not open");
    if (m_bBegun)
        return format.SameImage(m_format) ? S_OK
                                          : Fail(E_UNEXPECTED, L"the video format changed during the stream");
    m_format = format;
    if (!m_superIndexCapacity) m_superIndexCapacity = kMinSuperIndexEntries;
    const HRESULT hr = OpenPart();
    if (SUCCEEDED(hr)) m_bBegun = true;
    return hr;
}

HRESULT CAviFileWriter::AddFrame(const BYTE* pData, std::size_t cbData)
{
    if (!m_error.empty()) return E_FAIL;
    if (!m_bBegun || !IsOpen()) return Fail(E_UNEXPECTED, L"a frame came before the stream's format");
    const std::uint32_t imageSize = m_format.ImageSize();
    if (!pData || cbData != imageSize)
        return Fail(E_INVALIDARG, L"a frame of " + std::to_wstring(cbData) + L" bytes came where " +
                                      std::to_wstring(imageSize) + L" were expected");
    if (m_cFrames == 0xFFFFFFFFu)
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
                    L"an AVI stream holds at most 4294967295 frames");
    HRESULT hr = S_OK;
    if (!m_partIndex.empty() && PartBytesWith(m_partIndex.size() + 1) > m_riffPartBytes) {
        hr = ClosePart();
        if (SUCCEEDED(hr)) hr = OpenPart();
        if (FAILED(hr)) return hr;
    }
    const std::uint64_t position = m_cbFlushed + m_buffer.size();
    if (position + kChunkHeader + cbData > m_maxFileBytes) {
        SetLastError(ERROR_DISK_FULL);
        return FailLastError(L"cannot write the output file");
    }
    const Part& part = m_parts.back();
    m_partIndex.push_back({static_cast<DWORD>(position + kChunkHeader - part.start), imageSize});
    if (m_parts.size() == 1)  // idx1 offsets count from the 'movi' list type
        m_oldIndex.push_back(
            {kFrameChunk, AVIIF_KEYFRAME, static_cast<DWORD>(position - (m_cbHeaders - 4)), imageSize});
    return S_OK;
}

HRESULT CAviFileWriter::WriteFrame(const BYTE* pData, std::size_t cbData)
{
    HRESULT hr = AddFrame(pData, cbData);
    if (FAILED(hr)) return hr;
    const RIFFCHUNK chunk = {kFrameChunk, static_cast<DWORD>(cbData)};
    hr = Append(&chunk, sizeof chunk);
    if (SUCCEEDED(hr)) hr = Append(pData, cbData);
    if (SUCCEEDED(hr)) ++m_cFrames;
    return hr;
}

HRESULT CAviFileWriter::WriteFrameAfterRoom(BYTE* pChunk, std::size_t cbData)
{
    static_assert(kChunkRoom == sizeof(RIFFCHUNK), "the room takes a chunk header");
    const BYTE* pData = pChunk ? pChunk + kChunkRoom : nullptr;
    // Small frames and those behind buffered bytes take the buffer's way.
    if (cbData < kDirectBytes || !m_buffer.empty() || !pChunk) return WriteFrame(pData, cbData);
    HRESULT hr = AddFrame(pData, cbData);
    if (FAILED(hr)) return hr;
    const RIFFCHUNK chunk = {kFrameChunk, static_cast<DWORD>(cbData)};
    if (!m_buffer.empty()) {  // a part was closed and opened for this frame
        hr = Append(&chunk, sizeof chunk);
        if (SUCCEEDED(hr)) hr = Append(pData, cbData);
    } else {
        std::memcpy(pChunk, &chunk, sizeof chunk);
        hr = WriteOut(pChunk, kChunkRoom + cbData);
        if (SUCCEEDED(hr)) m_cbFlushed += kChunkRoom + cbData;
    }
    if (SUCCEEDED(hr)) ++m_cFrames;
    return hr;
}

HRESULT CAviFileWriter::Append(const void* pData, std::size_t cbData)
{
    const BYTE* p = static_cast<const BYTE*>(pData);
    if (cbData >= kDirectBytes) {
        HRESULT hr = Flush();
        if (SUCCEEDED(hr)) hr = WriteOut(p, cbData);
        if (SUCCEEDED(hr)) m_cbFlushed += cbData;
        return hr;
    }
    while (cbData > 0) {
        const std::size_t cbTake = std::min(cbData, kBufferBytes - m_buffer.size());
        m_buffer.insert(m_buffer.end(), p, p + cbTake);
        p += cbTake;
        cbData -= cbTake;
        if (m_buffer.size() == kBufferBytes) {
            const HRESULT hr = Flush();
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT CAviFileWriter::Flush()
{
    if (m_buffer.empty()) return S_OK;
    const HRESULT hr = WriteOut(m_buffer.data(), m_buffer.size());
    if (SUCCEEDED(hr)) m_cbFlushed += m_buffer.size();
    m_buffer.clear();
    return hr;
}

HRESULT CAviFileWriter::WriteOut(const BYTE* pData, std::size_t cbData)
{
    while (cbData > 0) {
        const DWORD cbChunk = cbData > kMaxWrite ? kMaxWrite : static_cast<DWORD>(cbData);
        DWORD cbDone = 0;
        if (!WriteFile(m_hFile, pData, cbChunk, &cbDone, nullptr))
            return FailLastError(L"cannot write the output file");
        if (cbDone == 0) {
            SetLastError(ERROR_DISK_FULL);
            return FailLastError(L"cannot write the output file");
        }
        pData += cbDone;
        cbData -= cbDone;
    }
    return S_OK;
}

HRESULT CAviFileWriter::WriteAt(std::uint64_t offset, const void* pData, std::size_t cbData)
{
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_hFile, position, nullptr, FILE_BEGIN))
        return FailLastError(L"cannot write the output file");
    return WriteOut(static_cast<const BYTE*>(pData), cbData);
}

// The sizes of the 'AVIX' parts, known once each is closed: one write each.
HRESULT CAviFileWriter::PatchSizes()
{
    for (std::size_t i = 1; i < m_parts.size(); ++i) {
        const Part& part = m_parts[i];
        const DWORD fields[4] = {static_cast<DWORD>(part.end - part.start - kChunkHeader), kAvix, kList,
                                 static_cast<DWORD>(part.end - part.start - kListHeader - kChunkHeader)};
        const HRESULT hr = WriteAt(part.start + 4, fields, sizeof fields);
        if (FAILED(hr)) return hr;
    }
    const std::vector<BYTE> headers = HeaderBlock();
    return WriteAt(0, headers.data(), headers.size());
}

HRESULT CAviFileWriter::KeepFile()
{
    FILE_DISPOSITION_INFO disposition = {FALSE};
    if (m_bDeletePending &&
        !SetFileInformationByHandle(m_hFile, FileDispositionInfo, &disposition, sizeof disposition))
        return FailLastError(L"cannot complete the output file");
    m_bDeletePending = false;
    const BOOL closed = CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    if (!closed) return FailLastError(L"cannot complete the output file");
    if (!MoveFileExW(m_tempPath.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        return FailLastError(L"cannot replace the output file");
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
    HRESULT hr = ClosePart();
    if (SUCCEEDED(hr)) hr = Flush();
    if (SUCCEEDED(hr)) hr = PatchSizes();
    if (SUCCEEDED(hr)) hr = KeepFile();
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
        DeleteFileW(m_tempPath.c_str());  // where the system did not remove it on closing
        m_tempPath.clear();
    }
}
