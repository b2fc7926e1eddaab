// kralopak: the KRALOPAK codec for 8-bit mono sound, compiled to
// WebAssembly, for Node and browsers (pages and workers). The same streams
// as the native library, bit for bit. Every call runs on the caller's
// thread; the module is ready once imported (top-level await).
//
//   import * as kralopak from "kralopak";
//   const stream = kralopak.encode(samples, { qlev: 4, qbit: 8 });   // Uint8Array in, Uint8Array out
//   const back = kralopak.decode(stream);                            // 256 samples a block
import createKralopakCore from "./kralopak-core.mjs";

const wasmUrl = new URL("./kralopak-core.wasm", import.meta.url);

// The binary, read or fetched here: the loader's own search for it fails
// under Node.
async function wasmBinary() {
  if (typeof process === "object" && process.versions && process.versions.node && wasmUrl.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return readFile(wasmUrl);
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`kralopak: cannot fetch ${wasmUrl}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

const core = await createKralopakCore({ wasmBinary: await wasmBinary() });

/** The library's version, "MAJOR.MINOR.PATCH". */
export const version = core.UTF8ToString(core._kp_version());
/** Samples in every coded block. */
export const BLOCK_SAMPLES = 256;

const STATUS = { OK: 0, TRUNCATED: 1, BAD_DEPTH: 2, BLOCK: 4, NEED_INPUT: 5, INVALID: 6, NO_MEMORY: 9 };
export { STATUS };

/** A failed call: the library's status text as the message, its status
 * number, and for a damaged stream the samples decoded before the damage. */
export class KralopakError extends Error {
  constructor(status, context, decoded = null, text = core.UTF8ToString(core._kp_status_text(status))) {
    super(context ? `${text} (${context})` : text);
    this.name = "KralopakError";
    this.status = status;
    this.decoded = decoded;
  }
}

// --- Memory ----------------------------------------------------------------

function alloc(bytes) {
  const p = core._malloc(Math.max(bytes, 1));
  if (p === 0) throw new KralopakError(STATUS.NO_MEMORY, `${bytes} bytes`);
  return p;
}

// Copies bytes into the module's memory; the caller frees the pointer.
function copyIn(bytes) {
  const p = alloc(bytes.length);
  core.HEAPU8.set(bytes, p);
  return p;
}

function bytesOf(data, what) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data) && data.BYTES_PER_ELEMENT === 1) {
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  }
  throw new TypeError(`kralopak: ${what} must be a Uint8Array, an ArrayBuffer or a view of bytes`);
}

// A NUL-terminated copy of a string in the module's memory; the caller
// frees the pointer.
function copyString(text) {
  return copyIn(new Uint8Array([...new TextEncoder().encode(String(text)), 0]));
}

// A result record's bytes (copied out), status and statistics; frees it.
function take(r) {
  if (r === 0) throw new KralopakError(STATUS.NO_MEMORY, "");
  try {
    const data = core._kp_result_data(r);
    const size = core._kp_result_size(r);
    const stat = (i) => core._kp_result_stat(r, i);
    const raw = {
      bytesIn: stat(0), bytesOut: stat(1), blocks: stat(2),
      depths: [3, 4, 5, 6, 7, 8, 9, 10].map(stat),
      padded: stat(11), dropped: stat(12), mMin: stat(13), mMax: stat(14),
      maxError: stat(15), errorEnergy: stat(16), signalEnergy: stat(17),
    };
    return { status: core._kp_result_status(r), bytes: core.HEAPU8.slice(data, data + size), raw };
  } finally {
    core._kp_result_free(r);
  }
}

// --- Statistics ----------------------------------------------------------------

/** What an encode or decode did, as kpk's summary reports it: samples
 * coded (padding included) or decoded, and the stream's bits per sample of
 * the sound, its input's (encoding) or decoded. */
function statsOf(raw, samples, encoding) {
  const [bits, of] = encoding ? [raw.bytesOut, raw.bytesIn] : [raw.bytesIn, samples];
  return {
    ...raw,
    samples,
    bitsPerSample: of === 0 ? 0 : (8 * bits) / of,
    snrDb: raw.errorEnergy === 0 ? Infinity : 10 * Math.log10(raw.signalEnergy / raw.errorEnergy),
  };
}

// Adds a later run's figures to an earlier one's (an Encoder's pieces).
function addStats(a, b) {
  const blocks = a.blocks + b.blocks;
  return {
    bytesIn: a.bytesIn + b.bytesIn, bytesOut: a.bytesOut + b.bytesOut, blocks,
    depths: a.depths.map((d, i) => d + b.depths[i]),
    padded: a.padded + b.padded, dropped: a.dropped + b.dropped,
    mMin: a.blocks === 0 ? b.mMin : b.blocks === 0 ? a.mMin : Math.min(a.mMin, b.mMin),
    mMax: a.blocks === 0 ? b.mMax : b.blocks === 0 ? a.mMax : Math.max(a.mMax, b.mMax),
    maxError: Math.max(a.maxError, b.maxError),
    errorEnergy: a.errorEnergy + b.errorEnergy, signalEnergy: a.signalEnergy + b.signalEnergy,
  };
}

// --- Coding ------------------------------------------------------------------------

// The settings with their defaults: an option left out or undefined takes
// its default.
function settingsOf(options) {
  const { qlev = 1, qbit = 4, effort = 1, pad = true } = options ?? {};
  const s = { qlev, qbit, effort, pad };
  for (const k of ["qlev", "qbit", "effort"]) {
    if (!Number.isInteger(s[k])) throw new KralopakError(STATUS.INVALID, `${k} ${s[k]} is not an integer`);
  }
  return s;
}

function settingsText(s) {
  return `qlev ${s.qlev}, qbit ${s.qbit}, effort ${s.effort}`;
}

function encodeRun(samples, s) {
  const input = bytesOf(samples, "samples");
  let p = 0;
  let r;
  try {
    p = copyIn(input);
    r = take(core._kp_encode(p, input.length, s.qlev, s.qbit, s.effort, s.pad ? 1 : 0));
  } finally {
    core._free(p);
  }
  if (r.status !== STATUS.OK) throw new KralopakError(r.status, settingsText(s));
  return r;
}

/** Encodes 8-bit unsigned mono samples (a Uint8Array) into a stream.
 * options: qlev 1..255 (every sample of a block below qbit bits within
 * qlev - 1; 1 exact), qbit 1..8 (the largest word length), effort 0 (the
 * kralopak tool's blocks), 1 (a search for smaller ones) or 2 (the
 * smallest), pad (complete a last partial block with copies of its last
 * sample; false drops it, as the kralopak tool does). Defaults: 1, 4, 1,
 * true; an option left out or undefined takes its default. Throws
 * KralopakError: status 6 for a setting out of range, 9 when the module's
 * memory cannot hold the stream. */
export function encode(samples, options) {
  return encodeRun(samples, settingsOf(options)).bytes;
}

/** As encode, with the run's statistics: { stream, stats }. */
export function encodeWithStats(samples, options) {
  const r = encodeRun(samples, settingsOf(options));
  return { stream: r.bytes, stats: statsOf(r.raw, r.raw.blocks * BLOCK_SAMPLES, true) };
}

// A stream's decode (kp_decode) or the walk over its block headers
// (kp_stream_stats).
function streamRun(stream, call) {
  const input = bytesOf(stream, "stream");
  let p = 0;
  try {
    p = copyIn(input);
    return take(call(p, input.length));
  } finally {
    core._free(p);
  }
}

// A failed decode's or walk's error: the blocks before the damage, or the
// samples there was no memory for.
function damaged(r, decoded) {
  return new KralopakError(r.status, r.status === STATUS.NO_MEMORY ? `${r.raw.bytesOut} samples`
    : `${r.raw.blocks} whole blocks before it`, decoded);
}

/** Decodes a stream into its samples, 256 a block. Throws KralopakError
 * when the stream ends inside a block (status 1) or has a depth byte
 * above 7 (status 2), with the samples before the damage in `decoded`, or
 * when the module's memory cannot hold the samples (9, decoded null). */
export function decode(stream) {
  const r = streamRun(stream, core._kp_decode);
  if (r.status !== STATUS.OK) throw damaged(r, r.status === STATUS.NO_MEMORY ? null : r.bytes);
  return r.bytes;
}

/** The statistics of a stream's blocks (as kpk info): blocks, depths, M
 * range, samples; read from the block headers, without decoding. Throws
 * as decode. */
export function streamStats(stream) {
  const r = streamRun(stream, core._kp_stream_stats);
  if (r.status !== STATUS.OK) {
    // the samples before the damage, as decode gives them
    if (r.status !== STATUS.NO_MEMORY) decode(stream);
    throw damaged(r, null);
  }
  return statsOf(r.raw, r.raw.bytesOut, false);
}

/** Mixes sound to 8-bit mono samples as kpk mixes and rounds it: one
 * Float32Array per channel (values in -1..1, as the Web Audio API gives
 * them), all of one length. */
export function mix(channels) {
  const list = Array.isArray(channels) ? channels : [channels];
  if (list.length === 0 || !list.every((c) => c instanceof Float32Array && c.length === list[0].length)) {
    throw new TypeError("kralopak: mix takes one or more Float32Arrays of one length");
  }
  const frames = list[0].length;
  let p = 0;
  let out = 0;
  try {
    p = alloc(frames * list.length * 4);
    out = alloc(frames);
    list.forEach((c, i) => core.HEAPF32.set(c, p / 4 + i * frames));
    core._kp_mix_planar(p, frames, list.length, out);
    return core.HEAPU8.slice(out, out + frames);
  } finally {
    core._free(p);
    core._free(out);
  }
}

/** kpk report over samples: every setting it runs (qlev 1 2 4 8 16 32,
 * qbit 2..8, at options.efforts, by default [0, 1]), padded, as
 * { rows, svg }: rows as kpk report's table, one row for the settings that
 * give one stream (qlevLo..qlevHi, qbitLo..qbitHi, efforts), highest SNR first (snrDb
 * Infinity when nothing is lost; percent of the samples; best: on the
 * frontier, no setting smaller with an SNR as high); svg its chart, titled
 * options.name ("sound") with options.fileBytes (the samples' count),
 * with the block word lengths of options.depths (a stream's depth bytes)
 * for the setting options.qlev/qbit/effort at options.rate Hz. Throws
 * TypeError for no samples or efforts not among 0, 1 and 2. */
export function report(samples, options) {
  const input = bytesOf(samples, "samples");
  const {
    rate = 8000, qlev = 4, qbit = 8, effort = 1, depths = new Uint8Array(0), efforts = [0, 1], name = "sound",
    fileBytes = input.length,
  } = options ?? {};
  const o = { rate, qlev, qbit, effort, depths, efforts, name, fileBytes };
  if (input.length === 0) throw new TypeError("kralopak: report has no samples to run the settings over");
  if (!Array.isArray(o.efforts) || o.efforts.length === 0 || !o.efforts.every((e) => [0, 1, 2].includes(e))) {
    throw new TypeError(`kralopak: report's efforts must be some of 0, 1 and 2, not ${JSON.stringify(o.efforts)}`);
  }
  const mask = o.efforts.reduce((m, e) => m | (1 << e), 0);
  let p = 0, d = 0, n = 0;
  let r;
  try {
    p = copyIn(input);
    d = copyIn(o.depths);
    n = copyString(o.name);
    r = take(core._kp_report(p, input.length, n, o.fileBytes, mask, d, o.depths.length, o.rate, o.qlev, o.qbit,
      o.effort));
  } finally {
    core._free(p);
    core._free(d);
    core._free(n);
  }
  if (r.status !== STATUS.OK) throw new KralopakError(r.status, "the report's text");
  const text = new TextDecoder().decode(r.bytes);
  const nul = text.indexOf("\0");
  const rows = text.slice(nul + 1).trim().split("\n").map((line) => {
    const j = JSON.parse(line);
    return {
      qlevLo: j.qlev_lo, qlevHi: j.qlev_hi, qbitLo: j.qbit_lo, qbitHi: j.qbit_hi, efforts: j.efforts, bytes: j.bytes, percent: j.percent,
      bitsPerSample: j.bits_per_sample, maxError: j.max_error, snrDb: j.snr_db === null ? Infinity : j.snr_db,
      best: j.best, sameAsAbove: j.same_as_above,
    };
  });
  return { rows, svg: text.slice(0, nul) };
}

