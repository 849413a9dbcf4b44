// SPDX-License-Identifier: GPL-3.0-or-later
// The lean player: the program `retrace pack --exe` writes. It plays the
// show appended to it in a window, and renders it headless; it has none of
// the authoring tools and no show of its own. Its messages name it as it
// was called.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/player_main.hpp"
#include "app/run_limits.hpp"
#include "app/run_outputs.hpp"
#include "files/file_util.hpp"
#include "files/program_path.hpp"
#include "image/image_file.hpp"
#include "frontends/headless/headless.hpp"
#include "machine/pc_profiles.hpp"
#include "player/window_player.hpp"

#ifndef RETRACE_VERSION
// Used when the build defines no version. It has to be a string literal, because playerMain joins
// it to its neighbours by literal concatenation.
#define RETRACE_VERSION "0"
#endif

namespace {

using namespace retrace;

// Exit status for a command line that was refused. A missing show or an output that failed gives
// 1, so a script can tell them apart.
constexpr int kUsageError = 2;

// Holds the text as typed. The options bind to these fields by reference, so the struct must
// outlive app.parse. The default "60" goes through the same check as a typed value.
struct RenderArgs {
    std::string until = "60";
    std::string passes;
    std::vector<std::string> keyAt;
    std::string state;
    std::string pc;
};

// Without its show the program can do nothing but say so.
int noShow(const std::string& name, const ImageLoad& load) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), load.error.c_str());
    return 1;
}

// Gives 0, 1 without a show or when the output fails, or 2 for bad limits. The show is looked at
// first, so a missing one wins over a bad limit.
int render(const std::string& name, ImageLoad& load, const RenderArgs& args) {
    if (!load.image) return noShow(name, load);
    RenderOptions options;
    if (auto bad = parseRunLimits(args.until, args.passes, args.keyAt, options)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), bad->c_str());
        return kUsageError;
    }
    options.picture = PictureDemand::None;  // the state only: no picture is wanted
    // The same profile goes into the options and the machine, so it has to be settled before the
    // machine is built.
    options.profile = choosePc(args.pc, showPc(*load.image)).value_or(TimingProfile{});
    Machine pc(options.profile);
    runHeadless(*load.image, pc, options);
    // Without --state the run still takes place, and the exit status is its one result here.
    if (args.state.empty()) return 0;
    RunOutputs outputs(name);
    const std::string json = stateJson(*load.image, pc);
    outputs.stage(args.state, std::vector<uint8_t>(json.begin(), json.end()), "state");
    // Has to agree with the path given to stage(): bytes staged for "-" are written only when this
    // is true. A failure while staging is kept and reported here.
    return outputs.commit(args.state == "-");
}

}  // namespace

int retrace::playerMain(int argc, char** argv) {
    rememberProgramName(argc > 0 ? argv[0] : nullptr);
    const std::string name = programName();
    // A failed load is not reported yet, so --help and --version work without a show. Playing and
    // rendering each report it when they need the image.
    ImageLoad show = defaultShow();
    const std::string title = show.image ? showTitle(*show.image) : std::string();
    CLI::App app{(title.empty() ? std::string("This program") : "\"" + title + "\"") +
                     " is an intro for a VGA PC with a PC speaker, on a PC emulated in this program.\n"
                     "Without a command it plays in a window with sound; a key press ends the show, "
                     "F or Alt+Enter toggles full screen.",
                 name};
    app.set_version_flag("--version", name + " (Retrace player " RETRACE_VERSION ")");
    // Set by the command callbacks, which run inside app.parse, or by the call after it.
    int exitCode = 0;

    PlayerOptions player;
    player.withoutWindow.clear();  // render gives the state only: no files to offer
    // Called for the program itself and for play, with both sets of flags bound to the same
    // fields: "--mute play --fullscreen" sets both.
    auto addPlayerFlags = [&player](CLI::App* command) {
        command->add_flag("--fullscreen", player.fullscreen, "Start in full screen (F or Alt+Enter toggles)");
        command->add_option("--scale", player.scale, "Integer scale of the picture (0 fits the window)")
            ->check(CLI::Range(0, 16));
        command->add_flag("--mute", player.mute, "Play without sound");
        addPcOption(command, player.pc);
    };
    addPlayerFlags(&app);
    CLI::App* play = app.add_subcommand("play", "Play the show in a window (what the program does without a command)");
    addPlayerFlags(play);
    auto playOwnShow = [&] {
        if (!show.image) return noShow(name, show);
        // Moves the image out of the load, so the show can be played once per process.
        player.show = std::move(show.image);
        return playShow(player);
    };
    play->callback([&] { exitCode = playOwnShow(); });

    RenderArgs renderArgs;
    CLI::App* renderCommand =
        app.add_subcommand("render", "Run the show without a window or sound, as fast as the host allows");
    // Numbers are kept as text here and checked by render() before any conversion.
    renderCommand->add_option("--until", renderArgs.until, "Stop after SECONDS of emulated time (default 60, at most 2678400: 31 days)");
    renderCommand->add_option("--passes", renderArgs.passes, "Stop after N main-loop passes");
    addPcOption(renderCommand, renderArgs.pc);
    // One value per --key-at: without the limit, a vector option would also take the values that
    // follow it. "--key-at 1 --key-at 2.5" gives two entries.
    renderCommand->add_option("--key-at", renderArgs.keyAt, "Press Enter at SECONDS of emulated time (repeatable)")
        ->allow_extra_args(false);
    renderCommand->add_option("--state", renderArgs.state, "Write the machine's state as JSON (- for standard output)");
    renderCommand->callback([&] { exitCode = render(name, show, renderArgs); });

    // Comes after every option and command is added, and before the parse.
    refuseEmptyValues(app);
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string message = parseErrorText(e);
        std::fprintf(stderr, "%s: %s (see %s --help)\n", name.c_str(), message.c_str(), name.c_str());
        return kUsageError;
    }
    // A named command has already run its callback by now; playing here is only for a call without
    // one.
    if (app.get_subcommands().empty()) exitCode = playOwnShow();
    return exitCode;
}

#ifndef _WIN32
int main(int argc, char** argv) { return retrace::playerMain(argc, argv); }
#endif
