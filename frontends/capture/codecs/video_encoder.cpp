// SPDX-License-Identifier: GPL-3.0-or-later
// Video files through FFmpeg's libraries, written to the file as they are encoded.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "frontends/capture/codec_module.hpp"

namespace retrace::codecs {

// Encodes pictures and optional mono sound and muxes them into one file through the caller's
// descriptor. Opening goes in a fixed order: container, encoders with their streams, file access,
// then the header, which needs the stream parameters. Pictures and sound blocks then go through
// one common step that feeds an encoder and passes its packets to the muxer; finishing uses the
// same step to drain the encoders before the trailer is written. The writing and reading views
// share the descriptor and the file size but keep separate positions. The first error is kept and
// makes later calls fail.
std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

namespace {

// Why a write failed, for the message.
std::string writeFailure(int error) {
    return error == ENOSPC || error == EDQUOT ? "the disk is full" : std::strerror(error);
}

// The output file, which the muxer writes and seeks in at a position of its own.
struct FileOutput {
    int fd = -1;
    // Used with pwrite, which leaves the descriptor's own offset alone, so the reader and the
    // writer cannot disturb each other's place.
    int64_t position = 0;
    // The furthest byte written so far, counted from the start of the file; it never shrinks.
    int64_t size = 0;
    int error = 0;  // errno of the first failed write

    static int write(void* opaque, uint8_t* data, int size) {
        auto* f = static_cast<FileOutput*>(opaque);
        size_t left = static_cast<size_t>(size);
        while (left > 0) {
            // A write may be partial: if 40000 of 65536 bytes are taken, the next round writes the
            // other 25536 from the advanced position.
            const ssize_t n = ::pwrite(f->fd, data, left, static_cast<off_t>(f->position));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (f->error == 0) f->error = n < 0 ? errno : EIO;
                return AVERROR(f->error);
            }
            data += n;
            left -= static_cast<size_t>(n);
            f->position += n;
            // Going back to patch a field must not shorten the file: with size 1000, four bytes
            // written at 40 leave position 44 and size 1000.
            f->size = std::max(f->size, f->position);
        }
        return size;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* f = static_cast<FileOutput*>(opaque);
        int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
            // A question about the size, not a move: position stays as it is. AVSEEK_FORCE is only
            // a hint and is masked off before the switch.
            case AVSEEK_SIZE: return f->size;
            case SEEK_SET: base = 0; break;
            case SEEK_CUR: base = f->position; break;
            case SEEK_END: base = f->size; break;
            default: return AVERROR(EINVAL);
        }
        if (base + offset < 0) return AVERROR(EINVAL);
        f->position = base + offset;
        return f->position;
    }
};

// A second, reading view of the same file: MP4's fast start moves the index
// to the front by reading the file back while writing it.
struct FileReader {
    // Not owned. It is read afresh on each call, so the reader sees the size grow as the muxer
    // writes.
    FileOutput* output;
    int64_t position = 0;

