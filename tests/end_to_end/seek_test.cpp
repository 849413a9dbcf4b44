// SPDX-License-Identifier: GPL-3.0-or-later
// Seeking: a moment reached by running headless to it and showing from
// there is the moment a run from the start shows, state and picture, with
// keys before and after it; render --from gives the frames, sound and state
// of the whole run from there on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "image/image_file.hpp"
#include "frontends/headless/headless.hpp"
#include "player/seek.hpp"
#include "show/driver.hpp"

namespace retrace {
namespace {

namespace fs = std::filesystem;

// What a viewer and a test see at one refresh.
struct Moment {
    uint64_t refresh = 0;
    std::string state;
    std::vector<uint32_t> picture;
    bool reached = false;
};

Moment momentOf(const IntroImage& image, const Machine& pc, const Frame& frame) {
    return {frame.number, stateJson(image, pc), frame.picture(), true};
}

// At the first refresh shown after each seek point: the moment; then on to
// the next point of the same run (as Ctrl+Right does), or halt.
class SeekRecorder final : public MachineObserver {
public:
    SeekRecorder(Machine& pc, SeekGate& gate, const IntroImage& image, std::vector<Picos> later)
        : pc_(pc), gate_(gate), image_(image), later_(std::move(later)) {}
    void refreshFinished(const Frame& frame) override {
        if (!gate_.arriving()) return;
        moments.push_back(momentOf(image_, pc_, frame));
        if (next_ < later_.size()) gate_.seekTo(later_[next_++]);
        else pc_.requestHalt();
    }
    std::vector<Moment> moments;

private:
    Machine& pc_;
    SeekGate& gate_;
    const IntroImage& image_;
    std::vector<Picos> later_;
    size_t next_ = 0;
};

// A run from the start that draws every refresh: the moments at the given refreshes.
class RefreshRecorder final : public MachineObserver {
public:
    RefreshRecorder(Machine& pc, const IntroImage& image, std::map<uint64_t, Moment>& wanted)
        : pc_(pc), image_(image), wanted_(wanted) {}
    void refreshFinished(const Frame& frame) override {
        auto it = wanted_.find(frame.number);
        if (it == wanted_.end()) return;
        it->second = momentOf(image_, pc_, frame);
        if (++found_ == wanted_.size()) pc_.requestHalt();
    }

private:
    Machine& pc_;
    const IntroImage& image_;
    std::map<uint64_t, Moment>& wanted_;
    size_t found_ = 0;
};

struct SeekCase {
    const char* name;
    std::vector<double> points;  // the first as the start of the run, the others later in it
    std::vector<double> keys;    // Enter at these times
};

TEST(Seek, EveryMomentSeekedToIsTheMomentOfARunFromTheStart) {
    const std::vector<SeekCase> cases = {
        {"on the text screen, before the picture", {0.3}, {}},
        {"in the fade-in", {1.6}, {}},
        {"scrolling, then 5 s on in the same run", {12.0, 17.0, 17.02}, {}},
        {"a key after the point", {20.0, 26.0}, {21.0}},
        {"a key before the point: in the exit transition", {31.5}, {31.0}},
        {"after the show: the credit screen", {40.0}, {32.0}},
    };
    auto show = builtInShow();
    ASSERT_TRUE(show);
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeekPoint point{picosOfSeconds(c.points[0]), {}};
        for (double k : c.keys) point.keys.push_back({picosOfSeconds(k), kEnterKey});
        std::vector<Picos> later;
        for (size_t i = 1; i < c.points.size(); ++i) later.push_back(picosOfSeconds(c.points[i]));

        IntroImage seeking = *show;
        Machine pc;
        SeekGate gate(pc, nullptr);
        SeekRecorder seeks(pc, gate, seeking, later);
        gate.setShown(&seeks);
        bootForSeek(pc, gate, point);
        try {
            runIntro(seeking, pc);
            while (true) pc.in(0x3DA);  // DOS at its prompt: the machine runs on
        } catch (const MachineHalted&) {
        }
        ASSERT_EQ(seeks.moments.size(), c.points.size());

        std::map<uint64_t, Moment> wanted;
        for (const Moment& m : seeks.moments) wanted[m.refresh] = {};
        IntroImage whole = *show;
        Machine full;
        RefreshRecorder all(full, whole, wanted);
        full.setObserver(&all);
        full.bootToDos("RETRACE");
        for (double k : c.keys) full.scheduleKey(picosOfSeconds(k), kEnterKey);
        try {
            runIntro(whole, full);
            while (true) full.in(0x3DA);
        } catch (const MachineHalted&) {
        }
        for (size_t i = 0; i < seeks.moments.size(); ++i) {
            const Moment& seeked = seeks.moments[i];
            const Moment& run = wanted[seeked.refresh];
            ASSERT_TRUE(run.reached) << "refresh " << seeked.refresh;
            // The refresh shown is the first to end at the point or after it.
            EXPECT_LT(static_cast<double>(seeked.refresh), c.points[i] * 70.09 + 2);
            EXPECT_GT(static_cast<double>(seeked.refresh), c.points[i] * 70.08 - 6);
            EXPECT_EQ(seeked.state, run.state) << "point " << c.points[i];
            EXPECT_TRUE(seeked.picture == run.picture) << "the picture at " << c.points[i] << " s differs";
        }
    }
}

// The window gives a key to the machine at the emulated time of the refresh
// after the press and keeps it with that time; a seek back replays it. Here
// keys "pressed" during a run at refreshes of the window's choosing, then a
// seek to a later refresh with those keys, must give that refresh as the run
// with the live keys showed it.
class LiveKeys final : public MachineObserver {
public:
    LiveKeys(Machine& pc, const IntroImage& image, std::vector<uint64_t> pressAt, uint64_t lookAt)
        : pc_(pc), image_(image), pressAt_(std::move(pressAt)), lookAt_(lookAt) {}
    void refreshFinished(const Frame& frame) override {
        for (uint64_t r : pressAt_) {
            if (frame.number != r) continue;
            const TimedKey key{pc_.now(), kEnterKey};
            pc_.scheduleKey(key.at, key.key);
            pressed.push_back(key);
        }
        if (frame.number == lookAt_) {
            seen = momentOf(image_, pc_, frame);
            end = pc_.lastRefreshEnd();
            pc_.requestHalt();
        }
    }
    std::vector<TimedKey> pressed;
    Moment seen;
    Picos end = 0;

private:
    Machine& pc_;
    const IntroImage& image_;
    std::vector<uint64_t> pressAt_;
    uint64_t lookAt_;
};

TEST(Seek, KeysPressedDuringARunAreReplayedByASeekBack) {
    auto show = builtInShow();
    ASSERT_TRUE(show);
    // Refreshes: a key at 10 s ends the show, one more during the exit, the
    // moment looked at in the fade-out and on the credit screen.
    for (const uint64_t lookAt : {uint64_t{760}, uint64_t{1100}}) {
        SCOPED_TRACE(lookAt);
        IntroImage live = *show;
        Machine pc;
        LiveKeys keys(pc, live, {701, 730}, lookAt);
        pc.setObserver(&keys);
        pc.bootToDos("RETRACE");
        try {
            runIntro(live, pc);
            while (true) pc.in(0x3DA);
        } catch (const MachineHalted&) {
        }
        ASSERT_TRUE(keys.seen.reached);
        ASSERT_EQ(keys.pressed.size(), 2u);

        IntroImage again = *show;
        Machine replay;
        SeekGate gate(replay, nullptr);
        SeekRecorder seeks(replay, gate, again, {});
        gate.setShown(&seeks);
        bootForSeek(replay, gate, SeekPoint{keys.end, keysBefore(keys.pressed, keys.end)});
        try {
            runIntro(again, replay);
            while (true) replay.in(0x3DA);
        } catch (const MachineHalted&) {
        }
        ASSERT_EQ(seeks.moments.size(), 1u);
        EXPECT_EQ(seeks.moments[0].refresh, lookAt);
        EXPECT_EQ(seeks.moments[0].state, keys.seen.state);
        EXPECT_TRUE(seeks.moments[0].picture == keys.seen.picture);
    }
}

// ---- render --from --------------------------------------------------------------

int runRetrace(const std::string& args) {
    const std::string command = std::string(RETRACE_BINARY) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The 16-bit samples of a WAV file's data chunk, as bytes.
std::string wavSamples(const fs::path& path) {
    const std::string bytes = bytesOf(path);
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = static_cast<uint8_t>(bytes[at + 4]) | static_cast<uint8_t>(bytes[at + 5]) << 8 |
                              static_cast<uint8_t>(bytes[at + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 7])) << 24;
        if (bytes.compare(at, 4, "data") == 0) return bytes.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

struct FromCase {
    double from;
    double until;
    std::string keys;  // --key-at options
};

// A long seek stays answerable: its progress is told at every refresh before
// the seek point, so a request made there (a key, a close, a signal) is
// answered within 100 ms of emulated work: a halt at the next access, or the
// show shown from where the run stands, the picture at that refresh as a run
// from the start draws it.
TEST(Seek, ALongSeekIsInterruptedWithin100MsOfEmulatedWork) {
    struct Interrupter final : SeekProgress, MachineObserver {
        Interrupter(Machine& pc, SeekGate& gate, Picos at, bool halt) : pc_(pc), gate_(gate), at_(at), halt_(halt) {}
        void seeking(Picos reached, Picos target) override {
            ++calls;
            EXPECT_LE(reached - last, kPicosPerSecond / 10) << "progress told too seldom";
            last = reached;
            if (asked) return;
            EXPECT_EQ(target, picosOfSeconds(86400));
            if (reached < at_) return;
            asked = reached;
            if (halt_) pc_.requestHalt();
            else gate_.stopSeeking();
        }
        void refreshFinished(const Frame& frame) override {
            if (!shown) shown = Shown{pc_.lastRefreshEnd(), frame.number, frame.picture()};
            pc_.requestHalt();
        }
        struct Shown {
            Picos end;
            uint64_t number;
            std::vector<uint32_t> picture;
        };
        Machine& pc_;
        SeekGate& gate_;
        Picos at_;
        bool halt_;
        int calls = 0;
        Picos last = 0;
        std::optional<Picos> asked;
        std::optional<Shown> shown;
    };
    for (const bool halt : {true, false}) {
        auto image = builtInShow();
        Machine pc;
        SeekGate gate(pc, nullptr);
        Interrupter interrupter(pc, gate, picosOfSeconds(20), halt);
        gate.setShown(&interrupter);
        gate.setProgress(&interrupter);
        bootForSeek(pc, gate, SeekPoint{picosOfSeconds(86400), {}});
        EXPECT_THROW(runIntro(*image, pc), MachineHalted);
        ASSERT_TRUE(interrupter.asked);
        EXPECT_GT(interrupter.calls, 1000);
        if (halt) {
            EXPECT_LE(pc.now() - *interrupter.asked, kPicosPerSecond / 10);
            EXPECT_FALSE(interrupter.shown);
            continue;
        }
        ASSERT_TRUE(interrupter.shown);
        EXPECT_LE(interrupter.shown->end - *interrupter.asked, kPicosPerSecond / 10);
        // The refresh shown is the one a run from the start draws.
        std::map<uint64_t, Moment> wanted{{interrupter.shown->number, {}}};
        auto fresh = builtInShow();
        Machine whole;
        RefreshRecorder recorder(whole, *fresh, wanted);
        whole.bootToDos("RETRACE");
        whole.setObserver(&recorder);
        EXPECT_THROW(runIntro(*fresh, whole), MachineHalted);
        ASSERT_TRUE(wanted.begin()->second.reached);
        EXPECT_TRUE(wanted.begin()->second.picture == interrupter.shown->picture);
    }
}

TEST(RenderFrom, FramesSoundAndStateAreThoseOfTheWholeRunFromThere) {
    const fs::path dir = fs::temp_directory_path() / ("retrace-from-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::vector<FromCase> cases = {
        {1.2, 2.5, ""},                        // the fade-in
        {14.0, 15.5, "--key-at 14.6"},         // a key after the start: the exit transition begins
        {4.5, 8.0, "--key-at 3 --key-at 4"},   // keys before it: the end of the fade-out and the credit screen
    };
    for (const FromCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + c.keys);
        const std::string common = "render --until " + std::to_string(c.until) + " " + c.keys + " --every 3";
        const fs::path whole = dir / "whole", from = dir / "from";
        fs::remove_all(whole);
        fs::remove_all(from);
        fs::create_directories(whole);
        fs::create_directories(from);
        ASSERT_EQ(runRetrace(common + " --frames " + (whole / "f").string() + " --state " + (whole / "s.json").string() +
                             " --wav " + (whole / "w.wav").string()),
                  0);
        ASSERT_EQ(runRetrace(common + " --from " + std::to_string(c.from) + " --frames " + (from / "f").string() +
                             " --state " + (from / "s.json").string() + " --wav " + (from / "w.wav").string()),
                  0);
        EXPECT_EQ(bytesOf(from / "s.json"), bytesOf(whole / "s.json"));

        // The sound from the first sample at or after --from.
        const std::string wholeSound = wavSamples(whole / "w.wav");
        const std::string fromSound = wavSamples(from / "w.wav");
        const auto first = static_cast<size_t>(firstSampleAt(picosOfSeconds(c.from))) * 2;
        ASSERT_GT(wholeSound.size(), first);
        EXPECT_TRUE(fromSound == wholeSound.substr(first)) << fromSound.size() << " bytes of sound against "
                                                           << wholeSound.size() - first;

        // The frames: the whole run's, named alike, from the first at --from on.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(from / "f")) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        ASSERT_FALSE(names.empty());
        const long firstFrame = std::stol(names.front());
        EXPECT_NEAR(static_cast<double>(firstFrame), c.from * 70.086, 4.0);
        size_t later = 0;
        for (const auto& entry : fs::directory_iterator(whole / "f"))
            later += std::stol(entry.path().filename().string()) >= firstFrame;
        EXPECT_EQ(names.size(), later);
        for (const std::string& name : names)
            EXPECT_TRUE(bytesOf(from / "f" / name) == bytesOf(whole / "f" / name)) << name;
    }
    fs::remove_all(dir);
}

TEST(RenderFrom, AFromNotBeforeTheEndIsRefused) {
    EXPECT_EQ(runRetrace("render --from 5 --until 5 --state -"), 2);
    EXPECT_EQ(runRetrace("render --from -1 --state -"), 2);
    EXPECT_EQ(runRetrace("render --from soon --state -"), 2);
    // The show ends (a key at 1 s) long before: nothing to give from there.
    EXPECT_EQ(runRetrace("render --from 50 --key-at 1 --state -"), 1);
}

}  // namespace
}  // namespace retrace
