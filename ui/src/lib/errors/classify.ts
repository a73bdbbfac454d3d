import { COMMANDS } from "../bridge/commands.gen";
import type { Translate, TextKey } from "../../i18n";
import { loaderName } from "../format";
import { failureText, type CatalogueFailure, type Failure, type FailureKind, type HostFailure } from "./failures";
import { FAILURES } from "./failures.gen";

export const SESSION_EXPIRED_TEXT = "your Tolva session has expired -- sign in again";

/** How a card looks: its icon, its colour, and the actions it offers. */
export type ErrorKind = "disk" | "rateLimit" | "network" | "fault" | "cancelled" | "generic";

/** A text key with its values, translated where it is shown so a language switch re-renders it. */
export interface TextRef {
  key: TextKey;
  values?: Record<string, string | number>;
}

export interface ErrorDescription {
  kind: ErrorKind;
  title: TextRef | string;
  message: TextRef | string;
  /** Bytes, formatted where shown so the chip takes the page's digits. */
  disk?: { needed: number; available: number };
  detail: string | null;
  rawDetail: string | null;
  /** Whether starting the same operation again can help (the card offers Retry where it can). */
  retry: boolean;
}

/** Whether a failure carries what the page decides by: its kind or its catalogue entry. */
function carried(failure: Failure): failure is HostFailure {
  return typeof failure !== "string" && (failure.kind !== null || failure.entry !== null);
}

// Only a failure with neither kind nor entry (the page's own, a task saved before kinds) is
// told by its text; one that carries them is told by them alone.
function textSays(failure: Failure, text: string): boolean {
  return !carried(failure) && failureText(failure).toLowerCase().includes(text.toLowerCase());
}

/** The maker service's session ended: never shown, it signs the maker account out instead. */
export function isSessionExpired(failure: Failure): boolean {
  if (carried(failure)) return failure.entry?.id === "maker_session_expired";
  return failureText(failure).includes(SESSION_EXPIRED_TEXT);
}

/** The player's own cancel: never shown as an error. */
export function isCancelled(failure: Failure): boolean {
  if (carried(failure)) return failure.kind === "cancelled";
  return ["download cancelled", "modpack installation cancelled"].some((text) => textSays(failure, text));
}

/** The player cancelled a modpack's installation: shown as such, never as a failure. */
export function isModpackInstallCancelled(failure: Failure): boolean {
  if (carried(failure)) return failure.kind === "cancelled" && failure.entry?.id === "modpack_install_cancelled";
  return textSays(failure, "modpack installation cancelled");
}

/** The player cancelled a modpack's review: never shown. */
export function isReviewCancelled(failure: Failure): boolean {
  if (carried(failure)) return failure.kind === "cancelled" && failure.entry?.id === "modpack_review_cancelled";
  return textSays(failure, "modpack review cancelled");
}

/**
 * A read that failed for want of a network: the host unreachable or too slow. A text of the
 * page's own or a failure saved before kinds counts as one; a network's sign-in page in place of
 * the document (a bad document) does not, it has a sentence of its own.
 */
export function isOffline(failure: Failure): boolean {
  return typeof failure === "string" || failure.kind === null || failure.kind === "unreachable" || failure.kind === "timed_out";
}

// Kinds whose operation may well work when started again; a refusal, a fault or a full disk won't.
const RETRYABLE_KINDS: ReadonlySet<FailureKind> = new Set<FailureKind>(["unreachable", "timed_out", "damaged", "bad_document", "store_locked"]);

