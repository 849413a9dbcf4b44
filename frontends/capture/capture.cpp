// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/capture/capture.hpp"
#include "frontends/capture/frame_files.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "audio/speaker_synth.hpp"
#include "files/file_util.hpp"
#include "files/program_path.hpp"
#include "frontends/capture/codec_module.hpp"

namespace retrace {

// ---- formats and sizes -------------------------------------------------------

std::optional<CaptureFormat> captureFormatNamed(const std::string& name) {
    // Lower-cased byte by byte, so MP4 and mp4 agree. The cast is needed because std::tolower is
    // undefined for negative char values, which bytes of a non-ASCII name can be.
    std::string n;
    for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "mp4") return CaptureFormat::Mp4;
    if (n == "webm") return CaptureFormat::Webm;
    if (n == "mkv") return CaptureFormat::Mkv;
    if (n == "gif") return CaptureFormat::Gif;
    if (n == "png") return CaptureFormat::Png;
    if (n == "wav") return CaptureFormat::Wav;
    return std::nullopt;
}

std::optional<CaptureFormat> captureFormatOf(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    // The extension comes with its dot, so a name ending in a bare dot gives "." and has no
    // format. A file called just ".gif" has no extension at all by the rules of std::filesystem.
    if (ext.size() < 2) return std::nullopt;
    return captureFormatNamed(ext.substr(1));
}

const char* captureFormatName(CaptureFormat format) {
    switch (format) {
        case CaptureFormat::Mp4: return "mp4";
        case CaptureFormat::Webm: return "webm";
        case CaptureFormat::Mkv: return "mkv";
        case CaptureFormat::Gif: return "gif";
        case CaptureFormat::Png: return "png";
        case CaptureFormat::Wav: return "wav";
    }
    return "";
}

namespace {

// 4:3 to within a pixel: the picture then fills the frame.
bool fourByThree(int w, int h) {
    const Rect fit = fitAspect(w, h);
    return w - fit.width <= 1 && h - fit.height <= 1;
}

// Sizes near w x h that every output takes (4:3 within a pixel, both sides
// even, as video needs): one keeping the height, one keeping the width.
std::string evenSizesNear(int w, int h) {
    std::string out;
    // Both searches below can arrive at the same size; it is then listed once. A size with a side
    // under 2 or over the limit is left out, so the list may stay empty and the fixed size at the
    // end stands in.
    auto add = [&out](int width, int height) {
        if (width < 2 || height < 2 || width > kMaxCaptureSide || height > kMaxCaptureSide) return;
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        if (out.find(size) == std::string::npos) out += (out.empty() ? "" : " or ") + size;
    };
    // Odd sides are rounded up first. For 1000x700, 700 rows ask for 933.3 columns: 933 is odd, so
    // 932 is tried next. 1000 columns ask for exactly 750 rows, which is taken at once. The
    // offsets run from the nearest outward, the smaller size before the larger.
    const int evenH = h + (h & 1), evenW = w + (w & 1);
    const int forH = static_cast<int>(std::lround(evenH * 4.0 / 3.0)), forW = static_cast<int>(std::lround(evenW * 3.0 / 4.0));
    for (int d : {0, -1, 1, -2, 2}) {
        if ((forH + d) % 2 == 0 && fourByThree(forH + d, evenH)) {
            add(forH + d, evenH);
            break;
        }
    }
    for (int d : {0, -1, 1, -2, 2}) {
        if ((forW + d) % 2 == 0 && fourByThree(evenW, forW + d)) {
            add(evenW, forW + d);
            break;
        }
    }
    return out.empty() ? "1440x1080" : out;
}

}  // namespace

// Exactly three conversions must succeed: "640x480" gives three, "640x" two, and "640x480p" four,
// because the extra character catches trailing text. The size is written only when every check has
// passed, so on an error the caller's value is unchanged.
std::optional<std::string> parseCaptureSize(const std::string& text, CaptureSize& size) {
    int w = 0, h = 0;
    char x = 0, extra = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X'))
        return "size " + text + ": give it as WIDTHxHEIGHT, e.g. 1440x1080";
    if (w < 1 || h < 1 || w > kMaxCaptureSide || h > kMaxCaptureSide)
        return "size " + text + ": each side must be from 1 to " + std::to_string(kMaxCaptureSide);
    if (!fourByThree(w, h)) return "size " + text + ": not 4:3 (the picture is shown 4:3; e.g. " + evenSizesNear(w, h) + ")";
    size = {w, h};
    return std::nullopt;
}

// ---- pictures ---------------------------------------------------------------

