// SPDX-License-Identifier: GPL-3.0-or-later
// A headless run of the show (the studio's WebAssembly links this alone).
#include "frontends/headless/headless.hpp"

#include "player/prompt.hpp"
#include "player/seek.hpp"
#include "show/driver.hpp"

namespace retrace {

void runHeadless(IntroImage& image, Machine& pc, const RenderOptions& options) {
    // The limits first: which refreshes LastOnly draws follows from them.
    pc.setPictureDemand(options.picture);
    pc.haltAt(picosOfSeconds(options.untilSeconds));
    if (options.passes) pc.setPassLimit(*options.passes);
    bootToPrompt(pc);
    for (double at : options.keyAtSeconds)
        pc.scheduleKey(picosOfSeconds(at), kEnterKey);
    try {
        runIntro(image, pc);
        pc.idleOneRefresh();
    } catch (const MachineHalted&) {
        // a run limit was reached
    }
}

}  // namespace retrace
