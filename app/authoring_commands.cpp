// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/authoring_commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <toml++/toml.h>
#include <memory>

#include "files/elf_file.hpp"
#include "files/file_util.hpp"
#include "files/output_paths.hpp"
#include "files/program_path.hpp"
#include "image/file_kind.hpp"
#include "authoring/font_file.hpp"
#include "authoring/new_project.hpp"
#include "authoring/packed_show.hpp"
#include "authoring/picture.hpp"
#include "image/image_file.hpp"
#include "image/image_format.hpp"
#include "authoring/project.hpp"
#include "authoring/script_check.hpp"
#include "image/standalone.hpp"
#include "frontends/dos/dos_program.hpp"
#include "frontends/headless/headless.hpp"
#include "frontends/studio/studio.hpp"
#include "machine/pc_profiles.hpp"
#include "frontends/web/page.hpp"

#ifndef RETRACE_WIN_PLAYER
// Used when the build does not define the macro. kHaveWindowsProgram is then false, and pack
// refuses --win before it builds the project.
#define RETRACE_WIN_PLAYER 0
#endif

namespace retrace {

namespace {

constexpr bool kHaveWindowsProgram = RETRACE_WIN_PLAYER != 0;

// One struct serves several subcommands. Each registration makes its own instance and binds only
// the fields its options name, so the others keep their defaults. An empty string means the option
// was not given.
struct Options {
    std::string input;
    std::string dir;
    std::string output;
    std::string exe;
    std::string html;
    std::string dos;
    std::string win;
    std::string picture;
    bool force = false;

