import { useCallback, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "radix-ui";
import { X } from "lucide-react";
import { Button, cx } from "./ui";

export const overlayClass = "fixed inset-0 z-40 bg-black/60 backdrop-blur-sm data-[state=open]:animate-[enter_150ms_ease]";
export const panelClass =
  "fixed start-1/2 top-1/2 z-50 -translate-y-1/2 ltr:-translate-x-1/2 rtl:translate-x-1/2 rounded-2xl border bg-popover text-popover-foreground shadow-2xl shadow-black/50 animate-popover outline-none";

const WIDTHS = {
  sm: "w-[min(28rem,calc(100vw-2rem))]",
  md: "w-[min(32rem,calc(100vw-2rem))]",
  wide: "w-[min(60rem,calc(100vw-3rem))]",
} as const;

/**
 * Gives focus back to the control that opened a dialog when it closes. The dialogs here are
 * opened by state, not by a trigger of their own, so the primitive alone would leave focus on the
 * page's body. The opener is read while rendering the opening, before the dialog takes focus.
 */
export function useReturnFocus(open: boolean): (event: Event) => void {
  const opener = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current && typeof document !== "undefined") {
    const active = document.activeElement;
    opener.current = active instanceof HTMLElement && active !== document.body ? active : null;
  }
  wasOpen.current = open;
  return useCallback((event: Event) => {
    const target = opener.current;
    opener.current = null;
    if (target?.isConnected) {
      event.preventDefault();
      target.focus();
    }
  }, []);
}

export interface DialogFrameProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  /** Shown before the title (a back button). */
  leading?: ReactNode;
  width?: keyof typeof WIDTHS;
  /** Keeps the dialog open (escape, backdrop, close button) while something must finish. */
  locked?: boolean;
  className?: string;
  onEscapeKeyDown?: (event: KeyboardEvent) => void;
  children: ReactNode;
}

export function DialogFrame({ open, onOpenChange, title, description, leading, width = "md", locked = false, className, onEscapeKeyDown, children }: DialogFrameProps) {
  const { t } = useTranslation();
  const returnFocus = useReturnFocus(open);
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next || !locked) && onOpenChange(next)}>
      <Dialog.Portal>
        <Dialog.Overlay className={overlayClass} />
        <Dialog.Content className={cx(panelClass, WIDTHS[width], "p-6", className)} onEscapeKeyDown={onEscapeKeyDown} onCloseAutoFocus={returnFocus} {...(description ? {} : { "aria-describedby": undefined })}>
          <div className="mb-5 flex items-start gap-3">
            {leading}
            <div className="min-w-0 flex-1">
              <Dialog.Title className="text-lg font-semibold leading-tight" dir="auto">
                {title}
              </Dialog.Title>
              {description ? (
                <Dialog.Description className="mt-1 text-sm leading-relaxed text-muted-foreground" dir="auto">
                  {description}
                </Dialog.Description>
              ) : null}
            </div>
            <Dialog.Close asChild>
              <Button variant="ghost" size="icon-sm" aria-label={t("common.close")} disabled={locked} className="-me-2 -mt-1">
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
