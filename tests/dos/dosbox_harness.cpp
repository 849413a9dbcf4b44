// SPDX-License-Identifier: GPL-3.0-or-later
#include "dos/dosbox_harness.hpp"

#include "machine/rom_fonts.hpp"

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace dostest {

namespace fs = std::filesystem;

namespace {

// Runs DOSBox and its helper tools through the shell and turns what they leave behind into data
// the tests can compare. A run yields the paths of its videos; ffmpeg decodes those into frames or
// samples, and numbered PNG files give Retrace's side. Frames of both sides are reduced to hashes
// by the same functions, the hash sequences are then aligned, and raw pixels are needed only to
// describe a difference. Paths are put in single quotes for the command line, where a quote inside
// is closed, escaped and reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

// Collects standard output only; a caller that wants the error text too adds 2>&1 to its command.
Command shell(const std::string& command) {
    Command result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 65536> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
    // Comes after the output is read to its end, and waits for the shell to finish. A shell ended
    // by a signal has no exit code and gives -1.
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Gives the absent tools as one list, such as "Xvfb, ffmpeg", for a message; an empty string means
// all were found.
std::string missingTools(bool needNasm) {
    std::string missing;
    std::vector<std::string> tools{"dosbox", "Xvfb", "xdotool", "ffmpeg", "ffprobe"};
    if (needNasm) tools.emplace_back("nasm");
    for (const auto& tool : tools)
        if (shell("command -v " + tool + " >/dev/null 2>&1").status != 0) missing += (missing.empty() ? "" : ", ") + tool;
    return missing;
}

// mkdtemp replaces the six X in place, so pattern holds the real name afterwards. An empty path
// means failure. Nothing here removes the directory.
fs::path makeTempDir(const std::string& stem) {
    std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

// An empty string means success; otherwise the text is nasm's own output after the source's path.
std::string assemble(const std::string& name, const fs::path& dir, const std::string& program) {
    const std::string source = std::string(RETRACE_SOURCE_DIR) + "/tests/dos/probes/" + name + ".asm";
    // The directory is nasm's include path as well as the place of the result, so a source can
    // include files written there beforehand. The slash at its end lets a file name be joined
    // straight on.
    const Command c = shell("nasm -f bin -i " + quoted(dir.string() + "/") + " -o " + quoted((dir / program).string()) +
                            " " + quoted(source) + " 2>&1");
    return c.status == 0 ? "" : "nasm " + source + ": " + c.out;
}

// The three fonts follow each other without a header, 256 glyphs each at one byte a row: 256 * 8 =
// 2048, 256 * 14 = 3584 and 256 * 16 = 4096 bytes. They start at 0, 2048 and 5632.
void writeRomFonts(const fs::path& dir) {
    std::ofstream out(dir / "romfonts.bin", std::ios::binary);
    for (const uint8_t* font : {retrace::kRomFont8x8.data(), retrace::kRomFont8x14.data(), retrace::kRomFont8x16.data()})
        out.write(reinterpret_cast<const char*>(font), font == retrace::kRomFont8x8.data()    ? 2048
                                                       : font == retrace::kRomFont8x14.data() ? 3584
                                                                                              : 4096);
}

std::string buildRomFonts(const fs::path& dir) {
    writeRomFonts(dir);
    return assemble("romfonts", dir, "ROMFONTS.COM");
}

// ok tells that the script ended with 0, not that the DOS program succeeded; that program's own
// result is exitCode.
DosboxRun runDosbox(const fs::path& dir, const std::string& program, double keySeconds, int cycles) {
    DosboxRun run;
    std::string confs;
    if (cycles != kDosboxCycles) {
        // The PC's speed: read after dosbox.conf, so its fixed cycles give way.
        const fs::path conf = dir / "cycles.conf";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the script starts.
        std::ofstream(conf) << "[cpu]\ncycles=fixed " << cycles << "\n";
        confs = " " + quoted(conf.string());
    }
    const auto begin = std::chrono::steady_clock::now();
    char key[32];
    std::snprintf(key, sizeof key, "%.2f", keySeconds);
    const Command c = shell(quoted(std::string(RETRACE_SOURCE_DIR) + "/tests/dos/dosbox_run.sh") + " " +
                            quoted(dir.string()) + " " + quoted(program) + " " + key + confs + " 2>&1");
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (c.status != 0) {
        run.error = "dosbox_run.sh exited with " + std::to_string(c.status) + ": " + c.out;
        return run;
    }
    std::ifstream log(dir / "dosbox.log");
    const std::string marker = "Capturing Video to ";
    for (std::string line; std::getline(log, line);)
        if (auto at = line.find(marker); at != std::string::npos) run.avis.emplace_back(line.substr(at + marker.size()));
    std::ifstream exitFile(dir / "EXIT.TXT");
    // Text that is no number would leave 0 behind, which reads as success, so a failed read is set
    // to -1.
    if (!(exitFile >> run.exitCode)) run.exitCode = -1;
    run.ok = true;
    return run;
}

// Both numbers must be read; with only one, the result goes back to its defaults rather than
// staying half filled.
AviInfo aviInfo(const fs::path& avi) {
    AviInfo info;
    const Command c = shell("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                            quoted(avi.string()));
    if (std::sscanf(c.out.c_str(), "%d,%d", &info.width, &info.height) != 2) info = {};
    return info;
}

// Frames are cut from the stream by byte count alone, so a video of another size is refused first.
// The pointer given to the callback is valid only during the call, as the next frame overwrites
// the buffer. False can also come after frames were delivered, when ffmpeg fails at the end.
bool forEachFrame(const fs::path& avi, const std::function<void(const uint8_t*)>& frame) {
    const AviInfo info = aviInfo(avi);
    if (info.width != kWidth || info.height != kHeight) return false;
    const std::string command = "ffmpeg -v error -i " + quoted(avi.string()) + " -f rawvideo -pix_fmt rgb24 -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::vector<uint8_t> rgb(kFrameBytes);
    while (fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size()) frame(rgb.data());
    return pclose(pipe) == 0;
}

std::vector<uint8_t> aviFrame(const fs::path& avi, size_t n) {
    // n counts from 0. The backslash keeps the comma inside eq() from ending the filter.
    const Command c = shell("ffmpeg -v error -i " + quoted(avi.string()) + " -vf 'select=eq(n\\," + std::to_string(n) +
                            ")' -vsync 0 -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    if (c.out.size() != kFrameBytes) return {};
    return {c.out.begin(), c.out.end()};
}

// Asks for one channel of 16-bit samples, low byte first, and joins the bytes by hand so that the
// host's byte order does not matter: 0x34, 0x12 becomes 0x1234. The casts to uint8_t stop a
// negative char from filling the high bits.
std::vector<int16_t> aviSound(const fs::path& avi) {
    const Command c = shell("ffmpeg -v error -i " + quoted(avi.string()) + " -map 0:a -ac 1 -ar 44100 -f s16le -");
    std::vector<int16_t> samples(c.out.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(c.out[2 * i]) |
                                                                static_cast<uint8_t>(c.out[2 * i + 1]) << 8));
    return samples;
}

// The standard promises equal std::hash values only within one run of a program, so these are for
// comparing, not for storing.
uint64_t frameHash(const uint8_t* rgb) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(rgb), kFrameBytes));
}

// Adds kHeight entries per call, so row y of the n-th frame appended is at n * kHeight + y.
void appendRowHashes(const uint8_t* rgb, std::vector<uint64_t>& rows) {
    constexpr size_t kRowBytes = size_t{kWidth} * 3;
    for (int y = 0; y < kHeight; ++y)
        rows.push_back(std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(rgb) + size_t(y) * kRowBytes, kRowBytes)));
}

