// The page's worker (worker.js) in Node, with a stand-in for the worker's
// `self`: jobs that a newer one overtakes post nothing more, so the page
// gets the sound dropped last.
//
// KRALOPAK_WEB     the assembled page (the wasm build's web folder)
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { pathToFileURL } from "node:url";

const WEB = process.env.KRALOPAK_WEB;
assert.ok(WEB, "KRALOPAK_WEB names the page");

const posted = [];
globalThis.self = { postMessage: (m) => posted.push(m) };
await import(pathToFileURL(path.join(WEB, "worker.js")).href);
const send = (data) => self.onmessage({ data });

// Waits until a message posted since `from` passes `seen`, then a little
// longer for anything that should not come.
async function until(from, seen) {
  for (let waited = 0; !posted.slice(from).some(seen); waited += 10) {
    assert.ok(waited < 20000, `nothing came: ${posted.slice(from).map((m) => m.type)}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  await new Promise((resolve) => setTimeout(resolve, 300));
  return posted.slice(from);
}

// A sound of three pieces of mixing, at 8000 Hz, then a short one.
const LONG = () => [new Float32Array(256 * 2048 * 3).fill(0.5)];
const SHORT = () => [new Float32Array(1000).fill(-0.5)];

test("of two sounds sent one after the other, the second is mixed and coded", async () => {
  const from = posted.length;
  send({ type: "sound", job: 1, channels: LONG(), rate: 8000, name: "long.wav", fileBytes: 1 });
  send({ type: "sound", job: 2, channels: SHORT(), rate: 44100, name: "short.wav", fileBytes: 1 });
  const got = await until(from, (m) => m.type === "mixed");
  const mixed = got.filter((m) => m.type === "mixed");
  assert.deepEqual(mixed.map((m) => [m.job, m.samples.length, m.rate]), [[2, 1000, 44100]]);
  assert.deepEqual([...new Set(mixed[0].samples)], [64]);
  // (the long sound's first piece was mixed before the short one came)
  const later = got.filter((m) => m.type !== "progress");
  assert.ok(later.every((m) => m.job === 2), `jobs posted: ${later.map((m) => `${m.type} ${m.job}`)}`);

  const next = posted.length;
  send({ type: "code", job: 3, qlev: 1, qbit: 8, effort: 0, pad: true });
  const coded = (await until(next, (m) => m.type === "report")).find((m) => m.type === "coded");
  assert.deepEqual([coded.samples, coded.rate, coded.decoded.length], [1000, 44100, 1024]);
});

test("a file opened while a sound is mixed stands: the sound posts nothing", async () => {
  const from = posted.length;
  send({ type: "sound", job: 4, channels: LONG(), rate: 8000, name: "long.wav", fileBytes: 1 });
  // a bare stream of one block
  const stream = new Uint8Array(35);
  send({ type: "open", job: 5, bytes: stream.buffer });
  const got = await until(from, (m) => m.type === "opened");
  assert.deepEqual(got.filter((m) => m.type !== "progress").map((m) => [m.type, m.job]), [["opened", 5]]);
  assert.equal(got.find((m) => m.type === "opened").decoded.length, 256);
  assert.ok(!got.some((m) => m.type === "mixed"));
});
