// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the page, studio and standalone-program tests: their start
// (the program given, Chromium, the studio opened), a show to pack, the
// colours of its picture, PNG and PPM reading, zip writing, finding programs.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const zlib = require("zlib");
const { execFileSync, spawnSync } = require("child_process");

function fail(message) {
  console.error("FAIL: " + message);
  process.exit(1);
}

function check(condition, message) {
  if (!condition) fail(message);
}

function findProgram(name, preferred) {
  if (preferred && fs.existsSync(preferred)) return preferred;
  for (const dir of (process.env.PATH || "/usr/bin:/bin").split(":")) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (e) {
      // not here
    }
  }
  return null;
}

function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), "retrace-" + name + "-"));
}

const kCredit = "WEB TEST CREDIT 42";

// The show as built, with its own title and credit line, a tune, and palette
// cycling off (so that the picture keeps its colours in place), packed by
// `retrace`. Gives the paths of the project and the packed image.
function packTestShow(retrace, dir, title) {
  const project = path.join(dir, "show");
  execFileSync(retrace, ["unpack", "-o", project]);
  let toml = fs.readFileSync(path.join(project, "show.toml"), "utf8");
  toml = toml.replace(/^title = .*$/m, "title = " + JSON.stringify(title));
  toml = toml.replace(/^creditLine = .*$/m, "creditLine = " + JSON.stringify(kCredit));
  toml = toml.replace(/^cycleMode = .*$/m, "cycleMode = 2  # every slot off");
  toml = toml.replace(/^music = .*$/m, "music = \"tune.rtttl\"");
  toml = toml.replace(/^musicEnabled = .*$/m, "musicEnabled = 1");
  fs.writeFileSync(path.join(project, "tune.rtttl"), "test:d=8,o=5,b=180:c,e,g,c6,g,e,c,e,g,c6,g,e,c,e,g,c6");
  const file = path.join(project, "show.toml");
  fs.writeFileSync(file, toml);
  const image = path.join(dir, "show.rtrc");
  execFileSync(retrace, ["pack", file, "-o", image]);
  return { project: file, image: image };
}

// The picture's colours (0xRRGGBB, black left out) and how many of its pixels are lit.
function pictureColours(imageFile) {
  const bytes = fs.readFileSync(imageFile);
  const palette = bytes.subarray(16, 16 + 768);
  const pixels = bytes.subarray(16 + 768, 16 + 768 + 64000);
  const expand = (c) => (c << 2) | (c >> 4);
  const colours = new Set();
  for (let i = 0; i < 256; ++i) {
    const rgb = (expand(palette[i * 3]) << 16) | (expand(palette[i * 3 + 1]) << 8) | expand(palette[i * 3 + 2]);
    if (rgb !== 0) colours.add(rgb);
  }
  let lit = 0;
  for (const p of pixels) lit += (palette[p * 3] | palette[p * 3 + 1] | palette[p * 3 + 2]) !== 0 ? 1 : 0;
  return { colours: colours, lit: lit };
}

// An 8-bit, non-interlaced RGB or RGBA PNG as { width, height, at(x, y) -> 0xRRGGBB }.
function readPng(buffer) {
  check(buffer.readUInt32BE(0) === 0x89504e47, "not a PNG");
  let at = 8, width = 0, height = 0, channels = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString("ascii", at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      check(body[8] === 8 && body[12] === 0, "PNG: only 8-bit non-interlaced pictures are read");
      channels = { 2: 3, 6: 4 }[body[9]];
      check(channels !== undefined, "PNG: colour type " + body[9] + " is not read");
    } else if (type === "IDAT") {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? out[y * stride + i - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? out[(y - 1) * stride + i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + i] = v & 255;
    }
  }
  return {
    width: width,
    height: height,
    at: (x, y) => {
      const i = y * stride + x * channels;
      return (out[i] << 16) | (out[i + 1] << 8) | out[i + 2];
    },
  };
}

