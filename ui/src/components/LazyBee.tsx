import { lazy, Suspense } from "react";

const BeeAnimation = lazy(() => import("./BeeAnimation"));

/** The bee, fetched only when first shown; a soft placeholder stands in while it loads. */
export function LazyBee({ still, replay }: { still: boolean; replay: number }) {
  return (
    <Suspense fallback={<div aria-hidden className="size-full animate-pulse rounded-full bg-primary/10" />}>
      <BeeAnimation still={still} replay={replay} />
    </Suspense>
  );
}
