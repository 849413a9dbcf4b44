// SPDX-License-Identifier: GPL-3.0-or-later
// Videos and animated GIFs of a run, the frame files and the progress line.
#include "frontends/capture/capture.hpp"
#include "frontends/capture/frame_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <thread>

#include "audio/speaker_synth.hpp"
#include "files/elf_file.hpp"
#include "files/file_util.hpp"
#include "files/program_path.hpp"
#include "frontends/capture/codec_module.hpp"
#include "frontends/capture/gif_recording.hpp"
#include "frontends/capture/pictures.hpp"

namespace retrace {

namespace {

// 0x00RRGGBB to BT.709 limited-range Y'CbCr packed as 0x00YYUUVV, in 1/65536ths.
uint32_t yuvOf(uint32_t rgb) {
    const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF),
              b = static_cast<int>(rgb & 0xFF);
    // Y = 16 + 219/255 (0.2126 R + 0.7152 G + 0.0722 B); Cb, Cr = 128 + 224/255 (B - Y') / 1.8556, (R - Y') / 1.5748
    const int y = (11966 * r + 40254 * g + 4064 * b + (16 << 16) + 32768) >> 16;
    const int u = (-6596 * r - 22189 * g + 28784 * b + (128 << 16) + 32768) >> 16;
    const int v = (28784 * r - 26145 * g - 2639 * b + (128 << 16) + 32768) >> 16;
    return static_cast<uint32_t>(y << 16 | u << 8 | v);
}

}  // namespace

// ---- the codec module -----------------------------------------------------------

namespace {

const codecs::Api* loadCodecs(std::string& error) {
    static std::once_flag once;
    static const codecs::Api* api = nullptr;
    static std::string failure;
    static constexpr const char* kModule = "libretrace_codecs.so";
    std::call_once(once, [] {
        // Beside the program (a build tree), in the installed tree's private
        // folder, and last on the library path.
        std::vector<std::string> candidates = companionCandidates(kModule);
        candidates.push_back(kModule);
        std::string broken;  // a module that is there but does not load
        for (const std::string& path : candidates) {
            const bool named = path.find('/') != std::string::npos;
            struct stat st {};
            if (named && ::stat(path.c_str(), &st) != 0) continue;  // not there: the message lists where it looked
            // A file cut short would be mapped past its end: SIGBUS in the loader.
            if (auto damaged = named ? elfFileProblem(path, ElfKind::SharedLibrary) : std::nullopt) {
                if (broken.empty()) broken = *damaged + " (a damaged install: reinstall retrace)";
                continue;
            }
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* e = dlerror();
                if (named && broken.empty()) broken = e ? e : path + ": cannot be loaded";
                continue;
            }
            auto entry = reinterpret_cast<const codecs::Api* (*)()>(dlsym(handle, "retrace_codecs_api"));
            const codecs::Api* found = entry ? entry() : nullptr;
            if (found && found->version == codecs::kApiVersion) {
                api = found;
                return;
            }
            dlclose(handle);
            if (broken.empty()) broken = path + ": not a matching codec module";
        }
        std::string looked;
        for (const std::string& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
        if (candidates.size() == 1) looked = "the library path (the program's own file was not found)";
        else looked.replace(looked.rfind(", "), std::string::npos, " and the library path");
        failure = broken.empty() ? std::string("cannot load the video and GIF encoders: ") + kModule +
                                       " is missing (looked at " + looked + ")"
                                 : std::string("cannot load the video and GIF encoders: ") + broken;
    });
    if (!api) error = failure;
    return api;
}

}  // namespace
// ---- the recorder ------------------------------------------------------------------

struct VideoRecorder::Impl {
    // Frames are scaled and encoded on a thread of the recorder's own: the
    // caller (the show's thread) only copies each refresh into a short queue.
    struct Job {
        Frame frame;
        Picos end = 0;
        bool hasFrame = false;
        std::vector<SpeakerEvent> events;
    };
    // The file: staged in the caller's transaction or in one of the
    // recorder's own (declared before the encoders, which write to its
    // descriptor and so must go first).
    std::unique_ptr<FileTransaction> ownFiles;
    FileTransaction* files = nullptr;
    int fd = -1;     // the staged file, or a pipe or device written directly
    int spool = -1;  // an unnamed temporary file the encoder writes when fd cannot seek
    uint64_t bytes = 0;  // the finished file's
    ~Impl() {
        stopWorker();
        video.reset();
        gifEncoder.reset();
        if (spool >= 0) ::close(spool);
    }

