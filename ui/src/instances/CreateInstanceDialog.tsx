import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Check, Compass, FileArchive, Link2, Package, SlidersHorizontal, TriangleAlert } from "lucide-react";
import { DialogFrame } from "../components/Dialog";
import { Button, Checkbox, cx, ErrorLine, Input, Select, Spinner } from "../components/ui";
import { api } from "../lib/bridge/api";
import { LOADER } from "../lib/bridge/loaders.gen";
import { openFileDialog } from "../lib/bridge/shell";
import type { GameVersion, Instance } from "../lib/bridge/types";
import { errorCategory, errorSentence, isModpackInstallCancelled } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { features } from "../lib/features";
import { formatBytes, formatNumber, loaderName } from "../lib/format";
import { track } from "../lib/telemetry/track";
import { CREATE_LOADERS, createStart, defaultName, fileName, offeredVersions } from "./create";
import { LoaderBadge } from "./LoaderBadge";

type Step = "choose" | "custom" | "modpack";
type LoaderVersionState = "idle" | "loading" | "ready" | "none" | "failed";

interface InspectedFile {
  path: string;
  size?: number;
}

export interface ModpackInspection {
  name: string;
  summary?: string | null;
  minecraft: string;
  loader: string;
  loader_version?: string | null;
  files: InspectedFile[];
  optional_files: InspectedFile[];
  overrides: InspectedFile[];
  total_size: number;
  warnings: string[];
}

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

