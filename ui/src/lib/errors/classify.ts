import { COMMANDS } from "../bridge/commands.gen";
import type { Translate, TextKey } from "../../i18n";
import { formatBytes, loaderName } from "../format";
import { failureOf, type CatalogueFailure } from "./failures";
import { FAILURES } from "./failures.gen";

export const SESSION_EXPIRED_TEXT = "your Tolva session has expired -- sign in again";

export type ErrorKind = "disk" | "rateLimit" | "network" | "generic";

/** A text key with its values, translated where it is shown so a language switch re-renders it. */
export interface TextRef {
  key: TextKey;
  values?: Record<string, string | number>;
}

export interface ErrorDescription {
  kind: ErrorKind;
  title: TextRef | string;
  message: TextRef | string;
  disk?: { needed: string; available: string };
  detail: string | null;
  rawDetail: string | null;
}

export function isSessionExpired(text: string): boolean {
  return text.includes(SESSION_EXPIRED_TEXT);
}

export function isCancelled(text: string): boolean {
  const l = text.toLowerCase();
  return l.includes("download cancelled") || l.includes("modpack installation cancelled");
}

export function isModpackInstallCancelled(text: string): boolean {
  return text.toLowerCase().includes("modpack installation cancelled");
}

export function isReviewCancelled(text: string): boolean {
  return text.toLowerCase().includes("modpack review cancelled");
}

const DISK_MARKER = /DISK_FULL:(\d+):(\d+)/;
const DISK_PHRASES = ["not enough space on the disk", "no space left on device", "os error 112", "os error 28", "database or disk is full"];

function nonEmptyLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.length > 0);
}

// Command names are the back end's words, never the player's: any text that names one (a
// command not built yet, a refused argument) is shown as a sentence with the text in the details.
const COMMAND_NAMES = Object.keys(COMMANDS).filter((name) => name.includes("_"));
const NOT_BUILT = /\b[a-z]+(?:_[a-z]+)+ is not available yet\b/;
const COMMAND_WORD = new RegExp(`(^|[^a-z_])(${COMMAND_NAMES.join("|")})($|[^a-z_])|for command \``);

/** Whether a text names one of the back end's commands. */
export function namesCommand(text: string): boolean {
  return NOT_BUILT.test(text) || COMMAND_WORD.test(text);
}

// Back-end refusals whose English text has a sentence of its own in the page's texts.
const KNOWN_REFUSALS: ReadonlyArray<readonly [string, TextKey]> = [
  ["an instance already exists with this folder name; choose another name", "error.instanceNameTaken"],
];

const NO_SOURCE = /no (?:[a-z ]+ )?source answered for (\S+)/i;
const FIRST_URL = /https?:\/\/[^\s)"'|]+/i;
const LOADERS_NAMED = /\b(neoforge|forge|fabric|quilt|optifine)\b/i;

/** What a failed download names for people: the file of its address, else the loader it was for. */
function downloadSubject(t: string): string | null {
  const url = NO_SOURCE.exec(t)?.[1] ?? FIRST_URL.exec(t)?.[0];
  // An address without a path names a server, not a file.
  const name = url ? fileNameOf(url.replace(/[.,;:]+$/, "")) : null;
  if (url && name && name !== hostOf(url)) return name;
  const loader = LOADERS_NAMED.exec(t)?.[1];
  return loader ? loaderName(loader.toLowerCase()) : null;
}

/**
 * Whether a failure text is not fit to be shown as it is: it names a command, is a refusal the
 * page words itself, reports a download with no source, or is technical (several lines, very
 * long, an address, an operating-system error code). Short texts written for people pass.
 */
export function needsSentence(text: string): boolean {
  const t = text.trim();
  // Whatever the back end wrote is its own wording: the page always says it in a sentence of its own.
  if (failureOf(t) !== undefined) return true;
  const l = t.toLowerCase();
  if (namesCommand(t) || NO_SOURCE.test(t) || KNOWN_REFUSALS.some(([refusal]) => l.includes(refusal))) return true;
  const lines = nonEmptyLines(t);
  const first = lines[0] ?? t;
  return lines.length > 1 || first.length > 140 || /https?:\/\//i.test(first) || /os error \d+/i.test(first);
}

