// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures opened in the studio (headless Chromium, through its file input):
// for a table of pictures of every kind and form the studio reads, the image
// it exports is the bytes `retrace pack` writes for the same project with
// that picture, its notes and findings are `retrace check`'s, and `retrace
// pack` of its exported .zip gives its image again; one dropped on the
// editor is taken as one picked; damaged and hostile pictures each give one
// message, `check`'s, and change nothing; a reload brings the picture back,
// starting over the starting one; the exported .zip opened again gives the
// same image.
// Usage: node studio_pictures_test.js RETRACE_PROGRAM
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync, spawnSync } = require("child_process");
const lib = require("./lib");

const env = lib.browserTestArgs();
const retrace = env.retrace;
const ffmpeg = lib.findProgram("ffmpeg", "/usr/bin/ffmpeg");
lib.check(ffmpeg, "ffmpeg is not installed (it makes the test pictures)");

// Pictures made by ffmpeg from a photo-like source (a fractal with grain)
// or a test card with smooth gradients: [file, source, size, ffmpeg output
// options, settings put into show.toml].
const kPhoto = (size) => "mandelbrot=size=" + size + ":end_pts=8,noise=alls=24:allf=t";
const kCard = (size) => "testsrc2=size=" + size;
const kPictures = [
  ["photo.jpg", kPhoto, "1600x1200", ["-q:v", "3"]],
  ["card.jpg", kCard, "800x600", ["-q:v", "8"], "pictureFit = \"fill\""],
  ["wide.jpg", kPhoto, "1500x400", ["-q:v", "4"]],  // bars above and below
  ["tall.png", kCard, "300x700", ["-pix_fmt", "rgb24"]],  // bars at the sides
  ["rgb.png", kPhoto, "640x480", ["-pix_fmt", "rgb24"], "pictureColours = 64\npictureDither = 0.5"],
  ["alpha.png", kCard, "640x480", ["-vf", "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'"]],
  ["deep.png", kPhoto, "640x400", ["-pix_fmt", "rgb48be"], "pictureFit = \"stretch\""],
  ["grey.png", kPhoto, "640x480", ["-pix_fmt", "gray"]],
  ["palette.png", kCard, "400x300", ["-pix_fmt", "pal8"]],
  ["indexed.png", kCard, "320x200", ["-pix_fmt", "pal8"]],  // taken as it is
  ["anim.gif", kCard, "480x360", []],
  ["IMG_0042", kPhoto, "800x600", ["-c:v", "mjpeg", "-q:v", "5", "-f", "image2"]],  // a JPEG known by its bytes
  ["picture.bmp", kPhoto, "512x384", ["-pix_fmt", "bgr24"]],
  ["picture.png", kPhoto, "400x500", ["-pix_fmt", "rgb24"]],  // the starting picture's name, another picture
];

function makePicture(dir, [file, source, size, options]) {
  const out = path.join(dir, file);
  execFileSync(ffmpeg, ["-loglevel", "error", "-y", "-f", "lavfi", "-i", source(size), ...options, "-frames:v", "1",
                        "-update", "1", out], { stdio: "pipe" });
  return out;
}

// Damaged and hostile pictures: [file, bytes]; each must be refused.
function hostilePictures(dir) {
  const jpeg = fs.readFileSync(path.join(dir, "photo.jpg"));
  const png = fs.readFileSync(path.join(dir, "rgb.png"));
  const bmp = fs.readFileSync(path.join(dir, "picture.bmp"));
  const huge = Buffer.from(png.subarray(0, 33));
  huge.writeUInt32BE(100000, 16);  // 100000x100000 in the header, nothing after it
  huge.writeUInt32BE(100000, 20);
  const rle = Buffer.from(bmp.subarray(0, 2048));
  rle.writeUInt32LE(1, 30);  // compression: RLE8
  const scrambled = Buffer.from(jpeg);
  for (let i = 600; i < scrambled.length; i += 97) scrambled[i] ^= 0x5a;
  return [
    ["cut.png", png.subarray(0, Math.floor(png.length / 2))],
    ["huge.png", huge],
    ["cut.jpg", jpeg.subarray(0, 400)],
    ["scrambled.jpg", scrambled],
    ["rle.bmp", rle],
    ["empty.gif", Buffer.from("GIF89a")],
    ["text.png", Buffer.from("not a picture at all\n")],
    ["photo.webp", Buffer.concat([Buffer.from("RIFF"), Buffer.alloc(4, 0x40), Buffer.from("WEBPVP8 "), Buffer.alloc(64)])],
  ];
}

