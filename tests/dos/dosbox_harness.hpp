// SPDX-License-Identifier: GPL-3.0-or-later
// Running a DOS program in DOSBox and reading what it showed and sounded, and
// comparing that with Retrace's own refreshes and speaker log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dostest {

// One display refresh of the 256-colour mode is 800 × 449 dots of 25.175 MHz;
// DOSBox's capture runs at 2190197/31250 frames a second, the same rate to
// within 2 parts in a million.
inline constexpr double kRefreshSeconds = 800.0 * 449.0 / 25175000.0;
// The BIOS tick: 65536 periods of the 1193182 Hz timer.
inline constexpr double kTickSeconds = 65536.0 / 1193182.0;
inline constexpr int kWidth = 320, kHeight = 200;
inline constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;

// What is missing of dosbox, Xvfb, xdotool, ffmpeg (and nasm when asked), or "".
std::string missingTools(bool needNasm);

std::filesystem::path makeTempDir(const std::string& stem);

// Assembles tests/dos/probes/NAME.asm into DIR/PROGRAM (nasm, with DIR on its
// include path); "" or nasm's complaint.
std::string assemble(const std::string& name, const std::filesystem::path& dir, const std::string& program);
// DIR/romfonts.bin: Retrace's ROM fonts 8x8, 8x14, 8x16 as probes/romfonts.asm takes them.
void writeRomFonts(const std::filesystem::path& dir);
// DIR/ROMFONTS.COM: the resident program that gives DOSBox Retrace's ROM fonts.
std::string buildRomFonts(const std::filesystem::path& dir);

// Runs a command through the shell; its standard output and exit status.
struct Command {
    int status = -1;
    std::string out;
};
Command shell(const std::string& command);

// DOSBox's instructions a millisecond as tests/dos/dosbox.conf sets them
// (`cycles=fixed 40000`).
inline constexpr int kDosboxCycles = 40000;

// One run of DOSBox (tests/dos/dosbox_run.sh) at `cycles=fixed CYCLES`: the AVI
// files it captured, in the order DOSBox wrote them, and the program's exit
// code as DOS saw it.
struct DosboxRun {
    bool ok = false;
    std::string error;
    std::vector<std::filesystem::path> avis;
    int exitCode = -1;
    double wallSeconds = 0;
};
DosboxRun runDosbox(const std::filesystem::path& dir, const std::string& program, double keySeconds,
                     int cycles = kDosboxCycles);

struct AviInfo {
    int width = 0, height = 0;
};
AviInfo aviInfo(const std::filesystem::path& avi);

// Every frame of the AVI's video as 320×200 RGB, through ffmpeg; false if it
// could not be decoded or is not 320×200.
bool forEachFrame(const std::filesystem::path& avi, const std::function<void(const uint8_t* rgb)>& frame);
// Frame number n of the AVI as RGB (empty if absent).
std::vector<uint8_t> aviFrame(const std::filesystem::path& avi, size_t n);
// The AVI's sound as mono 16-bit samples at 44100 Hz.
std::vector<int16_t> aviSound(const std::filesystem::path& avi);

uint64_t frameHash(const uint8_t* rgb);
// The hashes of the frame's kHeight rows, appended to ROWS.
void appendRowHashes(const uint8_t* rgb, std::vector<uint64_t>& rows);

// DOSBox shows a frame in the colours the DAC holds when it ends the frame
// (the probe: refresh.asm), Retrace each row in the colours the beam met. A
// DAC change that runs on from the retrace into the first lines (the palette
// cycling on a slow PC) therefore colours Retrace's first rows as before the
// change and DOSBox's as after it, as Retrace shows them one refresh later.
// Given the row hashes of a DOSBox frame, of Retrace's refresh and of the
// refresh after it: the number K (1 to kMaxLaterColourRows) of top rows in
// which DOSBox shows the next refresh's rows, DOSBox's frame being the
// refresh's own from row K on and differing from it in row K - 1; 0 when the
// frame is not so. The DAC blocks a show writes from a retrace end within the
// first 10 rows at 3000 cycles, the slowest speed tested (the fade's 768
// writes in row 5: probes/dacblock.asm; the show as built's cycling of 89
// colours in row 10): the bound keeps rows whose picture changed in the next
// refresh (the band) out of it.
inline constexpr int kMaxLaterColourRows = 16;
int rowsInLaterColours(const uint64_t* dos, const uint64_t* refresh, const uint64_t* next);

// Retrace's refreshes of a run, as `render --frames` wrote them: the index of the
// first refresh in the 256-colour mode, and the hash of each from there on.
struct RetraceFrames {
    std::filesystem::path dir;
    size_t firstGraphics = 0;
    std::vector<uint64_t> hashes;
    std::vector<uint64_t> rows;  // kHeight row hashes a refresh (appendRowHashes)
};
std::optional<RetraceFrames> readRetraceFrames(const std::filesystem::path& dir);
std::vector<uint8_t> readPngRgb(const std::filesystem::path& png, int& width, int& height);

// Frames of two runs side by side. DOSBox's frame i stands against Retrace's
// graphics refresh alignment + i + offset[i]; offset is 0 until a still picture
// (a pause) is held for a different number of refreshes, which the BIOS tick's
// phase decides, and changes only inside such a still. The comparison ends at
// COUNT frames or at Retrace's last refresh, whichever comes first.
struct Shift {
    size_t frame;  // DOSBox frame at which the new offset begins
    int from, to;
};
struct FrameComparison {
    int alignment = -1;
    size_t compared = 0, matched = 0;
    std::vector<int> offset;
    std::vector<Shift> shifts;
    std::vector<size_t> mismatches;  // DOSBox frames that match no allowed Retrace refresh
};
FrameComparison compareFrames(const std::vector<uint64_t>& dos, const std::vector<uint64_t>& retrace,
                              size_t count, int maxAlignment, int maxOffset);

// Stretches of DOSBox frames that equal Retrace's refreshes at one offset each,
// found again after frames that match none (a transition DOSBox paces
// differently): a new stretch starts where RUN frames in a row, not all the
// same, match at an offset within SEARCH of the last.
struct Stretch {
    size_t first, last;  // DOSBox frames
    long offset;         // Retrace's refresh minus DOSBox's frame
};
std::vector<Stretch> matchStretches(const std::vector<uint64_t>& dos, const std::vector<uint64_t>& retrace,
                                    size_t count, long startOffset, long search, size_t run);

// Where two frames differ: rows, pixel count and the first pixel.
std::string describeDifference(const std::vector<uint8_t>& dos, const std::vector<uint8_t>& retrace);

// A tone starting: from silence, or a change of pitch while sounding.
struct Onset {
    double seconds;
    double hertz;
};
// Onsets in DOSBox's speaker sound (a square wave between two levels, the lower
// one held while the speaker is off).
std::vector<Onset> soundOnsets(const std::vector<int16_t>& samples, int rate);

}  // namespace dostest
