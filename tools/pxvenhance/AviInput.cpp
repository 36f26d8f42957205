/*
 * Parses the RIFF structure of an AVI file into a list of streams, then counts, for each stream,
 * the chunks whose data lies whole in the file. CAviHeaderReader::Read works in two passes: it
 * walks the RIFF parts, noting stream headers, 'movi' lists and the old-style index, and only then
 * counts, because the index and later parts follow the headers. The counting takes one of three
 * routes (OpenDML indexes, idx1, or a scan of the chunks), and all three end in Count, which can
 * also collect frame positions. The remaining functions describe streams in words, order the video
 * streams and check frame dimensions.
 */
#include "AviInput.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>

#include "Messages.h"

namespace {

// Puts the first character in the lowest byte, the order in which U32 loads an id from the file,
// so ids compare as plain integers: "RIFF" becomes 0x46464952. The array length of 5 makes text of
// any other length than four characters fail to compile.
constexpr DWORD FourCC(const char (&text)[5])
{
    return static_cast<DWORD>(static_cast<BYTE>(text[0])) |
           (static_cast<DWORD>(static_cast<BYTE>(text[1])) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(text[2])) << 16) |
           (static_cast<DWORD>(static_cast<BYTE>(text[3])) << 24);
}

constexpr DWORD kRiff = FourCC("RIFF");
constexpr DWORD kList = FourCC("LIST");
constexpr DWORD kAvi = FourCC("AVI ");
constexpr DWORD kAvix = FourCC("AVIX");
constexpr DWORD kHdrl = FourCC("hdrl");
constexpr DWORD kStrl = FourCC("strl");
constexpr DWORD kStrh = FourCC("strh");
constexpr DWORD kStrf = FourCC("strf");
constexpr DWORD kIndx = FourCC("indx");
constexpr DWORD kMovi = FourCC("movi");
constexpr DWORD kRec = FourCC("rec ");
constexpr DWORD kIdx1 = FourCC("idx1");
constexpr DWORD kVids = FourCC("vids");
constexpr DWORD kAuds = FourCC("auds");

constexpr std::uint64_t kMaxHeaderList = 16u << 20;  // hdrl lists are a few KB
constexpr std::uint32_t kMaxStreams = 100;           // two digits in a chunk id
constexpr std::size_t kBlockBytes = 1u << 20;        // index reads
constexpr int kMaxDimension = 32767;                 // 16-bit frame rectangles

// Copies the bytes instead of casting the pointer, since fields in a chunk need not be aligned.
// The value comes out in the machine's byte order, which on Windows is the little-endian order of
// RIFF.
DWORD U32(const BYTE* p)
{
    DWORD value;
    std::memcpy(&value, p, 4);
    return value;
}

std::uint64_t U64(const BYTE* p)
{
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

// The stream a chunk id belongs to ("01wb" is stream 1), or -1.
int StreamOfChunk(DWORD ckid)
{
    const auto digit = [](DWORD c) { return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1; };
    // The first digit is the low byte: for "12db" tens is 1 and ones is 2, giving stream 12. An
    // OpenDML id such as "ix01" already fails here, as 'i' is no digit.
    const int tens = digit(ckid & 0xFF);
    const int ones = digit((ckid >> 8) & 0xFF);
    if (tens < 0 || ones < 0) return -1;
    // 'ix' and 'pc' chunks are indexes and palette changes, not samples.
    const DWORD kind = ckid >> 16;
    if (kind == ('i' | ('x' << 8)) || kind == ('p' | ('c' << 8))) return -1;
    return tens * 10 + ones;
}

// Read-only access to the file by absolute position. The size is taken once, at opening, and every
// bounds check relies on it; if it cannot be read it stays 0, and then no read of even one byte
// succeeds.
class CInputFile {
public:
    // Sharing for writing lets the file open while another program still has it open to write.
    // When opening fails, GetFileSizeEx is not called, so GetLastError still tells the caller why.
    explicit CInputFile(const std::wstring& path)
        : m_hFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
        LARGE_INTEGER size;
        if (m_hFile != INVALID_HANDLE_VALUE && GetFileSizeEx(m_hFile, &size))
            m_size = static_cast<std::uint64_t>(size.QuadPart);
    }
    ~CInputFile()
    {
        if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
    }
    // The destructor closes the handle, so a copy would close it a second time.
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    std::uint64_t Size() const { return m_size; }

    // Exactly cb bytes at offset, or false.
    bool ReadAt(std::uint64_t offset, void* pData, std::size_t cb) const
    {
        // Compared by subtraction, so that a huge offset taken from the file cannot wrap round in
        // offset + cb and pass the test.
        if (offset > m_size || cb > m_size - offset) return false;
        // With an OVERLAPPED on a handle opened for synchronous use, ReadFile reads at the given
        // offset and waits for the result. No separate seek is needed, and calls do not depend on
        // where the last one ended.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD cbRead = 0;
        return ReadFile(m_hFile, pData, static_cast<DWORD>(cb), &cbRead, &at) && cbRead == cb;
    }

    // Whether a chunk whose data of cbData bytes starts at offset lies whole
    // in the file.
    bool Holds(std::uint64_t offset, std::uint64_t cbData) const
    {
        return offset <= m_size && cbData <= m_size - offset;
    }

private:
    HANDLE m_hFile;
    std::uint64_t m_size = 0;
};

