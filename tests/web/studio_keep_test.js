// SPDX-License-Identifier: GPL-3.0-or-later
// The studio keeps the work in the browser's own storage, in headless
// Chromium: for a table of projects opened (a .zip with a picture and a
// font, a page pack wrote) and edited, a reload brings back the same files
// byte for byte, the same image and the file in the editor, and the show
// plays again; keys typed and reloaded at once are kept, also when the
// database write is cut off as the page goes; a studio that kept its texts
// (and picture) in localStorage brings them back and moves them; after
// "Start over" a reload gives the starting project; where the browser
// refuses its storage (none, refused, full) the status line says so once
// and the studio works on. The header stays one line, and its downloads
// open by keyboard.
// Usage: node studio_keep_test.js RETRACE_PROGRAM
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const lib = require("./lib");

const env = lib.browserTestArgs();
const retrace = env.retrace;

// A PSF2 font of 256 glyphs of 6x14.
function psf2() {
  const head = Buffer.alloc(32);
  [0x72, 0xb5, 0x4a, 0x86].forEach((b, i) => { head[i] = b; });
  head.writeUInt32LE(32, 8);
  head.writeUInt32LE(256, 16);
  head.writeUInt32LE(14, 20);
  head.writeUInt32LE(14, 24);
  head.writeUInt32LE(6, 28);
  const glyphs = Buffer.alloc(256 * 14);
  for (let i = 0; i < glyphs.length; ++i) glyphs[i] = (i * 37 + 5) & 0xFC;
  return Buffer.concat([head, glyphs]);
}

// Ways the browser refuses its storage, each set up in the page before the
// studio starts, and what the status line says then.
const kRefusals = [
  ["no IndexedDB at all", () => { delete window.indexedDB; Object.defineProperty(window, "indexedDB", { value: undefined }); },
   "The browser keeps nothing for this page"],
  ["opening refused at once", () => {
    IDBFactory.prototype.open = function () { throw new DOMException("refused", "SecurityError"); };
  }, "The browser keeps nothing for this page"],
  ["opening fails later", () => {
    IDBFactory.prototype.open = function () {
      const request = { error: new DOMException("refused", "InvalidStateError") };
      setTimeout(() => request.onerror({ preventDefault() {} }), 10);
      return request;
    };
  }, "The browser keeps nothing for this page"],
  ["the storage full", () => {
    IDBObjectStore.prototype.put = function () { throw new DOMException("full", "QuotaExceededError"); };
  }, "The browser's storage for this page is full"],
];

