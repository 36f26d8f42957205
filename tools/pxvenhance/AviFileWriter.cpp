#include "AviFileWriter.h"

#include <mmsystem.h>  // FOURCC, which WIN32_LEAN_AND_MEAN leaves out
#include <aviriff.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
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
constexpr std::size_t kStrhBytes = sizeof(AVISTREAMHEADER) - sizeof(RIFFCHUNK);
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

std::uint32_t AviVideoFormat::StoredChunkBytes() const
{
    return (StoredSize() + 1) & ~std::uint32_t(1);  // RIFF chunks keep even offsets
}

std::uint32_t AviVideoFormat::StoredSize() const
{
    if (!greyFourCC) return ImageSize();
    return static_cast<std::uint32_t>(header.biWidth) * FrameRows(header);
}

bool AviVideoFormat::NeedsPacking() const
{
    return greyFourCC && (StoredSize() != ImageSize() || header.biHeight > 0);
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

HRESULT CAviFileWriter::CopyStreams(std::vector<AviCopiedStream> streams, AviChunkReader read)
{
    if (!m_error.empty()) return E_FAIL;
    if (m_bBegun || !m_copies.empty())
        return Fail(E_UNEXPECTED, L"streams are copied before the first frame");
    if (streams.size() > 99 || !read) return Fail(E_INVALIDARG, L"too many streams to copy");
    for (std::size_t i = 0; i < streams.size(); ++i) {
        AviCopiedStream& stream = streams[i];
        if (stream.header.size() < kStrhBytes)
            return Fail(E_INVALIDARG, L"a stream to copy has no whole stream header");
        Copy copy;
        const int number = static_cast<int>(i + 1);
        const char kind[2] = {static_cast<char>(stream.header[0]) == 'a' ? 'w' : 'd',
                              static_cast<char>(stream.header[0]) == 'a' ? 'b' : 'c'};
        copy.chunkId = FourCC(static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10),
                              kind[0], kind[1]);
        DWORD dwScale, dwRate, dwStart;
        std::memcpy(&dwScale, &stream.header[20], 4);
        std::memcpy(&dwRate, &stream.header[24], 4);
        std::memcpy(&dwStart, &stream.header[28], 4);
        std::memcpy(&copy.sampleSize, &stream.header[44], 4);
        // Without a rate the stream has no time line: it goes first.
        copy.secondsPerUnit = dwRate ? static_cast<double>(dwScale) / dwRate : 0;
        copy.startSeconds = dwStart * copy.secondsPerUnit;
        for (const AviCopiedStream::Chunk& chunk : stream.chunks)
            m_cbCopied +=
                kChunkHeader + ((std::uint64_t(chunk.size) + 1) & ~std::uint64_t(1)) + kStdEntry + kOldEntry;
        copy.stream = std::move(stream);
        m_copies.push_back(std::move(copy));
    }
    m_readCopied = std::move(read);
    return S_OK;
}

std::uint32_t CAviFileWriter::SuperIndexCapacity(std::uint64_t parts) const
{
    const std::uint64_t wanted = parts + parts / 4 + 16;
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(wanted, kMinSuperIndexEntries, kMaxSuperIndexEntries));
}

std::uint64_t CAviFileWriter::PlannedFileBytes(const AviVideoFormat& format, std::uint64_t frames) const
{
    const std::uint64_t perFrame = kChunkHeader + format.StoredChunkBytes() + kStdEntry;
    const std::uint64_t perPart =
        std::max<std::uint64_t>(1, (m_riffPartBytes - kListHeader * 2 - kIndexHeader) / perFrame);
    const std::uint64_t parts =
        std::max<std::uint64_t>(1, (frames + perPart - 1) / perPart) + m_cbCopied / m_riffPartBytes;
    const std::uint64_t streams = 1 + m_copies.size();
    std::uint64_t headers =
        1024 + format.palette.size() * sizeof(RGBQUAD) + streams * SuperIndexCapacity(parts) * kSuperEntry;
    for (const Copy& copy : m_copies) headers += 64 + copy.stream.header.size() + copy.stream.format.size();
    const std::uint64_t firstPartFrames = std::min(frames, perPart);
    // The copied chunks take their bytes, a standard index entry and, at
    // most, an idx1 entry each.
    return headers + frames * perFrame + parts * (kListHeader * 2 + streams * kIndexHeader) + kChunkHeader +
           firstPartFrames * kOldEntry + m_cbCopied;
}

