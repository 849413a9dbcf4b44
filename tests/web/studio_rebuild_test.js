// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's preview keeps its page: each edit hands the page in the frame
// the new image, which plays from the emulated moment the show had reached.
// An edit of the text keeps the time and reloads nothing; an edit of a
// setting is in the picture, refresh for refresh as `retrace render` draws
// the new image; an edit of the tune is in the sound; the page takes no
// image from a frame that is not its parent; an image handed over gets the
// keys given before its moment, unless the message says keys: false.
// Usage: node studio_rebuild_test.js RETRACE_PROGRAM
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const lib = require("./lib");

const env = lib.browserTestArgs();
const retrace = env.retrace;

async function main() {
  const dir = lib.tempDir("studio-rebuild");
  const studioFile = lib.writeStudio(retrace, dir).file;

  await lib.withStudio(env, studioFile, { args: ["--autoplay-policy=no-user-gesture-required"] }, async ({ page, errors }) => {
    // fp(): the preview page's player, as the frame has it now.
    await page.evaluate(() => { window.fp = () => document.getElementById("preview").contentWindow.Module.retrace; });
    const startingText = await page.evaluate(() => retraceStudio.text());
    const startingToml = await page.evaluate(() => retraceStudio.file("show.toml"));
    const startingTune = await page.evaluate(() => retraceStudio.file("tune.rtttl"));
    const shown = () => page.waitForFunction(() => retraceStudio.firstShown() !== null, { timeout: 30000, polling: 20 });

    // An edit of the text: the same page in the frame, the show from the
    // moment it had reached, and on from there.
    await page.waitForFunction(() => retraceStudio.time() > 2.5, { timeout: 30000, polling: 50 });
    const before = await page.evaluate(() => {
      const w = document.getElementById("preview").contentWindow;
      w.notReloaded = true;
      return { time: retraceStudio.time(), taken: w.Module.retrace.taken };
    });
    await page.evaluate(() => retraceStudio.setText("An edit [Ts 2]while it plays.   "));
    await shown();
    const after = await page.evaluate(() => {
      const w = document.getElementById("preview").contentWindow;
      return { startedAt: retraceStudio.startedAt(), first: retraceStudio.firstShown(), kept: w.notReloaded === true,
               taken: fp().taken };
    });
    lib.check(after.kept, "the edit loaded the preview's page again");
    lib.check(after.taken === before.taken + 1, "the page took " + (after.taken - before.taken) + " images for one edit");
    lib.check(after.startedAt >= before.time && after.startedAt < before.time + 0.5,
              "the edit restarted the show at " + after.startedAt + " s, not where it was (" + before.time + " s)");
    lib.check(after.first >= after.startedAt && after.first < after.startedAt + 0.05,
              "after the edit the first picture is at " + after.first + " s, not " + after.startedAt + " s");
    await lib.sleep(600);
    lib.check((await page.evaluate(() => retraceStudio.time())) > after.first + 0.2, "the show does not go on after the edit");

    // An edit of a setting is in the picture: a refresh after it as `retrace
    // render` draws the new image, and not as it draws the old one.
    const oldImage = path.join(dir, "old.rtrc"), newImage = path.join(dir, "new.rtrc");
    fs.writeFileSync(oldImage, Buffer.from(await page.evaluate(() => retraceStudio.exportImage()), "base64"));
    await page.evaluate(() => retraceStudio.setSetting("bandY", 162));
    lib.check(/^bandY = 162/m.test(await page.evaluate(() => retraceStudio.file("show.toml"))) &&
              (await page.evaluate(() => retraceStudio.findings().filter((f) => f.error).length)) === 0,
              "the form did not set bandY 162 without errors");
    fs.writeFileSync(newImage, Buffer.from(await page.evaluate(() => retraceStudio.exportImage()), "base64"));
    await shown();
    const refresh = await page.evaluate(() => {
      const p = fp();
      p.snapshot = null;
      p.snapshotAt = Math.round((p.emulatedSeconds + 0.3) * 70.086);  // a refresh a little later
      return p.snapshotAt;
    });
    await page.waitForFunction(() => fp().snapshot !== null, { timeout: 20000, polling: 50 });
    const snapshot = await page.evaluate(() => {
      const s = fp().snapshot;
      let text = "";
      for (let i = 0; i < s.rgba.length; i += 8192) text += String.fromCharCode.apply(null, s.rgba.subarray(i, i + 8192));
      return { width: s.width, height: s.height, seconds: s.seconds, rgba: btoa(text) };
    });
    const differing = (image) => {
      const png = path.join(dir, "rendered.png");
      execFileSync(retrace, ["render", image, "--until", String(snapshot.seconds + 0.007), "--png", png], { stdio: "pipe" });
      const reference = lib.readPng(fs.readFileSync(png));
      lib.check(reference.width === snapshot.width && reference.height === snapshot.height, "render's picture is " +
                reference.width + "x" + reference.height + ", the page's " + snapshot.width + "x" + snapshot.height);
      const rgba = Buffer.from(snapshot.rgba, "base64");
      let count = 0;
      for (let y = 0; y < snapshot.height; ++y) {
        for (let x = 0; x < snapshot.width; ++x) {
          const i = (y * snapshot.width + x) * 4;
          if (((rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) !== reference.at(x, y)) ++count;
        }
      }
      return count;
    };
    const againstNew = differing(newImage);
    lib.check(againstNew === 0, againstNew + " pixels of refresh " + refresh + " (" + snapshot.seconds +
              " s) differ from retrace render's of the edited project");
    lib.check(differing(oldImage) > 0, "the setting changed nothing in refresh " + refresh);

    // An edit of the tune is in the sound: rests only, then notes again.
    await page.evaluate((t) => retraceStudio.setFile("show.toml", t), startingToml);
    await page.waitForFunction(() => retraceStudio.firstShown() !== null && fp().soundPeak > 0.05,
                               { timeout: 20000, polling: 50 });
    await page.evaluate(() => retraceStudio.setFile("tune.rtttl", "Rests:d=4,o=5,b=120:p,p,p,p,p,p,p,p,p,p,p,p\n"));
    lib.check(await page.evaluate(() => retraceStudio.playable()), "a tune of rests cannot play");
    await shown();
    await lib.sleep(1200);
    const silent = await page.evaluate(() => ({ peak: fp().soundPeak, refreshes: fp().refreshes }));
    lib.check(silent.refreshes > 30 && silent.peak === 0,
              "with a tune of rests the page still sounds (peak " + silent.peak + ", " + silent.refreshes + " refreshes)");
    await page.evaluate((t) => retraceStudio.setFile("tune.rtttl", t), startingTune);
    await page.waitForFunction(() => retraceStudio.firstShown() !== null && fp().soundPeak > 0.05,
                               { timeout: 20000, polling: 50 });

    // A damaged image from a frame that is not the page's parent, or from
    // the page itself, is not taken: the show plays on. The same message
    // with a right image from the parent is.
    await page.evaluate(() => retraceStudio.seek(1));
    await shown();
    const taken = await page.evaluate(() => fp().taken);
    const damaged = "({ retrace: 'image', image: new Uint8Array(8).buffer, start: 0 })";
    await page.evaluate((message) => {
      const preview = document.getElementById("preview").contentWindow;
      preview.eval("window.postMessage(" + message + ", '*')");
      const other = document.createElement("iframe");
      document.body.appendChild(other);
      other.contentWindow.eval("parent.document.getElementById('preview').contentWindow.postMessage(" + message + ", '*')");
    }, damaged);
    await lib.sleep(800);
    const state = await page.evaluate(() => ({ taken: fp().taken, refreshes: fp().refreshes,
      credit: document.getElementById("preview").contentDocument.getElementById("credit").textContent }));
    lib.check(state.taken === taken && state.credit === "",
              "the page took an image from elsewhere (" + (state.taken - taken) + " taken): " + state.credit);
    lib.check(state.refreshes > 20, "the show stopped after the messages from elsewhere");
    await page.evaluate(() => {
      const raw = atob(retraceStudio.exportImage());
      const bytes = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
      document.getElementById("preview").contentWindow.postMessage({ retrace: "image", image: bytes.buffer, start: 2 }, "*");
    });
    await page.waitForFunction((t) => fp().taken === t + 1 && fp().refreshes > 0, { timeout: 10000, polling: 20 }, taken);
    lib.check((await page.evaluate(() => fp().woken)) >= 2, "the parent's image did not start at its moment");

    // A key the show was given before the moment is given again when the
    // parent hands over an image (the window's --watch does so too): the
    // show ends on a key, and a new image at that moment stands at its end;
    // with keys: false (as the studio's edits send, so that the author sees
    // the show play) it plays on.
    await page.evaluate(() => {
      document.getElementById("preview").contentWindow.dispatchEvent(new KeyboardEvent("keydown", { code: "Escape", key: "Escape" }));
    });
    await page.waitForFunction(() => document.getElementById("preview").contentDocument.getElementById("credit").textContent !== "",
                               { timeout: 30000, polling: 50 });
    await lib.sleep(300);
    for (const keys of [true, false]) {
      const end = await page.evaluate((withKeys) => {
        const p = fp(), taken = p.taken;
        const raw = atob(retraceStudio.exportImage());
        const bytes = new Uint8Array(raw.length);
        for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
        const message = { retrace: "image", image: bytes.buffer, start: p.emulatedSeconds };
        if (!withKeys) message.keys = false;
        document.getElementById("preview").contentWindow.postMessage(message, "*");
        return taken;
      }, keys);
      await page.waitForFunction((t) => fp().taken === t + 1 && fp().refreshes > 0, { timeout: 10000, polling: 20 }, end);
      await lib.sleep(300);
      const credit = await page.evaluate(() => document.getElementById("preview").contentDocument.getElementById("credit").textContent);
      lib.check(keys ? credit !== "" : credit === "", keys ? "with the keys given again the show plays on past its end"
                                                         : "with keys: false the show stands at its end: " + credit);
    }
    lib.check(errors.length === 0, "the studio reported errors: " + errors.join("; "));
  });
  fs.rmSync(dir, { recursive: true, force: true });
  console.log("studio rebuild: ok");
}

main().catch((e) => lib.fail(e.stack || String(e)));
