// SPDX-License-Identifier: GPL-3.0-or-later
// The program `pack --exe` writes, as on a machine that has never seen
// Retrace: it names no shared library beyond the C library's own and SDL2,
// and run with an empty environment (HOME a fresh folder, only DISPLAY set)
// it shows the show in a window and renders the same state as `retrace`.
// Usage: node standalone_test.js RETRACE_PROGRAM [--sanitized]
// (--sanitized: a sanitizer build, whose player takes the sanitizer runtimes
// and is not stripped; the library list is not checked.)
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync, spawn, spawnSync } = require("child_process");
const lib = require("./lib");

const retrace = lib.retraceArgument();

// The C library's own libraries, and SDL2.
const allowed = new Set(["libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
                         "ld-linux-x86-64.so.2", "libSDL2-2.0.so.0"]);

async function main() {
  const dir = lib.tempDir("exe");
  const show = lib.packTestShow(retrace, dir, "Standalone test");
  const program = path.join(dir, "myshow");
  execFileSync(retrace, ["pack", show.project, "--exe", program]);

  const sanitized = process.argv.includes("--sanitized");
  const dynamic = execFileSync("readelf", ["-d", program], { encoding: "utf8" });
  const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  lib.check(needed.length > 0, "readelf found no NEEDED entries");
  if (!sanitized) {
    for (const name of needed) lib.check(allowed.has(name), "the program needs " + name + " (" + needed.join(", ") + ")");
    lib.check(!/\.symtab/.test(execFileSync("readelf", ["-S", "-W", program], { encoding: "utf8" })),
              "the program is not stripped");
  }

  const home = path.join(dir, "home");
  fs.mkdirSync(home);
  const bare = { HOME: home };

  // Headless: the same state as retrace renders for the same image.
  const own = execFileSync(program, ["render", "--passes", "40", "--state", "-"], { env: bare });
  const reference = execFileSync(retrace, ["render", show.image, "--passes", "40", "--state", "-"]);
  lib.check(own.equals(reference), "the program's state differs from retrace render's");
  const help = execFileSync(program, ["--help"], { env: bare, encoding: "utf8" });
  for (const word of ["Standalone test", "--fullscreen", "--scale", "--mute", "render"]) {
    lib.check(help.includes(word), "--help does not mention " + word);
  }
  lib.check(!/\bpack\b|\bunpack\b|\bcheck\b/.test(help), "--help offers authoring tools");
  // A bad number: one line naming it, exit 2, and nothing run or written.
  const stateFile = path.join(dir, "state.json");
  for (const until of ["abc", "-1", "2678401"]) {  // above 31 days
    for (const state of [stateFile, "-"]) {
      const r = spawnSync(program, ["render", "--until", until, "--state", state], { env: bare, encoding: "utf8" });
      const what = "render --until " + until + " --state " + state;
      lib.check(r.status === 2, what + " exits with " + r.status + ", not 2: " + r.stderr);
      lib.check(/^myshow: --until .*\n$/.test(r.stderr), what + " says " + JSON.stringify(r.stderr));
      lib.check(r.stdout === "" && !fs.existsSync(stateFile), what + " wrote a state");
    }
  }

  const xvfb = lib.findProgram("Xvfb");
  lib.check(xvfb, "Xvfb is not installed");
  lib.check(lib.findProgram("import"), "ImageMagick's import is needed for the screenshots");
  let n = 200 + (process.pid % 50);
  while (fs.existsSync("/tmp/.X" + n + "-lock") || fs.existsSync("/tmp/.X11-unix/X" + n)) ++n;
  const display = ":" + n;
  const server = spawn(xvfb, [display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"], { stdio: "ignore" });
  let player = null;
  try {
    for (let i = 0; i < 100 && !fs.existsSync("/tmp/.X11-unix/X" + n); ++i) await lib.sleep(100);
    lib.check(fs.existsSync("/tmp/.X11-unix/X" + n), "Xvfb did not start on " + display);
    let ended = null;
    player = spawn(program, ["--scale", "2"], { env: { HOME: home, DISPLAY: display }, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    player.stdout.on("data", (d) => { output += d; });
    player.stderr.on("data", (d) => { output += d; });
    player.on("exit", (code) => { ended = code; });

    // Without a window manager the 640 x 480 window stands centred.
    const rect = { x: (1024 - 640) / 2, y: (768 - 480) / 2, width: 640, height: 480 };
    const picture = lib.pictureColours(show.image);
    const wanted = 0.5 * rect.width * rect.height * picture.lit / 64000;
    const colours = picture.colours;
    const shotFile = path.join(dir, "shot.ppm");
    let best = 0;
    for (let attempt = 0; attempt < 40 && best < wanted && ended === null; ++attempt) {
      await lib.sleep(500);
      try {
        execFileSync("import", ["-display", display, "-window", "root", "-depth", "8", "ppm:" + shotFile],
                     { stdio: "ignore" });
      } catch (e) {
        continue;
      }
      best = Math.max(best, lib.countPictureColours(lib.readPpm(fs.readFileSync(shotFile)), rect, colours));
    }
    lib.check(ended === null, "the program ended early (" + ended + "): " + output);
    lib.check(best >= wanted, "the picture did not appear in the window: " + best + " pixels of its colours, " +
                              Math.round(wanted) + " wanted; output: " + output);
    const windows = execFileSync("xwininfo", ["-display", display, "-root", "-tree"], { encoding: "utf8" });
    lib.check(windows.includes('"Standalone test"'), "no window is titled with the show's title:\n" + windows);
  } finally {
    if (player && player.exitCode === null) player.kill("SIGKILL");
    server.kill("SIGTERM");
  }
  fs.rmSync(dir, { recursive: true, force: true });
  console.log("standalone program test passed");
}

main().catch((e) => lib.fail(e.stack || String(e)));
