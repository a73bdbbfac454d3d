import type { ReactNode } from "react";

/**
 * Shows a text with the two inline marks of the text tables: <b>…</b> as strong text and
 * <c>…</c> as code. Anything else, markup included, is shown literally.
 */
export function RichText({ text }: { text: string }) {
  const parts: ReactNode[] = [];
  const pattern = /<(b|c)>([\s\S]*?)<\/\1>/g;
  let last = 0;
  let key = 0;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    if (match.index > last) parts.push(text.slice(last, match.index));
    const inner = match[2] ?? "";
    parts.push(
      match[1] === "b" ? (
        <strong key={key++} className="font-semibold">
          {inner}
        </strong>
      ) : (
        <code key={key++} dir="ltr" className="rounded-sm bg-muted px-1 font-mono text-[0.9em]">
          {inner}
        </code>
      ),
    );
    last = match.index + match[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return <>{parts}</>;
}
