// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/picture.hpp"

#include <libimagequant.h>
#include <stb_image.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "authoring/picture_libraries.hpp"

namespace retrace {

namespace {

// Larger pictures are refused before decoding: a 16384x16384 RGBA picture
// already takes 1 GiB.
constexpr long kMaxSourcePixels = 40L * 1000 * 1000;

// Each byte is widened to 32 unsigned bits before the shift: a byte of 0x80 or more moved up 24
// bits would not fit a signed int.
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

// What a picture's header says, read before the decoder so that a refusal
// names the real reason: the decoder's own size check tries every format in
// turn and leaves only "unknown image type" behind.
struct PictureHeader {
    // Stays false for a header that is cut short or not recognised; the decoder then judges the
    // file, and its size is checked afterwards.
    bool sized = false;     // width and height were read
    long width = 0, height = 0;
    std::string refusal;    // a form the decoder does not read, or ""
};

// Reads fixed offsets only after checking that the file is long enough for them. Nothing here
// reports damage: a header that cannot be followed leaves `sized` false and `refusal` empty.
PictureHeader readPictureHeader(const std::string& kind, const std::vector<uint8_t>& b) {
    PictureHeader h;
    const size_t n = b.size();
    // 26 bytes reach through the colour type: 8 of signature, 8 of chunk length and name, width at
    // 16, height at 20, bit depth at 24, colour type at 25.
    if (kind == "PNG" && n >= 26 && std::memcmp(b.data() + 12, "IHDR", 4) == 0) {
        h.sized = true;
        h.width = be32(b.data() + 16);
        h.height = be32(b.data() + 20);
    } else if (kind == "GIF" && n >= 10) {
        h.sized = true;
        h.width = le16(b.data() + 6);
        h.height = le16(b.data() + 8);
    } else if (kind == "BMP" && n >= 26) {
        const uint32_t headerSize = le32(b.data() + 14);
        // The old 12-byte header has 16-bit sizes and no compression field, so it needs reading of
        // its own.
        if (headerSize == 12) {
            h.sized = true;
            h.width = le16(b.data() + 18);
            h.height = le16(b.data() + 20);
        } else if (n >= 34) {
            h.sized = true;
            // Read as signed, so that a negative width stays negative and is refused as damaged by
            // decodePictureRgba.
            h.width = static_cast<int32_t>(le32(b.data() + 18));
            // Negative: the rows are stored from the top down.
            h.height = std::labs(static_cast<long>(static_cast<int32_t>(le32(b.data() + 22))));
            const uint32_t compression = le32(b.data() + 30);
            if (compression == 1 || compression == 2) {
                h.refusal = "a run-length-encoded BMP (RLE" + std::string(compression == 1 ? "8" : "4") +
                            "): this program reads uncompressed BMPs only; save it uncompressed or as a PNG";
            } else if (compression == 4 || compression == 5) {
                h.refusal = std::string("a BMP holding a ") + (compression == 4 ? "JPEG" : "PNG") +
                            ": this program reads uncompressed BMPs only";
            }
        }
    } else if (kind == "JPEG") {
        // The segments up to the frame header (SOFn), which gives the
        // precision, the size and the coding process.
        for (size_t at = 2; at + 4 <= n;) {
            // Every marker begins with 0xFF. Anything else means the walk has lost the segments,
            // so it stops with the size unknown.
            if (b[at] != 0xFF) break;
            const uint8_t marker = b[at + 1];
            if (marker == 0xFF) {
                ++at;  // fill byte
                continue;
            }
            // These markers stand alone, without a length field; reading one would take the next
            // marker's bytes for a length.
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                at += 2;
                continue;
            }
            if (marker == 0xDA || marker == 0xD9) break;  // the scan or the end before a frame header
            const size_t length = be16(b.data() + at + 2);
            // C4, C8 and CC lie within the range of the frame markers but are not frame headers,
            // so they are stepped over like any other segment.
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            // The last byte needed is the low byte of the width at at + 8.
            if (frame && at + 9 <= n) {
                const int precision = b[at + 4];
                h.sized = true;
                h.height = be16(b.data() + at + 5);
                h.width = be16(b.data() + at + 7);
                // The lossless markers are tested first, because the ranges below would also take
                // them: CB would pass for arithmetic-coded and C7 for hierarchical.
                if (marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF) {
                    h.refusal = "a lossless JPEG: this program reads baseline and progressive JPEGs only";
                } else if (marker >= 0xC9) {
                    h.refusal = "an arithmetic-coded JPEG: this program reads baseline and progressive JPEGs "
                                "(Huffman-coded) only";
                } else if (marker >= 0xC5) {
                    h.refusal = "a hierarchical JPEG: this program reads baseline and progressive JPEGs only";
                } else if (precision != 8) {
                    h.refusal = "a " + std::to_string(precision) +
                                "-bit JPEG: this program reads JPEGs of 8 bits a sample only";
                }
                break;
            }
            // The length counts its own two bytes but not the marker's: a segment at 2 with length
            // 16 is followed by one at 20.
            at += 2 + length;
        }
    }
    return h;
}

// Owns the quantiser's handle and frees it on each way out of decodePicture. `lib` must stay
// declared before `p`, whose initialiser uses it, and a copy of the struct would free the handle
// twice.
struct LiqAttr {
    const PictureLibraries& lib;
    liq_attr* p = lib.liq_attr_create();
    ~LiqAttr() { if (p) lib.liq_attr_destroy(p); }
};
// Starts empty, since the image can only be made once the attributes exist; the destructor does
// nothing while `p` is null.
struct LiqImage {
    const PictureLibraries& lib;
    liq_image* p = nullptr;
    ~LiqImage() { if (p) lib.liq_image_destroy(p); }
};
struct LiqResult {
    const PictureLibraries& lib;
    liq_result* p = nullptr;
    ~LiqResult() { if (p) lib.liq_result_destroy(p); }
};

}  // namespace

