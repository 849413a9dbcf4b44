// SPDX-License-Identifier: GPL-3.0-or-later
// What the packed page does beyond playing, in headless Chromium, one part a
// run:
//   drawing  each drawing path (the 2D canvas the page takes here, and WebGL
//            forced with "#drawing=webgl": SwiftShader, as this machine has
//            no GPU) gives the pixels `retrace render --png --size` gives, at
//            two sizes, and WebGL again after its context was lost; a display
//            frame that comes after several pictures draws all their rows
//   sound    a silent show makes no AudioContext; a tune makes one, played
//            through one AudioWorklet node and no buffer sources
//   still    a hidden tab or a page scrolled out of view runs no machine; seen
//            again it goes on from the refresh where it stood; Pause does the
//            same
//   keys     every key of the player's key map reaches the show as a
//            keystroke, except the player's own and the modifiers
//   phone    a tap starts, a second tap toggles full screen; the 4:3 box fits
//            portrait and landscape; no text under 12 px
// Usage: node page_behaviour_test.js RETRACE_PROGRAM PART
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const lib = require("./lib");

const env = lib.browserTestArgs();
const retrace = env.retrace;
const part = process.argv[3];
const quiet = { stdio: ["ignore", "ignore", "pipe"] };

async function launch(dir, extra) {
  return lib.launchChromium(env, { profile: path.join(dir, "profile"), args: extra,
                                  viewport: { width: 800, height: 640 } });
}

// A page of the show as built (no notes: silent) or of the test show (a tune).
function packPage(dir, tuned) {
  const pageFile = path.join(dir, tuned ? "tuned.html" : "silent.html");
  if (tuned) {
    const show = lib.packTestShow(retrace, dir, "tuned");
    execFileSync(retrace, ["pack", show.project, "--html", pageFile], quiet);
    return { page: pageFile, image: show.image };
  }
  const image = path.join(dir, "silent.rtrc");
  const toml = path.join(__dirname, "../../content/show.toml");
  execFileSync(retrace, ["pack", toml, "-o", image, "--html", pageFile], quiet);
  return { page: pageFile, image: image };
}

// The module runs and has placed the canvas.
function placed() {
  return window.Module && Module._retrace_fit !== undefined && document.getElementById("screen").style.width !== "";
}

async function open(browser, file, hash) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.errors = errors;
  await page.goto("file://" + file + (hash || ""), { waitUntil: "load" });
  await waitFor(page, () => window.Module && Module._retrace_fit !== undefined &&
                           document.getElementById("screen").style.width !== "" && Module.retrace.keyNames.KeyA !== undefined,
                "the page's module did not start");
  return page;
}

async function waitFor(page, fn, what, arg, tries) {
  for (let i = 0; i < (tries || 80); ++i) {
    if (await page.evaluate(fn, arg)) return;
    await lib.sleep(100);
  }
  lib.fail(what);
}

async function clickToStart(page) {
  const r = await page.evaluate(() => {
    const b = document.getElementById("screen").getBoundingClientRect();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  });
  await page.mouse.click(r.x, r.y);
}

// ---- drawing ---------------------------------------------------------------------

// The canvas's pixels against `retrace render --png --size` of the same refresh.
function compareWithRender(dir, image, shown, seconds, label) {
  const png = path.join(dir, "render.png");
  execFileSync(retrace, ["render", image, "--until", String(seconds + 0.007), "--png", png,
                         "--size", shown.width + "x" + shown.height], quiet);
  const reference = lib.readPng(fs.readFileSync(png));
  lib.check(reference.width === shown.width && reference.height === shown.height,
            label + ": render gave " + reference.width + "x" + reference.height);
  const rgba = Buffer.from(shown.rgba, "base64");
  let differing = 0, first = "";
  for (let y = 0; y < shown.height; ++y) {
    for (let x = 0; x < shown.width; ++x) {
      const i = (y * shown.width + x) * 4;
      const got = (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2];
      if (got !== reference.at(x, y)) {
        if (!differing) first = " (first at " + x + "," + y + ": " + got.toString(16) + " for " + reference.at(x, y).toString(16) + ")";
        differing += 1;
      }
    }
  }
  lib.check(differing === 0, label + ": " + differing + " of " + shown.width * shown.height +
            " pixels differ from retrace render's" + first);
  console.log(label + ": " + shown.width + "x" + shown.height + " equal to render --size");
}