// The project of `retrace new` with this picture (and settings) in show.toml.
function projectWith(base, dir, file, settings) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.cpSync(base, dir, { recursive: true });
  let toml = fs.readFileSync(path.join(dir, "show.toml"), "utf8");
  toml = toml.replace(/^picture = .*$/m, "picture = " + JSON.stringify(path.basename(file)));
  if (settings) toml += settings + "\n";
  fs.writeFileSync(path.join(dir, "show.toml"), toml);
  fs.rmSync(path.join(dir, "picture.png"));
  fs.copyFileSync(file, path.join(dir, path.basename(file)));
  return toml;
}

function checkLines(project) {
  const run = spawnSync(retrace, ["check", "show.toml"], { cwd: project, encoding: "utf8" });
  return run.stdout.split("\n").filter((l) => l !== "").slice(0, -1);
}

async function main() {
  const dir = lib.tempDir("studio-pictures");
  const studioFile = lib.writeStudio(retrace, dir).file;
  const base = path.join(dir, "new");
  execFileSync(retrace, ["new", base], { stdio: "pipe" });
  const pictures = path.join(dir, "pictures");
  fs.mkdirSync(pictures);
  for (const p of kPictures) makePicture(pictures, p);

  await lib.withStudio(env, studioFile, {}, async ({ page, errors }) => {

    // A file through the file input; gives the message it left, the notes
    // and findings, show.toml and the exported image.
    const upload = async (file) => {
      await page.evaluate(() => { document.getElementById("message").textContent = ""; window.opened = retraceStudio.restarts(); });
      await (await page.$("#open")).uploadFile(file);
      await page.waitForFunction(() => retraceStudio.message() !== "" || retraceStudio.restarts() !== window.opened,
                                 { timeout: 30000, polling: 20 });
      return page.evaluate(() => ({ message: retraceStudio.message(), toml: retraceStudio.file("show.toml"),
                                    findings: retraceStudio.notes().concat(retraceStudio.findings().map((f) => f.formatted)),
                                    image: retraceStudio.exportImage() }));
    };

    const project = path.join(dir, "project");
    const packedOf = {};
    for (const [file, , size, , settings] of kPictures) {
      const what = file + " (" + size + (settings ? ", " + settings.replace(/\n/g, ", ") : "") + ")";
      const picture = path.join(pictures, file);
      // Settings go in first, as an author would set them before or after.
      const toml = projectWith(base, project, picture, settings);
      if (settings) {
        await page.evaluate((t) => retraceStudio.setFile("show.toml", retraceStudio.file("show.toml") + t + "\n"), settings);
      }
      const got = await upload(picture);
      lib.check(got.message === "", what + ": the studio says " + JSON.stringify(got.message));
      lib.check(got.toml === toml, what + ": the studio's show.toml is\n" + got.toml + "\nnot\n" + toml);
      const want = checkLines(project);
      lib.check(JSON.stringify(got.findings) === JSON.stringify(want), what + ": the studio finds\n  " +
                got.findings.join("\n  ") + "\nand retrace check\n  " + want.join("\n  "));
      execFileSync(retrace, ["pack", path.join(project, "show.toml"), "-o", path.join(dir, "pack.rtrc")], { stdio: "pipe" });
      const packed = fs.readFileSync(path.join(dir, "pack.rtrc"));
      packedOf[file] = packed;
      const image = Buffer.from(got.image || "", "base64");
      let differing = 0;
      for (let i = 0; i < Math.min(image.length, packed.length); ++i) differing += image[i] !== packed[i] ? 1 : 0;
      lib.check(image.equals(packed), what + ": the exported image differs from retrace pack's in " + differing +
                " bytes (" + image.length + " and " + packed.length + " bytes)");

      // The exported project packs to the same image, and holds this picture
      // in place of the one before.
      const zipped = path.join(dir, "zipped");
      fs.rmSync(zipped, { recursive: true, force: true });
      lib.unzipStored(Buffer.from(await page.evaluate(() => retraceStudio.exportZip()), "base64"), zipped);
      const folder = path.join(zipped, fs.readdirSync(zipped)[0]);
      lib.check(JSON.stringify(fs.readdirSync(folder).sort()) === JSON.stringify(fs.readdirSync(project).sort()),
                what + ": the exported project holds " + fs.readdirSync(folder).join(", "));
      execFileSync(retrace, ["pack", path.join(folder, "show.toml"), "-o", path.join(dir, "zipped.rtrc")], { stdio: "pipe" });
      lib.check(fs.readFileSync(path.join(dir, "zipped.rtrc")).equals(packed),
                what + ": retrace pack of the exported project does not give the studio's image");
      await page.evaluate((t) => retraceStudio.setFile("show.toml", t), toml.replace(settings ? settings + "\n" : "", ""));
    }

    // A picture dropped on the editor is opened as one picked.
    const dropped = await page.evaluate((name, data) => {
      const raw = atob(data), bytes = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
      const files = new DataTransfer();
      files.items.add(new File([bytes], name));
      const before = retraceStudio.restarts();
      document.getElementById("editing").dispatchEvent(new DragEvent("drop", { dataTransfer: files, bubbles: true }));
      return new Promise((resolve) => {
        const poll = () => (retraceStudio.restarts() !== before || retraceStudio.message()
          ? resolve({ message: retraceStudio.message(), image: retraceStudio.exportImage() }) : setTimeout(poll, 10));
        poll();
      });
    }, "photo.jpg", fs.readFileSync(path.join(pictures, "photo.jpg")).toString("base64"));
    lib.check(dropped.message === "" && Buffer.from(dropped.image, "base64").equals(packedOf["photo.jpg"]),
              "photo.jpg dropped: " + JSON.stringify(dropped.message) + ", not retrace pack's image");
    await upload(path.join(pictures, kPictures[kPictures.length - 1][0]));  // the table's last again, for what follows

    // Damaged and hostile pictures: one message each, the one check gives
    // for the file, and the project as it was.
    const before = await page.evaluate(() => ({ image: retraceStudio.exportImage(), toml: retraceStudio.file("show.toml"),
                                                zip: retraceStudio.exportZip() }));
    for (const [file, bytes] of hostilePictures(pictures)) {
      const picture = path.join(pictures, file);
      fs.writeFileSync(picture, bytes);
      projectWith(base, project, picture);
      const want = checkLines(project).filter((l) => l.startsWith(file + ": error: "));
      lib.check(want.length === 1, file + ": retrace check gives " + JSON.stringify(want));
      const got = await upload(picture);
      lib.check(got.message === file + ": " + want[0].slice((file + ": error: ").length),
                file + ": the studio says " + JSON.stringify(got.message) + ", retrace check " + JSON.stringify(want[0]));
      lib.check(got.toml === before.toml && got.image === before.image, file + " changed the project");
    }
    lib.check((await page.evaluate(() => retraceStudio.findings().length)) === 0, "findings are left after the refusals");

    // A reload brings the picture back with the rest of the work; starting
    // over puts back the starting project's own.
    await lib.reloadStudio(page);
    const reloaded = await page.evaluate(() => ({ image: retraceStudio.exportImage(), message: retraceStudio.message() }));
    lib.check(reloaded.message === "" && reloaded.image === before.image,
              "after a reload the studio's image is not the one with the picture (" + reloaded.message + ")");
    await page.evaluate(() => retraceStudio.startOver());
    execFileSync(retrace, ["pack", path.join(base, "show.toml"), "-o", path.join(dir, "new.rtrc")], { stdio: "pipe" });
    lib.check(Buffer.from(await page.evaluate(() => retraceStudio.exportImage()), "base64").equals(
                fs.readFileSync(path.join(dir, "new.rtrc"))), "after starting over the image is not retrace new's");

    // The project exported with its picture, opened again as a .zip, is
    // converted again to the same image.
    const zipFile = path.join(dir, "exported.zip");
    fs.writeFileSync(zipFile, Buffer.from(before.zip, "base64"));
    const reopened = await upload(zipFile);
    lib.check(reopened.message === "" && reopened.image === before.image,
              "the exported .zip opened again gives another image (" + reopened.message + ")");
    lib.check(errors.length === 0, "the studio reported errors: " + errors.join("; "));
  });
  fs.rmSync(dir, { recursive: true, force: true });
  console.log("studio pictures: ok");
}

main().catch((e) => lib.fail(e.stack || String(e)));
