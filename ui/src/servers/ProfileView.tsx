// The join dialog for a server with a dedicated client profile: what syncing it will do, and the
// sync that makes or updates its instance before the game starts.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { AlertTriangle, Cpu, FileCog, FileText, Image as ImageIcon, Play } from "lucide-react";
import { Button, Spinner } from "../components/ui";
import { api } from "../lib/bridge/api";
import { LOADER } from "../lib/bridge/loaders.gen";
import type { Json } from "../lib/bridge/types";
import { isCancelled } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { ErrorCard } from "../lib/errors/ErrorCard";
import { formatBytes } from "../lib/format";
import { useCommandQuery } from "../lib/useCommandQuery";
import { downloadTasks } from "../downloads/store";
import { LoaderBadge } from "../instances/LoaderBadge";
import { ServerIcon } from "./common";
import { JoinReported, loaderDisplay, type ClientProfile, type ConnectTarget } from "./target";
import type { ClientProfileFile as ProfileFile } from "../lib/bridge/types";

export interface ProfileViewProps {
  target: ConnectTarget;
  profile: ClientProfile;
  refreshing: boolean;
  busy: boolean;
  onClose: () => void;
  onSyncProfile: (target: ConnectTarget, profile: ClientProfile) => Promise<void>;
  /** Told while a sync runs, so the dialog stays open and its Cancel cancels the download. */
  onSyncing: (on: boolean) => void;
}

function fileIcon(kind: string | undefined) {
  if (kind === "config" || kind === "override") return FileCog;
  if (kind === "resourcepack" || kind === "shaderpack") return ImageIcon;
  return FileText;
}

export function ProfileView(props: ProfileViewProps) {
  const { t, i18n } = useTranslation();
  const { target, profile } = props;
  const key = target.content_key as string;
  const [syncing, setSyncing] = useState(false);
  const [syncError, setSyncError] = useState<Failure | null>(null);
  const main = useRef<HTMLButtonElement>(null);
  const { onSyncing } = props;
  useEffect(() => {
    onSyncing(syncing);
    return () => onSyncing(false);
  }, [syncing, onSyncing]);
  const tasks = useSyncExternalStore(downloadTasks.subscribe, downloadTasks.snapshot);

  // The plan and the machine's memory are only shown when known: a failure of either shows nothing.
  const profileJson = JSON.stringify(profile);
  const facts = useCommandQuery(() => Promise.all([api.planClientProfileSync(key, profile as Json).catch(() => null), api.systemMemoryMb().catch(() => null)]), [key, profileJson]);
  const plan = facts.data?.[0] ?? null;
  const memory = typeof facts.data?.[1] === "number" ? facts.data[1] : null;
  // A new profile is a new sync: the last one's failure no longer applies.
  useEffect(() => setSyncError(null), [key, profileJson]);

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
                ? t("connect.profileWillCreate", { count: plan.filesToDownload })
                : t("connect.profileWillSync", { download: plan.filesToDownload, overwrite: plan.filesToOverwrite, remove: plan.filesToRemove })}
          </p>
          {plan.totalDownloadBytes > 0 && (
            <p className="text-xs text-muted-foreground">
              <bdi>{formatBytes(plan.totalDownloadBytes, i18n.language)}</bdi>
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
