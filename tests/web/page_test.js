// SPDX-License-Identifier: GPL-3.0-or-later
// The packed web page in headless Chromium: opened from file://, it fetches
// nothing, waits for a click, then shows the show's picture and plays its
// tune; a key ends the show and the credit line appears under the picture
// as text.
// Usage: node page_test.js RETRACE_PROGRAM
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const lib = require("./lib");

const env = lib.browserTestArgs();
const retrace = env.retrace;

async function main() {
  const dir = lib.tempDir("web");
  const title = "Web <test> & show";
  const show = lib.packTestShow(retrace, dir, title);
  const pageFile = path.join(dir, "show.html");
  execFileSync(retrace, ["pack", show.project, "--html", pageFile]);
  const size = fs.statSync(pageFile).size;
  lib.check(size < 1024 * 1024, "the page has " + size + " bytes, not well under 1 MiB");
  const picture = lib.pictureColours(show.image);

  const browser = await lib.launchChromium(env, { profile: path.join(dir, "profile"),
                                                  args: ["--disable-gpu", "--window-size=800,700"],
                                                  viewport: { width: 800, height: 640 } });
  try {
    const page = await browser.newPage();
    const pageUrl = "file://" + pageFile;
    const elsewhere = [];
    const errors = [];
    page.on("request", (r) => {
      if (r.url() !== pageUrl && !r.url().startsWith("data:")) elsewhere.push(r.url());
    });
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
    await page.goto(pageUrl, { waitUntil: "load" });
    lib.check((await page.title()) === title, "the page's title is " + JSON.stringify(await page.title()));

    // Before the gesture: the start screen, no show yet.
    await lib.sleep(1500);
    const rect = await page.evaluate(() => {
      const r = document.getElementById("screen").getBoundingClientRect();
      return { x: Math.ceil(r.x), y: Math.ceil(r.y), width: Math.floor(r.width), height: Math.floor(r.height) };
    });
    lib.check(Math.abs(rect.width * 3 - rect.height * 4) <= 4, "the canvas is not 4:3: " + JSON.stringify(rect));
    let shot = lib.readPng(await page.screenshot({ type: "png" }));
    lib.check(lib.countPictureColours(shot, rect, picture.colours) < rect.width * rect.height * 0.05,
              "the picture shows before the click");

    // After the click the picture appears: most of its lit pixels in its own colours.
    const snapshotAt = 420;  // a refresh six seconds into the show, kept for comparing below
    await page.evaluate((n) => { Module.retrace.snapshotAt = n; }, snapshotAt);
    await page.mouse.click(rect.x + rect.width / 2, rect.y + rect.height / 2);
    const wanted = 0.5 * rect.width * rect.height * picture.lit / 64000;
    let best = 0;
    for (let attempt = 0; attempt < 40 && best < wanted; ++attempt) {
      await lib.sleep(500);
      shot = lib.readPng(await page.screenshot({ type: "png" }));
      best = Math.max(best, lib.countPictureColours(shot, rect, picture.colours));
    }
    lib.check(best >= wanted, "the picture did not appear: " + best + " pixels of its colours, " +
                              Math.round(wanted) + " wanted");
    lib.check((await page.$eval("#credit", (e) => e.textContent)) === "", "a credit line before the end");
    // The tune reaches WebAudio (a tone's square wave peaks near a quarter of full scale).
    const peak = await page.evaluate(() => Module.retrace.soundPeak);
    lib.check(peak > 0.1, "no sound was queued: the loudest sample is " + peak);

    // The same machine as retrace's: that refresh as `retrace render` shows it, pixel for pixel.
    let snapshot = null;
    for (let attempt = 0; attempt < 60 && !snapshot; ++attempt) {
      snapshot = await page.evaluate(() => {
        const s = Module.retrace.snapshot;
        if (!s) return null;
        let text = "";
        for (let i = 0; i < s.rgba.length; i += 8192) text += String.fromCharCode.apply(null, s.rgba.subarray(i, i + 8192));
        return { width: s.width, height: s.height, seconds: s.seconds, rgba: btoa(text) };
      });
      if (!snapshot) await lib.sleep(250);
    }
    lib.check(snapshot, "refresh " + snapshotAt + " was not reached");
    const rendered = path.join(dir, "rendered.png");
    // Half a refresh after it ended, so that it is the last finished refresh.
    execFileSync(retrace, ["render", show.image, "--until", String(snapshot.seconds + 0.007), "--png", rendered]);
    const reference = lib.readPng(fs.readFileSync(rendered));
    const rgba = Buffer.from(snapshot.rgba, "base64");
    lib.check(reference.width === snapshot.width && reference.height === snapshot.height,
              "the page's refresh is " + snapshot.width + "x" + snapshot.height + ", render's " +
              reference.width + "x" + reference.height);
    let differing = 0;
    for (let y = 0; y < reference.height; ++y) {
      for (let x = 0; x < reference.width; ++x) {
        const i = (y * reference.width + x) * 4;
        differing += ((rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) !== reference.at(x, y) ? 1 : 0;
      }
    }
    lib.check(differing === 0, differing + " pixels of refresh " + snapshotAt + " differ from retrace render's");

    // F is the page's full-screen key and does not reach the show (any key would end it).
    const keysBefore = await page.evaluate(() => Module.retrace.keysSent);
    await page.keyboard.press("f");
    await lib.sleep(500);
    lib.check(await page.evaluate(() => document.fullscreenElement && document.fullscreenElement.id) === "stage",
              "F did not put the picture in full screen");
    await page.keyboard.press("f");
    await lib.sleep(500);
    lib.check(await page.evaluate(() => document.fullscreenElement === null), "F did not leave full screen");
    lib.check((await page.evaluate(() => Module.retrace.keysSent)) === keysBefore, "F reached the show");

    // Every key of the PC's 102-key keyboard is in the page's key table
    // (Module.retrace.keyNames, wherever the page takes it from), and every
    // key of the table reaches the show as the table says. The module is
    // handed the keys it asks for, in order; here they are held back from the
    // show, so that it goes on.
    const keyboard = ["Escape", "Backquote", "Minus", "Equal", "Backspace", "Tab", "BracketLeft", "BracketRight",
                      "Backslash", "CapsLock", "Semicolon", "Quote", "Enter", "ShiftLeft", "IntlBackslash", "Comma",
                      "Period", "Slash", "ShiftRight", "ControlLeft", "AltLeft", "Space", "AltRight", "ControlRight",
                      "PrintScreen", "ScrollLock", "Pause", "Insert", "Home", "PageUp", "Delete", "End", "PageDown",
                      "ArrowUp", "ArrowLeft", "ArrowDown", "ArrowRight", "NumLock", "NumpadDivide", "NumpadMultiply",
                      "NumpadSubtract", "NumpadAdd", "NumpadEnter", "NumpadDecimal"];
    for (let i = 0; i < 26; ++i) keyboard.push("Key" + String.fromCharCode(65 + i));
    for (let i = 0; i <= 9; ++i) keyboard.push("Digit" + i, "Numpad" + i);
    for (let i = 1; i <= 12; ++i) keyboard.push("F" + i);
    const table = await page.evaluate(() => Module.retrace.keyNames);
    const missing = keyboard.filter((code) => !(code in table));
    lib.check(missing.length === 0, "the page's key table has no " + missing.join(", "));
    await page.evaluate(() => {
      const r = Module.retrace;
      r.heldKeys = [];
      r.showsNextKey = r.nextKey;
      r.nextKey = function () {
        for (let k = r.showsNextKey(); k >= 0; k = r.showsNextKey()) r.heldKeys.push(k);
        return -1;
      };
    });
    // F alone is the page's full-screen key, so F goes with Shift. A modifier
    // key's own press carries its modifier, as browsers give it; a Meta key's
    // press then stays with the browser, as any key with Meta does. Pause,
    // F11 and F12 are left out: the window player keeps them for itself
    // (pause, recording, screenshot), and the BIOS has no code for F11 and F12.
    const kept = new Set(["Pause", "F11", "F12"]);
    const presses = Object.keys(table).filter((code) => !code.startsWith("Meta") && !kept.has(code));
    const modifiers = (code) => ({ shiftKey: code.startsWith("Shift") || code === "KeyF",
                                   ctrlKey: code.startsWith("Control"), altKey: code.startsWith("Alt") });
    for (let from = 0; from < presses.length; from += 15) {  // the page queues up to 16 keys
      const batch = presses.slice(from, from + 15);
      const sentBefore = await page.evaluate(() => Module.retrace.keysSent);
      await page.evaluate((events) => {
        Module.retrace.heldKeys = [];
        for (const e of events) window.dispatchEvent(new KeyboardEvent("keydown", e));
      }, batch.map((code) => Object.assign({ code: code, bubbles: true, cancelable: true }, modifiers(code))));
      let held = [];
      for (let attempt = 0; attempt < 40 && held.length < batch.length; ++attempt) {
        await lib.sleep(50);
        held = await page.evaluate(() => Module.retrace.heldKeys);
      }
      const sent = (await page.evaluate(() => Module.retrace.keysSent)) - sentBefore;
      const got = held.map((k) => Math.floor(k / 65536));
      const wanted = batch.map((code) => table[code]);
      const lost = batch.filter((code) => !got.includes(table[code]));
      lib.check(sent === batch.length && lost.length === 0, "these keys did not reach the show: " + lost.join(", "));
      lib.check(got.join() === wanted.join(), batch.join(", ") + " reached the show as " + got.join(", ") +
                                             ", not as " + wanted.join(", "));
    }
    await page.evaluate(() => { Module.retrace.nextKey = Module.retrace.showsNextKey; });

    // A key ends the show: the credit line under the picture, as text.
    await page.keyboard.press("Enter");
    let credit = "";
    for (let attempt = 0; attempt < 60 && credit !== lib.kCredit; ++attempt) {
      await lib.sleep(250);
      credit = await page.$eval("#credit", (e) => e.textContent);
    }
    lib.check(credit === lib.kCredit, "the credit line under the picture is " + JSON.stringify(credit));
    lib.check(elsewhere.length === 0, "the page fetched " + elsewhere.join(", "));
    lib.check(errors.length === 0, "the page reported errors: " + errors.join("; "));
  } finally {
    await browser.close();
  }
  fs.rmSync(dir, { recursive: true, force: true });
  console.log("page test passed");
}

main().catch((e) => lib.fail(e.stack || String(e)));
