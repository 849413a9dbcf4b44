// SPDX-License-Identifier: GPL-3.0-or-later
// PIT channel 2 and the speaker gate of port 61h.
//
// Register map:
//   43h  control: only counter 2 (bits 7-6 = 10) is kept; bits 5-4 = 11 take
//        the reload value low byte then high byte, otherwise one byte
//   42h  counter 2 reload value; 0 stands for 65536
//   61h  bit 0 counter 2 gate, bit 1 speaker data; other bits kept as written
// Every change of the reload value or of the two gate bits is logged with its
// time: the sound is made from that log.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/clock.hpp"

namespace retrace {

// A change of what drives the speaker: channel 2's reload value (0 = 65536)
// and the two gate bits of port 61h. The square wave restarts at a reload
// and whenever the gate goes on.
struct SpeakerEvent {
    Picos time = 0;
    uint32_t divisor = 65536;
    bool gate = false;   // port 61h bit 0: counter 2 runs
    bool data = false;   // port 61h bit 1: speaker follows counter 2
};

// A change of the tone a listener hears: hertz, 0 for silence.
struct SpeakerChange {
    Picos time = 0;
    double hertz = 0;
};

class PitSpeaker {
public:
    PitSpeaker() { events_.reserve(1024); }
    uint8_t read(uint16_t port) const { return port == 0x61 ? port61_ : 0xFF; }
    void write(uint16_t port, uint8_t value, Picos now);

    const std::vector<SpeakerEvent>& events() const { return events_; }
    std::vector<SpeakerEvent> takeEvents();
    const std::vector<SpeakerChange>& changes() const { return changes_; }

private:
    void record(Picos now);

    uint8_t port61_ = 0;
    uint8_t control_ = 0;
    bool lowNext_ = true;
    uint8_t lowByte_ = 0;
    uint32_t divisor_ = 65536;
    std::vector<SpeakerEvent> events_;
    std::vector<SpeakerChange> changes_;
    double lastHertz_ = 0;
};

}  // namespace retrace
