import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Copy, Minus, Square, X } from "lucide-react";
import { insideShell, windowApi } from "../lib/bridge/shell";
import { cx } from "../components/ui";

export function WindowControls() {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);
  const shown = insideShell();

  const readMaximized = useCallback(() => {
    windowApi.isMaximized().then(setMaximized, () => {});
  }, []);

  useEffect(() => {
    if (shown) readMaximized();
  }, [shown, readMaximized]);

  if (!shown) return null;
  const button = "no-drag grid h-full w-11 place-items-center text-muted-foreground transition-colors hover:text-foreground";
  const maxLabel = maximized ? t("window.restore") : t("window.maximise");
  return (
    <div className="flex h-full items-stretch" dir="ltr">
      <button type="button" aria-label={t("window.minimise")} title={t("window.minimise")} className={cx(button, "hover:bg-accent")} onClick={() => void windowApi.minimize().catch(() => {})}>
        <Minus aria-hidden className="size-4" />
      </button>
      <button
        type="button"
        aria-label={maxLabel}
        title={maxLabel}
        className={cx(button, "hover:bg-accent")}
        onClick={() => void windowApi.toggleMaximize().then(readMaximized, () => {})}
      >
        {maximized ? <Copy aria-hidden className="size-3.5 -scale-x-100" /> : <Square aria-hidden className="size-3.5" />}
      </button>
      <button type="button" aria-label={t("window.close")} title={t("window.close")} className={cx(button, "hover:bg-red-500 hover:text-white")} onClick={() => void windowApi.close().catch(() => {})}>
        <X aria-hidden className="size-4" />
      </button>
    </div>
  );
}
