// The join dialog: which instance the game starts on for the current server, or what to make.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { AlertTriangle, Box, Cpu, FileCog, FileText, Image as ImageIcon, Play, RefreshCw, Sparkles } from "lucide-react";
import { DialogFrame } from "../components/Dialog";
import { Button, Checkbox, ErrorLine, ProgressBar, Spinner, cx } from "../components/ui";
import { api, newReviewId } from "../lib/bridge/api";
import { events, subscribeWhileMounted } from "../lib/bridge/events";
import { LOADER } from "../lib/bridge/loaders.gen";
import type { Instance, Json, Record_, ReviewProgress } from "../lib/bridge/types";
import { isCancelled, isReviewCancelled } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { ErrorCard } from "../lib/errors/ErrorCard";
import { formatBytes, formatOfTotal, loaderName } from "../lib/format";
import { downloadTasks } from "../downloads/store";
import { InstanceIcon } from "../instances/InstanceIcon";
import { LoaderBadge } from "../instances/LoaderBadge";
import { connectModel, packErrorKey } from "./connectModel";
import { ServerIcon } from "./common";
import { JoinReported, loaderDisplay, modDisplayName, normalizeTarget, profileEnabled, type ClientProfile, type ConnectTarget, type ProfileFile } from "./target";
import { useLatestTurn } from "../lib/useCommandQuery";

export interface ConnectDialogProps {
  target: ConnectTarget | null;
  instances: Instance[];
  preferred: Instance | null;
  modpackStatus: Record<number, Record_ | null | undefined>;
  refreshing: boolean;
  busy: boolean;
  onClose: () => void;
  onPick: (instance: Instance) => void;
  onRetry: (target: ConnectTarget) => Promise<void> | void;
  onInstallPack: (target: ConnectTarget, optionalPaths: string[]) => void;
  onCreate: (target: ConnectTarget) => void;
  onQuickCreate: (target: ConnectTarget) => Promise<void>;
  onSyncProfile: (target: ConnectTarget, profile: ClientProfile) => Promise<void>;
}

export function ConnectDialog(props: ConnectDialogProps) {
  const { target } = props;
  // A profile sync keeps the dialog open: its Cancel cancels the sync's download instead.
  const [locked, setLocked] = useState(false);
  const dedicated = !!target && profileEnabled(target.client_profile) && (target.client_profile.isolationMode ?? "dedicated") === "dedicated" && !!target.content_key;
  return (
    <DialogFrame
      open={target !== null}
      onOpenChange={(o) => !o && props.onClose()}
      locked={locked && dedicated}
      width="md"
      title={target ? <TitleOf target={target} dedicated={dedicated} /> : ""}
      className="max-h-[calc(100vh-3rem)] overflow-y-auto"
    >
      {target && (dedicated ? <ProfileView {...props} target={target} profile={target.client_profile as ClientProfile} onSyncing={setLocked} /> : <InstancesChoice {...props} target={target} />)}
    </DialogFrame>
  );
}

function TitleOf({ target, dedicated }: { target: ConnectTarget; dedicated: boolean }) {
  const { t } = useTranslation();
  const profile = target.client_profile;
  const name = dedicated ? profile?.instanceName || target.name : target.name;
  return <span>{dedicated ? <bdi>{name}</bdi> : t("connect.title", { name })}</span>;
}

type Review = Record_ & { files?: Json[]; optional_files?: Json[]; warnings?: Json[] };

const pathOf = (f: Json): string => (typeof f === "string" ? f : f && typeof f === "object" && !Array.isArray(f) && typeof f.path === "string" ? f.path : "");
const lastSegment = (p: string) => p.split("/").filter(Boolean).pop() ?? p;

