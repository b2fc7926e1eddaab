// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core, the page served from a file server on 127.0.0.1. A WAV
// file made for the run goes in; the page's stream must be the native
// tools' bytes, its decoded sound the native decoder's, its chart kpk
// report's, its .kpk file one the native library reads whole; it plays; a
// screenshot shows a chart; the .kpk opens in the page and plays at its
// rate.
//
// KRALOPAK_WEB     the assembled page (the wasm build's web folder)
// KRALOPAK_TOOL    the native kralopak, KPK_TOOL the native kpk
// KRALOPAK_SHOTS   where the screenshots go (default: a temporary folder)
// CHROMIUM         the browser (default /usr/bin/chromium)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { inflateSync } from "node:zlib";

import { launch, serve } from "./serve.js";

const WEB = process.env.KRALOPAK_WEB;
const KRALOPAK = process.env.KRALOPAK_TOOL;
const KPK = process.env.KPK_TOOL;
assert.ok(WEB && KRALOPAK && KPK, "KRALOPAK_WEB, KRALOPAK_TOOL and KPK_TOOL name the page and the tools");
const work = mkdtempSync(path.join(tmpdir(), "kralopak-page-"));
const shots = process.env.KRALOPAK_SHOTS ?? work;
mkdirSync(shots, { recursive: true });

let server, base, browser;

before(async () => {
  server = await serve(WEB);
  base = server.url;
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.close();
  if (!process.env.KRALOPAK_SHOTS) rmSync(work, { recursive: true, force: true });
});

// --- Sound made for the run ------------------------------------------------------------------

