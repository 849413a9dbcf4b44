// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile use of the command line: output targets that are devices, FIFOs,
// links, directories or on a full disk; inputs that are streams; numbers out
// of range. Each case checks the exit code, the message, that no existing
// file changed other than the ones the command was asked to write, and that
// no partial or temporary file is left.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace retrace {
namespace {

namespace fs = std::filesystem;

const std::string kRetrace = RETRACE_BINARY;
const std::string kShow = std::string(RETRACE_SOURCE_DIR) + "/content/show.toml";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Every entry below dir: its kind and, for files, its bytes; links by target.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        const std::string name = p.lexically_relative(dir).string();
        struct stat st {};
        ::lstat(p.c_str(), &st);
        if (S_ISLNK(st.st_mode)) entries[name] = "link -> " + fs::read_symlink(p).string();
        else if (S_ISREG(st.st_mode)) entries[name] = "file " + slurp(p.string());
        else if (S_ISDIR(st.st_mode)) entries[name] = "dir";
        else if (S_ISFIFO(st.st_mode)) entries[name] = "fifo";
        else if (S_ISCHR(st.st_mode)) entries[name] = "char " + std::to_string(st.st_rdev);
        else if (S_ISBLK(st.st_mode)) entries[name] = "block " + std::to_string(st.st_rdev);
        else entries[name] = "other";
        if (S_ISLNK(st.st_mode)) it.disable_recursion_pending();
    }
    return entries;
}

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("retrace-reliability-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(rd()));
        fs::create_directories(dir_ / "work");
        work_ = (dir_ / "work").string();
    }
    void TearDown() override {
        for (const std::string& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs a shell command line in the work folder; {retrace}, {show} and
    // {img} are replaced.
    Result sh(std::string command) {
        auto replace = [&](const std::string& key, const std::string& value) {
            for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
        };
        replace("{retrace}", "'" + kRetrace + "'");
        replace("{show}", "'" + kShow + "'");
        replace("{img}", "'" + image() + "'");
        const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
        // A group, not a subshell: $$ and exec refer to the shell that runs it.
        const std::string line = "cd '" + work_ + "' && { " + command + "\n} >'" + out + "' 2>'" + err + "'";
        const int status = std::system(line.c_str());
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    // A content image of the show as built, outside the work folder.
    const std::string& image() {
        if (image_.empty()) {
            image_ = (dir_ / "show.img").string();
            const std::string line = "'" + kRetrace + "' pack '" + kShow + "' -o '" + image_ + "'";
            EXPECT_EQ(std::system(line.c_str()), 0);
        }
        return image_;
    }

    std::string at(const std::string& name) const { return work_ + "/" + name; }

    // A RAM file system of a few pages over the work folder (root only).
    bool tinyDisk(const char* size) {
        if (::geteuid() != 0) return false;
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", work_.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounts_.push_back(work_);
        return true;
    }

    fs::path dir_;
    std::string work_;
    std::string image_;
    std::vector<std::string> mounts_;
};

bool root() { return ::geteuid() == 0; }

struct TargetCase {
    const char* name;
    bool needsRoot;
    std::function<void(const std::string& work)> setUp;
    const char* command;  // run in the work folder
    int code;
    const char* message;  // on standard error ("" for none)
    std::vector<std::string> changed;  // entries of the work folder allowed to change
    // Checks what the command made, before the comparison with what was there.
    std::function<void(const std::string& work)> check = nullptr;
};

const std::string kOld = "old contents\n";

void expectKind(const std::string& path, mode_t kind) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & S_IFMT, kind) << path;
}

