import { fileNameOf, hostOf } from "../lib/errors/classify";

/** What the `failures` of an install name: the files that were not fetched, the hosts that could not be reached, a full disk. */
export interface FailureSummary {
  files: string[];
  hosts: string[];
  disk: boolean;
}

const ENTRY = /^(https?:\/\/\S+|network|disk): (.*)$/;
const FIRST_URL = /https?:\/\/[^\s)"'|;]+/;

/**
 * Reads a task error made of `failures` entries ("{name}: {message}", one a line: a file's
 * address, or "network" or "disk" for what a whole set shares); null when any line is not one.
 */
export function summariseFailures(text: string): FailureSummary | null {
  const lines = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.length > 0);
  if (lines.length === 0) return null;
  const summary: FailureSummary = { files: [], hosts: [], disk: false };
  for (const line of lines) {
    const match = ENTRY.exec(line);
    if (!match) return null;
    const [, name = "", message = ""] = match;
    if (name === "disk") summary.disk = true;
    else if (name === "network") {
      const url = FIRST_URL.exec(message)?.[0];
      const host = url ? hostOf(url) : message;
      if (!summary.hosts.includes(host)) summary.hosts.push(host);
    } else summary.files.push(fileNameOf(name));
  }
  return summary;
}

const SHOWN_FILES = 3;

/** The names of the first few files, then "…" when there are more. */
export function namedFiles(files: string[]): string {
  const shown = files.slice(0, SHOWN_FILES).join(", ");
  return files.length > SHOWN_FILES ? `${shown}, …` : shown;
}