async function drawing(dir) {
  const show = packPage(dir, false);
  const browser = await launch(dir, ["--enable-unsafe-swiftshader"]);
  try {
    for (const path_ of ["", "#drawing=webgl"]) {
      const page = await open(browser, show.page, path_);
      const kind = await page.evaluate(() => Module.retrace.drawing);
      // Without a GPU the page takes the 2D canvas by itself.
      lib.check(path_ ? kind.startsWith("webgl") : kind === "2d", "the page draws with " + kind);
      // A refresh well into the show (the scroller running, colours cycling),
      // held there while the canvas is read at two sizes.
      await page.evaluate(() => { Module.retrace.holdAt = 500; });
      await clickToStart(page);
      await waitFor(page, () => Module.retrace.standingStill(), kind + ": refresh 500 was not reached", null, 200);
      const seconds = await page.evaluate(() => Module.retrace.emulatedSeconds);
      for (const viewport of [{ width: 800, height: 640 }, { width: 1111, height: 877 }]) {
        await page.setViewport(viewport);
        await lib.sleep(300);
        const shown = await page.evaluate(() => Module.retrace.canvasPixels());
        compareWithRender(dir, show.image, shown, seconds, kind);
      }
      if (path_) {
        // The context taken away and given back: the picture is made again.
        await page.evaluate(() => {
          const gl = document.getElementById("screen").getContext("webgl2");
          window.lose = gl.getExtension("WEBGL_lose_context");
          window.lose.loseContext();
        });
        await lib.sleep(200);
        await page.evaluate(() => window.lose.restoreContext());
        await lib.sleep(300);
        compareWithRender(dir, show.image, await page.evaluate(() => Module.retrace.canvasPixels()), seconds,
                          kind + " after a lost context");
      }
      lib.check(page.errors.length === 0, "the page reported errors: " + page.errors.join("; "));
      await page.close();
    }
    await severalRefreshesInOneFrame(dir, browser);
  } finally {
    await browser.close();
  }
}

// A display frame that comes after several pictures draws the rows each of
// them changed. Display frames are made four times as rare, so that every
// frame follows two steps or more of a row wipe (a row every two
// refreshes, palette cycling off); the canvas halfway through the wipe is
// render's picture of the same refresh.
async function severalRefreshesInOneFrame(dir, browser) {
  const project = path.join(dir, "wipe");
  execFileSync(retrace, ["unpack", "-o", project], quiet);
  const toml = path.join(project, "show.toml");
  fs.writeFileSync(toml, fs.readFileSync(toml, "utf8").replace(/^introTransition = .*$/m, "introTransition = 2")
                                                      .replace(/^cycleMode = .*$/m, "cycleMode = 2"));
  const image = path.join(dir, "wipe.rtrc"), pageFile = path.join(dir, "wipe.html");
  execFileSync(retrace, ["pack", toml, "-o", image, "--html", pageFile], quiet);
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    const next = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => {
      let frames = 0;
      const later = (t) => { if (++frames < 4) next(later); else callback(t); };
      return next(later);
    };
  });
  await page.goto("file://" + pageFile, { waitUntil: "load" });
  await waitFor(page, placed, "the wipe's page did not start");
  await page.evaluate(() => { Module.retrace.holdAt = 140; });
  await clickToStart(page);
  await waitFor(page, () => Module.retrace.standingStill(), "refresh 140 of the wipe was not reached", null, 200);
  const seconds = await page.evaluate(() => Module.retrace.emulatedSeconds);
  compareWithRender(dir, image, await page.evaluate(() => Module.retrace.canvasPixels()), seconds,
                    "a row wipe drawn at every fourth display frame");
  await page.close();
}

