/*
 * Loads a file into memory and parses its RIFF structure in one recursive pass. ReadAvi checks the
 * outer header and steps through the RIFF parts, handing each to Walk. Walk bounds every chunk by
 * its list and passes it to Chunk, which stores fields in the caller's AviFile or, for a LIST,
 * calls Walk again one level down. The first failure unwinds the whole parse and leaves in the
 * AviFile what was stored until then. BottomUpFrame works on a finished result.
 */
#include "AviReader.h"

#include "EdgeEnhance.h"

#include <cstring>
#include <cstdio>

namespace pxv::test {
namespace {

// The state shared by the recursion. It holds references, so the bytes, the result and the problem
// text must outlive it.
struct Reader {
    const std::vector<BYTE>& bytes;
    AviFile& avi;
    std::string& problem;
    bool inVideoStrl = false;
    // Counts the 'strl' lists met so far: -1 before the first, 0 from the first until the second.
    // The stream branches of Chunk test for 0, so later streams do not overwrite the first one's
    // fields.
    int streamIndex = -1;

    // Keeps the first message only, and returns false so that a caller can fail and leave in one
    // statement.
    bool Fail(const std::string& what)
    {
        if (problem.empty()) problem = what;
        return false;
    }

    // Checks no bounds: the caller must know that four bytes lie at this offset. The copy avoids
    // an unaligned read.
    DWORD U32(std::uint64_t at) const
    {
        DWORD v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }

    // Walks the chunks in [begin, end), calling Chunk for each.
    bool Walk(std::uint64_t begin, std::uint64_t end, DWORD parentType)
    {
        std::uint64_t at = begin;
        while (at < end) {
            if (end - at < 8) return Fail("a chunk header runs past its list at " + std::to_string(at));
            const DWORD id = U32(at);
            const DWORD size = U32(at + 4);
            // The test above leaves at least 8 bytes, so this subtraction cannot wrap below zero.
            if (size > end - at - 8) return Fail("a chunk runs past its list at " + std::to_string(at));
            if (!Chunk(at, id, size, parentType)) return false;
            // Chunks start on even offsets, and the pad byte is not part of the size: a chunk of 5
            // bytes advances by 8 + 5 + 1 = 14.
            at += 8 + size + (size & 1);
        }
        // One past the end is accepted: a list may leave the pad byte of its odd-sized last chunk
        // out of its own size.
        if (at != end && at != end + 1) return Fail("chunks do not add up to their list");
        return true;
    }

