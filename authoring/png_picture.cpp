// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/png_picture.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace retrace {

namespace {

// Plain data for the libpng code, which leaves by longjmp on errors.
struct PngRead {
    // data, size and pos form a cursor over bytes the caller owns. readBytes keeps pos at or below
    // size, so size - pos cannot wrap round.
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    // Kept in the struct rather than in a local of readPng, so the message outlives the longjmp
    // and the caller can quote it.
    char error[200] = {};
    png_uint_32 width = 0, height = 0;
    int colourType = 0, bitDepth = 0;
    int paletteSize = 0;
    // The file's 8-bit components. The zero start matters: entries past the end of the file's PLTE
    // chunk stay black.
    uint8_t palette[768] = {};
    uint8_t pixels[kPictureBytes] = {};
    uint8_t rgb[kPictureBytes * 3] = {};  // a true-colour picture of the right size
    bool trueColour = false;
};

// libpng requires that an error handler never returns. This one saves the message, cut to 199
// characters if longer, and jumps to the setjmp in readPng.
void onError(png_structp png, png_const_charp message) {
    auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
    std::snprintf(r->error, sizeof r->error, "%s", message);
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// png_error does not return, so the copy runs only when count bytes are left.
void readBytes(png_structp png, png_bytep out, png_size_t count) {
    auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
    if (count > r->size - r->pos) png_error(png, "the file ends early (truncated PNG)");
    std::memcpy(out, r->data + r->pos, count);
    r->pos += count;
}

// 0 when read; 1 on a libpng error (r.error says which).
int readPng(PngRead& r) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, onError, onWarning);
    if (png == nullptr) {
        std::snprintf(r.error, sizeof r.error, "out of memory");
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(r.error, sizeof r.error, "out of memory");
        return 1;
    }
    // A libpng error in any call below comes back here. longjmp runs no destructors, so this
    // function must hold only plain data; a local std::string or vector would not be cleaned up
    // properly.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    png_set_read_fn(png, &r, readBytes);
    png_read_info(png, info);
    png_get_IHDR(png, info, &r.width, &r.height, &r.bitDepth, &r.colourType, nullptr, nullptr, nullptr);
    // A wrong size is no libpng error: the result is 0 with width and height filled in, and
    // decodePicturePng words the refusal from them. No pixels are read.
    if (r.width != kScreenWidth || r.height != kScreenHeight) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    png_bytep rows[kScreenHeight];
    if (r.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) != 0) {
            r.paletteSize = count;
            for (int i = 0; i < count && i < 256; ++i) {
                r.palette[3 * i] = palette[i].red;
                r.palette[3 * i + 1] = palette[i].green;
                r.palette[3 * i + 2] = palette[i].blue;
            }
        }
        // Unpacks 1, 2 and 4-bit indices to one byte each, so a row takes 320 bytes at any bit
        // depth.
        if (r.bitDepth < 8) png_set_packing(png);
        for (int y = 0; y < kScreenHeight; ++y) rows[y] = r.pixels + y * kScreenWidth;
    } else {
        // Anything not indexed is brought to 8-bit RGB, three bytes a pixel. It will be refused
        // anyway; the pixels serve only to count the colours for the message.
        r.trueColour = true;
        png_set_strip_16(png);
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_strip_alpha(png);
        for (int y = 0; y < kScreenHeight; ++y) rows[y] = r.rgb + y * kScreenWidth * 3;
    }
    // Lets png_read_image run all passes of an interlaced file. It has to come before
    // png_read_update_info, which fixes the row layout.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers are spaced 320 or 960 bytes apart, so a longer row would run into the next
    // one and, at the last, past the array.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(r.trueColour ? kScreenWidth * 3 : kScreenWidth)) {
        png_error(png, "unexpected row layout");
    }
    png_read_image(png, rows);
    // Reads on to the end of the file, so damage after the pixel data is reported too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

struct PngWrite {
    std::vector<uint8_t>* out = nullptr;
};
// libpng hands over the file piece by piece; each piece is appended to the caller's vector.
void writeBytes(png_structp png, png_bytep data, png_size_t count) {
    auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
    w->out->insert(w->out->end(), data, data + count);
}
// Given explicitly because libpng's default flush would treat the io pointer as a FILE.
void flushNothing(png_structp) {}

}  // namespace

// A returned string is the error; nullopt means success. The length is tested first because
// png_sig_cmp reads 8 bytes. out is written only after every check has passed.
std::optional<std::string> decodePicturePng(const std::vector<uint8_t>& png, PictureData& out) {
    if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return std::string("not a PNG file");
    // On the heap because of its size: the index and RGB arrays together take 256000 bytes.
    auto r = std::make_unique<PngRead>();
    r->data = png.data();
    r->size = png.size();
    if (readPng(*r) != 0) return std::string("damaged PNG: ") + r->error;
    if (r->width != kScreenWidth || r->height != kScreenHeight) {
        return std::to_string(r->width) + "x" + std::to_string(r->height) + " pixels; the picture must be 320x200";
    }
    if (r->trueColour) {
        // Count the colours to say what is wrong.
        std::vector<uint64_t> seen((1u << 24) / 64, 0);
        int colours = 0;
        for (int i = 0; i < kPictureBytes; ++i) {
            const uint32_t c = (uint32_t{r->rgb[3 * i]} << 16) | (uint32_t{r->rgb[3 * i + 1]} << 8) | r->rgb[3 * i + 2];
            // One bit for each of the 2^24 colours, 2 MB in all. Colour 65, for example, is bit 1
            // of word 1.
            uint64_t& word = seen[c / 64];
            const uint64_t bit = uint64_t{1} << (c % 64);
            if ((word & bit) == 0) {
                word |= bit;
                ++colours;
            }
        }
        const char* kind = (r->colourType & PNG_COLOR_MASK_COLOR) != 0 ? "true colour" : "grey-scale";
        if (colours > 256) {
            return std::string(kind) + " with more than 256 colours (" + std::to_string(colours) +
                   "); the picture must be palettized (indexed colour) with at most 256 colours";
        }
        return std::string(kind) + " (" + std::to_string(colours) +
               " colours); save it as a palettized (indexed-colour) PNG";
    }
    for (int i = 0; i < kPaletteBytes; ++i) out.palette[i] = static_cast<uint8_t>(r->palette[i] >> 2);
    std::memcpy(out.pixels.data(), r->pixels, kPictureBytes);
    return std::nullopt;
}

// An empty vector means failure.
std::vector<uint8_t> encodePicturePng(const PictureData& picture) {
    std::vector<uint8_t> out;
    PngWrite w{&out};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return {};
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &w, writeBytes, flushNothing);
    png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        // Repeating the top two bits at the bottom makes 63 become 255 rather than 252. 32 becomes
        // 130, and 130 >> 2 is 32 again.
        auto widen = [](uint8_t c) { return static_cast<png_byte>(((c & 63) << 2) | ((c & 63) >> 4)); };
        palette[i].red = widen(picture.palette[3 * i]);
        palette[i].green = widen(picture.palette[3 * i + 1]);
        palette[i].blue = widen(picture.palette[3 * i + 2]);
    }
    // All 256 entries are written, used or not, so a palette survives unpacking and rebuilding
    // whole.
    png_set_PLTE(png, info, palette, 256);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < kScreenHeight; ++y) {
        png_write_row(png, picture.pixels.data() + y * kScreenWidth);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace retrace