// ---- sound -------------------------------------------------------------------------

async function sound(dir) {
  const browser = await launch(dir, ["--autoplay-policy=no-user-gesture-required"]);
  try {
    for (const tuned of [false, true]) {
      const show = packPage(dir, tuned);
      const page = await browser.newPage();
      await page.evaluateOnNewDocument(() => {
        window.soundMade = { contexts: 0, worklets: 0, bufferSources: 0 };
        const Context = window.AudioContext;
        window.AudioContext = class extends Context {
          constructor(...a) { super(...a); window.soundMade.contexts += 1; }
          createBufferSource() { window.soundMade.bufferSources += 1; return super.createBufferSource(); }
        };
        const Node = window.AudioWorkletNode;
        window.AudioWorkletNode = class extends Node {
          constructor(...a) { super(...a); window.soundMade.worklets += 1; }
        };
      });
      await page.goto("file://" + show.page, { waitUntil: "load" });
      await waitFor(page, placed, "the module did not start");
      await clickToStart(page);
      await waitFor(page, () => Module.retrace.refreshes > 300, "the show did not run");
      const made = await page.evaluate(() => Object.assign({ peak: Module.retrace.soundPeak }, window.soundMade));
      const label = tuned ? "a tuned show" : "a silent show";
      if (tuned) {
        lib.check(made.contexts === 1 && made.worklets === 1 && made.bufferSources === 0,
                  label + " made " + JSON.stringify(made) + ", not one AudioContext with one worklet node");
        lib.check(made.peak > 0.1, label + ": its tune did not reach the worklet (peak " + made.peak + ")");
      } else {
        lib.check(made.contexts === 0, label + " made " + made.contexts + " AudioContexts");
      }
      console.log(label + ": " + JSON.stringify(made));
      await page.close();
    }
  } finally {
    await browser.close();
  }
}

// ---- standing still -------------------------------------------------------------------

// Hidden, the refresh count stands still; seen again, the machine goes on
// from the refresh where it stood (not from the start, not past it).
async function standsStill(page, label, hide, show) {
  await hide();
  await lib.sleep(300);
  const hidden = await page.evaluate(() => Module.retrace.refreshes);
  await lib.sleep(1500);
  const later = await page.evaluate(() => [Module.retrace.refreshes, Module.retrace.stoodAt]);
  lib.check(later[0] === hidden, label + ": the machine ran on (" + hidden + " then " + later[0] + " refreshes)");
  await show();
  for (let i = 0; i < 100 && (await page.evaluate(() => Module.retrace.refreshes)) < later[0] + 30; ++i) await lib.sleep(100);
  const after = await page.evaluate(() => [Module.retrace.refreshes, Module.retrace.woken]);
  lib.check(after[0] >= later[0] + 30, label + ": the show did not go on (" + after[0] + " refreshes)");
  // One refresh is 1/70 s of emulated time.
  lib.check(after[1] > later[1] && after[1] - later[1] < 0.03,
            label + ": stood at " + later[1] + " s, went on at " + after[1] + " s of emulated time");
  console.log(label + ": stood still at refresh " + later[0] + " (" + later[1].toFixed(3) + " s), went on at " +
              after[1].toFixed(3) + " s");
}

