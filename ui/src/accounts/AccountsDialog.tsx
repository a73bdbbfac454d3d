import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Check, Dices, Pencil, Trash2, UserPlus, X } from "lucide-react";
import { DialogFrame } from "../components/Dialog";
import { Button, cx, ErrorLine, Input, Spinner, Tip } from "../components/ui";
import type { TextKey } from "../i18n";
import { api } from "../lib/bridge/api";
import type { AccountSummary } from "../lib/bridge/types";
import { asFailure, type Failure } from "../lib/errors/failures";
import { MINECRAFT_SERVICES } from "../lib/site";
import { MicrosoftSignInButton } from "./MicrosoftSignIn";
import { playerNameProblem } from "./names";

const sameAccount = (a: AccountSummary, b: AccountSummary | null) => !!b && a.username === b.username && a.server === b.server;

/** A Microsoft account: its server is the Minecraft services API (or it says so by its origin). */
export function isMicrosoftAccount(account: AccountSummary, services: string = MINECRAFT_SERVICES): boolean {
  return account.server === services || account.origin === "live" || account.origin === "cached";
}

const initials = (name: string) => name.slice(0, 2).toUpperCase();

export interface AccountsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  accounts: AccountSummary[];
  selected: AccountSummary | null;
  onSelect: (account: AccountSummary) => void;
  /** The shell reloads the accounts (starter account, then the list). */
  onChanged: () => void | Promise<unknown>;
}

