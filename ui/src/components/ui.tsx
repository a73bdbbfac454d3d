import { forwardRef, useId, useState, type ButtonHTMLAttributes, type InputHTMLAttributes, type ReactNode, type TextareaHTMLAttributes } from "react";
import {
  Checkbox as CheckboxPrimitive,
  Select as SelectPrimitive,
  Slider as SliderPrimitive,
  Switch as SwitchPrimitive,
  Tooltip as TooltipPrimitive,
} from "radix-ui";
import { Check, ChevronDown } from "lucide-react";
import { useTranslation } from "react-i18next";
import { describeError, needsSentence, type TextRef } from "../lib/errors/classify";
import { failureText, type Failure } from "../lib/errors/failures";

export function cx(...parts: Array<string | false | null | undefined>): string {
  return parts.filter(Boolean).join(" ");
}

type Variant = "primary" | "secondary" | "ghost" | "destructive" | "outline";
type Size = "sm" | "md" | "lg" | "icon" | "icon-sm";

const VARIANTS: Record<Variant, string> = {
  primary: "bg-primary text-primary-foreground hover:bg-primary/90 shadow-sm shadow-primary/20",
  secondary: "bg-secondary text-secondary-foreground hover:bg-secondary/80",
  ghost: "text-muted-foreground hover:bg-accent hover:text-accent-foreground",
  // A fill dark enough for white words in either theme: the theme's destructive colour is light
  // in the dark theme (it is made for red words on a dark page), too light to carry white ones.
  destructive: "bg-red-700 text-white hover:bg-red-800",
  outline: "border border-border bg-transparent hover:bg-accent",
};

const SIZES: Record<Size, string> = {
  sm: "h-8 px-3 text-xs gap-1.5",
  md: "h-9 px-4 text-sm gap-2",
  lg: "h-11 px-6 text-base gap-2",
  icon: "size-10",
  "icon-sm": "size-8",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: Variant;
  size?: Size;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "md", className, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={cx(
        "inline-flex shrink-0 items-center justify-center whitespace-nowrap rounded-md font-medium transition-colors",
        "focus-visible:outline-2 focus-visible:outline-offset-2 disabled:pointer-events-none disabled:opacity-50",
        VARIANTS[variant],
        SIZES[size],
        className,
      )}
      {...rest}
    />
  );
});

/** A hint shown after 200 ms; the trigger keeps its own accessible name. */
export function Tip({ label, children, side = "bottom" }: { label: ReactNode; children: ReactNode; side?: "top" | "bottom" | "left" | "right" }) {
  return (
    <TooltipPrimitive.Root delayDuration={200}>
      <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
      <TooltipPrimitive.Portal>
        <TooltipPrimitive.Content
          side={side}
          sideOffset={6}
          collisionPadding={8}
          className="animate-popover z-50 max-w-xs rounded-md bg-popover px-2.5 py-1.5 text-xs text-popover-foreground shadow-lg ring-1 ring-border"
        >
          {children && label}
        </TooltipPrimitive.Content>
      </TooltipPrimitive.Portal>
    </TooltipPrimitive.Root>
  );
}

export function Spinner({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" className={cx("size-4 animate-spin", className)}>
      <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeOpacity="0.25" strokeWidth="3" />
      <path d="M21 12a9 9 0 0 0-9-9" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
    </svg>
  );
}

export function ProgressBar({ value, label, className }: { value: number; label: string; className?: string }) {
  const clamped = Math.max(0, Math.min(100, Math.round(value)));
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={clamped}
      className={cx("h-1.5 w-full overflow-hidden rounded-full bg-muted", className)}
    >
      <div className="h-full rounded-full bg-primary transition-[width] duration-300" style={{ width: `${clamped}%` }} />
    </div>
  );
}

const FIELD =
  "w-full rounded-lg border border-input bg-background/60 px-3 text-sm outline-none transition-colors placeholder:text-muted-foreground/70 focus:border-primary/60 focus:ring-2 focus:ring-primary/15 disabled:opacity-50";

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Input({ className, ...rest }, ref) {
  return <input ref={ref} className={cx(FIELD, "h-9", className)} {...rest} />;
});

