// SPDX-License-Identifier: GPL-3.0-or-later
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/speaker_synth.hpp"

namespace retrace {

namespace {

constexpr Picos kChunk = kPicosPerSecond;  // rendered and written a second at a time

// libsndfile pulls in its codecs (FLAC, Vorbis, Opus, MP3): it is loaded when
// a WAV file is made, not mapped at every start of the program.
struct SndFile {
    // The header supplies only the types here. The addresses come from dlsym in sndfile(), so the
    // program has no link-time reference to the library.
    decltype(&sf_open_virtual) openVirtual = nullptr;
    decltype(&sf_write_short) writeShort = nullptr;
    decltype(&sf_close) close = nullptr;
    // Empty when all three pointers can be called, so it has to be tested before any of them is
    // used.
    std::string error;
};

// The static local runs the loader once, at the first call. A failure is kept as well: later calls
// return the same error without trying dlopen again.
const SndFile& sndfile() {
    static const SndFile loaded = [] {
        SndFile f;
        constexpr const char* kName = "libsndfile.so.1";
        void* handle = dlopen(kName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror may return null, and a std::string must not be built from null, hence the
            // fallback words.
            const char* why = dlerror();
            f.error = std::string("cannot load ") + kName + " (" + (why ? why : "not found") +
                      "); install the package libsndfile1 to write sound files";
            return f;
        }
        f.openVirtual = reinterpret_cast<decltype(&sf_open_virtual)>(dlsym(handle, "sf_open_virtual"));
        f.writeShort = reinterpret_cast<decltype(&sf_write_short)>(dlsym(handle, "sf_write_short"));
        f.close = reinterpret_cast<decltype(&sf_close)>(dlsym(handle, "sf_close"));
        if (!f.openVirtual || !f.writeShort || !f.close) {
            f.error = std::string(kName) + " lacks the functions to write a WAV file";
        }
        return f;  // kept loaded to the end of the process
    }();
    return loaded;
}

// libsndfile writes through these into a growing buffer.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    // May lie beyond the end of bytes after a seek: a read there gives 0 bytes, and a write fills
    // the gap with zeros.
    sf_count_t at = 0;
};

sf_count_t memLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? memLength(user) : 0;
    if (base + offset < 0) return -1;
    m->at = base + offset;
    return m->at;
}

sf_count_t memRead(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const sf_count_t size = memLength(user);
    // With 100 bytes held and the position at 90, a request for 20 gives 10. At or past the end it
    // gives 0 and the position stays.
    const sf_count_t n = m->at >= size ? 0 : std::min(count, size - m->at);
    if (n > 0) std::memcpy(out, m->bytes.data() + m->at, static_cast<size_t>(n));
    m->at += n;
    return n;
}

sf_count_t memWrite(const void* in, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    // The buffer grows only when the write passes its end. libsndfile goes back to fill in the
    // header sizes, and such a write must replace bytes without shortening the data.
    const auto end = static_cast<size_t>(m->at + count);
    if (end > m->bytes.size()) m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->at, in, static_cast<size_t>(count));
    m->at += count;
    return count;
}

sf_count_t memTell(void* user) { return static_cast<MemoryFile*>(user)->at; }

}  // namespace

// Rounds up to the first sample at or after t. Whole seconds are multiplied apart from the rest to
// keep the products small. At 44100 Hz, t of exactly one second gives 44100; one unit of Picos
// later the rest is not zero and the result is 44101.
int64_t firstSampleAt(Picos t, int sampleRate) {
    const int64_t whole = (t / kPicosPerSecond) * sampleRate;
    const Picos rest = (t % kPicosPerSecond) * sampleRate;
    return whole + rest / kPicosPerSecond + (rest % kPicosPerSecond != 0 ? 1 : 0);
}

std::optional<std::string> encodeWav(const std::vector<SpeakerEvent>& events, Picos end, std::vector<uint8_t>& out,
                                     int sampleRate, Picos start) {
    // Cleared before anything can fail, so every error return leaves it empty.
    out.clear();
    const SndFile& lib = sndfile();
    if (!lib.error.empty()) return lib.error;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SF_VIRTUAL_IO io{&memLength, &memSeek, &memRead, &memWrite, &memTell};
    // The library holds this address until close, so the buffer has to outlive the open file.
    MemoryFile memory;
    SNDFILE* file = lib.openVirtual(&io, SFM_WRITE, &info, &memory);
    if (file == nullptr) return std::string("cannot make a WAV file at this sample rate");

    SpeakerSynth synth(sampleRate);
    synth.addEvents(events);
    std::vector<int16_t> samples;
    const int64_t first = firstSampleAt(start, sampleRate);
    bool ok = true;
    // An end of 2.5 seconds renders up to 1, 2 and then 2.5. The test for the end comes last, so
    // an end of 0 still makes one pass.
    for (Picos t = 0;; t += kChunk) {
        const Picos until = t + kChunk < end ? t + kChunk : end;
        samples.clear();
        synth.render(until, samples);
        // Samples before the start are made (the filters need them) and left out.
        const int64_t begin = synth.samplesRendered() - static_cast<int64_t>(samples.size());
        // Say each chunk holds 44100 samples and first is 66150. The first chunk is skipped whole,
        // the second loses 66150 - 44100 = 22050, and later ones give a negative difference, which
        // the clamp turns into 0.
        const auto skip = static_cast<size_t>(std::clamp<int64_t>(first - begin, 0, static_cast<int64_t>(samples.size())));
        const auto count = static_cast<sf_count_t>(samples.size() - skip);
        if (count > 0 && lib.writeShort(file, samples.data() + skip, count) != count) {
            ok = false;
            break;
        }
        if (until >= end) break;
    }
    // Closing completes the header through memWrite, so it must come before the bytes are moved
    // out. It also runs after a failed write, to release the file.
    if (lib.close(file) != 0) ok = false;
    if (!ok) return std::string("cannot encode the WAV file");
    out = std::move(memory.bytes);
    return std::nullopt;
}

}  // namespace retrace
