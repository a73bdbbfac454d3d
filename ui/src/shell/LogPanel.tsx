import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";

export function LogPanel({ lines }: { lines: string[] }) {
  const { t } = useTranslation();
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [lines]);
  return (
    <section aria-label={t("nav.gameLog")} className="h-56 shrink-0 border-t bg-black/40 dark:bg-black/50">
      <div dir="ltr" className="h-full overflow-y-auto px-4 py-2 text-start font-mono text-xs leading-relaxed text-foreground/85">
        {lines.map((line, index) => (
          <div key={index} className="whitespace-pre-wrap break-all">
            {line}
          </div>
        ))}
        <div ref={end} />
      </div>
    </section>
  );
}
