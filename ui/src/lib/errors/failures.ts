import { FAILURES, type FailureId } from "./failures.gen";

/** A failure the back end named: an entry of the failure catalogue and its parameters. */
export interface CatalogueFailure {
  id: FailureId;
  params: Record<string, string>;
}

// What the bridge said about each failure text it delivered: its catalogue entry, or null for a
// back-end text outside the catalogue. The views pass failures on as texts (the text is what
// tasks, logs and "Details" keep), so the entry is found again by the exact text it came with;
// the same text always comes from the same entry. Bounded: old failures are long gone from view.
const carried = new Map<string, CatalogueFailure | null>();
const KEPT = 256;

/** The entry a reply's `failure` field names, when it is one of the catalogue's. */
export function parseFailure(value: unknown): CatalogueFailure | null {
  if (!value || typeof value !== "object") return null;
  const { id, params } = value as { id?: unknown; params?: unknown };
  if (typeof id !== "string" || !Object.hasOwn(FAILURES, id)) return null;
  const out: Record<string, string> = {};
  if (params && typeof params === "object") {
    for (const [name, text] of Object.entries(params as Record<string, unknown>)) if (typeof text === "string") out[name] = text;
  }
  return { id: id as FailureId, params: out };
}

/** Notes a failure text the host delivered, with the entry its reply named (or none). */
export function recordFailure(text: string, failure: unknown): void {
  const key = text.trim();
  carried.delete(key);
  carried.set(key, parseFailure(failure));
  if (carried.size > KEPT) carried.delete(carried.keys().next().value as string);
}

/**
 * The catalogue entry of a failure text; null for a back-end text outside the catalogue;
 * undefined for a text that did not come from the back end (the page's own messages).
 */
export function failureOf(text: string): CatalogueFailure | null | undefined {
  return carried.get(text.trim());
}

/** Forgets every recorded failure (tests). */
export function clearFailures(): void {
  carried.clear();
}
