// The renderer behind `Markdown` (loaded on first use). Every block (paragraph, list item,
// heading, table cell) takes its direction from its own text, so a Persian description reads
// right to left on an English page and the reverse; code stays left to right. A table takes the
// direction of its first strong letter as a whole, so that an English table keeps its columns in
// reading order on the Persian page (`dir="auto"` on the table would look past its cells, which
// carry their own).
import { useMemo, type ReactNode } from "react";
import type { Element, ElementContent } from "hast";
import type { Heading as TextHeading, Root } from "mdast";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { cx } from "./ui";
import { openWebLink, type MarkdownProps } from "./Markdown";
import { imageSource } from "../lib/imageSource";

type HeadingTag = "h1" | "h2" | "h3" | "h4" | "h5" | "h6";

// Descriptions: a page's own heading is its h1, so a text's headings start at h2.
const PAGE_HEADINGS: Record<HeadingTag, string> = {
  h1: "mb-2 mt-5 text-xl font-semibold",
  h2: "mb-2 mt-4 text-lg font-semibold",
  h3: "mb-1.5 mt-3 font-semibold",
  h4: "mb-1 mt-3 text-sm font-semibold",
  h5: "mb-1 mt-2 text-sm font-semibold",
  h6: "mb-1 mt-2 text-sm font-semibold",
};

function headingTag(level: number, shift: number, max: number): HeadingTag {
  return `h${Math.min(6, max, level + shift)}` as HeadingTag;
}

// A text's headings in order, as an outline reads: none comes more than one level below the
// heading before it, the page's own heading (at level `shift`) first. A description that opens
// with "###", or goes from "#" to "###", would otherwise skip levels under the page's heading.
function orderedHeadings(shift: number) {
  return () => (tree: Root) => {
    let previous = shift;
    const visit = (node: { type: string; children?: unknown }) => {
      if (node.type === "heading") {
        const heading = node as TextHeading;
        const shown = Math.min(heading.depth + shift, previous + 1);
        heading.depth = Math.max(1, shown - shift) as TextHeading["depth"];
        previous = shown;
        return;
      }
      if (Array.isArray(node.children)) for (const child of node.children) visit(child as { type: string; children?: unknown });
    };
    visit(tree);
  };
}

const RTL_LETTER = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF]/;
const LTR_LETTER = /[A-Za-z\u00C0-\u024F\u0370-\u052F]/;

/** The direction of the first strong letter of a text; undefined when it has none. */
export function textDirection(text: string): "ltr" | "rtl" | undefined {
  for (const ch of text) {
    if (RTL_LETTER.test(ch)) return "rtl";
    if (LTR_LETTER.test(ch)) return "ltr";
  }
  return undefined;
}

function textOf(node: Element | ElementContent | undefined): string {
  if (!node) return "";
  if (node.type === "text") return node.value;
  return "children" in node ? node.children.map(textOf).join(" ") : "";
}

function components({ compact = false, headingShift = 1, maxHeading = 6, imageClass }: Omit<MarkdownProps, "text">): Components {
  const heading = (level: number) =>
    function Heading({ children }: { children?: ReactNode }) {
      const Tag = headingTag(level, headingShift, maxHeading);
      const shown = Number(Tag.slice(1));
      const className = compact ? cx("font-semibold", shown <= 2 ? "text-base" : "text-sm") : PAGE_HEADINGS[`h${level}` as HeadingTag];
      return (
        <Tag dir="auto" className={className}>
          {children}
        </Tag>
      );
    };
  return {
    a: ({ href, children }) => (
      <button type="button" className="text-primary underline underline-offset-2 hover:opacity-80" onClick={() => openWebLink(href)}>
        {children}
      </button>
    ),
    img: ({ src, alt }) =>
      imageSource(src) ? (
        <img
          src={imageSource(src)}
          alt={alt ?? ""}
          loading="lazy"
          className={cx("my-2 h-auto max-w-full rounded-lg", imageClass)}
          onError={(e) => (e.currentTarget.style.display = "none")}
        />
      ) : null,
    h1: heading(1),
    h2: heading(2),
    h3: heading(3),
    h4: heading(4),
    h5: heading(5),
    h6: heading(6),
    table: ({ children, node }) => (
      <div dir={textDirection(textOf(node))} className="my-3 overflow-x-auto rounded-lg border">
        <table className="w-full text-sm [&_td]:border-t [&_td]:px-3 [&_td]:py-1.5 [&_th]:px-3 [&_th]:py-1.5 [&_th]:text-start">{children}</table>
      </div>
    ),
    hr: () => <hr role="separator" className="my-4 border-border" />,
    pre: ({ children }) => <pre dir="ltr" className={cx("overflow-x-auto rounded-lg bg-muted text-xs", compact ? "p-2 font-mono" : "my-3 p-3")}>{children}</pre>,
    code: ({ className, children }) =>
      className ? <code className={className}>{children}</code> : <code dir="ltr" className="rounded bg-muted px-1 py-0.5 font-mono text-[0.85em]">{children}</code>,
    p: ({ children }) => <p dir="auto" className={compact ? undefined : "my-2 leading-relaxed"}>{children}</p>,
    ul: ({ children }) => <ul dir="auto" className={compact ? "list-disc ps-5" : "my-2 list-disc space-y-1 ps-6"}>{children}</ul>,
    ol: ({ children }) => <ol dir="auto" className={compact ? "list-decimal ps-5" : "my-2 list-decimal space-y-1 ps-6"}>{children}</ol>,
    li: ({ children }) => <li dir="auto">{children}</li>,
    td: ({ children, style }) => (
      <td dir="auto" style={style}>
        {children}
      </td>
    ),
    th: ({ children, style }) => (
      <th dir="auto" style={style}>
        {children}
      </th>
    ),
    blockquote: ({ children }) => <blockquote dir="auto" className="my-3 border-s-2 ps-3 text-muted-foreground">{children}</blockquote>,
  };
}

export default function MarkdownBody({ text, compact, headingShift = 1, maxHeading, imageClass }: MarkdownProps) {
  const parts = useMemo(() => components({ compact, headingShift, maxHeading, imageClass }), [compact, headingShift, maxHeading, imageClass]);
  const plugins = useMemo(() => [remarkGfm, orderedHeadings(headingShift)], [headingShift]);
  return (
    <div className={cx("markdown min-w-0 text-start text-sm", compact && "flex flex-col gap-2 leading-relaxed")}>
      <ReactMarkdown remarkPlugins={plugins} skipHtml components={parts}>
        {text}
      </ReactMarkdown>
    </div>
  );
}
