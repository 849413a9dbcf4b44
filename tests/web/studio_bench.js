// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's time from an edit of the message to the show's first
// picture after it, in headless Chromium, for the show as built and for
// the starting project.
//
//   node studio_bench.js RETRACE_PROGRAM [ROUNDS [SECONDS...]]
// Writes the studio with `retrace studio`. For each project, at moments
// 1, 5, 20 and 60 s of the show (or the SECONDS given), ROUNDS (9) times each, sets a new text
// through window.retraceStudio while the show plays and measures the
// wall-clock time until the page in the preview has drawn the first
// refresh of the show restarted on the new image (the build, the hand-over
// and the seek to the moment included); prints each moment's median and
// worst, and of all edits of the project.
//
// The show as built is the project `retrace unpack` gives for it, opened
// as its settings and its text (its picture is the one the studio's show
// as built carries: the same bytes, which is checked against `retrace
// pack`).
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const lib = require("./lib");

const env = lib.browserTestArgs();
const retrace = env.retrace;
const rounds = Number(process.argv[3] || 9);
const kMoments = process.argv.length > 4 ? process.argv.slice(4).map(Number) : [1, 5, 20, 60];

const median = (sorted) => sorted[Math.floor(sorted.length / 2)];

// The edits of one project: the text set anew at each moment, rounds times.
async function measure(page, name) {
  const all = [];
  const original = await page.evaluate(() => retraceStudio.text());
  for (const at of kMoments) {
    const times = [];
    for (let round = 0; round < rounds; ++round) {
      await page.evaluate((t) => retraceStudio.seek(t), at);
      await page.waitForFunction(() => retraceStudio.firstShown() !== null, { timeout: 30000 });
      await new Promise((resolve) => setTimeout(resolve, 150));
      times.push(await page.evaluate((n, text) => new Promise((resolve) => {
        const frame = document.getElementById("preview").contentWindow;
        const start = performance.now();
        retraceStudio.setText("Edit " + n + ": [Ts 2]faster, [Ts 1]and again.   " + text);
        const drawn = frame.Module.retrace.frames;
        const poll = () => {
          const p = frame.Module.retrace;
          if (retraceStudio.firstShown() !== null && p.frames > drawn) resolve(performance.now() - start);
          else setTimeout(poll, 0);
        };
        poll();
      }), round, original));
    }
    times.sort((a, b) => a - b);
    all.push(...times);
    console.log(name + ", edit at " + at + " s: median " + median(times).toFixed(0) + " ms, worst " +
                times[times.length - 1].toFixed(0) + " ms (" + rounds + " edits)");
  }
  all.sort((a, b) => a - b);
  console.log(name + ", every edit: median " + median(all).toFixed(0) + " ms, worst " + all[all.length - 1].toFixed(0) +
              " ms (" + all.length + " edits)");
}

async function main() {
  const dir = lib.tempDir("studio-bench");
  const file = lib.writeStudio(retrace, dir).file;
  const built = path.join(dir, "built");
  execFileSync(retrace, ["unpack", "-o", built], { stdio: "pipe" });
  execFileSync(retrace, ["pack", path.join(built, "show.toml"), "-o", path.join(dir, "built.rtrc")], { stdio: "pipe" });
  const builtToml = fs.readFileSync(path.join(built, "show.toml"), "utf8").replace(/^picture = .*$/m,
                                                                                 "# the picture as built");
  const builtText = fs.readFileSync(path.join(built, "text.txt"), "utf8");

  await lib.withStudio(env, file, {}, async ({ page }) => {
    await measure(page, "the starting project");

    await page.evaluate((toml, text) => { retraceStudio.setFile("show.toml", toml); retraceStudio.setText(text); },
                        builtToml, builtText);
    const image = Buffer.from(await page.evaluate(() => retraceStudio.exportImage()) || "", "base64");
    lib.check(image.equals(fs.readFileSync(path.join(dir, "built.rtrc"))),
              "the studio's show as built is not the image retrace pack writes for it");
    await measure(page, "the show as built");
  });
  fs.rmSync(dir, { recursive: true, force: true });
}

main().catch((e) => lib.fail(e.stack || String(e)));
