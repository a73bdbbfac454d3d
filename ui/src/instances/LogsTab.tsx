import { useState } from "react";
import { useTranslation } from "react-i18next";
import { FileText, ScrollText } from "lucide-react";
import { cx, ErrorLine, Spinner, Tip } from "../components/ui";
import { api } from "../lib/bridge/api";
import type { FileEntry } from "../lib/bridge/types";
import { formatBytes, formatTimestamp } from "../lib/format";
import { useCommandQuery } from "../lib/useCommandQuery";

export function LogsTab({ instanceId }: { instanceId: number }) {
  const { t, i18n } = useTranslation();
  const [chosen, setChosen] = useState<string | null>(null);
  // Another instance starts with no log chosen.
  const [shownInstance, setShownInstance] = useState(instanceId);
  if (shownInstance !== instanceId) {
    setShownInstance(instanceId);
    setChosen(null);
  }

  const listing = useCommandQuery(() => api.instanceFiles(instanceId, "logs"), [instanceId]);
  const files: FileEntry[] | null = listing.loading ? null : Array.isArray(listing.data) ? listing.data : [];
  const tail = useCommandQuery(chosen === null ? null : () => api.instanceFileTail(instanceId, `logs/${chosen}`), [instanceId, chosen]);
  // A log that cannot be read shows why in its place, in the page's words.
  const text: string | null = tail.loading ? null : tail.error !== null ? "" : typeof tail.data === "string" ? tail.data : "";

  const pick = (name: string) => {
    // Choosing the shown log again reads it again.
    if (name === chosen) tail.reload();
    else setChosen(name);
  };

  if (files === null) {
    return (
      <div role="status" className="flex justify-center py-12 text-muted-foreground">
        <Spinner />
      </div>
    );
  }
  if (files.length === 0) {
    return (
      <div className="grid place-items-center gap-3 rounded-xl border border-dashed px-6 py-14 text-center text-sm text-muted-foreground">
        <ScrollText aria-hidden className="size-8 opacity-60" />
        {t("instance.noLogs")}
      </div>
    );
  }
  const logFiles = files.filter((f) => !f.is_dir);
  return (
    <div className="flex gap-4">
      <ul aria-label={t("instance.tabLogs")} className="w-56 shrink-0 space-y-1">
        {logFiles.map((file) => (
          <li key={file.name}>
            <Tip label={`${formatBytes(file.size ?? 0, i18n.language)} · ${formatTimestamp(file.modified, i18n.language)}`}>
              <button
                type="button"
                aria-pressed={chosen === file.name}
                onClick={() => pick(file.name)}
                className={cx(
                  "flex w-full items-center gap-2 rounded-lg px-3 py-2 text-start text-sm transition-colors",
                  chosen === file.name ? "bg-primary/15 font-medium text-foreground ring-1 ring-primary/30" : "text-muted-foreground hover:bg-accent hover:text-foreground",
                )}
              >
                <FileText aria-hidden className="size-4 shrink-0" />
                <span className="truncate font-mono text-xs">
                  <bdi dir="ltr">{file.name}</bdi>
                </span>
              </button>
            </Tip>
          </li>
        ))}
      </ul>
      <div className="min-w-0 flex-1 overflow-hidden rounded-xl border bg-black/[0.03] dark:bg-black/30">
        {chosen === null ? (
          <p className="grid h-96 place-items-center text-sm text-muted-foreground">{t("instance.pickLog")}</p>
        ) : text === null ? (
          <div role="status" className="grid h-96 place-items-center text-muted-foreground">
            <Spinner />
          </div>
        ) : tail.error !== null ? (
          <div className="p-4">
            <ErrorLine text={tail.error} />
          </div>
        ) : (
          <div className="h-96 overflow-auto">
            <pre dir="ltr" data-testid="log-text" className="min-w-max p-4 text-start font-mono text-xs leading-relaxed text-foreground/85">
              {text}
            </pre>
          </div>
        )}
      </div>
    </div>
  );
}