    // Takes one chunk whose size Walk has already checked against its list. The parent's type is
    // part of each match, so a known id in an unexpected list is passed over without failing.
    bool Chunk(std::uint64_t at, DWORD id, DWORD size, DWORD parentType)
    {
        const std::uint64_t data = at + 8;
        if (id == FourCC("LIST")) {
            if (size < 4) return Fail("a LIST without type");
            const DWORD type = U32(data);
            // Counted before the list is walked, so that its 'strh', 'strf' and 'indx' see their
            // own stream's number.
            if (type == FourCC("strl")) ++streamIndex;
            if (type == FourCC("movi") && !avi.moviTypeOffset)
                avi.moviTypeOffset = data;  // the first one: idx1 counts from there
            return Walk(data + 4, data + size, type);
        }
        if (id == FourCC("avih") && parentType == FourCC("hdrl")) {
            if (size < 56) return Fail("avih is short");
            avi.microSecPerFrame = U32(data);
            avi.maxBytesPerSec = U32(data + 4);
            avi.mainFlags = U32(data + 12);
            avi.totalFrames = U32(data + 16);
            avi.streams = U32(data + 24);
            avi.mainSuggestedBuffer = U32(data + 28);
            avi.width = U32(data + 32);
            avi.height = U32(data + 36);
            return true;
        }
        if (id == FourCC("strh") && parentType == FourCC("strl") && streamIndex == 0) {
            // The frame rectangle is the last field read: 48 + 8 = 56 bytes.
            if (size < 56) return Fail("strh is short");
            avi.streamType = U32(data);
            avi.handler = U32(data + 4);
            avi.scale = U32(data + 20);
            avi.rate = U32(data + 24);
            avi.start = U32(data + 28);
            avi.length = U32(data + 32);
            avi.suggestedBuffer = U32(data + 36);
            avi.quality = U32(data + 40);
            avi.sampleSize = U32(data + 44);
            std::memcpy(avi.frameRect, bytes.data() + data + 48, 8);
            return true;
        }
        if (id == FourCC("indx") && parentType == FourCC("strl") && streamIndex == 0) {
            if (size < 24) return Fail("indx is short");
            avi.hasSuperIndex = true;
            std::memcpy(&avi.superLongsPerEntry, bytes.data() + data, 2);
            avi.superIndexType = bytes[data + 3];
            avi.superEntriesInUse = U32(data + 4);
            avi.superChunkId = U32(data + 8);
            // Tested before the loop, which relies on it to stay inside the chunk. With 16-byte
            // entries after a 24-byte header, a chunk of 56 bytes has room for (56 - 24) / 16 = 2.
            if (avi.superEntriesInUse > (size - 24) / 16)
                return Fail("indx has more entries in use than room");
            for (DWORD i = 0; i < avi.superEntriesInUse; ++i) {
                const std::uint64_t at = data + 24 + 16 * i;
                std::uint64_t offset;
                std::memcpy(&offset, bytes.data() + at, 8);
                avi.superIndex.push_back({offset, U32(at + 8), U32(at + 12)});
            }
            return true;
        }
        if (id == FourCC("dmlh") && parentType == FourCC("odml")) {
            if (size < 4) return Fail("dmlh is short");
            avi.hasDmlh = true;
            avi.dmlhTotalFrames = U32(data);
            return true;
        }
        if (id == FourCC("strf") && parentType == FourCC("strl") && streamIndex == 0) {
            if (size < sizeof(BITMAPINFOHEADER)) return Fail("strf is shorter than a bitmap header");
            std::memcpy(&avi.bmi, bytes.data() + data, sizeof avi.bmi);
            const std::size_t entries = (size - avi.bmi.biSize) / sizeof(RGBQUAD);
            if (avi.bmi.biBitCount <= 8 && entries) {
                avi.palette.resize(entries);
                std::memcpy(avi.palette.data(), bytes.data() + data + avi.bmi.biSize,
                            entries * sizeof(RGBQUAD));
            }
            return true;
        }
        // The low 16 bits of an id are its first two characters, so this matches 'ix00', 'ix01'
        // and so on, whatever the stream. It must come before the general 'movi' branch, which
        // accepts every remaining chunk there.
        if ((parentType == FourCC("movi") || parentType == FourCC("rec ")) &&
            (id & 0xFFFF) == ('i' | ('x' << 8))) {
            if (size < 24) return Fail("an ix## chunk is short");
            AviStdIndex index;
            index.chunkOffset = at;
            index.chunkId = id;
            std::memcpy(&index.longsPerEntry, bytes.data() + data, 2);
            index.indexType = bytes[data + 3];
            const DWORD entries = U32(data + 4);
            index.indexedId = U32(data + 8);
            std::memcpy(&index.baseOffset, bytes.data() + data + 12, 8);
            if (entries > (size - 24) / 8) return Fail("an ix## chunk has more entries than room");
            for (DWORD i = 0; i < entries; ++i)
                index.entries.emplace_back(U32(data + 24 + 8 * i), U32(data + 28 + 8 * i));
            avi.stdIndexes.push_back(index);
            return true;
        }
        if (parentType == FourCC("movi") || parentType == FourCC("rec ")) {
            // The frame's bytes, offset and id are appended together, so one number indexes all
            // three vectors. Other chunks, such as audio, are passed over.
            if (id == FourCC("00db") || id == FourCC("00dc")) {
                avi.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(data),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(data + size));
                avi.frameChunkOffsets.push_back(at);
                avi.frameChunkIds.push_back(id);
            }
            return true;
        }
        if (id == FourCC("idx1") && parentType == FourCC("AVI ")) {
            avi.hasIndex = true;
            // The copy below takes size bytes into size / 16 entries. Without this test a chunk of
            // 40 bytes would copy 40 into room for 32.
            if (size % 16) return Fail("idx1 is not a whole number of entries");
            avi.index.resize(size / 16);
            std::memcpy(avi.index.data(), bytes.data() + data, size);
            return true;
        }
        return true;  // JUNK, odml, ix##, other streams: not ours to check
    }
};

}  // namespace