// One 'movi' list: where its type lies and where its chunks end.
struct MoviList {
    std::uint64_t typeOffset;
    std::uint64_t end;
};

struct SuperIndexEntry {
    std::uint64_t offset;
    DWORD size;
};

// Holds references to the file and the info, so both must outlive it. The counting methods share
// m_cbMin, m_counts and m_collecting, which Read sets afresh before each stream.
class CAviHeaderReader {
public:
    CAviHeaderReader(const CInputFile& file, AviInputInfo& info) : m_file(file), m_info(info) {}

    // While Read counts stream's chunks, its whole frames go into frames as
    // well.
    void CollectFrames(int stream, std::vector<AviFrameChunk>& frames)
    {
        m_collectStream = stream;
        m_pFrames = &frames;
    }

    bool Read(std::wstring& problem)
    {
        BYTE riff[12];
        if (!m_file.ReadAt(0, riff, sizeof riff) || U32(riff) != kRiff || U32(riff + 8) != kAvi) {
            problem = L"is not an AVI file (it has no RIFF 'AVI ' header)";
            return false;
        }
        std::uint64_t at = 0;
        bool first = true;
        // RIFF 'AVI ', then the OpenDML RIFF 'AVIX' parts that follow it.
        while (m_file.Holds(at, 12)) {
            BYTE header[12];
            if (!m_file.ReadAt(at, header, sizeof header) || U32(header) != kRiff ||
                U32(header + 8) != (first ? kAvi : kAvix))
                break;
            // Cut to the file size, so a part whose stated length runs past the end is still
            // walked as far as it goes. The sum is 64-bit because at is, so a 32-bit length near
            // its maximum does not wrap.
            const std::uint64_t end = std::min<std::uint64_t>(at + 8 + U32(header + 4), m_file.Size());
            WalkRiff(at + 12, end);
            first = false;
            // RIFF pads odd lengths with one byte: a part that ends at 1001 is followed by one at
            // 1002.
            at = end + (end & 1);
        }
        if (m_info.streams.empty()) {
            problem = L"is not an AVI file the tool can read (it has no stream headers)";
            return false;
        }
        // Counting waits until every part has been walked, as it needs the complete list of 'movi'
        // lists and the idx1 position. The minimum chunk size, the counts and the collecting flag
        // belong to one stream and are reset here for the next.
        for (AviStreamInfo& stream : m_info.streams) {
            m_cbMin = WholeChunkBytes(stream);
            m_counts = Counts();
            m_collecting = m_pFrames && stream.index == m_collectStream;
            CountChunks(stream.index);
            stream.chunksPresent = m_counts.whole;
            stream.slotsPresent = m_counts.slots;
        }
        return true;
    }

private:
    // The chunks of one RIFF part; a chunk cut short by the end of the file
    // ends the walk.
    void WalkRiff(std::uint64_t at, std::uint64_t end)
    {
        while (at + 8 <= end) {
            BYTE header[12];
            if (!m_file.ReadAt(at, header, 8)) return;
            const DWORD id = U32(header);
            const std::uint64_t cb = U32(header + 4);
            // The end is clamped so that a 'movi' list cut short still offers the chunks before
            // the cut.
            const std::uint64_t dataEnd = std::min(at + 8 + cb, end);
            if (id == kList && m_file.ReadAt(at + 8, header + 8, 4)) {
                const DWORD type = U32(header + 8);
                // Once one header list has given streams, later ones are ignored; otherwise stream
                // numbers would go on past those used in the chunk ids. The size limit keeps a
                // damaged length from causing a huge allocation.
                if (type == kHdrl && m_info.streams.empty() && cb <= kMaxHeaderList)
                    ReadHeaderList(at + 12, dataEnd);
                else if (type == kMovi)
                    m_movi.push_back({at + 8, dataEnd});
            } else if (id == kIdx1 && !m_hasIdx1) {
                // Only the first idx1 is kept, and its length is clamped to the part, so that
                // CountByIdx1 derives its number of records from bytes that exist.
                m_hasIdx1 = true;
                m_idx1Offset = at + 8;
                m_idx1Bytes = dataEnd - (at + 8);
            }
            // Steps by the stated length, not the clamped one, so a chunk that overruns the part
            // puts at beyond end and stops the loop. With cb 5 the step is 8 + 5 + 1 = 14.
            at = at + 8 + cb + (cb & 1);
        }
    }

