import type { ReactNode } from "react";
import { loaderName } from "../../lib/format";
import type { Instance } from "../../lib/bridge/types";

export function ViewHeader({ title, subtitle, actions }: { title: string; subtitle?: string; actions?: ReactNode }) {
  return (
    <div className="flex flex-wrap items-end justify-between gap-4">
      <div>
        <h1 className="text-2xl font-semibold tracking-tight">{title}</h1>
        {subtitle && <p className="mt-1 text-sm text-muted-foreground">{subtitle}</p>}
      </div>
      {actions}
    </div>
  );
}

export function VersionChip({ instance }: { instance: Instance }) {
  return (
    <span dir="ltr" className="inline-flex items-center gap-1 rounded-md bg-muted px-1.5 py-0.5 font-mono text-[11px] text-muted-foreground">
      {instance.game}
      <span className="opacity-50">·</span>
      {loaderName(instance.loader)}
      {instance.loader_version && <span className="opacity-70">{instance.loader_version}</span>}
    </span>
  );
}
