// The owner's side of a modpack share link, for the instance page's header.
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Copy, Link2, Trash2 } from "lucide-react";
import { Button, ErrorLine, Spinner } from "../components/ui";
import { api } from "../lib/bridge/api";
import type { Instance } from "../lib/bridge/types";
import { errorCategory } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { track } from "../lib/telemetry/track";
import { useAmended, useCommandQuery } from "../lib/useCommandQuery";

const str = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

export function InstanceSharePanel({ instance, now = Date.now }: { instance: Pick<Instance, "id" | "name">; now?: () => number }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<Failure | null>(null);

  const statusQuery = useCommandQuery(() => api.modpackStatus(instance.id), [instance.id]);
  const status = statusQuery.data ?? null;
  useEffect(() => {
    setError(null);
  }, [instance.id]);

  const project = str(status?.project_id);
  const version = str(status?.version_id);
  // A link made before for this release, still open, is shown instead of a button to make one.
  // One the player makes or revokes here shows until the next list of this instance.
  const links = useCommandQuery(project && version ? () => api.tolvaShareLinks() : null, [instance.name, project, version, now]);
  const listed = useMemo(() => {
    const found = (links.data ?? []).find((l) => {
      const expires = typeof l.expiresAt === "string" ? Date.parse(l.expiresAt) : typeof l.expiresAt === "number" ? l.expiresAt : NaN;
      return l.kind === "instance" && l.instanceName === instance.name && l.projectId === project && l.versionId === version && !l.revokedAt && Number.isFinite(expires) && expires > now();
    });
    return { instanceId: instance.id, link: found ? { id: typeof found.id === "number" ? found.id : null, url: str(found.url) } : null };
  }, [links.data, instance.id, instance.name, project, version, now]);
  const [shown, amendShown] = useAmended<{ instanceId: number; link: { id: number | null; url: string | null } | null }>(listed);
  // The link's number on the service, sent back as a JSON integer to revoke it.
  const linkId = shown.link?.id ?? null;
  const url = shown.link?.url ?? null;

  const shareable = !!status && status.status === "ready" && status.provider === "modrinth" && status.modified !== true;
  const props = { kind: "instance", project_id: project ?? "unknown", version_id: version ?? "unknown" };

  const create = async () => {
    setBusy(true);
    setError(null);
    track("share_link_create_started", props);
    try {
      const link = await api.tolvaCreateInstanceShareLink(instance.id);
      const made = str(link?.url);
      if (!made) throw new Error(t("share.noShareUrl"));
      amendShown((current) => ({ ...current, link: { id: typeof link.id === "number" ? link.id : null, url: made } }));
      track("share_link_created", props);
      await navigator.clipboard.writeText(made).catch(() => {});
    } catch (failure) {
      const text = asFailure(failure);
      setError(text);
      track("share_link_create_failed", { kind: "instance", category: errorCategory(text) });
    } finally {
      setBusy(false);
    }
  };

  const revoke = async () => {
    if (linkId === null) return;
    setBusy(true);
    try {
      await api.tolvaRevokeShareLink(linkId);
      track("share_link_revoked", { kind: "instance" });
      amendShown((current) => ({ ...current, link: null }));
    } catch (failure) {
      setError(asFailure(failure));
    } finally {
      setBusy(false);
    }
  };

  const copy = async () => {
    if (!url) return;
    try {
      await navigator.clipboard.writeText(url);
    } catch {
      setError(t("share.copyFailed"));
    }
  };

  if (!status) return null;
  return (
    <div className="flex flex-col gap-2" data-testid="instance-share">
      {shareable && (
        <Button variant="outline" size="sm" disabled={busy || linkId !== null} onClick={() => void create()}>
          {busy ? <Spinner /> : <Link2 aria-hidden className="size-3.5" />}
          {t("share.shareModpack")}
        </Button>
      )}
      {Array.isArray(status.extra_mods) && status.extra_mods.length > 0 && <p className="text-xs text-amber-700 dark:text-amber-300">{t("share.baseOnlyWarning")}</p>}
      {!shareable && <p className="text-xs text-muted-foreground">{t("share.unavailable")}</p>}
      {url ? (
        // The whole link stays readable however narrow the header: it wraps on its own line, with
        // its buttons below it.
        <div className="flex min-w-0 flex-col gap-1">
          <code dir="ltr" className="block min-w-0 select-all break-all rounded-md bg-muted px-2 py-1 text-start font-mono text-xs" data-testid="share-link">
            {url}
          </code>
          <div className="flex flex-wrap items-center gap-1.5">
            <Button size="sm" variant="ghost" onClick={() => void copy()}>
              <Copy aria-hidden className="size-3.5" />
              {t("share.copy")}
            </Button>
            <Button size="sm" variant="ghost" disabled={busy} onClick={() => void revoke()}>
              <Trash2 aria-hidden className="size-3.5" />
              {t("share.revoke")}
            </Button>
          </div>
        </div>
      ) : (
        linkId !== null && (
          <div className="flex items-center gap-2 text-xs text-muted-foreground">
            {t("share.existingLink")}
            <Button size="sm" variant="ghost" disabled={busy} onClick={() => void revoke()}>
              {t("share.revoke")}
            </Button>
          </div>
        )
      )}
      <ErrorLine text={error} />
    </div>
  );
}
