// The .kpk file format in the package: the native library's files byte for
// byte, round trips that keep the rate, the length and the tags around
// the stream, the pieces, and every way a file can be wrong.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";

import { kralopak } from "./load.js";
import { byName } from "./signals.js";

const N = 40 * 256 + 77;
const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");
const TAGS = { title: "Noise", artist: "Zoë & the Ω", comment: "" };

// Files as the native library writes them (Python's kralopak.encode_file
// on the native build) for the same signals: size and SHA-256.
const NATIVE = [
  {
    sound: byName("walk", N, 3), rate: 8000, settings: { qlev: 1, qbit: 4, effort: 0, pad: false }, tags: {},
    size: 5328, sha: "44b2df413ccc91bd766a8ef037b0768d2f65db657ff00f1e4fff79853e600f3e",
  },
  {
    sound: byName("noise", N, 4), rate: 44100, settings: { qlev: 5, qbit: 7, effort: 1, pad: true }, tags: TAGS,
    size: 8128, sha: "87c117b32fb6fdf89038453d166222c0315de6c6abb7104cfd8f12caf031279a",
  },
  {
    sound: byName("sine", N, 5), rate: 1, settings: { qlev: 12, qbit: 3, effort: 2, pad: true }, tags: { date: "2026" },
    size: 1534, sha: "e729d9230a902008e7f5c90ed5fae00bf9b05588460ae09a9117793945b721e4",
  },
];

test("files are the native library's, and keep rate, length, settings and tags around the stream", () => {
  for (const c of NATIVE) {
    const what = `${c.rate} Hz ${JSON.stringify(c.settings)}`;
    const file = kralopak.encodeFile(c.sound, { rate: c.rate, ...c.settings, tags: c.tags });
    assert.equal(file.length, c.size, what);
    assert.equal(sha(file), c.sha, what);
    assert.equal(kralopak.sniff(file), "kpk");
    const f = kralopak.decodeFile(file);
    const stream = kralopak.encode(c.sound, c.settings);
    assert.deepEqual(file.subarray(f.headerBytes, f.headerBytes + f.streamBytes), stream, what);
    const kept = c.settings.pad ? N : N - (N % 256);
    assert.deepEqual(f.samples, kralopak.decode(stream).subarray(0, kept), what);
    assert.equal(f.samples.length, kept);
    assert.deepEqual([f.rate, f.qlev, f.qbit, f.effort, f.version], [c.rate, c.settings.qlev, c.settings.qbit,
      c.settings.effort, 1]);
    assert.deepEqual(f.tags, c.tags);
    assert.deepEqual(Object.keys(f.tags), Object.keys(c.tags));
  }
  const none = kralopak.decodeFile(kralopak.encodeFile(new Uint8Array(0), { rate: 22050 }));
  assert.deepEqual([none.samples.length, none.blocks, none.rate], [0, 0, 22050]);
});

test("the file encoder and decoder in pieces are the whole file's", () => {
  const sound = NATIVE[1].sound;
  const options = { rate: 44100, ...NATIVE[1].settings, tags: TAGS };
  const whole = kralopak.encodeFile(sound, options);
  const samples = kralopak.decodeFile(whole).samples;
  for (const sizes of [[1], [255, 1], [256], [300, 17, 1000], [N]]) {
    const enc = new kralopak.FileEncoder(options);
    const parts = [];
    for (let at = 0, i = 0; at < N; at += sizes[i % sizes.length], ++i) {
      parts.push(enc.encode(sound.subarray(at, at + sizes[i % sizes.length])));
    }
    parts.push(enc.finish());
    enc.free();
    assert.deepEqual(Buffer.concat(parts), Buffer.from(whole), `encoder pieces ${sizes}`);

    const dec = new kralopak.FileDecoder();
    assert.equal(dec.info, null);
    const out = [];
    for (let at = 0, i = 0; at < whole.length; at += sizes[i % sizes.length], ++i) {
      out.push(dec.decode(whole.subarray(at, at + sizes[i % sizes.length])));
    }
    assert.deepEqual([dec.info.rate, dec.info.tags], [44100, TAGS]);
    out.push(dec.finish());
    assert.equal(dec.info.samples, N);
    dec.free();
    assert.deepEqual(Buffer.concat(out), Buffer.from(samples), `decoder pieces ${sizes}`);
  }
});

test("what the format cannot hold is refused with the library's reason", () => {
  const sound = NATIVE[0].sound;
  const cases = [
    [{ rate: 0 }, 8, /a sample rate of 0 Hz/],
    [{ rate: 2 ** 31 }, 8, /a sample rate of 2147483648 Hz/],
    [{ rate: 8000.5 }, 8, /a sample rate of 8000.5 Hz/],
    [{ tags: { Title: "x" } }, 9, /characters other than/],
    [{ tags: { "": "x" } }, 9, /a tag key of 0 bytes/],
    [{ tags: { ["k".repeat(64)]: "x" } }, 9, /a tag key of 64 bytes/],
    [{ tags: { title: "é".repeat(32768) } }, 9, /65536 bytes long/],
    [{ tags: { title: "a\0b" } }, 9, /NUL/],
    [{ tags: Object.fromEntries(Array.from({ length: 65 }, (_, i) => [`t${i}`, ""])) }, 9, /tags/],
  ];
  for (const [options, status, text] of cases) {
    for (const write of [() => kralopak.encodeFile(sound, options), () => new kralopak.FileEncoder(options)]) {
      assert.throws(write, (e) => e instanceof kralopak.KpkFileError && e instanceof kralopak.KralopakError &&
        e.status === status && text.test(e.problem) && e.message.endsWith(e.problem), JSON.stringify(options));
    }
  }
  assert.throws(() => kralopak.encodeFile(sound, { qbit: 9 }),
    (e) => e instanceof kralopak.KralopakError && !(e instanceof kralopak.KpkFileError) && e.status === 6);
  assert.throws(() => kralopak.encodeFile(sound, { tags: { title: 5 } }), TypeError);
  const enc = new kralopak.FileEncoder();
  enc.finish();
  assert.throws(() => enc.finish(), (e) => e instanceof kralopak.KpkFileError && e.status === 8);
  enc.free();
});

