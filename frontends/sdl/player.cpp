// SPDX-License-Identifier: GPL-3.0-or-later
// The window player, on one thread: runIntro runs on the machine, and after
// every refresh the pacer queues the speaker's sound, sleeps until the wall
// clock reaches the emulated time, scales the rows of the refresh that
// changed into the window and shows them, then looks at the window's events
// and hands waiting keys to the machine. The picture is scaled on the core
// that has just drawn it, and nothing waits for another thread.
//
// Without a GPU the picture is scaled straight into the window's own pixels
// (an X11 shared-memory image of the player's own, or SDL's window surface)
// and only the rows that changed are sent to the X server. With a GPU the picture goes up
// as a small texture and the GPU scales it.
#include "frontends/sdl/player.hpp"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "authoring/image_file.hpp"
#include "files/program_path.hpp"
#include "frontends/headless/seek.hpp"
#include "frontends/scaler/scaler.hpp"
#include "frontends/sdl/keymap.hpp"
#include "frontends/sdl/pacing.hpp"
#include "frontends/sdl/sdl_library.hpp"
#include "frontends/sdl/x11_facts.hpp"
#include "frontends/sdl/x11_image.hpp"
#include "machine/pc_profiles.hpp"
#include "machine/machine.hpp"
#include "music/player.hpp"
#include "show/driver.hpp"

