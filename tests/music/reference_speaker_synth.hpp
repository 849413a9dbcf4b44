// SPDX-License-Identifier: GPL-3.0-or-later
// The speaker synthesis as it was before it was made cheaper: one sample at
// a time, the pending events and the wave's next edge checked before every
// sample. Kept only as the reference that SpeakerSynth must match sample for
// sample.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/machine.hpp"

namespace retrace::test {

class ReferenceSpeakerSynth {
public:
    explicit ReferenceSpeakerSynth(int sampleRate, bool speakerResponse = true);
    ~ReferenceSpeakerSynth();

    void addEvents(const std::vector<SpeakerEvent>& events);
    void render(Picos until, std::vector<int16_t>& out);
    int64_t samplesRendered() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace retrace::test