// Meaningful once decodePicture has filled `usage`; the bars' pixels count for entry 0 as well.
int DecodedPicture::coloursUsed() const {
    return static_cast<int>(std::count_if(usage.begin(), usage.end(), [](uint32_t n) { return n != 0; }));
}

// The descending order puts the highest free entry first. For a picture taken as it is the loop
// goes down to 0, as that entry then has no special part.
std::vector<int> DecodedPicture::freeEntries() const {
    std::vector<int> out;
    for (int i = 255; i >= (converted ? 1 : 0); --i) {
        if (usage[i] == 0) out.push_back(i);
    }
    return out;
}

// Each length is checked before the bytes are compared, so an empty or very short file gives ""
// and is not read past its end.
std::string pictureKind(const uint8_t* b, size_t n) {
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "PNG";
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "JPEG";
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return "GIF";
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') return "BMP";
    return "";
}

// Both sides must be at least 1. The result starts as the whole source on the whole screen, which
// is what Stretch returns; Fit then shrinks the target and Fill the source part.
PicturePlacement placePicture(int width, int height, PictureFit fit) {
    PicturePlacement p;
    p.sw = width;
    p.sh = height;
    // The screen is 4 x 3 as displayed: a pixel is 4/320 wide and 3/200 high.
    const double aspect = static_cast<double>(width) / height;
    if (fit == PictureFit::Fit) {
        if (aspect > 4.0 / 3.0) {
            // At full width the height in rows is (4 x height / width) / (3/200). A 1920x1080
            // picture gets 800 x 1080 / 5760 = 150 rows, from row 25. The clamp keeps one row for
            // a very flat picture.
            p.height = std::clamp(static_cast<int>(std::lround(800.0 * height / (3.0 * width))), 1, kScreenHeight);
            p.y = (kScreenHeight - p.height) / 2;
        } else {
            // The same for a tall picture at full height: 600x800 gets 240 x 600 / 800 = 180
            // columns, from column 70.
            p.width = std::clamp(static_cast<int>(std::lround(240.0 * width / height)), 1, kScreenWidth);
            p.x = (kScreenWidth - p.width) / 2;
        }
    } else if (fit == PictureFit::Fill) {
        if (aspect > 4.0 / 3.0) {
            // Keeps the middle part that has the screen's proportions: of 1920x1080, 1440 columns
            // from column 240.
            p.sw = std::clamp(static_cast<int>(std::lround(height * 4.0 / 3.0)), 1, width);
            p.sx = (width - p.sw) / 2;
        } else {
            // Of a 600x800 picture, 450 rows from row 175 are kept.
            p.sh = std::clamp(static_cast<int>(std::lround(width * 3.0 / 4.0)), 1, height);
            p.sy = (height - p.sh) / 2;
        }
    }
    return p;
}

