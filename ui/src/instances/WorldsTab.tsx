// The instance page's worlds tab: the instance's worlds and, for one chosen world, its data packs
// (enable, disable, remove, import ZIPs picked or dropped, add the instance's own packs, browse).
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Database, FolderOpen, Globe2, Package, RefreshCw, Trash2, Upload } from "lucide-react";
import { Button, cx, ErrorLine, Spinner, Switch } from "../components/ui";
import { api } from "../lib/bridge/api";
import { subscribeWhileMounted } from "../lib/bridge/events";
import { onDragDrop, openFileDialog } from "../lib/bridge/shell";
import { asFailure, type Failure } from "../lib/errors/failures";
import { formatBytes } from "../lib/format";
import { detailsOf, withoutDisabled, type ProjectDetail } from "./ContentTab";
import { imageSource } from "../lib/imageSource";
import type { InstalledContentEntry, WorldSummary } from "../lib/bridge/types";

export type { WorldSummary };
/** A data pack of a world, or one of the instance's own. */
export type WorldPack = InstalledContentEntry;

const ZIP_FILTER = [{ name: "Minecraft datapacks", extensions: ["zip"] }];

/** The instance's own packs whose file name no pack of the world has. */
export function availablePacks(own: WorldPack[], inWorld: WorldPack[]): WorldPack[] {
  const names = new Set(inWorld.map((p) => p.filename));
  return own.filter((p) => !names.has(p.filename));
}

/** The dropped paths that are ZIP files (any letter case), in their order. */
export const droppedZips = (paths: string[]) => paths.filter((p) => p.toLowerCase().endsWith(".zip"));

export interface WorldsTabProps {
  instanceId: number;
  onBrowse: (world: string) => void;
}

