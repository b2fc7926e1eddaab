// The WebAssembly build writes and reads the native build's bytes: every
// case of the digest table in tests/digest_test.cpp, read from that file,
// over the same generated signals.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { kralopak } from "./load.js";
import { byName } from "./signals.js";

const table = readFileSync(fileURLToPath(new URL("../../tests/digest_test.cpp", import.meta.url)), "utf8");

// The rows of one table: {"name", qlev, qbit, size, "sha"[, "sha"]}.
function rows(name) {
  const start = table.indexOf(`${name}[] = {`);
  assert.ok(start >= 0, `no table ${name} in digest_test.cpp`);
  const body = table.slice(start, table.indexOf("};", start));
  const row = /\{"(\w+)",\s*(\d+),\s*(\d+),\s*(\d+),\s*"([0-9a-f]{64})"(?:,\s*"([0-9a-f]{64})")?\}/g;
  return [...body.matchAll(row)].map((m) => ({
    signal: m[1], qlev: +m[2], qbit: +m[3], size: +m[4], streamSha: m[5], decodedSha: m[6],
  }));
}

const SIGNAL_SIZE = 600 * 256 + 77;
const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");
const signals = new Map();
const signal = (name) => {
  if (!signals.has(name)) signals.set(name, byName(name, SIGNAL_SIZE, 7));
  return signals.get(name);
};

const plain = rows("DIGEST_CASES");
const searched = rows("SEARCH_DIGEST_CASES");

test("the digest table is read whole", () => {
  assert.ok(plain.length >= 20 && plain.every((c) => c.decodedSha));
  assert.ok(searched.length >= 20);
});

for (const c of plain) {
  test(`plain encoder: ${c.signal} qlev ${c.qlev} qbit ${c.qbit}`, () => {
    const stream = kralopak.encode(signal(c.signal), { qlev: c.qlev, qbit: c.qbit, effort: 0, pad: false });
    assert.equal(stream.length, c.size);
    assert.equal(sha(stream), c.streamSha);
    const back = kralopak.decode(stream);
    assert.equal(back.length, 600 * 256);
    assert.equal(sha(back), c.decodedSha);
  });
}

for (const c of searched) {
  test(`searching encoder: ${c.signal} qlev ${c.qlev} qbit ${c.qbit}`, () => {
    const stream = kralopak.encode(signal(c.signal), { qlev: c.qlev, qbit: c.qbit, effort: 1, pad: false });
    assert.equal(stream.length, c.size);
    assert.equal(sha(stream), c.streamSha);
  });
}