// Goes from the cheapest check to the dearest: signature, header, then the libraries and the
// decoding. A picture refused by its header therefore needs no library at all. `out` is cleared
// first, and its size is set only on success.
std::optional<std::string> decodePictureRgba(const std::vector<uint8_t>& bytes, const std::string& name,
                                             RgbaPicture& out, long maxPixels) {
    out = RgbaPicture{};
    const std::string kind = pictureKind(bytes.data(), bytes.size());
    if (kind.empty()) {
        // The extension serves only to word the advice; which files are accepted is decided by
        // their first bytes.
        std::string ext = std::filesystem::path(name).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string hint;
        if (ext == ".webp" || ext == ".tif" || ext == ".tiff" || ext == ".heic" || ext == ".avif" || ext == ".svg") {
            hint = " (convert the " + ext.substr(1) + " file to PNG first)";
        }
        return "not a picture this program reads: a picture is a PNG, JPEG, GIF or BMP file" + hint;
    }
    out.kind = kind;
    maxPixels = std::min(maxPixels, kMaxSourcePixels);
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return std::string("the file is too large");
    const int size = static_cast<int>(bytes.size());
    // The size and form from the header; the decoder reads the rest.
    const PictureHeader header = readPictureHeader(kind, bytes);
    if (!header.refusal.empty()) return header.refusal;
    if (header.sized && (header.width <= 0 || header.height <= 0)) {
        return "damaged " + kind + " file: it gives a size of " + std::to_string(header.width) + "x" +
               std::to_string(header.height);
    }
    // The sides are tested one by one first, so the product is only formed from sides that are
    // each within the limit.
    if (header.sized &&
        (header.width > maxPixels || header.height > maxPixels || header.width * header.height > maxPixels)) {
        // The screen is 320x200 shown at 4:3, 320x240 in square pixels: a
        // picture that covers that in its shorter direction loses nothing.
        const double w = static_cast<double>(header.width), h = static_cast<double>(header.height);
        // The larger scale covers the screen in both directions: 10000x5000 has scales 0.032 and
        // 0.048, so about 480x240 is advised. For a very long picture that may itself pass the
        // limit; then the smaller scale is used.
        double scale = std::max(320.0 / w, 240.0 / h);
        if (std::ceil(w * scale) * std::ceil(h * scale) > static_cast<double>(maxPixels)) scale = std::min(320.0 / w, 240.0 / h);
        const std::string smaller = std::to_string(static_cast<long>(std::max(1.0, std::ceil(w * scale)))) + "x" +
                                    std::to_string(static_cast<long>(std::max(1.0, std::ceil(h * scale))));
        return std::to_string(header.width) + "x" + std::to_string(header.height) + " pixels: at most " +
               (maxPixels == kMaxSourcePixels ? std::string("40 million") : std::to_string(maxPixels)) +
               " pixels are read. Scale the picture down first, to " + smaller +
               ": the screen is 320x200 shown at 4:3, so more pixels add nothing";
    }
    const PictureLibraries& lib = pictureLibraries();
    if (!lib.error.empty()) return lib.error;
    int w = 0, h = 0, channels = 0;
    // The 4 asks for RGBA whatever the file holds, while `channels` still receives the file's own
    // count. The pixels carry stb's own release function with them.
    out.pixels = {lib.stbi_load_from_memory(bytes.data(), size, &w, &h, &channels, 4), lib.stbi_image_free};
    if (!out.pixels) {
        const std::string why = lib.stbi_failure_reason() ? lib.stbi_failure_reason() : "unreadable";
        if (why == "only 8-bit") return "a JPEG of more than 8 bits a sample: this program reads 8-bit JPEGs only";
        if (why == "BMP RLE") return "a run-length-encoded BMP: this program reads uncompressed BMPs only";
        return "damaged " + kind + " file: " + why;
    }
    // The decoder's size is checked again, because the header may not have been understood or may
    // have said something else.
    if (w <= 0 || h <= 0 || static_cast<long>(w) * h > maxPixels) {
        out.pixels.reset();
        return "damaged " + kind + " file: it gives a size of " + std::to_string(w) + "x" + std::to_string(h);
    }
    out.width = w;
    out.height = h;
    out.channels = channels;
    return std::nullopt;
}

