import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Popover } from "radix-ui";
import { ExternalLink, LogOut, UserRound } from "lucide-react";
import { DialogFrame } from "../components/Dialog";
import { Button, cx, ErrorLine, Spinner, Tip } from "../components/ui";
import { useDirection } from "../i18n";
import { RichText } from "../i18n/RichText";
import { api } from "../lib/bridge/api";
import type { SessionUser, SignInPrompt } from "../lib/bridge/types";
import { errorCategory } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { ACCOUNT_SITE, hostOf } from "../lib/site";
import { track } from "../lib/telemetry/track";
import { CodeBox } from "./CodeBox";
import { startDevicePoll, type PollStep } from "./devicePoll";
import { useLatestTurn } from "../lib/useCommandQuery";

/** The name the maker account is shown by: its name, else its e-mail address, else `fallback`. */
export function makerDisplayName(user: SessionUser, fallback: string): string {
  return user.name?.trim() || user.email?.trim() || fallback;
}

/** The first character of the name in upper case when it is a letter of any script, else null. */
export function avatarLetter(name: string): string | null {
  const first = [...name.trim()][0];
  return first && /\p{L}/u.test(first) ? first.toUpperCase() : null;
}

export function approvalAddress(prompt: SignInPrompt): string {
  return `${prompt.verify_url}?code=${encodeURIComponent(prompt.user_code)}`;
}

export function MakerSignInDialog({ open, onOpenChange, onSignedIn, site = hostOf(ACCOUNT_SITE) }: { open: boolean; onOpenChange: (open: boolean) => void; onSignedIn: () => void; site?: string }) {
  const { t } = useTranslation();
  const [prompt, setPrompt] = useState<SignInPrompt | null>(null);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const stopPoll = useRef<(() => void) | null>(null);
  // Each start is a generation; answers of an earlier one change nothing.
  const turn = useLatestTurn();

  const cancelTimer = () => {
    stopPoll.current?.();
    stopPoll.current = null;
  };

  useEffect(() => {
    if (open) return;
    turn.drop();
    cancelTimer();
    setPrompt(null);
    setError(null);
    void api.tolvaSignInCancel().catch(() => {});
  }, [open]);

  useEffect(() => () => cancelTimer(), []);

  const fail = (mine: () => boolean, message: Failure, category: string) => {
    if (!mine()) return;
    setPrompt(null);
    setError(message);
    track("auth_sign_in_failed", { category });
  };

  const start = async () => {
    const mine = turn.begin();
    cancelTimer();
    setStarting(true);
    setError(null);
    track("auth_sign_in_started");
    try {
      const reply = await api.tolvaSignInStart();
      if (!mine()) return;
      setPrompt(reply);
      void api.openUrl(approvalAddress(reply)).catch(() => {});
      const poll = async (): Promise<PollStep> => {
        let answer: string;
        try {
          answer = await api.tolvaSignInPoll();
        } catch (failure) {
          const text = asFailure(failure);
          fail(mine, text, errorCategory(text));
          return "stop";
        }
        if (!mine()) return "stop";
        switch (answer) {
          case "approved":
            track("auth_sign_in_succeeded");
            onSignedIn();
            return "stop";
          case "denied":
            fail(mine, t("account.declined"), "other");
            return "stop";
          case "expired":
            fail(mine, t("account.expired"), "cancelled");
            return "stop";
          case "slow_down":
            return "slow_down";
          default:
            return "continue";
        }
      };
      stopPoll.current = startDevicePoll({
        intervalMs: reply.interval_sec * 1000,
        deadline: Date.now() + reply.expires_in_sec * 1000,
        poll,
        onExpired: () => fail(mine, t("account.expired"), "cancelled"),
      });
    } catch (failure) {
      if (!mine()) return;
      const text = asFailure(failure);
      setError(text);
      track("auth_sign_in_failed", { category: errorCategory(text) });
    } finally {
      if (mine()) setStarting(false);
    }
  };

  return (
    <DialogFrame open={open} onOpenChange={onOpenChange} title={t("account.signInTitle")} width="sm">
      <div className="space-y-4">
        {prompt ? (
          <>
            <p className="text-sm leading-relaxed text-muted-foreground">
              <RichText text={t("account.approvePrompt", { site })} />
            </p>
            <CodeBox code={prompt.user_code} />
            <div className="flex flex-wrap items-center justify-between gap-2">
              <span className="inline-flex items-center gap-2 text-xs text-muted-foreground">
                <Spinner className="size-3.5" />
                {t("account.waiting")}
              </span>
              <Button variant="outline" size="sm" onClick={() => void api.openUrl(approvalAddress(prompt)).catch(() => {})}>
                <ExternalLink aria-hidden className="size-3.5 rtl:-scale-x-100" />
                {t("account.openAgain")}
              </Button>
            </div>
          </>
        ) : (
          <>
            <p className="text-sm leading-relaxed text-muted-foreground">{t("account.blurb")}</p>
            <Button variant="primary" className="h-10 w-full" disabled={starting} onClick={() => void start()}>
              {starting ? <Spinner /> : <ExternalLink aria-hidden className="size-4 rtl:-scale-x-100" />}
              {t("account.continueInBrowser")}
            </Button>
          </>
        )}
        <ErrorLine text={error} />
      </div>
    </DialogFrame>
  );
}

