// SPDX-License-Identifier: GPL-3.0-or-later
// retrace: plays the show in a window, renders it headless, and packs,
// checks and unpacks content images.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/run_limits.hpp"
#include "app/run_outputs.hpp"
#include "app/window_capture.hpp"
#include "audio/speaker_synth.hpp"
#include "app/authoring_commands.hpp"
#include "files/file_util.hpp"
#include "files/output_paths.hpp"
#include "files/program_path.hpp"
#include "image/image_file.hpp"
#include "authoring/new_project.hpp"
#include "authoring/watch.hpp"
#include "frontends/capture/capture.hpp"
#include "frontends/capture/gif_recording.hpp"
#include "frontends/headless/headless.hpp"
#include "machine/pc_profiles.hpp"
#include "player/seek.hpp"
#include "player/window_player.hpp"

#ifndef RETRACE_VERSION
// Stays a string literal whatever the build supplies, because it is appended to the text that
// --version prints.
#define RETRACE_VERSION "0"
#endif

namespace {

using namespace retrace;

// For a command line that cannot be right as typed; failures while carrying out a valid one give
// 1. The authoring commands use the same two codes.
constexpr int kUsageError = 2;
constexpr const char* kWindowKeys =
    "Keys in the window: Pause freezes the show and its sound (again: resumes), Ctrl+Right and\n"
    "Ctrl+Left seek 5 s on and back, Ctrl+Home starts the show again, Ctrl+M turns the sound off\n"
    "and on, F or Alt+Enter toggles full screen, F12 saves a screenshot and F11 starts and stops\n"
    "recording an MP4 (both into the current folder); none of them reaches the show. With\n"
    "play --watch, Esc starts the show again and closing the window quits.";

// An empty path means that no show was named, not that a file has an empty name.
ImageLoad loadShow(const std::string& path) { return path.empty() ? defaultShow() : loadImageFile(path); }

// The arguments as typed. Times and pass counts stay text until planRender parses them, and an
// empty string means the option was not given. The parser holds references to these fields, so the
// object must outlive parsing.
struct RenderArgs {
    std::string image;
    // The default is text as well, so it goes through the same parsing and limits as a typed
    // value.
    std::string until = "60";
    std::string from;
    std::string passes;
    std::vector<std::string> keyAt;
    std::string pc;
    std::string png;
    std::string state;
    std::string wav;
    // Capture (see docs/capture.md)
    std::string video;
    std::string format;
    std::string size;
    // Zero means not given and stands for every refresh. The option's range of 1 to 240 applies to
    // typed values only, so this default does not fail it.
    double fps = 0;
    bool lossless = false;
    std::string filter = "sharp";
    std::string frames;
    uint64_t every = 1;
    bool quiet = false;
};

// Hands back the exit code so that callers can print the message and leave in one return
// statement.
int usage(const std::string& message) {
    std::fprintf(stderr, "retrace: %s\n", message.c_str());
    return kUsageError;
}

// What a render will do, from its arguments: checked before anything runs.
struct RenderPlan {
    // Filled by planRender; after that only the GIF palette is added before the run. The later
    // stages take the plan as const.
    RenderOptions options;
    Picos from = 0;
    // No value means --size was not given. The video then takes the default of its format, while
    // PNGs are passed the empty optional as it is.
    std::optional<CaptureSize> size;
    ScaleFilter filter = ScaleFilter::Sharp;
    std::optional<CaptureFormat> videoFormat;
    int standardOutputs = 0;          // outputs going to standard output (at most one)
    bool everyRefresh = false;        // video and --frames look at every refresh
    VideoOptions videoOptions;
    std::unique_ptr<IntroImage> image;
};

// Arguments first: a bad one costs no run and leaves no file. Gives the exit
// code when the render cannot go ahead.
std::optional<int> planRender(const RenderArgs& args, RenderPlan& plan) {
    // A reference into the plan, so everything parsed below lands where the run will read it.
    RenderOptions& options = plan.options;
    if (auto bad = parseRunLimits(args.until, args.passes, args.keyAt, options)) {
        std::fprintf(stderr, "retrace: %s\n", bad->c_str());
        return kUsageError;
    }
    double fromSeconds = 0;
    if (!args.from.empty()) {
        if (auto bad = parseEmulatedSeconds("--from", args.from, fromSeconds)) return usage(*bad);
        // Equal times are refused too: --from 60 with the default --until of 60 would leave
        // nothing to record.
        if (fromSeconds >= options.untilSeconds) return usage("--from must be before --until");
    }
    plan.from = picosOfSeconds(fromSeconds);

    std::optional<CaptureSize>& size = plan.size;
    if (!args.size.empty()) {
        CaptureSize parsed;
        if (auto e = parseCaptureSize(args.size, parsed)) return usage(*e);
        size = parsed;
    }
    // The option accepts only "sharp" and "nearest", so anything but "nearest" is sharp here.
    plan.filter = args.filter == "nearest" ? ScaleFilter::Nearest : ScaleFilter::Sharp;
    std::optional<CaptureFormat>& videoFormat = plan.videoFormat;
    if (!args.video.empty()) {
        // Standard output has no file name to take a format from, so --format has to supply it.
        // For a file, the name decides.
        if (args.video == "-") {
            if (args.format.empty()) return usage("--video -: give the format with --format mp4|webm|mkv|gif");
            videoFormat = captureFormatNamed(args.format);
        } else {
            videoFormat = captureFormatOf(args.video);
        }
        // PNG and WAV are capture formats too, but not videos. The test for no value comes first
        // because the others dereference the optional, as do the checks below.
        if (!videoFormat || *videoFormat == CaptureFormat::Png || *videoFormat == CaptureFormat::Wav)
            return usage((args.video == "-" ? "--format " + shownName(args.format) : shownName(args.video)) +
                         ": not a video format (use .mp4, .webm, .mkv or .gif)");
        if (args.lossless && *videoFormat != CaptureFormat::Mkv) return usage("--lossless needs a .mkv video");
        // Without --size the default size is tested. GIF and lossless video are exempt: an odd
        // width such as 641 is refused for .mp4 but passes this test for .gif.
        const CaptureSize s = size.value_or(CaptureSize{});
        if (*videoFormat != CaptureFormat::Gif && !args.lossless && (s.width % 2 || s.height % 2))
            return usage("--size " + shownName(args.size) + ": a video needs an even width and height");
    }
    // Each comparison adds 0 or 1, so --png - with --wav - gives 2 and is refused, as two files
    // would be mixed in one stream. commitRender later uses the same count to know whether
    // standard output is taken.
    plan.standardOutputs = (args.png == "-") + (args.wav == "-") + (args.video == "-") + (args.state == "-");
    if (plan.standardOutputs > 1) return usage("only one of --png, --wav, --video and --state can go to standard output");
    const std::vector<PathUse> outputs = {{"--png", args.png},     {"--state", args.state},  {"--wav", args.wav},
                                          {"--video", args.video}, {"--frames", args.frames}};
    // Known paths only: the outputs against each other and against the show. If the show is a
    // project, its source files are compared after it is built.
    if (auto clash = sharedOutput(outputs, {{"the show it runs", args.image}})) return usage(*clash);
    // A folder that cannot take the file fails now, not after the run.
    for (const std::string* out : {&args.video, &args.png, &args.wav}) {
        if (out->empty() || *out == "-") continue;
        // Made absolute first, because a bare name such as "out.png" has an empty parent path;
        // this way its parent is the current folder.
        const std::filesystem::path parent = std::filesystem::absolute(*out).parent_path();
        std::error_code ec;
        if (!std::filesystem::is_directory(parent, ec) || ::access(parent.c_str(), W_OK) != 0) {
            std::fprintf(stderr, "retrace: %s: cannot write there (no such folder, or not writable)\n",
                         shownName(*out).c_str());
            return 1;
        }
    }

    // Without an image the built-in show runs and there is no file to look at. A picture is only
    // given advice here, whereas play shows it.
    if (auto advice = args.image.empty() ? std::nullopt : pictureOrFontAdvice(args.image)) {
        std::fprintf(stderr, "retrace: %s\n", advice->c_str());
        return 1;
    }
    ImageLoad load;
    if (isProjectPath(args.image)) {
        // A project is packed in memory and run.
        std::vector<std::string> sources;
        auto built = buildProjectToRun(args.image, &sources);
        // The build failed; nothing more is printed here.
        if (!built) return 1;
        std::vector<PathUse> read;
        for (const std::string& source : sources) read.push_back({"read by the project", source});
        // The second clash check, now with the files that the build found the project to read. It
        // still comes before the run, so no output has been touched.
        if (auto clash = sharedOutput(outputs, read)) return usage(*clash);
        // The plan owns an image of its own that the run may write to, so the built one is copied.
        load.image = std::make_unique<IntroImage>(*built);
    } else {
        load = loadShow(args.image);
    }
    if (!load.image) {
        std::fprintf(stderr, "retrace: %s\n", load.error.c_str());
        return 1;
    }
    // Images are checked on loading, so the show's setting always names a PC.
    options.profile = choosePc(args.pc, showPc(*load.image)).value_or(TimingProfile{});
    // Moved only after showPc has read the show's setting from it.
    plan.image = std::move(load.image);
    // Only video and --frames look at every refresh; --png wants the last one.
    plan.everyRefresh = videoFormat || !args.frames.empty();
    // Drawing is limited to what the outputs need: --wav alone draws nothing, --png alone draws
    // the last refresh, and --png together with --video draws every one.
    options.picture = plan.everyRefresh ? PictureDemand::Every
                      : args.png.empty() ? PictureDemand::None : PictureDemand::LastOnly;

    VideoOptions& videoOptions = plan.videoOptions;
    // A size given by the user wins for every format; otherwise GIF has a default of its own and
    // the other formats share one.
    videoOptions.size = size.value_or(videoFormat == CaptureFormat::Gif ? kDefaultGifSize : CaptureSize{});
    videoOptions.fps = args.fps;
    videoOptions.lossless = args.lossless;
    videoOptions.filter = plan.filter;
    return std::nullopt;
}

// A GIF's palette: a first run, without pictures, finds the colours for one
// global palette.
void surveyGifColours(RenderPlan& plan) {
    // The qualifier selects the library function that shares this one's name. The palette has to
    // be in videoOptions before the recorder starts, since the recorder receives them at that
    // point.
    plan.videoOptions.gifPalette = retrace::surveyGifColours(*plan.image, plan.options, plan.from);
}

// The run and what watches it. Every output is prepared first and written
// together: all or none. The video is written into its temporary file as
// the run goes.
struct RenderRun {
    // The observer is handed the addresses of the machine, the recorder and the progress line, so
    // it is declared after them and the object must not be moved. The progress line is enabled
    // only when every refresh is looked at, because the observer that drives it is attached only
    // then.
    RenderRun(const RenderPlan& plan, bool quiet)
        : pc(plan.options.profile),
          progress(plan.options.untilSeconds, !quiet && plan.everyRefresh),
          observer(pc, plan.videoFormat ? &recorder : nullptr, &progress) {}

