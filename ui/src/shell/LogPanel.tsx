import { memo, useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { LogLine } from "./gameLog";

// A row renders once: its line never changes, and its key is the line's running number.
const LogRow = memo(function LogRow({ text }: { text: string }) {
  return <div className="whitespace-pre-wrap break-all">{text}</div>;
});

export function LogPanel({ lines }: { lines: LogLine[] }) {
  const { t } = useTranslation();
  const scroller = useRef<HTMLDivElement>(null);
  // One plain jump to the newest line per batch: a smooth scroll per batch would still be
  // animating when the next frame's batch arrives.
  useLayoutEffect(() => {
    const box = scroller.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [lines]);
  return (
    <section aria-label={t("nav.gameLog")} className="h-56 shrink-0 border-t bg-black/40 dark:bg-black/50">
      <div ref={scroller} dir="ltr" className="h-full overflow-y-auto px-4 py-2 text-start font-mono text-xs leading-relaxed text-foreground/85">
        {lines.map((line) => (
          <LogRow key={line.id} text={line.text} />
        ))}
      </div>
    </section>
  );
}
