import { useTranslation } from "react-i18next";
import { AlertDialog } from "radix-ui";
import { DialogFrame, overlayClass as overlay, panelClass, useReturnFocus } from "../components/Dialog";
import { Button, cx } from "../components/ui";
import type { Instance } from "../lib/bridge/types";

const panel = cx(panelClass, "w-[min(32rem,calc(100vw-2rem))] p-6");

export function DeleteDialog({ target, deleting, onCancel, onConfirm }: { target: Instance | null; deleting: boolean; onCancel: () => void; onConfirm: () => void }) {
  const { t } = useTranslation();
  const returnFocus = useReturnFocus(target !== null);
  return (
    <AlertDialog.Root open={target !== null} onOpenChange={(o) => !o && !deleting && onCancel()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className={overlay} />
        <AlertDialog.Content className={panel} onEscapeKeyDown={(e) => deleting && e.preventDefault()} onCloseAutoFocus={returnFocus}>
          {/* The sentence keeps the page's direction; the name is isolated, so a Latin name
              in a Persian title (or the reverse) stays in its place. */}
          <AlertDialog.Title className="text-lg font-semibold">
            {t("instances.deleteTitle", { name: `\u2068${target?.name ?? ""}\u2069` })}
          </AlertDialog.Title>
          <AlertDialog.Description className="mt-2 text-sm leading-relaxed text-muted-foreground">{t("instances.deleteDescription")}</AlertDialog.Description>
          <div className="mt-6 flex justify-end gap-2">
            <Button variant="ghost" disabled={deleting} onClick={onCancel}>
              {t("instances.cancelDelete")}
            </Button>
            <Button variant="destructive" disabled={deleting} onClick={onConfirm}>
              {deleting ? t("instances.deleting") : t("instances.confirmDelete")}
            </Button>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

/** Holds the link that arrived until the share-link screens exist. */
export function ShareDialog({ text, onClose }: { text: string | null; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <DialogFrame open={text !== null} onOpenChange={(o) => !o && onClose()} title={t("nav.soon")}>
      <p dir="ltr" data-testid="share-text" className="break-all rounded-lg bg-muted p-3 font-mono text-xs">
        {text}
      </p>
    </DialogFrame>
  );
}
