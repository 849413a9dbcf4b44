// SPDX-License-Identifier: GPL-3.0-or-later
// What the studio opens besides its text files, through its file input in
// headless Chromium: for a table of projects (a .toml with its files, one of
// another name, .zip files as zip tools write them, and each show `retrace
// pack` writes) the studio's image is the bytes `retrace pack` writes for
// the project, and its exported .zip packs, and opens again, to the same
// image; a font becomes the project's font as `retrace check` reads it; for
// a table of damaged and hostile files each gives one message, and the
// studio keeps its project and goes on working.
// Usage: node studio_open_test.js RETRACE_PROGRAM
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync, spawnSync } = require("child_process");
const lib = require("./lib");

const env = lib.browserTestArgs();
const retrace = env.retrace;

// ---- files to open ------------------------------------------------------------
const { makeZip, unzipStored } = lib;

// A PSF2 font of 256 glyphs, `width` pixels wide and 16 rows high.
function psf2(width, seed, rows = 16) {
  const head = Buffer.alloc(32);
  [0x72, 0xb5, 0x4a, 0x86].forEach((b, i) => { head[i] = b; });
  head.writeUInt32LE(32, 8);
  head.writeUInt32LE(256, 16);
  const rowBytes = Math.ceil(width / 8);
  head.writeUInt32LE(rows * rowBytes, 20);
  head.writeUInt32LE(rows, 24);
  head.writeUInt32LE(width, 28);
  const glyphs = Buffer.alloc(256 * rows * rowBytes);
  for (let i = 0; i < glyphs.length; ++i) glyphs[i] = (i * 37 + seed) & 0xFF & (width >= 8 ? 0xFF : 0xFF << (8 - width));
  return Buffer.concat([head, glyphs]);
}

