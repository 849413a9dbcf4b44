// SPDX-License-Identifier: GPL-3.0-or-later
// The studio in headless Chromium, driven through window.retraceStudio:
// opened from file:// it fetches nothing; for a table of texts its findings
// are `retrace check`'s, line for line; an edit restarts the show at the
// moment it had reached; the image, page and DOS program it exports are the
// bytes `retrace pack -o`, `--html` and `--dos` write for the same project; a
// reload brings the text back.
// Usage: node studio_test.js RETRACE_PROGRAM
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync, spawnSync } = require("child_process");
const lib = require("./lib");

const env = lib.browserTestArgs();
const retrace = env.retrace;

// Texts for the checker: each gives other findings, at other places.
const kTexts = [
  "Hello [Ts 2]fast[Ts 1] and back.   ",
  "An unknown command [Qq 1] here.   ",
  "Out of range: [Ts 7] and [Pc 255,99,0,0] too.   ",
  "First line\nsecond line\n  third [Sw] line with a fault\n[Ts",
  "Not in the PC's characters: \u2603 \u{1F600} but é is.   ",
  "Stops early [END] and text after it.   ",
  "",
];

// Settings and tunes for the checker, each in place of the starting one.
const kFiles = [
  ["show.toml", (toml) => toml.replace("# bandY = 158", "bandY = 999").replace("# scrollStep = 4", "scrollStep = 3")],
  ["show.toml", (toml) => toml.replace('title = "My first show"', 'title = "My first show')],
  ["show.toml", (toml) => toml.replace('scrollText = "text.txt"', 'scrollText = "missing.txt"')],
  ["tune.rtttl", () => "Start:d=8,o=5,b=140:c,zz,g,c9\n"],
];

// What `retrace check` prints for the project with this text (or these
// files), but the summary line.
function checkLines(project, text) {
  const files = typeof text === "string" ? { "text.txt": text } : text;
  for (const name of Object.keys(files)) fs.writeFileSync(path.join(project, name), files[name]);
  const run = spawnSync(retrace, ["check", "show.toml"], { cwd: project, encoding: "utf8" });
  const lines = run.stdout.split("\n").filter((l) => l !== "");
  lib.check(/^show\.toml: \d+ errors?, \d+ warnings?$/.test(lines[lines.length - 1]),
            "retrace check ended with " + JSON.stringify(lines[lines.length - 1]));
  return lines.slice(0, -1);
}

// What `retrace pack` writes for the project with this text.
function packed(project, text, dir) {
  fs.writeFileSync(path.join(project, "text.txt"), text);
  const image = path.join(dir, "pack.rtrc"), page = path.join(dir, "pack.html"), dos = path.join(dir, "PACK.EXE");
  execFileSync(retrace, ["pack", path.join(project, "show.toml"), "-o", image, "--html", page, "--dos", dos],
               { stdio: "pipe" });
  return { image: fs.readFileSync(image), page: fs.readFileSync(page, "utf8"), dos: fs.readFileSync(dos) };
}

