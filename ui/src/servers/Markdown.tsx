// A small Markdown renderer for release notes and announcements: headings, paragraphs,
// lists, code, emphasis, links and images, built as elements (never as HTML text). Each block
// takes its direction from its own text.
import type { ReactNode } from "react";
import { api } from "../lib/bridge/api";
import { cx } from "../components/ui";

/** External links open only for absolute http(s) addresses, through the launcher. */
export function openExternal(url: string): void {
  if (!/^https?:\/\//i.test(url.trim())) return;
  void api.openUrl(url.trim()).catch(() => {});
}

type Inline = ReactNode;

function inline(text: string, keyBase: string, imageClass?: string): Inline[] {
  const out: Inline[] = [];
  const pattern = /(!?)\[([^\]]*)\]\(([^)\s]+)\)|`([^`]+)`|\*\*([^*]+)\*\*|\*([^*]+)\*|_([^_]+)_/g;
  let last = 0;
  let n = 0;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    if (m.index > last) out.push(text.slice(last, m.index));
    const key = `${keyBase}-${n++}`;
    if (m[3] !== undefined) {
      const url = m[3];
      if (m[1] === "!") out.push(<img key={key} src={url} alt={m[2] ?? ""} className={cx("my-2 max-w-full rounded-lg", imageClass)} onError={(e) => (e.currentTarget.style.display = "none")} />);
      else
        out.push(
          <a
            key={key}
            href={url}
            onClick={(e) => {
              e.preventDefault();
              openExternal(url);
            }}
            className="text-primary underline underline-offset-2"
          >
            {m[2]}
          </a>,
        );
    } else if (m[4] !== undefined)
      out.push(
        <code key={key} dir="ltr" className="rounded bg-muted px-1 font-mono text-[0.85em]">
          {m[4]}
        </code>,
      );
    else if (m[5] !== undefined) out.push(<strong key={key}>{m[5]}</strong>);
    else out.push(<em key={key}>{m[6] ?? m[7]}</em>);
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

export function Markdown({ text, headingShift = 1, maxHeading = 6, imageClass, className }: { text: string; headingShift?: number; maxHeading?: number; imageClass?: string; className?: string }) {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const at = (n: number): string => lines[n] ?? "";
  const blocks: ReactNode[] = [];
  let i = 0;
  let k = 0;
  while (i < lines.length) {
    const line = at(i);
    if (line.trim() === "") {
      i += 1;
      continue;
    }
    const key = `b${k++}`;
    if (line.trim().startsWith("```")) {
      const body: string[] = [];
      i += 1;
      while (i < lines.length && !at(i).trim().startsWith("```")) body.push(at(i++));
      i += 1;
      blocks.push(
        <pre key={key} dir="ltr" className="overflow-x-auto rounded-lg bg-muted p-2 font-mono text-xs">
          {body.join("\n")}
        </pre>,
      );
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    if (heading) {
      const level = Math.min(maxHeading, (heading[1] ?? "#").length + headingShift);
      const Tag = `h${Math.min(6, level)}` as "h2";
      blocks.push(
        <Tag key={key} dir="auto" className={cx("font-semibold", level <= 2 ? "text-base" : "text-sm")}>
          {inline(heading[2] ?? "", key, imageClass)}
        </Tag>,
      );
      i += 1;
      continue;
    }
    if (/^\s*([-*+]|\d+\.)\s+/.test(line)) {
      const ordered = /^\s*\d+\./.test(line);
      const items: string[] = [];
      while (i < lines.length && /^\s*([-*+]|\d+\.)\s+/.test(at(i))) items.push(at(i++).replace(/^\s*([-*+]|\d+\.)\s+/, ""));
      const List = ordered ? "ol" : "ul";
      blocks.push(
        <List key={key} dir="auto" className={cx("ps-5", ordered ? "list-decimal" : "list-disc")}>
          {items.map((item, n) => (
            <li key={n} dir="auto">
              {inline(item, `${key}-${n}`, imageClass)}
            </li>
          ))}
        </List>,
      );
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && at(i).trim() !== "" && !/^(#{1,6})\s/.test(at(i)) && !/^\s*([-*+]|\d+\.)\s+/.test(at(i)) && !at(i).trim().startsWith("```")) para.push(at(i++));
    blocks.push(
      <p key={key} dir="auto">
        {inline(para.join(" "), key, imageClass)}
      </p>,
    );
  }
  return (
    <div className={cx("flex flex-col gap-2 text-sm leading-relaxed", className)}>
      {blocks}
    </div>
  );
}
