// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/capture/frame_files.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>

#include "files/file_util.hpp"

namespace retrace {

FrameFiles::FrameFiles(FolderWriter& folder, std::optional<CaptureSize> size, ScaleFilter filter, unsigned threads)
    : folder_(folder), size_(size), filter_(filter) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    limit_ = size_t{threads} * 2;  // frames in flight: enough to keep every worker busy
    // The workers never take SIGTERM, SIGINT or SIGHUP: the writer's handler
    // runs on a thread that is not in the middle of its files (the machine's
    // waits for the workers while it commits them).
    sigset_t signals, before;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, &before);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

FrameFiles::~FrameFiles() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void FrameFiles::work() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
            if (stop_ || waiting_.empty()) return;  // what is left is dropped
            job = waiting_.front();
            waiting_.pop_front();
        }
        // Fast compression: frame files are many and usually made to be processed further.
        std::vector<uint8_t> png = framePng(job->frame, size_, filter_, 1);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->png = std::move(png);
            job->done = true;
            job->frame = Frame{};
        }
        finished_.notify_all();
    }
}

std::optional<std::string> FrameFiles::addDone(bool wait) {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (jobs_.empty()) return std::nullopt;
            if (wait) finished_.wait(lock, [this] { return jobs_.front()->done; });
            if (!jobs_.front()->done) return std::nullopt;
            job = jobs_.front();
            jobs_.pop_front();
        }
        finished_.notify_all();  // room in the queue
        if (failed_) continue;
        std::optional<std::string> e;
        if (job->png.empty()) e = shownName(folder_.dir() + "/" + job->name) + ": cannot encode the PNG";
        else e = folder_.add(job->name, job->png);
        if (e) {
            failed_ = true;
            return e;
        }
    }
}

std::optional<std::string> FrameFiles::queue(std::string name, const Frame& frame) {
    if (failed_) return std::nullopt;
    auto job = std::make_shared<Job>();
    job->name = std::move(name);
    job->frame = frame;  // a copy holds its own pixels
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The oldest file is added first, so a full queue waits for it.
        while (jobs_.size() >= limit_ && !jobs_.front()->done) finished_.wait(lock);
        jobs_.push_back(job);
        waiting_.push_back(job);
    }
    ready_.notify_one();
    return addDone(false);
}

std::optional<std::string> FrameFiles::finish() { return addDone(true); }

}  // namespace retrace
