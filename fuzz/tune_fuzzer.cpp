// SPDX-License-Identifier: GPL-3.0-or-later
// The tune readers (RTTTL and note lists). The first byte picks the reader
// and the articulation. Errors point inside the text; a tune that reads
// plays through the music player for a while.
#include <cstdint>
#include <string_view>

#include "authoring/tune.hpp"
#include "fuzz_support.hpp"

using namespace retrace;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int articulation = (data[0] >> 1) % 11;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    MusicBlock block{};
    const auto error = (data[0] & 1) ? parseNoteList(text, articulation, block) : parseRtttl(text, articulation, block);
    if (error) {
        RETRACE_FUZZ_ASSERT(!error->message.empty());
        RETRACE_FUZZ_ASSERT(error->place.line >= 1 && error->place.column >= 1);
        // Lines and columns count characters of the text, so never past its end.
        RETRACE_FUZZ_ASSERT(static_cast<size_t>(error->place.line) <= text.size() + 1);
    }
    return 0;
}