const NO_RESTRICTION: string[] = [];
const list = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export function CreateInstanceDialog(props: CreateInstanceDialogProps) {
  const { t, i18n } = useTranslation();
  const { open, versions, presetGame, presetLoader } = props;

  const [step, setStep] = useState<Step>("choose");
  const [name, setName] = useState("");
  const [loader, setLoader] = useState<string>(LOADER.vanilla);
  const [game, setGame] = useState("");
  const [releasesOnly, setReleasesOnly] = useState(true);
  // The supported versions belong to the loader they were listed for; for another one they are being fetched.
  const [support, setSupport] = useState<{ loader: string; ids: string[] } | null>(null);
  const supported = loader === LOADER.vanilla ? NO_RESTRICTION : support && support.loader === loader ? support.ids : null;
  // A list of game versions that failed is not an empty one: it says so and offers to ask again.
  // (A loader's support list that fails only lifts its restriction.)
  const versionsFailed = versions.length === 0 && !!props.versionsError;
  const [loaderVersions, setLoaderVersions] = useState<string[]>([]);
  const [loaderVersion, setLoaderVersion] = useState<string | null>(null);
  const [lvState, setLvState] = useState<LoaderVersionState>("idle");
  const [lvError, setLvError] = useState<Failure | null>(null);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const [modpackFile, setModpackFile] = useState<string | null>(null);
  const [inspection, setInspection] = useState<ModpackInspection | null>(null);
  const [modpackBusy, setModpackBusy] = useState(false);
  const [optional, setOptional] = useState<string[]>([]);

  // Every opening (and every new preset while open) starts afresh from the presets. Done while
  // rendering, so no effect ever sees the fields of the previous opening. A list that arrives
  // while the dialog is open (Retry after a failed one) only fills the version field: the step
  // and what the player typed stay.
  const [startedFor, setStartedFor] = useState<{ versions: GameVersion[]; presetGame: string | null; presetLoader: string | null } | null>(null);
  const stale = !startedFor || startedFor.presetGame !== presetGame || startedFor.presetLoader !== presetLoader;
  if (open && !stale && startedFor.versions !== versions) {
    setStartedFor({ versions, presetGame, presetLoader });
    if (!versions.some((v) => v.id === game)) setGame(createStart(versions, presetGame, presetLoader).game);
  } else if (open && stale) {
    const start = createStart(versions, presetGame, presetLoader);
    setStartedFor({ versions, presetGame, presetLoader });
    setError(null);
    setName("");
    setModpackFile(null);
    setInspection(null);
    setModpackBusy(false);
    setOptional([]);
    setStep(start.step);
    setLoader(start.loader);
    setReleasesOnly(start.releasesOnly);
    setGame(start.game);
  } else if (!open && startedFor) {
    setStartedFor(null);
  }

  // Which game versions the loader supports; a late answer for an earlier loader is dropped.
  useEffect(() => {
    if (!open) return;
    setSupport(null);
    if (loader === LOADER.vanilla) {
      setSupport({ loader, ids: [] });
      return;
    }
    let live = true;
    api.loaderGameVersions(loader).then(
      (ids) => live && setSupport({ loader, ids: list<string>(ids) }),
      () => live && setSupport({ loader, ids: [] }),
    );
    return () => {
      live = false;
    };
  }, [open, loader]);

  const offered = useMemo(() => offeredVersions(versions, releasesOnly, supported), [versions, releasesOnly, supported]);

  useEffect(() => {
    if (offered.length > 0 && !offered.some((v) => v.id === game)) setGame(offered[0]!.id);
  }, [offered, game]);

  // The game version is settled once the support is known and the version is one of those offered.
  const settled = supported !== null && (offered.length === 0 || offered.some((v) => v.id === game));

  // The loader's builds for the game version; an answer for an earlier pair is dropped.
  useEffect(() => {
    setLoaderVersions([]);
    setLoaderVersion(null);
    setLvError(null);
    if (!open || loader === LOADER.vanilla || !game) {
      setLvState("idle");
      return;
    }
    setLvState("loading");
    // The version may still move to a supported one; ask once it has settled.
    if (!settled) return;
    let live = true;
    api.listLoaders(loader, game).then(
      (reply) => {
        if (!live) return;
        const builds = list<string>(reply);
        setLoaderVersions(builds);
        setLoaderVersion(builds[0] ?? null);
        setLvState(builds.length > 0 ? "ready" : "none");
      },
      (failure) => {
        if (!live) return;
        setLvState("failed");
        setLvError(asFailure(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [open, loader, game, settled]);

  const close = () => props.onOpenChange(false);
  const fallbackName = defaultName(loader, game);
  const canCreate = !creating && !!game && (loader === LOADER.vanilla || !!loaderVersion);

  const create = async () => {
    if (!canCreate) return;
    setError(null);
    setCreating(true);
    track("instance_create_started", { source: "manual", loader, game });
    try {
      const made = await api.createInstance(name.trim() || fallbackName, game, loader, loader === LOADER.vanilla ? null : loaderVersion);
      props.onCreated(made);
      close();
    } catch (failure) {
      const text = asFailure(failure);
      setError(text);
      track("instance_create_failed", { source: "manual", loader, game, category: errorCategory(text) });
    } finally {
      setCreating(false);
    }
  };

  const pickModpack = async () => {
    setError(null);
    track("modpack_import_started", { source: "file_picker" });
    let picked: string[] | null;
    try {
      picked = await openFileDialog({ multiple: false, directory: false, filters: [{ name: "Modrinth modpack", extensions: ["mrpack"] }] });
    } catch {
      return;
    }
    if (!picked || picked.length !== 1 || !picked[0]) return;
    const path = picked[0];
    setModpackBusy(true);
    setModpackFile(path);
    try {
      const reply = (await api.modpackInspect(path)) as unknown as ModpackInspection;
      setInspection(reply);
      setName(reply.name ?? "");
      setOptional(list<InspectedFile>(reply.optional_files).map((f) => f.path));
      setStep("modpack");
    } catch (failure) {
      const text = asFailure(failure);
      setError(text);
      track("modpack_import_failed", { source: "file_picker", category: errorCategory(text) });
      setModpackFile(null);
      setInspection(null);
    } finally {
      setModpackBusy(false);
    }
  };

  const installModpack = async () => {
    if (!modpackFile || !inspection || modpackBusy) return;
    const base = { source: "local_file", game: inspection.minecraft, loader: inspection.loader };
    setError(null);
    setModpackBusy(true);
    track("modpack_install_started", base);
    try {
      const reply = await api.modpackInstall(modpackFile, name.trim() || inspection.name, optional);
      props.onCreated((reply as unknown as { instance: Instance }).instance);
      track("modpack_install_completed", base);
      close();
    } catch (failure) {
      const text = asFailure(failure);
      if (isModpackInstallCancelled(text)) {
        setError(t("download.canceled"));
      } else {
        setError(text);
        track("modpack_install_failed", { ...base, category: errorCategory(text) });
      }
    } finally {
      setModpackBusy(false);
    }
  };

  const back = (to: Step) => (
    <Button variant="ghost" size="icon-sm" aria-label={t("common.back")} onClick={() => setStep(to)} disabled={modpackBusy || creating} className="-ms-2 -mt-0.5">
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
    body = (
      <form
        className="space-y-4"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
      >
        <Field label={t("create.name")} htmlFor="create-name">
          <Input id="create-name" value={name} onChange={(e) => setName(e.target.value)} placeholder={fallbackName} dir="auto" autoComplete="off" />
        </Field>
        <Field label={t("create.loader")}>
          <Select
            label={t("create.loader")}
            value={loader}
            onValueChange={setLoader}
            options={CREATE_LOADERS.map((code) => ({
              value: code,
              label: (
                <span className="flex items-center gap-2">
                  <LoaderBadge loader={code} size={1.25} decorative />
                  {loaderName(code)}
                </span>
              ),
            }))}
          />
        </Field>
        <div className="space-y-1.5">
          <div className="flex items-center justify-between gap-3">
            <span className="text-sm font-medium">
              {t("create.gameVersion")}
              {supported && supported.length > 0 && (
                <span className="ms-1 font-normal text-muted-foreground">{t("create.supportedBy", { count: offered.length, loader: loaderName(loader) })}</span>
              )}
            </span>
            <label className="flex items-center gap-2 text-xs text-muted-foreground">
              <Checkbox checked={releasesOnly} onCheckedChange={setReleasesOnly} />
              {t("create.releasesOnly")}
            </label>
          </div>
          {versionsFailed ? (
            <ListFailed text={t("create.versionsFailed")} onRetry={props.onRetryVersions} />
          ) : supported === null ? (
            <Note>
              <Spinner className="size-3.5" />
              {t("create.checkingSupport", { loader: loaderName(loader) })}
            </Note>
          ) : offered.length === 0 ? (
            <Note>{releasesOnly ? t("create.noReleases", { loader: loaderName(loader) }) : t("create.noVersions", { loader: loaderName(loader) })}</Note>
          ) : (
            <Select
              label={t("create.gameVersion")}
              value={game}
              onValueChange={setGame}
              valueDir="ltr"
              listClassName="max-h-[min(18rem,var(--radix-select-content-available-height))]"
              options={offered.map((v) => ({ value: v.id, label: v.type === "release" ? v.id : `${v.id} (${v.type})` }))}
            />
          )}
        </div>
        {loader !== LOADER.vanilla && (
          <div className="space-y-1.5">
            <span className="text-sm font-medium">
              {t("create.loaderVersion", { loader: loaderName(loader) })}
              {loaderVersions.length > 0 && <span className="ms-1 font-normal text-muted-foreground">{t("create.available", { count: loaderVersions.length })}</span>}
            </span>
            {lvState === "loading" ? (
              <Note>
                <Spinner className="size-3.5" />
                {t("create.lookingUp", { game })}
              </Note>
            ) : lvState === "none" ? (
              <Note>{t("create.noBuilds", { loader: loaderName(loader), game })}</Note>
            ) : lvState === "failed" ? (
              <Note className="text-destructive">{t("create.buildsFailed", { loader: loaderName(loader), error: lvError ? errorSentence(lvError, t) : "" })}</Note>
            ) : lvState === "ready" ? (
              <Select
                label={t("create.loaderVersion", { loader: loaderName(loader) })}
                value={loaderVersion ?? ""}
                onValueChange={setLoaderVersion}
                valueDir="ltr"
                listClassName="max-h-[min(18rem,var(--radix-select-content-available-height))]"
                options={loaderVersions.map((v, i) => ({ value: v, label: i === 0 ? `${v} ${t("create.newest")}` : v }))}
              />
            ) : null}
          </div>
        )}
        <ErrorLine text={error} />
        <div className="flex justify-end gap-2 pt-1">
          <Button variant="ghost" onClick={close}>
            {t("common.cancel")}
          </Button>
          <Button type="submit" variant="primary" disabled={!canCreate}>
            {creating && <Spinner className="size-3.5" />}
            {creating ? t("create.creating") : t("create.submit")}
          </Button>
        </div>
      </form>
    );
  } else if (step === "modpack" && inspection) {
    title = inspection.name || t("create.modpack");
    description = inspection.summary || t("create.importSummary");
    leading = back("choose");
    const optionalFiles = list<InspectedFile>(inspection.optional_files);
    const loaderText = inspection.loader_version ? `${loaderName(inspection.loader)} ${inspection.loader_version}` : loaderName(inspection.loader);
    body = (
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
          <Input id="create-pack-name" value={name} onChange={(e) => setName(e.target.value)} placeholder={inspection.name} dir="auto" autoComplete="off" />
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
                      <Checkbox
                        checked={chosen}
                        onCheckedChange={() => setOptional((current) => (current.includes(file.path) ? current.filter((p) => p !== file.path) : [...current, file.path]))}
                      />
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
          <Button variant="primary" onClick={() => void installModpack()} disabled={modpackBusy}>
            {modpackBusy && <Spinner className="size-3.5" />}
            {modpackBusy ? t("create.importing") : t("create.importButton")}
          </Button>
        </div>
      </div>
    );
  } else {
    body = (
      <div className="space-y-2.5">
        <Option icon={<SlidersHorizontal aria-hidden className="size-5" />} title={t("create.custom")} body={t("create.customBody")} onClick={() => setStep("custom")} />
        {features.modpacks && (
          <>
            <Option icon={<Compass aria-hidden className="size-5" />} title={t("create.browseModpacks")} body={t("create.browseModpacksBody")} onClick={props.onBrowseModpacks} />
            <Option
              icon={modpackBusy ? <Spinner className="size-5" /> : <Package aria-hidden className="size-5" />}
              title={t("create.modpack")}
              body={t("create.modpackBody")}
              onClick={() => void pickModpack()}
              disabled={modpackBusy}
            />
          </>
        )}
        {features.shareLinks && (
          <Option icon={<Link2 aria-hidden className="size-5" />} title={t("create.join")} body={t("create.joinBody")} onClick={props.onJoinShare} disabled={modpackBusy} />
        )}
        <ErrorLine text={error} className="mt-3" />
        <p className="pt-2 text-center text-xs text-muted-foreground">{t("create.blurb")}</p>
      </div>
    );
  }

  return (
    <DialogFrame open={open} onOpenChange={props.onOpenChange} title={title} description={description} leading={leading} width="md">
      {body}
    </DialogFrame>
  );
}

function Field({ label, htmlFor, children }: { label: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="space-y-1.5">
      <label htmlFor={htmlFor} className="block text-sm font-medium">
        {label}
      </label>
      {children}
    </div>
  );
}

function ListFailed({ text, onRetry }: { text: string; onRetry?: () => void }) {
  const { t } = useTranslation();
  return (
    <div role="alert" className="flex items-center gap-3 rounded-lg border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-sm">
      <p className="flex-1">{text}</p>
      {onRetry && (
        <Button size="sm" variant="outline" onClick={onRetry}>
          {t("create.retryList")}
        </Button>
      )}
    </div>
  );
}

function Note({ children, className }: { children: ReactNode; className?: string }) {
  return <p className={cx("flex min-h-9 items-center gap-2 rounded-lg border border-dashed px-3 text-sm text-muted-foreground", className)}>{children}</p>;
}

function Tile({ children }: { children: ReactNode }) {
  return <div className="flex items-center gap-2 rounded-xl border bg-card px-3 py-2.5 text-sm font-medium">{children}</div>;
}

function Option({ icon, title, body, onClick, disabled }: { icon: ReactNode; title: string; body: string; onClick: () => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className="group flex w-full items-center gap-4 rounded-xl border bg-card p-4 text-start transition-colors hover:border-primary/40 hover:bg-accent/50 disabled:opacity-50"
    >
      <span className="grid size-11 shrink-0 place-items-center rounded-xl bg-primary/15 text-primary transition-transform motion-safe:group-hover:scale-105">{icon}</span>
      <span className="min-w-0">
        <span className="block font-semibold">{title}</span>
        <span className="mt-0.5 block text-sm text-muted-foreground">{body}</span>
      </span>
    </button>
  );
}
