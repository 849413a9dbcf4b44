// SPDX-License-Identifier: GPL-3.0-or-later
// The window player on Windows (the contract is player/window_player.hpp's
// playShow), on one thread: runIntro runs on the machine, and after every
// refresh the player queues the speaker's sound to waveOut, waits until the
// host's clock (QueryPerformanceCounter) reaches the refresh's emulated
// time while handling the window's messages, scales the rows that changed
// with the project's scaler into a 32-bit DIB section of the client area's
// size and copies them 1:1 (BitBlt: GDI scales nothing, so the window holds
// the pixels `retrace render --png --size` gives at that size), then hands
// waiting keys to the machine. Keys go through the one key map by position.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "image/image_file.hpp"
#include "files/file_util.hpp"
#include "files/program_path.hpp"
#include "files/windows/wide_text.hpp"
#include "frontends/scaler/scaler.hpp"
#include "machine/pc_profiles.hpp"
#include "player/window_player.hpp"
#include "frontends/win/png_file.hpp"
#include "frontends/win/scan_codes.hpp"
#include "machine/machine.hpp"
#include "music/player.hpp"
#include "player/keymap.hpp"
#include "player/pacing.hpp"
#include "player/prompt.hpp"
#include "player/seek.hpp"
#include "show/driver.hpp"

namespace retrace {

namespace {

constexpr Keystroke kEscapeKey{0x1B, 0x01};
constexpr Picos kCreditScreenPicos = 5 * kPicosPerSecond;  // the end screen stays this long
constexpr Picos kSeekStep = 5 * kPicosPerSecond;
constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr int kDefaultMaxScale = 3;
constexpr int kScreenshotWidth = 1440, kScreenshotHeight = 1080;
constexpr wchar_t kWindowClass[] = L"RetraceShow";

int64_t hostNowNs() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<int64_t>(t.QuadPart / frequency * kNanosPerSecond +
                                t.QuadPart % frequency * kNanosPerSecond / frequency);
}

// The speaker's sound through waveOut: 48 kHz mono 16-bit, whole buffers of
// 20 ms in emulated order. The device starts once kLead buffers wait, so a
// late refresh does not run it dry. Nothing is padded or dropped while the
// device keeps up, so what plays is what `render --wav` writes; a queue grown
// past half a second (the device's clock slower than the host's) loses its
// oldest part.
class WaveOut {
public:
    static constexpr int kChunk = kAudioSampleRate / 50;
    static constexpr int kBuffers = 16;
    static constexpr int kLead = 3;
    static constexpr size_t kMaxPending = kAudioSampleRate / 2;

    ~WaveOut() { close(); }

