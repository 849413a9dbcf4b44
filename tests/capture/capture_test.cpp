// SPDX-License-Identifier: GPL-3.0-or-later
// Renders files with the program and reads them back with the same libraries.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <gif_lib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "image/image_file.hpp"
#include "files/file_util.hpp"
#include "frontends/capture/capture.hpp"
#include "frontends/capture/frame_files.hpp"
#include "frontends/headless/headless.hpp"

namespace fs = std::filesystem;
using namespace retrace;

namespace {

// The dot clock over the dots of one refresh: 25175000 / 359200 is about 70.09 Hz, so a run of 3
// seconds holds about 210 refreshes.
constexpr double kRefreshHz = 25175000.0 / (800.0 * 449.0);

// What one run of the program leaves behind. err holds the whole of standard error, so a test can
// demand that it is empty or compare it line by line.
struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs the program; standard output is kept, standard error goes to a file.
Result run(const std::string& args) {
    // The process id keeps test processes that run side by side from overwriting each other's
    // file. Within one process the runs come one after another and each removes the file at its
    // end.
    const fs::path errFile = fs::temp_directory_path() / ("retrace-capture-err-" + std::to_string(::getpid()));
    // A shell runs this line, so args may hold a redirection of its own. A test that passes ">
    // file" gets the output in that file and an empty out.
    const std::string command = std::string(RETRACE_BINARY) + " " + args + " 2>" + errFile.string();
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 65536> buffer{};
    // The output is read to its end before pclose closes the pipe. Appending by count keeps the
    // zero bytes of a PNG or an MP4, which a C string would end at.
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    // pclose waits for the program to end; only then is the error file complete and ready to be
    // read.
    const int status = pclose(pipe);
    std::ifstream in(errFile);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(errFile);
    // pclose gives a wait status, not the exit code: a status of 512 is an exit code of 2.
    return {WEXITSTATUS(status), out, err};
}

// Gives each test an empty directory of its own, named after the process and the test, so that
// tests can run in parallel and reuse names such as a.mp4.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("retrace-capture-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was broken off may have left a directory of the same name, and
        // BadArgumentsGiveOneLineAndLeaveNoFile needs to start from an empty one.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

// What probe() finds in a media file. For a file that cannot be opened the defaults stay, so the
// tests' comparisons fail on zeros and empty strings.
struct Probe {
    std::string videoCodec, audioCodec;
    int width = 0, height = 0;
    // The denominator is 1, so that av_q2d gives 0 and does not divide by zero when no video
    // stream was found.
    AVRational rate{0, 1};
    int64_t videoFrames = 0;
    double seconds = 0;          // the container's duration
    int sampleRate = 0, channels = 0;
    int64_t audioSamples = 0;    // decoded
    std::vector<float> audio;    // the decoded sound, -1..1
    std::vector<uint32_t> lastFrame;  // 0x00RRGGBB, when the video is RGB
};

// Opens one decoder for each stream, sends every packet to the decoder of its stream and counts
// what comes out. Frames and samples are therefore really decoded, not taken from what the
// container claims.
Probe probe(const std::string& path) {
    Probe p;
    // Keeps the libraries' messages below the fatal level out of the test's output.
    av_log_set_level(AV_LOG_FATAL);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return p;
    avformat_find_stream_info(format, nullptr);
    // The duration comes in units of 1 / AV_TIME_BASE second: 3000000 becomes 3.0.
    p.seconds = double(format->duration) / AV_TIME_BASE;
    // Has the same order as the streams, so a packet's stream_index finds its decoder.
    std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            p.videoCodec = avcodec_get_name(par->codec_id);
            p.width = par->width;
            p.height = par->height;
            p.rate = format->streams[i]->avg_frame_rate;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            p.audioCodec = avcodec_get_name(par->codec_id);
            p.sampleRate = par->sample_rate;
            p.channels = par->ch_layout.nb_channels;
        }
        decoders[i] = avcodec_alloc_context3(codec);
        // Copies the stream's parameters, among them the codec's setup data that a container may
        // store outside the packets. It must come before avcodec_open2.
        avcodec_parameters_to_context(decoders[i], par);
        avcodec_open2(decoders[i], codec, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes every frame the decoder has ready. One packet may give no frame, one or several, and
    // any result other than 0 (more input needed, end of stream, an error) ends the loop.
    auto drain = [&](AVCodecContext* c) {
        while (avcodec_receive_frame(c, frame) == 0) {
            if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
                p.audioSamples += frame->nb_samples;
                for (int i = 0; i < frame->nb_samples; ++i) {
                    // Reads only the first data plane, one value for each sample. That is the
                    // whole sound for mono, which the tests ask of the files. 16-bit samples are
                    // scaled to -1..1: 16384 becomes 0.5.
                    if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT)
                        p.audio.push_back(reinterpret_cast<const float*>(frame->data[0])[i]);
                    else if (frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P)
                        p.audio.push_back(reinterpret_cast<const int16_t*>(frame->data[0])[i] / 32768.0f);
                }
            } else {
                ++p.videoFrames;
                // In both formats a pixel is a 32-bit word with red in bits 16 to 23. The top byte
                // is alpha or unused and is masked off, so that the pixels compare equal to those
                // of readPng(). Each frame overwrites the one before, which leaves the last.
                if (frame->format == AV_PIX_FMT_0RGB32 || frame->format == AV_PIX_FMT_RGB32) {
                    p.lastFrame.resize(static_cast<size_t>(frame->width) * frame->height);
                    for (int y = 0; y < frame->height; ++y) {
                        // Rows are found by linesize, which may be larger than four bytes times
                        // the width because of padding.
                        auto* row = reinterpret_cast<const uint32_t*>(frame->data[0] + y * frame->linesize[0]);
                        for (int x = 0; x < frame->width; ++x)
                            p.lastFrame[static_cast<size_t>(y) * frame->width + x] = row[x] & 0xFFFFFFu;
                    }
                }
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        AVCodecContext* c = decoders[static_cast<size_t>(packet->stream_index)];
        avcodec_send_packet(c, packet);
        // The decoder holds its own reference to the data, so the packet can be released at once
        // and used for the next read.
        av_packet_unref(packet);
        drain(c);
    }
    // A null packet tells a decoder that the input has ended. It then hands out the frames it
    // still held back for reordering or delay; without this step the counts would fall short and
    // lastFrame could be an earlier picture.
    for (AVCodecContext* c : decoders) {
        avcodec_send_packet(c, nullptr);
        drain(c);
    }
    // The loop variable is a reference to the pointer, because avcodec_free_context also sets the
    // pointer to null.
    for (AVCodecContext*& c : decoders) avcodec_free_context(&c);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return p;
}

// Reads a PNG with libpng's simplified interface into 0x00RRGGBB pixels. On failure the result is
// empty and width and height keep the caller's values, which the tests set to 0 so that their size
// checks fail.
std::vector<uint32_t> readPng(const std::string& path, int& width, int& height) {
    png_image image{};
    // libpng refuses the structure unless the version is set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // The format asks libpng to convert whatever the file stores to three bytes a pixel. It can be
    // set only after the header was read and must be set before PNG_IMAGE_SIZE, which depends on
    // it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    std::vector<uint32_t> out(static_cast<size_t>(width) * height);
    // Packs the bytes as Probe::lastFrame and GifRead::canvas hold them, so that pictures can be
    // compared with ==: the bytes 255, 128, 0 become 0x00FF8000.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    return out;
}

struct GifRead {
    int width = 0, height = 0;
    std::vector<int> delays;       // hundredths
    std::vector<uint32_t> canvas;  // after the last image
    bool global = false;
    int localPalettes = 0;
};

// Loads all images of a GIF and lays them over each other in file order, which leaves on the
// canvas what a viewer shows at the end. Disposal modes are not applied: each image stays in place
// until a later one covers it. An unreadable file gives a width of 0 and no delays.
GifRead readGif(const std::string& path) {
    GifRead g;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) return g;
    g.width = gif->SWidth;
    g.height = gif->SHeight;
    g.global = gif->SColorMap != nullptr;
    g.canvas.assign(static_cast<size_t>(g.width) * g.height, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock control{};
        // For an image without a control block giflib fills in a delay of 0 and a transparent
        // index of -1, which no pixel can match.
        DGifSavedExtensionToGCB(gif, i, &control);
        g.delays.push_back(control.DelayTime);
        // An image's own palette takes precedence over the global one.
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        if (image.ImageDesc.ColorMap) ++g.localPalettes;
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int index = image.RasterBits[y * d.Width + x];
                if (index == control.TransparentColor) continue;  // the picture below shows through
                const GifColorType c = map->Colors[index];
                // An image may cover just a part of the screen and is placed by its offset. On a
                // canvas 640 wide, the first pixel of an image at Left 10, Top 2 goes to 2 * 640 +
                // 10 = 1290.
                g.canvas[static_cast<size_t>(d.Top + y) * g.width + d.Left + x] =
                    uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
            }
    }
    DGifCloseFile(gif, &error);
    return g;
}

}  // namespace

