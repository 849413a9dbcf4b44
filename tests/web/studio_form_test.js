// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's settings form and its use by keyboard, screen reader and
// tablet, in headless Chromium: the form has every key `retrace unpack`
// writes; for a table of faulty values typed into it, show.toml holds them
// as typed and the findings (and the one beside each field) are `retrace
// check`'s; transitions by name, list entries, the palette picker and the
// PC each change show.toml as meant and export as `retrace pack` writes it;
// every control has a name, text is 15 px or more, Tab reaches every
// control and leaves the preview (whose other keys reach the show); at
// 1280x800 and at two tablet sizes the editor, the form and the picture are
// in the window, apart and visible.
// Usage: node studio_form_test.js RETRACE_PROGRAM
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync, spawnSync } = require("child_process");
const lib = require("./lib");

const env = lib.browserTestArgs();
const retrace = env.retrace;

// Faulty values typed into the form: [key, list entry or null, text typed,
// what show.toml's line then says]. Each is a fault of another kind: out of
// the range the player works in, outside the field's width, not a number,
// text too long or outside code page 437, no PC, a list entry.
const kFaulty = [
  ["bandY", null, "999", "bandY = 999"],
  ["scrollStep", null, "3", "scrollStep = 3"],
  ["introTransition", null, "10", "introTransition = 10"],
  ["creditKey", null, "abc", "creditKey = abc"],
  ["pictureColours", null, "0", "pictureColours = 0"],
  ["title", null, "A title of more than sixty-four bytes, which is all the slot can hold", null],
  ["creditLine", null, "Snow \u2603 falls", 'creditLine = "Snow \u2603 falls"'],
  ["pc", null, "486dx2-67", 'pc = "486dx2-67"'],
  ["cycleSpeed", 3, "300", null],
  ["fontHeights", 0, "40", "fontHeights = [40, 14, 16, 16, 16, 16, 16, 16]"],
  ["maskColours", 2, "-1", null],
];

// What `retrace check` prints for the project with this show.toml, but the summary line.
function checkLines(project, toml) {
  fs.writeFileSync(path.join(project, "show.toml"), toml);
  const run = spawnSync(retrace, ["check", "show.toml"], { cwd: project, encoding: "utf8" });
  const lines = run.stdout.split("\n").filter((l) => l !== "");
  lib.check(/^show\.toml: \d+ errors?, \d+ warnings?$/.test(lines[lines.length - 1]),
            "retrace check ended with " + JSON.stringify(lines[lines.length - 1]));
  return lines.slice(0, -1);
}