const std::vector<TargetCase>& targetCases() {
    static const std::vector<TargetCase> cases = {
        {"a null device is written to, not replaced", true,
         [](const std::string& w) { ::mknod((w + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)); },
         "{retrace} pack {show} -o null", 0, "", {},
         [](const std::string& w) { expectKind(w + "/null", S_IFCHR); }},
        {"a full device fails and stays a device", true,
         [](const std::string& w) { ::mknod((w + "/full").c_str(), S_IFCHR | 0666, makedev(1, 7)); },
         "{retrace} pack {show} -o full", 1, "full: cannot write: the device is full", {}},
        {"render outputs to a full device: none written", true,
         [](const std::string& w) {
             ::mknod((w + "/full").c_str(), S_IFCHR | 0666, makedev(1, 7));
             spit(w + "/a.png", kOld);
         },
         "{retrace} render {img} --until 0.5 --png a.png --wav full", 1, "full: cannot write: the device is full", {}},
        {"a block device is refused", true,
         [](const std::string& w) { ::mknod((w + "/disk").c_str(), S_IFBLK | 0600, makedev(7, 250)); },
         "{retrace} pack {show} -o disk", 1, "disk: is a block device; not replaced", {}},
        {"a FIFO without a reader is refused, not replaced", false,
         [](const std::string& w) { ::mkfifo((w + "/fifo").c_str(), 0644); },
         "{retrace} pack {show} -o fifo", 1, "fifo: cannot write: no reader on the FIFO", {}},
        {"/dev/stdout appended to by the shell keeps what was there", false, nullptr,
         "echo first > log && {retrace} pack {show} -o /dev/stdout >> log", 0, "", {"log"},
         [](const std::string& w) {
             EXPECT_EQ(fs::file_size(w + "/log"), 6u + 102800u);
             EXPECT_EQ(slurp(w + "/log").substr(0, 6), "first\n");
         }},
        {"a directory is refused", false, [](const std::string& w) { fs::create_directory(w + "/out.img"); },
         "{retrace} pack {show} -o out.img", 1, "out.img: is a directory; not replaced", {}},
        {"a link to a file replaces the file and keeps the link", false,
         [](const std::string& w) {
             spit(w + "/victim.img", kOld);
             fs::create_symlink("victim.img", w + "/link.img");
         },
         "{retrace} pack {show} -o link.img", 0, "", {"victim.img"},
         [](const std::string& w) {
             expectKind(w + "/link.img", S_IFLNK);
             EXPECT_EQ(fs::file_size(w + "/victim.img"), 102800u);
         }},
        {"a dangling link is not followed", false,
         [](const std::string& w) { fs::create_symlink("nowhere/x.img", w + "/link.img"); },
         "{retrace} pack {show} -o link.img", 1, "link.img: is a symbolic link to a missing file", {}},
        {"a link planted at a predictable temporary name is left alone", false,
         [](const std::string& w) { spit(w + "/victim", kOld); },
         // $$ is the shell's process id, which the program keeps through exec.
         "ln -s victim out.img.tmp$$ && ln -s victim .out.img.tmp && exec {retrace} pack {show} -o out.img", 0, "",
         {"out.img"},
         [](const std::string& w) {
             EXPECT_EQ(fs::file_size(w + "/out.img"), 102800u);
             // The planted links are still there, as links; then cleared for the comparison.
             int links = 0;
             for (const auto& e : fs::directory_iterator(w)) {
                 if (!e.is_symlink()) continue;
                 EXPECT_EQ(fs::read_symlink(e.path()), "victim");
                 fs::remove(e.path());
                 ++links;
             }
             EXPECT_EQ(links, 2);
         }},
        {"pack with an executable that cannot be written writes neither", false,
         [](const std::string& w) { spit(w + "/ok.img", kOld); },
         "{retrace} pack {show} -o ok.img --exe missing/prog", 1, "missing/prog: cannot", {}},
        {"a file-size limit leaves the old image", false, [](const std::string& w) { spit(w + "/show.img", kOld); },
         "trap '' XFSZ; ulimit -f 20; exec {retrace} pack {show} -o show.img", 1, "show.img: cannot write", {}},
        {"a file-size limit on one render output writes none", false,
         [](const std::string& w) {
             spit(w + "/a.png", kOld);
             spit(w + "/a.json", kOld);
         },
         // The PNG (about 3 KB) fits in 10 KB, the state and the sound do not.
         "trap '' XFSZ; ulimit -f 20; exec {retrace} render {img} --until 1 --png a.png --state a.json --wav a.wav",
         1, "cannot write", {}},
        {"unpack with a directory where a file goes writes nothing", false,
         [](const std::string& w) {
             fs::create_directories(w + "/proj/text.txt");
             spit(w + "/proj/show.toml", kOld);
         },
         "{retrace} unpack -o proj", 1, "proj/text.txt: is a directory; not replaced", {}},
        {"unpack on a file-size limit leaves an existing project as it was", false,
         [](const std::string& w) {
             fs::create_directories(w + "/proj");
             spit(w + "/proj/show.toml", kOld);
             spit(w + "/proj/picture.png", kOld);
         },
         "trap '' XFSZ; ulimit -f 4; exec {retrace} unpack -o proj", 1, "cannot write", {}},
        {"unpack on a file-size limit creates no folder, nor the folders above it", false, nullptr,
         "trap '' XFSZ; ulimit -f 4; exec {retrace} unpack -o a/b/proj", 1, "cannot write", {}},
        {"unpack into a new folder writes the whole project", false, nullptr, "{retrace} unpack -o a/proj", 0, "",
         {"a", "a/proj", "a/proj/show.toml", "a/proj/picture.png", "a/proj/text.txt"},
         [](const std::string& w) {
             EXPECT_EQ(snapshot(w).size(), 5u);
             EXPECT_GT(fs::file_size(w + "/a/proj/picture.png"), 0u);
         }},
    };
    return cases;
}

