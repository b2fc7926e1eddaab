// The page: a sound file in (decoded by the browser at its own rate), the
// settings, playback of the original and the coded sound with Web Audio,
// the error, the report's chart, and the downloads. The coding runs in
// worker.js; this thread only draws and plays.
const $ = (id) => document.getElementById(id);
const worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });

const state = {
  name: "sound",
  rate: 22050,
  original: null,  // Uint8Array: the 8-bit mono samples the codec sees
  coded: null,     // { stream, decoded, stats, settings }
  job: 0,
  drops: 0,  // files dropped or chosen: the newest is the one read to the end
};

// --- Reading a file -----------------------------------------------------------------

// The sample rate a WAV or FLAC header gives, or 0.
function headerRate(b) {
  const text = (at, n) => String.fromCharCode(...b.subarray(at, at + n));
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  if (b.length >= 12 && (text(0, 4) === "RIFF" || text(0, 4) === "RF64") && text(8, 4) === "WAVE") {
    for (let at = 12; at + 8 <= b.length; at += 8 + dv.getUint32(at + 4, true) + (dv.getUint32(at + 4, true) & 1)) {
      if (text(at, 4) === "fmt " && at + 16 <= b.length) return dv.getUint32(at + 12, true);
    }
  }
  if (b.length >= 26 && text(0, 4) === "fLaC") return (b[18] << 12) | (b[19] << 4) | (b[20] >> 4);
  return 0;
}

// The channels of a PCM WAV file, read here as kpk reads them (a b-bit
// sample s as s / 2^(b-1), an unsigned 8-bit one as (u - 128) / 128, float
// as it is), with its rate; or null for anything else, which goes to the
// browser's own decoder. (Chromium's decoder scales the positive half of
// 8-bit samples by 1/127, which rounds back to other 8-bit samples.)
function readWav(b) {
  const text = (at, n) => String.fromCharCode(...b.subarray(at, at + n));
  if (b.length < 12 || text(0, 4) !== "RIFF" || text(8, 4) !== "WAVE") return null;
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  let fmt = null;
  for (let at = 12; at + 8 <= b.length;) {
    const size = dv.getUint32(at + 4, true);
    if (text(at, 4) === "fmt " && size >= 16) {
      let tag = dv.getUint16(at + 8, true);
      if (tag === 0xfffe && size >= 40) tag = dv.getUint16(at + 32, true);  // the extensible form's sub-format
      fmt = { tag, channels: dv.getUint16(at + 10, true), rate: dv.getUint32(at + 12, true),
        bits: dv.getUint16(at + 22, true) };
    } else if (text(at, 4) === "data" && fmt) {
      const { tag, channels, rate, bits } = fmt;
      const width = bits / 8;
      const known = (tag === 1 && [8, 16, 24].includes(bits)) || (tag === 3 && bits === 32);
      if (!known || channels < 1 || rate < 3000 || rate > 768000) return null;
      const frames = Math.floor(Math.min(size, b.length - at - 8) / (width * channels));
      const out = Array.from({ length: channels }, () => new Float32Array(frames));
      const value = tag === 3 ? (o) => dv.getFloat32(o, true)
        : bits === 8 ? (o) => (b[o] - 128) / 128
        : bits === 16 ? (o) => dv.getInt16(o, true) / 32768
        : (o) => ((dv.getInt8(o + 2) << 16) | (b[o + 1] << 8) | b[o]) / 8388608;
      for (let i = 0, o = at + 8; i < frames; ++i) {
        for (let c = 0; c < channels; ++c, o += width) out[c][i] = value(o);
      }
      return { rate, channels: out };
    }
    at += 8 + size + (size & 1);
  }
  return null;
}

// The bits of a FLAC file's samples, from its stream info, or 0.
function flacBits(b) {
  const text = String.fromCharCode(...b.subarray(0, 4));
  return b.length >= 22 && text === "fLaC" ? (((b[20] & 1) << 4) | (b[21] >> 4)) + 1 : 0;
}