// decodeFile's error, and FileDecoder's fed in pieces of 1000, which must agree.
function failure(file) {
  let whole = null;
  let pieces = null;
  try {
    kralopak.decodeFile(file);
  } catch (e) {
    whole = e;
  }
  const dec = new kralopak.FileDecoder();
  try {
    for (let at = 0; at < file.length; at += 1000) dec.decode(file.subarray(at, at + 1000));
    dec.finish();
  } catch (e) {
    pieces = e;
  } finally {
    dec.free();
  }
  assert.ok(whole instanceof kralopak.KpkFileError && pieces instanceof kralopak.KpkFileError);
  assert.deepEqual([pieces.status, pieces.segment], [whole.status, whole.segment]);
  return whole;
}

test("every kind of damage is found, and located to its segment", () => {
  // noise at qlev 1 qbit 8: every block 259 bytes, three segments of 1024 blocks
  const sound = byName("noise", 2600 * 256, 9);
  const file = kralopak.encodeFile(sound, { rate: 8000, qlev: 1, qbit: 8, effort: 0, tags: { title: "noise" } });
  const { headerBytes: head, streamBytes } = kralopak.decodeFile(file);
  const size = 259;
  assert.equal(streamBytes, 2600 * size);
  const segment1 = head + 1024 * size;
  const changed = (at, value = file[at] ^ 0x40) => {
    const b = file.slice();
    b[at] = value;
    return b;
  };
  const cat = (a, b) => Buffer.concat([a, b]);
  const cases = [
    [changed(12), 2, null],                             // the header
    [changed(segment1 + 5 * size + 100), 5, 1],         // a sample byte of segment 1
    [changed(segment1 + 5 * size, 8), 4, 1],            // a depth byte of segment 1 above 7
    [changed(file.length - 50), null, null],            // the trailer
    [file.subarray(0, file.length - 1), 3, null],       // cut in the trailer
    [file.subarray(0, segment1 + 7), 3, null],          // cut in a block
    [file.subarray(0, head - 1), 3, null],              // cut in the header
    [cat(file, new Uint8Array(1)), 4, null],            // bytes after the trailer
    [kralopak.encode(sound.subarray(0, 999)), 1, null], // a bare stream
    [changed(3), 2, null],                              // the magic
  ];
  for (const [bad, status, segment] of cases) {
    const e = failure(bad);
    assert.ok([1, 2, 3, 4, 5].includes(e.status) && (status === null || e.status === status), e.message);
    assert.ok(e.problem.length > 0 && e.message.endsWith(e.problem));
    if (segment !== null) {
      assert.equal(e.segment, segment);
      assert.match(e.problem, new RegExp(`segment ${segment}\\b`));
      assert.ok(e.offset >= segment1 && e.offset < segment1 + 1024 * size, `${e.offset}`);
    }
  }
  assert.deepEqual([changed(3), kralopak.encode(sound.subarray(0, 9)), new Uint8Array(0), Buffer.from("RIFF....WAVE")]
    .map(kralopak.sniff), ["damaged", "bare", "bare", "other"]);
});

test("a file that is not one is not located; the message says the problem once", () => {
  const file = kralopak.encodeFile(NATIVE[0].sound, { rate: 8000 });
  const changed = (at) => {
    const b = file.slice();
    b[at] ^= 0x40;
    return b;
  };
  // [file, status, located: offset a number]
  const cases = [
    [new TextEncoder().encode("hello world, not a file"), 1, false],
    [new Uint8Array(0), 1, false],
    [kralopak.encode(NATIVE[0].sound), 1, false],
    [changed(5), 2, true],
    [file.subarray(0, 20), 3, true],
    [file.subarray(0, file.length - 3), 3, true],
    [changed(file.length >> 1), 5, true],
  ];
  for (const [bad, status, located] of cases) {
    const e = failure(bad);
    const what = `${status}: ${e.message}`;
    assert.equal(e.status, status, what);
    assert.equal(typeof e.offset, located ? "number" : "object", what);
    if (!located) assert.equal(e.offset, null, what);
    if (!located || e.segment === null) assert.equal(e.segment, null, what);
    // the decoder's problem names what is wrong: said once, without the status text before it
    assert.equal(e.message, e.problem, what);
    const words = e.problem.split(/[^a-z.]+/).filter((w) => w.length > 3);
    assert.equal(new Set(words).size, words.length, what);
  }
});
