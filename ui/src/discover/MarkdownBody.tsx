// Markdown of project and modpack descriptions: GitHub flavour, no raw HTML, links through open_url.
// Every block (paragraph, list item, heading, table cell) takes its direction from its own text,
// so a Persian description reads right to left on an English page and the reverse; code stays
// left to right.
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { api } from "../lib/bridge/api";
import { isWebLink } from "./rules";

const components: Components = {
  a: ({ href, children }) => (
    <button
      type="button"
      className="text-primary underline underline-offset-2 hover:opacity-80"
      onClick={() => {
        if (isWebLink(href)) api.openUrl(href).catch(() => {});
      }}
    >
      {children}
    </button>
  ),
  img: ({ src, alt }) => (typeof src === "string" ? <img src={src} alt={alt ?? ""} loading="lazy" className="my-2 h-auto max-w-full rounded-lg" /> : null),
  h1: ({ children }) => <h2 dir="auto" className="mb-2 mt-5 text-xl font-semibold">{children}</h2>,
  h2: ({ children }) => <h3 dir="auto" className="mb-2 mt-4 text-lg font-semibold">{children}</h3>,
  h3: ({ children }) => <h4 dir="auto" className="mb-1.5 mt-3 font-semibold">{children}</h4>,
  h4: ({ children }) => <h5 dir="auto" className="mb-1 mt-3 text-sm font-semibold">{children}</h5>,
  h5: ({ children }) => <h6 dir="auto" className="mb-1 mt-2 text-sm font-semibold">{children}</h6>,
  table: ({ children }) => (
    <div className="my-3 overflow-x-auto rounded-lg border">
      <table className="w-full text-sm [&_td]:border-t [&_td]:px-3 [&_td]:py-1.5 [&_th]:px-3 [&_th]:py-1.5 [&_th]:text-start">{children}</table>
    </div>
  ),
  hr: () => <hr role="separator" className="my-4 border-border" />,
  pre: ({ children }) => <pre dir="ltr" className="my-3 overflow-x-auto rounded-lg bg-muted p-3 text-xs">{children}</pre>,
  code: ({ className, children }) =>
    className ? <code className={className}>{children}</code> : <code dir="ltr" className="rounded bg-muted px-1 py-0.5 font-mono text-[0.85em]">{children}</code>,
  p: ({ children }) => <p dir="auto" className="my-2 leading-relaxed">{children}</p>,
  ul: ({ children }) => <ul dir="auto" className="my-2 list-disc space-y-1 ps-6">{children}</ul>,
  ol: ({ children }) => <ol dir="auto" className="my-2 list-decimal space-y-1 ps-6">{children}</ol>,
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

export default function MarkdownBody({ text }: { text: string }) {
  return (
    <div className="markdown min-w-0 text-start text-sm">
      <Markdown remarkPlugins={[remarkGfm]} skipHtml components={components}>
        {text}
      </Markdown>
    </div>
  );
}
