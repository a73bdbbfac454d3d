import type { ReactNode } from "react";
import { Box } from "lucide-react";
import { cx } from "../components/ui";
import { pictures } from "../lib/assets";
import type { LoaderCode } from "../lib/bridge/loaders.gen";
import { LOADER_NAMES } from "../lib/format";

// Small drawings standing for each loader's mark, kept inline so they ship inside the script.
// `fill` marks the ones that cover the whole square; the others sit at 82 % of it.
type Mark = { fill: boolean; tile: string; art: ReactNode };

const MARKS: Record<string, Mark> = {
  vanilla: {
    fill: true,
    tile: "bg-[#5d9b3a]",
    art: <img src={pictures.vanilla} alt="" className="size-full [image-rendering:pixelated]" />,
  },
  fabric: {
    fill: false,
    tile: "bg-[#dbd0b4]",
    art: (
      <svg viewBox="0 0 32 32" className="size-full">
        <path d="M16 3 29 16 16 29 3 16Z" fill="#38342a" />
        <path d="M16 6.5 25.5 16 16 25.5 6.5 16Z" fill="#dbd0b4" />
        <path d="M11 13h10M11 16h10M11 19h10" stroke="#38342a" strokeWidth="1.6" strokeLinecap="round" />
        <path d="M13 11v10M16 10v12M19 11v10" stroke="#8a7e66" strokeWidth="1" strokeLinecap="round" />
      </svg>
    ),
  },
  quilt: {
    fill: false,
    tile: "bg-[#2a1f3d]",
    art: (
      <svg viewBox="0 0 32 32" className="size-full">
        <rect x="4" y="4" width="11" height="11" rx="3" fill="#dc29dd" />
        <rect x="17" y="4" width="11" height="11" rx="3" fill="#9722ff" />
        <rect x="4" y="17" width="11" height="11" rx="3" fill="#27a2fd" />
        <rect x="17" y="17" width="11" height="11" rx="5.5" fill="#8a5bff" />
      </svg>
    ),
  },
  forge: {
    fill: false,
    tile: "bg-[#1e2a3a]",
    art: (
      <svg viewBox="0 0 32 32" className="size-full">
        <path d="M4 10h19c0 3.5 2.5 5 5 5v2c-4 0-7 1-8 4h-8c-1-3-4-4-8-4Z" fill="#dfe6ee" />
        <path d="M11 21h10l2 6H9Z" fill="#9fb0c2" />
      </svg>
    ),
  },
  neoforge: {
    fill: false,
    tile: "bg-[#2b1a12]",
    art: (
      <svg viewBox="0 0 32 32" className="size-full">
        <path d="M6 5 12 11h8l6-6v13l-4 7-6 3-6-3-4-7Z" fill="#f08a24" />
        <path d="M11 15h3v3h-3zM18 15h3v3h-3z" fill="#2b1a12" />
        <path d="M13 22h6l-3 3Z" fill="#fff3e6" />
      </svg>
    ),
  },
  optifine: {
    fill: false,
    tile: "bg-[#2b0f12]",
    art: (
      <svg viewBox="0 0 32 32" className="size-full">
        <circle cx="16" cy="16" r="11" fill="none" stroke="#e23c3c" strokeWidth="4" />
        <circle cx="16" cy="16" r="4.5" fill="#ffb3a8" />
        <path d="M22 6l4-2" stroke="#ffb3a8" strokeWidth="2" strokeLinecap="round" />
      </svg>
    ),
  },
  paper: {
    fill: false,
    tile: "bg-[#f3f4f6]",
    art: (
      <svg viewBox="0 0 32 32" className="size-full">
        <path d="M4 15 28 5l-6 22-6-8Z" fill="#444b57" />
        <path d="m16 19 12-14-15 12Z" fill="#9aa3b2" />
      </svg>
    ),
  },
  purpur: {
    fill: false,
    tile: "bg-[#2a1733]",
    art: (
      <svg viewBox="0 0 32 32" className="size-full">
        <rect x="9" y="4" width="14" height="24" rx="2" fill="#b57edc" />
        <path d="M9 10h14M9 16h14M9 22h14" stroke="#7d4fa1" strokeWidth="2" />
        <path d="M16 4v24" stroke="#7d4fa1" strokeWidth="1.5" />
      </svg>
    ),
  },
} satisfies Record<LoaderCode, Mark> & Record<string, Mark>;

/** The name a loader code is shown by on a badge; any other code is "Minecraft". */
export function badgeName(code: string): string {
  return LOADER_NAMES[code.toLowerCase()] ?? "Minecraft";
}

/** `decorative` when a text beside it already names the loader. */
export function LoaderBadge({ loader, size = 2.75, className, decorative = false }: { loader: string; size?: number; className?: string; decorative?: boolean }) {
  const code = loader.toLowerCase();
  const mark = MARKS[code];
  const name = badgeName(code);
  return (
    <span
      {...(decorative ? { "aria-hidden": true } : { role: "img", "aria-label": name, title: name })}
      style={{ width: `${size}rem`, height: `${size}rem` }}
      className={cx("grid shrink-0 place-items-center overflow-hidden rounded-[22%] ring-1 ring-black/10 dark:ring-white/10", mark ? mark.tile : "bg-muted", className)}
    >
      {mark ? (
        <span className={cx("grid place-items-center", mark.fill ? "size-full" : "size-[82%]")}>{mark.art}</span>
      ) : (
        <Box aria-hidden className="size-1/2 text-muted-foreground" />
      )}
    </span>
  );
}