export const Textarea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(function Textarea({ className, ...rest }, ref) {
  return <textarea ref={ref} className={cx(FIELD, "min-h-20 py-2", className)} {...rest} />;
});

export function Switch({ checked, onCheckedChange, id, label, disabled }: { checked: boolean; onCheckedChange: (on: boolean) => void; id?: string; label?: string; disabled?: boolean }) {
  return (
    <SwitchPrimitive.Root
      id={id}
      aria-label={label}
      checked={checked}
      disabled={disabled}
      onCheckedChange={onCheckedChange}
      className="peer inline-flex h-5 w-9 shrink-0 items-center rounded-full border border-transparent bg-input transition-colors data-[state=checked]:bg-primary disabled:opacity-50"
    >
      <SwitchPrimitive.Thumb className="pointer-events-none block size-4 rounded-full bg-background shadow-sm ring-0 transition-transform data-[state=checked]:translate-x-4 rtl:data-[state=checked]:-translate-x-4" />
    </SwitchPrimitive.Root>
  );
}

export function Checkbox({ checked, onCheckedChange, id, label }: { checked: boolean; onCheckedChange: (on: boolean) => void; id?: string; label?: string }) {
  return (
    <CheckboxPrimitive.Root
      id={id}
      aria-label={label}
      checked={checked}
      onCheckedChange={(state) => onCheckedChange(state === true)}
      className="grid size-4 shrink-0 place-items-center rounded-[4px] border border-input bg-background/60 transition-colors data-[state=checked]:border-primary data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground"
    >
      <CheckboxPrimitive.Indicator>
        <Check aria-hidden className="size-3" strokeWidth={3} />
      </CheckboxPrimitive.Indicator>
    </CheckboxPrimitive.Root>
  );
}

export interface SelectOption {
  value: string;
  label: ReactNode;
}

