// The Markdown of descriptions and changelogs. The renderer and its GitHub flavour are most of
// the weight of the discover views, so they load the first time a description is shown; until
// then the text stands as it is.
import { lazy, Suspense } from "react";

const MarkdownBody = lazy(() => import("./MarkdownBody"));

export function MarkdownView({ text }: { text: string }) {
  return (
    <Suspense
      fallback={
        <p dir="auto" className="markdown min-w-0 whitespace-pre-line text-start text-sm">
          {text}
        </p>
      }
    >
      <MarkdownBody text={text} />
    </Suspense>
  );
}