    void ReadHeaderList(std::uint64_t begin, std::uint64_t end)
    {
        std::vector<BYTE> list(static_cast<std::size_t>(end - begin));
        if (!m_file.ReadAt(begin, list.data(), list.size())) return;
        for (std::size_t at = 0; at + 12 <= list.size();) {
            const DWORD id = U32(&list[at]);
            // The loop condition leaves at least 12 bytes from at, so the subtraction cannot go
            // below zero, and a too large length is cut to what the list holds.
            const std::size_t cb = std::min<std::size_t>(U32(&list[at + 4]), list.size() - at - 8);
            if (id == kList && cb >= 4 && U32(&list[at + 8]) == kStrl && m_info.streams.size() < kMaxStreams)
                ReadStreamList(&list[at + 12], cb - 4);
            at += 8 + cb + (cb & 1);
        }
    }

    // strh, strf and an OpenDML super index of one stream.
    void ReadStreamList(const BYTE* p, std::size_t cbList)
    {
        AviStreamInfo stream;
        // Streams are numbered by the order of their 'strl' lists, which is what the two digits of
        // a chunk id refer to.
        stream.index = static_cast<int>(m_info.streams.size());
        std::vector<SuperIndexEntry> superIndex;
        for (std::size_t at = 0; at + 8 <= cbList;) {
            const DWORD id = U32(p + at);
            const std::size_t cb = std::min<std::size_t>(U32(p + at + 4), cbList - at - 8);
            const BYTE* data = p + at + 8;
            // 36 bytes reach just to the end of dwLength, the last field read. The strh has to
            // come before the strf, because fccType decides how the format is read; a strf met
            // first is passed over.
            if (id == kStrh && cb >= 36) {
                stream.fccType = U32(data);
                stream.fccHandler = U32(data + 4);
                stream.dwScale = U32(data + 20);
                stream.dwRate = U32(data + 24);
                stream.dwLength = U32(data + 32);
            } else if (id == kStrf && stream.fccType == kVids && cb >= sizeof(BITMAPINFOHEADER)) {
                std::memcpy(&stream.bmi, data, sizeof stream.bmi);
                stream.hasBitmap = true;
                ReadPalette(stream, data, cb);
            } else if (id == kStrf && stream.fccType == kAuds && cb >= 2) {
                std::memcpy(&stream.wFormatTag, data, 2);
                // WAVE_FORMAT_EXTENSIBLE names the format in its sub-format GUID.
                if (stream.wFormatTag == 0xFFFE && cb >= 26) std::memcpy(&stream.wFormatTag, data + 24, 2);
            } else if (id == kIndx && cb >= 24 && data[3] == 0 /* AVI_INDEX_OF_INDEXES */) {
                // The stated number of entries is limited to what fits: a chunk of 56 bytes has
                // room for (56 - 24) / 16 = 2, whatever its header claims.
                const std::size_t entries = std::min<std::size_t>(U32(data + 4), (cb - 24) / 16);
                for (std::size_t i = 0; i < entries; ++i)
                    superIndex.push_back({U64(data + 24 + 16 * i), U32(data + 24 + 16 * i + 8)});
            }
            at += 8 + cb + (cb & 1);
        }
        // Pushed together with the stream, even when empty, because CountChunks looks up the super
        // index by stream number.
        m_superIndexes.push_back(std::move(superIndex));
        m_info.streams.push_back(stream);
    }