HRESULT CAviFileWriter::Plan(const AviVideoFormat& format, std::uint64_t expectedFrames)
{
    if (!m_error.empty()) return E_FAIL;
    if (!IsOpen() || m_bBegun) return Fail(E_UNEXPECTED, L"the output is planned before its first frame");
    const std::uint64_t perFrame = kChunkHeader + format.StoredChunkBytes() + kStdEntry;
    m_superIndexCapacity = SuperIndexCapacity((expectedFrames * perFrame + m_cbCopied) / m_riffPartBytes + 1);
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
    const std::uint32_t imageSize = m_format.StoredSize();
    const bool bGrey = m_format.greyFourCC != 0;
    const std::size_t cPalette = bGrey ? 0 : m_format.palette.size();
    const std::uint64_t cbStrf = sizeof(BITMAPINFOHEADER) + cPalette * sizeof(RGBQUAD);
    const std::uint64_t cbIndx =
        kIndexHeader - kChunkHeader + std::uint64_t(m_superIndexCapacity) * kSuperEntry;
    // List sizes count the list type and the chunks inside.
    const std::uint64_t cbStrl = 4 + sizeof(AVISTREAMHEADER) + kChunkHeader + cbStrf + kChunkHeader + cbIndx;
    const std::uint64_t cbOdml = 4 + sizeof(AVIEXTHEADER);
    std::vector<BYTE> copiedLists;
    for (const Copy& copy : m_copies) {
        const std::vector<BYTE> list = StreamListOf(copy, cbIndx);
        copiedLists.insert(copiedLists.end(), list.begin(), list.end());
    }
    const std::uint64_t cbHdrl =
        4 + sizeof(AVIMAINHEADER) + kListHeader - 4 + cbStrl + copiedLists.size() + kListHeader - 4 + cbOdml;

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
    avih.dwStreams = static_cast<DWORD>(1 + m_copies.size());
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
    bmi.biCompression = bGrey ? m_format.greyFourCC : BI_RGB;
    if (bGrey) bmi.biHeight = static_cast<LONG>(FrameRows(m_format.header));  // the fourcc says top-down
    bmi.biSizeImage = imageSize;
    bmi.biClrUsed = static_cast<DWORD>(cPalette);
    bmi.biClrImportant = 0;
    Put(out, bmi);
    if (!bGrey)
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
    out.insert(out.end(), copiedLists.begin(), copiedLists.end());

    PutList(out, kList, cbOdml, kOdml);
    AVIEXTHEADER dmlh = {};
    dmlh.fcc = kDmlh;
    dmlh.cb = sizeof(AVIEXTHEADER) - kChunkHeader;
    dmlh.dwGrandFrames = static_cast<DWORD>(m_cFrames);
    Put(out, dmlh);

    // The first part's 'movi' list ends with its standard indexes.
    const std::uint64_t moviEnd = pFirst && pFirst->end ? pFirst->moviEnd : 0;
    PutList(out, kList, moviEnd ? moviEnd - moviStart - kChunkHeader : 0, kMovi);
    return out;
}

