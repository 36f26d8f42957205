/*
 * Feeds the AVI parser reads at given offsets from a Win32 file, held open just for the parse, and
 * copies the parser's bitmap header and palette into Windows types byte for byte.
 */
#include "AviInputFile.h"

#include <cstring>

#include "Messages.h"

static_assert(sizeof(BITMAPINFOHEADER) == sizeof(AviBitmapHeader), "one bitmap header layout");
static_assert(sizeof(RGBQUAD) == sizeof(AviPaletteEntry), "one palette entry layout");

CAviInputFile::CAviInputFile(const std::wstring& path)
    : m_hFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
{
    if (m_hFile == INVALID_HANDLE_VALUE) {
        m_openError = SystemErrorText(GetLastError());
        return;
    }
    LARGE_INTEGER size;
    // Taken once: later growth goes unseen, and a failed query leaves 0.
    if (GetFileSizeEx(m_hFile, &size)) m_size = static_cast<std::uint64_t>(size.QuadPart);
}

CAviInputFile::~CAviInputFile()
{
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
}

bool CAviInputFile::ReadAt(std::uint64_t offset, void* pData, std::size_t cb) const
{
    if (!Holds(offset, cb) || cb > 0xFFFFFFFFu) return false;
    // The offset travels with each call, so no seek is needed: 0x100000010 splits into Offset 0x10
    // and OffsetHigh 1.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD cbRead = 0;
    // A short read, as after the file was truncated, counts as failure.
    return ReadFile(m_hFile, pData, static_cast<DWORD>(cb), &cbRead, &at) && cbRead == cb;
}

bool ReadAviInput(const std::wstring& path, AviInputInfo& info, std::wstring& problem)
{
    info = AviInputInfo();
    const CAviInputFile file(path);
    if (!file.IsOpen()) {
        problem = L"cannot be read: " + file.OpenError();
        return false;
    }
    return ReadAviInput(file, info, problem);
}

BITMAPINFOHEADER BitmapInfoHeaderOf(const AviBitmapHeader& header)
{
    BITMAPINFOHEADER bmi;
    std::memcpy(&bmi, &header, sizeof bmi);
    return bmi;
}

void CopyPalette(const AviPaletteEntry* pEntries, std::size_t count, RGBQUAD* pColours)
{
    // An empty palette may come with null pointers, which memcpy disallows even for zero bytes.
    if (count) std::memcpy(pColours, pEntries, count * sizeof(RGBQUAD));
}
