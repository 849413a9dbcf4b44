// The window player. Two threads:
//  - the show thread runs runIntro on the machine; after every refresh it
//    queues the speaker's sound, sleeps until the wall clock reaches the
//    emulated time, publishes the refresh and hands over waiting keys;
//  - the main thread owns the window: events, keys, presenting with vsync.
#include "frontends/sdl/player.hpp"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "authoring/image_file.hpp"
#include "show/driver.hpp"
#include "frontends/sdl/keymap.hpp"
#include "frontends/sdl/pacing.hpp"
#include "machine/machine.hpp"

namespace retrace {

namespace {

constexpr Keystroke kEscapeKey{0x1B, 0x01};
constexpr Picos kCreditScreenPicos = 5 * kPicosPerSecond;  // the end screen stays this long
constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr int kAudioDeviceSamples = 512;                   // 10.7 ms per device buffer
constexpr int kDefaultMaxScale = 3;
constexpr Uint32 kEventWaitMs = 100;

int64_t hostNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// What the two threads share.
struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Keystroke> keys;             // pressed, not yet in the BIOS buffer
    std::vector<uint32_t> pixels;           // the latest finished refresh
    int width = 0;
    int lines = 0;
    std::atomic<uint64_t> serial{0};        // bumps when the picture changes
    std::atomic<bool> stop{false};          // quit at once
    std::atomic<bool> dismissed{false};     // leave the end screen
    std::atomic<bool> ended{false};         // the program has returned to DOS
    std::atomic<bool> finished{false};      // the show thread is done
    std::atomic<bool> eventPending{false};
    Uint32 eventType = 0;

    // Wakes the main thread; one wake-up event waits at a time.
    void notifyMain() {
        if (eventPending.exchange(true)) return;
        SDL_Event event{};
        event.type = eventType;
        if (SDL_PushEvent(&event) != 1) eventPending = false;
    }
};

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

// The speaker through an SDL queue of 48 kHz mono 16-bit samples.
class SoundOut {
public:
    ~SoundOut() { close(); }

    // False without a device; then the show runs silent.
    bool open() {
        quietenAlsa();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            std::fprintf(stderr, "retrace: no sound device (%s); playing without sound\n", SDL_GetError());
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = kAudioSampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = kAudioDeviceSamples;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            std::fprintf(stderr, "retrace: no sound device (%s); playing without sound\n", SDL_GetError());
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        synth_ = std::make_unique<SpeakerSynth>(kAudioSampleRate);
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void close() {
        if (device_ == 0) return;
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        device_ = 0;
    }

    // Sound up to the machine's present time is discarded (the boot).
    void skipTo(Machine& pc) {
        const auto events = pc.takeSpeakerEvents();
        if (!synth_) return;
        synth_->addEvents(events);
        samples_.clear();
        synth_->render(pc.now(), samples_);
    }

    // Queues the sound up to the machine's present time; gives the pacer's nudge.
    int64_t feed(Machine& pc) {
        const auto events = pc.takeSpeakerEvents();
        if (!synth_) return 0;
        synth_->addEvents(events);
        samples_.clear();
        synth_->render(pc.now(), samples_);
        const int queued = static_cast<int>(SDL_GetQueuedAudioSize(device_) / sizeof(int16_t));
        const auto plan = policy_.plan(queued, static_cast<int>(samples_.size()));
        if (plan.padSamples > 0) {
            pad_.assign(static_cast<size_t>(plan.padSamples), last_);
            SDL_QueueAudio(device_, pad_.data(), static_cast<Uint32>(pad_.size() * sizeof(int16_t)));
        }
        const auto from = static_cast<size_t>(std::min<int>(plan.dropSamples, static_cast<int>(samples_.size())));
        if (from < samples_.size()) {
            SDL_QueueAudio(device_, samples_.data() + from,
                           static_cast<Uint32>((samples_.size() - from) * sizeof(int16_t)));
        }
        if (!samples_.empty()) last_ = samples_.back();
        return plan.nudgeNs;
    }

private:
    SDL_AudioDeviceID device_ = 0;
    std::unique_ptr<SpeakerSynth> synth_;
    AudioQueuePolicy policy_;
    std::vector<int16_t> samples_;
    std::vector<int16_t> pad_;
    int16_t last_ = 0;
};

// Runs on the show thread, called by the machine after every refresh.
class ShowPacer final : public MachineObserver {
public:
    ShowPacer(Machine& pc, Shared& shared, SoundOut& sound) : pc_(pc), shared_(shared), sound_(sound) {}

