import { useTranslation } from "react-i18next";
import { cx } from "../components/ui";
import { formatOfTotal, formatPercent } from "../lib/format";

/** Share of the limit in use, or null when either is missing or meaningless. */
export function usagePercent(used: number | null | undefined, limit: number | null | undefined): number | null {
  if (used === null || used === undefined || limit === null || limit === undefined) return null;
  if (!Number.isFinite(used) || !Number.isFinite(limit) || limit <= 0 || used < 0) return null;
  return Math.min(100, (used / limit) * 100);
}

export function UsageRing({ label, used, limit, valueText, limitText }: { label: string; used: number | null; limit: number | null; valueText: string | null; limitText: string | null }) {
  const { i18n } = useTranslation();
  const percent = usagePercent(used, limit);
  const r = 15;
  const circumference = 2 * Math.PI * r;
  const warn = percent !== null && percent >= 90;
  const meterText = valueText && limitText ? formatOfTotal(valueText, limitText, i18n.language) : (valueText ?? limitText ?? "");
  const a11y =
    percent !== null
      ? { role: "meter", "aria-valuemin": 0, "aria-valuemax": 100, "aria-valuenow": Math.round(percent), "aria-valuetext": meterText, "aria-label": label }
      : { role: "img", "aria-label": `${label}: ${meterText || "—"}` };
  return (
    <div className="flex items-center gap-2" {...a11y}>
      <div className="relative size-11 shrink-0">
        <svg viewBox="0 0 36 36" className="size-full -rotate-90" aria-hidden>
          <circle cx="18" cy="18" r={r} fill="none" stroke="currentColor" strokeWidth="3.5" className="text-muted" />
          {percent !== null && (
            <circle
              cx="18"
              cy="18"
              r={r}
              fill="none"
              strokeWidth="3.5"
              strokeLinecap="round"
              stroke="currentColor"
              strokeDasharray={`${(percent / 100) * circumference} ${circumference}`}
              className={cx(warn ? "text-amber-500" : "text-primary")}
            />
          )}
        </svg>
        <span aria-hidden className="absolute inset-0 grid place-items-center text-[10px] font-semibold tabular-nums">
          {percent !== null ? formatPercent(percent, i18n.language) : "—"}
        </span>
      </div>
      <div aria-hidden className="min-w-0 text-xs">
        <p className="text-muted-foreground">{label}</p>
        <p className="truncate font-medium tabular-nums">
          <bdi>{valueText ?? "—"}</bdi>
        </p>
      </div>
    </div>
  );
}
