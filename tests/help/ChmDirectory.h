// A reader of the directory of a compiled HTML help file (ITSF): the names
// of the files it holds with their content section and uncompressed length,
// and the bytes of the files stored uncompressed (section 0, such as
// #SYSTEM). Enough to check what the help compiler wrote without a viewer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ChmEntry {
    std::uint64_t section = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class ChmDirectory {
public:
    // Reads the file; on failure error() says why and entries() is empty.
    explicit ChmDirectory(const std::string& path);

    const std::string& error() const { return m_error; }
    const std::map<std::string, ChmEntry>& entries() const { return m_entries; }

    // The bytes of an uncompressed (section 0) file; nothing when absent or
    // stored compressed.
    std::optional<std::vector<std::uint8_t>> ReadUncompressed(const std::string& name) const;

private:
    bool Parse();
    bool ParseListingChunk(std::size_t chunkStart, std::size_t chunkSize);

    std::vector<std::uint8_t> m_file;
    std::uint64_t m_contentOffset = 0;
    std::map<std::string, ChmEntry> m_entries;
    std::string m_error;
};

// The records of a #SYSTEM file: code -> data (text records without their
// terminating zero).
std::map<std::uint16_t, std::string> ParseSystemRecords(const std::vector<std::uint8_t>& system);