namespace retrace {

namespace {

constexpr Keystroke kEscapeKey{0x1B, 0x01};
constexpr Picos kCreditScreenPicos = 5 * kPicosPerSecond;  // the end screen stays this long
constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr int kAudioDeviceSamples = 1024;                  // 21.3 ms per device buffer
constexpr int kDefaultMaxScale = 3;
constexpr Uint32 kEventWaitMs = 100;
// A project's files are looked at this often with --watch (a stat each).
constexpr auto kReloadPeriod = std::chrono::milliseconds(100);
// The seek keys move the show by this much; the title shows the time reached this long.
constexpr Picos kSeekStep = 5 * kPicosPerSecond;
constexpr auto kTimeInTitle = std::chrono::seconds(2);
// SDL's event pump runs at least this often even when the X server has sent
// nothing but the window image's completions (what reaches SDL's queue other
// than through the X server arrives only through a pump).
constexpr auto kPumpPeriod = std::chrono::milliseconds(100);
constexpr const char* kTitle = "Retrace";
constexpr const char* kPausedNote = " (paused: press Pause)";

// SIGTERM and SIGINT, as the player's thread takes them after each refresh.
// A signal that comes again before the first was taken (the thread is busy
// for longer than a refresh: a picture converted for --watch) ends the
// process at once.
std::atomic<bool> gTerminateAsked{false};
std::atomic<int> gInterruptsAsked{0};

void takeSignal(int signal) {
    if (signal == SIGTERM) {
        if (gTerminateAsked.exchange(true)) ::_exit(128 + SIGTERM);
    } else if (gInterruptsAsked.fetch_add(1) >= 1) {
        ::_exit(128 + SIGINT);
    }
}

// The player's handlers while it plays; the ones before come back after.
class SignalHandlers {
public:
    SignalHandlers() {
        gTerminateAsked = false;
        gInterruptsAsked = 0;
        struct sigaction action {};
        action.sa_handler = takeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &oldTerminate_);
        ::sigaction(SIGINT, &action, &oldInterrupt_);
    }
    ~SignalHandlers() {
        ::sigaction(SIGTERM, &oldTerminate_, nullptr);
        ::sigaction(SIGINT, &oldInterrupt_, nullptr);
    }
    SignalHandlers(const SignalHandlers&) = delete;
    SignalHandlers& operator=(const SignalHandlers&) = delete;

private:
    struct sigaction oldTerminate_ {};
    struct sigaction oldInterrupt_ {};
};

// "1:05.0": minutes, seconds and tenths of emulated time.
std::string showTime(Picos t) {
    const int64_t tenths = t / (kPicosPerSecond / 10);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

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

// Rows [first, last) of the picture; empty when first >= last.
struct RowSpan {
    int first = INT_MAX;
    int last = 0;
    bool empty() const { return first >= last; }
    void add(int from, int to) {
        first = std::min(first, from);
        last = std::max(last, to);
    }
};

// What the player's parts share: the picture as last published, the keys
// not yet given to the machine, and the requests made by keys.
struct Shared {
    std::deque<Keystroke> keys;             // pressed, not yet in the BIOS buffer
    // The latest finished refresh: the rows of the machine's own frame. They
    // stay as they are until the machine has finished the next refresh and
    // told the pacer, so the window draws from them until then.
    std::array<const uint32_t*, Frame::kMaxRows> rows{};
    int width = 0;
    int height = 0;
    RowSpan changed;                        // rows changed since the window last drew
    bool reshaped = true;                   // the size changed since then

    SourceImage picture() const {
        if (height <= 0) return {};
        return SourceImage{rows[0], width, height, width, rows.data()};
    }
    uint64_t serial = 0;                    // bumps when the picture changes
    bool stop = false;                      // quit at once
    bool dismissed = false;                 // leave the end screen
    bool ended = false;                     // the program has returned to DOS
    bool screenshotAsked = false;           // F12
    bool recordAsked = false;               // F11
    bool seekAsked = false;                 // the seek keys: by seekBy, or to the start
    bool seekToStart = false;
    Picos seekBy = 0;
    int signalled = 0;                      // the signal that quit the show
    PauseGate pause;

    // Ends the show at the machine's next access.
    void quit(Machine& pc) {
        stop = true;
        pause.release();
        pc.requestHalt();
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

// The speaker through an SDL queue of 48 kHz mono 16-bit samples. The
// speaker is synthesised all the time; the device opens when the sound is
// first on for a show that can sound, and while it is off the device gets
// silence (the queue keeps pacing the show). A show that never sounds gets
// no device: nothing to hear, and no audio thread waking for it.
class SoundOut {
public:
    explicit SoundOut(bool on) : on_(on) {}
    ~SoundOut() { close(); }

    // Ctrl+M.
    void toggle() {
        on_ = !on_;
        openIfWanted();
    }

    // Before each show: whether its tune can sound at all.
    void startShow(bool canSound) {
        canSound_ = canSound;
        openIfWanted();
    }

    void close() {
        if (device_ == 0) return;
        sdl().CloseAudioDevice(device_);
        sdl().QuitSubSystem(SDL_INIT_AUDIO);
        device_ = 0;
    }

    // A new machine. Its sound up to now is discarded (the boot).
    void restart(Machine& pc, PlayerCapture* capture) {
        synth_ = std::make_unique<SpeakerSynth>(kAudioSampleRate);
        skip(pc, capture);
    }

    // A seek: the sound up to the machine's present time is made (the
    // synthesis carries its state on) and left out, and the device's queue
    // emptied.
    void skip(Machine& pc, PlayerCapture* capture) {
        addEvents(pc, capture);
        samples_.clear();
        synth_->render(pc.now(), samples_);
        if (device_ != 0) sdl().ClearQueuedAudio(device_);
    }

    // Holds the device while the show is paused.
    void setPaused(bool paused) {
        if (device_ != 0) sdl().PauseAudioDevice(device_, paused ? 1 : 0);
    }

    // Queues the sound up to the machine's present time; gives the pacer's
    // nudge.
    int64_t feed(Machine& pc, PlayerCapture* capture) {
        addEvents(pc, capture);
        samples_.clear();
        synth_->render(pc.now(), samples_);
        if (device_ == 0) return 0;
        if (!on_) std::fill(samples_.begin(), samples_.end(), int16_t{0});
        const int queued = static_cast<int>(sdl().GetQueuedAudioSize(device_) / sizeof(int16_t));
        const auto plan = policy_.plan(queued, static_cast<int>(samples_.size()));
        if (plan.padSamples > 0) {
            pad_.assign(static_cast<size_t>(plan.padSamples), last_);
            sdl().QueueAudio(device_, pad_.data(), static_cast<Uint32>(pad_.size() * sizeof(int16_t)));
        }
        const auto from = static_cast<size_t>(std::min<int>(plan.dropSamples, static_cast<int>(samples_.size())));
        if (from < samples_.size()) {
            sdl().QueueAudio(device_, samples_.data() + from,
                             static_cast<Uint32>((samples_.size() - from) * sizeof(int16_t)));
        }
        if (!samples_.empty()) last_ = samples_.back();
        return plan.nudgeNs;
    }

private:
    // The device, once: when the sound is on for a show that can sound
    // (before the show starts, or at the Ctrl+M that turns it on).
    void openIfWanted() {
        if (tried_ || !on_ || !canSound_) return;
        tried_ = true;
        open();
    }

    // The machine's new speaker events, to the synthesis and to a capture.
    void addEvents(Machine& pc, PlayerCapture* capture) {
        const std::vector<SpeakerEvent> events = pc.takeSpeakerEvents();
        if (capture) capture->speaker(events);
        synth_->addEvents(events);
    }

    // Without a device the show runs silent.
    void open() {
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
        device_ = sdl().OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            std::fprintf(stderr, "%s: no sound device (%s); playing without sound\n", programName().c_str(),
                         sdl().GetError());
            sdl().QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        sdl().PauseAudioDevice(device_, 0);
    }

    bool on_;
    bool canSound_ = false;
    bool tried_ = false;
    SDL_AudioDeviceID device_ = 0;
    std::unique_ptr<SpeakerSynth> synth_ = std::make_unique<SpeakerSynth>(kAudioSampleRate);
    AudioQueuePolicy policy_;
    std::vector<int16_t> samples_;
    std::vector<int16_t> pad_;
    int16_t last_ = 0;
};

// The window and what draws into it: either the window surface, into which
// the player scales the picture itself, or an SDL renderer on a GPU.
class Window {
public:
    ~Window() {
        dropRendererTextures();
        if (renderer_) sdl().DestroyRenderer(renderer_);
        if (window_) sdl().DestroyWindow(window_);
    }

    // Gives an error message, empty on success.
    std::string open(const PlayerOptions& options, const std::string& title) {
        scale_ = std::max(0, options.scale);
        filter_ = options.filter;
        int sizeScale = scale_;
        if (sizeScale == 0) {
            SDL_Rect usable{};
            sizeScale = sdl().GetDisplayUsableBounds(0, &usable) == 0
                            ? fittingScale(usable.w, usable.h, kDefaultMaxScale)
                            : kDefaultMaxScale;
        }
        title_ = title.empty() ? kTitle : title;
        window_ = sdl().CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     kPictureUnitsWide * sizeScale, kPictureUnitsHigh * sizeScale,
                                     SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_) return sdl().GetError();
        sdl().SetWindowMinimumSize(window_, kPictureUnitsWide / 2, kPictureUnitsHigh / 2);
        sdl().StopTextInput();  // keys are mapped from key presses; no input method
        x11_ = askX11(window_);

        // The user's choice of renderer (SDL_RENDER_DRIVER) stands; "software"
        // is the window surface. Otherwise an X server without DRI has no GPU
        // to offer, which is known without starting OpenGL.
        const char* chosen = std::getenv("SDL_RENDER_DRIVER");
        const bool userChose = chosen && *chosen;
        bool software = userChose ? std::strcmp(chosen, "software") == 0 : x11_.known && !x11_.directRendering;
        if (!software) {
            sdl().SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
            renderer_ = sdl().CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
            if (renderer_ && !userChose && onSoftwareGl()) {
                // OpenGL drawn by the CPU costs several times the player's
                // own scaling for the same picture.
                sdl().DestroyRenderer(renderer_);
                renderer_ = nullptr;
            }
            if (!renderer_) software = true;
        }
        if (software) {
            // The window's pixels go to the display server directly, not
            // through a renderer and a texture again.
            sdl().SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            if (!image_.open(window_) && !sdl().GetWindowSurface(window_)) return sdl().GetError();
        }
        if (options.fullscreen) toggleFullscreen();
        sdl().ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
        return {};
    }

    void toggleFullscreen() {
        fullscreen_ = !fullscreen_;
        if (x11_.known && !x11_.windowManager) {
            coverDisplay(fullscreen_);
        } else {
            sdl().SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        }
        sdl().ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
    }

    void setPaused(bool paused) {
        paused_ = paused;
        showTitle();
    }

    // The emulated time in the title ("" for none).
    void setTimeNote(const std::string& time) {
        time_ = time;
        showTitle();
    }

    bool behind(const Shared& shared) const { return shared.serial != drawn_; }

    // False when the X server has sent nothing since the last look but the
    // window image's completions: SDL's event pump would find no event.
    bool eventsWaiting() { return image_.takeCompletions(); }

    // A new show in the same window: everything is drawn again.
    void restart() { drawn_ = 0; }

    // Shows what changed since the last draw. full: draw the whole window
    // again (it was resized, exposed or toggled). The picture is scaled
    // straight from the machine's frame.
    void draw(Shared& shared, bool full) {
        const uint64_t serial = shared.serial;
        if (serial == drawn_ && !full) return;
        RowSpan rows = shared.changed;
        if (shared.reshaped) full = true;
        shared.changed = {};
        shared.reshaped = false;
        drawn_ = serial;
        if (full) rows = RowSpan{0, shared.height};
        const SourceImage source = shared.picture();
        if (renderer_) {
            drawWithRenderer(source, full, rows);
        } else {
            drawOnSurface(source, full, rows);
        }
    }

private:
    // The scaler for this picture in this area; true when it is new (the
    // picture is drawn whole).
    bool prepareScaler(const SourceImage& source, const Rect& area) {
        const bool hasPicture = source.height > 0 && area.width > 0 && area.height > 0;
        if (!hasPicture || (scaler_ && scaler_->sourceWidth() == source.width &&
                            scaler_->sourceHeight() == source.height && scaler_->width() == area.width &&
                            scaler_->height() == area.height)) {
            return false;
        }
        scaler_.emplace(source.width, source.height, area.width, area.height, filter_);
        scaler_->setStreamingStores(true);
        return true;
    }

    // The player's own shared-memory image: as the window surface, without
    // waiting for the X server after each update.
    void drawOnImage(const SourceImage& source, bool full, RowSpan rows) {
        int width = 0;
        int height = 0;
        sdl().GetWindowSizeInPixels(window_, &width, &height);
        if (width <= 0 || height <= 0) return;
        const Rect area = pictureRect(width, height, scale_);
        if (width != surfaceW_ || height != surfaceH_ || area.width != area_.width || area.height != area_.height)
            full = true;
        if (prepareScaler(source, area)) full = true;
        if (full) rows = RowSpan{0, source.height};
        if (!full && rows.empty()) return;
        ptrdiff_t pitch = 0;
        bool remade = false;
        uint32_t* base = image_.pixels(width, height, pitch, remade);
        if (!base) {
            // No image of this size to be had (the server's or the system's
            // shared memory ran out): SDL's window surface from now on.
            image_.close();
            if (sdl().GetWindowSurface(window_)) drawOnSurface(source, true, RowSpan{0, source.height});
            return;
        }
        surfaceW_ = width;
        surfaceH_ = height;
        area_ = area;
        if (full && !remade) std::fill_n(base, static_cast<size_t>(pitch) * static_cast<size_t>(height), 0u);
        std::pair<int, int> out{0, 0};
        if (source.height > 0 && area.width > 0 && area.height > 0) {
            out = scaler_->outputRows(rows.first, rows.last);
            scaler_->scaleRows(source, base + area.y * pitch + area.x, pitch, rows.first, rows.last);
        }
        if (full) {
            image_.put(0, 0, width, height);
        } else if (out.first < out.second) {
            image_.put(area.x, area.y + out.first, area.width, out.second - out.first);
        }
    }

    // The window surface: scaled by the player into the window's pixels,
    // only the changed rows sent on, the bars filled only when the size or
    // the picture's shape changed. The surface is the size actually drawn on.
    void drawOnSurface(const SourceImage& source, bool full, RowSpan rows) {
        if (image_.active()) {
            drawOnImage(source, full, rows);
            return;
        }
        SDL_Surface* surface = sdl().GetWindowSurface(window_);
        if (!surface || surface->w <= 0 || surface->h <= 0) return;
        int pointsW = 0;
        int pointsH = 0;
        sdl().GetWindowSize(window_, &pointsW, &pointsH);
        const int pixelRatio = pointsW > 0 ? std::max(1, surface->w / pointsW) : 1;
        const Rect area = pictureRect(surface->w, surface->h, scale_ * pixelRatio);
        if (surface != surface_ || surface->w != surfaceW_ || surface->h != surfaceH_ ||
            area.width != area_.width || area.height != area_.height) {
            full = true;
        }
        surface_ = surface;
        surfaceW_ = surface->w;
        surfaceH_ = surface->h;
        area_ = area;
        const bool direct = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xFF0000 &&
                            surface->format->Gmask == 0x00FF00 && surface->format->Bmask == 0x0000FF;
        const bool hasPicture = source.height > 0 && area.width > 0 && area.height > 0;
        if (prepareScaler(source, area)) full = true;
        if (full) rows = RowSpan{0, source.height};
        if (!full && rows.empty()) return;

        if (SDL_MUSTLOCK(surface) && sdl().LockSurface(surface) != 0) return;
        auto* base = static_cast<uint8_t*>(surface->pixels);
        const ptrdiff_t pitchBytes = surface->pitch;
        if (full) {
            for (int y = 0; y < surface->h; ++y) {
                std::memset(base + y * pitchBytes, 0, static_cast<size_t>(surface->w) * surface->format->BytesPerPixel);
            }
        }
        std::pair<int, int> out{0, 0};
        if (hasPicture) {
            out = scaler_->outputRows(rows.first, rows.last);
            if (direct) {
                auto* origin = reinterpret_cast<uint32_t*>(base + area.y * pitchBytes) + area.x;
                scaler_->scaleRows(source, origin, pitchBytes / 4, rows.first, rows.last);
            } else {
                // Another pixel format (a 16-bit display): scaled beside, then converted.
                staging_.resize(static_cast<size_t>(area.width) * static_cast<size_t>(area.height));
                scaler_->scaleRows(source, staging_.data(), area.width, rows.first, rows.last);
                if (out.first < out.second) {
                    uint8_t* to = base + (area.y + out.first) * pitchBytes + area.x * surface->format->BytesPerPixel;
                    sdl().ConvertPixels(area.width, out.second - out.first, SDL_PIXELFORMAT_RGB888,
                                        staging_.data() + static_cast<size_t>(out.first) * area.width,
                                        area.width * 4, surface->format->format, to, surface->pitch);
                }
            }
        }
        if (SDL_MUSTLOCK(surface)) sdl().UnlockSurface(surface);
        if (full) {
            sdl().UpdateWindowSurface(window_);
        } else if (out.first < out.second) {
            const SDL_Rect changed{area.x, area.y + out.first, area.width, out.second - out.first};
            sdl().UpdateWindowSurfaceRects(window_, &changed, 1);
        }
    }

    // A GPU renderer: the picture stays a small texture (only changed rows
    // uploaded) and the GPU scales it. Sharp: nearest to the largest integer
    // multiple in a texture of its own, then smoothly to the window, which
    // blends at most one line between two rows.
    void drawWithRenderer(const SourceImage& source, bool full, RowSpan rows) {
        if (source.height <= 0) return;
        if (!texture_ || textureW_ != source.width || textureH_ != source.height) {
            dropRendererTextures();
            texture_ = sdl().CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, source.width,
                                           source.height);
            if (!texture_) return;
            sdl().SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
            textureW_ = source.width;
            textureH_ = source.height;
            full = true;
        }
        if (full) rows = RowSpan{0, source.height};
        if (!rows.empty()) {
            const SDL_Rect changed{0, rows.first, source.width, rows.last - rows.first};
            void* to = nullptr;
            int pitch = 0;
            if (sdl().LockTexture(texture_, &changed, &to, &pitch) == 0) {
                for (int y = rows.first; y < rows.last; ++y) {
                    std::memcpy(static_cast<uint8_t*>(to) + static_cast<ptrdiff_t>(y - rows.first) * pitch, source.row(y),
                                static_cast<size_t>(source.width) * sizeof(uint32_t));
                }
                sdl().UnlockTexture(texture_);
            }
        }
        int outW = 0;
        int outH = 0;
        sdl().GetRendererOutputSize(renderer_, &outW, &outH);
        int pointsW = 0;
        int pointsH = 0;
        sdl().GetWindowSize(window_, &pointsW, &pointsH);
        const int pixelRatio = pointsW > 0 ? std::max(1, outW / pointsW) : 1;
        const Rect area = pictureRect(outW, outH, scale_ * pixelRatio);
        sdl().SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        sdl().RenderClear(renderer_);
        const SDL_Rect dest{area.x, area.y, area.width, area.height};
        SDL_Texture* shown = texture_;
        if (filter_ == ScaleFilter::Sharp) {
            const int kx = std::max(1, area.width / source.width);
            const int ky = std::max(1, area.height / source.height);
            const bool whole = area.width == kx * source.width && area.height == ky * source.height;
            if (!whole && prepareSharp(source.width * kx, source.height * ky)) {
                sdl().SetRenderTarget(renderer_, sharp_);
                sdl().RenderCopy(renderer_, texture_, nullptr, nullptr);
                sdl().SetRenderTarget(renderer_, nullptr);
                shown = sharp_;
            }
        }
        sdl().RenderCopy(renderer_, shown, nullptr, &dest);
        sdl().RenderPresent(renderer_);
    }

    bool prepareSharp(int width, int height) {
        if (sharp_ && sharpW_ == width && sharpH_ == height) return true;
        if (sharp_) sdl().DestroyTexture(sharp_);
        sharp_ = sdl().CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, width, height);
        if (!sharp_) return false;
        sdl().SetTextureScaleMode(sharp_, SDL_ScaleModeLinear);
        sharpW_ = width;
        sharpH_ = height;
        return true;
    }

    void dropRendererTextures() {
        if (texture_) sdl().DestroyTexture(texture_);
        if (sharp_) sdl().DestroyTexture(sharp_);
        texture_ = nullptr;
        sharp_ = nullptr;
        textureW_ = textureH_ = sharpW_ = sharpH_ = 0;
    }

    // An OpenGL renderer on a rasteriser without a GPU (Mesa's llvmpipe and
    // softpipe), asked only where the X server offers direct rendering.
    bool onSoftwareGl() const {
        SDL_RendererInfo info{};
        if (sdl().GetRendererInfo(renderer_, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0) {
            return false;
        }
        using GetString = const unsigned char* (*)(unsigned);
        constexpr unsigned kGlRenderer = 0x1F01;
        const auto getString = reinterpret_cast<GetString>(sdl().GL_GetProcAddress("glGetString"));
        if (!getString) return false;
        const auto* name = reinterpret_cast<const char*>(getString(kGlRenderer));
        if (!name) return false;
        const std::string renderer = name;
        return renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos ||
               renderer.find("Software Rasterizer") != std::string::npos;
    }

    // Without a window manager nobody acts on SDL's full-screen request: the
    // window itself is moved over the whole display, and back.
    void coverDisplay(bool cover) {
        if (cover) {
            sdl().GetWindowPosition(window_, &windowed_.x, &windowed_.y);
            sdl().GetWindowSize(window_, &windowed_.w, &windowed_.h);
            SDL_Rect bounds{};
            const int display = std::max(0, sdl().GetWindowDisplayIndex(window_));
            if (sdl().GetDisplayBounds(display, &bounds) != 0) return;
            sdl().SetWindowPosition(window_, bounds.x, bounds.y);
            sdl().SetWindowSize(window_, bounds.w, bounds.h);
            sdl().RaiseWindow(window_);
        } else if (windowed_.w > 0) {
            sdl().SetWindowSize(window_, windowed_.w, windowed_.h);
            sdl().SetWindowPosition(window_, windowed_.x, windowed_.y);
        }
    }

    void showTitle() {
        std::string title = title_;
        if (!time_.empty()) title += " at " + time_;
        if (paused_) title += kPausedNote;
        sdl().SetWindowTitle(window_, title.c_str());
    }

    SDL_Window* window_ = nullptr;
    std::string title_ = kTitle;
    std::string time_;
    bool paused_ = false;
    SDL_Renderer* renderer_ = nullptr;
    X11Facts x11_;
    int scale_ = 0;
    ScaleFilter filter_ = ScaleFilter::Sharp;
    bool fullscreen_ = false;
    SDL_Rect windowed_{};

    uint64_t drawn_ = 0;     // the shared picture's serial last drawn

    // window surface, or the player's own image of the window
    X11Image image_;
    SDL_Surface* surface_ = nullptr;
    int surfaceW_ = 0;
    int surfaceH_ = 0;
    Rect area_;
    std::optional<Scaler> scaler_;
    std::vector<uint32_t> staging_;

    // GPU renderer
    SDL_Texture* texture_ = nullptr;
    SDL_Texture* sharp_ = nullptr;
    int textureW_ = 0;
    int textureH_ = 0;
    int sharpW_ = 0;
    int sharpH_ = 0;
};

// Handling of one window event.
class EventHandler {
public:
    EventHandler(Machine& pc, Shared& shared, Window& window, SoundOut& sound)
        : pc_(pc), shared_(shared), window_(window), sound_(sound) {}

    bool redraw = false;
    bool quit = false;  // the user wants out at once (also during a reload)

    void handle(const SDL_Event& event) {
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

    // The first close ends the show as a key does; the second quits at once.
    void closeRequested() {
        ++closes_;
        if (closes_ >= 2) {
            quit = true;
            shared_.quit(pc_);
            return;
        }
        if (shared_.pause.paused()) togglePause();
        if (shared_.ended) {
            shared_.dismissed = true;
        } else {
            shared_.keys.push_back(kEscapeKey);
        }
    }

private:
    void togglePause() {
        shared_.pause.toggle();
        window_.setPaused(shared_.pause.paused());
    }

    void keyPressed(const SDL_KeyboardEvent& key) {
        const SDL_Scancode code = key.keysym.scancode;
        const auto modifiers = static_cast<uint16_t>(key.keysym.mod);
        switch (playerKey(code, modifiers)) {
        case PlayerKey::SeekForward:
            shared_.seekBy += kSeekStep;
            shared_.seekAsked = true;
            return;
        case PlayerKey::SeekBack:
            shared_.seekBy -= kSeekStep;
            shared_.seekAsked = true;
            return;
        case PlayerKey::SeekStart:
            shared_.seekToStart = true;
            shared_.seekBy = 0;
            shared_.seekAsked = true;
            return;
        case PlayerKey::FullscreenToggle:
            if (!key.repeat) {
                window_.toggleFullscreen();
                redraw = true;
            }
            return;
        case PlayerKey::Pause:
            if (!key.repeat) togglePause();
            return;
        case PlayerKey::SoundToggle:
            if (!key.repeat) sound_.toggle();
            return;
        case PlayerKey::Screenshot:
            if (!key.repeat) shared_.screenshotAsked = true;
            return;
        case PlayerKey::Record:
            if (!key.repeat) shared_.recordAsked = true;
            return;
        case PlayerKey::None:
            break;
        }
        const auto stroke = biosKeystroke(code, modifiers);
        if (!stroke) return;
        if (shared_.ended) {
            shared_.dismissed = true;
            return;
        }
        shared_.keys.push_back(*stroke);
    }

    Machine& pc_;
    Shared& shared_;
    Window& window_;
    SoundOut& sound_;
    int closes_ = 0;
};

// Without X11 or Wayland SDL falls back to drivers that show nothing; those
// count only when asked for by name (SDL_VIDEODRIVER).
bool onRealDisplay() {
    const char* driver = sdl().GetCurrentVideoDriver();
    if (!driver) return false;
    const std::string name = driver;
    if (name != "offscreen" && name != "dummy" && name != "evdev") return true;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    return asked && name == asked;
}

// Where a run of the show starts to be shown.
struct RunStart {
    SeekPoint point;          // the moment and the keys of the run to it
    bool paused = false;      // paused again there
    bool timeInTitle = false; // the title says the time reached
};

struct RunResult {
    int code = 0;
    std::shared_ptr<const IntroImage> next;  // a reload: play this one now
    std::optional<RunStart> again;           // a seek back or a reload: a run from power-on to there
    bool quit = false;
};

// Called by the machine after every refresh, on the one thread of the player:
// queues the sound, sleeps until the wall clock reaches the emulated time,
// shows what changed, then looks at the window's events and hands keys over.
class ShowPacer final : public MachineObserver {
public:
    ShowPacer(Machine& pc, SeekGate& gate, Shared& shared, SoundOut& sound, const PlayerOptions& options,
              Window& window, EventHandler& events, RunResult& result, const RunStart& from)
        : pc_(pc), gate_(gate), shared_(shared), sound_(sound), capture_(options.capture.get()), options_(options),
          window_(window), events_(events), result_(result), keys_(from.point.keys), pauseOnArrival_(from.paused),
          timeInTitle_(from.timeInTitle) {}

    void start() {
        sound_.restart(pc_, capture_);
        pacer_.anchor(pc_.now(), hostNowNs());
        nextReloadPoll_ = std::chrono::steady_clock::now() + kReloadPeriod;
    }

    void refreshFinished(const Frame& frame) override {
        if (gate_.arriving()) arrive();
        // Sound first, so the device queue is filled ahead of the wall clock.
        pacer_.shift(sound_.feed(pc_, capture_));
        if (capture_) {
            if (std::exchange(shared_.screenshotAsked, false)) capture_->screenshot(frame);
            if (std::exchange(shared_.recordAsked, false)) capture_->toggleRecording(pc_.now());
            capture_->refresh(frame, pc_.now());
        }
        const int64_t sleep = pacer_.sleepNs(pc_.now(), hostNowNs());
        if (sleep > 0 && !shared_.stop) std::this_thread::sleep_for(std::chrono::nanoseconds(sleep));
        publish(frame);
        lookAtWindow();
        if (shared_.pause.paused()) {
            // The clock stands at this refresh until the second press (or a quit).
            sound_.setPaused(true);
            shared_.pause.hold([this] {
                SDL_Event event;
                if (sdl().WaitEventTimeout(&event, kEventWaitMs) != 0) events_.handle(event);
                lookAtWindow();
            });
            sound_.setPaused(false);
            pacer_.anchor(pc_.now(), hostNowNs());
        }
        // Each key at the present emulated time, as a run from power-on
        // with the same keys gets it (a seek back runs one).
        while (!shared_.keys.empty()) {
            const TimedKey key{pc_.now(), shared_.keys.front()};
            pc_.scheduleKey(key.at, key.key);
            keys_.push_back(key);
            shared_.keys.pop_front();
        }
    }

private:
    // The first refresh shown after a seek: the clocks start there, the
    // whole picture is drawn, the sound before it is left out.
    void arrive() {
        sound_.skip(pc_, capture_);
        pacer_.anchor(pc_.now(), hostNowNs());
        full_ = true;
        if (pauseOnArrival_) {
            pauseOnArrival_ = false;
            if (!shared_.pause.paused()) shared_.pause.toggle();
            window_.setPaused(true);
        }
        if (timeInTitle_) {
            timeInTitle_ = false;
            window_.setTimeNote(showTime(gate_.target()));
            titleTimeUntil_ = std::chrono::steady_clock::now() + kTimeInTitle;
        }
    }

    // A seek key: later in the same run, the machine runs on headless to
    // there; earlier, the run is started again from power-on with the keys
    // pressed before that moment. A recording in progress ends here.
    void seek() {
        const Picos here = pc_.now();
        const Picos to = shared_.seekToStart ? 0 : std::max<Picos>(0, here + shared_.seekBy);
        shared_.seekAsked = false;
        shared_.seekToStart = false;
        shared_.seekBy = 0;
        const bool paused = shared_.pause.paused();
        window_.setTimeNote(showTime(to));
        titleTimeUntil_.reset();
        timeInTitle_ = true;
        if (to > here) {
            if (capture_) capture_->jumped(here);
            gate_.seekTo(to);
            pauseOnArrival_ = paused;
            if (paused) shared_.pause.toggle();  // out of the hold; paused again on arrival
            return;
        }
        result_.again = RunStart{{to, keysBefore(keys_, to)}, paused, true};
        shared_.quit(pc_);
    }

    // SIGTERM quits at once; SIGINT is a close of the window.
    void takeSignals() {
        if (gTerminateAsked.exchange(false)) {
            shared_.signalled = SIGTERM;
            events_.quit = true;
            shared_.quit(pc_);
        }
        for (int n = gInterruptsAsked.exchange(0); n > 0; --n) {
            events_.closeRequested();
            if (events_.quit) shared_.signalled = SIGINT;
        }
    }

    // The window's events, a reload when one is due, and whatever the window
    // has not shown yet.
    void lookAtWindow() {
        const auto now = std::chrono::steady_clock::now();
        if (window_.eventsWaiting() || now >= nextPump_) {
            nextPump_ = now + kPumpPeriod;
            SDL_Event event;
            while (sdl().PollEvent(&event) != 0) events_.handle(event);
        }
        takeSignals();
        if (shared_.stop) return;
        if (shared_.seekAsked) seek();
        if (titleTimeUntil_ && now >= *titleTimeUntil_) {
            titleTimeUntil_.reset();
            window_.setTimeNote({});
        }
        if (options_.reload && !result_.next && !shared_.stop && now >= nextReloadPoll_) {
            if (auto next = options_.reload()) {
                // The new show starts where this one stands.
                result_.next = std::move(next);
                const Picos here = pc_.now();
                result_.again = RunStart{{here, keysBefore(keys_, here)}, shared_.pause.paused(), true};
                shared_.quit(pc_);
            }
            nextReloadPoll_ = std::chrono::steady_clock::now() + kReloadPeriod;
        }
        if (window_.behind(shared_) || events_.redraw || full_) {
            window_.draw(shared_, events_.redraw || full_);
            events_.redraw = false;
            full_ = false;
        }
    }

    // Takes the refresh for the window, with the rows that differ from the
    // last one. The rows of the frame of the refresh before are still whole
    // (the machine draws the next refresh only after this call): the rows the
    // machine says may have changed are compared with them.
    void publish(const Frame& frame) {
        const SourceImage source = frameSource(frame);
        const int before = shared_.height;
        const std::array<const uint32_t*, Frame::kMaxRows> previous = shared_.rows;
        if (source.height <= 0 || source.width <= 0) {
            shared_.height = 0;
            return;
        }
        std::copy_n(source.rowTable, source.height, shared_.rows.begin());
        if (source.width != shared_.width || source.height != before) {
            shared_.width = source.width;
            shared_.height = source.height;
            shared_.reshaped = true;
            shared_.changed.add(0, source.height);
            ++shared_.serial;
            return;
        }
        const size_t bytes = static_cast<size_t>(source.width) * sizeof(uint32_t);
        auto same = [&](int row) {
            const uint32_t* now = source.row(row);
            const uint32_t* was = previous[static_cast<size_t>(row)];
            return now == was || std::memcmp(now, was, bytes) == 0;
        };
        int first = std::clamp(frame.changedFirst, 0, source.height);
        int last = std::clamp(frame.changedLast, first, source.height);
        while (first < last && same(first)) ++first;
        if (first == last) return;
        while (last > first + 1 && same(last - 1)) --last;
        shared_.changed.add(first, last);
        ++shared_.serial;
    }

    Machine& pc_;
    SeekGate& gate_;
    Shared& shared_;
    SoundOut& sound_;
    PlayerCapture* capture_;
    const PlayerOptions& options_;
    Window& window_;
    EventHandler& events_;
    RunResult& result_;
    std::vector<TimedKey> keys_;  // every key the run got, at its time
    bool pauseOnArrival_;
    bool timeInTitle_;
    std::optional<std::chrono::steady_clock::time_point> titleTimeUntil_;
    Pacer pacer_;
    std::chrono::steady_clock::time_point nextReloadPoll_;
    std::chrono::steady_clock::time_point nextPump_;
    bool full_ = true;  // the window is drawn whole at the first refresh
};

struct ShowOutcome {
    bool exited = false;
    uint8_t exitCode = 0;
    std::string error;
};

// The show, then DOS at its prompt with the end screen until a key, a close
// or the time is up.
void runShow(IntroImage& image, Machine& pc, ShowPacer& pacer, Shared& shared, ShowOutcome& outcome) {
    try {
        pacer.start();
        outcome.exitCode = runIntro(image, pc);
        outcome.exited = true;
        const std::string credit = trimmed(pc.textRows()[0]);
        std::printf("%s\n", credit.c_str());
        std::fflush(stdout);
        shared.ended = true;
        // DOS waits at its prompt; the machine runs on, refresh by refresh.
        const Picos until = pc.now() + kCreditScreenPicos;
        while (!shared.dismissed && pc.now() < until) pc.in(kInputStatusPort);
    } catch (const MachineHalted&) {
        // quit at once
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    pc.setObserver(nullptr);
}

// What a message about a missing window adds: where the show can be seen
// without one.
std::string withoutWindow(const PlayerOptions& options) {
    return options.withoutWindow.empty() ? std::string() : "; " + options.withoutWindow;
}

// One run of the show in the open window.
// The driver decodes parts of the image in place: it gets one of its own.
// Shown from `from`: the run up to there goes headless (see seek.hpp).
RunResult runOnce(const PlayerOptions& options, IntroImage& image, Window& window, SoundOut& sound,
                  const RunStart& from) {
    Shared shared;
    sound.startShow(tuneCanSound(image));

    // Images are checked on loading, so the show's setting always names a PC.
    auto pc = std::make_unique<Machine>(choosePc(options.pc, showPc(image)).value_or(TimingProfile{}));
    RunResult result;
    EventHandler events(*pc, shared, window, sound);
    SeekGate gate(*pc, nullptr);
    ShowPacer pacer(*pc, gate, shared, sound, options, window, events, result, from);
    gate.setShown(&pacer);
    bootForSeek(*pc, gate, from.point);
    ShowOutcome outcome;
    runShow(image, *pc, pacer, shared, outcome);
    if (options.capture) options.capture->finish(pc->now());
    window.setPaused(false);
    result.quit = events.quit;
    if (result.quit) {
        result.next = nullptr;
        result.again.reset();
    }
    if (!outcome.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName().c_str(), outcome.error.c_str());
        result.code = 1;
    } else if (shared.signalled != 0) {
        result.code = 128 + shared.signalled;
    } else {
        result.code = outcome.exited ? outcome.exitCode : 0;
    }
    return result;
}

// owned: the image when nobody else holds it. Each run plays a copy: a seek
// back runs the show again from the image as it was.
int playWithVideo(const PlayerOptions& options, std::shared_ptr<const IntroImage> image,
                  std::unique_ptr<IntroImage> owned) {
    Window window;
    if (const std::string error = window.open(options, showTitle(owned ? *owned : *image)); !error.empty()) {
        std::fprintf(stderr, "%s: cannot open a window (%s)%s\n", programName().c_str(), error.c_str(),
                     withoutWindow(options).c_str());
        return 1;
    }

    SoundOut sound(!options.mute);

    RunStart from{{picosOfSeconds(options.atSeconds), {}}, false, options.atSeconds > 0};
    for (;;) {
        if (owned) image = std::shared_ptr<const IntroImage>(std::move(owned));
        auto working = std::make_unique<IntroImage>(*image);
        RunResult result = runOnce(options, *working, window, sound, from);
        working.reset();
        if (!result.again) {
            sound.close();
            return result.code;
        }
        if (result.next) image = std::move(result.next);
        from = std::move(*result.again);
        window.restart();
    }
}

}  // namespace

int playShow(const PlayerOptions& options) {
    std::shared_ptr<const IntroImage> image = options.show;
    std::unique_ptr<IntroImage> owned;
    if (!image) {
        ImageLoad load = options.image.empty() ? defaultShow() : loadImageFile(options.image);
        if (!load.image) {
            std::fprintf(stderr, "%s: %s\n", programName().c_str(), load.error.c_str());
            return 1;
        }
        owned = std::move(load.image);
    }
    std::string missing;
    if (!loadSdl(&missing)) {
        std::fprintf(stderr, "%s: %s%s\n", programName().c_str(), missing.c_str(), withoutWindow(options).c_str());
        return 1;
    }
    // Wayland cannot be reached without its runtime directory; skipping it
    // spares the terminal its connection error.
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("XDG_RUNTIME_DIR")) {
        sdl().SetHint(SDL_HINT_VIDEODRIVER, "x11,KMSDRM");
    }
    // SIGTERM and SIGINT are the player's own (see SignalHandlers), not SDL's.
    sdl().SetHint("SDL_NO_SIGNAL_HANDLERS", "1");
    const SignalHandlers handlers;
    if (sdl().Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "%s: no display to open a window on (%s)%s\n", programName().c_str(), sdl().GetError(),
                     withoutWindow(options).c_str());
        return 1;
    }
    if (!onRealDisplay()) {
        sdl().Quit();
        std::fprintf(stderr, "%s: no display to open a window on (no X11 or Wayland)%s\n", programName().c_str(),
                     withoutWindow(options).c_str());
        return 1;
    }
    const int code = playWithVideo(options, std::move(image), std::move(owned));
    sdl().Quit();
    return code;
}

}  // namespace retrace