    // The colours of an 8-bit format: biClrUsed of them (0: 256), as many
    // as the chunk holds.
    static void ReadPalette(AviStreamInfo& stream, const BYTE* data, std::size_t cb)
    {
        const BITMAPINFOHEADER& bmi = stream.bmi;
        // The colours start biSize bytes into the chunk, so biSize must cover at least the basic
        // header and lie within the chunk before it serves as an offset.
        if (bmi.biBitCount != 8 || bmi.biSize < sizeof(BITMAPINFOHEADER) || bmi.biSize > cb) return;
        const std::size_t wanted = bmi.biClrUsed && bmi.biClrUsed < 256 ? bmi.biClrUsed : 256;
        // For example, a chunk of 1064 bytes with a 40-byte header has room for (1064 - 40) / 4 =
        // 256 colours; a shorter chunk gives a shorter palette.
        const std::size_t entries = std::min<std::size_t>(wanted, (cb - bmi.biSize) / sizeof(RGBQUAD));
        stream.palette.resize(entries);
        std::memcpy(stream.palette.data(), data + bmi.biSize, entries * sizeof(RGBQUAD));
    }

    // A chunk of uncompressed video shorter than a frame holds no frame
    // (the splitter would pass on a sample padded with what was in memory);
    // other streams' chunks count when they hold anything.
    static std::uint64_t WholeChunkBytes(const AviStreamInfo& stream)
    {
        if (!stream.IsUncompressedVideo() || stream.bmi.biWidth <= 0) return 1;
        // A negative height marks top-down rows. It is widened before the sign is changed, since
        // the lowest 32-bit value has no positive counterpart.
        const std::uint64_t rows = stream.bmi.biHeight < 0 ? -static_cast<std::int64_t>(stream.bmi.biHeight)
                                                           : static_cast<std::int64_t>(stream.bmi.biHeight);
        // DIB rows are padded to whole 4-byte units. At 24 bits and 641 pixels, (15384 + 31) / 32
        // = 481 units make 1924 bytes, one more than the 1923 bytes of pixels.
        return ((static_cast<std::uint64_t>(stream.bmi.biWidth) * stream.bmi.biBitCount + 31) / 32) * 4 *
               rows;
    }

    void CountChunks(int stream)
    {
        // The super index comes first because it can reach chunks in the 'AVIX' parts, which idx1
        // offsets, counted from the first 'movi' list, are not meant to cover. The choice is made
        // for each stream separately.
        if (!m_superIndexes[static_cast<std::size_t>(stream)].empty())
            CountByStandardIndexes(m_superIndexes[static_cast<std::size_t>(stream)]);
        else if (m_hasIdx1)
            CountByIdx1(stream);
        else
            CountByScanning(stream);
    }

    // A chunk in the file is a slot of the stream's time line; an empty one
    // (a frame dropped by the writer) holds no data, a whole one m_cbMin
    // bytes at least.
    void Count(std::uint64_t offset, std::uint64_t cbData)
    {
        if (!m_file.Holds(offset, cbData)) return;
        // Taken before the increment, so the first slot is 0. With a minimum of 1924, chunks of
        // 1924, 0 and 1924 bytes give 3 slots and 2 whole chunks, collected at slots 0 and 2. A
        // chunk of 100 bytes adds to neither count.
        const std::uint64_t slot = m_counts.slots;
        if (cbData == 0 || cbData >= m_cbMin) ++m_counts.slots;
        if (cbData > 0 && cbData >= m_cbMin) {
            ++m_counts.whole;
            // AviFrameChunk is given the slot in 32 bits; a frame beyond that range is still
            // counted but not collected.
            if (m_collecting && slot <= 0xFFFFFFFFu)
                m_pFrames->push_back({offset, static_cast<std::uint32_t>(slot)});
        }
    }

