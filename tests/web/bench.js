// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of the web page in Chromium.
//
//   node bench.js RETRACE_PROGRAM [SECONDS] [WIDTHxHEIGHT]
// One page of the show as built, headless: refresh rate and emulated speed,
// the display frames that showed a new refresh and the gaps between them,
// how busy the page's main thread is and the CPU all of Chromium's processes
// take, over SECONDS (20) of the show after its fade-in.
//
//   node bench.js RETRACE_PROGRAM --versus-js-dos [--rounds N] [--xvfb] [WIDTHxHEIGHT]
// The page beside js-dos (tests/web's dev dependency; DOSBox compiled to
// WebAssembly) running ../shared/bench/loop13h.asm, an equivalent mode-13h
// loop: each page in a fresh Chromium, in turn, N rounds (5); the CPU of
// Chromium's whole process tree over 10 s after a 5 s warm-up; each round's
// ratio and the median. Both pages come from one server on 127.0.0.1; every
// other host is unreachable. --xvfb runs a visible window under an Xvfb of
// its own instead of headless Chromium.
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const { execFileSync, spawn } = require("child_process");
const lib = require("./lib");

const argv = process.argv.slice(2);
const { puppeteer, retrace, chromium } = lib.browserTestArgs();
const flag = (name) => argv.includes(name);
const option = (name, fallback) => {
  const at = argv.indexOf(name);
  return at > 0 && at + 1 < argv.length ? argv[at + 1] : fallback;
};
const plain = argv.slice(1).filter((a, i, all) => !a.startsWith("--") && !(i > 0 && all[i - 1] === "--rounds"));
const sizeArg = plain.find((a) => /^\d+x\d+$/.test(a));
const [width, height] = (sizeArg || "1280x960").split("x").map(Number);

// CPU seconds of a process and all its descendants (from /proc).
function treeCpuSeconds(root) {
  const tick = 100;  // USER_HZ
  const children = new Map();
  const cpu = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync("/proc/" + entry + "/stat", "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const parent = Number(fields[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
      cpu.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / tick);
    } catch (e) {
      // gone meanwhile
    }
  }
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    total += cpu.get(pid) || 0;
    for (const c of children.get(pid) || []) stack.push(c);
  }
  return total;
}

function percentile(sorted, p) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : 0;
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// A visible window is made taller by the browser's own bars (tabs, address,
// the "controlled by automated software" line), so that the page itself
// gets about WIDTHxHEIGHT without the viewport being emulated.
const kBrowserBars = 140;

function launchArgs(dir, name, visible) {
  return lib.chromiumArgs(path.join(dir, "profile-" + name),
                          ["--window-size=" + width + "," + (height + (visible ? kBrowserBars : 0))]);
}

// ---- one page of the show, with the page's own counters ---------------------

async function pageFigures(dir) {
  const pageFile = path.join(dir, "show.html");
  execFileSync(retrace, ["pack", path.join(__dirname, "../../content/show.toml"), "--html", pageFile]);
  const seconds = Number(plain.find((a) => /^\d+(\.\d+)?$/.test(a)) || 20);
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true,
                                           args: launchArgs(dir, "page").concat(["--disable-gpu"]),
                                           defaultViewport: { width: width, height: height } });
  try {
    const page = await browser.newPage();
    await page.goto("file://" + pageFile, { waitUntil: "load" });
    await lib.sleep(500);
    await page.mouse.click(width / 2, height / 2);
    await lib.sleep(3000);  // past the start and the fade-in
    const cdp = await page.target().createCDPSession();
    await cdp.send("Performance.enable");
    const metric = async () => {
      const { metrics } = await cdp.send("Performance.getMetrics");
      return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
    };
    const state = () => page.evaluate(() => ({ refreshes: Module.retrace.refreshes, frames: Module.retrace.frames,
                                                emulated: Module.retrace.emulatedSeconds,
                                                clock: Module.retrace.clockSource(),
                                                drawing: Module.retrace.drawing,
                                                wall: performance.now() / 1000 }));
    const pid = browser.process().pid;
    const m0 = await metric(), s0 = await state(), cpu0 = treeCpuSeconds(pid);
    await lib.sleep(seconds * 1000);
    const m1 = await metric(), s1 = await state(), cpu1 = treeCpuSeconds(pid);
    const gaps = await page.evaluate((from, to) => {
      const r = Module.retrace, out = [];
      for (let i = Math.max(from + 1, to - r.frameGaps.length + 1); i < to; ++i) out.push(r.frameGaps[i % r.frameGaps.length]);
      return out;
    }, s0.frames, s1.frames);
    gaps.sort((a, b) => a - b);
    const wall = s1.wall - s0.wall;
    console.log(JSON.stringify({
      viewport: width + "x" + height,
      seconds: +wall.toFixed(2),
      clock: s1.clock,
      drawing: s1.drawing,
      refreshesPerSecond: +((s1.refreshes - s0.refreshes) / wall).toFixed(2),
      emulatedPerWallSecond: +((s1.emulated - s0.emulated) / wall).toFixed(4),
      framesPerSecond: +((s1.frames - s0.frames) / wall).toFixed(2),
      frameGapMs: { p50: +percentile(gaps, 0.5).toFixed(2), p95: +percentile(gaps, 0.95).toFixed(2),
                    p99: +percentile(gaps, 0.99).toFixed(2), max: +percentile(gaps, 1).toFixed(2),
                    over20ms: gaps.filter((g) => g > 20).length },
      mainThreadBusy: +((m1.TaskDuration - m0.TaskDuration) / wall).toFixed(3),
      scriptBusy: +((m1.ScriptDuration - m0.ScriptDuration) / wall).toFixed(3),
      chromiumCpu: +((cpu1 - cpu0) / wall).toFixed(3),
    }, null, 2));
  } finally {
    await browser.close();
  }
}

