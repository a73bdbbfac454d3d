// The share-link dialog: resolve a pasted or opened link, show what it points to, then join
// its server or install its modpack.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Box, Check, Link2, Server } from "lucide-react";
import { DialogFrame } from "../components/Dialog";
import { Button, ErrorLine, Input, Spinner, cx } from "../components/ui";
import { api } from "../lib/bridge/api";
import type { Instance, PublicShareLink } from "../lib/bridge/types";
import { errorCategory, isModpackInstallCancelled } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { formatNumber, loaderName } from "../lib/format";
import type { Translate } from "../i18n";
import { track } from "../lib/telemetry/track";
import { shareCodeOf, type ConnectTarget } from "./target";
import { useLatestTurn } from "../lib/useCommandQuery";

export function shareLinkKind(text: string): "server" | "instance" | "unknown" {
  if (text.includes("/j/")) return "server";
  if (text.includes("/i/")) return "instance";
  return "unknown";
}

const str = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

/** The join target of a server link; its own failures are worded in the page's language. */
export function targetOfShare(preview: PublicShareLink, text: string, t: Translate): ConnectTarget {
  const server = preview.server;
  const address = str(server?.address);
  if (!server || !address) throw new Error(t("share.noReachableAddress"));
  const code = shareCodeOf(text);
  const pack = server.clientPack;
  const content = server.clientContent;
  const profile = server.clientProfile;
  const enabled = !!profile && profile.enabled !== false;
  const contentLoader = content?.status === "ready" && content.loader ? content.loader : null;
  return {
    serverId: null,
    shareCode: code,
    name: server.name,
    address,
    gameVersion: (enabled ? str(profile?.gameVersion) : null) ?? str(pack?.minecraft_version) ?? null,
    loader: (enabled ? str(profile?.loader) : null) ?? contentLoader ?? str(pack?.loader) ?? str(server.loader) ?? null,
    client_pack: pack,
    client_pack_error: server.clientPackStatus !== "none" && !pack ? t("share.packNotReady") : null,
    client_content: content,
    client_profile: profile,
    iconUrl: str(server.iconUrl),
    content_key: server.id !== null && server.id !== undefined ? `server:${server.id}` : code ? `share:${code}` : null,
  };
}