// Works up from the bottom past rows equal to the refresh; k is then one past the last differing
// row, and rows above it must all equal the next refresh. If DOSBox shows rows 0 to 2 of the next
// refresh but row 2 is the same in both, the answer is 2, not 3.
int rowsInLaterColours(const uint64_t* dos, const uint64_t* refresh, const uint64_t* next) {
    int k = kHeight;
    while (k > 0 && dos[k - 1] == refresh[k - 1]) --k;
    if (k == 0 || k > kMaxLaterColourRows) return 0;  // the same frame, or more than the first rows
    for (int y = 0; y < k; ++y)
        if (dos[y] != next[y]) return 0;
    return k;
}

std::vector<uint8_t> readPngRgb(const fs::path& png, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) return {};
    // Must be set between the two read calls: it makes libpng convert to three bytes a pixel, and
    // PNG_IMAGE_SIZE below depends on it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return rgb;
}

// Skips the leading pictures of another size and stops at the first one after the graphics, so
// hashes[i] belongs to file firstGraphics + i with no gaps. A gap in the numbering, an unreadable
// file or no graphics picture gives nullopt.
std::optional<RetraceFrames> readRetraceFrames(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    // A directory is listed in no set order; the zero-padded names make path order the same as
    // number order.
    std::sort(files.begin(), files.end());
    RetraceFrames frames;
    frames.dir = dir;
    bool graphics = false;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].stem().string() != [&] {
                char name[32];
                std::snprintf(name, sizeof name, "%06zu", i);
                return std::string(name);
            }())
            return std::nullopt;  // every refresh is numbered, none missing
        int w = 0, h = 0;
        const auto rgb = readPngRgb(files[i], w, h);
        if (rgb.empty()) return std::nullopt;
        if (!graphics) {
            if (w != kWidth || h != kHeight) continue;
            graphics = true;
            frames.firstGraphics = i;
        }
        if (w != kWidth || h != kHeight) break;  // back to the text screen
        frames.hashes.push_back(frameHash(rgb.data()));
        appendRowHashes(rgb.data(), frames.rows);
    }
    if (!graphics) return std::nullopt;
    return frames;
}