    bool open() {
        if (device_) return true;
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = kAudioSampleRate;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 2;
        format.nAvgBytesPerSec = kAudioSampleRate * 2;
        if (waveOutOpen(&device_, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            device_ = nullptr;
            return false;
        }
        for (int i = 0; i < kBuffers; ++i) {
            data_[i].assign(kChunk, 0);
            headers_[i] = WAVEHDR{};
            headers_[i].lpData = reinterpret_cast<LPSTR>(data_[i].data());
            headers_[i].dwBufferLength = kChunk * sizeof(int16_t);
            waveOutPrepareHeader(device_, &headers_[i], sizeof(WAVEHDR));
            headers_[i].dwFlags |= WHDR_DONE;  // free
        }
        waveOutPause(device_);
        return true;
    }
    bool isOpen() const { return device_ != nullptr; }

    void queue(const std::vector<int16_t>& samples) {
        if (!device_) return;
        pending_.insert(pending_.end(), samples.begin(), samples.end());
        if (pending_.size() > kMaxPending) pending_.erase(pending_.begin(), pending_.end() - kMaxPending);
        for (WAVEHDR& h : headers_) {
            if (pending_.size() < static_cast<size_t>(kChunk)) break;
            if (!(h.dwFlags & WHDR_DONE)) continue;
            std::copy_n(pending_.begin(), kChunk, reinterpret_cast<int16_t*>(h.lpData));
            pending_.erase(pending_.begin(), pending_.begin() + kChunk);
            h.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
            waveOutWrite(device_, &h, sizeof h);
            ++waiting_;
            written_ += kChunk;
        }
        if (!started_ && !paused_ && waiting_ >= kLead) {
            waveOutRestart(device_);
            started_ = true;
        }
    }
    void clear() {
        pending_.clear();
        if (!device_) return;
        waveOutReset(device_);  // the position starts again at 0
        waveOutPause(device_);
        started_ = false;
        waiting_ = 0;
        written_ = 0;
    }
    // Samples given and not played yet: the device's queue and what waits for a buffer.
    int queued() const {
        if (!device_) return 0;
        MMTIME time{};
        time.wType = TIME_SAMPLES;
        if (waveOutGetPosition(device_, &time, sizeof time) != MMSYSERR_NOERROR || time.wType != TIME_SAMPLES) return -1;
        const int64_t played = std::min<int64_t>(time.u.sample, written_);
        return static_cast<int>(written_ - played + static_cast<int64_t>(pending_.size()));
    }
    void setPaused(bool paused) {
        paused_ = paused;
        if (!device_ || !started_) return;
        paused ? waveOutPause(device_) : waveOutRestart(device_);
    }
    void close() {
        if (!device_) return;
        waveOutReset(device_);
        for (WAVEHDR& h : headers_) waveOutUnprepareHeader(device_, &h, sizeof h);
        waveOutClose(device_);
        device_ = nullptr;
    }

private:
    HWAVEOUT device_ = nullptr;
    WAVEHDR headers_[kBuffers]{};
    std::vector<int16_t> data_[kBuffers];
    std::deque<int16_t> pending_;
    int waiting_ = 0;      // buffers written since the device was last emptied
    int64_t written_ = 0;  // samples written since then
    bool started_ = false, paused_ = false;
};

// The show's sound: synthesised from the speaker's events at every refresh,
// played when the tune can sound and the sound is on (Ctrl+M; silence
// while off, so the tune keeps its place).
class Sound {
public:
    explicit Sound(bool on) : on_(on) {}
    void startShow(bool canSound) {
        canSound_ = canSound;
        openIfWanted();
    }
    void toggle() {
        on_ = !on_;
        openIfWanted();
    }
    // A new machine: its sound so far (the boot) is left out.
    void restart(Machine& pc) {
        synth_ = std::make_unique<SpeakerSynth>(kAudioSampleRate);
        skip(pc);
    }
    // A seek: the sound up to now is made and left out, the queue emptied.
    void skip(Machine& pc) {
        synth_->addEvents(pc.takeSpeakerEvents());
        samples_.clear();
        synth_->render(pc.now(), samples_);
        out_.clear();
    }
    // Queues the sound up to the machine's present time; gives the pacer's
    // nudge, which makes the emulation follow the sound card's clock.
    int64_t feed(Machine& pc) {
        synth_->addEvents(pc.takeSpeakerEvents());
        samples_.clear();
        synth_->render(pc.now(), samples_);
        if (!out_.isOpen()) return 0;
        if (!on_) std::fill(samples_.begin(), samples_.end(), int16_t{0});
        const int queued = out_.queued();
        out_.queue(samples_);
        // The nudge alone: nothing is padded or dropped here (see WaveOut).
        return queued < 0 ? 0 : policy_.plan(queued, static_cast<int>(samples_.size())).nudgeNs;
    }
    void setPaused(bool paused) { out_.setPaused(paused); }
    void close() { out_.close(); }

private:
    void openIfWanted() {
        if (on_ && canSound_ && !out_.isOpen() && !out_.open()) {
            std::fprintf(stderr, "%s: no sound device (waveOut); playing without sound\n", programName().c_str());
        }
    }
    bool on_;
    bool canSound_ = false;
    WaveOut out_;
    // The queue it keeps: the start's lead and half a buffer.
    AudioQueuePolicy policy_{kAudioSampleRate, WaveOut::kLead * WaveOut::kChunk + WaveOut::kChunk / 2, 0,
                             std::numeric_limits<int>::max()};
    std::unique_ptr<SpeakerSynth> synth_ = std::make_unique<SpeakerSynth>(kAudioSampleRate);
    std::vector<int16_t> samples_;
};

// What the window's messages ask of the player.
struct Requests {
    std::deque<Keystroke> keys;  // for the show, not yet given to the machine
    bool paused = false;
    bool pauseChanged = false;
    bool ended = false;          // the show has returned to DOS: the end screen
    bool dismissed = false;      // leave the end screen
    bool quit = false;           // a second close: at once
    bool screenshot = false;
    bool soundToggle = false;
    bool seekAsked = false, seekToStart = false;
    Picos seekBy = 0;
    int closes = 0;
};

// The window: a DIB section of the client area's size holding the picture
// as scaled, drawn 1:1.
class Window {
public:
    Window(Requests& requests, int scale) : requests_(requests), scale_(scale) {}
    ~Window() {
        // No DestroyWindow: the process's end takes the window with it (Wine
        // without a window manager waits seconds for a destroyed window).
        if (memory_) DeleteDC(memory_);
        if (bitmap_) DeleteObject(bitmap_);
    }

