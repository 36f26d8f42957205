// Uncompressed AVI output of pxvenhance: one video stream of DIB frames in
// an AVI 1.0 file (RIFF 'AVI ': hdrl with avih and one strl of strh and strf,
// movi with one '00db' chunk per frame, idx1).
//
// The file is written under a temporary name next to the target and renamed
// onto the target only by Commit, so that a failed or interrupted run never
// leaves a partial file under the target's name.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The format of the stream: a BI_RGB bitmap header (24-bit, or 8-bit with
// its palette) and the time per frame in 100 ns units (0 when unknown).
struct AviVideoFormat {
    BITMAPINFOHEADER header = {};
    std::vector<RGBQUAD> palette;
    LONGLONG frameTime = 0;

    // Bytes of one frame: stride x |height|.
    std::uint32_t ImageSize() const;
    bool SameImage(const AviVideoFormat& other) const;
};

// The header block of the file, from the RIFF header to the 'movi' list
// type, for a stream of frameCount frames followed by their index. Its
// length depends only on the format, so the block written before the first
// frame is rewritten in place at the end.
std::vector<BYTE> BuildAviHeaders(const AviVideoFormat& format, std::uint32_t frameCount);

// Bytes that frameCount frames of imageSize bytes take in a finished file.
std::uint64_t AviFileSize(std::size_t headerBytes, std::uint32_t imageSize, std::uint64_t frameCount);

class CAviFileWriter {
public:
    // Files may not grow beyond this: RIFF sizes are 32-bit and readers
    // commonly take them as signed.
    static constexpr std::uint64_t kMaxFileBytes = 0x7FFFFFFF;

    explicit CAviFileWriter(std::uint64_t maxFileBytes = kMaxFileBytes);
    ~CAviFileWriter();  // abandons an uncommitted file
    CAviFileWriter(const CAviFileWriter&) = delete;
    CAviFileWriter& operator=(const CAviFileWriter&) = delete;

    // Creates the temporary file next to target (a full path). Failures
    // leave Error() saying why.
    HRESULT Open(const std::wstring& target);
    // Writes the headers; once, before the first frame.
    HRESULT Begin(const AviVideoFormat& format);
    // Appends one frame of exactly the format's image size.
    HRESULT WriteFrame(const BYTE* pData, std::size_t cbData);
    // Completes the file (index, final headers) and renames it onto the
    // target, replacing a file of that name. After an earlier failure, or
    // when this one fails, the temporary file is removed instead and the
    // target left as it was.
    HRESULT Commit();
    // Closes and removes the temporary file; the target is left untouched.
    void Abandon();

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    bool HasBegun() const { return m_bBegun; }
    std::uint32_t FrameCount() const { return static_cast<std::uint32_t>(m_index.size()); }
    const AviVideoFormat& Format() const { return m_format; }
    const std::wstring& TemporaryPath() const { return m_tempPath; }
    // What went wrong, for the user: empty while nothing has.
    const std::wstring& Error() const { return m_error; }

private:
    HRESULT Fail(HRESULT hr, const std::wstring& what);
    HRESULT FailLastError(const std::wstring& what);
    HRESULT WriteAll(const void* pData, std::size_t cbData);
    HRESULT WriteAt(std::uint64_t offset, const void* pData, std::size_t cbData);
    void Close();

    struct IndexEntry {
        DWORD dwChunkId;
        DWORD dwFlags;
        DWORD dwOffset;
        DWORD dwSize;
    };

    const std::uint64_t m_maxFileBytes;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    std::wstring m_target;
    std::wstring m_tempPath;
    AviVideoFormat m_format;
    bool m_bBegun = false;
    std::size_t m_cbHeaders = 0;
    std::uint64_t m_cbWritten = 0;  // the file's length so far
    std::vector<IndexEntry> m_index;
    std::wstring m_error;
};