TEST_F(Scratch, HostileOutputTargetsAreNeverDamagedOrLeftHalfWritten) {
    for (const TargetCase& c : targetCases()) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root()) continue;  // mknod needs root
        fs::remove_all(work_);
        fs::create_directories(work_);
        if (c.setUp) c.setUp(work_);
        const auto before = snapshot(work_);
        const Result r = sh(c.command);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (*c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // The failure is one line; pack's notes and warnings about the project come before it.
            int failureLines = 0;
            std::istringstream lines(r.err);
            for (std::string line; std::getline(lines, line);)
                failureLines += line.find(": note: ") == std::string::npos && line.find(": warning: ") == std::string::npos;
            EXPECT_EQ(failureLines, 1) << r.err;
        }
        if (c.check) c.check(work_);
        auto after = snapshot(work_);
        for (const std::string& name : c.changed) after.erase(name);
        auto expected = before;
        for (const std::string& name : c.changed) expected.erase(name);
        // Nothing else changed, and nothing new (no temporary file, no partial output).
        EXPECT_EQ(after, expected);
    }
}

// A signal at any moment of a write leaves all the old targets or all the new
// ones, and nothing else: no temporary file, no staging folder, no folder made
// above a new one. A signal that lands while files are being written ends the
// program with 128 + the signal after one line; one before or after the writes
// ends it as the signal does by default, or the command finishes first.
TEST_F(Scratch, SignalsDuringWritesLeaveOnlyTheTargets) {
    const std::string img = image();
    struct Command {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> targets;  // made with old contents first (folders: a file inside)
        bool mostlyWriting;                // the run is nearly all writing: some signal must land in it
    };
    const std::vector<Command> commands = {
        {"pack --html", {"pack", kShow, "--html", "out.html", "-o", "out.img"}, {"out.html", "out.img"}, false},
        {"render --video", {"render", img, "--until", "2", "--quiet", "--size", "320x240", "--video", "a.mp4", "--wav", "a.wav"},
         {"a.mp4", "a.wav"}, true},
        {"render --frames", {"render", img, "--until", "1", "--quiet", "--size", "160x120", "--frames", "frames"}, {}, true},
        {"unpack into a project", {"unpack", img, "-o", "proj"}, {"proj/show.toml", "proj/picture.png"}, false},
        {"unpack into new folders", {"unpack", img, "-o", "new/deeper/proj"}, {}, false},
    };
    // Runs the command in the work folder; sends sig after delay (none if negative).
    auto run = [&](const Command& c, int sig, std::chrono::microseconds delay, int& status, std::string& err) {
        const std::string errPath = (dir_ / "stderr").string();
        std::vector<std::string> argv{kRetrace};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The dispositions a shell's background job would inherit are put back.
            for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (::chdir(work_.c_str()) != 0) ::_exit(120);
            const int out = ::open("/dev/null", O_WRONLY);
            const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(e, 2);
            ::execv(raw[0], raw.data());
            ::_exit(121);
        }
        if (sig > 0) {
            std::this_thread::sleep_for(delay);
            ::kill(pid, sig);
        }
        ::waitpid(pid, &status, 0);
        err = slurp(errPath);
    };
    auto prepare = [&](const Command& c) {
        fs::remove_all(work_);
        fs::create_directories(work_);
        for (const std::string& t : c.targets) {
            fs::create_directories(fs::path(at(t)).parent_path());
            spit(at(t), kOld);
        }
    };
    std::mt19937 random(26);
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        // What the command writes when left alone, and how long it takes.
        prepare(c);
        const auto before = snapshot(work_);
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        std::string err;
        run(c, 0, {}, status, err);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        const auto written = snapshot(work_);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(::strsignal(sig));
            int handled = 0;
            for (int moment = 0; moment < 16; ++moment) {
                prepare(c);
                const auto delay = std::chrono::microseconds(
                    std::uniform_int_distribution<long>(0, static_cast<long>(took.count()))(random));
                run(c, sig, delay, status, err);
                SCOPED_TRACE("signal after " + std::to_string(delay.count()) + " us: " + err);
                const auto after = snapshot(work_);
                // All old or all new, and nothing else.
                EXPECT_TRUE(after == before || after == written);
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                    EXPECT_EQ(after, written);  // finished first
                } else if (WIFEXITED(status)) {
                    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
                    // One line, the last (pack's notes come before it).
                    const size_t line = err.rfind('\n', err.size() - 2);
                    EXPECT_EQ(err.find("retrace: stopped by SIG"), line == std::string::npos ? 0 : line + 1);
                    EXPECT_EQ(err.back(), '\n');
                    ++handled;
                } else {
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
                }
            }
            if (c.mostlyWriting) {
                EXPECT_GT(handled, 0) << "no signal landed during the writes";
            }
        }
    }
}