const RAIL_BUTTON = "relative grid size-10 place-items-center rounded-xl transition-colors";

export function MakerAccountButton({
  account,
  signingIn,
  onSigningInChange,
  onChanged,
}: {
  account: SessionUser | null;
  signingIn: boolean;
  onSigningInChange: (open: boolean) => void;
  onChanged: () => void;
}) {
  const { t } = useTranslation();
  const side = useDirection() === "rtl" ? "left" : "right";
  const [menuOpen, setMenuOpen] = useState(false);

  const signOut = async () => {
    try {
      await api.tolvaSignOut();
      track("auth_sign_out");
    } catch {
      // What the service says next is what is shown.
    }
    setMenuOpen(false);
    onChanged();
  };

  const dialog = (
    <MakerSignInDialog
      open={signingIn}
      onOpenChange={onSigningInChange}
      onSignedIn={() => {
        onSigningInChange(false);
        onChanged();
      }}
    />
  );

  if (!account) {
    return (
      <>
        <Tip label={t("nav.signIn")} side={side}>
          <button type="button" aria-label={t("nav.signIn")} onClick={() => onSigningInChange(true)} className={cx(RAIL_BUTTON, "text-muted-foreground hover:bg-accent hover:text-foreground")}>
            <UserRound aria-hidden className="size-5" />
          </button>
        </Tip>
        {dialog}
      </>
    );
  }

  const name = makerDisplayName(account, t("nav.account"));
  const letter = avatarLetter(name);
  return (
    <>
      <Popover.Root open={menuOpen} onOpenChange={setMenuOpen}>
        <Tip label={name} side={side}>
          <Popover.Trigger asChild>
            <button type="button" aria-label={t("nav.account")} className={cx(RAIL_BUTTON, "rounded-full")}>
              <span className="grid size-8 place-items-center rounded-full bg-gradient-to-br from-primary to-amber-600 text-sm font-bold text-primary-foreground shadow-sm ring-2 ring-primary/30">
                {letter ?? <UserRound aria-hidden className="size-4" />}
              </span>
            </button>
          </Popover.Trigger>
        </Tip>
        <Popover.Portal>
          <Popover.Content side={side} sideOffset={10} align="end" className="animate-popover z-50 w-64 rounded-xl border bg-popover p-4 text-popover-foreground shadow-xl shadow-black/30">
            <div className="flex items-center gap-3">
              <span className="grid size-10 shrink-0 place-items-center rounded-full bg-muted text-muted-foreground">
                <UserRound aria-hidden className="size-5" />
              </span>
              <div className="min-w-0">
                <p className="text-xs text-muted-foreground">{t("account.signedInAs")}</p>
                {/* Isolated inline, so a Latin name still sits at the start of a Persian line. */}
                <p className="truncate font-semibold" data-testid="maker-name">
                  <bdi>{name}</bdi>
                </p>
                {account.name?.trim() && account.email && (
                  <p className="truncate text-xs text-muted-foreground">
                    <bdi dir="ltr">{account.email}</bdi>
                  </p>
                )}
              </div>
            </div>
            <Button variant="outline" size="sm" className="mt-4 w-full" onClick={() => void signOut()}>
              <LogOut aria-hidden className="size-3.5 rtl:-scale-x-100" />
              {t("account.signOut")}
            </Button>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      {dialog}
    </>
  );
}