// Integer samples of `bits` bits as kpk reads them, s / 2^(bits-1), from
// what the browser's decoder made of them: Chromium's scales positive
// samples by 1 / (2^(bits-1) - 1) instead, and its values are taken back
// to s; values already s / 2^(bits-1) stay.
function asKpkReadsThem(channels, bits) {
  const full = 2 ** (bits - 1);
  for (const ch of channels) {
    for (let i = 0; i < ch.length; ++i) {
      const v = ch[i] * full;
      if (!Number.isInteger(v)) ch[i] = Math.round(ch[i] * (full - 1)) / full;
    }
  }
}

// A .kpk file: its magic's first four bytes.
function looksLikeKpk(b) {
  return b.length >= 4 && b[0] === 0x8b && String.fromCharCode(b[1], b[2], b[3]) === "KPK";
}

// A .kpk file or a bare stream rather than a sound: a name ending in .kpk
// or .stream, a .kpk magic, or a first byte that can only be a block's
// depth.
function looksLikeStream(name, b) {
  return /\.(kpk|stream)$/i.test(name) || looksLikeKpk(b) ||
    (b.length > 0 && b[0] <= 7 && headerRate(b) === 0 && !/\.\w+$/.test(name));
}

async function openFile(file) {
  const drop = ++state.drops;
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (drop !== state.drops) return;  // another file came while this one was read
  state.name = file.name.replace(/\.[^.]*$/, "") || "sound";
  state.source = file.name;
  stopPlaying();
  if (looksLikeStream(file.name, bytes)) {
    state.rate = Number($("rate").value) || 8000;
    state.opened = file.name;
    $("get-svg").disabled = true;
    $("source").textContent = looksLikeKpk(bytes) ? `${file.name}: a .kpk file of ${bytes.length} bytes`
      : `${file.name}: a bare stream of ${bytes.length} bytes (it keeps no rate), played at ${state.rate} Hz`;
    worker.postMessage({ type: "open", job: ++state.job, bytes: bytes.buffer, stem: state.name }, [bytes.buffer]);
    return;
  }
  let sound = readWav(bytes);
  if (!sound) {
    const rate = headerRate(bytes) || Number($("rate").value) || 22050;
    try {
      const audio = await new OfflineAudioContext(1, 1, rate).decodeAudioData(bytes.buffer.slice(0));
      sound = { rate: audio.sampleRate, channels: [] };
      for (let c = 0; c < audio.numberOfChannels; ++c) sound.channels.push(audio.getChannelData(c).slice());
      if (flacBits(bytes) >= 8 && flacBits(bytes) <= 24) asKpkReadsThem(sound.channels, flacBits(bytes));
    } catch (err) {
      if (drop === state.drops) failed(`${file.name}: not a sound file this browser decodes (${err.message})`);
      return;
    }
    if (drop !== state.drops) return;
  }
  const { rate, channels } = sound;
  const frames = channels[0].length;
  state.rate = rate;
  $("rate").value = rate;
  $("source").textContent = `${file.name}: ${frames} samples, ${(frames / rate).toFixed(3)} s at ${rate} Hz, ` +
    `${channels.length === 1 ? "mono" : `${channels.length} channels mixed to mono`}`;
  // nothing to code or play as the original until the worker has mixed this sound
  state.original = null;
  $("play-both").disabled = $("play-original").disabled = true;
  worker.postMessage({ type: "sound", job: ++state.job, channels, rate, name: file.name, stem: state.name,
    fileBytes: bytes.length },
    channels.map((c) => c.buffer));
}

// --- From the worker ------------------------------------------------------------------

worker.onmessage = (e) => {
  const m = e.data;
  if (m.job !== undefined && m.job !== 0 && m.job !== state.job) return;  // overtaken
  switch (m.type) {
    case "progress":
      $("progress").value = m.total === 0 ? 1 : m.done / m.total;
      $("stage").textContent = m.stage === "done" ? "" : `${m.stage}…`;
      break;
    case "mixed":
      state.original = m.samples;
      state.rate = m.rate;
      state.cName = m.cName;
      $("version").textContent = `libkralopak ${m.version}, WebAssembly`;
      code();
      break;
    case "coded":
      state.coded = m;
      showCoded(m);
      break;
    case "report":
      showReport(m);
      break;
    case "opened":
      state.cName = m.cName;
      state.original = null;
      state.coded = { ...m, settings: null };
      if (m.file) showFile(m);
      showCoded(state.coded);
      break;
    case "file":
      save(`${state.name}.kpk`, [m.bytes], "application/octet-stream");
      break;
    case "failed":
      failed(m.message);
      break;
  }
};

