// SPDX-License-Identifier: GPL-3.0-or-later
// The outputs of a headless run, written together: all or none. Shared by
// retrace's render and the lean player's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/file_util.hpp"

namespace retrace {

class RunOutputs {
public:
    // program: how messages name the program.
    explicit RunOutputs(std::string program) : program_(std::move(program)) {}

    // The transaction the files are staged in (a video streams into it).
    FileTransaction& files() { return files_; }

    // The first failure is kept; nothing is staged after it.
    void fail(const std::string& message);
    bool failed() const { return error_.has_value(); }
    // Bytes for path ("-": standard output, at most one output); `what`
    // names them in messages ("PNG", "state" ...).
    void stage(const std::string& path, std::vector<uint8_t> bytes, const char* what);
    // A line said once every file is written ("wrote ...").
    void wrote(std::string line) { wroteLines_.push_back(std::move(line)); }

    // Standard output first (when one output goes there), then the files and
    // whatever `alsoCommit` puts in place, as one step for a signal. Gives 0,
    // or 1 after saying what failed.
    int commit(bool toStandardOutput, const std::function<std::optional<std::string>()>& alsoCommit = {});
    // The lines of what was written, `first` (if any) before them, on
    // standard error.
    void sayWritten(const std::string& first = {}) const;

private:
    std::string program_;
    FileTransaction files_;
    std::optional<std::string> error_;
    std::vector<uint8_t> standardOutput_;
    std::vector<std::string> wroteLines_;
};

}  // namespace retrace