namespace {

// Scalers are kept per size: building the tables costs more than a small picture.
// Shared, so that a scaler in use outlives its place in the cache.
std::shared_ptr<const Scaler> scalerFor(int srcW, int srcH, int dstW, int dstH, ScaleFilter filter) {
    struct Entry {
        int sw, sh, dw, dh;
        ScaleFilter f;
        std::shared_ptr<const Scaler> scaler;
    };
    // The recorder's thread and a caller of viewedPicture can be here at the same time. The lock
    // is held while a scaler is built too, so two threads that want the same new size build it
    // once.
    static std::mutex lock;
    static std::vector<Entry> cache;
    std::lock_guard guard(lock);
    for (const Entry& e : cache)
        if (e.sw == srcW && e.sh == srcH && e.dw == dstW && e.dh == dstH && e.f == filter) return e.scaler;
    // The list holds at most nine scalers. The one added first goes, however recently it was used;
    // holders of its shared pointer keep it alive until they are done.
    if (cache.size() > 8) cache.erase(cache.begin());
    cache.push_back({srcW, srcH, dstW, dstH, filter, std::make_shared<const Scaler>(srcW, srcH, dstW, dstH, filter)});
    return cache.back().scaler;
}

void scaleInto(const SourceImage& src, uint32_t* dst, int width, int height, ScaleFilter filter,
               uint32_t bars = 0) {
    // The fill runs only when the fitted picture leaves bars, since otherwise each pixel is
    // overwritten by the scaler. It must come before the scaling. An empty source returns after
    // it, so a caller that may pass one has to start from a cleared buffer, as viewedPicture does.
    const Rect fit = fitAspect(width, height);
    if (fit.width != width || fit.height != height)
        std::fill(dst, dst + static_cast<ptrdiff_t>(width) * height, bars);
    if (src.width <= 0 || src.height <= 0 || fit.width <= 0 || fit.height <= 0) return;
    scalerFor(src.width, src.height, fit.width, fit.height, filter)
        ->scale(src, dst + static_cast<ptrdiff_t>(fit.y) * width + fit.x, width);
}

// 0x00RRGGBB to BT.709 limited-range Y'CbCr packed as 0x00YYUUVV, in 1/65536ths.
uint32_t yuvOf(uint32_t rgb) {
    // White shows the arithmetic: 255 * (11966 + 40254 + 4064) is 219 in 1/65536ths, plus 16 gives
    // Y 235, and the chroma factors cancel to leave 128. The added 32768 rounds to nearest. Chroma
    // stays within 16 to 240, so the three values fit their bytes and cannot spill into each other
    // when packed.
    const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF),
              b = static_cast<int>(rgb & 0xFF);
    // Y = 16 + 219/255 (0.2126 R + 0.7152 G + 0.0722 B); Cb, Cr = 128 + 224/255 (B - Y') / 1.8556, (R - Y') / 1.5748
    const int y = (11966 * r + 40254 * g + 4064 * b + (16 << 16) + 32768) >> 16;
    const int u = (-6596 * r - 22189 * g + 28784 * b + (128 << 16) + 32768) >> 16;
    const int v = (28784 * r - 26145 * g - 2639 * b + (128 << 16) + 32768) >> 16;
    return static_cast<uint32_t>(y << 16 | u << 8 | v);
}

}  // namespace