FrameComparison compareFrames(const std::vector<uint64_t>& dos, const std::vector<uint64_t>& retrace, size_t count,
                              int maxAlignment, int maxOffset) {
    FrameComparison r;
    count = std::min(count, dos.size());
    // Outside the sequence this gives nullopt, which equals no hash, so the searches below need no
    // range checks of their own.
    auto at = [&](long j) -> std::optional<uint64_t> {
        if (j < 0 || static_cast<size_t>(j) >= retrace.size()) return std::nullopt;
        return retrace[static_cast<size_t>(j)];
    };
    // DOSBox's first graphics frame stands some refreshes after the mode set
    // (it shows the new mode only after a delay): the alignment with most equal
    // frames in the first second (the intro transition moves from the start;
    // pauses come later), the earliest of equals.
    const size_t window = std::min<size_t>(count, 70);
    size_t best = 0;
    for (int a = 0; a <= maxAlignment; ++a) {
        size_t score = 0;
        for (size_t i = 0; i < window; ++i) score += at(a + static_cast<long>(i)) == dos[i];
        // The strict comparison keeps the earliest of equal scores; a negative alignment means
        // none is chosen yet, so even a score of 0 is taken then.
        if (r.alignment < 0 || score > best) {
            best = score;
            r.alignment = a;
        }
    }
    int k = 0;
    for (size_t i = 0; i < count; ++i) {
        const long base = r.alignment + static_cast<long>(i);
        // Past Retrace's last refresh of the mode: DOSBox goes on a few frames
        // in the old size after the next mode set.
        if (!at(base + k)) break;
        ++r.compared;
        if (at(base + k) == dos[i]) {
            ++r.matched;
            r.offset.push_back(k);
            continue;
        }
        // Another offset, nearest first, reached through a still picture: every
        // Retrace refresh passed over or repeated shows DOSBox's frame before.
        std::optional<int> found;
        // From one end of the allowed range to the other is 2 * maxOffset, so d must go that far
        // when k is already at an edge.
        for (int d = 1; d <= 2 * maxOffset && !found; ++d)
            for (int k2 : {k - d, k + d}) {
                if (found || k2 < -maxOffset || k2 > maxOffset || i == 0) continue;
                if (at(base + k2) != dos[i]) continue;
                // The following frame must fit as well, so one chance match does not move the
                // offset.
                if (i + 1 < count && at(base + 1 + k2) != dos[i + 1]) continue;
                // The span covers the refreshes between the one matched before and the new one.
                // With alignment 5, k = 0 and a still at refreshes 100 to 109 that DOSBox holds
                // two longer, frame 105 has base 110; k2 = -2 gives lo = 108 and hi = 109, both
                // the still. When it is held three shorter, frame 102 has base 107, and k2 = 3
                // checks 106 to 109.
                const long lo = std::min(base - 1 + k, base + k2), hi = std::max(base - 1 + k, base + k2 - 1);
                bool still = true;
                for (long j = lo; j <= hi && still; ++j) still = at(j) == dos[i - 1];
                if (still) found = k2;
            }
        if (found) {
            r.shifts.push_back({i, k, *found});
            k = *found;
            ++r.matched;
        } else {
            // k stays as it was, so the next frame is tried at the same offset and a single odd
            // frame costs one mismatch.
            r.mismatches.push_back(i);
        }
        r.offset.push_back(k);
    }
    return r;
}