/** The row of report's rows that holds the setting qlev/qbit/effort, or
 * -1 when the report did not run it. */
export function reportRow(rows, { qlev, qbit, effort }) {
  if (![1, 2, 4, 8, 16, 32].includes(qlev)) return -1;
  return rows.findIndex((r) => qlev >= r.qlevLo && qlev <= r.qlevHi && qbit >= r.qbitLo && qbit <= r.qbitHi && r.efforts.includes(effort));
}

/** The name kpk encode --c-array would take for an array of the sound
 * named stem (a file name without its extension): a C name that is no
 * keyword of C or C++. */
export function cName(stem) {
  const n = copyString(stem);
  try {
    return core.UTF8ToString(core._kp_c_name(n));
  } finally {
    core._free(n);
  }
}

/** The depth byte of every block of a stream, for report's chart. */
export function blockDepths(stream) {
  const s = bytesOf(stream, "stream");
  const out = [];
  for (let at = 0; at < s.length && s[at] <= 7; at += core._kp_block_size(s[at])) out.push(s[at]);
  return Uint8Array.from(out);
}

// --- In pieces -----------------------------------------------------------------------

/** Encodes sound arriving in pieces of any length: encode(samples) returns
 * the bytes of the blocks completed so far, finish() those of the last
 * partial block (padded, or dropped without pad). The stream is the one
 * encode() writes for all the pieces at once; stats holds the figures so
 * far (those of nothing coded before the first piece). */