async function main() {
  const dir = lib.tempDir("studio-form");
  const studioFile = lib.writeStudio(retrace, dir).file;
  const project = path.join(dir, "project");
  execFileSync(retrace, ["new", project], { stdio: "pipe" });
  const startingToml = fs.readFileSync(path.join(project, "show.toml"), "utf8");
  execFileSync(retrace, ["unpack", "-o", path.join(dir, "unpacked")], { stdio: "pipe" });
  const unpackedKeys = fs.readFileSync(path.join(dir, "unpacked", "show.toml"), "utf8").split("\n")
    .map((l) => /^([A-Za-z]+) = /.exec(l)).filter((m) => m).map((m) => m[1]);

  await lib.withStudio(env, studioFile, {}, async ({ page, errors }) => {
    const studio = (f, ...a) => page.evaluate(f, ...a);
    const found = () => studio(() => retraceStudio.notes().concat(retraceStudio.findings().map((f) => f.formatted)));
    const toml = () => studio(() => retraceStudio.file("show.toml"));
    const reset = () => studio((t) => retraceStudio.setFile("show.toml", t), startingToml);

    // Every key unpack writes (every field of the image) and the reading options are in the form.
    const keys = await studio(() => retraceStudio.settings());
    for (const key of unpackedKeys.concat(["pictureFit", "pictureColours", "pictureDither", "musicFormat", "tuneArticulation"])) {
      lib.check(keys.includes(key), "the settings form has no " + key + ": " + keys.join(", "));
    }

    // Faulty values go in as typed; the findings are check's, each beside its field.
    for (const [key, entry, typed, line] of kFaulty) {
      await reset();
      await studio((k, e, t) => retraceStudio.setSetting(k, t, e === null ? undefined : e), key, entry, typed);
      const text = await toml();
      const expected = line !== null ? line : entry === null ? key + " = \"" + typed + "\"" : null;
      if (expected !== null) lib.check(text.split("\n").some((l) => l.startsWith(expected)),
                                       key + " " + typed + ": show.toml does not say " + expected + ":\n" + text);
      else lib.check(text.split("\n").some((l) => l.startsWith(key + " = [") &&
                                                  l.slice(l.indexOf("[") + 1, l.indexOf("]")).split(", ")[entry] === typed),
                     key + " entry " + entry + " " + typed + " is not in show.toml as typed:\n" + text);
      const want = checkLines(project, text);
      const got = await found();
      lib.check(JSON.stringify(got) === JSON.stringify(want), "after " + key + " " + typed + " the studio finds\n  " +
                got.join("\n  ") + "\nand retrace check\n  " + want.join("\n  "));
      const beside = await studio((k) => retraceStudio.setting(k), key);
      lib.check(beside.finding !== "", "no finding beside " + key + " after " + typed + "; check says\n  " + want.join("\n  "));
      for (const part of beside.finding.split("\n")) {
        lib.check(want.some((l) => l.includes(": error: " + part) || l.includes(": warning: " + part)),
                  "beside " + key + ": " + JSON.stringify(part) + " is none of check's findings:\n  " + want.join("\n  "));
      }
      const shown = Array.isArray(beside.value) ? beside.value[entry] : beside.value;
      lib.check(shown === typed, "the field " + key + " shows " + JSON.stringify(shown) + ", not what was typed");
    }

    // A value typed by keyboard, Enter taking it, the way an author does.
    await reset();
    await page.click("#setting-bandY", { clickCount: 3 });
    await page.keyboard.type("170");
    await page.keyboard.press("Enter");
    lib.check(/^bandY = 170/m.test(await toml()), "bandY typed and Enter did not go into show.toml");
    lib.check((await studio(() => retraceStudio.setting("bandY").finding)) !== "", "bandY 170 has no finding beside it");

    // Right values through each kind of control: transitions chosen by
    // name, a list entry, the palette picker by mouse and by keyboard, the
    // mode of a slot and the PC. show.toml says each; the export is pack's.
    await reset();
    const chooseByName = async (id, name) => {
      const value = await studio((i, n) => {
        const o = [...document.getElementById(i).options].find((x) => x.textContent.endsWith(n));
        return o ? o.value : null;
      }, id, name);
      lib.check(value !== null, id + " offers no " + name);
      await page.select("#" + id, value);
    };
    await chooseByName("setting-startTransition-name", "characters slide left");
    await chooseByName("setting-introTransition-name", "rows top down");
    await chooseByName("setting-exitTransition-name", "column pairs outward");
    await chooseByName("setting-pc-name", "386sx-16: a 386SX at 16 MHz with an ISA VGA card");
    await chooseByName("setting-cycleMode-0", "toward lower entries");
    await studio(() => retraceStudio.setSetting("cycleSpeed", 3, 0));
    await studio(() => retraceStudio.setSetting("glyphColours", 255));
    // The picker: slot 0's first entry by a click on entry 51 (the sun),
    // its last by keyboard: Home (entry 0), three rows down, four to the
    // right (entry 52), Enter.
    await page.focus("#setting-cycleFirst-0");
    await page.click("#entry-51");
    await page.focus("#setting-cycleLast-0");
    await page.focus("#palette");
    for (const key of ["Home", "ArrowDown", "ArrowDown", "ArrowDown", "ArrowRight", "ArrowRight", "ArrowRight", "ArrowRight",
                       "Enter"]) {
      await page.keyboard.press(key);
    }
    const chosen = await toml();
    for (const want of ["startTransition = 3", "introTransition = 2", "exitTransition = 8", 'pc = "386sx-16"',
                        "cycleMode = [1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]",
                        "cycleSpeed = [3, ", "cycleFirst = [51, ", "cycleLast = [52, ", "glyphColours = 255"]) {
      lib.check(chosen.split("\n").some((l) => l.startsWith(want)), "show.toml does not say " + want + ":\n" + chosen);
    }
    for (const [id, name] of [["setting-introTransition-name", "2: rows top down"], ["setting-pc-name", "386sx-16: "]]) {
      const shown = await studio((i) => { const s = document.getElementById(i); return s.options[s.selectedIndex].textContent; }, id);
      lib.check(shown.startsWith(name), id + " shows " + shown);
    }
    const wantChosen = checkLines(project, chosen);
    lib.check(JSON.stringify(await found()) === JSON.stringify(wantChosen), "the chosen settings' findings are not check's");
    lib.check(!wantChosen.some((l) => l.includes(": error: ")), "the chosen settings have errors:\n  " + wantChosen.join("\n  "));
    execFileSync(retrace, ["pack", path.join(project, "show.toml"), "-o", path.join(dir, "chosen.rtrc")], { stdio: "pipe" });
    const image = Buffer.from(await studio(() => retraceStudio.exportImage()), "base64");
    lib.check(image.equals(fs.readFileSync(path.join(dir, "chosen.rtrc"))),
              "the image of the chosen settings differs from retrace pack's");

    // The picker shows the picture's own 256 entries (the image's palette)
    // and which of them its pixels use.
    const shownPalette = await studio(() => retraceStudio.palette());
    const palette = image.subarray(16, 16 + 768), pixels = image.subarray(16 + 768, 16 + 768 + 64000);
    const usage = new Array(256).fill(0);
    for (const p of pixels) usage[p] += 1;
    for (let i = 0; i < 256; ++i) {
      const want = [palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], usage[i]];
      lib.check(JSON.stringify(shownPalette[i]) === JSON.stringify(want),
                "the picker's entry " + i + " is " + shownPalette[i] + ", the image's " + want);
    }
    const swatch = await studio(() => getComputedStyle(document.getElementById("entry-51")).backgroundColor);
    const widen = (c) => (c << 2) | (c >> 4);
    lib.check(swatch === "rgb(" + [0, 1, 2].map((c) => widen(palette[3 * 51 + c])).join(", ") + ")",
              "entry 51 is shown as " + swatch);

    // Screen readers: every control in the accessibility tree has a name.
    await reset();
    await lib.sleep(300);
    const tree = await page.accessibility.snapshot({ interestingOnly: false });
    const kInteractive = new Set(["button", "textbox", "combobox", "checkbox", "slider", "listbox", "option", "link",
                                  "spinbutton", "radio", "searchbox", "switch", "menuitem", "tab", "treeitem", "Iframe"]);
    const unnamed = [];
    let controls = 0;
    (function walk(node) {
      if (kInteractive.has(node.role)) {
        controls += 1;
        if (!node.name || !node.name.trim()) unnamed.push(node.role + " " + JSON.stringify(node.value || ""));
      }
      for (const child of node.children || []) walk(child);
    })(tree);
    lib.check(controls > 300, "the accessibility tree holds only " + controls + " controls");
    lib.check(unnamed.length === 0, "controls without a name: " + unnamed.join(", "));

    // Keyboard alone: Tab from the top reaches every control, each with a
    // visible focus ring, and comes round again; in the preview the show's
    // keys reach it and Tab leaves it.
    const reachable = await studio(() => [...document.querySelectorAll("button, input, select, textarea, iframe, [tabindex]")]
      .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0).map((e) => e.id || e.textContent));
    await page.waitForFunction(() => retraceStudio.firstShown() !== null, { timeout: 30000, polling: 50 });
    await studio(() => { document.activeElement.blur(); window.scrollTo(0, 0); });
    const reached = [];
    let leftPreview = false, showGotKey = false, bodyStops = 0;
    for (let press = 0; press < 1000; ++press) {
      await page.keyboard.press("Tab");
      const at = await studio(() => {
        const e = document.activeElement;
        // The file input's ring is its label's; the preview's is drawn over its stage.
        const ring = e.id === "open" ? e.parentElement : e;
        const style = e.id === "preview" ? getComputedStyle(e.parentElement, "::after") : getComputedStyle(ring);
        if (e.id === "preview") {
          return { id: e.id, ring: e.parentElement.classList.contains("focused") && style.borderTopStyle === "solid" &&
                                   parseFloat(style.borderTopWidth) >= 2 };
        }
        return { id: e === document.body ? "(body)" : e.id || e.textContent,
                 ring: e === document.body || (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2) };
      });
      if (at.id === "(body)") {
        // The browser's own stop between the page's last control and its first.
        lib.check(bodyStops++ < 2, "Tab goes to nothing, again and again");
        continue;
      }
      lib.check(at.ring, "the focus on " + at.id + " is not shown");
      if (reached.length && at.id === reached[0]) break;
      if (reached.length && reached[reached.length - 1] === "preview") leftPreview = at.id !== "preview";
      if (at.id === "preview") {
        const sent = () => studio(() => document.getElementById("preview").contentWindow.Module.retrace.keysSent);
        const before = await sent();
        await page.keyboard.press("KeyA");
        showGotKey = (await sent()) === before + 1;
      }
      reached.push(at.id);
    }
    const missed = reachable.filter((id) => !reached.includes(id));
    lib.check(missed.length === 0, "Tab does not reach " + missed.join(", "));
    lib.check(showGotKey, "a key pressed in the preview does not reach the show");
    lib.check(leftPreview, "Tab does not leave the preview");
    // The picker by keyboard alone: arrows move over the entries, Enter
    // puts the entry into the colour field the focus came from.
    await reset();
    await page.focus("#setting-glyphColours");
    await page.keyboard.down("Shift");
    for (let i = 0; i < 3 && (await studio(() => document.activeElement.id)) !== "palette"; ++i) await page.keyboard.press("Tab");
    await page.keyboard.up("Shift");
    await page.focus("#palette");
    await studio(() => document.getElementById("entry-0").click());
    for (const key of ["ArrowDown", "ArrowDown", "ArrowRight", "Enter"]) await page.keyboard.press(key);
    lib.check(/^glyphColours = 33/m.test(await toml()), "the picker by keyboard did not set glyphColours = 33:\n" + (await toml()));

    // Text of 15 px or more everywhere, in the studio and in its preview.
    const smallest = await studio(() => {
      const sizes = [];
      const visit = (doc) => {
        for (const e of doc.querySelectorAll("body *")) {
          if (e.getClientRects().length === 0) continue;
          const hasText = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== "");
          if (hasText || ["INPUT", "SELECT", "TEXTAREA", "BUTTON", "OPTION"].includes(e.tagName)) {
            sizes.push([parseFloat(getComputedStyle(e).fontSize), e.tagName + "#" + e.id]);
          }
        }
      };
      visit(document);
      visit(document.getElementById("preview").contentDocument);
      return sizes.sort((a, b) => a[0] - b[0])[0];
    });
    lib.check(smallest[0] >= 15, "text of " + smallest[0] + " px: " + smallest[1]);

    // At 1280x800 and on a tablet either way up, the editor, the form and
    // the picture are inside the window, apart, each seen where it is (no
    // other element over its middle), the picture in the show's colours on
    // a screenshot.
    fs.writeFileSync(path.join(project, "show.toml"), startingToml);
    execFileSync(retrace, ["pack", path.join(project, "show.toml"), "-o", path.join(dir, "start.rtrc")], { stdio: "pipe" });
    const picture = lib.pictureColours(path.join(dir, "start.rtrc"));
    await reset();
    await studio(() => retraceStudio.edit("show.toml"));
    await page.waitForFunction(() => retraceStudio.firstShown() !== null, { timeout: 30000, polling: 50 });
    for (const [width, height] of [[1280, 800], [820, 1180], [1180, 820]]) {
      await page.setViewport({ width: width, height: height });
      await lib.sleep(500);
      const boxes = await studio(() => {
        const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
        const seen = (e, b, doc) => { const at = (doc || document).elementFromPoint((b[0] + b[2]) / 2, (b[1] + b[3]) / 2);
                                      return at !== null && (at === e || e.contains(at)); };
        const frame = document.getElementById("preview");
        const canvas = frame.contentDocument.getElementById("screen");
        const inner = box(canvas), outer = box(frame);
        const editor = document.getElementById("text"), form = document.getElementById("settings");
        return { editor: box(editor), form: box(form),
                 picture: [outer[0] + inner[0], outer[1] + inner[1], outer[0] + inner[2], outer[1] + inner[3]],
                 seen: { editor: seen(editor, box(editor)), form: seen(form, box(form)),
                         picture: seen(frame, box(frame)) && seen(canvas, inner, frame.contentDocument) } };
      });
      const inside = (b) => b[0] >= 0 && b[1] >= 0 && b[2] <= width && b[3] <= height && b[2] - b[0] >= 250 && b[3] - b[1] >= 150;
      const apart = (a, b) => a[2] <= b[0] || b[2] <= a[0] || a[3] <= b[1] || b[3] <= a[1];
      for (const name of ["editor", "form", "picture"]) {
        lib.check(inside(boxes[name]), "at " + width + "x" + height + " the " + name + " is not in the window: " + boxes[name]);
        lib.check(boxes.seen[name], "at " + width + "x" + height + " something covers the " + name);
      }
      lib.check(apart(boxes.editor, boxes.form) && apart(boxes.editor, boxes.picture) && apart(boxes.form, boxes.picture),
                "at " + width + "x" + height + " the editor, the form and the picture overlap: " + JSON.stringify(boxes));
      const shotFile = path.join(dir, "studio-" + width + "x" + height + ".png");
      await page.screenshot({ path: shotFile });
      const shot = lib.readPng(fs.readFileSync(shotFile));
      const p = boxes.picture.map(Math.round);
      const rect = { x: p[0] + 2, y: p[1] + 2, width: p[2] - p[0] - 4, height: p[3] - p[1] - 4 };
      const share = lib.countPictureColours(shot, rect, picture.colours) / (rect.width * rect.height);
      lib.check(share > 0.5, "at " + width + "x" + height + " only " + Math.round(share * 100) +
                " % of the picture's place on the screenshot is in its colours");
    }

    lib.check(errors.length === 0, "the studio reported errors: " + errors.join("; "));
  });
  fs.rmSync(dir, { recursive: true, force: true });
  console.log("studio form: ok");
}

main().catch((e) => lib.fail(e.stack || String(e)));