    // OpenDML: each 'ix##' chunk lists chunk data offsets from its base.
    void CountByStandardIndexes(const std::vector<SuperIndexEntry>& superIndex)
    {
        for (const SuperIndexEntry& entry : superIndex) {
            BYTE header[32];
            // The entry points at the header of the index chunk, so its length is at byte 4 and
            // its own fields start at byte 8. An index that cannot be read, or is of another kind,
            // is skipped and the remaining ones still count.
            if (!m_file.ReadAt(entry.offset, header, sizeof header) ||
                header[11] != 1 /* AVI_INDEX_OF_CHUNKS */)
                continue;
            const std::uint64_t cb = U32(header + 4);
            const std::uint64_t entries =
                std::min<std::uint64_t>(U32(header + 12), cb >= 24 ? (cb - 24) / 8 : 0);
            const std::uint64_t baseOffset = U64(header + 20);
            ForEachRecord(entry.offset + 32, entries, 8, [&](const BYTE* record) {
                const DWORD cbData = U32(record + 4) & 0x7FFFFFFF;  // the top bit marks delta frames
                // The base is 64-bit and each record's offset 32-bit, which lets an index address
                // chunks beyond 4 GB. These offsets already point at the data, so no 8 bytes are
                // added as for idx1.
                Count(baseOffset + U32(record), cbData);
            });
        }
    }

    // idx1 offsets count from the first 'movi' list type, or, in files of
    // some writers, from the start of the file.
    void CountByIdx1(int stream)
    {
        if (m_movi.empty()) return;
        const std::uint64_t entries = m_idx1Bytes / 16;
        std::uint64_t base = m_movi.front().typeOffset;
        bool baseKnown = false;
        ForEachRecord(m_idx1Offset, entries, 16, [&](const BYTE* record) {
            const DWORD ckid = U32(record);
            const std::uint64_t offset = U32(record + 8);
            // The first record, of whichever stream, settles the base for all. With the list type
            // at 2048 and an offset of 4, the id is looked for at 2052; if it is there the base is
            // 2048 and the data starts at 2060, otherwise offsets count from 0.
            if (!baseKnown) {
                base =
                    PointsAtChunk(m_movi.front().typeOffset + offset, ckid) ? m_movi.front().typeOffset : 0;
                baseKnown = true;
            }
            if (StreamOfChunk(ckid) == stream) Count(base + offset + 8, U32(record + 12));
        });
    }

    bool PointsAtChunk(std::uint64_t offset, DWORD ckid) const
    {
        BYTE id[4];
        return m_file.ReadAt(offset, id, 4) && U32(id) == ckid;
    }

    void CountByScanning(int stream)
    {
        // The list type takes four bytes, and the first chunk follows it.
        for (const MoviList& movi : m_movi) ScanChunks(movi.typeOffset + 4, movi.end, stream);
    }

    void ScanChunks(std::uint64_t at, std::uint64_t end, int stream)
    {
        while (at + 8 <= end) {
            BYTE header[12];
            if (!m_file.ReadAt(at, header, 8)) break;
            const DWORD id = U32(header);
            const std::uint64_t cb = U32(header + 4);
            // A 'rec ' list groups chunks of several streams, so its contents are scanned like the
            // list around it, with the end clamped to that list.
            if (id == kList && m_file.ReadAt(at + 8, header + 8, 4) && U32(header + 8) == kRec)
                ScanChunks(at + 12, std::min(at + 8 + cb, end), stream);
            else if (StreamOfChunk(id) == stream)
                Count(at + 8, cb);
            at += 8 + cb + (cb & 1);
        }
    }