// Unlike compareFrames, lets the offset jump anywhere within search, without a still picture, but
// only on proof of run equal frames in a row. Offsets here are added to the frame number directly,
// so startOffset has to include any alignment. Frames that fit nowhere lie between the stretches.
std::vector<Stretch> matchStretches(const std::vector<uint64_t>& dos, const std::vector<uint64_t>& retrace,
                                    size_t count, long startOffset, long search, size_t run) {
    std::vector<Stretch> stretches;
    count = std::min(count, dos.size());
    auto equalAt = [&](size_t i, long offset) {
        const long j = long(i) + offset;
        return j >= 0 && size_t(j) < retrace.size() && retrace[size_t(j)] == dos[i];
    };
    long offset = startOffset;
    bool inStretch = false;
    for (size_t i = 0; i < count; ++i) {
        if (equalAt(i, offset)) {
            if (!inStretch) stretches.push_back({i, i, offset});
            stretches.back().last = i;
            inStretch = true;
            continue;
        }
        inStretch = false;
        if (i + run > count) continue;
        bool moving = false;
        // A run of one repeated picture would fit at several offsets inside a still and prove
        // nothing, so it must hold at least two different frames.
        for (size_t m = i + 1; m < i + run && !moving; ++m) moving = dos[m] != dos[i];
        if (!moving) continue;
        for (long d = 1; d <= 2 * search; ++d) {
            // Goes outwards by turns: from offset 10 it tries 11, 9, 12, 8.
            const long candidate = offset + (d % 2 ? (d + 1) / 2 : -d / 2);
            size_t m = 0;
            while (m < run && equalAt(i + m, candidate)) ++m;
            if (m == run) {
                offset = candidate;
                // Opened with this frame alone; the outer loop extends it, since the following
                // frames now match at the new offset.
                stretches.push_back({i, i, offset});
                inStretch = true;
                break;
            }
        }
    }
    return stretches;
}