    void start() {
        sound_.skipTo(pc_);
        pacer_.anchor(pc_.now(), hostNowNs());
    }

    void refreshFinished(const Frame& frame) override {
        // Sound first, so the device queue is filled ahead of the wall clock.
        pacer_.shift(sound_.feed(pc_));
        const int64_t sleep = pacer_.sleepNs(pc_.now(), hostNowNs());
        bool changed = false;
        {
            std::unique_lock lock(shared_.mutex);
            if (sleep > 0) {
                shared_.wake.wait_for(lock, std::chrono::nanoseconds(sleep), [this] { return shared_.stop.load(); });
            }
            changed = publish(frame);
            while (!shared_.keys.empty()) {
                pc_.pushKey(shared_.keys.front());
                shared_.keys.pop_front();
            }
        }
        if (changed) shared_.notifyMain();
    }

private:
    // Called with the lock held; false when the picture is unchanged.
    bool publish(const Frame& frame) {
        // Only width x lines of the frame's buffer hold the picture (320 of 720 in mode 13h).
        const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.lines);
        if (frame.width == shared_.width && frame.lines == shared_.lines && count == shared_.pixels.size() &&
            std::memcmp(frame.pixels.data(), shared_.pixels.data(), count * sizeof(uint32_t)) == 0) {
            return false;
        }
        shared_.pixels.assign(frame.pixels.begin(), frame.pixels.begin() + static_cast<std::ptrdiff_t>(count));
        shared_.width = frame.width;
        shared_.lines = frame.lines;
        shared_.serial.fetch_add(1);
        return true;
    }