export class Encoder {
  constructor(options) {
    this.settings = settingsOf(options);
    // throws for a setting out of range; the figures of nothing coded yet
    this.raw = encodeRun(new Uint8Array(0), this.settings).raw;
    this.held = new Uint8Array(0);
    this.finished = false;
  }

  #code(samples, pad) {
    const r = encodeRun(samples, { ...this.settings, pad });
    this.raw = addStats(this.raw, r.raw);
    return r.bytes;
  }

  encode(samples) {
    if (this.finished) throw new Error("kralopak: Encoder already finished");
    const more = bytesOf(samples, "samples");
    const all = new Uint8Array(this.held.length + more.length);
    all.set(this.held);
    all.set(more, this.held.length);
    const whole = all.length - (all.length % BLOCK_SAMPLES);
    this.held = all.slice(whole);
    return this.#code(all.subarray(0, whole), false);
  }

  finish() {
    if (this.finished) throw new Error("kralopak: Encoder already finished");
    this.finished = true;
    const out = this.#code(this.held, this.settings.pad);
    this.held = new Uint8Array(0);
    return out;
  }

  get stats() {
    return statsOf(this.raw, this.raw.blocks * BLOCK_SAMPLES, true);
  }
}

/** Decodes a stream arriving in pieces of any size: decode(bytes) returns
 * the samples of the blocks completed so far; finish() throws
 * KralopakError when the stream stopped inside a block. Call free() when
 * done (the decoder lives in the module's memory). */
