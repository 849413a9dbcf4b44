// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's program and picture exports in headless Chromium, driven
// through window.retraceStudio: for a table of projects, the Linux and
// Windows programs are the bytes `retrace pack --exe` and `--win` write, the
// PNG of a moment the bytes `retrace render --until T --png`, and the GIF of
// a stretch the bytes `retrace render --from A --until B --video F.gif`.
// Times and sizes the exports refuse get render's own words.
// Usage: node studio_exports_test.js RETRACE_PROGRAM
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync, spawnSync } = require("child_process");
const lib = require("./lib");

const env = lib.browserTestArgs();
const retrace = env.retrace;

// Projects: the starting one, and changes of it that reach other parts of
// the programs (the title in the Windows program's version information,
// outside ASCII and at its longest; the text, the settings and the tune in
// the image).
const kProjects = [
  { what: "the starting project", files: {}, png: ["2.5", ""], gif: ["", "1.5", ""] },
  { what: "a title outside ASCII, another text and tune",
    files: { "text.txt": () => "Gr\u00fc\u00dfe [Ts 2]schnell[Ts 1] und zur\u00fcck.   ",
             "tune.rtttl": () => "Other:d=4,o=5,b=180:c,e,g,8c6,p,g\n",
             "show.toml": (t) => t.replace('title = "My first show"', 'title = "Caf\u00e9 \u{1F600} show"') },
    png: ["7.25", "640x480"], gif: ["2.25", "4", "320x240"] },
  { what: "the longest title (64 bytes of UTF-8), other settings",
    files: { "show.toml": (t) => t.replace('title = "My first show"', 'title = "' + "Long".repeat(15) + '\u{1F600}"')
                                  .replace("# bandY = 158", "bandY = 160").replace("# introTransition = 9", "introTransition = 3") },
    png: ["1.234", "321x240"], gif: ["0.5", "2.5", "321x240"] },
];

// What `retrace render PROJECT --until T --png F [--size S]` writes.
function renderedPng(toml, until, size) {
  const png = path.join(path.dirname(toml), "..", "render.png");
  execFileSync(retrace, ["render", toml, "--until", until, "--png", png, "--quiet"].concat(size ? ["--size", size] : []),
               { stdio: "pipe" });
  return fs.readFileSync(png);
}