/** Whether starting the same operation again can help. */
export function isRetryable(failure: Failure): boolean {
  if (typeof failure === "string" || failure.kind === null) return false;
  if (failure.kind === "http_status") return failure.status === 429 || (failure.status ?? 0) >= 500;
  return RETRYABLE_KINDS.has(failure.kind);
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
 * Whether a failure is not fit to be shown as its text: anything the host answered with (its text
 * is the back end's wording), or a text that names a command, reports a download with no source,
 * or is technical (several lines, very long, an address, an operating-system error code). The
 * page's own short messages pass.
 */
export function needsSentence(failure: Failure): boolean {
  if (typeof failure !== "string") return true;
  const t = failure.trim();
  if (namesCommand(t) || NO_SOURCE.test(t)) return true;
  const lines = nonEmptyLines(t);
  const first = lines[0] ?? t;
  return lines.length > 1 || first.length > 140 || /https?:\/\//i.test(first) || /os error \d+/i.test(first);
}

/**
 * The card of a failure. One the host sent with a kind or an entry is worded by them; the text
 * decides only for one with neither (the page's own messages, a task saved before kinds).
 */
export function describeError(failure: Failure): ErrorDescription {
  if (typeof failure !== "string" && (failure.kind !== null || failure.entry !== null)) return describeCarried(failure);
  return describeText(failureText(failure), typeof failure !== "string");
}

interface KindWords {
  kind: ErrorKind;
  title: TextRef;
  message: TextRef | string;
}

// What each kind says of itself: its title, and the advice that goes under an entry that wraps a
// cause (or stands for a failure with no entry). The subject of a failure is an address or a file
// of the back end's: it goes to "Details", never into a sentence.
function kindWords(failure: HostFailure): KindWords {
  switch (failure.kind) {
    case "http_status": {
      const status = failure.status ?? 0;
      if (status === 404 || status === 410) return { kind: "generic", title: { key: "error.goneTitle" }, message: { key: "error.kind.gone" } };
      if (status === 429) return { kind: "rateLimit", title: { key: "error.rateLimitTitle" }, message: { key: "error.rateLimit" } };
      if (status === 401 || status === 403) return { kind: "generic", title: { key: "error.kind.deniedTitle" }, message: { key: "error.kind.denied" } };
      if (status >= 500) return { kind: "generic", title: { key: "error.kind.serviceTitle" }, message: { key: "error.kind.service" } };
      return { kind: "generic", title: { key: "error.kind.statusTitle" }, message: { key: "error.kind.status" } };
    }
    case "unreachable":
      return { kind: "network", title: { key: "error.networkTitle" }, message: { key: "error.network" } };
    case "timed_out":
      return { kind: "network", title: { key: "error.kind.timedOutTitle" }, message: { key: "error.kind.timedOut" } };
    case "damaged":
      return { kind: "generic", title: { key: "error.damagedTitle" }, message: { key: "error.kind.damaged" } };
    case "bad_document":
      return { kind: "generic", title: { key: "error.kind.badDocumentTitle" }, message: { key: "error.kind.badDocument" } };
    case "store_locked":
      return { kind: "generic", title: { key: "error.kind.storeLockedTitle" }, message: { key: "error.kind.storeLocked" } };
    case "store_read_only":
      return { kind: "generic", title: { key: "error.kind.storeReadOnlyTitle" }, message: { key: "error.kind.storeReadOnly" } };
    case "internal":
      return { kind: "fault", title: { key: "error.kind.internalTitle" }, message: { key: "error.kind.internal" } };
    case "refused":
      // A refusal is worded by its entry; one without (a later back end's) is the general card.
      return { kind: "generic", title: { key: "error.genericTitle" }, message: { key: "error.unexplained" } };
    default:
      // A task saved before kinds, with its entry: the entry alone, as it read then.
      return { kind: "generic", title: { key: "error.genericTitle" }, message: "" };
  }
}

function describeCarried(failure: HostFailure): ErrorDescription {
  const t = failure.message.trim();
  const raw = t || null;
  if (failure.kind === "cancelled") {
    return { kind: "cancelled", title: { key: "error.kind.cancelledTitle" }, message: "", detail: null, rawDetail: null, retry: false };
  }
  if (failure.kind === "disk_full") {
    // The numbers say all the text would; the text stays for a copied report.
    const description: ErrorDescription = { kind: "disk", title: { key: "error.diskFullTitle" }, message: { key: "error.diskFull" }, detail: null, rawDetail: raw, retry: false };
    if ((failure.required ?? 0) > 0) description.disk = { needed: failure.required ?? 0, available: failure.available ?? 0 };
    return description;
  }
  const words = kindWords(failure);
  const entry = failure.kind === "damaged" ? damagedItem(failure.entry) : failure.entry;
  // An entry that wraps a cause says what was being done; the kind says what went wrong and what
  // helps. Any other entry's sentence holds both, and so does a refusal's, whatever its entry.
  const standsAlone = entry !== null && (failure.kind === "refused" || !FAILURES[entry.id].context);
  let title: TextRef = words.title;
  if (entry) title = catalogueSentence(entry);
  else if (failure.count !== undefined && failure.count > 0) title = { key: "error.kind.itemsFailed", values: { count: failure.count } };
  return { kind: words.kind, title, message: standsAlone ? "" : words.message, detail: raw, rawDetail: raw, retry: isRetryable(failure) };
}

// A set of content downloads whose first failure is a damaged file names that file, the way the
// file's own entry does: the player reads which file, not how many of the set failed.
function damagedItem(entry: CatalogueFailure | null): CatalogueFailure | null {
  if (entry?.id !== "content_downloads_failed" || !entry.params.file) return entry;
  const file = entry.params.file;
  return { id: "content_file_damaged", params: { file: /^https?:\/\//i.test(file) ? fileNameOf(file) : file } };
}

// The rules for a failure with neither kind nor entry: the page's own messages (shown as they
// are when short) and texts the host sent before it named kinds (`fromHost`: the general card
// when no rule fits, since their words are the back end's).
function describeText(text: string, fromHost: boolean): ErrorDescription {
  const t = text.trim();
  const l = t.toLowerCase();
  const card = (kind: ErrorKind, title: TextRef | string, message: TextRef | string, detail: string | null, raw: string | null = detail): ErrorDescription => ({
    kind,
    title,
    message,
    detail,
    rawDetail: raw,
    retry: false,
  });

  if (NOT_BUILT.test(t)) return card("generic", { key: "error.unavailableTitle" }, { key: "error.unavailable" }, t);

  const marker = DISK_MARKER.exec(t);
  if (marker || DISK_PHRASES.some((p) => l.includes(p))) {
    const description = card("disk", { key: "error.diskFullTitle" }, { key: "error.diskFull" }, marker ? null : t);
    if (marker) {
      const required = Number(marker[1]);
      const available = Number(marker[2]);
      if (required > 0) description.disk = { needed: required, available };
    }
    return description;
  }

  if (/(^|[^0-9A-Za-z_])429($|[^0-9A-Za-z_])/.test(t) || l.includes("too many requests")) {
    const long = t.length > 90;
    return card("rateLimit", { key: "error.rateLimitTitle" }, { key: "error.rateLimit" }, long ? t : null);
  }

  // A file that arrived with other bytes than promised is damaged, not a connection problem.
  if (DAMAGED.some((p) => l.includes(p))) return card("generic", { key: "error.damagedTitle" }, { key: "error.damaged" }, t);

  // A catalogue (or the game-server service) that answers "not found" or "gone": the item left.
  // A set of file downloads is the next rule's: its count says how many files failed.
  if (/(^|[^0-9A-Za-z_])(404|410)($|[^0-9A-Za-z_])/.test(t) && !l.includes("all sources failed for")) {
    return card("generic", { key: "error.goneTitle" }, { key: "error.gone" }, t);
  }

  if (l.includes("all sources failed for")) {
    const lines = nonEmptyLines(t);
    const timedOut = l.includes("timed out") || l.includes("timeout");
    return card(
      "network",
      { key: "error.downloadFailedTitle" },
      { key: timedOut ? "error.downloadTimeout" : "error.downloadFailed", values: { count: lines.length } },
      formatDownloadFailures(lines),
      t,
    );
  }

  const noSource = NO_SOURCE.test(t);
  const unreachable = ["could not be reached", "could not resolve host", "couldn't connect", "failed to connect", "couldn't resolve host"];
  if (noSource || ["error sending request", "dns error", "connection refused", "connection reset", "timed out", ...unreachable].some((p) => l.includes(p))) {
    // A download that found no source, or whose connection failed, names what it was fetching.
    const subject = downloadSubject(t);
    if (subject) return card("network", { key: "error.downloadFailedTitle" }, { key: "error.downloadFileFailed", values: { file: subject } }, t);
    return card("network", { key: "error.networkTitle" }, { key: "error.network" }, t);
  }

  // The back end's own words outside every rule: the general sentence, its text under "Details".
  if (fromHost) return card("generic", { key: "error.genericTitle" }, { key: "error.unexplained" }, t);

  const lines = nonEmptyLines(t);
  const first = lines[0] ?? t;
  if (namesCommand(t)) return card("generic", { key: "error.genericTitle" }, "", t);
  const technical = lines.length > 1 || first.length > 140 || /https?:\/\//i.test(first) || /os error \d+/i.test(first);
  if (technical) return card("generic", { key: "error.genericTitle" }, first.length > 140 ? `${first.slice(0, 137)}…` : first, t);
  return card("generic", first, "", null);
}

// Every way the back end says a file's bytes are not the ones promised.
const DAMAGED = ["hash mismatch", "sha1 mismatch", "does not match its sha", "did not match its sha", "failed sha1 verification", "checksum mismatch"];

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

// The categories by a failure's words, for usage events and crash reports alike. A download's
// failure says "no <kind> source answered for" one file or "all sources failed for" a set, so
// the network row matches those words rather than one exact phrase; any mismatch that is not a
// file's digest (the integrity row, read first) is one of versions.
const CATEGORY_RULES: ReadonlyArray<readonly [ErrorCategory, readonly string[]]> = [
  ["cancelled", ["cancel", "aborted", "closed"]],
  ["integrity", ["hash mismatch", "checksum", "sha1", "sha-1", "sha512", "sha-512"]],
  ["storage", ["no space left", "disk full", "insufficient storage"]],
  ["permission", ["permission denied", "access is denied"]],
  ["network", ["timeout", "timed out", "connection", "dns", "network", "source answered", "sources failed", "failed to download"]],
  ["archive", ["archive", "mrpack", "manifest", "zip", "invalid format"]],
  ["runtime", ["forge", "fabric", "neoforge", "quilt", "java runtime", "processor"]],
  ["compatibility", ["incompatible", "unsupported", "no compatible", "does not match", "mismatch"]],
];

// The category each kind is counted under in usage events; a refusal's is told by its words.
const KIND_CATEGORY: Readonly<Record<FailureKind, ErrorCategory | null>> = {
  cancelled: "cancelled",
  disk_full: "storage",
  http_status: "network",
  unreachable: "network",
  timed_out: "network",
  damaged: "integrity",
  bad_document: "archive",
  store_locked: "storage",
  store_read_only: "permission",
  refused: null,
  file_unavailable: "storage",
  internal: "other",
};

export function errorCategory(failure: Failure): ErrorCategory {
  const byKind = typeof failure === "string" || failure.kind === null ? null : KIND_CATEGORY[failure.kind];
  return byKind ?? textCategory(failureText(failure));
}

/** The category a failure's text alone says. */
export function textCategory(text: string): ErrorCategory {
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
export function errorSentence(failure: Failure, translate: Translate): string {
  if (!needsSentence(failure)) return failureText(failure).trim();
  const d = describeError(failure);
  const say = (ref: TextRef | string) => (typeof ref === "string" ? ref : translate(ref.key, ref.values));
  const message = say(d.message);
  return message ? `${say(d.title)}. ${message}`.replace(/([.!?…])\. /, "$1 ") : say(d.title);
}