    // Calls f for each record of an index, read in large blocks.
    template <class F>
    void ForEachRecord(std::uint64_t offset, std::uint64_t records, std::size_t cbRecord, F f)
    {
        std::vector<BYTE> block;
        const std::uint64_t perBlock = kBlockBytes / cbRecord;
        for (std::uint64_t done = 0; done < records;) {
            // A block holds up to 131072 records of 8 bytes or 65536 of 16. A block that cannot be
            // read whole ends the walk: its records are not passed to f, while those of earlier
            // blocks have been.
            const std::uint64_t now = std::min(perBlock, records - done);
            block.resize(static_cast<std::size_t>(now * cbRecord));
            if (!m_file.ReadAt(offset + done * cbRecord, block.data(), block.size())) return;
            for (std::size_t i = 0; i < now; ++i) f(&block[i * cbRecord]);
            done += now;
        }
    }

    const CInputFile& m_file;
    AviInputInfo& m_info;
    std::vector<MoviList> m_movi;
    std::vector<std::vector<SuperIndexEntry>> m_superIndexes;
    struct Counts {
        std::uint64_t whole = 0;
        std::uint64_t slots = 0;
    };
    bool m_hasIdx1 = false;
    // The fewest bytes that make a chunk of the current stream whole: a full frame for
    // uncompressed video, 1 for other streams.
    std::uint64_t m_cbMin = 1;
    Counts m_counts;
    std::uint64_t m_idx1Offset = 0;
    std::uint64_t m_idx1Bytes = 0;
    int m_collectStream = -1;
    std::vector<AviFrameChunk>* m_pFrames = nullptr;
    bool m_collecting = false;
};

// One unprintable character turns the whole code into hexadecimal, so a code of 0 reads
// "0x00000000". Otherwise trailing spaces are dropped, as they only fill a short name up to four
// characters.
std::wstring FourCCText(DWORD fcc)
{
    std::wstring text;
    for (int i = 0; i < 4; ++i) {
        const wchar_t c = static_cast<wchar_t>((fcc >> (8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            wchar_t hex[16];
            std::swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(fcc));
            return hex;
        }
        text += c;
    }
    while (!text.empty() && text.back() == L' ') text.pop_back();
    return text;
}

struct FormatName {
    WORD tag;
    const wchar_t* name;
};

constexpr FormatName kAudioFormats[] = {
    {0x0001, L"PCM"},    {0x0002, L"MS ADPCM"},  {0x0003, L"IEEE float"}, {0x0006, L"A-law"},
    {0x0007, L"mu-law"}, {0x0011, L"IMA ADPCM"}, {0x0050, L"MPEG audio"}, {0x0055, L"MP3"},
    {0x00FF, L"AAC"},    {0x0160, L"WMA"},       {0x0161, L"WMA"},        {0x0162, L"WMA Pro"},
    {0x1600, L"AAC"},    {0x1610, L"AAC"},       {0x2000, L"AC3"},        {0x2001, L"DTS"},
    {0x566F, L"Vorbis"}, {0xF1AC, L"FLAC"},
};

// A tag missing from the table is shown as a number, so 0x1234 gives "format 0x1234".
std::wstring AudioFormatName(WORD tag)
{
    for (const FormatName& format : kAudioFormats)
        if (format.tag == tag) return format.name;
    wchar_t text[32];
    std::swprintf(text, 32, L"format 0x%04X", static_cast<unsigned>(tag));
    return text;
}

}  // namespace

bool AviStreamInfo::IsVideo() const
{
    return fccType == kVids;
}

bool AviStreamInfo::IsAudio() const
{
    return fccType == kAuds;
}

// Other BI_RGB depths, such as 32-bit, do not count as uncompressed here, so WholeChunkBytes asks
// only 1 byte of their chunks and VideoCandidates lists them in its second group.
bool AviStreamInfo::IsUncompressedVideo() const
{
    return IsVideo() && hasBitmap && bmi.biCompression == BI_RGB &&
           (bmi.biBitCount == 24 || bmi.biBitCount == 8);
}