// A WAV file: 8-bit unsigned or 16-bit signed PCM, frames of `channels`.
function wav(samples, { rate, bits, channels }) {
  const bytes = samples.length * (bits / 8);
  const b = Buffer.alloc(44 + bytes);
  b.write("RIFF", 0); b.writeUInt32LE(36 + bytes, 4); b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(channels, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE((rate * channels * bits) / 8, 28); b.writeUInt16LE((channels * bits) / 8, 32); b.writeUInt16LE(bits, 34);
  b.write("data", 36); b.writeUInt32LE(bytes, 40);
  samples.forEach((s, i) => (bits === 8 ? b.writeUInt8(s, 44 + i) : b.writeInt16LE(s, 44 + 2 * i)));
  return b;
}

// Speech-like sound: a few harmonics under a slow envelope, and a burst of
// noise, from a fixed seed.
function voice(n, scale, offset) {
  let seed = 12345;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;
  return Array.from({ length: n }, (_, i) => {
    const env = Math.sin((Math.PI * i) / n) ** 2;
    const tone = Math.sin(i / 9) * 0.5 + Math.sin(i / 4.5) * 0.25 + Math.sin(i / 3) * 0.12;
    const x = i % 9000 < 1500 ? rnd() * 0.3 : tone;
    return Math.round(offset + scale * env * x);
  });
}

const N = 180 * 256 + 99;  // a partial last block
const CASES = [
  {
    name: "8-bit mono, plain encoder, no padding: the kralopak tool's bytes",
    file: "mono8.wav",
    rate: 8000,
    frames: N,
    wav: () => wav(voice(N, 120, 128), { rate: 8000, bits: 8, channels: 1 }),
    settings: { qlev: "4", qbit: "8", effort: "0", pad: false },
    native: (dir) => {
      writeFileSync(path.join(dir, "in.raw"), readFileSync(path.join(dir, "mono8.wav")).subarray(44));
      execFileSync(KRALOPAK, ["e", "in.raw", "native.stream", "4", "8"], { cwd: dir });
      execFileSync(KRALOPAK, ["d", "native.stream", "native.raw"], { cwd: dir });
    },
  },
  {
    name: "16-bit stereo at 11025 Hz, searching encoder, padded: kpk's bytes",
    file: "stereo16.wav",
    rate: 11025,
    frames: N,
    wav: () => {
      const left = voice(N, 30000, 0);
      const right = voice(N, -21000, 77);
      return wav(left.flatMap((l, i) => [l, right[i]]), { rate: 11025, bits: 16, channels: 2 });
    },
    settings: { qlev: "6", qbit: "5", effort: "1", pad: true },
    native: (dir) => {
      execFileSync(KPK, ["encode", "-q", "-t", "6", "-b", "5", "--effort", "1", "--bare", "stereo16.wav", "-o",
        "native.stream"], { cwd: dir });
      execFileSync(KPK, ["decode", "-q", "--raw", "native.stream", "-o", "native.raw"], { cwd: dir });
    },
  },
  {
    name: "16-bit stereo FLAC, decoded by the browser: kpk's bytes",
    file: "stereo16.flac",
    rate: 11025,
    frames: N,
    wav: () => CASES[1].wav(),
    settings: { qlev: "2", qbit: "8", effort: "1", pad: true },
    native: (dir) => {
      // the test's WAV, made a FLAC file by sox
      const wavFile = path.join(dir, "stereo16.wav");
      writeFileSync(wavFile, readFileSync(path.join(dir, "stereo16.flac")));
      execFileSync("sox", [wavFile, path.join(dir, "stereo16.flac")]);
      execFileSync(KPK, ["encode", "-q", "-t", "2", "-b", "8", "--effort", "1", "--bare", "stereo16.flac", "-o",
        "native.stream"], { cwd: dir });
      execFileSync(KPK, ["decode", "-q", "--raw", "native.stream", "-o", "native.raw"], { cwd: dir });
    },
  },
  {
    name: "ten minutes at 8000 Hz, smallest stream: coded in pieces while the page answers, kpk's bytes",
    file: "long.wav",
    cName: "sound_long",  // "long" is a keyword: the array takes another name
    rate: 8000,
    frames: 10 * 60 * 8000,
    wav: () => wav(voice(10 * 60 * 8000, 100, 128), { rate: 8000, bits: 8, channels: 1 }),
    settings: { qlev: "8", qbit: "6", effort: "2", pad: true },
    long: true,
    native: (dir) => {
      execFileSync(KPK, ["encode", "-q", "-t", "8", "-b", "6", "--effort", "2", "--bare", "long.wav", "-o",
        "native.stream"], { cwd: dir });
      execFileSync(KPK, ["decode", "-q", "--raw", "native.stream", "-o", "native.raw"], { cwd: dir });
    },
  },
];

// Checks a .kpk file with the native tools: `kpk test` (which fails on
// any checksum, cut or damage), and the native library through the Python
// module of the same build, which reads it whole and writes out its
// samples and its bare stream. Returns what the file says.
const CHECK_KPK = `
import json, sys, kralopak
f = kralopak.read_file(sys.argv[1], threads=2)
open(sys.argv[1] + ".raw", "wb").write(f.samples.tobytes())
data = open(sys.argv[1], "rb").read()
open(sys.argv[1] + ".stream", "wb").write(data[f.header_bytes:f.header_bytes + f.stream_bytes])
print(json.dumps(dict(rate=f.rate, qlev=f.qlev, qbit=f.qbit, effort=f.effort, tags=f.tags)))
`;
function nativeKpk(file) {
  execFileSync(KPK, ["test", file], { stdio: "pipe" });
  const env = { ...process.env, PYTHONPATH: path.join(path.dirname(KPK), "python") };
  const said = JSON.parse(execFileSync("/usr/bin/python3", ["-c", CHECK_KPK, file], { env }).toString());
  return { ...said, samples: readFileSync(`${file}.raw`), stream: readFileSync(`${file}.stream`) };
}

// --- The screenshot ---------------------------------------------------------------------------

// The pixels of an 8-bit RGB or RGBA PNG, as { width, height, channels, data }.
function readPng(png) {
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < png.length) {
    const len = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString();
    const body = png.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, "8-bit PNG");
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `PNG colour type ${body[9]}`);
    } else if (type === "IDAT") {
      idat.push(body);
    }
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const data = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? data[y * stride + x - channels] : 0;
      const b = y > 0 ? data[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? data[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
        : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predict = [0, a, b, (a + b) >> 1, paeth][filter];
      data[y * stride + x] = (row[x] + predict) & 255;
    }
  }
  return { width, height, channels, data };
}