// An empty file succeeds with no bytes. After a read error the result is false, but the bytes read
// before it stay in the vector.
bool ReadFileBytes(const std::wstring& path, std::vector<BYTE>& bytes)
{
    bytes.clear();
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return false;
    BYTE block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it must be asked before the file is closed.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes)
{
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first in the condition so that it happens even after a short write; it can
    // fail itself, when buffered bytes are flushed.
    return std::fclose(file) == 0 && ok;
}

bool ReadAvi(const std::wstring& path, AviFile& avi, std::string& problem)
{
    avi = AviFile();
    problem.clear();
    std::vector<BYTE> bytes;
    if (!ReadFileBytes(path, bytes)) {
        problem = "cannot open the file";
        return false;
    }
    avi.fileSize = bytes.size();
    Reader reader{bytes, avi, problem};
    // The length is tested first because U32 would otherwise read past a shorter file.
    if (bytes.size() < 12 || reader.U32(0) != FourCC("RIFF") || reader.U32(8) != FourCC("AVI "))
        return reader.Fail("no RIFF 'AVI ' header");
    avi.riffSize = reader.U32(4);
    // RIFF 'AVI ', then the OpenDML 'AVIX' parts, back to back to the end.
    for (std::uint64_t at = 0; at < bytes.size();) {
        if (bytes.size() - at < 12 || reader.U32(at) != FourCC("RIFF"))
            return reader.Fail("the file goes on past its RIFF parts at " + std::to_string(at));
        const DWORD size = reader.U32(at + 4);
        const DWORD type = reader.U32(at + 8);
        if (type != (at == 0 ? FourCC("AVI ") : FourCC("AVIX")))
            return reader.Fail("a RIFF part of a type other than 'AVIX' at " + std::to_string(at));
        if (size > bytes.size() - at - 8) return reader.Fail("a RIFF size is larger than the file");
        avi.parts.push_back({at, size, type});
        if (!reader.Walk(at + 12, at + 8 + size, type)) return false;
        at += 8 + size + (size & 1);
    }
    // The type stays 0 when no 'strh' was met, so a file without streams is refused here too.
    if (avi.streamType != FourCC("vids")) return reader.Fail("the first stream is not video");
    return true;
}

std::vector<BYTE> BottomUpFrame(const AviFile& avi, std::size_t frame)
{
    const std::vector<BYTE>& stored = avi.frames.at(frame);
    if (avi.bmi.biHeight > 0) return stored;
    const std::size_t stride = pxv::FrameStride(avi.bmi.biWidth, avi.bmi.biBitCount);
    const std::size_t rows = static_cast<std::size_t>(-avi.bmi.biHeight);
    std::vector<BYTE> flipped(stride * rows);
    // Stored row 0 becomes the last row: of 3 rows, 0 goes to 2 and 2 to 0. Rows that a short
    // frame lacks stay zero.
    for (std::size_t row = 0; row < rows && (row + 1) * stride <= stored.size(); ++row)
        std::memcpy(flipped.data() + (rows - 1 - row) * stride, stored.data() + row * stride, stride);
    return flipped;
}

}  // namespace pxv::test