// A binary PPM (P6, maxval 255) in the same form.
function readPpm(buffer) {
  const header = buffer.toString("latin1", 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  check(header, "not a P6 PPM");
  const width = +header[1], height = +header[2], start = header[0].length;
  return {
    width: width,
    height: height,
    at: (x, y) => {
      const i = start + (y * width + x) * 3;
      return (buffer[i] << 16) | (buffer[i + 1] << 8) | buffer[i + 2];
    },
  };
}

// How many pixels of the rectangle have one of the picture's colours.
function countPictureColours(shot, rect, colours) {
  let matching = 0;
  for (let y = rect.y; y < rect.y + rect.height; ++y) {
    for (let x = rect.x; x < rect.x + rect.width; ++x) matching += colours.has(shot.at(x, y)) ? 1 : 0;
  }
  return matching;
}

// The CRC-32 of zip files.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}

// A zip as zip tools write it: entries [{name, data, method (8 deflate, 0
// stored), flags, size (the uncompressed size the headers give), crc}].
function makeZip(entries) {
  const locals = [], centrals = [];
  let at = 0;
  for (const e of entries) {
    const data = Buffer.from(e.data);
    const method = e.method === undefined ? 8 : e.method;
    const packed = method === 8 ? zlib.deflateRawSync(data, { level: 9 }) : data;
    const name = Buffer.from(e.name);
    const fields = (h, o) => {
      h.writeUInt16LE(e.flags === undefined ? 0x0800 : e.flags, o);
      h.writeUInt16LE(method, o + 2);
      h.writeUInt32LE(0, o + 4);
      h.writeUInt32LE(e.crc === undefined ? crc32(data) : e.crc, o + 8);
      h.writeUInt32LE(packed.length, o + 12);
      h.writeUInt32LE(e.size === undefined ? data.length : e.size, o + 16);
      h.writeUInt16LE(name.length, o + 20);
    };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    fields(local, 6);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(0x031E, 4);
    central.writeUInt16LE(20, 6);
    fields(central, 8);
    central.writeUInt32LE(at, 42);
    locals.push(local, name, packed);
    centrals.push(central, name);
    at += 30 + name.length + packed.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(at, 16);
  return Buffer.concat([...locals, directory, end]);
}

// Writes the files of a zip of stored entries into dir; gives their names,
// with each CRC-32 checked.
function unzipStored(zip, dir) {
  const names = [];
  let at = 0;
  while (zip.readUInt32LE(at) === 0x04034b50) {
    check(zip.readUInt16LE(at + 8) === 0, "a zip entry is not stored");
    const crc = zip.readUInt32LE(at + 14), size = zip.readUInt32LE(at + 18);
    const nameSize = zip.readUInt16LE(at + 26), extra = zip.readUInt16LE(at + 28);
    const name = zip.toString("utf8", at + 30, at + 30 + nameSize);
    const data = zip.subarray(at + 30 + nameSize + extra, at + 30 + nameSize + extra + size);
    check(crc32(data) === crc, name + ": a wrong CRC-32 in the zip");
    fs.mkdirSync(path.join(dir, path.dirname(name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), data);
    names.push(name);
    at += 30 + nameSize + extra + size;
  }
  check(zip.readUInt32LE(at) === 0x02014b50, "no central directory after the zip's entries");
  return names;
}

// puppeteer-core from this folder's `npm ci`, or a clear failure.
function loadPuppeteer() {
  try {
    return require("puppeteer-core");
  } catch (e) {
    return fail("puppeteer-core is missing: run 'npm ci' in tests/web (tools/test.sh does)");
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The retrace program given as the script's first argument, or a clear failure.
function retraceArgument() {
  const retrace = process.argv[2] && path.resolve(process.argv[2]);
  check(retrace && fs.existsSync(retrace), "give the retrace program as the first argument");
  return retrace;
}

// What every browser test needs first: puppeteer-core, the retrace program
// given as the first argument, and Chromium.
function browserTestArgs() {
  const puppeteer = loadPuppeteer();
  const retrace = retraceArgument();
  const chromium = findProgram("chromium", "/usr/bin/chromium");
  check(chromium, "chromium is not installed");
  return { puppeteer: puppeteer, retrace: retrace, chromium: chromium };
}

// Chromium's switches for a test: its own profile folder, no traffic of its
// own (updates, sync), no first-run pages; then the extra ones.
function chromiumArgs(profile, extra) {
  const args = ["--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-first-run", "--user-data-dir=" + profile].concat(extra || []);
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return args;
}

// Headless Chromium with chromiumArgs(options.profile, options.args) and the
// viewport options.viewport.
function launchChromium(env, options) {
  return env.puppeteer.launch({ executablePath: env.chromium, headless: true,
                                args: chromiumArgs(options.profile, options.args), defaultViewport: options.viewport });
}

// Writes the studio with `retrace studio -o DIR/studio.html`; gives the
// file and what retrace said on its standard error.
function writeStudio(retrace, dir) {
  const file = path.join(dir, "studio.html");
  const run = spawnSync(retrace, ["studio", "-o", file], { encoding: "utf8" });
  check(run.status === 0, "retrace studio failed: " + run.stderr);
  return { file: file, said: run.stderr };
}

// Waits until the studio in the page has started, and fails with its error
// when it cannot.
async function studioStarted(page) {
  await page.waitForFunction(() => window.retraceStudio && (window.retraceStudio.ready || window.retraceStudio.error),
                             { timeout: 30000 });
  const error = await page.evaluate(() => retraceStudio.error);
  check(error === "", "the studio cannot start: " + error);
}

// Reloads the studio's page and waits until it has started again.
async function reloadStudio(page) {
  await page.reload({ waitUntil: "load" });
  await studioStarted(page);
}

// Runs body({ browser, page, errors, url }) on the studio file opened from
// file:// in headless Chromium (its profile beside the file, no GPU, a
// 1280x800 viewport), once the studio has started; closes the browser after.
// errors collects the page's uncaught errors and console errors. Options:
// args (more switches), viewport, onRequest(request, url) for each request
// the page makes, keepError(text) to leave errors out (it gets an uncaught
// error's stack, or a console message with its source's address).
async function withStudio(env, file, options, body) {
  const browser = await launchChromium(env, {
    profile: path.join(path.dirname(file), "profile"), args: ["--disable-gpu"].concat(options.args || []),
    viewport: options.viewport || { width: 1280, height: 800 },
  });
  try {
    const page = await browser.newPage();
    const url = "file://" + file;
    const errors = [];
    const keep = options.keepError || (() => true);
    if (options.onRequest) page.on("request", (r) => options.onRequest(r, url));
    page.on("pageerror", (e) => { if (keep(String(e.stack || e))) errors.push(String(e)); });
    page.on("console", (m) => {
      if (m.type() === "error" && keep(m.text() + " " + ((m.location() || {}).url || ""))) errors.push(m.text());
    });
    await page.goto(url, { waitUntil: "load" });
    await studioStarted(page);
    return await body({ browser: browser, page: page, errors: errors, url: url });
  } finally {
    await browser.close();
  }
}

module.exports = {
  fail, check, findProgram, tempDir, loadPuppeteer, kCredit, packTestShow, pictureColours, readPng, readPpm, countPictureColours,
  crc32, makeZip, unzipStored, sleep, retraceArgument, browserTestArgs, chromiumArgs, launchChromium, writeStudio,
  studioStarted, reloadStudio, withStudio,
};
