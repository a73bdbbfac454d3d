// The join dialog: which instance the game starts on for the current server, or what to make.
// A server with a dedicated client profile shows its sync instead (ProfileView); otherwise the
// choice is a host of its parts, which share their state through useInstancesChoice.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { DialogFrame } from "../components/Dialog";
import type { Instance, ModpackStatus } from "../lib/bridge/types";
import { ChoiceActions } from "./ChoiceActions";
import { ChoiceSummary } from "./ChoiceSummary";
import { InstanceLists } from "./InstanceLists";
import { PackReviewPanel } from "./PackReviewPanel";
import { ProfileView } from "./ProfileView";
import { profileEnabled, type ClientProfile, type ConnectTarget } from "./target";
import { useInstancesChoice } from "./useInstancesChoice";

export interface ConnectDialogProps {
  target: ConnectTarget | null;
  instances: Instance[];
  preferred: Instance | null;
  modpackStatus: Record<number, ModpackStatus | null | undefined>;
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

function InstancesChoice(props: ConnectDialogProps & { target: ConnectTarget }) {
  const choice = useInstancesChoice(props);
  return (
    <div className="flex flex-col gap-4" data-testid="connect-dialog">
      <ChoiceSummary choice={choice} refreshing={props.refreshing} busy={props.busy} />
      <PackReviewPanel choice={choice} busy={props.busy} />
      <InstanceLists choice={choice} instances={props.instances} onPick={props.onPick} />
      <ChoiceActions
        choice={choice}
        original={props.target}
        busy={props.busy}
        onClose={props.onClose}
        onPick={props.onPick}
        onInstallPack={props.onInstallPack}
        onCreate={props.onCreate}
      />
    </div>
  );
}