TEST_F(Scratch, AFullDiskLeavesOldFilesAndNoTemporaries) {
    if (!tinyDisk("8k")) GTEST_SKIP() << "needs root and a tmpfs mount";
    spit(at("show.img"), kOld);
    fs::create_directories(at("proj"));
    spit(at("proj/show.toml"), kOld);
    struct Case {
        const char* command;
        const char* message;
    };
    for (const Case c : {Case{"{retrace} pack {show} -o show.img", "show.img: cannot write: the disk is full"},
                         Case{"{retrace} render {img} --until 1 --wav a.wav", "a.wav: cannot write: the disk is full"},
                         Case{"{retrace} unpack -o proj", "the disk is full"},
                         Case{"{retrace} unpack -o newproj", "the disk is full"},
                         // An hour of video or frames: the first failed write ends the run (else
                         // the test would run for the hour's emulation and encoding).
                         Case{"{retrace} render {img} --until 3600 --quiet --video a.mp4", "a.mp4: cannot write: the disk is full"},
                         // (a GIF first surveys the colours of the whole run, before any write)
                         Case{"{retrace} render {img} --until 60 --quiet --video a.gif", "a.gif: cannot write: the disk is full"},
                         Case{"{retrace} render {img} --until 3600 --quiet --frames frames", "the disk is full"},
                         Case{"{retrace} render {img} --until 3600 --quiet --frames proj", "the disk is full"}}) {
        SCOPED_TRACE(c.command);
        const auto before = snapshot(work_);
        const Result r = sh(c.command);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(work_), before);
    }
}

