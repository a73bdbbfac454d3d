import { FAILURES, type FailureId } from "./failures.gen";

/** A failure the back end named: an entry of the failure catalogue and its parameters. */
export interface CatalogueFailure {
  id: FailureId;
  params: Record<string, string>;
}

/** What the back end found a failure to be, from the typed errors of its chain. */
export const FAILURE_KINDS = [
  "cancelled",
  "disk_full",
  "http_status",
  "unreachable",
  "timed_out",
  "damaged",
  "bad_document",
  "store_locked",
  "store_read_only",
  "refused",
  "file_unavailable",
  "internal",
] as const;
export type FailureKind = (typeof FAILURE_KINDS)[number];
const KINDS: ReadonlySet<string> = new Set(FAILURE_KINDS);

/** A failure's object as the shells send it beside its text, and as a saved task keeps it. */
export interface FailureRecord {
  kind?: FailureKind;
  id?: string;
  params?: Record<string, string>;
  required?: number;
  available?: number;
  status?: number;
  subject?: string;
  check?: "digest" | "size";
  count?: number;
}

export interface HostFailureFields {
  kind?: FailureKind | null;
  entry?: CatalogueFailure | null;
  required?: number;
  available?: number;
  status?: number;
  subject?: string;
  check?: "digest" | "size";
  count?: number;
}

/**
 * A failure a command answered with: its text (the back end's own, kept for "Details" and logs)
 * with what the page chooses its sentence by, the kind and the catalogue entry. An `Error`, so
 * code that only wants the text reads `message` as before.
 */
export class HostFailure extends Error {
  /** Null for a failure saved before kinds were sent. */
  readonly kind: FailureKind | null;
  readonly entry: CatalogueFailure | null;
  /** disk_full: bytes needed and free, 0 when unknown. */
  readonly required?: number;
  readonly available?: number;
  /** http_status: the status the service answered with. */
  readonly status?: number;
  /** What was asked for or read: for "Details" and logs, never for a sentence. */
  readonly subject?: string;
  /** damaged: which promise the bytes broke. */
  readonly check?: "digest" | "size";
  /** A summary's number of failed items. */
  readonly count?: number;

  constructor(text: string, fields: HostFailureFields = {}) {
    super(text);
    this.name = "HostFailure";
    this.kind = fields.kind ?? null;
    this.entry = fields.entry ?? null;
    if (fields.required !== undefined) this.required = fields.required;
    if (fields.available !== undefined) this.available = fields.available;
    if (fields.status !== undefined) this.status = fields.status;
    if (fields.subject !== undefined) this.subject = fields.subject;
    if (fields.check !== undefined) this.check = fields.check;
    if (fields.count !== undefined) this.count = fields.count;
  }

  /** The object to save beside the text: the same shape the shells send. */
  record(): FailureRecord {
    const out: FailureRecord = {};
    if (this.kind) out.kind = this.kind;
    if (this.entry) {
      out.id = this.entry.id;
      out.params = { ...this.entry.params };
    }
    for (const name of ["required", "available", "status", "count"] as const) if (this[name] !== undefined) out[name] = this[name];
    if (this.subject !== undefined) out.subject = this.subject;
    if (this.check !== undefined) out.check = this.check;
    return out;
  }
}

/** A failure as the page holds it: one the host answered with, or a message of the page's own. */
export type Failure = HostFailure | string;

/** The entry a failure object names, when it is one of the catalogue's. */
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

function count(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined;
}

/**
 * The failure a command answered with: its text and the `failure` object beside it (the shells'
 * wire form, or a saved task's; one saved before kinds were sent holds only {id, params}, or is
 * null). A kind this page does not know reads as none, so the text decides.
 */
export function hostFailure(text: string, value: unknown): HostFailure {
  if (!value || typeof value !== "object") return new HostFailure(text);
  const v = value as Record<string, unknown>;
  const kind = typeof v.kind === "string" && KINDS.has(v.kind) ? (v.kind as FailureKind) : null;
  const fields: HostFailureFields = { kind, entry: parseFailure(value) };
  for (const name of ["required", "available", "status", "count"] as const) {
    const n = count(v[name]);
    if (n !== undefined) fields[name] = n;
  }
  if (typeof v.subject === "string") fields.subject = v.subject;
  if (v.check === "digest" || v.check === "size") fields.check = v.check;
  return new HostFailure(text, fields);
}

/** What a flow caught, as the page keeps it: the host's failure object, or a text. */
export function asFailure(reason: unknown): Failure {
  if (reason instanceof HostFailure) return reason;
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/** The text of a failure: the back end's own words, or the page's message. */
export function failureText(failure: Failure): string {
  return typeof failure === "string" ? failure : failure.message;
}
