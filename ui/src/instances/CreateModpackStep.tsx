// The create-instance dialog's modpack step: what the chosen file holds, its name and optional files.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Check, FileArchive, TriangleAlert } from "lucide-react";
import { Button, Checkbox, ErrorLine, Input, Spinner } from "../components/ui";
import { formatBytes, formatNumber, loaderName } from "../lib/format";
import { fileName } from "./create";
import { Field } from "./CreateField";
import { LoaderBadge } from "./LoaderBadge";
import { list, type CreateInstance, type InspectedFile, type ModpackInspection } from "./useCreateInstance";

export function CreateModpackStep({ create, inspection, close }: { create: CreateInstance; inspection: ModpackInspection; close: () => void }) {
  const { t, i18n } = useTranslation();
  const { state, dispatch } = create;
  const { name, optional, modpackBusy, modpackFile, error } = state;
  const optionalFiles = list<InspectedFile>(inspection.optional_files);
  const loaderText = inspection.loader_version ? `${loaderName(inspection.loader)} ${inspection.loader_version}` : loaderName(inspection.loader);
  return (
    <div className="space-y-4">
      <div className="grid grid-cols-2 gap-2">
        <Tile>{t("create.importMinecraft", { version: inspection.minecraft })}</Tile>
        <Tile>
          <LoaderBadge loader={inspection.loader} size={1.25} decorative />
          {t("create.importLoader", { loader: loaderText })}
        </Tile>
      </div>
      <div className="flex items-center gap-3 rounded-xl border bg-muted/40 px-3 py-2.5">
        <FileArchive aria-hidden className="size-5 shrink-0 text-primary" />
        <div className="min-w-0">
          <span className="block truncate font-mono text-xs">
            <bdi dir="ltr">{fileName(modpackFile ?? "")}</bdi>
          </span>
          <span className="text-xs text-muted-foreground">
            {t("create.importFiles", {
              files: list(inspection.files).length + optionalFiles.length,
              overrides: list(inspection.overrides).length,
              size: formatBytes(inspection.total_size ?? 0, i18n.language),
            })}
          </span>
        </div>
      </div>
      <Field label={t("create.name")} htmlFor="create-pack-name">
        <Input id="create-pack-name" value={name} onChange={(e) => dispatch({ type: "name", name: e.target.value })} placeholder={inspection.name} dir="auto" autoComplete="off" />
      </Field>
      {optionalFiles.length > 0 && (
        <div className="space-y-2">
          <div className="flex items-baseline justify-between">
            <div>
              <p className="text-sm font-medium">{t("create.importOptional")}</p>
              <p className="text-xs text-muted-foreground">{t("create.importOptionalHint")}</p>
            </div>
            <span dir="ltr" className="text-xs tabular-nums text-muted-foreground">
              {formatNumber(optional.length, i18n.language)}/{formatNumber(optionalFiles.length, i18n.language)}
            </span>
          </div>
          <ul className="max-h-40 divide-y overflow-y-auto rounded-xl border">
            {optionalFiles.map((file) => {
              const chosen = optional.includes(file.path);
              return (
                <li key={file.path}>
                  <label className="flex cursor-pointer items-center gap-3 px-3 py-2 text-sm hover:bg-accent/50">
                    <Checkbox checked={chosen} onCheckedChange={() => dispatch({ type: "toggleOptional", path: file.path })} />
                    <bdi dir="ltr" className="min-w-0 flex-1 truncate font-mono text-xs">
                      {file.path}
                    </bdi>
                    {chosen && <Check aria-hidden className="size-4 text-primary" />}
                  </label>
                </li>
              );
            })}
          </ul>
        </div>
      )}
      {list<string>(inspection.warnings).length > 0 && (
        <div role="status" className="space-y-1 rounded-xl border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-sm text-amber-700 dark:text-amber-300">
          {list<string>(inspection.warnings).map((w, i) => (
            <p key={i} className="flex gap-2" dir="auto">
              <TriangleAlert aria-hidden className="mt-0.5 size-4 shrink-0" />
              {w}
            </p>
          ))}
        </div>
      )}
      <ErrorLine text={error} />
      <div className="flex justify-end gap-2 pt-1">
        <Button variant="ghost" onClick={close} disabled={modpackBusy}>
          {t("common.cancel")}
        </Button>
        <Button variant="primary" onClick={() => void create.installModpack()} disabled={modpackBusy}>
          {modpackBusy && <Spinner className="size-3.5" />}
          {modpackBusy ? t("create.importing") : t("create.importButton")}
        </Button>
      </div>
    </div>
  );
}

function Tile({ children }: { children: ReactNode }) {
  return <div className="flex items-center gap-2 rounded-xl border bg-card px-3 py-2.5 text-sm font-medium">{children}</div>;
}
