// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/sdl/sound_out.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

#include "files/program_path.hpp"

namespace retrace::window_player {

namespace {

// Turns the machine's speaker events into samples and queues them on an SDL audio device. Both
// feed and skip take the new events, hand them to the synth and to a capture if there is one, and
// render up to the machine's present time; feed queues the result when a device is open, skip
// throws it away. restart must come before either, since it makes the synth they use.
constexpr int kAudioDeviceSamples = 1024;                  // 21.3 ms per device buffer

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA writes its own lines to the terminal when it finds no sound card; the
// player's one warning says it instead. SDL loads the same library later.
void quietenAlsa() {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(&ignoreAlsaError);
}

}  // namespace

void SoundOut::toggle() {
    on_ = !on_;
    openIfWanted();
}

void SoundOut::startShow(bool canSound) {
    canSound_ = canSound;
    openIfWanted();
}

void SoundOut::close() {
    if (device_ == 0) return;
    sdl().CloseAudioDevice(device_);
    sdl().QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
}

void SoundOut::restart(Machine& pc, PlayerCapture* capture) {
    synth_ = std::make_unique<SpeakerSynth>(kAudioSampleRate);
    skip(pc, capture);
}

void SoundOut::skip(Machine& pc, PlayerCapture* capture) {
    addEvents(pc, capture);
    samples_.clear();
    // Rendered only to bring the synth up to the present time, so that the next feed does not
    // carry the skipped stretch.
    synth_->render(pc.now(), samples_);
    if (device_ != 0) sdl().ClearQueuedAudio(device_);
}

void SoundOut::setPaused(bool paused) {
    if (device_ != 0) sdl().PauseAudioDevice(device_, paused ? 1 : 0);
}

int64_t SoundOut::feed(Machine& pc, PlayerCapture* capture) {
    addEvents(pc, capture);
    samples_.clear();
    synth_->render(pc.now(), samples_);
    if (device_ == 0) return 0;
    // Muting queues zeros rather than nothing, so the queue keeps its length and the pacing that
    // reads it goes on as before.
    if (!on_) std::fill(samples_.begin(), samples_.end(), int16_t{0});
    const int queued = static_cast<int>(sdl().GetQueuedAudioSize(device_) / sizeof(int16_t));
    const auto plan = policy_.plan(queued, static_cast<int>(samples_.size()));
    if (plan.padSamples > 0) {
        pad_.assign(static_cast<size_t>(plan.padSamples), last_);
        sdl().QueueAudio(device_, pad_.data(), static_cast<Uint32>(pad_.size() * sizeof(int16_t)));
    }
    // A drop takes the oldest samples of this refresh: with 800 rendered and 100 to drop, 700
    // samples or 1400 bytes are queued; a drop of 800 or more queues none.
    const auto from = static_cast<size_t>(std::min<int>(plan.dropSamples, static_cast<int>(samples_.size())));
    if (from < samples_.size()) {
        sdl().QueueAudio(device_, samples_.data() + from,
                         static_cast<Uint32>((samples_.size() - from) * sizeof(int16_t)));
    }
    if (!samples_.empty()) last_ = samples_.back();
    return plan.nudgeNs;
}

void SoundOut::openIfWanted() {
    // The device gets one attempt: a failed open is not tried again, and once it is open later
    // toggles only choose between samples and zeros.
    if (tried_ || !on_ || !canSound_) return;
    tried_ = true;
    open();
}

void SoundOut::addEvents(Machine& pc, PlayerCapture* capture) {
    const std::vector<SpeakerEvent> events = pc.takeSpeakerEvents();
    if (capture) capture->speaker(events);
    synth_->addEvents(events);
}

void SoundOut::open() {
    quietenAlsa();
    if (sdl().InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "%s: no sound device (%s); playing without sound\n", programName().c_str(),
                     sdl().GetError());
        return;
    }
    SDL_AudioSpec want{};
    want.freq = kAudioSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kAudioDeviceSamples;
    SDL_AudioSpec have{};
    // With no callback the samples go in through QueueAudio; with 0 allowed changes SDL converts
    // for the device, so mono 16-bit data stays right.
    device_ = sdl().OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        std::fprintf(stderr, "%s: no sound device (%s); playing without sound\n", programName().c_str(),
                     sdl().GetError());
        sdl().QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    sdl().PauseAudioDevice(device_, 0);
}
}  // namespace retrace::window_player
