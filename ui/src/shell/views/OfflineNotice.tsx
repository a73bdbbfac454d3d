import { useState } from "react";
import { useTranslation } from "react-i18next";
import { WifiOff } from "lucide-react";
import { Button } from "../../components/ui";

/**
 * What the home view says when the version list could not be fetched: a short sentence in the
 * page's language, with the launcher's own text (English, technical) behind "Details".
 */
export function OfflineNotice({ detail, onRetry }: { detail: string; onRetry?: () => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  return (
    <section role="status" data-testid="offline-notice" className="flex items-start gap-3 rounded-xl border border-amber-500/30 bg-amber-500/10 p-4 text-sm">
      <WifiOff aria-hidden className="mt-0.5 size-5 shrink-0 text-amber-400" />
      <div className="min-w-0 flex-1 space-y-1">
        <h2 className="font-semibold">{t("network.offlineTitle")}</h2>
        <p className="text-muted-foreground">{t("network.offlineBody")}</p>
        <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)} className="text-xs text-muted-foreground underline underline-offset-2 hover:text-foreground">
          {t("network.offlineDetails")}
        </button>
        {open && (
          <pre dir="ltr" className="max-h-40 overflow-auto whitespace-pre-wrap break-words rounded-md bg-black/30 p-2 text-start font-mono text-[11px] text-muted-foreground">
            {detail}
          </pre>
        )}
      </div>
      {onRetry && (
        <Button variant="outline" onClick={onRetry}>
          {t("network.retry")}
        </Button>
      )}
    </section>
  );
}
