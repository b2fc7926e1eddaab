// The package's calls beyond the digests: pieces, mixing, statistics, the
// report, and every error.
import { test } from "node:test";
import assert from "node:assert/strict";

import { kralopak } from "./load.js";
import { byName } from "./signals.js";

const N = 40 * 256 + 77;
const walk = byName("walk", N, 3);
const noise = byName("noise", N, 4);

test("the encoder in pieces writes the stream of the whole sound", () => {
  for (const sizes of [[1], [255, 1], [256], [300, 17, 1000], [N]]) {
    for (const pad of [true, false]) {
      const enc = new kralopak.Encoder({ qlev: 5, qbit: 7, effort: 1, pad });
      const parts = [];
      for (let at = 0, i = 0; at < N; at += sizes[i % sizes.length], ++i) {
        parts.push(enc.encode(noise.subarray(at, at + sizes[i % sizes.length])));
      }
      parts.push(enc.finish());
      const whole = kralopak.encodeWithStats(noise, { qlev: 5, qbit: 7, effort: 1, pad });
      assert.deepEqual(Buffer.concat(parts), Buffer.from(whole.stream), `pieces ${sizes} pad ${pad}`);
      assert.deepEqual(enc.stats, whole.stats);
      assert.throws(() => enc.encode(noise), /already finished/);
    }
  }
});

test("the decoder in pieces gives the samples of the whole stream", () => {
  const stream = kralopak.encode(walk, { qlev: 3, qbit: 6 });
  for (const sizes of [[1], [34, 1], [35], [259, 3], [1 << 20]]) {
    const dec = new kralopak.Decoder();
    const parts = [];
    for (let at = 0, i = 0; at < stream.length; at += sizes[i % sizes.length], ++i) {
      const got = dec.decode(stream.subarray(at, at + sizes[i % sizes.length]));
      assert.equal(got.length % 256, 0);
      parts.push(got);
    }
    dec.finish();
    dec.free();
    assert.deepEqual(Buffer.concat(parts), Buffer.from(kralopak.decode(stream)), `pieces ${sizes}`);
  }
});

test("statistics are the coded sound's", () => {
  const { stream, stats } = kralopak.encodeWithStats(walk, { qlev: 6, qbit: 5 });
  const back = kralopak.decode(stream);
  let max = 0, err = 0, sig = 0;
  for (let i = 0; i < N; ++i) {
    const e = back[i] - walk[i];
    max = Math.max(max, Math.abs(e));
    err += e * e;
    sig += (walk[i] - 128) ** 2;
  }
  assert.equal(stats.bytesIn, N);
  assert.equal(stats.bytesOut, stream.length);
  assert.equal(stats.samples, back.length);
  assert.equal(stats.padded, back.length - N);
  assert.equal(stats.maxError, max);
  assert.ok(Math.abs(stats.snrDb - 10 * Math.log10(sig / err)) < 1e-9);
  const depths = [0, 0, 0, 0, 0, 0, 0, 0];
  for (const d of kralopak.blockDepths(stream)) depths[d]++;
  assert.deepEqual(stats.depths, depths);
  const info = kralopak.streamStats(stream);
  assert.deepEqual([info.blocks, info.samples, info.mMin, info.mMax], [stats.blocks, back.length, stats.mMin, stats.mMax]);
  assert.equal(kralopak.encodeWithStats(new Uint8Array(512).fill(9), { qlev: 1, qbit: 8 }).stats.snrDb, Infinity);
});

// Values in -1..1 and the 8-bit samples they become, as kpk rounds them.
const FLOATS = [[-1, 0], [1, 255], [-3, 0], [7.5, 255], [0, 128], [NaN, 128], [0.5 / 128, 129], [-0.5 / 128, 128],
  [-1.5 / 128, 127], [0.49 / 128, 128], [127 / 128, 255]];

test("sound is mixed to 8-bit mono as kpk mixes it", () => {
  const values = Float32Array.from(FLOATS, ([v]) => v);
  assert.deepEqual([...kralopak.mix(values)], FLOATS.map(([, s]) => s));
  assert.deepEqual([...kralopak.mix([values, values])], FLOATS.map(([, s]) => s));
  // two channels averaged: (1 + 0) / 2 -> 192; (-1 - 127/128) / 2 is 0.5 above 0, rounded up to 1
  const left = Float32Array.from([1, -1, 0.25]);
  const right = Float32Array.from([0, -127 / 128, -0.25]);
  assert.deepEqual([...kralopak.mix([left, right])], [192, 1, 128]);
  assert.throws(() => kralopak.mix([left, new Float32Array(2)]), TypeError);
  assert.throws(() => kralopak.mix([]), TypeError);
});

