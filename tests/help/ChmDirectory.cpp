#include "ChmDirectory.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Little-endian fields of the headers; the callers check the bounds first.
std::uint32_t Read32(const std::vector<std::uint8_t>& data, std::size_t at)
{
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

std::uint64_t Read64(const std::vector<std::uint8_t>& data, std::size_t at)
{
    return Read32(data, at) | static_cast<std::uint64_t>(Read32(data, at + 4)) << 32;
}

// The directory's variable-length integers: 7 bits a byte, most significant
// first, the top bit set on every byte but the last.
bool ReadEncodedInt(const std::vector<std::uint8_t>& data, std::size_t& at, std::size_t end,
                    std::uint64_t& value)
{
    value = 0;
    for (int i = 0; i < 10 && at < end; ++i) {
        const std::uint8_t byte = data[at++];
        value = value << 7 | (byte & 0x7f);
        if (!(byte & 0x80)) return true;
    }
    return false;
}

constexpr std::size_t kItsfHeaderV3 = 0x60;
constexpr std::size_t kItspHeader = 0x54;
constexpr std::size_t kPmglHeader = 20;

}  // namespace

ChmDirectory::ChmDirectory(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        m_error = "cannot open " + path;
        return;
    }
    m_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!Parse()) m_entries.clear();
}

bool ChmDirectory::Parse()
{
    if (m_file.size() < kItsfHeaderV3 || std::memcmp(m_file.data(), "ITSF", 4) != 0) {
        m_error = "no ITSF header";
        return false;
    }
    const std::uint32_t version = Read32(m_file, 4);
    const std::uint64_t directoryOffset = Read64(m_file, 72);
    const std::uint64_t directoryLength = Read64(m_file, 80);
    m_contentOffset = version >= 3 ? Read64(m_file, 88) : directoryOffset + directoryLength;
    if (directoryOffset > m_file.size() || directoryLength > m_file.size() - directoryOffset ||
        directoryLength < kItspHeader) {
        m_error = "directory outside the file";
        return false;
    }
    const std::size_t dir = static_cast<std::size_t>(directoryOffset);
    if (std::memcmp(&m_file[dir], "ITSP", 4) != 0) {
        m_error = "no ITSP directory header";
        return false;
    }
    const std::size_t headerLength = Read32(m_file, dir + 8);
    const std::size_t chunkSize = Read32(m_file, dir + 16);
    const std::uint32_t chunkCount = Read32(m_file, dir + 44);
    if (chunkSize < kPmglHeader || headerLength > directoryLength ||
        static_cast<std::uint64_t>(chunkCount) * chunkSize > directoryLength - headerLength) {
        m_error = "directory chunks outside the directory";
        return false;
    }
    // Listing chunks (PMGL) hold the entries; index chunks (PMGI) only
    // speed up lookups and are skipped.
    for (std::uint32_t i = 0; i < chunkCount; ++i) {
        const std::size_t chunk = dir + headerLength + static_cast<std::size_t>(i) * chunkSize;
        if (std::memcmp(&m_file[chunk], "PMGL", 4) == 0 && !ParseListingChunk(chunk, chunkSize)) return false;
    }
    if (m_entries.empty()) m_error = "empty directory";
    return !m_entries.empty();
}

bool ChmDirectory::ParseListingChunk(std::size_t chunkStart, std::size_t chunkSize)
{
    const std::uint32_t freeSpace = Read32(m_file, chunkStart + 4);
    if (freeSpace > chunkSize - kPmglHeader) {
        m_error = "listing chunk with a bad free-space length";
        return false;
    }
    const std::size_t end = chunkStart + chunkSize - freeSpace;
    std::size_t at = chunkStart + kPmglHeader;
    while (at < end) {
        std::uint64_t nameLength = 0;
        if (!ReadEncodedInt(m_file, at, end, nameLength) || nameLength > end - at) {
            m_error = "directory entry name outside its chunk";
            return false;
        }
        std::string name(reinterpret_cast<const char*>(&m_file[at]), static_cast<std::size_t>(nameLength));
        at += static_cast<std::size_t>(nameLength);
        ChmEntry entry;
        if (!ReadEncodedInt(m_file, at, end, entry.section) ||
            !ReadEncodedInt(m_file, at, end, entry.offset) ||
            !ReadEncodedInt(m_file, at, end, entry.length)) {
            m_error = "directory entry " + name + " cut short";
            return false;
        }
        m_entries[name] = entry;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> ChmDirectory::ReadUncompressed(const std::string& name) const
{
    const auto found = m_entries.find(name);
    if (found == m_entries.end() || found->second.section != 0) return std::nullopt;
    const ChmEntry& entry = found->second;
    const std::uint64_t start = m_contentOffset + entry.offset;
    if (start > m_file.size() || entry.length > m_file.size() - start) return std::nullopt;
    const auto first = m_file.begin() + static_cast<std::ptrdiff_t>(start);
    return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(entry.length));
}

std::map<std::uint16_t, std::string> ParseSystemRecords(const std::vector<std::uint8_t>& system)
{
    std::map<std::uint16_t, std::string> records;
    std::size_t at = 4;  // after the version
    while (at + 4 <= system.size()) {
        const std::uint16_t code = static_cast<std::uint16_t>(system[at] | system[at + 1] << 8);
        const std::size_t length = system[at + 2] | system[at + 3] << 8;
        at += 4;
        if (length > system.size() - at) break;
        std::string data(reinterpret_cast<const char*>(&system[at]), length);
        if (const auto zero = data.find('\0'); zero != std::string::npos) data.resize(zero);
        records[code] = data;
        at += length;
    }
    return records;
}