// How many pixels are near each colour, and how many are not white.
function census(img, colours) {
  const near = colours.map(() => 0);
  let ink = 0;
  for (let i = 0; i < img.width * img.height; ++i) {
    const [r, g, b] = img.data.subarray(i * img.channels, i * img.channels + 3);
    if (r < 235 || g < 235 || b < 235) ink++;
    colours.forEach(([cr, cg, cb], k) => {
      if (Math.abs(r - cr) + Math.abs(g - cg) + Math.abs(b - cb) < 40) near[k]++;
    });
  }
  return { ink, near, pixels: img.width * img.height };
}

// --- The page ------------------------------------------------------------------------------------

async function download(page, button, to) {
  const [d] = await Promise.all([page.waitForEvent("download"), page.click(button)]);
  await d.saveAs(to);
  return readFileSync(to);
}

for (const c of CASES) {
  test(c.name, { timeout: 120000 }, async () => {
    const dir = mkdtempSync(path.join(work, "case-"));
    writeFileSync(path.join(dir, c.file), c.wav());
    c.native(dir);

    const page = await browser.newPage();
    const failures = [];
    page.on("pageerror", (e) => failures.push(e.message));
    page.on("console", (m) => m.type() === "error" && failures.push(m.text()));
    await page.goto(base);
    await page.fill("#qlev", c.settings.qlev);
    await page.selectOption("#qbit", c.settings.qbit);
    await page.selectOption("#effort", c.settings.effort);
    await page.setChecked("#pad", c.settings.pad);
    await page.setInputFiles("#file", path.join(dir, c.file));
    if (c.long) {
      // while the worker codes, the page answers and its progress bar moves
      const seen = new Set();
      while (await page.$eval("#summary", (e) => e.dataset.state) !== "done") {
        seen.add(await page.$eval("#progress", (e) => e.value));
      }
      const between = [...seen].filter((v) => v > 0 && v < 1);
      assert.ok(between.length >= 2, `progress seen: ${[...seen]}`);
    }
    await page.waitForSelector("#summary[data-state=done]");
    await page.waitForSelector("#chart[data-state=done]");

    // the stream and the decoded sound, as the native tools make them
    const stream = await download(page, "#get-stream", path.join(dir, "page.stream"));
    assert.ok(stream.length > 0);
    const native = readFileSync(path.join(dir, "native.stream"));
    assert.ok(stream.equals(native), `the page's stream (${stream.length} bytes) is not the native one (${native.length})`);
    const decoded = await download(page, "#get-wav", path.join(dir, "page.wav"));
    assert.ok(decoded.subarray(44).equals(readFileSync(path.join(dir, "native.raw"))),
      "the page's decoded sound is not the native decoder's");
    assert.equal(decoded.readUInt32LE(24), c.rate, "the file's own rate");
    // the C array and its header: kpk encode --c-array's, but for the line that says who made them
    const { qlev, qbit, effort } = c.settings;
    const name = c.cName ?? c.file.replace(/\..*$/, "");
    execFileSync(KPK, ["encode", "-q", "-t", qlev, "-b", qbit, "--effort", effort, ...(c.settings.pad ? [] : ["--no-pad"]),
      "--c-array", name, c.file], { cwd: dir });
    for (const ext of ["c", "h"]) {
      const text = (await download(page, `#get-${ext}`, path.join(dir, `page.${ext}`))).toString();
      const kpkText = readFileSync(path.join(dir, `${name}.${ext}`)).toString();
      const body = (t) => t.slice(t.indexOf("\n"));
      assert.equal(body(text), body(kpkText), `the page's .${ext} is not kpk's`);
      assert.match(text.split("\n")[0], new RegExp(`made by the KRALOPAK page${ext === "h" ? ` from ${c.file}` : ""}`));
    }

    // it plays: the audio context runs
    await page.click("#play-both");
    await page.waitForSelector("#audio-state[data-state=running]", { timeout: 10000 });

    // the chart: kpk report's, one point for each of its rows, the chosen setting ringed where the report runs it
    const svg = (await download(page, "#get-svg", path.join(dir, "page.svg"))).toString();
    const points = (await page.locator("#chart .point").count());
    assert.equal(points, (svg.match(/class="point[ "]/g) ?? []).length);
    assert.ok(points > 0 && points <= 84, `${points} points`);
    const inReport = [1, 2, 4, 8, 16, 32].includes(+qlev) && +qbit >= 2 && +effort <= 1;
    assert.equal(await page.locator("#chart .point.chosen").count(), inReport ? 1 : 0);
    if (inReport) {
      const title = await page.locator("#chart .point.chosen title").textContent();
      const [, q0, q1, b0, b1, efforts] = title.match(/^qlev (\d+)(?:-(\d+))? qbit (\d+)(?:-(\d+))? effort ([\d,]+):/);
      const within = (v, lo, hi) => +v >= +lo && +v <= +(hi ?? lo);
      assert.ok(within(qlev, q0, q1) && within(qbit, b0, b1) && efforts.split(",").includes(effort), title);
    }
    // a long sound's report runs over an excerpt, and says so; a whole one is kpk report's chart
    assert.match(await page.textContent("#chart-note"), c.long ? /over 524288 of the 4800000 samples/ : /whole sound/);
    if (!c.long) {
      // (kpk report shows the block word lengths of its own settings only)
      execFileSync(KPK, ["report", "--svg", "native.svg", ...(inReport ? ["--show", `${qlev}/${qbit}/${effort}`] : []),
        c.file], { cwd: dir, stdio: "ignore" });
      const nativeSvg = readFileSync(path.join(dir, "native.svg")).toString();
      // the block word lengths below differ where the page drops a partial last block and kpk report pads it
      const whole = inReport && c.settings.pad;
      const upTo = (t) => (whole ? t : t.slice(0, t.indexOf("<text x=\"400\" y=\"566\"")));
      assert.equal(upTo(svg), upTo(nativeSvg), "the page's chart is not kpk report's");
    }
    const chart = readPng(await page.locator("#chart").screenshot());
    const seen = census(chart, [[0x1f, 0x6f, 0xb4], [0xd9, 0x48, 0x0f]]);
    assert.ok(seen.ink > seen.pixels * 0.02, `a blank chart: ${seen.ink} of ${seen.pixels} pixels drawn`);
    assert.ok(seen.near.every((n) => n > 50), `the efforts' colours: ${seen.near}`);
    await page.screenshot({ path: path.join(shots, `${c.file.replace(".", "-")}.png`), fullPage: true });

    // the .kpk file: passes kpk test, read whole by the native library, the native stream inside, the sound's
    // rate, settings and length
    await download(page, "#get-kpk", path.join(dir, "page.kpk"));
    const kpk = nativeKpk(path.join(dir, "page.kpk"));
    const kept = c.settings.pad ? c.frames : c.frames - (c.frames % 256);
    assert.deepEqual([kpk.rate, kpk.qlev, kpk.qbit, kpk.effort, kpk.tags], [c.rate, +qlev, +qbit, +effort, {}]);
    assert.ok(kpk.stream.equals(native), "the .kpk file's stream is not the native one");
    assert.ok(kpk.samples.equals(readFileSync(path.join(dir, "native.raw")).subarray(0, kept)),
      `the .kpk file's ${kpk.samples.length} samples are not the native decoder's ${kept}`);
    // and the one kpk encode writes (kpk keeps the source's tags, the page none)
    execFileSync(KPK, ["encode", "-q", "-t", qlev, "-b", qbit, "--effort", effort, ...(c.settings.pad ? [] : ["--no-pad"]),
      c.file, "-o", "native.kpk"], { cwd: dir });
    const kpkFile = readFileSync(path.join(dir, "native.kpk"));
    const kpkTags = nativeKpk(path.join(dir, "native.kpk")).tags;
    if (Object.keys(kpkTags).length === 0) {
      assert.ok(readFileSync(path.join(dir, "page.kpk")).equals(kpkFile), "the page's .kpk is not kpk encode's");
    } else {
      // sox tags the FLAC file it writes, and kpk keeps them
      assert.ok(c.file.endsWith(".flac"), `kpk found tags in ${c.file}: ${JSON.stringify(kpkTags)}`);
    }

    // the page opens the stream it wrote, and plays it
    await page.setInputFiles("#file", path.join(dir, "page.stream"));
    await page.waitForFunction((n) => document.querySelector("#summary-samples")?.textContent.startsWith(`${n} decoded`),
      readFileSync(path.join(dir, "native.raw")).length);
    await page.click("#play-coded");

    // and the .kpk file, at its own rate whatever the rate box says, its length without the padding
    await page.fill("#rate", "22050");
    await page.setInputFiles("#file", path.join(dir, "page.kpk"));
    await page.waitForFunction(() => document.querySelector("#source").textContent.includes("every checksum matches"));
    assert.match(await page.textContent("#summary-samples"), new RegExp(`^${kept} decoded`));
    assert.match(await page.textContent("#source"), new RegExp(`at ${c.rate} Hz, qlev ${qlev} qbit ${qbit} effort ` +
      `${effort}; every checksum matches`));
    await page.click("#play-coded");
    await page.waitForSelector(`#audio-state[data-rate="${c.rate}"]`);
    // a .kpk file with one byte changed is refused, saying where
    const bad = readFileSync(path.join(dir, "page.kpk"));
    bad[bad.length >> 1] ^= 0x10;
    writeFileSync(path.join(dir, "bad.kpk"), bad);
    await page.setInputFiles("#file", path.join(dir, "bad.kpk"));
    await page.waitForSelector("#source .failure");
    assert.match(await page.textContent("#source .failure"), /segment \d+/);
    assert.deepEqual(failures, []);
    await page.close();
  });
}

