import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Check, Copy } from "lucide-react";
import { Button, Tip } from "../components/ui";

const COPIED_MS = 1500;

/** A sign-in code in large type with a copy button that shows a check mark for a moment. */
export function CodeBox({ code }: { code: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <div className="flex items-center justify-center gap-2 rounded-xl border bg-background px-4 py-3">
      <code dir="ltr" data-testid="user-code" className="select-all font-mono text-2xl font-bold tracking-[0.2em]">
        {code}
      </code>
      <Tip label={t("account.copyCode")}>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={t("account.copyCode")}
          onClick={() =>
            void navigator.clipboard
              ?.writeText(code)
              .then(() => setCopied(true))
              .catch(() => {})
          }
        >
          {copied ? <Check aria-hidden data-testid="copied" className="size-4 text-emerald-500" /> : <Copy aria-hidden className="size-4" />}
        </Button>
      </Tip>
    </div>
  );
}