// LIST 'strl' of a copied stream: its strh and strf as the input has them,
// and its super index, whose entries are those of the parts closed.
std::vector<BYTE> CAviFileWriter::StreamListOf(const Copy& copy, std::uint64_t cbIndx) const
{
    const auto padded = [](std::uint64_t cb) { return cb + (cb & 1); };
    const std::uint64_t cbStrl = 4 + kChunkHeader + padded(copy.stream.header.size()) + kChunkHeader +
                                 padded(copy.stream.format.size()) + kChunkHeader + cbIndx;
    std::vector<BYTE> out;
    PutList(out, kList, cbStrl, kStrl);
    for (const auto& [fcc, data] : {std::pair<DWORD, const std::vector<BYTE>*>{kStrh, &copy.stream.header},
                                    std::pair<DWORD, const std::vector<BYTE>*>{kStrf, &copy.stream.format}}) {
        Put(out, RIFFCHUNK{fcc, static_cast<DWORD>(data->size())});
        out.insert(out.end(), data->begin(), data->end());
        if (data->size() & 1) out.push_back(0);
    }
    const std::size_t stream = static_cast<std::size_t>(&copy - m_copies.data());
    std::vector<const PartIndex*> used;
    for (const Part& part : m_parts)
        if (part.end && stream < part.copied.size() && part.copied[stream].cbIndex)
            used.push_back(&part.copied[stream]);
    Put(out, RIFFCHUNK{kIndx, static_cast<DWORD>(cbIndx)});
    Put(out, WORD(4));  // wLongsPerEntry
    Put(out, BYTE(0));  // bIndexSubType
    Put(out, BYTE(AVI_INDEX_OF_INDEXES));
    Put(out, static_cast<DWORD>(used.size()));
    Put(out, copy.chunkId);
    out.insert(out.end(), 12, 0);  // dwReserved[3]
    for (std::uint32_t i = 0; i < m_superIndexCapacity; ++i) {
        const PartIndex* pIndex = i < used.size() ? used[i] : nullptr;
        Put(out, std::uint64_t(pIndex ? pIndex->offset : 0));
        Put(out, DWORD(pIndex ? pIndex->cbIndex : 0));
        Put(out, DWORD(pIndex ? pIndex->duration : 0));
    }
    return out;
}

std::uint64_t CAviFileWriter::PartBytesWith(std::uint64_t cbChunk, std::size_t stream) const
{
    const Part& part = m_parts.back();
    const std::uint64_t position = m_cbFlushed + m_buffer.size();
    std::uint64_t bytes = position - part.start + kChunkHeader + cbChunk + kIndexHeader +
                          (m_partIndex.size() + (stream == 0)) * kStdEntry;
    for (std::size_t i = 0; i < m_copies.size(); ++i) {
        const std::size_t entries = m_copies[i].partIndex.size() + (stream == i + 1);
        if (entries) bytes += kIndexHeader + entries * kStdEntry;
    }
    if (m_parts.size() == 1) bytes += kChunkHeader + (m_oldIndex.size() + 1) * kOldEntry;
    return bytes;
}

bool CAviFileWriter::PartHasChunks() const
{
    return !m_partIndex.empty() || std::any_of(m_copies.begin(), m_copies.end(),
                                               [](const Copy& copy) { return !copy.partIndex.empty(); });
}

HRESULT CAviFileWriter::MakeRoomFor(std::uint64_t cbChunk, std::size_t stream)
{
    if (!PartHasChunks() || PartBytesWith(cbChunk, stream) <= m_riffPartBytes) return S_OK;
    const HRESULT hr = ClosePart();
    return SUCCEEDED(hr) ? OpenPart() : hr;
}

HRESULT CAviFileWriter::WriteCopiedUntil(double seconds)
{
    for (;;) {
        std::size_t earliest = m_copies.size();
        for (std::size_t i = 0; i < m_copies.size(); ++i) {
            const Copy& copy = m_copies[i];
            if (copy.next < copy.stream.chunks.size() &&
                (earliest == m_copies.size() || copy.NextStart() < m_copies[earliest].NextStart()))
                earliest = i;
        }
        if (earliest == m_copies.size() || !(m_copies[earliest].NextStart() < seconds)) return S_OK;
        const HRESULT hr = WriteCopiedChunk(earliest);
        if (FAILED(hr)) return hr;
    }
}

