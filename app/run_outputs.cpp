// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/run_outputs.hpp"

#include <cerrno>
#include <cstdio>

#include "app/run_limits.hpp"

namespace retrace {

void RunOutputs::fail(const std::string& message) {
    if (!error_) error_ = message;
}

void RunOutputs::stage(const std::string& path, std::vector<uint8_t> bytes, const char* what) {
    if (error_) return;
    if (bytes.empty()) {
        error_ = shownName(path) + ": cannot encode the " + what;
    } else if (path == "-") {
        standardOutput_ = std::move(bytes);
    } else {
        error_ = files_.add(path, bytes);
        wroteLines_.push_back("wrote " + shownName(path) + " (" + what + ", " + std::to_string(bytes.size()) + " bytes)");
    }
}

int RunOutputs::commit(bool toStandardOutput, const std::function<std::optional<std::string>()>& alsoCommit) {
    if (!error_ && toStandardOutput) {
        // Before the files: a failure here leaves them unwritten.
        errno = 0;
        // (A video to standard output is already there: written as it was encoded.)
        const bool written = standardOutput_.empty() ||
                             std::fwrite(standardOutput_.data(), 1, standardOutput_.size(), stdout) ==
                                 standardOutput_.size();
        if (!flushStandardOutput(written ? 0 : errno, program_.c_str())) return 1;
    }
    if (!error_) {
        CommitsTogether together;  // the files and the frames folder, for a signal
        error_ = files_.commit();
        if (!error_ && alsoCommit) error_ = alsoCommit();
    }
    if (error_) {
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), error_->c_str());
        return 1;
    }
    return 0;
}

void RunOutputs::sayWritten(const std::string& first) const {
    if (!first.empty()) std::fprintf(stderr, "%s: %s\n", program_.c_str(), first.c_str());
    for (const std::string& line : wroteLines_) std::fprintf(stderr, "%s: %s\n", program_.c_str(), line.c_str());
}

}  // namespace retrace