// A file name holding a newline, a tab or an escape sequence is shown
// escaped: each message stays one line and the terminal is not steered.
TEST_F(Scratch, NamesWithControlCharactersStayOnOneLine) {
    spit(at("bad\tname.toml"), "bandY = true\n");
    spit(at("f"), kOld);
    struct Case {
        const char* command;
        const char* message;  // on standard error, or standard output for check
    };
    for (const Case& c : {
             Case{"{retrace} pack {show} -o \"$(printf 'no\\nsuch/x.img')\"", "no\\nsuch/x.img: cannot create a temporary file"},
             Case{"{retrace} render \"$(printf 'in\\nput.img')\"", "retrace: in\\nput.img: cannot open: No such file"},
             Case{"{retrace} render {img} --until 0.1 --png \"$(printf 'x\\033[31m/y.png')\"",
                  "retrace: x\\x1b[31m/y.png: cannot write there"},
             Case{"{retrace} check \"$(printf 'bad\\tname.toml')\"", "bad\\tname.toml:1:9: error: bandY"},
             // A backslash is doubled when the name has escapes: a\b<newline>c is not a\nc.
             Case{"{retrace} unpack -o \"f/$(printf 'a\\\\b\\nc')\"", "f/a\\\\b\\nc: Not a directory"},
         }) {
        SCOPED_TRACE(c.command);
        const Result r = sh(c.command);
        const std::string text = r.err + r.out;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // Every line of output is a whole message: none starts inside a name.
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(line.rfind("retrace", 0) == 0 || line.find(": ") != std::string::npos) << line;
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        }
    }
}

TEST_F(Scratch, FailedStandardOutputIsAFailure) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    spit(at("a.png"), kOld);
    for (const char* command : {"{retrace} render {img} --until 0.5 --state - --png a.png > /dev/full",
                                "{retrace} check {show} > /dev/full", "{retrace} --version > /dev/full"}) {
        SCOPED_TRACE(command);
        const Result r = sh(command);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err.rfind("retrace: cannot write to standard output", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(slurp(at("a.png")), kOld);  // the files of a failed command are not written
}

TEST_F(Scratch, StreamsAsInputAreReadOnce) {
    const std::string reference = "--until 2 --key-at 1 --state -";
    const Result direct = sh("{retrace} render {img} " + reference);
    ASSERT_EQ(direct.code, 0) << direct.err;
    ASSERT_EQ(sh("{retrace} pack {show} --exe prog").code, 0);
    ::mkfifo(at("fifo").c_str(), 0644);
    struct Case {
        const char* name;
        std::string command;
    };
    for (const Case& c : {Case{"standard input as -", "cat {img} | {retrace} render - " + reference},
                          Case{"/dev/stdin", "cat {img} | {retrace} render /dev/stdin " + reference},
                          Case{"a FIFO with a writer", "cat {img} > fifo & {retrace} render fifo " + reference},
                          Case{"a standalone program through a pipe", "cat prog | {retrace} render - " + reference}}) {
        SCOPED_TRACE(c.name);
        const Result r = sh(c.command);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, direct.out);
    }
}

TEST_F(Scratch, InputsThatCannotBeReadAreRefusedWithAReason) {
    fs::create_directories(at("dir"));
    ::mkfifo(at("fifo").c_str(), 0644);
    spit(at("p.toml"), "bandY = true\n");
    struct Case {
        const char* command;
        int code;
        const char* message;  // on standard error, or on standard output for check
    };
    for (const Case& c : {
             Case{"{retrace} render dir", 1, "retrace: dir: is a directory, not a file"},
             Case{"{retrace} check dir", 1, "dir: is a directory, not a file"},
             Case{"{retrace} render /dev/null", 1, "/dev/null: not a content image"},
             // A FIFO nobody writes to: the program says what it waits for.
             Case{"timeout 2 {retrace} render fifo", 124, "retrace: fifo: waiting for a writer on this FIFO"},
             Case{"{retrace} check p.toml", 1, "p.toml:1:9: error: bandY: expected a whole number, not true"},
         }) {
        SCOPED_TRACE(c.command);
        const Result r = sh(c.command);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err << r.out;
    }
}

