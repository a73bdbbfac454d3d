// The create-instance dialog's custom step: name, loader, game version and the loader's build.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, cx, ErrorLine, Input, Select, Spinner } from "../components/ui";
import { LOADER } from "../lib/bridge/loaders.gen";
import { errorSentence } from "../lib/errors/classify";
import type { Failure } from "../lib/errors/failures";
import { loaderName } from "../lib/format";
import { CREATE_LOADERS } from "./create";
import { Field } from "./CreateField";
import { LoaderBadge } from "./LoaderBadge";
import type { CreateInstance } from "./useCreateInstance";

export interface CreateCustomStepProps {
  create: CreateInstance;
  /** Why the list of game versions is empty, when it is because it failed; null otherwise. */
  versionsFailure: Failure | null;
  onRetryVersions?: () => void;
  close: () => void;
}

export function CreateCustomStep({ create, versionsFailure, onRetryVersions, close }: CreateCustomStepProps) {
  const { t } = useTranslation();
  const { state, dispatch, supported, offered, builds } = create;
  const { name, loader, game, releasesOnly, creating, error } = state;
  return (
    <form
      className="space-y-4"
      onSubmit={(e) => {
        e.preventDefault();
        void create.create();
      }}
    >
      <Field label={t("create.name")} htmlFor="create-name">
        <Input id="create-name" value={name} onChange={(e) => dispatch({ type: "name", name: e.target.value })} placeholder={create.fallbackName} dir="auto" autoComplete="off" />
      </Field>
      <Field label={t("create.loader")}>
        <Select
          label={t("create.loader")}
          value={loader}
          onValueChange={(value) => dispatch({ type: "loader", loader: value })}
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
            {supported && supported.length > 0 && <span className="ms-1 font-normal text-muted-foreground">{t("create.supportedBy", { count: offered.length, loader: loaderName(loader) })}</span>}
          </span>
          <label className="flex items-center gap-2 text-xs text-muted-foreground">
            <Checkbox checked={releasesOnly} onCheckedChange={(on) => dispatch({ type: "releasesOnly", on })} />
            {t("create.releasesOnly")}
          </label>
        </div>
        {versionsFailure ? (
          <ListFailed failure={versionsFailure} onRetry={onRetryVersions} />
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
            onValueChange={(value) => dispatch({ type: "game", game: value })}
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
            {builds.builds.length > 0 && <span className="ms-1 font-normal text-muted-foreground">{t("create.available", { count: builds.builds.length })}</span>}
          </span>
          {builds.state === "loading" ? (
            <Note>
              <Spinner className="size-3.5" />
              {t("create.lookingUp", { game })}
            </Note>
          ) : builds.state === "none" ? (
            <Note>{t("create.noBuilds", { loader: loaderName(loader), game })}</Note>
          ) : builds.state === "failed" ? (
            <Note className="text-destructive">{t("create.buildsFailed", { loader: loaderName(loader), error: builds.failure ? errorSentence(builds.failure, t) : "" })}</Note>
          ) : builds.state === "ready" ? (
            <Select
              label={t("create.loaderVersion", { loader: loaderName(loader) })}
              value={builds.version ?? ""}
              onValueChange={create.pickBuild}
              valueDir="ltr"
              listClassName="max-h-[min(18rem,var(--radix-select-content-available-height))]"
              options={builds.builds.map((v, i) => ({ value: v, label: i === 0 ? `${v} ${t("create.newest")}` : v }))}
            />
          ) : null}
        </div>
      )}
      <ErrorLine text={error} />
      <div className="flex justify-end gap-2 pt-1">
        <Button variant="ghost" onClick={close}>
          {t("common.cancel")}
        </Button>
        <Button type="submit" variant="primary" disabled={!create.canCreate}>
          {creating && <Spinner className="size-3.5" />}
          {creating ? t("create.creating") : t("create.submit")}
        </Button>
      </div>
    </form>
  );
}

// The failure's own sentence (a network's sign-in page, the host out of reach, the service's
// refusal), after what could not be loaded; the list can always be asked for again.
function ListFailed({ failure, onRetry }: { failure: Failure; onRetry?: () => void }) {
  const { t } = useTranslation();
  return (
    <div role="alert" className="flex items-center gap-3 rounded-lg border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-sm">
      <p className="flex-1">
        {/* A catalogued failure names the list itself; any other says first what failed. */}
        {typeof failure === "string" || failure.entry === null ? `${t("create.versionsFailed")} ` : ""}
        {errorSentence(failure, t)}
      </p>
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