    static int read(void* opaque, uint8_t* data, int size) {
        auto* r = static_cast<FileReader*>(opaque);
        const int64_t have = r->output->size;
        if (r->position >= have) return AVERROR_EOF;
        // Reads stop at the size written so far: at position 100000 of 130000, a request for 65536
        // bytes is cut to 30000. A short read is fine, as FFmpeg asks again.
        const size_t n = static_cast<size_t>(std::min<int64_t>(size, have - r->position));
        for (;;) {
            const ssize_t got = ::pread(r->output->fd, data, n, static_cast<off_t>(r->position));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return AVERROR(errno);
            // The end must be reported as AVERROR_EOF; FFmpeg does not accept 0 from a read
            // callback as the end.
            if (got == 0) return AVERROR_EOF;
            r->position += got;
            return static_cast<int>(got);
        }
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* r = static_cast<FileReader*>(opaque);
        const int64_t size = r->output->size;
        int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE: return size;
            case SEEK_SET: base = 0; break;
            case SEEK_CUR: base = r->position; break;
            case SEEK_END: base = size; break;
            default: return AVERROR(EINVAL);
        }
        if (base + offset < 0) return AVERROR(EINVAL);
        // Moves only this reader; the place where the muxer writes next is untouched.
        r->position = base + offset;
        return r->position;
    }

    // AVFormatContext::io_open and io_close2 for the muxer's reopening of its own output.
    static int open(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
        // Only a pure read is served. AVIO_FLAG_READ_WRITE has both bits set and is refused by the
        // second test.
        if (!(flags & AVIO_FLAG_READ) || (flags & AVIO_FLAG_WRITE)) return AVERROR(EINVAL);
        constexpr int kBuffer = 1 << 16;
        // The buffer has to come from av_malloc, because FFmpeg may free or replace it.
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        // The muxer's opaque pointer must already hold the FileOutput, which FfmpegVideo::open()
        // sets before it writes the header.
        auto* reader = new FileReader{static_cast<FileOutput*>(s->opaque)};
        *pb = buffer ? avio_alloc_context(buffer, kBuffer, 0, reader, &read, nullptr, &seek) : nullptr;
        if (!*pb) {
            av_free(buffer);
            delete reader;
            return AVERROR(ENOMEM);
        }
        (*pb)->seekable = AVIO_SEEKABLE_NORMAL;
        return 0;
    }
    static int close(AVFormatContext*, AVIOContext* pb) {
        // The reader and the buffer are reached through pb, so the context is freed last. The
        // buffer is taken from pb because FFmpeg may have replaced the one first given. The
        // descriptor stays open, as it is the caller's.
        delete static_cast<FileReader*>(pb->opaque);
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        return 0;
    }
};

class FfmpegVideo final : public VideoEncoder {
public:
    ~FfmpegVideo() override {
        avcodec_free_context(&video_);
        avcodec_free_context(&audio_);
        av_frame_free(&frame_);
        av_frame_free(&audioFrame_);
        av_packet_free(&packet_);
        sws_freeContext(sws_);
        // This frees the streams too. With custom I/O it leaves the AVIOContext alone, so that is
        // freed separately afterwards. No trailer is written here: without finish() the file stays
        // incomplete.
        if (format_) avformat_free_context(format_);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    bool open(const VideoSettings& s) {
        settings_ = s;
        if (int e = avformat_alloc_output_context2(&format_, nullptr, s.container.c_str(), nullptr); e < 0)
            return fail("no " + s.container + " writer: " + averror(e));
        // The container comes first because both encoders check its flags and add their streams to
        // it. The picture stream is added before the sound stream.
        if (!openVideo(s)) return false;
        if (!s.audioCodec.empty() && !openAudio(s)) return false;

        constexpr int kIoBuffer = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
        output_.fd = s.fd;
        // Keeps the address of output_, so this object must stay where it is for as long as io_
        // lives.
        io_ = avio_alloc_context(buffer, kIoBuffer, 1, &output_, nullptr, &FileOutput::write, &FileOutput::seek);
        if (!io_) return fail("out of memory");
        io_->seekable = AVIO_SEEKABLE_NORMAL;
        format_->pb = io_;
        // Tells FFmpeg that the I/O context is ours and not for it to close.
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* muxing = nullptr;
        if (s.container == "mp4") {
            // The index before the pictures: players and browsers can start before the whole file is there.
            av_dict_set(&muxing, "movflags", "+faststart", 0);
            format_->opaque = &output_;
            format_->io_open = &FileReader::open;
            format_->io_close2 = &FileReader::close;
        }
        // The header may already reach the disk, so a failure can be a write error; the recorded
        // errno then gives the clearer message. The muxer may also change the streams' time bases
        // here, which is why send() rescales.
        const int header = avformat_write_header(format_, &muxing);
        av_dict_free(&muxing);
        if (header < 0) {
            return fail(output_.error ? "cannot write: " + writeFailure(output_.error)
                                      : "cannot start the file: " + averror(header));
        }
        packet_ = av_packet_alloc();
        return packet_ != nullptr || fail("out of memory");
    }

    bool addFrame(const uint32_t* pixels, ptrdiff_t pitch) override {
        if (!error_.empty()) return false;
        // The encoder may still hold the previous picture's buffer. This gives the frame a new one
        // in that case, so a picture waiting to be encoded is not overwritten.
        if (int e = av_frame_make_writable(frame_); e < 0) return fail(averror(e));
        if (frame_->format == AV_PIX_FMT_YUV420P && !sws_ && !makeConverter()) return false;
        if (sws_) {
            const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(pixels)};
            // pitch counts pixels, while swscale wants bytes: a pitch of 1440 becomes a stride of
            // 5760.
            const int stride[1] = {static_cast<int>(pitch * 4)};
            sws_scale(sws_, src, stride, 0, settings_.height, frame_->data, frame_->linesize);
        } else {
            // Copied row by row, because the frame's rows may be padded and the source pitch may
            // differ from the width.
            for (int y = 0; y < settings_.height; ++y)
                std::memcpy(frame_->data[0] + y * frame_->linesize[0], pixels + y * pitch,
                            static_cast<size_t>(settings_.width) * 4);
        }
        // Time is counted in pictures, one tick of the encoder's time base each: at 70 frames a
        // second, picture 140 is shown at 2 seconds. Both ways of adding a picture use the same
        // counter.
        frame_->pts = frames_++;
        return send(video_, videoStream_, frame_);
    }