async function still(dir) {
  const show = packPage(dir, true);
  const browser = await launch(dir, ["--autoplay-policy=no-user-gesture-required"]);
  try {
    const page = await open(browser, show.page);
    await clickToStart(page);
    await waitFor(page, () => Module.retrace.refreshes > 200, "the show did not run");
    const other = await browser.newPage();
    await standsStill(page, "a hidden tab", () => other.bringToFront(), () => page.bringToFront());
    lib.check(await page.evaluate(() => document.title === "tuned"), "the title changed");
    await standsStill(page, "Pause", () => page.keyboard.press("Pause"), () => page.keyboard.press("Pause"));
    await page.close();

    // The page inside a longer page, scrolled away and back.
    const host = path.join(dir, "host.html");
    fs.writeFileSync(host, "<!DOCTYPE html><html><body style='margin:0'>" +
                           "<iframe src='" + path.basename(show.page) + "' style='width:640px;height:520px;border:0'></iframe>" +
                           "<div style='height:4000px'></div></body></html>");
    const outer = await browser.newPage();
    await outer.goto("file://" + host, { waitUntil: "load" });
    const frame = outer.frames().find((f) => f !== outer.mainFrame());
    lib.check(frame, "the page did not load in a frame");
    for (let i = 0; i < 80 && !(await frame.evaluate(placed)); ++i) await lib.sleep(100);
    await outer.mouse.click(320, 240);
    for (let i = 0; i < 80 && (await frame.evaluate(() => Module.retrace.refreshes)) < 100; ++i) await lib.sleep(100);
    const framePage = { evaluate: (fn) => frame.evaluate(fn) };
    await standsStill(framePage, "scrolled out of view", () => outer.evaluate(() => window.scrollTo(0, 3000)),
                      () => outer.evaluate(() => window.scrollTo(0, 0)));
    await outer.close();
  } finally {
    await browser.close();
  }
}

// ---- keys -------------------------------------------------------------------------

async function keys(dir) {
  const show = packPage(dir, false);
  const browser = await launch(dir);
  try {
    const page = await open(browser, show.page);
    await clickToStart(page);
    await waitFor(page, () => Module.retrace.refreshes > 100, "the show did not run");
    const names = await page.evaluate(() => Object.keys(Module.retrace.keyNames));
    lib.check(names.length > 100, "the page has " + names.length + " key names from the key map");
    // The player's own keys and the keys that make no keystroke alone (keypad
    // 5 is a key only with Num Lock, which is off here).
    const player = { KeyF: "full screen", Pause: "pause", F11: "the browser's", F12: "the browser's" };
    const silent = new Set(["ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight",
                            "MetaLeft", "MetaRight", "ContextMenu", "CapsLock", "NumLock", "ScrollLock", "PrintScreen", "Numpad5"]);
    const cdp = await page.target().createCDPSession();
    const expected = [];
    let sent = 0;
    for (const code of names) {
      if (player[code]) continue;  // F and Pause are checked in page_test.js and the "still" part
      await cdp.send("Input.dispatchKeyEvent", { type: "rawKeyDown", code: code, key: code });
      await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", code: code, key: code });
      if (!silent.has(code)) expected.push(code);
      // The page queues up to 16 keys for the next refresh: eight, then two refreshes.
      if (++sent % 8 === 0) {
        const at = await page.evaluate(() => Module.retrace.refreshes);
        await waitFor(page, (r) => Module.retrace.refreshes > r + 1, "the show stopped", at);
      }
    }
    for (const code of ["F11", "F12"]) {
      await cdp.send("Input.dispatchKeyEvent", { type: "rawKeyDown", code: code, key: code });
      await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", code: code, key: code });
    }
    for (let i = 0; i < 50 && (await page.evaluate(() => Module.retrace.keystrokes.length)) < expected.length; ++i) await lib.sleep(100);
    await lib.sleep(300);
    const strokes = await page.evaluate(() => Module.retrace.keystrokes);
    lib.check(strokes.length === expected.length, strokes.length + " keystrokes for " + expected.length + " keys: " +
              JSON.stringify(expected.map((c, i) => c + ":" + JSON.stringify(strokes[i]))));
    const at = (code) => strokes[expected.indexOf(code)];
    const spot = { KeyA: [0x61, 0x1e], Digit1: [0x31, 0x02], Enter: [0x0d, 0x1c], Escape: [0x1b, 0x01],
                   F1: [0, 0x3b], F10: [0, 0x44], ArrowLeft: [0, 0x4b], NumpadEnter: [0x0d, 0x1c],
                   IntlBackslash: [0x5c, 0x56], Backquote: [0x60, 0x29], NumpadSubtract: [0x2d, 0x4a] };
    for (const [code, want] of Object.entries(spot)) {
      lib.check(JSON.stringify(at(code)) === JSON.stringify(want), code + " gave " + JSON.stringify(at(code)));
    }
    console.log(expected.length + " keys of " + names.length + " reached the show as keystrokes");
  } finally {
    await browser.close();
  }
}

