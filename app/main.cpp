// retrace: plays the show in a window, renders it headless, and packs,
// checks and unpacks content images.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "authoring/cli.hpp"
#include "authoring/file_util.hpp"
#include "authoring/image_file.hpp"
#include "frontends/headless/headless.hpp"
#include "frontends/sdl/player.hpp"

#ifndef RETRACE_VERSION
#define RETRACE_VERSION "0"
#endif

namespace {

using namespace retrace;

constexpr int kUsageError = 2;

ImageLoad loadShow(const std::string& path) { return path.empty() ? defaultShow() : loadImageFile(path); }

struct RenderArgs {
    std::string image;
    std::string until = "60";
    std::string passes;
    std::vector<std::string> keyAt;
    std::string png;
    std::string state;
    std::string wav;
};

// Longest emulated run a command line may ask for: one day.
constexpr double kMaxSeconds = 86400.0;
constexpr uint64_t kMaxPasses = 1000000000;

// A decimal number as written by a person ("12", "0.5", "1e3"), checked as
// text before any conversion: no NaN, no infinity, no hex.
bool plainDecimal(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == text.size();
}

// Flushes standard output; on failure says so on standard error, once.
// writeError: the errno of a write that already failed, if any.
bool flushStandardOutput(int writeError = 0) {
    static bool reported = false;
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
    if (!reported) {
        const int error = errno != 0 ? errno : writeError;
        std::fprintf(stderr, "retrace: cannot write to standard output: %s\n",
                     error != 0 ? std::strerror(error) : "write error");
        reported = true;
    }
    return false;
}

// Seconds of emulated time, 0 to one day; a message otherwise.
std::optional<std::string> seconds(const char* option, const std::string& text, double& out) {
    const std::string message = std::string(option) + " must be between 0 and 86400 seconds";
    if (!plainDecimal(text)) return message + ", not \"" + text + "\"";
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value) || value < 0.0 || value > kMaxSeconds) return message;
    out = value;
    return std::nullopt;
}

std::optional<std::string> passCount(const std::string& text, uint64_t& out) {
    const std::string message = "--passes must be a whole number between 1 and 1000000000";
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return message;
    }
    const uint64_t value = std::stoull(text);
    if (value < 1 || value > kMaxPasses) return message;
    out = value;
    return std::nullopt;
}

int render(const RenderArgs& args) {
    RenderOptions options;
    std::optional<std::string> bad = seconds("--until", args.until, options.untilSeconds);
    if (!bad && !args.passes.empty()) {
        uint64_t passes = 0;
        bad = passCount(args.passes, passes);
        options.passes = passes;
    }
    for (const std::string& at : args.keyAt) {
        if (bad) break;
        double value = 0;
        bad = seconds("--key-at", at, value);
        options.keyAtSeconds.push_back(value);
    }
    if (bad) {
        std::fprintf(stderr, "retrace: %s\n", bad->c_str());
        return kUsageError;
    }

    ImageLoad load = loadShow(args.image);
    if (!load.image) {
        std::fprintf(stderr, "retrace: %s\n", load.error.c_str());
        return 1;
    }
    Machine pc(options.profile);
    runHeadless(*load.image, pc, options);

    // Every output is prepared first and written together: all or none.
    FileTransaction files;
    std::optional<std::string> error;
    if (!args.png.empty()) {
        const std::vector<uint8_t> png = encodePng(viewerPicture(pc.lastFrame()));
        error = png.empty() ? std::optional<std::string>(args.png + ": cannot encode the PNG") : files.add(args.png, png);
    }
    if (!error && !args.wav.empty()) {
        const std::vector<uint8_t> wav = encodeWav(pc.speakerEvents(), pc.now());
        error = wav.empty() ? std::optional<std::string>(args.wav + ": cannot encode the WAV file")
                            : files.add(args.wav, wav);
    }
    std::string json;
    if (!error && !args.state.empty()) {
        json = stateJson(*load.image, pc);
        if (args.state != "-") error = files.add(args.state, std::vector<uint8_t>(json.begin(), json.end()));
    }
    if (!error && args.state == "-") {
        // Before the files: a failure here leaves them unwritten.
        errno = 0;
        const bool written = std::fwrite(json.data(), 1, json.size(), stdout) == json.size();
        if (!flushStandardOutput(written ? 0 : errno)) return 1;
    }
    if (!error) error = files.commit();
    if (error) {
        std::fprintf(stderr, "retrace: %s\n", error->c_str());
        return 1;
    }
    return 0;
}

// Whatever went to standard output must have arrived: a failed write or
// flush (a full disk, a closed pipe) is a failure of the command.
int finish(int exitCode) { return flushStandardOutput() ? exitCode : 1; }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Retrace: a faithful intro player for a VGA PC with a PC speaker.\n"
                 "Without a command it plays the show in a window."};
    app.set_version_flag("--version", std::string("retrace ") + RETRACE_VERSION);
    int exitCode = 0;

    PlayerOptions player;
    auto addPlayerFlags = [&player](CLI::App* command) {
        command->add_flag("--fullscreen", player.fullscreen, "Start in full screen (Alt+Enter toggles)");
        command->add_option("--scale", player.scale, "Integer scale of the picture (0 fits the window)")
            ->check(CLI::Range(0, 16));
        command->add_flag("--mute", player.mute, "Play without sound");
    };
    addPlayerFlags(&app);

    CLI::App* play = app.add_subcommand("play", "Play a show in a window (default: the show built in)");
    play->add_option("IMAGE", player.image, "Content image or standalone executable");
    addPlayerFlags(play);
    play->callback([&] { exitCode = playShow(player); });

    RenderArgs renderArgs;
    CLI::App* renderCommand = app.add_subcommand("render", "Run a show headless, as fast as the host allows");
    renderCommand->add_option("IMAGE", renderArgs.image, "Content image or standalone executable");
    // Numbers are kept as text here and checked by render() before any conversion.
    renderCommand->add_option("--until", renderArgs.until, "Stop after SECONDS of emulated time (default 60, at most 86400)");
    renderCommand->add_option("--passes", renderArgs.passes, "Stop after N main-loop passes");
    renderCommand->add_option("--key-at", renderArgs.keyAt, "Press Enter at SECONDS of emulated time (repeatable)")
        ->allow_extra_args(false);
    renderCommand->add_option("--png", renderArgs.png, "Write the last finished refresh as a PNG");
    renderCommand->add_option("--state", renderArgs.state, "Write the state as JSON (- for standard output)");
    renderCommand->add_option("--wav", renderArgs.wav, "Write the speaker's sound as a WAV file");
    renderCommand->callback([&] { exitCode = render(renderArgs); });

    addAuthoringCommands(app, exitCode);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return finish(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return finish(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return finish(app.exit(e));
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        std::fprintf(stderr, "retrace: %s (see retrace --help)\n", message.c_str());
        return kUsageError;
    }
    if (app.get_subcommands().empty()) exitCode = playShow(player);
    return finish(exitCode);
}
