import type { ReactNode } from "react";
import { Blocks } from "lucide-react";
import { pictures } from "../../lib/assets";
import { loaderName } from "../../lib/format";
import { cx } from "../../components/ui";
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

/** The instance's picture: its own icon, else the loader's. */
export function InstanceIcon({ instance, className }: { instance: Instance; className?: string }) {
  const src = instance.custom_icon_data_url ?? instance.icon_url ?? (instance.loader === "vanilla" ? pictures.vanilla : null);
  return (
    <span className={cx("grid shrink-0 place-items-center overflow-hidden rounded-lg bg-muted ring-1 ring-border", className)}>
      {src ? <img src={src} alt="" className="size-3/4 object-contain [image-rendering:pixelated]" /> : <Blocks aria-hidden className="size-1/2 text-muted-foreground" />}
    </span>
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
