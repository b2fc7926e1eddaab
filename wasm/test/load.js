// The built package, from KRALOPAK_NPM (the build's npm folder; CMake sets
// it), or the folder above this one.
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const folder = process.env.KRALOPAK_NPM ?? path.join(here, "..");
export const kralopak = await import(pathToFileURL(path.join(folder, "index.js")).href);