export function WorldsTab({ instanceId, onBrowse }: WorldsTabProps) {
  const { t, i18n } = useTranslation();
  const [worlds, setWorlds] = useState<WorldSummary[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [packs, setPacks] = useState<WorldPack[]>([]);
  const [available, setAvailable] = useState<WorldPack[]>([]);
  const [details, setDetails] = useState<Map<string, ProjectDetail>>(new Map());
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<Failure | null>(null);
  const [dropping, setDropping] = useState(false);
  const chosenRef = useRef<string | null>(null);
  chosenRef.current = chosen;

  const loadWorlds = useCallback(async () => {
    setLoading(true);
    try {
      setWorlds((await api.listWorlds(instanceId)) ?? []);
    } catch (failure) {
      setError(asFailure(failure));
    } finally {
      setLoading(false);
    }
  }, [instanceId]);

  const loadPacks = useCallback(async () => {
    const world = chosenRef.current;
    if (!world) {
      setPacks([]);
      return;
    }
    try {
      const [inWorld, own] = await Promise.all([api.worldDatapacks(instanceId, world), api.modrinthInstalled(instanceId, "datapack")]);
      const worldPacks = inWorld ?? [];
      const offered = availablePacks(own ?? [], worldPacks);
      setPacks(worldPacks);
      setAvailable(offered);
      const ids = [...new Set([...worldPacks, ...offered].map((p) => p.project_id).filter((id): id is string => !!id))];
      if (ids.length === 0) {
        setDetails(new Map());
        return;
      }
      const reply = await api.modrinthProjects(ids).catch(() => []);
      setDetails(detailsOf(reply));
    } catch (failure) {
      setError(asFailure(failure));
    }
  }, [instanceId]);

  useEffect(() => {
    void loadWorlds();
  }, [loadWorlds]);

  useEffect(() => {
    void loadPacks();
  }, [chosen, loadPacks]);

  const importZips = useCallback(
    async (paths: string[]) => {
      const world = chosenRef.current;
      if (!world || paths.length === 0) return;
      setBusy("import");
      setError(null);
      try {
        for (const path of paths) await api.importWorldDatapack(instanceId, world, path);
        await loadPacks();
        await loadWorlds();
      } catch (failure) {
        setError(asFailure(failure));
      } finally {
        setBusy(null);
        setDropping(false);
      }
    },
    [instanceId, loadPacks, loadWorlds],
  );

  useEffect(() => {
    if (!chosen) return;
    return subscribeWhileMounted(() =>
      onDragDrop((event) => {
        if (event.type === "enter") setDropping(true);
        else if (event.type === "leave") setDropping(false);
        else if (event.type === "drop") {
          setDropping(false);
          void importZips(droppedZips(event.paths));
        }
      }),
    );
  }, [chosen, importZips]);

  const pickZips = async () => {
    let picked: string[] | null;
    try {
      picked = await openFileDialog({ multiple: true, directory: false, filters: ZIP_FILTER });
    } catch {
      return;
    }
    if (picked && picked.length > 0) await importZips(picked);
  };

  const step = async (key: string, work: () => Promise<unknown>, worldsToo: boolean) => {
    const world = chosenRef.current;
    if (!world) return;
    setBusy(key);
    setError(null);
    try {
      await work();
      await loadPacks();
      if (worldsToo) await loadWorlds();
    } catch (failure) {
      setError(asFailure(failure));
    } finally {
      setBusy(null);
    }
  };

  if (loading) {
    return (
      <div className="flex items-center justify-center gap-2 py-16 text-sm text-muted-foreground">
        <Spinner />
        {t("worlds.loading")}
      </div>
    );
  }

  if (!chosen) {
    return (
      <div className="space-y-3" data-testid="worlds-tab">
        <div className="flex items-center gap-2">
          <p className="flex-1 text-sm text-muted-foreground">{t("worlds.choose")}</p>
          <Button variant="ghost" size="sm" onClick={() => void loadWorlds()}>
            <RefreshCw aria-hidden className="size-4" />
            {t("content.refresh")}
          </Button>
        </div>
        <ErrorLine text={error} />
        {worlds.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-12 text-sm text-muted-foreground">
            <Globe2 aria-hidden className="size-8" />
            {t("instance.noWorlds")}
          </div>
        ) : (
          <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
            {worlds.map((world) => (
              <button
                key={world.id}
                type="button"
                disabled={!world.supports_datapacks}
                onClick={() => setChosen(world.id)}
                className="flex items-center gap-3 rounded-xl border bg-card p-3 text-start transition-colors hover:bg-accent disabled:cursor-not-allowed disabled:opacity-60"
              >
                {imageSource(world.icon_data_url) ? (
                  <img src={imageSource(world.icon_data_url)} alt="" className="size-12 rounded-lg object-cover" />
                ) : (
                  <span className="grid size-12 place-items-center rounded-lg bg-muted">
                    <Globe2 aria-hidden className="size-5 text-muted-foreground" />
                  </span>
                )}
                <span className="min-w-0">
                  <span className="block truncate font-medium">
                    <bdi>{world.name}</bdi>
                  </span>
                  <span className="block truncate text-xs text-muted-foreground">
                    <bdi dir="ltr">Minecraft {world.game}</bdi>
                    {" · "}
                    {world.supports_datapacks ? t("worlds.packCount", { count: world.datapack_count }) : t("worlds.unsupported")}
                  </span>
                </span>
              </button>
            ))}
          </div>
        )}
      </div>
    );
  }

  const titleOf = (pack: WorldPack) => (pack.project_id ? details.get(pack.project_id)?.title : undefined);
  const iconOf = (pack: WorldPack) => (pack.project_id ? imageSource(details.get(pack.project_id)?.icon) : undefined);
  const PackIcon = ({ pack }: { pack: WorldPack }) => {
    const icon = iconOf(pack);
    return icon ? (
      <img src={icon} alt="" className="size-9 rounded-md object-cover" />
    ) : (
      <span className="grid size-9 place-items-center rounded-md bg-muted">
        <Database aria-hidden className="size-4 text-muted-foreground" />
      </span>
    );
  };

  return (
    <div className="space-y-3" data-testid="worlds-tab">
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="ghost" size="sm" onClick={() => setChosen(null)}>
          <ArrowLeft aria-hidden className="size-4 rtl:-scale-x-100" />
          <bdi>{chosen}</bdi>
        </Button>
        <div className="ms-auto flex flex-wrap gap-2">
          <Button variant="outline" size="sm" onClick={() => void api.openWorldDatapacks(instanceId, chosen).catch(() => {})}>
            <FolderOpen aria-hidden className="size-4" />
            {t("content.openFolder")}
          </Button>
          <Button variant="outline" size="sm" disabled={busy === "import"} onClick={() => void pickZips()}>
            {busy === "import" ? <Spinner /> : <Upload aria-hidden className="size-4" />}
            {t("worlds.import")}
          </Button>
          <Button variant="primary" size="sm" onClick={() => onBrowse(chosen)}>
            <Package aria-hidden className="size-4" />
            {t("worlds.browseDatapacks")}
          </Button>
        </div>
      </div>
      <div className={cx("rounded-xl border-2 border-dashed px-4 py-3 text-center text-sm", dropping ? "border-primary bg-primary/10 text-primary" : "text-muted-foreground")}>
        {dropping ? t("worlds.dropNow") : t("worlds.dropHint")}
      </div>
      <ErrorLine text={error} />
      {available.length > 0 && (
        <section className="space-y-2 rounded-xl border bg-card p-3">
          <h3 className="text-sm font-medium">{t("worlds.available")}</h3>
          {available.map((pack) => (
            <div key={pack.filename} className="flex items-center gap-3" data-testid="available-pack">
              <PackIcon pack={pack} />
              <span className="min-w-0 flex-1 truncate text-sm">
                <bdi>{titleOf(pack) ?? pack.filename}</bdi>
              </span>
              <Button
                variant="outline"
                size="sm"
                disabled={busy === `stage:${pack.filename}`}
                onClick={() => void step(`stage:${pack.filename}`, () => api.activateStagedDatapack(instanceId, chosen, pack.filename), true)}
              >
                {t("worlds.activate")}
              </Button>
            </div>
          ))}
        </section>
      )}
      {packs.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-10 text-sm text-muted-foreground">
          <Database aria-hidden className="size-8" />
          {t("worlds.noDatapacks")}
          <Button variant="primary" size="sm" className="mt-2" onClick={() => onBrowse(chosen)}>
            {t("worlds.browseDatapacks")}
          </Button>
        </div>
      ) : (
        <ul className="divide-y rounded-xl border">
          {packs.map((pack) => {
            const rowBusy = busy === pack.filename;
            const name = titleOf(pack) ?? withoutDisabled(pack.filename);
            const on = pack.enabled && !pack.disabled_by_world;
            return (
              <li key={pack.filename} className="flex items-center gap-3 p-3" data-testid="world-pack">
                <PackIcon pack={pack} />
                <div className="min-w-0 flex-1">
                  <p className={cx("truncate text-sm font-medium", !on && "text-muted-foreground line-through")}>
                    <bdi>{name}</bdi>
                  </p>
                  <p dir="ltr" className="truncate text-start text-xs text-muted-foreground">
                    {pack.version_number ?? <bdi>{formatBytes(pack.size, i18n.language)}</bdi>} · {pack.filename}
                  </p>
                  {pack.disabled_by_world && (
                    <p className="text-xs text-muted-foreground" data-testid="disabled-by-world">
                      {t("worlds.disabledByWorld", { name: withoutDisabled(pack.filename) })}
                    </p>
                  )}
                </div>
                {/* A file the world keeps off: renaming it cannot turn it on, so the switch only
                    stays for a file the launcher itself turned off. */}
                <Switch
                  checked={on}
                  disabled={rowBusy || (pack.disabled_by_world && pack.enabled)}
                  label={name}
                  onCheckedChange={() => void step(pack.filename, () => api.setWorldDatapackEnabled(instanceId, chosen, pack.filename, !pack.enabled), false)}
                />
                <Button
                  variant="ghost"
                  size="icon"
                  disabled={rowBusy}
                  aria-label={`${t("content.remove")} ${name}`}
                  className="hover:text-destructive"
                  onClick={() => {
                    if (!window.confirm(t("worlds.removeConfirm", { name: pack.filename }))) return;
                    void step(pack.filename, () => api.removeWorldDatapack(instanceId, chosen, pack.filename), true);
                  }}
                >
                  <Trash2 aria-hidden className="size-4" />
                </Button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