    RunOutputs outputs{"retrace"};  // before the recorder, which writes into its transaction
    VideoRecorder recorder;
    Machine pc;
    ProgressLine progress;
    CaptureObserver observer;
};

// Runs the show as planned. Gives the exit code when the run cannot go ahead
// or ends before --from.
std::optional<int> runRender(const RenderArgs& args, const RenderPlan& plan, RenderRun& run) {
    const Picos from = plan.from;
    // Started before the machine runs, so a video that cannot be set up costs no run. It is given
    // the outputs' transaction, which ties the video to the success of the other files.
    if (plan.videoFormat) {
        if (auto e = run.recorder.start(args.video, *plan.videoFormat, plan.videoOptions, from, &run.outputs.files())) {
            std::fprintf(stderr, "retrace: %s\n", e->c_str());
            return 1;
        }
    }

    Machine& pc = run.pc;
    CaptureObserver& observer = run.observer;
    if (!args.frames.empty()) {
        if (auto e = observer.writeFramesTo(args.frames)) {
            std::fprintf(stderr, "retrace: %s (for --frames)\n", e->c_str());
            return 1;
        }
    }
    // Keeps the step at 1 or more, whatever value the arguments carry.
    observer.every = std::max<uint64_t>(1, args.every);
    observer.frameSize = plan.size;
    observer.filter = plan.filter;
    // Frames, video and sound start at --from: the run before it is not drawn.
    SeekGate shownFrom(pc, &observer);
    // The gate stands between the machine and the observer and holds refreshes back until this
    // time. Without --from it is 0.
    shownFrom.seekTo(from);
    // An observer bounds the machine's skipped polls by the refresh end: only when it is needed.
    if (plan.everyRefresh) pc.setObserver(&shownFrom);
    runHeadless(*plan.image, pc, plan.options);
    // The gate is local to this function while the machine lives on in run and is used by
    // commitRender. Leaving it attached would leave the machine a pointer to a destroyed object.
    pc.setObserver(nullptr);
    // Comes before any message, so that text does not land on the unfinished progress line.
    run.progress.clear();
    // The pass limit or the show itself can end a run early: with --from 30 and a run that stops
    // at 12 s there is nothing to record. Returning here leaves the outputs uncommitted.
    if (pc.now() < from) {
        std::fprintf(stderr, "retrace: the run ended at %.3f s, before --from %s\n", pc.seconds(), shownName(args.from).c_str());
        return 1;
    }
    return std::nullopt;
}

// The outputs of the run, written together.
int commitRender(const RenderArgs& args, const RenderPlan& plan, RenderRun& run) {
    const Machine& pc = run.pc;
    CaptureObserver& observer = run.observer;
    RunOutputs& outputs = run.outputs;
    // Trouble met by the observer during the run is only stored, and is turned into a failure
    // here. The steps below may still run, but the commit then has to report it.
    if (!observer.error.empty()) outputs.fail(observer.error);
    if (plan.videoFormat) {
        // The current machine time closes the video. The size is read only after finish has
        // succeeded, and a video sent to standard output gets no line about a written file.
        if (auto e = run.recorder.finish(pc.now())) {
            outputs.fail(*e);
        } else if (args.video != "-") {
            outputs.wrote("wrote " + shownName(args.video) + " (" +
                          (*plan.videoFormat == CaptureFormat::Gif ? "animated GIF" : "video") + ", " +
                          std::to_string(run.recorder.bytesWritten()) + " bytes)");
        }
    }
    if (!args.png.empty()) outputs.stage(args.png, framePng(pc.lastFrame(), plan.size, plan.filter), "PNG");
    // Encoding is skipped once something has failed, as its result could not be written anyway.
    // The events cover the whole run, and plan.from tells the encoder where the sound starts.
    if (!args.wav.empty() && !outputs.failed()) {
        std::vector<uint8_t> wav;
        if (auto e = encodeWav(pc.speakerEvents(), pc.now(), wav, kAudioSampleRate, plan.from)) outputs.fail(args.wav + ": " + *e);
        else outputs.stage(args.wav, std::move(wav), "WAV file");
    }
    if (!args.state.empty()) {
        const std::string json = stateJson(*plan.image, pc);
        outputs.stage(args.state, std::vector<uint8_t>(json.begin(), json.end()), "state");
    }
    // The numbered frames are committed through the callback, inside the same commit as the staged
    // files. A code other than 0 ends the command before anything is reported as written.
    if (const int code = outputs.commit(plan.standardOutputs == 1, [&] { return observer.commitFrames(); }); code != 0)
        return code;
    if (!args.quiet) {
        std::string frames;
        // One frame reads "wrote 1 PNG" and its name; three read "wrote 3 PNGs", the first name,
        // "to" and the last. With no frames the text stays empty.
        if (observer.framesWritten > 0) {
            frames = "wrote " + std::to_string(observer.framesWritten) + " PNG" +
                     (observer.framesWritten == 1 ? " " + shownName(observer.firstFrame)
                                                  : "s " + shownName(observer.firstFrame) + " to " +
                                                        shownName(observer.lastFrame));
        }
        outputs.sayWritten(frames);
    }
    return 0;
}

int render(const RenderArgs& args) {
    RenderPlan plan;
    if (auto code = planRender(args, plan)) return *code;
    // An extra run that must come before RenderRun starts recording, because one palette serves
    // the whole GIF.
    if (plan.videoFormat == CaptureFormat::Gif) surveyGifColours(plan);
    RenderRun run(plan, args.quiet);
    if (auto code = runRender(args, plan, run)) return *code;
    return commitRender(args, plan, run);
}

// Whatever went to standard output must have arrived: a failed write or
// flush (a full disk, a closed pipe) is a failure of the command.
int finish(int exitCode) { return flushStandardOutput() ? exitCode : 1; }

}  // namespace