    // pack's outputs, in the order they are written.
    std::vector<PathUse> outputs() const {
        // Options that were not given are in this list too, with an empty path. Pairing each path
        // with its option name lets a clash message say which options collide.
        return {{"-o", output}, {"--exe", exe}, {"--html", html}, {"--dos", dos}, {"--win", win}};
    }
};

// A .toml file, or a file that reads as TOML.
bool isProjectLike(const std::string& path) {
    // The extension settles it without opening the file, so a missing or malformed .toml still
    // goes on to buildProject, which reports what is wrong with it.
    if (std::filesystem::path(path).extension() == ".toml") return true;
    std::vector<uint8_t> bytes;
    // A non-empty result here is a failed read. Such a file counts as a project, so the error
    // comes from buildProject and not from a guess about the file's kind.
    if (readWholeFile(path, 1u << 20, bytes)) return true;
    // The parsed table is thrown away; only whether parsing throws matters. An empty file is valid
    // TOML, so it counts as a project as well.
    try {
        (void)toml::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return true;
    } catch (const toml::parse_error&) {
        return false;
    }
}

void print(std::FILE* to, const Finding& f) { std::fprintf(to, "%s\n", formatFinding(f).c_str()); }

std::string counted(int n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// Returns 2 for a wrong command line and 1 for a request that cannot be carried out. The cheap
// refusals come first, then the project is built, each output is staged in one transaction, and a
// single commit writes them.
int pack(const Options& o) {
    if (auto advice = pictureOrFontAdvice(o.input)) {
        std::fprintf(stderr, "%s\n", advice->c_str());
        return 1;
    }
    if (o.output.empty() && o.exe.empty() && o.html.empty() && o.dos.empty() && o.win.empty()) {
        std::fprintf(stderr, "retrace pack: give -o FILE (an image), --exe FILE (a standalone program), --html FILE "
                             "(a web page), --dos FILE.EXE (a DOS program) or --win FILE.EXE (a Windows program)\n");
        return 2;
    }
    // Checked before the build, when only the project file itself is known as an input. The files
    // the project refers to are known after buildProject, so a second check follows there.
    if (auto clash = sharedOutput(o.outputs(), {{"the project", o.input}})) {
        std::fprintf(stderr, "retrace pack: %s\n", clash->c_str());
        return 2;
    }
    // This and the next two tests refuse an output that this build has no runtime for. They come
    // before buildProject, so the answer does not depend on the state of the project.
    if (!o.win.empty() && !kHaveWindowsProgram) {
        std::fprintf(stderr, "retrace pack: --win: this program was built without the Windows program (building it "
                             "needs g++-mingw-w64-x86-64-posix)\n");
        return 1;
    }
    if (!o.dos.empty() && !haveDosRuntime()) {
        std::fprintf(stderr, "retrace pack: --dos: this program was built without the DOS runtime (building it "
                             "needs g++-multilib)\n");
        return 1;
    }
    if (!o.html.empty() && !haveWebPlayer()) {
        std::fprintf(stderr, "retrace pack: --html: this program was built without the web player (building it "
                             "needs em++)\n");
        return 1;
    }
    const ProjectBuild build = buildProject(o.input, *builtInShow());
    // Both counts are reported twice: in the refusal below and in the closing line. The
    // conditional in the loop selects the counter itself, so each finding raises exactly one of
    // them.
    int errors = 0, warnings = 0;
    // The notes (what was done to the picture) are check's to explain.
    for (const Finding& f : build.findings) {
        print(stderr, f);
        (f.error ? errors : warnings) += 1;
    }
    // Needs all three: there are errors, --force was given, and the errors are only in the text's
    // commands. With --force on a project without errors this stays false, so the closing line
    // does not mention forcing. One error elsewhere in the project stops the command despite
    // --force.
    const bool forced = build.hasErrors() && o.force && build.onlyScriptErrors();
    if (build.hasErrors() && !forced) {
        // Errors in the text's commands alone can be written as they stand.
        const char* force = build.onlyScriptErrors() ? " (--force writes the text's commands as they stand)" : "";
        std::fprintf(stderr, "%s: %s, %s: nothing written%s\n", shownName(o.input).c_str(), counted(errors, "error").c_str(),
                     counted(warnings, "warning").c_str(), force);
        return 1;
    }
    // Nor any file the project reads.
    std::vector<PathUse> sources;
    for (const std::string& source : build.sources) sources.push_back({"read by the project", source});
    if (auto clash = sharedOutput(o.outputs(), sources)) {
        std::fprintf(stderr, "retrace pack: %s\n", clash->c_str());
        return 2;
    }
    // Encoded once. The image file, the standalone program, the web page and the Windows program
    // are all made from these same bytes, while the DOS program is made from the decoded image.
    const std::vector<uint8_t> bytes = encodeImage(*build.image);
    // Every output or none.
    FileTransaction files;
    // Holds the first failure. Every later block tests it, so one failed output skips the rest and
    // the commit. The text gathered in wrote may by then name an output that failed, which does no
    // harm because it is printed only after a successful commit.
    std::optional<std::string> e;
    std::string wrote;
    // Joins the outputs into one phrase: two calls with "a (10 bytes)" and "b (a web page)" give
    // "a (10 bytes) and b (a web page)".
    auto mention = [&wrote](const std::string& what) { wrote += (wrote.empty() ? "" : " and ") + what; };
    if (!o.output.empty()) {
        e = files.add(o.output, bytes);
        mention(shownName(o.output) + " (" + std::to_string(bytes.size()) + " bytes)");
    }
    if (!e && !o.exe.empty()) {
        std::vector<uint8_t> program;
        std::string missing;
        // An empty result means no player program was found, and missing then holds the reason. A
        // player that is found must also pass the ELF check before the image bytes are combined
        // with it.
        const std::string player = playerProgram(missing);
        if (player.empty()) {
            e = shownName(o.exe) + ": " + missing;
        } else if (auto damaged = elfFileProblem(player, ElfKind::Program)) {
            e = shownName(o.exe) + ": cannot use the player program " + *damaged + " (a damaged install: reinstall retrace)";
        } else {
            e = standaloneProgram(player, bytes, program);
        }
        if (!e) e = files.add(o.exe, program, true);
        mention(shownName(o.exe) + " (a standalone program)");
    }
    if (!e && !o.html.empty()) {
        // No value means the page could not be made. The text is copied into a byte vector because
        // the transaction takes bytes.
        const std::optional<std::string> page = webPage(bytes, showTitle(*build.image));
        if (!page) e = shownName(o.html) + ": cannot make the web page";
        else e = files.add(o.html, std::vector<uint8_t>(page->begin(), page->end()));
        mention(shownName(o.html) + " (a web page)");
    }
    if (!e && !o.dos.empty()) {
        std::vector<uint8_t> program;
        // Filled in by dosProgram and used only for the report below. Its memory figure is rounded
        // up to whole KiB: 300000 bytes gives (300000 + 1023) / 1024 = 293, where plain division
        // would give 292.
        DosProgramSizes sizes;
        e = dosProgram(*build.image, program, &sizes);
        if (e) {
            e = shownName(o.dos) + ": " + *e;
        } else {
            e = files.add(o.dos, program);
        }
        mention(shownName(o.dos) + " (a DOS program, " + std::to_string(sizes.total) + " bytes: runtime " +
                std::to_string(sizes.runtime) + ", image " + std::to_string(sizes.image) + "; it needs " +
                std::to_string((sizes.memory + 1023) / 1024) + " KiB of free conventional memory)");
        // The limit itself is allowed: 65536 bytes gives no warning, 65537 does. The warning is
        // added to the count in the closing line but neither stops the write nor changes the exit
        // code.
        constexpr size_t kIntroClassBytes = 64 * 1024;
        if (!e && sizes.total > kIntroClassBytes) {
            std::fprintf(stderr, "%s: warning: the DOS program is %zu bytes, over 64 KiB (%zu bytes, the size "
                                 "limit of the 64K intro class)\n",
                         shownName(o.dos).c_str(), sizes.total, kIntroClassBytes);
            ++warnings;
        }
    }
    if (!e && !o.win.empty()) {
        std::vector<uint8_t> program;
        std::string missing;
        const std::string player = windowsPlayerProgram(missing);
        // The first branch is spelled out as an optional because both branches of the conditional
        // need a common type. On success e is empty and program holds the bytes to stage.
        e = player.empty() ? std::optional<std::string>(shownName(o.win) + ": " + missing)
                           : windowsProgram(player, bytes, showTitle(*build.image), program);
        if (!e) e = files.add(o.win, program);
        mention(shownName(o.win) + " (a Windows program, " + std::to_string(program.size()) + " bytes)");
    }
    // Reached with e empty only when every requested output was made and staged. On a failure the
    // function returns with the transaction uncommitted.
    if (!e) e = files.commit();
    if (e) {
        std::fprintf(stderr, "%s\n", e->c_str());
        return 1;
    }
    const IntroImage& m = *build.image;
    const int notes = musicBlockNotes(m);
    // Five separate bytes and no terminating zero, which a string literal would add to the array
    // and the search would then have to match.
    const uint8_t marker[] = {'[', 'E', 'N', 'D', ']'};
    // The text counts up to its first [END]: "HELLO[END]xyz" is reported as 5 characters. Without
    // the marker, std::search returns the end of the range and the whole text is counted.
    const auto end = std::search(m.scrollText.begin(), m.scrollText.end(), marker, marker + 5);
    std::fprintf(stderr, "%s: wrote %s: %s%s, %s of text, %s, music %s\n", shownName(o.input).c_str(), wrote.c_str(),
                forced ? (counted(errors, "error") + " in the text's commands (--force), ").c_str() : "",
                counted(warnings, "warning").c_str(),
                counted(static_cast<int>(end - m.scrollText.begin()), "character").c_str(),
                counted(notes, "note").c_str(), m.musicEnabled != 0 ? "on" : "off");
    return 0;
}

}  // namespace

bool isPictureFile(const std::string& path) {
    std::error_code ec;
    // Tested by path before opening, because merely opening a pipe can disturb its writer. The
    // error_code overload makes a missing path return false instead of throwing.
    if (path == "-" || !std::filesystem::is_regular_file(path, ec)) return false;
    InputFile in;
    uint8_t head[8] = {};
    // open gives a value when it fails. The opened file is asked again whether it is regular,
    // since the path could name something else by then.
    if (in.open(path) || !in.regular()) return false;
    // A file shorter than the buffer is read only as far as it goes: a 3-byte file gives got = 3.
    // Passing got along keeps the zero padding in head from being taken for file content.
    const size_t got = static_cast<size_t>(std::min<uint64_t>(in.size(), sizeof head));
    // readAt is true on success, the reverse of open, whose result is a problem. A failed read
    // therefore ends in false.
    return in.readAt(0, got, head) && !pictureKind(head, got).empty();
}

std::optional<std::string> pictureOrFontAdvice(const std::string& path) {
    // A .toml file is left alone whatever it contains, so the project reader is the one to report
    // on it.
    if (std::filesystem::path(path).extension() == ".toml") return std::nullopt;
    // Streams are read once, by the command itself: not even opened here (a
    // FIFO's reader that closes loses what its writer has put in the pipe).
    std::error_code ec;
    if (path == "-" || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    InputFile in;
    uint8_t head[8] = {};
    if (in.open(path) || !in.regular()) return std::nullopt;
    const size_t got = static_cast<size_t>(std::min<uint64_t>(in.size(), sizeof head));
    if (!in.readAt(0, got, head)) return std::nullopt;
    const std::string kind = pictureKind(head, got);
    // One byte is a loose test: a text that begins with "6" or "r" passes too. It only decides
    // whether reading the whole file is worthwhile; decodeFontFile below has the last word.
    const bool fontLike = got >= 4 && (head[0] == 0x36 || head[0] == 0x72);
    if (kind.empty() && !fontLike) return std::nullopt;
    std::vector<uint8_t> bytes;
    // At most 64 MiB is read. A file that cannot be read within that gives no advice, and the
    // caller goes on to load it and report in its own way.
    if (in.readAll(64u << 20, bytes)) return std::nullopt;
    if (!kind.empty()) {
        DecodedPicture picture;
        std::string what = "a " + kind + " picture";
        // decodePicture gives a value on failure. A picture whose header is recognised but whose
        // data does not decode still gets the advice, with the kind from the header in place of
        // the fuller description.
        if (!decodePicture(bytes, path, PictureOptions{}, picture)) what = "a picture, " + picture.description;
        // The suggested command carries an absolute path, so it can be run from another folder. If
        // the path cannot be made absolute, ec is set and the path is shown as it was given.
        const std::filesystem::path full = std::filesystem::absolute(path, ec);
        return shownName(path) + ": " + what + ", not a project or a show. To make a show of it: 'retrace new DIR "
                      "--picture " + shownName(ec ? path : full.lexically_normal().string()) + "'";
    }
    FontFile font;
    if (!decodeFontFile(bytes, FontFormat::Psf, font)) {
        return shownName(path) + ": a " + font.kind + " font, not a project or a show: list it in a project's builtInFonts";
    }
    return std::nullopt;
}

namespace {

// What a file that is no project, image or program is, and what to do with it.
std::optional<std::string> notAProject(const std::string& path) {
    // Called by check once the file has turned out to be no image and no read error. The order
    // matters: a picture or font gets its specific advice, then anything that reads as TOML
    // returns nullopt so check goes on to build it, and only then is the file's general kind
    // looked up.
    if (auto advice = pictureOrFontAdvice(path)) return advice;
    if (isProjectLike(path)) return std::nullopt;
    if (const FileKind kind = fileKindOfFile(path); kind != FileKind::Unknown) {
        return shownName(path) + ": " + fileKindName(kind) + ", not a project or a show: " + notAShowAdvice(kind);
    }
    return shownName(path) + ": not a project, a content image or a standalone program: check takes a show.toml, "
                  "an image made by 'retrace pack -o' or a program made by 'retrace pack --exe' or '--win'";
}

// Refreshes a main-loop pass takes on a PC, over passes 20 to 60 (past the
// intro transition): the show's pace there.
double refreshesPerPass(const IntroImage& image, const TimingProfile& profile) {
    // Each call runs the show from its beginning. With 50 refreshes after 20 passes and 130 after
    // 60, the result is (130 - 50) / 40 = 2 refreshes a pass; the subtraction removes the intro
    // from the figure.
    auto refreshesAfter = [&](uint64_t passes) {
        // Every run gets a fresh copy, so nothing one run does to the image can reach the next,
        // and the caller's image stays const.
        auto copy = std::make_unique<IntroImage>(image);
        RenderOptions options;
        // A backstop for a show that never gets through the passes asked for. If both runs end at
        // this time, their counts are equal and the pace is 0, which paceWarning takes as no
        // measurement.
        options.untilSeconds = 3600;
        options.passes = passes;
        options.profile = profile;
        options.picture = PictureDemand::None;
        Machine pc(profile);
        runHeadless(*copy, pc, options);
        return pc.refreshes();
    };
    constexpr uint64_t kFrom = 20;
    constexpr uint64_t kTo = 60;
    return double(refreshesAfter(kTo) - refreshesAfter(kFrom)) / double(kTo - kFrom);
}

// A warning when the slowest PC paces the show more than 10 % away from the
// PC it is previewed on (its pc setting, else the default PC).
std::optional<std::string> paceWarning(const IntroImage& image) {
    std::string shownOn;
    // The empty first argument stands for no PC named on the command line, so the show's own
    // setting or the default decides. The name of the chosen PC comes back in shownOn.
    const std::optional<TimingProfile> own = choosePc("", showPc(image), &shownOn);
    const std::optional<TimingProfile> slowest = pcProfile(kSlowestPc);
    // A show already previewed on the slowest PC has nothing to be compared with.
    if (!own || !slowest || shownOn == kSlowestPc) return std::nullopt;
    const double here = refreshesPerPass(image, *own);
    const double there = refreshesPerPass(image, *slowest);
    // The difference counts in both directions and relative to the preview PC. With here = 2.0, a
    // value of 2.1 gives no warning and 4.0 does. Testing for zero first also keeps the division
    // below valid.
    if (here <= 0 || there <= 0 || std::abs(there - here) <= 0.1 * here) return std::nullopt;
    // More refreshes a pass means slower scrolling, so the ratio is inverted: 2 here and 4 there
    // gives 0.5, half the speed.
    const double speed = here / there;
    // Ratios within 0.02 of a half, a third or a quarter are put in words, and others become a
    // rounded percentage: 0.34 reads "a third of this speed", 0.45 reads "45 % of this speed".
    auto fraction = [](double r) -> std::string {
        if (std::abs(r - 0.5) < 0.02) return "half this speed";
        if (std::abs(r - 1.0 / 3) < 0.02) return "a third of this speed";
        if (std::abs(r - 0.25) < 0.02) return "a quarter of this speed";
        return std::to_string(static_cast<int>(std::lround(r * 100))) + " % of this speed";
    };
    char figures[160];
    std::snprintf(figures, sizeof figures, "%.2f refreshes a pass against %.2f on the %s", there, here,
                  shownOn.c_str());
    return "on " + pcDescription(kSlowestPc) + " (" + std::string(kSlowestPc) + ") the message scrolls at " +
           fraction(speed) + " (" + figures + "; --pc " + std::string(kSlowestPc) + " previews it)";
}

// An image, also one inside a program, is decoded and validated; anything else is tried as a
// project. Both routes fill findings, which are printed and counted in one place at the end. Only
// errors make the exit code 1; warnings alone leave it 0.
int check(const Options& o) {
    std::vector<Finding> findings;
    std::unique_ptr<IntroImage> checked;  // the image whose pace is compared, when it has no errors
    ImageBytes bytes = readImageBytes(o.input);
    if (bytes.source != ImageSource::Neither || !bytes.error.empty()) {
        const std::string file = o.input + bytes.where;
        if (!bytes.error.empty()) {
            findings.push_back({true, bytes.error, 0, 0, {}, "cannot be read", {}});
        } else {
            // Decoding yields an image or a single error. Limits are checked as a separate step
            // afterwards, so each setting out of range becomes a finding of its own with its byte
            // position.
            DecodeResult decoded = decodeImage(bytes.bytes.data(), bytes.bytes.size(), false);
            if (!decoded.image) {
                findings.push_back({true, file, 0, 0, {}, decoded.error, {}});
            } else {
                for (const ImageProblem& p : validateImage(*decoded.image)) {
                    if (p.field == "scrollText") continue;  // reported with the script
                    findings.push_back(
                        {true, file, 0, 0, "byte " + std::to_string(p.byte) + " (" + p.field + ")", p.message, {}});
                }
                appendScriptFindings(findings, *decoded.image, file, nullptr, false);
                // Moved out last, because the validation and the script check above still read the
                // image.
                checked = std::move(decoded.image);
            }
        }
    } else if (auto what = notAProject(o.input)) {
        // This answer replaces the findings, so no line of counts follows it.
        std::printf("%s\n", what->c_str());
        return 1;
    } else {
        // A stream already read is not opened again.
        const ProjectBuild build = buildProject(o.input, *builtInShow(), bytes.streamed ? &bytes.whole : nullptr);
        findings = build.findings;
        // Notes are printed at once, ahead of the findings, and are not counted as errors or
        // warnings.
        for (const Finding& n : build.notes) std::printf("%s\n", formatNote(n).c_str());
        if (!build.hasErrors()) checked = std::make_unique<IntroImage>(*build.image);
    }
    // Decided before the pace is measured, since that can mean four headless runs, two on each PC.
    // The pace finding is added before the loop below, so it is counted as a warning like the
    // rest.
    const bool hasErrors = std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.error; });
    if (checked && !hasErrors) {
        if (auto pace = paceWarning(*checked)) findings.push_back({false, o.input, 0, 0, {}, *pace, {}});
    }
    int errors = 0, warnings = 0;
    for (const Finding& f : findings) {
        print(stdout, f);
        (f.error ? errors : warnings) += 1;
    }
    std::printf("%s: %d error%s, %d warning%s\n", shownName(o.input).c_str(), errors, errors == 1 ? "" : "s", warnings,
                warnings == 1 ? "" : "s");
    return errors > 0 ? 1 : 0;
}

int unpack(const Options& o) {
    // Tested here because the option is not marked as required where the command is registered. It
    // comes before loading, so a missing -o is reported even when the image is bad too.
    if (o.output.empty()) {
        std::fprintf(stderr, "retrace unpack: give -o DIR\n");
        return 2;
    }
    ImageLoad load;
    // No image named means the built-in show, which is unpacked by the same path as a loaded one.
    if (o.input.empty()) {
        load.image = builtInShow();
    } else {
        load = loadPackedShow(o.input);
    }
    if (!load.image) {
        std::fprintf(stderr, "%s\n", load.error.c_str());
        return 1;
    }
    if (auto e = unpackImage(*load.image, o.output)) {
        std::fprintf(stderr, "%s\n", e->c_str());
        return 1;
    }
    return 0;
}

int studio(const Options& o) {
    std::string page;
    std::optional<std::string> e = studioPage(page);
    // The page is complete in memory before the output is touched, so failing to make it leaves an
    // existing file as it was.
    if (!e) e = writeFileAtomic(o.output, std::vector<uint8_t>(page.begin(), page.end()));
    if (e) {
        std::fprintf(stderr, "retrace studio: %s\n", e->c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: wrote the studio (%zu bytes): open it in a browser, from the disk, no server\n",
                 shownName(o.output).c_str(), page.size());
    return 0;
}

}  // namespace

void addAuthoringCommands(CLI::App& app, int& exitCode) {
    // The callbacks run later, while the app parses, when this function has long returned. They
    // copy this pointer, so the caller's variable must live until parsing is over.
    int* code = &exitCode;

    // The parser keeps references to these fields and writes to them while parsing. The callback's
    // copy of the shared pointer keeps them alive after this function returns; the other
    // subcommands do the same.
    auto packOptions = std::make_shared<Options>();
    CLI::App* packCommand = app.add_subcommand("pack", "Build a content image from a project file");
    packCommand->add_option("PROJECT", packOptions->input, "the project file (TOML)")->required();
    packCommand->add_option("-o,--output", packOptions->output, "write the content image to FILE");
    packCommand->add_option("--exe", packOptions->exe, "write a standalone program that plays the show to FILE");
    packCommand->add_option("--html", packOptions->html, "write a web page (one file) that plays the show to FILE");
    packCommand->add_option("--dos", packOptions->dos,
                            "write a DOS program (MZ .EXE, 386 and VGA) that plays the show to FILE");
    packCommand->add_option("--win", packOptions->win,
                            "write a Windows program (x86-64 .exe, sign it after packing if at all) that plays the "
                            "show to FILE");
    packCommand->add_flag("--force", packOptions->force,
                          "write even when the text's commands have errors (they are still reported; the player reads "
                          "them in its own way)");
    // Runs once the command's options have been stored. The parser takes no result from a
    // callback, so the exit code travels through the pointer.
    packCommand->callback([packOptions, code] { *code = pack(*packOptions); });

    auto checkOptions = std::make_shared<Options>();
    CLI::App* checkCommand =
        app.add_subcommand("check", "Report settings and scroll-text commands outside their limits");
    checkCommand->add_option("TARGET", checkOptions->input, "a project file, a content image or a standalone program")
        ->required();
    checkCommand->callback([checkOptions, code] { *code = check(*checkOptions); });

    auto newOptions = std::make_shared<Options>();
    CLI::App* newCommand = app.add_subcommand("new", "Write a small, complete project to start from");
    newCommand->add_option("DIR", newOptions->dir, "the directory to write it to (created; must not hold a show.toml)")
        ->required();
    newCommand->add_option("--picture", newOptions->picture,
                           "a picture file (PNG, JPEG, GIF, BMP) for the show, copied into DIR");
    newCommand->callback([newOptions, code] {
        // writeNewProject gives a value on failure. Without --picture the second argument is an
        // empty string.
        if (auto e = writeNewProject(newOptions->dir, newOptions->picture)) {
            std::fprintf(stderr, "retrace new: %s\n", e->c_str());
            *code = 1;
            return;
        }
        const std::string dir = shownName(newOptions->dir);
        std::printf("%s: a new project. Next:\n"
                    "  retrace play %s/show.toml --watch   # plays it, and again whenever a file changes\n"
                    "  retrace check %s/show.toml          # explains what the show will do\n"
                    "  retrace pack %s/show.toml -o show.rtrc\n",
                    dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str());
        // An empty result means no documentation folder was found, and the text then names the
        // files in the source tree instead of giving a path.
        const std::string docs = docsFolder();
        if (docs.empty()) {
            std::printf("docs/authoring.md of Retrace's source tells the rest; docs/scroller.md lists the commands "
                        "of the text.\n");
        } else {
            std::printf("%s/authoring.md tells the rest; %s/scroller.md lists the commands of the text.\n",
                        docs.c_str(), docs.c_str());
        }
        *code = 0;
    });

    auto studioOptions = std::make_shared<Options>();
    CLI::App* studioCommand =
        app.add_subcommand("studio", "Write the studio: one web page to make, check, watch and export a show in");
    // Being required, the output path is present whenever studio() runs, so that function does not
    // test for it.
    studioCommand->add_option("-o,--output", studioOptions->output, "the studio's page (HTML) to write")->required();
    studioCommand->callback([studioOptions, code] { *code = studio(*studioOptions); });

    auto unpackOptions = std::make_shared<Options>();
    CLI::App* unpackCommand = app.add_subcommand("unpack", "Write an image back as a project");
    // Left optional on purpose of the default: without IMAGE the input stays empty, which unpack
    // reads as the built-in show.
    unpackCommand->add_option("IMAGE", unpackOptions->input,
                              "a content image, or a program or web page pack wrote (default: the show built in)");
    unpackCommand->add_option("-o,--output", unpackOptions->output, "the directory to write the project to");
    unpackCommand->callback([unpackOptions, code] { *code = unpack(*unpackOptions); });
}

}  // namespace retrace