    std::thread worker;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::vector<Frame> spare;                 // frames to reuse, to spare allocations
    bool closing = false;
    std::atomic<bool> running{false};         // the caller's view
    std::vector<SpeakerEvent> pendingEvents;  // caller side, go with the next job
    static constexpr size_t kQueue = 3;

    void push(Job job) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return jobs.size() < kQueue; });
        jobs.push_back(std::move(job));
        changed.notify_all();
    }

    void stopWorker() {
        if (!worker.joinable()) return;
        {
            std::lock_guard guard(lock);
            closing = true;
        }
        changed.notify_all();
        worker.join();
    }

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return closing || !jobs.empty(); });
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            changed.notify_all();
            if (active) handle(job);
            if (!active) running = false;
            std::lock_guard guard(lock);
            if (job.hasFrame && spare.size() < kQueue + 1) spare.push_back(std::move(job.frame));
        }
    }

    void handle(Job& job) {
        if (synth && !job.events.empty()) synth->addEvents(job.events);
        if (!job.hasFrame) return;
        if (gif) {
            if (!gif->addFrame(job.frame, job.end)) fail(gifEncoder->error());
            return;
        }
        // Output instants before this refresh ended show it: earlier ones were
        // handled with the refreshes before.
        if (job.end > start) {
            if (!haveFrame || job.frame.mode != frame.mode || !job.frame.samePicture(frame)) {
                std::swap(frame, job.frame);
                scaledIsCurrent = false;
            }
            haveFrame = true;
            while (active && instant(next) < job.end) emit();
        }
        soundUntil(job.end);
    }

    std::string path;
    CaptureFormat format = CaptureFormat::Mp4;
    VideoOptions options;
    Picos start = 0;
    int64_t rateNum = 0, rateDen = 1;   // output frames per second
    uint64_t next = 0;                   // next output frame
    bool active = false;
    std::string error;

    // The refresh last handed over, and whether the scaled picture is of it.
    Frame frame;
    bool haveFrame = false;
    bool scaledIsCurrent = false;
    std::vector<uint32_t> scaled;
    // YUV 4:2:0 planes of the scaled picture for the H.264 and VP9 encoders.
    bool yuv = false;
    std::vector<uint8_t> packedY, packedU, packedV;
    std::vector<uint32_t> planesFrom;  // the source picture the planes show
    int planesWidth = 0;
    std::vector<uint8_t> planeY, planeU, planeV;

    // Video
    std::unique_ptr<codecs::VideoEncoder> video;
    std::unique_ptr<SpeakerSynth> synth;
    Picos soundDone = 0;
    std::vector<int16_t> samples;

    // GIF
    std::unique_ptr<GifRecording> gif;
    std::unique_ptr<codecs::GifEncoder> gifEncoder;

    // Time of output frame n's instant: start + (n + 1/2) / rate.
    Picos instant(uint64_t n) const { return outputInstant(start, rateNum, rateDen, n); }

    bool fail(const std::string& message) {
        if (error.empty()) error = message;
        active = false;
        return false;
    }

    const std::vector<uint32_t>& scaledFrame() {
        if (!scaledIsCurrent) {
            scaled.resize(static_cast<size_t>(options.size.width) * static_cast<size_t>(options.size.height));
            scaleInto(frameSource(frame), scaled.data(), options.size.width, options.size.height, options.filter);
            scaledIsCurrent = true;
        }
        return scaled;
    }

    // The picture scaled in YUV: Y at full size, Cb and Cr at half size each
    // way (the area filter averages each 2x2 block). Cheaper than converting
    // the scaled RGB picture, and the same picture to within rounding.
    void makeYuvPlanes() {
        const SourceImage src = frameSource(frame);
        const size_t n = static_cast<size_t>(src.width) * static_cast<size_t>(src.height);
        // Only rows that changed since the last picture are scaled again.
        int first = 0, last = src.height;
        if (planesFrom.size() == n && planesWidth == src.width) {
            first = src.height, last = 0;
            for (int y = 0; y < src.height; ++y) {
                const uint32_t* row = src.row(y);
                if (std::equal(row, row + src.width, planesFrom.begin() + static_cast<ptrdiff_t>(y) * src.width)) continue;
                first = std::min(first, y);
                last = y + 1;
            }
            if (first >= last) return;
        } else {
            planesFrom.resize(n);
            planesWidth = src.width;
        }
        for (int y = first; y < last; ++y)
            std::copy_n(src.row(y), src.width, planesFrom.begin() + static_cast<ptrdiff_t>(y) * src.width);
        packedY.resize(n);
        packedU.resize(n);
        packedV.resize(n);
        uint32_t lastRgb = 0, lastYuv = yuvOf(0);
        for (int y = first; y < last; ++y) {
            const uint32_t* row = src.row(y);
            for (int x = 0; x < src.width; ++x) {
                const uint32_t c = row[x];
                if (c != lastRgb) lastRgb = c, lastYuv = yuvOf(c);
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(src.width) + static_cast<size_t>(x);
                packedY[i] = static_cast<uint8_t>(lastYuv >> 16);
                packedU[i] = static_cast<uint8_t>(lastYuv >> 8);
                packedV[i] = static_cast<uint8_t>(lastYuv);
            }
        }
        const int w = options.size.width, h = options.size.height;
        const bool whole = first == 0 && last == src.height;
        planeY.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        planeU.resize(static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2));
        planeV.resize(planeU.size());
        // Scaled into the 4:3 area; bars black (Y 16, Cb Cr 128).
        auto plane = [&](const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int pw, int ph, uint8_t bars) {
            const Rect fit = fitAspect(pw, ph);
            if (whole && (fit.width != pw || fit.height != ph)) std::fill(out.begin(), out.end(), bars);
            if (fit.width <= 0 || fit.height <= 0) return;
            scalerFor(src.width, src.height, fit.width, fit.height, options.filter)
                ->scalePlane(in.data(), src.width, out.data() + static_cast<ptrdiff_t>(fit.y) * pw + fit.x, pw, first,
                            last);
        };
        plane(packedY, planeY, w, h, 16);
        plane(packedU, planeU, w / 2, h / 2, 128);
        plane(packedV, planeV, w / 2, h / 2, 128);
    }

    void emit() {
        if (yuv) {
            if (!scaledIsCurrent) {
                makeYuvPlanes();
                scaledIsCurrent = true;
            }
            if (!video->addFrameYuv(planeY.data(), planeU.data(), planeV.data())) fail(video->error());
        } else {
            const auto& picture = scaledFrame();
            if (!video->addFrame(picture.data(), options.size.width)) fail(video->error());
        }
        ++next;
    }

    void soundUntil(Picos until) {
        if (!synth || until <= soundDone) return;
        samples.clear();
        synth->render(until, samples);
        // Samples before the recording started are dropped.
        const int64_t first = (start / kPicosPerSecond) * kAudioSampleRate +
                              (start % kPicosPerSecond) * kAudioSampleRate / kPicosPerSecond;
        const int64_t rendered = synth->samplesRendered();
        const int64_t begin = rendered - static_cast<int64_t>(samples.size());
        const int64_t skip = std::clamp<int64_t>(first - begin, 0, static_cast<int64_t>(samples.size()));
        if (!video->addAudio(samples.data() + skip, samples.size() - static_cast<size_t>(skip))) fail(video->error());
        soundDone = until;
    }

    std::optional<std::string> begin(const std::string& target, CaptureFormat format, const VideoOptions& options,
                                     Picos startTime, FileTransaction* callerFiles);
    std::optional<std::string> complete(Picos end);
};

