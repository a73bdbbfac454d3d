import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "radix-ui";
import { Check, Coffee, Gamepad2, HardDrive, Info, Languages, Monitor, Moon, Palette, RefreshCw, Sun, X } from "lucide-react";
import { overlayClass, panelClass, useReturnFocus } from "../components/Dialog";
import { Button, cx, ErrorLine, Input, Slider, Spinner, Switch, Textarea } from "../components/ui";
import { LANGUAGES, useLanguage, withPageLanguage } from "../i18n";
import { RichText } from "../i18n/RichText";
import { api } from "../lib/bridge/api";
import { updater, type UpdateInfo } from "../lib/bridge/shell";
import type { JavaInstall, Settings, StoreStats } from "../lib/bridge/types";
import { asFailure, type Failure } from "../lib/errors/failures";
import { formatBytes, formatMegabytes, formatNumber } from "../lib/format";
import { createSerialSaver } from "../lib/settingsSaver";
import { track } from "../lib/telemetry/track";
import { useAmended, useCommandQuery } from "../lib/useCommandQuery";
import type { ThemePreference } from "../lib/theme";
import { updateStore as defaultUpdateStore, type UpdateStore } from "../lib/update/store";
import { LoaderBadge } from "../instances/LoaderBadge";
import { JavaLocationRow } from "./JavaLocationRow";
import {
  JAVA_MAJORS,
  LOGO_CREDITS,
  MEMORY_MIN,
  MEMORY_STEP,
  memoryMaximum,
  recommendedMemoryMb,
  sectionGroups,
  type SectionId,
  typedNumber,
} from "./rules";

const SECTION_ICONS: Record<SectionId, typeof Palette> = { general: Palette, game: Gamepad2, java: Coffee, storage: HardDrive, about: Info };

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The section to show when the dialog opens; the last one shown when absent. */
  initialSection?: SectionId;
  theme: ThemePreference;
  setTheme: (theme: ThemePreference) => void;
  storeStats: StoreStats | null;
  javaList: JavaInstall[];
  onJavaChanged: () => void;
  /** The shell's updater check; null when no update is found. */
  checkForUpdate?: () => Promise<UpdateInfo | null>;
  updates?: UpdateStore;
}

type Patch = Partial<Settings> | ((current: Settings) => Partial<Settings>);

