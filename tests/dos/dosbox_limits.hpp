// SPDX-License-Identifier: GPL-3.0-or-later
// What DOSBox 0.74 (tests/dos/dosbox.conf) was measured to do by the probe
// (dosbox_probe_test.cpp); the frame test allows for it.
#pragma once

namespace dostest {

// The first frame DOSBox captures in the 256-colour mode is refresh 4 or 5
// after the mode set, the first being 0: DOSBox switches its picture to a new
// mode about 50 ms late.
inline constexpr unsigned kFirstFrameMin = 3, kFirstFrameMax = 6;
// The capture's sound starts 0.80 refreshes after its first frame begins (about
// where DOSBox ends drawing that frame and adds it to the file), give or take
// DOSBox's 1 ms mixing blocks.
inline constexpr double kSoundStartFrames = 0.80;
// The onsets stand within DOSBox's 1 ms mixing blocks and the onset finder's own
// reach of that place: 0.15 held in lone runs, up to 0.151 was seen with other
// tests running beside DOSBox.
inline constexpr double kSoundJitterFrames = 0.25;
// The first tone after the start sounds 2.0 refreshes (28 ms) later than the
// speaker was switched on; later tones are on time.
inline constexpr double kFirstToneLateFrames = 2.0;

}  // namespace dostest
