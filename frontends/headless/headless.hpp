// SPDX-License-Identifier: GPL-3.0-or-later
// The headless front end: runs the machine as fast as the host allows and
// hands out frames, sound and the state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace {

struct RenderOptions {
    double untilSeconds = 60.0;
    std::optional<uint64_t> passes;
    std::vector<double> keyAtSeconds;   // Enter at each emulated time
    TimingProfile profile{};
    // Which refreshes are drawn: None when no picture is wanted, LastOnly for
    // the last picture alone.
    PictureDemand picture = PictureDemand::Every;
};

// Boots the machine to the DOS prompt, runs the show until it exits or a
// limit is reached. The image is changed as the show changes it.
void runHeadless(IntroImage& image, Machine& pc, const RenderOptions& options);

inline constexpr Keystroke kEnterKey{0x0D, 0x1C};

// The last finished refresh as the viewer saw it: 320x200 in mode 13h (the
// first display line of each pixel row), 720x400 in text mode. RGB bytes.
struct Picture24 {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};
Picture24 viewerPicture(const Frame& frame);
// Writes the whole run's sound as a mono 16-bit WAV file through the one
// writer of files; on failure gives a message naming the file.
std::optional<std::string> writeWav(const std::string& path, const std::vector<SpeakerEvent>& events, Picos end,
                                    int sampleRate = kAudioSampleRate);

// The state as JSON text (see docs/render.md).
std::string stateJson(const IntroImage& image, const Machine& pc);

std::string sha256Hex(const uint8_t* data, size_t size);

}  // namespace retrace