export class Decoder {
  constructor() {
    this.d = core._kp_decoder_new();
    if (this.d === 0) throw new KralopakError(STATUS.NO_MEMORY, "");
    this.blocks = 0;
  }

  decode(bytes) {
    const input = bytesOf(bytes, "stream");
    const room = BLOCK_SAMPLES * (Math.floor(input.length / 35) + 1);
    let p = 0, out = 0, count = 0;
    try {
      p = copyIn(input);
      out = alloc(room);
      count = alloc(4);
      const status = core._kp_decoder_feed(this.d, p, input.length, out, count);
      const samples = core.HEAPU8.slice(out, out + core.HEAPU32[count / 4]);
      if (status !== STATUS.NEED_INPUT) {
        throw new KralopakError(status, `after ${this.blocks + samples.length / BLOCK_SAMPLES} whole blocks`, samples);
      }
      this.blocks += samples.length / BLOCK_SAMPLES;
      return samples;
    } finally {
      core._free(p);
      core._free(out);
      core._free(count);
    }
  }

  finish() {
    const status = core._kp_decoder_finish(this.d);
    if (status !== STATUS.OK) throw new KralopakError(status, `after ${this.blocks} whole blocks`);
  }

  free() {
    core._kp_decoder_free(this.d);
    this.d = 0;
  }
}

// --- The .kpk file format --------------------------------------------------------------

/** The file format's statuses (kralopak_file_status). */
export const FILE_STATUS = {
  OK: 0, NOT_KPK: 1, BAD_HEADER: 2, CUT: 3, DAMAGED: 4, CHECKSUM: 5, NEED_INPUT: 6, NO_ROOM: 7, INVALID: 8,
  BAD_TAG: 9, NO_MEMORY: 12,
};

