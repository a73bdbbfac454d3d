import { useState } from "react";
import { api } from "../lib/bridge/api";
import { useCommandQuery } from "../lib/useCommandQuery";
import type { Instance, ModpackStatus } from "../lib/bridge/types";
import { cx } from "../components/ui";
import { LoaderBadge } from "./LoaderBadge";
import { imageSource } from "../lib/imageSource";

// Modrinth project id to its icon address (null: the project has none). Shared by every
// icon for the life of the page, never stored.
const projectIcons = new Map<string, string | null>();

/** Forgets the fetched project icons (tests start each case afresh). */
export function clearProjectIcons(): void {
  projectIcons.clear();
}

export type { ModpackStatus };

function modrinthProject(status: ModpackStatus | null | undefined): string | null {
  if (!status || status.provider !== "modrinth") return null;
  return typeof status.project_id === "string" && status.project_id ? status.project_id : null;
}

export function InstanceIcon({
  instance,
  modpackStatus,
  size = 2.75,
  className,
}: {
  instance: Pick<Instance, "loader" | "icon_url" | "custom_icon_data_url">;
  modpackStatus?: ModpackStatus | null;
  size?: number;
  className?: string;
}) {
  const project = modrinthProject(modpackStatus);
  const own = imageSource(instance.custom_icon_data_url) ?? imageSource(instance.icon_url) ?? null;
  // Asked once per project for the whole page; what the query answers is kept for every icon after.
  const wanted = project && !own && !projectIcons.has(project) ? project : null;
  const fetched = useCommandQuery(
    wanted
      ? () =>
          api.modrinthProject(wanted).then((reply) => {
            const icon = imageSource(reply?.icon_url) ?? null;
            projectIcons.set(wanted, icon);
            return { project: wanted, icon };
          })
      : null,
    [wanted],
  );

  const cached = project ? (projectIcons.get(project) ?? (fetched.data?.project === project ? fetched.data.icon : null)) : null;
  const picture = own ?? cached;
  const [failed, setFailed] = useState<string | null>(null);

  if (!picture || failed === picture) return <LoaderBadge loader={instance.loader} size={size} className={className} />;
  return (
    <img
      src={picture}
      alt=""
      onError={() => setFailed(picture)}
      style={{ width: `${size}rem`, height: `${size}rem` }}
      className={cx("shrink-0 rounded-[22%] object-cover ring-1 ring-black/10 dark:ring-white/10", className)}
    />
  );
}
