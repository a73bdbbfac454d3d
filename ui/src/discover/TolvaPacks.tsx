// The "Tolva modpacks" tab: the maker's catalogue, one pack's releases and its review-then-install.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Package, RefreshCw, Search } from "lucide-react";
import { Button, ErrorLine, Input, ProgressBar, Select, Spinner } from "../components/ui";
import { api, newReviewId } from "../lib/bridge/api";
import type { Instance, ModpackRelease } from "../lib/bridge/types";
import { isModpackInstallCancelled, isReviewCancelled } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { formatBytes, formatOfTotal, loaderName } from "../lib/format";
import { Markdown } from "../components/Markdown";
import { Badge, LoadFailed } from "./parts";
import { packMatches, reviewPercent, reviewStageKey } from "./rules";
import type { ModpackInspection, TolvaPack, TolvaRelease } from "./types";
import { useCommandQuery, useLatestTurn } from "../lib/useCommandQuery";
import { useRunningReview } from "./useRunningReview";
import { imageSource } from "../lib/imageSource";

interface Callbacks {
  onInstalled: () => void;
  onOpenInstance: (instance: Instance) => void;
}

export function TolvaPackList({ onInstalled, onOpenInstance }: Callbacks) {
  const { t } = useTranslation();
  const [search, setSearch] = useState("");
  const [opened, setOpened] = useState<TolvaPack | null>(null);

  const catalogue = useCommandQuery(() => api.tolvaModpacks(), []);
  const packs = catalogue.data ?? [];
  const { loading, error, reload: load } = catalogue;

  if (opened) return <TolvaPackDetail key={opened.id} pack={opened} onBack={() => setOpened(null)} onInstalled={onInstalled} onOpenInstance={onOpenInstance} />;

  const shown = packs.filter((p) => packMatches(p, search));
  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h2 className="text-lg font-semibold">{t("tolvaPacks.title")}</h2>
          <p className="text-sm text-muted-foreground">{t("tolvaPacks.description")}</p>
        </div>
        <Button variant="outline" size="sm" disabled={loading} onClick={load}>
          <RefreshCw aria-hidden className="size-3.5" />
          {t("tolvaPacks.refresh")}
        </Button>
      </div>
      <div className="relative">
        <Search aria-hidden className="pointer-events-none absolute start-3 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
        <Input value={search} onChange={(e) => setSearch(e.target.value)} placeholder={t("tolvaPacks.search")} aria-label={t("tolvaPacks.search")} className="h-10 ps-9" />
      </div>
      {loading ? (
        <p className="flex items-center justify-center gap-2 py-16 text-sm text-muted-foreground">
          <Spinner /> {t("tolvaPacks.loading")}
        </p>
      ) : error ? (
        <LoadFailed title={t("tolvaPacks.loadError")} failure={error} retry={{ run: load }} />
      ) : shown.length === 0 ? (
        <p className="py-16 text-center text-sm text-muted-foreground">{search.trim() ? t("tolvaPacks.noMatches") : t("tolvaPacks.empty")}</p>
      ) : (
        <ul className="grid gap-4 sm:grid-cols-2 xl:grid-cols-3">
          {shown.map((pack) => {
            const versions = [...new Set((pack.releases ?? []).map((r) => r.minecraftVersion))].slice(0, 3);
            return (
              <li key={pack.id} className="flex flex-col overflow-hidden rounded-xl border bg-card" data-testid="pack">
                {imageSource(pack.coverUrl) ? (
                  <img src={imageSource(pack.coverUrl)} alt="" loading="lazy" className="aspect-[16/7] w-full object-cover" />
                ) : (
                  <div className="grid aspect-[16/7] w-full place-items-center bg-muted">
                    <Package aria-hidden className="size-10 text-muted-foreground" />
                  </div>
                )}
                <div className="flex flex-1 flex-col gap-2 p-4">
                  <div className="flex items-center gap-3">
                    {imageSource(pack.iconUrl) && <img src={imageSource(pack.iconUrl)} alt="" className="size-10 rounded-lg" />}
                    <div className="min-w-0">
                      <p className="truncate font-semibold">
                        <bdi>{pack.name}</bdi>
                      </p>
                      <p className="text-xs text-muted-foreground">{t("tolvaPacks.prepared")}</p>
                    </div>
                  </div>
                  {pack.summary && (
                    <p className="line-clamp-2 text-sm text-muted-foreground">
                      <bdi>{pack.summary}</bdi>
                    </p>
                  )}
                  <div className="flex flex-wrap gap-1.5">
                    {versions.map((v) => (
                      <Badge key={v} dir="ltr">
                        {v}
                      </Badge>
                    ))}
                    <Badge outline>{t("tolvaPacks.modsIncluded")}</Badge>
                  </div>
                  <Button variant="primary" className="mt-auto w-full" onClick={() => setOpened(pack)}>
                    {t("tolvaPacks.chooseRelease")}
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function descriptorOf(pack: TolvaPack, release: TolvaRelease): ModpackRelease {
  return {
    provider: "tolva",
    version_label: release.version,
    icon_url: pack.iconUrl ?? null,
    archive_url: release.archiveUrl,
    archive_filename: release.archiveFilename,
    archive_sha1: release.archiveSha1,
    archive_size: release.archiveSize,
  };
}

export function TolvaPackDetail({ pack, onBack, onInstalled, onOpenInstance }: Callbacks & { pack: TolvaPack; onBack: () => void }) {
  const { t, i18n } = useTranslation();
  const releases = pack.releases ?? [];
  const [releaseId, setReleaseId] = useState<number | null>(releases[0]?.id ?? null);
  const [name, setName] = useState(pack.name);
  const [inspection, setInspection] = useState<ModpackInspection | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const [created, setCreated] = useState<Instance | null>(null);
  const turn = useLatestTurn();
  const { reviewId, reviewRef, setReviewId, progress, setProgress } = useRunningReview(turn);
  const busyRef = useRef(false);
  const release = releases.find((r) => r.id === releaseId) ?? null;
  const projectText = `tolva:${pack.id}`;
  const versionText = release ? String(release.id) : "";

  // An instance already made from this release, unchanged since, can be opened instead.
  useEffect(() => {
    setInspection(null);
    setProgress(null);
    setCreated(null);
    setError(null);
  }, [pack.id, releaseId]); // eslint-disable-line react-hooks/exhaustive-deps
  const existingQuery = useCommandQuery(
    release
      ? async () => {
          for (const instance of await api.listInstances()) {
            const status = await api.modpackStatus(instance.id).catch(() => null);
            if (
              status &&
              status.provider === "tolva" &&
              status.project_id === projectText &&
              status.version_id === versionText &&
              status.status === "ready" &&
              status.modified === false
            )
              return instance;
          }
          return null;
        }
      : null,
    [pack.id, releaseId],
  );
  const existing = existingQuery.data ?? null;

  const act = async () => {
    if (!release || busyRef.current) return;
    const mine = turn.begin();
    busyRef.current = true;
    setBusy(true);
    setError(null);
    const descriptor = descriptorOf(pack, release);
    try {
      if (!inspection) {
        const id = newReviewId();
        setReviewId(id);
        const answer = await api.modpackPrepareRemote(projectText, versionText, id, descriptor);
        if (mine()) setInspection(answer);
      } else {
        const answer = await api.modpackInstallRemote(projectText, versionText, name.trim() || pack.name, [], descriptor);
        if (mine()) {
          setCreated((answer as { instance?: Instance }).instance ?? null);
          onInstalled();
        }
      }
    } catch (failure) {
      if (mine()) {
        const text = asFailure(failure);
        if (isModpackInstallCancelled(text)) setError(t("download.canceled"));
        else if (!isReviewCancelled(text)) setError(text);
      }
    } finally {
      if (mine()) {
        busyRef.current = false;
        setBusy(false);
        setReviewId(null);
        setProgress(null);
      }
    }
  };

  const cancel = () => {
    turn.drop();
    const id = reviewRef.current;
    if (id) api.modpackPrepareCancel(id).catch(() => {});
    setReviewId(null);
    busyRef.current = false;
    setBusy(false);
    setProgress(null);
  };

  const percent = reviewPercent(progress);
  const received = progress?.bytes ?? 0;
  const totalBytes = progress && progress.total_bytes > 0 ? progress.total_bytes : (release?.archiveSize ?? 0);

  return (
    <div className="space-y-5">
      <Button variant="ghost" size="sm" disabled={busy} onClick={onBack}>
        <ArrowLeft aria-hidden className="size-4 rtl:-scale-x-100" />
        {t("tolvaPacks.back")}
      </Button>
      {imageSource(pack.coverUrl) && <img src={imageSource(pack.coverUrl)} alt="" className="aspect-[16/5] w-full rounded-xl object-cover" />}
      <header className="flex items-center gap-4">
        {imageSource(pack.iconUrl) && <img src={imageSource(pack.iconUrl)} alt="" className="size-16 rounded-xl" />}
        <div>
          <h2 className="text-2xl font-semibold">
            <bdi>{pack.name}</bdi>
          </h2>
          <p className="text-sm text-muted-foreground">
            {t("tolvaPacks.prepared")}
            {(pack.authors ?? []).length > 0 ? ` · ${(pack.authors ?? []).join(", ")}` : ""}
          </p>
        </div>
      </header>
      <div className="flex flex-col gap-8 lg:flex-row lg:items-start">
        <div className="min-w-0 flex-1 space-y-3">
          {pack.summary && (
            <p className="text-sm">
              <bdi>{pack.summary}</bdi>
            </p>
          )}
          {pack.description && <Markdown text={pack.description} />}
          {pack.upstream && (
            <button type="button" className="text-sm text-primary hover:underline" onClick={() => void api.openUrl(pack.upstream!.url).catch(() => {})}>
              {t("tolvaPacks.originalProject", { provider: pack.upstream.provider === "modrinth" ? "Modrinth" : "CurseForge" })}
            </button>
          )}
        </div>
        <aside className="w-full space-y-3 rounded-xl border bg-card p-4 lg:w-80">
          <label className="block space-y-1 text-sm">
            <span className="font-medium">{t("tolvaPacks.release")}</span>
            <Select
              label={t("tolvaPacks.release")}
              value={releaseId === null ? "" : String(releaseId)}
              disabled={busy}
              valueDir="ltr"
              onValueChange={(v) => setReleaseId(Number(v))}
              options={releases.map((r) => ({ value: String(r.id), label: `${r.version} · ${r.minecraftVersion} · ${loaderName(r.loader)}` }))}
            />
          </label>
          {release && (
            <dl className="space-y-1.5 text-sm">
              <Row label={t("modpack.minecraft")} value={<span dir="ltr">{release.minecraftVersion}</span>} />
              <Row label={t("tolvaPacks.loader")} value={<span dir="ltr">{`${loaderName(release.loader)} ${release.loaderVersion ?? ""}`.trim()}</span>} />
              <Row label={t("tolvaPacks.downloadSize")} value={<bdi>{formatBytes(release.archiveSize, i18n.language)}</bdi>} />
              {release.minimumMemory ? <Row label={t("tolvaPacks.memory")} value={<bdi>{formatBytes(release.minimumMemory * 1024 * 1024, i18n.language)}</bdi>} /> : null}
            </dl>
          )}
          <p className="text-xs text-muted-foreground">{t("tolvaPacks.runtimeNote")}</p>
          {release?.changelog && (
            <p className="max-h-40 overflow-y-auto whitespace-pre-line rounded-lg bg-muted/50 p-2 text-xs">
              <bdi>{release.changelog}</bdi>
            </p>
          )}
          {existing && !created && (
            <Button variant="outline" className="w-full" disabled={busy} onClick={() => onOpenInstance(existing)}>
              {t("tolvaPacks.openInstalled")}
            </Button>
          )}
          {inspection && !created && (
            <>
              <label className="block space-y-1 text-sm">
                <span className="font-medium">{t("tolvaPacks.instanceName")}</span>
                <Input value={name} dir="auto" disabled={busy} onChange={(e) => setName(e.target.value)} />
              </label>
              <p className="text-xs text-emerald-600 dark:text-emerald-400">{t("tolvaPacks.readyToInstall")}</p>
            </>
          )}
          <ErrorLine text={error} />
          {reviewId && (
            <div className="space-y-2">
              <p className="text-sm">{t(reviewStageKey(progress))}</p>
              {percent === null ? (
                <div role="progressbar" aria-label={t(reviewStageKey(progress))} className="h-1.5 w-full overflow-hidden rounded-full bg-muted">
                  <div className="h-full w-1/3 animate-pulse rounded-full bg-primary" />
                </div>
              ) : (
                <ProgressBar value={percent} label={t(reviewStageKey(progress))} />
              )}
              <p className="text-start text-xs tabular-nums text-muted-foreground">
                <bdi>{formatOfTotal(formatBytes(received, i18n.language), formatBytes(totalBytes, i18n.language), i18n.language)}</bdi>
              </p>
              <Button size="sm" variant="outline" onClick={cancel}>
                {t("download.cancel")}
              </Button>
            </div>
          )}
          {created ? (
            <Button variant="primary" className="w-full" onClick={() => onOpenInstance(created)}>
              {t("tolvaPacks.openInstalled")}
            </Button>
          ) : (
            <Button variant="primary" className="w-full" disabled={busy || !release} onClick={() => void act()}>
              {busy && <Spinner />}
              {busy ? t("tolvaPacks.installing") : inspection ? t("tolvaPacks.install") : t("tolvaPacks.review")}
            </Button>
          )}
        </aside>
      </div>
    </div>
  );
}

function Row({ label, value }: { label: string; value: React.ReactNode }) {
  return (
    <div className="flex justify-between gap-3">
      <dt className="text-muted-foreground">{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}