// The file statuses that locate what is wrong in the file read.
const LOCATED = [FILE_STATUS.BAD_HEADER, FILE_STATUS.CUT, FILE_STATUS.DAMAGED, FILE_STATUS.CHECKSUM];

/** A .kpk file that cannot be written or read: the file format's status
 * number (status), the problem found (problem, one line), and for a
 * damaged header or blocks, a cut or a mismatching file the byte offset
 * where it was found (offset) and the segment of the blocks it lies in
 * (segment; null outside the blocks or for the samples' checksum). The
 * message is the status text and the problem when writing; when reading,
 * the decoder's problem alone, which names what is wrong. */
export class KpkFileError extends KralopakError {
  constructor(status, problem, where = null) {
    const text = core.UTF8ToString(core._kp_file_status_text(status));
    super(status, "", null, !problem ? text : where ? problem : `${text}: ${problem}`);
    this.name = "KpkFileError";
    this.problem = problem;
    const located = where !== null && LOCATED.includes(status);
    this.offset = located ? where.offset : null;
    this.segment = located && where.segment >= 0 ? where.segment : null;
  }
}

const KINDS = ["kpk", "bare", "damaged", "other"];

/** What the first bytes of data are: "kpk" (a .kpk file), "bare" (a bare
 * stream: empty or a first byte 0..7), "damaged" (a .kpk magic with one
 * byte changed) or "other". */
export function sniff(data) {
  const first = bytesOf(data, "data").subarray(0, 8);
  let p = 0;
  try {
    p = copyIn(first);
    return KINDS[core._kp_file_sniff(p, first.length)];
  } finally {
    core._free(p);
  }
}

// Copies a result's bytes out, throwing KpkFileError for a failed status
// (where is how to locate it).
function takeFile(r, ok, problem, where) {
  const t = take(r);
  if (!ok.includes(t.status)) throw new KpkFileError(t.status, problem(), where());
  return t.bytes;
}

/** Encodes sound arriving in pieces into a .kpk file in pieces:
 * encode(samples) returns the header (on the first call) and the blocks
 * completed so far; finish() the last partial block and the trailer. The
 * file is the one encodeFile writes for all the pieces at once. options:
 * rate (Hz, 1..2147483647, default 8000), qlev, qbit, effort and pad as
 * for encode, tags (an object of keys, 1..63 of a-z 0-9 _, to string
 * values, at most 65535 bytes of UTF-8 without NUL, at most 64). Throws
 * KralopakError (status 6) for a setting out of range, KpkFileError for a
 * rate out of range (8) or a tag the format cannot hold (9). Call free()
 * when done. */
export class FileEncoder {
  constructor(options) {
    const { rate = 8000, tags = {}, ...rest } = options ?? {};
    const s = settingsOf(rest);
    encodeRun(new Uint8Array(0), s);  // throws for a setting out of range
    if (!Number.isInteger(rate) || rate < 1 || rate > 2147483647) {
      throw new KpkFileError(FILE_STATUS.INVALID, `a sample rate of ${rate} Hz (1 to 2147483647)`);
    }
    this.e = core._kp_file_encoder_new(rate, s.qlev, s.qbit, s.effort, s.pad ? 1 : 0);
    if (this.e === 0) throw new KpkFileError(FILE_STATUS.NO_MEMORY, "a file encoder");
    try {
      for (const [key, value] of Object.entries(tags ?? {})) this.#tag(key, value);
    } catch (err) {
      this.free();
      throw err;
    }
  }

