// Records of the Modrinth catalogue and the modpack commands, as the back end writes them
// (generated from its records; the names here are the ones the views use).
import type { InstanceFitEntry, Pack, Release, Version } from "../lib/bridge/types";

export type { GalleryImage, ModpackInspection, Project, SearchHit, SearchResponse, VersionFile } from "../lib/bridge/types";
export type ModrinthVersion = Version;
export type InstanceFit = InstanceFitEntry;
export type TolvaPack = Pack;
export type TolvaRelease = Release;

export type ContentKind = "mod" | "resourcepack" | "shader" | "datapack";

/** The instance fields the browsers need. */
export interface InstanceRef {
  id: number;
  name: string;
  game: string;
  loader: string;
}
