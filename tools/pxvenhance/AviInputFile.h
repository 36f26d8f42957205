// The AVI reader (AviInput.h) on a file of the system, and the reader's
// bitmap header and palette as the Windows types that media types carry.
#pragma once

#include <windows.h>

#include <string>

#include "AviInput.h"

// A file opened for reading, shared with writers (a file still being
// written may be read as far as it goes).
class CAviInputFile : public AviByteReader {
public:
    explicit CAviInputFile(const std::wstring& path);
    ~CAviInputFile() override;
    CAviInputFile(const CAviInputFile&) = delete;
    CAviInputFile& operator=(const CAviInputFile&) = delete;

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    // Why the file did not open, for the user.
    const std::wstring& OpenError() const { return m_openError; }

    std::uint64_t Size() const override { return m_size; }
    bool ReadAt(std::uint64_t offset, void* pData, std::size_t cb) const override;

private:
    HANDLE m_hFile;
    std::uint64_t m_size = 0;
    std::wstring m_openError;
};

// Reads the headers and indexes of the file at path (a full path). False,
// with problem set to one line, when the file cannot be read or is not an
// AVI file the reader takes.
bool ReadAviInput(const std::wstring& path, AviInputInfo& info, std::wstring& problem);

BITMAPINFOHEADER BitmapInfoHeaderOf(const AviBitmapHeader& header);
// Copies count entries of a palette to colours.
void CopyPalette(const AviPaletteEntry* pEntries, std::size_t count, RGBQUAD* pColours);