export function describeError(text: string): ErrorDescription {
  const t = text.trim();
  const l = t.toLowerCase();

  for (const [refusal, key] of KNOWN_REFUSALS) {
    if (l.includes(refusal)) return { kind: "generic", title: { key }, message: "", detail: null, rawDetail: null };
  }
  if (NOT_BUILT.test(t)) {
    return { kind: "generic", title: { key: "error.unavailableTitle" }, message: { key: "error.unavailable" }, detail: t, rawDetail: t };
  }

  const marker = DISK_MARKER.exec(t);
  if (marker || DISK_PHRASES.some((p) => l.includes(p))) {
    const description: ErrorDescription = {
      kind: "disk",
      title: { key: "error.diskFullTitle" },
      message: { key: "error.diskFull" },
      detail: marker ? null : t,
      rawDetail: marker ? null : t,
    };
    if (marker) {
      const required = Number(marker[1]);
      const available = Number(marker[2]);
      if (required > 0) description.disk = { needed: formatBytes(required), available: formatBytes(available) };
    }
    return description;
  }

  if (/(^|[^0-9A-Za-z_])429($|[^0-9A-Za-z_])/.test(t) || l.includes("too many requests")) {
    const long = t.length > 90;
    return {
      kind: "rateLimit",
      title: { key: "error.rateLimitTitle" },
      message: { key: "error.rateLimit" },
      detail: long ? t : null,
      rawDetail: long ? t : null,
    };
  }

  // A file that arrived with other bytes than promised is damaged, not a connection problem.
  if (DAMAGED.some((p) => l.includes(p))) {
    // A content file names itself: the player reads which file arrived damaged.
    const damaged = damagedFile(failureOf(t));
    if (damaged) return { kind: "generic", title: { key: "error.damagedTitle" }, message: damaged, detail: t, rawDetail: t };
    return { kind: "generic", title: { key: "error.damagedTitle" }, message: { key: "error.damaged" }, detail: t, rawDetail: t };
  }

  // A catalogue (or the game-server service) that answers "not found" or "gone": the item left.
  // A set of file downloads is the next rule's: its count says how many files failed.
  if (/(^|[^0-9A-Za-z_])(404|410)($|[^0-9A-Za-z_])/.test(t) && !l.includes("all sources failed for")) {
    return { kind: "generic", title: { key: "error.goneTitle" }, message: { key: "error.gone" }, detail: t, rawDetail: t };
  }

  if (l.includes("all sources failed for")) {
    const lines = nonEmptyLines(t);
    const timedOut = l.includes("timed out") || l.includes("timeout");
    // A set the back end summed up (a mod's files, "1 of 2 failed") is counted by its entry, not
    // by the lines of its first failure, and is not worded as the game's own files.
    const summed = failureOf(t);
    return {
      kind: "network",
      title: { key: "error.downloadFailedTitle" },
      message: summed && !timedOut ? catalogueSentence(summed) : { key: timedOut ? "error.downloadTimeout" : "error.downloadFailed", values: { count: lines.length } },
      detail: formatDownloadFailures(lines),
      rawDetail: t,
    };
  }

  const noSource = NO_SOURCE.test(t);
  const unreachable = ["could not be reached", "could not resolve host", "couldn't connect", "failed to connect", "couldn't resolve host"];
  if (noSource || ["error sending request", "dns error", "connection refused", "connection reset", "timed out", ...unreachable].some((p) => l.includes(p))) {
    // A download that found no source, or whose connection failed, names what it was fetching.
    const subject = downloadSubject(t);
    if (subject) {
      return { kind: "network", title: { key: "error.downloadFailedTitle" }, message: { key: "error.downloadFileFailed", values: { file: subject } }, detail: t, rawDetail: t };
    }
    return { kind: "network", title: { key: "error.networkTitle" }, message: { key: "error.network" }, detail: t, rawDetail: t };
  }

  // The back end named its failure: the catalogue's sentence, its own text under "Details".
  const carried = failureOf(t);
  if (carried) {
    return { kind: "generic", title: catalogueSentence(carried), message: "", detail: t, rawDetail: t };
  }
  if (carried === null) {
    return { kind: "generic", title: { key: "error.genericTitle" }, message: { key: "error.unexplained" }, detail: t, rawDetail: t };
  }

  const lines = nonEmptyLines(t);
  const first = lines[0] ?? t;
  if (namesCommand(t)) {
    return { kind: "generic", title: { key: "error.genericTitle" }, message: "", detail: t, rawDetail: t };
  }
  const technical =
    lines.length > 1 || first.length > 140 || /https?:\/\//i.test(first) || /os error \d+/i.test(first);
  if (technical) {
    return {
      kind: "generic",
      title: { key: "error.genericTitle" },
      message: first.length > 140 ? `${first.slice(0, 137)}…` : first,
      detail: t,
      rawDetail: t,
    };
  }
  return { kind: "generic", title: first, message: "", detail: null, rawDetail: null };
}

// Every way the back end says a file's bytes are not the ones promised.
const DAMAGED = ["hash mismatch", "sha1 mismatch", "does not match its sha", "did not match its sha", "failed sha1 verification", "checksum mismatch"];

