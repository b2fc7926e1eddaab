// The generated test signals of the native tests (tests/support/signals.h),
// made the same way here: the same generator, the same arithmetic in
// double precision, so the same bytes.
const MASK = (1n << 64n) - 1n;

function rng(seed) {
  let state = (BigInt(seed) * 0x9e3779b97f4a7c15n + 0x1234567n) & MASK;
  const next = () => {
    state ^= state >> 12n;
    state = (state ^ (state << 25n)) & MASK;
    state ^= state >> 27n;
    return (state * 2685821657736338717n) & MASK;
  };
  return { next, below: (n) => Number((next() >> 32n) % BigInt(n)) };
}

function toSample(x) {
  const v = Math.floor(127.5 + 127.5 * x + 0.5);
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

const silence = (n) => new Uint8Array(n).fill(128);
const square = (n, half = 16) => Uint8Array.from({ length: n }, (_, i) => (Math.floor(i / half) % 2 ? 255 : 0));
const sine = (n, period = 40, amplitude = 0.9) =>
  Uint8Array.from({ length: n }, (_, i) => toSample(amplitude * Math.sin((2 * Math.PI * i) / period)));

function noise(n, seed) {
  const r = rng(seed);
  return Uint8Array.from({ length: n }, () => Number(r.next() >> 56n));
}

function walk(n, seed, maxStep = 6) {
  const r = rng(seed);
  const s = new Uint8Array(n);
  let v = 128;
  for (let i = 0; i < n; ++i) {
    v += r.below(2 * maxStep + 1) - maxStep;
    if (v < 0) v = -v;
    if (v > 255) v = 510 - v;
    s[i] = v;
  }
  return s;
}

function speech(n, seed) {
  const r = rng(seed);
  const s = new Uint8Array(n);
  let i = 0;
  while (i < n) {
    const len = 400 + r.below(2400);
    const kind = r.below(10);
    const pitch = 90 + r.below(160);
    const gain = 0.2 + 0.07 * r.below(10);
    for (let j = 0; j < len && i < n; ++j, ++i) {
      const t = j / 8000;
      const env = Math.sin((Math.PI * j) / len);
      let x = 0;
      if (kind < 6) {
        for (let h = 1; h <= 5; ++h) x += Math.sin(2 * Math.PI * pitch * h * t) / (h * 1.6);
      } else if (kind < 8) {
        x = (r.below(2001) - 1000) / 2500;
      }
      s[i] = toSample(gain * env * x);
    }
  }
  return s;
}

/** The signal of that name, n samples, as signals::by_name makes it. */
export function byName(name, n, seed = 1) {
  switch (name) {
    case "silence": return silence(n);
    case "square": return square(n);
    case "sine": return sine(n);
    case "noise": return noise(n, seed);
    case "walk": return walk(n, seed);
    case "speech": return speech(n, seed);
    default: throw new Error(`no signal ${name}`);
  }
}