    bool addFrameYuv(const uint8_t* y, const uint8_t* u, const uint8_t* v) override {
        if (!error_.empty()) return false;
        if (frame_->format != AV_PIX_FMT_YUV420P) return fail("not a YUV video");
        if (int e = av_frame_make_writable(frame_); e < 0) return fail(averror(e));
        const uint8_t* planes[3] = {y, u, v};
        for (int p = 0; p < 3; ++p) {
            // The colour planes have half the width and half the height: a 1440x1080 picture has
            // two of 720x540.
            const int w = p ? settings_.width / 2 : settings_.width;
            const int h = p ? settings_.height / 2 : settings_.height;
            for (int row = 0; row < h; ++row)
                std::memcpy(frame_->data[p] + row * frame_->linesize[p], planes[p] + static_cast<ptrdiff_t>(row) * w,
                            static_cast<size_t>(w));
        }
        frame_->pts = frames_++;
        return send(video_, videoStream_, frame_);
    }

    bool addAudio(const int16_t* samples, size_t count) override {
        if (!error_.empty()) return false;
        // Sound for a video without a sound track is accepted and dropped, so the caller need not
        // make a distinction.
        if (!audio_) return true;
        pendingAudio_.insert(pendingAudio_.end(), samples, samples + count);
        const size_t frameSize = static_cast<size_t>(audio_->frame_size);
        size_t used = 0;
        // Encoders take blocks of a fixed length, so the rest waits for the next call. With blocks
        // of 1024, 700 waiting samples and 1500 new ones make 2200: two blocks go out and 152
        // samples stay.
        while (pendingAudio_.size() - used >= frameSize) {
            if (!sendAudio(pendingAudio_.data() + used, frameSize)) return false;
            used += frameSize;
        }
        // Erased once after the loop, so the remaining samples are moved down only once per call.
        pendingAudio_.erase(pendingAudio_.begin(), pendingAudio_.begin() + static_cast<ptrdiff_t>(used));
        return true;
    }

