// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's formats and sizes, and pictures as the viewer sees them
// (through the one scaler). No encoder here: the studio links this too.
#include "frontends/capture/capture.hpp"
#include "frontends/capture/pictures.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "files/file_util.hpp"

namespace retrace {

// ---- formats and sizes -------------------------------------------------------

std::optional<CaptureFormat> captureFormatNamed(const std::string& name) {
    // Matching ignores case, so MP4 and mp4 are the same format; a name outside the list, the
    // empty one included, gives nullopt.
    std::string n;
    // The cast to unsigned char comes first because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold for non-ASCII bytes.
    for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "mp4") return CaptureFormat::Mp4;
    if (n == "webm") return CaptureFormat::Webm;
    if (n == "mkv") return CaptureFormat::Mkv;
    if (n == "gif") return CaptureFormat::Gif;
    if (n == "png") return CaptureFormat::Png;
    if (n == "wav") return CaptureFormat::Wav;
    return std::nullopt;
}

// Only the last extension counts: a.b.png is a PNG. A path without one, or ending in a bare dot,
// gives nullopt, and so does a file named just .gif, which std::filesystem treats as a stem.
std::optional<CaptureFormat> captureFormatOf(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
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
    // Reached only by a value that none of the cases lists.
    return "";
}

namespace {

// 4:3 to within a pixel: the picture then fills the frame.
bool fourByThree(int w, int h) {
    // The fitted area may fall short of the frame by one pixel each way, as rounding makes it do
    // for sizes such as 1332x1000, whose exact 4:3 height is 999.
    const Rect fit = fitAspect(w, h);
    return w - fit.width <= 1 && h - fit.height <= 1;
}

// Sizes near w x h that every output takes (4:3 within a pixel, both sides
// even, as video needs): one keeping the height, one keeping the width.
std::string evenSizesNear(int w, int h) {
    std::string out;
    auto add = [&out](int width, int height) {
        // Suggestions that parseCaptureSize would refuse for their range are dropped here.
        if (width < 2 || height < 2 || width > kMaxCaptureSide || height > kMaxCaptureSide) return;
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        // Both searches can arrive at the same size; it is then listed once.
        if (out.find(size) == std::string::npos) out += (out.empty() ? "" : " or ") + size;
    };
    // Odd sides are rounded up to the next even number.
    const int evenH = h + (h & 1), evenW = w + (w & 1);
    const int forH = static_cast<int>(std::lround(evenH * 4.0 / 3.0)), forW = static_cast<int>(std::lround(evenW * 3.0 / 4.0));
    // The nearest even partner wins, the smaller one on a tie. For height 1000 the width rounds to
    // 1333, which is odd, so 1332 is tried next and passes. For 1000x701 the two searches together
    // give "936x702 or 1000x750".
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

// Returns the message to show, or nullopt on success; size is written only on success.
std::optional<std::string> parseCaptureSize(const std::string& text, CaptureSize& size) {
    int w = 0, h = 0;
    char x = 0, extra = 0;
    const std::string shown = shownName(text);
    // Exactly three conversions must succeed: the fourth catches trailing text, so 1440x1080p
    // counts four and is refused. A minus sign is read as part of the number and left to the range
    // check.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X'))
        return "size " + shown + ": give it as WIDTHxHEIGHT, e.g. 1440x1080";
    // Must come before the 4:3 check, so that fitAspect and evenSizesNear get only positive,
    // bounded sides.
    if (w < 1 || h < 1 || w > kMaxCaptureSide || h > kMaxCaptureSide)
        return "size " + shown + ": each side must be from 1 to " + std::to_string(kMaxCaptureSide);
    if (!fourByThree(w, h)) return "size " + shown + ": not 4:3 (the picture is shown 4:3; e.g. " + evenSizesNear(w, h) + ")";
    size = {w, h};
    return std::nullopt;
}

// ---- pictures ---------------------------------------------------------------

std::shared_ptr<const Scaler> scalerFor(int srcW, int srcH, int dstW, int dstH, ScaleFilter filter) {
    struct Entry {
        int sw, sh, dw, dh;
        ScaleFilter f;
        std::shared_ptr<const Scaler> scaler;
    };
    static std::mutex lock;
    static std::vector<Entry> cache;
    // Held while a new scaler is built too, so two threads asking for the same size build it once.
    std::lock_guard guard(lock);
    for (const Entry& e : cache)
        if (e.sw == srcW && e.sh == srcH && e.dw == dstW && e.dh == dstH && e.f == filter) return e.scaler;
    // Tested before the push, so the cache holds at most nine entries. The oldest built goes
    // first, however recently it was used.
    if (cache.size() > 8) cache.erase(cache.begin());
    cache.push_back({srcW, srcH, dstW, dstH, filter, std::make_shared<const Scaler>(srcW, srcH, dstW, dstH, filter)});
    return cache.back().scaler;
}

// dst must hold width * height pixels, with rows that follow each other without a gap.
void scaleInto(const SourceImage& src, uint32_t* dst, int width, int height, ScaleFilter filter, uint32_t bars) {
    const Rect fit = fitAspect(width, height);
    // The bars are painted over the whole buffer and the picture then covers its own part. When
    // the picture fills the frame this is skipped.
    if (fit.width != width || fit.height != height)
        std::fill(dst, dst + static_cast<ptrdiff_t>(width) * height, bars);
    // Without a source picture, dst keeps the bars or, if there are none, what the caller had in
    // it.
    if (src.width <= 0 || src.height <= 0 || fit.width <= 0 || fit.height <= 0) return;
    // The scaler writes at the fitted area's corner but steps by the full width: with width 1920,
    // fit.x 240 and fit.y 0, rows start at pixels 240, 2160 and so on.
    scalerFor(src.width, src.height, fit.width, fit.height, filter)
        ->scale(src, dst + static_cast<ptrdiff_t>(fit.y) * width + fit.x, width);
}

std::vector<uint32_t> viewedPicture(const Frame& frame, int width, int height, ScaleFilter filter) {
    // Zeroed, so that a frame with no source pixels comes out black.
    std::vector<uint32_t> out(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    scaleInto(frameSource(frame), out.data(), width, height, filter);
    return out;
}

// Pixels at their source size, unscaled. An incomplete frame gives 0 x 0 and an empty vector, so
// callers must expect both.
std::vector<uint32_t> rawPicture(const Frame& frame, int& width, int& height) {
    const bool whole = frame.complete();
    width = whole ? frame.width : 0;
    height = whole ? frame.rows : 0;
    return whole ? frame.picture() : std::vector<uint32_t>{};
}

}  // namespace retrace