function settings() {
  return {
    qlev: Math.min(255, Math.max(1, Math.round(Number($("qlev").value)) || 1)),
    qbit: Number($("qbit").value),
    effort: Number($("effort").value),
    pad: $("pad").checked,
  };
}

function code() {
  if (!state.original) return;
  $("summary").dataset.state = "coding";
  $("chart").dataset.state = "coding";
  worker.postMessage({ type: "code", job: ++state.job, ...settings() });
}

function failed(message) {
  $("stage").textContent = "";
  $("source").innerHTML = "";
  const p = document.createElement("span");
  p.className = "failure";
  p.textContent = message;
  $("source").append(p);
}

// --- Showing ---------------------------------------------------------------------------

// What an opened .kpk file says: it plays at its own rate.
function showFile(m) {
  state.rate = m.rate;
  $("rate").value = m.rate;
  const s = m.fileSettings;
  const tags = Object.entries(m.tags).map(([k, v]) => `${k} "${v}"`).join(", ");
  $("source").textContent = `${state.opened}: a .kpk file, ${m.decoded.length} samples, ` +
    `${(m.decoded.length / m.rate).toFixed(3)} s at ${m.rate} Hz, qlev ${s.qlev} qbit ${s.qbit} effort ${s.effort}` +
    `${tags ? `; ${tags}` : ""}; every checksum matches`;
}

function showCoded(m) {
  const s = m.stats;
  const rows = [
    ["stream", `${m.stream.length} bytes, ${s.bitsPerSample.toFixed(3)} bits per sample`],
    ["blocks", `${s.blocks} at 1..8 bits: ${s.depths.join(" ")}`],
    ["samples", `${m.decoded.length} decoded${s.padded ? ` (the last block completed with ${s.padded})` : ""}` +
      `${s.dropped ? ` (${s.dropped} of a last partial block dropped)` : ""}`],
  ];
  if (m.settings) {
    rows.push(["error", `largest ${s.maxError}, SNR ${Number.isFinite(s.snrDb) ? s.snrDb.toFixed(2) : "inf"} dB ` +
      "against the 8-bit input"]);
  }
  const dl = $("summary");
  dl.replaceChildren(...rows.flatMap(([k, v]) => {
    const dt = document.createElement("dt");
    const dd = document.createElement("dd");
    dt.textContent = k;
    dd.textContent = v;
    dd.id = `summary-${k}`;
    return [dt, dd];
  }));
  dl.dataset.state = "done";
  dl.dataset.bytes = m.stream.length;
  drawError();
  for (const id of ["play-both", "play-original", "play-coded", "stop", "get-kpk", "get-stream", "get-c", "get-h",
    "get-wav"]) {
    $(id).disabled = false;
  }
  $("play-both").disabled = $("play-original").disabled = !state.original;
}

// Above, the original in grey; below, the coded sound's error in red,
// scaled to the largest error: one column of minima and maxima a pixel.
function drawError() {
  const canvas = $("error");
  const g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height, half = h / 2;
  g.fillStyle = "#fafbfc";
  g.fillRect(0, 0, w, h);
  g.fillStyle = "#e3e6eb";
  g.fillRect(0, half, w, 1);
  const a = state.original, b = state.coded && state.coded.decoded;
  const wave = a || b;
  if (!wave || wave.length === 0) return;
  const n = a && b ? Math.min(a.length, b.length) : wave.length;
  const largest = state.coded && state.coded.settings ? Math.max(1, state.coded.stats.maxError) : 1;
  const errorMid = half + half / 2, errorRange = half / 2 - 3;
  for (let x = 0; x < w; ++x) {
    const from = Math.floor((x * n) / w), to = Math.max(from + 1, Math.floor(((x + 1) * n) / w));
    let lo = 255, hi = 0, elo = 0, ehi = 0;
    for (let i = from; i < to && i < n; ++i) {
      lo = Math.min(lo, wave[i]);
      hi = Math.max(hi, wave[i]);
      if (a && b) {
        const e = b[i] - a[i];
        elo = Math.min(elo, e);
        ehi = Math.max(ehi, e);
      }
    }
    g.fillStyle = "#8d96a7";
    g.fillRect(x, half - (hi / 255) * half, 1, Math.max(1, ((hi - lo) / 255) * half));
    if (a && b) {
      g.fillStyle = "#d9480f";
      g.fillRect(x, errorMid - (ehi / largest) * errorRange, 1, Math.max(1, ((ehi - elo) / largest) * errorRange));
    }
  }
  g.fillStyle = "#5b6475";
  g.font = "12px sans-serif";
  g.fillText("original", 4, 14);
  if (a && b) g.fillText(`error, ±${largest}`, 4, half + 14);
}

