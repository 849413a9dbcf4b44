// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of the web page in headless Chromium: refresh rate and emulated
// speed, the display frames that showed a new refresh and the gaps between
// them, how busy the page's main thread is and
// the CPU all of Chromium's processes take, over a stretch of the show.
// Usage: node bench.js RETRACE_PROGRAM [SECONDS] [WIDTHxHEIGHT]
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const puppeteer = require("puppeteer-core");
const lib = require("./lib");

const retrace = process.argv[2];
lib.check(retrace && fs.existsSync(retrace), "give the retrace program as the first argument");
const seconds = Number(process.argv[3] || 20);
const [width, height] = (process.argv[4] || "1280x960").split("x").map(Number);
const chromium = lib.findProgram("chromium", "/usr/bin/chromium");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

async function main() {
  const dir = lib.tempDir("bench");
  const pageFile = path.join(dir, "show.html");
  execFileSync(retrace, ["pack", path.join(__dirname, "../../content/show.toml"), "--html", pageFile]);
  const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-first-run", "--disable-gpu", "--user-data-dir=" + path.join(dir, "profile")];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: args,
                                           defaultViewport: { width: width, height: height } });
  try {
    const page = await browser.newPage();
    await page.goto("file://" + pageFile, { waitUntil: "load" });
    await sleep(500);
    await page.mouse.click(width / 2, height / 2);
    await sleep(3000);  // past the start and the fade-in
    const cdp = await page.target().createCDPSession();
    await cdp.send("Performance.enable");
    const metric = async () => {
      const { metrics } = await cdp.send("Performance.getMetrics");
      return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
    };
    const state = () => page.evaluate(() => ({ refreshes: Module.retrace.refreshes, frames: Module.retrace.frames,
                                                emulated: Module.retrace.emulatedSeconds,
                                                clock: Module.retrace.clockSource(),
                                                wall: performance.now() / 1000 }));
    const pid = browser.process().pid;
    const m0 = await metric(), s0 = await state(), cpu0 = treeCpuSeconds(pid);
    await sleep(seconds * 1000);
    const m1 = await metric(), s1 = await state(), cpu1 = treeCpuSeconds(pid);
    const gaps = await page.evaluate((from, to) => {
      const r = Module.retrace, out = [];
      for (let i = Math.max(from + 1, to - r.frameGaps.length + 1); i < to; ++i) out.push(r.frameGaps[i % r.frameGaps.length]);
      return out;
    }, s0.frames, s1.frames);
    gaps.sort((a, b) => a - b);
    const wall = s1.wall - s0.wall;
    const result = {
      viewport: width + "x" + height,
      seconds: +wall.toFixed(2),
      clock: s1.clock,
      refreshesPerSecond: +((s1.refreshes - s0.refreshes) / wall).toFixed(2),
      emulatedPerWallSecond: +((s1.emulated - s0.emulated) / wall).toFixed(4),
      framesPerSecond: +((s1.frames - s0.frames) / wall).toFixed(2),
      frameGapMs: { p50: +percentile(gaps, 0.5).toFixed(2), p95: +percentile(gaps, 0.95).toFixed(2),
                      p99: +percentile(gaps, 0.99).toFixed(2), max: +percentile(gaps, 1).toFixed(2),
                      over20ms: gaps.filter((g) => g > 20).length },
      mainThreadBusy: +((m1.TaskDuration - m0.TaskDuration) / wall).toFixed(3),
      scriptBusy: +((m1.ScriptDuration - m0.ScriptDuration) / wall).toFixed(3),
      chromiumCpu: +((cpu1 - cpu0) / wall).toFixed(3),
    };
    console.log(JSON.stringify(result, null, 2));
  } finally {
    await browser.close();
  }
  fs.rmSync(dir, { recursive: true, force: true });
}

main().catch((e) => lib.fail(e.stack || String(e)));
