import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Download, LayoutGrid, Link2, List, Play, Plus, Trash2 } from "lucide-react";
import { Button, cx, Spinner, Tip } from "../components/ui";
import { features } from "../lib/features";
import { loaderName } from "../lib/format";
import type { Instance } from "../lib/bridge/types";
import { InstanceIcon, type ModpackStatus } from "./InstanceIcon";

export const LAYOUT_KEY = "tolva.instances.layout";
export type Layout = "list" | "grid";

export function storedLayout(storage: Pick<Storage, "getItem"> | null = safeStorage()): Layout {
  try {
    return storage?.getItem(LAYOUT_KEY) === "grid" ? "grid" : "list";
  } catch {
    return "list";
  }
}

function storeLayout(layout: Layout): void {
  try {
    safeStorage()?.setItem(LAYOUT_KEY, layout);
  } catch {
    // The choice still holds while the view is shown.
  }
}

function safeStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** "Fabric 1.21.4 · 0.16.9": the loader, the game version and the loader version when there is one. */
export function versionLine(instance: Pick<Instance, "loader" | "game" | "loader_version">, name: (code: string) => string = loaderName): string {
  const base = `${name(instance.loader)} ${instance.game}`;
  return instance.loader_version ? `${base} · ${instance.loader_version}` : base;
}

/** Play with the rules every instance's button follows. */
export function PlayButton({
  installed,
  busy,
  disabled,
  onPlay,
  size = "sm",
  className,
}: {
  installed: boolean | undefined;
  busy: boolean;
  disabled: boolean;
  onPlay: () => void;
  size?: "sm" | "md" | "lg";
  className?: string;
}) {
  const { t } = useTranslation();
  const icon = size === "lg" ? "size-4.5" : "size-3.5";
  if (installed === undefined) {
    return (
      <Button variant="secondary" size={size} disabled className={className}>
        <Spinner className={icon} />
        {t("instances.checking")}
      </Button>
    );
  }
  return (
    <Button
      variant="primary"
      size={size}
      disabled={disabled || busy}
      onClick={(event) => {
        event.stopPropagation();
        onPlay();
      }}
      className={cx("font-semibold", className)}
    >
      {busy ? <Spinner className={icon} /> : installed ? <Play aria-hidden className={cx(icon, "fill-current")} /> : <Download aria-hidden className={icon} />}
      {busy ? t("instances.working") : installed ? t("instances.play") : t("instances.installAndPlay")}
    </Button>
  );
}

export interface InstanceCardProps {
  layout: Layout;
  instance: Instance;
  modpackStatus: ModpackStatus | null | undefined;
  installed: boolean | undefined;
  busy: boolean;
  disabled: boolean;
  onOpen: () => void;
  onPlay: () => void;
  onForget: () => void;
}

export function InstanceCard({ layout, instance, modpackStatus, installed, busy, disabled, onOpen, onPlay, onForget }: InstanceCardProps) {
  const { t } = useTranslation();
  const grid = layout === "grid";
  const forget = (
    <Tip label={t("instances.forget")}>
      <Button
        size="icon-sm"
        variant="ghost"
        aria-label={t("instances.forget")}
        disabled={disabled}
        onClick={(event) => {
          event.stopPropagation();
          onForget();
        }}
        className="hover:text-destructive"
      >
        <Trash2 aria-hidden className="size-4" />
      </Button>
    </Tip>
  );
  return (
    <li
      data-testid="instance-card"
      className={cx(
        "group relative rounded-2xl border bg-card transition-colors hover:border-primary/30 hover:bg-accent/40",
        grid ? "flex min-h-40 flex-col gap-4 p-4" : "flex items-center gap-3 px-3 py-2.5",
      )}
    >
      <button type="button" onClick={onOpen} className={cx("flex min-w-0 items-center gap-3 rounded-xl text-start outline-offset-4", grid ? "flex-1 items-start" : "flex-1")}>
        <InstanceIcon instance={instance} modpackStatus={modpackStatus} size={2.75} />
        <span className="min-w-0 flex-1">
          {/* The line keeps the page's direction, so the name starts next to the icon; the name
              itself is isolated and keeps its own. */}
          <span className="block truncate font-semibold" data-testid="instance-name">
            <bdi>{instance.name}</bdi>
          </span>
          <span className="mt-0.5 block truncate text-xs text-muted-foreground">
            <bdi dir="ltr">{versionLine(instance)}</bdi>
          </span>
        </span>
      </button>
      <div className={cx("flex items-center gap-1.5", grid && "justify-between")}>
        {forget}
        <PlayButton installed={installed} busy={busy} disabled={disabled} onPlay={onPlay} />
      </div>
    </li>
  );
}

