import { useTranslation } from "react-i18next";
import { Play, Plus, Trash2 } from "lucide-react";
import { Button, Spinner, Tip } from "../../components/ui";
import type { Instance } from "../../lib/bridge/types";
import { InstanceIcon, VersionChip, ViewHeader } from "./common";

export interface InstancesViewProps {
  instances: Instance[];
  installed: Record<number, boolean>;
  busyInstance: number | null;
  disabled: boolean;
  onOpen: (instance: Instance) => void;
  onCreate: () => void;
  onPlay: (instance: Instance) => void;
  onForget: (instance: Instance) => void;
}

export function InstancesView(props: InstancesViewProps) {
  const { t } = useTranslation();
  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-6 p-8">
      <ViewHeader
        title={t("instances.title")}
        subtitle={`${t("instances.blurb")} · ${t("instances.count", { count: props.instances.length })}`}
        actions={
          <Button variant="primary" onClick={props.onCreate}>
            <Plus aria-hidden className="size-4" />
            {t("instances.createInstance")}
          </Button>
        }
      />
      <ul className="divide-y overflow-hidden rounded-2xl border bg-card">
        {props.instances.map((instance) => (
          <li key={instance.id} className="flex items-center gap-4 px-4 py-3 hover:bg-accent/40">
            <button type="button" onClick={() => props.onOpen(instance)} className="flex min-w-0 flex-1 items-center gap-4 text-start">
              <InstanceIcon instance={instance} className="size-11" />
              <span className="min-w-0">
                <span dir="auto" className="block truncate font-medium">
                  {instance.name}
                </span>
                <VersionChip instance={instance} />
              </span>
            </button>
            <Tip label={t("instances.forget")}>
              <Button size="icon-sm" variant="ghost" aria-label={t("instances.forget")} onClick={() => props.onForget(instance)}>
                <Trash2 aria-hidden className="size-4" />
              </Button>
            </Tip>
            <Button variant="primary" size="sm" disabled={props.disabled} onClick={() => props.onPlay(instance)}>
              {props.busyInstance === instance.id ? <Spinner className="size-3.5" /> : <Play aria-hidden className="size-3.5 fill-current" />}
              {props.installed[instance.id] === false ? t("instances.installAndPlay") : t("instances.play")}
            </Button>
          </li>
        ))}
      </ul>
    </div>
  );
}
