// SPDX-License-Identifier: GPL-3.0-or-later
// render --frames: numbered PNGs of the refreshes, encoded on the host's
// cores. The machine's thread queues a copy of each frame; worker threads
// scale and compress them; the files are added to the folder in the order
// they were queued, by the machine's thread, so the folder gets the bytes
// a single thread would have written, file for file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontends/capture/capture.hpp"

namespace retrace {

class FolderWriter;

class FrameFiles {
public:
    // threads 0: one per core the host has, at most 8.
    FrameFiles(FolderWriter& folder, std::optional<CaptureSize> size, ScaleFilter filter, unsigned threads = 0);
    FrameFiles(const FrameFiles&) = delete;
    FrameFiles& operator=(const FrameFiles&) = delete;
    ~FrameFiles();  // waits for the workers; files not added are dropped

    // Queues the frame as the file `name` (waits while the queue is full)
    // and adds the files finished so far. The first failure, once.
    std::optional<std::string> queue(std::string name, const Frame& frame);
    // Waits for every queued file and adds them; the first failure.
    std::optional<std::string> finish();

private:
    struct Job {
        std::string name;
        Frame frame;
        std::vector<uint8_t> png;
        bool done = false;
    };
    std::optional<std::string> addDone(bool wait);
    void work();

    FolderWriter& folder_;
    std::optional<CaptureSize> size_;
    ScaleFilter filter_;
    size_t limit_;
    std::mutex mutex_;
    std::condition_variable ready_, finished_;
    std::deque<std::shared_ptr<Job>> jobs_;     // in order, done or not
    std::deque<std::shared_ptr<Job>> waiting_;  // not taken by a worker yet
    bool stop_ = false;
    bool failed_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace retrace