test("of two sounds chosen one after the other, the page codes and plays the second", { timeout: 120000 }, async () => {
  const dir = mkdtempSync(path.join(work, "two-"));
  const [long, short] = [CASES[3], CASES[1]];
  writeFileSync(path.join(dir, long.file), long.wav());
  writeFileSync(path.join(dir, short.file), short.wav());
  const page = await browser.newPage();
  const failures = [];
  page.on("pageerror", (e) => failures.push(e.message));
  await page.goto(base);
  await page.selectOption("#effort", "0");
  // the long one is still read and mixed when the short one comes
  await page.setInputFiles("#file", path.join(dir, long.file));
  await page.setInputFiles("#file", path.join(dir, short.file));
  await page.waitForSelector("#summary[data-state=done]");
  const padded = Math.ceil(short.frames / 256) * 256;
  // and nothing of the long one replaces it later
  await page.waitForTimeout(2000);
  assert.match(await page.textContent("#source"), new RegExp(`^${short.file}: ${short.frames} samples`));
  assert.match(await page.textContent("#summary-samples"), new RegExp(`^${padded} decoded`));
  const decoded = await download(page, "#get-wav", path.join(dir, "page.wav"));
  assert.equal(decoded.readUInt32LE(24), short.rate, "the second sound's rate");
  await page.click("#play-original");
  await page.waitForSelector(`#audio-state[data-rate="${short.rate}"]`);
  assert.deepEqual(failures, []);
  await page.close();
});