export function AccountsDialog({ open, onOpenChange, accounts, selected, onSelect, onChanged }: AccountsDialogProps) {
  const { t, i18n } = useTranslation();
  const [formOpen, setFormOpen] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [renameText, setRenameText] = useState("");
  const [newName, setNewName] = useState("");
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<Failure | null>(null);

  const originText = (origin: string) => {
    // The service may name an origin the tables lack; that one is shown as it came.
    const key = `accounts.origin_${origin}`;
    return i18n.exists(key) ? t(key as TextKey) : origin;
  };

  const forget = async (account: AccountSummary) => {
    setError(null);
    try {
      await api.forgetAccount(account.username, account.server);
      await onChanged();
    } catch (failure) {
      setError(asFailure(failure));
    }
  };

  const rename = async (account: AccountSummary) => {
    const next = renameText.trim();
    if (!next || next === account.username) return;
    setError(null);
    try {
      await api.renameOfflineAccount(account.username, next);
      setRenaming(null);
      await onChanged();
    } catch (failure) {
      setError(asFailure(failure));
    }
  };

  const openForm = async () => {
    setFormOpen(true);
    if (newName !== "") return;
    const suggested = await api.suggestUsername().catch(() => "");
    // What the player typed while the suggestion was on its way wins.
    setNewName((current) => (current === "" ? suggested : current));
  };

  const add = async () => {
    const name = newName.trim();
    if (!name || adding) return;
    const problem = playerNameProblem(name);
    if (problem) {
      setError(t(problem));
      return;
    }
    setError(null);
    setAdding(true);
    try {
      await api.addOfflineAccount(name);
      setNewName("");
      setFormOpen(false);
      await onChanged();
    } catch (failure) {
      setError(asFailure(failure));
    } finally {
      setAdding(false);
    }
  };

  return (
    <DialogFrame
      open={open}
      onOpenChange={onOpenChange}
      title={t("accounts.title")}
      description={t("accounts.blurb")}
      width="md"
      onEscapeKeyDown={(event) => {
        // Escape in the rename field closes the editor, not the dialog.
        if (renaming !== null) {
          event.preventDefault();
          setRenaming(null);
        }
      }}
    >
      <div className="space-y-4">
        <ErrorLine text={error} />
        {accounts.length === 0 ? (
          <p className="rounded-xl border border-dashed px-4 py-6 text-center text-sm text-muted-foreground">{t("accounts.none")}</p>
        ) : (
          <ul className="max-h-72 space-y-1.5 overflow-y-auto" aria-label={t("accounts.title")}>
            {accounts.map((account) => {
              const isSelected = sameAccount(account, selected);
              const microsoft = isMicrosoftAccount(account);
              const editing = renaming === account.username && account.origin === "offline";
              return (
                <li
                  key={`${account.username}\n${account.server ?? ""}`}
                  data-testid="account-row"
                  className={cx(
                    "group flex items-center gap-3 rounded-xl border px-2.5 py-2 transition-colors",
                    isSelected ? "border-primary/40 bg-primary/5" : "bg-card hover:bg-accent/40",
                  )}
                >
                  <Tip label={originText(account.origin)}>
                    {/* Named by the initials it shows, then what it does. */}
                    <button
                      type="button"
                      aria-label={`${initials(account.username)} ${isSelected ? t("accounts.selected") : t("accounts.select")}`}
                      onClick={() => onSelect(account)}
                      className={cx(
                        "relative grid size-10 shrink-0 place-items-center rounded-xl text-sm font-bold transition-colors",
                        isSelected ? "bg-primary text-primary-foreground shadow-sm shadow-primary/30" : "bg-muted text-muted-foreground hover:text-foreground",
                      )}
                    >
                      <span dir="ltr">{initials(account.username)}</span>
                      {isSelected && (
                        <span className="absolute -bottom-1 -end-1 grid size-4 place-items-center rounded-full bg-background ring-2 ring-primary">
                          <Check aria-hidden className="size-2.5 text-primary" strokeWidth={4} />
                        </span>
                      )}
                    </button>
                  </Tip>
                  {editing ? (
                    <form
                      className="flex min-w-0 flex-1 items-center gap-1"
                      onSubmit={(e) => {
                        e.preventDefault();
                        void rename(account);
                      }}
                    >
                      <Input
                        autoFocus
                        maxLength={16}
                        dir="ltr"
                        value={renameText}
                        aria-label={t("accounts.playerName")}
                        onChange={(e) => setRenameText(e.target.value)}
                        onKeyDown={(e) => {
                          if (e.key === "Escape") setRenaming(null);
                        }}
                        className="h-8 font-medium"
                      />
                      <SuggestButton onName={setRenameText} />
                      <Tip label={t("accounts.rename")}>
                        <Button type="submit" variant="primary" size="icon-sm" aria-label={t("accounts.rename")} disabled={!renameText.trim() || renameText.trim() === account.username}>
                          <Check aria-hidden className="size-4" />
                        </Button>
                      </Tip>
                      <Tip label={t("common.cancel")}>
                        <Button variant="ghost" size="icon-sm" aria-label={t("common.cancel")} onClick={() => setRenaming(null)}>
                          <X aria-hidden className="size-4" />
                        </Button>
                      </Tip>
                    </form>
                  ) : (
                    <>
                      <button type="button" onClick={() => onSelect(account)} className="min-w-0 flex-1 text-start">
                        <span className="block truncate font-semibold">
                          <bdi dir="ltr">{account.username}</bdi>
                        </span>
                        <span className="block text-xs text-muted-foreground">{microsoft ? t("accounts.kindMicrosoft") : t("accounts.kindOffline")}</span>
                      </button>
                      <div className={cx("flex items-center gap-0.5 transition-opacity", isSelected ? "opacity-100" : "opacity-0 group-hover:opacity-100 group-focus-within:opacity-100")}>
                        {account.origin === "offline" && (
                          <Tip label={t("accounts.rename")}>
                            <Button
                              variant="ghost"
                              size="icon-sm"
                              aria-label={t("accounts.rename")}
                              onClick={() => {
                                setRenaming(account.username);
                                setRenameText(account.username);
                              }}
                            >
                              <Pencil aria-hidden className="size-4" />
                            </Button>
                          </Tip>
                        )}
                        <Tip label={t("accounts.forget")}>
                          <Button variant="ghost" size="icon-sm" aria-label={t("accounts.forget")} onClick={() => void forget(account)} className="hover:text-destructive">
                            <Trash2 aria-hidden className="size-4" />
                          </Button>
                        </Tip>
                      </div>
                    </>
                  )}
                </li>
              );
            })}
          </ul>
        )}
        <MicrosoftSignInButton
          dialogOpen={open}
          onSignedIn={async (account) => {
            await onChanged();
            onSelect(account);
          }}
        />
        <div className="border-t pt-4">
          {formOpen ? (
            <form
              className="space-y-2"
              onSubmit={(e) => {
                e.preventDefault();
                void add();
              }}
            >
              <label htmlFor="new-offline-name" className="block text-sm font-medium">
                {t("accounts.playerName")}
              </label>
              <div className="flex items-center gap-1.5">
                <Input id="new-offline-name" autoFocus maxLength={16} dir="ltr" value={newName} placeholder={t("accounts.playerPlaceholder")} onChange={(e) => setNewName(e.target.value)} />
                <SuggestButton onName={setNewName} />
              </div>
              <div className="flex justify-end gap-2 pt-1">
                <Button variant="ghost" onClick={() => setFormOpen(false)}>
                  {t("common.cancel")}
                </Button>
                <Button type="submit" variant="primary" disabled={adding || !newName.trim()}>
                  {adding && <Spinner className="size-3.5" />}
                  {t("accounts.offline")}
                </Button>
              </div>
            </form>
          ) : (
            <Button variant="secondary" className="w-full" onClick={() => void openForm()}>
              <UserPlus aria-hidden className="size-4" />
              {t("accounts.addOffline")}
            </Button>
          )}
        </div>
      </div>
    </DialogFrame>
  );
}

function SuggestButton({ onName }: { onName: (name: string) => void }) {
  const { t } = useTranslation();
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  return (
    <Tip label={t("accounts.newName")}>
      <Button
        variant="outline"
        size="icon-sm"
        className="size-9"
        aria-label={t("accounts.newName")}
        onClick={() =>
          void api
            .suggestUsername()
            .catch(() => "")
            .then((name) => live.current && onName(name))
        }
      >
        <Dices aria-hidden className="size-4" />
      </Button>
    </Tip>
  );
}