async function main() {
  const dir = lib.tempDir("studio-open");
  const studioFile = lib.writeStudio(retrace, dir).file;
  const pack = (project, out) => execFileSync(retrace, ["pack", project, "-o", out], { stdio: "pipe" });
  const write = (file, bytes) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    return file;
  };

  // A project of its own files beside its .toml: a text, a tune and a font
  // drawn (no picture: the show as built's); and the same with the font in
  // a folder of the project.
  const own = path.join(dir, "own");
  const ownFiles = {
    "show.toml": 'title = "Opened"\nscrollText = "text.txt"\nmusic = "tune.rtttl"\nbuiltInFonts = ["thin.psf"]\n' +
                 "fontRomSelectors = [3, 2, 6, 0, 6, 6, 6, 6]\nfontNumber = 3\nbandY = 160\n",
    "text.txt": "Opened from the disk [Ts 2]with a font of its own.   ",
    "tune.rtttl": "open:d=8,o=5,b=160:c,e,g,c6",
    "thin.psf": psf2(6, 3),
  };
  for (const [name, bytes] of Object.entries(ownFiles)) write(path.join(own, name), bytes);
  const nested = path.join(dir, "nested");
  for (const [name, bytes] of Object.entries(ownFiles)) {
    write(path.join(nested, name === "thin.psf" ? "fonts/thin.psf" : name),
          name === "show.toml" ? bytes.replace('"thin.psf"', '"fonts/thin.psf"') : bytes);
  }
  // The same project under a .toml of another name, without a title: the
  // name gives it.
  const named = path.join(dir, "named");
  write(path.join(named, "my-own-show.toml"), ownFiles["show.toml"].replace(/^title = .*\n/, ""));
  for (const name of ["text.txt", "tune.rtttl", "thin.psf"]) write(path.join(named, name), ownFiles[name]);
  // A project with a picture: the show as built unpacked, with a text and a
  // title of its own; and every show pack writes of it.
  const pictured = path.join(dir, "pictured");
  execFileSync(retrace, ["unpack", "-o", pictured]);
  fs.writeFileSync(path.join(pictured, "text.txt"), "A picture and [Tc 40]colours, packed and read back.   ");
  fs.writeFileSync(path.join(pictured, "show.toml"),
                   fs.readFileSync(path.join(pictured, "show.toml"), "utf8").replace(/^title = .*$/m, 'title = "Packed"'));
  const shows = path.join(dir, "shows");
  fs.mkdirSync(shows);
  const packArgs = ["pack", path.join(pictured, "show.toml"), "-o", path.join(shows, "packed.rtrc"),
                    "--html", path.join(shows, "packed.html"), "--dos", path.join(shows, "PACKED.EXE"),
                    "--exe", path.join(shows, "packed")];
  const windows = spawnSync(retrace, ["pack", path.join(pictured, "show.toml"), "--win", path.join(shows, "win.exe")]);
  execFileSync(retrace, packArgs, { stdio: "pipe" });

  const zipOf = (root, prefix, method) => makeZip(
    fs.readdirSync(root, { recursive: true }).filter((n) => fs.statSync(path.join(root, n)).isFile()).sort()
      .map((name) => ({ name: prefix + name, data: fs.readFileSync(path.join(root, name)), method: method })));

  // name: what the table says; files: the files picked together; want: the
  // image retrace pack writes for the project.
  const projects = [
    { what: "a .toml with its files", files: Object.keys(ownFiles).map((n) => path.join(own, n)), want: path.join(own, "show.toml") },
    { what: "a .toml of another name", files: ["my-own-show.toml", "text.txt", "tune.rtttl", "thin.psf"].map((n) => path.join(named, n)),
      want: path.join(named, "my-own-show.toml") },
    { what: "a .zip of the folder (deflate, one top folder, a font in a folder)",
      files: [write(path.join(dir, "zips", "nested.zip"), zipOf(nested, "nested/", 8))], want: path.join(nested, "show.toml") },
    { what: "a .zip of the files (stored, at the top)", files: [write(path.join(dir, "zips", "flat.zip"), zipOf(own, "", 0))],
      want: path.join(own, "show.toml") },
    { what: "a content image", files: [path.join(shows, "packed.rtrc")], want: path.join(pictured, "show.toml") },
    { what: "a web page", files: [path.join(shows, "packed.html")], want: path.join(pictured, "show.toml") },
    { what: "a DOS program", files: [path.join(shows, "PACKED.EXE")], want: path.join(pictured, "show.toml") },
    { what: "a Linux program", files: [path.join(shows, "packed")], want: path.join(pictured, "show.toml") },
  ];
  if (windows.status === 0) {
    projects.push({ what: "a Windows program", files: [path.join(shows, "win.exe")], want: path.join(pictured, "show.toml") });
  }

  // Damaged and hostile files: each gives one message that starts so.
  const goodZip = zipOf(own, "own/", 8);
  const some = Buffer.from("scrollText = \"text.txt\"\n");
  const image = fs.readFileSync(path.join(shows, "packed.rtrc"));
  const pageText = fs.readFileSync(path.join(shows, "packed.html"), "latin1");
  const imageAt = pageText.indexOf('id="image">') + 11;
  const hostile = [
    ["up.zip", makeZip([{ name: "../show.toml", data: some }]), "up.zip: ../show.toml: a name that leaves the folder"],
    ["root.zip", makeZip([{ name: "/etc/show.toml", data: some }]), "root.zip: /etc/show.toml: an absolute name"],
    ["back.zip", makeZip([{ name: "a\\show.toml", data: some }]), "back.zip: a\\show.toml: a name with a backslash"],
    ["twice.zip", makeZip([{ name: "show.toml", data: some }, { name: "show.toml", data: some }]),
     "twice.zip: show.toml: a second entry of this name"],
    ["many.zip", makeZip(Array.from({ length: 1001 }, (_, i) => ({ name: "f" + i, data: "", method: 0 }))),
     "many.zip: more than 1000 entries (1001)"],
    ["bomb.zip", makeZip([{ name: "show.toml", data: Buffer.alloc(70 << 20) }]), "bomb.zip: show.toml: more than 67108864 bytes in all"],
    ["lies.zip", makeZip([{ name: "show.toml", data: Buffer.alloc(5000, 32), size: 100 }]),
     "lies.zip: show.toml: inflates to more than the 100 bytes its header gives"],
    ["crc.zip", makeZip([{ name: "show.toml", data: some, crc: 1 }]), "crc.zip: show.toml: its CRC-32 does not match"],
    ["locked.zip", makeZip([{ name: "show.toml", data: some, flags: 0x0801 }]), "locked.zip: show.toml: encrypted"],
    ["cut.zip", goodZip.subarray(0, goodZip.length - 30), "cut.zip: not a zip file, or one cut short"],
    ["empty.zip", makeZip([{ name: "own/readme.txt", data: "no project here" }]), "empty.zip: holds no project"],
    ["wide.psf", psf2(9, 1), "wide.psf: "],
    ["short.psf", psf2(8, 1).subarray(0, 100), "short.psf: "],
    ["cut.rtrc", image.subarray(0, 5000), "cut.rtrc: "],
    ["crc.rtrc", Buffer.concat([image.subarray(0, 500), Buffer.from([image[500] ^ 1]), image.subarray(501)]), "crc.rtrc: "],
    ["other.html", Buffer.from("<!DOCTYPE html><html><body>a page</body></html>"),
     "other.html: a web page: a web page without a show's image"],
    ["damaged.html", Buffer.from(pageText.slice(0, imageAt + 50) + "*" + pageText.slice(imageAt + 51), "latin1"),
     "damaged.html: a web page: byte " + (imageAt + 50) + ": its image is damaged (not base64)"],
    ["CUT.EXE", fs.readFileSync(path.join(shows, "PACKED.EXE")).subarray(0, 400), "CUT.EXE: "],
    ["OTHER.EXE", Buffer.concat([Buffer.from("MZ"), Buffer.alloc(600, 1)]), "OTHER.EXE: "],
    ["program", Buffer.concat([Buffer.from("\x7fELF"), Buffer.alloc(600, 2)]), "program: "],
  ];

  // Errors of the studio itself. The preview's page, replaced at every
  // restart, can throw when it is replaced while its player starts
  // (about:srcdoc); the preview is not what this test is about.
  const fromStudio = (text) => !/about:srcdoc/.test(text);
  await lib.withStudio(env, studioFile, { keepError: fromStudio }, async ({ page, errors }) => {
    const upload = async (files) => {
      await page.evaluate(() => { document.getElementById("message").textContent = ""; window.opened = retraceStudio.restarts(); });
      await (await page.$("#open")).uploadFile(...files);
      await page.waitForFunction(() => retraceStudio.message() !== "" || retraceStudio.restarts() !== window.opened ||
                                 !retraceStudio.playable(), { timeout: 30000, polling: 20 });
      return page.evaluate(() => retraceStudio.message());
    };
    const state = () => page.evaluate(() => ({ image: retraceStudio.exportImage(), files: retraceStudio.files(),
                                               text: retraceStudio.file(retraceStudio.editing()) }));

    // Each project, loaded through the file input, is the one pack makes.
    for (const p of projects) {
      // A text no project of the table has, so that a project not taken shows.
      await page.evaluate(() => retraceStudio.setText("Before the next project.   "));
      const message = await upload(p.files);
      lib.check(message === "", p.what + ": " + message);
      const findings = await page.evaluate(() => retraceStudio.findings().filter((f) => f.error).map((f) => f.formatted));
      lib.check(findings.length === 0, p.what + ": " + findings.join("; "));
      const want = path.join(dir, "want.rtrc");
      pack(p.want, want);
      const got = Buffer.from(await page.evaluate(() => retraceStudio.exportImage()) || "", "base64");
      lib.check(got.equals(fs.readFileSync(want)), p.what + ": the studio's image differs from retrace pack's (" +
                got.length + " bytes)");
      // Its .zip packs to the same image, and opens as the same project.
      const zip = Buffer.from(await page.evaluate(() => retraceStudio.exportZip()), "base64");
      const back = path.join(dir, "back-" + projects.indexOf(p));
      const names = unzipStored(zip, back);
      // The project's files and no others: those of its folder, or those
      // unpack writes for a show.
      let wantNames;
      if (p.files.length > 1 || p.files[0].endsWith(".zip")) {
        wantNames = fs.readdirSync(path.dirname(p.want), { recursive: true })
          .filter((n) => fs.statSync(path.join(path.dirname(p.want), n)).isFile())
          .map((n) => (n.endsWith(".toml") ? "show.toml" : n));
      } else {
        const unpacked = path.join(dir, "unpacked-" + projects.indexOf(p));
        execFileSync(retrace, ["unpack", p.files[0], "-o", unpacked], { stdio: "pipe" });
        wantNames = fs.readdirSync(unpacked);
      }
      const gotNames = names.map((n) => n.slice(n.indexOf("/") + 1));
      lib.check(JSON.stringify(gotNames.sort()) === JSON.stringify(wantNames.sort()),
                p.what + ": the exported zip holds " + gotNames.join(", ") + ", not " + wantNames.join(", "));
      const toml = names.find((n) => n.endsWith("/show.toml"));
      lib.check(toml, p.what + ": the exported zip holds no show.toml: " + names.join(", "));
      pack(path.join(back, toml), path.join(dir, "back.rtrc"));
      lib.check(fs.readFileSync(path.join(dir, "back.rtrc")).equals(got), p.what + ": pack of the exported zip differs");
      await page.evaluate(() => retraceStudio.setText("Something else.   "));
      lib.check((await upload([write(path.join(back, "again.zip"), zip)])) === "", p.what + ": the exported zip does not open");
      const again = Buffer.from(await page.evaluate(() => retraceStudio.exportImage()), "base64");
      lib.check(again.equals(got), p.what + ": the exported zip opened gives another image");
    }

    // A font opened becomes the project's font: drawn, and read as check reads it.
    const fontFile = write(path.join(dir, "fonts", "Thin 6.psf"), psf2(6, 9, 14));
    lib.check((await upload([fontFile])) === "", "the font did not open");
    const fontToml = await page.evaluate(() => retraceStudio.file("show.toml"));
    lib.check(/^builtInFonts = \["Thin 6\.psf"\]/m.test(fontToml) && /^fontNumber = 3/m.test(fontToml) &&
              /^fontRomSelectors = \[\d+, \d+, \d+, 0,/m.test(fontToml), "the font is not the project's: " + fontToml);
    const fontProject = path.join(dir, "font-project");
    const zipped = Buffer.from(await page.evaluate(() => retraceStudio.exportZip()), "base64");
    const fontToml2 = unzipStored(zipped, fontProject).find((n) => n.endsWith("/show.toml"));
    const checked = spawnSync(retrace, ["check", "show.toml"], { cwd: path.join(fontProject, path.dirname(fontToml2)),
                                                                 encoding: "utf8" });
    const wantFindings = checked.stdout.split("\n").filter((l) => l !== "").slice(0, -1);
    const gotFindings = await page.evaluate(() => retraceStudio.notes().concat(retraceStudio.findings().map((f) => f.formatted)));
    lib.check(wantFindings.some((l) => l.startsWith("Thin 6.psf: ")) &&
              JSON.stringify(gotFindings) === JSON.stringify(wantFindings),
              "the font's findings\n  " + gotFindings.join("\n  ") + "\nand retrace check's\n  " + wantFindings.join("\n  "));

    // Each damaged or hostile file: one message, the project as it was, and
    // the studio still checks and plays.
    for (const [name, bytes, start] of hostile) {
      const before = await state();
      const message = await upload([write(path.join(dir, "hostile", name), bytes)]);
      lib.check(message.startsWith(start) && message.length > start.length - 1 && !message.includes("\n"),
                name + " gave " + JSON.stringify(message) + ", not one message starting " + JSON.stringify(start));
      const after = await state();
      lib.check(JSON.stringify(after) === JSON.stringify(before), name + " changed the project");
    }
    // Files dropped on the editor together are a project too.
    const dropped = Object.keys(ownFiles).map((n) => [n, fs.readFileSync(path.join(own, n)).toString("base64")]);
    await page.evaluate(() => retraceStudio.setText("Before the drop.   "));
    await page.evaluate((files) => {
      const transfer = new DataTransfer();
      for (const [name, b64] of files) transfer.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
      document.getElementById("editing").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));
    }, dropped);
    await page.waitForFunction(() => retraceStudio.text() !== "Before the drop.   " || retraceStudio.message() !== "",
                               { timeout: 30000, polling: 20 });
    pack(path.join(own, "show.toml"), path.join(dir, "dropped.rtrc"));
    lib.check(Buffer.from(await page.evaluate(() => retraceStudio.exportImage()) || "", "base64")
                .equals(fs.readFileSync(path.join(dir, "dropped.rtrc"))),
              "the files dropped together are not the project pack makes: " + (await page.evaluate(() => retraceStudio.message())));

    // The scripting interface opens as the file input does.
    lib.check((await page.evaluate((b) => retraceStudio.open("x.zip", b), makeZip([{ name: "../a", data: "" }])
      .toString("base64"))) === "x.zip: ../a: a name that leaves the folder (\"..\")", "retraceStudio.open of a hostile zip");
    // Two projects picked together are one message too.
    const two = [write(path.join(dir, "two", "a.toml"), some), write(path.join(dir, "two", "b.toml"), some)];
    const before = await state();
    const message = await upload(two);
    lib.check(/^2 files: holds several projects \(a\.toml, b\.toml\)/.test(message), "two projects gave " + message);
    lib.check(JSON.stringify(await state()) === JSON.stringify(before), "two projects changed the project");
    const after = await page.evaluate(() => {
      retraceStudio.setText("Still [Qq] working.   ");
      return retraceStudio.findings().map((f) => f.message);
    });
    lib.check(after.some((m) => /"Q" is not a command/.test(m)), "after the hostile files the checker gives " + after.join("; "));
    // Starting over gives back the starting project, its picture included.
    const fresh = path.join(dir, "fresh");
    execFileSync(retrace, ["new", fresh], { stdio: "pipe" });
    await page.evaluate(() => retraceStudio.startOver());
    pack(path.join(fresh, "show.toml"), path.join(dir, "fresh.rtrc"));
    lib.check(Buffer.from(await page.evaluate(() => retraceStudio.exportImage()) || "", "base64")
                .equals(fs.readFileSync(path.join(dir, "fresh.rtrc"))) &&
              (await page.evaluate(() => retraceStudio.text())) === fs.readFileSync(path.join(fresh, "text.txt"), "utf8"),
              "starting over after opening projects does not give the starting project");
    lib.check(errors.length === 0, "the studio reported errors: " + errors.join("; "));
  });
  fs.rmSync(dir, { recursive: true, force: true });
  console.log("studio open: ok (" + projects.length + " projects, " + hostile.length + " hostile files)");
}

main().catch((e) => lib.fail(e.stack || String(e)));