export function ShareLinkDialog({
  open,
  initial,
  onOpenChange,
  onServer,
  onImported,
}: {
  open: boolean;
  initial: string | null;
  onOpenChange: (open: boolean) => void;
  onServer: (target: ConnectTarget) => void;
  onImported: (instance: Instance) => void;
}) {
  const { t, i18n } = useTranslation();
  const [text, setText] = useState("");
  const [preview, setPreview] = useState<PublicShareLink | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const turn = useLatestTurn();

  const resolve = async (value: string) => {
    const mine = turn.begin();
    setBusy(true);
    setError(null);
    try {
      const result = await api.tolvaResolveShareLink(value);
      if (!mine()) return;
      setPreview(result ?? null);
      track("share_link_resolved", { kind: String(result?.kind ?? "unknown") });
    } catch (failure) {
      if (!mine()) return;
      const message = asFailure(failure);
      setError(message);
      track("share_link_resolve_failed", { kind: shareLinkKind(value), category: errorCategory(message) });
    } finally {
      if (mine()) setBusy(false);
    }
  };

  useEffect(() => {
    turn.drop();
    setPreview(null);
    setError(null);
    setBusy(false);
    if (!open) return;
    const value = initial ?? "";
    setText(value);
    if (value !== "") {
      track("share_link_opened", { entry: "deep_link", kind: shareLinkKind(value) });
      void resolve(value);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, initial]);

  const close = () => {
    if (busy) return;
    turn.drop();
    setPreview(null);
    setError(null);
    onOpenChange(false);
  };

  const submit = () => {
    const value = text.trim();
    if (!value || busy) return;
    track("share_link_opened", { entry: "paste", kind: shareLinkKind(value) });
    void resolve(value);
  };

  const accept = async () => {
    if (!preview || busy) return;
    const kind = preview.kind;
    setBusy(true);
    setError(null);
    track("share_link_accepted", { kind });
    const modpack = preview.modpack;
    try {
      if (kind === "server") {
        const target = targetOfShare(preview, text, t);
        setBusy(false);
        setPreview(null);
        setError(null);
        onOpenChange(false);
        onServer(target);
        return;
      }
      const projectId = str(modpack?.projectId);
      const versionId = str(modpack?.versionId);
      if (!projectId || !versionId) throw new Error(t("share.noReleaseIdentity"));
      const props = { source: "share_link", project_id: projectId, version_id: versionId, game: "unknown", loader: "unknown" };
      track("modpack_install_started", props);
      const result = await api.modpackInstallRemote(projectId, versionId, str(preview.instanceName) ?? str(preview.title) ?? t("share.sharedModpack"), [], {
        archive_url: str(modpack?.archiveUrl),
        archive_filename: str(modpack?.archiveFilename),
        archive_sha1: str(modpack?.archiveSha1),
        archive_size: modpack?.archiveSize ?? null,
      });
      track("modpack_install_completed", props);
      const made = result.instance;
      setBusy(false);
      setPreview(null);
      onOpenChange(false);
      if (made) onImported(made);
    } catch (failure) {
      const message = asFailure(failure);
      const cancelled = isModpackInstallCancelled(message);
      setError(cancelled ? t("download.canceled") : message);
      if (kind !== "server" && !cancelled)
        track("modpack_install_failed", {
          source: "share_link",
          project_id: str(modpack?.projectId) ?? "unknown",
          version_id: str(modpack?.versionId) ?? "unknown",
          game: "unknown",
          loader: "unknown",
          category: errorCategory(message),
        });
      setBusy(false);
    }
  };

  const isServer = preview?.kind === "server";
  const server = preview?.server ?? null;
  const modpack = preview?.modpack ?? null;
  const pack = server?.clientPack ?? null;

  return (
    <DialogFrame
      open={open}
      onOpenChange={(o) => !o && close()}
      locked={busy}
      leading={
        <span className="grid size-9 shrink-0 place-items-center rounded-xl bg-primary/15 text-primary">
          <Link2 aria-hidden className="size-4" />
        </span>
      }
      title={preview ? t("share.reviewTitle") : t("share.title")}
      description={preview ? t("share.reviewDescription") : t("share.description")}
    >
      <ol aria-label={t("share.progressLabel")} className="mb-5 flex items-center gap-2 text-xs">
        <li aria-current={preview ? undefined : "step"} className={cx("flex items-center gap-1.5", !preview && "font-medium text-primary")}>
          <span className={cx("grid size-5 place-items-center rounded-full border", preview ? "border-primary bg-primary text-primary-foreground" : "border-primary")}>
            {preview ? <Check aria-hidden className="size-3" /> : formatNumber(1, i18n.language)}
          </span>
          {t("share.stepLink")}
        </li>
        <li aria-hidden className="h-px flex-1 bg-border" />
        <li aria-current={preview ? "step" : undefined} className={cx("flex items-center gap-1.5", preview ? "font-medium text-primary" : "text-muted-foreground")}>
          <span className={cx("grid size-5 place-items-center rounded-full border", preview && "border-primary")}>{formatNumber(2, i18n.language)}</span>
          {t("share.stepReview")}
        </li>
      </ol>
      {!preview ? (
        <form
          className="flex flex-col gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <label htmlFor="share-input" className="text-sm font-medium">
            {t("share.inputLabel")}
          </label>
          <Input id="share-input" dir="ltr" autoComplete="off" placeholder={t("share.joinPlaceholder")} value={text} disabled={busy} onChange={(e) => setText(e.target.value)} />
          <p className="text-xs text-muted-foreground">{t("share.joinHint")}</p>
          <ErrorLine text={error} />
          <div className="mt-3 flex justify-end gap-2">
            <Button variant="ghost" disabled={busy} onClick={close}>
              {t("share.cancel")}
            </Button>
            <Button type="submit" variant="primary" disabled={busy || text.trim() === ""}>
              {busy && <Spinner />}
              {t("share.continue")}
            </Button>
          </div>
        </form>
      ) : (
        <div className="flex flex-col gap-3">
          <div className="flex items-start gap-3 rounded-xl border p-3" data-testid="share-preview">
            <span className="grid size-10 shrink-0 place-items-center rounded-xl bg-muted">{isServer ? <Server aria-hidden className="size-5" /> : <Box aria-hidden className="size-5" />}</span>
            <div className="min-w-0 flex-1">
              <p className="truncate font-semibold">
                <bdi>{str(preview.title) ?? (isServer ? t("share.server") : t("share.modpack"))}</bdi>
              </p>
              <p className="truncate text-xs text-muted-foreground">
                {isServer ? (
                  str(server?.address) ? (
                    <bdi dir="ltr">{server?.address as string}</bdi>
                  ) : (
                    t("share.noAddress")
                  )
                ) : (
                  <>
                    <bdi>{str(preview.instanceName) ?? t("share.instance")}</bdi>
                    {" · "}
                    <bdi dir="ltr">{str(modpack?.versionNumber) ?? str(modpack?.versionId) ?? "—"}</bdi>
                  </>
                )}
              </p>
              {str(preview.summary) && (
                <p className="mt-1 line-clamp-3 text-sm text-muted-foreground" dir="auto">
                  {preview.summary}
                </p>
              )}
            </div>
          </div>
          {isServer && server && server.clientPackStatus !== "none" && (
            <div className="rounded-xl bg-muted/40 p-3 text-sm">
              <p className="text-xs font-medium text-muted-foreground">{t("share.requiredModpack")}</p>
              {pack ? (
                <>
                  <p className="font-medium">
                    <bdi>{pack.name || t("share.modpack")}</bdi>
                  </p>
                  <p className="text-xs text-muted-foreground">
                    <bdi>{pack.version_label || t("share.exactRelease")}</bdi>
                    {pack.minecraft_version ? (
                      <>
                        {" · "}
                        <bdi>{t("tasks.minecraft", { version: pack.minecraft_version })}</bdi>
                      </>
                    ) : null}
                    {pack.loader ? ` · ${loaderName(pack.loader)}` : ""}
                  </p>
                </>
              ) : (
                <p className="text-amber-700 dark:text-amber-300">{t("share.requiredModpackUnavailable")}</p>
              )}
            </div>
          )}
          <ErrorLine text={error} />
          <div className="mt-2 flex justify-end gap-2">
            <Button
              variant="ghost"
              disabled={busy}
              onClick={() => {
                if (busy) return;
                setPreview(null);
                setError(null);
              }}
            >
              {t("share.back")}
            </Button>
            <Button variant="primary" disabled={busy} onClick={() => void accept()}>
              {busy && <Spinner />}
              {isServer ? t("share.openServer") : t("share.installModpack")}
            </Button>
          </div>
        </div>
      )}
    </DialogFrame>
  );
}
