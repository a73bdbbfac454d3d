import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronRight, File, Folder, FolderOpen, House, RefreshCw, Search } from "lucide-react";
import { Button, ErrorLine, Input, Spinner, Tip } from "../components/ui";
import { api } from "../lib/bridge/api";
import type { FileEntry } from "../lib/bridge/types";
import { formatBytes, formatTimestamp } from "../lib/format";
import { useCommandQuery } from "../lib/useCommandQuery";

/** The path of a folder inside `path`; "" is the instance folder. */
export function childPath(path: string, name: string): string {
  return path ? `${path}/${name}` : name;
}

/** The entries whose name holds the trimmed search text, ignoring case, in their order. */
export function visibleEntries(entries: FileEntry[], search: string): FileEntry[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return entries;
  return entries.filter((e) => e.name.toLowerCase().includes(needle));
}

export function FilesTab({ instanceId, root = "" }: { instanceId: number; root?: string }) {
  const { t, i18n } = useTranslation();
  const [path, setPath] = useState(root);
  const [search, setSearch] = useState("");

  // A new instance starts at its root again.
  const [shownInstance, setShownInstance] = useState(instanceId);
  if (shownInstance !== instanceId) {
    setShownInstance(instanceId);
    setPath(root);
  }

  const listing = useCommandQuery(() => api.instanceFiles(instanceId, path), [instanceId, path]);
  const load = listing.reload;
  const error = listing.error;
  // A failed listing shows as an empty folder under its error line.
  const entries: FileEntry[] | null = listing.loading ? null : Array.isArray(listing.data) ? listing.data : [];

  const below = path.startsWith(root) ? path.slice(root.length).replace(/^\//, "") : path;
  const parts = below ? below.split("/") : [];
  const shown = entries ? visibleEntries(entries, search) : null;

  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-center gap-2">
        <nav aria-label={t("instance.tabFiles")} className="flex min-w-0 flex-1 flex-wrap items-center gap-1">
          <Tip label={t("instance.top")}>
            <Button variant="outline" size="icon-sm" aria-label={t("instance.top")} onClick={() => setPath(root)}>
              <House aria-hidden className="size-4" />
            </Button>
          </Tip>
          {parts.map((part, index) => (
            <span key={index} className="flex min-w-0 items-center gap-1">
              <ChevronRight aria-hidden className="size-4 shrink-0 text-muted-foreground rtl:-scale-x-100" />
              <Button
                variant="ghost"
                size="sm"
                aria-current={index === parts.length - 1 ? "location" : undefined}
                onClick={() => setPath(childPath(root, parts.slice(0, index + 1).join("/")))}
                className="max-w-48 truncate font-mono text-foreground"
              >
                <span>
                  <bdi>{part}</bdi>
                </span>
              </Button>
            </span>
          ))}
        </nav>
        <div className="relative w-56">
          <Search aria-hidden className="pointer-events-none absolute start-2.5 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
          <Input value={search} onChange={(e) => setSearch(e.target.value)} placeholder={t("instance.searchFiles")} aria-label={t("instance.searchFiles")} className="ps-8" dir="auto" />
        </div>
        <Button variant="outline" size="md" onClick={load}>
          <RefreshCw aria-hidden className="size-4" />
          {t("content.refresh")}
        </Button>
        <Tip label={t("instance.openFolder")}>
          <Button variant="outline" size="icon-sm" className="size-9" aria-label={t("instance.openFolder")} onClick={() => void api.openInstancePath(instanceId, path).catch(() => {})}>
            <FolderOpen aria-hidden className="size-4" />
          </Button>
        </Tip>
      </div>
      <ErrorLine text={error} onRetry={listing.reload} />
      <div className="overflow-hidden rounded-xl border bg-card">
        <table className="w-full text-sm">
          <thead className="bg-muted/50 text-xs text-muted-foreground">
            <tr>
              <th className="px-4 py-2 text-start font-medium">{t("instance.name")}</th>
              <th className="w-32 px-4 py-2 text-end font-medium">{t("instance.size")}</th>
              <th className="w-44 px-4 py-2 text-end font-medium">{t("instance.modified")}</th>
            </tr>
          </thead>
          <tbody className="divide-y">
            {shown === null ? (
              <tr>
                <td colSpan={3} className="px-4 py-8">
                  <div className="flex justify-center text-muted-foreground" role="status">
                    <Spinner />
                  </div>
                </td>
              </tr>
            ) : shown.length === 0 ? (
              <tr>
                <td colSpan={3} className="px-4 py-8 text-center text-muted-foreground">
                  {search.trim() ? t("instance.nothingMatches") : t("instance.folderEmpty")}
                </td>
              </tr>
            ) : (
              shown.map((entry) => (
                <tr key={entry.name} className="hover:bg-accent/40">
                  <td className="px-4 py-1.5">
                    {entry.is_dir ? (
                      <button
                        type="button"
                        onClick={() => setPath(childPath(path, entry.name))}
                        className="flex max-w-full items-center gap-2 rounded text-start font-medium hover:text-primary"
                      >
                        <Folder aria-hidden className="size-4 shrink-0 fill-primary/25 text-primary" />
                        <span className="truncate">
                          <bdi dir="ltr">{entry.name}</bdi>
                        </span>
                      </button>
                    ) : (
                      <span className="flex items-center gap-2 text-foreground/90">
                        <File aria-hidden className="size-4 shrink-0 text-muted-foreground" />
                        <span className="truncate">
                          <bdi dir="ltr">{entry.name}</bdi>
                        </span>
                      </span>
                    )}
                  </td>
                  <td className="whitespace-nowrap px-4 py-1.5 text-end text-xs tabular-nums text-muted-foreground">
                    {entry.is_dir ? <bdi>{t("instance.items", { count: entry.items ?? 0 })}</bdi> : <bdi>{formatBytes(entry.size ?? 0, i18n.language)}</bdi>}
                  </td>
                  <td className="whitespace-nowrap px-4 py-1.5 text-end text-xs tabular-nums text-muted-foreground">
                    <bdi>{formatTimestamp(entry.modified, i18n.language)}</bdi>
                  </td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>
    </div>
  );
}