test("the report runs kpk report's settings, one row for one stream", () => {
  const sound = walk.subarray(0, 20 * 256 + 9);
  const chosen = kralopak.encode(sound, { qlev: 8, qbit: 5, effort: 1 });
  const r = kralopak.report(sound, { rate: 8000, qlev: 8, qbit: 5, effort: 1, depths: kralopak.blockDepths(chosen),
    name: "walk.raw", fileBytes: 9999 });
  // every setting in exactly one row, and a row's settings give one stream
  for (const qlev of [1, 2, 4, 8, 16, 32]) {
    for (let qbit = 2; qbit <= 8; ++qbit) {
      for (const effort of [0, 1]) {
        const held = r.rows.filter((row) => kralopak.reportRow([row], { qlev, qbit, effort }) === 0);
        assert.equal(held.length, 1, `qlev ${qlev} qbit ${qbit} effort ${effort}`);
        assert.equal(held[0].bytes, kralopak.encode(sound, { qlev, qbit, effort }).length);
      }
    }
  }
  const one = r.rows[kralopak.reportRow(r.rows, { qlev: 8, qbit: 5, effort: 1 })];
  const { stats } = kralopak.encodeWithStats(sound, { qlev: 8, qbit: 5, effort: 1 });
  assert.equal(one.maxError, stats.maxError);
  assert.ok(Math.abs(one.snrDb - stats.snrDb) < 1e-9);
  assert.ok(Math.abs(one.percent - (100 * chosen.length) / sound.length) < 1e-9);
  // best: no row smaller with an SNR as high, or as small with a higher one; highest SNR first
  for (const s of r.rows) {
    assert.equal(s.best, !r.rows.some((o) => (o.bytes < s.bytes && o.snrDb >= s.snrDb) ||
      (o.bytes <= s.bytes && o.snrDb > s.snrDb)), JSON.stringify(s));
  }
  assert.ok(r.rows.every((s, i) => i === 0 || r.rows[i - 1].snrDb >= s.snrDb));
  assert.equal(kralopak.reportRow(r.rows, { qlev: 3, qbit: 5, effort: 1 }), -1);
  // the chart: one point per row, titled, the chosen setting's block word lengths
  assert.match(r.svg, /^<\?xml/);
  // one point a stream: rows of one stream follow each other, all but the first marked
  assert.ok(r.rows.every((s, i) => !s.sameAsAbove || (i > 0 && r.rows[i - 1].bytes === s.bytes && r.rows[i - 1].snrDb === s.snrDb)));
  assert.equal((r.svg.match(/class="point[ "]/g) ?? []).length, r.rows.filter((s) => !s.sameAsAbove).length);
  assert.match(r.svg, /walk\.raw<\/text>/);
  assert.match(r.svg, /5129 samples, 9999 bytes/);
  assert.match(r.svg, new RegExp(`data-blocks="${kralopak.blockDepths(chosen).length}"`));
  assert.match(r.svg, /qlev 8 qbit 5 effort 1/);
  // the efforts asked for, and only those
  const two = kralopak.report(sound.subarray(0, 600), { efforts: [2] });
  assert.ok(two.rows.every((row) => row.efforts.length === 1 && row.efforts[0] === 2));
  for (const bad of [{ efforts: [] }, { efforts: [3] }, { efforts: [0, -1] }, { efforts: 1 }]) {
    assert.throws(() => kralopak.report(sound, bad), TypeError, JSON.stringify(bad));
  }
  assert.throws(() => kralopak.report(new Uint8Array(0)), TypeError);
});

test("settings out of range are the library's invalid status", () => {
  for (const bad of [{ qlev: 0 }, { qlev: 256 }, { qbit: 0 }, { qbit: 9 }, { effort: -1 }, { effort: 3 }, { qlev: 2.5 }]) {
    for (const call of [() => kralopak.encode(walk, bad), () => new kralopak.Encoder(bad)]) {
      assert.throws(call, (e) => e instanceof kralopak.KralopakError && e.status === 6 && /^invalid argument/.test(e.message),
        JSON.stringify(bad));
    }
  }
});

test("damaged streams throw with the blocks before the damage", () => {
  const stream = kralopak.encode(walk, { qlev: 2, qbit: 5 });
  const whole = kralopak.decode(stream);
  const second = 3 + 32 * (stream[0] + 1);
  const badSecond = Uint8Array.from(stream);
  badSecond[second] = 8;
  const badFirst = Uint8Array.from(stream);
  badFirst[0] = 255;
  const cases = [
    [stream.subarray(0, second + 10), 1, /^the stream ends inside a block/, 256],
    [badSecond, 2, /^a depth byte above 7/, 256],
    [badFirst, 2, /^a depth byte above 7/, 0],
  ];
  for (const [data, status, text, samples] of cases) {
    assert.throws(() => kralopak.decode(data), (e) => {
      assert.ok(e instanceof kralopak.KralopakError);
      assert.equal(e.status, status);
      assert.match(e.message, text);
      assert.deepEqual(Buffer.from(e.decoded), Buffer.from(whole.subarray(0, samples)));
      return true;
    });
    assert.throws(() => kralopak.streamStats(data), (e) => e.status === status);
    const dec = new kralopak.Decoder();
    assert.throws(() => { dec.decode(data); dec.finish(); }, (e) => e.status === status && text.test(e.message));
    dec.free();
  }
});

