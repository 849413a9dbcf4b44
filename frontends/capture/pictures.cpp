// SPDX-License-Identifier: GPL-3.0-or-later
// PNGs and screenshots of pictures as the viewer sees them.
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

// Converts 0x00RRGGBB pixels row by row to 8-bit RGB and collects the PNG in memory. pitch counts
// pixels, not bytes. An empty result means that libpng failed.
std::vector<uint8_t> encodePng(const uint32_t* pixels, int width, int height, ptrdiff_t pitch, int level) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Made before setjmp, so that a jump back from a libpng error does not skip its destructor.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    // libpng reports errors by jumping back here with a non-zero result. What was written so far
    // is thrown away, so callers never get a truncated PNG.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // libpng hands over its output in pieces; the callback finds the vector through the I/O
    // pointer and appends to it.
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
            // Shifts give the R, G, B order on any host: 0x00112233 becomes 11 22 33, and the top
            // byte is dropped.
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

// With a size the picture is scaled to 4:3 with bars; without one the source pixels are written as
// they are. In that case an incomplete frame is 0 x 0, which libpng refuses, so the result is
// empty.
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

// A path of "-" means standard output. nullopt means success.
std::optional<std::string> writeOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path != "-") return writeFileAtomic(path, bytes);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        return std::string("standard output: cannot write");
    // fwrite may only have filled the stdio buffer, so a full disk can show up first at this
    // flush.
    if (std::fflush(stdout) != 0) return std::string("standard output: cannot write");
    return std::nullopt;
}

// ---- screenshots ---------------------------------------------------------------

ScreenshotResult saveScreenshot(const Frame& frame, const std::string& dir, CaptureSize size) {
    ScreenshotResult result;
    const std::vector<uint32_t> picture = viewedPicture(frame, size.width, size.height);
    const std::vector<uint8_t> png = encodePng(picture.data(), size.width, size.height, size.width);
    // Checked before a name is chosen, so a failed encoding leaves the path empty.
    if (png.empty()) {
        result.error = "cannot encode the screenshot";
        return result;
    }
    // The path stays set when the write below fails, so callers must go by error, not by path.
    result.path = freshCaptureName(dir, ".png");
    if (result.path.empty()) {
        result.error = "too many screenshots this second in " + (dir.empty() ? std::string(".") : dir);
    } else if (auto e = writeFileAtomic(result.path, png)) {
        result.error = *e;
    }
    return result;
}

// Names carry the local time to the second; further captures in that second get -2, -3 and so on
// up to -999. An empty dir means the current folder, an empty result that all 999 names are taken.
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
        // With the error_code form, a failed lookup returns false instead of throwing. The name
        // then counts as free, and the later write reports what is wrong with the folder.
        if (!std::filesystem::exists(path, ec)) return path.string();
    }
    return {};
}

}  // namespace retrace