    std::string open(const std::string& title, bool fullscreen) {
        title_ = widened(title);
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Window::procedure;
        wc.hInstance = instance;
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        wc.hIconSm = wc.hIcon;
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&wc)) return "RegisterClassExW failed";
        RECT work{0, 0, 1024, 768};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const int s = scale_ > 0 ? scale_ : fittingScale(work.right - work.left, work.bottom - work.top, kDefaultMaxScale);
        RECT r{0, 0, kPictureUnitsWide * s, kPictureUnitsHigh * s};
        AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
        hwnd_ = CreateWindowExW(0, kWindowClass, title_.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, this);
        if (!hwnd_) return "CreateWindowExW failed";
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        SetForegroundWindow(hwnd_);
        if (fullscreen) toggleFullscreen();
        pump();
        return {};
    }

    // The window's messages, as many as are waiting.
    void pump() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    // Handles messages until the host's clock reaches dueNs.
    void waitUntil(int64_t dueNs) {
        for (;;) {
            pump();
            const int64_t now = hostNowNs();
            if (now >= dueNs || requests_.quit) return;
            const auto ms = static_cast<DWORD>((dueNs - now) / 1'000'000);
            MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
    }
    void waitForMessages(DWORD ms) {
        MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        pump();
    }

    // Takes the refresh's rows that changed and shows them.
    void present(const Frame& frame) {
        const SourceImage source = frameSource(frame);
        if (source.width <= 0 || source.height <= 0) return;
        bool whole = false;
        if (source.width != sourceW_ || source.height != sourceH_) {
            sourceW_ = source.width;
            sourceH_ = source.height;
            picture_.assign(static_cast<size_t>(sourceW_) * sourceH_, 0);
            whole = true;
        }
        const int first = whole ? 0 : std::clamp(frame.changedFirst, 0, sourceH_);
        const int last = whole ? sourceH_ : std::clamp(frame.changedLast, first, sourceH_);
        for (int y = first; y < last; ++y)
            std::memcpy(&picture_[static_cast<size_t>(y) * sourceW_], source.row(y), sourceW_ * sizeof(uint32_t));
        draw(whole || full_ ? 0 : first, whole || full_ ? sourceH_ : last);
    }
    void redrawWhole() { full_ = true; }

    void toggleFullscreen() {
        if (!fullscreen_) {
            placement_.length = sizeof placement_;
            GetWindowPlacement(hwnd_, &placement_);
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
            SetWindowLongPtrW(hwnd_, GWL_STYLE, WS_POPUP | WS_VISIBLE);
            const RECT& m = monitor.rcMonitor;
            SetWindowPos(hwnd_, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                         SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
            ShowCursor(FALSE);
        } else {
            SetWindowLongPtrW(hwnd_, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
            SetWindowPlacement(hwnd_, &placement_);
            SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
            ShowCursor(TRUE);
        }
        fullscreen_ = !fullscreen_;
    }
    // Paused, the title says where the show stands (to the tenth of a
    // second), and after a seek for 2 s where it went.
    void setPaused(bool paused, Picos at) {
        paused_ = paused;
        pausedAt_ = at;
        showTitle();
    }
    void setTimeNote(Picos at) {
        noteAt_ = at;
        noteUntilNs_ = hostNowNs() + 2 * kNanosPerSecond;
        showTitle();
    }
    // The time note goes when its time is up.
    void tick() {
        if (noteUntilNs_ != 0 && hostNowNs() >= noteUntilNs_) {
            noteUntilNs_ = 0;
            showTitle();
        }
    }

    // The picture as seen, at 1440 x 1080, as a PNG in the current folder.
    void screenshot() const {
        if (picture_.empty()) return;
        std::vector<uint32_t> pixels(static_cast<size_t>(kScreenshotWidth) * kScreenshotHeight, 0);
        const Rect box = fitAspect(kScreenshotWidth, kScreenshotHeight);
        const Scaler scaler(sourceW_, sourceH_, box.width, box.height, ScaleFilter::Sharp);
        scaler.scale(SourceImage{picture_.data(), sourceW_, sourceH_, sourceW_, nullptr},
                     pixels.data() + static_cast<ptrdiff_t>(box.y) * kScreenshotWidth + box.x, kScreenshotWidth);
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_s(&local, &now);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "retrace-%Y%m%d-%H%M%S", &local);
        std::string name = std::string(stamp) + ".png";
        for (int n = 2; GetFileAttributesW(widened(name).c_str()) != INVALID_FILE_ATTRIBUTES && n < 1000; ++n)
            name = std::string(stamp) + "-" + std::to_string(n) + ".png";
        if (auto e = writeFileAtomic(name, encodePng(pixels.data(), kScreenshotWidth, kScreenshotHeight))) {
            std::fprintf(stderr, "%s: screenshot: %s\n", programName().c_str(), e->c_str());
        } else {
            std::fprintf(stderr, "%s: screenshot %s\n", programName().c_str(), name.c_str());
        }
    }

private:
    static std::wstring timeText(Picos t) {
        const int64_t tenths = t / (kPicosPerSecond / 10);
        wchar_t text[32];
        std::swprintf(text, 32, L"%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                      static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
        return text;
    }
    void showTitle() {
        std::wstring text = title_;
        if (paused_) text += L" at " + timeText(pausedAt_) + L" (paused: press Pause)";
        else if (noteUntilNs_ != 0) text += L" at " + timeText(noteAt_);
        SetWindowTextW(hwnd_, text.c_str());
    }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
        if (message == WM_NCCREATE) {
            auto* created = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
            created->hwnd_ = hwnd;  // messages come before CreateWindowExW returns
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
        }
        auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        return self ? self->handle(hwnd, message, wp, lp) : DefWindowProcW(hwnd, message, wp, lp);
    }

    LRESULT handle(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
        switch (message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // Alt+F4 closes as the close box does (through WM_CLOSE).
            if (message == WM_SYSKEYDOWN && wp == VK_F4) break;
            keyPressed(static_cast<uint32_t>(lp), wp);
            return 0;
        case WM_KEYUP:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
            return 0;  // no menu for Alt or F10, no beep for Alt+key
        case WM_CLOSE:
            closeRequested();
            return 0;
        case WM_SIZE:
            resize(LOWORD(lp), HIWORD(lp));
            return 0;
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd, &paint);
            if (memory_) BitBlt(dc, 0, 0, width_, height_, memory_, 0, 0, SRCCOPY);
            EndPaint(hwnd, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        default:
            break;
        }
        return DefWindowProcW(hwnd, message, wp, lp);
    }

    // The first close runs the show's ending as a key does; the second quits at once.
    void closeRequested() {
        if (++requests_.closes >= 2) {
            requests_.quit = true;
            return;
        }
        if (requests_.paused) {
            requests_.paused = false;
            requests_.pauseChanged = true;
        }
        if (requests_.ended) requests_.dismissed = true;
        else requests_.keys.push_back(kEscapeKey);
    }

    void keyPressed(uint32_t lp, WPARAM vk) {
        const bool repeat = (lp >> 30) & 1;
        const SDL_Scancode code = scancodeOfKey(lp, vk);
        const uint16_t modifiers = heldModifiers();
        switch (playerKey(code, modifiers)) {
        case PlayerKey::SeekForward:
            requests_.seekBy += kSeekStep;
            requests_.seekAsked = true;
            return;
        case PlayerKey::SeekBack:
            requests_.seekBy -= kSeekStep;
            requests_.seekAsked = true;
            return;
        case PlayerKey::SeekStart:
            requests_.seekToStart = true;
            requests_.seekBy = 0;
            requests_.seekAsked = true;
            return;
        case PlayerKey::FullscreenToggle:
            if (!repeat) toggleFullscreen();
            return;
        case PlayerKey::Pause:
            if (!repeat) {
                requests_.paused = !requests_.paused;
                requests_.pauseChanged = true;
            }
            return;
        case PlayerKey::SoundToggle:
            if (!repeat) requests_.soundToggle = true;
            return;
        case PlayerKey::Screenshot:
            if (!repeat) requests_.screenshot = true;
            return;
        case PlayerKey::Record:  // no video encoders in this program
            return;
        case PlayerKey::None:
            break;
        }
        const auto stroke = biosKeystroke(code, modifiers);
        if (!stroke) return;
        if (requests_.ended) {
            requests_.dismissed = true;
            return;
        }
        requests_.keys.push_back(*stroke);
    }

    void resize(int w, int h) {
        if (w <= 0 || h <= 0 || (w == width_ && h == height_)) return;
        if (memory_) DeleteDC(memory_);
        if (bitmap_) DeleteObject(bitmap_);
        memory_ = nullptr;
        bitmap_ = nullptr;
        pixels_ = nullptr;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap_) return;
        memory_ = CreateCompatibleDC(nullptr);
        SelectObject(memory_, bitmap_);
        pixels_ = static_cast<uint32_t*>(bits);  // 0x00RRGGBB, as the machine's rows
        width_ = w;
        height_ = h;
        std::fill_n(pixels_, static_cast<size_t>(w) * h, 0u);  // the bars beside the picture
        scaler_.reset();
        if (!picture_.empty()) draw(0, sourceH_);
        InvalidateRect(hwnd_, nullptr, FALSE);
    }

    void draw(int first, int last) {
        if (!pixels_ || picture_.empty() || first >= last) return;
        const Rect box = pictureRect(width_, height_, scale_);
        if (!scaler_ || scaler_->sourceWidth() != sourceW_ || scaler_->sourceHeight() != sourceH_ ||
            scaler_->width() != box.width || scaler_->height() != box.height) {
            scaler_ = std::make_unique<Scaler>(sourceW_, sourceH_, box.width, box.height, ScaleFilter::Sharp);
            first = 0;
            last = sourceH_;
        }
        full_ = false;
        scaler_->scaleRows(SourceImage{picture_.data(), sourceW_, sourceH_, sourceW_, nullptr},
                           pixels_ + static_cast<ptrdiff_t>(box.y) * width_ + box.x, width_, first, last);
        const auto [y0, y1] = scaler_->outputRows(first, last);
        GdiFlush();
        HDC dc = GetDC(hwnd_);
        BitBlt(dc, box.x, box.y + y0, box.width, y1 - y0, memory_, box.x, box.y + y0, SRCCOPY);
        ReleaseDC(hwnd_, dc);
    }

    Requests& requests_;
    int scale_;
    std::wstring title_;
    HWND hwnd_ = nullptr;
    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    uint32_t* pixels_ = nullptr;
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> picture_;  // the last refresh's picture, as the machine made it
    int sourceW_ = 0, sourceH_ = 0;
    std::unique_ptr<Scaler> scaler_;
    bool full_ = true;
    bool fullscreen_ = false;
    bool paused_ = false;
    Picos pausedAt_ = 0, noteAt_ = 0;
    int64_t noteUntilNs_ = 0;  // the time note shows until then (0: none)
    WINDOWPLACEMENT placement_{};
};

// Where a run of the show starts to be shown.
struct RunStart {
    SeekPoint point;
    bool paused = false;
};

// After every refresh: sound, pace, picture, requests, keys.
class ShowPacer final : public MachineObserver {
public:
    ShowPacer(Machine& pc, SeekGate& gate, Window& window, Sound& sound, Requests& requests, const RunStart& from)
        : pc_(pc), gate_(gate), window_(window), sound_(sound), requests_(requests), keys_(from.point.keys),
          pauseOnArrival_(from.paused) {}

