import { useState } from "react";
import { useTranslation } from "react-i18next";
import { CircleCheck, CircleX, Download, FolderSearch, ScanSearch } from "lucide-react";
import { Button, cx, Input, Spinner, Tip } from "../components/ui";
import { api } from "../lib/bridge/api";
import type { JavaInstall } from "../lib/bridge/types";
import { useCommandQuery } from "../lib/useCommandQuery";

export function JavaLocationRow({
  major,
  value,
  detected,
  onChange,
  onJavaChanged,
}: {
  major: number;
  value: string;
  detected: JavaInstall | null;
  onChange: (path: string) => void;
  onJavaChanged: () => void;
}) {
  const { t } = useTranslation();
  const [installing, setInstalling] = useState(false);
  // Each new value is probed; the answer for an older value is dropped.
  const probe = useCommandQuery(value ? () => api.probeJava(value) : null, [value]);

  const install = async () => {
    setInstalling(true);
    try {
      const made = await api.provisionJava(major);
      if (made?.path) onChange(made.path);
      onJavaChanged();
    } catch {
      // The status icon shows what the field now holds; a failed download changes nothing.
    } finally {
      setInstalling(false);
    }
  };

  const good = (tip: string) => (
    <Tip label={tip}>
      <span data-testid={`java-${major}-status`} data-state="ok" aria-label={tip} role="img" className="grid size-9 place-items-center text-emerald-500">
        <CircleCheck aria-hidden className="size-5" />
      </span>
    </Tip>
  );
  const bad = (tip: string, muted = false) => (
    <Tip label={tip}>
      <span data-testid={`java-${major}-status`} data-state="bad" aria-label={tip} role="img" className={cx("grid size-9 place-items-center", muted ? "text-muted-foreground/70" : "text-destructive")}>
        <CircleX aria-hidden className="size-5" />
      </span>
    </Tip>
  );

  let status;
  if (!value) status = detected ? good(t("settings.foundAt", { path: detected.path })) : bad(t("settings.notInstalled"), true);
  else if (probe.error !== null) status = bad(t("settings.doesNotRun"));
  else if (probe.data == null)
    status = (
      <span data-testid={`java-${major}-status`} data-state="checking" className="grid size-9 place-items-center text-muted-foreground">
        <Spinner />
      </span>
    );
  else if (probe.data.major === major) status = good(probe.data.banner);
  else status = bad(t("settings.wrongJava", { major: probe.data.major }));

  return (
    <section className="space-y-2.5 rounded-xl border bg-card px-4 py-3.5" aria-label={t("settings.javaLocation", { major })}>
      <label htmlFor={`java-${major}`} className="text-sm font-medium">
        {t("settings.javaLocation", { major })}
      </label>
      <div className="flex items-center gap-1">
        <Input
          id={`java-${major}`}
          // A path reads left to right; the hint shown in an empty field with nothing detected is
          // a sentence of the page's language and keeps the page's direction.
          dir={value === "" && !detected ? undefined : "ltr"}
          className={cx("text-xs", (value !== "" || detected) && "font-mono")}
          value={value}
          placeholder={detected?.path ?? t("settings.javaPathPlaceholder")}
          onChange={(e) => onChange(e.target.value)}
        />
        {status}
      </div>
      <div className="flex flex-wrap gap-2">
        <Button variant="secondary" size="sm" disabled={installing} onClick={() => void install()}>
          {installing ? <Spinner className="size-3.5" /> : <Download aria-hidden className="size-3.5" />}
          {installing ? t("settings.installing") : t("settings.installRecommended")}
        </Button>
        <Button variant="outline" size="sm" disabled={!detected} onClick={() => detected && onChange(detected.path)}>
          <ScanSearch aria-hidden className="size-3.5" />
          {t("settings.detect")}
        </Button>
        <Tip label={t("settings.browseSoon")}>
          <span tabIndex={0}>
            <Button variant="outline" size="sm" disabled>
              <FolderSearch aria-hidden className="size-3.5" />
              {t("settings.browse")}
            </Button>
          </span>
        </Tip>
      </div>
    </section>
  );
}
