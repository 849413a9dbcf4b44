// SPDX-License-Identifier: GPL-3.0-or-later
// Animated GIFs through giflib, written to the file as they are encoded (or
// into memory, for the studio, which compiles this file with its own giflib).
#include "frontends/capture/codecs/gif_encoder.hpp"

#include <gif_lib.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace retrace::codecs {

namespace {

// Encodes an animated GIF through giflib, which passes its output to a callback that writes to a
// descriptor or appends to a vector. A successful open() writes the header and loop extension,
// each addImage() adds a control block, an image descriptor and rows of indices, and finish()
// closes the stream. The first failure is kept as text in the encoder, after which addImage() and
// finish() refuse. Write errors are held apart from giflib's own codes, so that a full disk can be
// reported as such.
struct Output {
    int fd = -1;
    std::vector<uint8_t>* memory = nullptr;  // in place of the file
    int error = 0;  // errno of the first failed write
};

int writeBytes(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<Output*>(gif->UserData);
    // After one failed write nothing more goes out, not even the trailer on closing, so no later
    // bytes land behind a gap.
    if (out->error) return 0;
    if (out->memory) {
        out->memory->insert(out->memory->end(), data, data + size);
        return size;
    }
    size_t left = static_cast<size_t>(size);
    // A pipe may take only part of the data, and a signal may interrupt the call, so this goes on
    // until every byte is out.
    while (left > 0) {
        const ssize_t n = ::write(out->fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in; error must be nonzero to
            // count as a failure.
            out->error = n < 0 ? errno : EIO;
            return 0;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return size;
}

// A colour table for giflib: 2, 4, ... 256 entries, unused ones black.
ColorMapObject* colourMap(const std::vector<uint32_t>& colours) {
    // giflib makes colour tables only in powers of two: 5 colours get 8 entries, 16 get 16, and a
    // single colour gets 2.
    int size = 2;
    while (size < static_cast<int>(colours.size())) size *= 2;
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    if (!map) return nullptr;
    for (int i = 0; i < size; ++i) {
        const uint32_t c = i < static_cast<int>(colours.size()) ? colours[static_cast<size_t>(i)] : 0;
        // The casts keep the low byte of each shift: 0x00FF8000 becomes 255, 128, 0.
        map->Colors[i] = GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                                      static_cast<GifByteType>(c)};
    }
    return map;
}

class GiflibEncoder final : public GifEncoder {
public:
    // Closes a recording that was never finished, or whose open() failed halfway, so giflib's
    // memory is freed. The descriptor stays open for the caller.
    ~GiflibEncoder() override {
        if (gif_) {
            int ignored = 0;
            close(&ignored);
        }
    }

    bool open(const GifSettings& s, std::vector<uint8_t>* memory) {
        settings_ = s;
        int e = 0;
        output_.fd = s.fd;
        output_.memory = memory;
        gif_ = EGifOpen(&output_, &writeBytes, &e);
        if (!gif_) return fail(e);
        // The extensions written below exist only in GIF89a, and the version must be set before
        // the screen descriptor, which writes the header.
        EGifSetGifVersion(gif_, true);
        ColorMapObject* global = s.globalPalette.empty() ? nullptr : colourMap(s.globalPalette);
        const int put = EGifPutScreenDesc(gif_, s.width, s.height, 8, 0, global);
        // giflib has copied the table by now, so this one is freed on success and failure alike;
        // null is accepted.
        GifFreeMapObject(global);
        if (put == GIF_ERROR) return fail(gif_->Error);
        // Loop forever.
        static const GifByteType kNetscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        static const GifByteType kLoop[] = {1, 0, 0};
        if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif_, sizeof kNetscape, kNetscape) == GIF_ERROR ||
            EGifPutExtensionBlock(gif_, sizeof kLoop, kLoop) == GIF_ERROR ||
            EGifPutExtensionTrailer(gif_) == GIF_ERROR)
            return fail(gif_->Error);
        return true;
    }

    bool addImage(const GifImage& image) override {
        if (!error_.empty()) return false;
        GraphicsControlBlock control{};
        // Each image stays in place under the next one. Later images can therefore cover just the
        // changed rectangle and use transparent pixels for what is already there.
        control.DisposalMode = DISPOSE_DO_NOT;
        control.UserInputFlag = false;
        control.DelayTime = image.delay;
        control.TransparentColor = image.transparent >= 0 ? image.transparent : NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR)
            return fail(gif_->Error);
        releaseLocalTable();
        ColorMapObject* local = image.palette.empty() ? nullptr : colourMap(image.palette);
        const int put = EGifPutImageDesc(gif_, image.x, image.y, image.width, image.height, false, local);
        GifFreeMapObject(local);
        if (put == GIF_ERROR) return fail(gif_->Error);
        for (int y = 0; y < image.height; ++y) {
            // giflib takes a row through a non-const pointer, hence the cast. It masks indices to
            // the table's bits, which leaves those within the table unchanged.
            auto* row = const_cast<GifPixelType*>(image.indices + static_cast<ptrdiff_t>(y) * image.width);
            if (EGifPutLine(gif_, row, image.width) == GIF_ERROR) return fail(gif_->Error);
        }
        return true;
    }

    bool finish() override {
        if (!error_.empty()) return false;
        int e = 0;
        const int closed = close(&e);
        if (closed == GIF_ERROR) return fail(e);
        return true;
    }

    std::string error() const override { return error_; }

private:
    // giflib 5.2.1 keeps a copy of an image's local colour table and drops it
    // unfreed when the next image has none: free it before each image and at the end.
    void releaseLocalTable() {
        if (gif_->Image.ColorMap) {
            GifFreeMapObject(gif_->Image.ColorMap);
            gif_->Image.ColorMap = nullptr;
        }
    }

    int close(int* error) {
        releaseLocalTable();
        const int closed = EGifCloseFile(gif_, error);
        // Cleared so that the destructor does not close the file a second time; nothing that uses
        // gif_ may be called after this.
        gif_ = nullptr;
        return closed;
    }

    // Keeps the first reason only. A stored errno goes before giflib's code, which would just say
    // that writing failed. Returns false so callers can report and leave in one statement.
    bool fail(int code) {
        if (error_.empty() && output_.error) {
            const int why = output_.error;
            error_ = std::string("cannot write: ") + (why == ENOSPC || why == EDQUOT ? "the disk is full" : std::strerror(why));
        } else if (error_.empty()) {
            const char* text = GifErrorString(code);
            error_ = std::string("GIF encoding failed: ") + (text ? text : "unknown error");
        }
        return false;
    }

    GifSettings settings_;
    GifFileType* gif_ = nullptr;
    Output output_;
    std::string error_;
};

}  // namespace

GifEncoder* createGifEncoder(const GifSettings& settings, std::string& error) {
    // With null for the vector, the callback writes to settings.fd.
    return createGifEncoderInMemory(settings, nullptr, error);
}

GifEncoder* createGifEncoderInMemory(const GifSettings& settings, std::vector<uint8_t>* out, std::string& error) {
    auto encoder = std::make_unique<GiflibEncoder>();
    if (!encoder->open(settings, out)) {
        error = encoder->error();
        return nullptr;
    }
    // The caller owns the encoder from here on; on the failure path above, the unique_ptr destroys
    // it.
    return encoder.release();
}

}  // namespace retrace::codecs
