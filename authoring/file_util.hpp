// Whole-file reads and writes for the authoring tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace retrace {

// Reads a whole file of at most maxBytes; an error names the file.
std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out);

// Writes a file through a temporary file beside it and a rename, so that a
// failed write leaves no half-written file; an error names the file.
std::optional<std::string> writeFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes,
                                           bool executable = false);

}  // namespace retrace