std::wstring AviStreamInfo::Describe() const
{
    if (fccType == kAuds) return wFormatTag ? L"audio, " + AudioFormatName(wFormatTag) : L"audio";
    if (!IsVideo())
        return fccType == FourCC("txts")   ? L"text"
               : fccType == FourCC("mids") ? L"MIDI"
                                           : FourCCText(fccType);
    if (!hasBitmap) return L"video";
    const std::wstring size =
        std::to_wstring(bmi.biWidth) + L"x" +
        std::to_wstring(bmi.biHeight < 0 ? -static_cast<long long>(bmi.biHeight) : bmi.biHeight);
    if (bmi.biCompression == BI_RGB)
        return L"video, uncompressed " + std::to_wstring(bmi.biBitCount) + L"-bit" +
               (bmi.biBitCount == 24 ? L" RGB" : L"") + L", " + size;
    return L"video, " + FourCCText(bmi.biCompression) + L", " + size;
}

// Relies on the chunksPresent that reading the file has filled in. Two passes put uncompressed
// streams first and keep file order within each group: with compressed video as stream 0, audio as
// 1 and uncompressed video as 2, the result is 2, 0. Video without a whole chunk is left out.
std::vector<int> AviInputInfo::VideoCandidates() const
{
    std::vector<int> order;
    for (bool uncompressed : {true, false})
        for (const AviStreamInfo& stream : streams)
            if (stream.IsVideo() && stream.IsUncompressedVideo() == uncompressed && stream.chunksPresent > 0)
                order.push_back(stream.index);
    return order;
}

bool ReadAviInput(const std::wstring& path, AviInputInfo& info, std::wstring& problem)
{
    // Cleared first, so that nothing from an earlier file remains when this one fails.
    info = AviInputInfo();
    const CInputFile file(path);
    if (!file.IsOpen()) {
        problem = L"cannot be read: " + SystemErrorText(GetLastError());
        return false;
    }
    info.fileBytes = file.Size();
    return CAviHeaderReader(file, info).Read(problem);
}

// Parses the file anew into an info of its own, so it needs no earlier ReadAviInput. Here stream
// is the index that AviStreamInfo carries. A true result may still come with no frames, when the
// stream has no whole chunk.
bool ReadAviFrameIndex(const std::wstring& path, int stream, std::vector<AviFrameChunk>& frames,
                       std::wstring& problem)
{
    frames.clear();
    AviInputInfo info;
    const CInputFile file(path);
    if (!file.IsOpen()) {
        problem = L"cannot be read: " + SystemErrorText(GetLastError());
        return false;
    }
    CAviHeaderReader reader(file, info);
    reader.CollectFrames(stream, frames);
    return reader.Read(problem);
}

// An empty result means that no problem was found, which includes streams without a bitmap header.
std::wstring FrameSizeProblem(const AviStreamInfo& stream)
{
    if (!stream.hasBitmap) return std::wstring();
    const long long width = stream.bmi.biWidth;
    const long long rows =
        stream.bmi.biHeight < 0 ? -static_cast<long long>(stream.bmi.biHeight) : stream.bmi.biHeight;
    const std::wstring size = std::to_wstring(width) + L"x" + std::to_wstring(rows);
    if (width < 1 || rows < 1 || width > kMaxDimension || rows > kMaxDimension)
        return L"frames of " + size + L" pixels: each side must be 1 to 32767 pixels";
    // Compressed video is reckoned at 32 bits a pixel, the larger case: 1920x1080 then comes to
    // 8294400 bytes. The sides have been limited above, so the 64-bit product below cannot
    // overflow.
    const unsigned bits = stream.IsUncompressedVideo() ? stream.bmi.biBitCount : 32;
    const std::uint64_t bytes =
        ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4 * static_cast<std::uint64_t>(rows);
    if (bytes > kMaxFrameBytes)
        return L"frames of " + size + L" pixels, " + std::to_wstring(bytes >> 20) +
               L" MB each: more than the " + std::to_wstring(kMaxFrameBytes >> 20) + L" MB that " +
               (kMaxFrameBytes < 0x7FFFFFFF
                    ? L"this 32-bit tool passes through a graph (the 64-bit one takes up to 2047 MB)"
                    : L"a frame may have");
    return std::wstring();
}