// A matching indexed PNG returns early. Otherwise the steps are decode, blend over black, crop and
// scale, quantise, then renumber the colours, each working on the result of the one before.
std::optional<std::string> decodePicture(const std::vector<uint8_t>& bytes, const std::string& name,
                                         const PictureOptions& options, DecodedPicture& out) {
    out = DecodedPicture{};
    const std::string kind = pictureKind(bytes.data(), bytes.size());
    // An indexed 320x200 PNG keeps its palette indices exactly.
    if (kind == "PNG" && bytes.size() >= 26 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0 &&
        be32(bytes.data() + 16) == kScreenWidth && be32(bytes.data() + 20) == kScreenHeight && bytes[25] == 3) {
        // This way needs neither stb nor the quantiser, and `converted` stays false, so entry 0
        // may be reported as free.
        if (auto e = decodePicturePng(bytes, out.data)) return e;
        out.description = "320x200 indexed PNG";
        for (uint8_t px : out.data.pixels) ++out.usage[px];
        return std::nullopt;
    }
    RgbaPicture decoded;
    if (auto e = decodePictureRgba(bytes, name, decoded)) return e;
    const PictureLibraries& lib = pictureLibraries();
    const int w = decoded.width, h = decoded.height, channels = decoded.channels;
    unsigned char* const pixels = decoded.pixels.get();
    const char* depth = channels <= 2 ? "grey" : "colour";
    out.description = std::to_string(w) + "x" + std::to_string(h) + " " + kind + " (" + depth +
                      // stb_image gives every GIF four channels, transparent or not.
                      ((channels == 2 || channels == 4) && kind != "GIF" ? " with alpha" : "") + ")";

    // Alpha over black, as the letterbox bars.
    unsigned char* px = pixels;
    for (long i = 0; i < static_cast<long>(w) * h; ++i, px += 4) {
        const unsigned a = px[3];
        // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 =
        // 100. Alpha then becomes 255, so that the quantiser sees opaque pixels only.
        for (int c = 0; c < 3; ++c) px[c] = static_cast<unsigned char>((px[c] * a + 127) / 255);
        px[3] = 255;
    }

    const PicturePlacement at = placePicture(w, h, options.fit);
    std::vector<unsigned char> placed(static_cast<size_t>(at.width) * at.height * 4);
    // Points at the first kept pixel. The row stride passed below stays that of the full source, w
    // * 4, so the crop needs no copy.
    const unsigned char* cropped = pixels + (static_cast<size_t>(at.sy) * w + at.sx) * 4;
    if (lib.stbir_resize_uint8(cropped, at.sw, at.sh, w * 4, placed.data(), at.width, at.height, at.width * 4, 4) == 0) {
        return std::string("cannot scale the picture");
    }

    const int colours = std::clamp(options.colours, 1, 255);
    LiqAttr attr{lib};
    LiqImage image{lib};
    LiqResult result{lib};
    if (attr.p == nullptr) return std::string("out of memory");
    // The quantiser takes no limit below 2. A request for one colour is met further down, where
    // `count` is cut to 1 and every index is folded onto it.
    lib.liq_set_max_colors(attr.p, std::max(colours, 2));
    lib.liq_set_min_posterization(attr.p, 2);  // the DAC keeps 6 bits of each component
    // The quantiser's image refers to the pixels in `placed` without copying them. `placed` is
    // declared before `image` and so outlives it.
    image.p = lib.liq_image_create_rgba(attr.p, placed.data(), at.width, at.height, 0);
    if (image.p == nullptr || lib.liq_image_quantize(image.p, attr.p, &result.p) != LIQ_OK) {
        return std::string("cannot reduce the picture to ") + std::to_string(colours) + " colours";
    }
    lib.liq_set_dithering_level(result.p, static_cast<float>(std::clamp(options.dither, 0.0, 1.0)));
    std::vector<unsigned char> indices(static_cast<size_t>(at.width) * at.height);
    if (lib.liq_write_remapped_image(result.p, image.p, indices.data(), indices.size()) != LIQ_OK) {
        return std::string("cannot reduce the picture to ") + std::to_string(colours) + " colours";
    }
    const liq_palette* palette = lib.liq_get_palette(result.p);
    const int count = std::min<int>(static_cast<int>(palette->count), colours);

    // Entry 0 is black (the bars); the colours the pixels use follow from
    // entry 1 in the quantiser's order, so the free entries are one run.
    std::array<int, 256> entryOf{};
    entryOf.fill(-1);
    // Indices at or above `count` go to the last colour kept, so the lookups below stay within the
    // colours that get an entry.
    for (unsigned char& i : indices) i = static_cast<unsigned char>(std::min<int>(i, count - 1));
    // 0 only marks a colour as used; the loop below replaces it with the entry number. If only
    // colours 0 and 2 are used, they become entries 1 and 2.
    for (unsigned char i : indices) entryOf[i] = 0;
    int used = 0;
    out.data.palette.fill(0);
    for (int i = 0; i < count; ++i) {
        if (entryOf[i] < 0) continue;
        entryOf[i] = ++used;
        // 8-bit components become the 6 bits of the DAC: 255 gives 63.
        out.data.palette[3 * used] = static_cast<uint8_t>(palette->entries[i].r >> 2);
        out.data.palette[3 * used + 1] = static_cast<uint8_t>(palette->entries[i].g >> 2);
        out.data.palette[3 * used + 2] = static_cast<uint8_t>(palette->entries[i].b >> 2);
    }
    // Everything outside the placed rectangle stays in entry 0 and so forms the bars.
    out.data.pixels.fill(0);
    for (int y = 0; y < at.height; ++y) {
        for (int x = 0; x < at.width; ++x) {
            const int index = indices[static_cast<size_t>(y) * at.width + x];
            out.data.pixels[(at.y + y) * kScreenWidth + at.x + x] = static_cast<uint8_t>(entryOf[index]);
        }
    }
    // Counted over the finished screen, bars included, not over the quantiser's output.
    for (uint8_t p : out.data.pixels) ++out.usage[p];
    out.converted = true;
    const char* fitName = options.fit == PictureFit::Fit ? "fit" : options.fit == PictureFit::Fill ? "fill" : "stretch";
    out.conversion = out.description + " converted: " + fitName + " into " + std::to_string(at.width) + "x" +
                     std::to_string(at.height) + (at.width < kScreenWidth || at.height < kScreenHeight
                                                      ? " at (" + std::to_string(at.x) + "," + std::to_string(at.y) + ")"
                                                      : std::string()) +
                     " of the 320x200 screen (shown at 4:3), " + std::to_string(used) + " colours in entries 1.." +
                     std::to_string(used) + ", entry 0 black";
    return std::nullopt;
}

}  // namespace retrace
