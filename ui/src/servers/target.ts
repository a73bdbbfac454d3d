// The server being joined and the rules derived from it. Pure functions so the join flow,
// the join dialog and the share-link dialog agree on every one of them.
import { LOADER_NAMES } from "../lib/format";
import { isModLoader } from "../lib/bridge/loaders.gen";
import type { ClientContent as WireContent, ClientPackRequirement, ClientProfile as WireProfile } from "../lib/bridge/types";

/** A reply whose keys, and its lists' items' keys, may be missing: a target is made from several sources. */
type Loose<T> = { [K in keyof T]?: T[K] extends Array<infer U> ? Array<Partial<U>> : T[K] };

/** A server's required mods, as its client content reply has them. */
export type ClientContent = Loose<WireContent>;
/** A server's client profile, as its reply has it. */
export type ClientProfile = Loose<WireProfile>;

/** A required client modpack release (snake_case as the game-server API sends it); a share link's may carry less. */
export type ClientPack = Partial<ClientPackRequirement> & { icon_url?: string | null };





export interface ConnectTarget {
  serverId: number | null;
  shareCode?: string | null;
  name: string;
  address: string;
  gameVersion: string | null;
  loader: string | null;
  client_pack: ClientPack | null;
  client_pack_error?: string | null;
  client_content?: ClientContent | null;
  client_profile?: ClientProfile | null;
  iconUrl?: string | null;
  content_key?: string | null;
}

export const emptyContent = (): ClientContent => ({ revision: "none", status: "none", loader: null, files: [], gaps: [] });

const trimmedOrNull = (value: unknown): string | null => {
  if (typeof value !== "string") return null;
  const t = value.trim();
  return t === "" ? null : t;
};

export const packStatus = (pack: ClientPack | null | undefined): string | null => (pack ? (pack.status ?? null) : null);
export const packReady = (pack: ClientPack | null | undefined) => packStatus(pack) === "ready";
export const contentReady = (content: ClientContent | null | undefined) => content?.status === "ready";
export const revisionOf = (content: ClientContent | null | undefined) => content?.revision ?? "none";

/** A profile counts as enabled unless it says otherwise. */
export const profileEnabled = (profile: ClientProfile | null | undefined): profile is ClientProfile => !!profile && profile.enabled !== false;

export function normalizeTarget(target: ConnectTarget): ConnectTarget {
  const pack = target.client_pack;
  if (!pack || packStatus(pack) === "none") return target;
  return { ...target, gameVersion: trimmedOrNull(pack.minecraft_version), loader: trimmedOrNull(pack.loader) };
}

export function effectiveLoader(loader: string | null | undefined, content: ClientContent | null | undefined): string | null {
  if (contentReady(content) && content?.loader) return content.loader;
  if (isModLoader(loader)) return loader;
  return null;
}

export function contentKeyFor(serverId: number | null | undefined, publicId: number | string | null | undefined): string | null {
  if (publicId !== null && publicId !== undefined && publicId !== "") return `public:${publicId}`;
  if (serverId !== null && serverId !== undefined) return `server:${serverId}`;
  return null;
}

export function isVersionFree(target: ConnectTarget): boolean {
  if (packReady(target.client_pack)) return false;
  if (contentReady(target.client_content) && target.client_content?.loader) return false;
  return true;
}

export function requiredVersion(target: ConnectTarget): string | null {
  if (packReady(target.client_pack)) {
    const v = trimmedOrNull(target.client_pack?.minecraft_version);
    if (v) return v;
  }
  return trimmedOrNull(target.gameVersion);
}

