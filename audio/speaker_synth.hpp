// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the machine's speaker events into band-limited 16-bit samples.
//
// The speaker cone follows (timer channel 2 output AND port 61h bit 1).
// Channel 2 runs in mode 3 while its gate (port 61h bit 0) is on: output high
// for the first ceil(divisor / 2) counts after a reload or gate-on, low for the
// rest of the divisor, at 1193182 counts a second; with the gate off the
// output stays high. Every level change is computed from the events at its
// exact time and added as a band-limited step (an integrated Kaiser-windowed
// sinc, 64 taps at the output rate, cut at 0.406 of the output rate), so
// tones up to the top of the audible range do not alias and switching a tone
// on or off does not click. A small speaker's response follows: 2nd-order
// Butterworth high-pass at 100 Hz and low-pass at 5 kHz.
//
// The output lags emulated time by half the step's length (32 samples,
// 0.67 ms at 48 kHz) plus the filters' own delay. Rendering is deterministic
// and does not depend on how the time is cut into render calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.hpp"

namespace retrace {

inline constexpr int kAudioSampleRate = 48000;

// Output level: a full speaker swing (cone out to cone in) is this many
// sample units, so a steady square wave peaks near +-8000 (about -12 dBFS)
// and the start of a tone stays below full scale.
inline constexpr double kSpeakerSwingUnits = 16000.0;
inline constexpr double kSpeakerHighPassHz = 100.0;
inline constexpr double kSpeakerLowPassHz = 5000.0;

class SpeakerSynth {
public:
    // speakerResponse false leaves out the speaker filters: the output is the
    // band-limited cone level, 0 (rest) to kSpeakerSwingUnits (pushed out).
    explicit SpeakerSynth(int sampleRate = kAudioSampleRate, bool speakerResponse = true);
    ~SpeakerSynth();
    SpeakerSynth(const SpeakerSynth&) = delete;
    SpeakerSynth& operator=(const SpeakerSynth&) = delete;

    // Events in time order, as Machine::speakerEvents() or takeSpeakerEvents() give them.
    // An event earlier than what is already rendered takes effect at the next sample.
    void addEvents(const std::vector<SpeakerEvent>& events);
    // Appends the samples from the last rendered time up to emulated time `until`:
    // sample n stands at time n / sampleRate and is appended once until reaches it.
    void render(Picos until, std::vector<int16_t>& out);
    // Samples appended so far.
    int64_t samplesRendered() const;

private:
    struct State;
    State* state_;
};

// The run's sound from `start` to `end` (the samples a whole run's sound
// has there) as the bytes of a mono 16-bit WAV file in out; the reason when
// it cannot be made (libsndfile is loaded here, on first use).
std::optional<std::string> encodeWav(const std::vector<SpeakerEvent>& events, Picos end, std::vector<uint8_t>& out,
                                     int sampleRate = kAudioSampleRate, Picos start = 0);

// The first sample at or after emulated time t: sample n stands at n / sampleRate.
int64_t firstSampleAt(Picos t, int sampleRate = kAudioSampleRate);

}  // namespace retrace