function InstancesChoice(props: ConnectDialogProps & { target: ConnectTarget }) {
  const { t, i18n } = useTranslation();
  const target = useMemo(() => normalizeTarget(props.target), [props.target]);
  const pack = target.client_pack ?? null;
  const [choice, setChoice] = useState<number | null>(null);
  const [others, setOthers] = useState(false);
  const [quick, setQuick] = useState(false);
  const [quickError, setQuickError] = useState<Failure | null>(null);
  const [retrying, setRetrying] = useState(false);

  // Review of the required pack.
  const [review, setReview] = useState<Review | null>(null);
  const [optional, setOptional] = useState<string[]>([]);
  const [reviewing, setReviewing] = useState(false);
  const [progress, setProgress] = useState<ReviewProgress | null>(null);
  const [reviewError, setReviewError] = useState<Failure | null>(null);
  const reviewId = useRef<string | null>(null);
  const turn = useLatestTurn();

  // Statuses fetched by the dialog itself while a pack is required.
  const [ownStatus, setOwnStatus] = useState<Record<number, Record_ | null>>({});
  const [checking, setChecking] = useState(false);

  const cancelReview = () => {
    turn.drop();
    const id = reviewId.current;
    reviewId.current = null;
    setReviewing(false);
    setProgress(null);
    setReviewError(null);
    if (id) void api.modpackPrepareCancel(id).catch(() => {});
  };

  // A new target starts the choice afresh (a running review is cancelled).
  useEffect(() => {
    setChoice(null);
    setOthers(false);
    setOptional([]);
    setReview(null);
    if (reviewId.current) cancelReview();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.target]);

  // Closing the dialog cancels a running review.
  useEffect(
    () => () => {
      if (reviewId.current) {
        const id = reviewId.current;
        reviewId.current = null;
        void api.modpackPrepareCancel(id).catch(() => {});
      }
    },
    [],
  );

  useEffect(
    () =>
      subscribeWhileMounted(() =>
        events.modpackReviewProgress((p) => {
          if (reviewId.current && p && p.operation_id === reviewId.current) setProgress(p);
        }),
      ),
    [],
  );

  const instanceIds = props.instances.map((i) => i.id).join(",");
  const packKey = pack ? `${pack.status}|${pack.project_id}|${pack.version_id}` : "";
  const packRequired = pack?.status === "ready" && !!pack.project_id && !!pack.version_id;
  useEffect(() => {
    if (!packRequired || props.instances.length === 0) {
      setOwnStatus({});
      return;
    }
    let live = true;
    setChecking(true);
    void Promise.all(
      props.instances.map((i) =>
        api.modpackStatus(i.id).then(
          (s) => [i.id, s] as const,
          () => null,
        ),
      ),
    ).then((pairs) => {
      if (!live) return;
      const map: Record<number, Record_ | null> = {};
      for (const pair of pairs) if (pair) map[pair[0]] = pair[1];
      setOwnStatus(map);
      setChecking(false);
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [instanceIds, packKey, packRequired]);

  const statusOf = (id: number) => (id in ownStatus ? ownStatus[id] : props.modpackStatus[id]);
  const hasStatus = (id: number) => id in ownStatus || id in props.modpackStatus;
  const m = connectModel({
    target,
    instances: props.instances,
    preferred: props.preferred,
    statusOf,
    hasStatus,
    choice,
    busy: props.busy,
    reviewing,
    checking,
    refreshing: props.refreshing,
  });
  const game = target.gameVersion;
  const content = target.client_content ?? null;
  const files = (content?.files ?? []) as Array<Record_>;

  const startReview = async () => {
    if (!pack?.project_id || !pack.version_id || m.disabledAll) return;
    const gen = turn.begin();
    const id = newReviewId();
    reviewId.current = id;
    setReviewing(true);
    setProgress(null);
    setReviewError(null);
    try {
      const result = await api.modpackPrepareRemote(pack.project_id, pack.version_id, id, pack);
      if (gen()) setReview(result as Review);
    } catch (failure) {
      const text = asFailure(failure);
      if (gen() && !isReviewCancelled(text)) setReviewError(text);
    } finally {
      if (gen()) {
        setReviewing(false);
        setProgress(null);
        reviewId.current = null;
      }
    }
  };

  const quickCreate = async () => {
    if (quick || m.disabledAll) return;
    setQuick(true);
    setQuickError(null);
    try {
      await props.onQuickCreate(props.target);
    } catch (failure) {
      if (!(failure instanceof JoinReported)) setQuickError(asFailure(failure));
    } finally {
      setQuick(false);
    }
  };

  const retry = async () => {
    setRetrying(true);
    try {
      await props.onRetry(props.target);
    } finally {
      setRetrying(false);
    }
  };

  // Description.
  let description: string | null = null;
  if (m.noPack && m.chosen && m.primary.length <= 1 && !m.hasMods) description = `${t("connect.playOn")} ${m.chosen.name}`;
  else if (m.noPack && m.primary.length > 1 && !m.hasMods) description = t("connect.whichOne");
  else if (m.noPack && m.needsOwn && !m.hasMods) description = t("connect.needsOwn");
  else if (!m.noPack && !(m.eligible.length > 0 && m.hasMods)) {
    if (m.eligible.length === 0 && !m.disabledAll && m.contentLoader && game) description = t("connect.needsNew", { version: game, loader: loaderDisplay(m.contentLoader) });
    else if (game) description = t("connect.packNeeds", { version: game });
    else description = t("connect.unknownVersion");
  }

  const packStatusLine = (() => {
    if (!pack || pack.status === "none") return null;
    switch (pack.status) {
      case "ready":
        return `${pack.version_label || t("connect.exactRelease")} · ${pack.minecraft_version || game || "Minecraft"}`;
      case "installing":
        return t("connect.packInstalling");
      case "unconfigured":
        return t("connect.packUnconfigured");
      case "expired":
        return t("connect.packExpired");
      default:
        return packErrorKey(pack) ? null : t("connect.packUnavailable");
    }
  })();
  const errorKey = packErrorKey(pack);
  const percent = progress ? (progress.total_bytes > 0 ? Math.min(100, (progress.bytes / progress.total_bytes) * 100) : progress.total > 0 ? Math.min(100, (progress.done / progress.total) * 100) : null) : null;
  const selectable = m.noPack || m.hasMods;
  const selectedInvalid = !m.selected || m.isIneligible(m.selected);

  const instanceButton = (i: Instance, side = false) => {
    const wrongGame = !m.matches(i) || (m.packRequired && !m.matchesPack(i));
    const pressed = selectable ? m.selected?.id === i.id : undefined;
    return (
      <li key={i.id}>
        <button
          type="button"
          aria-pressed={pressed}
          disabled={m.disabledAll || m.isIneligible(i) || (side && quick)}
          onClick={() => (selectable ? setChoice(i.id) : props.onPick(i))}
          className={cx(
            "flex w-full items-center gap-3 rounded-xl border p-2.5 text-start transition-colors hover:bg-accent/60 disabled:pointer-events-none disabled:opacity-50",
            pressed && "border-primary bg-primary/10",
          )}
        >
          <InstanceIcon instance={i} modpackStatus={statusOf(i.id)} size={2.25} />
          <span className="min-w-0 flex-1">
            <span className="block truncate font-medium">
              <bdi>{i.name}</bdi>
            </span>
            <span className="flex flex-wrap items-center gap-1.5 text-xs text-muted-foreground">
              <bdi dir="ltr" className={cx((side || wrongGame) && "text-amber-600 dark:text-amber-400")}>
                {i.game}
              </bdi>
              <span>· {loaderDisplay(i.loader)}</span>
              {m.recommended?.id === i.id && <span className="rounded-full bg-primary/15 px-1.5 text-[10px] font-medium text-primary">{t("connect.recommended")}</span>}
              {m.matchesPack(i) && <span className="rounded-full bg-emerald-500/15 px-1.5 text-[10px] font-medium text-emerald-600 dark:text-emerald-400">{t("connect.packMatch")}</span>}
            </span>
            {m.packRequired && !m.matchesPack(i) && <span className="block text-[11px] text-amber-600 dark:text-amber-400">{t("connect.packMismatch")}</span>}
            {m.contentLoader && i.loader !== m.contentLoader && (!game || i.game === game) && (
              <span className="block text-[11px] text-amber-600 dark:text-amber-400">{t("connect.loaderMismatch")}</span>
            )}
          </span>
        </button>
      </li>
    );
  };

  const othersLabel = others
    ? t("connect.hideOthers")
    : m.side.length > 0 && m.ineligible.length === 0
      ? t("connect.otherVersions", { count: m.side.length })
      : m.side.length === 0
        ? t("connect.otherInstances", { count: m.ineligible.length })
        : t("connect.otherMinecrafts");

  const optionalFiles = (review?.optional_files ?? []).map(pathOf).filter(Boolean);

  return (
    <div className="flex flex-col gap-4" data-testid="connect-dialog">
      {description && (
        <p className="-mt-3 text-sm text-muted-foreground" dir="auto">
          {description}
        </p>
      )}
      {m.hasMods && (
        <div className="rounded-xl border bg-muted/30 p-3 text-sm">
          {files.length > 1 && (
            <p className="mb-1 flex items-center justify-between font-medium">
              {t("connect.modsHeading")}
              <span className="text-xs font-normal text-muted-foreground">{t("connect.modCount", { count: files.length })}</span>
            </p>
          )}
          <ul className="flex flex-wrap gap-1.5">
            {files.map((f, index) => {
              const filename = typeof f.filename === "string" ? f.filename : "";
              return (
                <li key={`${filename}-${index}`} title={filename} className="rounded-md bg-background px-2 py-0.5 text-xs">
                  <bdi>{modDisplayName(filename)}</bdi>
                </li>
              );
            })}
          </ul>
          <p className="mt-2 text-xs text-muted-foreground" dir="auto">
            {files.length > 1 && m.chosen && m.primary.length <= 1
              ? `${t("connect.goesOnMany")} ${m.chosen.name}`
              : m.chosen && m.primary.length <= 1
                ? `${t("connect.goesOn")} ${m.chosen.name}`
                : m.primary.length > 1
                  ? t("connect.pickBelow")
                  : files.length > 1
                    ? t("connect.goesOnNew")
                    : t("connect.goesOnNewOne")}
          </p>
        </div>
      )}
      {!m.noPack && m.contentLoader && m.eligible.length === 0 && m.ranked.some((i) => !m.matches(i)) && (
        <p className="text-sm text-amber-700 dark:text-amber-300">
          {game ? t("connect.onlyThisInstance", { loader: loaderDisplay(m.contentLoader), version: game }) : t("connect.loaderLocked", { loader: loaderDisplay(m.contentLoader) })}
        </p>
      )}
      {pack && pack.status !== "none" && (
        <div className="flex items-center gap-3 rounded-xl border p-3">
          <Box aria-hidden className="size-5 text-primary" />
          <div className="min-w-0">
            <p className="truncate text-sm font-medium">
              <bdi>{pack.name || t("connect.serverPack")}</bdi>
            </p>
            {packStatusLine && (
              <p className="text-xs text-muted-foreground">
                <bdi dir="auto">{packStatusLine}</bdi>
              </p>
            )}
          </div>
        </div>
      )}
      {m.blocked && (
        <div role="alert" className="rounded-lg bg-destructive/10 px-3 py-2 text-sm text-destructive">
          <p>{t("connect.contentBlocked")}</p>
          <ul className="mt-1 list-disc ps-5">
            {(content?.gaps ?? []).map((g, index) => (
              <li key={index}>
                <bdi>{g.name}</bdi>
              </li>
            ))}
          </ul>
        </div>
      )}
      {m.loaderConflict && !m.blocked && <ErrorLine text={t("connect.loaderMismatch")} />}
      {target.client_pack_error && <ErrorLine text={t("connect.packCheckFailed")} />}
      {errorKey && <ErrorLine text={t(errorKey)} />}
      {props.refreshing && (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner />
          {t("connect.checkingServer")}
        </p>
      )}
      {props.busy && <p className="text-sm text-muted-foreground">{t("connect.busy")}</p>}
      {m.packRequired && (checking || m.packPending) && (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner />
          {t("connect.checkingInstances")}
        </p>
      )}
      {reviewing && (
        <div className="flex flex-col gap-2 rounded-xl border p-3 text-sm">
          <p className="flex justify-between">
            <span>
              {progress?.stage === "downloading" ? t("modpack.reviewStageDownloading") : progress?.stage === "inspecting" ? t("modpack.reviewStageInspecting") : t("modpack.reviewStageResolving")}
            </span>
            {progress && progress.total_bytes > 0 && (
              <bdi className="text-xs text-muted-foreground">{formatOfTotal(formatBytes(progress.bytes, i18n.language), formatBytes(progress.total_bytes, i18n.language), i18n.language)}</bdi>
            )}
          </p>
          {percent !== null ? <ProgressBar value={percent} label={t("modpack.preparingReview")} /> : <div role="progressbar" aria-label={t("modpack.preparingReview")} className="h-1.5 w-full animate-pulse rounded-full bg-primary/30" />}
          {progress?.current && (
            <p dir="ltr" className="truncate font-mono text-xs text-muted-foreground">
              {lastSegment(progress.current)}
            </p>
          )}
        </div>
      )}
      {reviewError && <ErrorCard error={reviewError} variant="inline" compact autoDismissMs={0} onDismiss={() => setReviewError(null)} />}
      {review && (
        <div className="flex flex-col gap-2 rounded-xl border p-3 text-sm">
          <p className="font-medium">{t("modpack.reviewReady")}</p>
          <p className="text-xs text-muted-foreground">
            <bdi>{t("tasks.minecraft", { version: String(review.minecraft_version ?? "") })}</bdi>
            {" · "}
            <bdi dir="ltr">{[review.loader ? loaderName(String(review.loader)) : "", review.loader_version].filter(Boolean).join(" ")}</bdi>
            {" · "}
            <bdi>{formatBytes(Number(review.total_size ?? 0), i18n.language)}</bdi>
          </p>
          <p className="text-xs">{t("modpack.requiredFiles", { count: (review.files ?? []).length })}</p>
          {optionalFiles.length > 0 && (
            <div className="flex flex-col gap-1">
              <p className="text-xs font-medium">{t("modpack.optionalFiles")}</p>
              {optionalFiles.map((path) => (
                <label key={path} className={cx("flex items-center gap-2 text-xs", props.busy && "opacity-50")}>
                  <Checkbox
                    checked={optional.includes(path)}
                    label={path}
                    onCheckedChange={(on) => !props.busy && setOptional((o) => (on ? [...o, path] : o.filter((p) => p !== path)))}
                  />
                  <span dir="ltr" className="font-mono">
                    {path}
                  </span>
                </label>
              ))}
            </div>
          )}
          {(review.warnings ?? []).map((w, index) => (
            <p key={index} className="text-xs text-amber-700 dark:text-amber-300" dir="auto">
              {String(w)}
            </p>
          ))}
        </div>
      )}
      {m.needsOwn && game && (
        <p className="flex items-center gap-2 rounded-xl border border-dashed p-3 text-sm">
          <LoaderBadge loader={m.contentLoader || LOADER.vanilla} size={1.5} decorative />
          <bdi dir="ltr">{m.contentLoader ? `${loaderDisplay(m.contentLoader)} · ${game}` : game}</bdi>
        </p>
      )}
      {props.instances.length === 0 && !m.packError && !m.needsOwn ? (
        <p className="rounded-xl border border-dashed p-4 text-center text-sm text-muted-foreground">{m.packRequired ? t("connect.noPackInstances") : t("connect.noInstances")}</p>
      ) : (
        m.shown.length > 0 && (!m.noPack || m.shown.length > 1) && <ul className="flex max-h-72 flex-col gap-1.5 overflow-y-auto">{m.shown.map((i) => instanceButton(i))}</ul>
      )}
      {others && m.othersCount > 0 && (
        <ul className="flex flex-col gap-1.5">
          {m.side.map((i) => instanceButton(i, true))}
          {m.ineligible.map((i) => (
            <li key={i.id} className="flex items-center gap-3 rounded-xl p-2.5 opacity-60">
              <InstanceIcon instance={i} size={2} />
              <span className="min-w-0 flex-1 truncate text-sm">
                <bdi>{i.name}</bdi>
              </span>
              <bdi dir="ltr" className="text-xs text-amber-600 dark:text-amber-400">
                {i.game}
              </bdi>
            </li>
          ))}
        </ul>
      )}

      {quickError && <ErrorCard error={quickError} variant="inline" compact autoDismissMs={0} onDismiss={() => setQuickError(null)} />}
      <div className="flex flex-wrap items-center justify-end gap-2 border-t pt-4">
        {m.othersCount > 0 && (
          <Button variant="ghost" size="sm" className="me-auto" onClick={() => setOthers((o) => !o)}>
            {othersLabel}
          </Button>
        )}
        {m.sideChosen && m.primary[0] && (
          <Button variant="ghost" size="sm" onClick={() => setChoice(null)}>
            {`${t("connect.useMatch")} ${m.primary[0].name}`}
          </Button>
        )}
        {m.sideOnly && (
          <Button variant="ghost" size="sm" onClick={() => setChoice(null)}>
            {t("connect.useRightOne")}
          </Button>
        )}
        {m.needsOwn && !m.sideChosen && (
          <>
            <Button variant="ghost" disabled={m.disabledAll || quick} onClick={() => props.onCreate(props.target)}>
              {t("connect.chooseDetails")}
            </Button>
            <Button variant="primary" disabled={m.disabledAll || quick} onClick={() => void quickCreate()}>
              {quick ? <Spinner /> : <Sparkles aria-hidden className="size-4" />}
              {quick ? t("connect.making") : t("connect.makeAndPlay")}
            </Button>
          </>
        )}
        {m.noPack && m.selected && (m.primary.some((i) => i.id === m.selected?.id) || m.side.some((i) => i.id === m.selected?.id)) && (
          <Button
            variant="primary"
            disabled={quick || (m.sideOnly ? m.disabledAll : !m.selected || selectedInvalid || m.disabledAll)}
            onClick={() => m.selected && props.onPick(m.selected)}
          >
            <Play aria-hidden className="size-4 fill-current" />
            {m.hasMods ? t("connect.addAndPlay") : t("connect.play")}
          </Button>
        )}
        {!m.noPack && m.hasMods && m.eligible.length > 0 && (
          <Button variant="primary" disabled={!m.selected || selectedInvalid || m.disabledAll} onClick={() => m.selected && props.onPick(m.selected)}>
            {t("connect.installAndJoin")}
          </Button>
        )}
        {m.noPack && !m.packError && !m.blocked && !m.loaderConflict && m.primary.length === 0 && !game && (
          <Button variant={m.hasMods && m.eligible.length === 0 ? "primary" : "outline"} disabled={m.disabledAll} onClick={() => props.onCreate(props.target)}>
            {t("connect.create")}
          </Button>
        )}
        {m.packError && (
          <Button variant="outline" disabled={props.busy || retrying || ((target.serverId === null || target.serverId === undefined) && !target.shareCode)} onClick={() => void retry()}>
            {retrying ? <Spinner /> : <RefreshCw aria-hidden className="size-4" />}
            {t("connect.retry")}
          </Button>
        )}
        {m.packRequired && m.packInstance && !review && !m.blocked && !m.loaderConflict && (!m.contentLoader || m.packInstance.loader === m.contentLoader) && (
          <Button variant="primary" disabled={m.disabledAll} onClick={() => m.packInstance && props.onPick(m.packInstance)}>
            {t("connect.joinExisting")}
          </Button>
        )}
        {m.packRequired && (
          <Button
            variant={m.packInstance && !review ? "outline" : "primary"}
            disabled={m.disabledAll || m.blocked || m.loaderConflict}
            onClick={() => (review ? props.onInstallPack(props.target, optional) : void startReview())}
          >
            {review ? t("connect.installPack") : m.packInstance ? t("connect.reviewClean") : t("modpack.reviewRelease")}
          </Button>
        )}
        {reviewing ? (
          <Button variant="ghost" onClick={cancelReview}>
            {t("modpack.cancelReview")}
          </Button>
        ) : (
          <Button variant="ghost" onClick={props.onClose}>
            {t("connect.cancel")}
          </Button>
        )}
      </div>
    </div>
  );
}

function fileIcon(kind: string | undefined) {
  if (kind === "config" || kind === "override") return FileCog;
  if (kind === "resourcepack" || kind === "shaderpack") return ImageIcon;
  return FileText;
}

function ProfileView(props: ConnectDialogProps & { target: ConnectTarget; profile: ClientProfile; onSyncing: (on: boolean) => void }) {
  const { t, i18n } = useTranslation();
  const { target, profile } = props;
  const key = target.content_key as string;
  const [plan, setPlan] = useState<Record_ | null>(null);
  const [memory, setMemory] = useState<number | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [syncError, setSyncError] = useState<Failure | null>(null);
  const main = useRef<HTMLButtonElement>(null);
  const { onSyncing } = props;
  useEffect(() => {
    onSyncing(syncing);
    return () => onSyncing(false);
  }, [syncing, onSyncing]);
  const tasks = useSyncExternalStore(downloadTasks.subscribe, downloadTasks.snapshot);

  const profileJson = JSON.stringify(profile);
  useEffect(() => {
    let live = true;
    setSyncError(null);
    void Promise.all([api.planClientProfileSync(key, profile as Json).catch(() => null), api.systemMemoryMb().catch(() => null)]).then(([p, mem]) => {
      if (!live) return;
      setPlan((p as Record_ | null) ?? null);
      setMemory(typeof mem === "number" ? mem : null);
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, profileJson]);

  useEffect(() => {
    main.current?.focus();
  }, []);

  const sync = async () => {
    if (props.busy || props.refreshing || syncing) return;
    setSyncing(true);
    setSyncError(null);
    try {
      await props.onSyncProfile(target, profile);
    } catch (failure) {
      const text = asFailure(failure);
      if (!(failure instanceof JoinReported) && !isCancelled(text)) setSyncError(text);
    } finally {
      setSyncing(false);
    }
  };

  const cancel = () => {
    if (!syncing) {
      props.onClose();
      return;
    }
    const task = tasks.find((x) => x.status === "active");
    if (!task) return;
    downloadTasks.canceling(task.id);
    api.downloadCancel(task.id).catch(() => downloadTasks.cancelFailed(task.id));
  };

  const ram = profile.recommendedMemoryMb ?? profile.minMemoryMb ?? null;
  const jvm = profile.jvmArgs ?? [];
  const files = (profile.files ?? []) as ProfileFile[];
  const low = profile.minMemoryMb && memory !== null && memory < profile.minMemoryMb;
  const num = (k: string) => (typeof plan?.[k] === "number" ? (plan[k] as number) : 0);
  const loader = profile.loader ?? LOADER.vanilla;

  return (
    <div className="flex flex-col gap-4" data-testid="profile-view">
      <div className="-mt-3 flex items-center gap-3">
        <ServerIcon src={profile.iconUrl || target.iconUrl} loader={loader} size={3} />
        <p className="text-sm text-muted-foreground">{t("connect.profileDedicatedDesc")}</p>
      </div>
      <div className="flex flex-wrap gap-2 text-xs">
        <span className="inline-flex items-center gap-1.5 rounded-full bg-muted px-2 py-1">
          <LoaderBadge loader={loader} size={1} decorative />
          <bdi dir="ltr">{`${profile.gameVersion ?? ""} · ${loaderDisplay(loader)}${profile.loaderVersion ? ` ${profile.loaderVersion}` : ""}`}</bdi>
        </span>
        {ram !== null && <span className="rounded-full bg-muted px-2 py-1">{t("connect.profileRamBadge", { ram })}</span>}
        {jvm.length > 0 && (
          <span className="inline-flex items-center gap-1 rounded-full bg-muted px-2 py-1">
            <Cpu aria-hidden className="size-3" />
            {t("connect.profileJvmBadge", { count: jvm.length })}
          </span>
        )}
      </div>
      {plan && (
        <div className="rounded-xl border bg-muted/30 p-3 text-sm" data-testid="profile-plan">
          <p>
            {plan.upToDate === true
              ? t("connect.profileUpToDate")
              : plan.needsCreate === true
                ? t("connect.profileWillCreate", { count: num("filesToDownload") })
                : t("connect.profileWillSync", { download: num("filesToDownload"), overwrite: num("filesToOverwrite"), remove: num("filesToRemove") })}
          </p>
          {num("totalDownloadBytes") > 0 && (
            <p className="text-xs text-muted-foreground">
              <bdi>{formatBytes(num("totalDownloadBytes"), i18n.language)}</bdi>
            </p>
          )}
          {plan.needsCreate !== true && plan.needsRuntimeChange === true && (
            <p className="text-xs text-muted-foreground">{t("connect.profileRuntimeUpdate", { loader: loaderDisplay(loader), version: profile.loaderVersion || profile.gameVersion || "" })}</p>
          )}
        </div>
      )}
      {low && (
        <p role="alert" className="flex items-center gap-2 rounded-lg bg-amber-500/10 px-3 py-2 text-sm text-amber-700 dark:text-amber-300">
          <AlertTriangle aria-hidden className="size-4 shrink-0" />
          {t("connect.profileLowRam", { min: profile.minMemoryMb ?? 0, system: memory ?? 0 })}
        </p>
      )}
      {files.length > 0 && (
        <div className="flex flex-col gap-1">
          <p className="text-sm font-medium">{t("connect.profileDedicatedFiles", { count: files.length })}</p>
          <ul className="flex max-h-48 flex-col gap-1 overflow-y-auto">
            {files.map((f, index) => {
              const Icon = fileIcon(f.kind);
              return (
                <li key={f.id ?? index} className="flex items-center gap-2 rounded-lg px-2 py-1 text-xs hover:bg-muted/50">
                  <Icon aria-hidden className="size-3.5 shrink-0 text-muted-foreground" />
                  <span className="min-w-0 flex-1">
                    <span className="block truncate">
                      <bdi>{f.displayName}</bdi>
                    </span>
                    <span dir="ltr" className="block truncate font-mono text-[10px] text-muted-foreground">
                      {f.targetPath}
                    </span>
                  </span>
                  <span className="rounded-full bg-muted px-1.5 text-[10px]">{f.syncPolicy === "overwrite" ? t("connect.profileOverwrite") : t("connect.profileDefaultOnce")}</span>
                </li>
              );
            })}
          </ul>
        </div>
      )}
      {props.refreshing && (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner />
          {t("connect.checkingServer")}
        </p>
      )}
      {syncError && <ErrorCard error={syncError} variant="inline" compact autoDismissMs={0} onDismiss={() => setSyncError(null)} />}
      <div className="flex justify-end gap-2 border-t pt-4">
        <Button variant="ghost" onClick={cancel}>
          {t("connect.cancel")}
        </Button>
        <Button ref={main} variant="primary" disabled={props.busy || props.refreshing || syncing} onClick={() => void sync()}>
          {syncing ? <Spinner /> : <Play aria-hidden className="size-4 fill-current" />}
          {syncing ? t("connect.profileSyncing") : plan?.upToDate === true ? t("connect.play") : t("connect.profileSyncAndPlay")}
        </Button>
      </div>
    </div>
  );
}