std::vector<uint32_t> viewedPicture(const Frame& frame, int width, int height, ScaleFilter filter) {
    std::vector<uint32_t> out(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    scaleInto(frameSource(frame), out.data(), width, height, filter);
    return out;
}

std::vector<uint32_t> rawPicture(const Frame& frame, int& width, int& height) {
    // An incomplete frame yields 0 x 0 and no pixels. framePng passes that on to libpng, which
    // rejects a zero width, so its caller gets an empty result instead of a broken picture.
    const bool whole = frame.complete();
    width = whole ? frame.width : 0;
    height = whole ? frame.rows : 0;
    return whole ? frame.picture() : std::vector<uint32_t>{};
}

// The pitch counts pixels, not bytes, and may exceed the width. An empty result means the encoding
// failed; a partly written picture is not returned.
std::vector<uint8_t> encodePng(const uint32_t* pixels, int width, int height, ptrdiff_t pitch, int level) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Made before setjmp: libpng reports errors by longjmp, which runs no destructors, so a vector
    // created after that point could leak or be left undefined. From here an error in a png call
    // lands in the branch below, which frees both structures.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // libpng hands over its output in pieces of its own choosing; each is appended to the vector
    // whose address travels as the io pointer. The vector must therefore outlive the writer.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + size);
        },
        nullptr);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint32_t* line = pixels + y * pitch;
        for (int x = 0; x < width; ++x) {
            row[static_cast<size_t>(x) * 3] = static_cast<uint8_t>(line[x] >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>(line[x] >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(line[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> framePng(const Frame& frame, const std::optional<CaptureSize>& size, ScaleFilter filter,
                              int level) {
    int w = 0, h = 0;
    std::vector<uint32_t> picture;
    if (size) {
        w = size->width;
        h = size->height;
        picture = viewedPicture(frame, w, h, filter);
    } else {
        picture = rawPicture(frame, w, h);
    }
    return encodePng(picture.data(), w, h, w, level);
}

std::optional<std::string> writeOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path != "-") return writeFileAtomic(path, bytes);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        return std::string("standard output: cannot write");
    // stdio may hold the bytes until this flush, so a full disk or a closed pipe can show up here
    // although fwrite reported success.
    if (std::fflush(stdout) != 0) return std::string("standard output: cannot write");
    return std::nullopt;
}

// ---- screenshots ---------------------------------------------------------------

ScreenshotResult saveScreenshot(const Frame& frame, const std::string& dir, CaptureSize size) {
    ScreenshotResult result;
    const std::vector<uint32_t> picture = viewedPicture(frame, size.width, size.height);
    const std::vector<uint8_t> png = encodePng(picture.data(), size.width, size.height, size.width);
    if (png.empty()) {
        result.error = "cannot encode the screenshot";
        return result;
    }
    // The name is picked after the encoding, just before the write: freshCaptureName looks for a
    // free name but reserves nothing, and a failed encoding should not use one.
    result.path = freshCaptureName(dir, ".png");
    if (result.path.empty()) {
        result.error = "too many screenshots this second in " + (dir.empty() ? std::string(".") : dir);
    } else if (auto e = writeFileAtomic(result.path, png)) {
        result.error = *e;
    }
    return result;
}

// The first capture of a second gets the plain stamp, the next ones -2, -3 and so on up to -999.
// When those are taken too the result is empty, which callers must check.
std::string freshCaptureName(const std::string& dir, const std::string& extension) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::filesystem::path base = std::filesystem::path(dir.empty() ? "." : dir);
    for (int n = 1; n < 1000; ++n) {
        char name[64];
        if (n > 1) std::snprintf(name, sizeof name, "retrace-%s-%d", stamp, n);
        else std::snprintf(name, sizeof name, "retrace-%s", stamp);
        const std::filesystem::path path = base / (name + extension);
        std::error_code ec;
        // The form with an error code does not throw. When the folder cannot be examined it
        // answers false, so the name counts as free and the later write reports the trouble.
        if (!std::filesystem::exists(path, ec)) return path.string();
    }
    return {};
}

// ---- refresh times -------------------------------------------------------------

Picos RefreshClock::refreshEnded(const Frame& frame, Picos now) {
    const Machine::DisplayTiming timing = frame.mode == 0x13 ? Machine::kMode13Timing : Machine::kMode03Timing;
    // One refresh in picoseconds; exact to well under a nanosecond.
    const Picos period = static_cast<Picos>(std::llround(double(timing.dotsPerLine) * timing.linesPerRefresh *
                                                         double(kPicosPerSecond) / double(timing.dotClockHz)));
    Picos end = now;
    if (last_ >= 0 && frame.mode == mode_ && last_ + period <= now) end = last_ + period;
    mode_ = frame.mode;
    last_ = end;
    return end;
}

// ---- the codec module -----------------------------------------------------------

namespace {

const codecs::Api* loadCodecs(std::string& error) {
    // The search runs once for the whole process and its outcome is kept, failure included: a
    // module put in place later is not found until the program is started again.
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
            // A candidate with a slash is a definite file, so its absence can be told from a
            // failure to load. The bare name is left to the loader's own search, where the two
            // look alike; its failure is not recorded as a broken module.
            const bool named = path.find('/') != std::string::npos;
            struct stat st {};
            if (named && ::stat(path.c_str(), &st) != 0) continue;  // not there: the message lists where it looked
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* e = dlerror();
                if (named && broken.empty()) broken = e ? e : path + ": cannot be loaded";
                continue;
            }
            // The symbol may be missing, and the version is compared before the table is accepted,
            // since the layout of another version cannot be relied on. On success the handle stays
            // open on purpose of the table: closing the module would leave api pointing at
            // unmapped memory.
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
        // One candidate means that companionCandidates offered none and just the bare module name
        // is left. Otherwise that name is the last in the list, and its ", libretrace_codecs.so"
        // is replaced by " and the library path".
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

// ---- colour survey for GIF palettes -----------------------------------------------

namespace {

// Colour -> palette index for at most 256 colours: open addressing in a fixed
// table, cleared in constant time by a generation count.
class ColourIndex {
public:
    void clear() {
        // A slot is filled when its stamp equals the current generation, so raising the number
        // empties the table at once. When the 32-bit number wraps to 0, old stamps could match
        // again; they are then wiped and counting resumes at 1, because 0 marks a free slot.
        if (++generation_ == 0) {
            std::fill(std::begin(stamp_), std::end(stamp_), 0u);
            generation_ = 1;
        }
        count_ = 0;
    }
    // The index of c, adding it when new; -1 when full.
    int find(uint32_t c) const {
        // The probe walks on from the hashed slot and ends at the first free one, which proves the
        // colour absent. It must end: at most 256 of the 1024 slots are ever filled.
        for (uint32_t h = hash(c);; h = (h + 1) & kMask) {
            if (stamp_[h] != generation_) return -1;
            if (key_[h] == c) return value_[h];
        }
    }
    int add(uint32_t c) {
        uint32_t h = hash(c);
        for (; stamp_[h] == generation_; h = (h + 1) & kMask)
            if (key_[h] == c) return value_[h];
        // Only a new colour is refused here. One already in the table was returned by the loop
        // above, even when the table is full. The limit also keeps the index within the byte that
        // stores it.
        if (count_ == 256) return -1;
        stamp_[h] = generation_;
        key_[h] = c;
        value_[h] = static_cast<uint8_t>(count_);
        return count_++;
    }
    int size() const { return count_; }

private:
    static constexpr uint32_t kMask = 1023;
    // The shift by 22 keeps the top 10 bits of the product, 0 to 1023, which is exactly the
    // table's range. A change to kMask needs a matching shift.
    static uint32_t hash(uint32_t c) { return (c * 2654435761u) >> 22; }
    uint32_t stamp_[kMask + 1] = {};
    uint32_t key_[kMask + 1] = {};
    uint8_t value_[kMask + 1] = {};
    uint32_t generation_ = 1;  // stamps start at 0: every slot free
    int count_ = 0;
};

}  // namespace

void ColourSurvey::refreshFinished(const Frame& frame) {
    // A picture that stays on screen adds one refresh to the set it already has, without another
    // scan of its pixels. The empty check makes the first frame go through the scan.
    if (!current_.empty() && frame.samePicture(previous_)) {
        ++sets_[current_];
        return;
    }
    previous_ = frame;
    const SourceImage src = frameSource(frame);
    std::vector<uint32_t> colours;
    // The table is shared by every survey, so surveys must not run on two threads at once.
    static ColourIndex seen;
    seen.clear();
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            const uint32_t c = src.row(y)[x];
            const int before = seen.size();
            // add returns the old count just when it took a new colour. A known colour gives a
            // smaller index and a full table -1, so the list has no duplicates and stops at 256.
            if (seen.add(c) == before) colours.push_back(c);
        }
    if (!tooMany_)
        for (uint32_t c : colours)
            if (std::find(all_.begin(), all_.end(), c) == all_.end()) {
                all_.push_back(c);
                if (all_.size() > 256) {
                    tooMany_ = true;
                    break;
                }
            }
    // Sorted so that two pictures with the same colours found in a different order share one entry
    // in the map and their refreshes add up.
    std::sort(colours.begin(), colours.end());
    current_ = std::move(colours);
    ++sets_[current_];
}

// With at most 256 colours over the whole run, one palette serves every picture. Beyond that the
// set shown for the most refreshes wins; on a tie the one met first in the map stays, because the
// comparison is strict. Nothing surveyed gives an empty palette.
std::vector<uint32_t> ColourSurvey::palette() const {
    if (!tooMany_) return all_;
    const std::vector<uint32_t>* best = nullptr;
    uint64_t longest = 0;
    for (const auto& [set, refreshes] : sets_)
        if (refreshes > longest && set.size() <= 256) {
            longest = refreshes;
            best = &set;
        }
    return best ? *best : std::vector<uint32_t>{};
}

// ---- the recorder ------------------------------------------------------------------

struct VideoRecorder::Impl {
    // Frames are scaled and encoded on a thread of the recorder's own: the
    // caller (the show's thread) only copies each refresh into a short queue.
    struct Job {
        Frame frame;
        Picos end = 0;
        // False for a job that carries just speaker events, as complete sends for those that came
        // after the last frame.
        bool hasFrame = false;
        std::vector<SpeakerEvent> events;
    };
    // The file: staged in the caller's transaction or in one of the
    // recorder's own (declared before the encoders, which write to its
    // descriptor and so must go first).
    std::unique_ptr<FileTransaction> ownFiles;
    // Points to ownFiles or to the caller's transaction and is not owned. complete commits
    // ownFiles alone; a caller's transaction is left for the caller to commit.
    FileTransaction* files = nullptr;
    int fd = -1;     // the staged file, or a pipe or device written directly
    int spool = -1;  // an unnamed temporary file the encoder writes when fd cannot seek
    uint64_t bytes = 0;  // the finished file's
    ~Impl() {
        // The order matters: the worker uses the encoders, and the encoders write to the
        // descriptors. The thread is joined first, the encoders go next, and the spool is closed
        // after them; ownFiles follows when the members are destroyed.
        stopWorker();
        video.reset();
        gif.reset();
        if (spool >= 0) ::close(spool);
    }

    std::thread worker;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::vector<Frame> spare;                 // frames to reuse, to spare allocations
    bool closing = false;
    std::atomic<bool> running{false};         // the caller's view
    // Touched by the caller's thread alone, so it needs no lock; the events reach the worker
    // inside a job.
    std::vector<SpeakerEvent> pendingEvents;  // caller side, go with the next job
    static constexpr size_t kQueue = 3;

    // With three jobs waiting the caller blocks here, which bounds the memory when encoding is
    // slower than the show. The worker goes on taking jobs after a failure, so this wait ends then
    // too. One condition serves both sides, hence notify_all.
    void push(Job job) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return jobs.size() < kQueue; });
        jobs.push_back(std::move(job));
        changed.notify_all();
    }

    // Jobs already queued are still worked off, because the thread leaves only when the queue is
    // empty. The joinable test lets complete and the destructor both call this.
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
            // After a failure jobs are taken and dropped, so that push does not wait for ever.
            // Clearing running tells the caller's side, which then stops sending frames.
            if (active) handle(job);
            if (!active) running = false;
            std::lock_guard guard(lock);
            // The frame given back is often the previous one, which handle swapped into the job.
            // At most four are kept, one more than the queue holds.
            if (job.hasFrame && spare.size() < kQueue + 1) spare.push_back(std::move(job.frame));
        }
    }

    void handle(Job& job) {
        // The events must reach the synth before soundUntil renders up to this refresh's end, or
        // they would come too late for their samples.
        if (synth && !job.events.empty()) synth->addEvents(job.events);
        if (!job.hasFrame) return;
        // Output instants before this refresh ended show it: earlier ones were
        // handled with the refreshes before.
        if (job.end > start) {
            // The swap leaves the old frame in the job, so its memory goes back to the spares. An
            // unchanged picture keeps scaledIsCurrent as it is, and the scaling is skipped for
            // each output frame that repeats it.
            if (!haveFrame || job.frame.mode != frame.mode || !job.frame.samePicture(frame)) {
                std::swap(frame, job.frame);
                scaledIsCurrent = false;
            }
            // At 30 frames per second from start 0, the first output instant is 16.67 ms. A
            // refresh ending at 14.27 ms emits nothing; the next, ending at 28.54 ms, supplies
            // that frame. One refresh may supply several output frames when the output rate is the
            // higher one.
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

    // GIF: pending image shown since the last different picture.
    std::unique_ptr<codecs::GifEncoder> gif;
    std::vector<uint32_t> gifPalette;       // global palette, empty: none
    int gifTransparent = -1;                // its entry kept for transparency, -1: none
    ColourIndex gifGlobalIndex, localIndex;
    std::vector<uint32_t> shownSource;      // source picture on the GIF canvas (after pending)
    std::vector<uint32_t> pendingSource;
    int pendingDelay = 0;
    codecs::GifImage pendingImage;
    std::vector<uint8_t> pendingIndices;
    bool havePending = false;
    uint64_t imagesWritten = 0;

    // GIF delays are whole hundredths: output instant n stays on screen from
    // n / rate to (n + 1) / rate, each end rounded to its nearest hundredth,
    // so that the delays add up to the run's length however long it is.
    int gifDelay(uint64_t n) const {
        // This is k * 100 / rate rounded to nearest, in whole numbers. At 30 frames per second the
        // ends for k = 1, 2, 3 are 3, 7 and 10, so the delays are 3, 4 and 3. Rounding each delay
        // by itself would give 3 each time and lose a hundredth in every ten.
        const auto hundredths = [this](uint64_t k) {
            return (static_cast<int64_t>(k) * 200 * rateDen + rateNum) / (2 * rateNum);
        };
        return static_cast<int>(hundredths(n + 1) - hundredths(n));
    }

    // Time of output frame n's instant: start + (n + 1/2) / rate.
    Picos instant(uint64_t n) const {
        // Whole seconds are split off before the multiplication, so the second product depends
        // only on a remainder below 2 * rateNum, however long the run. At the default rate that is
        // under 251750 times the picoseconds in a second. Frame 0 there lies 1796 / 251750 s,
        // about 7.13 ms, after the start.
        const int64_t q = static_cast<int64_t>(2 * n + 1) * rateDen, d = 2 * rateNum;
        return start + (q / d) * kPicosPerSecond + (q % d) * kPicosPerSecond / d;
    }

    // The first message is kept, as later ones tend to be its consequences. Clearing active ends
    // the loops that emit frames and makes the worker drop what follows.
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
        // A copy of the last source picture is compared row by row. If rows 10 and 50 differ,
        // first is 10 and last 51, and the rows between are done again too. Another picture size
        // makes the copy useless, and then the full range set above stands.
        if (planesFrom.size() == n && planesWidth == src.width) {
            first = src.height, last = 0;
            for (int y = 0; y < src.height; ++y) {
                const uint32_t* row = src.row(y);
                if (std::equal(row, row + src.width, planesFrom.begin() + static_cast<ptrdiff_t>(y) * src.width)) continue;
                first = std::min(first, y);
                last = y + 1;
            }
            // No row differs, so the planes from the last call still show this picture.
            if (first >= last) return;
        } else {
            planesFrom.resize(n);
            planesWidth = src.width;
        }
        for (int y = first; y < last; ++y)
            std::copy_n(src.row(y), src.width, planesFrom.begin() + static_cast<ptrdiff_t>(y) * src.width);
        // With an unchanged size these calls keep the contents, which the partial update needs:
        // rows outside the changed range are not converted again.
        packedY.resize(n);
        packedU.resize(n);
        packedV.resize(n);
        uint32_t lastRgb = 0, lastYuv = yuvOf(0);
        for (int y = first; y < last; ++y) {
            const uint32_t* row = src.row(y);
            for (int x = 0; x < src.width; ++x) {
                const uint32_t c = row[x];
                // Neighbouring pixels often share a colour, so the last conversion is reused. The
                // starting pair, 0 and its own conversion, is already valid for a black first
                // pixel.
                if (c != lastRgb) lastRgb = c, lastYuv = yuvOf(c);
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(src.width) + static_cast<size_t>(x);
                packedY[i] = static_cast<uint8_t>(lastYuv >> 16);
                packedU[i] = static_cast<uint8_t>(lastYuv >> 8);
                packedV[i] = static_cast<uint8_t>(lastYuv);
            }
        }
        const int w = options.size.width, h = options.size.height;
        // Bars are painted on a full pass alone. In a partial one they are still there from
        // before, and a fill would wipe the rows that are not scaled again.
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
        // The halves are exact, because begin refuses odd sizes for every format that uses these
        // planes.
        plane(packedU, planeU, w / 2, h / 2, 128);
        plane(packedV, planeV, w / 2, h / 2, 128);
    }

    void emit() {
        if (gif) {
            gifInstant();
        } else if (yuv) {
            // In this mode the flag speaks of the planes, in the other of the scaled RGB picture.
            // A recording uses one of the two throughout, so they can share it.
            if (!scaledIsCurrent) {
                makeYuvPlanes();
                scaledIsCurrent = true;
            }
            if (!video->addFrameYuv(planeY.data(), planeU.data(), planeV.data())) fail(video->error());
        } else {
            const auto& picture = scaledFrame();
            if (!video->addFrame(picture.data(), options.size.width)) fail(video->error());
        }
        // Advanced after the picture is handed over: gifDelay and instant count from the frame
        // being emitted.
        ++next;
    }

    void soundUntil(Picos until) {
        // A GIF has no synth, so past this line the video encoder exists. A time already rendered
        // is not rendered twice.
        if (!synth || until <= soundDone) return;
        samples.clear();
        synth->render(until, samples);
        // Samples before the recording started are dropped.
        const int64_t first = (start / kPicosPerSecond) * kAudioSampleRate +
                              (start % kPicosPerSecond) * kAudioSampleRate / kPicosPerSecond;
        const int64_t rendered = synth->samplesRendered();
        const int64_t begin = rendered - static_cast<int64_t>(samples.size());
        // The synth renders from time 0, not from the start of the recording, so early samples
        // must be cut. If the recording starts at sample 1000 and this batch covers 800 to 1399,
        // skip is 200. A batch wholly before the start is skipped entirely, and a later one not at
        // all.
        const int64_t skip = std::clamp<int64_t>(first - begin, 0, static_cast<int64_t>(samples.size()));
        if (!video->addAudio(samples.data() + skip, samples.size() - static_cast<size_t>(skip))) fail(video->error());
        soundDone = until;
    }

    // ---- GIF ----

    void gifInstant() {
        const SourceImage src = frameSource(frame);
        int width = 0;
        int height = 0;
        std::vector<uint32_t> picture = rawPicture(frame, width, height);
        // The unscaled source pictures are compared, which is cheaper than comparing the output
        // and unaffected by its size.
        if (havePending && picture == pendingSource) {
            pendingDelay += gifDelay(next);  // the same picture stays on: only its delay grows
            return;
        }
        // The waiting image can be written only now, since its delay was unknown until a different
        // picture came. It must go before makePending, which overwrites it and compares against
        // the canvas this call brings up to date.
        flushPending();
        makePending(src, std::move(picture));
    }

    std::optional<std::string> begin(const std::string& target, CaptureFormat format, const VideoOptions& options,
                                     Picos startTime, FileTransaction* callerFiles);
    std::optional<std::string> complete(Picos end);

    void flushPending() {
        if (!havePending) return;
        pendingImage.delay = pendingDelay;
        // Set at the last moment: makePending refills pendingIndices for each image and may move
        // its memory.
        pendingImage.indices = pendingIndices.data();
        if (!gif->addImage(pendingImage)) fail(gif->error());
        ++imagesWritten;
        shownSource = pendingSource;
        havePending = false;
    }

    void makePending(const SourceImage& src, std::vector<uint32_t> picture) {
        const int sw = src.width, sh = src.height;
        // Indices of the picture's colours: the global palette when it holds them all.
        std::vector<uint8_t> index(picture.size());
        std::vector<uint32_t> local;
        bool global = !gifPalette.empty();
        if (global) {
            // Not a colour of the 0x00RRGGBB form, so the first pixel is looked up. After that
            // only a change of colour costs a lookup. One colour missing from the global palette
            // ends the loop, and the indices are made afresh with a local one.
            uint32_t lastColour = ~0u;
            int lastIndex = 0;
            for (size_t i = 0; i < picture.size() && global; ++i) {
                if (picture[i] != lastColour) {
                    lastColour = picture[i];
                    lastIndex = gifGlobalIndex.find(lastColour);
                    global = lastIndex >= 0;
                }
                index[i] = static_cast<uint8_t>(lastIndex);
            }
        }
        if (!global) {
            localIndex.clear();
            for (size_t i = 0; i < picture.size(); ++i) {
                const int before = localIndex.size();
                int k = localIndex.add(picture[i]);
                if (k == before) local.push_back(picture[i]);
                // More than 256 colours cannot happen on this VGA; keep the first 256.
                index[i] = static_cast<uint8_t>(k < 0 ? 255 : k);
            }
        }
        // The part of the picture that changed, in source pixels.
        int x0 = 0, y0 = 0, x1 = sw, y1 = sh;
        // A later image need only cover what changed since the canvas was last written. The bounds
        // start inverted and widen with each differing row; x1 and y1 lie one past the last
        // changed pixel.
        if (shownSource.size() == picture.size() && imagesWritten > 0) {
            x0 = sw, y0 = sh, x1 = 0, y1 = 0;
            for (int y = 0; y < sh; ++y) {
                const uint32_t* a = picture.data() + static_cast<ptrdiff_t>(y) * sw;
                const uint32_t* b = shownSource.data() + static_cast<ptrdiff_t>(y) * sw;
                if (std::equal(a, a + sw, b)) continue;
                y0 = std::min(y0, y);
                y1 = y + 1;
                // Both scans stop inside the row, because the test above found at least one
                // differing pixel in it.
                int l = 0, r = sw;
                while (a[l] == b[l]) ++l;
                while (a[r - 1] == b[r - 1]) --r;
                x0 = std::min(x0, l);
                x1 = std::max(x1, r);
            }
            if (x0 >= x1) x0 = 0, y0 = 0, x1 = 1, y1 = 1;  // a palette change alone: one pixel keeps the timing
        }
        // Scale the index picture by nearest neighbour into the output rectangle.
        const Rect fit = fitAspect(options.size.width, options.size.height);
        // Held by a shared pointer because the tap tables below are references into the scaler,
        // and another thread may push it out of the cache meanwhile.
        const std::shared_ptr<const Scaler> held = scalerFor(sw, sh, fit.width, fit.height, ScaleFilter::Nearest);
        const Scaler& scaler = *held;
        const auto& cols = scaler.columnTaps();
        const auto& rows = scaler.rowTaps();
        const auto [oy0, oy1] = scaler.outputRows(y0, y1);
        // Each output column knows the source column it shows, and the two loops find the output
        // columns that show the changed ones. If each source column fills two output columns,
        // source columns 10 and 11 give ox0 = 20 and ox1 = 24.
        int ox0 = 0, ox1 = 0;
        while (ox0 < fit.width && cols[static_cast<size_t>(ox0)].first < x0) ++ox0;
        ox1 = ox0;
        while (ox1 < fit.width && cols[static_cast<size_t>(ox1)].first < x1) ++ox1;
        bool whole = imagesWritten == 0 || shownSource.size() != picture.size();
        if (whole) {
            // The first image covers the whole frame, bars included.
            pendingImage.x = 0;
            pendingImage.y = 0;
            pendingImage.width = options.size.width;
            pendingImage.height = options.size.height;
        } else {
            pendingImage.x = fit.x + ox0;
            pendingImage.y = fit.y + oy0;
            // When the picture is shrunk, a changed source column or row may feed no output pixel
            // at all. The image then still gets a width and height of 1 and can carry its delay.
            pendingImage.width = std::max(1, ox1 - ox0);
            pendingImage.height = std::max(1, oy1 - oy0);
        }
        const uint8_t black = blackIndex(global ? gifPalette : local);
        pendingImage.palette = global ? std::vector<uint32_t>{} : local;
        // Pixels the picture below already shows are transparent: long runs of
        // one index, which LZW stores in a few bits. The global palette keeps
        // its last entry free for this; a local one gets an entry more.
        pendingImage.transparent = -1;
        // The first image must paint everything, so it has no transparent entry. For a later one
        // with a local palette, the index after its last colour is used, and the filler entry
        // makes the palette long enough for it. With 256 local colours there is no room, and
        // unchanged pixels are written out again.
        if (!whole) {
            if (global && gifTransparent >= 0) {
                pendingImage.transparent = gifTransparent;
            } else if (!global && local.size() < 256) {
                pendingImage.transparent = static_cast<int>(local.size());
                pendingImage.palette.push_back(0);
            }
        }
        // Bar pixels keep this value, because the loop below skips positions outside the fitted
        // picture. Those occur in the image that covers the whole frame.
        pendingIndices.assign(static_cast<size_t>(pendingImage.width) * static_cast<size_t>(pendingImage.height), black);
        for (int y = 0; y < pendingImage.height; ++y) {
            const int fy = pendingImage.y + y - fit.y;
            if (fy < 0 || fy >= fit.height) continue;
            const ptrdiff_t sy = static_cast<ptrdiff_t>(rows[static_cast<size_t>(fy)].first) * sw;
            const uint8_t* srcRow = index.data() + sy;
            uint8_t* out = pendingIndices.data() + static_cast<ptrdiff_t>(y) * pendingImage.width;
            for (int x = 0; x < pendingImage.width; ++x) {
                const int fx = pendingImage.x + x - fit.x;
                if (fx < 0 || fx >= fit.width) continue;
                const int sx = cols[static_cast<size_t>(fx)].first;
                // Transparency is set only when the image is not whole, which also means
                // shownSource has the size of this picture. The one offset is therefore valid in
                // both.
                if (pendingImage.transparent >= 0 && picture[static_cast<size_t>(sy + sx)] == shownSource[static_cast<size_t>(sy + sx)])
                    out[x] = static_cast<uint8_t>(pendingImage.transparent);
                else
                    out[x] = srcRow[sx];
            }
        }
        // Without black among the colours, blackIndex fell back to 0, so the bars were filled with
        // whatever colour comes first. They are filled again with the new entry. A whole image has
        // no transparent entry, so the new one is the last in the palette.
        if (whole && !global && local.size() < 256 && std::find(local.begin(), local.end(), 0u) == local.end()) {
            // Bars are black: give black an entry.
            pendingImage.palette.push_back(0);
            const uint8_t b = static_cast<uint8_t>(pendingImage.palette.size() - 1);
            for (int y = 0; y < pendingImage.height; ++y)
                for (int x = 0; x < pendingImage.width; ++x) {
                    const int fx = x - fit.x, fy = y - fit.y;
                    if (fx < 0 || fy < 0 || fx >= fit.width || fy >= fit.height)
                        pendingIndices[static_cast<size_t>(y) * static_cast<size_t>(pendingImage.width) +
                                       static_cast<size_t>(x)] = b;
                }
        }
        // Moved only here, since the loops above still read the picture. The delay starts as that
        // of one output frame, and gifInstant adds to it.
        pendingSource = std::move(picture);
        pendingDelay = gifDelay(next);
        havePending = true;
    }

    static uint8_t blackIndex(const std::vector<uint32_t>& palette) {
        auto it = std::find(palette.begin(), palette.end(), 0u);
        return it == palette.end() ? 0 : static_cast<uint8_t>(it - palette.begin());
    }
};

