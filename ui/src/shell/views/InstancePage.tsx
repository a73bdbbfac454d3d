import { useTranslation } from "react-i18next";
import { ArrowLeft, Play, Trash2 } from "lucide-react";
import { Button, Spinner } from "../../components/ui";
import type { Instance } from "../../lib/bridge/types";
import { InstanceIcon, VersionChip } from "./common";

export function InstancePage(props: {
  instance: Instance;
  installed: boolean | undefined;
  busy: boolean;
  disabled: boolean;
  launchNote: string | null;
  onBack: () => void;
  onPlay: () => void;
  onForget: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-6 p-8">
      <Button variant="ghost" size="sm" onClick={props.onBack} className="self-start">
        <ArrowLeft aria-hidden className="size-4 rtl:-scale-x-100" />
        {t("common.back")}
      </Button>
      <div className="flex flex-wrap items-center gap-5 rounded-2xl border bg-card p-6">
        <InstanceIcon instance={props.instance} className="size-20" />
        <div className="min-w-0 flex-1">
          <h1 dir="auto" className="truncate text-2xl font-semibold">
            {props.instance.name}
          </h1>
          <div className="mt-2">
            <VersionChip instance={props.instance} />
          </div>
          {props.launchNote && <p className="mt-2 text-xs text-muted-foreground">{props.launchNote.replaceAll("_", " ")}</p>}
        </div>
        <Button variant="ghost" size="icon" aria-label={t("instances.forget")} onClick={props.onForget}>
          <Trash2 aria-hidden className="size-5" />
        </Button>
        <Button variant="primary" size="lg" disabled={props.disabled} onClick={props.onPlay}>
          {props.busy ? <Spinner /> : <Play aria-hidden className="size-5 fill-current" />}
          {props.installed === false ? t("instances.installAndPlay") : t("instances.play")}
        </Button>
      </div>
    </div>
  );
}