async function main() {
  const dir = lib.tempDir("studio-keep");
  const studioFile = lib.writeStudio(retrace, dir).file;

  // A project with a picture (the show as built, unpacked) and a font of
  // its own in a folder, as a .zip; and the page pack writes of another.
  const pictured = path.join(dir, "pictured");
  execFileSync(retrace, ["unpack", "-o", pictured]);
  fs.mkdirSync(path.join(pictured, "fonts"));
  fs.writeFileSync(path.join(pictured, "fonts", "thin.psf"), psf2());
  const toml = fs.readFileSync(path.join(pictured, "show.toml"), "utf8").replace(/^title = .*$/m, 'title = "Kept"')
    .replace(/^music = .*$/m, 'music = "tune.rtttl"').replace(/^musicEnabled = .*$/m, "musicEnabled = 1")
    .replace(/^builtInFonts = .*$/m, "").replace(/^fontNumber = .*$/m, "").replace(/^fontRomSelectors = .*$/m, "") +
    'builtInFonts = ["fonts/thin.psf"]\nfontNumber = 3\nfontRomSelectors = [3, 2, 6, 0, 6, 6, 6, 6]\n';
  fs.writeFileSync(path.join(pictured, "show.toml"), toml);
  fs.writeFileSync(path.join(pictured, "tune.rtttl"), "kept:d=8,o=5,b=150:c,e,g");
  const zipFile = path.join(dir, "kept.zip");
  fs.writeFileSync(zipFile, lib.makeZip(fs.readdirSync(pictured, { recursive: true }).sort()
    .filter((n) => fs.statSync(path.join(pictured, n)).isFile())
    .map((n) => ({ name: "kept/" + n, data: fs.readFileSync(path.join(pictured, n)) }))));
  const other = path.join(dir, "other");
  execFileSync(retrace, ["unpack", "-o", other]);
  fs.writeFileSync(path.join(other, "text.txt"), "Packed, opened, kept.   ");
  const pageFile = path.join(dir, "packed.html");
  execFileSync(retrace, ["pack", path.join(other, "show.toml"), "--html", pageFile], { stdio: "pipe" });

  const fromStudio = (text) => !/about:srcdoc/.test(text);
  await lib.withStudio(env, studioFile, { keepError: fromStudio }, async ({ browser, page, errors, url }) => {
    const reload = () => lib.reloadStudio(page);
    // What a reload must bring back: every file (the exported .zip holds
    // each one's bytes, the same bytes for the same files), the image, the
    // file in the editor and its text.
    const state = () => page.evaluate(() => ({ zip: retraceStudio.exportZip(), image: retraceStudio.exportImage(),
                                               editing: retraceStudio.editing(), text: retraceStudio.file(retraceStudio.editing()),
                                               toml: retraceStudio.file("show.toml"),
                                               message: retraceStudio.message() }));
    const keptSaid = () => page.evaluate(() => document.getElementById("keeping").textContent);
    const upload = async (file) => {
      await page.evaluate(() => { window.opened = retraceStudio.restarts(); });
      await (await page.$("#open")).uploadFile(file);
      await page.waitForFunction(() => retraceStudio.message() !== "" || retraceStudio.restarts() !== window.opened,
                                 { timeout: 30000, polling: 20 });
      return page.evaluate(() => retraceStudio.message());
    };

    const startingState = await state();
    lib.check(await keptSaid() === "", "the storage works, yet the studio says " + await keptSaid());

    // Opened, edited, reloaded: the same project.
    const opened = [
      { what: "a .zip with a picture and a font", file: zipFile, pack: path.join(pictured, "show.toml"),
        edit: ["tune.rtttl", "kept:d=8,o=5,b=150:e,g,c6"], show: "tune.rtttl" },
      { what: "a page pack wrote", file: pageFile, pack: path.join(other, "show.toml"),
        edit: ["text.txt", "Packed, opened, edited, kept.   "], show: "show.toml" },
    ];
    for (const o of opened) {
      lib.check((await upload(o.file)) === "", o.what + ": " + await page.evaluate(() => retraceStudio.message()));
      const image = Buffer.from(await page.evaluate(() => retraceStudio.exportImage()) || "", "base64");
      execFileSync(retrace, ["pack", o.pack, "-o", path.join(dir, "want.rtrc")], { stdio: "pipe" });
      lib.check(image.equals(fs.readFileSync(path.join(dir, "want.rtrc"))), o.what + ": not opened as pack reads it");
      await page.evaluate((e, s) => { retraceStudio.setFile(e[0], e[1]); retraceStudio.edit(s); }, o.edit, o.show);
      const before = await state();
      lib.check(before.image !== null && before.editing === o.show, o.what + ": the edit did not take");
      await reload();
      const after = await state();
      for (const key of ["zip", "image", "editing", "text"]) {
        lib.check(after[key] === before[key], o.what + ": after a reload the " + key + " is not what it was" +
                  (key === "editing" ? " (" + after.editing + ", not " + before.editing + ")" : ""));
      }
      lib.check(await page.evaluate(() => document.getElementById("text").value) === before.text,
                o.what + ": after a reload the editor does not show the file's text");
      await page.waitForFunction(() => retraceStudio.firstShown() !== null, { timeout: 30000, polling: 50 });
    }

    // Keys typed and the page reloaded at once, before the studio has taken
    // them in: the page going keeps them.
    await page.evaluate(() => retraceStudio.edit("text.txt"));
    await page.focus("#text");
    await page.keyboard.press("End");
    await page.keyboard.type(" typed");
    const typed = await page.evaluate(() => document.getElementById("text").value);
    lib.check(typed.endsWith(" typed"), "the keys did not reach the editor");
    await reload();
    lib.check(await page.evaluate(() => retraceStudio.text()) === typed, "keys typed just before a reload are lost");

    // A write to the database cut off as the page goes (made to fail here):
    // the state the page left as it went comes back, whole.
    await page.evaluate(() => retraceStudio.setText("Cut off as the page went.   "));
    await page.evaluate(() => {
      const transaction = IDBDatabase.prototype.transaction;
      IDBDatabase.prototype.transaction = function (stores, mode) {
        if (mode === "readwrite") throw new DOMException("cut off", "AbortError");
        return transaction.call(this, stores, mode);
      };
    });
    const cut = await state();
    await reload();
    const back = await state();
    lib.check(back.zip === cut.zip && back.text === cut.text, "a write cut off as the page went loses the edit");

    // Start over: a reload gives the starting project.
    await page.evaluate(() => retraceStudio.startOver());
    await reload();
    const fresh = await state();
    for (const key of ["zip", "image", "editing", "text"]) {
      lib.check(fresh[key] === startingState[key], "after starting over a reload does not give the starting project's " + key);
    }

    // Texts an earlier studio kept one by one in localStorage, with the
    // picture their show.toml names kept beside them, come back once and
    // are moved into the database.
    const oldText = "Kept by an earlier studio.   ";
    const oldToml = startingState.toml.replace(/^picture = .*$/m, 'picture = "old.png"');
    const oldPicture = fs.readFileSync(path.join(pictured, "picture.png"));
    await page.evaluate((t, toml, picture) => {
      localStorage.setItem("retrace-studio:text.txt", t);
      localStorage.setItem("retrace-studio:show.toml", toml);
      localStorage.setItem("retrace-studio-picture", JSON.stringify({ name: "old.png", data: picture }));
    }, oldText, oldToml, oldPicture.toString("base64"));
    const movedBack = async (when) => {
      lib.check(await page.evaluate(() => retraceStudio.text()) === oldText &&
                await page.evaluate(() => retraceStudio.file("show.toml")) === oldToml, when + ": the texts are not back");
      const files = lib.unzipStored(Buffer.from(await page.evaluate(() => retraceStudio.exportZip()), "base64"),
                                    path.join(dir, "moved-" + when));
      const picture = files.find((n) => n.endsWith("/old.png"));
      lib.check(picture && !files.some((n) => n.endsWith("/picture.png")) &&
                fs.readFileSync(path.join(dir, "moved-" + when, picture)).equals(oldPicture),
                when + ": the picture kept beside the texts is not the project's: " + files.join(", "));
    };
    await reload();
    await movedBack("kept in localStorage");
    await page.waitForFunction(() => localStorage.getItem("retrace-studio:text.txt") === null &&
                               localStorage.getItem("retrace-studio-picture") === null, { timeout: 10000, polling: 50 });
    await reload();
    await movedBack("moved from localStorage");

    // The header holds its controls on one line at 1280x800; the downloads
    // open by keyboard, go through with the arrow keys and close on Escape.
    const tops = await page.evaluate(() => [...document.querySelector("header").children]
      .filter((e) => e.getClientRects().length > 0).map((e) => Math.round(e.getBoundingClientRect().top)));
    lib.check(tops.every((t) => Math.abs(t - tops[0]) <= 4), "the header wraps at 1280x800: " + tops.join(", "));
    await page.focus("#downloads-label");
    await page.keyboard.press("Enter");
    const focus = () => page.evaluate(() => document.activeElement.id);
    await page.waitForFunction(() => document.activeElement.id === "export-image", { timeout: 5000, polling: 20 })
      .catch(() => null);
    lib.check(await focus() === "export-image", "Enter on Download does not go to its first entry but " + await focus());
    await page.keyboard.press("ArrowDown");
    lib.check(await focus() === "export-page", "ArrowDown in the downloads goes to " + await focus());
    await page.keyboard.press("Escape");
    lib.check(await focus() === "downloads-label" && !(await page.evaluate(() => document.getElementById("downloads").open)),
              "Escape does not close the downloads");
    lib.check(errors.length === 0, "the studio reported errors: " + errors.join("; "));

    // Storage refused or full: said once in the status line, and the studio
    // checks, plays, opens and exports as ever.
    for (const [what, refuse, says] of kRefusals) {
      const refused = await browser.newPage();
      const pageErrors = [];
      refused.on("pageerror", (e) => { if (fromStudio(String(e.stack || e))) pageErrors.push(String(e)); });
      await refused.evaluateOnNewDocument(refuse);
      await refused.goto(url, { waitUntil: "load" });
      await lib.studioStarted(refused);
      await refused.evaluate(() => { retraceStudio.setText("One [Qq] edit.   "); retraceStudio.setText("Another.   "); });
      await refused.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));  // past the wait before a write
      lib.check((await refused.evaluate(() => retraceStudio.findings().length)) === 0 &&
                (await refused.evaluate(() => retraceStudio.exportImage())) !== null, what + ": the studio does not work");
      const status = await refused.evaluate(() => document.getElementById("status").textContent);
      lib.check(status.split(says).length === 2, what + ": the status line says " + JSON.stringify(status));
      await refused.evaluate(() => retraceStudio.setText("Yet another [Qq].   "));
      lib.check((await refused.evaluate(() => retraceStudio.findings().length)) > 0 &&
                (await refused.evaluate(() => document.getElementById("status").textContent)).split(says).length === 2,
                what + ": after another edit the status line is " +
                  await refused.evaluate(() => document.getElementById("status").textContent));
      lib.check(pageErrors.length === 0, what + ": errors: " + pageErrors.join("; "));
      await refused.close();
    }
  });
  fs.rmSync(dir, { recursive: true, force: true });
  console.log("studio keep: ok (" + kRefusals.length + " refusals)");
}

main().catch((e) => lib.fail(e.stack || String(e)));