  #tag(key, value) {
    if (typeof value !== "string") throw new TypeError(`kralopak: tag ${key}'s value must be a string`);
    if (key.includes("\0") || value.includes("\0")) {
      throw new KpkFileError(FILE_STATUS.BAD_TAG, `tag ${JSON.stringify(key)} holds a NUL character`);
    }
    let k = 0, v = 0;
    try {
      k = copyString(key);
      v = copyString(value);
      const status = core._kp_file_encoder_tag(this.e, k, v);
      if (status !== FILE_STATUS.OK) {
        throw new KpkFileError(status, core.UTF8ToString(core._kp_file_encoder_problem(this.e)));
      }
    } finally {
      core._free(k);
      core._free(v);
    }
  }

  #put(samples, last) {
    if (this.e === 0) throw new Error("kralopak: FileEncoder already freed");
    const input = bytesOf(samples, "samples");
    let p = 0;
    try {
      p = copyIn(input);
      return takeFile(core._kp_file_encoder_put(this.e, p, input.length, last ? 1 : 0), [FILE_STATUS.OK],
        () => (last && this.finished ? "FileEncoder already finished"
          : core.UTF8ToString(core._kp_file_encoder_problem(this.e))), () => null);
    } finally {
      core._free(p);
      this.finished ||= last;
    }
  }

  encode(samples) {
    return this.#put(samples, false);
  }

  finish() {
    return this.#put(new Uint8Array(0), true);
  }

  free() {
    core._kp_file_encoder_free(this.e);
    this.e = 0;
  }
}

/** Decodes a .kpk file arriving in pieces of any size: decode(bytes)
 * returns the samples that are sure so far (the latest block's are held
 * back until it is known whether it is the last, whose padding is
 * dropped); finish() the last ones after checking the trailer and every
 * checksum. info holds what the header says (null before it is read).
 * Throws KpkFileError: not a .kpk file (1), a damaged header (2), cut (3),
 * damaged (4), a checksum that does not match (5). Call free() when done. */
export class FileDecoder {
  constructor() {
    this.d = core._kp_file_decoder_new();
    if (this.d === 0) throw new KpkFileError(FILE_STATUS.NO_MEMORY, "a file decoder");
  }

  #put(bytes, last) {
    if (this.d === 0) throw new Error("kralopak: FileDecoder already freed");
    const input = bytesOf(bytes, "file");
    const at = (i) => core._kp_file_decoder_info(this.d, i);
    let p = 0;
    try {
      p = copyIn(input);
      return takeFile(core._kp_file_decoder_put(this.d, p, input.length, last ? 1 : 0),
        [last ? FILE_STATUS.OK : FILE_STATUS.NEED_INPUT], () => core.UTF8ToString(core._kp_file_decoder_problem(this.d)),
        () => ({ offset: at(12), segment: at(13) }));
    } finally {
      core._free(p);
    }
  }

  decode(bytes) {
    return this.#put(bytes, false);
  }

  finish() {
    return this.#put(new Uint8Array(0), true);
  }

  /** { rate, qlev, qbit, effort, version, tags, headerBytes, streamBytes,
   * blocks, samples } as read so far (samples the sound's once the trailer
   * is read), or null before the header. */
  get info() {
    const at = (i) => core._kp_file_decoder_info(this.d, i);
    if (!at(0)) return null;
    const tags = {};
    for (let i = 0; i < at(6); ++i) {
      tags[core.UTF8ToString(core._kp_file_decoder_tag(this.d, i, 0))] =
        core.UTF8ToString(core._kp_file_decoder_tag(this.d, i, 1));
    }
    return {
      version: at(1), rate: at(2), qlev: at(3), qbit: at(4), effort: at(5), tags, headerBytes: at(7), blocks: at(8),
      streamBytes: at(9), samples: at(11),
    };
  }

  free() {
    core._kp_file_decoder_free(this.d);
    this.d = 0;
  }
}

/** Encodes sound into a whole .kpk file: the stream encode writes, with
 * the rate, the sound's length, the settings and the tags around it, and
 * checksums of the stream and of the decoded samples. options and errors
 * as FileEncoder's. */
export function encodeFile(samples, options = {}) {
  const e = new FileEncoder(options);
  try {
    const head = e.encode(samples);
    const tail = e.finish();
    const out = new Uint8Array(head.length + tail.length);
    out.set(head);
    out.set(tail, head.length);
    return out;
  } finally {
    e.free();
  }
}

/** Decodes a whole .kpk file, every checksum checked: { samples, rate,
 * tags, qlev, qbit, effort, version, headerBytes, streamBytes, blocks },
 * samples as many as were encoded. Throws as FileDecoder. */
export function decodeFile(file) {
  const d = new FileDecoder();
  try {
    const head = d.decode(file);
    const tail = d.finish();
    const samples = new Uint8Array(head.length + tail.length);
    samples.set(head);
    samples.set(tail, head.length);
    return { ...d.info, samples };
  } finally {
    d.free();
  }
}