    // Must be the last call: once drained, the encoders take no more input. Sound left over here
    // is shorter than one block, since addAudio() has sent all the full ones.
    bool finish() override {
        if (!error_.empty()) return false;
        if (audio_ && !pendingAudio_.empty()) {
            // The last frame may be short where the codec allows it; else padded with silence.
            size_t n = pendingAudio_.size();
            if (!(audio_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
                pendingAudio_.resize(static_cast<size_t>(audio_->frame_size), 0);
                n = pendingAudio_.size();
            }
            if (!sendAudio(pendingAudio_.data(), n)) return false;
        }
        // A null frame makes the encoder give up the pictures it still holds. Both encoders must
        // be drained before the trailer, which ends the list of packets.
        if (!send(video_, videoStream_, nullptr)) return false;
        if (audio_ && !send(audio_, audioStream_, nullptr)) return false;
        // For MP4 this is where the index moves to the front, with the file read back through
        // FileReader.
        if (int e = av_write_trailer(format_); e < 0) {
            return fail(output_.error ? "cannot write: " + writeFailure(output_.error) : "cannot finish the file: " + averror(e));
        }
        avio_flush(io_);
        // avio_flush returns nothing, so a failure while writing the last buffered bytes shows
        // only in output_.error.
        if (output_.error) return fail("cannot write: " + writeFailure(output_.error));
        return true;
    }

    std::string error() const override { return error_; }

private:
    // Always returns false so that callers can return its result directly. Only the first message
    // is kept, as later failures tend to follow from it.
    bool fail(const std::string& message) {
        if (error_.empty()) error_ = message;
        return false;
    }

    bool openVideo(const VideoSettings& s) {
        const bool ffv1 = s.videoCodec == "ffv1";
        const char* name = ffv1 ? "ffv1" : s.videoCodec == "vp9" ? "libvpx-vp9" : "libx264";
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec) return fail(std::string("no ") + name + " encoder");
        videoStream_ = avformat_new_stream(format_, nullptr);
        video_ = avcodec_alloc_context3(codec);
        if (!videoStream_ || !video_) return fail("out of memory");
        video_->width = s.width;
        video_->height = s.height;
        // The inverse of the frame rate, so one tick is one picture; addFrame() and addFrameYuv()
        // rely on this for their timestamps.
        video_->time_base = AVRational{s.rateDen, s.rateNum};
        video_->framerate = AVRational{s.rateNum, s.rateDen};
        videoStream_->time_base = video_->time_base;
        videoStream_->avg_frame_rate = video_->framerate;
        videoStream_->r_frame_rate = video_->framerate;
        // 0RGB32 is a native-endian 32-bit pixel, the same layout as the 0x00RRGGBB input, so ffv1
        // pictures are copied without conversion.
        const AVPixelFormat pixels = ffv1 ? AV_PIX_FMT_0RGB32 : AV_PIX_FMT_YUV420P;
        video_->pix_fmt = pixels;
        if (!ffv1) {
            // These only label the stream. The labels have to agree with what makeConverter()
            // produces and what addFrameYuv() is given, or players show wrong colours.
            video_->colorspace = AVCOL_SPC_BT709;
            video_->color_primaries = AVCOL_PRI_BT709;
            video_->color_trc = AVCOL_TRC_BT709;
            video_->color_range = AVCOL_RANGE_MPEG;
            // At most about two seconds between key frames, which bounds how far a seek must
            // decode: 70/1 gives 140 pictures, 60000/1001 gives 119.
            video_->gop_size = 2 * s.rateNum / std::max(1, s.rateDen);
        }
        // Such containers store the codec headers once in the file header instead of in the
        // stream. The encoder must know this before it is opened.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        video_->thread_count = 0;
        if (s.videoCodec == "h264") {
            // Flat colours and hard edges: ultrafast with CABAC back on (a quarter
            // smaller files for a little more work) keeps a minute of 1080p at 70
            // frames a second to seconds; without the deblocking filter the pixel
            // edges stay clean.
            av_dict_set(&options, "preset", "ultrafast", 0);
            av_dict_set(&options, "tune", "animation", 0);
            // Memory stays that of a few pictures: threads share each picture
            // by slices instead of each encoding a picture of its own (at
            // 1440x1080, 24 threads of pictures held about 250 MB more), one
            // B-frame instead of the two of "animation" and no frames held
            // for the lookahead thread (about 12 MB less; the files come out
            // a few per cent smaller, not larger), for a little more time.
            av_dict_set(&options, "x264-params", "cabac=1:sliced-threads=1:bframes=1:sync-lookahead=0", 0);
            av_dict_set(&options, "crf", "18", 0);
            // hardware_concurrency() may return 0 when the number is unknown, which becomes 1; 24
            // becomes 8.
            video_->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
            // x264 asks for huge pages for its picture buffers, which makes
            // every partly used buffer 2 MiB of resident memory (about 15 MiB
            // at 1440x1080): the process goes without them.
            (void)::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        } else if (s.videoCodec == "vp9") {
            // Speed is put before file size: the realtime deadline with a high cpu-used value, and
            // row-based threading.
            av_dict_set(&options, "deadline", "realtime", 0);
            av_dict_set(&options, "cpu-used", "8", 0);
            av_dict_set(&options, "row-mt", "1", 0);
            av_dict_set(&options, "crf", "24", 0);
            // With a bit rate of 0, libvpx treats crf as a constant quality and not as a limit
            // under a target rate.
            av_dict_set(&options, "b", "0", 0);
            video_->thread_count = 8;
        } else {
            // Version 3 of the format divides pictures into slices, and slicecrc gives each slice
            // a checksum by which a decoder can notice damage.
            av_dict_set(&options, "level", "3", 0);
            av_dict_set(&options, "slicecrc", "1", 0);
        }
        const int e = avcodec_open2(video_, codec, &options);
        av_dict_free(&options);
        if (e < 0) return fail(std::string("cannot start the ") + name + " encoder: " + averror(e));
        // Only possible after opening, since the encoder then has its codec headers ready. The
        // muxer needs them in the stream before it writes the file header.
        if (int p = avcodec_parameters_from_context(videoStream_->codecpar, video_); p < 0) return fail(averror(p));

        // One frame serves all pictures; the add methods refill it each time.
        frame_ = av_frame_alloc();
        if (!frame_) return fail("out of memory");
        frame_->format = pixels;
        frame_->width = s.width;
        frame_->height = s.height;
        if (int f = av_frame_get_buffer(frame_, 0); f < 0) return fail(averror(f));
        return true;
    }