// Renders the same three seconds into each container and checks codecs, size, rate and length
// against what was decoded.
TEST_F(Capture, VideosHoldEveryRefreshAndTheSoundForTheWholeRun) {
    const struct {
        const char* name;
        const char* video;
        const char* audio;
    } cases[] = {{"show.mp4", "h264", "aac"}, {"show.webm", "vp9", "opus"}, {"show.mkv", "h264", "aac"}};
    const double seconds = 3.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run("render --until 3 --size 640x480 --quiet --video " + at(c.name));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Probe p = probe(at(c.name));
        EXPECT_EQ(p.videoCodec, c.video);
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 480);
        // Tight enough to tell the true 70.086 Hz from a rate rounded to 70.
        EXPECT_NEAR(av_q2d(p.rate), kRefreshHz, 0.01);
        // One output frame per refresh period, give or take the last.
        EXPECT_NEAR(double(p.videoFrames), seconds * kRefreshHz, 1.0);
        EXPECT_NEAR(p.seconds, seconds, 0.05);
        EXPECT_EQ(p.audioCodec, c.audio);
        EXPECT_EQ(p.sampleRate, 48000);
        EXPECT_EQ(p.channels, 1);
        // The encoders' own priming and last-frame padding aside, the sound is as long as the picture.
        EXPECT_NEAR(double(p.audioSamples) / 48000.0, seconds, 0.05);
    }
    // MP4: the index (moov) before the pictures (mdat), so that playing can start at once.
    std::ifstream mp4(at("show.mp4"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(mp4)), std::istreambuf_iterator<char>());
    // This check has to come first: find gives npos, the largest value, for a missing "mdat", and
    // the comparison below would then pass for a "moov" anywhere.
    ASSERT_NE(bytes.find("mdat"), std::string::npos);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

