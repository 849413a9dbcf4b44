#include <dlfcn.h>
#include <sndfile.h>

#include <string>

#include "audio/speaker_synth.hpp"

namespace retrace {

namespace {
constexpr Picos kChunk = kPicosPerSecond;  // rendered and written a second at a time

// libsndfile pulls in its codecs (FLAC, Vorbis, Opus, MP3): it is loaded when
// a WAV file is written, not mapped at every start of the program.
struct SndFile {
    decltype(&sf_open) open = nullptr;
    decltype(&sf_strerror) strerror = nullptr;
    decltype(&sf_write_short) writeShort = nullptr;
    decltype(&sf_close) close = nullptr;
    std::string error;
};

const SndFile& sndfile() {
    static const SndFile loaded = [] {
        SndFile f;
        constexpr const char* kName = "libsndfile.so.1";
        void* handle = dlopen(kName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            f.error = std::string("cannot load ") + kName + " (" + (why ? why : "not found") +
                      "); install the package libsndfile1 to write sound files";
            return f;
        }
        f.open = reinterpret_cast<decltype(&sf_open)>(dlsym(handle, "sf_open"));
        f.strerror = reinterpret_cast<decltype(&sf_strerror)>(dlsym(handle, "sf_strerror"));
        f.writeShort = reinterpret_cast<decltype(&sf_write_short)>(dlsym(handle, "sf_write_short"));
        f.close = reinterpret_cast<decltype(&sf_close)>(dlsym(handle, "sf_close"));
        if (!f.open || !f.strerror || !f.writeShort || !f.close) {
            f.error = std::string(kName) + " lacks the functions to write a WAV file";
        }
        return f;  // kept loaded to the end of the process
    }();
    return loaded;
}
}  // namespace

std::optional<std::string> writeWav(const std::string& path, const std::vector<SpeakerEvent>& events, Picos end,
                                    int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const SndFile& lib = sndfile();
    if (!lib.error.empty()) return "cannot write " + path + ": " + lib.error;
    SNDFILE* file = lib.open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return "cannot write " + path + ": " + lib.strerror(nullptr);

    SpeakerSynth synth(sampleRate);
    synth.addEvents(events);
    std::vector<int16_t> samples;
    std::optional<std::string> failure;
    for (Picos t = 0;; t += kChunk) {
        const Picos until = t + kChunk < end ? t + kChunk : end;
        samples.clear();
        synth.render(until, samples);
        const auto count = static_cast<sf_count_t>(samples.size());
        if (lib.writeShort(file, samples.data(), count) != count) {
            failure = "cannot write " + path + ": " + lib.strerror(file);
            break;
        }
        if (until >= end) break;
    }
    if (lib.close(file) != 0 && !failure) failure = "cannot finish " + path;
    return failure;
}

}  // namespace retrace