HRESULT CAviFileWriter::WriteCopiedChunk(std::size_t stream)
{
    Copy& copy = m_copies[stream];
    const AviCopiedStream::Chunk chunk = copy.stream.chunks[copy.next];
    const std::uint64_t cbPadded = (std::uint64_t(chunk.size) + 1) & ~std::uint64_t(1);
    HRESULT hr = MakeRoomFor(cbPadded, stream + 1);
    if (FAILED(hr)) return hr;
    const std::uint64_t position = m_cbFlushed + m_buffer.size();
    if (position + kChunkHeader + cbPadded > m_maxFileBytes) {
        SetLastError(ERROR_DISK_FULL);
        return FailLastError(L"cannot write the output file");
    }
    try {
        m_copiedChunk.resize(static_cast<std::size_t>(cbPadded));
    } catch (const std::bad_alloc&) {
        return Fail(E_OUTOFMEMORY, L"out of memory for a chunk of " + std::to_wstring(chunk.size) +
                                       L" bytes of stream " + std::to_wstring(stream + 1));
    }
    if (!m_readCopied(chunk.offset, m_copiedChunk.data(), chunk.size))
        return Fail(HRESULT_FROM_WIN32(ERROR_READ_FAULT), L"cannot read the input's chunk of stream " +
                                                              std::to_wstring(stream + 1) + L" at byte " +
                                                              std::to_wstring(chunk.offset));
    if (chunk.size & 1) m_copiedChunk[chunk.size] = 0;
    const Part& part = m_parts.back();
    copy.partIndex.push_back({static_cast<DWORD>(position + kChunkHeader - part.start), chunk.size});
    if (m_parts.size() == 1)
        m_oldIndex.push_back(
            {copy.chunkId, AVIIF_KEYFRAME, static_cast<DWORD>(position - (m_cbHeaders - 4)), chunk.size});
    const RIFFCHUNK header = {copy.chunkId, chunk.size};
    hr = Append(&header, sizeof header);
    if (SUCCEEDED(hr)) hr = Append(m_copiedChunk.data(), m_copiedChunk.size());
    if (FAILED(hr)) return hr;
    const std::uint64_t units = copy.sampleSize ? chunk.size / copy.sampleSize : 1;
    copy.units += units;
    copy.partUnits += units;
    ++copy.next;
    return S_OK;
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
    part.copied.assign(m_copies.size(), PartIndex());
    for (std::size_t i = 0; i < m_copies.size(); ++i)
        PutCopiedIndex(index, m_copies[i], part.copied[i], part);
    part.moviEnd = part.indexOffset + index.size();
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

// The open part's 'ix##' chunk of a copied stream, after those before it
// in out; a stream without a chunk in the part has none.
void CAviFileWriter::PutCopiedIndex(std::vector<BYTE>& out, Copy& copy, PartIndex& entry, const Part& part)
{
    if (copy.partIndex.empty()) return;
    const std::size_t stream = static_cast<std::size_t>(&copy - m_copies.data()) + 1;
    entry.offset = part.indexOffset + out.size();
    entry.cbIndex = static_cast<DWORD>(kIndexHeader + copy.partIndex.size() * kStdEntry);
    entry.duration = static_cast<DWORD>(std::min<std::uint64_t>(copy.partUnits, 0xFFFFFFFFu));
    const DWORD id =
        FourCC('i', 'x', static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10));
    Put(out, RIFFCHUNK{id, static_cast<DWORD>(entry.cbIndex - kChunkHeader)});
    Put(out, WORD(2));  // wLongsPerEntry
    Put(out, BYTE(0));  // bIndexSubType
    Put(out, BYTE(AVI_INDEX_OF_CHUNKS));
    Put(out, static_cast<DWORD>(copy.partIndex.size()));
    Put(out, copy.chunkId);
    Put(out, std::uint64_t(part.start));  // qwBaseOffset
    Put(out, DWORD(0));
    const auto* pEntries = reinterpret_cast<const BYTE*>(copy.partIndex.data());
    out.insert(out.end(), pEntries, pEntries + copy.partIndex.size() * sizeof(StdIndexEntry));
    copy.partIndex.clear();
    copy.partUnits = 0;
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
    DWORD dwScale = m_dwScale;
    DWORD dwRate = m_dwRate;
    if (!dwRate || !dwScale) FrameRateOf(m_format.frameTime, dwScale, dwRate);
    m_secondsPerFrame = static_cast<double>(dwScale) / dwRate;
    const HRESULT hr = OpenPart();
    if (SUCCEEDED(hr)) m_bBegun = true;
    return hr;
}

