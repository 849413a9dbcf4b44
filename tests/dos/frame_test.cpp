// SPDX-License-Identifier: GPL-3.0-or-later
// The show as a DOS program (pack --dos) in DOSBox against Retrace's own run of
// the same image: every frame of the first 20 seconds of the 256-colour mode,
// pixel for pixel, and the tune's notes (docs/dos.md, "The frame test").
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "dos/dosbox_harness.hpp"
#include "dos/dosbox_limits.hpp"

namespace dostest {
namespace {

namespace fs = std::filesystem;

// At least the first 20 seconds: everything up to the text mode at the end, or
// 30 seconds of refreshes.
constexpr size_t kCompared = 2103;
// Tick phase: a pause ends at a tick, and where ticks fall among the refreshes
// differs between the two runs by up to one tick period, 3.85 refreshes: a
// still picture may be held up to 4 refreshes longer or shorter.
constexpr int kMaxOffset = 4;
// A DOS program of at most 64 KiB.
constexpr uintmax_t kMaxProgramBytes = 65536;

struct Project {
    const char* name;
    int start, intro, exit;  // transitions; -1 keeps the project's own
    const char* settings;    // more settings; the rest, the picture and fonts as built
    const char* text;        // the scroll text; "" keeps the show's own
    const char* tune;        // RTTTL, or nullptr
    double keySeconds;       // host seconds after the program starts
    bool pauses;             // the text pauses ([Sw]): offsets may change inside stills
    // The project `retrace new` writes (its own picture, no cycling, a tune)
    // under the settings and text above, instead of the show as built.
    bool newProject = false;
    int cycles = kDosboxCycles;  // DOSBox's `cycles=fixed`, Retrace's `--pc dosbox:N`
    bool wipes() const { return (intro >= 1 && intro <= 8) || (exit >= 1 && exit <= 8); }
    bool hasTune() const { return tune != nullptr || newProject; }
};

std::ostream& operator<<(std::ostream& out, const Project& p) { return out << p.name << " at " << p.cycles; }

// Retrace's PC at DOSBox's speed: `--pc dosbox:N` runs the show's own work in
// the time DOSBox 0.74 at `cycles=fixed N` takes for it. A retrace without the
// option has only its own PC, on which that work takes no time.
bool retraceHasPc() {
    static const bool has =
        shell(std::string(RETRACE_BINARY) + " render --help 2>&1").out.find("--pc") != std::string::npos;
    return has;
}

std::string pcOption(int cycles) { return retraceHasPc() ? " --pc dosbox:" + std::to_string(cycles) : ""; }

// Every start (0-3), intro (0-9) and exit (0-10) transition; the scroll text's
// commands spread over them. Intro and exit lengths are paired so that intro, a
// few seconds of show and exit fit the compared 20 seconds; the tunes and the
// pauses go with the transitions DOSBox paces as Retrace does.
const Project kProjects[] = {
    {"InstantInInstantOutTune", 0, 0, 0, "",
     "[Ts 0]Speed 0 [Ts 1]speed 1 [Ts 2]speed 2 [Ts 3]speed 3 [Ts 1]Tune [M 0]off [M 1]on "
     "[M 2]again from the start [M 1][Tw 0]down [Tt 20][Tb 120]bounds [Tw 3]reversed [Tw 4]still ",
     "tune:d=4,o=5,b=200:c,d,e,f,g,a,b,c6,8p,8c6,8b,8a,8g,8f,8e,8d,8c,2p", 8.0, false},
    {"FadeInFadeOutPausesBlankingTune", 1, 9, 9, "",
     "Pause [Sw 50]half a second [Sw 100]a second [Sw 7]short [Sw 0]none [Pc 208,63,0,0]red "
     "[Pc 209,0,63,0]green [Pr 208,2]restored Blank [Sb 0]dark [Sb 1]light again ",
     "abc:d=8,o=5,b=160:c,e,g,c6,p,g,e,c,4p,a,f,d,4b4", 10.0, true},
    {"RowsBottomUpInColumnPairsOutwardOut", 2, 1, 8, "",
     "[Tf 0]ROM 8x8 [Tf 1]ROM 8x14 [Tf 2]ROM 8x16 [Td 1]double [Td 0]single [Tv 8]lower [Tf 2]again "
     "[Tf 4]font four ",
     nullptr, 10.0, false},
    {"RowsTopDownInColumnPairsInwardOut", 3, 2, 7, "",
     "[Tc 15]white [Ti 0,32]pattern 0 [Ti 1,32]pattern 1 [Ti 4,100]pattern 4 [Ti 8,64]pattern 8 "
     "[Tg 2,40,41,42,43,44,45,46,47]given [Tg 3,1,2,3,4,5,6,7,8]reversed [Tc 208]",
     nullptr, 10.0, false},
    {"ColumnsRightToLeftInRowPairsOutwardOut", 0, 3, 6, "",
     "[Tm 0,1,2,3,4,5,6,7]masked [Tm 277,277,277,277,277,277,277,277]open [Tl 40][Tr 280]clipped "
     "[Tl 0][Tr 320]wide ",
     nullptr, 18.0, false},
    {"ColumnsLeftToRightInRowPairsInwardOut", 1, 4, 5, "",
     "[Cc 2,100,140,0,2]slot 2 [Cs 2,1]faster [Cd 2,1]down [Cf 2,90]first [Cl 2,150]last [Cd 2,2]off "
     "[Cs 1,3]slow ground ",
     nullptr, 18.0, false},
    {"RowPairsInwardInColumnsLeftToRightOut", 2, 5, 4, "bandMotion = 0\nbandTop = 60\nbandBottom = 166\n",
     "", nullptr, 8.0, false},
    {"RowPairsOutwardInColumnsRightToLeftOut", 3, 6, 3, "scrollStep = 8\n",
     "[Ts 3][Tc 0]invisible [Tc 208]visible [Ti 5,200][Ti 6,200][Ti 7,200]patterns ", nullptr, 8.0, false},
    {"ColumnPairsInwardInRowsTopDownOut", 0, 7, 2, "", "", nullptr, 10.0, false},
    {"ColumnPairsOutwardInRowsBottomUpOut", 1, 8, 1, "", "", nullptr, 10.0, false},
};

struct RetraceRun {
    RetraceFrames frames;
    nlohmann::json state;
};

// Appended in place: GCC 12 at -O3 reports a false -Wrestrict inside
// libstdc++ for "'" + p.string().
std::string quote(const fs::path& p) {
    std::string quoted(1, '\'');
    quoted += p.string();
    quoted += '\'';
    return quoted;
}

std::optional<RetraceRun> renderRetrace(const fs::path& image, const std::string& pc, const fs::path& dir,
                                        double until, std::optional<double> keyAt, std::string& error) {
    // The state goes beside the frames' folder, which appears whole at the end.
    const fs::path state = fs::path(dir.string() + ".json");
    fs::remove_all(dir);
    fs::remove(state);
    char args[128];
    std::snprintf(args, sizeof args, " --until %.6f", until);
    std::string command = std::string(RETRACE_BINARY) + " render " + quote(image) + pc + args;
    if (keyAt) {
        std::snprintf(args, sizeof args, " --key-at %.9f", *keyAt);
        command += args;
    }
    command += " --quiet --frames " + quote(dir) + " --state " + quote(state) + " 2>&1";
    const Command c = shell(command);
    if (c.status != 0) {
        error = "retrace render failed: " + c.out;
        return std::nullopt;
    }
    RetraceRun run;
    auto frames = readRetraceFrames(dir);
    if (!frames) {
        error = "no refreshes of the 256-colour mode in " + dir.string();
        return std::nullopt;
    }
    run.frames = std::move(*frames);
    std::ifstream in(state);
    run.state = nlohmann::json::parse(in, nullptr, false);
    return run;
}

// The moment Retrace's show sets the 256-colour mode, where that mode's first
// refresh begins: found by halting runs earlier and later.
double modeSetSeconds(const fs::path& image, const std::string& pc, double hi) {
    double lo = 0;
    for (int i = 0; i < 18; ++i) {
        const double mid = (lo + hi) / 2;
        char args[64];
        std::snprintf(args, sizeof args, " --until %.9f --state -", mid);
        const Command c = shell(std::string(RETRACE_BINARY) + " render " + quote(image) + pc + args + " 2>/dev/null");
        const auto state = nlohmann::json::parse(c.out, nullptr, false);
        if (!state.is_discarded() && state.value("mode", 0) == 19)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// Retrace's onsets: each change of the speaker to a sounding pitch.
std::vector<Onset> speakerOnsets(const nlohmann::json& state) {
    std::vector<Onset> onsets;
    double last = 0;
    if (!state.contains("speaker")) return onsets;
    for (const auto& change : state["speaker"]) {
        const double hz = change[1].get<double>();
        if (hz > 0 && hz != last) onsets.push_back({change[0].get<double>(), hz});
        last = hz;
    }
    return onsets;
}

struct Outcome {
    FrameComparison comparison;
    size_t blanked = 0;           // Retrace blanked, DOSBox shows the picture (DOSBox ignores the bit)
    size_t laterColours = 0;      // DOSBox shows the first rows in the colours the frame ended with
    int laterRows = 0;            // the most rows of such a frame
    std::vector<size_t> mismatches;
};

// The comparison, with DOSBox's known differences taken out: the frames Retrace
// shows blanked (all black) and DOSBox does not, and the frames whose first
// rows DOSBox shows in the colours the DAC took while the beam was on them
// (rowsInLaterColours).
Outcome compare(const std::vector<uint64_t>& dos, const std::vector<uint64_t>& dosRows, const RetraceFrames& retrace,
                size_t count) {
    Outcome o;
    std::vector<uint8_t> black(kFrameBytes, 0);
    const uint64_t blackHash = frameHash(black.data());
    o.comparison = compareFrames(dos, retrace.hashes, count, int(kFirstFrameMax) + 2, kMaxOffset);
    for (size_t i : o.comparison.mismatches) {
        const long j = o.comparison.alignment + long(i) + o.comparison.offset[i];
        const bool inRun = j >= 0 && size_t(j) < retrace.hashes.size();
        if (inRun && retrace.hashes[size_t(j)] == blackHash && dos[i] != blackHash) {
            ++o.blanked;
            continue;
        }
        if (inRun && size_t(j) + 1 < retrace.hashes.size()) {
            const int rows = rowsInLaterColours(&dosRows[i * kHeight], &retrace.rows[size_t(j) * kHeight],
                                                &retrace.rows[(size_t(j) + 1) * kHeight]);
            if (rows > 0) {
                ++o.laterColours;
                o.laterRows = std::max(o.laterRows, rows);
                continue;
            }
        }
        o.mismatches.push_back(i);
    }
    return o;
}

class FrameTest : public ::testing::TestWithParam<Project> {};

TEST_P(FrameTest, DosboxShowsEveryFrameRetraceShows) {
    const Project& project = GetParam();
    if (const std::string missing = missingTools(true); !missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    const Command help = shell(std::string(RETRACE_BINARY) + " pack --help 2>&1");
    if (help.out.find("--dos") == std::string::npos) GTEST_SKIP() << "retrace pack has no --dos";

    // Without Retrace's PC at DOSBox's speed, only what keeps its pace where
    // the show's work takes no time can agree: the show's own picture with its
    // cycling, at the cycles the frame test was made for.
    if (!retraceHasPc() && (project.cycles != kDosboxCycles || project.newProject))
        GTEST_SKIP() << "retrace render has no --pc: its PC cannot run at DOSBox's speed";
    const std::string pc = pcOption(project.cycles);
    // Without it, DOSBox paces the wipes differently (see copyspeed.asm) and
    // only stretches of frames agree.
    const bool stretches = project.wipes() && !retraceHasPc();

    const fs::path dir = makeTempDir(std::string("retrace-frame-") + project.name);
    ASSERT_FALSE(dir.empty());
    struct Cleanup {
        fs::path d;
        ~Cleanup() {
            if (!std::getenv("RETRACE_DOSTEST_KEEP")) fs::remove_all(d);
        }
    } cleanup{dir};

    // The project: the show as built, or a few settings and a text over it.
    fs::path toml;
    if (std::string(project.name) == "ShowAsBuilt") {
        toml = fs::path(RETRACE_SOURCE_DIR) / "content/show.toml";
    } else if (project.newProject) {
        const fs::path made = dir / "project";
        const Command create = shell(std::string(RETRACE_BINARY) + " new " + quote(made) + " 2>&1");
        ASSERT_EQ(create.status, 0) << create.out;
        toml = made / "show.toml";
        std::ofstream t(toml, std::ios::app);
        if (project.start >= 0) t << "startTransition = " << project.start << "\n";
        if (project.intro >= 0) t << "introTransition = " << project.intro << "\n";
        if (project.exit >= 0) t << "exitTransition = " << project.exit << "\n";
        t << project.settings;
        if (*project.text) std::ofstream(made / "text.txt") << project.text << "[END]";
    } else {
        toml = dir / "show.toml";
        std::ofstream t(toml);
        t << "startTransition = " << project.start << "\nintroTransition = " << project.intro
          << "\nexitTransition = " << project.exit << "\n" << project.settings;
        if (*project.text) {
            std::ofstream(dir / "text.txt") << project.text << "[END]";
            t << "scrollText = \"text.txt\"\n";
        }
        if (project.tune) {
            std::ofstream(dir / "tune.rtttl") << project.tune;
            t << "music = \"tune.rtttl\"\n";
        }
    }
    const fs::path image = dir / "show.img", program = dir / "SHOW.EXE";
    const Command pack = shell(std::string(RETRACE_BINARY) + " pack " + quote(toml) + " -o " + quote(image) +
                               " --dos " + quote(program) + " 2>&1");
    ASSERT_EQ(pack.status, 0) << pack.out;
    ASSERT_TRUE(fs::exists(program));
    EXPECT_LE(fs::file_size(program), kMaxProgramBytes);

    // DOSBox, with Retrace's ROM fonts (its BIOS's differ in some glyphs).
    ASSERT_EQ(buildRomFonts(dir), "");
    const DosboxRun dosbox = runDosbox(dir, "ROMFONTS.COM\nSHOW.EXE", project.keySeconds, project.cycles);
    ASSERT_TRUE(dosbox.ok) << dosbox.error;
    EXPECT_EQ(dosbox.exitCode, 0);
    std::vector<uint64_t> dos, dosRows;
    fs::path avi;
    for (const auto& a : dosbox.avis)
        if (aviInfo(a).width == kWidth) {
            avi = a;
            break;
        }
    ASSERT_FALSE(avi.empty()) << "DOSBox captured no 320x200 frames";
    ASSERT_TRUE(forEachFrame(avi, [&](const uint8_t* rgb) {
        dos.push_back(frameHash(rgb));
        appendRowHashes(rgb, dosRows);
    }));

    // Retrace: first without a key, to see where DOSBox's exit begins; then with
    // the key in the pass that DOSBox saw it in.
    const double modeSet = modeSetSeconds(image, pc, 10.0);
    {
        std::string error;
        const double until = modeSet + double(dos.size() + kFirstFrameMax + 10) * kRefreshSeconds;
        auto first = renderRetrace(image, pc, dir / "nokey", until, std::nullopt, error);
        ASSERT_TRUE(first) << error;
        const Outcome noKey = compare(dos, dosRows, first->frames, kCompared);
        ASSERT_LT(noKey.comparison.alignment, int(kFirstFrameMax) + 2);
        if (noKey.mismatches.empty()) FAIL() << "the key did not end the show in DOSBox within 30 s";
        // Where DOSBox's exit begins: the first frame that differs, or with wipes
        // (whose pacing differs) the end of the longest stretch of equal frames.
        long exitRefresh = 0;
        size_t exitFrame = 0;
        if (stretches) {
            const auto found =
                matchStretches(dos, first->frames.hashes, kCompared, noKey.comparison.alignment, 800, 35);
            ASSERT_FALSE(found.empty()) << "no stretch of frames DOSBox and Retrace show alike";
            // The exit comes last: the end of the last stretch of some length.
            const Stretch* last = &found.front();
            for (const Stretch& st : found)
                if (st.last - st.first >= 35) last = &st;
            exitRefresh = long(last->last) + 1 + last->offset;
        } else {
            exitFrame = noKey.mismatches.front();
            exitRefresh = noKey.comparison.alignment + long(exitFrame) + noKey.comparison.offset[exitFrame];
        }
        std::optional<RetraceRun> best;
        Outcome bestOutcome;
        int bestBack = 0;
        for (int back : {2, 1, 3, 4, 5, 6}) {
            const double keyAt = modeSet + double(exitRefresh - back) * kRefreshSeconds + 1e-6;
            ASSERT_GT(keyAt, modeSet) << "DOSBox's exit begins before the show";
            auto run = renderRetrace(image, pc, dir / ("key" + std::to_string(back)), until + 1, keyAt, error);
            ASSERT_TRUE(run) << error;
            Outcome o = compare(dos, dosRows, run->frames, kCompared);
            if (!best || o.mismatches.size() < bestOutcome.mismatches.size()) {
                best = std::move(run);
                bestOutcome = o;
                bestBack = back;
            }
            if (bestOutcome.mismatches.empty() || stretches) break;
        }
        const Outcome& o = bestOutcome;
        const FrameComparison& c = o.comparison;
        // DOSBox keeps drawing its last frames in the old size after the text
        // mode is set: only frames Retrace shows in the 256-colour mode count.
        const size_t graphics = best->frames.hashes.size();
        std::ostringstream summary;
        summary << project << ": " << c.compared << " frames compared (alignment " << c.alignment
                << " refreshes after the mode set), " << c.matched << " equal, " << o.blanked
                << " blanked by Retrace and not by DOSBox, " << o.laterColours
                << " with up to " << o.laterRows << " first rows in the colours the frame ended with, "
                << o.mismatches.size() << " differ; "
                << c.shifts.size() << " offset changes";
        for (const Shift& s : c.shifts) summary << " [frame " << s.frame << ": " << s.from << " -> " << s.to << "]";
        summary << "; key " << bestBack << " refreshes before the exit; DOSBox " << dosbox.wallSeconds << " s";
        std::cout << summary.str() << "\n";
        RecordProperty("summary", summary.str());

        if (stretches) {
            // DOSBox writes video memory faster than Retrace's 486 with an ISA card
            // and runs the CPU's own work slower, so a wipe's step takes one refresh
            // in one and two in the other. The show between intro and exit, and
            // whatever else is paced alike, must still agree frame for frame.
            const auto found = matchStretches(dos, best->frames.hashes, kCompared, c.alignment, 800, 35);
            size_t alike = 0, longest = 0;
            std::ostringstream parts;
            for (const Stretch& st : found) {
                alike += st.last - st.first + 1;
                longest = std::max(longest, st.last - st.first + 1);
                parts << " [" << st.first << ".." << st.last << " at " << st.offset << "]";
            }
            const size_t shown = std::min(dos.size(), kCompared);
            std::cout << project.name << ": wipes paced differently: " << alike << " of " << shown
                      << " frames in stretches equal to Retrace's:" << parts.str() << "\n";
            // Where DOSBox's CPU is the bottleneck (mask colours, several cycling
            // ranges) a pass may span three refreshes instead of two: the stretches
            // then drift apart, each still equal frame for frame.
            EXPECT_GE(longest, 140u) << "the show between intro and exit agrees for at least two seconds";
            return;
        }
        EXPECT_GE(c.alignment, int(kFirstFrameMin));
        EXPECT_LE(c.alignment, int(kFirstFrameMax));
        EXPECT_GE(c.compared + 8, std::min(kCompared, graphics > size_t(c.alignment) ? graphics - size_t(c.alignment) : 0))
            << "DOSBox captured fewer frames than Retrace showed";
        if (!project.pauses) {
            EXPECT_TRUE(c.shifts.empty()) << "only a pause may move a frame to another refresh";
        }
        // Blanked frames come from [Sb 0], or one from the instant intro's copy,
        // or one from the fade-in: on a slow PC its first step comes within the
        // frame in which the picture was copied with the palette black, and
        // DOSBox shows that frame in the colours it ended with.
        if (std::string(project.text).find("[Sb 0]") == std::string::npos) {
            const bool oneMay = project.intro == 0 || project.intro == 9 || project.intro < 0;
            EXPECT_LE(o.blanked, oneMay ? 1u : 0u) << "frames Retrace shows black and DOSBox does not";
        }
        // The exit transition starts right after a pass, while the beam is on the
        // screen: its first writes to the DAC or video memory race the beam, and
        // DOSBox shows a frame in the colours it ended with and draws it in parts.
        // That one frame may differ.
        std::vector<size_t> differ;
        size_t raced = 0;
        for (size_t i : o.mismatches) {
            if (i + 2 >= exitFrame && i <= exitFrame + 1)
                ++raced;
            else
                differ.push_back(i);
        }
        EXPECT_LE(raced, 1u) << "frames differing where the exit begins";
        std::cout << project.name << ": " << raced << " frame differs where the exit begins (DOSBox frame "
                  << exitFrame << ")\n";
        if (!differ.empty()) {
            const size_t i = differ.front();
            const long j = c.alignment + long(i) + c.offset[i];
            int w = 0, h = 0;
            char name[32];
            std::snprintf(name, sizeof name, "%06zu.png", best->frames.firstGraphics + size_t(j));
            const auto retraceRgb = readPngRgb(best->frames.dir / name, w, h);
            ADD_FAILURE() << differ.size() << " frames differ; the first is DOSBox frame " << i
                          << " against Retrace refresh " << best->frames.firstGraphics + size_t(j) << ": "
                          << describeDifference(aviFrame(avi, i), retraceRgb);
        }
        if (!project.hasTune()) return;

        // The tune: each onset DOSBox sounded, in refreshes of the aligned runs,
        // within one tick of Retrace's, at its pitch.
        const auto retraceOnsets = speakerOnsets(best->state);
        const auto dosOnsets = soundOnsets(aviSound(avi), 44100);
        const double lastFrame = double(std::min(c.compared, size_t(graphics - size_t(c.alignment)))) - 4;
        std::vector<std::pair<double, double>> ret, heard;  // refreshes after the first graphics one, hertz
        for (const auto& r : retraceOnsets) {
            const double at = (r.seconds - modeSet) / kRefreshSeconds - c.alignment;  // in DOSBox frames
            if (at > 3 && at < lastFrame) ret.push_back({at, r.hertz});
        }
        for (const auto& d : dosOnsets) {
            double at = d.seconds / kRefreshSeconds + kSoundStartFrames;
            if (at > 3 && at < lastFrame) heard.push_back({at, d.hertz});
        }
        const bool firstOfRun = !retraceOnsets.empty() && !ret.empty() &&
                                (retraceOnsets.front().seconds - modeSet) / kRefreshSeconds - c.alignment == ret[0].first;
        ASSERT_FALSE(ret.empty()) << "no notes in the compared time";
        // Notes start at ticks, and the two runs' ticks stand Δ apart (less than
        // a tick) once the frames are aligned. While M 0 has the tune off, its
        // count stops: how many ticks fall before M 1 depends on the phase too,
        // so after that the tune may stand a whole tick further off. Every onset
        // therefore lies on DOSBox's tick grid: Δ plus whole ticks from Retrace's.
        const double tick = kTickSeconds / kRefreshSeconds;
        const bool switched = std::string(project.text).find("[M 0]") != std::string::npos;
        // A still held longer or shorter (a pause: the tick's phase) moves the
        // frames after it against the aligned timeline, not the tune: onsets
        // after it may stand that many refreshes further off.
        int held = 0;
        for (const int off : c.offset) held = std::max(held, std::abs(off));
        const double reach = (switched ? 2 : 1) * tick + kSoundJitterFrames + held;
        double worst = 0, firstDiff = 0;
        size_t paired = 0, used = 0, missing = 0;
        for (size_t k = 0; k < ret.size(); ++k) {
            // DOSBox's onset for this note: the next one at its pitch within reach.
            std::optional<double> diff;
            for (size_t m = used; m < heard.size() && !diff; ++m) {
                const double late = k == 0 && firstOfRun ? kFirstToneLateFrames : 0.0;
                const double d = heard[m].first - late - ret[k].first;
                if (d > reach) break;
                if (d >= -reach && std::abs(heard[m].second - ret[k].second) <= ret[k].second * 0.005) {
                    diff = d;
                    used = m + 1;
                }
            }
            const bool edge = ret[k].first < 3 + reach || ret[k].first > lastFrame - reach;
            if (!diff) {
                // M 0 silences the tone at the next tick: a note that begins in the
                // tick before it in one run may not begin at all in the other.
                if (!edge && ++missing > (switched ? 2u : 0u))
                    ADD_FAILURE() << "no onset in DOSBox for Retrace's at frame " << ret[k].first << ", "
                                  << ret[k].second << " Hz";
                continue;
            }
            if (paired++ == 0) firstDiff = *diff;
            worst = std::max(worst, std::abs(*diff));
            if (switched) {
                const double onGrid = *diff - firstDiff - tick * std::round((*diff - firstDiff) / tick);
                EXPECT_LE(std::abs(onGrid), 2 * kSoundJitterFrames) << "onset at frame " << ret[k].first << " off the tick grid";
            }
        }
        EXPECT_LE(std::abs(firstDiff), tick + kSoundJitterFrames) << "the first onset compared";
        std::cout << project.name << ": " << paired << " of " << ret.size() << " onsets paired, worst " << worst * kRefreshSeconds * 1000
                  << " ms from Retrace's\n";
    }
}

std::string testName(const Project& p);
INSTANTIATE_TEST_SUITE_P(Projects, FrameTest, ::testing::ValuesIn(kProjects),
                         [](const auto& p) { return testName(p.param); });

std::string testName(const Project& p) {
    return p.cycles == kDosboxCycles ? std::string(p.name) : std::string(p.name) + "At" + std::to_string(p.cycles);
}

// DOSBox's default speed in real mode (`cycles=auto` is 3000 there): a PC
// that spends two refreshes on a pass of the show as built.
constexpr int kSlowCycles = 3000;

// The key after 20 seconds of the show, so that its exit comes after the 20
// seconds; at the frame test's speed and at DOSBox's default, where the palette
// cycling's 89 colours and the fades' 256 run on from the retrace into the
// picture's first lines (rowsInLaterColours).
const Project kShow[] = {{"ShowAsBuilt", 1, 9, 10, "", "", nullptr, 21.0, false},
                         {"ShowAsBuilt", 1, 9, 10, "", "", nullptr, 21.0, false, false, kSlowCycles}};
INSTANTIATE_TEST_SUITE_P(Show, FrameTest, ::testing::ValuesIn(kShow),
                         [](const auto& p) { return testName(p.param); });

// The project `retrace new` writes, with its own picture and no cycling: as it
// comes, with the band in motion, with eight mask colours over the varied part
// of the picture, and with column-pair wipes in and out; each in DOSBox at its
// default speed and at the frame test's. (Row wipes with no cycling run several
// steps inside one retrace at 40000 cycles, where the step count depends on
// instructions to within a few per cent: docs/dos.md.)
constexpr const char* kMasked =
    "bandY = 80\nbandTop = 79\nbandBottom = 87\nmaskColours = [51, 29, 31, 33, 35, 37, 39, 41]\n";
const Project kNewProjects[] = {
    {"NewProject", -1, -1, -1, "", "", nullptr, 10.0, true, true, kSlowCycles},
    {"NewProject", -1, -1, -1, "", "", nullptr, 10.0, true, true},
    {"NewProjectBandMotion", -1, -1, -1, "bandMotion = 0\nbandTop = 60\nbandBottom = 166\n", "", nullptr, 10.0, true,
     true, kSlowCycles},
    {"NewProjectBandMotion", -1, -1, -1, "bandMotion = 0\nbandTop = 60\nbandBottom = 166\n", "", nullptr, 10.0, true,
     true},
    {"NewProjectManyMasks", -1, -1, -1, kMasked, "", nullptr, 10.0, true, true, kSlowCycles},
    {"NewProjectManyMasks", -1, -1, -1, kMasked, "", nullptr, 10.0, true, true},
    {"NewProjectColumnPairsInAndOut", 0, 7, 8, "", "", nullptr, 12.0, true, true, kSlowCycles},
    {"NewProjectColumnPairsInAndOut", 0, 7, 8, "", "", nullptr, 12.0, true, true},
};
INSTANTIATE_TEST_SUITE_P(NewProjects, FrameTest, ::testing::ValuesIn(kNewProjects),
                         [](const auto& p) { return testName(p.param); });

}  // namespace
}  // namespace dostest
