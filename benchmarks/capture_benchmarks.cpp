// SPDX-License-Identifier: GPL-3.0-or-later
// Capture's cost.
//
// Scale: one refresh through the shared scaler at the window's and the
// video's sizes (RGB), and as the three YUV planes a video frame is made of.
//
// MinuteMp4 / TenSecondGif: the show as built, rendered headless into a
// 1440x1080 MP4 with sound (one minute) or a 640x480 GIF (ten seconds, with
// the colour survey run), the file's bytes kept in memory; wall time, since the
// encoders run on many threads.
//
// SecondOfFrameFiles/N: render --frames --size 1440x1080 for a second of the
// show (70 PNGs) into a folder, on N threads (0: one per core, at most 8);
// wall time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "image/image_file.hpp"
#include "files/file_util.hpp"
#include "frontends/capture/capture.hpp"
#include "frontends/capture/frame_files.hpp"
#include "frontends/headless/headless.hpp"
#include "frontends/scaler/scaler.hpp"

namespace retrace {
namespace {

void Scale(benchmark::State& state) {
    const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
    const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
    std::vector<uint32_t> src(static_cast<size_t>(sw) * sh);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFFu;
    std::vector<uint32_t> dst(static_cast<size_t>(dw) * dh);
    const Scaler scaler(sw, sh, dw, dh, ScaleFilter::Sharp);
    for (auto _ : state) {
        scaler.scale({src.data(), sw, sh, sw}, dst.data(), dw);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(Scale)
    ->Args({320, 200, 960, 720})
    ->Args({320, 200, 1440, 1080})
    ->Args({720, 400, 1440, 1080})
    ->Unit(benchmark::kMicrosecond);

void ScaleYuvPlanes(benchmark::State& state) {
    std::vector<uint8_t> src(320 * 200);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    std::vector<uint8_t> y(1440 * 1080), u(720 * 540), v(720 * 540);
    const Scaler full(320, 200, 1440, 1080, ScaleFilter::Sharp), half(320, 200, 720, 540, ScaleFilter::Sharp);
    for (auto _ : state) {
        full.scalePlane(src.data(), 320, y.data(), 1440);
        half.scalePlane(src.data(), 320, u.data(), 720);
        half.scalePlane(src.data(), 320, v.data(), 720);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(ScaleYuvPlanes)->Unit(benchmark::kMicrosecond);

void renderInto(CaptureFormat format, CaptureSize size, double seconds, benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        ImageLoad show = defaultShow();
        RenderOptions options;
        options.untilSeconds = seconds;
        VideoOptions video;
        video.size = size;
        if (format == CaptureFormat::Gif) {
            IntroImage copy = *show.image;
            Machine survey;
            ColourSurvey colours;
            survey.setObserver(&colours);
            runHeadless(copy, survey, options);
            video.gifPalette = colours.palette();
        }
        VideoRecorder recorder;
        const std::string path = (std::filesystem::temp_directory_path() / (std::string("retrace-benchmark.") +
                                                                             captureFormatName(format))).string();
        if (auto e = recorder.start(path, format, video)) {
            state.SkipWithError(e->c_str());
            return;
        }
        Machine pc;
        CaptureObserver observer(pc, &recorder, nullptr);
        pc.setObserver(&observer);
        runHeadless(*show.image, pc, options);
        if (auto e = recorder.finish(pc.now())) {
            state.SkipWithError(e->c_str());
            return;
        }
        bytes = std::filesystem::file_size(path);
        std::filesystem::remove(path);
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void MinuteMp4(benchmark::State& state) { renderInto(CaptureFormat::Mp4, {1440, 1080}, 60.0, state); }
BENCHMARK(MinuteMp4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void TenSecondGif(benchmark::State& state) { renderInto(CaptureFormat::Gif, {640, 480}, 10.0, state); }
void SecondOfFrameFiles(benchmark::State& state) {
    struct Frames : MachineObserver {
        std::vector<Frame> frames;
        void refreshFinished(const Frame& f) override { frames.push_back(f); }
    } seen;
    auto image = builtInShow();
    RenderOptions options;
    options.untilSeconds = 6;  // the picture and the band
    Machine pc(options.profile);
    pc.setObserver(&seen);
    runHeadless(*image, pc, options);
    pc.setObserver(nullptr);
    seen.frames.erase(seen.frames.begin(), seen.frames.end() - 70);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "retrace-frame-files-benchmark";
    for (auto _ : state) {
        std::filesystem::remove_all(dir);
        FolderWriter folder;
        if (folder.open(dir.string())) state.SkipWithError("cannot make the folder");
        FrameFiles files(folder, CaptureSize{1440, 1080}, ScaleFilter::Sharp, static_cast<unsigned>(state.range(0)));
        for (const Frame& f : seen.frames) (void)files.queue(std::to_string(f.number) + ".png", f);
        if (files.finish() || folder.commit()) state.SkipWithError("cannot write the files");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(SecondOfFrameFiles)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(TenSecondGif)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace retrace
