// Uncompressed AVI output of pxvenhance: one video stream of DIB frames in
// an OpenDML (AVI 2.0) file of any length, and streams copied unchanged
// from the input (its audio) beside it.
//
//   RIFF 'AVI '  LIST 'hdrl' (avih, LIST 'strl' (strh, strf, indx), LIST 'strl' ... per copied
//                             stream, LIST 'odml' (dmlh))
//                LIST 'movi' ('00db' frames and '01wb' ... chunks, 'ix00', 'ix01' ...)  idx1
//   RIFF 'AVIX'  LIST 'movi' (the same)                              (as many as needed)
//
// Every RIFF part stays near 1 GB, far below what its 32-bit size can state;
// the first part keeps an idx1 index for readers of AVI 1.0, and each
// stream's 'indx' super index points at its standard index of every part.
// A copied stream's chunks go in their own order, each before the first
// video frame that ends after the chunk starts: the streams interleave by
// time, as players read them.
//
// The file is written front to back through one large buffer: no seek and no
// flush per frame. Only Commit goes back, to fill in the sizes and counts of
// the headers. The file is written under a temporary name next to the target,
// marked for deletion by the system for as long as it is being written (so
// that a process that dies leaves nothing behind), and renamed onto the
// target only by Commit: a failed or interrupted run never leaves a partial
// file under the target's name.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The format of the stream: a BI_RGB bitmap header (24-bit, or 8-bit with
// its palette) and the time per frame in 100 ns units (0 when unknown).
// greyFourCC (8-bit only) stores the frames as 8-bit grey under that fourcc
// instead (Y800 and the like: packed top-down rows, no palette), as the
// input had them.
struct AviVideoFormat {
    BITMAPINFOHEADER header = {};
    std::vector<RGBQUAD> palette;
    LONGLONG frameTime = 0;
    DWORD greyFourCC = 0;

    // Bytes of one frame as it arrives: stride x |height|.
    std::uint32_t ImageSize() const;
    // Bytes of one frame in the file, and of its chunk's data with the pad
    // byte that keeps the next chunk at an even offset.
    std::uint32_t StoredSize() const;
    std::uint32_t StoredChunkBytes() const;
    // Whether the rows must be repacked (or turned over) for the file.
    bool NeedsPacking() const;
    bool SameImage(const AviVideoFormat& other) const;
};

// A stream copied into the output as the input has it: its strh and strf
// data, and its chunks (where their data lies in the input), in order.
struct AviCopiedStream {
    std::vector<BYTE> header;
    std::vector<BYTE> format;
    struct Chunk {
        std::uint64_t offset;
        std::uint32_t size;
    };
    std::vector<Chunk> chunks;
};

// Reads cbData bytes of the input at offset into pData; false when it cannot.
using AviChunkReader = std::function<bool(std::uint64_t offset, BYTE* pData, std::size_t cbData)>;

class CAviFileWriter {
public:
    // RIFF parts are closed when the next frame would take them past this.
    static constexpr std::uint64_t kRiffPartBytes = std::uint64_t(1) << 30;
    static constexpr std::uint64_t kNoLimit = ~std::uint64_t(0);
    // Data this large (a frame of 720p and up) goes to the file from where
    // it lies: copying it through the buffer first costs as much as the write.
    static constexpr std::size_t kDirectBytes = std::size_t(1) << 20;

    // riffPartBytes: where parts are closed (tests use small parts).
    // maxFileBytes: writes that would pass it fail as on a full disk (tests
    // of failures mid-stream).
    explicit CAviFileWriter(std::uint64_t riffPartBytes = kRiffPartBytes,
                            std::uint64_t maxFileBytes = kNoLimit);
    ~CAviFileWriter();  // abandons an uncommitted file
    CAviFileWriter(const CAviFileWriter&) = delete;
    CAviFileWriter& operator=(const CAviFileWriter&) = delete;

    // Creates the temporary file next to target (a full path). Failures
    // leave Error() saying why.
    HRESULT Open(const std::wstring& target);
    // The frame rate as dwRate / dwScale frames per second, taken as it is
    // (29.97 stays 30000 / 1001); without it the rate follows the format's
    // frame time.
    void SetFrameRate(DWORD dwRate, DWORD dwScale);
    // Before Plan and Begin: streams to copy beside the video (streams
    // 1, 2 ... of the output, in this order), whose chunks read takes from
    // the input while the video is written. A stream header shorter than
    // strh's 56 bytes is refused.
    HRESULT CopyStreams(std::vector<AviCopiedStream> streams, AviChunkReader read);
    // Before Begin, when the number of frames is known: sizes the super
    // index for them and fails at once when the disk of the file has not the
    // room for them (and reserves the room where the system can).
    HRESULT Plan(const AviVideoFormat& format, std::uint64_t expectedFrames);
    // Writes the headers; once, before the first frame.
    HRESULT Begin(const AviVideoFormat& format);
    // Appends one frame of exactly the format's image size.
    HRESULT WriteFrame(const BYTE* pData, std::size_t cbData);
    // The same for a frame that follows kChunkRoom bytes of room at pChunk,
    // which take its chunk header: header and frame go out in one write.
    static constexpr std::size_t kChunkRoom = 8;
    HRESULT WriteFrameAfterRoom(BYTE* pChunk, std::size_t cbData);
    // Completes the file (indexes, final headers) and renames it onto the
    // target, replacing a file of that name. After an earlier failure, or
    // when this one fails, the temporary file is removed instead and the
    // target left as it was.
    HRESULT Commit();
    // Closes and removes the temporary file; the target is left untouched.
    void Abandon();

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    bool HasBegun() const { return m_bBegun; }
    std::uint64_t FrameCount() const { return m_cFrames; }
    const AviVideoFormat& Format() const { return m_format; }
    const std::wstring& TemporaryPath() const { return m_tempPath; }
    // What went wrong, for the user: empty while nothing has.
    const std::wstring& Error() const { return m_error; }