// Options are bound to local variables, then parsing fills them and runs the chosen subcommand's
// callback, which stores its result in exitCode. With no subcommand, the play path runs after
// parsing. The locals must therefore outlive the parse call.
int main(int argc, char** argv) {
    // A program can be started with no arguments at all, not even its own name; the null pointer
    // covers that.
    rememberProgramName(argc > 0 ? argv[0] : nullptr);
    CLI::App app{"Retrace: a faithful intro player for a VGA PC with a PC speaker.\n"
                 "Without a command it plays the show in a window.",
                 "retrace"};
    app.footer(kWindowKeys);
    app.set_version_flag("--version", std::string("retrace ") + RETRACE_VERSION);
    int exitCode = 0;

    // Bound both to the bare program and to the play subcommand, so both forms fill the same
    // fields and one playCommand serves them.
    PlayerOptions player;
    player.capture = std::make_shared<WindowCapture>();
    // Called once for the app and once for play, which gives "retrace --mute" and "retrace play
    // --mute" the same meaning.
    auto addPlayerFlags = [&player](CLI::App* command) {
        command->add_flag("--fullscreen", player.fullscreen, "Start in full screen (F or Alt+Enter toggles)");
        command->add_option("--scale", player.scale, "Integer scale of the picture (0 fits the window)")
            ->check(CLI::Range(0, 16));
        command->add_flag("--mute", player.mute, "Start with the sound off (Ctrl+M toggles)");
        addPcOption(command, player.pc);
        // A function option, because the text has to become an enum value. The membership check
        // runs before the function, so only the two listed names reach it.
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
    play->add_option("IMAGE", player.image,
                     "Content image, standalone executable, project (show.toml) or a picture (played in a new "
                     "project's show)");
    play->footer(kWindowKeys);
    addPlayerFlags(play);
    bool watch = false;
    play->add_flag("--watch", watch,
                   "With a project: rebuild whenever one of its files changes and go on at the same moment");
    std::string at;
    play->add_option("--at", at, "Start the show at SECONDS of emulated time (the run before goes headless)");
    // Shared by the play callback and the bare program. It captures by reference, so it sees the
    // values the parser stored, not those at this point.
    auto playCommand = [&] {
        if (!at.empty()) {
            if (auto bad = parseEmulatedSeconds("--at", at, player.atSeconds)) return usage(*bad);
        }
        // Tested before the picture case, so a picture given with --watch is refused rather than
        // played without watching.
        if (watch && !isProjectPath(player.image)) {
            std::fprintf(stderr, "retrace: --watch needs a project file (show.toml)\n");
            return kUsageError;
        }
        // Has to come before the advice below, which would otherwise turn the picture away.
        if (!player.image.empty() && isPictureFile(player.image)) {
            // A picture plays in the show a new project starts with.
            std::optional<std::string> error;
            ProjectBuild build = buildPictureShow(player.image, error);
            if (error) {
                std::fprintf(stderr, "retrace: %s\n", error->c_str());
                return 1;
            }
            // The title is the file name without its folder. It is set now because the image
            // becomes const on the next line.
            setShowTitle(*build.image, std::filesystem::path(player.image).filename().string());
            player.show = std::shared_ptr<const IntroImage>(std::move(build.image));
            std::fprintf(stderr, "retrace: %s: played in the show of a new project; to make it your own: retrace new DIR "
                                 "--picture %s\n",
                         shownName(player.image).c_str(), shownName(player.image).c_str());
            return playShow(player);
        }
        // Pictures have been dealt with above, so this mainly catches console fonts.
        if (auto advice = player.image.empty() ? std::nullopt : pictureOrFontAdvice(player.image)) {
            std::fprintf(stderr, "retrace: %s\n", advice->c_str());
            return 1;
        }
        if (watch) {
            // Shared with the two callbacks below, whose copies keep the watcher alive for as long
            // as the player holds them.
            auto watcher = std::make_shared<ProjectWatcher>(player.image);
            player.show = watcher->build();
            player.reload = [watcher] { return watcher->poll(); };
            player.problems = [watcher] { return watcher->problems(); };
        } else if (isProjectPath(player.image)) {
            player.show = buildProjectToRun(player.image);
        }
        // A project without a show here has failed to build. Any other file also has no show at
        // this point, but that is no failure: playShow is given its path in player.image.
        if (isProjectPath(player.image) && !player.show) return 1;
        return playShow(player);
    };
    play->callback([&] { exitCode = playCommand(); });
    // `retrace FILE` plays it as `retrace play FILE` does.
    app.add_option("FILE", player.image, "A show or a picture to play (as retrace play FILE)");

    RenderArgs renderArgs;
    CLI::App* renderCommand = app.add_subcommand("render", "Run a show headless, as fast as the host allows");
    renderCommand->add_option("IMAGE", renderArgs.image, "Content image, standalone executable or project (show.toml)");
    // Numbers are kept as text here and checked by render() before any conversion.
    renderCommand->add_option("--until", renderArgs.until, "Stop after SECONDS of emulated time (default 60, at most 2678400: 31 days)");
    renderCommand->add_option("--from", renderArgs.from,
                              "Frames, video and sound start at SECONDS of emulated time (the run before is not drawn)");
    renderCommand->add_option("--passes", renderArgs.passes, "Stop after N main-loop passes");
    addPcOption(renderCommand, renderArgs.pc);
    // A repeatable option would otherwise swallow the words after it: in "--key-at 5 show.rtrc"
    // the file name would be taken as a second time. With this, each --key-at takes one value.
    renderCommand->add_option("--key-at", renderArgs.keyAt, "Press Enter at SECONDS of emulated time (repeatable)")
        ->allow_extra_args(false);
    renderCommand->add_option("--png", renderArgs.png, "Write the last finished refresh as a PNG");
    renderCommand->add_option("--state", renderArgs.state, "Write the state as JSON (- for standard output)");
    renderCommand->add_option("--wav", renderArgs.wav, "Write the speaker's sound as a WAV file");
    // Capture (docs/capture.md)
    CLI::Option* videoOption = renderCommand->add_option(
        "--video", renderArgs.video, "Write a video (.mp4, .webm, .mkv) with sound, or an animated .gif");
    renderCommand->add_option("--format", renderArgs.format, "Format of --video - (mp4, webm, mkv, gif)")
        ->needs(videoOption);
    renderCommand->add_option("--size", renderArgs.size,
                              "Picture size WxH at 4:3 for --video, --png, --frames (video default 1440x1080)");
    // The range applies only to a typed value. Needing --video means that a frame rate without a
    // video is refused by the parser.
    renderCommand->add_option("--fps", renderArgs.fps, "Video frames per second (default: every refresh, 70.086)")
        ->check(CLI::Range(1.0, 240.0))
        ->needs(videoOption);
    renderCommand->add_flag("--lossless", renderArgs.lossless, "Lossless .mkv video (FFV1, RGB)")->needs(videoOption);
    renderCommand->add_option("--filter", renderArgs.filter, "Scaling: sharp (default) or nearest")
        ->check(CLI::IsMember({"sharp", "nearest"}));
    // Kept in a variable so that --every can require it.
    CLI::Option* framesOption =
        renderCommand->add_option("--frames", renderArgs.frames, "Write refreshes as numbered PNGs into DIR");
    renderCommand->add_option("--every", renderArgs.every, "With --frames: every Nth refresh")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1000000}))
        ->needs(framesOption);
    renderCommand->add_flag("--quiet", renderArgs.quiet, "No progress line, and no line for each file written");
    renderCommand->callback([&] { exitCode = render(renderArgs); });

    addAuthoringCommands(app, exitCode);

    // Walks the options that exist at this moment, so it has to follow every registration, those
    // of the authoring commands included, and come before the parse.
    refuseEmptyValues(app);
    // Help and version requests arrive as exceptions derived from ParseError. Their handlers must
    // stand before the general one, which would otherwise print them as errors and return 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // The text was printed to standard output, so it too goes through finish, which turns a
        // failed write into exit code 1.
        return finish(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return finish(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return finish(app.exit(e));
    } catch (const CLI::ParseError& e) {
        const std::string message = parseErrorText(e);
        std::fprintf(stderr, "retrace: %s (see retrace --help)\n", message.c_str());
        return kUsageError;
    }
    // Lists the subcommands that were used. When there is none, no callback has run and exitCode
    // is still 0, so the play path is started from here.
    if (app.get_subcommands().empty()) {
        // Passed to exists so that a path that cannot be examined does not throw.
        std::error_code ec;
        // A word that is neither a command nor a file is a mistyped command.
        if (!player.image.empty() && player.image != "-" && !std::filesystem::exists(player.image, ec)) {
            return usage(shownName(player.image) + ": not a command, and no such file (see retrace --help)");
        }
        exitCode = playCommand();
    }
    // Every subcommand's result passes through here, so output lost on its way to standard output
    // changes a success into a failure.
    return finish(exitCode);
}
