// SPDX-License-Identifier: GPL-3.0-or-later
// Capture: pictures as the viewer sees them (4:3, through the shared scaler),
// videos with sound and animated GIFs of a show, numbered frame files and the
// progress line of long renders. The encoders live in a module loaded only
// when a video or GIF is made (see codec_module.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontends/scaler/scaler.hpp"
#include "machine/machine.hpp"

namespace retrace {

class FileTransaction;
class FolderWriter;

enum class CaptureFormat { Mp4, Webm, Mkv, Gif, Png, Wav };

// "mp4", "webm", "mkv", "gif", "png", "wav" (any case); nothing for others.
std::optional<CaptureFormat> captureFormatNamed(const std::string& name);
// The format a file name's extension gives.
std::optional<CaptureFormat> captureFormatOf(const std::string& path);
const char* captureFormatName(CaptureFormat format);

inline constexpr int kDefaultCaptureWidth = 1440;
inline constexpr int kDefaultCaptureHeight = 1080;
inline constexpr int kMaxCaptureSide = 8192;

struct CaptureSize {
    int width = kDefaultCaptureWidth;
    int height = kDefaultCaptureHeight;
};
// GIFs are this size unless told: 1440x1080 GIFs are too large to share.
inline constexpr CaptureSize kDefaultGifSize{640, 480};
// Parses "WxH": both from 1 to kMaxCaptureSide and 4:3 to within a pixel.
// Gives the reason when it is not.
std::optional<std::string> parseCaptureSize(const std::string& text, CaptureSize& size);

// The picture of a frame scaled to fill width x height at 4:3 (black bars
// only where the size is not exactly 4:3), 0x00RRGGBB.
std::vector<uint32_t> viewedPicture(const Frame& frame, int width, int height,
                                    ScaleFilter filter = ScaleFilter::Sharp);
// The picture of a frame at its own resolution (320x200 or 720x400).
std::vector<uint32_t> rawPicture(const Frame& frame, int& width, int& height);

// A PNG of 0x00RRGGBB pixels, in memory. level: zlib's 0-9.
std::vector<uint8_t> encodePng(const uint32_t* pixels, int width, int height, ptrdiff_t pitch, int level = 6);

// A PNG of the frame: raw without a size, else as viewedPicture gives it.
std::vector<uint8_t> framePng(const Frame& frame, const std::optional<CaptureSize>& size,
                              ScaleFilter filter = ScaleFilter::Sharp, int level = 6);

// Writes bytes to path through the one writer of files, or to standard output
// for "-". Gives the reason on failure.
std::optional<std::string> writeOutput(const std::string& path, const std::vector<uint8_t>& bytes);

// Saves the frame as the viewer sees it (1440x1080 unless told) as
// retrace-YYYYMMDD-HHMMSS.png in dir, never over an existing file.
struct ScreenshotResult {
    std::string path;   // the file written
    std::string error;  // empty on success
};
ScreenshotResult saveScreenshot(const Frame& frame, const std::string& dir,
                                CaptureSize size = {});
// dir/retrace-YYYYMMDD-HHMMSS<extension> (with -2, -3 ... when taken); empty
// when a thousand are taken.
std::string freshCaptureName(const std::string& dir, const std::string& extension);

// Gives each refresh its end time from the clock as the observer sees it:
// the machine may have run past the end when the observer is called, but
// refreshes of one mode follow each other at the mode's exact period.
class RefreshClock {
public:
    Picos refreshEnded(const Frame& frame, Picos now);

private:
    Picos last_ = -1;
    uint8_t mode_ = 0;
};

struct VideoOptions {
    CaptureSize size;
    double fps = 0;          // 0: every refresh at the machine's rate (video), 50 (GIF)
    bool lossless = false;   // .mkv only: FFV1 in RGB
    ScaleFilter filter = ScaleFilter::Sharp;  // GIFs always use Nearest (no blends outside the palette)
    // GIF: the colours of every picture the run shows, for one global palette
    // where they fit (see ColourSurvey); empty: a palette per picture.
    std::vector<uint32_t> gifPalette;
};

// Records what the viewer sees as a video (.mp4, .webm, .mkv, with sound) or
// an animated GIF: frames and speaker events are handed over as they come.
// Output frame n shows the refresh on screen at start + (n + 1/2) / fps.
// The file is written as the encoders go, into a temporary file beside the
// target (through the one writer of files), so memory does not grow with the
// length; a failed write (a full disk) ends the recording at once. A pipe,
// FIFO or device as the target gets the finished file copied from an unnamed
// temporary file (a GIF goes to it directly).
class VideoRecorder {
public:
    VideoRecorder();
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // Prepares a recording to path ("-": standard output) in format, from
    // emulated time start. With files, the file is staged there and written
    // when the caller commits it with its other outputs; without, finish()
    // writes it. Gives the reason, naming the file, when it cannot.
    std::optional<std::string> start(const std::string& path, CaptureFormat format, const VideoOptions& options,
                                     Picos startTime = 0, FileTransaction* files = nullptr);
    // False once finished or failed.
    bool recording() const;
    // A finished refresh and its end time (see RefreshClock).
    void addFrame(const Frame& frame, Picos refreshEnd);
    // Speaker events in time order, from power-on, each once.
    void addSpeakerEvents(const SpeakerEvent* events, size_t count);
    // Ends the recording at emulated time end and completes the file (and
    // writes it, without a transaction of the caller's); the file is whole or
    // absent. Gives the reason, naming the file, on failure.
    std::optional<std::string> finish(Picos end);
    const std::string& path() const;
    // Video frames or GIF images stored; read it after finish().
    uint64_t framesWritten() const;
    // The file's bytes; read it after finish().
    uint64_t bytesWritten() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Collects the colours of the pictures a run shows, for a GIF's palette.
class ColourSurvey final : public MachineObserver {
public:
    void refreshFinished(const Frame& frame) override;
    // All colours seen in order of first appearance, if at most 256; else
    // those of the picture on screen longest.
    std::vector<uint32_t> palette() const;

private:
    std::vector<uint32_t> all_;
    Frame previous_;
    std::vector<uint32_t> current_;                  // sorted colours of the picture on screen
    std::map<std::vector<uint32_t>, uint64_t> sets_;  // sorted colour set -> refreshes shown
    bool tooMany_ = false;
};

// "12.3 s of 60.0 s  8.1x real time  6 s left", redrawn in place on standard
// error when it is a terminal.
class ProgressLine {
public:
    ProgressLine(double totalSeconds, bool enabled);
    ~ProgressLine();
    void update(double emulatedSeconds);
    void clear();

private:
    double total_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point begin_, lastDraw_;
};

// Watches a run: hands refreshes and speaker events to a recorder, writes
// numbered frame files, keeps the progress line. Any of them may be absent.
// A failed recording or frame file halts the machine.
class CaptureObserver final : public MachineObserver {
public:
    CaptureObserver(Machine& pc, VideoRecorder* recorder, ProgressLine* progress);
    ~CaptureObserver() override;
    // Numbered PNGs into dir, which gets them all or none (see FolderWriter):
    // commitFrames() puts them in place. An error names the folder.
    std::optional<std::string> writeFramesTo(const std::string& dir);
    std::optional<std::string> commitFrames();
    uint64_t every = 1;                     // every Nth refresh
    std::optional<CaptureSize> frameSize;   // raw pictures when absent
    ScaleFilter filter = ScaleFilter::Sharp;
    std::string error;                      // the first failure writing frames
    uint64_t framesWritten = 0;             // numbered PNGs written, the first and the last:
    std::string firstFrame, lastFrame;

    void refreshFinished(const Frame& frame) override;

private:
    std::unique_ptr<FolderWriter> frames_;
    std::unique_ptr<class FrameFiles> frameFiles_;  // encodes frames_'s files on the host's cores
    Machine& pc_;
    VideoRecorder* recorder_;
    ProgressLine* progress_;
    RefreshClock clock_;
    size_t eventsSeen_ = 0;
};

}  // namespace retrace
