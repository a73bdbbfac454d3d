import type { MouseEvent, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Square, Terminal } from "lucide-react";
import { LogoMark } from "../components/Logo";
import { cx, Tip } from "../components/ui";
import { insideShell, windowApi } from "../lib/bridge/shell";
import type { GameState } from "./session";
import { WindowControls } from "./WindowControls";

export interface TitleBarProps {
  gameState: GameState;
  runningName: string | null;
  stopArmed: boolean;
  onStop: () => void;
  hasLog: boolean;
  logOpen: boolean;
  onToggleLog: () => void;
  downloads: ReactNode;
  title: string;
}

function startDrag(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0 || !insideShell()) return;
  if ((event.target as HTMLElement).closest("button, a, input, .no-drag, [role=dialog]")) return;
  if (event.detail === 2) {
    void windowApi.toggleMaximize().catch(() => {});
    return;
  }
  void windowApi.startDragging().catch(() => {});
}

export function TitleBar({ gameState, runningName, stopArmed, onStop, hasLog, logOpen, onToggleLog, downloads, title }: TitleBarProps) {
  const { t } = useTranslation();
  const status =
    gameState === "installing" ? t("nav.installing") : gameState === "running" ? t("nav.running", { name: runningName ?? t("nav.aGame") }) : t("nav.idle");
  return (
    <header
      dir="ltr"
      data-testid="title-bar"
      onMouseDown={startDrag}
      className="drag-region flex h-11 shrink-0 select-none items-center gap-2 border-b bg-background/80 ps-3 backdrop-blur"
    >
      <LogoMark className="size-6 shrink-0" />
      <div aria-hidden className="mx-1 h-5 w-px bg-border" />
      <div
        className={cx(
          "no-drag flex h-7 min-w-0 items-center gap-2 rounded-full border px-3 text-xs",
          gameState === "idle" ? "text-muted-foreground" : "border-primary/30 bg-primary/10 text-foreground",
        )}
      >
        <span
          aria-hidden
          className={cx(
            "size-2 shrink-0 rounded-full",
            gameState === "idle" && "bg-muted-foreground/40",
            gameState === "installing" && "animate-pulse bg-amber-400",
            gameState === "running" && "bg-emerald-400 shadow-[0_0_8px] shadow-emerald-400/70",
          )}
        />
        <span dir="auto" className="truncate" data-testid="game-status">
          {status}
        </span>
      </div>
      {gameState === "running" && (
        <Tip label={t("nav.stopHint")}>
          <button
            type="button"
            onClick={onStop}
            className={cx(
              "no-drag flex h-7 items-center gap-1.5 rounded-full px-3 text-xs font-medium transition-colors",
              stopArmed ? "bg-destructive text-white" : "bg-secondary text-secondary-foreground hover:bg-destructive/80 hover:text-white",
            )}
          >
            <Square aria-hidden className="size-3 fill-current" />
            <span dir="auto">{stopArmed ? t("nav.stopConfirm") : t("nav.stop")}</span>
          </button>
        </Tip>
      )}
      {hasLog && (
        <Tip label={t("nav.gameLog")}>
          <button
            type="button"
            aria-label={t("nav.gameLog")}
            aria-pressed={logOpen}
            onClick={onToggleLog}
            className={cx(
              "no-drag grid size-8 place-items-center rounded-md transition-colors",
              logOpen ? "bg-accent text-foreground" : "text-muted-foreground hover:bg-accent hover:text-foreground",
            )}
          >
            <Terminal aria-hidden className="size-4" />
          </button>
        </Tip>
      )}
      {downloads}
      <div className="min-w-4 flex-1" />
      <span dir="auto" className="truncate text-xs font-medium text-muted-foreground" data-testid="title">
        {title}
      </span>
      <WindowControls />
      {!insideShell() && <div className="w-2" />}
    </header>
  );
}
