// SPDX-License-Identifier: GPL-3.0-or-later
// The window player's load on the host CPU.
//
// ShowThread: the show as built, emulated as fast as the host allows, with the
// work the player does after every refresh apart from the window (the
// speaker's samples, the rows that may have changed compared with the last
// frame's). In the window the player sleeps the rest of each refresh, so
// core_percent, the CPU time per emulated second, is that work's share of
// one core.
//
// ScaleIntoWindow: the window's scaling without a GPU (with one, the GPU
// scales).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "image/image_file.hpp"
#include "show/driver.hpp"
#include "frontends/scaler/scaler.hpp"
#include "player/pacing.hpp"
#include "player/prompt.hpp"
#include "machine/machine.hpp"

namespace retrace {
namespace {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class RefreshWork final : public MachineObserver {
public:
    explicit RefreshWork(Machine& pc) : pc_(pc) {}

    void refreshFinished(const Frame& frame) override {
        synth_.addEvents(pc_.takeSpeakerEvents());
        samples_.clear();
        synth_.render(pc_.now(), samples_);
        // As the player: the rows the frame says may have changed, against
        // the rows of the refresh before, which are still whole.
        bool changed = frame.width != width_ || frame.rows != rows_;
        const size_t bytes = static_cast<size_t>(frame.width) * sizeof(uint32_t);
        for (int r = std::max(frame.changedFirst, 0); !changed && r < std::min(frame.changedLast, frame.rows); ++r) {
            const uint32_t* was = latest_[static_cast<size_t>(r)];
            changed = frame.row(r) != was && std::memcmp(frame.row(r), was, bytes) != 0;
        }
        width_ = frame.width;
        rows_ = frame.rows;
        for (int r = 0; r < frame.rows; ++r) latest_[static_cast<size_t>(r)] = frame.row(r);
        if (changed) ++changes;
    }

    uint64_t changes = 0;

private:
    Machine& pc_;
    SpeakerSynth synth_;
    std::vector<int16_t> samples_;
    std::array<const uint32_t*, Frame::kMaxRows> latest_{};
    int width_ = 0;
    int rows_ = 0;
};

void ShowThread(benchmark::State& state) {
    const Picos span = state.range(0) * kPicosPerSecond;
    double cpu = 0;
    double emulated = 0;
    uint64_t refreshes = 0;
    uint64_t changes = 0;
    for (auto _ : state) {
        auto image = builtInShow();
        Machine pc;
        bootToPrompt(pc);
        RefreshWork work(pc);
        pc.setObserver(&work);
        const Picos start = pc.now();
        const uint64_t firstRefresh = pc.refreshes();
        pc.haltAt(start + span);
        const double before = threadCpuSeconds();
        try {
            runIntro(*image, pc);
        } catch (const MachineHalted&) {
        }
        cpu += threadCpuSeconds() - before;
        emulated += static_cast<double>(pc.now() - start) / kPicosPerSecond;
        refreshes += pc.refreshes() - firstRefresh;
        changes += work.changes;
        pc.setObserver(nullptr);
    }
    state.counters["core_percent"] = 100.0 * cpu / emulated;
    state.counters["refreshes"] = static_cast<double>(refreshes) / static_cast<double>(state.iterations());
    state.counters["changed"] = static_cast<double>(changes) / static_cast<double>(state.iterations());
}
BENCHMARK(ShowThread)->Arg(30)->Unit(benchmark::kMillisecond);

// range(0): refresh width (320 in mode 13h, 720 in text mode); range(1):
// window height; range(2): the part of the picture's rows that changed, in
// per cent. The window thread's work for one refresh without a GPU: the
// changed rows scaled (sharp) straight into a window-sized buffer, as into
// the window surface. Sending them to the X server is the X server's time.
void ScaleIntoWindow(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int outH = static_cast<int>(state.range(1));
    const int outW = outH * 4 / 3;
    Frame frame;
    frame.width = width;
    frame.lines = 400;
    frame.rows = width == 320 ? 200 : 400;
    frame.mode = width == 320 ? 0x13 : 0x03;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * 400);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    frame.adopt(std::move(pixels));
    const SourceImage source = frameSource(frame);
    const Rect area = pictureRect(outW, outH, 0);
    const Scaler scaler(source.width, source.height, area.width, area.height, ScaleFilter::Sharp);
    std::vector<uint32_t> window(static_cast<size_t>(outW) * static_cast<size_t>(outH));
    uint32_t* origin = window.data() + static_cast<ptrdiff_t>(area.y) * outW + area.x;
    const int rows = std::max(1, source.height * static_cast<int>(state.range(2)) / 100);
    const double before = threadCpuSeconds();
    for (auto _ : state) {
        scaler.scaleRows(source, origin, outW, 0, rows);
        benchmark::DoNotOptimize(window.data());
        benchmark::ClobberMemory();
    }
    // CPU time per refresh x 70.086 refreshes a second, in per cent of a core.
    const double perRefresh = (threadCpuSeconds() - before) / static_cast<double>(state.iterations());
    state.counters["core_percent_at_70Hz"] = 100.0 * 70.086 * perRefresh;
}
BENCHMARK(ScaleIntoWindow)->Args({320, 720, 100})->Args({320, 720, 20})->Args({720, 720, 100})->Args({320, 1080, 100});

}  // namespace
}  // namespace retrace
