// The main window's dialogs: which are open and what they were opened with, and the dialogs
// themselves (each loads the first time it opens).
import { lazy, useCallback, useState } from "react";
import { api } from "../lib/bridge/api";
import type { Instance } from "../lib/bridge/types";
import { asFailure, type Failure } from "../lib/errors/failures";
import { track } from "../lib/telemetry/track";
import type { ThemePreference } from "../lib/theme";
import type { JoinFlow, JoinState } from "../servers/joinFlow";
import type { ConnectTarget } from "../servers/target";
import type { SectionId } from "../settings/rules";
import { DeleteDialog } from "./dialogs";
import { OnceOpened } from "./OnceOpened";
import type { LauncherData } from "./useLauncherData";

const SettingsDialog = lazy(() => import("../settings/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));
const AccountsDialog = lazy(() => import("../accounts/AccountsDialog").then((m) => ({ default: m.AccountsDialog })));
const CreateInstanceDialog = lazy(() => import("../instances/CreateInstanceDialog").then((m) => ({ default: m.CreateInstanceDialog })));
const ShareLinkDialog = lazy(() => import("../servers/ShareLinkDialog").then((m) => ({ default: m.ShareLinkDialog })));
const ConnectDialog = lazy(() => import("../servers/ConnectDialog").then((m) => ({ default: m.ConnectDialog })));

export type CreatePreset = { game: string | null; loader: string | null };
const NO_PRESET: CreatePreset = { game: null, loader: null };

export function useDialogState(setError: (error: Failure | null) => void) {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsSection, setSettingsSection] = useState<SectionId | undefined>(undefined);
  const [createOpen, setCreateOpen] = useState(false);
  const [createPreset, setCreatePreset] = useState<CreatePreset>(NO_PRESET);
  const [accountsOpen, setAccountsOpen] = useState(false);
  const [shareText, setShareText] = useState<string | null>(null);
  const [deleteTarget, setDeleteTarget] = useState<Instance | null>(null);
  const [deleting, setDeleting] = useState(false);

  const openSettings = useCallback((section?: SectionId) => {
    setSettingsSection(section);
    setSettingsOpen(true);
  }, []);
  const openCreate = useCallback(
    (preset?: CreatePreset) => {
      setError(null);
      if (preset) setCreatePreset(preset);
      setCreateOpen(true);
    },
    [setError],
  );
  const openShare = useCallback(
    (text: string) => {
      setError(null);
      setShareText(text);
    },
    [setError],
  );

  return {
    settingsOpen,
    setSettingsOpen,
    settingsSection,
    openSettings,
    createOpen,
    setCreateOpen,
    createPreset,
    setCreatePreset,
    openCreate,
    accountsOpen,
    setAccountsOpen,
    shareText,
    setShareText,
    openShare,
    deleteTarget,
    setDeleteTarget,
    deleting,
    setDeleting,
  };
}

export type DialogState = ReturnType<typeof useDialogState>;

export interface AppDialogsProps {
  dialogs: DialogState;
  data: LauncherData;
  flow: JoinFlow;
  join: JoinState;
  busy: boolean;
  theme: ThemePreference;
  setTheme: (theme: ThemePreference) => void;
  setError: (error: Failure | null, retry?: () => void) => void;
  /** The instance page shown, if any: a deleted one is closed. */
  openInstance: number | null;
  showInstance: (id: number | null) => void;
  openDiscoverModpacks: () => void;
}

export function AppDialogs({ dialogs: d, data, flow, join, busy, theme, setTheme, setError, openInstance, showInstance, openDiscoverModpacks }: AppDialogsProps) {
  const confirmDelete = async () => {
    const target = d.deleteTarget;
    if (!target || d.deleting) return;
    setError(null);
    d.setDeleting(true);
    try {
      await api.deleteInstance(target.id);
      track("instance_deleted", { loader: target.loader, game: target.game });
      if (openInstance === target.id) showInstance(null);
      data.setSelectedInstance((current) => (current?.id === target.id ? null : current));
      d.setDeleteTarget(null);
      void data.refreshInstances();
    } catch (failure) {
      setError(asFailure(failure));
    } finally {
      d.setDeleting(false);
    }
  };

  return (
    <>
      <OnceOpened open={d.settingsOpen}>
        <SettingsDialog
          open={d.settingsOpen}
          onOpenChange={d.setSettingsOpen}
          initialSection={d.settingsSection}
          theme={theme}
          setTheme={setTheme}
          storeStats={data.storeStats}
          javaList={data.javaList}
          onJavaChanged={() => void data.refreshJava()}
        />
      </OnceOpened>
      <OnceOpened open={d.createOpen}>
        <CreateInstanceDialog
          open={d.createOpen}
          versions={data.gameVersions}
          versionsError={data.versionsFailure}
          onRetryVersions={() => void data.loadVersions()}
          presetGame={d.createPreset.game}
          presetLoader={d.createPreset.loader}
          onOpenChange={(o) => {
            d.setCreateOpen(o);
            if (!o) {
              d.setCreatePreset(NO_PRESET);
              setError(null);
              flow.createClosed();
            }
          }}
          onCreated={(created) => {
            if (flow.pendingTarget) void flow.createdForPending(created);
            else void data.refreshInstances().then(() => data.setSelectedInstance(created));
          }}
          onJoinShare={() => {
            flow.dropPending();
            d.setCreateOpen(false);
            d.setCreatePreset(NO_PRESET);
            d.openShare("");
          }}
          onBrowseModpacks={() => {
            d.setCreateOpen(false);
            openDiscoverModpacks();
          }}
        />
      </OnceOpened>
      <OnceOpened open={d.accountsOpen}>
        <AccountsDialog
          open={d.accountsOpen}
          onOpenChange={d.setAccountsOpen}
          accounts={data.accounts}
          selected={data.selectedAccount}
          onSelect={data.setSelectedAccount}
          onChanged={data.refreshAccounts}
        />
      </OnceOpened>
      <DeleteDialog target={d.deleteTarget} deleting={d.deleting} onCancel={() => d.setDeleteTarget(null)} onConfirm={() => void confirmDelete()} />
      <OnceOpened open={d.shareText !== null}>
        <ShareLinkDialog
          open={d.shareText !== null}
          initial={d.shareText}
          onOpenChange={(o) => !o && d.setShareText(null)}
          onServer={(target: ConnectTarget) => flow.showTarget(target)}
          onImported={(made) => {
            void data.refreshInstances().then(() => {
              data.setSelectedInstance(made);
              showInstance(made.id);
            });
          }}
        />
      </OnceOpened>
      <OnceOpened open={join.target !== null}>
        <ConnectDialog
          target={join.target}
          instances={data.instances}
          preferred={data.selectedInstance}
          modpackStatus={data.modpackStatus}
          refreshing={join.refreshing}
          busy={busy}
          onClose={() => flow.close()}
          onPick={(instance) => {
            const target = join.target;
            if (target) void flow.joinWithInstance(instance, target.address, target);
          }}
          onRetry={(target) => flow.retryTarget(target)}
          onInstallPack={(target, paths) => void flow.installPackAndJoin(target, paths)}
          onCreate={(target) => flow.createForTarget(target)}
          onQuickCreate={(target) => flow.quickCreateAndJoin(target)}
          onSyncProfile={(target, profile) => flow.syncProfileAndJoin(target, profile)}
        />
      </OnceOpened>
    </>
  );
}
