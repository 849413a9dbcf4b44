// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's .zip reader, with small limits: what it reads keeps to them,
// names no file outside the folder, and written again by the studio's own
// zip writer reads back the same; the project found in it is one of its files.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frontends/studio/wasm/open_zip.hpp"
#include "frontends/studio/wasm/project_zip.hpp"
#include "fuzz_support.hpp"

using namespace retrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZipLimits limits;
    limits.entries = 64;
    limits.totalBytes = 1u << 20;
    std::vector<ZipEntry> entries;
    if (readZip(data, size, "fuzz.zip", entries, limits)) {
        RETRACE_FUZZ_ASSERT(entries.empty());
        return 0;
    }
    RETRACE_FUZZ_ASSERT(entries.size() <= limits.entries);
    size_t total = 0;
    std::map<std::string, std::vector<uint8_t>> files;
    for (const ZipEntry& e : entries) {
        total += e.bytes.size();
        RETRACE_FUZZ_ASSERT(!e.name.empty() && e.name[0] != '/' && e.name.back() != '/');
        RETRACE_FUZZ_ASSERT(e.name.find('\\') == std::string::npos && ("/" + e.name + "/").find("/../") == std::string::npos);
        RETRACE_FUZZ_ASSERT(files.emplace(e.name, e.bytes).second);
    }
    RETRACE_FUZZ_ASSERT(total <= limits.totalBytes);
    std::vector<uint8_t> again;
    RETRACE_FUZZ_ASSERT(!projectZip("f", files, again));
    std::vector<ZipEntry> back;
    RETRACE_FUZZ_ASSERT(!readZip(again.data(), again.size(), "again.zip", back, limits));
    RETRACE_FUZZ_ASSERT(back.size() == entries.size());
    for (const ZipEntry& e : back) RETRACE_FUZZ_ASSERT(files.at(e.name.substr(2)) == e.bytes);
    ZipProject project;
    if (!zipProject(entries, "fuzz.zip", project)) RETRACE_FUZZ_ASSERT(project.files.count(project.projectFile) == 1);
    return 0;
}
