// The window player's load on the host CPU.
//
// ShowThread: the show as built, emulated as fast as the host allows, with the
// work the player's show thread does after every refresh (the speaker's
// samples, the picture compared with the last one and copied when changed).
// In the window the thread sleeps the rest of each refresh, so
// core_percent, the CPU time per emulated second, is its share of one core.
//
// Present: one refresh uploaded, scaled to the window at 4:3 and presented
// by SDL's software renderer, the costliest case (a GPU renderer leaves the
// scaling to the GPU). core_percent_at_60Hz: its share of one core when a
// 60 Hz monitor takes a new refresh every vertical blank.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "authoring/image_file.hpp"
#include "show/driver.hpp"
#include "frontends/sdl/pacing.hpp"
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
        if (frame.pixels.size() == latest_.size() &&
            std::memcmp(frame.pixels.data(), latest_.data(), latest_.size() * sizeof(uint32_t)) == 0) {
            return;
        }
        latest_ = frame.pixels;
        ++changes;
    }

    uint64_t changes = 0;

private:
    Machine& pc_;
    SpeakerSynth synth_;
    std::vector<int16_t> samples_;
    std::vector<uint32_t> latest_;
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
        pc.bootToDos("RETRACE");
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

// range(0): refresh width (320 in mode 13h, 720 in text mode); range(1): window height.
void Present(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int outH = static_cast<int>(state.range(1));
    const int outW = outH * 4 / 3;
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, outW, outH, 32, SDL_PIXELFORMAT_RGB888);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_Renderer* renderer = target ? SDL_CreateSoftwareRenderer(target) : nullptr;
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, 400) : nullptr;
    if (!texture) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * 400);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    const Rect area = pictureRect(outW, outH, 0);
    const SDL_Rect dest{area.x, area.y, area.w, area.h};
    const double before = threadCpuSeconds();
    for (auto _ : state) {
        SDL_UpdateTexture(texture, nullptr, pixels.data(), width * 4);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, &dest);
        SDL_RenderPresent(renderer);
    }
    // CPU time per present x 60 presents a second, in per cent of a core.
    const double perPresent = (threadCpuSeconds() - before) / static_cast<double>(state.iterations());
    state.counters["core_percent_at_60Hz"] = 100.0 * 60.0 * perPresent;
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(target);
}
BENCHMARK(Present)->Args({320, 720})->Args({720, 720})->Args({320, 1080})->Args({720, 1080});

}  // namespace
}  // namespace retrace
