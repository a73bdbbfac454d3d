import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ExternalLink, KeyRound } from "lucide-react";
import { Button, ErrorLine, Spinner } from "../components/ui";
import { api } from "../lib/bridge/api";
import type { AccountSummary } from "../lib/bridge/types";
import { isCancelled } from "../lib/errors/classify";
import { asFailure, type Failure } from "../lib/errors/failures";
import { CodeBox } from "./CodeBox";
import { startDevicePoll, type PollStep } from "./devicePoll";
import { useLatestTurn } from "../lib/useCommandQuery";

/** Microsoft asks device-code clients to wait this long between polls unless told otherwise. */
export const MICROSOFT_POLL_MS = 5000;

export function MicrosoftLogo({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 21 21" aria-hidden className={className}>
      <rect x="1" y="1" width="9" height="9" fill="#f25022" />
      <rect x="11" y="1" width="9" height="9" fill="#7fba00" />
      <rect x="1" y="11" width="9" height="9" fill="#00a4ef" />
      <rect x="11" y="11" width="9" height="9" fill="#ffb900" />
    </svg>
  );
}

interface CodePrompt {
  user_code: string;
  verify_url: string;
  expires_in_sec: number;
}

/**
 * Signs in with Microsoft: in the launcher's own sign-in window, or with a code typed on
 * Microsoft's page in any browser (for machines where that window cannot open). Opening or
 * closing the dialog abandons whatever attempt is still open.
 */
export function MicrosoftSignInButton({ dialogOpen, onSignedIn }: { dialogOpen: boolean; onSignedIn: (account: AccountSummary) => void | Promise<void> }) {
  const { t } = useTranslation();
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const [code, setCode] = useState<CodePrompt | null>(null);
  const turn = useLatestTurn();
  const stopPoll = useRef<(() => void) | null>(null);

  const abandon = () => {
    turn.drop();
    stopPoll.current?.();
    stopPoll.current = null;
    void api.microsoftCancel().catch(() => {});
  };

  // The player's Cancel, on the code card and beside the window's wait: the attempt ends with no account.
  const cancel = () => {
    abandon();
    finish(turn.begin(), null);
  };

  useEffect(() => {
    abandon();
    if (!dialogOpen) {
      setWaiting(false);
      setError(null);
      setCode(null);
    }
  }, [dialogOpen]);

  useEffect(() => () => abandon(), []);

  const signIn = async () => {
    const mine = turn.begin();
    stopPoll.current?.();
    setCode(null);
    setWaiting(true);
    setError(null);
    try {
      // No account: the player closed the sign-in window, which ends the attempt quietly.
      const account = await api.microsoftLogin();
      if (mine() && account) await onSignedIn(account);
    } catch (failure) {
      // The player's own cancel ends quietly too.
      const reason = asFailure(failure);
      if (mine()) setError(isCancelled(reason) ? null : reason);
    } finally {
      if (mine()) setWaiting(false);
    }
  };

  const finish = (mine: () => boolean, message: Failure | null) => {
    if (!mine()) return;
    setCode(null);
    setWaiting(false);
    setError(message);
  };

  const signInWithCode = async () => {
    const mine = turn.begin();
    stopPoll.current?.();
    setWaiting(true);
    setError(null);
    let prompt: CodePrompt;
    try {
      prompt = await api.microsoftStart();
    } catch (failure) {
      finish(mine, asFailure(failure));
      return;
    }
    if (!mine()) return;
    setCode(prompt);
    void api.openUrl(prompt.verify_url).catch(() => {});
    const poll = async (): Promise<PollStep> => {
      let reply: { status?: unknown; account?: unknown };
      try {
        reply = (await api.microsoftPoll()) as { status?: unknown; account?: unknown };
      } catch (failure) {
        finish(mine, asFailure(failure));
        return "stop";
      }
      if (!mine()) return "stop";
      switch (reply.status) {
        case "complete":
          finish(mine, null);
          await onSignedIn(reply.account as AccountSummary);
          return "stop";
        case "denied":
          finish(mine, t("account.declined"));
          return "stop";
        case "expired":
          finish(mine, t("account.expired"));
          return "stop";
        case "idle":
          finish(mine, null);
          return "stop";
        case "error":
          finish(mine, t("accounts.codeFailed"));
          return "stop";
        default:
          return "continue";
      }
    };
    stopPoll.current = startDevicePoll({
      intervalMs: MICROSOFT_POLL_MS,
      deadline: Date.now() + Number(prompt.expires_in_sec || 0) * 1000,
      poll,
      onExpired: () => finish(mine, t("account.expired")),
    });
  };

  return (
    <div className="space-y-2">
      <ErrorLine text={error} />
      {code ? (
        <div className="space-y-3 rounded-xl border bg-muted/40 p-4" data-testid="microsoft-code">
          <p className="text-sm text-muted-foreground">{t("accounts.codeHint")}</p>
          <CodeBox code={code.user_code} />
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span className="inline-flex items-center gap-2 text-xs text-muted-foreground">
              <Spinner className="size-3.5" />
              {t("account.waiting")}
            </span>
            <div className="flex gap-1.5">
              <Button
                variant="ghost"
                size="sm"
                onClick={cancel}
              >
                {t("common.cancel")}
              </Button>
              <Button variant="outline" size="sm" onClick={() => void api.openUrl(code.verify_url).catch(() => {})}>
                <ExternalLink aria-hidden className="size-3.5 rtl:-scale-x-100" />
                {t("account.openAgain")}
              </Button>
            </div>
          </div>
        </div>
      ) : (
        <>
          <Button variant="outline" className="h-11 w-full gap-3 bg-card text-sm font-semibold" disabled={waiting} onClick={() => void signIn()}>
            {waiting ? <Spinner /> : <MicrosoftLogo className="size-4" />}
            {waiting ? t("accounts.microsoftWaitingWindow") : t("accounts.microsoftLogin")}
          </Button>
          {waiting && (
            // Stops the wait and closes the sign-in window; the attempt's late answer changes nothing.
            <div className="text-center">
              <Button
                variant="ghost"
                size="sm"
                onClick={cancel}
              >
                {t("accounts.cancelWindow")}
              </Button>
            </div>
          )}
          <div className="text-center">
            <button type="button" disabled={waiting} onClick={() => void signInWithCode()} className="inline-flex items-center gap-1.5 text-xs text-muted-foreground hover:text-foreground hover:underline disabled:opacity-50">
              <KeyRound aria-hidden className="size-3.5" />
              {t("accounts.useCode")}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