// Two outputs of one command on one file would leave only the last one
// written: every pair of output options is refused before anything is
// done, by the same spelling, by two spellings and through a link, and so
// is an output that names the input.
TEST_F(Scratch, TwoOutputsOnOneFileAreRefused) {
    spit(at("old.gif"), kOld);
    fs::create_symlink("old.gif", at("link.gif"));
    struct Command {
        std::string prefix;
        std::vector<const char*> options;
    };
    for (const Command& c : {Command{"{retrace} pack {show}", {"-o", "--exe", "--html", "--dos", "--win"}},
                             Command{"{retrace} render {img} --until 1", {"--png", "--state", "--wav", "--video", "--frames"}}}) {
        for (size_t i = 0; i < c.options.size(); ++i) {
            for (size_t j = i + 1; j < c.options.size(); ++j) {
                for (const auto& [first, second] : {std::pair{"new.gif", "new.gif"}, std::pair{"new.gif", "./sub/../new.gif"},
                                                    std::pair{"old.gif", "link.gif"}}) {
                    fs::create_directories(at("sub"));
                    const auto before = snapshot(work_);
                    const std::string command = c.prefix + " " + c.options[i] + " " + first + " " + c.options[j] + " " + second;
                    SCOPED_TRACE(command);
                    const Result r = sh(command);
                    EXPECT_EQ(r.code, 2);
                    EXPECT_NE(r.err.find(std::string(c.options[i]) + " " + first + " and " + c.options[j] + " " + second +
                                         " are one file: give each output a name of its own\n"),
                              std::string::npos)
                        << r.err;
                    EXPECT_EQ(snapshot(work_), before);
                }
            }
        }
    }
    // Standard output and the file it is redirected to are one file too.
    Result r = sh("{retrace} render {img} --until 1 --state - --png old.gif > old.gif");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "retrace: --png old.gif and --state - (standard output) are one file: give each output a name of its own\n");
    // An output never replaces what the command reads.
    fs::create_directories(at("p"));
    spit(at("p/show.toml"), "scrollText = \"text.txt\"\n");
    spit(at("p/text.txt"), "Hello");
    for (const auto& [command, message] :
         {std::pair{"{retrace} pack p/show.toml -o p/show.toml", "retrace pack: -o p/show.toml is p/show.toml (the project)"},
          std::pair{"{retrace} pack p/show.toml --exe ./p/text.txt", "retrace pack: --exe ./p/text.txt is p/text.txt (read by the project)"},
          std::pair{"{retrace} render old.gif --state link.gif", "retrace: --state link.gif is old.gif (the show it runs)"},
          std::pair{"{retrace} render p/show.toml --until 1 --png p/./text.txt",
                    "retrace: --png p/./text.txt is p/text.txt (read by the project)"}}) {
        SCOPED_TRACE(command);
        const auto before = snapshot(work_);
        r = sh(command);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, std::string(message) + ": give the output a name of its own\n");
        EXPECT_EQ(snapshot(work_), before);
    }
}

// Every option that takes a value, as the help of each command lists it,
// of retrace and of the lean player: an empty value is refused (it would
// otherwise read as not given), before any other check of the option.
TEST_F(Scratch, EveryOptionRefusesAnEmptyValue) {
    const std::string player = (fs::path(kRetrace).parent_path() / "retrace-player").string();
    const std::regex valued(R"(^  (?:-\w,)?(--?[\w-]+|[A-Z]+) (?:TEXT|INT|UINT|FLOAT))");
    int options = 0;
    for (const auto& [program, name] : {std::pair{kRetrace, "retrace"}, std::pair{player, "retrace-player"}}) {
        // The program itself and every command its help lists.
        std::vector<std::string> commands{""};
        std::istringstream top(sh("'" + program + "' --help").out);
        bool listed = false;
        for (std::string line; std::getline(top, line);) {
            if (line == "Subcommands:") listed = true;
            std::smatch m;
            if (listed && std::regex_search(line, m, std::regex(R"(^  ([a-z]+) )"))) commands.push_back(m[1]);
        }
        EXPECT_GE(commands.size(), 3u) << name;
        for (const std::string& command : commands) {
            const std::string prefix = "'" + program + "' " + command;
            const Result help = sh(prefix + " --help");
            EXPECT_EQ(help.code, 0) << prefix;
            std::istringstream lines(help.out);
            for (std::string line; std::getline(lines, line);) {
                std::smatch m;
                if (!std::regex_search(line, m, valued)) continue;
                const std::string option = m[1];
                const bool positional = option[0] != '-';
                SCOPED_TRACE(prefix + " " + option);
                const Result r = sh(prefix + (positional ? "" : " " + option) + " ''");
                EXPECT_EQ(r.code, 2);
                const std::string shown = option.size() == 2 && option[1] == 'o' ? "--output" : option;
                EXPECT_EQ(r.err, std::string(name) + ": " + shown +
                                     ": the value is empty: give one, or leave the option out (see " + name + " --help)\n");
                ++options;
            }
        }
    }
    EXPECT_GE(options, 25);  // the help was read
}