    Machine& pc_;
    Shared& shared_;
    SoundOut& sound_;
    Pacer pacer_;
};

struct ShowOutcome {
    bool exited = false;
    uint8_t exitCode = 0;
    std::string error;
};

// The show thread: the show, then DOS at its prompt with the end screen until
// a key, a close or the time is up.
void runShow(IntroImage& image, Machine& pc, ShowPacer& pacer, Shared& shared, ShowOutcome& outcome) {
    try {
        pc.setObserver(&pacer);
        pacer.start();
        outcome.exitCode = runIntro(image, pc);
        outcome.exited = true;
        const std::string credit = trimmed(pc.textRows()[0]);
        std::printf("%s\n", credit.c_str());
        std::fflush(stdout);
        shared.ended = true;
        shared.notifyMain();
        // DOS waits at its prompt; the machine runs on, refresh by refresh.
        const Picos until = pc.now() + kCreditScreenPicos;
        while (!shared.dismissed && pc.now() < until) pc.in(kInputStatusPort);
    } catch (const MachineHalted&) {
        // quit at once
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    pc.setObserver(nullptr);
    shared.finished = true;
    shared.notifyMain();
}

// The window, its renderer and the picture's texture.
class Window {
public:
    ~Window() {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
    }

    // Gives an error message, empty on success.
    std::string open(const PlayerOptions& options, const std::string& title) {
        scale_ = std::max(0, options.scale);
        int sizeScale = scale_;
        if (sizeScale == 0) {
            SDL_Rect usable{};
            sizeScale = SDL_GetDisplayUsableBounds(0, &usable) == 0 ? fittingScale(usable.w, usable.h, kDefaultMaxScale)
                                                                     : kDefaultMaxScale;
        }
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        window_ = SDL_CreateWindow(title.empty() ? "Retrace" : title.c_str(), SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, kPictureUnitsWide * sizeScale,
                                   kPictureUnitsHigh * sizeScale, flags);
        if (!window_) return SDL_GetError();
        SDL_SetWindowMinimumSize(window_, kPictureUnitsWide / 2, kPictureUnitsHigh / 2);
        SDL_StopTextInput();  // keys are mapped from key presses; no input method
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
        if (renderer_ && onSoftwareGl()) {
            // OpenGL drawn by the CPU costs several times SDL's own software
            // renderer for the same picture.
            SDL_DestroyRenderer(renderer_);
            renderer_ = nullptr;
            // The window's pixels go to X11 directly, not through OpenGL again.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        }
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) return SDL_GetError();
        fullscreen_ = options.fullscreen;
        SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
        present(nullptr);
        return {};
    }

    // An OpenGL renderer on a rasteriser without a GPU (Mesa's llvmpipe and
    // softpipe), unless the user chose the renderer (SDL_RENDER_DRIVER).
    bool onSoftwareGl() const {
        if (SDL_getenv("SDL_RENDER_DRIVER")) return false;
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer_, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0) {
            return false;
        }
        using GetString = const unsigned char* (*)(unsigned);
        constexpr unsigned kGlRenderer = 0x1F01;
        const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        if (!getString) return false;
        const auto* name = reinterpret_cast<const char*>(getString(kGlRenderer));
        if (!name) return false;
        const std::string renderer = name;
        return renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos ||
               renderer.find("Software Rasterizer") != std::string::npos;
    }

    void toggleFullscreen() {
        fullscreen_ = !fullscreen_;
        SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
    }

    // Uploads the shared picture when it changed since the last upload.
    void upload(Shared& shared) {
        std::lock_guard lock(shared.mutex);
        const uint64_t serial = shared.serial.load();
        if (serial == uploaded_ || shared.pixels.empty()) return;
        if (!texture_ || textureWidth_ != shared.width || textureLines_ != shared.lines) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, shared.width,
                                         shared.lines);
            if (!texture_) return;
            SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
            textureWidth_ = shared.width;
            textureLines_ = shared.lines;
        }
        SDL_UpdateTexture(texture_, nullptr, shared.pixels.data(), shared.width * static_cast<int>(sizeof(uint32_t)));
        uploaded_ = serial;
    }

    bool behind(const Shared& shared) const { return shared.serial.load() != uploaded_; }

    // Draws the picture at 4:3 and presents it (with vsync, at the next
    // vertical blank of the monitor).
    void present(SDL_Texture* texture) {
        int outW = 0;
        int outH = 0;
        int winW = 0;
        int winH = 0;
        SDL_GetRendererOutputSize(renderer_, &outW, &outH);
        SDL_GetWindowSize(window_, &winW, &winH);
        const int pixelRatio = winW > 0 ? std::max(1, outW / winW) : 1;
        const Rect area = pictureRect(outW, outH, scale_ * pixelRatio);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (texture) {
            const SDL_Rect dest{area.x, area.y, area.w, area.h};
            SDL_RenderCopy(renderer_, texture, nullptr, &dest);
        }
        SDL_RenderPresent(renderer_);
    }

    void present() { present(texture_); }

private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureLines_ = 0;
    uint64_t uploaded_ = 0;
    int scale_ = 0;
    bool fullscreen_ = false;
};

// Main-thread handling of one event.
class EventHandler {
public:
    EventHandler(Machine& pc, Shared& shared, Window& window) : pc_(pc), shared_(shared), window_(window) {}

    bool redraw = false;

    void handle(const SDL_Event& event) {
        if (event.type == shared_.eventType) {
            shared_.eventPending = false;
            return;
        }
        switch (event.type) {
        case SDL_QUIT:
            closeRequested();
            break;
        case SDL_KEYDOWN:
            keyPressed(event.key);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                event.window.event == SDL_WINDOWEVENT_RESTORED) {
                redraw = true;
            }
            break;
        default:
            break;
        }
    }

private:
    // The first close ends the show as a key does; the second quits at once.
    void closeRequested() {
        ++closes_;
        if (closes_ >= 2) {
            shared_.stop = true;
            pc_.requestHalt();
        } else if (shared_.ended) {
            shared_.dismissed = true;
        } else {
            std::lock_guard lock(shared_.mutex);
            shared_.keys.push_back(kEscapeKey);
        }
        shared_.wake.notify_all();
    }

    void keyPressed(const SDL_KeyboardEvent& key) {
        const SDL_Scancode code = key.keysym.scancode;
        const auto modifiers = static_cast<uint16_t>(key.keysym.mod);
        if (isFullscreenToggle(code, modifiers)) {
            if (!key.repeat) {
                window_.toggleFullscreen();
                redraw = true;
            }
            return;
        }
        const auto stroke = biosKeystroke(code, modifiers);
        if (!stroke) return;
        if (shared_.ended) {
            shared_.dismissed = true;
            return;
        }
        std::lock_guard lock(shared_.mutex);
        shared_.keys.push_back(*stroke);
    }

    Machine& pc_;
    Shared& shared_;
    Window& window_;
    int closes_ = 0;
};