async function main() {
  const dir = lib.tempDir("studio");
  const studio = lib.writeStudio(retrace, dir);
  const studioFile = studio.file;
  const size = fs.statSync(studioFile).size;
  lib.check(studio.said.includes("(" + size + " bytes)"), "the summary line does not give the size: " + studio.said);
  const project = path.join(dir, "project");
  execFileSync(retrace, ["new", project], { stdio: "pipe" });
  const startingText = fs.readFileSync(path.join(project, "text.txt"), "utf8");

  const elsewhere = [];
  const offFile = (r, url) => {
    const u = r.url();
    if (u !== url && !u.startsWith("data:") && !u.startsWith("about:")) elsewhere.push(u);
  };
  await lib.withStudio(env, studioFile, { onRequest: offFile }, async ({ page, errors }) => {
    lib.check((await page.evaluate(() => retraceStudio.text())) === startingText,
              "the studio does not start on the text of retrace new");

    // The starting project exports as retrace pack writes it.
    const exportsEqual = async (text, what) => {
      const want = packed(project, text, dir);
      await page.evaluate((t) => retraceStudio.setText(t), text);
      const image = Buffer.from(await page.evaluate(() => retraceStudio.exportImage()), "base64");
      lib.check(image.equals(want.image), what + ": the exported image differs from retrace pack -o (" + image.length +
                " and " + want.image.length + " bytes)");
      const html = await page.evaluate(() => retraceStudio.exportPage());
      lib.check(html === want.page, what + ": the exported page differs from retrace pack --html");
      const dos = Buffer.from((await page.evaluate(() => retraceStudio.exportDos())) || "", "base64");
      lib.check(dos.equals(want.dos), what + ": the exported DOS program differs from retrace pack --dos (" +
                dos.length + " and " + want.dos.length + " bytes)");
    };
    await exportsEqual(startingText, "the starting project");

    // The findings of each text, as retrace check gives them.
    for (const text of kTexts) {
      const want = checkLines(project, text);
      const got = await page.evaluate((t) => {
        retraceStudio.setText(t);
        return retraceStudio.notes().concat(retraceStudio.findings().map((f) => f.formatted));
      }, text);
      lib.check(JSON.stringify(got) === JSON.stringify(want), "for the text " + JSON.stringify(text) + " the studio finds\n  " +
                got.join("\n  ") + "\nand retrace check\n  " + want.join("\n  "));
    }
    // The findings of faulty settings and tunes, as retrace check gives them.
    for (const [name, change] of kFiles) {
      const before = fs.readFileSync(path.join(project, name), "utf8");
      const text = change(before);
      lib.check(text !== before, "the change of " + name + " changes nothing");
      const want = checkLines(project, { [name]: text });
      const got = await page.evaluate((n, t) => {
        retraceStudio.setFile(n, t);
        return retraceStudio.notes().concat(retraceStudio.findings().map((f) => f.formatted));
      }, name, text);
      lib.check(JSON.stringify(got) === JSON.stringify(want), "for " + name + " " + JSON.stringify(text.slice(0, 80)) +
                " the studio finds\n  " + got.join("\n  ") + "\nand retrace check\n  " + want.join("\n  "));
      fs.writeFileSync(path.join(project, name), before);
      await page.evaluate((n, t) => retraceStudio.setFile(n, t), name, before);
    }

    // The settings form: a value typed goes into show.toml as it stands, with
    // check's finding beside its field; a right one exports as pack writes it.
    const keys = await page.evaluate(() => retraceStudio.settings());
    for (const key of ["bandY", "scrollStep", "introTransition", "musicEnabled"]) {
      lib.check(keys.includes(key), "the settings form has no " + key + ": " + keys.join(", "));
    }
    const tomlBefore = fs.readFileSync(path.join(project, "show.toml"), "utf8");
    await page.evaluate(() => retraceStudio.setSetting("bandY", 999));
    let toml = await page.evaluate(() => retraceStudio.file("show.toml"));
    lib.check(/^bandY = 999 /m.test(toml), "the form did not put bandY = 999 into show.toml");
    const wantForm = checkLines(project, { "show.toml": toml });
    const gotForm = await page.evaluate(() => retraceStudio.notes().concat(retraceStudio.findings().map((f) => f.formatted)));
    lib.check(JSON.stringify(gotForm) === JSON.stringify(wantForm), "after the form's bandY = 999 the studio finds\n  " +
              gotForm.join("\n  ") + "\nand retrace check\n  " + wantForm.join("\n  "));
    const beside = await page.evaluate(() => retraceStudio.setting("bandY"));
    lib.check(beside.value === "999" && beside.finding !== "" && wantForm.some((l) => l.endsWith(beside.finding)),
              "beside bandY: " + JSON.stringify(beside));
    await page.evaluate(() => { retraceStudio.setSetting("bandY", 160); retraceStudio.setSetting("introTransition", 3); });
    toml = await page.evaluate(() => retraceStudio.file("show.toml"));
    lib.check((await page.evaluate(() => retraceStudio.setting("bandY").finding)) === "", "bandY 160 has a finding");
    fs.writeFileSync(path.join(project, "show.toml"), toml);
    await exportsEqual(await page.evaluate(() => retraceStudio.text()), "the settings from the form");
    fs.writeFileSync(path.join(project, "show.toml"), tomlBefore);
    await page.evaluate((t) => retraceStudio.setFile("show.toml", t), tomlBefore);

    // Files opened through the file input: a message and a damaged one are
    // checked as retrace check checks them; a file of no kind the studio
    // opens gets one message and changes nothing (pictures:
    // studio_pictures_test.js).
    const upload = async (name, bytes) => {
      const file = path.join(dir, name);
      fs.writeFileSync(file, bytes);
      await page.evaluate(() => { document.getElementById("message").textContent = ""; window.opened = retraceStudio.restarts(); });
      await (await page.$("#open")).uploadFile(file);
      await page.waitForFunction(() => retraceStudio.message() !== "" || retraceStudio.restarts() !== window.opened ||
                                 !retraceStudio.playable(), { timeout: 10000, polling: 20 });
      return page.evaluate(() => ({ message: retraceStudio.message(), text: retraceStudio.text(),
                                    findings: retraceStudio.notes().concat(retraceStudio.findings().map((f) => f.formatted)) }));
    };
    const damaged = Buffer.from([0x48, 0x69, 0x20, 0xff, 0xfe, 0x00, 0x5b, 0x54, 0x73, 0x20, 0xc3, 0x28, 0x20, 0x0a]);
    for (const [name, bytes] of [["message.txt", Buffer.from(kTexts[1])], ["damaged.txt", damaged]]) {
      const got = await upload(name, bytes);
      fs.writeFileSync(path.join(project, "text.txt"), bytes);
      const run = spawnSync(retrace, ["check", "show.toml"], { cwd: project, encoding: "utf8" });
      const want = run.stdout.split("\n").filter((l) => l !== "").slice(0, -1);
      lib.check(got.message === "" && JSON.stringify(got.findings) === JSON.stringify(want),
                name + " opened: " + got.message + "\n  " + got.findings.join("\n  ") + "\nand retrace check\n  " +
                want.join("\n  "));
    }
    const textBefore = await page.evaluate(() => retraceStudio.text());
    for (const [name, bytes] of [["tune.bin", Buffer.alloc(64, 7)]]) {
      const got = await upload(name, bytes);
      lib.check(got.message.startsWith(name + ": ") && !got.message.includes("\n"), name + " gave " + JSON.stringify(got.message));
      lib.check(got.text === textBefore, name + " changed the text");
    }

    // The editor marks each finding at the line and column the message gives.
    const marked = await page.evaluate((t) => {
      retraceStudio.setText(t);
      return retraceStudio.findings().map((f) => f.file + ":" + f.line + ":" + f.column + " " +
        document.querySelector("#gutter span:nth-child(" + f.line + ")").className);
    }, kTexts[3]);
    lib.check(JSON.stringify(marked) === JSON.stringify(["text.txt:3:9 error", "text.txt:3:9 error"]),
              "the findings of the multi-line text are marked at " + marked.join(", "));

    // An edited text exports as retrace pack writes it, and so does its project, unzipped.
    await exportsEqual(kTexts[0], "the edited text");
    const zipped = path.join(dir, "zipped");
    const names = lib.unzipStored(Buffer.from(await page.evaluate(() => retraceStudio.exportZip()), "base64"), zipped);
    lib.check(JSON.stringify(names) === JSON.stringify(["My-first-show/picture.png", "My-first-show/show.toml",
                                                        "My-first-show/text.txt", "My-first-show/tune.rtttl"]),
              "the project's .zip holds " + names.join(", "));
    execFileSync(retrace, ["pack", path.join(zipped, "My-first-show", "show.toml"), "-o", path.join(dir, "zipped.rtrc")],
                 { stdio: "pipe" });
    lib.check(fs.readFileSync(path.join(dir, "zipped.rtrc")).equals(
                Buffer.from(await page.evaluate(() => retraceStudio.exportImage()), "base64")),
              "retrace pack of the exported project does not give the studio's image");

    // An edit restarts the show at the emulated moment it had reached.
    await page.evaluate((t) => retraceStudio.setText(t), startingText);
    await page.waitForFunction(() => retraceStudio.time() > 3, { timeout: 30000, polling: 100 });
    const before = await page.evaluate(() => retraceStudio.time());
    await page.evaluate((t) => retraceStudio.setText(t), kTexts[0]);
    const startedAt = await page.evaluate(() => retraceStudio.startedAt());
    lib.check(startedAt >= before && startedAt < before + 0.5,
              "the edit restarted the show at " + startedAt + " s, not where it was (" + before + " s)");
    await page.waitForFunction(() => retraceStudio.firstShown() !== null, { timeout: 30000, polling: 50 });
    const shown = await page.evaluate(() => retraceStudio.firstShown());
    lib.check(shown >= startedAt && shown < startedAt + 0.05,
              "after the edit the first picture shown is at " + shown + " s, not " + startedAt + " s");
    await lib.sleep(1000);
    const later = await page.evaluate(() => retraceStudio.time());
    lib.check(later > shown + 0.2, "the show does not go on after the edit (" + shown + " s, then " + later + " s)");

    // Paused, a seek shows that moment and stands there.
    await page.evaluate(() => { retraceStudio.pause(true); retraceStudio.seek(1.5); });
    await page.waitForFunction(() => retraceStudio.firstShown() !== null, { timeout: 30000, polling: 50 });
    await lib.sleep(500);
    const held = await page.evaluate(() => retraceStudio.time());
    lib.check(held >= 1.5 && held < 1.55, "paused, the seek to 1.5 s stands at " + held + " s");

    // A reload brings the text back; starting over puts back retrace new's.
    const reopen = async () => {
      await lib.reloadStudio(page);
      return page.evaluate(() => retraceStudio.text());
    };
    await page.evaluate((t) => retraceStudio.setText(t), kTexts[2]);
    lib.check((await reopen()) === kTexts[2], "a reload did not bring the text back");
    const refound = await page.evaluate(() => retraceStudio.findings().map((f) => f.formatted));
    lib.check(JSON.stringify(refound) === JSON.stringify(checkLines(project, kTexts[2]).filter((l) => !l.includes(": note: "))),
              "after the reload the findings are " + refound.join("; "));
    await page.evaluate(() => retraceStudio.startOver());
    lib.check((await reopen()) === startingText, "after starting over a reload did not give the starting text");

    // At 1280x800 and on a tablet held upright, the editor, the findings, the
    // picture and the timeline are all in the window, apart, the picture 4:3.
    await page.evaluate(() => retraceStudio.edit("show.toml"));  // the longest file
    for (const [width, height] of [[1280, 800], [810, 1080]]) {
      await page.setViewport({ width: width, height: height });
      await lib.sleep(300);
      const boxes = await page.evaluate(() => {
        const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
        const frame = document.getElementById("preview");
        const canvas = frame.contentDocument.getElementById("screen");
        const inner = box(canvas), outer = box(frame);
        return { text: box(document.getElementById("text")), findings: box(document.getElementById("findings")),
                 timeline: box(document.getElementById("timeline")),
                 picture: [outer[0] + inner[0], outer[1] + inner[1], outer[0] + inner[2], outer[1] + inner[3]],
                 smallest: Math.min(...[...document.querySelectorAll("button, select, textarea, li, label, #time")]
                   .map((e) => parseFloat(getComputedStyle(e).fontSize))) };
      });
      const inside = (b) => b[0] >= 0 && b[1] >= 0 && b[2] <= width && b[3] <= height && b[2] - b[0] > 100 && b[3] - b[1] > 20;
      const apart = (a, b) => a[2] <= b[0] || b[2] <= a[0] || a[3] <= b[1] || b[3] <= a[1];
      for (const name of ["text", "findings", "timeline", "picture"]) {
        lib.check(inside(boxes[name]), "at " + width + "x" + height + " the " + name + " is not in the window: " + boxes[name]);
      }
      lib.check(apart(boxes.text, boxes.picture) && apart(boxes.findings, boxes.picture),
                "at " + width + "x" + height + " the editor and the picture overlap");
      const p = boxes.picture;
      lib.check(Math.abs((p[2] - p[0]) * 3 - (p[3] - p[1]) * 4) <= 6, "at " + width + "x" + height + " the picture is not 4:3");
      lib.check(boxes.smallest >= 15, "at " + width + "x" + height + " some text is " + boxes.smallest + " px");
    }

    lib.check(elsewhere.length === 0, "the studio fetched " + elsewhere.join(", "));
    lib.check(errors.length === 0, "the studio reported errors: " + errors.join("; "));
  });
  fs.rmSync(dir, { recursive: true, force: true });
  console.log("studio: ok");
}

main().catch((e) => lib.fail(e.stack || String(e)));
