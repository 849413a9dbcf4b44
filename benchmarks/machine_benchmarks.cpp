// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated PC's speed on the show as built, run headless.
//
// realtime_factor: emulated seconds per second of host CPU time.
//   NoPicture      no refresh drawn (render without --png): goal 2000 or more
//   LastPicture    only the refreshes that can be the last one (render --png)
//   EveryRefresh   every refresh drawn (a video export, a window): goal 500 or more
//   FirstPass      render --passes 1 without the process start: goal well under 10 ms
//   CreditScreen   after the show, DOS at its prompt with the credit line, every
//                  refresh drawn, as the window player keeps it (up to 5 s)
#include <benchmark/benchmark.h>

#include <optional>

#include "image/image_file.hpp"
#include "frontends/headless/headless.hpp"
#include "player/seek.hpp"
#include "machine/machine.hpp"

namespace retrace {
namespace {

void runShow(benchmark::State& state, PictureDemand demand, double seconds, std::optional<uint64_t> passes = {}) {
    double emulated = 0;
    for (auto _ : state) {
        auto image = builtInShow();
        RenderOptions options;
        options.untilSeconds = seconds;
        options.passes = passes;
        options.picture = demand;
        Machine pc(options.profile);
        runHeadless(*image, pc, options);
        emulated += pc.seconds();
        // A run without a picture does not look at the frame.
        if (demand != PictureDemand::None) benchmark::DoNotOptimize(pc.lastFrame().row(0));
    }
    state.counters["realtime_factor"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

void NoPicture(benchmark::State& state) { runShow(state, PictureDemand::None, 60); }
void LastPicture(benchmark::State& state) { runShow(state, PictureDemand::LastOnly, 60); }
void EveryRefresh(benchmark::State& state) { runShow(state, PictureDemand::Every, 60); }
void FirstPass(benchmark::State& state) { runShow(state, PictureDemand::None, 60, 1); }

// The show ended by a key at 1 s, then the machine idles at the prompt one
// emulated second an iteration, as the window player's end screen does.
void CreditScreen(benchmark::State& state) {
    auto image = builtInShow();
    RenderOptions options;
    options.untilSeconds = 1e6;
    options.keyAtSeconds = {1.0};
    Machine pc(options.profile);
    runHeadless(*image, pc, options);
    double emulated = 0;
    for (auto _ : state) {
        const Picos from = pc.now();
        const Picos until = from + picosOfSeconds(1.0);
        while (pc.now() < until) pc.idleRefresh(until);
        emulated += static_cast<double>(pc.now() - from) / kPicosPerSecond;
        benchmark::DoNotOptimize(pc.lastFrame().row(0));
    }
    state.counters["realtime_factor"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

BENCHMARK(NoPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(LastPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(EveryRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstPass)->Unit(benchmark::kMillisecond);
BENCHMARK(CreditScreen)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace retrace
