#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/speaker_synth.hpp"

namespace retrace {

namespace {

constexpr Picos kChunk = kPicosPerSecond;  // rendered and written a second at a time


// libsndfile writes through these into a growing buffer.
struct MemoryFile {
    std::vector<uint8_t> bytes;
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
    const sf_count_t n = m->at >= size ? 0 : std::min(count, size - m->at);
    if (n > 0) std::memcpy(out, m->bytes.data() + m->at, static_cast<size_t>(n));
    m->at += n;
    return n;
}

sf_count_t memWrite(const void* in, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const auto end = static_cast<size_t>(m->at + count);
    if (end > m->bytes.size()) m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->at, in, static_cast<size_t>(count));
    m->at += count;
    return count;
}

sf_count_t memTell(void* user) { return static_cast<MemoryFile*>(user)->at; }

}  // namespace

std::vector<uint8_t> encodeWav(const std::vector<SpeakerEvent>& events, Picos end, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SF_VIRTUAL_IO io{&memLength, &memSeek, &memRead, &memWrite, &memTell};
    MemoryFile memory;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (file == nullptr) return {};

    SpeakerSynth synth(sampleRate);
    synth.addEvents(events);
    std::vector<int16_t> samples;
    bool ok = true;
    for (Picos t = 0;; t += kChunk) {
        const Picos until = t + kChunk < end ? t + kChunk : end;
        samples.clear();
        synth.render(until, samples);
        const auto count = static_cast<sf_count_t>(samples.size());
        if (sf_write_short(file, samples.data(), count) != count) {
            ok = false;
            break;
        }
        if (until >= end) break;
    }
    if (sf_close(file) != 0) ok = false;
    if (!ok) return {};
    return std::move(memory.bytes);
}

}  // namespace retrace