// ---- the page beside js-dos ---------------------------------------------------

const kJsDos = path.join(__dirname, "node_modules", "js-dos", "dist");
const kLoop = path.join(__dirname, "../../../shared/bench/loop13h.asm");

// DOSBox's settings for the loop, as the native side-by-side uses them.
const kDosboxConf = [
  "[sdl]", "autolock=false", "[dosbox]", "machine=svga_s3", "[render]", "frameskip=0", "aspect=false",
  "[cpu]", "core=normal", "cycles=auto", "[autoexec]", "mount c .", "c:", "LOOP13H.COM", "",
].join("\n");

function jsDosPage() {
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>js-dos</title>
<link rel="stylesheet" href="/js-dos/js-dos.css"><script src="/js-dos/js-dos.js"></script>
<style>html, body { margin: 0; height: 100%; background: #000; } #dos { width: 100%; height: 100%; }</style>
</head><body><div id="dos"></div><script>
fetch("/LOOP13H.COM").then((r) => r.arrayBuffer()).then((program) => {
  window.jsDos = Dos(document.getElementById("dos"), {
    pathPrefix: "/js-dos/emulators/", autoStart: true, noCloud: true, kiosk: true,
    dosboxConf: ${JSON.stringify(kDosboxConf)},
    initFs: [{ path: "LOOP13H.COM", contents: new Uint8Array(program) }],
  });
});
</script></body></html>`;
}

function serve(files) {
  const types = { ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm", ".html": "text/html" };
  const server = http.createServer((request, response) => {
    const url = request.url.split("?")[0];
    let body = files[url];
    let file = null;
    if (body === undefined && url.startsWith("/js-dos/")) {
      file = path.join(kJsDos, path.normalize(url.slice(8)));
      if (!file.startsWith(kJsDos) || !fs.existsSync(file) || !fs.statSync(file).isFile()) file = null;
    }
    if (body === undefined && !file) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "content-type": types[path.extname(file || url)] || "application/octet-stream" });
    if (file) fs.createReadStream(file).pipe(response);
    else response.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function startXvfb() {
  let n = 300 + Math.floor(Math.random() * 500);
  while (fs.existsSync("/tmp/.X11-unix/X" + n)) n += 1;
  const xvfb = spawn("Xvfb", [":" + n, "-screen", "0", (width + 100) + "x" + (height + kBrowserBars + 100) + "x24",
                              "-nolisten", "tcp"],
                     { stdio: "ignore" });
  return { process: xvfb, display: ":" + n, socket: "/tmp/.X11-unix/X" + n };
}

// CPU (cores) of a fresh Chromium showing url over `measure` s after `warmUp` s.
async function cost(dir, name, url, start, xvfb) {
  const args = launchArgs(dir, name, !!xvfb).concat(["--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                                                     "--autoplay-policy=no-user-gesture-required"]);
  const browser = await puppeteer.launch({
    executablePath: chromium, headless: !xvfb, args: args,
    defaultViewport: xvfb ? null : { width: width, height: height },
    env: xvfb ? Object.assign({}, process.env, { DISPLAY: xvfb.display }) : process.env,
  });
  try {
    const page = (await browser.pages())[0] || (await browser.newPage());
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(url, { waitUntil: "load" });
    await start(page);
    await lib.sleep(5000);
    const pid = browser.process().pid;
    const wall0 = process.hrtime.bigint(), cpu0 = treeCpuSeconds(pid);
    const check0 = await page.evaluate(() => (window.Module && Module.retrace ? Module.retrace.refreshes : 0));
    await lib.sleep(10000);
    const cpu1 = treeCpuSeconds(pid), wall1 = process.hrtime.bigint();
    const check1 = await page.evaluate(() => (window.Module && Module.retrace ? Module.retrace.refreshes : 0));
    const wall = Number(wall1 - wall0) / 1e9;
    const shown = await page.evaluate(() => (window.Module && Module.retrace ? Module.retrace.drawing : "") +
                                             (window.Module && Module.retrace ? ", " : "") + innerWidth + "x" + innerHeight);
    lib.check(errors.length === 0, name + " reported errors: " + errors.join("; "));
    return { cores: (cpu1 - cpu0) / wall, refreshesPerSecond: (check1 - check0) / wall, drawing: shown };
  } finally {
    await browser.close();
  }
}

async function versusJsDos(dir) {
  lib.check(fs.existsSync(path.join(kJsDos, "js-dos.js")), "js-dos is missing: run 'npm ci' in tests/web");
  lib.check(fs.existsSync(kLoop), kLoop + " is missing");
  const rounds = Number(option("--rounds", 5));
  const xvfbWanted = flag("--xvfb");
  const com = path.join(dir, "LOOP13H.COM");
  execFileSync("nasm", ["-f", "bin", "-o", com, kLoop]);
  const pageFile = path.join(dir, "show.html");
  execFileSync(retrace, ["pack", path.join(__dirname, "../../content/show.toml"), "--html", pageFile]);
  const server = await serve({ "/show.html": fs.readFileSync(pageFile), "/js-dos.html": jsDosPage(),
                               "/LOOP13H.COM": fs.readFileSync(com) });
  const base = "http://127.0.0.1:" + server.address().port;
  let xvfb = null;
  try {
    if (xvfbWanted) {
      xvfb = startXvfb();
      for (let i = 0; i < 100 && !fs.existsSync(xvfb.socket); ++i) await lib.sleep(50);
      lib.check(fs.existsSync(xvfb.socket), "Xvfb did not start");
    }
    const startRetrace = async (page) => {
      await lib.sleep(500);
      await page.mouse.click(width / 2, height / 2);
    };
    const startJsDos = async () => {};
    const ratios = [], ours = [], theirs = [];
    console.log((xvfb ? "under Xvfb, a visible window" : "headless") + ", " + width + "x" + height + ", " + rounds +
                " rounds: Chromium's CPU over 10 s after 5 s (cores)");
    for (let round = 1; round <= rounds; ++round) {
      // Alternate which goes first, so that neither always meets a warmer machine.
      const order = round % 2 ? ["retrace", "js-dos"] : ["js-dos", "retrace"];
      const got = {};
      for (const who of order) {
        got[who] = who === "retrace" ? await cost(dir, who, base + "/show.html", startRetrace, xvfb)
                                     : await cost(dir, who, base + "/js-dos.html", startJsDos, xvfb);
      }
      lib.check(got.retrace.refreshesPerSecond > 60, "the page ran " + got.retrace.refreshesPerSecond.toFixed(1) +
                " refreshes a second, not the machine's 70");
      const ratio = got.retrace.cores / got["js-dos"].cores;
      ours.push(got.retrace.cores);
      theirs.push(got["js-dos"].cores);
      ratios.push(ratio);
      console.log("round " + round + ": Retrace page " + got.retrace.cores.toFixed(3) + " (" + got.retrace.drawing +
                  ", " + got.retrace.refreshesPerSecond.toFixed(1) + " refreshes/s), js-dos " +
                  got["js-dos"].cores.toFixed(3) + " (" + got["js-dos"].drawing + "), ratio " + ratio.toFixed(3));
    }
    const range = (v) => Math.min(...v).toFixed(2) + "-" + Math.max(...v).toFixed(2);
    console.log("Retrace page " + range(ours) + " cores, js-dos " + range(theirs) + ", ratio " + range(ratios) +
                ", median " + median(ratios).toFixed(2));
  } finally {
    server.close();
    if (xvfb) xvfb.process.kill();
  }
}

async function main() {
  const dir = lib.tempDir("bench");
  try {
    if (flag("--versus-js-dos")) await versusJsDos(dir);
    else await pageFigures(dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => lib.fail(e.stack || String(e)));