    std::optional<RunStart> again;  // a seek back: a run from power-on to there

    void start() {
        sound_.restart(pc_);
        pacer_.anchor(pc_.now(), hostNowNs());
    }

    void refreshFinished(const Frame& frame) override {
        if (gate_.arriving()) arrive();
        pacer_.shift(sound_.feed(pc_));
        window_.waitUntil(hostNowNs() + pacer_.sleepNs(pc_.now(), hostNowNs()));
        window_.present(frame);
        lookAtRequests();
        if (requests_.paused) {
            sound_.setPaused(true);
            while (requests_.paused && !requests_.quit) {
                window_.waitForMessages(100);
                lookAtRequests();
            }
            sound_.setPaused(false);
            pacer_.anchor(pc_.now(), hostNowNs());
        }
        // Each key at the present emulated time, as a run from power-on with
        // the same keys gets it (a seek back runs one).
        while (!requests_.keys.empty()) {
            const TimedKey key{pc_.now(), requests_.keys.front()};
            pc_.scheduleKey(key.at, key.key);
            keys_.push_back(key);
            requests_.keys.pop_front();
        }
    }

private:
    void arrive() {
        sound_.skip(pc_);
        pacer_.anchor(pc_.now(), hostNowNs());
        window_.redrawWhole();
        if (pauseOnArrival_) {
            pauseOnArrival_ = false;
            requests_.paused = true;
            requests_.pauseChanged = true;
        }
    }

