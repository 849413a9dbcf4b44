// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_capture.hpp"

#include <cstdio>

namespace retrace {

// Saves screenshots and records what the window player shows and sounds, telling the results on
// standard error. Speaker events are kept whether or not a recording runs, while frames go only to
// a running recorder. toggleRecording creates that recorder or closes it through stop, and finish
// closes it and forgets the run.
void WindowCapture::screenshot(const Frame& frame) {
    const ScreenshotResult result = saveScreenshot(frame, ".");
    if (result.error.empty()) {
        std::fprintf(stderr, "retrace: saved the screenshot %s\n", result.path.c_str());
    } else {
        std::fprintf(stderr, "retrace: no screenshot: %s\n", result.error.c_str());
    }
}

void WindowCapture::toggleRecording(Picos now) {
    if (recorder_) {
        stop(now);
        return;
    }
    const std::string path = freshCaptureName(".", ".mp4");
    if (path.empty()) {
        std::fprintf(stderr, "retrace: no recording: too many this second in this folder\n");
        return;
    }
    auto recorder = std::make_unique<VideoRecorder>();
    // Started as a local and handed to recorder_ only on success, so a non-null recorder_ means
    // that a recording is running.
    if (auto e = recorder->start(path, CaptureFormat::Mp4, VideoOptions{}, now)) {
        std::fprintf(stderr, "retrace: no recording: %s\n", e->c_str());
        return;
    }
    // The speaker as it stands now comes from every change since power-on.
    recorder->addSpeakerEvents(events_.data(), events_.size());
    recorder_ = std::move(recorder);
    std::fprintf(stderr, "retrace: recording %s (F11 stops)\n", path.c_str());
}

void WindowCapture::refresh(const Frame& frame, Picos now) {
    // The clock sees every refresh, recording or not, so a recording begun in mid-run finds it up
    // to date.
    const Picos end = clock_.refreshEnded(frame, now);
    if (recorder_) recorder_->addFrame(frame, end);
}

void WindowCapture::speaker(const std::vector<SpeakerEvent>& events) {
    events_.insert(events_.end(), events.begin(), events.end());
    if (recorder_) recorder_->addSpeakerEvents(events.data(), events.size());
}

void WindowCapture::finish(Picos now) {
    // Events and clock belong to one run; emptying them lets the next start afresh.
    if (recorder_) stop(now);
    events_.clear();
    clock_ = RefreshClock{};
}

void WindowCapture::stop(Picos now) {
    const std::string path = recorder_->path();
    if (auto e = recorder_->finish(now)) {
        std::fprintf(stderr, "retrace: the recording was not saved: %s\n", e->c_str());
    } else {
        std::fprintf(stderr, "retrace: saved the recording %s\n", path.c_str());
    }
    // Dropped after a failure too, so the next toggle starts a new recording.
    recorder_.reset();
}

}  // namespace retrace
