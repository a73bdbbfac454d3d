/** The product mark: a hopper-like funnel with a gold core. Drawn inline so no extra file ships. */
export function LogoMark({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 32 32" role="img" aria-label="tolva" className={className}>
      <defs>
        <linearGradient id="tolva-mark" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="oklch(87.9% 0.169 91.605)" />
          <stop offset="1" stopColor="oklch(66.6% 0.179 58.318)" />
        </linearGradient>
      </defs>
      <rect x="2" y="2" width="28" height="28" rx="8" fill="url(#tolva-mark)" />
      <path d="M8 10h16l-5 7v6l-6 2v-8z" fill="oklch(27% 0.06 60)" />
      <rect x="13" y="12" width="6" height="2" rx="1" fill="oklch(92.4% 0.12 95.746)" />
    </svg>
  );
}
