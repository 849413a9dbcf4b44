#include <sndfile.h>

#include "audio/speaker_synth.hpp"

namespace retrace {

namespace {
constexpr Picos kChunk = kPicosPerSecond;  // rendered and written a second at a time
}

std::optional<std::string> writeWav(const std::string& path, const std::vector<SpeakerEvent>& events, Picos end,
                                    int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return "cannot write " + path + ": " + sf_strerror(nullptr);

    SpeakerSynth synth(sampleRate);
    synth.addEvents(events);
    std::vector<int16_t> samples;
    std::optional<std::string> failure;
    for (Picos t = 0;; t += kChunk) {
        const Picos until = t + kChunk < end ? t + kChunk : end;
        samples.clear();
        synth.render(until, samples);
        const auto count = static_cast<sf_count_t>(samples.size());
        if (sf_write_short(file, samples.data(), count) != count) {
            failure = "cannot write " + path + ": " + sf_strerror(file);
            break;
        }
        if (until >= end) break;
    }
    if (sf_close(file) != 0 && !failure) failure = "cannot finish " + path;
    return failure;
}

}  // namespace retrace
