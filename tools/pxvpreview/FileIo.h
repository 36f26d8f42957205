// Whole-file reading and all-or-nothing writing for pxvpreview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pxv {

// Larger inputs are refused before any allocation: no BMP that the tool can
// process in memory (twice: input and output) is this large.
constexpr std::uint64_t kMaxInputBytes = std::uint64_t(1) << 30;

// Reads the whole file. On failure returns false with error set to one line.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// Where the result of a run on input may be written when the user names
// output: output itself, or, when output is a symbolic link, the file the link
// leads to (the link stays a link). Refuses, with one line in error, an output
// that is the input file under any name (another spelling, a link, a hard
// link) and an existing output that is not a regular file (a folder, device,
// named pipe or socket), which a rename would replace.
bool ResolveOutput(const std::string& input, const std::string& output, std::string& target,
                   std::string& error);

// Writes the bytes to a temporary file in the folder of path and renames it to
// path, replacing an existing file. Either path holds all the bytes
// afterwards, or it is as before and no temporary remains.
bool WriteFileReplacing(const std::string& path, const std::uint8_t* data, std::size_t size,
                        std::string& error);

}  // namespace pxv
