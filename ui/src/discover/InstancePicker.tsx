// "Install project": every instance with its fit for the project; installs into the one picked.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "radix-ui";
import { AlertTriangle, Boxes, X } from "lucide-react";
import { Button, cx, ErrorLine, Input, Spinner } from "../components/ui";
import { overlayClass, panelClass, useReturnFocus } from "../components/Dialog";
import { api } from "../lib/bridge/api";
import { loaderName } from "../lib/format";
import { useContentInstall } from "./install";
import { Badge } from "./parts";
import type { InstanceFit, SearchHit } from "./types";
import { asFailure, type Failure } from "../lib/errors/failures";
import type { Instance } from "../lib/bridge/types";
import { useCommandQuery } from "../lib/useCommandQuery";
import { fitSentence } from "./fit";

const str = (v: unknown) => (typeof v === "string" && v ? v : "");

// An instance whose fit could not be judged: offered with an outlined button, its plan decides.
const unjudged = (instance: Instance): InstanceFit => ({ id: instance.id, name: instance.name, game: instance.game, loader: instance.loader, installed: false, status: "unknown" });

export function InstancePicker({ hit, kind, onClose, onInstalled }: { hit: SearchHit; kind: string; onClose: () => void; onInstalled: () => void }) {
  const { t, i18n } = useTranslation();
  const [filter, setFilter] = useState("");
  const [message, setMessage] = useState<{ ok: true; text: string } | { ok: false; text: Failure } | null>(null);

  // Why the fit could not be judged (offline, say) comes with the instances, listed unjudged.
  // After an install the list on screen stays until the new one arrives.
  const fitQuery = useCommandQuery(
    async (): Promise<{ fits: InstanceFit[]; failure: Failure | null }> => {
      try {
        return { fits: (await api.modrinthInstanceFit(kind, hit.project_id)) ?? [], failure: null };
      } catch (failure) {
        const list = await api.listInstances().catch(() => []);
        return { fits: list.map(unjudged), failure: asFailure(failure) };
      }
    },
    [kind, hit.project_id],
    { keepOnReload: true },
  );
  const fits = fitQuery.data?.fits ?? null;
  const fitFailure = fitQuery.data?.failure ?? null;
  const loadFits = fitQuery.reload;

  const content = useContentInstall({
    onStart: () => setMessage(null),
    onInstalled: (_job, files) => {
      void loadFits();
      onInstalled();
      setMessage({ ok: true, text: `${t("install.installed")} ${files.length > 0 ? files.join(", ") : hit.title}` });
    },
    onFailed: (_job, failure) => setMessage({ ok: false, text: failure }),
  });

  const needle = filter.trim().toLowerCase();
  const shown = (fits ?? []).filter((f) => f.name.toLowerCase().includes(needle));
  const compatible = (fits ?? []).filter((f) => f.status === "ok").length;
  const pending = content.pending;
  const returnFocus = useReturnFocus(true);
  const busy = content.installing !== null;

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={overlayClass} />
        <Dialog.Content onCloseAutoFocus={returnFocus} aria-describedby={undefined} className={cx(panelClass, "flex max-h-[80vh] w-[min(34rem,calc(100vw-2rem))] flex-col p-6")}>
          <div className="mb-4 flex items-center gap-3">
            <Dialog.Title className="flex-1 text-lg font-semibold">{t("install.title")}</Dialog.Title>
            <Dialog.Close asChild>
              <Button variant="ghost" size="icon-sm" aria-label={t("install.close")}>
                <X aria-hidden className="size-4" />
              </Button>
            </Dialog.Close>
          </div>
          <Input
            autoFocus
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            placeholder={t("install.searchInstances")}
            aria-label={t("install.searchInstances")}
          />
          {fitFailure && <ErrorLine text={fitFailure} lead={t("install.fit.unchecked", { title: hit.title })} onRetry={loadFits} className="mt-3" />}
          <div className="mt-3 min-h-0 flex-1 overflow-y-auto">
            {fits === null ? (
              <p className="flex items-center justify-center gap-2 py-10 text-sm text-muted-foreground">
                <Spinner /> {t("install.checking")}
              </p>
            ) : fits.length === 0 ? (
              <p className="py-10 text-center text-sm text-muted-foreground">{t("install.noInstances")}</p>
            ) : (
              <ul className="space-y-1.5">
                {shown.map((fit) => {
                  const warn = fit.status === "no_build" || fit.status === "needs";
                  return (
                    <li key={fit.id} className="flex items-center gap-3 rounded-lg border bg-card px-3 py-2.5" data-testid="fit">
                      <Boxes aria-hidden className="size-5 shrink-0 text-muted-foreground" />
                      <div className="min-w-0 flex-1">
                        <p className="truncate text-sm font-medium">
                          <bdi>{fit.name}</bdi>
                        </p>
                        <p dir="ltr" className="text-start text-xs text-muted-foreground rtl:text-end">
                          {loaderName(fit.loader)} {fit.game}
                        </p>
                        {fit.status !== "ok" && !fit.installed && fit.reason ? <p className="mt-0.5 text-xs text-amber-500">{fitSentence(t, i18n.language, fit.reason)}</p> : null}
                      </div>
                      {fit.installed ? (
                        <Badge outline>{t("install.installed")}</Badge>
                      ) : fit.status === "unsupported" ? (
                        <Badge outline className="text-destructive">
                          {t("install.cant")}
                        </Badge>
                      ) : (
                        <Button
                          size="sm"
                          variant={fit.status === "ok" ? "primary" : "outline"}
                          disabled={busy}
                          onClick={() =>
                            void content.start({ instanceId: fit.id, kind, project: hit.project_id, title: hit.title, key: String(fit.id) })
                          }
                        >
                          {content.installing === String(fit.id) ? <Spinner /> : warn ? <AlertTriangle aria-hidden className="size-3.5 text-amber-500" /> : null}
                          {t("install.install")}
                        </Button>
                      )}
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
          {pending && (
            <div className="mt-3 rounded-lg border bg-muted/40 p-3" role="group" aria-label={t("install.dependencies", { count: pending.plan.length - 1 })}>
              <p className="text-sm">{t("install.dependencies", { count: pending.plan.length - 1 })}</p>
              <div className="mt-2 flex flex-wrap gap-1.5">
                {pending.plan.slice(0, -1).map((d, i) => (
                  <Badge key={i} outline={!d.offline} dir="ltr">
                    {str(d.name) || str(d.version_number)}
                  </Badge>
                ))}
              </div>
              <div className="mt-3 flex justify-end gap-2">
                <Button size="sm" variant="outline" onClick={content.cancel} disabled={busy}>
                  {t("install.cancel")}
                </Button>
                <Button size="sm" variant="primary" onClick={() => void content.confirm()} disabled={busy}>
                  {busy && <Spinner />}
                  {t("install.installAll", { count: pending.plan.length })}
                </Button>
              </div>
            </div>
          )}
          <div className="mt-4 flex items-center justify-between gap-3 border-t pt-3">
            <span className="text-xs text-muted-foreground">{t("install.compatible", { count: compatible })}</span>
            {message?.ok ? (
              <p role="status" className="truncate text-sm text-emerald-500">
                <bdi>{message.text}</bdi>
              </p>
            ) : message ? (
              <ErrorLine text={message.text} className="min-w-0 flex-1" />
            ) : (
              <Button variant="ghost" size="sm" onClick={onClose}>
                {t("install.cancel")}
              </Button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