// Control characters in a value are written escaped wherever a message
// quotes it: a message keeps its lines and sends no escape to the terminal.
TEST_F(Scratch, ValuesAreQuotedEscaped) {
    ASSERT_EQ(sh("{retrace} pack {show} --exe prog").code, 0);
    const std::string v = "\"$(printf 'a\\nb\\033[31mc')\"";
    for (const std::string& command : {
             "{retrace} render {img} --until " + v, "{retrace} render {img} --from " + v,
             "{retrace} render {img} --key-at " + v, "{retrace} render {img} --size " + v,
             "{retrace} render {img} --video -  --format " + v, "{retrace} render {img} --video " + v + ".mov",
             "{retrace} render {img} --video " + v + "/a.mp4", "{retrace} render {img} --png " + v + "/a.png",
             "{retrace} render {img} --wav " + v + "/a.wav", "{retrace} render {img} --filter " + v,
             "{retrace} render {img} --video a.mp4 --fps " + v, "{retrace} render {img} --frames d --every " + v,
             "{retrace} render " + v, "{retrace} play --at " + v, "{retrace} play --scale " + v,
             "{retrace} --filter " + v, "{retrace} play " + v, "{retrace} pack " + v + ".toml -o x",
             "{retrace} pack {show} -o " + v + "/x", "{retrace} pack {show} -o x --exe " + v + "/x",
             "{retrace} check " + v, "{retrace} unpack " + v + " -o d", "{retrace} " + v, "{retrace} render --" + v,
             "./prog render --until " + v, "./prog render --key-at " + v, "./prog " + v,
         }) {
        SCOPED_TRACE(command);
        const Result r = sh(command);
        EXPECT_NE(r.code, 0);
        const std::string said = r.err + r.out;
        EXPECT_EQ(said.find("a\nb"), std::string::npos) << said;
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
        EXPECT_NE(said.find("a\\nb\\x1b[31mc"), std::string::npos) << said;
    }
}

TEST_F(Scratch, NumbersOutOfRangeAreRefusedInOneLine) {
    const std::string until = "retrace: --until must be between 0 and 2678400 seconds (31 days)";
    const std::string keyAt = "retrace: --key-at must be between 0 and 2678400 seconds (31 days)";
    const std::string passes = "retrace: --passes must be a whole number between 1 and 1000000000";
    struct Case {
        const char* arguments;
        std::string message;
    };
    for (const Case& c : {Case{"--until 1e30", until}, Case{"--until 1e7", until}, Case{"--until 2678400.5", until},
                          Case{"--until nan", until + ", not \"nan\""}, Case{"--until inf", until + ", not \"inf\""},
                          Case{"--until -1", until}, Case{"--until 0x10", until + ", not \"0x10\""},
                          Case{"--key-at nan", keyAt + ", not \"nan\""},
                          Case{"--key-at 1e400", keyAt}, Case{"--key-at -0.5", keyAt}, Case{"--key-at 2678401", keyAt},
                          Case{"--passes 18446744073709551616", passes}, Case{"--passes 0", passes},
                          Case{"--passes 1.5", passes}, Case{"--passes -3", passes}}) {
        SCOPED_TRACE(c.arguments);
        const Result r = sh(std::string("{retrace} render {img} ") + c.arguments);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.message + "\n");
    }
    // The ends of the ranges are accepted.
    for (const char* arguments : {"--until 0", "--until 2678400 --passes 1", "--until 1 --key-at 0 --key-at 2678400",
                                  "--until 0.5 --passes 1000000000"}) {
        SCOPED_TRACE(arguments);
        const Result r = sh(std::string("{retrace} render {img} ") + arguments);
        EXPECT_EQ(r.code, 0) << r.err;
    }
}

}  // namespace
}  // namespace retrace