    void lookAtRequests() {
        if (requests_.quit) {
            pc_.requestHalt();
            return;
        }
        if (std::exchange(requests_.pauseChanged, false)) window_.setPaused(requests_.paused, pc_.now());
        window_.tick();
        if (std::exchange(requests_.soundToggle, false)) sound_.toggle();
        if (std::exchange(requests_.screenshot, false)) window_.screenshot();
        if (requests_.seekAsked) seek();
    }

    // Later in the same run: the machine runs on headless to there. Earlier:
    // the run is started again from power-on with the keys pressed before then.
    void seek() {
        const Picos here = pc_.now();
        const Picos to = requests_.seekToStart ? 0 : std::max<Picos>(0, here + requests_.seekBy);
        requests_.seekAsked = requests_.seekToStart = false;
        requests_.seekBy = 0;
        const bool paused = requests_.paused;
        requests_.paused = false;
        window_.setTimeNote(to);
        if (to > here) {
            gate_.seekTo(to);
            pauseOnArrival_ = paused;
            return;
        }
        again = RunStart{{to, keysBefore(keys_, to)}, paused};
        pc_.requestHalt();
    }

    Machine& pc_;
    SeekGate& gate_;
    Window& window_;
    Sound& sound_;
    Requests& requests_;
    std::vector<TimedKey> keys_;
    bool pauseOnArrival_;
    Pacer pacer_;
};

struct RunResult {
    int code = 0;
    std::optional<RunStart> again;
};

RunResult runOnce(IntroImage& image, Window& window, Sound& sound, Requests& requests, const RunStart& from) {
    requests.ended = requests.dismissed = false;
    sound.startShow(tuneCanSound(image));
    // Images are checked on loading, so the show's setting always names a PC.
    auto pc = std::make_unique<Machine>(choosePc("", showPc(image)).value_or(TimingProfile{}));
    SeekGate gate(*pc, nullptr);
    ShowPacer pacer(*pc, gate, window, sound, requests, from);
    gate.setShown(&pacer);
    bootForSeek(*pc, gate, from.point);
    RunResult result;
    try {
        pacer.start();
        result.code = runIntro(image, *pc);
        std::printf("%s\n", creditLine(*pc).c_str());
        std::fflush(stdout);
        requests.ended = true;
        // DOS waits at its prompt; the machine runs on, refresh by refresh.
        const Picos until = pc->now() + kCreditScreenPicos;
        while (!requests.dismissed && !requests.quit && pc->now() < until) pc->in(kInputStatusPort);
    } catch (const MachineHalted&) {
        // quit at once, or a seek back
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", programName().c_str(), e.what());
        result.code = 1;
    }
    pc->setObserver(nullptr);
    if (!requests.quit) result.again = pacer.again;
    return result;
}

}  // namespace

int playShow(const PlayerOptions& options) {
    std::shared_ptr<const IntroImage> image = options.show;
    if (!image) {
        ImageLoad load = options.image.empty() ? defaultShow() : loadImageFile(options.image);
        if (!load.image) {
            std::fprintf(stderr, "%s: %s\n", programName().c_str(), load.error.c_str());
            return 1;
        }
        image = std::move(load.image);
    }
    Requests requests;
    Window window(requests, options.scale);
    if (const std::string error = window.open(showTitle(*image), options.fullscreen); !error.empty()) {
        std::fprintf(stderr, "%s: cannot open a window (%s)\n", programName().c_str(), error.c_str());
        return 1;
    }
    timeBeginPeriod(1);
    Sound sound(!options.mute);
    RunStart from{{picosOfSeconds(options.atSeconds), {}}, false};
    int code = 0;
    for (;;) {
        auto working = std::make_unique<IntroImage>(*image);  // the driver decodes parts of it in place
        RunResult result = runOnce(*working, window, sound, requests, from);
        code = result.code;
        if (!result.again) break;
        from = std::move(*result.again);
        requests.closes = 0;  // the show from there: a close ends it again first
    }
    sound.close();
    timeEndPeriod(1);
    return code;
}

}  // namespace retrace
