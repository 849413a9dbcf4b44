// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's time from an edit of the message to the show's first
// picture after it, in headless Chromium.
//
//   node studio_bench.js RETRACE_PROGRAM [ROUNDS]
// Writes the studio with `retrace studio`, and at moments 1, 5, 20 and 60 s
// of the show, ROUNDS (5) times each, sets a new text through
// window.retraceStudio and measures the wall-clock time until the restarted
// preview has shown its first refresh (the seek to the moment included);
// prints each moment's median and worst.
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const lib = require("./lib");

const puppeteer = lib.loadPuppeteer();
const retrace = process.argv[2] && path.resolve(process.argv[2]);
lib.check(retrace && fs.existsSync(retrace), "give the retrace program as the first argument");
const rounds = Number(process.argv[3] || 5);
const chromium = lib.findProgram("chromium", "/usr/bin/chromium");
lib.check(chromium, "chromium is not installed");

async function main() {
  const dir = lib.tempDir("studio-bench");
  const file = path.join(dir, "studio.html");
  execFileSync(retrace, ["studio", "-o", file], { stdio: "pipe" });
  const args = ["--no-first-run", "--disable-gpu", "--user-data-dir=" + path.join(dir, "profile")];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: args,
                                           defaultViewport: { width: 1280, height: 800 } });
  try {
    const page = await browser.newPage();
    await page.goto("file://" + file, { waitUntil: "load" });
    await page.waitForFunction(() => window.retraceStudio && window.retraceStudio.ready, { timeout: 30000 });
    for (const at of [1, 5, 20, 60]) {
      const times = [];
      for (let round = 0; round < rounds; ++round) {
        await page.evaluate((t) => retraceStudio.seek(t), at);
        await page.waitForFunction(() => retraceStudio.firstShown() !== null, { timeout: 30000 });
        await new Promise((resolve) => setTimeout(resolve, 200));
        times.push(await page.evaluate((n) => new Promise((resolve) => {
          const start = performance.now();
          retraceStudio.pause(true);  // the moment stays where it is between the edit and the picture
          retraceStudio.setText("Edit " + n + ": [Ts 2]faster, [Ts 1]and again.          ");
          const poll = () => (retraceStudio.firstShown() !== null ? resolve(performance.now() - start) : setTimeout(poll, 1));
          poll();
        }), round));
        await page.evaluate(() => retraceStudio.pause(false));
      }
      times.sort((a, b) => a - b);
      console.log("edit at " + at + " s: median " + times[Math.floor(times.length / 2)].toFixed(0) + " ms, worst " +
                  times[times.length - 1].toFixed(0) + " ms (" + rounds + " rounds)");
    }
  } finally {
    await browser.close();
  }
  fs.rmSync(dir, { recursive: true, force: true });
}

main().catch((e) => lib.fail(e.stack || String(e)));