// ---- phone ------------------------------------------------------------------------

async function phone(dir) {
  const show = packPage(dir, false);
  const browser = await launch(dir);
  try {
    const page = await browser.newPage();
    await page.emulate({ userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile",
                         viewport: { width: 412, height: 915, deviceScaleFactor: 2.625, isMobile: true,
                                     hasTouch: true, isLandscape: false } });
    await page.goto("file://" + show.page, { waitUntil: "load" });
    await waitFor(page, placed, "the module did not start");
    const box = () => page.evaluate(() => {
      const r = document.getElementById("screen").getBoundingClientRect();
      const c = document.getElementById("screen");
      return { x: r.x, y: r.y, width: r.width, height: r.height, pixels: [c.width, c.height],
               viewport: [window.innerWidth, window.innerHeight], ratio: window.devicePixelRatio };
    });
    const fits = (b, label) => {
      lib.check(b.x >= 0 && b.y >= 0 && b.x + b.width <= b.viewport[0] + 0.5 && b.y + b.height <= b.viewport[1] + 0.5,
                label + ": the picture leaves the screen: " + JSON.stringify(b));
      lib.check(Math.abs(b.width * 3 - b.height * 4) <= 4, label + ": the picture is not 4:3: " + JSON.stringify(b));
      lib.check(b.width >= 0.95 * Math.min(b.viewport[0], b.viewport[1] * 4 / 3 * 0.9),
                label + ": the picture does not fill the screen: " + JSON.stringify(b));
      lib.check(Math.abs(b.pixels[0] - b.width * b.ratio) <= 1, label + ": the canvas is not at device pixels");
    };
    fits(await box(), "portrait");
    const small = await page.evaluate(() => {
      const out = [];
      for (const e of document.querySelectorAll("body *")) {
        const hasText = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) || e.tagName === "BUTTON";
        if (hasText && parseFloat(getComputedStyle(e).fontSize) < 12) out.push(e.tagName + " " + getComputedStyle(e).fontSize);
      }
      return out;
    });
    lib.check(small.length === 0, "text under 12 px: " + small.join(", "));
    let b = await box();
    await page.touchscreen.tap(b.x + b.width / 2, b.y + b.height / 2);
    await waitFor(page, () => Module.retrace.started && Module.retrace.refreshes > 10, "a tap did not start the show");
    lib.check(await page.evaluate(() => document.fullscreenElement === null), "the first tap went full screen");
    await lib.sleep(300);
    await page.touchscreen.tap(b.x + b.width / 2, b.y + b.height / 2);
    await waitFor(page, () => document.fullscreenElement !== null, "the second tap did not go full screen", null, 30);
    await page.touchscreen.tap(b.x + b.width / 2, b.y + b.height / 2);
    await waitFor(page, () => document.fullscreenElement === null, "the third tap did not leave full screen", null, 30);
    lib.check(await page.evaluate(() => Module.retrace.keystrokes.length === 0), "a tap reached the show");
    await page.setViewport({ width: 915, height: 412, deviceScaleFactor: 2.625, isMobile: true, hasTouch: true,
                             isLandscape: true });
    await lib.sleep(300);
    fits(await box(), "landscape");
    console.log("portrait and landscape fit; a tap starts, the next toggles full screen");
  } finally {
    await browser.close();
  }
}

const parts = { drawing, sound, still, keys, phone };
lib.check(parts[part], "give the part: " + Object.keys(parts).join(", "));
const dir = lib.tempDir("web-" + part);
parts[part](dir).then(() => {
  fs.rmSync(dir, { recursive: true, force: true });
  console.log(part + ": passed");
}).catch((e) => lib.fail(e.stack || String(e)));
