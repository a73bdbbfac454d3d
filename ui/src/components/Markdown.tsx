// The page's one Markdown: project and modpack descriptions, changelogs, release notes and the
// maker's news. GitHub flavour, never raw HTML, and one link rule (`openWebLink`). The renderer
// and its GitHub flavour are much of the weight of the views that show Markdown, so they load the
// first time a text is shown; until then the text stands as it is.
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

export function Markdown(props: MarkdownProps) {
  return (
    <Suspense
      fallback={
        <p dir="auto" className="markdown min-w-0 whitespace-pre-line text-start text-sm">
          {props.text}
        </p>
      }
    >
      <MarkdownBody {...props} />
    </Suspense>
  );
}