// Without X11 or Wayland SDL falls back to drivers that show nothing; those
// count only when asked for by name (SDL_VIDEODRIVER).
bool onRealDisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    const std::string name = driver;
    if (name != "offscreen" && name != "dummy" && name != "evdev") return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    return asked && name == asked;
}

int playWithVideo(const PlayerOptions& options, IntroImage& image) {
    Window window;
    if (const std::string error = window.open(options, showTitle(image)); !error.empty()) {
        std::fprintf(stderr, "retrace: cannot open a window (%s); 'retrace render' renders the show to files\n",
                     error.c_str());
        return 1;
    }

    SoundOut sound;
    if (!options.mute) sound.open();

    auto playing = std::make_unique<IntroImage>(image);
    for (;;) {
        Shared shared;
        shared.eventType = SDL_RegisterEvents(1);
        if (shared.eventType == static_cast<Uint32>(-1)) shared.eventType = SDL_USEREVENT;

        auto pc = std::make_unique<Machine>(TimingProfile{});
        pc->bootToDos("RETRACE");

        ShowPacer pacer(*pc, shared, sound);
        ShowOutcome outcome;
        std::thread show(runShow, std::ref(*playing), std::ref(*pc), std::ref(pacer), std::ref(shared),
                         std::ref(outcome));

        EventHandler events(*pc, shared, window);
        std::shared_ptr<const IntroImage> next;
        auto lastPoll = std::chrono::steady_clock::now();
        while (!shared.finished) {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, kEventWaitMs) != 0) {
                events.handle(event);
                while (SDL_PollEvent(&event) != 0) events.handle(event);
            }
            if (options.reload && std::chrono::steady_clock::now() - lastPoll >= std::chrono::milliseconds(250)) {
                lastPoll = std::chrono::steady_clock::now();
                next = options.reload();
                if (next) {
                    // Restart: the running show stops at once.
                    shared.stop = true;
                    pc->requestHalt();
                    shared.wake.notify_all();
                    break;
                }
            }
            if (window.behind(shared) || events.redraw) {
                window.upload(shared);
                window.present();
                events.redraw = false;
            }
        }
        show.join();
        if (next) {
            playing = std::make_unique<IntroImage>(*next);
            continue;
        }
        sound.close();

        if (!outcome.error.empty()) {
            std::fprintf(stderr, "retrace: %s\n", outcome.error.c_str());
            return 1;
        }
        return outcome.exited ? outcome.exitCode : 0;
    }
}

}  // namespace

int playShow(const PlayerOptions& options) {
    ImageLoad load;
    if (options.show) {
        load.image = std::make_unique<IntroImage>(*options.show);
    } else {
        load = options.image.empty() ? defaultShow() : loadImageFile(options.image);
    }
    if (!load.image) {
        std::fprintf(stderr, "retrace: %s\n", load.error.c_str());
        return 1;
    }
    // Wayland cannot be reached without its runtime directory; skipping it
    // spares the terminal its connection error.
    if (!SDL_getenv("SDL_VIDEODRIVER") && !SDL_getenv("WAYLAND_DISPLAY") && !SDL_getenv("XDG_RUNTIME_DIR")) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,KMSDRM");
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "retrace: no display to open a window on (%s); 'retrace render' renders the show to files\n",
                     SDL_GetError());
        return 1;
    }
    if (!onRealDisplay()) {
        SDL_Quit();
        std::fprintf(stderr, "retrace: no display to open a window on (no X11 or Wayland); 'retrace render' renders "
                             "the show to files\n");
        return 1;
    }
    const int code = playWithVideo(options, *load.image);
    SDL_Quit();
    return code;
}

}  // namespace retrace
