// What a sanitizer build of the launcher finds (a leak at its exit, a bad access) goes to the
// folder of that one launch, not to its stderr: a launcher the harness stops writes its leak
// report while it ends, when nobody reads its pipes any more. Each launch gets a folder of its
// own (the sanitizers name each file after the process), read once the process has ended; a
// report with content fails the case the launcher served, named by where it was kept. An
// ordinary build writes nothing there, and the folder goes.
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";

// Every sanitizer runtime the build may link reads its own; the harness's log_path comes last,
// so it wins over one the caller set, and the caller's other options stay.
const OPTION_VARIABLES = ["ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"];

/**
 * A folder for the reports of one launch: `env` goes into the launcher's environment; `take()`,
 * once the process has ended, answers a line per report with content (where it was kept under
 * `keepIn`, and its first lines) and removes the folder; asked again, it answers nothing.
 */
export function sanitizerReports(keepIn) {
  const dir = mkdtempSync(join(tmpdir(), "tolva-e2e-sanitizer-"));
  const env = {};
  for (const name of OPTION_VARIABLES) {
    env[name] = [process.env[name], `log_path=${join(dir, "sanitizer")}`].filter(Boolean).join(":");
  }
  let taken = false;
  const take = () => {
    if (taken) return [];
    taken = true;
    const found = [];
    try {
      for (const name of readdirSync(dir).sort()) {
        const text = readFileSync(join(dir, name), "utf8");
        if (text.trim() === "") continue;
        mkdirSync(keepIn, { recursive: true });
        const kept = join(keepIn, `${basename(dir)}-${name}`);
        copyFileSync(join(dir, name), kept);
        const head = text.trim().split("\n").slice(0, 12).join("\n  ");
        found.push(`the launcher left a sanitizer report, kept as ${kept}:\n  ${head}`);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    return found;
  };
  return { dir, env, take };
}
