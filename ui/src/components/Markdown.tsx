// The page's one Markdown: project and modpack descriptions, changelogs, release notes and the
// maker's news. GitHub flavour, never raw HTML, and one link rule (`openWebLink`). The renderer
// and its GitHub flavour are much of the weight of the views that show Markdown, so they load the
// first time a text is shown; until then a neutral placeholder of about the text's length stands in
// its place, never the raw markup.
import { lazy, Suspense } from "react";
import { api } from "../lib/bridge/api";

/** A link opens only when it is an absolute http(s) address, and only through the launcher's opener. */
export function isWebLink(href: unknown): href is string {
  return typeof href === "string" && /^https?:\/\//i.test(href.trim());
}

/** Opens a web link in the desktop's browser; anything else (mailto:, a relative path, a script) does nothing. */
export function openWebLink(href: unknown): void {
  if (isWebLink(href)) api.openUrl(href.trim()).catch(() => {});
}

export interface MarkdownProps {
  text: string;
  /** Release notes and news: small type, blocks spaced evenly, small headings. */
  compact?: boolean;
  /** How many levels a heading moves down (`#` becomes h2 with 1); none goes past `maxHeading`. */
  headingShift?: number;
  maxHeading?: number;
  /** Classes added to every image (a height cap in a dialog). */
  imageClass?: string;
}

const MarkdownBody = lazy(() => import("./MarkdownBody"));

/** Grey lines for a text still waiting for its renderer: one for about every 90 characters, at most 6. */
export function MarkdownPlaceholder({ text }: { text: string }) {
  const lines = Math.max(1, Math.min(6, Math.ceil(text.trim().length / 90)));
  return (
    <div className="markdown min-w-0 space-y-2 py-1" aria-busy="true" data-testid="markdown-placeholder">
      {Array.from({ length: lines }, (_, i) => (
        <div key={i} aria-hidden className="h-3 animate-pulse rounded bg-muted" style={{ width: i === lines - 1 && lines > 1 ? "60%" : "100%" }} />
      ))}
    </div>
  );
}

export function Markdown(props: MarkdownProps) {
  return (
    <Suspense fallback={<MarkdownPlaceholder text={props.text} />}>
      <MarkdownBody {...props} />
    </Suspense>
  );
}
