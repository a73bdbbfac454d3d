import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { FileText, ScrollText } from "lucide-react";
import { cx, Spinner, Tip } from "../components/ui";
import { api } from "../lib/bridge/api";
import type { FileEntry } from "../lib/bridge/types";
import { errorText } from "../lib/errors/classify";
import { formatBytes, formatTimestamp } from "../lib/format";

export function LogsTab({ instanceId }: { instanceId: number }) {
  const { t, i18n } = useTranslation();
  const [files, setFiles] = useState<FileEntry[] | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [text, setText] = useState<string | null>(null);
  const reading = useRef(0);

  useEffect(() => {
    let live = true;
    setFiles(null);
    setChosen(null);
    setText(null);
    reading.current += 1;
    api.instanceFiles(instanceId, "logs").then(
      (reply) => live && setFiles(Array.isArray(reply) ? reply : []),
      () => live && setFiles([]),
    );
    return () => {
      live = false;
    };
  }, [instanceId]);

  const pick = (name: string) => {
    const mine = ++reading.current;
    setChosen(name);
    setText(null);
    api.instanceFileTail(instanceId, `logs/${name}`).then(
      (reply) => mine === reading.current && setText(typeof reply === "string" ? reply : ""),
      (failure) => mine === reading.current && setText(errorText(failure)),
    );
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
            <Tip label={`${formatBytes(file.size ?? 0)} · ${formatTimestamp(file.modified, i18n.language)}`}>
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
