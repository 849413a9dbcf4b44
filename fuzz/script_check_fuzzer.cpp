// SPDX-License-Identifier: GPL-3.0-or-later
// The scroll-text checker of the authoring tools: every finding lies inside
// the text and can be quoted.
#include <algorithm>
#include <cstdint>

#include "authoring/script_check.hpp"
#include "fuzz_support.hpp"

using namespace retrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const IntroImage asBuilt = [] {
        IntroImage image{};
        setAsBuiltSettings(image);
        return image;
    }();
    const size_t length = std::min<size_t>(size, kScrollTextBytes);
    const ScriptScan scan = scanScript(data, length, asBuilt);
    for (const ScriptFinding& f : scan.findings) {
        RETRACE_FUZZ_ASSERT(f.start <= f.end && f.end <= length);
        RETRACE_FUZZ_ASSERT(!f.message.empty());
        (void)commandText(data, length, f.start, f.end);
    }
    if (scan.reachesEnd) RETRACE_FUZZ_ASSERT(scan.endMarker + 5 <= length);
    return 0;
}
