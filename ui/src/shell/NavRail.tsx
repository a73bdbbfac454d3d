import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Globe, Monitor, Moon, Plus, Settings, Sun } from "lucide-react";
import { cx, Tip } from "../components/ui";
import type { ThemePreference } from "../lib/theme";
import { useDirection } from "../i18n";
import { RAIL_ROUTES, type View } from "./routes";

export interface NavRailProps {
  view: View;
  highlight: boolean;
  onView: (view: View) => void;
  onCreate: () => void;
  onWebsite: () => void;
  onSettings: () => void;
  theme: ThemePreference;
  onCycleTheme: () => void;
  /** The maker-account button at the foot of the rail. */
  account: ReactNode;
}

function RailButton({ label, active, onClick, children }: { label: string; active?: boolean; onClick: () => void; children: ReactNode }) {
  // The hint opens towards the main area: right of the rail in English, left of it in Persian.
  const side = useDirection() === "rtl" ? "left" : "right";
  return (
    <Tip label={label} side={side}>
      <button
        type="button"
        aria-label={label}
        aria-current={active ? "page" : undefined}
        onClick={onClick}
        className={cx(
          "relative grid size-10 place-items-center rounded-xl transition-colors",
          active ? "bg-primary/15 text-primary" : "text-muted-foreground hover:bg-accent hover:text-foreground",
        )}
      >
        {active && <span aria-hidden className="absolute inset-y-2 -start-2 w-1 rounded-e-full bg-primary" />}
        {children}
      </button>
    </Tip>
  );
}

export function NavRail(props: NavRailProps) {
  const { t } = useTranslation();
  const ThemeIcon = props.theme === "dark" ? Moon : props.theme === "light" ? Sun : Monitor;
  return (
    <nav data-testid="nav-rail" aria-label={t("nav.railLabel")} className="flex w-16 shrink-0 flex-col items-center gap-1.5 border-e bg-card/40 py-3">
      {RAIL_ROUTES.map(({ id, title, rail: Icon }) => (
        <RailButton key={id} label={t(title)} active={props.highlight && props.view === id} onClick={() => props.onView(id)}>
          <Icon aria-hidden className="size-5" />
        </RailButton>
      ))}
      <div aria-hidden className="my-1.5 h-px w-8 bg-border" />
      <RailButton label={t("nav.create")} onClick={props.onCreate}>
        <Plus aria-hidden className="size-5" />
      </RailButton>
      <div className="flex-1" />
      <RailButton label={t("nav.website")} onClick={props.onWebsite}>
        <Globe aria-hidden className="size-5" />
      </RailButton>
      <RailButton label={t("nav.settings")} onClick={props.onSettings}>
        <Settings aria-hidden className="size-5" />
      </RailButton>
      <RailButton label={t("nav.theme", { theme: t(`settings.theme_${props.theme}`) })} onClick={props.onCycleTheme}>
        <ThemeIcon aria-hidden className="size-5" />
      </RailButton>
      {props.account}
    </nav>
  );
}