    // The RGB to YUV converter, made for the first RGB picture (the recorder
    // hands H.264 and VP9 their pictures in YUV and never needs it).
    bool makeConverter() {
        const VideoSettings& s = settings_;
        // Both sizes are the same, so only the pixel format changes.
        sws_ = sws_getContext(s.width, s.height, AV_PIX_FMT_0RGB32, s.width, s.height, AV_PIX_FMT_YUV420P, SWS_POINT,
                              nullptr, nullptr, nullptr);
        if (!sws_) return fail("cannot convert the picture to YUV");
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // Full-range RGB goes in and limited-range BT.709 comes out, so black becomes luma 16 and
        // white 235. Without this call swscale would use its default matrix, which does not match
        // the stream's labels. The last three values leave brightness, contrast and saturation
        // unchanged; 1 << 16 is 1.0 in fixed point.
        sws_setColorspaceDetails(sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        return true;
    }

    bool openAudio(const VideoSettings& s) {
        const char* name = s.audioCodec == "opus" ? "libopus" : "aac";
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec) return fail(std::string("no ") + name + " encoder");
        audioStream_ = avformat_new_stream(format_, nullptr);
        audio_ = avcodec_alloc_context3(codec);
        if (!audioStream_ || !audio_) return fail("out of memory");
        // The first sample format the encoder takes, of those filled below.
        audio_->sample_fmt = AV_SAMPLE_FMT_NONE;
        // The encoder's own order decides. The formats accepted here must match those that
        // sendAudio() can fill.
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT) {
                audio_->sample_fmt = *f;
                break;
            }
        if (audio_->sample_fmt == AV_SAMPLE_FMT_NONE) return fail(std::string(name) + ": no usable sample format");
        audio_->sample_rate = s.sampleRate;
        av_channel_layout_default(&audio_->ch_layout, 1);
        audio_->bit_rate = s.audioCodec == "opus" ? 96000 : 128000;
        // One tick per sample, so sound timestamps are plain sample counts.
        audio_->time_base = AVRational{1, s.sampleRate};
        audioStream_->time_base = audio_->time_base;
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int e = avcodec_open2(audio_, codec, nullptr); e < 0)
            return fail(std::string("cannot start the ") + name + " encoder: " + averror(e));
        if (int p = avcodec_parameters_from_context(audioStream_->codecpar, audio_); p < 0) return fail(averror(p));
        // An encoder that takes blocks of any length reports 0 here. addAudio() needs a positive
        // length, or its loop would never use up any samples.
        if (audio_->frame_size <= 0) audio_->frame_size = 1024;
        audioFrame_ = av_frame_alloc();
        if (!audioFrame_) return fail("out of memory");
        return true;
    }

    bool sendAudio(const int16_t* samples, size_t count) {
        // Lets go of the last block's buffer, which the encoder may still be using through its own
        // reference. It also resets the frame's fields, so all of them are set again below.
        av_frame_unref(audioFrame_);
        audioFrame_->format = audio_->sample_fmt;
        audioFrame_->sample_rate = audio_->sample_rate;
        audioFrame_->nb_samples = static_cast<int>(count);
        if (int e = av_channel_layout_copy(&audioFrame_->ch_layout, &audio_->ch_layout); e < 0) return fail(averror(e));
        if (int e = av_frame_get_buffer(audioFrame_, 0); e < 0) return fail(averror(e));
        if (audio_->sample_fmt == AV_SAMPLE_FMT_S16) {
            std::memcpy(audioFrame_->data[0], samples, count * sizeof(int16_t));
        } else {
            // With a single channel, planar and interleaved floats look the same: everything is in
            // the first plane. Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5.
            auto* out = reinterpret_cast<float*>(audioFrame_->data[0]);
            for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
        }
        // The position of the block's first sample: with blocks of 1024, the third one starts at
        // 2048.
        audioFrame_->pts = audioSamples_;
        audioSamples_ += static_cast<int64_t>(count);
        return send(audio_, audioStream_, audioFrame_);
    }

    bool send(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
        // The encoder was emptied of packets after the previous frame, so it has room for this
        // one. Null starts the draining.
        if (int e = avcodec_send_frame(codec, frame); e < 0) return fail("encoding failed: " + averror(e));
        for (;;) {
            const int e = avcodec_receive_packet(codec, packet_);
            // One frame may give no packet or several. EAGAIN means the encoder wants more input
            // and EOF that it is drained; both end the step successfully.
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
            if (e < 0) return fail("encoding failed: " + averror(e));
            // Encoder and stream may count time differently: tick 35 at 1/70 second becomes 500 in
            // a stream that counts milliseconds.
            av_packet_rescale_ts(packet_, codec->time_base, stream->time_base);
            packet_->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves packet_ blank for the next round.
            // It may hold packets back until the other stream catches up, so a write error can
            // belong to earlier data.
            if (int w = av_interleaved_write_frame(format_, packet_); w < 0) {
                return fail(output_.error ? "cannot write: " + writeFailure(output_.error) : "writing failed: " + averror(w));
            }
        }
    }

    VideoSettings settings_;
    // Both io_ and, for MP4, format_ point to this member.
    FileOutput output_;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVCodecContext* video_ = nullptr;
    AVCodecContext* audio_ = nullptr;
    // Both streams belong to format_ and are freed with it.
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* audioFrame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    int64_t frames_ = 0;
    int64_t audioSamples_ = 0;
    // Between successful calls this holds less than one block of sound.
    std::vector<int16_t> pendingAudio_;
    std::string error_;
};

}  // namespace

VideoEncoder* createVideoEncoder(const VideoSettings& settings, std::string& error) {
    // This setting is global to FFmpeg in the whole process, not just to this encoder.
    av_log_set_level(AV_LOG_ERROR);
    auto encoder = std::make_unique<FfmpegVideo>();
    if (!encoder->open(settings)) {
        // The message is copied out before the encoder is destroyed on return; its destructor
        // copes with a half-finished open().
        error = encoder->error();
        return nullptr;
    }
    // Ownership passes to the caller, who deletes the encoder through the base class's virtual
    // destructor.
    return encoder.release();
}

}  // namespace retrace::codecs
