import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AlertDialog, Dialog } from "radix-ui";
import { X } from "lucide-react";
import { Button, cx } from "../components/ui";
import { LANGUAGES, useLanguage } from "../i18n";
import type { ThemePreference } from "../lib/theme";
import type { GameVersion, Instance } from "../lib/bridge/types";

const overlay = "fixed inset-0 z-40 bg-black/60 backdrop-blur-sm data-[state=open]:animate-[enter_150ms_ease]";
const panel =
  "fixed start-1/2 top-1/2 z-50 w-[min(32rem,calc(100vw-2rem))] -translate-y-1/2 ltr:-translate-x-1/2 rtl:translate-x-1/2 rounded-2xl border bg-popover p-6 text-popover-foreground shadow-2xl shadow-black/50 animate-popover";

export function DialogFrame({ open, onOpenChange, title, children }: { open: boolean; onOpenChange: (open: boolean) => void; title: string; children: ReactNode }) {
  const { t } = useTranslation();
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={overlay} />
        <Dialog.Content className={panel} aria-describedby={undefined}>
          <div className="mb-5 flex items-center justify-between gap-4">
            <Dialog.Title className="text-lg font-semibold">{title}</Dialog.Title>
            <Dialog.Close asChild>
              <Button variant="ghost" size="icon-sm" aria-label={t("common.cancel")}>
                <X aria-hidden className="size-4" />
              </Button>
            </Dialog.Close>
          </div>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function Choice<T extends string>({ value, options, onChange, label }: { value: T; options: Array<[T, string]>; onChange: (v: T) => void; label: string }) {
  return (
    <div role="radiogroup" aria-label={label} className="grid auto-cols-fr grid-flow-col gap-1 rounded-lg bg-muted p-1">
      {options.map(([code, text]) => (
        <button
          key={code}
          type="button"
          role="radio"
          aria-checked={value === code}
          onClick={() => onChange(code)}
          className={cx(
            "h-8 rounded-md px-3 text-sm transition-colors",
            value === code ? "bg-background font-medium text-foreground shadow-sm" : "text-muted-foreground hover:text-foreground",
          )}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

/** The language and theme part of the settings; the rest of the dialog grows around it. */
export function SettingsDialog({ open, onOpenChange, theme, setTheme }: { open: boolean; onOpenChange: (o: boolean) => void; theme: ThemePreference; setTheme: (t: ThemePreference) => void }) {
  const { t } = useTranslation();
  const { language, setLanguage } = useLanguage();
  return (
    <DialogFrame open={open} onOpenChange={onOpenChange} title={t("settings.title")}>
      <div className="space-y-6">
        <section className="space-y-2">
          <h3 className="text-sm font-medium">{t("settings.language")}</h3>
          <Choice label={t("settings.language")} value={language} options={LANGUAGES.map((l) => [l.code, l.label])} onChange={setLanguage} />
          <p className="text-xs text-muted-foreground">{t("settings.languageHint")}</p>
        </section>
        <section className="space-y-2">
          <h3 className="text-sm font-medium">{t("settings.theme")}</h3>
          <Choice
            label={t("settings.theme")}
            value={theme}
            options={[
              ["light", t("settings.theme_light")],
              ["dark", t("settings.theme_dark")],
              ["system", t("settings.theme_system")],
            ]}
            onChange={setTheme}
          />
          <p className="text-xs text-muted-foreground">{t("settings.themeHint")}</p>
        </section>
      </div>
    </DialogFrame>
  );
}

/** A plain vanilla instance; loaders, modpacks and joining by link come with the full dialog. */
export function CreateDialog({
  open,
  onOpenChange,
  versions,
  presetVersion,
  onCreate,
}: {
  open: boolean;
  onOpenChange: (o: boolean) => void;
  versions: GameVersion[];
  presetVersion: string | null;
  onCreate: (name: string, game: string) => Promise<void>;
}) {
  const { t } = useTranslation();
  const releases = versions.filter((v) => v.type === "release");
  const [name, setName] = useState("");
  const [game, setGame] = useState<string>("");
  const [busy, setBusy] = useState(false);
  const chosen = game || presetVersion || releases[0]?.id || versions[0]?.id || "";
  return (
    <DialogFrame open={open} onOpenChange={(o) => !busy && onOpenChange(o)} title={t("nav.create")}>
      <form
        className="space-y-4"
        onSubmit={async (e) => {
          e.preventDefault();
          if (busy || !chosen) return;
          setBusy(true);
          try {
            await onCreate(name.trim() || `Minecraft ${chosen}`, chosen);
          } finally {
            setBusy(false);
          }
        }}
      >
        <input
          value={name}
          onChange={(e) => setName(e.target.value)}
          placeholder={`Minecraft ${chosen}`}
          dir="auto"
          className="h-10 w-full rounded-lg border bg-background px-3 text-sm outline-none focus:border-primary/60"
        />
        <select dir="ltr" value={chosen} onChange={(e) => setGame(e.target.value)} className="h-10 w-full rounded-lg border bg-background px-3 font-mono text-sm">
          {(releases.length ? releases : versions).map((v) => (
            <option key={v.id} value={v.id}>
              {v.id}
            </option>
          ))}
        </select>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={() => onOpenChange(false)} disabled={busy}>
            {t("common.cancel")}
          </Button>
          <Button type="submit" variant="primary" disabled={busy || !chosen}>
            {t("instances.create")}
          </Button>
        </div>
      </form>
    </DialogFrame>
  );
}

export function DeleteDialog({ target, deleting, onCancel, onConfirm }: { target: Instance | null; deleting: boolean; onCancel: () => void; onConfirm: () => void }) {
  const { t } = useTranslation();
  return (
    <AlertDialog.Root open={target !== null} onOpenChange={(o) => !o && !deleting && onCancel()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className={overlay} />
        <AlertDialog.Content className={panel} onEscapeKeyDown={(e) => deleting && e.preventDefault()}>
          <AlertDialog.Title className="text-lg font-semibold" dir="auto">
            {t("instances.deleteTitle", { name: target?.name ?? "" })}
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