HRESULT CAviFileWriter::AddFrame(const BYTE* pData, std::size_t cbData)
{
    if (!m_error.empty()) return E_FAIL;
    if (!m_bBegun || !IsOpen()) return Fail(E_UNEXPECTED, L"a frame came before the stream's format");
    if (!pData || cbData != m_format.ImageSize())
        return Fail(E_INVALIDARG, L"a frame of " + std::to_wstring(cbData) + L" bytes came where " +
                                      std::to_wstring(m_format.ImageSize()) + L" were expected");
    const std::uint32_t imageSize = m_format.StoredSize();
    if (m_cFrames == 0xFFFFFFFFu)
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
                    L"an AVI stream holds at most 4294967295 frames");
    // The copied chunks that start before this frame ends go first.
    HRESULT hr = WriteCopiedUntil(static_cast<double>(m_cFrames + 1) * m_secondsPerFrame);
    if (SUCCEEDED(hr)) hr = MakeRoomFor(m_format.StoredChunkBytes(), 0);
    if (FAILED(hr)) return hr;
    const std::uint64_t position = m_cbFlushed + m_buffer.size();
    if (position + kChunkHeader + m_format.StoredChunkBytes() > m_maxFileBytes) {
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
    const std::uint32_t cbStored = m_format.StoredSize();
    const RIFFCHUNK chunk = {kFrameChunk, cbStored};
    hr = Append(&chunk, sizeof chunk);
    if (SUCCEEDED(hr)) hr = Append(StoredFrame(pData), cbStored);
    if (SUCCEEDED(hr) && (cbStored & 1)) hr = Append("", 1);
    if (SUCCEEDED(hr)) ++m_cFrames;
    return hr;
}

const BYTE* CAviFileWriter::StoredFrame(const BYTE* pData)
{
    if (!m_format.NeedsPacking()) return pData;
    const std::size_t width = static_cast<std::size_t>(m_format.header.biWidth);
    const std::size_t stride = pxv::FrameStride(m_format.header.biWidth, m_format.header.biBitCount);
    const std::size_t rows = FrameRows(m_format.header);
    const bool bBottomUp = m_format.header.biHeight > 0;
    m_packed.resize(width * rows);
    for (std::size_t row = 0; row < rows; ++row)
        std::memcpy(&m_packed[row * width], pData + (bBottomUp ? rows - 1 - row : row) * stride, width);
    return m_packed.data();
}

HRESULT CAviFileWriter::WriteFrameAfterRoom(BYTE* pChunk, std::size_t cbData)
{
    static_assert(kChunkRoom == sizeof(RIFFCHUNK), "the room takes a chunk header");
    const BYTE* pData = pChunk ? pChunk + kChunkRoom : nullptr;
    // Small frames and those behind buffered bytes take the buffer's way.
    if (cbData < kDirectBytes || !m_buffer.empty() || !pChunk || m_format.NeedsPacking())
        return WriteFrame(pData, cbData);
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
    // What the copied streams hold past the last frame ends the file.
    HRESULT hr = WriteCopiedUntil(std::numeric_limits<double>::infinity());
    if (SUCCEEDED(hr)) hr = ClosePart();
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