// Gives the count, the rows spanned and the first differing pixel in reading order, with both
// colours.
std::string describeDifference(const std::vector<uint8_t>& dos, const std::vector<uint8_t>& retrace) {
    if (dos.size() != kFrameBytes || retrace.size() != kFrameBytes) return "(frame not available)";
    int firstRow = -1, lastRow = -1;
    size_t pixels = 0;
    std::string first;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t p = (size_t(y) * kWidth + size_t(x)) * 3;
            if (std::equal(&dos[p], &dos[p] + 3, &retrace[p])) continue;
            ++pixels;
            if (firstRow < 0) {
                firstRow = y;
                char text[128];
                std::snprintf(text, sizeof text, "first at (%d,%d): DOSBox %d,%d,%d, Retrace %d,%d,%d", x, y, dos[p],
                              dos[p + 1], dos[p + 2], retrace[p], retrace[p + 1], retrace[p + 2]);
                first = text;
            }
            lastRow = y;
        }
    std::ostringstream out;
    out << pixels << " pixels differ on rows " << firstRow << ".." << lastRow << ", " << first;
    return out.str();
}

// Each onset is a start in seconds and a pitch in Hz, the pitch 0 when the note has a single edge.
// A swing under 1000 counts as silence and gives none.
std::vector<Onset> soundOnsets(const std::vector<int16_t>& samples, int rate) {
    std::vector<Onset> onsets;
    if (samples.empty()) return onsets;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    const double mid = (double(*lo) + double(*hi)) / 2, swing = (double(*hi) - double(*lo)) / 2;
    if (swing < 1000) return onsets;
    // Rising crossings of the middle, with hysteresis, at sub-sample position.
    std::vector<double> rising;
    // Sound that starts high has no rising edge at sample 0; it must fall first.
    bool high = samples[0] > mid;
    for (size_t i = 1; i < samples.size(); ++i) {
        const double v = samples[i];
        // For samples from -8000 to 8000 the level counts as high above 3200 and as low again
        // below -3200, so ripple around the middle makes no extra edges.
        if (!high && v > mid + 0.4 * swing) {
            high = true;
            size_t j = i;
            while (j > 0 && samples[j - 1] > mid) --j;
            const double a = samples[j > 0 ? j - 1 : 0], b = samples[j];
            // A straight line between the two samples places the crossing: -1000 at sample 9 and
            // 3000 at sample 10 with the middle at 0 give 10 - 0.75 = 9.25.
            rising.push_back(double(j) - (b > a ? (b - mid) / (b - a) : 0.0));
        } else if (high && v < mid - 0.4 * swing) {
            high = false;
        }
    }
    const double silence = 0.025 * rate;  // no edge for 25 ms: the speaker is off
    size_t i = 0;
    while (i < rising.size()) {
        size_t end = i + 1;
        while (end < rising.size() && rising[end] - rising[end - 1] < silence) ++end;
        // Within one sounding run, pitch changes where the period moves away
        // from the note's for three periods running. A tone's first period may
        // be cut short (the timer's count when the gate opens), so the note's
        // period is taken from the second on.
        size_t noteStart = i;
        for (size_t k = i + 1; k <= end; ++k) {
            bool change = false;
            // Three whole periods must lie ahead, and the note needs four edges, which leave two
            // periods after the first to average.
            if (k + 3 < end && k - noteStart >= 4) {
                const double ref = (rising[k - 1] - rising[noteStart + 1]) / double(k - 2 - noteStart);
                // Three percent, but at least 1.5 samples, as short periods are measured coarsely:
                // a period of 100 allows 3, one of 40 allows 1.5 and not 1.2.
                const double tol = std::max(0.03 * ref, 1.5);
                change = true;
                for (size_t m = k; m < k + 3 && change; ++m) change = std::abs(rising[m + 1] - rising[m] - ref) > tol;
            }
            if (change || k == end) {
                // Edge k belongs to the next note, so this one ends at k - 1. The first period is
                // left out unless it is the only one. Five periods over 500 samples at 44100 give
                // 441 Hz.
                const size_t last = k - 1, from = last > noteStart + 1 ? noteStart + 1 : noteStart;
                const double hz = last > from ? double(last - from) * rate / (rising[last] - rising[from]) : 0;
                onsets.push_back({rising[noteStart] / rate, hz});
                noteStart = k;
            }
        }
        i = end;
    }
    return onsets;
}

}  // namespace dostest