export function SettingsDialog({ open, onOpenChange, initialSection, theme, setTheme, storeStats, javaList, onJavaChanged, checkForUpdate = updater.check, updates = defaultUpdateStore }: SettingsDialogProps) {
  const { t } = useTranslation();
  const [section, setSection] = useState<SectionId>("general");
  const returnFocus = useReturnFocus(open);
  // An opener that names a section (the disk-full card's Manage storage) opens on it.
  useEffect(() => {
    if (open && initialSection) setSection(initialSection);
  }, [open, initialSection]);
  const [saveError, setSaveError] = useState<Failure | null>(null);
  const save = useMemo(() => createSerialSaver((record: Settings) => api.saveSettings(withPageLanguage(record))), []);
  const update = useSyncExternalStore(updates.subscribe, updates.snapshot);

  // Asked each time the dialog opens; the record then changes here and is saved as it changes.
  const loaded = useCommandQuery(open ? () => api.getSettings() : null, [open]);
  const memory = useCommandQuery(open ? () => api.systemMemoryMb() : null, [open]);
  const systemMb = typeof memory.data === "number" && memory.data > 0 ? memory.data : 8192;
  useEffect(() => {
    if (open) setSaveError(null);
  }, [open]);
  // The player's draft: the record this opening loaded, with their changes laid over it. `latest`
  // holds the newest draft between renders, so two changes in one moment build on each other.
  const [settings, amendSettings] = useAmended<Settings | null>(loaded.data ?? null);
  const opened = useRef(loaded.data);
  opened.current = loaded.data;
  const latest = useRef<{ of: Settings | undefined; value: Settings } | null>(null);
  const loading = loaded.loading;
  const error = loaded.error ?? saveError;

  // Every change is saved at once with the whole record; the latest record always lands last.
  const change = useCallback(
    (patch: Patch) => {
      const of = opened.current;
      const current = latest.current && latest.current.of === of ? latest.current.value : of;
      if (!current) return;
      const next = { ...current, ...(typeof patch === "function" ? patch(current) : patch) };
      latest.current = { of, value: next };
      amendSettings(() => next);
      save(next).catch((failure) => setSaveError(asFailure(failure)));
    },
    [save, amendSettings],
  );

  const closeAndShowUpdate = () => {
    onOpenChange(false);
    updates.reopen();
  };

  let content: ReactNode;
  if (section === "general") content = <GeneralSection theme={theme} setTheme={setTheme} />;
  else if (section === "game") content = settings ? <GameSection settings={settings} systemMb={systemMb} change={change} /> : loading ? <Loading /> : null;
  else if (section === "java")
    content = settings ? (
      <div className="space-y-5">
        {JAVA_MAJORS.map((major) => (
          <JavaLocationRow
            key={major}
            major={major}
            value={settings.javaPaths?.[String(major)] ?? ""}
            detected={javaList.find((j) => j.major === major) ?? null}
            onChange={(path) => change((current) => ({ javaPaths: { ...(current.javaPaths ?? {}), [String(major)]: path } }))}
            onJavaChanged={onJavaChanged}
          />
        ))}
        <p className="text-xs leading-relaxed text-muted-foreground">{t("settings.javaHint")}</p>
      </div>
    ) : loading ? (
      <Loading />
    ) : null;
  else if (section === "storage") content = <StorageSection stats={storeStats} />;
  else
    content = (
      <div className="space-y-8">
        <AboutSection update={update.update} checkForUpdate={checkForUpdate} updates={updates} onClose={() => onOpenChange(false)} onShowUpdate={closeAndShowUpdate} />
        <section className="space-y-3">
          <Heading title={t("settings.logos")} hint={t("settings.logosHint")} />
          <ul className="grid gap-2 sm:grid-cols-2">
            {LOGO_CREDITS.map((credit) => (
              <li key={credit.name} className="flex items-center gap-3 rounded-xl border bg-card px-3 py-2">
                <LoaderBadge loader={credit.name.toLowerCase()} size={2} decorative />
                <div className="min-w-0">
                  <p className="text-sm font-medium">{credit.name}</p>
                  {/* In the page's language and wrapped rather than cut, so neither end of a long
                      credit is lost; a licence's name keeps its own direction. */}
                  <p className="text-xs text-muted-foreground">
                    {t(`settings.credits.${credit.owner}`)} · {"licence" in credit ? <bdi dir="ltr">{credit.licence}</bdi> : t(`settings.credits.${credit.terms}`)}
                  </p>
                </div>
              </li>
            ))}
          </ul>
          <p className="text-xs text-muted-foreground">{t("settings.noTerms")}</p>
        </section>
      </div>
    );

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={overlayClass} />
        <Dialog.Content onCloseAutoFocus={returnFocus} aria-describedby={undefined} className={cx(panelClass, "flex h-[min(40rem,calc(100vh-4rem))] w-[min(56rem,calc(100vw-3rem))] flex-col overflow-hidden")}>
          <div className="flex items-center justify-between border-b px-6 py-4">
            <Dialog.Title className="text-lg font-semibold">{t("settings.title")}</Dialog.Title>
            <Dialog.Close asChild>
              <Button variant="ghost" size="icon-sm" aria-label={t("common.close")} className="-me-2">
                <X aria-hidden className="size-4" />
              </Button>
            </Dialog.Close>
          </div>
          <div className="flex min-h-0 flex-1">
            <nav aria-label={t("settings.title")} className="w-56 shrink-0 space-y-5 overflow-y-auto border-e bg-muted/30 p-3">
              {sectionGroups().map(({ group, sections }) => (
                <div key={group}>
                  <p className="px-3 pb-1.5 text-[11px] font-semibold uppercase tracking-wider text-muted-foreground/80">{t(group)}</p>
                  <ul className="space-y-0.5">
                    {sections.map(({ id, label }) => {
                      const Icon = SECTION_ICONS[id];
                      return (
                        <li key={id}>
                          <button
                            type="button"
                            aria-current={section === id ? "page" : undefined}
                            onClick={() => setSection(id)}
                            className={cx(
                              "flex w-full items-center gap-2.5 rounded-lg px-3 py-2 text-start text-sm transition-colors",
                              section === id ? "bg-background font-medium text-foreground shadow-sm ring-1 ring-border" : "text-muted-foreground hover:bg-accent hover:text-foreground",
                            )}
                          >
                            <Icon aria-hidden className={cx("size-4", section === id && "text-primary")} />
                            <span className="flex-1">{t(label)}</span>
                            {id === "about" && update.update && <span data-testid="update-dot" aria-hidden className="size-2 rounded-full bg-primary" />}
                          </button>
                        </li>
                      );
                    })}
                  </ul>
                </div>
              ))}
            </nav>
            <div className="min-w-0 flex-1 overflow-y-auto px-7 py-6" data-testid="settings-section">
              <ErrorLine text={error} className="mb-5" />
              {content}
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function Loading() {
  return (
    <div role="status" className="flex justify-center py-12 text-muted-foreground">
      <Spinner />
    </div>
  );
}

function Heading({ title, hint, htmlFor }: { title: ReactNode; hint?: ReactNode; htmlFor?: string }) {
  return (
    <div>
      {htmlFor ? (
        <label htmlFor={htmlFor} className="text-sm font-medium">
          {title}
        </label>
      ) : (
        <h3 className="text-sm font-medium">{title}</h3>
      )}
      {hint && <p className="mt-0.5 text-xs leading-relaxed text-muted-foreground">{hint}</p>}
    </div>
  );
}

function Choice<T extends string>({ value, options, onChange, label }: { value: T; options: Array<[T, ReactNode]>; onChange: (v: T) => void; label: string }) {
  return (
    <div role="radiogroup" aria-label={label} className="flex flex-wrap gap-2">
      {options.map(([code, text]) => (
        <button
          key={code}
          type="button"
          role="radio"
          aria-checked={value === code}
          onClick={() => onChange(code)}
          className={cx(
            "flex h-9 items-center gap-2 rounded-lg border px-4 text-sm transition-colors",
            value === code ? "border-primary bg-primary text-primary-foreground font-medium shadow-sm" : "bg-card text-muted-foreground hover:border-primary/40 hover:text-foreground",
          )}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

function GeneralSection({ theme, setTheme }: { theme: ThemePreference; setTheme: (t: ThemePreference) => void }) {
  const { t } = useTranslation();
  const { language, setLanguage } = useLanguage();
  return (
    <div className="space-y-7">
      <section className="space-y-3">
        <Heading title={t("settings.theme")} hint={t("settings.themeHint")} />
        <Choice
          label={t("settings.theme")}
          value={theme}
          onChange={setTheme}
          options={[
            ["light", <><Sun aria-hidden className="size-4" />{t("settings.theme_light")}</>],
            ["dark", <><Moon aria-hidden className="size-4" />{t("settings.theme_dark")}</>],
            ["system", <><Monitor aria-hidden className="size-4" />{t("settings.theme_system")}</>],
          ]}
        />
      </section>
      <section className="space-y-3">
        <Heading title={<span className="inline-flex items-center gap-2"><Languages aria-hidden className="size-4 text-muted-foreground" />{t("settings.language")}</span>} hint={t("settings.languageHint")} />
        <Choice label={t("settings.language")} value={language} onChange={setLanguage} options={LANGUAGES.map((l) => [l.code, l.label])} />
      </section>
    </div>
  );
}

/** A number field that saves as it is typed but lets the text be edited freely while it has the focus. */
function NumberField({ id, value, onValue, min, className, label }: { id?: string; value: number; onValue: (text: string) => void; min?: number; className?: string; label?: string }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <Input
      id={id}
      type="number"
      inputMode="numeric"
      dir="ltr"
      min={min}
      aria-label={label}
      value={draft ?? String(value)}
      onFocus={() => setDraft(String(value))}
      onBlur={() => setDraft(null)}
      onChange={(e) => {
        setDraft(e.target.value);
        onValue(e.target.value);
      }}
      className={cx("tabular-nums [appearance:textfield] [&::-webkit-inner-spin-button]:appearance-none [&::-webkit-outer-spin-button]:appearance-none", className)}
    />
  );
}

function SwitchRow({ id, title, hint, checked, onChange }: { id: string; title: string; hint: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <div className="flex items-start justify-between gap-6">
      <Heading title={title} hint={hint} htmlFor={id} />
      <Switch id={id} checked={checked} onCheckedChange={onChange} />
    </div>
  );
}

function GameSection({ settings, systemMb, change }: { settings: Settings; systemMb: number; change: (patch: Patch) => void }) {
  const { t, i18n } = useTranslation();
  const max = memoryMaximum(systemMb);
  const recommended = recommendedMemoryMb(systemMb);
  return (
    <div className="space-y-6">
      <SwitchRow id="set-fullscreen" title={t("settings.fullscreen")} hint={t("settings.fullscreenHint")} checked={settings.fullscreen} onChange={(on) => change({ fullscreen: on })} />
      <SwitchRow id="set-analytics" title={t("settings.analytics")} hint={t("settings.analyticsHint")} checked={settings.analytics} onChange={(on) => change({ analytics: on })} />
      <SwitchRow id="set-close" title={t("settings.closeOnExit")} hint={t("settings.closeOnExitHint")} checked={settings.closeGameOnExit} onChange={(on) => change({ closeGameOnExit: on })} />
      <div className="grid gap-4 sm:grid-cols-2">
        <div className="space-y-2">
          <Heading title={t("settings.width")} hint={t("settings.widthHint")} htmlFor="set-width" />
          <NumberField id="set-width" min={1} value={settings.width} onValue={(text) => change({ width: typedNumber(text, 854) })} />
        </div>
        <div className="space-y-2">
          <Heading title={t("settings.height")} hint={t("settings.heightHint")} htmlFor="set-height" />
          <NumberField id="set-height" min={1} value={settings.height} onValue={(text) => change({ height: typedNumber(text, 480) })} />
        </div>
      </div>
      <hr />
      <section className="space-y-3">
        <div className="flex items-center justify-between gap-3">
          <h3 className="text-sm font-medium">{t("settings.memory")}</h3>
          {settings.memoryMb !== recommended && (
            <button type="button" onClick={() => change({ memoryMb: recommended })} className="text-xs font-medium text-primary hover:underline">
              {t("settings.memoryResetRecommended", { mb: recommended })}
            </button>
          )}
        </div>
        <div className="flex items-center gap-4">
          {/* The slider runs the way the page reads, as its switches and bars do: the least memory
              at the start. Each end's label is a size in the page's digits and units. */}
          <div className="flex-1">
            <Slider label={t("settings.memory")} min={MEMORY_MIN} max={max} step={MEMORY_STEP} value={Math.min(settings.memoryMb, max)} onValueChange={(mb) => change({ memoryMb: mb })} />
            <div className="mt-1.5 flex justify-between text-[11px] tabular-nums text-muted-foreground" data-testid="memory-bounds">
              <bdi>{formatMegabytes(MEMORY_MIN, i18n.language)}</bdi>
              <bdi>{formatMegabytes(max, i18n.language)}</bdi>
            </div>
          </div>
          <div dir="ltr" className="relative w-36">
            <NumberField label={t("settings.memory")} value={settings.memoryMb} onValue={(text) => change({ memoryMb: typedNumber(text, recommended) })} className="pe-16" />
            <span className="pointer-events-none absolute end-3 top-1/2 -translate-y-1/2 text-xs text-muted-foreground">{t("units.megabyte")}</span>
          </div>
        </div>
        <p className="text-xs text-muted-foreground">
          {t("settings.memoryHint")} <small className="text-[11px] opacity-80">({t("settings.memoryHardwareNote", { total: systemMb, recommended })})</small>
        </p>
      </section>
      <section className="space-y-2">
        <Heading title={t("settings.javaArgs")} hint={t("settings.javaArgsHint")} htmlFor="set-java-args" />
        <Input id="set-java-args" dir="ltr" className="font-mono text-xs" value={settings.javaArgs} placeholder={t("settings.javaArgsPlaceholder")} onChange={(e) => change({ javaArgs: e.target.value })} />
      </section>
      <section className="space-y-2">
        <Heading title={t("settings.env")} hint={<RichText text={t("settings.envHint")} />} htmlFor="set-env" />
        <Textarea id="set-env" dir="ltr" rows={4} className="font-mono text-xs" value={settings.envVars} placeholder={"KEY=VALUE\nMESA_GL_VERSION_OVERRIDE=4.5"} onChange={(e) => change({ envVars: e.target.value })} />
      </section>
    </div>
  );
}

function StorageSection({ stats }: { stats: StoreStats | null }) {
  const { t, i18n } = useTranslation();
  return (
    <section className="space-y-3">
      <div className="flex items-start justify-between gap-6 rounded-xl border bg-card p-4">
        <Heading title={t("settings.store")} hint={t("settings.storeHint")} />
        <p dir="ltr" className="shrink-0 text-sm font-medium tabular-nums" data-testid="store-size">
          {stats ? (
            <>
              <bdi>{formatBytes(stats.bytes, i18n.language)}</bdi> · <bdi>{t("settings.storeFiles", { count: stats.files, files: formatNumber(stats.files, i18n.language) })}</bdi>
            </>
          ) : (
            "—"
          )}
        </p>
      </div>
      {stats && (
        <p dir="ltr" className="break-all rounded-lg bg-muted/60 px-3 py-2 text-start font-mono text-xs text-muted-foreground">
          {stats.root}
        </p>
      )}
    </section>
  );
}

type CheckState = "idle" | "checking" | "found" | "current" | "failed";

function AboutSection({
  update,
  checkForUpdate,
  updates,
  onClose,
  onShowUpdate,
}: {
  update: UpdateInfo | null;
  checkForUpdate: () => Promise<UpdateInfo | null>;
  updates: UpdateStore;
  onClose: () => void;
  onShowUpdate: () => void;
}) {
  const { t } = useTranslation();
  const versionReply = useCommandQuery(() => api.appVersion(), []);
  const version = typeof versionReply.data === "string" ? versionReply.data : null;
  const [check, setCheck] = useState<CheckState>("idle");

  const run = async () => {
    setCheck("checking");
    try {
      const found = await checkForUpdate();
      if (found) {
        setCheck("found");
        track("update_available", { source: "settings", version: found.version });
        onClose();
        updates.setUpdate(found, { open: true });
      } else {
        updates.setUpdate(null);
        setCheck("current");
      }
    } catch {
      setCheck("failed");
    }
  };

  return (
    <section className="space-y-4">
      <div className="flex items-center justify-between gap-6 rounded-xl border bg-card p-4">
        <Heading title={t("settings.version")} hint={t("settings.versionHint")} />
        <span dir="ltr" className="font-mono text-sm" data-testid="app-version">
          {version ?? "—"}
        </span>
      </div>
      {update && (
        <div className="flex items-center justify-between gap-4 rounded-xl border border-primary/40 bg-primary/10 p-4">
          <p className="text-sm font-medium">{t("settings.updateFound", { version: update.version })}</p>
          <Button variant="primary" size="sm" onClick={onShowUpdate}>
            {t("update.update")}
          </Button>
        </div>
      )}
      <div className="flex flex-wrap items-center gap-3">
        <Button variant="outline" disabled={check === "checking"} onClick={() => void run()}>
          {check === "checking" ? <Spinner className="size-4" /> : <RefreshCw aria-hidden className="size-4" />}
          {check === "checking" ? t("settings.checkingUpdates") : t("settings.checkUpdates")}
        </Button>
        {check === "current" && (
          <span className="inline-flex items-center gap-1.5 text-sm text-emerald-600 dark:text-emerald-400">
            <Check aria-hidden className="size-4" />
            {t("settings.upToDate")}
          </span>
        )}
        {check === "failed" && <span className="text-sm text-destructive">{t("settings.checkFailed")}</span>}
      </div>
    </section>
  );
}