async function main() {
  const dir = lib.tempDir("studio-exports");
  const studioFile = lib.writeStudio(retrace, dir).file;
  const project = path.join(dir, "project");
  execFileSync(retrace, ["new", project], { stdio: "pipe" });
  const starting = {};
  for (const name of ["show.toml", "text.txt", "tune.rtttl"]) starting[name] = fs.readFileSync(path.join(project, name), "utf8");

  const gifBytes = [];
  let haveWindows = false;
  await lib.withStudio(env, studioFile, {}, async ({ page, errors }) => {
    const exported = async (call, ...args) => {
      const b64 = await page.evaluate(call, ...args);
      return b64 === null ? null : Buffer.from(b64, "base64");
    };

    for (const p of kProjects) {
      const files = {};
      for (const name of Object.keys(starting)) files[name] = p.files[name] ? p.files[name](starting[name]) : starting[name];
      for (const name of Object.keys(files)) {
        fs.writeFileSync(path.join(project, name), files[name]);
        await page.evaluate((n, t) => retraceStudio.setFile(n, t), name, files[name]);
      }
      const findings = await page.evaluate(() => retraceStudio.findings().filter((f) => f.error).map((f) => f.formatted));
      lib.check(findings.length === 0, p.what + ": the studio finds errors: " + findings.join("; "));
      const toml = path.join(project, "show.toml");

      const exe = path.join(dir, "pack-program"), win = path.join(dir, "pack-program.exe");
      execFileSync(retrace, ["pack", toml, "--exe", exe], { stdio: "pipe" });
      // A retrace built without the Windows program says so, and its studio has none.
      const packWin = spawnSync(retrace, ["pack", toml, "--win", win], { encoding: "utf8" });
      haveWindows = packWin.status === 0;
      lib.check(haveWindows || packWin.stderr.includes("built without the Windows program"),
                "retrace pack --win failed: " + packWin.stderr);
      const gotExe = await exported(() => retraceStudio.exportExe());
      const wantExe = fs.readFileSync(exe);
      lib.check(gotExe && gotExe.equals(wantExe), p.what + ": the Linux program differs from retrace pack --exe (" +
                (gotExe ? gotExe.length : "none") + " and " + wantExe.length + " bytes)");
      const gotWin = await exported(() => retraceStudio.exportWin());
      if (haveWindows) {
        const wantWin = fs.readFileSync(win);
        lib.check(gotWin && gotWin.equals(wantWin), p.what + ": the Windows program differs from retrace pack --win (" +
                  (gotWin ? gotWin.length : "none") + " and " + wantWin.length + " bytes)");
      } else {
        lib.check(gotWin === null, "a studio of a retrace without the Windows program exports one");
      }

      // The PNG of a moment, as render writes it (raw without a size).
      const [until, pngSize] = p.png;
      const gotPng = await exported((a, b) => retraceStudio.exportPng(a, b), until, pngSize);
      lib.check(gotPng && gotPng.equals(renderedPng(toml, until, pngSize)), p.what + ": the PNG at " + until +
                " s differs from retrace render's");

      // The GIF of a stretch, as render writes it (a size not 4:3 gets black bars).
      const [from, gifUntil, size] = p.gif;
      const gif = path.join(dir, "render.gif");
      execFileSync(retrace, ["render", toml, "--until", gifUntil, "--video", gif, "--quiet"]
                   .concat(from ? ["--from", from] : [], size ? ["--size", size] : []), { stdio: "pipe" });
      const wantGif = fs.readFileSync(gif);
      const gotGif = await exported((a, b, c) => retraceStudio.exportGif(a, b, c), from, gifUntil, size);
      lib.check(gotGif && gotGif.equals(wantGif), p.what + ": the GIF of " + (from || "0") + " to " + gifUntil + " s differs " +
                "from retrace render's (" + (gotGif ? gotGif.length : "none: " + (await page.evaluate(() => retraceStudio.message()))) +
                " and " + wantGif.length + " bytes)");
      gifBytes.push(wantGif.length);
    }

    // Times and sizes render refuses: the studio gives render's words, and no file.
    for (const [from, until, size] of [["2", "2", ""], ["", "soon", ""], ["", "2", "100x100"], ["-1", "2", ""]]) {
      const args = ["render", path.join(project, "show.toml"), "--until", until, "--video", path.join(dir, "refused.gif")]
        .concat(from ? ["--from", from] : [], size ? ["--size", size] : []);
      const said = spawnSync(retrace, args, { encoding: "utf8" }).stderr.trim().replace(/^retrace: /, "");
      const got = await page.evaluate((a, b, c) => [retraceStudio.exportGif(a, b, c), retraceStudio.message()], from, until, size);
      lib.check(got[0] === null && got[1] === "The GIF cannot be made: " + said,
                "the GIF of " + JSON.stringify([from, until, size]) + " gives " + JSON.stringify(got[1]) +
                ", render says " + JSON.stringify(said));
    }

    // The moment on screen: paused, the PNG is render's at the time shown.
    await page.evaluate(() => { retraceStudio.seek(3.5); retraceStudio.pause(true); });
    await page.waitForFunction(() => retraceStudio.firstShown() !== null, { timeout: 20000 });
    const shown = await page.evaluate(() => retraceStudio.time().toFixed(3));
    const gotShown = await exported(() => retraceStudio.exportPng(undefined, "640x480"));
    lib.check(gotShown && gotShown.equals(renderedPng(path.join(project, "show.toml"), shown, "640x480")),
              "the PNG of the moment on screen (" + shown + " s) differs from retrace render --until " + shown);

    // With an error in the project, nothing is exported, as pack writes nothing.
    await page.evaluate(() => retraceStudio.setFile("show.toml", retraceStudio.file("show.toml") + "\nbandY = 999\n"));
    lib.check((await page.evaluate(() => [retraceStudio.exportExe(), retraceStudio.exportWin(), retraceStudio.exportPng(1),
                                          retraceStudio.exportGif(0, 1)])).every((x) => x === null),
              "a project with an error exports a program or a picture");
    lib.check(errors.length === 0, "the page reported errors: " + errors.join("; "));
  });
  console.log("studio exports: the Linux" + (haveWindows ? " and Windows programs" : " program") + " for " +
              kProjects.length + " projects are the bytes retrace pack writes, the GIFs (" + gifBytes.join(", ") +
              " bytes) retrace render's");
}

main().catch((e) => lib.fail(e.stack || String(e)));