/** A list box; values that are technical (versions) are laid out left to right by the caller's `valueDir`. */
export function Select({
  value,
  onValueChange,
  options,
  label,
  disabled,
  valueDir,
  className,
  listClassName,
}: {
  value: string;
  onValueChange: (value: string) => void;
  options: SelectOption[];
  label: string;
  disabled?: boolean;
  valueDir?: "ltr";
  className?: string;
  listClassName?: string;
}) {
  return (
    <SelectPrimitive.Root value={value} onValueChange={onValueChange} disabled={disabled}>
      <SelectPrimitive.Trigger
        aria-label={label}
        className={cx(FIELD, "flex h-9 items-center justify-between gap-2 text-start data-[placeholder]:text-muted-foreground", className)}
      >
        <span dir={valueDir} className="truncate">
          <SelectPrimitive.Value />
        </span>
        <SelectPrimitive.Icon>
          <ChevronDown aria-hidden className="size-4 opacity-60" />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content
          position="popper"
          sideOffset={4}
          className={cx(
            "animate-popover z-[60] min-w-[var(--radix-select-trigger-width)] overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-xl shadow-black/30",
            listClassName,
          )}
        >
          <SelectPrimitive.Viewport className="max-h-[inherit] p-1">
            {options.map((option) => (
              <SelectPrimitive.Item
                key={option.value}
                value={option.value}
                className="relative flex h-8 cursor-pointer select-none items-center rounded-md pe-8 ps-2.5 text-sm outline-none data-[highlighted]:bg-accent data-[state=checked]:font-medium"
              >
                <SelectPrimitive.ItemText>
                  <span dir={valueDir}>{option.label}</span>
                </SelectPrimitive.ItemText>
                <SelectPrimitive.ItemIndicator className="absolute end-2">
                  <Check aria-hidden className="size-3.5 text-primary" />
                </SelectPrimitive.ItemIndicator>
              </SelectPrimitive.Item>
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}

export function Slider({
  value,
  min,
  max,
  step,
  onValueChange,
  label,
  dir,
}: {
  value: number;
  min: number;
  max: number;
  step: number;
  onValueChange: (v: number) => void;
  label: string;
  /** Overrides the page's direction (a scale of technical values runs left to right in both languages). */
  dir?: "ltr" | "rtl";
}) {
  return (
    <SliderPrimitive.Root
      dir={dir}
      value={[value]}
      min={min}
      max={max}
      step={step}
      onValueChange={(values) => onValueChange(values[0] ?? value)}
      className="relative flex h-5 w-full touch-none select-none items-center"
    >
      <SliderPrimitive.Track className="relative h-1.5 grow overflow-hidden rounded-full bg-muted">
        <SliderPrimitive.Range className="absolute h-full bg-primary" />
      </SliderPrimitive.Track>
      <SliderPrimitive.Thumb
        aria-label={label}
        className="block size-4 rounded-full border-2 border-primary bg-background shadow transition-transform hover:scale-110 focus-visible:outline-2 focus-visible:outline-offset-2"
      />
    </SliderPrimitive.Root>
  );
}

/**
 * A failure as a line: the page's own short messages as they are; anything the back end wrote
 * as its sentence (`describeError`), with the text itself only under "Details". `lead` says what
 * the page was doing ("Could not remove …") before the failure's own sentence. `onRetry` starts
 * the read again, offered when trying again can help; the player's own cancel shows nothing.
 */
export function ErrorLine({
  text,
  lead,
  onDismiss,
  onRetry,
  className,
}: {
  text: Failure | null | undefined;
  lead?: string;
  onDismiss?: () => void;
  onRetry?: () => void;
  className?: string;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const detailsId = useId();
  if (!text || !failureText(text)) return null;
  const dismiss = onDismiss && (
    <button type="button" aria-label={t("error.dismiss")} title={t("error.dismiss")} onClick={onDismiss} className="ms-auto shrink-0 opacity-70 hover:opacity-100">
      ✕
    </button>
  );
  if (!lead && !needsSentence(text)) {
    return (
      <div role="alert" className={cx("flex items-start gap-2 rounded-lg bg-destructive/10 px-3 py-2 text-sm text-destructive", className)}>
        <p dir="auto" className="whitespace-pre-line">
          {failureText(text)}
        </p>
        {dismiss}
      </div>
    );
  }
  const description = describeError(text);
  if (description.kind === "cancelled") return null;
  const say = (ref: TextRef | string) => (typeof ref === "string" ? ref : t(ref.key, ref.values));
  const message = say(description.message);
  return (
    <div role="alert" className={cx("rounded-lg bg-destructive/10 px-3 py-2 text-sm text-destructive", className)}>
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          {lead && (
            <p dir="auto" className="font-medium">
              {lead}
            </p>
          )}
          <p dir="auto" className="whitespace-pre-line">
            {say(description.title)}
          </p>
          {message && (
            <p dir="auto" className="mt-0.5 whitespace-pre-line">
              {message}
            </p>
          )}
        </div>
        {dismiss}
      </div>
      {description.retry && onRetry && (
        <button type="button" onClick={onRetry} className="me-3 mt-1 text-xs font-medium underline underline-offset-2">
          {t("error.retry")}
        </button>
      )}
      {/* A fault is reported, not tried again: its details are one click away. */}
      {description.kind === "fault" && description.rawDetail && (
        <button
          type="button"
          onClick={() => void navigator.clipboard?.writeText(description.rawDetail ?? "").catch(() => {})}
          className="me-3 mt-1 text-xs font-medium underline underline-offset-2"
        >
          {t("error.copyDetails")}
        </button>
      )}
      {description.detail && (
        <>
          <button type="button" aria-expanded={open} aria-controls={detailsId} onClick={() => setOpen((o) => !o)} className="mt-1 text-xs font-medium underline underline-offset-2">
            {open ? t("error.hideDetails") : t("error.showDetails")}
          </button>
          {open && (
            // The text may scroll: a keyboard reaches it too.
            <pre id={detailsId} tabIndex={0} dir="ltr" className="mt-1 max-h-28 overflow-auto whitespace-pre-wrap break-words text-start font-mono text-xs opacity-90">
              {description.detail}
            </pre>
          )}
        </>
      )}
    </div>
  );
}
