// retrace: plays the show in a window, renders it headless, and packs,
// checks and unpacks content images.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "authoring/cli.hpp"
#include "authoring/image_file.hpp"
#include "authoring/watch.hpp"
#include "frontends/headless/headless.hpp"
#include "frontends/sdl/player.hpp"

#ifndef RETRACE_VERSION
#define RETRACE_VERSION "0"
#endif

namespace {

using namespace retrace;

constexpr int kUsageError = 2;
constexpr const char* kWindowKeys =
    "Keys in the window: Pause freezes the show and its sound (again: resumes), Ctrl+M turns\n"
    "the sound off and on, Alt+Enter toggles full screen; none of them reaches the show.";

ImageLoad loadShow(const std::string& path) { return path.empty() ? defaultShow() : loadImageFile(path); }

struct RenderArgs {
    std::string image;
    double until = 60.0;
    std::optional<uint64_t> passes;
    std::vector<double> keyAt;
    std::string png;
    std::string state;
    std::string wav;
};

int render(const RenderArgs& args) {
    ImageLoad load;
    if (isProjectPath(args.image)) {
        // A project is packed in memory and run.
        auto built = buildProjectToRun(args.image);
        if (!built) return 1;
        load.image = std::make_unique<IntroImage>(*built);
    } else {
        load = loadShow(args.image);
    }
    if (!load.image) {
        std::fprintf(stderr, "retrace: %s\n", load.error.c_str());
        return 1;
    }
    RenderOptions options;
    options.untilSeconds = args.until;
    options.passes = args.passes;
    options.keyAtSeconds = args.keyAt;
    options.picture = args.png.empty() ? PictureDemand::None : PictureDemand::LastOnly;
    Machine pc(options.profile);
    runHeadless(*load.image, pc, options);

    int status = 0;
    if (!args.png.empty()) {
        if (auto error = writePng(args.png, viewerPicture(pc.lastFrame()))) {
            std::fprintf(stderr, "retrace: %s\n", error->c_str());
            status = 1;
        }
    }
    if (!args.wav.empty()) {
        if (auto error = writeWav(args.wav, pc.speakerEvents(), pc.now())) {
            std::fprintf(stderr, "retrace: %s\n", error->c_str());
            status = 1;
        }
    }
    if (!args.state.empty()) {
        std::string json = stateJson(*load.image, pc);
        if (args.state == "-") {
            std::fwrite(json.data(), 1, json.size(), stdout);
        } else {
            std::ofstream out(args.state, std::ios::binary);
            out << json;
            if (!out.flush()) {
                std::fprintf(stderr, "retrace: %s: cannot write the state\n", args.state.c_str());
                status = 1;
            }
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Retrace: a faithful intro player for a VGA PC with a PC speaker.\n"
                 "Without a command it plays the show in a window."};
    app.footer(kWindowKeys);
    app.set_version_flag("--version", std::string("retrace ") + RETRACE_VERSION);
    int exitCode = 0;

    PlayerOptions player;
    auto addPlayerFlags = [&player](CLI::App* command) {
        command->add_flag("--fullscreen", player.fullscreen, "Start in full screen (Alt+Enter toggles)");
        command->add_option("--scale", player.scale, "Integer scale of the picture (0 fits the window)")
            ->check(CLI::Range(0, 16));
        command->add_flag("--mute", player.mute, "Start with the sound off (Ctrl+M toggles)");
        command->add_option_function<std::string>(
                   "--filter",
                   [&player](const std::string& name) {
                       player.filter = name == "nearest" ? ScaleFilter::Nearest : ScaleFilter::Sharp;
                   },
                   "Scaling: sharp (evenly sized pixels, edges blended; default) or nearest")
            ->check(CLI::IsMember({"sharp", "nearest"}));
    };
    addPlayerFlags(&app);

    CLI::App* play = app.add_subcommand("play", "Play a show in a window (default: the show built in)");
    play->add_option("IMAGE", player.image, "Content image, standalone executable or project (show.toml)");
    play->footer(kWindowKeys);
    addPlayerFlags(play);
    bool watch = false;
    play->add_flag("--watch", watch, "With a project: rebuild and restart the show whenever one of its files changes");
    play->callback([&] {
        if (watch && !isProjectPath(player.image)) {
            std::fprintf(stderr, "retrace: --watch needs a project file (show.toml)\n");
            exitCode = kUsageError;
            return;
        }
        if (isProjectPath(player.image)) {
            auto watcher = std::make_shared<ProjectWatcher>(player.image);
            player.show = watcher->build();
            if (!player.show) {
                exitCode = 1;
                return;
            }
            if (watch) player.reload = [watcher] { return watcher->poll(); };
        }
        exitCode = playShow(player);
    });

    RenderArgs renderArgs;
    CLI::App* renderCommand = app.add_subcommand("render", "Run a show headless, as fast as the host allows");
    renderCommand->add_option("IMAGE", renderArgs.image, "Content image, standalone executable or project (show.toml)");
    renderCommand->add_option("--until", renderArgs.until, "Stop after SECONDS of emulated time (default 60)")
        ->check(CLI::PositiveNumber);
    renderCommand->add_option("--passes", renderArgs.passes, "Stop after N main-loop passes")
        ->check(CLI::PositiveNumber);
    renderCommand->add_option("--key-at", renderArgs.keyAt, "Press Enter at SECONDS of emulated time (repeatable)")
        ->check(CLI::NonNegativeNumber)
        ->allow_extra_args(false);
    renderCommand->add_option("--png", renderArgs.png, "Write the last finished refresh as a PNG");
    renderCommand->add_option("--state", renderArgs.state, "Write the state as JSON (- for standard output)");
    renderCommand->add_option("--wav", renderArgs.wav, "Write the speaker's sound as a WAV file");
    renderCommand->callback([&] { exitCode = render(renderArgs); });

    addAuthoringCommands(app, exitCode);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        std::fprintf(stderr, "retrace: %s (see retrace --help)\n", message.c_str());
        return kUsageError;
    }
    if (app.get_subcommands().empty()) exitCode = playShow(player);
    return exitCode;
}
