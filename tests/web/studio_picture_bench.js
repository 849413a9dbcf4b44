// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's time to open a large photo, in headless Chromium.
//
//   node studio_picture_bench.js RETRACE_PROGRAM [ROUNDS]
// Writes the studio with `retrace studio` and ROUNDS (5) 4000x3000 JPEGs (a
// fractal with its own grain each, made by ffmpeg), hands each to the
// studio's file input and measures the wall-clock time from the input's
// change to the show restarted on the converted picture: the file read, the
// decoding, fitting and quantising, the project built and checked and its
// page made. (A picture once converted is kept, so each round's is another
// file.) Prints the median and the worst.
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const lib = require("./lib");

const env = lib.browserTestArgs();
const retrace = env.retrace;
const rounds = Number(process.argv[3] || 5);
const ffmpeg = lib.findProgram("ffmpeg", "/usr/bin/ffmpeg");
lib.check(ffmpeg, "ffmpeg is not installed");

async function main() {
  const dir = lib.tempDir("studio-picture-bench");
  const file = lib.writeStudio(retrace, dir).file;
  const makeJpeg = (name, size, seed) => {
    const out = path.join(dir, name);
    execFileSync(ffmpeg, ["-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "mandelbrot=size=" + size + ":end_pts=8,noise=alls=24:allf=t:all_seed=" + seed,
                          "-q:v", "3", "-frames:v", "1", "-update", "1", out], { stdio: "pipe" });
    return fs.readFileSync(out).toString("base64");
  };
  const large = [];
  for (let round = 0; round < rounds; ++round) large.push(makeJpeg("large" + round + ".jpg", "4000x3000", round + 1));
  console.log("the 4000x3000 JPEGs: " + large.map((b) => Buffer.from(b, "base64").length).join(", ") + " bytes");
  await lib.withStudio(env, file, {}, async ({ page }) => {
    // Opens a picture through the file input; gives the milliseconds from
    // the change to the restart.
    const open = (name, base64) => page.evaluate((n, b) => new Promise((resolve, reject) => {
      const raw = atob(b);
      const bytes = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
      const input = document.getElementById("open");
      const files = new DataTransfer();
      files.items.add(new File([bytes], n, { type: "image/jpeg" }));
      input.files = files.files;
      const before = retraceStudio.restarts();
      const start = performance.now();
      input.dispatchEvent(new Event("change"));
      const poll = () => {
        if (retraceStudio.message()) return reject(new Error(retraceStudio.message()));
        if (retraceStudio.restarts() !== before) return resolve(performance.now() - start);
        setTimeout(poll, 1);
      };
      poll();
    }), name, base64);
    const times = [];
    for (let round = 0; round < rounds; ++round) times.push(await open("large" + round + ".jpg", large[round]));
    times.sort((a, b) => a - b);
    console.log("opening the 4000x3000 JPEG: median " + times[Math.floor(times.length / 2)].toFixed(0) + " ms, worst " +
                times[times.length - 1].toFixed(0) + " ms (" + rounds + " rounds)");
  });
  fs.rmSync(dir, { recursive: true, force: true });
}

main().catch((e) => lib.fail(e.stack || String(e)));
