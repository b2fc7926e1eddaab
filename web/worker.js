// The page's coding, off the page's thread: mixing, encoding in pieces
// with progress, decoding, and the report. Messages in (from app.js):
//   { type: "sound", job, channels: Float32Array[], rate, name, stem, fileBytes }   mix to 8-bit mono
//   { type: "code", job, qlev, qbit, effort, pad }        encode, decode, report
//   { type: "open", job, bytes, stem }                    decode a .kpk file or a bare stream
//   { type: "file", job, qlev, qbit, effort, pad }        the .kpk file of the sound
// Messages out: "progress", "mixed", "coded", "report", "opened", "file", "failed".
// A "sound", "code" or "open" job that a newer one of those overtakes stops
// at its next piece, and posts nothing more: the page shows the newest.
import * as kralopak from "./kralopak/index.js";

// Samples coded between progress reports.
const PIECE = 256 * 2048;
// The report runs 84 settings over at most this many samples, taken as
// evenly spread runs of whole blocks from a longer sound.
const REPORT_SAMPLES = 256 * 2048;
const REPORT_RUN = 256 * 32;

let samples = new Uint8Array(0);
let rate = 8000;
let name = "sound";
let fileBytes = 0;
let latest = 0;

const post = (message, transfer = []) => self.postMessage(message, transfer);
const progress = (job, stage, done, total) => post({ type: "progress", job, stage, done, total });
// Lets newer messages in between pieces.
const pause = () => new Promise((resolve) => setTimeout(resolve, 0));

self.onmessage = (e) => {
  const m = e.data;
  if (m.type === "sound" || m.type === "code" || m.type === "open") latest = m.job;
  const work = { sound: mixSound, code, open, file }[m.type](m);
  work.catch((err) => post({ type: "failed", job: m.job, message: err.message, status: err.status ?? null }));
};

async function mixSound(m) {
  const frames = m.channels[0].length;
  const out = new Uint8Array(frames);
  for (let at = 0; at < frames; at += PIECE) {
    out.set(kralopak.mix(m.channels.map((c) => c.subarray(at, at + PIECE))), at);
    progress(m.job, "mixing", Math.min(at + PIECE, frames), frames);
    await pause();
    if (latest !== m.job) return;
  }
  samples = out;
  rate = m.rate;
  name = m.name;
  fileBytes = m.fileBytes;
  post({ type: "mixed", job: m.job, samples: samples.slice(), rate, version: kralopak.version,
    cName: kralopak.cName(m.stem) });
}

// The excerpt the report runs over: the whole sound when short enough.
function excerpt(sound) {
  if (sound.length <= REPORT_SAMPLES) return sound;
  const runs = REPORT_SAMPLES / REPORT_RUN;
  const out = new Uint8Array(REPORT_SAMPLES);
  const step = Math.floor((sound.length - REPORT_RUN) / (runs - 1) / 256) * 256;
  for (let i = 0; i < runs; ++i) out.set(sound.subarray(i * step, i * step + REPORT_RUN), i * REPORT_RUN);
  return out;
}

async function code(m) {
  const settings = { qlev: m.qlev, qbit: m.qbit, effort: m.effort, pad: m.pad };
  const enc = new kralopak.Encoder(settings);
  const parts = [];
  let size = 0;
  for (let at = 0; at < samples.length; at += PIECE) {
    const part = enc.encode(samples.subarray(at, at + PIECE));
    parts.push(part);
    size += part.length;
    progress(m.job, "coding", Math.min(at + PIECE, samples.length), samples.length);
    await pause();
    if (latest !== m.job) return;
  }
  const last = enc.finish();
  parts.push(last);
  size += last.length;
  const stream = new Uint8Array(size);
  parts.reduce((at, p) => (stream.set(p, at), at + p.length), 0);
  const decoded = kralopak.decode(stream);
  const depths = kralopak.blockDepths(stream);
  post({ type: "coded", job: m.job, stream, decoded, stats: enc.stats, settings, rate, samples: samples.length },
    [stream.buffer, decoded.buffer]);
  await pause();
  if (latest !== m.job) return;

  progress(m.job, "report", 0, 1);
  const sound = excerpt(samples);
  const r = kralopak.report(sound, { rate, depths, name, fileBytes, ...settings });
  post({ type: "report", job: m.job, svg: r.svg, rows: r.rows, chosen: kralopak.reportRow(r.rows, settings),
    excerpt: sound.length, samples: samples.length });
  progress(m.job, "done", 1, 1);
}

// A .kpk file (its checksums checked, its rate and tags read) or a bare
// stream: the samples, and the bare stream with its statistics (from its
// block headers: the stream is decoded once).
async function open(m) {
  const bytes = new Uint8Array(m.bytes);
  if (kralopak.sniff(bytes) === "kpk") {
    const f = kralopak.decodeFile(bytes);
    const stream = bytes.slice(f.headerBytes, f.headerBytes + f.streamBytes);
    const stats = kralopak.streamStats(stream);
    post({ type: "opened", job: m.job, stream, decoded: f.samples, stats, file: bytes, rate: f.rate, tags: f.tags,
      fileSettings: { qlev: f.qlev, qbit: f.qbit, effort: f.effort }, cName: kralopak.cName(m.stem) },
      [f.samples.buffer]);
    return;
  }
  const decoded = kralopak.decode(bytes);
  const stats = kralopak.streamStats(bytes);
  post({ type: "opened", job: m.job, stream: bytes, decoded, stats, file: null, cName: kralopak.cName(m.stem) },
    [decoded.buffer]);
}

// The sound's .kpk file at the page's settings: the stream the page shows,
// with the rate, the sound's length and the settings around it.
async function file(m) {
  const bytes = kralopak.encodeFile(samples, { rate, qlev: m.qlev, qbit: m.qbit, effort: m.effort, pad: m.pad });
  post({ type: "file", job: m.job, bytes }, [bytes.buffer]);
}
