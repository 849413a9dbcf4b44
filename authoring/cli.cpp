/*
 * Builds content images and standalone programs from project files, checks any of these, and
 * writes an image back as a project. addAuthoringCommands registers the subcommands, and the
 * parser runs the callback of the one given, which passes its filled Options to pack, check or
 * unpack. The handler's result goes to the caller's exit code: 0 for success, 1 for a failure or
 * reported errors, 2 when a needed output option is absent. Problems in a project or image are
 * gathered as Finding values and printed, to stderr by pack and to stdout by check.
 */
#include "authoring/cli.hpp"

#include <cstdio>
#include <memory>

#include "authoring/file_util.hpp"
#include "authoring/image_file.hpp"
#include "authoring/image_format.hpp"
#include "authoring/project.hpp"
#include "authoring/script_check.hpp"
#include "authoring/standalone.hpp"

namespace retrace {

namespace {

// Shared by the three commands, each of which fills only the fields it has options for. An empty
// string means that the option was not given.
struct Options {
    std::string input;
    std::string output;
    std::string exe;
};

void print(std::FILE* to, const Finding& f) { std::fprintf(to, "%s\n", formatFinding(f).c_str()); }

int pack(const Options& o) {
    if (o.output.empty() && o.exe.empty()) {
        std::fprintf(stderr, "retrace pack: give -o FILE (an image) or --exe FILE (a standalone program)\n");
        return 2;
    }
    // The built-in show is a temporary that ends with this statement, so nothing kept in the build
    // may point into it.
    const ProjectBuild build = buildProject(o.input, *builtInShow());
    // Printed before the test for errors, so warnings also show when the build succeeds.
    for (const Finding& f : build.findings) print(stderr, f);
    if (build.hasErrors()) return 1;
    const std::vector<uint8_t> bytes = encodeImage(*build.image);
    // Both outputs or neither.
    FileTransaction files;
    // Holds the first error. Each later step runs only while it is empty, so commit() is reached
    // only when every requested output has been added.
    std::optional<std::string> e;
    if (!o.output.empty()) e = files.add(o.output, bytes);
    if (!e && !o.exe.empty()) {
        std::vector<uint8_t> program;
        e = standaloneProgram(bytes, program);
        if (!e) e = files.add(o.exe, program, true);
    }
    if (!e) e = files.commit();
    if (e) {
        std::fprintf(stderr, "%s\n", e->c_str());
        return 1;
    }
    return 0;
}

// Script findings with places in the text (a project's text file, or the
// image's text area as one line).
void addScriptFindings(std::vector<Finding>& out, const IntroImage& image, const std::string& file,
                       const Cp437Text* places, bool skipOverrun) {
    // The whole text area is scanned, not just the part in use, so offsets in the findings are
    // byte positions in scrollText.
    const ScriptScan scan = scanScript(image.scrollText.data(), image.scrollText.size(), image);
    for (const ScriptFinding& s : scan.findings) {
        // Drops the overrun report at the end of the area when the caller already has a finding
        // for the text file. The match is on the wording of the message, so a change to that
        // wording in the script scan has to be made here too.
        if (skipOverrun && !scan.reachesEnd && s.end >= image.scrollText.size() &&
            s.message.find("runs past the end") != std::string::npos) {
            continue;
        }
        Finding f;
        f.error = s.error;
        f.file = file;
        if (places != nullptr) {
            // An offset past the table of places takes the end of the text: with 480 places, a
            // finding at byte 500 is shown there.
            const TextPlace at = s.start < places->places.size() ? places->places[s.start] : places->end;
            f.line = at.line;
            f.column = at.column;
        } else {
            f.line = 1;
            // The image's text counts as a single line, and columns start at 1, so byte 0 is
            // column 1.
            f.column = static_cast<int>(s.start) + 1;
            f.place = "scrollText byte " + std::to_string(s.start);
        }
        f.message = s.message;
        f.text = commandText(image.scrollText.data(), image.scrollText.size(), s.start, s.end);
        out.push_back(std::move(f));
    }
}

// Tries the target as an image or standalone program first and treats it as a project only when it
// is neither. Warnings alone still give exit code 0.
int check(const Options& o) {
    std::vector<Finding> findings;
    ImageBytes bytes = readImageBytes(o.input);
    // A read error also comes this way, so an unreadable target is reported once and not tried
    // again as a project.
    if (bytes.source != ImageSource::Neither || !bytes.error.empty()) {
        const std::string file = o.input + bytes.where;
        if (!bytes.error.empty()) {
            findings.push_back({true, bytes.error, 0, 0, {}, "cannot be read", {}});
        } else {
            DecodeResult decoded = decodeImage(bytes.bytes.data(), bytes.bytes.size(), false);
            if (!decoded.image) {
                findings.push_back({true, file, 0, 0, {}, decoded.error, {}});
            } else {
                // Every problem becomes a finding of its own, so one run lists them all.
                for (const ImageProblem& p : validateImage(*decoded.image)) {
                    if (p.field == "scrollText") continue;  // reported with the script
                    findings.push_back(
                        {true, file, 0, 0, "byte " + std::to_string(p.byte) + " (" + p.field + ")", p.message, {}});
                }
                addScriptFindings(findings, *decoded.image, file, nullptr, false);
            }
        }
    } else {
        // A stream already read is not opened again.
        const ProjectBuild build = buildProject(o.input, *builtInShow(), bytes.streamed ? &bytes.whole : nullptr);
        findings = build.findings;
        if (!build.textFile.empty() && !build.text.bytes.empty()) {
            bool textError = false;
            // Any finding against the text file counts here, a warning as much as an error.
            for (const Finding& f : findings) textError = textError || f.file == build.textFile;
            addScriptFindings(findings, *build.image, build.textFile, &build.text, textError);
        }
    }
    int errors = 0, warnings = 0;
    for (const Finding& f : findings) {
        print(stdout, f);
        (f.error ? errors : warnings) += 1;
    }
    std::printf("%s: %d error%s, %d warning%s\n", o.input.c_str(), errors, errors == 1 ? "" : "s", warnings,
                warnings == 1 ? "" : "s");
    return errors > 0 ? 1 : 0;
}

int unpack(const Options& o) {
    if (o.output.empty()) {
        std::fprintf(stderr, "retrace unpack: give -o DIR\n");
        return 2;
    }
    ImageLoad load;
    // No input is a valid request here: it unpacks the built-in show.
    if (o.input.empty()) {
        load.image = builtInShow();
    } else {
        load = loadImageFile(o.input);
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

}  // namespace

// The callbacks run during parsing, after this function has returned, so exitCode must live at
// least until the parser is done.
void addAuthoringCommands(CLI::App& app, int& exitCode) {
    int* code = &exitCode;

    // The parser keeps references to these strings and fills them while parsing. The callback's
    // copy of the shared pointer keeps them alive until then.
    auto packOptions = std::make_shared<Options>();
    CLI::App* packCommand = app.add_subcommand("pack", "Build a content image from a project file");
    packCommand->add_option("PROJECT", packOptions->input, "the project file (TOML)")->required();
    packCommand->add_option("-o,--output", packOptions->output, "write the content image to FILE");
    packCommand->add_option("--exe", packOptions->exe, "write a standalone program that plays the show to FILE");
    packCommand->callback([packOptions, code] { *code = pack(*packOptions); });

    auto checkOptions = std::make_shared<Options>();
    CLI::App* checkCommand =
        app.add_subcommand("check", "Report settings and scroll-text commands outside their limits");
    checkCommand->add_option("TARGET", checkOptions->input, "a project file, a content image or a standalone program")
        ->required();
    checkCommand->callback([checkOptions, code] { *code = check(*checkOptions); });

    auto unpackOptions = std::make_shared<Options>();
    CLI::App* unpackCommand = app.add_subcommand("unpack", "Write an image back as a project");
    unpackCommand->add_option("IMAGE", unpackOptions->input,
                              "a content image or a standalone program (default: the show built in)");
    unpackCommand->add_option("-o,--output", unpackOptions->output, "the directory to write the project to");
    unpackCommand->callback([unpackOptions, code] { *code = unpack(*unpackOptions); });
}

}  // namespace retrace