test("inputs of the wrong kind are type errors; nothing in is nothing out", () => {
  assert.throws(() => kralopak.encode([1, 2, 3]), TypeError);
  assert.throws(() => kralopak.encode(new Int16Array(4)), TypeError);
  assert.throws(() => kralopak.decode("stream"), TypeError);
  assert.equal(kralopak.encode(new Uint8Array(0)).length, 0);
  assert.equal(kralopak.encode(new Uint8Array(255), { pad: false }).length, 0);
  assert.equal(kralopak.decode(new Uint8Array(0)).length, 0);
  // an ArrayBuffer and a view of bytes are the same input
  assert.deepEqual(kralopak.encode(walk.slice().buffer), kralopak.encode(walk));
  assert.deepEqual(kralopak.encode(new Int8Array(walk.slice().buffer)), kralopak.encode(walk));
});

test("an option left out, undefined or null takes its default", () => {
  const sound = walk.subarray(0, 3 * 256 + 44);  // a partial last block: pad shows
  const cases = [
    [{ pad: undefined }, {}],
    [{ qlev: undefined, qbit: undefined, effort: undefined }, {}],
    [{ qlev: undefined, qbit: 6, pad: undefined }, { qbit: 6 }],
    [null, {}],
  ];
  for (const [given, meant] of cases) {
    const want = kralopak.encode(sound, meant);
    assert.deepEqual(kralopak.encode(sound, given), want, JSON.stringify(given));
    const enc = new kralopak.Encoder(given);
    assert.deepEqual(Buffer.concat([enc.encode(sound), enc.finish()]), Buffer.from(want), JSON.stringify(given));
    assert.deepEqual(kralopak.decodeFile(kralopak.encodeFile(sound, given)).samples, sound, JSON.stringify(given));
  }
  // the defaults pad: the partial block is there
  assert.equal(kralopak.decode(kralopak.encode(sound, { pad: undefined })).length, 4 * 256);
  assert.deepEqual(kralopak.encodeFile(sound, { rate: undefined, tags: undefined, qlev: undefined }),
    kralopak.encodeFile(sound));
  // the report's chart: the samples' count stands for a file size left undefined
  const r = kralopak.report(sound, { fileBytes: undefined, name: undefined, efforts: undefined });
  assert.match(r.svg, new RegExp(`${sound.length} samples, ${sound.length} bytes`));
  assert.match(r.svg, /every setting: sound<\/text>/);
  assert.ok(r.rows.some((row) => row.efforts.includes(0)) && r.rows.some((row) => row.efforts.includes(1)));
});

test("the encoder's statistics are there before the first piece, and count from nothing", () => {
  const nothing = kralopak.encodeWithStats(new Uint8Array(0)).stats;
  for (const pad of [true, false]) {
    const enc = new kralopak.Encoder({ qlev: 3, pad });
    assert.deepEqual(enc.stats, nothing);
    assert.equal(enc.stats.blocks, 0);
    // a first piece of no whole block leaves them so
    enc.encode(walk.subarray(0, 100));
    assert.deepEqual(enc.stats, nothing);
    enc.encode(walk.subarray(100, 1000));
    enc.finish();
    assert.deepEqual(enc.stats, kralopak.encodeWithStats(walk.subarray(0, 1000), { qlev: 3, pad }).stats);
  }
});

test("running out of the module's memory is the no-memory status, and the module goes on", () => {
  // depth-0 blocks, 35 bytes for 256 samples: 260 MB of them decode to more than the module can hold
  const huge = new Uint8Array(Math.floor(260e6 / 35) * 35);
  const calls = [
    ["decode", () => kralopak.decode(huge)],
    ["a decoder in pieces", () => {
      const dec = new kralopak.Decoder();
      try {
        dec.decode(huge);
      } finally {
        dec.free();
      }
    }],
  ];
  for (const [name, call] of calls) {
    assert.throws(call, (e) => e instanceof kralopak.KralopakError && e.status === kralopak.STATUS.NO_MEMORY &&
      /^out of memory/.test(e.message) && e.decoded === null, name);
    // the stream is walked, not decoded, for its figures
    assert.equal(kralopak.streamStats(huge).samples, (huge.length / 35) * 256);
    assert.deepEqual(kralopak.decode(kralopak.encode(walk, { qbit: 8 })).subarray(0, N), walk);
  }
});

test("the C name of a sound is kpk's: other bytes as _, sound_ before a digit or a keyword", () => {
  for (const [stem, name] of [["speech", "speech"], ["my voice-2", "my_voice_2"], ["8bit", "sound_8bit"],
    ["long", "sound_long"], ["class", "sound_class"], ["_Bool", "sound__Bool"], ["", "sound"], ["été", "__t__"]]) {
    assert.equal(kralopak.cName(stem), name, stem);
  }
});