export function publicIdFromKey(key: string | null | undefined): number | null {
  if (!key || !key.startsWith("public:")) return null;
  const rest = key.slice("public:".length);
  if (!/^\d+$/.test(rest)) return null;
  const n = Number(rest);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

export function packFingerprint(pack: ClientPack | null | undefined): string | null {
  if (!pack || !packReady(pack)) return null;
  return JSON.stringify([
    pack.provider || "modrinth",
    pack.project_id ?? null,
    pack.version_id ?? null,
    pack.archive_url ?? null,
    pack.archive_filename ?? null,
    pack.archive_sha1 ?? null,
    pack.archive_size ?? null,
  ]);
}

export const loaderDisplay = (code: string | null | undefined): string => (code ? (LOADER_NAMES[code] ?? code) : "");

/** A share code out of a pasted link or a bare code. */
export function shareCodeOf(text: string): string {
  const t = text.trim();
  const m = /\/[ji]\/([A-Za-z0-9_-]{8,128})/.exec(t);
  if (m?.[1]) return m[1];
  const cut = t.search(/[?#/]/);
  return (cut >= 0 ? t.slice(0, cut) : t).trim();
}

/** The folder an instance name would get (as the back end derives it). */
export function folderForm(name: string): string {
  const replaced = name.replace(/[^A-Za-z0-9._]/g, "-").replace(/^[-.]+|[-.]+$/g, "");
  return replaced === "" ? "instance" : replaced;
}

/** "Fabric 1.21.4", else "Fabric 1.21.4 2", … compared without letter case against names and folders. */
export function quickCreateName(loader: string, game: string, taken: Array<{ name: string; dir: string }>, now: number = Date.now()): string {
  const base = `${LOADER_NAMES[loader] ?? loader} ${game}`.trim();
  const names = new Set(taken.map((i) => i.name.toLowerCase()));
  const folders = new Set(taken.map((i) => i.dir.toLowerCase()));
  const free = (candidate: string) => !names.has(candidate.toLowerCase()) && !folders.has(folderForm(candidate).toLowerCase());
  if (free(base)) return base;
  for (let n = 2; n <= 99; n += 1) {
    const candidate = `${base} ${n}`;
    if (free(candidate)) return candidate;
  }
  return `${base} ${now}`;
}

/** "Pack 1.2", else "Pack 1.2 (2)", … for the instance a required pack installs into. */
export function packInstanceName(pack: ClientPack, targetName: string, taken: Array<{ name: string }>): string {
  const first = pack.name || targetName;
  const second = pack.version_label || "client";
  const names = new Set(taken.map((i) => i.name));
  let name = `${first} ${second}`.trim();
  for (let n = 2; names.has(name); n += 1) name = `${first} ${second} (${n})`.trim();
  return name;
}

const MOD_LOADER_TAGS = "fabric|forge|neoforge|quilt|bukkit|paper|purpur|spigot|folia";

/** A readable name for a mod file: "sodium-fabric-0.6.jar" gives "Sodium". */
export function modDisplayName(filename: string): string {
  const bare = filename.replace(/\.jar$/i, "");
  let s = bare;
  const tag = new RegExp(`-(?:${MOD_LOADER_TAGS})(?=[-+]|$)`, "i").exec(s);
  if (tag) s = s.slice(0, tag.index);
  s = s.replace(/[-_]+/g, " ");
  s = s.replace(/([A-Za-z])(chat)\b/gi, "$1 $2");
  s = s.replace(/\s+/g, " ").trim();
  s = s.replace(/(^|\s)(\S)/g, (_, space: string, ch: string) => space + ch.toUpperCase());
  return s === "" ? bare : s;
}

/** The server's uptime as "45s", "12m", "1h 2m" or "1d 1h". */
export function formatUptime(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  return `${Math.floor(s / 86400)}d ${Math.floor((s % 86400) / 3600)}h`;
}

/** Raised when the server's client mods changed between the dialog and the launch. */
export class ContentChanged extends Error {
  readonly target: ConnectTarget;
  constructor(target: ConnectTarget) {
    super("content changed");
    this.name = "ContentChanged";
    this.target = target;
  }
}

/** Raised by the create-and-join paths when the join already showed its own outcome. */
export class JoinReported extends Error {
  constructor() {
    super("join reported");
    this.name = "JoinReported";
  }
}
