// Writes a file generated from a JSON source, or with --check fails when the
// file on disk is not what the source gives (so a stale file fails the build).
import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { basename, relative } from "node:path";

export function writeGenerated(source, target, render) {
  const text = render(JSON.parse(readFileSync(source, "utf8")));
  const current = existsSync(target) ? readFileSync(target, "utf8") : "";
  if (current === text) return;
  if (process.argv.includes("--check")) {
    console.error(`${basename(target)} is out of date: run npm run gen`);
    process.exit(1);
  }
  writeFileSync(target, text);
  console.log(`wrote ${relative(process.cwd(), target)}`);
}