// The damaged-file sentence of a failure that names its file: the file's own entry, or a content
// set whose first failed file is the damaged one (its digest was checked while it downloaded).
function damagedFile(failure: CatalogueFailure | null | undefined): TextRef | null {
  if (!failure) return null;
  // An entry that is itself a damaged file (the content file, a server's file) says which file and
  // what to do; a set's summary says so only through the reason of its first failed file.
  const own = (FAILURES as Record<string, { text: string } | undefined>)[failure.id]?.text.toLowerCase() ?? "";
  if (DAMAGED.some((p) => own.includes(p))) return catalogueSentence(failure);
  const reason = failure.id === "content_downloads_failed" ? (failure.params.reason ?? "").toLowerCase() : "";
  // The set lists a file by its address; the player reads its name.
  const file = failure.params.file;
  if (file && DAMAGED.some((p) => reason.includes(p))) {
    return catalogueSentence({ id: "content_file_damaged", params: { file: /^https?:\/\//i.test(file) ? fileNameOf(file) : file } });
  }
  return null;
}

/** The catalogue's sentence of a failure; counts in it take the page's digits. */
export function catalogueSentence(failure: CatalogueFailure): TextRef {
  const values: Record<string, string | number> = {};
  for (const [name, value] of Object.entries(failure.params)) values[name] = /^\d{1,15}$/.test(value) ? Number(value) : value;
  return { key: `failure.${failure.id}` as TextKey, values };
}

const FAILURE_LINE = /^all sources failed for (https?:\/\/[^/:\s]+(?::\d+)?[^:\s]*):(.*)$/i;
const REASON = /^(https?:\/\/[^/:\s]+(?::\d+)?[^:\s]*):(.*)$/i;

/** The last path segment of an address, decoded; its host when it has no path. */
export function fileNameOf(url: string): string {
  try {
    const parsed = new URL(url);
    const segments = parsed.pathname.split("/").filter((s) => s.length > 0);
    const last = segments[segments.length - 1];
    if (!last) return parsed.hostname;
    try {
      return decodeURIComponent(last);
    } catch {
      return last;
    }
  } catch {
    return url;
  }
}

export function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}

/** One line per failed file: its name, then where each source failed. */
export function formatDownloadFailures(lines: string[]): string {
  return lines
    .map((line) => {
      const match = FAILURE_LINE.exec(line);
      if (!match) return line;
      const url = match[1] ?? "";
      const reasons = (match[2] ?? "")
        .split(/\s*\|\s*/)
        .map((reason) => {
          const r = REASON.exec(reason.trim());
          return r ? `${hostOf(r[1] ?? "")}: ${(r[2] ?? "").trim()}` : reason.trim();
        })
        .filter((r) => r.length > 0);
      return `${fileNameOf(url)} — ${reasons.join(" · ")}`;
    })
    .join("\n");
}

export type ErrorCategory =
  | "cancelled"
  | "integrity"
  | "storage"
  | "permission"
  | "network"
  | "archive"
  | "runtime"
  | "compatibility"
  | "other";

const CATEGORY_RULES: ReadonlyArray<readonly [ErrorCategory, readonly string[]]> = [
  ["cancelled", ["cancel", "aborted", "closed"]],
  ["integrity", ["hash mismatch", "checksum", "sha1", "sha-1", "sha512", "sha-512"]],
  ["storage", ["no space left", "disk full", "insufficient storage"]],
  ["permission", ["permission denied", "access is denied"]],
  ["network", ["timeout", "timed out", "connection", "dns", "network", "no source answered", "source answered", "failed to download"]],
  ["archive", ["archive", "mrpack", "manifest", "zip", "invalid format"]],
  ["runtime", ["forge", "fabric", "neoforge", "quilt", "java runtime", "processor"]],
  ["compatibility", ["incompatible", "unsupported", "no compatible", "does not match", "mismatch"]],
];

export function errorCategory(text: string): ErrorCategory {
  const l = text.toLowerCase();
  for (const [category, patterns] of CATEGORY_RULES) if (patterns.some((p) => l.includes(p))) return category;
  return "other";
}

/** The text of anything a flow caught: the host's error text, or a page error's message. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/** A failure as one sentence for a text that embeds it: its card's title and message, never a command's name. */
export function errorSentence(text: string, translate: Translate): string {
  if (!needsSentence(text)) return text.trim();
  const d = describeError(text);
  const say = (ref: TextRef | string) => (typeof ref === "string" ? ref : translate(ref.key, ref.values));
  const message = say(d.message);
  return message ? `${say(d.title)}. ${message}`.replace(/([.!?…])\. /, "$1 ") : say(d.title);
}