    // Bytes that a file of this format takes with frames frames.
    std::uint64_t PlannedFileBytes(const AviVideoFormat& format, std::uint64_t frames) const;

private:
    struct StdIndexEntry {
        DWORD dwOffset;  // of the chunk's data, from the part's start
        DWORD dwSize;
    };
    struct OldIndexEntry {
        DWORD dwChunkId;
        DWORD dwFlags;
        DWORD dwOffset;  // of the chunk, from the first 'movi' list type
        DWORD dwSize;
    };
    // One standard index of a part, as its stream's super index lists it.
    struct PartIndex {
        std::uint64_t offset = 0;  // of its 'ix##' chunk
        DWORD cbIndex = 0;         // 0: the stream has no chunk in the part
        DWORD duration = 0;        // in the stream's units
    };
    struct Part {
        std::uint64_t start;  // of its RIFF header
        std::uint64_t end = 0;
        std::uint64_t indexOffset = 0;  // of its 'ix00' chunk
        DWORD cbIndex = 0;
        DWORD frames = 0;
        std::uint64_t moviEnd = 0;      // past its last standard index
        std::vector<PartIndex> copied;  // one per copied stream
    };
    // A copied stream while it is written.
    struct Copy {
        AviCopiedStream stream;
        DWORD chunkId = 0;                     // '01wb' ...
        DWORD sampleSize = 0;                  // strh dwSampleSize: 0, a chunk is one unit
        double secondsPerUnit = 0;             // dwScale / dwRate
        double startSeconds = 0;               // dwStart units
        std::size_t next = 0;                  // the next chunk to write
        std::uint64_t units = 0;               // before it
        std::uint64_t partUnits = 0;           // in the open part
        std::vector<StdIndexEntry> partIndex;  // of the open part

        double NextStart() const { return startSeconds + static_cast<double>(units) * secondsPerUnit; }
    };

    HANDLE CreateTemporaryFile() const;
    HRESULT Fail(HRESULT hr, const std::wstring& what);
    HRESULT FailLastError(const std::wstring& what);
    std::vector<BYTE> HeaderBlock() const;
    std::uint32_t SuperIndexCapacity(std::uint64_t parts) const;
    // The bytes of the open part after one more chunk of cbChunk bytes
    // of stream (0: the video) with its index entries.
    std::uint64_t PartBytesWith(std::uint64_t cbChunk, std::size_t stream) const;
    bool PartHasChunks() const;
    // Closes the open part and opens the next when a chunk of cbChunk bytes
    // of stream would take it past its size.
    HRESULT MakeRoomFor(std::uint64_t cbChunk, std::size_t stream);
    // The copied chunks that start before seconds, in time order.
    HRESULT WriteCopiedUntil(double seconds);
    HRESULT WriteCopiedChunk(std::size_t copy);
    std::vector<BYTE> StreamListOf(const Copy& copy, std::uint64_t cbIndx) const;
    void PutCopiedIndex(std::vector<BYTE>& out, Copy& copy, PartIndex& entry, const Part& part);
    // Checks a frame and enters it in the indexes; S_FALSE: none to add.
    HRESULT AddFrame(const BYTE* pData, std::size_t cbData);
    HRESULT OpenPart();
    HRESULT ClosePart();
    HRESULT Append(const void* pData, std::size_t cbData);
    HRESULT Flush();
    HRESULT WriteOut(const BYTE* pData, std::size_t cbData);
    HRESULT WriteAt(std::uint64_t offset, const void* pData, std::size_t cbData);
    HRESULT PatchSizes();
    // The frame as the file stores it: pData itself, or its rows packed
    // into m_packed.
    const BYTE* StoredFrame(const BYTE* pData);
    HRESULT KeepFile();
    void Close();

    const std::uint64_t m_riffPartBytes;
    const std::uint64_t m_maxFileBytes;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    bool m_bDeletePending = false;  // the system removes the file when it closes
    std::wstring m_target;
    std::wstring m_tempPath;
    AviVideoFormat m_format;
    DWORD m_dwRate = 0;
    DWORD m_dwScale = 0;
    std::uint32_t m_superIndexCapacity = 0;
    bool m_bBegun = false;
    std::size_t m_cbHeaders = 0;
    std::vector<BYTE> m_buffer;     // what is not yet written out
    std::vector<BYTE> m_packed;     // one frame's rows packed for the file
    std::uint64_t m_cbFlushed = 0;  // bytes in the file
    std::uint64_t m_cFrames = 0;
    std::vector<Part> m_parts;  // the last one is open
    std::vector<StdIndexEntry> m_partIndex;
    std::vector<OldIndexEntry> m_oldIndex;  // the first part's chunks
    std::vector<Copy> m_copies;
    AviChunkReader m_readCopied;
    std::uint64_t m_cbCopied = 0;  // what the copied chunks take in the file
    std::vector<BYTE> m_copiedChunk;
    double m_secondsPerFrame = 0;
    std::uint64_t m_cFirstPartFrames = 0;
    std::wstring m_error;
};