VideoRecorder::VideoRecorder() : impl_(std::make_unique<Impl>()) {}
VideoRecorder::~VideoRecorder() = default;

bool VideoRecorder::recording() const { return impl_->running; }
const std::string& VideoRecorder::path() const { return impl_->path; }
uint64_t VideoRecorder::bytesWritten() const { return impl_->bytes; }
uint64_t VideoRecorder::framesWritten() const { return impl_->gif ? impl_->imagesWritten : impl_->next; }

namespace {

// An unnamed file for a video bound for a pipe or device: nothing is left of
// it however the program ends.
int unnamedFile() {
    const char* tmp = std::getenv("TMPDIR");
    // Each folder is tried in turn, as not every file system supports O_TMPFILE. With it the file
    // has no name, and O_EXCL keeps it from being given one later. After a total failure errno is
    // that of the last attempt, which begin puts in its message.
    for (const char* dir : {tmp && *tmp ? tmp : "/tmp", "/tmp", "/var/tmp"}) {
        const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
    }
    return -1;
}

}  // namespace

std::optional<std::string> VideoRecorder::start(const std::string& path, CaptureFormat format,
                                                const VideoOptions& options, Picos startTime, FileTransaction* files) {
    // A fresh Impl each time: a recording still under way is stopped and dropped without being
    // committed.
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
    // Every condition is needed: a regular, empty file, open for reading and writing, not in
    // append mode, and at offset 0. A shell's redirection with ">" opens the file for writing
    // only, so such a video goes through the spool.
    const bool seekable = ::fstat(m.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && flags >= 0 &&
                          (flags & O_ACCMODE) == O_RDWR && !(flags & O_APPEND) && ::lseek(m.fd, 0, SEEK_CUR) == 0;
    int encoderFd = m.fd;
    // A GIF is written straight to the descriptor, even when that is a pipe; the other formats get
    // the spool.
    if (!seekable && format != CaptureFormat::Gif) {
        m.spool = unnamedFile();
        if (m.spool < 0) return "cannot make a temporary file for the video: " + std::string(std::strerror(errno));
        encoderFd = m.spool;
    }
    if (format == CaptureFormat::Gif) {
        // Browsers slow delays under 2 hundredths to 10: at most 50 pictures a
        // second. Rates to a thousandth of a frame per second, as for videos.
        const double fps = options.fps > 0 ? std::min(options.fps, 50.0) : 50.0;
        m.rateNum = std::lround(fps * 1000);
        m.rateDen = 1000;
        // A palette of more than 256 colours is ignored, and each image then brings its own.
        if (options.gifPalette.size() <= 256) m.gifPalette = options.gifPalette;
        if (!m.gifPalette.empty() && std::find(m.gifPalette.begin(), m.gifPalette.end(), 0u) == m.gifPalette.end() &&
            m.gifPalette.size() < 256 && fitAspect(w, h).width * fitAspect(w, h).height != w * h)
            m.gifPalette.push_back(0);  // black for the bars
        // The indices follow the palette's order only if no colour occurs in it twice, as is true
        // of those ColourSurvey makes. The table is filled before the transparent entry is added:
        // that entry's colour is 0 too, and black pixels could otherwise be mapped to it and
        // vanish.
        for (size_t i = 0; i < m.gifPalette.size(); ++i)
            m.gifGlobalIndex.add(m.gifPalette[i]);
        if (!m.gifPalette.empty() && m.gifPalette.size() < 256) {
            m.gifTransparent = static_cast<int>(m.gifPalette.size());
            m.gifPalette.push_back(0);
        }
        codecs::GifSettings settings{w, h, m.gifPalette, encoderFd};
        m.gif.reset(api->createGif(settings, why));
        if (!m.gif) return why;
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
        // instant works from the same fraction the encoder was given, so frames are sampled at the
        // times they will be played. Copying the rounded settings, rather than options.fps, keeps
        // the two from drifting apart.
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
    // Started last, when everything the thread reads is set and no error return is left. It holds
    // a reference to this Impl, which stays in place behind its unique_ptr and joins the thread
    // before it goes.
    m.worker = std::thread([&m] { m.work(); });
    return std::nullopt;
}

void VideoRecorder::addFrame(const Frame& frame, Picos refreshEnd) {
    Impl& m = *impl_;
    if (!m.running) return;
    Impl::Job job;
    // Unfit spares are moved here and freed after the lock is released, so the worker does not
    // wait for the deallocation.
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
    // Speaker events gathered since the last frame travel with this one, so the worker has them
    // before it renders the sound up to refreshEnd.
    job.events = std::move(m.pendingEvents);
    m.pendingEvents.clear();
    m.push(std::move(job));
}

void VideoRecorder::addSpeakerEvents(const SpeakerEvent* events, size_t count) {
    Impl& m = *impl_;
    // A GIF has no sound, so its events are dropped here and do not pile up.
    if (!m.running || !m.synth || count == 0) return;
    m.pendingEvents.insert(m.pendingEvents.end(), events, events + count);
}

std::optional<std::string> VideoRecorder::finish(Picos end) {
    Impl& m = *impl_;
    if (auto e = m.complete(end)) {
        // The encoders write to a descriptor of the transaction and so must go before it.
        // Destroying the transaction uncommitted leaves the target unwritten; one supplied by the
        // caller is not touched.
        m.video.reset();
        m.gif.reset();
        m.ownFiles.reset();  // not written
        return shownName(m.path) + ": " + *e;
    }
    return std::nullopt;
}

std::optional<std::string> VideoRecorder::Impl::complete(Picos end) {
    Impl& m = *this;
    if (!m.worker.joinable() && m.error.empty()) return std::string("no recording was started");
    // Events after the last frame have no frame to travel with, but they still shape the sound up
    // to the end.
    if (!m.pendingEvents.empty()) {
        Impl::Job last;
        last.events = std::move(m.pendingEvents);
        m.push(std::move(last));
    }
    // After the join this thread is alone with the encoders, the frame and the error, so the rest
    // of the function uses them without a lock.
    m.stopWorker();
    m.running = false;
    if (!m.error.empty()) return m.error;
    // The last refresh stays on screen until the end: output instants after it and before end
    // repeat its picture. Without any frame there is nothing to show.
    if (m.haveFrame)
        while (m.active && m.instant(m.next) < end) m.emit();
    m.soundUntil(end);
    if (m.gif) {
        // Only now is the last image's delay final. It must be written before the encoder closes
        // the file.
        m.flushPending();
        if (m.error.empty() && !m.gif->finish()) m.fail(m.gif->error());
    } else if (m.video) {
        if (m.error.empty() && !m.video->finish()) m.fail(m.video->error());
    }
    m.active = false;
    if (!m.error.empty()) return m.error;
    // Measured while the descriptor is still open, since the commit closes it.
    struct stat written {};
    if (::fstat(m.spool >= 0 ? m.spool : m.fd, &written) == 0 && S_ISREG(written.st_mode))
        m.bytes = static_cast<uint64_t>(written.st_size);
    if (m.spool >= 0) {
        // The whole file to the pipe or device.
        if (m.fd == STDOUT_FILENO || m.path == "-") std::fflush(stdout);
        uint8_t buffer[1 << 16];
        for (off_t at = 0;;) {
            // pread takes its own offset, so it does not matter where the encoder left the file
            // position.
            const ssize_t n = ::pread(m.spool, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::string("cannot read the temporary file back: ") + std::strerror(errno);
            if (n == 0) break;
            at += n;
            // A pipe may take fewer bytes than offered, so the rest of the buffer is offered again
            // until it is gone.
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
        m.gif.reset();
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
        // finish comes before the commit, so a frame that could not be written stops the folder
        // from being put in place. The FrameFiles object works on *frames_ and is therefore
        // destroyed first.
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
    // Called on every refresh, even with no recorder, because each end is worked out from the one
    // before.
    const Picos end = clock_.refreshEnded(frame, pc_.now());
    if (recorder_) {
        const auto& events = pc_.speakerEvents();
        // The machine's list keeps growing, so only the part after eventsSeen_ is new. The events
        // go in ahead of addFrame, which packs them into the same job.
        recorder_->addSpeakerEvents(events.data() + eventsSeen_, events.size() - eventsSeen_);
        eventsSeen_ = events.size();
        recorder_->addFrame(frame, end);
        // A failed write (a full disk) ends the run: the rest could not be kept.
        if (!recorder_->recording()) pc_.requestHalt();
    }
    // Named by the refresh's number from power-on, also when the frames start later (render --from).
    if (frames_ && error.empty() && frame.number % every == 0) {
        char name[32];
        // With every = 10, refresh 120 becomes 000120.png and refresh 125 is passed over. The
        // padding keeps names in order up to 999999; larger numbers simply get longer.
        std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(frame.number));
        if (!frameFiles_) frameFiles_ = std::make_unique<FrameFiles>(*frames_, frameSize, filter);
        if (auto e = frameFiles_->queue(name, frame)) {
            error = *e;
            pc_.requestHalt();
        } else {
            // The name it has once the folder is in place.
            const std::string path = frames_->dir() + "/" + name;
            // framesWritten counts frames that were queued, and its value before the increment
            // picks out the first.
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
    // At most ten redraws a second. lastDraw_ begins at the construction time, so a run shorter
    // than 100 ms draws nothing.
    if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const double wall = std::chrono::duration<double>(now - begin_).count();
    const double speed = wall > 0 ? emulated / wall : 0;
    char line[160];
    if (speed > 0 && total_ > 0) {
        // The speed so far is taken to hold: 20 of 60 emulated seconds after 5 s is 4.0x, which
        // leaves 40 / 4 = 10 s. The maximum with 0 covers a run that goes past its planned length.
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
    // Nothing is sent to stderr unless a line was drawn, so a disabled progress line leaves no
    // escape codes in a log. The destructor calls this too, and a second call does nothing.
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace retrace