// A show with a tune: each note starts in the file's sound within one video
// frame of the emulated time the speaker started it.
TEST_F(Capture, NotesStartInTheSoundWhenTheSpeakerStartsThem) {
    // The test works on a copy of the shipped show, in which it can turn the music on without
    // touching the source tree.
    fs::copy_file(fs::path(RETRACE_SOURCE_DIR) / "content" / "picture.png", dir / "picture.png");
    fs::copy_file(fs::path(RETRACE_SOURCE_DIR) / "content" / "text.txt", dir / "text.txt");
    std::ifstream in(fs::path(RETRACE_SOURCE_DIR) / "content" / "show.toml");
    std::string project((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto [key, value] : {std::pair<std::string, std::string>{"music = \"\"", "music = \"tune.rtttl\""},
                              {"musicEnabled = 0", "musicEnabled = 1"}}) {
        // The settings are replaced as literal text. If show.toml spells one of them differently
        // the test stops here, rather than going on with a silent show.
        const auto p = project.find(key);
        ASSERT_NE(p, std::string::npos) << key;
        project.replace(p, key.size(), value);
    }
    // The unnamed streams are closed at the end of their statements, so both files are complete
    // before pack reads them.
    std::ofstream(dir / "show.toml") << project;
    // At 100 quarter notes a minute an eighth lasts 0.3 s. A pause after every note lets the
    // speaker fall silent, which makes each start visible in the state and audible in the sound:
    // one every 0.6 s.
    std::ofstream(dir / "tune.rtttl") << "t:d=4,o=5,b=100:8c,8p,8e,8p,8g,8p,8c6,8p";
    ASSERT_EQ(run("pack " + at("show.toml") + " -o " + at("show.img")).exitCode, 0);

    // The state and the video come from two runs over the same image and the same time, so the
    // times read here must hold for the other run's sound.
    const Result state = run("render " + at("show.img") + " --until 8 --state -");
    ASSERT_EQ(state.exitCode, 0) << state.err;
    // The speaker's changes: [seconds, hertz]; a note starts where the hertz leave 0.
    std::vector<double> starts;
    double previous = 0;
    size_t at = 0;
    const std::string& json = state.out;
    const size_t list = json.find("\"speaker\"");
    ASSERT_NE(list, std::string::npos);
    // Steps past the bracket that opens the list, so that the next one found opens the first pair.
    at = json.find('[', list) + 1;
    for (;;) {
        const size_t open = json.find('[', at);
        const size_t end = json.find(']', at);
        // After the last pair, the bracket that closes the list comes before any further opening
        // bracket, and that ends the loop.
        if (open == std::string::npos || end < open) break;
        double t = 0, hz = 0;
        ASSERT_EQ(std::sscanf(json.c_str() + open, "[ %lf , %lf", &t, &hz), 2);
        // Only a change from silence counts as a start: the hertz 0, 523, 0, 659 give two starts,
        // while a step straight from 523 to 659 would give none.
        if (previous == 0 && hz > 0) starts.push_back(t);
        previous = hz;
        at = json.find(']', open) + 1;
    }
    // Without this the loop over the starts could pass by checking nothing.
    ASSERT_GE(starts.size(), 3u);

    // The local variable named at hides the fixture's function, hence this->at.
    const Result video = run("render " + this->at("show.img") + " --until 8 --size 320x240 --quiet --video " +
                             this->at("a.mp4"));
    ASSERT_EQ(video.exitCode, 0) << video.err;
    const Probe p = probe(this->at("a.mp4"));
    ASSERT_FALSE(p.audio.empty());
    for (double t : starts) {
        // The first loud sample after the last quiet stretch before the note.
        const size_t from = static_cast<size_t>(std::max(0.0, t - 0.05) * 48000);
        // The search begins 50 ms before the expected start, inside the 0.3 s pause, so the
        // previous note is not taken for this one. For a note at 2.0 s that is sample 1.95 * 48000
        // = 93600.
        size_t onset = from;
        while (onset < p.audio.size() && std::fabs(p.audio[onset]) < 0.05f) ++onset;
        ASSERT_LT(onset, p.audio.size());
        // One refresh period, about 14.3 ms, is allowed either way.
        EXPECT_NEAR(double(onset) / 48000.0, t, 1.0 / kRefreshHz) << "note at " << t;
    }
}

TEST_F(Capture, FpsPicksRefreshesAtTheGivenRate) {
    // A fractional rate is kept as it is, not rounded to a whole number.
    for (const auto& [fps, frames] : {std::pair{"25", 100}, std::pair{"12.5", 50}}) {
        SCOPED_TRACE(fps);
        const Result r = run(std::string("render --until 4 --size 320x240 --fps ") + fps + " --quiet --video " +
                             at("a.mp4"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Probe p = probe(at("a.mp4"));
        EXPECT_NEAR(av_q2d(p.rate), std::stod(fps), 1e-6);
        // Here the count must be exact, without the one frame of tolerance used at the full
        // refresh rate: 4 s at 25 give 100 and at 12.5 give 50.
        EXPECT_EQ(p.videoFrames, frames);
        // Leaving out pictures must not shorten the sound.
        EXPECT_NEAR(double(p.audioSamples) / 48000.0, 4.0, 0.05);
    }
}

// The lossless video's last frame is the refresh --png shows, pixel for pixel,
// in mode 13h and on the text screen after the exit; with --from the video
// (pictures and sound) starts there.
TEST_F(Capture, LosslessFrameEqualsThePngOfTheSameRefresh) {
    for (const std::string& when :
         {std::string("--until 5.5"), std::string("--key-at 2 --until 30"), std::string("--from 4.5 --until 5.5")}) {
        SCOPED_TRACE(when);
        // Only an RGB video fills lastFrame, and a lossless one is needed for the pixels to come
        // back unchanged.
        const Result video = run("render " + when + " --size 640x480 --quiet --lossless --video " + at("a.mkv"));
        ASSERT_EQ(video.exitCode, 0) << video.err;
        const Result png = run("render " + when + " --size 640x480 --png " + at("a.png"));
        ASSERT_EQ(png.exitCode, 0) << png.err;
        const Probe p = probe(at("a.mkv"));
        EXPECT_EQ(p.videoCodec, "ffv1");
        int w = 0, h = 0;
        const std::vector<uint32_t> expected = readPng(at("a.png"), w, h);
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
        // Also stops the test when lastFrame is empty, which happens if the video was not decoded
        // to RGB.
        ASSERT_EQ(p.lastFrame.size(), expected.size());
        // EXPECT_TRUE is used so that a failure does not print two vectors of 307200 pixels.
        EXPECT_TRUE(p.lastFrame == expected);
        if (when.find("--from") != std::string::npos) {
            // From 4.5 to 5.5 is one second, about 70 frames. A refresh may fall on either side at
            // both ends, hence the tolerance of 2.
            EXPECT_NEAR(double(p.videoFrames), 1.0 * kRefreshHz, 2.0);
            EXPECT_NEAR(double(p.audioSamples) / 48000.0, 1.0, 0.05);
        }
    }
}

TEST_F(Capture, GifStoresChangedPicturesWithDelaysAddingUpToTheTime) {
    const Result gif = run("render --until 6 --size 640x480 --quiet --video " + at("a.gif"));
    ASSERT_EQ(gif.exitCode, 0) << gif.err;
    // The PNG is scaled with the nearest filter because the GIF is compared with it pixel for
    // pixel below.
    const Result png = run("render --until 6 --size 640x480 --filter nearest --png " + at("a.png"));
    ASSERT_EQ(png.exitCode, 0) << png.err;
    const GifRead g = readGif(at("a.gif"));
    ASSERT_EQ(g.width, 640);
    ASSERT_EQ(g.height, 480);
    ASSERT_FALSE(g.delays.empty());
    int total = 0;
    for (int d : g.delays) {
        EXPECT_GE(d, 2) << "browsers slow shorter delays down";
        total += d;
    }
    // Six seconds are 600 hundredths, and the sum must match exactly: rounding single delays may
    // not add up to a drift.
    EXPECT_EQ(total, 600);
    // The DOS screen stays still for a while: fewer images than 50 a second.
    EXPECT_LT(g.delays.size(), 300u);
    int w = 0, h = 0;
    EXPECT_TRUE(g.canvas == readPng(at("a.png"), w, h));

    // 15 a second is 6 2/3 hundredths a sample: delays of 7 and 6 in turn,
    // neither all 7 (602 in all) nor all 6 (540). Every picture starts at a
    // sample's time, k / 15 s, rounded to the nearest hundredth.
    const Result slow = run("render --until 6 --size 320x240 --fps 15 --quiet --video " + at("b.gif"));
    ASSERT_EQ(slow.exitCode, 0) << slow.err;
    const GifRead b = readGif(at("b.gif"));
    ASSERT_FALSE(b.delays.empty());
    EXPECT_EQ(std::accumulate(b.delays.begin(), b.delays.end(), 0), 600);
    int shown = 0;
    for (int d : b.delays) {
        shown += d;
        // The inner rounding finds the sample number and the division turns it back into
        // hundredths. After 7 the sample is 1.05, so 1, and 1 / 0.15 rounds to 7; after 13 it is
        // 2, again 13. A total of 14 would also give sample 2, hence 13, and fail.
        EXPECT_EQ(shown, std::lround(std::round(shown * 0.15) / 0.15)) << "a picture ends off the grid of 15 a second";
    }
}

// Without --size a PNG holds the picture in its own 320x200 pixels; with it, the same refresh is
// scaled to 4:3. The test compares the two.
TEST_F(Capture, PngSizeScalesTheLastRefreshAndRawStaysAsItWas) {
    const Result scaled = run("render --until 2 --size 960x720 --png " + at("big.png"));
    ASSERT_EQ(scaled.exitCode, 0) << scaled.err;
    const Result raw = run("render --until 2 --png " + at("raw.png"));
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    int w = 0, h = 0, rw = 0, rh = 0;
    const auto big = readPng(at("big.png"), w, h);
    const auto small = readPng(at("raw.png"), rw, rh);
    ASSERT_EQ(w, 960);
    ASSERT_EQ(h, 720);
    ASSERT_EQ(rw, 320);
    ASSERT_EQ(rh, 200);
    // 320 -> 960 is exactly 3: every column triple is one source pixel.
    for (int y : {0, 359, 719})
        for (int x = 0; x < 960; ++x) {
            // Vertically the factor is 3.6, so an output row can straddle two source rows. In
            // units of 1/720 source row, row y covers y * 200 to y * 200 + 200. Row 359 starts 520
            // units into source row 99 and ends exactly at its edge, so it is compared; row 3
            // would start at 600, cross the edge and be skipped.
            const int sy = (y * 200) / 720;
            if ((y * 200) % 720 + 200 > 720) continue;  // a blended row
            ASSERT_EQ(big[static_cast<size_t>(y) * 960 + x], small[static_cast<size_t>(sy) * 320 + x / 3]);
        }
}

// Checks for each kind of output that "-" means standard output and is not taken as a file name.
TEST_F(Capture, DashWritesToStandardOutput) {
    const struct {
        const char* args;
        std::string magic;
    } cases[] = {{"--png -", "\x89PNG"}, {"--wav -", "RIFF"}, {"--video - --format mp4 --size 320x240", "ftyp"},
                 {"--video - --format gif --size 320x240", "GIF89a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = run(std::string("render --until 1 --quiet ") + c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_GE(r.out.size(), 16u);
        // The mark is searched for in the first 12 bytes, not expected at the very start, because
        // an MP4 begins with the four bytes of a box size before "ftyp".
        EXPECT_NE(r.out.substr(0, 12).find(c.magic), std::string::npos);
        EXPECT_FALSE(fs::exists("-"));
    }
}

// Standard output redirected to a file opened write-only (`> out.mp4`): the
// MP4 is made in a temporary file and copied there whole, so its index can
// be written before the pictures.
TEST_F(Capture, AVideoToStandardOutputRedirectedToAFileIsWhole) {
    // The shell applies this redirection, so the program's standard output is the file itself and
    // not the pipe that run() reads.
    const Result r = run("render --until 1 --quiet --video - --format mp4 --size 320x240 > " + at("out.mp4"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Probe p = probe(at("out.mp4"));
    EXPECT_EQ(p.videoCodec, "h264");
    EXPECT_NEAR(double(p.videoFrames), kRefreshHz, 1.0);
    EXPECT_EQ(p.audioCodec, "aac");
    std::ifstream mp4(at("out.mp4"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(mp4)), std::istreambuf_iterator<char>());
    ASSERT_NE(bytes.find("mdat"), std::string::npos);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

TEST_F(Capture, FramesWritesNumberedPictures) {
    const Result r = run("render --until 1 --quiet --frames " + at("f") + " --every 10 --size 320x240");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "f")) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order. The numbers are padded with zeros, so sorting
    // by name sorts by number.
    std::sort(names.begin(), names.end());
    // About 70 refreshes in a second: numbers 0, 10, ... 70.
    ASSERT_GE(names.size(), 7u);
    // At 70.09 Hz, refresh 70 falls right at the end of the second, so it may or may not be among
    // the files.
    ASSERT_LE(names.size(), 8u);
    EXPECT_EQ(names[0], "000000.png");
    EXPECT_EQ(names[1], "000010.png");
    int w = 0, h = 0;
    readPng((dir / "f" / names.back()).string(), w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

// Frame files are encoded on several threads and added in the order they
// were queued: each file holds the bytes one thread encoding it in turn gives.
TEST_F(Capture, FrameFilesOnSeveralThreadsAreTheOnesOneThreadWrites) {
    // Keeps a copy of every fifth refresh. 1.5 seconds are about 105 refreshes, which gives about
    // 21 frames, above the 15 asked for below.
    struct Frames : MachineObserver {
        std::vector<Frame> frames;
        void refreshFinished(const Frame& f) override {
            if (f.number % 5 == 0) frames.push_back(f);
        }
    } seen;
    auto image = builtInShow();
    RenderOptions options;
    options.untilSeconds = 1.5;  // the text screen, its fade and the picture
    Machine pc(options.profile);
    pc.setObserver(&seen);
    runHeadless(*image, pc, options);
    // The machine was given the address of a local object, so it is detached once the run is over.
    pc.setObserver(nullptr);
    ASSERT_GT(seen.frames.size(), 15u);
    // Both ways of writing a frame are tried: without a size, and scaled to 400x300.
    for (const std::optional<CaptureSize> size : {std::optional<CaptureSize>{}, std::optional(CaptureSize{400, 300})}) {
        FolderWriter folder;
        ASSERT_FALSE(folder.open(at(size ? "scaled" : "raw")));
        {
            // The writer lives in its own block, so it is finished and destroyed before the folder
            // it writes to is committed.
            FrameFiles files(folder, size, ScaleFilter::Sharp, 3);
            for (const Frame& f : seen.frames) ASSERT_FALSE(files.queue(std::to_string(f.number) + ".png", f));
            ASSERT_FALSE(files.finish());
        }
        ASSERT_FALSE(folder.commit());
        for (const Frame& f : seen.frames) {
            const fs::path file = dir / (size ? "scaled" : "raw") / (std::to_string(f.number) + ".png");
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The expected bytes are encoded here, one frame at a time. A frame stored under
            // another's name would show up as a difference.
            ASSERT_TRUE(bytes == framePng(f, size, ScaleFilter::Sharp, 1)) << file;
        }
    }
}

TEST_F(Capture, RenderSaysEachFileItWroteInALine) {
    // With --every 35 one second gives refreshes 0 and 35, the two PNGs named in the first line
    // expected.
    Result r = run("render --until 1 --frames " + at("f") + " --every 35 --video " + at("v.mp4") + " --png " +
                   at("p.png") + " --wav " + at("s.wav") + " --state " + at("s.json"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The sizes are taken from the files after the run, so the test does not depend on how well
    // the encoders compress.
    auto bytes = [&](const char* name) { return std::to_string(fs::file_size(dir / name)); };
    EXPECT_EQ(r.err, "retrace: wrote 2 PNGs " + at("f") + "/000000.png to " + at("f") + "/000035.png\n" +
                         "retrace: wrote " + at("v.mp4") + " (video, " + bytes("v.mp4") + " bytes)\n" +
                         "retrace: wrote " + at("p.png") + " (PNG, " + bytes("p.png") + " bytes)\n" +
                         "retrace: wrote " + at("s.wav") + " (WAV file, " + bytes("s.wav") + " bytes)\n" +
                         "retrace: wrote " + at("s.json") + " (state, " + bytes("s.json") + " bytes)\n");
    // Standard output is no file; --quiet says nothing.
    r = run("render --until 1 --quiet --video " + at("q.gif") + " --state -");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run("render --until 1 --video " + at("q.gif"));
    EXPECT_EQ(r.err, "retrace: wrote " + at("q.gif") + " (animated GIF, " + bytes("q.gif") + " bytes)\n");
}

// The cases with exit code 2 are refused for their arguments, such as a size that is not 4:3 or
// has odd sides for a video, or an option without the output it belongs to. Those with 1 have
// valid arguments but name a folder that does not exist.
TEST_F(Capture, BadArgumentsGiveOneLineAndLeaveNoFile) {
    const struct {
        std::string args;
        int exitCode;
    } cases[] = {
        {"--video " + (fs::temp_directory_path() / "x").string() + "/show.avi", 2},
        {"--video OUT.avi", 2},
        {"--video OUT.mp4 --size 0x0", 2},
        {"--video OUT.mp4 --size 1920x1080", 2},
        {"--png OUT.png --size 640x400", 2},
        {"--video OUT.mp4 --size 641x481", 2},
        {"--video OUT.mp4 --size big", 2},
        {"--video - ", 2},
        {"--video OUT.mp4 --lossless", 2},
        {"--video OUT.mp4 --fps 0", 2},
        {"--fps 30", 2},
        {"--every 3", 2},
        {"--video OUT.gif --filter soft", 2},
        {"--video OUT_MISSING/show.mp4", 1},
        {"--png OUT_MISSING/a.png", 1},
        {"--video OUT_MISSING/show.gif", 1},
    };
    for (const auto& c : cases) {
        std::string args = c.args;
        // OUT_MISSING has to be replaced first, because OUT is its beginning: the other order
        // would turn it into the path of out followed by _MISSING.
        for (const std::string& key : {std::string("OUT_MISSING"), std::string("OUT")}) {
            const auto p = args.find(key);
            if (p != std::string::npos)
                args.replace(p, key.size(), key == "OUT" ? at("out") : at("missing/deeper"));
        }
        SCOPED_TRACE(args);
        const Result r = run("render --until 1 --quiet " + args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The whole directory is checked, so a temporary file left beside the output would be
        // noticed too.
        EXPECT_TRUE(fs::is_empty(dir)) << "a file was left behind";
    }
}

// The window player starts a recording in the middle of a show (F11): the file
// covers the time from the start to the finish, picture and sound alike.
TEST_F(Capture, RecordingStartedDuringARunCoversFromItsStart) {
    ImageLoad show = defaultShow();
    ASSERT_TRUE(show.image);
    Machine pc;
    VideoRecorder recorder;
    VideoOptions options;
    options.size = {320, 240};
    // The recording is given its start, 2 s, before the machine runs. What the observer passes on
    // from before that time must not end up in the file.
    ASSERT_FALSE(recorder.start(at("late.mp4"), CaptureFormat::Mp4, options, 2 * kPicosPerSecond));
    EXPECT_TRUE(recorder.recording());
    CaptureObserver observer(pc, &recorder, nullptr);
    pc.setObserver(&observer);
    RenderOptions run;
    run.untilSeconds = 5;
    runHeadless(*show.image, pc, run);
    pc.setObserver(nullptr);
    // The end is given explicitly as the machine's present time, which closes the last picture and
    // the sound at the same moment.
    ASSERT_FALSE(recorder.finish(pc.now()));
    EXPECT_FALSE(recorder.recording());
    const Probe p = probe(at("late.mp4"));
    // The length is taken from the machine's own clock and not assumed to be 5 - 2, since the run
    // need not stop at exactly 5 s.
    const double seconds = pc.seconds() - 2.0;
    EXPECT_NEAR(double(p.videoFrames), seconds * kRefreshHz, 1.0);
    EXPECT_NEAR(double(p.audioSamples) / 48000.0, seconds, 0.05);
}

TEST_F(Capture, ScreenshotsAreFourToThreeAndNeverReplaceAFile) {
    // A mode 13h picture made by hand: 200 rows of 320 pixels shown on 400 lines, all in one
    // colour.
    Frame frame;
    frame.mode = 0x13;
    frame.width = 320;
    frame.lines = 400;
    frame.rows = 200;
    frame.adopt(std::vector<uint32_t>(320 * 200, 0x00FF8000u));
    const ScreenshotResult first = saveScreenshot(frame, dir.string());
    ASSERT_EQ(first.error, "");
    const ScreenshotResult second = saveScreenshot(frame, dir.string());
    ASSERT_EQ(second.error, "");
    // The two calls follow each other at once, so a name must differ even when the time does not.
    EXPECT_NE(first.path, second.path);
    int w = 0, h = 0;
    const auto picture = readPng(first.path, w, h);
    EXPECT_EQ(w, 1440);
    EXPECT_EQ(h, 1080);
    // Scaling blends neighbouring pixels, but blending equal colours must give exactly that
    // colour, up to the edges of the picture.
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 0x00FF8000u), ptrdiff_t(picture.size()));
    EXPECT_NE(saveScreenshot(frame, at("no/such/folder")).error, "");
}

TEST(RefreshClock, GivesEachRefreshItsEndOnTheModesGrid) {
    // Mode 13h: 800 x 449 dots at 25.175 MHz.
    const Picos period = std::llround(800.0 * 449 * 1e12 / 25175000.0);
    RefreshClock clock;
    Frame graphics;
    graphics.mode = 0x13;
    // The extra 1000 ps put the first end off every multiple of the period, so the test shows that
    // the grid starts at the first refresh and not at time zero.
    const Picos first = 5 * period + 1000;
    EXPECT_EQ(clock.refreshEnded(graphics, first), first);
    // The observer may be called late (the clock jumped); the ends stay on the grid.
    EXPECT_EQ(clock.refreshEnded(graphics, first + period + 777777), first + period);
    // The late call before this one must not have moved the grid: the end is again a whole number
    // of periods after the first.
    EXPECT_EQ(clock.refreshEnded(graphics, first + 2 * period), first + 2 * period);
    // Several refreshes in one jump: each its own end.
    EXPECT_EQ(clock.refreshEnded(graphics, first + 4 * period + 5), first + 3 * period);
    EXPECT_EQ(clock.refreshEnded(graphics, first + 4 * period + 5), first + 4 * period);
    // A mode change starts a new grid.
    Frame text;
    // The new mode's first end is the time of the call itself, 99 ps off the old grid.
    text.mode = 3;
    EXPECT_EQ(clock.refreshEnded(text, first + 4 * period + 99), first + 4 * period + 99);
}

// A size passes if its height is less than a pixel from three quarters of its width: 641 gives
// 480.75 and passes with 480, 642 gives 481.5 and does not. 8196x6147 is exactly 4:3 and is
// refused for being too large.
TEST(CaptureSize, ParsesFourToThreeSizesWithinAPixel) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {{"1440x1080", true}, {"640x480", true}, {"641x480", true}, {"1441x1080", true}, {"320X240", true},
                 {"1920x1080", false}, {"0x0", false}, {"642x480", false}, {"8196x6147", false}, {"x480", false},
                 {"640x480x2", false}, {"-640x-480", false}};
    for (const auto& c : cases) {
        CaptureSize size;
        // parseCaptureSize returns an error message, so no value means that the size was accepted.
        EXPECT_EQ(!parseCaptureSize(c.text, size).has_value(), c.ok) << c.text;
    }
    // A size that is not 4:3 gets suggestions that every output takes,
    // video included: 4:3 and both sides even.
    for (const char* wrong : {"1000x700", "1001x701", "1920x1080", "642x480", "9x5", "8190x6000"}) {
        CaptureSize size;
        const std::string message = parseCaptureSize(wrong, size).value_or("");
        const size_t eg = message.find("e.g. ");
        ASSERT_NE(eg, std::string::npos) << wrong << ": " << message;
        // Takes the text after the five characters of "e.g. " and drops the last character of the
        // message, the closing bracket: hence 5 + 1 = 6.
        std::string suggestions = message.substr(eg + 5, message.size() - eg - 6);
        int count = 0;
        for (size_t at = 0; at < suggestions.size(); ++count) {
            // Splits the list at " or ", four characters long, and puts each suggestion back
            // through the parser.
            const size_t or_ = suggestions.find(" or ", at);
            const std::string one = suggestions.substr(at, or_ == std::string::npos ? std::string::npos : or_ - at);
            CaptureSize suggested;
            EXPECT_FALSE(parseCaptureSize(one, suggested)) << wrong << " -> " << one;
            EXPECT_EQ(suggested.width % 2 + suggested.height % 2, 0) << wrong << " -> " << one;
            at = or_ == std::string::npos ? suggestions.size() : or_ + 4;
        }
        EXPECT_GE(count, 1) << message;
    }
    CaptureSize size;
    // One suggestion keeps the width, 1000 * 3 / 4 = 750. The other keeps the height: 700 * 4 / 3
    // is 933.3, and the even 932 is within a pixel, as 932 * 3 / 4 = 699.
    EXPECT_NE(parseCaptureSize("1000x700", size).value_or("").find("e.g. 932x700 or 1000x750)"), std::string::npos);
}
