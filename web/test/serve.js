// A static file server for the page on 127.0.0.1 (a free port), and
// Debian's chromium launched headless through playwright-core: what the
// page's test and its screenshot need.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";

import { chromium } from "playwright-core";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
  ".wasm": "application/wasm" };

/** Serves the files of `folder`; resolves to { url, close }. */
export async function serve(folder) {
  const server = createServer((req, res) => {
    const asked = path.normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "");
    const name = asked === "" ? "index.html" : asked;
    try {
      const body = readFileSync(path.join(folder, name));
      res.writeHead(200, { "content-type": TYPES[path.extname(name)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

/** Debian's chromium (or $CHROMIUM), headless; audio may start without a
 * gesture; no sandbox, as root needs. */
export function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required"],
  });
}
