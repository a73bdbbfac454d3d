import { hostOf } from "../lib/errors/classify";
import type { FailureKind } from "../lib/errors/failures";

/** Why the files of a task were not fetched, as far as its failure text tells. */
export type FailureReason = "disk" | "network" | "damaged" | "unavailable";

/** What the `failures` of an install name: the addresses that were not fetched and why. */
export interface FailureSummary {
  /** Each failed file's address, in the order the failures list them. */
  urls: string[];
  /** Hosts that could not be reached at all ("network" entries). */
  hosts: string[];
  reason: FailureReason;
}

const ENTRY = /^(https?:\/\/\S+|network|disk): (.*)$/;
const URLS = /https?:\/\/[^\s)"'|;,]+/g;
// "{} of {} downloads failed, first: {address}: {why}": a content install that failed as a whole.
const FIRST_OF = /\bdownloads failed, first: (https?:\/\/[^\s]+?):\s/;

const DAMAGED = /mismatch|checksum|corrupt/i;
const DISK = /DISK_FULL:|no space left|not enough space|os error 112|os error 28/i;
const NETWORK = /timed out|timeout|could not resolve|couldn't resolve|failed to connect|couldn't connect|connection (?:refused|reset)|could not be reached|dns error|no (?:[a-z ]+ )?source answered/i;

// The reason the back end found for a set's failures, where its kind tells one.
const KIND_REASON: Partial<Record<FailureKind, FailureReason>> = { disk_full: "disk", damaged: "damaged", unreachable: "network", timed_out: "network" };

function reasonOf(texts: string[], network: boolean, disk: boolean, kind: FailureKind | null): FailureReason {
  const byKind = kind ? KIND_REASON[kind] : undefined;
  if (byKind) return byKind;
  if (disk || texts.some((text) => DISK.test(text))) return "disk";
  if (texts.some((text) => DAMAGED.test(text))) return "damaged";
  if (network || texts.some((text) => NETWORK.test(text))) return "network";
  return "unavailable";
}

/**
 * Reads a task error made of `failures` entries ("{name}: {message}", one a line: a file's
 * address, or "network" or "disk" for what a whole set shares), or the one-line failure of a
 * content install that names its first failed address; null for any other text. `kind`, the
 * set's failure kind when the back end sent one, decides the reason over the words.
 */
export function summariseFailures(text: string, kind: FailureKind | null = null): FailureSummary | null {
  const lines = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.length > 0);
  if (lines.length === 0) return null;
  const first = lines.length === 1 ? FIRST_OF.exec(lines[0] ?? "") : null;
  if (first) return { urls: [first[1] ?? ""], hosts: [], reason: reasonOf(lines, false, false, kind) };
  const urls: string[] = [];
  const hosts: string[] = [];
  let network = false;
  let disk = false;
  const messages: string[] = [];
  for (const line of lines) {
    const match = ENTRY.exec(line);
    if (!match) return null;
    const [, name = "", message = ""] = match;
    messages.push(message);
    if (name === "disk") disk = true;
    else if (name === "network") {
      network = true;
      const url = (message.match(URLS) ?? [])[0];
      const host = url ? hostOf(url) : message;
      if (!hosts.includes(host)) hosts.push(host);
    } else urls.push(name);
  }
  return { urls, hosts, reason: reasonOf(messages, network, disk, kind) };
}

/**
 * What failed, for people: each address that belongs to a named part of the task (a mod, a
 * data pack) gives that name once; the rest are counted as files of the task's subject.
 */
export function failedItems(urls: string[], parts: Readonly<Record<string, string>> | undefined): { names: string[]; unnamed: number } {
  const names: string[] = [];
  let unnamed = 0;
  for (const url of urls) {
    const name = parts?.[url];
    if (!name) unnamed += 1;
    else if (!names.includes(name)) names.push(name);
  }
  return { names, unnamed };
}
