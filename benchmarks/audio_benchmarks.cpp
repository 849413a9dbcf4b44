// SPDX-License-Identifier: GPL-3.0-or-later
// The speaker synthesis on its own: 30 s of the show's speaker events made
// into 48 kHz samples, as the window player does it (the events taken and the
// samples rendered after every refresh, 70.086 times a second) and as a WAV
// file is made (one call). range(0): 0 the built-in show as it is (its
// speaker stays off), 1 the built-in show with a tune in its music block
// (octaves 2 to 8, short and long notes, rests). samples_per_second is the
// synthesis' speed in samples per CPU second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "image/image_file.hpp"
#include "authoring/tune.hpp"
#include "machine/machine.hpp"
#include "player/prompt.hpp"
#include "show/driver.hpp"

namespace retrace {
namespace {

constexpr Picos kSpan = 30 * kPicosPerSecond;

// Octaves 2 to 8, notes from a 32nd to a half, rests between; played over
// and over for the 30 s.
constexpr char kTune[] =
    "bench:d=8,o=5,b=160:c,e,g,c6,e6,g6,c7,e7,g7,c8,p,16c4,16d4,16e4,16f4,32g2,32a2,32b2,2c3,p,"
    "4a#5,4f#6,32c#8,32d#8,32f8,32g#8,16b6,16a6,2d5,p,4g4";

struct ShowSound {
    std::vector<SpeakerEvent> events;
    Picos end = 0;
};

ShowSound recordShow(bool withTune) {
    auto image = builtInShow();
    if (withTune) {
        MusicBlock block{};
        if (const auto error = parseRtttl(kTune, 2, block)) {
            std::fprintf(stderr, "benchmark tune: %s\n", error->message.c_str());
            std::abort();
        }
        image->musicBlock = block;
        image->musicEnabled = 1;
    }
    Machine pc;
    bootToPrompt(pc);
    pc.haltAt(pc.now() + kSpan);
    try {
        runIntro(*image, pc);
    } catch (const MachineHalted&) {
    }
    return {pc.speakerEvents(), pc.now()};
}

const ShowSound& showSound(bool withTune) {
    static const ShowSound plain = recordShow(false);
    static const ShowSound tune = recordShow(true);
    return withTune ? tune : plain;
}

void renderShow(benchmark::State& state, bool inRefreshes) {
    const ShowSound& sound = showSound(state.range(0) != 0);
    const Picos refresh = kPicosPerSecond * 1000 / 70086;
    std::vector<int16_t> out;
    out.reserve(size_t{kAudioSampleRate} * 31);
    int64_t samples = 0;
    for (auto _ : state) {
        SpeakerSynth synth;
        out.clear();
        if (inRefreshes) {
            size_t given = 0;
            std::vector<SpeakerEvent> batch;
            for (Picos t = 0; t < sound.end;) {
                t = std::min(sound.end, t + refresh);
                batch.clear();
                while (given < sound.events.size() && sound.events[given].time <= t) batch.push_back(sound.events[given++]);
                synth.addEvents(batch);
                out.clear();
                synth.render(t, out);
                benchmark::DoNotOptimize(out.data());
            }
        } else {
            synth.addEvents(sound.events);
            synth.render(sound.end, out);
            benchmark::DoNotOptimize(out.data());
        }
        samples += synth.samplesRendered();
    }
    state.counters["samples_per_second"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    state.counters["events"] = static_cast<double>(sound.events.size());
}

void SpeakerSynthInRefreshes(benchmark::State& state) { renderShow(state, true); }
void SpeakerSynthOneCall(benchmark::State& state) { renderShow(state, false); }
BENCHMARK(SpeakerSynthInRefreshes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SpeakerSynthOneCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace retrace