VideoRecorder::VideoRecorder() : impl_(std::make_unique<Impl>()) {}
VideoRecorder::~VideoRecorder() = default;

bool VideoRecorder::recording() const { return impl_->running; }
const std::string& VideoRecorder::path() const { return impl_->path; }
uint64_t VideoRecorder::bytesWritten() const { return impl_->bytes; }
uint64_t VideoRecorder::framesWritten() const { return impl_->gif ? impl_->gif->imagesWritten() : impl_->next; }

namespace {

// An unnamed file for a video bound for a pipe or device: nothing is left of
// it however the program ends.
int unnamedFile() {
    const char* tmp = std::getenv("TMPDIR");
    for (const char* dir : {tmp && *tmp ? tmp : "/tmp", "/tmp", "/var/tmp"}) {
        const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
    return -1;
}

}  // namespace

std::optional<std::string> VideoRecorder::start(const std::string& path, CaptureFormat format,
                                                const VideoOptions& options, Picos startTime, FileTransaction* files) {
    impl_ = std::make_unique<Impl>();
    if (auto e = impl_->begin(path, format, options, startTime, files)) {
        impl_ = std::make_unique<Impl>();  // the staged file is dropped with the encoders
        impl_->path = path;
        return shownName(path) + ": " + *e;
    }
    return std::nullopt;
}

std::optional<std::string> VideoRecorder::Impl::begin(const std::string& target, CaptureFormat outputFormat,
                                                      const VideoOptions& opts, Picos startTime,
                                                      FileTransaction* callerFiles) {
    Impl& m = *this;
    m.path = target;
    m.format = outputFormat;
    m.options = opts;
    m.start = startTime;
    const int w = options.size.width, h = options.size.height;
    if (w < 1 || h < 1 || w > kMaxCaptureSide || h > kMaxCaptureSide) return "the size is out of range";
    std::string why;
    const bool known = format == CaptureFormat::Gif || format == CaptureFormat::Mp4 || format == CaptureFormat::Webm ||
                       format == CaptureFormat::Mkv;
    if (!known) return std::string("not a video format: ") + captureFormatName(format);
    if (options.lossless && format != CaptureFormat::Mkv) return "a lossless video needs .mkv (FFV1)";
    const codecs::Api* api = loadCodecs(why);
    if (!api) return why;
    // The file, staged before any work: a folder that cannot take it fails now.
    if (!callerFiles) {
        m.ownFiles = std::make_unique<FileTransaction>();
        callerFiles = m.ownFiles.get();
    }
    m.files = callerFiles;
    if (auto e = m.files->addStream(target == "-" ? "/dev/stdout" : target, m.fd)) {
        // The transaction's message names the file; the caller adds it again.
        const std::string named = shownName(target == "-" ? "/dev/stdout" : target) + ": ";
        return e->rfind(named, 0) == 0 ? e->substr(named.size()) : *e;
    }
    // The encoders write, seek and read back from the start: the temporary
    // file the transaction made does; standard output redirected to a file
    // (write only, maybe appended to) or a pipe gets a copy at the end.
    struct stat st {};
    const int flags = ::fcntl(m.fd, F_GETFL);
    const bool seekable = ::fstat(m.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && flags >= 0 &&
                          (flags & O_ACCMODE) == O_RDWR && !(flags & O_APPEND) && ::lseek(m.fd, 0, SEEK_CUR) == 0;
    int encoderFd = m.fd;
    if (!seekable && format != CaptureFormat::Gif) {
        m.spool = unnamedFile();
        if (m.spool < 0) return "cannot make a temporary file for the video: " + std::string(std::strerror(errno));
        encoderFd = m.spool;
    }
    if (format == CaptureFormat::Gif) {
        m.gif = std::make_unique<GifRecording>(options.gifPalette, CaptureSize{w, h}, options.fps, startTime);
        codecs::GifSettings settings{w, h, m.gif->palette().colours, encoderFd};
        m.gifEncoder.reset(api->createGif(settings, why));
        if (!m.gifEncoder) return why;
        m.gif->setEncoder(m.gifEncoder.get());
    } else {
        if (!options.lossless && (w % 2 || h % 2))
            return "a video needs an even width and height (" + std::to_string(w) + "x" + std::to_string(h) + ")";
        codecs::VideoSettings settings;
        settings.width = w;
        settings.height = h;
        if (options.fps > 0) {
            // Rates to a thousandth of a frame per second.
            settings.rateNum = static_cast<int>(std::lround(options.fps * 1000));
            settings.rateDen = 1000;
        } else {
            // The mode 13h refresh: 25.175 MHz / (800 x 449) = 125875/1796 Hz.
            settings.rateNum = 125875;
            settings.rateDen = 1796;
        }
        m.rateNum = settings.rateNum;
        m.rateDen = settings.rateDen;
        if (format == CaptureFormat::Webm) {
            settings.container = "webm";
            settings.videoCodec = "vp9";
            settings.audioCodec = "opus";
        } else {
            settings.container = format == CaptureFormat::Mp4 ? "mp4" : "matroska";
            settings.videoCodec = options.lossless ? "ffv1" : "h264";
            settings.audioCodec = "aac";
        }
        settings.fd = encoderFd;
        m.video.reset(api->createVideo(settings, why));
        if (!m.video) return why;
        m.synth = std::make_unique<SpeakerSynth>();
        m.soundDone = 0;
        m.yuv = !options.lossless;
    }
    m.active = true;
    m.running = true;
    m.worker = std::thread([&m] { m.work(); });
    return std::nullopt;
}

void VideoRecorder::addFrame(const Frame& frame, Picos refreshEnd) {
    Impl& m = *impl_;
    if (!m.running) return;
    Impl::Job job;
    std::vector<Frame> dropped;
    {
        std::lock_guard guard(m.lock);
        // Spares of another picture size are let go: a text-mode frame is
        // four times a graphics one, and the copy below would keep its memory.
        for (auto it = m.spare.begin(); it != m.spare.end();) {
            if (it->width == frame.width && it->rows == frame.rows) {
                ++it;
                continue;
            }
            dropped.push_back(std::move(*it));
            it = m.spare.erase(it);
        }
        if (!m.spare.empty()) {
            job.frame = std::move(m.spare.back());
            m.spare.pop_back();
        }
    }
    dropped.clear();
    job.frame = frame;  // its own pixels, in the spare's memory
    job.end = refreshEnd;
    job.hasFrame = true;
    job.events = std::move(m.pendingEvents);
    m.pendingEvents.clear();
    m.push(std::move(job));
}

void VideoRecorder::addSpeakerEvents(const SpeakerEvent* events, size_t count) {
    Impl& m = *impl_;
    if (!m.running || !m.synth || count == 0) return;
    m.pendingEvents.insert(m.pendingEvents.end(), events, events + count);
}

std::optional<std::string> VideoRecorder::finish(Picos end) {
    Impl& m = *impl_;
    if (auto e = m.complete(end)) {
        m.video.reset();
        m.gifEncoder.reset();
        m.ownFiles.reset();  // not written
        return shownName(m.path) + ": " + *e;
    }
    return std::nullopt;
}

std::optional<std::string> VideoRecorder::Impl::complete(Picos end) {
    Impl& m = *this;
    if (!m.worker.joinable() && m.error.empty()) return std::string("no recording was started");
    if (!m.pendingEvents.empty()) {
        Impl::Job last;
        last.events = std::move(m.pendingEvents);
        m.push(std::move(last));
    }
    m.stopWorker();
    m.running = false;
    if (!m.error.empty()) return m.error;
    if (m.gif) {
        if (!m.gif->finish(end)) m.fail(m.gifEncoder->error());
    } else if (m.video) {
        if (m.haveFrame)
            while (m.active && m.instant(m.next) < end) m.emit();
        m.soundUntil(end);
        if (m.error.empty() && !m.video->finish()) m.fail(m.video->error());
    }
    m.active = false;
    if (!m.error.empty()) return m.error;
    struct stat written {};
    if (::fstat(m.spool >= 0 ? m.spool : m.fd, &written) == 0 && S_ISREG(written.st_mode))
        m.bytes = static_cast<uint64_t>(written.st_size);
    if (m.spool >= 0) {
        // The whole file to the pipe or device.
        if (m.fd == STDOUT_FILENO || m.path == "-") std::fflush(stdout);
        uint8_t buffer[1 << 16];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(m.spool, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::string("cannot read the temporary file back: ") + std::strerror(errno);
            if (n == 0) break;
            at += n;
            for (ssize_t done = 0; done < n;) {
                const ssize_t put = ::write(m.fd, buffer + done, static_cast<size_t>(n - done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return std::string("cannot write: ") + (errno == ENOSPC ? "the device is full" : std::strerror(errno));
                done += put;
            }
        }
        ::close(std::exchange(m.spool, -1));
    }
    if (m.ownFiles) {
        // The encoders are done with the descriptor, which the commit closes.
        m.video.reset();
        m.gifEncoder.reset();
        if (auto e = m.ownFiles->commit()) {
            const std::string named = shownName(m.path) + ": ";
            return e->rfind(named, 0) == 0 ? e->substr(named.size()) : *e;
        }
    }
    return std::nullopt;
}

// ---- watching a run ------------------------------------------------------------

CaptureObserver::CaptureObserver(Machine& pc, VideoRecorder* recorder, ProgressLine* progress)
    : pc_(pc), recorder_(recorder), progress_(progress) {}

CaptureObserver::~CaptureObserver() = default;

std::optional<std::string> CaptureObserver::writeFramesTo(const std::string& dir) {
    frames_ = std::make_unique<FolderWriter>();
    if (auto e = frames_->open(dir)) {
        frames_.reset();
        return e;
    }
    return std::nullopt;
}

std::optional<std::string> CaptureObserver::commitFrames() {
    if (!frames_) return std::nullopt;
    if (frameFiles_) {
        auto e = frameFiles_->finish();
        frameFiles_.reset();
        if (e) {
            frames_.reset();
            return e;
        }
    }
    auto result = frames_->commit();
    frames_.reset();
    return result;
}

void CaptureObserver::refreshFinished(const Frame& frame) {
    const Picos end = clock_.refreshEnded(frame, pc_.now());
    if (recorder_) {
        const auto& events = pc_.speakerEvents();
        recorder_->addSpeakerEvents(events.data() + eventsSeen_, events.size() - eventsSeen_);
        eventsSeen_ = events.size();
        recorder_->addFrame(frame, end);
        // A failed write (a full disk) ends the run: the rest could not be kept.
        if (!recorder_->recording()) pc_.requestHalt();
    }
    // Named by the refresh's number from power-on, also when the frames start later (render --from).
    if (frames_ && error.empty() && frame.number % every == 0) {
        char name[32];
        std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(frame.number));
        if (!frameFiles_) frameFiles_ = std::make_unique<FrameFiles>(*frames_, frameSize, filter);
        if (auto e = frameFiles_->queue(name, frame)) {
            error = *e;
            pc_.requestHalt();
        } else {
            // The name it has once the folder is in place.
            const std::string path = frames_->dir() + "/" + name;
            if (framesWritten++ == 0) firstFrame = path;
            lastFrame = path;
        }
    }
    if (progress_) progress_->update(pc_.seconds());
}

// ---- progress -------------------------------------------------------------------

ProgressLine::ProgressLine(double totalSeconds, bool enabled)
    : total_(totalSeconds), enabled_(enabled && ::isatty(STDERR_FILENO) == 1),
      begin_(std::chrono::steady_clock::now()), lastDraw_(begin_) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::update(double emulated) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const double wall = std::chrono::duration<double>(now - begin_).count();
    const double speed = wall > 0 ? emulated / wall : 0;
    char line[160];
    if (speed > 0 && total_ > 0) {
        const double left = std::max(0.0, (total_ - emulated) / speed);
        std::snprintf(line, sizeof line, "\r%.1f s of %.1f s  %.1fx real time  %.0f s left\x1b[K", emulated, total_,
                      speed, std::ceil(left));
    } else {
        std::snprintf(line, sizeof line, "\r%.1f s\x1b[K", emulated);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace retrace