function showReport(m) {
  const chart = $("chart");
  chart.innerHTML = m.svg.replace(/^<\?xml[^>]*>\s*/, "");
  // the chart's points are the report's rows, in order
  if (m.chosen >= 0) chart.querySelectorAll(".point")[m.chosen].classList.add("chosen");
  state.chartSvg = m.svg;
  $("get-svg").disabled = false;
  chart.dataset.state = "done";
  $("chart-note").textContent = m.excerpt === m.samples
    ? `Every setting run over the whole sound, padded as kpk encode pads; the chosen one ringed.`
    : `Every setting run over ${m.excerpt} of the ${m.samples} samples (evenly spread runs of whole blocks), ` +
      "padded as kpk encode pads; the chosen one ringed.";
}

// --- Playing -----------------------------------------------------------------------------

let context = null;
let playing = [];

function audioContext() {
  if (!context) {
    context = new AudioContext();
    context.onstatechange = showAudioState;
  }
  if (context.state === "suspended") context.resume();
  showAudioState();
  return context;
}

function showAudioState() {
  $("audio-state").dataset.state = context ? context.state : "none";
  $("audio-state").textContent = `audio: ${context ? context.state : "not started"}`;
}

function buffer(samples) {
  const ctx = audioContext();
  const b = ctx.createBuffer(1, Math.max(1, samples.length), state.rate);
  const ch = b.getChannelData(0);
  for (let i = 0; i < samples.length; ++i) ch[i] = (samples[i] - 128) / 128;
  return b;
}

function stopPlaying() {
  for (const s of playing) s.stop();
  playing = [];
}

// Plays each sound in turn, a short pause between them.
function play(...sounds) {
  stopPlaying();
  const ctx = audioContext();
  let at = ctx.currentTime + 0.05;
  for (const [label, samples] of sounds) {
    const src = ctx.createBufferSource();
    src.buffer = buffer(samples);
    $("audio-state").dataset.rate = src.buffer.sampleRate;
    src.connect(ctx.destination);
    src.start(at);
    const start = at;
    setTimeout(() => { $("audio-state").textContent = `audio: ${ctx.state}, playing ${label}`; },
      Math.max(0, (start - ctx.currentTime) * 1000));
    at += src.buffer.duration + 0.4;
    playing.push(src);
  }
}

$("play-both").onclick = () => play(["the original", state.original], ["the coded sound", state.coded.decoded]);
$("play-original").onclick = () => play(["the original", state.original]);
$("play-coded").onclick = () => play(["the coded sound", state.coded.decoded]);
$("stop").onclick = stopPlaying;

// --- Downloads ----------------------------------------------------------------------------

