// Records of the Modrinth catalogue and the modpack commands, as the back end writes them.
import type { Json } from "../lib/bridge/types";
import type { FitReason } from "./fit";

export type ContentKind = "mod" | "resourcepack" | "shader" | "datapack";

export interface SearchHit {
  project_id: string;
  slug?: string | null;
  title: string;
  description?: string | null;
  categories?: string[] | null;
  display_categories?: string[] | null;
  project_type?: string | null;
  downloads?: number | null;
  icon_url?: string | null;
  author?: string | null;
  follows?: number | null;
  date_modified?: string | null;
  client_side?: string | null;
  server_side?: string | null;
}

export interface SearchResponse {
  hits: SearchHit[];
  offset: number;
  limit: number;
  total_hits: number;
}

export interface GalleryImage {
  url: string;
  featured?: boolean;
  title?: string | null;
  description?: string | null;
  ordering?: number | null;
}

export interface Project {
  id: string;
  slug?: string | null;
  title: string;
  description?: string | null;
  body?: string | null;
  categories?: string[] | null;
  additional_categories?: string[] | null;
  client_side?: string | null;
  server_side?: string | null;
  project_type?: string | null;
  downloads?: number | null;
  followers?: number | null;
  icon_url?: string | null;
  issues_url?: string | null;
  source_url?: string | null;
  wiki_url?: string | null;
  discord_url?: string | null;
  gallery?: GalleryImage[] | null;
  game_versions?: string[] | null;
  loaders?: string[] | null;
}

export interface VersionFile {
  url?: string;
  filename: string;
  primary?: boolean;
  size?: number;
}

export interface ModrinthVersion {
  id: string;
  project_id?: string;
  name?: string | null;
  version_number?: string | null;
  version_type?: string | null;
  loaders?: string[] | null;
  game_versions?: string[] | null;
  date_published?: string | null;
  changelog?: string | null;
  status?: string | null;
  files?: VersionFile[] | null;
  offline?: boolean | null;
  content_kind?: string | null;
  [key: string]: Json | undefined | VersionFile[];
}

export interface InstalledEntry {
  filename?: string;
  project_id?: string | null;
  [key: string]: Json | undefined;
}

export interface InstanceFit {
  id: number;
  name: string;
  game: string;
  loader: string;
  installed: boolean;
  status: "ok" | "no_build" | "needs" | "unsupported" | string;
  reason?: FitReason | null;
}

export interface ModpackInspection {
  source?: string;
  name?: string;
  minecraft?: string;
  loader?: string;
  loader_version?: string | null;
  files?: Array<{ path: string }>;
  optional_files?: Array<{ path: string }>;
  warnings?: string[];
}

export interface TolvaRelease {
  id: number;
  version: string;
  changelog?: string | null;
  archiveUrl: string;
  archiveFilename: string;
  archiveSha1: string;
  archiveSize: number;
  minecraftVersion: string;
  loader: string;
  loaderVersion?: string | null;
  minimumMemory?: number | null;
}

export interface TolvaPack {
  id: number;
  slug?: string;
  name: string;
  summary?: string | null;
  description?: string | null;
  iconUrl?: string | null;
  coverUrl?: string | null;
  authors?: string[] | null;
  categories?: string[] | null;
  upstream?: { provider: string; projectId?: string; url: string } | null;
  releases?: TolvaRelease[] | null;
}

/** The instance fields the browsers need. */
export interface InstanceRef {
  id: number;
  name: string;
  game: string;
  loader: string;
}
