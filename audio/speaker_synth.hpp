// Turns the machine's speaker events into band-limited 16-bit samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.hpp"

namespace retrace {

inline constexpr int kAudioSampleRate = 48000;

class SpeakerSynth {
public:
    explicit SpeakerSynth(int sampleRate = kAudioSampleRate);
    ~SpeakerSynth();
    SpeakerSynth(const SpeakerSynth&) = delete;
    SpeakerSynth& operator=(const SpeakerSynth&) = delete;

    // Events in time order, as Machine::speakerEvents() or takeSpeakerEvents() give them.
    void addEvents(const std::vector<SpeakerEvent>& events);
    // Appends the samples from the last rendered time up to emulated time `until`.
    void render(Picos until, std::vector<int16_t>& out);

private:
    struct State;
    State* state_;
};

// The whole run's sound, from time 0 to `end`, as a mono 16-bit WAV file.
// On failure gives a message naming the file.
std::optional<std::string> writeWav(const std::string& path, const std::vector<SpeakerEvent>& events, Picos end,
                                    int sampleRate = kAudioSampleRate);

}  // namespace retrace
