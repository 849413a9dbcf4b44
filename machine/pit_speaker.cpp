// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/pit_speaker.hpp"

namespace retrace {

// Port writes update the latched speaker state, and those that finish a reload or flip a gate bit
// pass through record(), which feeds a raw event log and a list of audible tone changes.
void PitSpeaker::write(uint16_t port, uint8_t value, Picos now) {
    switch (port) {
        case 0x43:
            if ((value & 0xC0) == 0x80) {  // counter 2
                control_ = value;
                // Drops a half-written reload: the next data byte counts as the low one again.
                lowNext_ = true;
            }
            break;
        case 0x42:
            if ((control_ & 0x30) == 0x30 && lowNext_) {
                lowByte_ = value;
                lowNext_ = false;
            } else {
                // Low 0xA9 then high 0x04 gives 0x04A9 = 1193.
                uint32_t reload = (control_ & 0x30) == 0x30 ? (uint32_t{value} << 8 | lowByte_) : value;
                divisor_ = reload == 0 ? 65536 : reload;
                lowNext_ = true;
                record(now);
            }
            break;
        case 0x61: {
            bool changed = ((port61_ ^ value) & 0x03) != 0;
            port61_ = value;
            if (changed) record(now);
            break;
        }
        default: break;
    }
}

void PitSpeaker::record(Picos now) {
    bool gate = port61_ & 0x01;
    bool data = port61_ & 0x02;
    events_.push_back({now, divisor_, gate, data});
    double hertz = (gate && data) ? static_cast<double>(kPitHz) / divisor_ : 0.0;
    // Reloading the same divisor logs an event but no tone change.
    if (hertz != lastHertz_) {
        changes_.push_back({now, hertz});
        lastHertz_ = hertz;
    }
}

std::vector<SpeakerEvent> PitSpeaker::takeEvents() {
    std::vector<SpeakerEvent> out;
    // Leaves events_ empty; changes_ and lastHertz_ carry on.
    out.swap(events_);
    return out;
}

}  // namespace retrace
