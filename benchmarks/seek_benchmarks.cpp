// SPDX-License-Identifier: GPL-3.0-or-later
// Seeking and the --watch edit loop, as the window player does them.
//
// SeekInto60thSecond: a seek to 59.5 s of emulated time (the 60th second),
// as after Ctrl+Left there or play --at 59.5: a new machine runs the show
// from power-on without drawing, the refresh at the seek point is drawn,
// and the sound up to there is synthesised and left out. range(0): 0 the
// show as built (its speaker stays off), 1 with a tune in its music block.
//
// WatchTextEdit: one save of the scroll text of a project whose picture is
// a 4000x3000 photograph-sized PNG: the watcher sees the change, rebuilds
// the project (the picture's conversion kept), and the new show is run to
// where the old one stood (30 s). Add the watcher's look period (100 ms at
// most) for the time from the save to the new text on screen.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "image/image_file.hpp"
#include "authoring/tune.hpp"
#include "authoring/watch.hpp"
#include "frontends/capture/capture.hpp"
#include "player/seek.hpp"
#include "machine/machine.hpp"
#include "show/driver.hpp"

namespace retrace {
namespace {

constexpr char kTune[] = "bench:d=8,o=5,b=160:c,e,g,c6,e6,g6,c7,e7,g7,c8,p,16c4,16d4,16e4,16f4,2c3,p,4a#5,4f#6";

// What the window does at the first refresh it shows after a seek.
class Arrival final : public MachineObserver {
public:
    explicit Arrival(Machine& pc) : pc_(pc) {}
    void refreshFinished(const Frame& frame) override {
        SpeakerSynth synth;
        synth.addEvents(pc_.takeSpeakerEvents());
        samples_.clear();
        synth.render(pc_.now(), samples_);
        benchmark::DoNotOptimize(frame.row(0));
        pc_.requestHalt();
    }

private:
    Machine& pc_;
    std::vector<int16_t> samples_;
};

// A run of the show to `at`, shown from there.
void seekTo(const IntroImage& show, Picos at) {
    IntroImage image = show;
    Machine pc;
    Arrival arrival(pc);
    SeekGate gate(pc, &arrival);
    bootForSeek(pc, gate, SeekPoint{at, {}});
    try {
        runIntro(image, pc);
    } catch (const MachineHalted&) {
    }
}

void SeekInto60thSecond(benchmark::State& state) {
    auto show = builtInShow();
    if (state.range(0) != 0) {
        MusicBlock block{};
        if (parseRtttl(kTune, 2, block)) std::abort();
        show->musicBlock = block;
        show->musicEnabled = 1;
    }
    for (auto _ : state) seekTo(*show, picosOfSeconds(59.5));
}
BENCHMARK(SeekInto60thSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void WatchTextEdit(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("retrace-watch-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // Gradients with a little noise: many colours for the quantiser.
        constexpr int kW = 4000, kH = 3000;
        std::vector<uint32_t> pixels(size_t{kW} * kH);
        std::mt19937 random(1);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const auto r = static_cast<uint32_t>(x * 255 / kW), g = static_cast<uint32_t>(y * 255 / kH);
                const uint32_t b = ((static_cast<uint32_t>(x + y) / 16) & 255) ^ (random() & 7);
                pixels[static_cast<size_t>(y) * kW + x] = (r << 16) | (g << 8) | b;
            }
        }
        const std::vector<uint8_t> png = encodePng(pixels.data(), kW, kH, kW, 1);
        std::ofstream(dir / "photo.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                  static_cast<std::streamsize>(png.size()));
        std::ofstream(dir / "show.toml") << "picture = \"photo.png\"\nscrollText = \"text.txt\"\n";
        std::ofstream(dir / "text.txt") << "The first text [END]";
    }
    // The watcher's lines go nowhere while it is timed.
    const int savedError = ::dup(STDERR_FILENO);
    const int nowhere = ::open("/dev/null", O_WRONLY);
    ::dup2(nowhere, STDERR_FILENO);
    ProjectWatcher watcher((dir / "show.toml").string());
    if (!watcher.build()) std::abort();
    int edits = 0;
    for (auto _ : state) {
        std::ofstream(dir / "text.txt") << "Edit number " << ++edits << " [END]";
        auto image = watcher.poll();
        if (!image) std::abort();
        seekTo(*image, picosOfSeconds(30));
    }
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    ::close(nowhere);
    state.counters["conversions"] = watcher.pictureConversions();
    state.counters["picture_bytes"] = static_cast<double>(std::filesystem::file_size(dir / "photo.png"));
    std::filesystem::remove_all(dir);
}
BENCHMARK(WatchTextEdit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace retrace