function save(name, parts, type) {
  const url = URL.createObjectURL(new Blob(parts, { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// The arrays' name, as kpk encode --c-array NAME would take it (the
// worker asks the module for it with each sound).
function cName() {
  return state.cName;
}

// The bare stream as a C header and source for firmware, as kpk encode
// --c-array writes them: the rate, the sample count (the sound's, or its
// whole blocks' without padding), the blocks and the size as constants, the
// array placed in program memory on AVR.
function cHeader() {
  const { stream, stats, settings: s } = state.coded;
  const name = cName();
  const n = name.toUpperCase();
  const samples = !s || s.pad ? state.coded.samples ?? state.coded.decoded.length : stats.blocks * 256;
  return `/* ${name}: a KRALOPAK bare stream, made by the KRALOPAK page from ${state.source}. */\n` +
    `#ifndef ${n}_H\n#define ${n}_H\n\n#include <stdint.h>\n\n` +
    "/* Where the array is placed: program memory on AVR (read it with\n" +
    " * pgm_read_byte), constant data elsewhere. Define KRALOPAK_SOUND_PLACE\n" +
    " * before including this header to choose another place. */\n" +
    "#ifndef KRALOPAK_SOUND_PLACE\n#ifdef __AVR__\n#include <avr/pgmspace.h>\n" +
    "#define KRALOPAK_SOUND_PLACE PROGMEM\n#else\n#define KRALOPAK_SOUND_PLACE\n#endif\n#endif\n\n" +
    `#define ${n}_RATE ${state.rate}u /* Hz */\n` +
    `#define ${n}_SAMPLES ${samples}ul /* samples of the sound: the first of the blocks' */\n` +
    `#define ${n}_BLOCKS ${stats.blocks}ul /* coded blocks, 256 samples each */\n` +
    `#define ${n}_SIZE ${stream.length}u /* bytes of the stream */\n\n` +
    "/* The stream, and one spare byte (never read) so that an empty one is C. */\n" +
    `extern const uint8_t ${name}[${n}_SIZE + 1] KRALOPAK_SOUND_PLACE;\n\n#endif\n`;
}

function cSource() {
  const { stream } = state.coded;
  const name = cName();
  let c = `/* ${name}: made by the KRALOPAK page. */\n#include "${name}.h"\n\n` +
    `const uint8_t ${name}[${name.toUpperCase()}_SIZE + 1] KRALOPAK_SOUND_PLACE = {\n`;
  stream.forEach((v, i) => {
    c += `${i % 12 === 0 ? "    " : " "}0x${v.toString(16).padStart(2, "0")},${i % 12 === 11 ? "\n" : ""}`;
  });
  if (stream.length % 12 !== 0) c += "\n";
  return `${c}    0x00\n};\n`;
}

// An 8-bit unsigned mono WAV file of the samples.
function wav(samples) {
  const h = new DataView(new ArrayBuffer(44));
  const tag = (at, t) => [...t].forEach((c, i) => h.setUint8(at + i, c.charCodeAt(0)));
  tag(0, "RIFF"); h.setUint32(4, 36 + samples.length, true); tag(8, "WAVE");
  tag(12, "fmt "); h.setUint32(16, 16, true); h.setUint16(20, 1, true); h.setUint16(22, 1, true);
  h.setUint32(24, state.rate, true); h.setUint32(28, state.rate, true); h.setUint16(32, 1, true); h.setUint16(34, 8, true);
  tag(36, "data"); h.setUint32(40, samples.length, true);
  return [h.buffer, samples];
}

// The .kpk file: an opened one as it is, else the worker's of the sound.
$("get-kpk").onclick = () => {
  if (state.coded.file) {
    save(`${state.name}.kpk`, [state.coded.file], "application/octet-stream");
  } else {
    worker.postMessage({ type: "file", job: state.job, ...state.coded.settings });
  }
};
$("get-stream").onclick = () => save(`${state.name}.stream`, [state.coded.stream], "application/octet-stream");
$("get-c").onclick = () => save(`${cName()}.c`, [cSource()], "text/x-c");
$("get-h").onclick = () => save(`${cName()}.h`, [cHeader()], "text/x-c");
$("get-svg").onclick = () => save(`${state.name}-report.svg`, [state.chartSvg], "image/svg+xml");
$("get-wav").onclick = () => save(`${state.name}-coded.wav`, wav(state.coded.decoded), "audio/wav");

// --- Input ------------------------------------------------------------------------------------

$("file").onchange = (e) => e.target.files[0] && openFile(e.target.files[0]);
const drop = $("drop");
drop.ondragover = (e) => { e.preventDefault(); drop.classList.add("over"); };
drop.ondragleave = () => drop.classList.remove("over");
drop.ondrop = (e) => {
  e.preventDefault();
  drop.classList.remove("over");
  if (e.dataTransfer.files[0]) openFile(e.dataTransfer.files[0]);
};

let timer = 0;
const recode = () => { clearTimeout(timer); timer = setTimeout(code, 150); };
$("qlev").oninput = () => { $("qlev-slider").value = $("qlev").value; recode(); };
$("qlev-slider").oninput = () => { $("qlev").value = $("qlev-slider").value; recode(); };
for (const id of ["qbit", "effort", "pad"]) $(id).onchange = recode;
