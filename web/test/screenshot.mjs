// Makes the README's picture of the page (doc/web-page.png): a sentence
// spoken by espeak-ng, at qlev 4 and qbit 8, playing.
//
//   node web/test/screenshot.mjs WEB_FOLDER OUT.png
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { launch, serve } from "./serve.js";

const [web, out] = process.argv.slice(2);
const dir = mkdtempSync(path.join(tmpdir(), "kralopak-shot-"));
const wav = path.join(dir, "speech.wav");
execFileSync("espeak-ng", ["-w", wav, "Choose the tolerance by ear: every setting, heard before it is chosen."]);
const server = await serve(web);
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  await page.goto(server.url);
  await page.fill("#qlev", "4");
  await page.selectOption("#qbit", "8");
  await page.setInputFiles("#file", wav);
  await page.waitForSelector("#chart[data-state=done]");
  await page.click("#play-both");
  await page.waitForSelector("#audio-state[data-state=running]");
  await page.screenshot({ path: out, fullPage: true });
} finally {
  await browser.close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
