// The create-instance dialog: a host of its three steps (choose a kind, custom setup, a modpack
// file), which share their state through useCreateInstance.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft } from "lucide-react";
import { DialogFrame } from "../components/Dialog";
import { Button } from "../components/ui";
import type { GameVersion, Instance } from "../lib/bridge/types";
import type { Failure } from "../lib/errors/failures";
import { CreateChooseStep } from "./CreateChooseStep";
import { CreateCustomStep } from "./CreateCustomStep";
import { CreateModpackStep } from "./CreateModpackStep";
import { useCreateInstance, type CreateStep } from "./useCreateInstance";

export type { ModpackInspection } from "./useCreateInstance";

export interface CreateInstanceDialogProps {
  open: boolean;
  versions: GameVersion[];
  /** Why the list of game versions could not be loaded, when it could not; null when it was. */
  versionsError?: Failure | null;
  /** Asks for the list of game versions again. */
  onRetryVersions?: () => void;
  presetGame: string | null;
  presetLoader: string | null;
  onOpenChange: (open: boolean) => void;
  onCreated: (instance: Instance) => void;
  onJoinShare: () => void;
  onBrowseModpacks: () => void;
}

export function CreateInstanceDialog(props: CreateInstanceDialogProps) {
  const { t } = useTranslation();
  const close = () => props.onOpenChange(false);
  const create = useCreateInstance({ open: props.open, versions: props.versions, presetGame: props.presetGame, presetLoader: props.presetLoader, close, onCreated: props.onCreated });
  const { step, inspection, modpackBusy, creating } = create.state;
  // A list of game versions that failed is not an empty one: it says so and offers to ask again.
  // (A loader's support list that fails only lifts its restriction.)
  const versionsFailure = props.versions.length === 0 ? (props.versionsError ?? null) : null;

  const back = (to: CreateStep) => (
    <Button variant="ghost" size="icon-sm" aria-label={t("common.back")} onClick={() => create.dispatch({ type: "step", step: to })} disabled={modpackBusy || creating} className="-ms-2 -mt-0.5">
      <ArrowLeft aria-hidden className="size-4 rtl:-scale-x-100" />
    </Button>
  );

  let title: ReactNode = t("create.title");
  let description: ReactNode = t("create.chooseKind");
  let leading: ReactNode = null;
  let body: ReactNode;
  if (step === "custom") {
    title = t("create.custom");
    description = t("create.customHint");
    leading = back("choose");
    body = <CreateCustomStep create={create} versionsFailure={versionsFailure} onRetryVersions={props.onRetryVersions} close={close} />;
  } else if (step === "modpack" && inspection) {
    title = inspection.name || t("create.modpack");
    description = inspection.summary || t("create.importSummary");
    leading = back("choose");
    body = <CreateModpackStep create={create} inspection={inspection} close={close} />;
  } else {
    body = <CreateChooseStep create={create} onBrowseModpacks={props.onBrowseModpacks} onJoinShare={props.onJoinShare} />;
  }

  return (
    <DialogFrame open={props.open} onOpenChange={props.onOpenChange} title={title} description={description} leading={leading} width="md">
      {body}
    </DialogFrame>
  );
}