export interface InstancesViewProps {
  instances: Instance[];
  modpackStatus: Record<number, ModpackStatus | null>;
  installed: Record<number, boolean>;
  busyInstance: number | null;
  disabled: boolean;
  onOpen: (instance: Instance) => void;
  onCreate: () => void;
  onImportShare: () => void;
  onPlay: (instance: Instance) => void;
  onForget: (instance: Instance) => void;
}

export function InstancesView(props: InstancesViewProps) {
  const { t } = useTranslation();
  const [layout, setLayout] = useState<Layout>(() => storedLayout());
  const choose = (next: Layout) => {
    setLayout(next);
    storeLayout(next);
  };
  const count = props.instances.length;
  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-6 p-8">
      <header className="flex flex-wrap items-end justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold tracking-tight">{t("instances.title")}</h1>
          <p className="mt-1 text-sm text-muted-foreground">{count === 0 ? t("instances.blurb") : t("instances.count", { count })}</p>
        </div>
        <div className="flex items-center gap-2">
          <div role="group" aria-label={t("instances.layout")} className="flex rounded-lg border bg-card p-0.5">
            {(
              [
                ["list", t("instances.listLayout"), List],
                ["grid", t("instances.gridLayout"), LayoutGrid],
              ] as const
            ).map(([code, label, Icon]) => (
              <Tip key={code} label={label}>
                <button
                  type="button"
                  aria-label={label}
                  aria-pressed={layout === code}
                  onClick={() => choose(code)}
                  className={cx(
                    "grid size-8 place-items-center rounded-md transition-colors",
                    layout === code ? "bg-accent text-foreground shadow-sm" : "text-muted-foreground hover:text-foreground",
                  )}
                >
                  <Icon aria-hidden className="size-4" />
                </button>
              </Tip>
            ))}
          </div>
          {features.shareLinks && (
            <Button variant="outline" onClick={props.onImportShare}>
              <Link2 aria-hidden className="size-4" />
              {t("share.import")}
            </Button>
          )}
          <Button variant="primary" onClick={props.onCreate}>
            <Plus aria-hidden className="size-4" />
            {t("instances.create")}
          </Button>
        </div>
      </header>
      <ul data-layout={layout} className={cx("grid gap-3", layout === "grid" ? "grid-cols-1 sm:grid-cols-2 lg:grid-cols-3" : "grid-cols-1")}>
        {props.instances.map((instance) => (
          <InstanceCard
            key={instance.id}
            layout={layout}
            instance={instance}
            modpackStatus={props.modpackStatus[instance.id]}
            installed={props.installed[instance.id]}
            busy={props.busyInstance === instance.id}
            disabled={props.disabled}
            onOpen={() => props.onOpen(instance)}
            onPlay={() => props.onPlay(instance)}
            onForget={() => props.onForget(instance)}
          />
        ))}
        <li className={cx(layout === "grid" && "min-h-40")}>
          <button
            type="button"
            onClick={props.onCreate}
            className={cx(
              "flex size-full items-center justify-center gap-2 rounded-2xl border-2 border-dashed text-sm font-medium text-muted-foreground transition-colors hover:border-primary/50 hover:bg-primary/5 hover:text-foreground",
              layout === "grid" ? "min-h-40 flex-col" : "py-4",
            )}
          >
            <span className="grid size-9 place-items-center rounded-full bg-muted">
              <Plus aria-hidden className="size-4" />
            </span>
            {t("instances.createInstance")}
          </button>
        </li>
      </ul>
    </div>
  );
}
