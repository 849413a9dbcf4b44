// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures as the viewer sees them, PNGs and screenshots.
#include "frontends/capture/capture.hpp"
#include "frontends/capture/pictures.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "files/file_util.hpp"

namespace retrace {

// ---- formats and sizes -------------------------------------------------------

std::optional<CaptureFormat> captureFormatNamed(const std::string& name) {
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
    auto add = [&out](int width, int height) {
        if (width < 2 || height < 2 || width > kMaxCaptureSide || height > kMaxCaptureSide) return;
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        if (out.find(size) == std::string::npos) out += (out.empty() ? "" : " or ") + size;
    };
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

std::optional<std::string> parseCaptureSize(const std::string& text, CaptureSize& size) {
    int w = 0, h = 0;
    char x = 0, extra = 0;
    const std::string shown = shownName(text);
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X'))
        return "size " + shown + ": give it as WIDTHxHEIGHT, e.g. 1440x1080";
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
    std::lock_guard guard(lock);
    for (const Entry& e : cache)
        if (e.sw == srcW && e.sh == srcH && e.dw == dstW && e.dh == dstH && e.f == filter) return e.scaler;
    if (cache.size() > 8) cache.erase(cache.begin());
    cache.push_back({srcW, srcH, dstW, dstH, filter, std::make_shared<const Scaler>(srcW, srcH, dstW, dstH, filter)});
    return cache.back().scaler;
}

void scaleInto(const SourceImage& src, uint32_t* dst, int width, int height, ScaleFilter filter, uint32_t bars) {
    const Rect fit = fitAspect(width, height);
    if (fit.width != width || fit.height != height)
        std::fill(dst, dst + static_cast<ptrdiff_t>(width) * height, bars);
    if (src.width <= 0 || src.height <= 0 || fit.width <= 0 || fit.height <= 0) return;
    scalerFor(src.width, src.height, fit.width, fit.height, filter)
        ->scale(src, dst + static_cast<ptrdiff_t>(fit.y) * width + fit.x, width);
}

std::vector<uint32_t> viewedPicture(const Frame& frame, int width, int height, ScaleFilter filter) {
    std::vector<uint32_t> out(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    scaleInto(frameSource(frame), out.data(), width, height, filter);
    return out;
}

std::vector<uint32_t> rawPicture(const Frame& frame, int& width, int& height) {
    const bool whole = frame.complete();
    width = whole ? frame.width : 0;
    height = whole ? frame.rows : 0;
    return whole ? frame.picture() : std::vector<uint32_t>{};
}

std::vector<uint8_t> encodePng(const uint32_t* pixels, int width, int height, ptrdiff_t pitch, int level) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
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
    result.path = freshCaptureName(dir, ".png");
    if (result.path.empty()) {
        result.error = "too many screenshots this second in " + (dir.empty() ? std::string(".") : dir);
    } else if (auto e = writeFileAtomic(result.path, png)) {
        result.error = *e;
    }
    return result;
}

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
        if (!std::filesystem::exists(path, ec)) return path.string();
    }
    return {};
}

}  // namespace retrace
