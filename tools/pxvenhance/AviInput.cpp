#include "AviInput.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <limits>
#include <map>

namespace {

using Byte = std::uint8_t;

constexpr std::uint32_t FourCC(const char (&text)[5])
{
    return static_cast<std::uint32_t>(static_cast<Byte>(text[0])) |
           (static_cast<std::uint32_t>(static_cast<Byte>(text[1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<Byte>(text[2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<Byte>(text[3])) << 24);
}

constexpr std::uint32_t kRiff = FourCC("RIFF");
constexpr std::uint32_t kList = FourCC("LIST");
constexpr std::uint32_t kAvi = FourCC("AVI ");
constexpr std::uint32_t kAvix = FourCC("AVIX");
constexpr std::uint32_t kHdrl = FourCC("hdrl");
constexpr std::uint32_t kStrl = FourCC("strl");
constexpr std::uint32_t kStrh = FourCC("strh");
constexpr std::uint32_t kStrf = FourCC("strf");
constexpr std::uint32_t kIndx = FourCC("indx");
constexpr std::uint32_t kMovi = FourCC("movi");
constexpr std::uint32_t kRec = FourCC("rec ");
constexpr std::uint32_t kIdx1 = FourCC("idx1");
constexpr std::uint32_t kVids = FourCC("vids");
constexpr std::uint32_t kAuds = FourCC("auds");
// 8-bit grey, one byte a pixel, rows top-down and packed.
constexpr std::uint32_t kGreyFourCCs[] = {FourCC("Y800"), FourCC("GREY"), FourCC("Y8  "), FourCC("Y8\0\0")};
constexpr std::uint32_t kRle8 = 1;  // biCompression of run-length coded frames (BI_RLE8, BI_RLE4)
constexpr std::uint32_t kRle4 = 2;

constexpr std::uint64_t kMaxHeaderList = 16u << 20;  // hdrl lists are a few KB
constexpr std::uint32_t kMaxStreams = 100;           // two digits in a chunk id
constexpr std::size_t kBlockBytes = 1u << 20;        // index reads
constexpr int kMaxDimension = 32767;                 // 16-bit frame rectangles
// Writers put 'rec ' lists straight into 'movi'; nothing nests them deeper
// than a level or two.
constexpr std::size_t kMaxListDepth = 8;
constexpr std::size_t kStdIndexHeader = 32;  // 'ix##' header up to its first entry
constexpr std::size_t kStdIndexEntry = 8;    // dwOffset, dwSize

constexpr std::int64_t kUnitsPerSecond = 10000000;  // media time: 100 ns units
constexpr std::int64_t kDefaultFrameTime = kUnitsPerSecond / 25;

std::uint16_t U16(const Byte* p)
{
    std::uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}

std::uint32_t U32(const Byte* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

std::uint64_t U64(const Byte* p)
{
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

// The stream a chunk id belongs to ("01wb" is stream 1), or -1.
int StreamOfChunk(std::uint32_t ckid)
{
    const auto digit = [](std::uint32_t c) { return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1; };
    const int tens = digit(ckid & 0xFF);
    const int ones = digit((ckid >> 8) & 0xFF);
    if (tens < 0 || ones < 0) return -1;
    // 'ix' and 'pc' chunks are indexes and palette changes, not samples.
    const std::uint32_t kind = ckid >> 16;
    if (kind == ('i' | ('x' << 8)) || kind == ('p' | ('c' << 8))) return -1;
    return tens * 10 + ones;
}

// a x b / divisor, rounded down, exact for any a and b (the product is
// taken in four 32-bit limbs); the largest 64-bit time when it does not fit.
std::int64_t MulDivSaturated(std::uint64_t a, std::uint64_t b, std::uint32_t divisor)
{
    const std::uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
    std::uint64_t limbs[4] = {};  // least significant first
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    limbs[0] = p00 & 0xFFFFFFFF;
    std::uint64_t carry = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
    limbs[1] = carry & 0xFFFFFFFF;
    carry = (carry >> 32) + (p01 >> 32) + (p10 >> 32) + (p11 & 0xFFFFFFFF);
    limbs[2] = carry & 0xFFFFFFFF;
    limbs[3] = (carry >> 32) + (p11 >> 32);
    std::uint64_t remainder = 0;
    for (int i = 3; i >= 0; --i) {
        const std::uint64_t current = (remainder << 32) | limbs[i];
        limbs[i] = current / divisor;
        remainder = current % divisor;
    }
    const std::uint64_t quotient = (limbs[1] << 32) | limbs[0];
    constexpr auto kLatest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return limbs[3] || limbs[2] || quotient > kLatest ? static_cast<std::int64_t>(kLatest)
                                                      : static_cast<std::int64_t>(quotient);
}

std::wstring CannotRead(const wchar_t* why)
{
    return std::wstring(L"is not an AVI file the tool can read (") + why + L")";
}

// One 'movi' list: where its type lies and where its chunks end.
struct MoviList {
    std::uint64_t typeOffset;
    std::uint64_t end;
};

struct SuperIndexEntry {
    std::uint64_t offset;
    std::uint32_t size;
};

class CAviHeaderReader {
public:
    CAviHeaderReader(const AviByteReader& file, AviInputInfo& info) : m_file(file), m_info(info) {}

    bool Read(std::wstring& problem)
    {
        Byte riff[12];
        if (!m_file.ReadAt(0, riff, sizeof riff) || U32(riff) != kRiff || U32(riff + 8) != kAvi) {
            problem = L"is not an AVI file (it has no RIFF 'AVI ' header)";
            return false;
        }
        std::uint64_t at = 0;
        bool first = true;
        // RIFF 'AVI ', then the OpenDML RIFF 'AVIX' parts that follow it.
        while (m_problem.empty() && m_file.Holds(at, 12)) {
            Byte header[12];
            if (!m_file.ReadAt(at, header, sizeof header) || U32(header) != kRiff ||
                U32(header + 8) != (first ? kAvi : kAvix))
                break;
            const std::uint64_t end = std::min<std::uint64_t>(at + 8 + U32(header + 4), m_file.Size());
            if (end < at + 12) break;  // a part shorter than its own type
            WalkRiff(at + 12, end);
            first = false;
            at = end + (end & 1);
        }
        if (m_problem.empty() && m_info.streams.empty()) m_problem = CannotRead(L"it has no stream headers");
        if (m_problem.empty()) CountChunks();
        if (!m_problem.empty()) {
            problem = m_problem;
            return false;
        }
        for (std::size_t i = 0; i < m_info.streams.size(); ++i) {
            m_info.streams[i].chunksPresent = m_counts[i].whole;
            m_info.streams[i].slotsPresent = m_counts[i].slots;
        }
        return true;
    }

private:
    // What the walk of the chunks knows of one stream.
    struct StreamCount {
        std::uint64_t cbMin = 1;  // the bytes of a whole chunk
        std::uint64_t whole = 0;
        std::uint64_t slots = 0;
        std::vector<AviFrameChunk>* pFrames = nullptr;  // listed, for uncompressed video
        std::vector<AviDataChunk>* pChunks = nullptr;   // listed, for audio
    };

    // The chunks of one RIFF part; a chunk cut short by the end of the file
    // ends the walk.
    void WalkRiff(std::uint64_t at, std::uint64_t end)
    {
        while (m_problem.empty() && at + 8 <= end) {
            Byte header[12];
            if (!m_file.ReadAt(at, header, 8)) return;
            const std::uint32_t id = U32(header);
            const std::uint64_t cb = U32(header + 4);
            const std::uint64_t dataEnd = std::min(at + 8 + cb, end);
            if (id == kList && cb >= 4 && at + 12 <= dataEnd && m_file.ReadAt(at + 8, header + 8, 4)) {
                const std::uint32_t type = U32(header + 8);
                if (type == kHdrl && m_info.streams.empty() && cb <= kMaxHeaderList)
                    ReadHeaderList(at + 12, dataEnd);
                else if (type == kMovi)
                    m_movi.push_back({at + 8, dataEnd});
            } else if (id == kList && m_info.streams.empty() && IsHeaderListType(at + 8)) {
                // The header list of the file ends before its own type does.
                m_problem = CannotRead(L"its header list 'hdrl' is shorter than its own header");
            } else if (id == kIdx1 && !m_hasIdx1) {
                m_hasIdx1 = true;
                m_idx1Offset = at + 8;
                m_idx1Bytes = dataEnd - std::min(dataEnd, at + 8);
            }
            at = at + 8 + cb + (cb & 1);
        }
    }

    // Whether the four bytes at offset (in the file, if not in the list or
    // the part they should lie in) say 'hdrl'.
    bool IsHeaderListType(std::uint64_t offset) const
    {
        Byte type[4];
        return m_file.ReadAt(offset, type, 4) && U32(type) == kHdrl;
    }

    void ReadHeaderList(std::uint64_t begin, std::uint64_t end)
    {
        std::vector<Byte> list(static_cast<std::size_t>(end - begin));
        if (!m_file.ReadAt(begin, list.data(), list.size())) return;
        for (std::size_t at = 0; at + 12 <= list.size();) {
            const std::uint32_t id = U32(&list[at]);
            const std::size_t cb = std::min<std::size_t>(U32(&list[at + 4]), list.size() - at - 8);
            if (id == kList && cb >= 4 && U32(&list[at + 8]) == kStrl && m_info.streams.size() < kMaxStreams)
                ReadStreamList(&list[at + 12], cb - 4);
            at += 8 + cb + (cb & 1);
        }
    }

    // strh, strf and an OpenDML super index of one stream.
    void ReadStreamList(const Byte* p, std::size_t cbList)
    {
        AviStreamInfo stream;
        stream.index = static_cast<int>(m_info.streams.size());
        std::vector<SuperIndexEntry> superIndex;
        for (std::size_t at = 0; at + 8 <= cbList;) {
            const std::uint32_t id = U32(p + at);
            const std::size_t cb = std::min<std::size_t>(U32(p + at + 4), cbList - at - 8);
            const Byte* data = p + at + 8;
            if (id == kStrh) stream.header.assign(data, data + cb);
            if (id == kStrf) stream.format.assign(data, data + cb);
            if (id == kStrh && cb >= 36) {
                stream.fccType = U32(data);
                stream.fccHandler = U32(data + 4);
                stream.dwScale = U32(data + 20);
                stream.dwRate = U32(data + 24);
                stream.dwLength = U32(data + 32);
            } else if (id == kStrf && stream.fccType == kVids && cb >= sizeof(AviBitmapHeader)) {
                std::memcpy(&stream.bmi, data, sizeof stream.bmi);
                stream.hasBitmap = true;
                ReadPalette(stream, data, cb);
            } else if (id == kStrf && stream.fccType == kAuds && cb >= 2) {
                stream.wFormatTag = U16(data);
                // WAVE_FORMAT_EXTENSIBLE names the format in its sub-format GUID.
                if (stream.wFormatTag == 0xFFFE && cb >= 26) stream.wFormatTag = U16(data + 24);
            } else if (id == kIndx && cb >= 24 && data[3] == 0 /* AVI_INDEX_OF_INDEXES */) {
                const std::size_t entries = std::min<std::size_t>(U32(data + 4), (cb - 24) / 16);
                for (std::size_t i = 0; i < entries; ++i)
                    superIndex.push_back({U64(data + 24 + 16 * i), U32(data + 24 + 16 * i + 8)});
            }
            at += 8 + cb + (cb & 1);
        }
        m_superIndexes.push_back(std::move(superIndex));
        m_info.streams.push_back(stream);
    }

    // The colours of an 8-bit format: biClrUsed of them (0: 256), as many
    // as the chunk holds (none: the stream has no palette).
    static void ReadPalette(AviStreamInfo& stream, const Byte* data, std::size_t cb)
    {
        const AviBitmapHeader& bmi = stream.bmi;
        if (bmi.biBitCount != 8 || bmi.biSize < sizeof(AviBitmapHeader) || bmi.biSize > cb) return;
        const std::size_t wanted = bmi.biClrUsed && bmi.biClrUsed < 256 ? bmi.biClrUsed : 256;
        const std::size_t entries =
            std::min<std::size_t>(wanted, (cb - bmi.biSize) / sizeof(AviPaletteEntry));
        if (entries == 0) return;
        stream.palette.resize(entries);
        std::memcpy(stream.palette.data(), data + bmi.biSize, entries * sizeof(AviPaletteEntry));
    }

    // A chunk of uncompressed video shorter than a frame holds no frame
    // (the splitter would pass on a sample padded with what was in memory);
    // other streams' chunks count when they hold anything.
    static std::uint64_t WholeChunkBytes(const AviStreamInfo& stream)
    {
        if (!stream.IsUncompressedVideo() || stream.bmi.biWidth <= 0) return 1;
        return stream.StoredFrameBytes();
    }

    // Each stream's chunks, by its OpenDML index where it has one, else by
    // the idx1 index, else by the 'movi' lists; idx1 and 'movi' are walked
    // once for all the streams they serve.
    void CountChunks()
    {
        m_counts.resize(m_info.streams.size());
        bool anyWithoutSuperIndex = false;
        for (AviStreamInfo& stream : m_info.streams) {
            StreamCount& count = m_counts[static_cast<std::size_t>(stream.index)];
            count.cbMin = WholeChunkBytes(stream);
            if (stream.IsUncompressedVideo()) count.pFrames = &stream.frames;
            if (stream.IsAudio()) count.pChunks = &stream.chunks;
            anyWithoutSuperIndex =
                anyWithoutSuperIndex || m_superIndexes[static_cast<std::size_t>(stream.index)].empty();
        }
        for (std::size_t i = 0; i < m_info.streams.size() && m_problem.empty(); ++i)
            CountByStandardIndexes(m_counts[i], m_superIndexes[i]);
        if (!anyWithoutSuperIndex || !m_problem.empty()) return;
        if (m_hasIdx1)
            CountByIdx1();
        else
            CountByScanning();
    }

    // The count of stream when the idx1 index or the 'movi' lists serve it.
    StreamCount* LegacyCount(int stream)
    {
        if (stream < 0 || static_cast<std::size_t>(stream) >= m_counts.size()) return nullptr;
        if (!m_superIndexes[static_cast<std::size_t>(stream)].empty()) return nullptr;
        return &m_counts[static_cast<std::size_t>(stream)];
    }

    // A chunk in the file is a slot of the stream's time line; an empty one
    // (a frame dropped by the writer) holds no data, a whole one cbMin
    // bytes at least.
    void Count(StreamCount& count, std::uint64_t offset, std::uint64_t cbData)
    {
        if (!m_file.Holds(offset, cbData)) return;
        const std::uint64_t slot = count.slots;
        if (cbData == 0 || cbData >= count.cbMin) ++count.slots;
        if (cbData > 0 && cbData >= count.cbMin) {
            ++count.whole;
            if (count.pFrames) count.pFrames->push_back({offset, slot});
            if (count.pChunks) count.pChunks->push_back({offset, static_cast<std::uint32_t>(cbData)});
        }
    }

    // OpenDML: each 'ix##' chunk lists chunk data offsets from its base. A
    // standard index that the super index names again is read once; one
    // that overlaps another would let a small file list any number of
    // frames, and is refused.
    void CountByStandardIndexes(StreamCount& count, const std::vector<SuperIndexEntry>& superIndex)
    {
        for (const SuperIndexEntry& entry : superIndex) {
            Byte header[kStdIndexHeader];
            if (!m_file.ReadAt(entry.offset, header, sizeof header) || U16(header + 8) != 2 ||
                header[11] != 1 /* AVI_INDEX_OF_CHUNKS */)
                continue;
            const std::uint64_t cb = U32(header + 4);
            const std::uint64_t first = entry.offset + kStdIndexHeader;
            // The entries that its size has room for and that lie in the file.
            const std::uint64_t room =
                cb >= kStdIndexHeader - 8 ? (cb - (kStdIndexHeader - 8)) / kStdIndexEntry : 0;
            const std::uint64_t inFile = (m_file.Size() - first) / kStdIndexEntry;
            const std::uint64_t entries = std::min<std::uint64_t>({U32(header + 12), room, inFile});
            const std::uint64_t baseOffset = U64(header + 20);
            if (!ClaimIndexBytes(entry.offset, first + entries * kStdIndexEntry)) {
                if (!m_problem.empty()) return;
                continue;
            }
            if (baseOffset >= m_file.Size()) continue;  // every chunk it lists lies past the end
            ForEachRecord(first, entries, kStdIndexEntry, [&](const Byte* record) {
                const std::uint32_t cbData = U32(record + 4) & 0x7FFFFFFF;  // the top bit marks delta frames
                Count(count, baseOffset + U32(record), cbData);
            });
        }
    }

    // Takes the bytes [begin, end) of a standard index for reading: false
    // when an index that starts there was read already (it is left out) or,
    // with the problem set, when they overlap another one.
    bool ClaimIndexBytes(std::uint64_t begin, std::uint64_t end)
    {
        const auto next = m_readIndexes.lower_bound(begin);
        if (next != m_readIndexes.end() && next->first == begin) return false;
        const bool overlapsNext = next != m_readIndexes.end() && next->first < end;
        const bool overlapsPrevious = next != m_readIndexes.begin() && std::prev(next)->second > begin;
        if (overlapsNext || overlapsPrevious) {
            m_problem = CannotRead(L"its OpenDML standard indexes overlap");
            return false;
        }
        m_readIndexes.emplace(begin, end);
        return true;
    }

    // idx1 offsets count from the first 'movi' list type, or, in files of
    // some writers, from the start of the file.
    void CountByIdx1()
    {
        if (m_movi.empty()) return;
        const std::uint64_t entries = m_idx1Bytes / 16;
        std::uint64_t base = m_movi.front().typeOffset;
        bool baseKnown = false;
        ForEachRecord(m_idx1Offset, entries, 16, [&](const Byte* record) {
            const std::uint32_t ckid = U32(record);
            const std::uint64_t offset = U32(record + 8);
            if (!baseKnown) {
                base =
                    PointsAtChunk(m_movi.front().typeOffset + offset, ckid) ? m_movi.front().typeOffset : 0;
                baseKnown = true;
            }
            if (StreamCount* count = LegacyCount(StreamOfChunk(ckid)))
                Count(*count, base + offset + 8, U32(record + 12));
        });
    }

    bool PointsAtChunk(std::uint64_t offset, std::uint32_t ckid) const
    {
        Byte id[4];
        return m_file.ReadAt(offset, id, 4) && U32(id) == ckid;
    }

    void CountByScanning()
    {
        for (const MoviList& movi : m_movi) {
            if (!ScanChunks(movi.typeOffset + 4, movi.end)) {
                m_problem = CannotRead(L"its 'rec ' lists nest more than 8 deep");
                return;
            }
        }
    }

    // The chunks of one 'movi' list and of the 'rec ' lists in it, walked
    // without recursion: each list entered keeps where its parent ends and
    // where the walk goes on after it. False when lists nest too deep.
    bool ScanChunks(std::uint64_t at, std::uint64_t end)
    {
        struct Parent {
            std::uint64_t end;
            std::uint64_t next;
        };
        std::vector<Parent> parents;
        for (;;) {
            if (at + 8 > end) {
                if (parents.empty()) return true;
                at = parents.back().next;
                end = parents.back().end;
                parents.pop_back();
                continue;
            }
            Byte header[12];
            if (!m_file.ReadAt(at, header, 8)) return true;
            const std::uint32_t id = U32(header);
            const std::uint64_t cb = U32(header + 4);
            const std::uint64_t next = at + 8 + cb + (cb & 1);
            if (id == kList && cb >= 4 && at + 12 <= end && m_file.ReadAt(at + 8, header + 8, 4) &&
                U32(header + 8) == kRec) {
                if (parents.size() == kMaxListDepth) return false;
                parents.push_back({end, next});
                end = std::min(at + 8 + cb, end);
                at += 12;
                continue;
            }
            if (StreamCount* count = LegacyCount(StreamOfChunk(id))) Count(*count, at + 8, cb);
            at = next;
        }
    }

    // Calls f for each record of an index, read in large blocks.
    template <class F>
    void ForEachRecord(std::uint64_t offset, std::uint64_t records, std::size_t cbRecord, F f)
    {
        std::vector<Byte> block;
        const std::uint64_t perBlock = kBlockBytes / cbRecord;
        for (std::uint64_t done = 0; done < records;) {
            const std::uint64_t now = std::min(perBlock, records - done);
            block.resize(static_cast<std::size_t>(now * cbRecord));
            if (!m_file.ReadAt(offset + done * cbRecord, block.data(), block.size())) return;
            for (std::size_t i = 0; i < now; ++i) f(&block[i * cbRecord]);
            done += now;
        }
    }

    const AviByteReader& m_file;
    AviInputInfo& m_info;
    std::wstring m_problem;  // the structure contradicts itself: the file is refused
    std::vector<MoviList> m_movi;
    std::vector<std::vector<SuperIndexEntry>> m_superIndexes;
    std::map<std::uint64_t, std::uint64_t> m_readIndexes;  // standard indexes read: begin, end
    std::vector<StreamCount> m_counts;
    bool m_hasIdx1 = false;
    std::uint64_t m_idx1Offset = 0;
    std::uint64_t m_idx1Bytes = 0;
};

std::wstring FourCCText(std::uint32_t fcc)
{
    std::wstring text;
    for (int i = 0; i < 4; ++i) text += static_cast<wchar_t>((fcc >> (8 * i)) & 0xFF);
    // Short codes are padded with spaces, or by some writers with zeros.
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\0')) text.pop_back();
    if (text.empty() ||
        std::any_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 || c > 0x7E; })) {
        wchar_t hex[16];
        std::swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(fcc));
        return hex;
    }
    return text;
}

struct FormatName {
    std::uint16_t tag;
    const wchar_t* name;
};

constexpr FormatName kAudioFormats[] = {
    {0x0001, L"PCM"},    {0x0002, L"MS ADPCM"},  {0x0003, L"IEEE float"}, {0x0006, L"A-law"},
    {0x0007, L"mu-law"}, {0x0011, L"IMA ADPCM"}, {0x0050, L"MPEG audio"}, {0x0055, L"MP3"},
    {0x00FF, L"AAC"},    {0x0160, L"WMA"},       {0x0161, L"WMA"},        {0x0162, L"WMA Pro"},
    {0x1600, L"AAC"},    {0x1610, L"AAC"},       {0x2000, L"AC3"},        {0x2001, L"DTS"},
    {0x566F, L"Vorbis"}, {0xF1AC, L"FLAC"},
};

struct VideoCodec {
    const char* fourcc;  // as the file spells it, upper case
    const wchar_t* name;
};

constexpr VideoCodec kVideoCodecs[] = {
    {"CVID", L"Cinepak"},
    {"MJPG", L"Motion JPEG"},
    {"FFV1", L"FFmpeg's lossless FFV1"},
    {"H264", L"H.264"},
    {"AVC1", L"H.264"},
    {"X264", L"H.264"},
    {"HEVC", L"H.265"},
    {"H265", L"H.265"},
    {"XVID", L"MPEG-4 Part 2 (Xvid)"},
    {"DIVX", L"MPEG-4 Part 2 (DivX)"},
    {"DX50", L"MPEG-4 Part 2 (DivX 5)"},
    {"FMP4", L"MPEG-4 Part 2"},
    {"MP4V", L"MPEG-4 Part 2"},
    {"MP42", L"Microsoft MPEG-4 v2"},
    {"MP43", L"Microsoft MPEG-4 v3"},
    {"DIV3", L"Microsoft MPEG-4 v3"},
    {"WMV1", L"Windows Media Video 7"},
    {"WMV2", L"Windows Media Video 8"},
    {"WMV3", L"Windows Media Video 9"},
    {"MPG1", L"MPEG-1"},
    {"MPG2", L"MPEG-2"},
    {"HFYU", L"Huffyuv"},
    {"DVSD", L"DV"},
    {"VP80", L"VP8"},
    {"VP90", L"VP9"},
    {"IV50", L"Indeo 5"},
    {"IV41", L"Indeo 4"},
    {"IV32", L"Indeo 3"},
    {"MSVC", L"Microsoft Video 1"},
    {"CRAM", L"Microsoft Video 1"},
    {"MRLE", L"Microsoft RLE"},
    {"TSCC", L"TechSmith screen codec"},
    {"UYVY", L"packed YUV 4:2:2"},
    {"YUY2", L"packed YUV 4:2:2"},
    {"YV12", L"planar YUV 4:2:0"},
    {"I420", L"planar YUV 4:2:0"},
    {"PNG ", L"PNG"},
    {"UTVD", L"Ut Video"},
    {"MAGY", L"MagicYUV"},
};

std::wstring AudioFormatName(std::uint16_t tag)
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

bool AviStreamInfo::IsUncompressedVideo() const
{
    return IsVideo() && hasBitmap &&
           ((bmi.biCompression == kAviUncompressed && (bmi.biBitCount == 24 || bmi.biBitCount == 8)) ||
            IsGreyFourCC());
}

bool AviStreamInfo::IsGreyFourCC() const
{
    if (!IsVideo() || !hasBitmap || bmi.biBitCount != 8) return false;
    return std::find(std::begin(kGreyFourCCs), std::end(kGreyFourCCs), bmi.biCompression) !=
           std::end(kGreyFourCCs);
}

bool AviStreamInfo::IsTopDown() const
{
    // A fourcc's own layout holds whatever the sign of the height.
    return IsGreyFourCC() || bmi.biHeight < 0;
}

std::uint64_t AviStreamInfo::StoredFrameBytes() const
{
    if (!IsUncompressedVideo() || bmi.biWidth <= 0) return 0;
    const std::uint64_t width = static_cast<std::uint64_t>(bmi.biWidth);
    const std::uint64_t rows =
        bmi.biHeight < 0 ? -static_cast<std::int64_t>(bmi.biHeight) : static_cast<std::int64_t>(bmi.biHeight);
    if (IsGreyFourCC()) return width * rows;
    return ((width * bmi.biBitCount + 31) / 32) * 4 * rows;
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
    if (IsGreyFourCC())
        return L"video, uncompressed 8-bit grey (" + FourCCText(bmi.biCompression) + L"), " + size;
    if (bmi.biCompression == kAviUncompressed)
        return L"video, uncompressed " + std::to_wstring(bmi.biBitCount) + L"-bit" +
               (bmi.biBitCount == 24 ? L" RGB" : L"") + L", " + size;
    return L"video, " + FourCCText(bmi.biCompression) + L", " + size;
}

std::wstring AviStreamInfo::CodecName() const
{
    if (!hasBitmap) return L"undescribed";
    const std::uint32_t fcc = bmi.biCompression;
    if (fcc == kAviUncompressed) return L"uncompressed " + std::to_wstring(bmi.biBitCount) + L"-bit";
    if (fcc == kRle8 || fcc == kRle4) return L"RLE";
    char upper[5] = {};
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fcc >> (8 * i)) & 0xFF);
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (const VideoCodec& codec : kVideoCodecs)
        if (std::memcmp(codec.fourcc, upper, 4) == 0) return FourCCText(fcc) + L" (" + codec.name + L")";
    return FourCCText(fcc);
}

std::int64_t AviStreamInfo::SlotTime(std::uint64_t slot) const
{
    if (!dwRate || !dwScale) return MulDivSaturated(slot, kDefaultFrameTime, 1);
    return MulDivSaturated(slot, static_cast<std::uint64_t>(dwScale) * kUnitsPerSecond, dwRate);
}

std::wstring AviStreamInfo::TimeLineProblem() const
{
    const std::wstring rate =
        L"a rate of " + std::to_wstring(dwRate) + L"/" + std::to_wstring(dwScale) + L" frames a second";
    if (dwRate && dwScale && static_cast<std::uint64_t>(dwScale) * kUnitsPerSecond < dwRate)
        return rate + L": frames shorter than 100 ns, the finest step of a media time";
    const std::uint64_t slots = std::max<std::uint64_t>(slotsPresent, 1);
    if (SlotTime(slots) == std::numeric_limits<std::int64_t>::max())
        return rate + L": its " + std::to_wstring(slots) +
               L" frames would last longer than a media time can count (about 29,000 years)";
    return std::wstring();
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

bool ReadAviInput(const AviByteReader& file, AviInputInfo& info, std::wstring& problem)
{
    info = AviInputInfo();
    info.fileBytes = file.Size();
    return CAviHeaderReader(file, info).Read(problem);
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
